// Writing the project file (*.vpr). The whole document is built in memory and written in one
// step that replaces the old file only when the new one is complete, so a save that fails on
// the way leaves the previous file as it was.
#include <filesystem>
#include <string>

#include "platform/storage/CompoundFile.h"
#include "viewer/model/DocStream.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/ProjectFile.h"
#include "viewer/project/ProjectShell.h"
#include "viewer/project/forms/BaseForm.h"
#include "viewer/project/forms/OptionDlg.h"
#include "viewer/project/forms/UserDialogs.h"

namespace tarvo::viewer {

namespace {

std::string CreateStreamError(const std::string& name) {
  return "Невозможно создать поток '" + name + "' при записи в файл";
}

// Runs one step of the save; any failure becomes the step's own message.
template <typename Fn>
void Step(const std::string& message, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    throw EProjectFileError(message);
  }
}

bool CanCreate(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (p.filename().empty() || std::filesystem::is_directory(p, ec)) return false;
  const std::filesystem::path dir = p.parent_path().empty() ? "." : p.parent_path();
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace

bool TMountForm::SaveProject(const std::string& file) {
  if (FLoading) {
    RunAfterLoad([this, file] { SaveProject(file); });
    return false;
  }
  IUserDialogs& dialogs = FShell.Dialogs();
  if (!CanCreate(file)) {
    dialogs.ShowError("Невозможно создать файл " + file);
    return false;
  }
  try {
    CompoundFile doc = CompoundFile::Create(file);
    Storage& root = doc.Root();
    Step(CreateStreamError("Version"), [&] {
      TDocStream s;
      s.WriteString(kProjectVersionTag);
      s.SaveTo(root, "Version");
    });
    Step(CreateStreamError("Connection"), [&] { TDocStream().SaveTo(root, "Connection"); });
    if (FShell.Options().SaveWinParams())
      Step(CreateStreamError("MainWindow"), [&] { TDocStream().SaveTo(root, "MainWindow"); });
    if (FShell.Options().SaveProgParams())
      Step(CreateStreamError("Option"), [&] {
        TDocStream s;
        FShell.Options().WriteOptions(s);
        s.SaveTo(root, "Option");
      });
    Step(CreateStreamError("MountForm"), [&] {
      const bool maximized = isMaximized();
      const QRect r = maximized && !normalGeometry().isNull() ? normalGeometry() : geometry();
      TDocStream s;
      s.WriteInteger(r.left());
      s.WriteInteger(r.top());
      s.WriteInteger(r.width());
      s.WriteInteger(r.height());
      s.WriteByte(maximized ? 0 : 1);
      s.WriteInteger(static_cast<std::int32_t>(FForms.size()));
      s.SaveTo(root, "MountForm");
    });
    for (std::size_t i = 0; i < FForms.size(); ++i) {
      const std::string name = "W" + std::to_string(i);
      Storage* ws = nullptr;
      Step("Невозможно создать хранилище '" + name + "' при записи в файл",
           [&] { ws = &root.CreateStorage(name); });
      // What the form itself fails to write is a write error of the file.
      TDocStream s(std::string{}, ws);
      FForms[i]->SaveToStream(s);
      Step(CreateStreamError(name + "\\Data"), [&] { s.SaveTo(*ws, "Data"); });
    }
    Step(CreateStreamError("CustomFormat"), [&] {
      TDocStream s;
      const auto archive = ArchiveFormat.ToBytes();
      const auto graph = GraphFormat.ToBytes();
      s.Write(archive.data(), archive.size());
      s.Write(graph.data(), graph.size());
      s.SaveTo(root, "CustomFormat");
    });
    doc.Save();
  } catch (const EProjectFileError& e) {
    dialogs.ShowError(e.what());
    return false;
  } catch (...) {
    dialogs.ShowError("Ошибка записи файла " + file);
    return false;
  }
  SetModified(false);
  return true;
}

}  // namespace tarvo::viewer
