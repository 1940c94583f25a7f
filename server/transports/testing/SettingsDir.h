#pragma once
// A settings folder of a test's own: the common application data folder points at it while it
// lives, so every transport made meanwhile reads the settings file the test wrote there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::testing {

class SettingsDir {
 public:
  // stem names the folder, with the process and the running test, so parallel runs never meet.
  explicit SettingsDir(const std::string& stem)
      : dir_(std::filesystem::temp_directory_path() /
             (stem + "-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "Tarvo/TarvoSrv");
    setenv("TARVO_COMMON_APPDATA", dir_.c_str(), 1);
  }
  ~SettingsDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SettingsDir(const SettingsDir&) = delete;
  SettingsDir& operator=(const SettingsDir&) = delete;

  const std::filesystem::path& Path() const { return dir_; }

  // The whole server settings file, bytes as given.
  void Write(const std::string& text) const {
    std::ofstream(dir_ / "Tarvo/TarvoSrv/TarvoSrv.ini", std::ios::binary) << text;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tarvo::testing
