// Opening, reading and closing the project file (*.vpr).
#include <QCoreApplication>
#include <QEventLoop>
#include <QTabWidget>

#include <filesystem>
#include <span>
#include <string>

#include "platform/ini/IniFile.h"
#include "platform/storage/CompoundFile.h"
#include "viewer/project/forms/Placement.h"
#include "viewer/model/DocStream.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/ProjectFile.h"
#include "viewer/project/ProjectShell.h"
#include "viewer/project/forms/FormFactory.h"
#include "viewer/project/forms/OptionDlg.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace {

std::string OpenStreamError(const std::string& name) {
  return "Невозможно открыть поток '" + name + "' при чтении файла";
}
std::string StreamError(const std::string& name) {
  return "Ошибка в потоке '" + name + "' при чтении файла";
}

// The error_code overload makes a missing path or an access failure return false instead of
// throwing, and a directory never counts as a file.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// During a load the open is queued and false is returned. With no path, a dialog opens in the
// folder of the newest recent file, or the program folder if there is none. FOpening stops
// LoadProject from running queued requests itself, so they run only after the connect and the open
// notification. The throw path resets the flag and runs them too.
bool TMountForm::OpenProject(std::optional<std::string> file) {
  if (FLoading) {
    RunAfterLoad([this, file] { OpenProject(file); });
    return false;
  }
  if (!file) {
    const std::string last = FShell.Settings().ReadString("FileProject", "FileName1", "");
    TFileDialogSpec spec;
    spec.Title = "Открытие проекта";
    spec.Filter = "Файл данных|*.vpr";
    spec.DefaultExt = "vpr";
    spec.Folder =
        last.empty() ? FShell.ProgramFolder() : std::filesystem::path(last).parent_path().string();
    file = FShell.Dialogs().OpenFile(spec);
    // A chosen path that does not exist returns false silently; only a path passed in gets the
    // not-found error below.
    if (!file || !FileExists(*file)) return false;
  }
  if (!FileExists(*file)) {
    FShell.Dialogs().ShowError("Файл \"" + *file + "\" не найден!");
    return false;
  }
  // A refused close (Cancel, or a failed save) stops the open and keeps the current project.
  if (!CloseProject()) return false;
  if (FShell.Connected()) FShell.Disconnect();
  FOpening = true;
  bool opened = false;
  try {
    opened = LoadProject(*file);
    if (opened) {
      FShell.SetProjectActionsEnabled(true);
      FShell.UpdateActions();
      if (FShell.AutoConnectOnOpen()) FShell.Connect();
      SendLinkNotify(0);
    }
  } catch (...) {
    FOpening = false;
    RunDeferred();
    throw;
  }
  FOpening = false;
  RunDeferred();
  return opened;
}

// Hides the window and sets FLoading, so requests delivered by the loader's processEvents calls
// are queued instead of freeing forms.
bool TMountForm::LoadProject(const std::string& file) {
  if (FLoading) {
    RunAfterLoad([this, file] { LoadProject(file); });
    return false;
  }
  if (!FProjectFile.empty() || !FForms.empty()) {
    if (!CloseProject()) return false;
  }
  hide();
  FLoading = true;
  bool opened = false;
  try {
    opened = ReadProjectFile(file);
  } catch (...) {
    // Nothing may leave a load with the window half-way: what was read so far stays.
    opened = !FProjectFile.empty();
  }
  // Every way out of the load ends it the same way.
  SetModified(false);
  FLoading = false;
  // FFileVersion holds the file's version only while reading, where it gates the CustomFormat
  // stream.
  FFileVersion = kCurrentFileVersion;
  // Fails only when nothing became the project, and then any partly created state is dropped
  // without asking.
  if (!opened) DropProject();
  ShowLoadedForms();
  // When called from OpenProject, queued requests wait until the open has finished.
  if (!FOpening) RunDeferred();
  return opened;
}

