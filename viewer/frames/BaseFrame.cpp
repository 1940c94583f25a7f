/*
 * Implements the state and behaviour every frame shares. The constructor builds a group box, which
 * a resize filter keeps at the frame's full size, and a popup menu whose checkable item holds the
 * inverse of ShowInConfig. Transmit packs an index, kind, value and reference into a record for
 * the event sender, whose OnEvent hands subscriber records to EventSenderEvent and drops any
 * exception. ApplyLinkParams pushes the host's address, retries and answer delay to the master and
 * its COM link only where they differ, and NewQueryID picks the smallest identifier no frame
 * claims. SaveToStream writes the kind byte, but LoadFromStream expects the caller to have read it
 * already.
 */
#include "viewer/frames/BaseFrame.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QResizeEvent>

#include <limits>
#include <stdexcept>

#include "viewer/client/ComTransport.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/model/DocStream.h"

namespace tarvo::viewer {

namespace {

// The format version from which ShowInConfig is stored.
constexpr std::int32_t kShowInConfigVersion = 3;

// A group box that fills its frame.
class TFillingFrameFilter : public QObject {
 public:
  // The filter is parented to the frame, so Qt deletes it with the frame; it watches the frame's
  // resize events, not the box's.
  TFillingFrameFilter(QWidget* frame, QWidget* box) : QObject(frame), FBox(box) {
    frame->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize)
      FBox->setGeometry(0, 0, static_cast<QResizeEvent*>(e)->size().width(),
                        static_cast<QResizeEvent*>(e)->size().height());
    // Returning false lets the frame process its own resize as usual; the filter only moves the
    // box along with it. For example, a frame resized to 550×92 puts the box at (0, 0, 550, 92).
    return false;
  }

 private:
  QWidget* FBox;
};

void SetTextColour(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  // All three colour groups get the colour, so a disabled widget, which draws from the Disabled
  // group, shows it too.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(g, QPalette::WindowText, colour);
    p.setColor(g, QPalette::Text, colour);
    p.setColor(g, QPalette::ButtonText, colour);
  }
  w->setPalette(p);
}

}  // namespace

TBaseFrame::TBaseFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent)
    : QFrame(parent), Host(host), FKind(kind), FQueryID(host.NewQueryID()) {
  setObjectName("TBaseFrame");
  FNameGB = new QGroupBox(this);
  FNameGB->setObjectName("NameGB");
  new TFillingFrameFilter(this, FNameGB);
  // The box is also placed directly, because the filter only acts once a resize event actually
  // reaches it.
  resize(669, 67);
  FNameGB->setGeometry(0, 0, 669, 67);

  // Shown on a right click on the group box only: the menu does not pop up by itself.
  FMainPM = new QMenu(this);
  FMainPM->setObjectName("MainPM");
  FMenuDontSave = FMainPM->addAction("Не виден в конфигурации");
  FMenuDontSave->setObjectName("MenuDontSave");
  FMenuDontSave->setCheckable(true);
  QAction* div = FMainPM->addSeparator();
  div->setObjectName("bfdiv1");
  connect(FMenuDontSave, &QAction::triggered, this,
          [this](bool checked) { FShowInConfig = !checked; });
  FNameGB->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FNameGB, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FMainPM->popup(FNameGB->mapToGlobal(at)); });

  // Records that subscribers raise on this frame's channel come in here; the base EventSenderEvent
  // ignores them.
  FEventSender.OnEvent = [this](const TTransmitData& data) {
    try {
      EventSenderEvent(data);
    } catch (...) {
      // A subscriber's request that fails changes nothing; the subscriber is not told.
    }
  };
}

TBaseFrame::~TBaseFrame() {
  // Inside the base destructor, GetLinkCount resolves to the base version, which returns 0.
  // Notices therefore go out only if a derived destructor already called TransmitDestroying.
  TransmitDestroying();
  // Clearing the callback keeps the sender from reaching EventSenderEvent on a frame that is half
  // destroyed.
  FEventSender.OnEvent = nullptr;
}

void TBaseFrame::SetShowInConfig(bool value) {
  FShowInConfig = value;
  FMenuDontSave->setChecked(!value);
}

void TBaseFrame::SetCaption(const std::string& caption) {
  FCaption = caption;
  FNameGB->setTitle(QString::fromStdString(caption));
}

// The base has no data units (GetDataCount is 0), so every index is out of range.
void TBaseFrame::GetDataInfo(std::int32_t, std::string&, std::string&, std::string&) const {
  throw std::out_of_range(kDataIndexError);
}

