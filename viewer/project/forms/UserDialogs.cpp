/*
 * Implements the user dialogs on Qt widgets: message boxes for notices, errors and questions, and
 * file dialogs for opening and saving. Each dialog is parented to FParent and titled by Caption.
 * Strings are converted from UTF-8 by Q. Filters in pipe-separated form are converted to Qt's
 * filter syntax first. Ask maps the button set and icon to QMessageBox values, then maps the
 * pressed button back to a TMsgResult.
 */
#include "viewer/project/forms/UserDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace tarvo::viewer {
namespace {

QString Q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "Файл данных|*.vpr" → "Файл данных (*.vpr)", pairs separated by '|'.
QString QtFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList out;
  // Parts are read as label and pattern pairs, and a trailing label with no patterns is dropped.
  // For example, "A|*.a|B" gives only "A (*.a)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    // Qt separates patterns with spaces, so "*.vpr;*.bak" becomes "*.vpr *.bak".
    patterns.replace(';', ' ');
    out << parts[i] + " (" + patterns + ")";
  }
  // Qt separates whole filters with double semicolons.
  return out.join(";;");
}

}  // namespace

QString QtUserDialogs::Caption() const {
  // An empty title falls back to the application name.
  return FTitle.empty() ? QApplication::applicationName() : Q(FTitle);
}

void QtUserDialogs::ShowMessage(const std::string& text) {
  QMessageBox::information(FParent, Caption(), Q(text));
}

void QtUserDialogs::ShowError(const std::string& text) {
  QMessageBox::critical(FParent, Caption(), Q(text));
}

TMsgResult QtUserDialogs::Ask(const std::string& text, TMsgButtons buttons, TMsgIcon icon) {
  QMessageBox::StandardButtons set = QMessageBox::Ok;
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  switch (buttons) {
    case TMsgButtons::OK:
      set = QMessageBox::Ok;
      escape = QMessageBox::Ok;
      break;
    case TMsgButtons::OKCancel:
      set = QMessageBox::Ok | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
    case TMsgButtons::YesNo:
      set = QMessageBox::Yes | QMessageBox::No;
      escape = QMessageBox::No;
      break;
    case TMsgButtons::YesNoCancel:
      set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
  }
  QMessageBox::Icon qicon = QMessageBox::Question;
  switch (icon) {
    case TMsgIcon::Information:
      qicon = QMessageBox::Information;
      break;
    case TMsgIcon::Warning:
      qicon = QMessageBox::Warning;
      break;
    case TMsgIcon::Error:
      qicon = QMessageBox::Critical;
      break;
    case TMsgIcon::Question:
      qicon = QMessageBox::Question;
      break;
  }
  QMessageBox box(qicon, Caption(), Q(text), set, FParent);
  // Escape and the close button return this button, so it acts as the cautious answer.
  box.setEscapeButton(escape);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return TMsgResult::OK;
    case QMessageBox::Yes:
      return TMsgResult::Yes;
    case QMessageBox::No:
      return TMsgResult::No;
    default:
      // Only Cancel or an unmapped result gets here. A Yes/No box has no Cancel button, so it
      // reports No instead.
      return buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::Cancel;
  }
}

std::optional<std::string> QtUserDialogs::OpenFile(const TFileDialogSpec& spec) {
  QFileDialog dlg(FParent, Q(spec.Title), Q(spec.Folder), QtFilter(spec.Filter));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  // ExistingFile limits the choice to a single file that already exists.
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (!spec.DefaultExt.empty()) dlg.setDefaultSuffix(Q(spec.DefaultExt));
  if (!spec.FileName.empty()) dlg.selectFile(Q(spec.FileName));
  // Cancelling, or accepting with nothing selected, gives nullopt; otherwise the first selected
  // path is returned as UTF-8.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first().toStdString();
}

std::optional<std::string> QtUserDialogs::SaveFile(const TFileDialogSpec& spec) {
  QFileDialog dlg(FParent, Q(spec.Title), Q(spec.Folder), QtFilter(spec.Filter));
  dlg.setAcceptMode(QFileDialog::AcceptSave);  // asks before overwriting
  if (!spec.DefaultExt.empty()) dlg.setDefaultSuffix(Q(spec.DefaultExt));
  if (!spec.FileName.empty()) dlg.selectFile(Q(spec.FileName));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first().toStdString();
}

int QtUserDialogs::Exec(QDialog& dialog) {
  // Blocks until the dialog closes and returns its result code.
  return dialog.exec();
}

}  // namespace tarvo::viewer
