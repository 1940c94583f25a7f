// Received modem text from any device: the classifier and the watcher read it whole and never
// past its end.

#include <cstddef>
#include <cstdint>

#include "server/transports/ByteWatcher.h"
#include "server/transports/ModemAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarvo::TModemAnswer a = tarvo::BufToModemAnswer(data, size);
  if (a > tarvo::maCarrier) __builtin_trap();
  tarvo::TByteWatcher w;
  w.AddWatch("NO CARRIER");
  w.AddWatch("BUSY");
  for (std::size_t k = 0; k < size; ++k)
    if (w.Process(data[k]) > 1) __builtin_trap();
  return 0;
}
