#pragma once
// The main window and the data module against the real server on a private bus, with the
// simulated instrument on a pseudo-terminal.

#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>

#include "platform/automation/testing/BusPeer.h"
#include "server/core/app/testing/ServerFixture.h"
#include "server/transports/testing/Devsim.h"
#include "viewer/client/AutomationConnector.h"
#include "viewer/client/QtEventDispatcher.h"
#include "viewer/client/testing/PumpUntil.h"
#include "viewer/project/testing/ShellRig.h"

namespace tarvo::viewer::testing {

class ShellOnRealServer : public ::testing::Test {
 protected:
  void SetUp() override { tarvo::testing::RegisterServerOn(bus, TARVOSRV_PATH); }
  // After the window exists: it reads the link settings from Pelagon.ini when created.
  void Create() {
    rig.Create();
    TRS232Transport& link = rig.dm->RS232Transport;
    link.SetPort(dev.Path());
    link.SetSpeed(cts9600);
    link.SetRetries(1);
    rig.dm->MBMaster.SetRetries(1);
  }
  void TearDown() override {
    rig.dm->Disconnect();
    pid_t pid = -1;
    try {
      pid = automation::testing::BusPeer(bus.Address()).OwnerPid(automation::kServiceName);
    } catch (const automation::RemoteError&) {
    }
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (!PumpUntil([&] { return tarvo::testing::ProcessGone(pid); })) kill(pid, SIGKILL);
    }
  }
  // What the instrument logged: "<- " and the request's bytes, "-> " and the answer's.
  std::string DevsimLog() const {
    std::ifstream f(devLogPath);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  QAction* SetConnectA() { return rig.form->findChild<QAction*>("SetConnectA"); }
  std::vector<std::string> Notes() {
    std::vector<std::string> out;
    for (const auto& s : rig.log)
      if (s.find("update") != std::string::npos || s.starts_with("(2,2,") ||
          s.starts_with("(-1,12,"))
        out.push_back(s);
    return out;
  }

  tarvo::testing::TempAppData env;
  automation::testing::PrivateBus bus;
  // The instrument logs every request and answer (--verbose) into a file of the test's own.
  QTemporaryDir logDir;
  std::string devLogPath = logDir.path().toStdString() + "/devsim.log";
  tarvo::testing::Devsim dev{{"--verbose"}, DEVSIM_PATH, devLogPath};
  AutomationConnector connector{QtMainThreadDispatcher(),
                                automation::BusSpec::Parse(bus.Address())};
  // The connect command's version check finds the type library where REGSERVER put it.
  ShellRig rig{connector, {bus.Dir()}};
};

}  // namespace tarvo::viewer::testing
