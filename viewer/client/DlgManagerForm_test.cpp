// The settings dialog over the real components and a recording server: what it lists and
// shows, its layout, what "OK", "Применить" and "Отмена" apply, and fields it must refuse
// without losing the dialog.

#include "viewer/client/DlgManagerForm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRadioButton>

#include "viewer/client/ModemPropsFrame.h"
#include "viewer/client/RSPropsFrame.h"
#include "viewer/client/testing/LinkRig.h"

namespace tarvo::viewer {
namespace {

using testing::Click;
using testing::Control;
using testing::LinkRig;

// Substring match, so a case can name just the start of the shown message.
bool Shows(const std::vector<std::string>& shown, const std::string& part) {
  for (const auto& s : shown)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

TEST(DlgManagerForm, ListsTheLinksAndOpensOnTheMastersOwn) {
  LinkRig r;
  r.rs485.SetDisplayName("");  // listed by its component's name instead
  r.master.SetTransport(&r.modem);
  TDlgManagerForm form(r.manager, r.messages);
  auto* list = Control<QComboBox>(form, "TransportListCB");
  EXPECT_EQ(Items(list),
            (QStringList{"RS232", "RS485Transport", "Modem connection", "TrivialFTP"}));
  // Index 2 because the master uses the modem link, the third registered.
  EXPECT_EQ(list->currentIndex(), 2);
  EXPECT_NE(dynamic_cast<TModemPropsFrame*>(form.TransportFrame()), nullptr);
  EXPECT_FALSE(Control(form, "TransportListP")->isHidden());
  EXPECT_EQ(form.windowTitle(), "Менеджер настроек");
}

TEST(DlgManagerForm, FramesSitAtTheLeftOneBelowTheOtherAboveTheButtons) {
  for (bool onlyOneLink : {false, true}) {
    SCOPED_TRACE(onlyOneLink);
    LinkRig r;
    // Detaching three links leaves only rs232 registered, which hides the choice panel.
    if (onlyOneLink)
      for (TAnyTransportCustom* t : {static_cast<TAnyTransportCustom*>(&r.rs485),
                                     static_cast<TAnyTransportCustom*>(&r.modem),
                                     static_cast<TAnyTransportCustom*>(&r.tftp)})
        t->SetDlgManager(nullptr);
    TDlgManagerForm form(r.manager, r.messages);
    QWidget* panel = Control(form, "TransportListP");
    EXPECT_EQ(panel->isHidden(), onlyOneLink);
    const QRect t = form.TransportFrame()->geometry(), m = form.MasterFrame()->geometry();
    EXPECT_EQ(t.left(), 8);
    // Without the panel the first frame starts at the fixed top of 4, otherwise right below the
    // panel.
    EXPECT_EQ(t.top(), onlyOneLink ? 4 : panel->height());
    EXPECT_EQ(m.left(), 8);
    // QRect::bottom() is top plus height minus one, so +1 checks that the blocks touch without a
    // gap.
    EXPECT_EQ(m.top(), t.bottom() + 1);
    const QRect buttons = Control(form, "ButtonsP")->geometry();
    EXPECT_EQ(buttons.top(), m.bottom() + 1);
    EXPECT_EQ(form.height(), buttons.bottom() + 1);
    EXPECT_GE(form.width(), t.right() + 1);
  }
}

TEST(DlgManagerForm, TheModbusManagerAloneShowsOnlyTheMastersFrame) {
  LinkRig r;
  TDlgManager modbusOnly;
  modbusOnly.SetMaster(&r.master);
  modbusOnly.SetShowMasterProps(true);
  TDlgManagerForm form(modbusOnly, r.messages);
  EXPECT_TRUE(Control(form, "TransportListP")->isHidden());
  EXPECT_EQ(form.TransportFrame(), nullptr);
  ASSERT_NE(form.MasterFrame(), nullptr);
  // (8, 4): the frame inset and the top used when no panel is shown, since this manager has no
  // links.
  EXPECT_EQ(form.MasterFrame()->pos(), QPoint(8, 4));
  Control<QSpinBox>(form, "AddrUD")->setValue(17);
  EXPECT_TRUE(form.Apply());
  EXPECT_EQ(r.master.DeviceAddress(), 17);
  EXPECT_EQ(r.master.Transport(), &r.rs232);  // no list: the master keeps its link
}

TEST(DlgManagerForm, AStoredPortNotListedIsAddedAndSelected) {
  LinkRig r;
  r.rs232.SetPort("COM7");
  TDlgManagerForm form(r.manager, r.messages);
  auto* port = Control<QComboBox>(form, "PortCB");
  // The stored port is appended after the fixed list, so it sits at index 5.
  EXPECT_EQ(Items(port), (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "COM7"}));
  EXPECT_EQ(port->currentIndex(), 5);
}

TEST(DlgManagerForm, DcomOffDisablesTheMachineNameButKeepsAndSavesIt) {
  LinkRig r;
  r.rs232.SetUseDCOM(true);
  r.rs232.SetRemoteMachineName("plant-7");
  TDlgManagerForm form(r.manager, r.messages);
  auto* name = Control<QLineEdit>(form, "MachineNameE");
  EXPECT_TRUE(name->isEnabled());
  Control<QCheckBox>(form, "UseDCOMCB")->click();
  EXPECT_FALSE(name->isEnabled());
  EXPECT_EQ(name->text(), "plant-7");
  EXPECT_TRUE(form.Apply());
  EXPECT_FALSE(r.rs232.UseDCOM());
  EXPECT_EQ(r.rs232.RemoteMachineName(), "plant-7");
}

TEST(DlgManagerForm, TheProxyGroupFollowsItsCheckBox) {
  LinkRig r;
  r.master.SetTransport(&r.tftp);
  TDlgManagerForm form(r.manager, r.messages);
  QWidget* group = Control(form, "ProxyGB");
  EXPECT_FALSE(group->isEnabled());
  Control<QCheckBox>(form, "UseProxyCB")->click();
  EXPECT_TRUE(group->isEnabled());
}

TEST(DlgManagerForm, TheModemFrameSavesEmulationOff) {
  LinkRig r;
  r.modem.SetModemEmulMode(true);
  r.master.SetTransport(&r.modem);
  TDlgManagerForm form(r.manager, r.messages);
  EXPECT_FALSE(form.TransportFrame()->SaveToArray().Array().At(15).ToBool());
  EXPECT_TRUE(form.Apply());
  // Although the component had emulation on, both the frame's saved array and the applied
  // component end with it off.
  EXPECT_FALSE(r.modem.ModemEmulMode());
}

TEST(DlgManagerForm, TheRS485LayoutHidesFlowControlAndWritesItsKindBack) {
  LinkRig r;
  r.rs485.SetLastByteTime(17);
  TDlgManagerForm form(r.manager, r.messages);
  const int rs232Height = form.TransportFrame()->height();
  auto* list = Control<QComboBox>(form, "TransportListCB");
  list->setCurrentIndex(1);
  // setCurrentIndex alone emits no activated signal, so the test emits it to run ShowTransport as
  // a user's choice would.
  emit list->activated(1);
  // The hidden row gives its room back: the frame and the dialog shrink.
  EXPECT_LT(form.TransportFrame()->height(), rs232Height);
  auto* frame = dynamic_cast<TRSPropsFrame*>(form.TransportFrame());
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->RS485());
  for (const char* hidden : {"FlowControlCB", "FlowControlL", "LastByteTimeE", "LastByteTimeL"})
    EXPECT_TRUE(Control(form, hidden)->isHidden()) << hidden;
  EXPECT_EQ(Control<QLabel>(form, "LastByteTimeL")->text(), "Врепя последнего байта, мс");
  const Variant saved = frame->SaveToArray();
  // The RS485 layout saves nine elements, and its first element is 1, marking that layout.
  EXPECT_EQ(saved.Array().Count(), 9);
  EXPECT_EQ(saved.Array().At(0), Variant(std::uint8_t{1}));
  Control<QLineEdit>(form, "AnswerDelayE")->setText("640");
  EXPECT_TRUE(form.Apply());
  EXPECT_EQ(r.master.Transport(), &r.rs485);
  EXPECT_EQ(r.rs485.AnswerDelay(), 640);
  // The hidden last-byte field does not overwrite the stored 17.
  EXPECT_EQ(r.rs485.LastByteTime(), 17);
  // And back to RS-232: the flow control returns.
  list->setCurrentIndex(0);
  emit list->activated(0);
  EXPECT_FALSE(Control(form, "FlowControlCB")->isHidden());
  EXPECT_EQ(form.TransportFrame()->height(), rs232Height);
}

TEST(DlgManagerForm, ApplyThenCancelKeepsWhatWasApplied) {
  LinkRig r;
  const bool confirmed = r.manager.Execute([](QDialog& d) {
    auto* delay = Control<QLineEdit>(d, "AnswerDelayE");
    delay->setText("700");
    Click(d, "BtnApply");
    delay->setText("900");
    Click(d, "BtnCancel");
    // After Cancel has rejected the dialog, result() is Rejected, so Execute yields false.
    return d.result();
  });
  EXPECT_FALSE(confirmed);
  // 700 was applied before Cancel; the later 900 was discarded.
  EXPECT_EQ(r.rs232.AnswerDelay(), 700);
}

TEST(DlgManagerForm, OkOnAnOpenLinkSendsOneSetPropsPerComponent) {
  LinkRig r;
  r.rs232.SetLiveChannel(true);
  r.server.lastState(3, 1, 7);
  ASSERT_TRUE(r.master.HasServerObject());
  // Cleared so that only the calls made by the dialog are counted.
  r.server.calls.clear();
  const bool confirmed = r.manager.Execute([](QDialog& d) {
    Control<QLineEdit>(d, "AnswerDelayE")->setText("800");
    Control<QLineEdit>(d, "RetriesE")->setText("3");
    Control<QComboBox>(d, "SpeedCB")->setCurrentIndex(2);
    Control<QSpinBox>(d, "AddrUD")->setValue(9);
    // The second parity button is odd, matching mpOdd = 1.
    Control<QGroupBox>(d, "ParityRG")->findChildren<QRadioButton*>()[1]->click();
    Click(d, "BtnOK");
    return d.result();
  });
  EXPECT_TRUE(confirmed);
  // The master ("M2") goes before the link ("T1"), in Apply's order, each once although several
  // fields of each changed.
  EXPECT_EQ(r.server.calls, (std::vector<std::string>{"M2.SetProps", "T1.SetProps"}));
  EXPECT_EQ(r.rs232.AnswerDelay(), 800);
  EXPECT_EQ(r.master.Parity(), mpOdd);
}

TEST(DlgManagerForm, ExecuteWithoutAManagerIsAProgrammingError) {
  try {
    TDlgManagerForm::Execute(nullptr, [](QDialog&) { return 1; });
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ADlgManager не может быть nil");
  }
}

// A field the link cannot take: the message names it, the dialog stays open, and the master's
// settings, applied before the link's, stay applied; once corrected, OK closes the dialog.
TEST(DlgManagerForm, ARefusedFieldIsNamedAndKeepsTheDialogOpen) {
  // One refused field: which link it belongs to, the control, a bad and a good value, and the text
  // the message must contain.
  struct Case {
    bool tftp;
    const char* field;
    const char* bad;
    const char* good;
    const char* named;
  };
  const Case cases[] = {
      {false, "AnswerDelayE", "12a", "700", "Поле \"Ожидание ответа, мс\""},
      {false, "RetriesE", "", "3", "Поле \"Количество повторов\""},
      {false, "ByteTimeoutE", "99999999999", "30", "Поле \"Байтовый таймаут, мс\""},
      {false, "PortCB", "LPT1", "COM2", "Поле \"COM-порт\": Неверно задан параметр!"},
      {true, "TimeoutE", "abc", "1500", "Поле \"Таймаут ответа, мс\""},
      {true, "PortE", "6 9", "69", "Поле \"Порт\""},
      {true, "ProxyPortE", "x1", "1080", "Поле \"SOCKS5 прокси-сервер, Порт\""},
      {false, "RetriesE", "2.5", "2", "Поле \"Количество повторов\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + std::string(" = ") + c.bad);
    LinkRig r;
    TAnyTransportCustom* link = c.tftp ? static_cast<TAnyTransportCustom*>(&r.tftp) : &r.rs232;
    r.master.SetTransport(link);
    // Snapshot used to show that the refused link is left exactly as it was.
    const Variant before = link->PropsToVariant();
    const bool confirmed = r.manager.Execute([&](QDialog& d) {
      d.show();
      // The master is changed too, to prove its settings are applied before the link fails.
      Control<QSpinBox>(d, "AddrUD")->setValue(42);
      testing::SetControl(Control(d, c.field), c.bad);
      Click(d, "BtnOK");
      EXPECT_TRUE(d.isVisible());
      EXPECT_TRUE(Shows(r.messages.shown, c.named)) << ::testing::PrintToString(r.messages.shown);
      // The master's new address stays applied although OK was refused.
      EXPECT_EQ(r.master.DeviceAddress(), 42);
      EXPECT_EQ(link->PropsToVariant(), before);
      testing::SetControl(Control(d, c.field), c.good);
      Click(d, "BtnOK");
      EXPECT_FALSE(d.isVisible());
      return d.result();
    });
    EXPECT_TRUE(confirmed);
    // Exactly one message per case: the corrected second OK reports nothing.
    EXPECT_EQ(r.messages.shown.size(), 1u);
  }
}

}  // namespace
}  // namespace tarvo::viewer
