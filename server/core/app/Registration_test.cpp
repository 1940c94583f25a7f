/*
 * Checks the registration files end to end in a scratch temporary directory, and the text builders
 * on their own: activation file contents per bus, validation of account, group and unit names, and
 * the exact set and order of policy rules. PolicyRules flattens each policy element into one
 * string for those comparisons. One test passes the policy to python3's XML parser when python3 is
 * installed. Another checks that a refused group leaves the target folder uncreated.
 */
#include "server/core/app/Registration.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "server/core/app/UdevRule.h"

namespace tarvo {
namespace {

// Returns the whole file as text, or an empty string when it cannot be opened.
std::string Read(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Registration, WritesWhatTheBusNeedsAndRemovesItAgain) {
  const std::string dir = (std::filesystem::temp_directory_path() / "tarvo-reg-test").string();
  // Clears anything left by an earlier run, so the existence checks below start from an empty
  // folder.
  std::filesystem::remove_all(dir);
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system ? "system bus" : "session bus");
    const TRegistration r = RegistrationFiles(system, dir);
    EXPECT_EQ(r.ServiceFile,
              dir + (system ? "/system-services/" : "/services/") + "org.tarvo.TarvoSrv.service");
    EXPECT_EQ(r.TypeLibFile, dir + "/interfaces/org.tarvo.TarvoSrv.xml");
    EXPECT_EQ(r.PolicyFile.empty(), !system);

    const auto done = RegisterServer(r, system, "/opt/tarvo/TarvoSrv", "<node/>");
    // The session bus gives two lines, for the activation file and the type library; the system
    // bus adds the policy and udev rule lines.
    EXPECT_EQ(done.size(), system ? 4u : 2u);
    const std::string service = Read(r.ServiceFile);
    EXPECT_NE(service.find("Name=org.tarvo.TarvoSrv\n"), std::string::npos);
    EXPECT_NE(service.find(system ? "Exec=/opt/tarvo/TarvoSrv AUTOMATION --system\nUser=root\n"
                                  : "Exec=/opt/tarvo/TarvoSrv AUTOMATION\n"),
              std::string::npos)
        << service;
    EXPECT_EQ(Read(r.TypeLibFile), "<node/>");
    // The policy is written with the default group and root as owner, so it must equal
    // SystemBusPolicy(kDefaultServiceGroup) byte for byte.
    if (system) EXPECT_EQ(Read(r.PolicyFile), SystemBusPolicy(kDefaultServiceGroup));
    // Beside the bus policy: the USB adapter's rule, as the source tree keeps it.
    EXPECT_EQ(r.UdevRuleFile.empty(), !system);
    if (system) {
      EXPECT_EQ(r.UdevRuleFile, dir + "/udev/rules.d/70-tarvo-usb.rules");
      EXPECT_EQ(Read(r.UdevRuleFile), Read(UDEV_RULE_SOURCE));
    }

    const auto removed = UnregisterServer(r);
    // rfind(prefix, 0) == 0 tests that a line starts with prefix; every file just written must be
    // reported as removed.
    for (const std::string& line : removed) EXPECT_EQ(line.rfind("removed ", 0), 0u) << line;
    EXPECT_FALSE(std::filesystem::exists(r.ServiceFile));
    EXPECT_FALSE(system && std::filesystem::exists(r.UdevRuleFile));
    // A second removal finds nothing, so its first line, for the activation file, reports not
    // registered instead of throwing.
    EXPECT_EQ(UnregisterServer(r).front().rfind("not registered: ", 0), 0u);
  }
  // A folder that cannot be made is a clear error naming the file.
  std::ofstream(dir + "/blocker") << "x";
  // blocker is a plain file, so no directory can be created under it and the first write fails
  // with std::runtime_error.
  const TRegistration bad = RegistrationFiles(false, dir + "/blocker");
  EXPECT_THROW(RegisterServer(bad, false, "/x", "<node/>"), std::runtime_error);
  std::filesystem::remove_all(dir);
}

