/*
 * Simulates a BitBus instrument on a file descriptor. RunBitBus polls the descriptor, collects
 * bytes in a pending buffer, cuts them into frames and hands each one to BBInstrument::Answer,
 * which returns a payload or nothing. OnLine then wraps the payload in RS-232 or RS-485 line
 * framing and applies the configured fault. The instrument keeps parameter texts keyed by code and
 * sub, a 64 KiB memory, and the run sequence's state. DueFinal, checked on every pass of the loop,
 * delivers the delayed end of a run.
 */
#include "tools/devsim/BitBus.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "server/bitbus/BBExchange.h"
#include "server/bitbus/ConvertText.h"
#include "tools/devsim/Options.h"

namespace tarvo::devsim {

namespace {

using bitbus::TBBExchange;
using Bytes = BBInstrument::Bytes;

// The whole text must be consumed and lie in [lo, hi]; "12x" stops at 2 of 3 characters. A parse
// failure, an out-of-int value and an out-of-range number all end in the same OptionError.
int IntValue(const std::string& opt, const std::string& v, int lo, int hi) {
  try {
    std::size_t used = 0;
    const int n = std::stoi(v, &used);
    if (used == v.size() && n >= lo && n <= hi) return n;
  } catch (const std::exception&) {
  }
  throw OptionError(opt + " takes a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not \"" + v + "\"");
}

// Text answers are DOS code-page bytes with a closing 0 byte.
Bytes Text(const std::string& utf8) {
  const std::string dos = bitbus::Utf8ToDos(utf8);
  Bytes b(dos.begin(), dos.end());
  b.push_back(0x00);
  return b;
}

// The steady clock keeps the run timing and the idle-drop timing unaffected by changes to the wall
// clock.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BBOptions ParseBBOptions(const std::vector<std::string>& args) {
  BBOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The lambda advances i, so an option's value is never read as an option itself.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw OptionError(a + " needs a value");
      return args[++i];
    };
    if (a == "--bitbus") continue;
    if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--link") {
      const std::string v = value();
      // rs422 is framed exactly like rs485.
      if (v == "rs232") o.rs485 = false;
      else if (v == "rs485" || v == "rs422") o.rs485 = true;
      else throw OptionError("--link takes rs232, rs422 or rs485, not \"" + v + "\"");
    } else if (a == "--addr") o.address = IntValue(a, value(), 0, 255);
    else if (a == "--fault") {
      o.fault = value();
      if (o.fault != "silence" && o.fault != "checksum" && o.fault != "marker" &&
          o.fault != "foreign" && o.fault != "pause" && o.fault != "refuse")
        throw OptionError("--fault takes silence, checksum, marker, foreign, pause or refuse, not \"" +
                          o.fault + "\"");
    } else if (a == "--pause-ms") o.pauseMs = IntValue(a, value(), 0, 60000);
    else if (a == "--run-ms") o.runMs = IntValue(a, value(), 0, 60000);
    else if (a == "--exit-after-ms") o.exitAfterMs = IntValue(a, value(), 0, 86400000);
    else throw OptionError("unknown option " + a + " for --bitbus");
  }
  return o;
}

std::string BBHelpText() {
  return "Usage: tarvo-devsim --bitbus [OPTIONS]\n"
         "A BitBus instrument on a new pseudo-terminal (its path is printed as \"PTY <path>\").\n"
         "  --link rs232|rs422|rs485  framing: rs232 (default) answers after a 0 byte; rs422 and\n"
         "                         rs485 frame every answer with the address, L, 0 and a checksum\n"
         "  --addr N               the instrument's address (rs422/rs485), default 1\n"
         "  --fault KIND           silence (no answer), checksum (a wrong checksum), marker (a\n"
         "                         wrong marker byte), foreign (bytes of another instrument before\n"
         "                         the answer), pause (a pause inside the answer, --pause-ms,\n"
         "                         default 200), refuse (every answer \"Недопустимо\")\n"
         "  --run-ms N             the run sequence's initialisation time, default 300\n"
         "  --exit-after-ms N      end after N ms\n"
         "  --verbose              every request and answer on standard error\n"
         "Parameters (code/sub): 0x10 \"42\", 0x50 \"2.5\", 0x60 \"Привет\", 0xA2 \"19200 Bd\",\n"
         "0xD5 \"Summer 3\", 0x42/0x00 \"31.12.24\", 0x43/0x00 \"12:34:56\" (0x41 sets both), 0x77\n"
         "refused; a write stores its text and answers it. Memory: 64 KiB, byte k holds k mod\n"
         "256. The run of 0x45/0x00 or 0x54/0x00: \"Initializing...\" twice, then after --run-ms\n"
         "\"Initialization finished\" (for 0x45 on rs485 from address 0). Any other frame is\n"
         "answered with its body.\n";
}

