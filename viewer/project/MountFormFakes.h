#pragma once
// Test doubles around the project window: a shell that records what the project window asks of
// it, a test frame registered in the frame factory, and a subscriber on the project channel.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini/IniFile.h"
#include "viewer/frames/BaseFrame.h"
#include "viewer/model/DocStream.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/ProjectShell.h"
#include "viewer/project/forms/BaseForm.h"
#include "viewer/project/forms/OptionDlg.h"
#include "viewer/project/forms/WorkForm.h"
#include "viewer/project/forms/testing/ScriptedDialogs.h"

namespace tarvo::viewer::testing {

class FakeProjectShell : public IProjectShell {
 public:
  FakeProjectShell() : Ini(QDir(Folder.path()).filePath("Pelagon.ini").toStdString()) {}

  QTemporaryDir Folder;
  IniFile Ini;
  ScriptedDialogs Script;
  TOptionDlg OptionDialog;
  bool IsConnected = false;
  bool AutoConnect = false;
  bool OpenedFromDevice = false;
  bool ProjectActions = false;
  bool ShowsModified = false;
  std::string MainCaption = "none";
  std::map<TShellAction, bool> Enabled{{TShellAction::SetConnect, true},
                                       {TShellAction::ConnProp, true},
                                       {TShellAction::SaveConfig, false},
                                       {TShellAction::LoadConfig, true}};
  std::map<int, std::string> Panels{{2, "Канал связи закрыт"}, {3, "OK"}};
  QRect MainRect;
  // Calls in order: "connect", "disconnect", "exec:<action>", "recent", "restore-main",
  // "connection-stream".
  std::vector<std::string> Calls;

  std::string Path(const std::string& name) const {
    return QDir(Folder.path()).filePath(QString::fromStdString(name)).toStdString();
  }

  void SetMainCaption(const std::string& projectFile) override { MainCaption = projectFile; }
  void RebuildRecentMenu() override { Calls.push_back("recent"); }
  void UpdateActions() override {}
  void SetProjectActionsEnabled(bool enabled) override { ProjectActions = enabled; }
  void ModifiedChanged(bool modified) override { ShowsModified = modified; }
  bool Connected() const override { return IsConnected; }
  void Connect() override {
    Calls.push_back("connect");
    IsConnected = true;
  }
  void Disconnect() override {
    Calls.push_back("disconnect");
    IsConnected = false;
  }
  bool AutoConnectOnOpen() const override { return AutoConnect; }
  TOptionDlg& Options() override { return OptionDialog; }
  bool TakeOpenedFromDevice() override { return std::exchange(OpenedFromDevice, false); }
  void RestoreMainPlacement() override { Calls.push_back("restore-main"); }
  void ReadConnectionStream(TDocStream&) override { Calls.push_back("connection-stream"); }
  std::string PanelText(int index) const override {
    auto it = Panels.find(index);
    return it == Panels.end() ? std::string() : it->second;
  }
  void ExecuteAction(TShellAction action) override {
    Calls.push_back("exec:" + std::to_string(static_cast<int>(action)));
  }
  bool ActionEnabled(TShellAction action) const override { return Enabled.at(action); }
  TModbusMaster* Master() const override { return nullptr; }
  IUserDialogs& Dialogs() override { return Script; }
  IniFile& Settings() override { return Ini; }
  std::string ProgramFolder() const override { return Folder.path().toStdString(); }
  QRect MainWindowRect() const override { return MainRect; }
};

// A frame of its own kind: stores a text, records the format version it was read with, and
// can be told to fail while it is written or to run something while it is read.
class TestFrame : public TBaseFrame {
 public:
  static constexpr std::uint8_t kKind = 100;
  static inline std::function<void()> OnLoad;  // runs inside LoadFromStream
  static inline std::vector<std::int32_t> VersionsSeen;

  explicit TestFrame(IFrameHost& host) : TBaseFrame(host, kKind) {}

  bool FailSave = false;
  std::string Text;

  void SaveToStream(TDocStream& stream) const override {
    if (FailSave) throw std::runtime_error("the frame cannot be written");
    TBaseFrame::SaveToStream(stream);
    stream.WriteString(Text);
  }
  void LoadFromStream(TDocStream& stream) override {
    VersionsSeen.push_back(Host.FileVersion());
    TBaseFrame::LoadFromStream(stream);
    Text = stream.ReadString();
    if (OnLoad) OnLoad();
  }

  static void Register() {
    TFrameFactory::Register(kKind, [](IFrameHost& host) -> std::unique_ptr<TBaseFrame> {
      return std::make_unique<TestFrame>(host);
    });
    OnLoad = nullptr;
    VersionsSeen.clear();
  }
};

// What the project channel sent, as (index, kind, value text).
struct SentRecord {
  std::int32_t Index;
  int Kind;
  std::string Value;
  bool operator==(const SentRecord&) const = default;
};

inline void PrintTo(const SentRecord& r, std::ostream* os) {
  *os << "(" << r.Index << ", " << r.Kind << ", \"" << r.Value << "\")";
}

class ChannelProbe {
 public:
  explicit ChannelProbe(TEventSender& channel) {
    FReceiver.OnReceive = [this](const TTransmitData& d) {
      Sent.push_back({d.Index, d.Kind, d.Value.ToString()});
    };
    FReceiver.Attach(&channel);
  }
  void Ask(std::int32_t index, std::uint8_t kind, const Variant& value = Variant()) {
    TTransmitData d;
    d.Index = index;
    d.Kind = kind;
    d.Value = value;
    FReceiver.Raise(d);
  }
  // The (-1, 12, code) notifications, in order.
  std::vector<int> Notifications() const {
    std::vector<int> out;
    for (const SentRecord& r : Sent)
      if (r.Index == -1 && r.Kind == 12) out.push_back(std::stoi(r.Value));
    return out;
  }
  std::vector<SentRecord> Sent;

 private:
  TEventReceiver FReceiver;
};

// A project window on a fake shell, with helpers that build and save small projects.
class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestFrame::Register();
    Mount = std::make_unique<TMountForm>(Shell);
  }
  void TearDown() override {
    Mount.reset();
    TFrameFactory::Unregister(TestFrame::kKind);
    TestFrame::OnLoad = nullptr;
  }

  // A work form (docked when asked) holding one test frame with the given text.
  TWorkForm& AddWorkForm(bool docked = true, const std::string& text = "frame") {
    auto* wf = dynamic_cast<TWorkForm*>(Mount->NewForm(kWorkFormKind));
    EXPECT_NE(wf, nullptr);
    auto frame = std::make_unique<TestFrame>(*wf);
    frame->Text = text;
    wf->AddFrame(std::move(frame));
    if (docked) Mount->DockForm(*wf);
    return *wf;
  }

  // Saves the current forms as a project file and opens it, so that the window holds a project.
  std::string SaveAndOpen(const std::string& name) {
    const std::string path = Shell.Path(name);
    EXPECT_TRUE(Mount->SaveProject(path));
    EXPECT_TRUE(Mount->OpenProject(path));
    return path;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  FakeProjectShell Shell;
  std::unique_ptr<TMountForm> Mount;
};

}  // namespace tarvo::viewer::testing
