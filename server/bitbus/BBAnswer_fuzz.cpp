// The receive framing of both link types and every decoder over bytes from a device.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/bitbus/BBExchange.h"

using namespace tarvo::bitbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Two bytes pick the parameter address the decoders see; the rest is the line.
  const std::int32_t addr = (data[0] << 8) | data[1];
  const std::uint8_t* line = data + 2;
  const std::size_t n = size - 2;

  TBBAnswer485 a(line[0]);
  for (std::size_t i = 0; i < n; ++i)
    if (a.Feed(line[i]) != TBBAnswer485::WantMore) break;
  TBBAnswer232 r;
  for (std::size_t i = 0; i < n; ++i)
    if (r.Feed(line[i]) != TBBAnswer232::WantMore) break;

  for (const Payload p : {Payload(line, n), a.PayloadBytes(), Payload(r.PayloadBytes())}) {
    std::int32_t i = 0;
    double d = 0;
    std::string s;
    Bytes b;
    TBBExchange::GetReadInt(addr, p, i);
    TBBExchange::GetReadFloat(addr, p, d);
    TBBExchange::GetReadStr(addr, p, s);
    TBBExchange::GetReadMem(static_cast<std::uint32_t>(addr), p, b);
    TBBExchange::GetWriteInt(addr, p, i);
    TBBExchange::GetWriteFloat(addr, p, d);
    TBBExchange::GetRun(addr, p);
    TBBExchange::GetExchange(data[0], p, b);
  }
  return 0;
}
