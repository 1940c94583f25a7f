/*
 * Checks Slave::Handle against expected answers written as hex text. A parameterised table covers
 * each function with its exception cases, addressing and broadcasts on the default map. Separate
 * tests check state kept between requests: writes read back, several addresses sharing one map,
 * silent broadcast writes, a forced exception, and the diagnostic counters with restart. A final
 * test uses a map parsed from text to check the name encoding. Every request uses the same fixed
 * unix time, so archive answers do not drift; only uptime varies from case to case.
 */
#include "tools/devsim/Slave.h"

#include <gtest/gtest.h>

#include "tools/devsim/HexText.h"
#include "tools/devsim/MapFile.h"

namespace tarvo::devsim {
namespace {

// 2026-12-11 10:30:00 UTC: the newest hourly record is 10:00 (0x6B1BC9A0).
constexpr std::int64_t kNow = 1796983200 + 1800;

// Only uptime varies; the wall time is always kNow, which fixes which archive records exist.
SlaveClock At(double uptime) { return {uptime, kNow}; }

// The request is hex text of address, function and data with no checksum; nullopt becomes "none",
// so silent cases compare as text.
std::string Ask(Slave& slave, const std::string& request, double uptime = 0) {
  auto answer = slave.Handle(FromHexText(request), At(uptime));
  return answer ? ToHexText(*answer) : "none";
}

// uptime defaults to 0, so only the ramp and sine cases set it.
struct AnswerCase {
  const char* name;
  const char* request;  // address, function, data
  const char* answer;   // "none" for silence
  double uptime = 0;
};

// Lets gtest show a failing case by its name rather than its bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class DefaultMapAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DefaultMapAnswers, AnswersAsAnInstrumentWould) {
  // Each case gets a fresh slave at address 1, so writes in one case never reach another.
  Slave slave(DefaultMap(), 1);
  EXPECT_EQ(Ask(slave, GetParam().request, GetParam().uptime), GetParam().answer);
}

// Each case name becomes a test name, so names must be unique identifiers. Worked limits: count 7E
// is 126 registers, one past 125; reading C7 and C8 fails because C7 exists but C8 does not; nine
// discrete inputs need two data bytes; two registers need byte count 4, not 2; nine coils need
// byte count 2, not 1; archive index 30 is one past the newest, 2F; 32 archive records of 8 bytes
// exceed one byte count; sub-function 63 gives exception 1.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultMapAnswers,
    ::testing::Values(
        AnswerCase{"HoldingOne", "01 03 00 00 00 01", "01 03 02 00 01"},
        AnswerCase{"HoldingAcrossWritableAndZero", "01 03 00 08 00 03", "01 03 06 00 09 00 0A 00 00"},
        AnswerCase{"HoldingReadOnlyStillReads", "01 03 00 C6 00 02", "01 03 04 00 C6 00 C7"},
        AnswerCase{"HoldingPastTheMap", "01 03 00 C7 00 02", "01 83 02"},
        AnswerCase{"HoldingCountZero", "01 03 00 00 00 00", "01 83 03"},
        AnswerCase{"HoldingCountTooLarge", "01 03 00 00 00 7E", "01 83 03"},
        AnswerCase{"HoldingShortRequest", "01 03 00 00 00", "01 83 03"},
        AnswerCase{"InputRampIsUptime", "01 04 00 00 00 01", "01 04 02 00 2A", 42.7},
        AnswerCase{"InputSineAtQuarterPeriod", "01 04 00 01 00 01", "01 04 02 07 D0", 15},
        AnswerCase{"InputSineAtThreeQuarters", "01 04 00 01 00 01", "01 04 02 00 00", 45},
        AnswerCase{"InputConstants", "01 04 00 02 00 02", "01 04 04 00 02 00 03"},
        AnswerCase{"DiscreteInputsLowBitFirst", "01 02 00 1E 00 0A", "01 02 02 03 00"},
        AnswerCase{"DiscreteInputsNine", "01 02 00 00 00 09", "01 02 02 FF 01"},
        AnswerCase{"CoilsStartOff", "01 01 00 13 00 0A", "01 01 02 00 00"},
        AnswerCase{"CoilsPastTheMap", "01 01 00 3C 00 05", "01 81 02"},
        AnswerCase{"WriteCoilEchoes", "01 05 00 07 FF 00", "01 05 00 07 FF 00"},
        AnswerCase{"WriteCoilOddValue", "01 05 00 07 12 34", "01 85 03"},
        AnswerCase{"WriteCoilOutside", "01 05 00 40 FF 00", "01 85 02"},
        AnswerCase{"WriteRegisterEchoes", "01 06 00 05 12 34", "01 06 00 05 12 34"},
        AnswerCase{"WriteRegisterReadOnly", "01 06 00 64 00 01", "01 86 02"},
        AnswerCase{"WriteRegisterOutside", "01 06 01 00 00 01", "01 86 02"},
        AnswerCase{"WriteRegistersAddressAndCount", "01 10 00 05 00 01 02 12 34",
                   "01 10 00 05 00 01"},
        AnswerCase{"WriteRegistersByteCountWrong", "01 10 00 00 00 02 02 00 01", "01 90 03"},
        AnswerCase{"WriteRegistersIntoReadOnly", "01 10 00 63 00 02 04 00 01 00 02", "01 90 02"},
        AnswerCase{"WriteCoilsAddressAndCount", "01 0F 00 00 00 09 02 81 01", "01 0F 00 00 00 09"},
        AnswerCase{"WriteCoilsByteCountWrong", "01 0F 00 00 00 09 01 81", "01 8F 03"},
        AnswerCase{"Status", "01 07", "01 07 6D"},
        AnswerCase{"DiagnosticsEcho", "01 08 00 00 A5 37", "01 08 00 00 A5 37"},
        AnswerCase{"DiagnosticsRestartEchoes", "01 08 00 01 FF 00", "01 08 00 01 FF 00"},
        AnswerCase{"DiagnosticsUnknownSub", "01 08 00 63 00 00", "01 88 01"},
        AnswerCase{"DeviceName", "01 11", "01 11 0C 54 61 72 76 6F 20 44 65 76 53 69 6D"},
        AnswerCase{"UnknownFunction", "01 2B 0E 01 00", "01 AB 01"},
        AnswerCase{"OtherAddress", "02 03 00 00 00 01", "none"},
        AnswerCase{"BroadcastWrite", "00 06 00 05 12 34", "none"},
        AnswerCase{"BroadcastRead", "00 03 00 00 00 01", "none"},
        AnswerCase{"ArchiveNewestByIndex", "01 41 00 00 00 01 00 00 2F",
                   "01 41 08 6B 1B C9 A0 A1 C2 A5 AA"},
        AnswerCase{"ArchiveOldestByIndex", "01 41 00 00 00 01 00 00 00",
                   "01 41 08 6B 19 34 B0 A1 93 A5 7B"},
        AnswerCase{"ArchiveByExactTime", "01 41 00 00 00 02 01 00 00 09 0B 0C 1A",
                   "01 41 10 6B 1B BB 90 A1 C1 A5 A9 6B 1B C9 A0 A1 C2 A5 AA"},
        AnswerCase{"ArchiveByTimeBetweenRecordsStopsAtNewest",
                   "01 41 00 00 00 03 01 00 1E 09 0B 0C 1A", "01 41 08 6B 1B C9 A0 A1 C2 A5 AA"},
        AnswerCase{"ArchiveDaily", "01 41 00 01 00 01 01 00 00 00 0A 0C 1A",
                   "01 41 08 6B 19 EB 80 55 25 59 0D"},
        AnswerCase{"ArchiveTimeInTheFuture", "01 41 00 00 00 01 01 00 00 0B 0B 0C 1A", "01 C1 02"},
        AnswerCase{"ArchiveBadDate", "01 41 00 00 00 01 01 00 00 0B 20 0D 1A", "01 C1 03"},
        AnswerCase{"ArchiveIndexPastTheEnd", "01 41 00 00 00 01 00 00 30", "01 C1 02"},
        AnswerCase{"ArchiveUnknown", "01 41 00 02 00 03 01 1E 14 0A 0B 0C 1A", "01 C1 02"},
        AnswerCase{"ArchiveCountPastOneFrame", "01 41 00 00 00 20 00 00 00", "01 C1 03"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// Writes through each function, then reads them back from the same slave.
TEST(Slave, WritesAreReadBack) {
  Slave slave(DefaultMap(), 1);
  EXPECT_EQ(Ask(slave, "01 05 00 07 FF 00"), "01 05 00 07 FF 00");
  EXPECT_EQ(Ask(slave, "01 0F 00 08 00 03 01 05"), "01 0F 00 08 00 03");
  // Coil 7 is bit 7 of the first byte (80); the 05 written at coil 8 sets coils 8 and 10, bits 0
  // and 2 of the second byte.
  EXPECT_EQ(Ask(slave, "01 01 00 00 00 10"), "01 01 02 80 05");
  EXPECT_EQ(Ask(slave, "01 05 00 07 00 00"), "01 05 00 07 00 00");
  // Turning coil 7 off again clears the first eight coils to 00.
  EXPECT_EQ(Ask(slave, "01 01 00 00 00 08"), "01 01 01 00");

  EXPECT_EQ(Ask(slave, "01 10 00 00 00 02 04 AB CD 00 01"), "01 10 00 00 00 02");
  EXPECT_EQ(Ask(slave, "01 06 00 02 FF FF"), "01 06 00 02 FF FF");
  // Registers 0 and 1 hold the multiple write and register 2 the single write.
  EXPECT_EQ(Ask(slave, "01 03 00 00 00 03"), "01 03 06 AB CD 00 01 FF FF");
  // A refused write changes nothing, not even the writable part of its range.
  EXPECT_EQ(Ask(slave, "01 10 00 63 00 02 04 11 11 22 22"), "01 90 02");
  // The refused write at 63 and 64 left both registers as they were.
  EXPECT_EQ(Ask(slave, "01 03 00 63 00 02"), "01 03 04 00 00 00 64");
}

// Several instruments on one line: each address of the set answers from itself, the others
// stay silent, and all of them share the one map.
TEST(Slave, AnAddressSetAnswersFromEachOfItsAddressesAndNoOther) {
  AddressSet set;
  // Addresses 4 and 6 are left out to check gaps, and 247 is the highest that can be set.
  for (int a : {1, 2, 3, 5, 247}) set.set(a);
  Slave slave(DefaultMap(), set);
  const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      {"01 03 00 00 00 01", "01 03 02 00 01"}, {"03 03 00 00 00 01", "03 03 02 00 01"},
      {"F7 03 00 00 00 01", "F7 03 02 00 01"}, {"04 03 00 00 00 01", "none"},
      {"06 03 00 00 00 01", "none"},           {"F8 03 00 00 00 01", "none"},
      {"FF 03 00 00 00 01", "none"},           {"05 03 00 C7 00 02", "05 83 02"},
  };
  // F8 and FF lie past the bitset and stay silent, while 05 answers even its exception from its
  // own address.
  for (const auto& c : cases) EXPECT_EQ(Ask(slave, c.request), c.answer) << c.request;
  EXPECT_EQ(Ask(slave, "02 06 00 05 12 34"), "02 06 00 05 12 34");
  // A value written through address 2 reads back through address 5, since the addresses share the
  // map.
  EXPECT_EQ(Ask(slave, "05 03 00 05 00 01"), "05 03 02 12 34");
}

TEST(Slave, BroadcastWritesActSilently) {
  Slave slave(DefaultMap(), 7);
  // Both broadcast writes are applied but answered by no one.
  EXPECT_EQ(Ask(slave, "00 06 00 05 12 34"), "none");
  EXPECT_EQ(Ask(slave, "00 05 00 01 FF 00"), "none");
  EXPECT_EQ(Ask(slave, "07 03 00 05 00 01"), "07 03 02 12 34");
  // Coil 1, set by the broadcast, is bit 1 of the data byte, giving 02.
  EXPECT_EQ(Ask(slave, "07 01 00 00 00 02"), "07 01 01 02");
  // Address 1 belongs to no instrument here, since this slave is at 7.
  EXPECT_EQ(Ask(slave, "01 03 00 05 00 01"), "none");
}

TEST(Slave, ForcedExceptionAnswersEverythingAndWritesNothing) {
  Slave slave(DefaultMap(), 1);
  slave.ForceException(4);
  // Code 4 answers every function, even the unknown 2B.
  EXPECT_EQ(Ask(slave, "01 03 00 00 00 01"), "01 83 04");
  EXPECT_EQ(Ask(slave, "01 06 00 00 00 63"), "01 86 04");
  EXPECT_EQ(Ask(slave, "01 2B 0E 01 00"), "01 AB 04");
  // A broadcast stays silent under a forced exception, and another address gets nothing.
  EXPECT_EQ(Ask(slave, "00 06 00 00 00 63"), "none");
  EXPECT_EQ(Ask(slave, "02 03 00 00 00 01"), "none");
  slave.ForceException(0);
  // Register 0 still reads 1, so the forced write at 745 changed nothing.
  EXPECT_EQ(Ask(slave, "01 03 00 00 00 01"), "01 03 02 00 01");
}

TEST(Slave, DiagnosticCountersAndRestart) {
  Slave slave(DefaultMap(), 1);
  Ask(slave, "01 03 00 00 00 01");
  Ask(slave, "01 03 03 00 00 01");  // exception
  Ask(slave, "02 03 00 00 00 01");  // someone else's
  slave.CountChecksumError();
  // Bus messages: three Handle calls, one checksum error and this request make 5.
  EXPECT_EQ(Ask(slave, "01 08 00 0B 00 00"), "01 08 00 0B 00 05");  // bus: 4 before and this one
  EXPECT_EQ(Ask(slave, "01 08 00 0C 00 00"), "01 08 00 0C 00 01");
  // The one exception came from the read starting at 0300, outside the map.
  EXPECT_EQ(Ask(slave, "01 08 00 0D 00 00"), "01 08 00 0D 00 01");
  // Slave messages: the two requests to address 1 and the four function 8 requests, the checksum
  // error not included.
  EXPECT_EQ(Ask(slave, "01 08 00 0E 00 00"), "01 08 00 0E 00 06");
  EXPECT_EQ(Ask(slave, "01 08 00 01 00 00"), "01 08 00 01 00 00");
  // After the restart only this request has been counted.
  EXPECT_EQ(Ask(slave, "01 08 00 0B 00 00"), "01 08 00 0B 00 01");
}

TEST(Slave, NameTravelsInCodePage1251) {
  DeviceMap map;
  // ParseMap stores the name in code page 1251, one byte for each of its nine characters, so the
  // length byte is 09.
  ParseMap("name Счётчик 7\n", map);
  Slave slave(std::move(map), 3);
  EXPECT_EQ(Ask(slave, "03 11"), "03 11 09 D1 F7 B8 F2 F7 E8 EA 20 37");
}

}  // namespace
}  // namespace tarvo::devsim
