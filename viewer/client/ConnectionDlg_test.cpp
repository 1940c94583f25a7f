// The link settings in Pelagon.ini: read at creation through the components' setters, written
// when the object goes, against golden files; defaults for an empty folder, fallbacks for values
// outside their enumerations, the file's mode, and the connect and disconnect commands.

#include "viewer/client/ConnectionDlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/ini/IniFile.h"
#include "viewer/client/SettingsFolder.h"
#include "viewer/client/testing/LinkRig.h"

namespace tarvo::viewer {
namespace {

namespace fs = std::filesystem;
using testing::LinkRig;
using testing::Str;

// Reads the whole file as raw bytes so written files can be compared byte for byte with the golden
// files.
std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own temp folder named by process id and test name, with PELAGON_HOME pointed
// inside it. TearDown removes both the folder and the variable.
class ConnectionDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pelagon-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run with the same process id and test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("PELAGON_HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PELAGON_HOME");
    fs::remove_all(dir_);
  }
  // TYPELIB_DIR is the only directory given, so the version check inside Connect finds the
  // library.
  TConnectionDlg Make(LinkRig& r, IniFile& ini, std::function<void(bool)> onOptimal = {}) {
    return TConnectionDlg({r.rs232, r.rs485, r.modem, r.tftp, r.master}, ini, r.messages,
                          std::move(onOptimal), {TYPELIB_DIR});
  }
  std::string IniPath() const { return (dir_ / "Pelagon.ini").string(); }
  void WriteFile(const std::string& text) { std::ofstream(IniPath(), std::ios::binary) << text; }

  fs::path dir_;
};

// A label plus a getter that renders the value as text, so settings of any type can sit in one
// table.
struct Setting {
  const char* name;
  std::function<std::string(LinkRig&)> get;
};

// Builds the getter for a component's accessor, converting the result with Str.
#define GET(obj, Get) [](LinkRig& r) { return Str(r.obj.Get()); }

// What an empty folder gives: the settings file's defaults, most unlike the constructors'.
const std::pair<Setting, std::string> kDefaults[] = {
    {{"RS232 Port", GET(rs232, Port)}, "COM1"},
    {{"RS232 Speed", GET(rs232, Speed)}, "4"},
    {{"RS232 FlowControl", GET(rs232, FlowControl)}, "0"},
    {{"RS232 AnswerDelay", GET(rs232, AnswerDelay)}, "1000"},
    {{"RS232 Retries", GET(rs232, Retries)}, "5"},
    {{"RS232 ByteTimeout", GET(rs232, ByteTimeout)}, "20"},
    {{"RS232 UseDCOM", GET(rs232, UseDCOM)}, "0"},
    {{"RS232 RemoteMachineName", GET(rs232, RemoteMachineName)}, ""},
    {{"RS485 AnswerDelay", GET(rs485, AnswerDelay)}, "1000"},
    {{"RS485 Retries", GET(rs485, Retries)}, "5"},
    {{"RS485 ByteTimeout", GET(rs485, ByteTimeout)}, "20"},
    {{"Modem AnswerDelay", GET(modem, AnswerDelay)}, "1000"},
    {{"Modem ByteTimeout", GET(modem, ByteTimeout)}, "30"},
    {{"Modem InitStr", GET(modem, InitStr)}, ""},
    {{"Modem DialKind", GET(modem, DialKind)}, "0"},
    {{"Modem ConnectionTimeout", GET(modem, ConnectionTimeout)}, "60"},
    {{"Modem RedialAttempts", GET(modem, RedialAttempts)}, "3"},
    {{"Modem TimeBetweenAttempts", GET(modem, TimeBetweenAttempts)}, "60"},
    {{"Modem MaxIdleTime", GET(modem, MaxIdleTime)}, "0"},
    {{"Modem ModemEmulMode", GET(modem, ModemEmulMode)}, "0"},
    {{"TFTP Host", GET(tftp, Host)}, "localhost"},
    {{"TFTP Port", GET(tftp, Port)}, "69"},
    {{"TFTP ReadTimeout", GET(tftp, ReadTimeout)}, "4000"},
    {{"TFTP ProxyAddr", GET(tftp, ProxyAddr)}, "localhost"},
    {{"TFTP ProxyPort", GET(tftp, ProxyPort)}, "1080"},
    {{"Modbus Mode", GET(master, Mode)}, "0"},
    {{"Modbus Parity", GET(master, Parity)}, "0"},
    {{"Modbus OptimalUseFunction", GET(master, OptimalUseFunction)}, "0"},
};