// Each <policy> element of a bus policy as "attribute=value: rule rule ...", in file order.
std::vector<std::string> PolicyRules(const std::string& xml) {
  std::vector<std::string> out;
  // The lazy [\s\S]*? stops each body at its own </policy>, so neighbouring policy elements are
  // never merged into one match.
  const std::regex policy(R"re(<policy (\w+)="([^"]*)">([\s\S]*?)</policy>)re");
  const std::regex rule(R"re(<(allow|deny) (\w+)="([^"]*)"/>)re");
  for (std::sregex_iterator p(xml.begin(), xml.end(), policy), end; p != end; ++p) {
    std::string line = (*p)[1].str() + "=" + (*p)[2].str() + ":";
    const std::string body = (*p)[3];
    for (std::sregex_iterator r(body.begin(), body.end(), rule); r != end; ++r)
      line += " " + (*r)[1].str() + " " + (*r)[2].str() + "=" + (*r)[3].str();
    out.push_back(line);
  }
  return out;
}

TEST(Registration, TheSystemServiceIsForRootAndOneGroupOnly) {
  const std::string svc = "org.tarvo.TarvoSrv";
  // A hyphen, an underscore and a dot all pass validation and must appear unchanged in the group
  // element.
  for (const std::string group : {"dialout", "tarvo-users", "_serial.ops"}) {
    SCOPED_TRACE(group);
    const std::string xml = SystemBusPolicy(group);
    // The daemon applies default, then group, then user policies; later rules win.
    EXPECT_EQ(PolicyRules(xml),
              (std::vector<std::string>{
                  "context=default: deny own=" + svc + " deny send_destination=" + svc,
                  "group=" + group + ": allow send_destination=" + svc,
                  "user=root: allow own=" + svc + " allow send_destination=" + svc}));
    // Nothing else in the file grants anything.
    EXPECT_EQ(std::regex_search(xml, std::regex("\\*|eavesdrop|send_type|receive")), false);
  }
}

// The packaged service runs under an account of its own: that account may own the name (beside
// root) but gains no right to call the service; everything else stays as for root alone.
TEST(Registration, AServiceAccountOwnsTheNameAndNothingMore) {
  const std::string svc = "org.tarvo.TarvoSrv";
  const std::string xml = SystemBusPolicy("dialout", "tarvosrv");
  EXPECT_EQ(PolicyRules(xml),
            (std::vector<std::string>{
                "context=default: deny own=" + svc + " deny send_destination=" + svc,
                "group=dialout: allow send_destination=" + svc,
                "user=tarvosrv: allow own=" + svc,
                "user=root: allow own=" + svc + " allow send_destination=" + svc}));
  // An owner of root adds no user element of its own, so the result equals the one-argument form.
  EXPECT_EQ(SystemBusPolicy("dialout", "root"), SystemBusPolicy("dialout"));
  // Each of these owners is refused: an empty name, one with a space, one with a quote that would
  // close the XML attribute, and one with a leading digit.
  for (const char* bad : {"", "a b", "x\"/><allow own=\"*", "9lives"})
    EXPECT_THROW(SystemBusPolicy("dialout", bad), std::invalid_argument) << bad;
}

TEST(Registration, TheActivationFileNamesTheAccountAndTheUnit) {
  struct Case {
    bool system;
    const char* user;
    const char* unit;
    const char* text;  // null: refused
  } cases[] = {
      {false, "root", "", "Exec=/usr/bin/TarvoSrv AUTOMATION\n"},
      // The session bus starts the server as the bus's own user: no User=, no unit.
      {false, "tarvosrv", "tarvosrv.service", "Exec=/usr/bin/TarvoSrv AUTOMATION\n"},
      {true, "root", "", "Exec=/usr/bin/TarvoSrv AUTOMATION --system\nUser=root\n"},
      {true, "tarvosrv", "tarvosrv.service",
       "Exec=/usr/bin/TarvoSrv AUTOMATION --system\nUser=tarvosrv\n"
       "SystemdService=tarvosrv.service\n"},
      {true, "tarvosrv", "tarvo@line-1.service",
       "Exec=/usr/bin/TarvoSrv AUTOMATION --system\nUser=tarvosrv\n"
       "SystemdService=tarvo@line-1.service\n"},
      {true, "tarvosrv", "tarvosrv", nullptr},
      {true, "tarvosrv", ".service", nullptr},
      {true, "tarvosrv", "a b.service", nullptr},
      {true, "tarvosrv", "x.service\nExec=/bin/sh", nullptr},
      {true, "bad user", "", nullptr},
      {true, "u\nExec=/bin/sh", "", nullptr},
  };
  // A null text expects std::invalid_argument; otherwise the whole file is compared, header and
  // Name line included.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.unit);
    if (!c.text) {
      EXPECT_THROW(ActivationFileText("/usr/bin/TarvoSrv", c.system, c.user, c.unit),
                   std::invalid_argument);
      continue;
    }
    EXPECT_EQ(ActivationFileText("/usr/bin/TarvoSrv", c.system, c.user, c.unit),
              std::string("[D-BUS Service]\nName=org.tarvo.TarvoSrv\n") + c.text);
  }
}

// The policy must be well-formed XML: a file dbus-daemon cannot parse breaks the whole system bus
// configuration. Checked with the parser of python3 when the machine has one.
TEST(Registration, ThePolicyIsWellFormedXml) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "tarvo-policy-test.conf").string();
  std::ofstream(path) << SystemBusPolicy("dialout");
  const std::string cmd =
      "python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
      "print(r.tag, len(r.findall(\"policy\")))' " +
      path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  const int rc = pclose(p);
  std::filesystem::remove(path);
  // Exit status 127 is the shell's command-not-found status, taken here to mean python3 is not
  // installed.
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 127) GTEST_SKIP() << "no python3 here";
  // fgets reads only the first printed line: the root tag and its count of three policy elements,
  // for default, group and root.
  EXPECT_EQ(out, "busconfig 3\n");
}

