/*
 * Turns the argument list of tarvo-devsim into an Options value and builds its help text.
 * ParseOptions walks the arguments once, matching each against the link, protocol and fault
 * options, then handing the rest to the modem, TFTP and TCP parsers in that order. Numbers go
 * through IntIn and address lists through AddressList, and both throw OptionError on anything
 * outside their range. Checks that involve several options run after the loop, once the whole
 * command line is known. HelpText joins the fixed text with the modem, TFTP, TCP and map-format
 * help and the built-in map.
 */
#include "tools/devsim/Options.h"

#include <charconv>

#include "tools/devsim/MapFile.h"
#include "tools/devsim/ModemOptions.h"

namespace tarvo::devsim {

namespace {

// Parses a whole decimal number, or a hexadecimal one after 0x or 0X, and requires lo <= v <= hi.
// For example "0x0B" parses "0B" in base 16 to 11, while "1x" stops at the x and is refused.
int IntIn(const std::string& option, const std::string& text, long lo, long hi) {
  long v = 0;
  // Only text longer than two characters can be hex, so a bare "0x" is parsed in base 10 and fails
  // at the x.
  int base = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
  const char* b = text.data() + (base == 16 ? 2 : 0);
  auto [p, ec] = std::from_chars(b, text.data() + text.size(), v, base);
  // The parse must consume every character, so trailing text is refused. A value too big for long
  // sets ec and is refused as well. For the ranges passed in this file, the range check keeps the
  // cast to int in bounds.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi)
    throw OptionError(option + " wants a number in " + std::to_string(lo) + ".." +
                      std::to_string(hi) + ", not '" + text + "'");
  return static_cast<int>(v);
}

// "5", or a list of addresses and ranges: "1-6,8-10".
AddressSet AddressList(const std::string& option, const std::string& text) {
  // Each comma-separated item is one address or FIRST-LAST, both in 1..247. For "1-6,8-10" the
  // first pass sets 1 to 6, and the second sets 8 to 10 and returns. An empty item, as in "1,,2"
  // or the end of "1-", reaches IntIn as empty text and is refused.
  AddressSet set;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    // With no comma left, npos as the length takes the rest of the text.
    const std::string item = text.substr(pos, comma == std::string::npos ? comma : comma - pos);
    // The dash is searched from the second character, so a leading minus stays in the number and
    // IntIn refuses it.
    const std::size_t dash = item.find('-', 1);
    const int first = IntIn(option, item.substr(0, dash), 1, 247);
    const int last =
        dash == std::string::npos ? first : IntIn(option, item.substr(dash + 1), 1, 247);
    if (last < first)
      throw OptionError(option + ": the range '" + item + "' runs backwards");
    // Duplicate or overlapping items set the same addresses again.
    for (int a = first; a <= last; ++a) set.set(static_cast<std::size_t>(a));
    if (comma == std::string::npos) return set;
    pos = comma + 1;
  }
}

}  // namespace

// Options not given keep the defaults of Options. An option given twice takes its last value, and
// a second --addr replaces the whole set rather than adding to it.
Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Takes the next argument as this option's value by advancing k, so the loop's own increment
    // then moves past it. An option that wants a value and is last in the list throws.
    auto value = [&]() -> const std::string& {
      if (k + 1 >= args.size()) throw OptionError(a + " wants a value");
      return args[++k];
    };
    // One option a line reads as a table.
    // clang-format off
    if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") o.version = true;
    else if (a == "--verbose" || a == "-v") o.verbose = true;
    else if (a == "--mode") {
      const std::string& m = value();
      if (m == "rtu") o.mode = mmRTU;
      else if (m == "ascii") o.mode = mmASCII;
      else throw OptionError("--mode wants rtu or ascii, not '" + m + "'");
    } else if (a == "--addr") o.addresses = AddressList(a, value());
    else if (a == "--link") o.link = value();
    else if (a == "--device") o.device = value();
    else if (a == "--baud") o.baud = IntIn(a, value(), 50, 4000000);
    else if (a == "--line-pace") o.linePace = true;
    else if (a == "--map") o.mapFile = value();
    else if (a == "--exit-after-ms") o.exitAfterMs = IntIn(a, value(), 1, 1 << 30);
    else if (a == "--silent") o.faults.silent = true;
    else if (a == "--bad-checksum") o.faults.badChecksum = true;
    else if (a == "--wrong-addr") o.faults.wrongAddr = true;
    else if (a == "--exception")
      o.faults.exception = static_cast<std::uint8_t>(IntIn(a, value(), 1, 255));
    else if (a == "--split-pause") o.faults.splitPauseMs = IntIn(a, value(), 0, 60000);
    else if (a == "--garbage") o.faults.garbage = IntIn(a, value(), 0, 512);
    else if (a == "--delay") o.faults.delayMs = IntIn(a, value(), 0, 60000);
    else if (ParseModemOption(a, value, o.modem)) {}
    else if (ParseTftpOption(a, value, o.tftp)) {}
    else if (ParseTcpOption(a, value, o.tcp)) {}
    else throw OptionError("unknown option '" + a + "' (see --help)");
    // clang-format on
  }
  // These run after every argument is read, so a rule between options holds whatever their order;
  // the device and link check below works the same way.
  CheckModemOptions(o.modem);
  CheckTcpOptions(o);
  if (!o.device.empty() && !o.link.empty())
    throw OptionError("--link names a pseudo-terminal; it does not go with --device");
  return o;
}

