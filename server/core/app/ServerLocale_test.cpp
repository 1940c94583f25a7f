// The real server under a Russian environment, once without its window and once with it (the
// window toolkit sets the process locale from the environment): both name their log files alike.

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/testing/PrivateBus.h"
#include "server/core/app/testing/Processes.h"
#include "server/core/app/testing/ScopedEnv.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using automation::testing::PrivateBus;
using testing::Child;

using testing::ScopedEnv;

std::vector<std::string> LogFiles(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "Tarvo" / "TarvoSrv" / "Logs", ec))
    names.push_back(e.path().filename().string());
  return names;
}

// Starts the server on the bus with the given extra arguments, waits for its first log file and
// stops it the way a user's logout does; the names of the files it wrote.
std::vector<std::string> RunServer(const PrivateBus& bus, const fs::path& appData, bool window) {
  ScopedEnv data("TARVO_COMMON_APPDATA", appData.c_str());
  ScopedEnv qpa("QT_QPA_PLATFORM", window ? "offscreen" : nullptr);
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  std::vector<std::string> args{"--bus", bus.Address()};
  if (!window) args.push_back("--no-gui");
  Child server(TARVOSRV_PATH, args);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (LogFiles(appData).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.Kill(SIGTERM);
  EXPECT_EQ(server.Wait(20000), 0);
  return LogFiles(appData);
}

TEST(ServerLocale, LogFileNamedAlikeWithAndWithoutTheWindow) {
  locale_t ru = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(ru, nullptr) << "the locale ru_RU.UTF-8 is not installed (tools/install-deps.sh)";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const std::string month = nl_langinfo_l(ABMON_1 + tm.tm_mon, ru);
  freelocale(ru);

  PrivateBus bus;
  ScopedEnv lcAll("LC_ALL", "ru_RU.UTF-8");
  const fs::path base = fs::temp_directory_path() / ("tarvo-locale-" + std::to_string(getpid()));
  fs::remove_all(base);
  const auto headless = RunServer(bus, base / "headless", false);
  const auto windowed = RunServer(bus, base / "window", true);
  fs::remove_all(base);

  ASSERT_EQ(headless.size(), 1u);
  EXPECT_EQ(windowed, headless);
  // A run that crossed midnight would name another day; the month is what matters here.
  EXPECT_NE(headless[0].find(month), std::string::npos) << headless[0] << " lacks " << month;
}

}  // namespace
}  // namespace tarvo
