// A frame's stream comes from project and configuration files made anywhere: loading any bytes
// as a frame must neither crash nor hang, what loaded must save again and load to the same
// bytes, and the loaded frame must survive what a user and its links do with it.

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "viewer/frames/BaseFrame.h"
#include "viewer/frames/RegisterTableFrame.h"
#include "viewer/model/DocStream.h"

namespace tarvo::viewer {
namespace {

// A work form without a link: every request a frame makes is dropped at once.
class QuietHost : public IFrameHost {
 public:
  std::int32_t MBAddr() const override { return 1; }
  std::int32_t Retry() const override { return 1; }
  std::int32_t ResponceTime() const override { return 100; }
  bool UpdateAfterWrite() const override { return true; }
  void NotifyActivity(std::int32_t) override {}
  void PostUpdateAfterWrite() override {}
  void ArrangeFrames() override {}
  bool Connected() const override { return true; }
  std::int32_t FileVersion() const override { return Version; }
  std::int32_t NewQueryID() const override { return 1; }
  TModbusMaster* Master() const override { return nullptr; }
  void RememberLinkParams(std::int32_t, std::int32_t, std::int32_t) override {}
  void ReserveQueryIDs(const std::vector<std::int32_t>&) override {}
  std::int32_t Version = 7;
};

// Loads the frame as a work form or a configuration file does; none when the bytes are no
// frame.
std::unique_ptr<TBaseFrame> Load(const std::string& bytes, QuietHost& host, bool withValues) {
  TDocStream s(bytes);
  try {
    std::unique_ptr<TBaseFrame> f = TFrameFactory::Create(s.ReadByte(), host);
    if (!f) return nullptr;
    if (withValues)
      f->LoadWithValues(s);
    else
      f->LoadFromStream(s);
    return f;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string Save(const TBaseFrame& f, bool withValues) {
  TDocStream s;
  if (withValues)
    f.SaveWithValues(s);
  else
    f.SaveToStream(s);
  return s.Bytes();
}

void Exercise(TBaseFrame& f) {
  TTransmitData d;
  f.UpdateControls();
  for (std::int32_t i = -1; i <= f.GetLinkCount(); ++i) {
    try {
      f.GetLinkInfo(i);
    } catch (const std::out_of_range&) {
    }
    d.Index = i;
    for (std::uint8_t kind : {tkResend, tkFormat, tkEnumIndex}) {
      d.Kind = kind;
      d.Value = Variant(std::int32_t{1});
      f.EventSender().Raise(d);
    }
    d.Kind = tkText;
    d.Value = Variant("1");
    f.EventSender().Raise(d);
  }
  for (std::int32_t u = 0; u < f.GetDataCount(); ++u) {
    std::string name, units, address;
    f.GetDataInfo(u, name, units, address);
  }
  if (auto* table = dynamic_cast<TRegisterTableFrame*>(&f)) {
    table->ReadClick();
    table->WriteClick();
    table->SysTimeClick();
  }
}

}  // namespace
}  // namespace tarvo::viewer

// Not ours: Qt's font set-up keeps fontconfig's caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt6Gui.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  // Kept for the life of the process: Qt's teardown in the exit handlers would crash.
  static QApplication* app = new QApplication(*argc, *argv);
  (void)app;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::viewer;
  if (size < 2) return 0;
  // The first byte chooses how the rest is read: the file version and whether the values of a
  // configuration file follow.
  QuietHost host;
  host.Version = data[0] & 7;
  const bool withValues = (data[0] & 8) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::unique_ptr<TBaseFrame> f = Load(bytes, host, withValues);
  if (!f) return 0;
  host.Version = 7;
  const std::string saved = Save(*f, withValues);
  std::unique_ptr<TBaseFrame> again = Load(saved, host, withValues);
  if (!again || Save(*again, withValues) != saved) std::abort();
  Exercise(*f);
  return 0;
}