TEST(Registration, AGroupNameMustBePlausibleAndABadOneWritesNothing) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"dialout", true}, {"tarvo-users", true},
      {"_ops", true},    {"Serial.Ops", true},
      {"host$", true},   {"a234567890123456789012345678901x", true},
      {"", false},       {"1abc", false},
      {"-abc", false},   {".abc", false},
      {"a b", false},    {"a\"/><allow", false},
      {"a<b", false},    {"a&b", false},
      {"грп", false},    {"a234567890123456789012345678901xy", false},
      {"$", false},
  };
  // The two long names are 32 and 33 characters, one on each side of the limit. "host$" passes
  // because the trailing '$' is not counted, while "$" alone leaves nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidGroupName(c.name), c.valid);
    // Every name the check refuses must also make SystemBusPolicy throw, since it validates before
    // building any XML.
    if (!c.valid) EXPECT_THROW(SystemBusPolicy(c.name), std::invalid_argument);
  }

  const std::string dir = (std::filesystem::temp_directory_path() / "tarvo-reg-group").string();
  std::filesystem::remove_all(dir);
  const TRegistration r = RegistrationFiles(true, dir);
  EXPECT_THROW(RegisterServer(r, true, "/opt/tarvo/TarvoSrv", "<node/>", "bad group"),
               std::invalid_argument);
  // The policy is built before any write, so a bad group leaves not even the directory behind.
  EXPECT_FALSE(std::filesystem::exists(dir));
  // The session bus has no policy file, so the group does not matter there.
  EXPECT_NO_THROW(
      RegisterServer(RegistrationFiles(false, dir), false, "/x", "<node/>", "bad group"));
  std::filesystem::remove_all(dir);
}

TEST(Registration, TheUdevRuleGivesTheAdapterToTheServersGroup) {
  const std::string rule = UdevRule("tarvo");
  // The rule matches the adapter by its vendor and product attributes and gives it to the named
  // group with mode 0660.
  EXPECT_NE(rule.find("ATTR{idVendor}==\"9812\", ATTR{idProduct}==\"4001\""), std::string::npos);
  EXPECT_NE(rule.find("MODE=\"0660\", GROUP=\"tarvo\"\n"), std::string::npos) << rule;
  // The default group must not appear in a rule built for another group.
  EXPECT_EQ(rule.find("dialout"), std::string::npos) << rule;
  EXPECT_EQ(UdevRule(kDefaultServiceGroup), Read(UDEV_RULE_SOURCE));
}

}  // namespace
}  // namespace tarvo
