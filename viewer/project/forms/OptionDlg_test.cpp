// The options dialog: its controls, the settings-file section, OK and Cancel, the project
// stream.

#include "viewer/project/forms/OptionDlg.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "platform/ini/IniFile.h"
#include "viewer/model/DocStream.h"

namespace tarvo::viewer {
namespace {

// Pairs the dialog under test with a settings file in a fresh temporary folder, so no test sees
// options stored by another.
class OptionDlgTest : public ::testing::Test {
 protected:
  template <class W>
  W* Find(const char* name) {
    // EXPECT_NE records a missing widget by name but lets the test go on.
    W* w = dlg.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // For example, Radio("AutoLoad", 1) looks up the widget named AutoLoadRB1.
  QRadioButton* Radio(const char* group, int item) {
    return Find<QRadioButton>((std::string(group) + "RB" + std::to_string(item)).c_str());
  }
  // The controls as one line: connect, start-up item, address item, window, program.
  std::string Shown() {
    // Gives the index of the checked item, or -1 when none of the three is checked.
    auto checked = [this](const char* group) {
      for (int i = 0; i < 3; ++i)
        if (Radio(group, i)->isChecked()) return i;
      return -1;
    };
    // std::to_string of a bool gives 0 or 1, so the defaults read as "00010".
    return std::to_string(Find<QCheckBox>("AutoConnectCB")->isChecked()) +
           std::to_string(checked("AutoLoad")) + std::to_string(checked("AddressType")) +
           std::to_string(Find<QCheckBox>("SaveWinParamsCB")->isChecked()) +
           std::to_string(Find<QCheckBox>("SaveProgParamsCB")->isChecked());
  }
  // Uses the same five-character layout as Shown, built from the getters, so the two strings
  // compare directly.
  std::string Accepted() const {
    return std::to_string(dlg.AutoConnect()) + std::to_string(dlg.AutoLoad()) +
           std::to_string(dlg.AddressType()) + std::to_string(dlg.SaveWinParams()) +
           std::to_string(dlg.SaveProgParams());
  }

  QTemporaryDir folder;
  // Declared after folder, so the temporary path exists when the file is named; members are
  // destroyed in reverse order, so the file goes before its folder.
  IniFile ini{QDir(folder.path()).filePath("Pelagon.ini").toStdString()};
  TOptionDlg dlg;
};

TEST_F(OptionDlgTest, ControlsCarryTheirCaptionsAndTheUnusedOnesAreDisabled) {
  EXPECT_EQ(dlg.windowTitle(), "Параметры программы");
  struct Case {
    const char* name;
    const char* text;
    bool enabled;
  };
  const Case checks[] = {
      {"AutoConnectCB", "Соединение с прибором при открытии проекта", true},
      {"SaveWinParamsCB", "Сохранение параметров окон в проект", false},
      {"SaveProgParamsCB", "Сохранение параметров программы в проект", true},
  };
  for (const Case& c : checks) {
    EXPECT_EQ(Find<QCheckBox>(c.name)->text(), c.text);
    EXPECT_EQ(Find<QCheckBox>(c.name)->isEnabled(), c.enabled) << c.name;
  }
  EXPECT_EQ(Find<QGroupBox>("AutoLoadRG")->title(), "Автоматическая загрузка");
  EXPECT_TRUE(Find<QGroupBox>("AutoLoadRG")->isEnabled());
  EXPECT_EQ(Find<QGroupBox>("AddressTypeRG")->title(), "Адресация в приборе");
  EXPECT_FALSE(Find<QGroupBox>("AddressTypeRG")->isEnabled());
  const char* autoLoad[] = {"Не открывать проект", "Последний открываемый проект", "Из библиотеки"};
  const char* addressType[] = {"Непосредственный шестнадцатеричный адрес",
                               "Непосредственный десятичный адрес", "Логический адрес ModBus"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Radio("AutoLoad", i)->text(), autoLoad[i]);
    EXPECT_EQ(Radio("AddressType", i)->text(), addressType[i]);
  }
  EXPECT_EQ(Find<QPushButton>("OkB")->text(), "OK");
  EXPECT_EQ(Find<QPushButton>("CancelB")->text(), "Cancel");
}

TEST_F(OptionDlgTest, SettingsSectionGivesDefaultsAndStoredValues) {
  dlg.LoadOptions(ini);
  // An empty settings file gives the defaults, in which only SaveWinParams is on.
  EXPECT_EQ(Accepted(), "00010");
  EXPECT_EQ(Shown(), "00010");

  ini.WriteBool("Option", "AutoConnect", true);
  ini.WriteInteger("Option", "AutoLoad", 2);
  ini.WriteInteger("Option", "AddressType", 1);
  ini.WriteBool("Option", "SaveWinParams", false);
  ini.WriteBool("Option", "SaveProgParams", true);
  dlg.LoadOptions(ini);
  // "12101" reads as: connect on, AutoLoad 2, AddressType 1, window params off, program params on.
  EXPECT_EQ(Accepted(), "12101");
  EXPECT_EQ(Shown(), "12101");

  // An item the group does not have shows the first.
  ini.WriteInteger("Option", "AutoLoad", 7);
  dlg.LoadOptions(ini);
  EXPECT_EQ(dlg.AutoLoad(), 0);
}

TEST_F(OptionDlgTest, OkTakesAndWritesTheControlsCancelPutsTheAcceptedBack) {
  dlg.LoadOptions(ini);
  dlg.SetSettings(&ini);
  Find<QCheckBox>("AutoConnectCB")->setChecked(true);
  Radio("AutoLoad", 1)->setChecked(true);
  Find<QCheckBox>("SaveProgParamsCB")->setChecked(true);
  // The click runs Accept: the controls are taken, written to ini through SetSettings, and the
  // dialog closes accepted.
  Find<QPushButton>("OkB")->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // The address group stayed at item 0, and SaveWinParams kept its default of on.
  EXPECT_EQ(Accepted(), "11011");
  EXPECT_TRUE(ini.ReadBool("Option", "AutoConnect", false));
  EXPECT_EQ(ini.ReadInteger("Option", "AutoLoad", 0), 1);
  EXPECT_EQ(ini.ReadInteger("Option", "AddressType", -1), 0);
  EXPECT_TRUE(ini.ReadBool("Option", "SaveWinParams", false));
  EXPECT_TRUE(ini.ReadBool("Option", "SaveProgParams", false));

  Find<QCheckBox>("AutoConnectCB")->setChecked(false);
  Radio("AutoLoad", 2)->setChecked(true);
  Find<QCheckBox>("SaveProgParamsCB")->setChecked(false);
  // Cancel must change neither the accepted values nor the settings file.
  Find<QPushButton>("CancelB")->click();
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_EQ(Shown(), "11011");
  EXPECT_EQ(Accepted(), "11011");
  EXPECT_EQ(ini.ReadInteger("Option", "AutoLoad", 0), 1);

  // Escape cancels as well.
  Radio("AutoLoad", 0)->setChecked(true);
  // Calls reject directly, as Escape or the close button would, and the controls are restored the
  // same way.
  dlg.reject();
  EXPECT_EQ(Shown(), "11011");
}

TEST_F(OptionDlgTest, ProjectStreamRoundTripsWithoutTouchingTheSettings) {
  // Holds one byte per boolean and four little-endian bytes per integer, in the order AutoConnect,
  // AutoLoad, AddressType, SaveWinParams, SaveProgParams.
  const std::string bytes = QByteArray::fromHex("01 02000000 01000000 00 01").toStdString();
  TDocStream in(bytes);
  dlg.ReadOptions(in);
  EXPECT_EQ(Accepted(), "12101");
  EXPECT_EQ(Shown(), "12101");
  // Reading from the stream writes nothing to the settings file, so it still has no sections.
  EXPECT_TRUE(ini.ReadSections().empty());
  TDocStream out;
  dlg.WriteOptions(out);
  // Writing reproduces the input byte for byte, so the format round-trips.
  EXPECT_EQ(out.Bytes(), bytes);

  // A stream cut short leaves the options as they were.
  TDocStream cut(bytes.substr(0, 7));
  // Seven bytes end inside the AddressType integer, so the throw comes before any member is
  // assigned.
  EXPECT_THROW(dlg.ReadOptions(cut), EDocStreamError);
  EXPECT_EQ(Accepted(), "12101");
}

}  // namespace
}  // namespace tarvo::viewer