// In an empty folder, reading yields the defaults. Clearing the transport first shows that a
// missing TransportType selects RS-232. The file appears only when the dialog is destroyed,
// matches the golden file exactly and has mode 0600.
TEST_F(ConnectionDlgTest, AnEmptyFolderGivesTheSettingsDefaultsAndWritesThemAtExit) {
  LinkRig r;
  r.master.SetTransport(nullptr);
  IniFile ini(IniPath());
  {
    TConnectionDlg dlg = Make(r, ini);
    for (const auto& [setting, value] : kDefaults) EXPECT_EQ(setting.get(r), value) << setting.name;
    EXPECT_EQ(r.master.Transport(), &r.rs232);
    EXPECT_FALSE(fs::exists(IniPath()));  // nothing is written before the end
  }
  // The scope has closed, so the destructor's write has happened.
  EXPECT_EQ(Bytes(IniPath()), Bytes(TESTDATA_DIR "/Pelagon-defaults.ini"));
  EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(r.messages.shown.empty());
}

// Settings of every kind away from their defaults, Cyrillic text included (1251 on disk).
void Customise(LinkRig& r) {
  // Selecting the modem makes the stored TransportType 2.
  r.master.SetTransport(&r.modem);
  r.master.SetMode(mmASCII);
  r.master.SetParity(mpEven);
  r.master.SetOptimalUseFunction(true);
  r.rs232.SetPort("/dev/ttyUSB3");
  r.rs232.SetSpeed(cts115200);
  r.rs232.SetFlowControl(fcHardware);
  r.rs232.SetAnswerDelay(250);
  r.rs232.SetRetries(2);
  r.rs232.SetByteTimeout(15);
  r.rs232.SetUseDCOM(true);
  r.rs232.SetRemoteMachineName("цех-2");
  r.rs485.SetPort("COM9");
  r.rs485.SetSpeed(cts9600);
  r.rs485.SetAnswerDelay(300);
  r.modem.SetPort("COM3");
  r.modem.SetInitStr("ATZ");
  r.modem.SetDialKind(dkTone);
  r.modem.SetPhoneNumber("8-800-555");
  r.modem.SetConnectionTimeout(90);
  r.modem.SetRedialAttempts(4);
  r.modem.SetTimeBetweenAttempts(20);
  r.modem.SetRedialIfDropped(true);
  r.modem.SetMaxIdleTime(15);
  r.tftp.SetHost("192.168.1.20");
  r.tftp.SetPort(6969);
  r.tftp.SetReadTimeout(2500);
  r.tftp.SetUseProxy(true);
  r.tftp.SetProxyAddr("proxy.lan");
  r.tftp.SetProxyPort(1081);
  r.tftp.SetProxyUsername("оператор");
  r.tftp.SetProxyPassword("секрет");
}

// Round trip: the first rig is customised after construction, so its values reach the file at
// destruction. A second rig then reads them back, and the property arrays, the chosen link and the
// callback's value must all match.
TEST_F(ConnectionDlgTest, TheSettingsWrittenAtExitAreReadAtStart) {
  LinkRig written;
  {
    IniFile ini(IniPath());
    TConnectionDlg dlg = Make(written, ini);
    // Customised after Make, because the constructor's read of the empty file would overwrite any
    // earlier values.
    Customise(written);
  }
  EXPECT_EQ(Bytes(IniPath()), Bytes(TESTDATA_DIR "/Pelagon-custom.ini"));

  LinkRig read;
  bool optimalCheck = false;
  IniFile ini(IniPath());
  TConnectionDlg dlg = Make(read, ini, [&](bool on) { optimalCheck = on; });
  EXPECT_TRUE(optimalCheck);
  EXPECT_EQ(read.master.Transport(), &read.modem);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(read.Links()[i]->PropsToVariant(), written.Links()[i]->PropsToVariant()) << i;
  EXPECT_EQ(read.master.PropsToVariant(), written.master.PropsToVariant());
  EXPECT_TRUE(read.master.OptimalUseFunction());
  EXPECT_EQ(read.modem.ModemEmulMode(), written.modem.ModemEmulMode());
}

