#pragma once
// IUserDialogs for tests: every box, file dialog and modal dialog is recorded, and answered
// from a script. A box, file dialog or modal dialog that the script did not expect fails the
// test and is answered as cancelled.

#include <gtest/gtest.h>

#include <QDialog>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/project/forms/UserDialogs.h"

namespace tarvo::viewer::testing {

class ScriptedDialogs : public IUserDialogs {
 public:
  struct Shown {
    std::string Kind;  // "message", "error", "ask", "open", "save", "exec"
    std::string Text;  // the text, the dialog's title, or the dialog's objectName
  };

  // Answers for Ask, file names (none = cancelled) for OpenFile/SaveFile, and what to do with
  // a modal dialog (set its controls, return Accepted or Rejected), each taken in order.
  std::deque<TMsgResult> Answers;
  std::deque<std::optional<std::string>> Files;
  std::deque<std::function<int(QDialog&)>> Dialogs;
  std::vector<Shown> Log;

  void ShowMessage(const std::string& text) override { Log.push_back({"message", text}); }
  void ShowError(const std::string& text) override { Log.push_back({"error", text}); }
  TMsgResult Ask(const std::string& text, TMsgButtons buttons, TMsgIcon) override {
    Log.push_back({"ask", text});
    if (Answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Cancel;
    }
    TMsgResult r = Answers.front();
    Answers.pop_front();
    return r;
  }
  std::optional<std::string> OpenFile(const TFileDialogSpec& spec) override {
    return File("open", spec);
  }
  std::optional<std::string> SaveFile(const TFileDialogSpec& spec) override {
    return File("save", spec);
  }
  int Exec(QDialog& dialog) override {
    Log.push_back({"exec", dialog.objectName().toStdString()});
    if (Dialogs.empty()) {
      ADD_FAILURE() << "unexpected dialog: " << dialog.objectName().toStdString();
      return QDialog::Rejected;
    }
    auto step = std::move(Dialogs.front());
    Dialogs.pop_front();
    return step(dialog);
  }

  // The texts shown as messages and errors, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Shown& s : Log)
      if (s.Kind == "message" || s.Kind == "error") out.push_back(s.Text);
    return out;
  }
  std::vector<TFileDialogSpec> FileSpecs;

 private:
  std::optional<std::string> File(const char* kind, const TFileDialogSpec& spec) {
    Log.push_back({kind, spec.Title});
    FileSpecs.push_back(spec);
    if (Files.empty()) {
      ADD_FAILURE() << "unexpected file dialog: " << spec.Title;
      return std::nullopt;
    }
    auto r = Files.front();
    Files.pop_front();
    return r;
  }
};

}  // namespace tarvo::viewer::testing