// Returns false only before SetProjectFile. After that it returns true, showing each error and
// either skipping the failing part or ending the form loop.
bool TMountForm::ReadProjectFile(const std::string& file) {
  IUserDialogs& dialogs = FShell.Dialogs();
  std::optional<CompoundFile> doc;
  try {
    doc.emplace(CompoundFile::Open(file));
  } catch (...) {
    dialogs.ShowError("Невозможно открыть файл " + file);
    return false;
  }
  Storage& root = doc->Root();
  if (!root.HasStream("Version")) {
    dialogs.ShowError(OpenStreamError("Version"));
    return false;
  }
  std::string tag;
  try {
    tag = TDocStream::OpenStream(root, "Version").ReadString();
  } catch (...) {
    tag.clear();  // a cut tag is no tag the viewer knows
  }
  // A tag the table does not know, including the empty one left by a failed read, gives -1 and
  // rejects the file.
  FFileVersion = ProjectVersionOfTag(tag);
  if (FFileVersion < 0) {
    dialogs.ShowError("Неверный формат файла " + file);
    return false;
  }
  if (!root.HasStream("MountForm")) {
    dialogs.ShowError(OpenStreamError("MountForm"));
    return false;
  }
  std::int32_t formCount = 0;
  try {
    TDocStream s = TDocStream::OpenStream(root, "MountForm");
    const std::int32_t left = s.ReadInteger();
    const std::int32_t top = s.ReadInteger();
    const std::int32_t width = s.ReadInteger();
    const std::int32_t height = s.ReadInteger();
    const bool normal = s.ReadByte() != 0;
    formCount = s.ReadInteger();
    // The stored geometry is applied only for sizes from 1 to 16384. A zero normal byte, which the
    // saver writes for a maximized window, maximizes.
    if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
      setWindowState(Qt::WindowNoState);
      setGeometry(StoredRect(left, top, width, height));
    }
    if (!normal) setWindowState(Qt::WindowMaximized);
  } catch (...) {
    dialogs.ShowError("Неизвестная ошибка чтения файла " + file);
    return false;
  }

  // From here on the file is the project, whatever its forms hold.
  SetProjectFile(file);
  try {
    // A count larger than what is stored ends at the first missing storage.
    for (std::int32_t i = 0; i < formCount; ++i) {
      const std::string name = "W" + std::to_string(i);
      if (!root.HasStorage(name)) {
        dialogs.ShowError("Невозможно открыть хранилище '" + name + "' при чтении файла");
        break;
      }
      Storage& ws = root.OpenStorage(name);
      if (!ws.HasStream("Data")) {
        dialogs.ShowError(OpenStreamError(name + "\\Data"));
        break;
      }
      try {
        TDocStream s = TDocStream::OpenStream(ws, "Data");
        std::uint8_t kind = s.ReadByte();
        // Any kind byte other than work or graph is loaded as a vision form.
        if (kind != kWorkFormKind && kind != kGraphFormKind) kind = kVisionFormKind;
        std::unique_ptr<TBaseForm> created = CreateForm(kind, *this);
        if (!created) throw EProjectFileError("no form of kind " + std::to_string(kind));
        TBaseForm* form = created.get();
        created->hide();
        // The form is added before LoadFromStream, so a form whose data fails to read stays in the
        // project as far as it got.
        FForms.push_back(std::move(created));
        form->LoadFromStream(s);
      } catch (...) {
        dialogs.ShowError(StreamError(name + "\\Data"));
      }
      // Requests that arrive now wait for the end of the load (RunAfterLoad).
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Runs on every form that was added, including those whose data failed.
    for (const auto& form : FForms) form->AfterLoad();

    // The stored connection is skipped when the shell reports the project as opened from the
    // device.
    if (!FShell.TakeOpenedFromDevice()) {
      if (!root.HasStream("Connection")) {
        dialogs.ShowError(OpenStreamError("Connection"));
        // A missing Connection stream returns at once, skipping the MainWindow, Option and
        // CustomFormat steps.
        return true;
      }
      try {
        TDocStream s = TDocStream::OpenStream(root, "Connection");
        FShell.ReadConnectionStream(s);
      } catch (...) {
        dialogs.ShowError(StreamError("Connection"));
      }
    }
    if (!root.HasStream("MainWindow")) {
      try {
        FShell.RestoreMainPlacement();
      } catch (...) {
        dialogs.ShowError(StreamError("MainWindow"));
      }
    }
    if (root.HasStream("Option")) {
      try {
        TDocStream s = TDocStream::OpenStream(root, "Option");
        FShell.Options().ReadOptions(s);
      } catch (...) {
        dialogs.ShowError(StreamError("Option"));
      }
    }
    if (FFileVersion >= 1 && root.HasStream("CustomFormat")) {
      TDocStream s = TDocStream::OpenStream(root, "CustomFormat");
      // The stream holds 2 * kSize bytes: the first half is the archive format and the second the
      // graph format. A read failure here falls to the outer catch.
      std::array<std::uint8_t, 2 * TCustomFormat::kSize> bytes{};
      s.Read(bytes.data(), bytes.size());
      ArchiveFormat = TCustomFormat::FromBytes(
          std::span<const std::uint8_t, TCustomFormat::kSize>(bytes.data(), TCustomFormat::kSize));
      GraphFormat = TCustomFormat::FromBytes(std::span<const std::uint8_t, TCustomFormat::kSize>(
          bytes.data() + TCustomFormat::kSize, TCustomFormat::kSize));
    }
  } catch (...) {
    dialogs.ShowError("Неизвестная ошибка чтения файла " + file);
  }
  return true;
}

