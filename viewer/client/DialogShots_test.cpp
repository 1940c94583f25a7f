// Pictures of the settings dialog for each link and for the ModBus manager alone, saved as PNG
// files into $TARVO_SHOTS_DIR so the layout can be looked at; skipped when it is not set.

#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <cstdlib>

#include "viewer/client/DlgManagerForm.h"
#include "viewer/client/testing/LinkRig.h"

namespace tarvo::viewer {
namespace {

TEST(DialogShots, EachLinkAndTheModbusManager) {
  const char* dir = std::getenv("TARVO_SHOTS_DIR");
  if (!dir || !*dir) GTEST_SKIP() << "TARVO_SHOTS_DIR is not set";
  QDir().mkpath(dir);
  const char* names[] = {"dlg-rs232.png", "dlg-rs485.png", "dlg-modem.png", "dlg-trivialftp.png"};
  for (int i = 0; i < 4; ++i) {
    testing::LinkRig r;
    r.rs232.SetUseDCOM(true);
    r.rs232.SetRemoteMachineName("цех-2");
    r.tftp.SetUseProxy(true);
    r.tftp.SetProxyAddr("proxy.lan");
    r.master.SetTransport(r.Links()[i]);
    TDlgManagerForm form(r.manager, r.messages);
    form.show();
    const QString file = QDir(dir).filePath(names[i]);
    EXPECT_TRUE(form.grab().save(file)) << file.toStdString();
  }
  testing::LinkRig r;
  TDlgManager modbusOnly;
  modbusOnly.SetMaster(&r.master);
  modbusOnly.SetShowMasterProps(true);
  TDlgManagerForm form(modbusOnly, r.messages);
  form.show();
  EXPECT_TRUE(form.grab().save(QDir(dir).filePath("dlg-modbus.png")));
}

}  // namespace
}  // namespace tarvo::viewer
