#pragma once
// TBaseFrame: what every device frame on a work form shares: its group box and popup menu, its
// kind, query identifier and capabilities, the link-point channel, the operations the work form
// and the project window call, and the frame's head in the project stream.

#include <QFrame>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/variant/Variant.h"
#include "viewer/frames/Link.h"
#include "viewer/frames/TransmitData.h"

class QAction;
class QGroupBox;
class QMenu;

namespace tarvo {
class TDocStream;
}

namespace tarvo::viewer {

class TModbusMaster;

// What a frame needs of the work form that hosts it.
class IFrameHost {
 public:
  virtual ~IFrameHost() = default;
  virtual std::int32_t MBAddr() const = 0;
  virtual std::int32_t Retry() const = 0;
  virtual std::int32_t ResponceTime() const = 0;
  virtual bool UpdateAfterWrite() const = 0;
  // 0 a read started, 1 finished, 2/3 a write, 4/5 polling, 6/7 an archive read.
  virtual void NotifyActivity(std::int32_t code) = 0;
  virtual void PostUpdateAfterWrite() = 0;
  virtual void ArrangeFrames() = 0;
  // The main data module's link state.
  virtual bool Connected() const = 0;
  // The format version of the file being loaded; 7 outside a load.
  virtual std::int32_t FileVersion() const = 0;
  // The smallest identifier >= 1 that no frame of any open work form claims and that is not
  // reserved.
  virtual std::int32_t NewQueryID() const = 0;
  // The master client every request goes through; none in tests that send nothing.
  virtual TModbusMaster* Master() const = 0;
  // The link parameters a frame used last (saved with the viewer's settings).
  virtual void RememberLinkParams(std::int32_t address, std::int32_t retries,
                                  std::int32_t answerDelay) = 0;
  // Identifiers of requests still under way when their frame went: their answers may still
  // come, so nobody gets them again until the link closes.
  virtual void ReserveQueryIDs(const std::vector<std::int32_t>& ids) = 0;
};

// Capability bits: which of the work form's global commands a frame answers.
enum TFrameCapability : std::uint8_t {
  fcRead = 1,
  fcWrite = 2,
  fcStartPoll = 4,
  fcStopPoll = 8,
  fcArchive = 16,
};

// Masks of link points.
enum TLinkMask : std::int32_t {
  lmReadOnlyCell = 2,
  lmCell = 4,
  lmButton = 8,
  lmTable = 16,
  lmEnumCell = 0x8002,
};

struct TLinkInfo {
  std::int32_t Mask = 0;
  std::string Caption;
  bool operator==(const TLinkInfo&) const = default;
};

// The message of an index outside a frame's link points.
inline constexpr char kLinkIndexError[] = "Индекс вышел за пределы допустимого.";
inline constexpr char kDataIndexError[] = "GetDataInfo() Индекс вышел за пределы допустимого.";

class TBaseFrame : public QFrame, public ILinkSource {
  Q_OBJECT

 public:
  // Takes its query identifier from the host (before the host lists it).
  TBaseFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent = nullptr);
  ~TBaseFrame() override;

  std::uint8_t Kind() const { return FKind; }
  std::int32_t QueryID() const { return FQueryID; }
  std::uint8_t Capabilities() const { return FCapabilities; }
  bool ShowInConfig() const { return FShowInConfig; }
  void SetShowInConfig(bool value);
  // The caption of the frame's group box.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);
  TEventSender& EventSender() override { return FEventSender; }
  QGroupBox* NameGB() const { return FNameGB; }
  QMenu* MainPM() const { return FMainPM; }
  QAction* MenuDontSave() const { return FMenuDontSave; }

  // Name, units and register address (as text) of data unit `index`; raises kDataIndexError
  // outside 0 ... GetDataCount()-1.
  virtual void GetDataInfo(std::int32_t index, std::string& name, std::string& units,
                           std::string& address) const;
  virtual std::int32_t GetDataCount() const { return 0; }
  // Raises kLinkIndexError outside 0 ... GetLinkCount()-1.
  virtual TLinkInfo GetLinkInfo(std::int32_t index) const;
  virtual std::int32_t GetLinkCount() const { return 0; }
  virtual void UpdateControls() {}
  virtual bool IsOwnQuery(std::int32_t qid) const { return qid == FQueryID || qid == -FQueryID; }
  virtual void ExecCommand(std::int32_t /*cmd*/) {}
  virtual void ExchangeResult(std::int32_t /*qid*/, std::int32_t /*mbAddr*/,
                              const std::string& /*resultText*/, std::int32_t /*result*/,
                              const Variant& /*value*/, std::int32_t /*function*/) {}
  // Writes the kind byte, the caption and ShowInConfig; concrete frames append their fields.
  virtual void SaveToStream(TDocStream& stream) const;
  // Reads what SaveToStream wrote after the kind byte (which the work form has read).
  virtual void LoadFromStream(TDocStream& stream);
  // The frame with its values, for device-configuration files; here the plain stream.
  virtual void SaveWithValues(TDocStream& stream) const { SaveToStream(stream); }
  virtual void LoadWithValues(TDocStream& stream) { LoadFromStream(stream); }
  // The periodic frames (kinds 9, 11, 14, 15, 24) take the work form's polling period.
  virtual void SetPeriod(std::int32_t /*period*/) {}

  // Message 1124: the link opened or closed.
  void LinkStateChanged() { OnLinkStateChanged(); }
  // Enables or disables the frame; the texts of its controls turn grey or black with it.
  void SetEnabled(bool value);
  // Packs a record and hands it to every subscriber, synchronously, by ascending group.
  void Transmit(std::int32_t index, std::uint8_t kind, const Variant& value, std::any ref = {});

 protected:
  // What a subscriber raised on this frame's channel. Errors are the handler's to swallow.
  virtual void EventSenderEvent(const TTransmitData& /*data*/) {}
  // 1124; the base re-applies the enabling rules.
  virtual void OnLinkStateChanged() { UpdateControls(); }
  // Before every request: the work form's device address, retry count and response time into
  // the master client and its link, sent once each; remembered with the viewer's settings.
  // Errors are swallowed: the request that follows reports its own.
  void ApplyLinkParams();
  // Transmits (index, 6, true) for every link point: the most derived frame calls it first in
  // its destructor, while its link points still exist.
  void TransmitDestroying();
  void CheckLinkIndex(std::int32_t index) const;

  IFrameHost& Host;
  std::uint8_t FCapabilities = 0;

 private:
  std::uint8_t FKind;
  std::int32_t FQueryID;
  bool FShowInConfig = true;
  bool FDestroyingSent = false;
  std::string FCaption;
  TEventSender FEventSender;
  QGroupBox* FNameGB;
  QMenu* FMainPM;
  QAction* FMenuDontSave;
};

// The smallest q >= 1 that none of the frames claims with IsOwnQuery and that is not reserved.
std::int32_t NewQueryID(const std::vector<const TBaseFrame*>& frames,
                        const std::set<std::int32_t>& reserved = {});

// Maps a stored kind code (masked with 0x7F) to the frame class that reads it: kinds 5 and 7
// are the register tables; a registered creator takes precedence (tests register their own).
class TFrameFactory {
 public:
  using Creator = std::function<std::unique_ptr<TBaseFrame>(IFrameHost& host)>;
  static void Register(std::uint8_t kind, Creator creator);
  static void Unregister(std::uint8_t kind);
  // None for an unknown code.
  static std::unique_ptr<TBaseFrame> Create(std::uint8_t code, IFrameHost& host);
};

}  // namespace tarvo::viewer