BBInstrument::BBInstrument(const BBOptions& o) : o_(o) {
  // Keys are code << 8 | sub, with sub 0xFF meaning no sub: 0x4200 is code 0x42 with sub 0x00, and
  // 0x10FF is code 0x10 alone.
  params_ = {{0x10FF, "42"},       {0x50FF, "2.5"},       {0x60FF, "Привет"},
             {0xA2FF, "19200 Bd"}, {0xD5FF, "Summer 3"},  {0x4200, "31.12.24"},
             {0x4300, "12:34:56"}, {0x77FF, "Not implemented"}};
  for (std::size_t k = 0; k < memory_.size(); ++k) memory_[k] = static_cast<std::uint8_t>(k);
}

std::optional<Bytes> BBInstrument::Answer(const Bytes& f, std::int64_t nowMs) {
  // f[0] is L, the length of the whole frame including L and the checksum, which covers every byte
  // before it. Malformed frames get no answer before the faults are looked at, so silence and
  // refuse only act on well-formed frames.
  if (f.size() < 3 || f[0] != f.size()) return std::nullopt;
  if (TBBExchange::CheckSum(bitbus::Payload(f.data(), f.size() - 1)) != f.back()) return std::nullopt;
  if (o_.fault == "silence") return std::nullopt;
  if (o_.fault == "refuse") return Text("Недопустимо");
  const Bytes body(f.begin() + 1, f.end() - 1);
  const int code = body[0];
  // Memory.
  if ((code == 0x08 || code == 0x18) && body.size() >= 4) {
    // The address is big-endian, and the byte count is the body length minus 4: an 8-byte body
    // reads 4 bytes. Addresses wrap at 0xFFFF, and the answer repeats the address, then the data,
    // then a 0.
    const int at = (body[1] << 8) | body[2];
    Bytes p = {body[1], body[2]};
    for (std::size_t k = 0; k + 4 < body.size(); ++k) p.push_back(memory_[(at + k) & 0xFFFF]);
    p.push_back(0x00);
    return p;
  }
  if ((code == 0x09 || code == 0x19) && body.size() >= 4) {
    const int at = (body[1] << 8) | body[2];
    Bytes p = {body[1], body[2]};
    // The bytes from body[3] up to the second-last are stored; the last body byte is not. A body
    // of 09 00 10 AA BB 00 stores AA at 0x10 and BB at 0x11, and the answer is 00 10 AA BB 00.
    for (std::size_t k = 3; k + 1 < body.size(); ++k) {
      memory_[(at + k - 3) & 0xFFFF] = body[k];
      p.push_back(body[k]);
    }
    p.push_back(0x00);
    return p;
  }
  // The run sequence.
  if ((code == 0x45 || code == 0x54) && body.size() == 2 && body[1] == 0x00) {
    // A repeat of the same code within 2000 ms of the first request schedules the final answer
    // runMs later; any other request restarts at phase 1. Both cases answer "Initializing...".
    if (runPhase_ == 1 && runCode_ == code && nowMs - runAt_ < 2000) {
      runPhase_ = 0;
      finalAt_ = nowMs + o_.runMs;
    } else {
      runPhase_ = 1;
      runCode_ = code;
      runAt_ = nowMs;
    }
    return Text("Initializing...");
  }
  // Setting the clock: twelve digits, low digit first (seconds, minutes, hours, day, month,
  // year); the answer and later date and time reads say the time set.
  if (code == 0x41 && body.size() == 15) {
    // Each value is two bytes, low digit first, taken mod 10: with body[1] = 6 and body[2] = 5,
    // two(1) gives "56".
    auto two = [&](int at) {
      return std::string{static_cast<char>('0' + body[at + 1] % 10),
                         static_cast<char>('0' + body[at] % 10)};
    };
    params_[0x4200] = two(7) + "." + two(9) + "." + two(11);
    params_[0x4300] = two(5) + ":" + two(3) + ":" + two(1);
    return Text(params_[0x4200] + " " + params_[0x4300]);
  }
  // Parameters: a read is the code (and sub); a write adds its text and a 0.
  if (body.size() <= 2) {
    // A one-byte body uses sub 0xFF, so {0x42} looks up 0x42FF and falls through to the echo,
    // while {0x42, 0x00} finds 0x4200.
    const int key = (code << 8) | (body.size() == 2 ? body[1] : 0xFF);
    const auto it = params_.find(key);
    if (it != params_.end()) return Text(it->second);
    return body;  // an unknown code: its own body, as a raw exchange gets it
  }
  // The text goes under code | 0xFF, so a later one-byte read of the code returns it; the answer
  // drops the code and keeps the 0.
  if (body.back() == 0x00) {
    const std::string text(body.begin() + 1, body.end() - 1);
    params_[(code << 8) | 0xFF] = bitbus::DosToUtf8(text);
    Bytes p(body.begin() + 1, body.end());
    return p;
  }
  return body;
}

std::optional<Bytes> BBInstrument::DueFinal(std::int64_t nowMs, int& fromAddress) {
  // The answer is one-shot. It comes from address 0 for a 0x45 run and from the instrument's own
  // address for 0x54, but only RS-485 framing shows that address.
  if (!finalAt_ || nowMs < *finalAt_) return std::nullopt;
  finalAt_.reset();
  fromAddress = runCode_ == 0x45 ? 0 : o_.address;
  return Text("Initialization finished");
}

