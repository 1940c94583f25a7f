// tarvo-servicefiles: writes the system service's activation file and bus policy for an
// installation, with the same text TarvoSrv REGSERVER --system writes, so that the package and a
// registration by hand cannot drift apart. Run by the install step (packaging/InstallService.cmake).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/app/Registration.h"

namespace {

constexpr char kUsage[] =
    "Usage: tarvo-servicefiles --exec PATH [--user NAME] [--group NAME] [--unit NAME] OUTDIR\n"
    "\n"
    "Writes the system bus files of the communication server for an installation:\n"
    "  OUTDIR/system-services/org.tarvo.TarvoSrv.service  (the bus starts PATH AUTOMATION --system)\n"
    "  OUTDIR/system.d/org.tarvo.TarvoSrv.conf             (the bus policy)\n"
    "\n"
    "  --exec PATH    the installed server program (absolute path)\n"
    "  --user NAME    the account the service runs as; it owns the service name beside root\n"
    "                 (default root)\n"
    "  --group NAME   the group whose members may call the service (default dialout)\n"
    "  --unit NAME    the systemd unit that starts the service where systemd starts the bus's\n"
    "                 services (NAME.service; default: none, the bus starts the program)\n"
    "  -h, --help     this text\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be written, 2 bad arguments.\n";

// The parsed command line: user and group keep their defaults unless their option is given, while
// exec and out stay empty until set.
struct Setup {
  std::string exec, user = "root", group = tarvo::kDefaultServiceGroup, unit, out;
};

// Walks the arguments once. An option takes the next argument as its value, and the first bare
// word is the output folder. Every error throws invalid_argument, which main reports with status
// 2. An unknown option still throws even after -h.
Setup Parse(const std::vector<std::string>& args, bool& help) {
  Setup s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument by advancing i, so the loop does not see it again. An option
    // given last, such as a trailing "--user", throws instead of reading past the end.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") help = true;
    else if (a == "--exec") s.exec = value();
    else if (a == "--user") s.user = value();
    else if (a == "--group") s.group = value();
    else if (a == "--unit") s.unit = value();
    else if (a.starts_with("-")) throw std::invalid_argument("unknown option " + a);
    else if (s.out.empty()) s.out = a;
    else throw std::invalid_argument("one output folder only (\"" + a + "\" is a second)");
  }
  // With help requested, the folder and --exec checks are skipped, so "--help" alone succeeds.
  if (help) return s;
  if (s.out.empty()) throw std::invalid_argument("the output folder is missing");
  // A relative path such as "bin/TarvoSrv" is refused here.
  if (s.exec.empty() || s.exec.front() != '/')
    throw std::invalid_argument("--exec needs the program's absolute path");
  // The path becomes part of the command the bus starts (PATH AUTOMATION --system), where white
  // space would split it into separate words.
  if (s.exec.find_first_of(" \t\n") != std::string::npos)
    throw std::invalid_argument("--exec: the path must not contain white space");
  return s;
}

// Creates missing parent folders and truncates any existing file. The stream is checked only after
// flushing, so a failed open and a failed write both end as runtime_error. A create_directories
// failure is also a std::exception, so main returns 1 in every case.
void Write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  Setup s;
  std::string service, policy;
  try {
    // argv + 1 skips the program's own name.
    s = Parse(std::vector<std::string>(argv + 1, argv + argc), help);
    if (help) {
      std::cout << kUsage;
      return 0;
    }
    // Both texts first: a bad name writes nothing.
    service = tarvo::ActivationFileText(s.exec, true, s.user, s.unit);
    policy = tarvo::SystemBusPolicy(s.group, s.user);
  } catch (const std::invalid_argument& e) {
    std::cerr << "tarvo-servicefiles: " << e.what() << "\n(see tarvo-servicefiles --help)\n";
    return 2;
  }
  // The service file is written before the policy, so a failure on the policy leaves the service
  // file in place and returns 1.
  try {
    const std::filesystem::path out(s.out);
    Write(out / "system-services" / "org.tarvo.TarvoSrv.service", service);
    Write(out / "system.d" / "org.tarvo.TarvoSrv.conf", policy);
  } catch (const std::exception& e) {
    std::cerr << "tarvo-servicefiles: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
