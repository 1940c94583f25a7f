/*
 * Produces and installs what a message bus needs to start the server: an activation file and the
 * type library, plus an XML access policy and a udev rule on the system bus. IsValidGroupName
 * checks every account, group and unit name before it goes into XML or activation text, so a stray
 * quote or newline makes the call throw std::invalid_argument instead of producing a file.
 * RegisterServer builds the policy first and then writes each file through WriteFile, returning
 * one line per step. UnregisterServer deletes the same four paths and reports each one.
 */
#include "server/core/app/Registration.h"

#include <grp.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/automation/Bus.h"
#include "server/core/app/UdevRule.h"

namespace fs = std::filesystem;

namespace tarvo {

namespace {

// Writes to path.tmp and then renames it over path, so a reader sees either the old file or the
// whole new one. A directory that cannot be created is not reported here; the open then fails and
// the flush check throws.
void WriteFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) throw std::runtime_error("cannot write " + path);
  }
  fs::rename(tmp, path, ec);
  // When the rename fails, the temporary file is removed so nothing is left beside the target.
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace

bool IsValidGroupName(const std::string& name) {
  std::string body = name;
  // One trailing '$' is dropped before the checks, so "host$" passes but "$" alone leaves an empty
  // body and fails. The 32-character limit counts the name without the '$'.
  if (!body.empty() && body.back() == '$') body.pop_back();
  if (body.empty() || body.size() > 32) return false;
  const unsigned char first = static_cast<unsigned char>(body[0]);
  if (!std::isalpha(first) && first != '_') return false;
  for (const char c : body) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes at or above 0x80 are refused outright, so a Cyrillic name such as "грп" fails whatever
    // std::isalnum would say under the current locale.
    if (u >= 0x80 || !(std::isalnum(u) || c == '_' || c == '.' || c == '-')) return false;
  }
  return true;
}

std::string SystemBusPolicy(const std::string& group, const std::string& owner) {
  if (!IsValidGroupName(group))
    throw std::invalid_argument("\"" + group + "\" is not a valid group name");
  if (!IsValidGroupName(owner))
    throw std::invalid_argument("\"" + owner + "\" is not a valid user name");
  const std::string name = automation::kServiceName;
  // The account a system service runs under owns the name; it calls nobody through it.
  const std::string ownerPolicy =
      owner == "root" ? std::string()
                      : "  <policy user=\"" + owner + "\">\n    <allow own=\"" + name +
                            "\"/>\n  </policy>\n";
  // The daemon applies the default context first, then groups, then users: the later allows
  // open the service to root and the group only.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <policy context=\"default\">\n"
         "    <deny own=\"" +
         name +
         "\"/>\n"
         "    <deny send_destination=\"" +
         name +
         "\"/>\n"
         "  </policy>\n"
         "  <policy group=\"" +
         group +
         "\">\n"
         "    <allow send_destination=\"" +
         name +
         "\"/>\n"
         "  </policy>\n" +
         ownerPolicy +
         "  <policy user=\"root\">\n"
         "    <allow own=\"" +
         name +
         "\"/>\n"
         "    <allow send_destination=\"" +
         name +
         "\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

std::string ActivationFileText(const std::string& exePath, bool systemBus, const std::string& user,
                               const std::string& systemdUnit) {
  if (!IsValidGroupName(user))
    throw std::invalid_argument("\"" + user + "\" is not a valid user name");
  const std::string suffix = ".service";
  // A unit name must be longer than ".service", end with it, and use only letters, digits and
  // ":-_.@". So "tarvo@line-1.service" passes, while ".service", "tarvosrv" and any name with a
  // space or newline are refused. An empty name just means no SystemdService line.
  const bool unitOk =
      systemdUnit.empty() ||
      (systemdUnit.size() > suffix.size() && systemdUnit.ends_with(suffix) &&
       systemdUnit.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789:-_.@") == std::string::npos);
  if (!unitOk)
    throw std::invalid_argument("\"" + systemdUnit + "\" is not a systemd service unit name");
  std::string text = "[D-BUS Service]\nName=" + std::string(automation::kServiceName) +
                     "\nExec=" + exePath + " AUTOMATION" + (systemBus ? " --system" : "") + "\n";
  // The user is validated on both buses but written only for the system bus; the session bus gets
  // neither User= nor SystemdService=.
  if (systemBus) text += "User=" + user + "\n";
  if (systemBus && !systemdUnit.empty()) text += "SystemdService=" + systemdUnit + "\n";
  return text;
}

std::vector<std::string> RegisterServer(const TRegistration& reg, bool systemBus,
                                        const std::string& exePath, const std::string& typeLib,
                                        const std::string& group) {
  // Made before anything is written, so a bad group leaves no half registration behind.
  const std::string policy = reg.PolicyFile.empty() ? std::string() : SystemBusPolicy(group);
  std::vector<std::string> done;
  WriteFile(reg.ServiceFile, ActivationFileText(exePath, systemBus));
  done.push_back("activation file " + reg.ServiceFile);
  WriteFile(reg.TypeLibFile, typeLib);
  done.push_back("type library " + reg.TypeLibFile);
  // Only the system bus has a policy path, and the udev rule is written only together with a
  // policy.
  if (!reg.PolicyFile.empty()) {
    WriteFile(reg.PolicyFile, policy);
    done.push_back("bus policy " + reg.PolicyFile + ": root and the group " + group +
                   " may use the service");
    if (!reg.UdevRuleFile.empty()) {
      WriteFile(reg.UdevRuleFile, UdevRule(group));
      done.push_back("udev rule " + reg.UdevRuleFile + ": the USB adapter 9812:4001 belongs to the group " +
                     group + " from its next plugging in (or udevadm trigger)");
    }
    // A group missing from this machine is only noted; the policy and rule are still written.
    if (!getgrnam(group.c_str()))
      done.push_back("note: there is no group " + group + " on this machine yet");
  }
  return done;
}

std::vector<std::string> UnregisterServer(const TRegistration& reg) {
  std::vector<std::string> done;
  for (const std::string& f :
       {reg.ServiceFile, reg.TypeLibFile, reg.PolicyFile, reg.UdevRuleFile}) {
    if (f.empty()) continue;
    std::error_code ec;
    // fs::remove returns false with no error code when the file is absent, which is reported as
    // not registered. Only a real failure throws, and files later in the list are then left as
    // they are.
    if (fs::remove(f, ec))
      done.push_back("removed " + f);
    else if (ec)
      throw std::runtime_error("cannot remove " + f + ": " + ec.message());
    else
      done.push_back("not registered: " + f);
  }
  return done;
}

}  // namespace tarvo
