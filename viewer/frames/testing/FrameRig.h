#pragma once
// Frames for tests: a work form stand-in that keeps the activity counters and hands out query
// identifiers, the real master and RS-232 link components over a recording server (answers go
// in as the server's reply arrays), a recorder on a frame's channel, and stored frames built
// from a description.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QMenu>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/core/Definitions.h"
#include "viewer/client/ModbusMaster.h"
#include "viewer/client/RS232Transport.h"
#include "viewer/client/testing/FakeConnector.h"
#include "viewer/frames/BaseFrame.h"
#include "viewer/frames/RegisterTableFrame.h"
#include "viewer/model/DataType.h"
#include "viewer/model/DocStream.h"
#include "viewer/model/ValueConv.h"

namespace tarvo::viewer::testing {

class FakeFrameHost : public IFrameHost {
 public:
  std::int32_t MBAddr() const override { return Address; }
  std::int32_t Retry() const override { return Retries; }
  std::int32_t ResponceTime() const override { return Delay; }
  bool UpdateAfterWrite() const override { return AfterWrite; }
  void NotifyActivity(std::int32_t code) override {
    Activity.push_back(code);
    // The work form's counters, never below 0.
    int& c = Counters[static_cast<std::size_t>((code & 0x7F) / 2 % 4)];
    c = std::max(0, c + ((code & 1) ? -1 : 1));
  }
  void PostUpdateAfterWrite() override {
    if (AfterWrite) ++UpdatesAfterWrite;
  }
  void ArrangeFrames() override { ++Arranged; }
  bool Connected() const override { return Link; }
  std::int32_t FileVersion() const override { return Version; }
  std::int32_t NewQueryID() const override { return viewer::NewQueryID(Frames, Reserved); }
  TModbusMaster* Master() const override { return MasterPtr; }
  void RememberLinkParams(std::int32_t a, std::int32_t r, std::int32_t d) override {
    Remembered = {a, r, d};
  }
  void ReserveQueryIDs(const std::vector<std::int32_t>& ids) override {
    Reserved.insert(ids.begin(), ids.end());
  }
  int Reads() const { return Counters[0]; }
  int Writes() const { return Counters[1]; }

