// The ModBus frame decoder of tarvoctl --monitor and its output line.

#include "tools/tarvoctl/CtlMonitor.h"

#include <cstdio>

#include "platform/variant/OleDate.h"
#include "server/modbus/Checksum.h"

namespace tarvo::ctl {

namespace {

// The frame without its framing: address, function, then the data; no checksum.
struct Pdu {
  const std::uint8_t* data = nullptr;  // the bytes after the function
  std::size_t size = 0;
  // Big-endian word from data[at] and data[at + 1], with no bounds check: each caller first makes
  // sure size covers both bytes. Bytes 00 64 give 100.
  std::uint16_t Word(std::size_t at) const {
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
  }
};

std::string Hex2(unsigned b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b & 0xFFu);
  return s;
}

std::string Hex4(unsigned w) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%04X", w & 0xFFFFu);
  return s;
}

// "100-109 (10)"; a single item "7 (1)"; none "100 (0)".
std::string Range(unsigned first, unsigned count) {
  std::string s = std::to_string(first);
  // The last item is first + count - 1: first 100 with count 255 gives "100-354 (255)".
  if (count > 1) s += "-" + std::to_string(first + count - 1);
  return s + " (" + std::to_string(count) + ")";
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* ReadName(std::uint8_t fn) {
  switch (fn) {
    case 1:
      return "coils";
    case 2:
      return "discrete inputs";
    case 3:
      return "holding registers";
    default:
      return "input registers";
  }
}

// Checks that the data are exactly `want` bytes; false (and the problem noted) when not.
bool SizeIs(const Pdu& p, std::size_t want, FrameSummary& s) {
  if (p.size == want) return true;
  s.problem = Plural(p.size, "data byte", "data bytes") + ", expected " + std::to_string(want);
  return false;
}

// The byte count at data[at] against the bytes that follow it.
bool CountMatches(const Pdu& p, std::size_t at, FrameSummary& s) {
  // Needs at < size, which every caller has checked. Answer data 04 00 01: follow is 3 - 0 - 1 =
  // 2, the count 4 differs, so the problem reads "byte count 4, 2 bytes follow".
  const std::size_t follow = p.size - at - 1;
  if (p.data[at] == follow) return true;
  s.problem = "byte count " + std::to_string(p.data[at]) + ", " +
              Plural(follow, "byte follows", "bytes follow");
  return false;
}

// Reads data[at] to data[at + 5], a size the caller has checked. Bytes 00 00 0C 0F 05 18 give
// 2024-05-15 12:00:00: the year byte 24, mod 100, follows "20".
std::string ArchiveTime(const Pdu& p, std::size_t at) {
  char t[40];
  // sec, min, hour, day, month, year of the century
  std::snprintf(t, sizeof t, "20%02u-%02u-%02u %02u:%02u:%02u", p.data[at + 5] % 100u,
                p.data[at + 4], p.data[at + 3], p.data[at + 2], p.data[at + 1], p.data[at]);
  return t;
}

// Each case checks the data size before it reads a word; a size that fails the first check leaves
// what empty and sets only the problem.
void DescribeRequest(std::uint8_t fn, const Pdu& p, FrameSummary& s) {
  switch (fn) {
    case 1:
    case 2:
    case 3:
    case 4:
      if (SizeIs(p, 4, s))
        s.what = std::string("read ") + ReadName(fn) + " " + Range(p.Word(0), p.Word(2));
      return;
    case 5:
      if (!SizeIs(p, 4, s)) return;
      s.what = "write coil " + std::to_string(p.Word(0)) + " = ";
      if (p.Word(2) == 0xFF00)
        s.what += "on";
      else if (p.Word(2) == 0x0000)
        s.what += "off";
      else {
        s.what += Hex4(p.Word(2));
        s.problem = "a coil value is FF00 or 0000";
      }
      return;
    case 6:
      if (SizeIs(p, 4, s))
        s.what = "write register " + std::to_string(p.Word(0)) + " = " + std::to_string(p.Word(2)) +
                 " (" + Hex4(p.Word(2)) + ")";
      return;
    case 15:
    case 16: {
      // Five bytes at least: start address, quantity, and the byte count at data[4].
      if (p.size < 5) {
        s.problem = Plural(p.size, "data byte", "data bytes") + ", expected at least 5";
        return;
      }
      const unsigned count = p.Word(2);
      // Set before the byte count is checked, so a frame whose count is off still shows its range.
      s.what =
          std::string(fn == 15 ? "write coils " : "write registers ") + Range(p.Word(0), count);
      if (!CountMatches(p, 4, s)) return;
      // Coils pack eight to a byte, rounded up, and registers take two bytes each: 10 coils want
      // (10 + 7) / 8 = 2 bytes, 2 registers want 4.
      const unsigned want = fn == 15 ? (count + 7) / 8 : 2 * count;
      // Reached only when the byte count matches the bytes that follow, so at most one of the two
      // count problems is noted.
      if (p.data[4] != want)
        s.problem = "byte count " + std::to_string(p.data[4]) + " for " +
                    Plural(count, fn == 15 ? "coil" : "register", fn == 15 ? "coils" : "registers");
      return;
    }
    case 7:
      if (SizeIs(p, 0, s)) s.what = "read status";
      return;
    case 8:
      if (SizeIs(p, 4, s))
        s.what = "diagnostics " + std::to_string(p.Word(0)) + " data " + Hex4(p.Word(2));
      return;
    case 17:
      if (SizeIs(p, 0, s)) s.what = "read device name";
      return;
    case 65: {
      // The archive word, the record count word and the kind byte at data[4] must be there before
      // the kind can choose the full size.
      if (p.size < 5) {
        s.problem = Plural(p.size, "data byte", "data bytes") + ", expected 7 or 11";
        return;
      }
      s.what = "read archive " + std::to_string(p.Word(0)) + ", " +
               Plural(p.Word(2), "record", "records");
      // Kind 1 is followed by six time bytes (11 in all), kind 0 by a record number word (7 in
      // all). A kind 0 or 1 of the wrong size keeps the text without "from", and SizeIs notes the
      // problem.
      if (p.data[4] == 1 && SizeIs(p, 11, s))
        s.what += " from " + ArchiveTime(p, 5);
      else if (p.data[4] == 0 && SizeIs(p, 7, s))
        s.what += " from record " + std::to_string(p.Word(5));
      else if (p.data[4] > 1)
        s.problem = "archive read kind " + std::to_string(p.data[4]);
      return;
    }
    default:
      s.what = Plural(p.size, "data byte", "data bytes");
  }
}

void DescribeAnswer(std::uint8_t fn, const Pdu& p, FrameSummary& s) {
  switch (fn) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 17:
    case 65: {
      if (p.size < 1) {
        s.problem = "no byte count";
        return;
      }
      const unsigned count = p.data[0];
      s.what = Plural(count, "byte", "bytes");
      // Registers are count / 2 and bits count * 8, both from the byte count alone: 4 bytes read
      // as 2 registers, 2 bytes as 16 bits.
      if (fn == 3 || fn == 4)
        s.what += " (" + Plural(count / 2, "register", "registers") + ")";
      else if (fn == 1 || fn == 2)
        s.what += " (" + Plural(count * 8, "bit", "bits") + ")";
      else if (fn == 17)
        s.what = "device name, " + s.what;
      else
        s.what = "archive records, " + s.what;
      // Oddness is looked at only when the count matches the bytes that follow, so a mismatch is
      // reported once; data 03 00 01 gives only "byte count 3, 2 bytes follow".
      if (CountMatches(p, 0, s) && (fn == 3 || fn == 4) && count % 2 != 0)
        s.problem = "odd byte count for registers";
      return;
    }
    case 5:
    case 6:
    case 8:
      DescribeRequest(fn, p, s);  // the device echoes the request
      // The first five characters turn "write coil" into "wrote coil"; an empty what means the
      // size check failed, and it is left alone.
      if (fn != 8 && !s.what.empty()) s.what.replace(0, 5, "wrote");
      return;
    case 15:
    case 16:
      if (SizeIs(p, 4, s))
        s.what = std::string(fn == 15 ? "wrote coils " : "wrote registers ") +
                 Range(p.Word(0), p.Word(2));
      return;
    case 7:
      if (SizeIs(p, 1, s)) s.what = "status " + Hex2(p.data[0]);
      return;
    default:
      s.what = Plural(p.size, "data byte", "data bytes");
  }
}

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ':' + hexadecimal pairs (address, function, data, LRC) + CR LF, decoded into out. False with
// the problem noted when the characters are no such frame.
bool UnwrapAscii(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& out,
                 FrameSummary& s) {
  // CR LF is cut off when present; its absence is only noted and decoding goes on, so the frame is
  // still shown.
  std::size_t end = n;
  if (end >= 3 && bytes[end - 2] == '\r' && bytes[end - 1] == '\n')
    end -= 2;
  else
    s.problem = "no CR LF at the end";
  const std::size_t chars = end - 1;
  // Hex pairs need an even count; this problem replaces a CR LF note.
  if (chars % 2 != 0) {
    s.problem = "odd number of characters";
    return false;
  }
  for (std::size_t k = 1; k + 1 < end; k += 2) {
    const int hi = HexDigit(bytes[k]), lo = HexDigit(bytes[k + 1]);
    if (hi < 0 || lo < 0) {
      // The position counts from the ':' at 0: in ":0103G0..." the G is at 5.
      s.problem = "not a hexadecimal character at " + std::to_string(hi < 0 ? k : k + 1);
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

std::string ExceptionName(std::uint8_t code) {
  switch (code) {
    case 1:
      return "illegal function";
    case 2:
      return "illegal data address";
    case 3:
      return "illegal data value";
    case 4:
      return "device failure";
    case 5:
      return "acknowledge";
    case 6:
      return "device busy";
    case 7:
      return "negative acknowledge";
    case 8:
      return "memory parity error";
    case 10:
      return "gateway path unavailable";
    case 11:
      return "gateway target did not respond";
    default:
      return "";
  }
}

FrameSummary SummariseFrame(const std::uint8_t* bytes, std::size_t n, bool request) {
  FrameSummary s;
  // A null pointer is read as no bytes at all, so it is never dereferenced.
  if (bytes == nullptr) n = 0;
  std::vector<std::uint8_t> decoded;
  const std::uint8_t* frame = bytes;  // address, function, data, checksum
  std::size_t size = n;
  std::size_t checkSize = 2;
  if (n > 0 && bytes[0] == ':') {
    s.ascii = true;
    // A failed unwrap returns with decoded false, so FormatSummary shows only the problem.
    if (!UnwrapAscii(bytes, n, decoded, s)) return s;
    frame = decoded.data();
    size = decoded.size();
    checkSize = 1;
  }
  if (size < 2) {
    s.problem = size == 0 ? "empty frame" : "too short for a ModBus frame";
    return s;
  }
  // Set before the checksum length is checked, so a two-byte frame still shows its address and
  // function, with check left None.
  s.decoded = true;
  s.address = frame[0];
  // The high bit of the function byte marks an exception answer: 83 is function 3 with an
  // exception.
  s.function = frame[1] & 0x7F;
  s.exception = (frame[1] & 0x80) != 0;
  if (size < 2 + checkSize) {
    s.problem = "too short for its checksum";
    return s;
  }
  const std::size_t body = size - checkSize;  // address to the last data byte
  if (s.ascii) {
    unsigned sum = 0;
    for (std::size_t k = 0; k < body; ++k) sum += frame[k];
    // The LRC is the two's complement of the byte sum, mod 256: :010300000002FA sums to 6 and
    // wants FA.
    const auto lrc = static_cast<std::uint8_t>(-sum);
    s.check = frame[body] == lrc ? FrameCheck::Ok : FrameCheck::Bad;
    if (s.check == FrameCheck::Bad) s.expectedCheck = Hex2(lrc);
  } else {
    const std::uint16_t crc = CRC(frame, static_cast<int>(body));  // first byte to send high
    const bool ok = frame[body] == (crc >> 8) && frame[body + 1] == (crc & 0xFF);
    s.check = ok ? FrameCheck::Ok : FrameCheck::Bad;
    if (!ok) s.expectedCheck = Hex2(crc >> 8) + " " + Hex2(crc);
  }
  // SizeIs and the Describe functions overwrite problem, so a framing note from UnwrapAscii is
  // kept aside here and joined back in front at the end.
  const std::string framingProblem = s.problem;  // an ASCII frame without its CR LF
  s.problem.clear();
  const Pdu pdu{frame + 2, body - 2};
  if (s.exception) {
    s.exceptionCode = pdu.size > 0 ? pdu.data[0] : 0;
    if (SizeIs(pdu, 1, s)) {
      s.what = "exception " + std::to_string(s.exceptionCode);
      if (const std::string name = ExceptionName(s.exceptionCode); !name.empty())
        s.what += " " + name;
    }
  } else if (request) {
    DescribeRequest(s.function, pdu, s);
  } else {
    DescribeAnswer(s.function, pdu, s);
  }
  if (!framingProblem.empty())
    s.problem = s.problem.empty() ? framingProblem : framingProblem + ", " + s.problem;
  return s;
}

std::string FormatSummary(const FrameSummary& s) {
  std::string out = s.ascii ? "ASCII " : "";
  // Without address and function only the problem is printed, after "ASCII " when the frame began
  // with ':'.
  if (!s.decoded) return out + (s.problem.empty() ? "not a ModBus frame" : s.problem);
  out += "addr=" + std::to_string(s.address);
  if (s.address == 0) out += " (broadcast)";
  out += " fn=" + std::to_string(s.function);
  if (!s.what.empty()) out += " " + s.what;
  if (!s.problem.empty()) out += "; " + s.problem;
  // None means the frame was too short for its checksum, so nothing is said of it.
  if (s.check != FrameCheck::None) {
    out += s.ascii ? " LRC " : " CRC ";
    out += s.check == FrameCheck::Ok ? "ok" : "bad (expected " + s.expectedCheck + ")";
  }
  return out;
}

std::string FormatMonitorLine(const MonitorFrame& f) {
  const DateTimeParts t = DecodeOleDate(f.time);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.msec);
  // A sent frame is the server's request to a device; a received one is decoded as an answer.
  const bool sent = f.direction == 1;
  std::string line = std::string(stamp) + " [" + std::to_string(f.transportID) + "] " + f.port +
                     (sent ? " Out " : " In  ");
  if (!f.result) return line + "(no answer)";
  // Each byte is followed by a space, then "| " opens the summary.
  for (std::uint8_t b : f.bytes) line += Hex2(b) + " ";
  line += "| ";
  line += FormatSummary(SummariseFrame(f.bytes.data(), f.bytes.size(), sent));
  return line;
}

std::string FormatDroppedLine(std::uint32_t count) {
  return "# " + Plural(count, "frame", "frames") + " lost here: this monitor did not keep up";
}

}  // namespace tarvo::ctl
