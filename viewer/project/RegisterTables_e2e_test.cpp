// Register tables against the real server on a private bus and tarvo-devsim's built-in map on a
// pseudo-terminal: what the user sees (cells, buttons, status bar panel 3) and what reached the
// instrument (its --verbose log), confirmed with tarvoctl where a value was written.

#include <QDir>
#include <QPushButton>

#include <cstdlib>

#include "server/core/Definitions.h"
#include "viewer/frames/RegisterTableFrame.h"
#include "viewer/frames/testing/FrameRig.h"
#include "viewer/project/testing/RealServerShell.h"

namespace tarvo::viewer {
namespace {

using testing::PumpUntil;
using testing::Recorder;

// Fixture that runs the viewer against the real server and the simulated device, and reads the
// device's log to see which Modbus requests arrived.
class TablesOnRealServer : public testing::ShellOnRealServer {
 protected:
  // A project with one work form (device address 1), connected.
  TWorkForm& OpenWithForm() {
    Create();
    const std::string project = rig.Path("t.vpr");
    testing::WriteEmptyProject(project);
    EXPECT_TRUE(rig.Mount().OpenProject(project));
    // Form kind 0 is taken to be a work form; the dynamic_cast yields null for any other kind.
    auto* work = dynamic_cast<TWorkForm*>(rig.Mount().NewForm(0));
    SetConnectA()->trigger();
    // Waits for status panel 2 to show the open link; on a timeout the transport's last error
    // explains why.
    EXPECT_TRUE(PumpUntil([&] { return rig.form->PanelText(2) == "Канал связи открыт"; }))
        << rig.dm->RS232Transport.LastError();
    return *work;
  }
  TRegisterTableFrame& Add(TWorkForm& work, std::uint8_t kind, const TDataType& data,
                           std::uint32_t address, bool split = false,
                           std::vector<std::int32_t> items = {}) {
    std::unique_ptr<TBaseFrame> f = TFrameFactory::Create(kind, work);
    auto& table = static_cast<TRegisterTableFrame&>(*f);
    table.SetTable(data, address, split, std::move(items));
    work.AddFrame(std::move(f));
    return table;
  }
  // Presses a button and waits until the frame is idle again.
  bool Press(TRegisterTableFrame& f, QPushButton* button) {
    button->click();
    // The frame counts as idle once the read button is enabled again and the table accepts edits,
    // meaning the request and its answer are finished.
    return PumpUntil([&] { return f.ReadButton()->isEnabled() && f.TableEditing(); });
  }
  std::vector<std::string> Cells(const TRegisterTableFrame& f) {
    std::vector<std::string> out;
    // Row 0 is the header, and column 1 holds the value text.
    for (std::int32_t r = 1; r < f.Grid()->RowCount(); ++r) out.push_back(f.Grid()->Cell(1, r));
    return out;
  }
  int Count(const std::string& line) {
    const std::string log = DevsimLog();
    int n = 0;
    // Searching again from at + 1 counts every occurrence of the request line in the log,
    // including overlapping ones.
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }
  // Holding register 0 ... count-1 from address, read by tarvoctl once the viewer let go.
  std::string ReadWithTarvoctl(int address, int count) {
    // The viewer disconnects first and the test waits until nothing holds the pseudo-terminal, so
    // tarvoctl can open it.
    SetConnectA()->trigger();
    EXPECT_TRUE(PumpUntil([&] { return rig.form->PanelText(2) == "Канал связи закрыт"; }));
    EXPECT_TRUE(PumpUntil([&] { return !tarvo::testing::DeviceInUse(dev.Path()); }));
    std::string out;
    tarvo::testing::RunToEnd(
        TARVOCTL_PATH,
        {"--bus", bus.Address(), "--rs232", dev.Path(), "--read-holding", std::to_string(address),
         "--count", std::to_string(count), "--type", "u16", "--json"},
        &out);
    return out;
  }
};

// Holding registers 0 ... 3: a formula, an enumeration and a device time.
TDataType Settings() {
  // Read as r/10 and written as w*10, so a raw 125 shows as 12.5.
  TDataUnit setpoint = testing::Unit(0, "Уставка", 3, 10);
  setpoint.UseFormula = true;
  setpoint.ReadFormula = "r/10";
  setpoint.WriteFormula = "w*10";
  TDataUnit mode = testing::Unit(1, "Режим", 4);
  mode.EnumNames = {"Выключен", "Стоп", "Авто", "Ручной", "Сервис"};
  // Two 16-bit registers plus one 32-bit register make four holding registers in total, which is
  // the count in the read request.
  return testing::Description({VT_UI2, VT_UI2, VT_UI4},
                              {setpoint, mode, testing::Unit(2, "Время", 3, 32)});
}

TDataType Words(int n, bool writable = true) {
  std::vector<VarType> items(static_cast<std::size_t>(n), VT_UI2);
  std::vector<TDataUnit> units;
  // Each item is one 16-bit register named r0, r1 and so on.
  for (int k = 0; k < n; ++k) units.push_back(testing::Unit(k, "r" + std::to_string(k)));
  return testing::Description(items, units, {}, writable);
}

TEST_F(TablesOnRealServer, AReadFillsTheTableWithFunctionThreeAndTheReadOnlyTableWithFour) {
  TWorkForm& work = OpenWithForm();
  TRegisterTableFrame& rw = Add(work, kFrameStruct, Settings(), 0);
  TRegisterTableFrame& ro = Add(work, kFrameROStruct, Words(3, false), 2);
  ASSERT_TRUE(Press(rw, rw.ReadButton()));
  EXPECT_EQ(Cells(rw), (std::vector<std::string>{"0.1", "Авто", "03/01/70 06:36:52"}));
  EXPECT_EQ(rig.form->PanelText(3), "Команда выполнена успешно");
  // Device 1, function 3, start 0, count 4: the whole table is read in one request.
  EXPECT_EQ(Count("<- 01 03 00 00 00 04"), 1) << DevsimLog();
  ASSERT_TRUE(Press(ro, ro.ReadButton()));
  EXPECT_EQ(Cells(ro), (std::vector<std::string>{"2", "3", "4"}));
  // The read-only table reads input registers with function 4, three registers starting at address
  // 2.
  EXPECT_EQ(Count("<- 01 04 00 02 00 03"), 1) << DevsimLog();
}

TEST_F(TablesOnRealServer, AnEditWrittenAndReadBackShowsTheNewValue) {
  TWorkForm& work = OpenWithForm();
  TRegisterTableFrame& f = Add(work, kFrameStruct, Settings(), 0);
  ASSERT_TRUE(Press(f, f.ReadButton()));
  Recorder user(f.EventSender());
  user.Send(4, tkText, Variant("12.5"));
  user.Send(5, tkEnumIndex, Variant(3));
  ASSERT_TRUE(Press(f, f.WriteButton()));
  // The write went as one block; the work form's update after write read it back.
  EXPECT_EQ(Count("<- 01 10 00 00 00 04 08 00 7D 00 03 00 03 00 04"), 1) << DevsimLog();
  // The read-back is the second function-3 read from address 0.
  ASSERT_TRUE(PumpUntil([&] { return Count("<- 01 03 00 00 00 04") == 2 && f.TableEditing(); }))
      << DevsimLog();
  EXPECT_EQ(Cells(f), (std::vector<std::string>{"12.5", "Ручной", "03/01/70 06:36:52"}));
  EXPECT_EQ(rig.form->PanelText(3), "Команда выполнена успешно");
  // The raw values 125 and 3 are confirmed independently of the viewer.
  EXPECT_NE(ReadWithTarvoctl(0, 2).find("[125,3]"), std::string::npos);
}

TEST_F(TablesOnRealServer, AReadOnlyRegisterRefusesTheWrite) {
  TWorkForm& work = OpenWithForm();
  // Address 100 holds a register that the simulated device lets be read but not written.
  TRegisterTableFrame& f = Add(work, kFrameStruct, Words(1), 100);
  ASSERT_TRUE(Press(f, f.ReadButton()));
  EXPECT_EQ(Cells(f), std::vector<std::string>{"100"});
  Recorder user(f.EventSender());
  user.Send(-1, tkWriteResult);
  ASSERT_TRUE(PumpUntil([&] { return !user.Of(tkWriteResult).empty(); }));
  EXPECT_EQ(user.Of(tkWriteResult), std::vector<std::string>{"-1,14,11"});
  // The device's Modbus exception 2 appears in status panel 3.
  EXPECT_EQ(rig.form->PanelText(3), "Недопустимый адрес данных (2)");
}

TEST_F(TablesOnRealServer, SplitModeSendsOneRequestPerItemAtItsOwnAddress) {
  TWorkForm& work = OpenWithForm();
  // With the split flag each item uses its own address from the list, 5, 20 and 100, rather than a
  // run starting at 5.
  TRegisterTableFrame& f = Add(work, kFrameStruct, Words(3), 5, true, {5, 20, 100});
  ASSERT_TRUE(Press(f, f.ReadButton()));
  EXPECT_EQ(Cells(f), (std::vector<std::string>{"6", "0", "100"}));
  // One single-register read per item: 0x05, 0x14 = 20 and 0x64 = 100.
  for (const char* request :
       {"<- 01 03 00 05 00 01", "<- 01 03 00 14 00 01", "<- 01 03 00 64 00 01"})
    EXPECT_EQ(Count(request), 1) << request << "\n" << DevsimLog();
}

TEST_F(TablesOnRealServer, TheTimeWriteLandsAtItsItemPastTwoToTheThirtyFirstButNotPast2106) {
  TWorkForm& work = OpenWithForm();
  TDataType data = testing::Description(
      {VT_UI2, VT_UI2, VT_UI4},
      {testing::Unit(0, "a"), testing::Unit(1, "b"), testing::Unit(2, "Время", 3, 32)});
  TRegisterTableFrame& f = Add(work, kFrameStruct, data, 10);
  // 2^31 seconds does not fit a signed 32-bit value, but it fits the 32-bit time register.
  f.SetClock([] { return std::int64_t{2147483648} * 1000; });  // 2038-01-19 03:14:08
  f.SysTimeClick();
  ASSERT_TRUE(PumpUntil([&] { return f.TimePending() == 0 && f.TimeItem()->isEnabled(); }));
  // The time item is the third one, at 10 + 2 = 12 = 0x0C. The value 0x80000000 is sent high word
  // first.
  EXPECT_EQ(Count("<- 01 10 00 0C 00 02 04 80 00 00 00"), 1) << DevsimLog();
  // 2^32 seconds no longer fits in 32 bits, so this click sends nothing.
  f.SetClock([] { return std::int64_t{4294967296} * 1000; });  // 2106-02-07 06:28:16
  f.SysTimeClick();
  EXPECT_EQ(f.TimePending(), 0);
  ASSERT_TRUE(Press(f, f.ReadButton()));
  // Still only the first write in the log: the second click queued no request.
  EXPECT_EQ(Count("<- 01 10"), 1) << DevsimLog();
  EXPECT_EQ(Cells(f)[2], "19/01/38 03:14:08");
  // The two words 0x8000 and 0 are the high and low halves of 2^31.
  EXPECT_NE(ReadWithTarvoctl(12, 2).find("[32768,0]"), std::string::npos);
}

#ifdef DEMOPROJECT_PATH
// What a new user gets from the demo project that tarvo-demoproject writes: "Получить" on each
// of its tables shows the instrument's registers. With TARVO_SHOTS_DIR set, a picture of the
// settings form after the reads is saved there.
TEST_F(TablesOnRealServer, TheDemoProjectsTablesShowTheInstrumentsRegisters) {
  Create();
  const std::string demo = rig.Path("demo.vpr");
  // Builds the demo project with the same tool a new user gets it from.
  ASSERT_EQ(tarvo::testing::RunToEnd(DEMOPROJECT_PATH, {demo}), 0);
  ASSERT_TRUE(rig.Mount().OpenProject(demo));
  SetConnectA()->trigger();
  ASSERT_TRUE(PumpUntil([&] { return rig.form->PanelText(2) == "Канал связи открыт"; }));
  const auto forms = rig.Mount().WorkForms();
  ASSERT_EQ(forms.size(), 2u);
  ASSERT_EQ(forms[0]->Frames().size(), 1u);
  ASSERT_EQ(forms[1]->Frames().size(), 2u);
  auto table = [&](std::size_t form, std::size_t frame) -> TRegisterTableFrame& {
    return static_cast<TRegisterTableFrame&>(*forms[form]->Frames()[frame]);
  };
  // Reads every table of the demo, in order: the only table of the first form, then both tables of
  // the second.
  for (auto [w, f] : {std::pair{0, 0}, {1, 0}, {1, 1}}) {
    TRegisterTableFrame& t = table(w, f);
    ASSERT_TRUE(t.ReadButton()->isEnabled()) << t.Caption();
    ASSERT_TRUE(Press(t, t.ReadButton())) << t.Caption();
    EXPECT_EQ(rig.form->PanelText(3), "Команда выполнена успешно") << t.Caption();
  }
  const std::vector<std::string> live = Cells(table(0, 0));
  // Only the cells from the third one on are compared.
  EXPECT_EQ(std::vector<std::string>(live.begin() + 2, live.end()),
            (std::vector<std::string>{"2", "3", "$0004"}));
  EXPECT_EQ(Cells(table(1, 0)), (std::vector<std::string>{"0.1", "Авто", "03/01/70 06:36:52"}));
  EXPECT_EQ(Cells(table(1, 1)), (std::vector<std::string>{"6", "0", "100"}));

  // The screenshot is taken only when the variable is set and not empty, so ordinary runs write no
  // files.
  if (const char* dir = std::getenv("TARVO_SHOTS_DIR"); dir && *dir) {
    QDir().mkpath(dir);
    rig.Mount().ActivateForm(*forms[1]);
    rig.Mount().resize(760, 330);
    rig.Mount().show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.Mount().grab().save(QDir(dir).filePath("pelagon-demo-read.png")));
  }
}

#endif

}  // namespace
}  // namespace tarvo::viewer
