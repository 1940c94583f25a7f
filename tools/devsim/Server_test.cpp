// The receive loop of the simulator on a socket pair standing in for the line.

#include "tools/devsim/Server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/modbus/Checksum.h"
#include "tools/devsim/MapFile.h"
#include "tools/devsim/UniqueFd.h"

namespace tarvo::devsim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes Rtu(Bytes pdu) {
  const std::uint16_t crc = CRC(pdu.data(), static_cast<int>(pdu.size()));
  pdu.push_back(static_cast<std::uint8_t>(crc >> 8));
  pdu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return pdu;
}

// What arrives on fd within wait, stopping once count bytes are in.
Bytes Receive(int fd, std::size_t count, std::chrono::milliseconds wait) {
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (out.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    std::uint8_t buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// A read that finds one whole request and the start of the next, then an answer that takes the
// simulator longer than the quiet gap: the rest of the second request arrived meanwhile, so the
// line was never quiet and the second request must be answered too.
TEST(DevsimServer, RequestReadInTwoPartsAroundASlowAnswerIsKept) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd line(sv[0]), device(sv[1]);
  Options options;
  options.faults.delayMs = 300;  // far beyond the 20 ms gap
  Slave slave(DefaultMap(), 1);
  Server server(options, device.Get(), slave);
  volatile std::sig_atomic_t stop = 0;
  std::thread runner([&] { server.Run(stop); });

  const Bytes request = Rtu({0x01, 0x04, 0x00, 0x00, 0x00, 0x02});
  Bytes first = request;
  first.insert(first.end(), request.begin(), request.begin() + 3);
  ASSERT_EQ(::write(line.Get(), first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::this_thread::sleep_for(20ms);  // well inside the slow answer
  const Bytes rest(request.begin() + 3, request.end());
  ASSERT_EQ(::write(line.Get(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));

  const std::size_t answerSize = 3 + 4 + 2;  // two registers
  const Bytes answers = Receive(line.Get(), 2 * answerSize, 5s);
  stop = 1;
  runner.join();
  ASSERT_EQ(answers.size(), 2 * answerSize) << "the second request was dropped";
  EXPECT_EQ(answers[answerSize], 0x01);
  EXPECT_EQ(answers[answerSize + 1], 0x04);
}

}  // namespace
}  // namespace tarvo::devsim