// The help text ends with the built-in map, each of its lines indented by two spaces.
std::string HelpText() {
  std::string text =
      "Usage: tarvo-devsim [options]\n"
      "A simulated metering instrument: a ModBus slave on a serial line.\n"
      "\n"
      "Link:\n"
      "  (default)            create a pseudo-terminal, print 'PTY <slave path>', serve it\n"
      "  --link PATH          also make PATH a symbolic link to it (replaced; removed at exit)\n"
      "  --device PATH        serve an existing serial device instead (raw, 8N1)\n"
      "  --baud N             its speed (default 9600); with --line-pace, also on a\n"
      "                       pseudo-terminal\n"
      "  --line-pace          time answers like a real line at --baud, 11 bits a character:\n"
      "                       wait the request's own wire time plus 3.5 characters, then\n"
      "                       write the answer a byte at a time at the character rate\n"
      "  --exit-after-ms N    stop by itself after N ms (otherwise at SIGINT/SIGTERM)\n"
      "\n"
      "Protocol:\n"
      "  --mode rtu|ascii     framing (default rtu)\n"
      "  --addr N             slave address 1..247 (default 1); address 0 is a broadcast:\n"
      "                       writes act, nothing answers\n"
      "  --addr LIST          several instruments on the line, e.g. 1-6,8-10: each address\n"
      "                       answers from itself; they share the map and the faults\n"
      "  --map FILE           device map (default: the built-in map below)\n"
      "  Functions: 1 2 3 4 5 6 7 8 (sub-functions 0 echo, 1 restart, 11..14 counters) 15 16\n"
      "  17 (device name) 65 (archive read by time or by index). Exceptions: 1 unknown\n"
      "  function, 2 address outside the map or read-only, 3 bad count or value.\n"
      "\n"
      "Faults (they combine):\n"
      "  --silent             never answer\n"
      "  --bad-checksum       corrupt the CRC/LRC of every answer\n"
      "  --wrong-addr         answer from address + 1\n"
      "  --exception CODE     answer every request with exception CODE\n"
      "  --split-pause MS     write half of each answer, pause MS, then the rest\n"
      "  --garbage N          N random bytes before each answer\n"
      "  --delay MS           wait MS before answering\n"
      "\n"
      "Modem (a Hayes modem in front of the instrument on the same line):\n"
      + std::string(kModemHelp) +
      "\n"
      "Other:\n"
      "  --verbose            log each request and answer in hex to stderr\n"
      "  --version            the program's version\n"
      "  --help               this text\n"
      "\n";
  text += kTftpHelp;
  text += "\n";
  text += kTcpHelp;
  text += "\n";
  text += kMapFormatHelp;
  text += "\nBuilt-in map:\n";
  std::string defaults = kDefaultMapText;
  std::size_t pos = 0;
  // Each pass copies one line with its newline, then moves pos past that newline.
  while (pos < defaults.size()) {
    std::size_t end = defaults.find('\n', pos);
    text += "  " + defaults.substr(pos, end - pos + 1);
    pos = end + 1;
  }
  return text;
}

}  // namespace tarvo::devsim
