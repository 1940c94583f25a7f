#pragma once
// The fixture of the main window's offscreen tests: the shell against a recording server, and
// helpers to deliver answers and read the project channel's log.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <string>
#include <vector>

#include "viewer/client/testing/FakeConnector.h"
#include "viewer/project/testing/ShellRig.h"

namespace tarvo::viewer::testing {

inline Variant Reply(std::int32_t qid, std::int32_t addr, std::int32_t fun, Variant value,
                     std::int32_t result) {
  return Variant(SafeArray::Of(VT_VARIANT, {Variant(std::uint8_t{2}), Variant(qid), Variant(addr),
                                            Variant(fun), std::move(value), Variant(result)}));
}

inline void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

inline std::vector<std::string> Only(const std::vector<std::string>& log, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& s : log)
    if (s.find(part) != std::string::npos) out.push_back(s);
  return out;
}

// The link-state messages of the project channel: its text and the link notifications.
inline std::vector<std::string> LinkNotes(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const auto& s : log)
    if (s.starts_with("(2,2,") || s.starts_with("(-1,12,")) out.push_back(s);
  return out;
}

class MainShell : public ::testing::Test {
 protected:
  QAction* A(const char* name) {
    QAction* a = rig.form->findChild<QAction*>(name);
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  QMenu* M(const char* name) {
    QMenu* m = rig.form->findChild<QMenu*>(name);
    EXPECT_NE(m, nullptr) << name;
    return m;
  }
  // A project without forms, opened.
  std::string OpenProject(const std::string& name = "a.vpr") {
    const std::string p = rig.Path(name);
    WriteEmptyProject(p);
    EXPECT_TRUE(rig.Mount().OpenProject(p));
    return p;
  }
  void OpenLink(std::int32_t id = 4) {
    rig.dm->MBMaster.Transport()->SetLiveChannel(true);
    server.lastState(3, 1, id);
  }

  FakeServer server;
  FakeConnector connector{server};
  ShellRig rig{connector};
};

}  // namespace tarvo::viewer::testing