  std::int32_t Address = 1, Retries = 10, Delay = 500, Version = 7;
  bool AfterWrite = true;
  bool Link = true;
  TModbusMaster* MasterPtr = nullptr;
  std::vector<std::int32_t> Activity;
  std::array<int, 4> Counters{};
  int UpdatesAfterWrite = 0;
  int Arranged = 0;
  std::array<std::int32_t, 3> Remembered{-1, -1, -1};
  std::vector<const TBaseFrame*> Frames;
  std::set<std::int32_t> Reserved;
};

// One request array as the server got it.
struct SentRequest {
  std::int32_t Kind = 0;
  std::int32_t QID = 0;
  std::int32_t Address = 0;
  Variant Arg;  // the type map of a read, the value of a write
};

// "index,kind,value" and for references what they carry.
inline std::string Describe(const TTransmitData& d) {
  std::string s = std::to_string(d.Index) + "," + std::to_string(d.Kind) + ",";
  if (d.Value.vt() == VT_BOOL)
    s += d.Value.ToBool() ? "true" : "false";
  else if (!d.Value.IsEmpty() && !d.Value.IsArray())
    s += d.Value.ToString();
  else if (d.Value.IsArray())
    s += "array";
  if (const auto* c = std::any_cast<TTransmitCellData>(&d.Ref))
    s += "cell " + std::to_string(c->Col) + "," + std::to_string(c->Row) + ",'" + c->Text + "'," +
         (c->Valid ? "valid" : "invalid");
  if (const auto* e = std::any_cast<TTransmitEnumData>(&d.Ref))
    s += "enum " + std::to_string(e->Unit) + "," + std::to_string(e->Index);
  if (std::any_cast<TComboGrid*>(&d.Ref)) s += "grid";
  if (std::any_cast<const std::vector<std::string>*>(&d.Ref)) s += "names";
  return s;
}

class Recorder {
 public:
  explicit Recorder(TEventSender& source, int group = 0) : Link(group) {
    Link.OnReceive = [this](const TTransmitData& d) {
      Seen.push_back(Describe(d));
      Last = d;
    };
    Link.Attach(&source);
  }
  void Send(std::int32_t index, std::uint8_t kind, const Variant& value = {}, std::any ref = {}) {
    Link.Raise(TTransmitData{index, kind, value, std::move(ref)});
  }
  // What was seen with that kind (and index, unless any).
  std::vector<std::string> Of(std::uint8_t kind) const {
    std::vector<std::string> out;
    const std::string tag = "," + std::to_string(kind) + ",";
    for (const auto& s : Seen)
      if (s.find(tag) != std::string::npos && s.find(tag) == s.find(',')) out.push_back(s);
    return out;
  }
  TEventReceiver Link;
  std::vector<std::string> Seen;
  TTransmitData Last;
};

inline TDataUnit Unit(std::int32_t item, std::string name, std::uint8_t type = 0,
                      std::uint8_t code = 0) {
  TDataUnit u;
  u.ItemIndex = item;
  u.Name = std::move(name);
  u.FrmtType = type;
  u.FrmtCode = code;
  return u;
}

// A description of the item types, units and raw defaults (one per item).
inline TDataType Description(const std::vector<VarType>& items, std::vector<TDataUnit> units,
                             const std::vector<Variant>& defaults = {}, bool writable = true) {
  TDataType d;
  d.ItemCount = static_cast<std::int32_t>(items.size());
  d.Empty = items.empty();
  d.Writable = writable;
  if (items.size() == 1) {
    d.ItemTypes = Variant(static_cast<std::int32_t>(items[0]));
    d.DefaultValues = defaults.empty() ? CastValue(Variant(0), items[0]) : defaults[0];
  } else if (!items.empty()) {
    std::vector<Variant> codes, defs;
    for (std::size_t k = 0; k < items.size(); ++k) {
      codes.push_back(Variant(static_cast<std::int32_t>(items[k])));
      defs.push_back(k < defaults.size() ? defaults[k] : CastValue(Variant(0), items[k]));
    }
    d.ItemTypes = Variant(SafeArray::Of(VT_I4, codes));
    d.DefaultValues = Variant(SafeArray::Of(VT_VARIANT, defs));
  }
  d.DataUnits = std::move(units);
  return d;
}

// The stored form of a register table frame, kind byte first.
struct FrameSetup {
  std::uint8_t Kind = kFrameStruct;
  std::string Caption = "Регистры";
  bool ShowInConfig = true;
  TDataType Data;
  std::int32_t Width = 550, Height = 92;
  std::int32_t Address = 0;
  std::array<std::int32_t, 3> Widths{64, 64, 40};
  bool Split = false;
  std::vector<std::int32_t> ItemAddresses;

  std::string Bytes(std::int32_t version = 7) const {
    TDocStream s;
    s.WriteByte(Kind);
    s.WriteString(Caption);
    if (version >= 3) s.WriteBoolean(ShowInConfig);
    Data.SaveToStream(s);
    s.WriteInteger(Width);
    s.WriteInteger(Height);
    s.WriteInteger(Address);
    for (std::int32_t w : Widths) s.WriteInteger(w);
    if (!Data.Empty) {
      s.WriteBoolean(Split);
      for (std::int32_t k = 0; k < Data.ItemCount; ++k)
        s.WriteInteger(k < static_cast<std::int32_t>(ItemAddresses.size())
                           ? ItemAddresses[static_cast<std::size_t>(k)]
                           : Address);
    }
    return s.Bytes();
  }
};

// A frame host with the real master on an RS-232 link to a recording server.
class FrameRig {
 public:
  FrameRig() {
    master.SetTransport(&link);
    host.MasterPtr = &master;
    link.OnChangeConnected = [this](TAnyTransportCustom&, bool c) {
      host.Link = c;
      // As the data module does: every frame hears 1124.
      for (auto& f : frames) f->LinkStateChanged();
    };
    master.OnExchange = [this](TModbusMaster&, std::int32_t qid, std::int32_t addr, std::int32_t fn,
                               const Variant& value, std::int32_t result) {
      for (auto& f : frames)
        if (f->IsOwnQuery(qid)) {
          f->ExchangeResult(qid, addr, tarvo::ResultText(result), result, value, fn);
          return;
        }
    };
    Open();
  }
  ~FrameRig() {
    frames.clear();
    link.OnChangeConnected = nullptr;
    master.OnExchange = nullptr;
  }