TLinkInfo TBaseFrame::GetLinkInfo(std::int32_t index) const {
  // Only the range check applies here; an index in range yields an empty TLinkInfo with mask 0 and
  // no caption.
  CheckLinkIndex(index);
  return {};
}

void TBaseFrame::CheckLinkIndex(std::int32_t index) const {
  // For example, with 3 link points, indices 0 to 2 pass, while -1 or 3 raise.
  if (index < 0 || index >= GetLinkCount()) throw std::out_of_range(kLinkIndexError);
}

void TBaseFrame::Transmit(std::int32_t index, std::uint8_t kind, const Variant& value,
                          std::any ref) {
  TTransmitData d;
  d.Index = index;
  d.Kind = kind;
  d.Value = value;
  d.Ref = std::move(ref);
  FEventSender.Transmit(d);
}

void TBaseFrame::TransmitDestroying() {
  // The flag makes the notices go out once, even though both the derived and the base destructor
  // call this.
  if (FDestroyingSent) return;
  FDestroyingSent = true;
  const std::int32_t count = GetLinkCount();
  // One record per link point, from index 0 to count-1, each with kind tkDestroying and value
  // true.
  for (std::int32_t i = 0; i < count; ++i) Transmit(i, tkDestroying, Variant(true));
}

void TBaseFrame::SetEnabled(bool value) {
  setEnabled(value);
  FNameGB->setEnabled(value);
  const QColor colour = value ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80);
  for (QWidget* child : findChildren<QWidget*>()) SetTextColour(child, colour);
}

void TBaseFrame::ApplyLinkParams() {
  try {
    TModbusMaster* master = Host.Master();
    // Without a master there is nothing to apply, and nothing is remembered either.
    if (!master) return;
    const std::int32_t address = Host.MBAddr();
    const std::int32_t retries = Host.Retry();
    const std::int32_t delay = Host.ResponceTime();
    // Only what changed goes to the server, in one settings call per object: the master and
    // its link hold the last values they sent.
    if (master->DeviceAddress() != address || master->Retries() != retries) {
      // BeginUpdate/EndUpdate group both setters into a single settings call to the server.
      master->BeginUpdate();
      // An address outside 0..255 is never sent, so the comparison above stays unequal and this
      // block runs again on every request. With address 300 and new retries, only the retries
      // change.
      if (address >= 0 && address <= 255) master->SetDeviceAddress(address);
      if (retries >= 0) master->SetRetries(retries);
      master->EndUpdate();
    }
    // The trivial-FTP link has no answer delay of its own.
    if (auto* link = dynamic_cast<TComTransport*>(master->Transport());
        link && link->AnswerDelay() != delay) {
      link->BeginUpdate();
      link->SetAnswerDelay(delay);
      link->EndUpdate();
    }
    // The values are remembered even when nothing changed, including an address that was out of
    // range.
    Host.RememberLinkParams(address, retries, delay);
  } catch (...) {
  }
}

void TBaseFrame::SaveToStream(TDocStream& stream) const {
  // The kind byte comes first so that the work form can read it and choose a class before calling
  // LoadFromStream.
  stream.WriteByte(FKind);
  stream.WriteString(FCaption);
  stream.WriteBoolean(FShowInConfig);
}

void TBaseFrame::LoadFromStream(TDocStream& stream) {
  SetCaption(stream.ReadString());
  // Older files leave the flag true.
  if (Host.FileVersion() >= kShowInConfigVersion) SetShowInConfig(stream.ReadBoolean());
}

// This is a linear search upward from 1. Each candidate is skipped if it is reserved or if any
// frame claims it through IsOwnQuery, which by default matches both q and -q. With frames holding
// 1 and 2 and reserved {3, 4}, the result is 5.
std::int32_t NewQueryID(const std::vector<const TBaseFrame*>& frames,
                        const std::set<std::int32_t>& reserved) {
  for (std::int32_t q = 1; q < std::numeric_limits<std::int32_t>::max(); ++q) {
    if (reserved.count(q)) continue;
    bool taken = false;
    for (const TBaseFrame* f : frames) {
      // Null entries in the list are skipped.
      if (f && f->IsOwnQuery(q)) {
        taken = true;
        break;
      }
    }
    if (!taken) return q;
  }
  // Reached only when every value below the maximum is taken.
  return std::numeric_limits<std::int32_t>::max();
}

}  // namespace tarvo::viewer
