// Every array the components send, as values and Variant types, and read back without refusal
// by the server's own readers: the ModBus request reader, the master property reader and the
// serial transports' SetProps.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/variant/OleDate.h"
#include "platform/variant/OleToVar.h"
#include "server/core/MasterProps.h"
#include "server/core/ServerFactory.h"
#include "server/modbus/ModbusRequest.h"
#include "server/transports/RS232Transport.h"
#include "server/transports/RS485Transport.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/ModemTransport.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/TrivialFTPTransport.h"
#include "viewer/client/testing/FakeConnector.h"

namespace tarvo::viewer {
namespace {

using testing::FakeConnector;
using testing::FakeServer;

// (value, VT) pairs of a one-dimensional array from 0.
std::vector<std::pair<std::string, int>> Shape(const Variant& v) {
  // Non-array input or a lower bound other than 0 fails the test but still yields the element
  // list. A nested array shows as "[]" with its VT, so only its presence and type are compared.
  EXPECT_TRUE(v.IsArray());
  EXPECT_EQ(v.Array().Lower(), 0);
  std::vector<std::pair<std::string, int>> out;
  for (const Variant& e : v.Array().Items())
    out.emplace_back(e.IsArray() ? "[]" : e.ToString(), static_cast<int>(e.vt()));
  return out;
}

// A master bound to a live RS-232 link on the fake server. arrays is cleared last, so each test
// sees only what its own call sends, not the arrays sent while binding.
struct Bound {
  FakeServer server;
  FakeConnector connector{server};
  testing::Messages messages;
  TRS232Transport link{connector, messages};
  TModbusMaster master{connector, messages};
  Bound() {
    master.SetTransport(&link);
    link.SetLiveChannel(true);
    server.lastState(3, 1, 1);
    server.arrays.clear();
  }
};

// One row of the table: the master call to make, the expected (text, VT) pairs of the single array
// it sends, and the call type the server's reader must find in it.
struct RequestCase {
  const char* name;
  std::function<void(TModbusMaster&)> call;
  std::vector<std::pair<std::string, int>> shape;
  TModBusCallType kind;
};
// Makes gtest print the row's name for a failing parameter instead of the raw bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestArrays : public ::testing::TestWithParam<RequestCase> {};

constexpr int I4 = VT_I4, U1 = VT_UI1, U2 = VT_UI2, R8 = VT_R8, AR = VT_ARRAY | VT_VARIANT;
// The date parts of this value reappear as unsigned words in the ReadTimeArch rows, while
// ReadTimeArch2 sends the whole value as one double.
const double kMarch5 = EncodeOleDate({2009, 3, 5, 14, 7, 9, 0});

// Each call must send exactly one array. That array is compared element by element, then
// normalised by OleToVar and parsed by the server's MakeRequest with the master's own settings,
// which must take the types and yield the expected call type.
TEST_P(RequestArrays, ValuesTypesAndTheServersReading) {
  const RequestCase& c = GetParam();
  Bound b;
  c.call(b.master);
  ASSERT_EQ(b.server.arrays.size(), 1u);
  const Variant& request = b.server.arrays[0];
  EXPECT_EQ(Shape(request), c.shape);
  Variant normalised;
  ASSERT_TRUE(OleToVar(request, normalised));
  const TModbusTask t = MakeRequest(normalised, ReadModbusSettings(b.master.ServerProps()));
  EXPECT_FALSE(t.WrongType);
  EXPECT_EQ(t.CallType, c.kind);
}

// The payload for the Exchange row: an array of two byte variants, which shows as "[]" with
// VT_ARRAY | VT_VARIANT in the expected shape.
Variant Bytes() {
  return Variant(SafeArray::Of(VT_VARIANT, {Variant(std::uint8_t{0}), Variant(std::uint8_t{1})}));
}

// Each row's first element is the call type as a byte, followed by the call's arguments as 32-bit
// ints unless the row says otherwise. The rounding row subtracts 0.0004 / 86400 of a day, that is
// 0.4 ms, and must still produce the same parts as kMarch5.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestArrays,
    ::testing::Values(
        RequestCase{"ReadHoldRegs",
                    [](auto& m) { m.ReadHoldRegs(7, 0, 100, Variant(18), 1); },
                    {{"2", U1}, {"7", I4}, {"0", I4}, {"100", I4}, {"18", I4}, {"1", I4}},
                    mbReadHoldRegs},
        RequestCase{"ReadInputRegs",
                    [](auto& m) { m.ReadInputRegs(3, 500, 1, Variant(4), 2); },
                    {{"4", U1}, {"3", I4}, {"500", I4}, {"1", I4}, {"4", I4}, {"2", I4}},
                    mbReadInputRegs},
        RequestCase{"WriteHoldRegs",
                    [](auto& m) { m.WriteHoldRegs(1, 0, 5, Variant(std::uint16_t{9})); },
                    {{"3", U1}, {"1", I4}, {"0", I4}, {"5", I4}, {"9", U2}},
                    mbWriteHoldRegs},
        RequestCase{"WriteHoldBins",
                    [](auto& m) { m.WriteHoldBins(1, 0, 5, Variant(true)); },
                    {{"6", U1}, {"1", I4}, {"0", I4}, {"5", I4}, {"True", VT_BOOL}},
                    mbWriteHoldCoils},
        RequestCase{"ReadHoldBins",
                    [](auto& m) { m.ReadHoldBins(1, 0, 8, 9); },
                    {{"5", U1}, {"1", I4}, {"0", I4}, {"8", I4}, {"9", I4}},
                    mbReadHoldCoils},
        RequestCase{"ReadInputBins",
                    [](auto& m) { m.ReadInputBins(1, 0, 8, 9); },
                    {{"7", U1}, {"1", I4}, {"0", I4}, {"8", I4}, {"9", I4}},
                    mbReadInputCoils},
        RequestCase{"GetDeviceName",
                    [](auto& m) { m.GetDeviceName(4); },
                    {{"1", U1}, {"4", I4}},
                    mbGetDevName},
        RequestCase{"ReadStatus",
                    [](auto& m) { m.ReadStatus(4, 1000); },
                    {{"10", U1}, {"4", I4}, {"1000", I4}},
                    mbReadStatus},
        RequestCase{"Exchange",
                    [](auto& m) { m.Exchange(4, 1, 8, 0, Bytes()); },
                    {{"0", U1}, {"4", I4}, {"1", I4}, {"8", I4}, {"0", I4}, {"[]", AR}},
                    mbExchange},
        RequestCase{"ReadIndexArch",
                    [](auto& m) { m.ReadIndexArch(4, 2, 3, 10, Variant(19)); },
                    {{"9", U1}, {"4", I4}, {"2", I4}, {"3", I4}, {"10", I4}, {"19", I4}},
                    mbReadIndexArch},
        RequestCase{"ReadTimeArch",
                    [](auto& m) { m.ReadTimeArch(4, 2, kMarch5, Variant(19), 3); },
                    {{"8", U1},
                     {"4", I4},
                     {"2", I4},
                     {"3", I4},
                     {"9", I4},
                     {"3", U2},
                     {"5", U2},
                     {"14", U2},
                     {"7", U2},
                     {"9", U2},
                     {"19", I4}},
                    mbReadTimeArch},
        // A time a hair before the second: rounded to it, never truncated to 14:07:08.
        RequestCase{"ReadTimeArchRounds",
                    [](auto& m) { m.ReadTimeArch(4, 2, kMarch5 - 0.0004 / 86400, Variant(19), 3); },
                    {{"8", U1},
                     {"4", I4},
                     {"2", I4},
                     {"3", I4},
                     {"9", I4},
                     {"3", U2},
                     {"5", U2},
                     {"14", U2},
                     {"7", U2},
                     {"9", U2},
                     {"19", I4}},
                    mbReadTimeArch},
        RequestCase{"ReadTimeArch2",
                    [](auto& m) { m.ReadTimeArch2(4, 2, kMarch5, Variant(19), 3, 1, 0); },
                    {{"12", U1},
                     {"4", I4},
                     {"2", I4},
                     {"3", I4},
                     {Variant(kMarch5).ToString(), R8},
                     {"19", I4},
                     {"0", U1},
                     {"1", I4}},
                    mbReadTimeArch2}));

// Device address 200 and even parity set on the master must come out as element 1 (200) and
// element 3 (the parity's ordinal as a byte) of its server array. The server's reader must then
// return them together with retries 10 and AdjustToWord true.
TEST(MasterArray, ValuesTypesAndTheServersReading) {
  Bound b;
  b.master.SetDeviceAddress(200);
  b.master.SetParity(mpEven);
  const Variant props = b.master.ServerProps();
  EXPECT_EQ(Shape(props), (std::vector<std::pair<std::string, int>>{{"0", U1},
                                                                    {"200", I4},
                                                                    {"0", U1},
                                                                    {"2", U1},
                                                                    {"10", I4},
                                                                    {"True", VT_BOOL},
                                                                    {"False", VT_BOOL}}));
  const TModbusSettings s = ReadModbusSettings(props);
  EXPECT_EQ(s.DevAddr, 200);
  EXPECT_EQ(s.Parity, mpEven);
  EXPECT_EQ(s.Retries, 10);
  EXPECT_TRUE(s.AdjustToWord);
}

// The factory here makes no workers; it is needed only so that the server's own transport classes
// can be built and fed the viewer's arrays.
class NoWorkers : public IWorkerMaker {
 public:
  std::shared_ptr<TBaseTransport> NewTransport(std::int32_t, IWorkerDirectory&) override {
    return nullptr;
  }
  std::shared_ptr<TBaseMaster> NewMaster(std::int32_t, IWorkerDirectory&) override {
    return nullptr;
  }
};

class LinkArrays : public ::testing::Test {
 protected:
  // TARVO_COMMON_APPDATA is pointed at a scratch tree holding Tarvo/TarvoSrv, named by the process
  // ID so that parallel test processes do not share it; the destructor removes the tree.
  LinkArrays() {
    dir = std::filesystem::temp_directory_path() / ("viewer-arrays-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Tarvo/TarvoSrv");
    setenv("TARVO_COMMON_APPDATA", dir.c_str(), 1);
  }
  ~LinkArrays() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  NoWorkers maker;
  TServerFactory factory{maker};
  FakeServer server;
  FakeConnector connector{server};
  testing::Messages messages;
};

TEST_F(LinkArrays, SerialLinksAsTheServerReadsThem) {
  TRS232Transport rs232{connector, messages};
  rs232.SetPort("/dev/ttyUSB0");
  rs232.SetSpeed(cts9600);
  rs232.SetFlowControl(fcHardware);
  rs232.SetAnswerDelay(700);
  // In the server array, speed and flow control are VT_UI4 ordinals (3 for cts9600, 1 for
  // fcHardware), whereas DialogHeadWithFlow puts them in the dialog array as bytes.
  EXPECT_EQ(Shape(rs232.ServerProps()),
            (std::vector<std::pair<std::string, int>>{{"0", U1},
                                                      {"/dev/ttyUSB0", VT_BSTR},
                                                      {"3", VT_UI4},
                                                      {"1", VT_UI4},
                                                      {"700", I4},
                                                      {"10", I4},
                                                      {"10", I4}}));
  tarvo::TRS232Transport a(factory);
  // The server's transport must take the viewer's array as is: ordinal 3 is reported as speed
  // 9600, and the answer delay comes back as 700.
  a.SetProps(rs232.ServerProps());
  EXPECT_EQ(a.MainConnectionOptions(), "Port: /dev/ttyUSB0; Speed: 9600");
  EXPECT_EQ(a.AnswerDelay(), 700);

  TRS485Transport rs485{connector, messages};
  rs485.SetAnswerDelay(300);
  // The RS-485 array has no flow-control element, so the answer delay follows the speed at element
  // 3. The other values are the defaults, with speed 4 for cts19200.
  EXPECT_EQ(Shape(rs485.ServerProps()), (std::vector<std::pair<std::string, int>>{{"1", U1},
                                                                                  {"COM1", VT_BSTR},
                                                                                  {"4", VT_UI4},
                                                                                  {"300", I4},
                                                                                  {"10", I4},
                                                                                  {"10", I4},
                                                                                  {"5", I4}}));
  tarvo::TRS485Transport b(factory);
  b.SetProps(rs485.ServerProps());
  EXPECT_EQ(b.AnswerDelay(), 300);  // element 3 on RS-485
  EXPECT_EQ(b.ByteTimeout(), 10);
}

// The modem's server array has 16 elements and its dialog array 18. Element 8 is a bool (pulse
// dialling) in the server array but the dial kind's ordinal byte in the dialog array, so the two
// layouts cannot be swapped.
TEST_F(LinkArrays, ModemAndTrivialFtpLayouts) {
  TModemTransport modem{connector, messages};
  modem.SetPhoneNumber("123");
  const auto m = Shape(modem.ServerProps());
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m[0], std::make_pair(std::string("2"), U1));
  EXPECT_EQ(m[7], std::make_pair(std::string("atm0"), int(VT_BSTR)));
  EXPECT_EQ(m[8], std::make_pair(std::string("True"), int(VT_BOOL)));  // pulse dialling
  EXPECT_EQ(m[9], std::make_pair(std::string("123"), int(VT_BSTR)));
  EXPECT_EQ(m[14], std::make_pair(std::string("1200000"), I4));
  const auto d = Shape(modem.PropsToVariant());
  ASSERT_EQ(d.size(), 18u);
  EXPECT_EQ(d[8], std::make_pair(std::string("0"), U1));  // the dial kind's ordinal
  TTrivialFTPTransport ftp{connector, messages};
  // The FTP link's defaults in its 9-element server array; its dialog array has 11 elements.
  EXPECT_EQ(Shape(ftp.ServerProps()),
            (std::vector<std::pair<std::string, int>>{{"3", U1},
                                                      {"localhost", VT_BSTR},
                                                      {"69", I4},
                                                      {"1000", I4},
                                                      {"False", VT_BOOL},
                                                      {"", VT_BSTR},
                                                      {"0", I4},
                                                      {"", VT_BSTR},
                                                      {"", VT_BSTR}}));
  EXPECT_EQ(ftp.PropsToVariant().Array().Count(), 11u);
}

}  // namespace
}  // namespace tarvo::viewer
