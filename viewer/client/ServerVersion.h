#pragma once
// The version check before connecting, and the main window's connect and disconnect commands.

#include <string>
#include <vector>

#include "viewer/client/ServerLink.h"

namespace tarvo::viewer {

class TAnyMasterCustom;

// The D-Bus folders where REGSERVER may have put the type library: the session bus's, those
// of $XDG_DATA_DIRS and the system bus's.
std::vector<std::string> InstalledDbusDirs();

// True when a type library with the server's GUID and a version not lower than 2.0 is
// registered in one of the folders; else the message and false.
bool CheckServerVersion(const std::vector<std::string>& dbusDirs, IMessageSink& messages);

class TLinkCommands {
 public:
  TLinkCommands(TAnyMasterCustom& master, IMessageSink& messages,
                std::vector<std::string> dbusDirs = InstalledDbusDirs())
      : FMaster(master), FMessages(messages), FDbusDirs(std::move(dbusDirs)) {}

  // Version check, then opens the master's link. False, with Reason(), when the check fails or
  // the server cannot be reached; true when the open is under way.
  bool Connect();
  bool Disconnect();
  // Set by the data module when a link reports its state; cleared by both commands.
  bool ConnectionEvent = false;
  const std::string& Reason() const { return FReason; }

 private:
  TAnyMasterCustom& FMaster;
  IMessageSink& FMessages;
  std::vector<std::string> FDbusDirs;
  std::string FReason;
};

}  // namespace tarvo::viewer
