// The main window's commands and what it does for the data module: the link state and the
// answers' status, the library project of an identified device, the settings dialogs.

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>

#include "ui_MainForm.h"
#include "viewer/client/ComTransport.h"
#include "viewer/client/DlgManager.h"
#include "viewer/project/MainForm.h"
#include "viewer/project/MountForm.h"
#include "viewer/project/forms/Messages.h"
#include "viewer/project/forms/OptionDlg.h"
#include "viewer/project/forms/ProjectLibrary.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace {
// Converts with QString::toStdString, which gives UTF-8; AboutExecute uses it for the version
// fields that the program set on the application object.
std::string Utf8(const QString& s) {
  return s.toStdString();
}
// Reads a std::string as UTF-8 into a QString, so status panel texts keep their Cyrillic letters
// when shown.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
}  // namespace

// --- IMainDMView ---

void TMainForm::SetPanelText(int panel, const std::string& text) {
  // An index outside FPanels changes no label, but OnPanelText still hears it, so a trace sees
  // every text the data module sends, valid or not.
  if (panel >= 0 && panel < static_cast<int>(FPanels.size()))
    FPanels[static_cast<std::size_t>(panel)]->setText(Q(text));
  if (OnPanelText) OnPanelText(panel, text);
}

// With no project window the value is dropped; otherwise the project window decides which frame
// gets it.
void TMainForm::ProjectTransmit(std::int32_t index, std::uint8_t kind, const Variant& value) {
  if (FMountForm) FMountForm->Transmit(index, kind, value);
}

// Gives an empty list when there is no project window, so ConnPropExecute's loop over the frames
// simply does nothing.
std::vector<TWorkForm*> TMainForm::WorkForms() const {
  return FMountForm ? FMountForm->WorkForms() : std::vector<TWorkForm*>{};
}

QObject* TMainForm::ProjectWindow() {
  return FMountForm.get();
}

// Only the project window's reserved queries are released; the window and its frames stay as they
// are.
void TMainForm::LinkClosed() {
  if (FMountForm) FMountForm->ReleaseReservedQueries();
}

// The number is kept for ConnectImage() and also put on SetConnectA as its ImageIndex property, so
// the button shows the link state; after an open it is kImageLinkOpen.
void TMainForm::SetConnectImage(int image) {
  FConnectImage = image;
  FUi->SetConnectA->setProperty("ImageIndex", image);
}

// An empty name from the library means no project for this device. The user is told, and
// PendingProject and the flag keep their old values. Otherwise the open is posted as
// kMsgOpenPendingProject, so it runs later from the event loop and not inside the data module's
// answer handling.
void TMainForm::OpenForDevice(const std::string& name) {
  const std::string file = FLibrary->FindProjectForDevice(name);
  if (file.empty()) {
    FDialogs.ShowMessage("Проект для прибора \"" + name + "\" в библиотеке не найден.");
    return;
  }
  PendingProject = file;
  FOpenedFromDevice = true;
  PostMessage(this, kMsgOpenPendingProject);
}

// --- commands ---

void TMainForm::SetConnectExecute() {
  // Closing is done at once, so the project is told 3 (closed, as in ConnPropExecute) right after.
  // Connecting only asks for the link; the open is reported once the transport's state arrives.
  if (FDM.Connected()) {
    FDM.Disconnect();
    FMountForm->SendLinkNotify(3);
  } else {
    FDM.Connect();
  }
}

void TMainForm::ConnPropExecute() {
  // Whatever the dialog did ("Применить" counts even when cancelled), the shell follows the
  // link it left.
  RunConnectionDialog();
  // The dialog may have switched transports. When the new one's live channel differs from what the
  // data module believes, that state is applied and the project is told 2 (open) or 3 (closed).
  TAnyTransportCustom* t = FDM.MBMaster.Transport();
  if (t && t->LiveChannel() != FDM.Connected()) {
    FDM.ApplyLinkState(t->LiveChannel());
    FMountForm->SendLinkNotify(t->LiveChannel() ? 2 : 3);
  }
  // Actions are refreshed even when the link did not change, because the transport kind alone
  // decides some of them, such as CancelLastActionA.
  UpdateActions();
  if (!t) return;
  // Stays -1 for transports that are neither COM nor trivial FTP, and the frames then keep their
  // own response time. In the tests an RS-485 answer delay of 777 reaches each frame.
  std::int32_t responce = -1;
  if (auto* com = dynamic_cast<TComTransport*>(t))
    responce = com->AnswerDelay();
  else if (auto* ftp = dynamic_cast<TTrivialFTPTransport*>(t))
    responce = ftp->ReadTimeout();
  if (responce < 0) return;
  for (TWorkForm* form : WorkForms()) form->SetResponceTime(responce);
}

void TMainForm::MasterPropsExecute() {
  RunMasterDialog();
}

// The manager gets a callback that shows its dialog through IUserDialogs, so scripted dialogs can
// stand in for the user; both runners return the manager's result.
bool TMainForm::RunConnectionDialog() {
  return FDM.ConnectionDlgManager.Execute([this](QDialog& d) { return FDialogs.Exec(d); });
}

bool TMainForm::RunMasterDialog() {
  return FDM.MasterDlgManager.Execute([this](QDialog& d) { return FDialogs.Exec(d); });
}

// OK keeps what the dialog now shows; any other result makes it drop the edits. In the tests, a
// box checked before Cancel ends up unchecked, and Settings gets false.
void TMainForm::MainSettingsExecute() {
  if (FDialogs.Exec(*FOptionDlg) == QDialog::Accepted)
    FOptionDlg->Accept();
  else
    FOptionDlg->Cancel();
}

// Category 0 takes the project; with no project open, nothing is added.
void TMainForm::AddToLibExecute() {
  if (!FMountForm->ProjectFile().empty()) FLibrary->AddProject(0, FMountForm->ProjectFile());
}

// Each empty application field falls back to the fixed text next to it, so a bare build still
// shows a caption, version and organisation.
void TMainForm::AboutExecute() {
  // The program's version information, as the program set it on the application object.
  const auto orDefault = [](const QString& v, const char* def) {
    return v.isEmpty() ? std::string(def) : Utf8(v);
  };
  FDialogs.ShowMessage(orDefault(QCoreApplication::applicationName(), kMainCaption) + "\n" +
                       "Версия " + orDefault(QCoreApplication::applicationVersion(), "4") + "\n" +
                       orDefault(QCoreApplication::organizationName(), "Tarvo") + "\n" +
                       "Просмотр и настройка приборов по протоколу ModBus");
}

}  // namespace tarvo::viewer
