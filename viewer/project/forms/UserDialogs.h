#pragma once
// Every message box, file dialog and modal dialog of the viewer goes through this interface, so
// that tests script the user's answers instead of clicking.

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "viewer/client/ServerLink.h"

class QDialog;
class QString;
class QWidget;

namespace tarvo::viewer {

enum class TMsgButtons { OK, OKCancel, YesNo, YesNoCancel };
// Closing a box without a button counts as Cancel (No for a box without Cancel).
enum class TMsgResult { OK, Cancel, Yes, No };
enum class TMsgIcon { Information, Warning, Error, Question };

struct TFileDialogSpec {
  std::string Title;
  std::string Filter;      // "Файл данных|*.vpr"
  std::string Folder;      // where the dialog starts
  std::string DefaultExt;  // "vpr"
  std::string FileName;    // proposed name
};

class IUserDialogs : public IMessageSink {
 public:
  // An information box with OK.
  void ShowMessage(const std::string& text) override = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual TMsgResult Ask(const std::string& text, TMsgButtons buttons,
                         TMsgIcon icon = TMsgIcon::Question) = 0;
  // The chosen file, or none when the user cancelled.
  virtual std::optional<std::string> OpenFile(const TFileDialogSpec& spec) = 0;
  virtual std::optional<std::string> SaveFile(const TFileDialogSpec& spec) = 0;
  // Runs a dialog modally; QDialog::Accepted or Rejected.
  virtual int Exec(QDialog& dialog) = 0;
};

// The real boxes and dialogs, parented to a window of the caller's choice.
class QtUserDialogs : public IUserDialogs {
 public:
  explicit QtUserDialogs(QWidget* parent = nullptr) : FParent(parent) {}
  void SetParent(QWidget* parent) { FParent = parent; }
  // The boxes' caption: the application's title (the program's name until one is set).
  void SetTitle(std::string title) { FTitle = std::move(title); }
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  TMsgResult Ask(const std::string& text, TMsgButtons buttons, TMsgIcon icon) override;
  std::optional<std::string> OpenFile(const TFileDialogSpec& spec) override;
  std::optional<std::string> SaveFile(const TFileDialogSpec& spec) override;
  int Exec(QDialog& dialog) override;

 private:
  QString Caption() const;
  QWidget* FParent;
  std::string FTitle;
};

}  // namespace tarvo::viewer
