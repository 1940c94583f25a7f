#pragma once
// The work form: a scrolling stack of device frames, the link parameters its frames use for
// every request, the commands that act on all of them, and its link points.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/frames/BaseFrame.h"
#include "viewer/project/forms/BaseForm.h"

class QScrollArea;
class QWidget;

namespace tarvo::viewer {

// The work form's link points (indices on its EventSender).
enum TWorkFormPoint : std::int32_t {
  wpWrite = 0,
  wpRead = 1,
  wpStartPoll = 2,
  wpStopPoll = 3,
  wpArchive = 4,
  wpProperties = 6,
  wpAddress = 7,
  wpResponceTime = 8,
  wpRetry = 9,
  wpPeriod = 10,
};

// Frame command codes of ExecCommand.
enum TWorkFormCommand : std::int32_t {
  wcRead = 0,
  wcWrite = 1,
  wcStartPoll = 2,
  wcStopPoll = 3,
  wcArchive = 4,
};

class TWorkForm : public TBaseForm, public IFrameHost {
  Q_OBJECT

 public:
  static constexpr std::int32_t kMinAddress = 0;
  static constexpr std::int32_t kMaxAddress = 255;

  explicit TWorkForm(IFormHost& host, QWidget* parent = nullptr);
  ~TWorkForm() override;

  const char* SettingsSection() const override { return "TWorkForm"; }

  const std::vector<std::unique_ptr<TBaseFrame>>& Frames() const { return FFrames; }
  // Appends a frame, places it in MainSB and updates it.
  TBaseFrame& AddFrame(std::unique_ptr<TBaseFrame> frame);
  QScrollArea* MainSB() const { return FMainSB; }
  TEventSender& EventSender() { return FEventSender; }

  // IFrameHost
  std::int32_t MBAddr() const override { return FMBAddr; }
  std::int32_t Retry() const override { return FRetry; }
  std::int32_t ResponceTime() const override { return FResponceTime; }
  bool UpdateAfterWrite() const override { return FUpdateAfterWrite; }
  void NotifyActivity(std::int32_t code) override;
  void PostUpdateAfterWrite() override;
  void ArrangeFrames() override;
  bool Connected() const override;
  std::int32_t FileVersion() const override;
  std::int32_t NewQueryID() const override;
  TModbusMaster* Master() const override;
  void RememberLinkParams(std::int32_t address, std::int32_t retries,
                          std::int32_t answerDelay) override;
  void ReserveQueryIDs(const std::vector<std::int32_t>& ids) override;

  std::int32_t Period() const { return FPeriod; }
  void SetUpdateAfterWrite(bool value) { FUpdateAfterWrite = value; }
  // Store and echo on both channels. An address outside 0..255 is refused (returns false) and
  // nothing changes: the server keeps eight bits of it.
  bool SetMBAddr(std::int32_t value);
  void SetResponceTime(std::int32_t value);
  void SetRetry(std::int32_t value);
  // A negative period is ignored; otherwise stored, echoed and given to the periodic frames.
  void SetPeriod(std::int32_t value);

  std::int32_t ReadCount() const { return FReadCount; }
  std::int32_t WriteCount() const { return FWriteCount; }
  std::int32_t PollCount() const { return FPollCount; }
  std::int32_t ArchiveCount() const { return FArchiveCount; }
  bool WriteEnabled() const { return FWriteEnabled; }
  bool ReadEnabled() const { return FReadEnabled; }
  bool StartPollEnabled() const { return FStartPollEnabled; }
  bool StopPollEnabled() const { return FStopPollEnabled; }
  bool ArchiveEnabled() const { return FArchiveEnabled; }
  bool ReadPending() const { return FReadPending; }
  bool WritePending() const { return FWritePending; }
  bool ArchivePending() const { return FArchivePending; }

  // The first frame whose IsOwnQuery accepts qid, or none.
  TBaseFrame* FindFrameByQuery(std::int32_t qid) const;
  // The link opened or closed: recompute the command states from the frames' capabilities.
  void UpdateControls();
  // Message 1124: LinkStateChanged on every frame.
  void BroadcastLinkState();

  // The global commands: ExecCommand on every frame in order.
  void ReadCommand();
  void WriteCommand();
  void StartPollCommand();
  void StopPollCommand();
  void ArchiveCommand();
  // The properties dialog through Dialogs().Exec; true when accepted.
  bool ExecProperties();

  void SaveToStream(TDocStream& stream) const override;
  void LoadFromStream(TDocStream& stream) override;
  void SaveSettings(IniFile& ini) const override;
  void LoadSettings(IniFile& ini) override;

 protected:
  bool event(QEvent* e) override;

 private:
  TBaseFrame& PlaceFrame(std::unique_ptr<TBaseFrame> frame);
  void OnLinkPoint(const TTransmitData& data);
  void Press(std::int32_t index);
  void SetFromText(std::int32_t index, const Variant& value);
  void AnswerState(std::int32_t index);
  void Send(std::int32_t index, std::uint8_t kind, const Variant& value);
  void SendProject(std::int32_t index, std::uint8_t kind, const Variant& value);
  void ExecOnFrames(std::int32_t code);
  void ApplyCount(std::int32_t which, std::int32_t count);
  void SaveFrames(TDocStream& stream) const;
  void LoadFrames(TDocStream& stream, std::int32_t count);

  QScrollArea* FMainSB;
  QWidget* FFramesHost;
  std::vector<std::unique_ptr<TBaseFrame>> FFrames;
  TEventSender FEventSender;
  std::int32_t FMBAddr = 1;
  std::int32_t FResponceTime = 500;
  std::int32_t FRetry = 10;
  bool FUpdateAfterWrite = true;
  std::int32_t FPeriod = 0;
  std::int32_t FReadCount = 0;
  std::int32_t FWriteCount = 0;
  std::int32_t FPollCount = 0;
  std::int32_t FArchiveCount = 0;
  bool FWriteEnabled = false;
  bool FReadEnabled = false;
  bool FStartPollEnabled = false;
  bool FStopPollEnabled = false;
  bool FArchiveEnabled = false;
  bool FReadPending = false;
  bool FWritePending = false;
  bool FArchivePending = false;
};

}  // namespace tarvo::viewer
