#pragma once
// The main window with its data module, project window and an in-memory library, for tests:
// a temporary program folder, scripted dialogs, a recorder on the project's link-point channel
// and a test frame that logs what reaches it.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini/IniFile.h"
#include "platform/storage/CompoundFile.h"
#include "viewer/frames/BaseFrame.h"
#include "viewer/model/DocStream.h"
#include "viewer/project/MainDM.h"
#include "viewer/project/MainForm.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/forms/ProjectLibrary.h"
#include "viewer/project/forms/WorkForm.h"
#include "viewer/project/forms/testing/ScriptedDialogs.h"

namespace tarvo::viewer::testing {

// A frame that claims the query identifiers it is given and logs the link state broadcasts
// and the answers it gets into a log shared with the rest of the test.
class TLogFrame : public TBaseFrame {
 public:
  TLogFrame(IFrameHost& host, std::string name, std::vector<std::int32_t> claims,
            std::vector<std::string>& log)
      : TBaseFrame(host, 1), FName(std::move(name)), FClaims(std::move(claims)), FLog(log) {}

  bool IsOwnQuery(std::int32_t qid) const override {
    return std::find(FClaims.begin(), FClaims.end(), qid) != FClaims.end();
  }
  void UpdateControls() override { FLog.push_back(FName + " update"); }
  void ExchangeResult(std::int32_t qid, std::int32_t mbAddr, const std::string& text,
                      std::int32_t result, const Variant& value, std::int32_t fun) override {
    FLog.push_back(FName + " answer " + std::to_string(qid));
    LastAddr = mbAddr;
    LastText = text;
    LastResult = result;
    LastValue = value;
    LastFunction = fun;
  }

  std::int32_t LastAddr = -1, LastResult = -1, LastFunction = -1;
  std::string LastText;
  Variant LastValue;

 private:
  std::string FName;
  std::vector<std::int32_t> FClaims;
  std::vector<std::string>& FLog;
};

// The in-memory library, counting when the program reads and writes it.
struct TCountingLibrary : TMemoryLibrary {
  int Loads = 0, Saves = 0;
  void LoadLibrary() override { ++Loads; }
  void SaveLibrary() override { ++Saves; }
};

// Writes a project without forms that any loader of the current format reads.
inline void WriteEmptyProject(const std::string& path) {
  CompoundFile file = CompoundFile::Create(path);
  TDocStream version;
  version.WriteString("PGNVer4");
  version.SaveTo(file.Root(), "Version");
  TDocStream().SaveTo(file.Root(), "Connection");
  TDocStream mount;
  for (std::int32_t v : {10, 10, 400, 300}) mount.WriteInteger(v);
  mount.WriteByte(1);
  mount.WriteInteger(0);
  mount.SaveTo(file.Root(), "MountForm");
  file.Save();
}

struct ShellRig {
  // settings: lines of Pelagon.ini written before the window reads it.
  explicit ShellRig(IServerConnector& connector,
                    std::vector<std::string> dbusDirs = {TYPELIB_DIR}) {
    EXPECT_TRUE(dir.isValid());
    folder = dir.path().toStdString();
    dm = std::make_unique<TMainDM>(connector, dialogs, std::move(dbusDirs));
  }
  ~ShellRig() {
    channel.Detach();
    form.reset();
    dm.reset();
  }

  IniFile Ini() const { return IniFile(folder + "/Pelagon.ini"); }
  std::string Path(const std::string& name) const { return folder + "/" + name; }

  // Builds the window (after the test has written its settings).
  TMainForm& Create() {
    auto lib = std::make_unique<TCountingLibrary>();
    library = lib.get();
    library->Categories().resize(1);
    form = std::make_unique<TMainForm>(*dm, dialogs, folder, std::move(lib));
    channel.Attach(&form->MountForm().EventSender());
    channel.OnReceive = [this](const TTransmitData& d) {
      std::string v;
      try {
        v = d.Value.ToString();
      } catch (...) {
        v = "?";
      }
      log.push_back("(" + std::to_string(d.Index) + "," + std::to_string(d.Kind) + "," + v + ")");
    };
    return *form;
  }

  TMountForm& Mount() { return form->MountForm(); }

  // A work form of the open project with test frames.
  TWorkForm& AddWorkForm(std::vector<std::pair<std::string, std::vector<std::int32_t>>> frames) {
    auto* work = dynamic_cast<TWorkForm*>(Mount().NewForm(0));
    EXPECT_NE(work, nullptr);
    for (auto& [name, claims] : frames)
      work->AddFrame(std::make_unique<TLogFrame>(*work, name, claims, log));
    return *work;
  }
  TLogFrame& Frame(TWorkForm& work, std::size_t i) {
    return static_cast<TLogFrame&>(*work.Frames().at(i));
  }

  QTemporaryDir dir;
  std::string folder;
  ScriptedDialogs dialogs;
  std::unique_ptr<TMainDM> dm;
  TCountingLibrary* library = nullptr;
  std::unique_ptr<TMainForm> form;
  std::vector<std::string> log;
  TEventReceiver channel;
};

}  // namespace tarvo::viewer::testing
