/*
 * Stands in for the form host in form tests. Docking, page showing, activation, modification and
 * close requests are stored in public fields that tests read back, and tests set the link state
 * and file version directly. The project channel, dialogs and settings file are members handed out
 * by reference. Query identifiers are computed from the frames of the forms listed in WorkForms
 * plus any reserved ones, so a test must list a form there for its frames to count, and remove it
 * before that form is destroyed.
 */
#pragma once
// IFormHost for form tests: records docking, activation and modification, keeps the project's
// channel, and hands out query identifiers over the work forms it is told about.

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "platform/ini/IniFile.h"
#include "viewer/project/forms/FormHost.h"
#include "viewer/project/forms/WorkForm.h"
#include "viewer/project/forms/testing/ScriptedDialogs.h"

namespace tarvo::viewer::testing {

class FakeFormHost : public IFormHost {
 public:
  // The settings file lives inside the temporary folder, which works only because Folder is
  // declared before Ini and so is constructed first.
  FakeFormHost()
      : Ini(std::make_unique<IniFile>(QDir(Folder.path()).filePath("Pelagon.ini").toStdString())) {}

  void DockForm(TBaseForm& form) override {
    Docked.insert(&form);
    ++DockCalls;
  }
  void UndockForm(TBaseForm& form) override {
    Docked.erase(&form);
    ++UndockCalls;
  }
  bool IsDocked(const TBaseForm& form) const override {
    // The set holds non-const pointers, so the const form is cast only to look it up; nothing is
    // changed through it.
    return Docked.count(const_cast<TBaseForm*>(&form)) != 0;
  }
  void ShowPageOf(TBaseForm& form) override { PagesShown.push_back(&form); }
  void ActivateForm(TBaseForm& form) override { Activated.push_back(&form); }
  TEventSender& ProjectChannel() override { return Project; }
  bool Connected() const override { return Link; }
  void SetModified(bool modified) override { Modified = modified; }
  void CloseProjectLater() override { ++CloseRequests; }
  std::int32_t FileVersion() const override { return Version; }
  // Rebuilt on every call from the frames currently held by the listed work forms, so identifiers
  // already taken or reserved are never handed out twice.
  std::int32_t NewQueryID() const override {
    std::vector<const TBaseFrame*> frames;
    for (const TWorkForm* f : WorkForms)
      for (const auto& fr : f->Frames()) frames.push_back(fr.get());
    return viewer::NewQueryID(frames, Reserved);
  }
  void ReserveQueryIDs(const std::vector<std::int32_t>& ids) override {
    Reserved.insert(ids.begin(), ids.end());
  }
  TModbusMaster* Master() const override { return nullptr; }
  void RememberLinkParams(std::int32_t, std::int32_t, std::int32_t) override {}
  IUserDialogs& Dialogs() override { return Boxes; }
  IniFile& Settings() override { return *Ini; }

  QTemporaryDir Folder;
  std::unique_ptr<IniFile> Ini;
  ScriptedDialogs Boxes;
  TEventSender Project;
  bool Link = false;
  bool Modified = false;
  int CloseRequests = 0;
  std::int32_t Version = 7;
  std::set<TBaseForm*> Docked;
  int DockCalls = 0;
  int UndockCalls = 0;
  std::vector<TBaseForm*> PagesShown;
  std::vector<TBaseForm*> Activated;
  std::vector<const TWorkForm*> WorkForms;
  std::set<std::int32_t> Reserved;
};

}  // namespace tarvo::viewer::testing
