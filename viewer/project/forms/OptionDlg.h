#pragma once
// The program options dialog ("Параметры программы"). It keeps the five values as last accepted:
// OK takes the controls, Cancel puts the accepted values back into them.

#include <QDialog>

#include <cstdint>
#include <memory>

class QButtonGroup;

namespace Ui {
class TOptionDlg;
}

namespace tarvo {
class IniFile;
class TDocStream;
}  // namespace tarvo

namespace tarvo::viewer {

// AutoLoadRG's items.
enum TAutoLoad : std::int32_t { alNone = 0, alLastProject = 1, alLibrary = 2 };

class TOptionDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TOptionDlg(QWidget* parent = nullptr);
  ~TOptionDlg() override;

  // The last accepted values.
  bool AutoConnect() const { return FAutoConnect; }
  std::int32_t AutoLoad() const { return FAutoLoad; }
  std::int32_t AddressType() const { return FAddressType; }
  bool SaveWinParams() const { return FSaveWinParams; }
  bool SaveProgParams() const { return FSaveProgParams; }

  // Section "Option" of the settings file; loading takes the values as accepted.
  void LoadOptions(const IniFile& ini);
  void SaveOptions(IniFile& ini) const;
  // The project stream "Option": into the controls and accepted, the settings file untouched.
  void ReadOptions(TDocStream& stream);
  void WriteOptions(TDocStream& stream) const;

  // What OK does: take the controls as accepted and write them to the settings file given with
  // SetSettings (if any), then close accepted.
  void Accept();
  // What Cancel does: put the accepted values back into the controls, then close rejected.
  void Cancel();
  // The settings file OK writes to.
  void SetSettings(IniFile* ini) { FSettings = ini; }

  Ui::TOptionDlg& UI() { return *FUi; }

 public Q_SLOTS:
  // Escape and the window's close button cancel too.
  void reject() override;

 private:
  void TakeControls();
  void ShowAccepted();

  std::unique_ptr<Ui::TOptionDlg> FUi;
  QButtonGroup* FAutoLoadGroup;
  QButtonGroup* FAddressTypeGroup;
  IniFile* FSettings = nullptr;
  bool FAutoConnect = false;
  std::int32_t FAutoLoad = 0;
  std::int32_t FAddressType = 0;
  bool FSaveWinParams = true;
  bool FSaveProgParams = false;
};

}  // namespace tarvo::viewer