Bytes BBInstrument::OnLine(const Bytes& payload, int fromAddress) const {
  Bytes line;
  // The foreign bytes go before any framing.
  if (o_.fault == "foreign") line = {0x55, 0x55, 0x07, 0x55, 0x55};
  if (!o_.rs485) {
    // RS-232 framing has a marker byte and the payload, with no length and no checksum.
    line.push_back(o_.fault == "marker" ? 0x01 : 0x00);
    line.insert(line.end(), payload.begin(), payload.end());
    return line;
  }
  // L counts itself, the marker, the payload and the checksum, but not the address placed in
  // front. For payload "42" plus its 0, L = 6 and the line is 7 bytes.
  Bytes frame = {static_cast<std::uint8_t>(payload.size() + 3),
                 static_cast<std::uint8_t>(o_.fault == "marker" ? 0x01 : 0x00)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::uint8_t cs = TBBExchange::CheckSum(frame);
  // XOR with a nonzero constant guarantees the checksum differs from the correct one.
  if (o_.fault == "checksum") cs ^= 0x5A;
  frame.push_back(cs);
  line.push_back(static_cast<std::uint8_t>(fromAddress));
  line.insert(line.end(), frame.begin(), frame.end());
  return line;
}

namespace {

void Log(bool verbose, const char* what, const Bytes& b) {
  if (!verbose) return;
  std::fprintf(stderr, "%s", what);
  for (std::uint8_t x : b) std::fprintf(stderr, " %02X", x);
  std::fprintf(stderr, "\n");
}

void WriteAll(int fd, const Bytes& b) {
  // Writes continue after partial writes. EAGAIN, EINTR or a zero-byte write wait 1 ms and retry;
  // any other error silently abandons the rest.
  std::size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int RunBitBus(const BBOptions& o, int fd, const volatile std::sig_atomic_t& stop) {
  BBInstrument inst(o);
  Bytes pending;
  std::int64_t lastByte = 0;
  const std::int64_t start = NowMs();
  auto send = [&](const Bytes& payload, int from) {
    const Bytes line = inst.OnLine(payload, from);
    Log(o.verbose, "answer", line);
    // Lines of two bytes or fewer are written whole; longer ones are split at the midpoint with
    // pauseMs between the halves.
    if (o.fault == "pause" && line.size() > 2) {
      const std::size_t half = line.size() / 2;
      WriteAll(fd, Bytes(line.begin(), line.begin() + static_cast<long>(half)));
      std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
      WriteAll(fd, Bytes(line.begin() + static_cast<long>(half), line.end()));
    } else {
      WriteAll(fd, line);
    }
  };
  while (!stop) {
    const std::int64_t now = NowMs();
    if (o.exitAfterMs > 0 && now - start >= o.exitAfterMs) break;
    int from = 0;
    if (auto fin = inst.DueFinal(now, from)) send(*fin, from);
    pollfd p{fd, POLLIN, 0};
    // The 10 ms poll timeout bounds how late the stop flag, the exit timer and a due final answer
    // are noticed.
    if (::poll(&p, 1, 10) <= 0) {
      // A request cut short by a quiet line is dropped.
      if (!pending.empty() && NowMs() - lastByte > 200) {
        Log(true, "dropped", pending);
        pending.clear();
      }
      continue;
    }
    std::uint8_t buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A failed or empty read backs off for 5 ms instead of spinning.
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    lastByte = NowMs();
    pending.insert(pending.end(), buf, buf + n);
    // Frames: RS-232 zero bytes before L (the run's repeat comes without them); RS-485 the
    // address, then L.
    while (true) {
      std::size_t at = 0;
      int addr = -1;
      if (o.rs485) {
        // RS-485 needs the address and L before anything can be decided. On RS-232, leading zeros
        // stay in the buffer until a non-zero byte arrives.
        if (pending.size() < 2) break;
        addr = pending[0];
        at = 1;
      } else {
        while (at < pending.size() && pending[at] == 0x00) ++at;
        if (at == pending.size()) break;
      }
      const std::size_t len = pending[at];
      // An L below 3 cannot start a frame, so everything up to and including that byte is
      // discarded to resynchronise.
      if (len < 3) {
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(at + 1));
        continue;
      }
      if (pending.size() < at + len) break;
      const Bytes frame(pending.begin() + static_cast<long>(at),
                        pending.begin() + static_cast<long>(at + len));
      Log(o.verbose, "request", Bytes(pending.begin(), pending.begin() + static_cast<long>(at + len)));
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(at + len));
      // A frame for another address is removed before being skipped, so the stream stays aligned.
      if (o.rs485 && addr != o.address) continue;
      if (auto payload = inst.Answer(frame, NowMs())) send(*payload, o.address);
    }
  }
  return 0;
}

}  // namespace tarvo::devsim
