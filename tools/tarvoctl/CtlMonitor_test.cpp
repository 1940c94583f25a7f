// The monitor's frame decoder from a table of frames as they cross a line, its output line, and
// its command line.

#include "tools/tarvoctl/CtlMonitor.h"

#include <gtest/gtest.h>

#include "platform/variant/OleDate.h"
#include "tools/tarvoctl/CtlParse.h"

namespace tarvo::ctl {
namespace {

// "01 03 00 00" as bytes; text that starts with ':' is taken as ASCII characters ("\r\n"
// included as written).
std::vector<std::uint8_t> Bytes(const std::string& text) {
  if (!text.empty() && text[0] == ':') return {text.begin(), text.end()};
  return ReadHexBytes("fixture", text);
}

struct Row {
  const char* frame;
  bool request;
  const char* summary;
};

// Requests the server sends and the answers devices give, each with the summary a reader of the
// monitor sees.
const Row kRows[] = {
    // Reads: the range and count of a request, the byte count of its answer.
    {"01 03 00 00 00 02 C4 0B", true, "addr=1 fn=3 read holding registers 0-1 (2) CRC ok"},
    {"01 03 00 64 00 FF 44 55", true, "addr=1 fn=3 read holding registers 100-354 (255) CRC ok"},
    {"01 04 00 00 00 01 31 CA", true, "addr=1 fn=4 read input registers 0 (1) CRC ok"},
    {"01 01 00 00 00 10 3D C6", true, "addr=1 fn=1 read coils 0-15 (16) CRC ok"},
    {"01 02 00 0A 00 01 99 C8", true, "addr=1 fn=2 read discrete inputs 10 (1) CRC ok"},
    {"01 03 04 00 01 00 0A 2B F4", false, "addr=1 fn=3 4 bytes (2 registers) CRC ok"},
    {"01 04 02 AB CD 07 95", false, "addr=1 fn=4 2 bytes (1 register) CRC ok"},
    {"01 01 02 12 00 B5 5C", false, "addr=1 fn=1 2 bytes (16 bits) CRC ok"},
    {"01 02 01 01 60 48", false, "addr=1 fn=2 1 byte (8 bits) CRC ok"},
    // Writes and their echoes.
    {"01 06 00 05 04 D2 1B 56", true, "addr=1 fn=6 write register 5 = 1234 (0x04D2) CRC ok"},
    {"01 06 00 05 04 D2 1B 56", false, "addr=1 fn=6 wrote register 5 = 1234 (0x04D2) CRC ok"},
    {"01 05 00 0A FF 00 AC 38", true, "addr=1 fn=5 write coil 10 = on CRC ok"},
    {"01 05 00 0A 12 34 E0 BF", true,
     "addr=1 fn=5 write coil 10 = 0x1234; a coil value is FF00 or 0000 CRC ok"},
    {"01 10 00 00 00 02 04 00 0A 01 02 53 FC", true, "addr=1 fn=16 write registers 0-1 (2) CRC ok"},
    {"01 10 00 00 00 02 41 C8", false, "addr=1 fn=16 wrote registers 0-1 (2) CRC ok"},
    {"01 0F 00 00 00 0A 02 03 01 24 08", true, "addr=1 fn=15 write coils 0-9 (10) CRC ok"},
    {"01 0F 00 00 00 0A D5 CC", false, "addr=1 fn=15 wrote coils 0-9 (10) CRC ok"},
    // The other functions the server uses.
    {"01 07 41 E2", true, "addr=1 fn=7 read status CRC ok"},
    {"01 07 5A A2 0B", false, "addr=1 fn=7 status 5A CRC ok"},
    {"01 08 00 00 12 34 ED 7C", true, "addr=1 fn=8 diagnostics 0 data 0x1234 CRC ok"},
    {"01 11 C0 2C", true, "addr=1 fn=17 read device name CRC ok"},
    {"01 11 04 54 45 53 54 C5 AB", false, "addr=1 fn=17 device name, 4 bytes CRC ok"},
    {"01 41 00 02 00 03 01 00 00 0C 0F 05 18 3C 80", true,
     "addr=1 fn=65 read archive 2, 3 records from 2024-05-15 12:00:00 CRC ok"},
    {"01 41 00 02 00 03 00 00 05 03 39", true,
     "addr=1 fn=65 read archive 2, 3 records from record 5 CRC ok"},
    {"01 41 06 AA BB CC DD EE FF FA 07", false, "addr=1 fn=65 archive records, 6 bytes CRC ok"},
    {"00 03 00 64 00 02 84 05", true,
     "addr=0 (broadcast) fn=3 read holding registers 100-101 (2) CRC ok"},
    // Exceptions, by name.
    {"01 83 02 C0 F1", false, "addr=1 fn=3 exception 2 illegal data address CRC ok"},
    // Faults a line shows: a spoilt CRC, byte counts that do not match, short frames.
    {"01 03 00 00 00 02 C4 0C", true,
     "addr=1 fn=3 read holding registers 0-1 (2) CRC bad (expected C4 0B)"},
    {"01 03 04 00 01 99 85", false,
     "addr=1 fn=3 4 bytes (2 registers); byte count 4, 2 bytes "
     "follow CRC ok"},
    {"01 03 03 00 01 28 44", false,
     "addr=1 fn=3 3 bytes (1 register); byte count 3, 2 bytes "
     "follow CRC ok"},
    {"01 41 C0 10", false, "addr=1 fn=65; no byte count CRC ok"},
    {"01 07 00 22 30", true, "addr=1 fn=7; 1 data byte, expected 0 CRC ok"},
    {"01 00 01 02 81 89", true, "addr=1 fn=0 2 data bytes CRC ok"},
    {"01 03", false, "addr=1 fn=3; too short for its checksum"},
    {"01", false, "too short for a ModBus frame"},
    {"", false, "empty frame"},
    // ASCII framing: the same summaries, with the LRC.
    {":010300000002FA\r\n", true, "ASCII addr=1 fn=3 read holding registers 0-1 (2) LRC ok"},
    {":0183027A\r\n", false, "ASCII addr=1 fn=3 exception 2 illegal data address LRC ok"},
    {":0103040001000aed\r\n", false, "ASCII addr=1 fn=3 4 bytes (2 registers) LRC ok"},
    {":010300000002FB\r\n", true,
     "ASCII addr=1 fn=3 read holding registers 0-1 (2) LRC bad (expected FA)"},
    {":010300000002FA", true,
     "ASCII addr=1 fn=3 read holding registers 0-1 (2); no CR LF at the end LRC ok"},
    {":01030000000\r\n", true, "ASCII odd number of characters"},
    {":0103G0000002FA\r\n", true, "ASCII not a hexadecimal character at 5"},
    {":\r\n", false, "ASCII empty frame"},
};

TEST(MonitorDecoder, SummarisesEveryFrameOfTheTable) {
  for (const Row& r : kRows) {
    const std::vector<std::uint8_t> b = Bytes(r.frame);
    EXPECT_EQ(FormatSummary(SummariseFrame(b.data(), b.size(), r.request)), r.summary) << r.frame;
  }
}

TEST(MonitorDecoder, TheFieldsOfAnExceptionAnswer) {
  const std::vector<std::uint8_t> b = Bytes("11 84 06 83 0C");  // device 17 busy, function 4
  const FrameSummary s = SummariseFrame(b.data(), b.size(), false);
  EXPECT_TRUE(s.decoded);
  EXPECT_EQ(s.address, 17);
  EXPECT_EQ(s.function, 4);
  EXPECT_TRUE(s.exception);
  EXPECT_EQ(s.exceptionCode, 6);
  EXPECT_EQ(s.what, "exception 6 device busy");
}

TEST(MonitorDecoder, NeverReadsPastTheBytesItIsGiven) {
  // Every prefix of every fixture, from a buffer of exactly that size: the sanitizer trees catch
  // a read beyond it.
  for (const Row& r : kRows) {
    const std::vector<std::uint8_t> whole = Bytes(r.frame);
    for (std::size_t n = 0; n <= whole.size(); ++n) {
      const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + n);
      for (bool request : {true, false}) {
        const FrameSummary s = SummariseFrame(n ? part.data() : nullptr, n, request);
        EXPECT_FALSE(FormatSummary(s).empty());
      }
    }
  }
}

TEST(MonitorLine, TimeLinkDirectionBytesAndSummary) {
  MonitorFrame f;
  f.time = EncodeOleDate({2024, 5, 1, 12, 34, 56, 789});
  f.transportID = 3;
  f.port = "/dev/ttyUSB0";
  f.direction = 1;
  f.result = true;
  f.bytes = Bytes("01 03 00 00 00 02 C4 0B");
  EXPECT_EQ(FormatMonitorLine(f),
            "2024-05-01 12:34:56.789 [3] /dev/ttyUSB0 Out 01 03 00 00 00 02 C4 0B | addr=1 fn=3 "
            "read holding registers 0-1 (2) CRC ok");
  f.direction = 0;
  f.bytes = Bytes("01 83 02 C0 F1");
  f.time = EncodeOleDate({2024, 5, 1, 12, 34, 57, 5});
  EXPECT_EQ(FormatMonitorLine(f),
            "2024-05-01 12:34:57.005 [3] /dev/ttyUSB0 In  01 83 02 C0 F1 | addr=1 fn=3 "
            "exception 2 illegal data address CRC ok");
  f.result = false;
  f.bytes.clear();
  EXPECT_EQ(FormatMonitorLine(f), "2024-05-01 12:34:57.005 [3] /dev/ttyUSB0 In  (no answer)");
  EXPECT_EQ(FormatDroppedLine(1), "# 1 frame lost here: this monitor did not keep up");
  EXPECT_EQ(FormatDroppedLine(40), "# 40 frames lost here: this monitor did not keep up");
}

MonitorEvent FrameEvent(std::uint8_t seq) {
  MonitorEvent e{MonitorEvent::Frame, {}, 0, 0, {}};
  e.frame.bytes = {seq};
  return e;
}

// "F1" for a frame whose byte is 1, "D3" for the loss of 3, "G" for a departure, "S" a signal.
std::string Next(MonitorQueue& q) {
  const MonitorEvent e = q.Pop();
  switch (e.kind) {
    case MonitorEvent::Frame:
      return "F" + std::to_string(e.frame.bytes[0]);
    case MonitorEvent::Dropped:
      return "D" + std::to_string(e.dropped);
    case MonitorEvent::Gone:
      return "G";
    default:
      return "S";
  }
}

// The output is stuck: frames beyond the queue's room are counted, and the count comes where
// they would have been, after what was queued and before what comes later.
TEST(MonitorQueue, AStuckOutputLosesCountedFramesInTheirPlace) {
  MonitorQueue q(3);
  for (std::uint8_t k = 1; k <= 5; ++k) q.Push(FrameEvent(k));  // 4 and 5 find no room
  EXPECT_EQ(Next(q), "F1");
  q.Push({MonitorEvent::Dropped, {}, 7, 0, {}});   // the server lost 7 more meanwhile
  q.Push(FrameEvent(6));                           // no room again
  q.Push({MonitorEvent::Gone, {}, 0, 0, ":1.9"});  // kept, whatever the room
  std::string order;
  for (int k = 0; k < 6; ++k) order += Next(q) + " ";
  EXPECT_EQ(order, "F2 F3 D2 D7 D1 G ");

  MonitorQueue small(1);
  small.Push(FrameEvent(1));
  small.Push(FrameEvent(2));
  small.Push(FrameEvent(3));
  EXPECT_EQ(Next(small), "F1");
  EXPECT_EQ(Next(small), "D2");  // nothing follows the loss: it is told once the queue is empty
  small.Push({MonitorEvent::Signal, {}, 0, 15, {}});
  EXPECT_EQ(Next(small), "S");
}

TEST(MonitorOptions, PortFramesAndBus) {
  struct Case {
    std::vector<std::string> args;
    std::string port, bus, host;
    std::int64_t frames;
  } cases[] = {
      {{"--monitor"}, "", "", "", 0},
      {{"--monitor", "COM3"}, "COM3", "", "", 0},
      {{"--monitor", "/dev/pts/4", "--frames", "10"}, "/dev/pts/4", "", "", 10},
      {{"--monitor=com12", "--frames=2"}, "com12", "", "", 2},
      {{"--frames", "5", "--monitor", "--system"}, "", "system", "", 5},
      {{"--bus", "unix:path=/tmp/b", "--monitor", "/dev/ttyUSB0"},
       "/dev/ttyUSB0",
       "unix:path=/tmp/b",
       "",
       0},
      {{"--monitor", "--host", "ops@plant"}, "", "", "ops@plant", 0},
  };
  for (const Case& c : cases) {
    const MonitorOptions o = ParseMonitorOptions(c.args);
    EXPECT_EQ(o.port, c.port) << c.args[0];
    EXPECT_EQ(o.bus, c.bus) << c.args[0];
    EXPECT_EQ(o.host, c.host) << c.args[0];
    EXPECT_EQ(o.frames, c.frames) << c.args[0];
  }
  EXPECT_TRUE(ParseMonitorOptions({"--monitor", "--help"}).help);
  EXPECT_TRUE(ParseMonitorOptions({"--monitor", "--version"}).version);
}

TEST(MonitorOptions, RefusesWhatItCannotRunWithAReason) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--monitor", "ttyUSB0"}, "wants COMn or an absolute device path"},
      {{"--monitor", "COM0"}, "not 'COM0'"},
      {{"--monitor=", "--frames", "1"}, "not ''"},
      {{"--monitor", "--frames", "0"}, "--frames"},
      {{"--monitor", "--frames"}, "--frames needs a value"},
      {{"--monitor", "--rs232", "/dev/ttyS0"}, "'--rs232' is not an option of --monitor"},
      {{"--monitor", "--monitor"}, "twice"},
      {{"--monitor", "--host", "h", "--system"}, "exclude each other"},
      {{"--monitor", "COM1", "COM2"}, "'COM2' is not an option"},
  };
  for (const auto& c : cases) {
    try {
      ParseMonitorOptions(c.args);
      ADD_FAILURE() << "accepted: " << c.args.back();
    } catch (const CtlUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvo::ctl
