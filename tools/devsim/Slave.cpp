/*
 * Answers one ModBus request PDU from a device map. Handle filters by address and counts the
 * message, then Dispatch routes by function code to a handler that either fills out with the
 * answer data and returns 0, or returns an exception code. Each handler checks length and count,
 * and Covers checks the whole address range, before any point changes, so a refused request writes
 * nothing. A broadcast applies only write functions and is never answered, and a forced exception
 * replaces dispatch entirely. counters_ holds what function 8 reports and clears on its restart.
 * Register reads use the clock's uptime, and archive records use its unix time.
 */
#include "tools/devsim/Slave.h"

#include <algorithm>
#include <ctime>

namespace tarvo::devsim {

namespace {

// Exception codes the handlers return; 0 means success.
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalAddress = 2;
constexpr std::uint8_t kIllegalValue = 3;

// Big-endian word at pos, e.g. bytes 01 2C give 300; callers check the size first so pos + 1 is in
// range.
int Word(const std::vector<std::uint8_t>& b, std::size_t pos) { return b[pos] << 8 | b[pos + 1]; }

void PutWord(int v, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The only functions a broadcast may act on; any other broadcast is ignored.
bool IsWrite(std::uint8_t function) {
  return function == 5 || function == 6 || function == 15 || function == 16;
}

}  // namespace

// Counted on the bus and as a checksum error, but not in slaveMessages, since the address is never
// examined.
void Slave::CountChecksumError() {
  ++counters_.busMessages;
  ++counters_.checksumErrors;
}

bool Slave::Covers(Table table, int first, int count, bool forWrite) const {
  // Rejects ranges that run past address 65535, e.g. first 65535 with count 2.
  if (first + count > 65536) return false;
  for (int a = first; a < first + count; ++a) {
    // Any missing address in the range, or a read-only one when writing, refuses the whole range.
    const Point* p = map_.Find(table, static_cast<std::uint16_t>(a));
    if (!p || (forWrite && !p->writable)) return false;
  }
  return true;
}

std::uint8_t Slave::ReadBits(Table table, const Bytes& rq, Bytes& out) const {
  if (rq.size() != 6) return kIllegalValue;
  int first = Word(rq, 2), count = Word(rq, 4);
  // The cap of 2000 bits keeps the byte count, (2000 + 7) / 8 = 250, within one byte.
  if (count < 1 || count > 2000) return kIllegalValue;
  if (!Covers(table, first, count, false)) return kIllegalAddress;
  out.push_back(static_cast<std::uint8_t>((count + 7) / 8));
  for (int k = 0; k < count; ++k) {
    // Bit k goes to bit k % 8 of data byte k / 8, low bit first: 10 bits fill two bytes, the last
    // holding bits 8 and 9.
    if (k % 8 == 0) out.push_back(0);
    // Find cannot return null here because Covers checked every address in the range.
    if (map_.Find(table, static_cast<std::uint16_t>(first + k))->value)
      out.back() = static_cast<std::uint8_t>(out.back() | 1 << (k % 8));
  }
  return 0;
}

std::uint8_t Slave::ReadRegisters(Table table, const Bytes& rq, const SlaveClock& clock,
                                  Bytes& out) const {
  if (rq.size() != 6) return kIllegalValue;
  int first = Word(rq, 2), count = Word(rq, 4);
  // 125 registers give 250 data bytes, the most one byte count can state here.
  if (count < 1 || count > 125) return kIllegalValue;
  if (!Covers(table, first, count, false)) return kIllegalAddress;
  out.push_back(static_cast<std::uint8_t>(count * 2));
  for (int k = 0; k < count; ++k)
    PutWord(map_.Find(table, static_cast<std::uint16_t>(first + k))->Read(clock.uptimeSec), out);
  return 0;
}

std::uint8_t Slave::WriteCoil(const Bytes& rq, Bytes& out) {
  if (rq.size() != 6) return kIllegalValue;
  int value = Word(rq, 4);
  // Only FF00 (on) and 0000 (off) are accepted; the answer echoes the address and value.
  if (value != 0xFF00 && value != 0) return kIllegalValue;
  if (!Covers(Table::kCoil, Word(rq, 2), 1, true)) return kIllegalAddress;
  map_.Find(Table::kCoil, static_cast<std::uint16_t>(Word(rq, 2)))->value = value ? 1 : 0;
  out.assign(rq.begin() + 2, rq.end());
  return 0;
}

std::uint8_t Slave::WriteRegister(const Bytes& rq, Bytes& out) {
  if (rq.size() != 6) return kIllegalValue;
  if (!Covers(Table::kHolding, Word(rq, 2), 1, true)) return kIllegalAddress;
  map_.Find(Table::kHolding, static_cast<std::uint16_t>(Word(rq, 2)))->value =
      static_cast<std::uint16_t>(Word(rq, 4));
  out.assign(rq.begin() + 2, rq.end());
  return 0;
}

std::uint8_t Slave::WriteCoils(const Bytes& rq, Bytes& out) {
  if (rq.size() < 7) return kIllegalValue;
  int first = Word(rq, 2), count = Word(rq, 4);
  // The byte count must match the coil count and the frame length: 9 coils need byte count 2, so 9
  // bytes in all.
  if (count < 1 || count > 1968 || rq[6] != (count + 7) / 8 || rq.size() != 7u + rq[6])
    return kIllegalValue;
  if (!Covers(Table::kCoil, first, count, true)) return kIllegalAddress;
  for (int k = 0; k < count; ++k)
    map_.Find(Table::kCoil, static_cast<std::uint16_t>(first + k))->value =
        (rq[7 + k / 8] >> (k % 8)) & 1;
  out.assign(rq.begin() + 2, rq.begin() + 6);
  return 0;
}

std::uint8_t Slave::WriteRegisters(const Bytes& rq, Bytes& out) {
  if (rq.size() < 7) return kIllegalValue;
  int first = Word(rq, 2), count = Word(rq, 4);
  // Two registers need byte count 4 and an 11-byte request; the answer echoes only the address and
  // count.
  if (count < 1 || count > 123 || rq[6] != count * 2 || rq.size() != 7u + rq[6])
    return kIllegalValue;
  if (!Covers(Table::kHolding, first, count, true)) return kIllegalAddress;
  for (int k = 0; k < count; ++k)
    map_.Find(Table::kHolding, static_cast<std::uint16_t>(first + k))->value =
        static_cast<std::uint16_t>(Word(rq, 7 + 2 * static_cast<std::size_t>(k)));
  out.assign(rq.begin() + 2, rq.begin() + 6);
  return 0;
}

std::uint8_t Slave::Diagnostics(const Bytes& rq, Bytes& out) {
  if (rq.size() < 4) return kIllegalValue;
  int sub = Word(rq, 2);
  std::uint16_t counter = 0;
  switch (sub) {
    // Sub-function 0 echoes any data of any length; sub-function 1 needs exactly 6 bytes.
    case 0: out.assign(rq.begin() + 2, rq.end()); return 0;
    case 1:
      if (rq.size() != 6) return kIllegalValue;
      out.assign(rq.begin() + 2, rq.end());
      // The restart's own message was counted in Handle before this clear, so all counters end at
      // zero.
      counters_ = {};
      return 0;
    case 11: counter = counters_.busMessages; break;
    case 12: counter = counters_.checksumErrors; break;
    case 13: counter = counters_.exceptions; break;
    case 14: counter = counters_.slaveMessages; break;
    default: return kIllegalFunction;
  }
  // Counter sub-functions need exactly 6 bytes; their data word is not used, and the answer is the
  // sub-function then the counter.
  if (rq.size() != 6) return kIllegalValue;
  PutWord(sub, out);
  PutWord(counter, out);
  return 0;
}

std::uint8_t Slave::ReadArchive(const Bytes& rq, const SlaveClock& clock, Bytes& out) const {
  if (rq.size() < 7) return kIllegalValue;
  bool byTime = rq[6] == 1;
  // Layout: archive number, count, a mode byte (0 by index, 1 by time), then a 2-byte index (9
  // bytes in all) or six time bytes: second, minute, hour, day, month, year since 2000 (13 bytes
  // in all).
  if (rq.size() != (byTime ? 13u : 9u) || rq[6] > 1) return kIllegalValue;
  auto it = map_.archives.find(static_cast<std::uint16_t>(Word(rq, 2)));
  if (it == map_.archives.end()) return kIllegalAddress;
  const Archive& arch = it->second;
  int count = Word(rq, 4);
  // The reply's byte count must fit one byte: with 8-byte records, 32 records make 256 and are
  // refused.
  if (count < 1 || count * arch.RecordSize() > 255) return kIllegalValue;
  int first = 0;
  if (byTime) {
    std::tm tm{};
    tm.tm_sec = rq[7];
    tm.tm_min = rq[8];
    tm.tm_hour = rq[9];
    tm.tm_mday = rq[10];
    tm.tm_mon = rq[11] - 1;
    tm.tm_year = 100 + rq[12];
    // Day 31 passes for any month; timegm rolls it into the next month.
    if (tm.tm_sec > 59 || tm.tm_min > 59 || tm.tm_hour > 23 || tm.tm_mday < 1 ||
        tm.tm_mday > 31 || tm.tm_mon < 0 || tm.tm_mon > 11 || rq[12] > 99)
      return kIllegalValue;
    // A time after the newest record yields no index and an illegal-address answer.
    auto found = arch.FirstAtOrAfter(timegm(&tm), clock.unixSec);
    if (!found) return kIllegalAddress;
    first = *found;
  } else {
    first = Word(rq, 7);
    if (first >= arch.Records()) return kIllegalAddress;
  }
  // The count is clipped to the records left: asking for 3 with one left returns one.
  int n = std::min(count, arch.Records() - first);
  out.push_back(static_cast<std::uint8_t>(n * arch.RecordSize()));
  for (int k = 0; k < n; ++k) arch.AppendRecord(first + k, clock.unixSec, out);
  return 0;
}

std::uint8_t Slave::Dispatch(const Bytes& rq, const SlaveClock& clock, Bytes& out) {
  // rq[1] exists because Handle refuses requests shorter than two bytes.
  switch (rq[1]) {
    case 1: return ReadBits(Table::kCoil, rq, out);
    case 2: return ReadBits(Table::kDiscreteInput, rq, out);
    case 3: return ReadRegisters(Table::kHolding, rq, clock, out);
    case 4: return ReadRegisters(Table::kInput, rq, clock, out);
    case 5: return WriteCoil(rq, out);
    case 6: return WriteRegister(rq, out);
    case 7:
      if (rq.size() != 2) return kIllegalValue;
      out.push_back(map_.status);
      return 0;
    case 8: return Diagnostics(rq, out);
    case 15: return WriteCoils(rq, out);
    case 16: return WriteRegisters(rq, out);
    case 17:
      if (rq.size() != 2) return kIllegalValue;
      // Functions 7 and 17 take no data; the name goes out as a length byte followed by name1251's
      // bytes.
      out.push_back(static_cast<std::uint8_t>(map_.name1251.size()));
      out.insert(out.end(), map_.name1251.begin(), map_.name1251.end());
      return 0;
    case 65: return ReadArchive(rq, clock, out);
    default: return kIllegalFunction;
  }
}

std::optional<std::vector<std::uint8_t>> Slave::Handle(const std::vector<std::uint8_t>& pdu,
                                                       const SlaveClock& clock) {
  // Every call counts as a bus message, even one too short to have a function.
  ++counters_.busMessages;
  if (pdu.size() < 2) return std::nullopt;
  bool broadcast = pdu[0] == 0;
  // Addresses 248 to 255 lie past the bitset and are refused before test, which would otherwise
  // throw.
  if (!broadcast && (pdu[0] >= addresses_.size() || !addresses_.test(pdu[0]))) return std::nullopt;
  ++counters_.slaveMessages;
  if (broadcast) {
    Bytes ignored;
    // A broadcast under a forced exception changes nothing; broadcast reads are not dispatched at
    // all.
    if (IsWrite(pdu[1]) && !forcedException_) Dispatch(pdu, clock, ignored);
    return std::nullopt;
  }
  Bytes data;
  // A forced exception skips Dispatch, so a write request changes no point.
  std::uint8_t code = forcedException_ ? forcedException_ : Dispatch(pdu, clock, data);
  Bytes answer{pdu[0], pdu[1]};
  if (code) {
    ++counters_.exceptions;
    // The exception answer sets the high bit of the function code, e.g. 03 becomes 83, then
    // carries the code.
    answer[1] = static_cast<std::uint8_t>(pdu[1] | 0x80);
    answer.push_back(code);
  } else {
    answer.insert(answer.end(), data.begin(), data.end());
  }
  return answer;
}

}  // namespace tarvo::devsim
