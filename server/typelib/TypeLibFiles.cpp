/*
 * Derives where the bus registration files go, reads a registered type library's GUID and version
 * annotations back, and compares version texts as numbers. RegistrationFiles builds every path
 * from one base folder and the service name. ReadTypeLibStamp loads the whole file and searches it
 * as plain text through Annotation, with no XML parser. VersionAtLeast splits at the first dot and
 * parses each side with Number.
 */
#include "server/typelib/TypeLibFiles.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/automation/Bus.h"

namespace tarvo {

namespace {

std::string DefaultSessionDir() {
  // An empty XDG_DATA_HOME counts as unset; with no usable HOME either, the path becomes relative
  // to the working folder.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/dbus-1";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/dbus-1";
}

// The value of <annotation name="name" value="..."/>, the first one in the text.
std::optional<std::string> Annotation(const std::string& xml, const std::string& name) {
  const std::string key = "name=\"" + name + "\"";
  const auto at = xml.find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto end = xml.find('>', at);
  const auto value = xml.find("value=\"", at);
  // The key may sit in any tag, but its value only counts if value=" comes before that tag's
  // closing '>'; the +7 skips exactly those seven characters, and the text is returned undecoded.
  if (value == std::string::npos || value > end) return std::nullopt;
  const auto from = value + 7;
  const auto to = xml.find('"', from);
  if (to == std::string::npos) return std::nullopt;
  return xml.substr(from, to - from);
}

std::optional<long> Number(std::string_view s) {
  // At most nine characters, so any accepted number fits in long; from_chars must consume the
  // whole text, so "0.1" or "2 " fail.
  if (s.empty() || s.size() > 9) return std::nullopt;
  long v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

TRegistration RegistrationFiles(bool systemBus, const std::string& dbusDir) {
  const std::string base = !dbusDir.empty() ? dbusDir
                           : systemBus      ? std::string("/usr/share/dbus-1")
                                            : DefaultSessionDir();
  const std::string name = automation::kServiceName;
  TRegistration r;
  r.ServiceFile = base + (systemBus ? "/system-services/" : "/services/") + name + ".service";
  r.TypeLibFile = base + "/interfaces/" + name + ".xml";
  if (systemBus) r.PolicyFile = base + "/system.d/" + name + ".conf";
  // Beside the bus files when a folder is given (a staging tree, a test), else udev's own.
  if (systemBus)
    r.UdevRuleFile = (dbusDir.empty() ? std::string("/etc/udev") : dbusDir + "/udev") +
                     "/rules.d/70-tarvo-usb.rules";
  return r;
}

std::optional<TypeLibStamp> ReadTypeLibStamp(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream text;
  text << f.rdbuf();
  const std::string xml = text.str();
  auto guid = Annotation(xml, "org.tarvo.TypeLib.Guid");
  auto version = Annotation(xml, "org.tarvo.TypeLib.Version");
  if (!guid || !version) return std::nullopt;
  return TypeLibStamp{*guid, *version};
}

bool VersionAtLeast(const std::string& text, int major, int minor) {
  const auto dot = text.find('.');
  if (dot == std::string::npos) return false;
  const auto ma = Number(std::string_view(text).substr(0, dot));
  const auto mi = Number(std::string_view(text).substr(dot + 1));
  if (!ma || !mi) return false;
  // The majors decide unless equal, and then the minor must reach the given one: against 2.0,
  // "10.0" passes on 10 > 2 and "1.10" fails on 1 < 2.
  return *ma != major ? *ma > major : *mi >= minor;
}

}  // namespace tarvo
