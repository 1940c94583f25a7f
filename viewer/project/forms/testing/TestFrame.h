#pragma once
// A frame for form tests: capabilities by kind, a marker in its stream, and a record of what
// the work form asked of it. Register() puts it into the frame factory under the given kinds.

#include <string>
#include <vector>

#include "viewer/frames/BaseFrame.h"
#include "viewer/model/DocStream.h"

namespace tarvo::viewer::testing {

class TestFrame : public TBaseFrame {
 public:
  TestFrame(IFrameHost& host, std::uint8_t kind) : TBaseFrame(host, kind) {
    resize(300, 40 + kind);
    switch (kind) {
      case 5:
      case 12:
        FCapabilities = 1 | 2;  // read and write
        break;
      case 9:
      case 11:
      case 14:
      case 15:
      case 24:
        FCapabilities = 1 | 4 | 8;  // read and poll
        break;
      case 16:
        FCapabilities = 16;
        break;
      default:
        break;
    }
  }

  // When set, a read command starts a read on the host as a real frame does.
  bool ReportsReads = false;
  // When set, every command throws.
  bool Throws = false;
  std::int32_t Marker = 0;
  std::vector<std::int32_t> Commands;
  std::vector<std::int32_t> Periods;
  int Updates = 0;

  void ExecCommand(std::int32_t cmd) override {
    Commands.push_back(cmd);
    if (Throws) throw std::runtime_error("frame command failed");
    if (cmd == 0 && ReportsReads) Host.NotifyActivity(0);
  }
  void SetPeriod(std::int32_t period) override { Periods.push_back(period); }
  void UpdateControls() override { ++Updates; }
  void SaveToStream(TDocStream& stream) const override {
    TBaseFrame::SaveToStream(stream);
    stream.WriteInteger(Marker);
  }
  void LoadFromStream(TDocStream& stream) override {
    TBaseFrame::LoadFromStream(stream);
    Marker = stream.ReadInteger();
  }
  // Tells the host that a read it started has finished.
  void FinishRead() { Host.NotifyActivity(1); }

  static void Register(std::initializer_list<std::uint8_t> kinds) {
    for (std::uint8_t k : kinds)
      TFrameFactory::Register(k, [k](IFrameHost& host) -> std::unique_ptr<TBaseFrame> {
        return std::make_unique<TestFrame>(host, k);
      });
  }
  static void Unregister(std::initializer_list<std::uint8_t> kinds) {
    for (std::uint8_t k : kinds) TFrameFactory::Unregister(k);
  }
};

}  // namespace tarvo::viewer::testing
