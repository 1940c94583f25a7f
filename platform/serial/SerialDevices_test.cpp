// The device list of the port choice, over a fake device folder.

#include "platform/serial/SerialDevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class SerialDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the test name keep each test's folder apart from other tests and runs; removing
    // it first clears anything an earlier run left behind.
    root_ = fs::temp_directory_path() /
            ("serialdevs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Touch(const fs::path& rel) {
    fs::create_directories((root_ / rel).parent_path());
    // One zero byte is enough for the entry to exist; parent folders are made first so nested
    // paths such as serial/by-id work.
    std::ofstream(root_ / rel).put('\0');
  }
  std::string P(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path root_;
};

TEST_F(SerialDevicesTest, StableNamesFirstThenAdaptersInNumberOrder) {
  for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "tty", "ttyUSB", "null",
                        "serial/by-id/usb-FTDI_B-if00", "serial/by-id/usb-FTDI_A-if00"})
    Touch(n);
  // Expected order: by-id names sorted by name, then ttyUSB by number (2 before 10), then ttyACM;
  // ttyS0, ttyS1, bare tty, a number-less ttyUSB and null are left out.
  EXPECT_EQ(ListSerialDevices(root_.string()),
            (std::vector<std::string>{P("serial/by-id/usb-FTDI_A-if00"),
                                      P("serial/by-id/usb-FTDI_B-if00"), P("ttyUSB2"),
                                      P("ttyUSB10"), P("ttyACM0")}));
}

TEST_F(SerialDevicesTest, NothingPresentListsNothing) {
  EXPECT_TRUE(ListSerialDevices(root_.string()).empty());
  // A folder that does not exist also gives an empty list, not an error.
  EXPECT_TRUE(ListSerialDevices(P("missing")).empty());
}

}  // namespace
}  // namespace tarvo
