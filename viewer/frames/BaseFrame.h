#pragma once
// The device frame as the work form and the project window see it. The frame classes
// themselves (their tables, requests and link points) come with the frame issues; until then
// this base does what every frame shares in the project file and the answer routing.

#include <QFrame>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/variant/Variant.h"
#include "viewer/frames/TransmitData.h"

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
  // The smallest identifier >= 1 that no frame of any open work form claims.
  virtual std::int32_t NewQueryID() const = 0;
  // The master client every request goes through; none in tests that send nothing.
  virtual TModbusMaster* Master() const = 0;
};

class TBaseFrame : public QFrame {
 public:
  // Takes its query identifier from the host (before the host lists it).
  TBaseFrame(IFrameHost& host, std::uint8_t kind, QWidget* parent = nullptr);
  ~TBaseFrame() override;

  std::uint8_t Kind() const { return FKind; }
  std::int32_t QueryID() const { return FQueryID; }
  std::uint8_t Capabilities() const { return FCapabilities; }
  bool ShowInConfig() const { return FShowInConfig; }
  void SetShowInConfig(bool value) { FShowInConfig = value; }
  // The caption of the frame's group box.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption) { FCaption = caption; }
  TEventSender& EventSender() { return FEventSender; }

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
  // The periodic frames (kinds 9, 11, 14, 15, 24) take the work form's polling period.
  virtual void SetPeriod(std::int32_t /*period*/) {}
  // Message 1124: the link opened or closed.
  void LinkStateChanged() { UpdateControls(); }

 protected:
  IFrameHost& Host;
  std::uint8_t FCapabilities = 0;

 private:
  std::uint8_t FKind;
  std::int32_t FQueryID;
  bool FShowInConfig = true;
  std::string FCaption;
  TEventSender FEventSender;
};

// The smallest q >= 1 that none of the frames claims with IsOwnQuery.
std::int32_t NewQueryID(const std::vector<const TBaseFrame*>& frames);

// Maps a stored kind code (masked with 0x7F) to the frame class that reads it. Empty until
// the frame issues register their classes; tests register a test frame.
class TFrameFactory {
 public:
  using Creator = std::function<std::unique_ptr<TBaseFrame>(IFrameHost& host)>;
  static void Register(std::uint8_t kind, Creator creator);
  static void Unregister(std::uint8_t kind);
  // None for an unknown code.
  static std::unique_ptr<TBaseFrame> Create(std::uint8_t code, IFrameHost& host);
};

}  // namespace tarvo::viewer
