#pragma once
// What the project's forms need of the project window (TMountForm) and the data module. The
// project window implements it; form tests hand in a fake.

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/frames/TransmitData.h"

namespace tarvo {
class IniFile;
}

namespace tarvo::viewer {

class TBaseForm;
class TModbusMaster;
class IUserDialogs;

class IFormHost {
 public:
  virtual ~IFormHost() = default;

  // Docking onto a page of the project window and back (Part of the project window's work).
  virtual void DockForm(TBaseForm& form) = 0;
  virtual void UndockForm(TBaseForm& form) = 0;
  virtual bool IsDocked(const TBaseForm& form) const = 0;
  // A docked form became visible: its tab shows, the project window shows and realigns.
  virtual void ShowPageOf(TBaseForm& form) = 0;
  virtual void ActivateForm(TBaseForm& form) = 0;

  // The project window's link-point channel.
  virtual TEventSender& ProjectChannel() = 0;
  // The data module's link state.
  virtual bool Connected() const = 0;
  virtual void SetModified(bool modified) = 0;
  // Closes the project once the current handler has returned (a form never frees itself
  // inside its own handler).
  virtual void CloseProjectLater() = 0;
  // The format version of the file being loaded; 7 outside a load.
  virtual std::int32_t FileVersion() const = 0;
  // The smallest query identifier >= 1 that no frame of any work form claims.
  virtual std::int32_t NewQueryID() const = 0;
  virtual TModbusMaster* Master() const = 0;
  // Frames remember the link parameters they used last (saved with the viewer's settings).
  virtual void RememberLinkParams(std::int32_t address, std::int32_t retries,
                                  std::int32_t answerDelay) = 0;
  // Identifiers of requests under way whose frame went: NewQueryID skips them until the link
  // closes, since their answers may still come.
  virtual void ReserveQueryIDs(const std::vector<std::int32_t>& ids) = 0;
  virtual IUserDialogs& Dialogs() = 0;
  // Pelagon.ini.
  virtual IniFile& Settings() = 0;
};

}  // namespace tarvo::viewer
