#pragma once
// TLink: a user component's binding to a link point of a frame, a work form or the project
// window, and the stored form of its source (positions in the project) with their resolution.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <string>

#include "viewer/frames/TransmitData.h"

namespace tarvo::viewer {

// The component type codes of the viewer's own components (the first byte of a component's
// record in a visual form; ctGraphForm for a graph window's archive link).
enum TCompType : std::uint8_t {
  ctNone = 0,
  ctLabel = 1,
  ctEdit = 2,
  ctButton = 3,
  ctStringGrid = 4,
  ctPanel = 5,
  ctGroupBox = 6,
  ctSpeedButton = 7,
  ctBevel = 8,
  ctImage = 9,
  ctPageControl = 10,
  ctTabSheet = 11,
  ctListBox = 12,
  ctComboBox = 13,
  ctRadioGroup = 14,
  ctIndex = 15,
  ctDateTimePicker = 16,
  ctShape = 17,
  ctCheckBox = 18,
  ctGraphForm = 19,
  ctMultiButton = 20,
  ctEvent = 21,
  ctConnectionButton = 22,
  ctMultiEdit = 23,
};

// Anything a link can point at: it has a link-point channel.
class ILinkSource {
 public:
  virtual ~ILinkSource() = default;
  virtual TEventSender& EventSender() = 0;
};

class TLink {
 public:
  TCompType SelfCompType = ctNone;
  std::int32_t Index = -1;  // the link index at the source; -1 unbound
  std::string Caption = "Связь";

  // The source object: a frame, a work form or the project window. Held weakly: a source that
  // is freed leaves the link without one.
  QObject* WinAddr() const { return FWinAddr.data(); }
  void SetWinAddr(QObject* source) { FWinAddr = source; }
  // The source's channel side, or none.
  ILinkSource* Source() const { return dynamic_cast<ILinkSource*>(FWinAddr.data()); }
  bool Bound() const { return Index != -1 && FWinAddr; }
  void Assign(const TLink& other);

 private:
  QPointer<QObject> FWinAddr;
};

// How a link's source is stored: (-1) the project window, (w, -1) work form w, (w, f) frame f
// of work form w; positions in the project window's form list and the form's frame list.
struct TSourceRef {
  std::int32_t Form = -1;
  std::int32_t Frame = -1;
  bool operator==(const TSourceRef&) const = default;
};

// What a loaded project offers to turn positions back into objects.
class ILinkSources {
 public:
  virtual ~ILinkSources() = default;
  virtual QObject* ProjectWindow() const = 0;
  // The form at position w, or none.
  virtual QObject* FormAt(std::int32_t w) const = 0;
  // Frame f of the work form at position w, or none (also when that form has no frames).
  virtual QObject* FrameAt(std::int32_t w, std::int32_t f) const = 0;
};

// Sets the link's source from a stored reference when its index is bound. A reference to a
// form or frame the project does not have leaves the link unbound (no source, index -1), so
// nothing later sends to a wrong or missing object. True when the link is bound afterwards.
bool ResolveLink(TLink& link, const TSourceRef& ref, const ILinkSources& sources);

}  // namespace tarvo::viewer
