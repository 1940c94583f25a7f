// tarvo-demoproject OUT.vpr: writes a demo project for the viewer with the viewer's own classes
// (the main window, the project window and work forms), so the file is exactly what the viewer
// itself saves. No server is needed: the demo never opens a link.

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "common/Version.h"
#include "viewer/project/MainDM.h"
#include "viewer/project/MainForm.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/forms/ProjectLibrary.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"
#include "viewer/frames/RegisterTableFrame.h"
#include "viewer/model/DataType.h"
#include "viewer/model/ValueConv.h"

namespace tarvo::viewer {
namespace {

// No server: the demo is written without a link.
class NoServer : public IServerConnector {
 public:
  std::unique_ptr<ITransportServer> CreateTransport(std::uint8_t, const std::string&, StateHandler,
                                                    GoneHandler) override {
    throw std::runtime_error("the demo writer opens no link");
  }
  std::unique_ptr<IMasterServer> CreateMaster(std::uint8_t, const std::string&, ExchangeHandler,
                                              GoneHandler) override {
    throw std::runtime_error("the demo writer opens no link");
  }
};

// Every box the classes would show goes to stderr; questions are answered as a script would.
class ConsoleDialogs : public IUserDialogs {
 public:
  bool Failed = false;
  void ShowMessage(const std::string& text) override { std::cerr << text << "\n"; }
  void ShowError(const std::string& text) override {
    std::cerr << "tarvo-demoproject: " << text << "\n";
    Failed = true;
  }
  TMsgResult Ask(const std::string&, TMsgButtons buttons, TMsgIcon) override {
    return buttons == TMsgButtons::YesNoCancel || buttons == TMsgButtons::YesNo ? TMsgResult::No
                                                                                : TMsgResult::OK;
  }
  std::optional<std::string> OpenFile(const TFileDialogSpec&) override { return std::nullopt; }
  std::optional<std::string> SaveFile(const TFileDialogSpec&) override { return std::nullopt; }
  int Exec(QDialog&) override { return 0; }
};

struct FormSetup {
  const char* Caption;
  std::int32_t Address;
  std::int32_t ResponceTime;
  std::int32_t Retry;
  std::int32_t Period;
};

// The work forms of the demo, in tab order.
constexpr FormSetup kForms[] = {
    {"Текущие значения", 1, 1000, 3, 1000},
    {"Настройки прибора", 1, 1000, 3, 5000},
};

TDataUnit Unit(std::int32_t item, const char* name, std::uint8_t type, std::uint8_t code = 0,
               const char* units = "") {
  TDataUnit u;
  u.ItemIndex = item;
  u.Name = name;
  u.FrmtType = type;
  u.FrmtCode = code;
  u.Units = units;
  return u;
}

// A description of items of the given types (zero defaults) shown by the given units.
TDataType Description(const std::vector<VarType>& items, std::vector<TDataUnit> units,
                      bool writable) {
  TDataType d;
  d.ItemCount = static_cast<std::int32_t>(items.size());
  d.Empty = items.empty();
  d.Writable = writable;
  std::vector<Variant> codes, defaults;
  for (VarType t : items) {
    codes.push_back(Variant(static_cast<std::int32_t>(t)));
    defaults.push_back(CastValue(Variant(std::int32_t{0}), t));
  }
  d.ItemTypes = items.size() == 1 ? codes[0] : Variant(SafeArray::Of(VT_I4, codes));
  d.DefaultValues = items.size() == 1 ? defaults[0] : Variant(SafeArray::Of(VT_VARIANT, defaults));
  d.DataUnits = std::move(units);
  return d;
}

// A register table on the form: kind 5 or 7, its caption, height and table.
void AddTable(TWorkForm& form, std::uint8_t kind, const char* caption, int height,
              const TDataType& data, std::uint32_t address, bool split = false,
              std::vector<std::int32_t> itemAddresses = {}) {
  std::unique_ptr<TBaseFrame> frame = TFrameFactory::Create(kind, form);
  auto* table = dynamic_cast<TRegisterTableFrame*>(frame.get());
  if (!table) throw std::runtime_error("no register table of kind " + std::to_string(kind));
  table->SetCaption(caption);
  // Wide enough for the names and calendar texts of the table.
  table->resize(720, height);
  table->Grid()->setColumnWidth(0, 130);
  table->Grid()->setColumnWidth(1, 150);
  table->Grid()->setColumnWidth(2, 50);
  table->SetTable(data, address, split, std::move(itemAddresses));
  form.AddFrame(std::move(frame));
}

// The frames for tarvo-devsim's built-in map: input registers 0 (seconds since start), 1 (a
// sine 0 ... 2000) and 2 ... counting up; holding registers 0 ... 9 (1 ... 10, writable),
// 10 ... 99 (0, writable) and 100 ... 199 (read-only).
void AddFrames(TWorkForm& form, std::size_t index) {
  if (index == 0) {
    TDataUnit sine = Unit(1, "Синус", 3, 12, "В");
    sine.UseFormula = true;
    sine.ReadFormula = "r/1000";
    AddTable(form, kFrameROStruct, "Входные регистры 0-4", 140,
             Description({VT_UI2, VT_UI2, VT_UI2, VT_UI2, VT_UI2},
                         {Unit(0, "Время работы", 3, 46), sine, Unit(2, "Счётчик 2", 0),
                          Unit(3, "Счётчик 3", 0), Unit(4, "Код 4", 1)},
                         false),
             0);
    return;
  }
  TDataUnit setpoint = Unit(0, "Уставка", 3, 10, "°C");
  setpoint.UseFormula = true;
  setpoint.ReadFormula = "r/10";
  setpoint.WriteFormula = "w*10";
  TDataUnit mode = Unit(1, "Режим", 4);
  mode.EnumNames = {"Выключен", "Стоп", "Авто", "Ручной", "Сервис"};
  AddTable(form, kFrameStruct, "Регистры хранения 0-3", 100,
           Description({VT_UI2, VT_UI2, VT_UI4},
                       {setpoint, mode, Unit(2, "Время прибора", 3, 32)}, true),
           0);
  AddTable(form, kFrameStruct, "Отдельные регистры 5, 20, 100", 100,
           Description({VT_I2, VT_UI2, VT_UI2},
                       {Unit(0, "Смещение", 0), Unit(1, "Параметр 20", 0),
                        Unit(2, "Только чтение", 0)},
                       true),
           5, true, {5, 20, 100});
}

int Write(const std::string& out) {
  QTemporaryDir folder;  // the writer's own settings: the user's are not touched
  if (!folder.isValid()) {
    std::cerr << "tarvo-demoproject: no temporary folder\n";
    return 1;
  }
  NoServer server;
  ConsoleDialogs dialogs;
  TMainDM dm(server, dialogs);
  TMainForm main(dm, dialogs, folder.path().toStdString());
  TMountForm& project = main.MountForm();
  for (const FormSetup& setup : kForms) {
    auto* form = dynamic_cast<TWorkForm*>(project.NewForm(0));
    if (!form) {
      std::cerr << "tarvo-demoproject: no work form\n";
      return 1;
    }
    form->SetCaption(setup.Caption);
    form->SetMBAddr(setup.Address);
    form->SetResponceTime(setup.ResponceTime);
    form->SetRetry(setup.Retry);
    form->SetPeriod(setup.Period);
    try {
      AddFrames(*form, static_cast<std::size_t>(&setup - kForms));
    } catch (const std::exception& e) {
      std::cerr << "tarvo-demoproject: " << e.what() << "\n";
      return 1;
    }
    if (!project.IsDocked(*form)) form->ToggleDock();
  }
  if (!project.SaveProject(out) || dialogs.Failed) return 1;
  std::cout << out << "\n";
  return 0;
}

}  // namespace
}  // namespace tarvo::viewer

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << tarvo::VersionText("tarvo-demoproject");
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    const bool help = argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help");
    (help ? std::cout : std::cerr)
        << "Usage: tarvo-demoproject OUT.vpr | --help | --version\n"
           "Writes a demo project for Pelagon: work forms for the simulated instrument\n"
           "tarvo-devsim (address 1) with register tables of its built-in map: input\n"
           "registers 0-4; holding registers 0-3 (a formula, an enumeration, a device time);\n"
           "holding registers 5, 20 and 100 requested one by one.\n"
           "Open it with Pelagon OUT.vpr, or run ./run.sh viewer.\n";
    return help ? 0 : 2;
  }
  const std::string out = std::filesystem::absolute(argv[1]).lexically_normal().string();
  // The classes are windows; nothing is shown, so no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The windowless platform's own notes (size hints, runtime folder) are not the user's concern.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << msg.toStdString() << "\n";
  });
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  return tarvo::viewer::Write(out);
}