// A value outside its enumeration (a hand-edited or damaged file) counts as the key's default.
TEST_F(ConnectionDlgTest, OrdinalsOutsideTheirEnumerationFallBackToTheDefault) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    Setting setting;
    const char* expected;
  };
  // Worked cases: Speed has 8 values, so 7 is kept while 8, -1 and 300 give 4. FlowControl and
  // DialKind have 2 values, so 2 falls back to 0. Parity has 3 values, so 2 is kept and 3 is not.
  const Case cases[] = {
      {"RS232Transport", "Speed", "8", {"", GET(rs232, Speed)}, "4"},
      {"RS232Transport", "Speed", "-1", {"", GET(rs232, Speed)}, "4"},
      {"RS232Transport", "Speed", "7", {"", GET(rs232, Speed)}, "7"},
      {"RS232Transport", "FlowControl", "2", {"", GET(rs232, FlowControl)}, "0"},
      {"RS485Transport", "Speed", "300", {"", GET(rs485, Speed)}, "4"},
      {"ModemTransport", "Speed", "256", {"", GET(modem, Speed)}, "4"},
      {"ModemTransport", "FlowControl", "-2", {"", GET(modem, FlowControl)}, "0"},
      {"ModemTransport", "DialKind", "2", {"", GET(modem, DialKind)}, "0"},
      {"ModemTransport", "DialKind", "1", {"", GET(modem, DialKind)}, "1"},
      {"Modbus", "Mode", "2", {"", GET(master, Mode)}, "0"},
      {"Modbus", "Parity", "3", {"", GET(master, Parity)}, "0"},
      {"Modbus", "Parity", "-1", {"", GET(master, Parity)}, "0"},
      {"Modbus", "Parity", "2", {"", GET(master, Parity)}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "." + c.key + "=" + c.value);
    // Each case rewrites the whole file with one key, so every other key takes its default.
    WriteFile(std::string("[") + c.section + "]\r\n" + c.key + "=" + c.value + "\r\n");
    LinkRig r;
    IniFile ini(IniPath());
    TConnectionDlg dlg = Make(r, ini);
    EXPECT_EQ(c.setting.get(r), c.expected);
  }
}

// Stored values go through the components' setters: a port name no serial link takes is
// refused with the setter's message and leaves the port as it was; a device path is taken.
TEST_F(ConnectionDlgTest, StoredPortsPassThePortRule) {
  // LPT1 is refused, so RS-232 keeps COM1 and one message is shown; the device path for RS-485 is
  // accepted.
  WriteFile(
      "[RS232Transport]\r\nPort=LPT1\r\n[RS485Transport]\r\nPort=/dev/serial/by-id/usb-X\r\n");
  LinkRig r;
  IniFile ini(IniPath());
  TConnectionDlg dlg = Make(r, ini);
  EXPECT_EQ(r.rs232.Port(), "COM1");
  EXPECT_EQ(r.rs485.Port(), "/dev/serial/by-id/usb-X");
  EXPECT_EQ(r.messages.shown, std::vector<std::string>{"Неверно задан параметр!"});
}