// The first visible non-work form becomes active if none is yet. Then the forms on the current tab
// page are shown.
void TMountForm::ShowLoadedForms() {
  // Work forms show on their pages; the others take the visibility they stored.
  for (const auto& form : FForms) {
    if (form->FormKind() == kWorkFormKind) continue;
    form->setVisible(form->StoredVisible());
    if (form->StoredVisible() && !FActiveForm) FActiveForm = form.get();
  }
  if (FMainPC->count() > 0) {
    if (QWidget* page = FMainPC->currentWidget())
      for (const auto& form : FForms)
        if (form->parentWidget() == page) form->show();
  }
  UpdateWindowVisibility();
}

// Unlike CloseProject, this frees everything without asking, notifying or disconnecting.
void TMountForm::DropProject() {
  FreeForms();
  FProjectFile.clear();
  FShell.SetMainCaption("");
  setWindowTitle(QString());
  FShell.SetProjectActionsEnabled(false);
  FShell.UpdateActions();
  hide();
}

// During a load the close is queued and false is returned. With nothing open it returns true
// without a notification. Otherwise it sends notification 1 before asking, so a later Cancel still
// leaves that notification sent.
bool TMountForm::CloseProject() {
  if (FLoading) {
    RunAfterLoad([this] { CloseProject(); });
    return false;
  }
  if (FProjectFile.empty() && FForms.empty()) return true;
  SendLinkNotify(1);
  if (FModified) {
    const TMsgResult answer = FShell.Dialogs().Ask(
        "Сохранить изменения в проекте \"" + FProjectFile + "\"", TMsgButtons::YesNoCancel);
    if (answer == TMsgResult::Cancel) return false;
    // Unsaved work is never thrown away behind a failed save.
    if (answer == TMsgResult::Yes && !SaveProject(FProjectFile)) return false;
  }
  // An empty path leaves the recent list unchanged and clears the main caption.
  SetProjectFile("");
  FreeForms();
  hide();
  FActiveForm = nullptr;
  FShell.SetProjectActionsEnabled(false);
  FShell.UpdateActions();
  if (FShell.Connected()) FShell.Disconnect();
  SetModified(false);
  return true;
}

}  // namespace tarvo::viewer
