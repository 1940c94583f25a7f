/*
 * Keeps five option values as last accepted and copies them between the controls, the "Option"
 * settings section and the project stream. LoadOptions and ReadOptions both end in ShowAccepted,
 * so the controls match what was loaded. OK runs TakeControls and then writes the settings file.
 * Cancel, Escape and closing all pass through reject, which restores the controls from the
 * accepted values. RadioIndex clamps every radio index as it is read, so ShowAccepted can index
 * the button groups without checking.
 */
#include "viewer/project/forms/OptionDlg.h"

#include <QButtonGroup>

#include "platform/ini/IniFile.h"
#include "ui_OptionDlg.h"
#include "viewer/model/DocStream.h"

namespace tarvo::viewer {

namespace {

constexpr const char* kSection = "Option";
constexpr std::int32_t kRadioItems = 3;

// A radio group shows one of its items; a stored index it does not have shows the first.
std::int32_t RadioIndex(std::int32_t value) {
  // For example, 7 or -1 becomes 0 and 2 stays 2, so button(index) in ShowAccepted never gets an
  // id the group lacks.
  return (value >= 0 && value < kRadioItems) ? value : 0;
}

QButtonGroup* MakeGroup(QDialog* owner, std::initializer_list<QAbstractButton*> buttons) {
  auto* group = new QButtonGroup(owner);
  int id = 0;
  // Ids run 0, 1, 2 in list order, so checkedId is the stored index itself.
  for (QAbstractButton* b : buttons) group->addButton(b, id++);
  return group;
}

}  // namespace

TOptionDlg::TOptionDlg(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TOptionDlg>()) {
  FUi->setupUi(this);
  FAutoLoadGroup = MakeGroup(this, {FUi->AutoLoadRB0, FUi->AutoLoadRB1, FUi->AutoLoadRB2});
  FAddressTypeGroup =
      MakeGroup(this, {FUi->AddressTypeRB0, FUi->AddressTypeRB1, FUi->AddressTypeRB2});
  connect(FUi->OkB, &QPushButton::clicked, this, [this] { Accept(); });
  connect(FUi->CancelB, &QPushButton::clicked, this, [this] { Cancel(); });
  // Puts the member defaults into the controls, so a fresh dialog shows AutoLoad 0 and
  // SaveWinParams on.
  ShowAccepted();
}

TOptionDlg::~TOptionDlg() = default;

void TOptionDlg::LoadOptions(const IniFile& ini) {
  FAutoConnect = ini.ReadBool(kSection, "AutoConnect", false);
  FAutoLoad = RadioIndex(ini.ReadInteger(kSection, "AutoLoad", 0));
  FAddressType = RadioIndex(ini.ReadInteger(kSection, "AddressType", 0));
  FSaveWinParams = ini.ReadBool(kSection, "SaveWinParams", true);
  FSaveProgParams = ini.ReadBool(kSection, "SaveProgParams", false);
  ShowAccepted();
}

void TOptionDlg::SaveOptions(IniFile& ini) const {
  ini.WriteBool(kSection, "AutoConnect", FAutoConnect);
  ini.WriteInteger(kSection, "AutoLoad", FAutoLoad);
  ini.WriteInteger(kSection, "AddressType", FAddressType);
  ini.WriteBool(kSection, "SaveWinParams", FSaveWinParams);
  ini.WriteBool(kSection, "SaveProgParams", FSaveProgParams);
}

void TOptionDlg::ReadOptions(TDocStream& stream) {
  // Read whole before anything changes: a short stream leaves the options as they were.
  const bool autoConnect = stream.ReadBoolean();
  const std::int32_t autoLoad = stream.ReadInteger();
  const std::int32_t addressType = stream.ReadInteger();
  const bool saveWin = stream.ReadBoolean();
  const bool saveProg = stream.ReadBoolean();
  FAutoConnect = autoConnect;
  FAutoLoad = RadioIndex(autoLoad);
  FAddressType = RadioIndex(addressType);
  FSaveWinParams = saveWin;
  FSaveProgParams = saveProg;
  ShowAccepted();
}

void TOptionDlg::WriteOptions(TDocStream& stream) const {
  stream.WriteBoolean(FAutoConnect);
  stream.WriteInteger(FAutoLoad);
  stream.WriteInteger(FAddressType);
  stream.WriteBoolean(FSaveWinParams);
  stream.WriteBoolean(FSaveProgParams);
}

void TOptionDlg::Accept() {
  TakeControls();
  // Without SetSettings, OK only updates the accepted values and writes nothing.
  if (FSettings) SaveOptions(*FSettings);
  accept();
}

void TOptionDlg::Cancel() {
  // Goes through reject, so the Cancel button restores the controls the same way Escape does.
  reject();
}

void TOptionDlg::reject() {
  // Restores before closing, so the next showing displays the accepted values rather than the
  // abandoned edits.
  ShowAccepted();
  QDialog::reject();
}

void TOptionDlg::TakeControls() {
  FAutoConnect = FUi->AutoConnectCB->isChecked();
  // checkedId is -1 when no button of the group is checked, and RadioIndex turns that into 0.
  FAutoLoad = RadioIndex(FAutoLoadGroup->checkedId());
  FAddressType = RadioIndex(FAddressTypeGroup->checkedId());
  FSaveWinParams = FUi->SaveWinParamsCB->isChecked();
  FSaveProgParams = FUi->SaveProgParamsCB->isChecked();
}

void TOptionDlg::ShowAccepted() {
  FUi->AutoConnectCB->setChecked(FAutoConnect);
  FAutoLoadGroup->button(FAutoLoad)->setChecked(true);
  FAddressTypeGroup->button(FAddressType)->setChecked(true);
  FUi->SaveWinParamsCB->setChecked(FSaveWinParams);
  FUi->SaveProgParamsCB->setChecked(FSaveProgParams);
}

}  // namespace tarvo::viewer
