/*
 * Reads the modem's options of the command line into a ModemSetup and holds their help text.
 * ParseModemOption matches one option name and pulls its value through the callback only for
 * options that take one. Every option it recognises marks the setup touched. CheckModemOptions,
 * run after all options are read, refuses a touched setup without --modem. Errors come out as
 * OptionError, and ParseDialSteps' invalid_argument is wrapped into one.
 */
#include "tools/devsim/ModemOptions.h"

#include <charconv>
#include <stdexcept>

#include "tools/devsim/Options.h"

namespace tarvo::devsim {

const char kModemHelp[] =
    "  --modem              answer AT commands first (echo on until \"AT E0 V1\"; \"OK\" to\n"
    "                       the others); a dial that connects hands the line to the\n"
    "                       instrument until \"+++\" or a lost carrier; each command line\n"
    "                       goes to stderr as 'modem: <line>'; SIGUSR1 drops the carrier\n"
    "  --dial NUMBER=LIST   the answers to the dials of NUMBER, attempt by attempt, the last\n"
    "                       repeating: connect, connect-rel, carrier, busy, no-dialtone,\n"
    "                       no-answer, no-carrier, error, ok, silence, each may start with\n"
    "                       ring+ (e.g. --dial 555=busy,ring+connect); other numbers connect\n"
    "  --dial-delay MS      from a dial to its answer (default 100)\n"
    "  --command-delay MS   from a command to its OK (default 0)\n"
    "  --modem-mute         the modem answers nothing\n"
    "  --carrier-in-answer N  the N-th answer of the instrument has 'No CaRrIeR' inside it,\n"
    "                       and the call is lost\n";

namespace {

int Millis(const std::string& option, const std::string& text, int hi) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "12ms" stops at 'm' and is refused. "-5" parses but fails the
  // lower bound, and a value too big for int fails through ec.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < 0 || v > hi)
    throw OptionError(option + " wants a number in 0.." + std::to_string(hi) + ", not '" + text +
                      "'");
  return v;
}

}  // namespace

bool ParseModemOption(const std::string& a, const std::function<const std::string&()>& value,
                      ModemSetup& m) {
  if (a == "--modem") {
    m.enabled = true;
  } else if (a == "--dial") {
    const std::string& v = value();
    const std::size_t eq = v.find('=');
    // Splits at the first '='. "=busy" is refused here, and "555=" is refused by ParseDialSteps
    // for its empty word.
    if (eq == std::string::npos || eq == 0)
      throw OptionError("--dial wants NUMBER=ANSWERS, not '" + v + "'");
    try {
      // A later --dial for the same number replaces the earlier list.
      m.dials[v.substr(0, eq)] = ParseDialSteps(v.substr(eq + 1));
    } catch (const std::invalid_argument& e) {
      throw OptionError(std::string("--dial: ") + e.what());
    }
  } else if (a == "--dial-delay") {
    m.dialDelayMs = Millis(a, value(), 600000);
  } else if (a == "--command-delay") {
    m.commandDelayMs = Millis(a, value(), 60000);
  } else if (a == "--modem-mute") {
    m.mute = true;
  } else if (a == "--carrier-in-answer") {
    // A count, not a time; 0 leaves the fault off, since the line loop only acts on it when it is
    // above 0.
    m.carrierInAnswer = Millis(a, value(), 1000000);
  } else {
    return false;
  }
  m.touched = true;
  return true;
}

void CheckModemOptions(const ModemSetup& m) {
  // Needs every option read first, since --modem may come after the other modem options.
  if (m.touched && !m.enabled) throw OptionError("the modem options want --modem");
}

}  // namespace tarvo::devsim