// An expected value of -1 means the master keeps the null transport the test gave it.
TEST_F(ConnectionDlgTest, TheMastersLinkFollowsTransportTypeAndIgnoresOtherValues) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},  // no Master section: RS-232
      {"[Master]\r\nTransportType=1\r\n", 1},
      {"[Master]\r\nTransportType=2\r\n", 2},
      {"[Master]\r\nTransportType=3\r\n", 3},
      {"[Master]\r\nTransportType=4\r\n", -1},  // left as it was
      {"[Master]\r\nTransportType=-1\r\n", -1},
  };
  for (const auto& [file, expected] : cases) {
    SCOPED_TRACE(file);
    WriteFile(file);
    LinkRig r;
    // Cleared first, so an ignored value shows up as nullptr rather than as the rig's own link.
    r.master.SetTransport(nullptr);
    IniFile ini(IniPath());
    TConnectionDlg dlg = Make(r, ini);
    EXPECT_EQ(r.master.Transport(), expected < 0 ? nullptr : r.Links()[expected]);
  }
}

// RS-232 is opened and bound before the dialog exists. Reading must then send exactly one SetProps
// for it and one for the master, and the closed links send nothing.
TEST_F(ConnectionDlgTest, ReadingSendsOneUpdatePerComponentToAnOpenLink) {
  WriteFile(
      "[RS232Transport]\r\nSpeed=5\r\nAnswerDelay=700\r\nRetries=3\r\n"
      "[Modbus]\r\nMode=1\r\nParity=1\r\n");
  LinkRig r;
  r.rs232.SetLiveChannel(true);
  r.server.lastState(3, 1, 7);
  r.server.calls.clear();
  IniFile ini(IniPath());
  TConnectionDlg dlg = Make(r, ini);
  EXPECT_EQ(r.server.calls, (std::vector<std::string>{"T1.SetProps", "M2.SetProps"}));
  EXPECT_EQ(r.rs232.AnswerDelay(), 700);
  EXPECT_EQ(r.master.Mode(), mmASCII);
}

// The file holds the proxy password: it is its owner's alone, also when it was not before and
// after it has been rewritten.
TEST_F(ConnectionDlgTest, TheFileIsReadableByItsOwnerOnly) {
  // Starts from a world-readable file with an unrelated section. Two explicit writes plus the
  // destructor's must all end at mode 0600 and keep the other section.
  WriteFile("[Other]\r\nKey=1\r\n");
  fs::permissions(IniPath(), fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
  LinkRig r;
  IniFile ini(IniPath());
  {
    TConnectionDlg dlg = Make(r, ini);
    dlg.WriteSettings();
    dlg.WriteSettings();
  }
  EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ini.ReadString("Other", "Key", ""), "1");  // other sections stay
}

// With XDG_CONFIG_HOME set, PelagonHome builds config/Tarvo/Pelagon under it with mode 0700.
// PELAGON_HOME overrides it with a trailing slash allowed, and PelagonIniFileName creates that
// directory.
TEST_F(ConnectionDlgTest, PelagonHomeIsMadeForItsOwnerOnly) {
  ::unsetenv("PELAGON_HOME");
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  const std::string home = PelagonHome();
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(home, (dir_ / "config" / "Tarvo" / "Pelagon").string());
  EXPECT_EQ(fs::status(home).permissions() & fs::perms::all, fs::perms::owner_all);

  ::setenv("PELAGON_HOME", (dir_ / "own/").c_str(), 1);
  EXPECT_EQ(PelagonIniFileName(), (dir_ / "own" / "Pelagon.ini").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "own"));
}

// Connect and Disconnect each clear the flag. The report in between opens the link, and Disconnect
// returns true because RS-232 is no longer live afterwards.
TEST_F(ConnectionDlgTest, ConnectAndDisconnectClearTheConnectionEvent) {
  LinkRig r;
  IniFile ini(IniPath());
  TConnectionDlg dlg = Make(r, ini);
  dlg.SetConnectionEventSeen(true);
  EXPECT_TRUE(dlg.Connect()) << dlg.Reason();
  EXPECT_FALSE(dlg.ConnectionEventSeen());
  EXPECT_EQ(r.server.Count("T1.Connect"), 1);
  r.server.lastState(3, 1, 5);
  dlg.SetConnectionEventSeen(true);
  EXPECT_TRUE(dlg.Disconnect());
  EXPECT_FALSE(dlg.ConnectionEventSeen());
  EXPECT_FALSE(r.rs232.LiveChannel());
}

#undef GET

}  // namespace
}  // namespace tarvo::viewer
