// Every control of every property frame against the component property it stands for: a value
// set in the control reaches the property through "Применить", and a property shows in its
// control when the dialog opens and passes through an apply unchanged.

#include <gtest/gtest.h>

#include <functional>

#include "viewer/client/DlgManagerForm.h"
#include "viewer/client/testing/LinkRig.h"

namespace tarvo::viewer {
namespace {

using testing::LinkRig;

// In OpenOn, all but kMaster index r.Links(), so the first four values must stay in the order of
// that list.
enum Frame { kRS232, kRS485, kModem, kTFTP, kMaster };

// A row names a control by object name and gives the text it should hold and the property's
// expected text. get reads the property as text through testing::Str, and set gives it the row's
// value.
struct Row {
  Frame frame;
  const char* control;
  QString shown;         // what the control holds, in SetControl's terms
  std::string property;  // the property it stands for, as text
  std::function<std::string(LinkRig&)> get;
  std::function<void(LinkRig&)> set;  // gives the property the row's value
};

// Expands to the two lambdas that fill get and set; obj names a LinkRig member, and value is
// written literally into set.
#define PROP(obj, Get, Set, value) \
  [](LinkRig& r) { return testing::Str(r.obj.Get()); }, [](LinkRig& r) { r.obj.Set(value); }

// Each value must differ from the rig's default, since the first test asserts that the property
// changes. Combo boxes and radio groups are shown by index: modem SpeedCB "3" stands for cts9600,
// and ParityRG "2" is the third button, mpEven.
const Row kRows[] = {
    {kRS232, "PortCB", "COM3", "COM3", PROP(rs232, Port, SetPort, "COM3")},
    {kRS232, "PortCB", "/dev/ttyUSB0", "/dev/ttyUSB0", PROP(rs232, Port, SetPort, "/dev/ttyUSB0")},
    {kRS232, "SpeedCB", "7", "7", PROP(rs232, Speed, SetSpeed, cts115200)},
    {kRS232, "FlowControlCB", "1", "1", PROP(rs232, FlowControl, SetFlowControl, fcHardware)},
    {kRS232, "AnswerDelayE", "750", "750", PROP(rs232, AnswerDelay, SetAnswerDelay, 750)},
    {kRS232, "ByteTimeoutE", "33", "33", PROP(rs232, ByteTimeout, SetByteTimeout, 33)},
    {kRS232, "RetriesE", "4", "4", PROP(rs232, Retries, SetRetries, 4)},
    {kRS232, "MachineNameE", "plant-1", "plant-1",
     PROP(rs232, RemoteMachineName, SetRemoteMachineName, "plant-1")},
    {kRS232, "UseDCOMCB", "1", "1", PROP(rs232, UseDCOM, SetUseDCOM, true)},

    {kRS485, "PortCB", "COM2", "COM2", PROP(rs485, Port, SetPort, "COM2")},
    {kRS485, "SpeedCB", "0", "0", PROP(rs485, Speed, SetSpeed, cts1200)},
    {kRS485, "AnswerDelayE", "1500", "1500", PROP(rs485, AnswerDelay, SetAnswerDelay, 1500)},
    {kRS485, "ByteTimeoutE", "40", "40", PROP(rs485, ByteTimeout, SetByteTimeout, 40)},
    {kRS485, "RetriesE", "2", "2", PROP(rs485, Retries, SetRetries, 2)},
    {kRS485, "LastByteTimeE", "9", "9", PROP(rs485, LastByteTime, SetLastByteTime, 9)},
    {kRS485, "MachineNameE", "plant-2", "plant-2",
     PROP(rs485, RemoteMachineName, SetRemoteMachineName, "plant-2")},
    {kRS485, "UseDCOMCB", "1", "1", PROP(rs485, UseDCOM, SetUseDCOM, true)},

    {kModem, "PortCB", "COM4", "COM4", PROP(modem, Port, SetPort, "COM4")},
    {kModem, "SpeedCB", "3", "3", PROP(modem, Speed, SetSpeed, cts9600)},
    {kModem, "FlowControlCB", "1", "1", PROP(modem, FlowControl, SetFlowControl, fcHardware)},
    {kModem, "AnswerDelayE", "2000", "2000", PROP(modem, AnswerDelay, SetAnswerDelay, 2000)},
    {kModem, "ByteTimeoutE", "50", "50", PROP(modem, ByteTimeout, SetByteTimeout, 50)},
    {kModem, "RetriesE", "3", "3", PROP(modem, Retries, SetRetries, 3)},
    {kModem, "InitStrE", "ATZ E0", "ATZ E0", PROP(modem, InitStr, SetInitStr, "ATZ E0")},
    {kModem, "DialKindCB", "1", "1", PROP(modem, DialKind, SetDialKind, dkTone)},
    {kModem, "PhoneNumberE", "8-495-123", "8-495-123",
     PROP(modem, PhoneNumber, SetPhoneNumber, "8-495-123")},
    {kModem, "ConnectionTimeoutUD", "45", "45",
     PROP(modem, ConnectionTimeout, SetConnectionTimeout, 45)},
    {kModem, "RedialAttemptsUD", "7", "7", PROP(modem, RedialAttempts, SetRedialAttempts, 7)},
    {kModem, "TimeBetweenAttemptsUD", "15", "15",
     PROP(modem, TimeBetweenAttempts, SetTimeBetweenAttempts, 15)},
    {kModem, "RedialIfDroppedCB", "1", "1", PROP(modem, RedialIfDropped, SetRedialIfDropped, true)},
    {kModem, "MaxIdleTimeUD", "30", "30", PROP(modem, MaxIdleTime, SetMaxIdleTime, 30)},
    {kModem, "MachineNameE", "plant-3", "plant-3",
     PROP(modem, RemoteMachineName, SetRemoteMachineName, "plant-3")},
    {kModem, "UseDCOMCB", "1", "1", PROP(modem, UseDCOM, SetUseDCOM, true)},

    {kTFTP, "HostE", "10.0.0.5", "10.0.0.5", PROP(tftp, Host, SetHost, "10.0.0.5")},
    {kTFTP, "PortE", "6969", "6969", PROP(tftp, Port, SetPort, 6969)},
    {kTFTP, "TimeoutE", "2500", "2500", PROP(tftp, ReadTimeout, SetReadTimeout, 2500)},
    {kTFTP, "UseProxyCB", "1", "1", PROP(tftp, UseProxy, SetUseProxy, true)},
    {kTFTP, "ProxyAddrE", "proxy.lan", "proxy.lan",
     PROP(tftp, ProxyAddr, SetProxyAddr, "proxy.lan")},
    {kTFTP, "ProxyPortE", "1081", "1081", PROP(tftp, ProxyPort, SetProxyPort, 1081)},
    {kTFTP, "ProxyUsernameE", "оператор", "оператор",
     PROP(tftp, ProxyUsername, SetProxyUsername, "оператор")},
    {kTFTP, "ProxyPasswordE", "секрет 1", "секрет 1",
     PROP(tftp, ProxyPassword, SetProxyPassword, "секрет 1")},
    {kTFTP, "MachineNameE", "plant-4", "plant-4",
     PROP(tftp, RemoteMachineName, SetRemoteMachineName, "plant-4")},
    {kTFTP, "UseDCOMCB", "1", "1", PROP(tftp, UseDCOM, SetUseDCOM, true)},

    {kMaster, "AddrUD", "42", "42", PROP(master, DeviceAddress, SetDeviceAddress, 42)},
    {kMaster, "ModeRG", "1", "1", PROP(master, Mode, SetMode, mmASCII)},
    {kMaster, "ParityRG", "2", "2", PROP(master, Parity, SetParity, mpEven)},
};

#undef PROP

// The dialog opens on the row's link: the master is bound to it first.
void OpenOn(LinkRig& r, Frame f) {
  // For kMaster rows the master stays on whatever transport the rig gives it.
  if (f != kMaster) r.master.SetTransport(r.Links()[f]);
}

TEST(PropsFrames, ControlValueReachesItsPropertyOnApply) {
  for (const Row& row : kRows) {
    // Labels the failure with, for example, "PortCB of frame 2".
    SCOPED_TRACE(row.control + (" of frame " + std::to_string(row.frame)));
    // A fresh rig for each row keeps one row's values out of the next.
    LinkRig r;
    OpenOn(r, row.frame);
    // Guards against a pass where the property already held the row's value.
    ASSERT_NE(row.get(r), row.property) << "the row must change the property";
    TDlgManagerForm form(r.manager, r.messages);
    QWidget* control = testing::Control(form, row.control);
    ASSERT_NE(control, nullptr);
    // This skips the hidden modem controls. It also skips MachineNameE whenever UseDCOMCB is
    // unchecked, since the frames' UpdateEnabling disables it then; the second test covers these
    // rows.
    if (!control->isEnabled()) continue;  // not the user's to change: see the pass-through
    testing::SetControl(control, row.shown);
    // A true Apply with no shown message means no field was refused.
    EXPECT_TRUE(form.Apply());
    EXPECT_EQ(row.get(r), row.property);
    EXPECT_EQ(r.messages.shown, std::vector<std::string>{});
  }
}

TEST(PropsFrames, PropertyShowsInItsControlWhenTheDialogOpens) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.control + (" of frame " + std::to_string(row.frame)));
    LinkRig r;
    // The property is set before the master binds and the form opens, so the frame loads it.
    row.set(r);
    OpenOn(r, row.frame);
    TDlgManagerForm form(r.manager, r.messages);
    QWidget* control = testing::Control(form, row.control);
    ASSERT_NE(control, nullptr);
    // Compared as std::string, so a failure prints readable text.
    EXPECT_EQ(testing::ReadControl(control).toStdString(), row.shown.toStdString());
    // Applied untouched, every value comes back as it was, hidden and disabled ones included.
    EXPECT_TRUE(form.Apply());
    EXPECT_EQ(row.get(r), row.property);
  }
}

// The edits of the up-downs carry their own names, as the frames' captions refer to them.
TEST(PropsFrames, UpDownEditsAreNamed) {
  LinkRig r;
  // Binding the master to the modem puts the modem frame and the ModBus frame in one form: AddrE
  // comes from the latter, the other edits from the former.
  r.master.SetTransport(&r.modem);
  TDlgManagerForm form(r.manager, r.messages);
  for (const char* edit :
       {"ConnectionTimeoutE", "RedialAttemptsE", "TimeBetweenAttemptsE", "MaxIdleTimeE", "AddrE"})
    EXPECT_NE(testing::Control<QLineEdit>(form, edit), nullptr) << edit;
}

}  // namespace
}  // namespace tarvo::viewer
