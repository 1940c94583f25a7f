/*
 * Finds the folders where the server's type library may be registered and checks that one of them
 * holds the right library at a high enough version. The main window's connect command refuses to
 * open a link when that check fails. Connect goes from the check to the master's selected link and
 * leaves FReason set whenever it returns false.
 */
#include "viewer/client/ServerVersion.h"

#include <strings.h>
#include <cstdlib>
#include <sstream>

#include "server/typelib/TypeLib.h"
#include "server/typelib/TypeLibFiles.h"
#include "viewer/client/AnyMasterCustom.h"
#include "viewer/client/AnyTransportCustom.h"

namespace tarvo::viewer {

std::vector<std::string> InstalledDbusDirs() {
  std::vector<std::string> dirs;
  const std::string session = RegistrationFiles(false, "").TypeLibFile;
  // The session folder is the session registration path cut just before "/interfaces/"; if that
  // part is absent, find gives npos and substr keeps the whole path.
  dirs.push_back(session.substr(0, session.find("/interfaces/")));
  const char* x = std::getenv("XDG_DATA_DIRS");
  // An unset or empty XDG_DATA_DIRS falls back to the usual default list; empty entries, as in
  // "a::b", are skipped.
  std::istringstream list(x && *x ? x : "/usr/local/share:/usr/share");
  for (std::string d; std::getline(list, d, ':');)
    if (!d.empty()) dirs.push_back(d + "/dbus-1");
  return dirs;
}

bool CheckServerVersion(const std::vector<std::string>& dbusDirs, IMessageSink& messages) {
  for (const std::string& dir : dbusDirs) {
    // A folder without a readable stamp is passed over. The GUID is compared ignoring case.
    const auto stamp = ReadTypeLibStamp(RegistrationFiles(false, dir).TypeLibFile);
    if (stamp && strcasecmp(stamp->Guid.c_str(), typelib::kLibraryGuid) == 0 &&
        VersionAtLeast(stamp->Version, typelib::kLibraryMajor, typelib::kLibraryMinor))
      return true;
  }
  // Shown once, only after every folder has failed.
  messages.ShowMessage(std::string("Необходимо установить Tarvo Brannic 2 версии ") +
                       typelib::kLibraryVersion + " или выше");
  return false;
}

bool TLinkCommands::Connect() {
  FReason.clear();
  // The check runs first, so a link is never opened against a missing or old library.
  if (!CheckServerVersion(FDbusDirs, FMessages)) {
    FReason = "the server's type library is missing or too old";
    return false;
  }
  // Cleared before the open, so only a state report from this attempt sets it again.
  ConnectionEvent = false;
  TAnyTransportCustom* t = FMaster.Transport();
  if (!t) {
    FReason = "no link selected";
    return false;
  }
  t->SetLiveChannel(true);
  // True here means only that the server object exists; the link itself may still be connecting.
  if (!t->HasServerObject()) {
    FReason = t->LastError().empty() ? "the server cannot be reached" : t->LastError();
    return false;
  }
  return true;
}

bool TLinkCommands::Disconnect() {
  ConnectionEvent = false;
  // No selected link is not an error here: the command still succeeds.
  if (TAnyTransportCustom* t = FMaster.Transport()) t->SetLiveChannel(false);
  return true;
}

}  // namespace tarvo::viewer