  void Open(std::int32_t id = 7) {
    link.SetLiveChannel(true);
    server.lastState(3, 1, id);
  }
  void Close() { server.lastState(1, 0, -1); }

  // Loads a stored frame as the work form does and lists it.
  TRegisterTableFrame& Load(const FrameSetup& setup, std::int32_t version = 7) {
    host.Version = version;
    TDocStream s(setup.Bytes(version));
    std::unique_ptr<TBaseFrame> f = TFrameFactory::Create(s.ReadByte(), host);
    f->LoadFromStream(s);
    host.Version = 7;
    host.Frames.push_back(f.get());
    frames.push_back(std::move(f));
    frames.back()->UpdateControls();
    return static_cast<TRegisterTableFrame&>(*frames.back());
  }
  void Drop(TBaseFrame& f) {
    host.Frames.erase(std::remove(host.Frames.begin(), host.Frames.end(), &f), host.Frames.end());
    frames.erase(
        std::remove_if(frames.begin(), frames.end(), [&](const auto& p) { return p.get() == &f; }),
        frames.end());
  }

  std::vector<SentRequest> Requests() const {
    std::vector<SentRequest> out;
    for (const Variant& t : server.tasks) {
      const SafeArray& a = t.Array();
      SentRequest r;
      r.Kind = a.Flat(0).ToInt32();
      r.QID = a.Flat(1).ToInt32();
      r.Address = a.Flat(3).ToInt32();
      r.Arg = a.Flat(4);
      out.push_back(r);
    }
    return out;
  }
  // The server's answer to a request, as a reply array.
  void Answer(std::int32_t qid, std::int32_t result, const Variant& value = {},
              std::int32_t fn = 3) {
    server.lastExchange(Variant(
        SafeArray::Of(VT_VARIANT, {Variant(std::int32_t{1}), Variant(qid), Variant(std::int32_t{1}),
                                   Variant(fn), value, Variant(result)})));
  }

  FakeServer server;
  FakeConnector connector{server};
  Messages messages;
  TRS232Transport link{connector, messages};
  TModbusMaster master{connector, messages};
  FakeFrameHost host;
  std::vector<std::unique_ptr<TBaseFrame>> frames;
};

inline Variant Values(std::vector<Variant> v) {
  return Variant(SafeArray::Of(VT_VARIANT, std::move(v)));
}

// Three holding registers from 100: a pressure word shown through a formula, a mode word shown
// as an enumeration, and a device time (two registers); a hidden hexadecimal view of the
// pressure word last.
inline FrameSetup PressureSetup(std::uint8_t kind = kFrameStruct) {
  TDataUnit pressure = Unit(0, "Давление", 3, 11);
  pressure.Units = "бар";
  pressure.UseFormula = true;
  pressure.ReadFormula = "r/10";
  pressure.WriteFormula = "w*10";
  TDataUnit mode = Unit(1, "Режим", 4);
  mode.EnumNames = {"Стоп", "Пуск", "Авто"};
  TDataUnit time = Unit(2, "Время", 3, 34);
  TDataUnit raw = Unit(0, "Код", 1);
  raw.Hidden = true;
  FrameSetup setup;
  setup.Kind = kind;
  setup.Address = 100;
  setup.ItemAddresses = {200, 300, 400};
  setup.Data = Description(
      {VT_UI2, VT_UI2, VT_UI4}, {pressure, mode, time, raw},
      {Variant(std::uint16_t{123}), Variant(std::uint16_t{1}), Variant(std::uint32_t{0})},
      kind == kFrameStruct);
  return setup;
}

}  // namespace tarvo::viewer::testing
