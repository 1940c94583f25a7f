// The frames' part of the project file: byte-for-byte round trips, older versions, the values
// of configuration files, and stored frames that do not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "viewer/frames/testing/FrameRig.h"

namespace tarvo::viewer {
namespace {

using testing::FrameRig;
using testing::FrameSetup;
using testing::PressureSetup;
using testing::Values;

// Saves a frame into a fresh document stream and returns the bytes, so a test can compare them
// with what a setup stores.
std::string Saved(const TBaseFrame& f) {
  TDocStream s;
  f.SaveToStream(s);
  return s.Bytes();
}

// Each case loads the setup's stored bytes into a new rig and expects saving to give back exactly
// the same bytes. The show-in-configurations flag must reach the frame, and its inverse must reach
// the check mark of the "don't save" menu item.
TEST(FrameStream, RoundTripsByteForByte) {
  FrameSetup split = PressureSetup();
  split.Split = true;
  // A default setup with only a size set covers the empty description, where SaveToStream stops
  // after the three column widths and writes no split flag or item addresses.
  FrameSetup empty;
  empty.Width = 300;
  empty.Height = 60;
  FrameSetup hidden = PressureSetup();
  hidden.ShowInConfig = false;
  // A zero-width middle column must survive the round trip, because loading clamps widths to
  // 0..4096 and so keeps 0.
  hidden.Widths = {120, 0, 33};
  hidden.Width = 700;
  hidden.Height = 400;
  const std::pair<const char*, FrameSetup> cases[] = {
      {"read-write", PressureSetup()}, {"read-only", PressureSetup(kFrameROStruct)}, {"split", split},
      {"empty description", empty},   {"not in configurations", hidden},
  };
  for (const auto& [name, setup] : cases) {
    SCOPED_TRACE(name);
    FrameRig rig;
    TRegisterTableFrame& f = rig.Load(setup);
    EXPECT_EQ(Saved(f), setup.Bytes());
    EXPECT_EQ(f.ShowInConfig(), setup.ShowInConfig);
    EXPECT_EQ(f.MenuDontSave()->isChecked(), !setup.ShowInConfig);
  }
}

// A version-2 stream has no ShowInConfig value, so the frame keeps true. Saving writes the current
// layout, which is compared with the setup's bytes at version 7 with the flag set.
TEST(FrameStream, AVersionTwoStreamKeepsShowInConfig) {
  FrameRig rig;
  FrameSetup setup = PressureSetup();
  setup.ShowInConfig = false;  // not in a version-2 stream at all
  TRegisterTableFrame& f = rig.Load(setup, 2);
  EXPECT_TRUE(f.ShowInConfig());
  FrameSetup now = setup;
  now.ShowInConfig = true;
  EXPECT_EQ(Saved(f), now.Bytes(7));
}

// Out-of-range stored values are clamped, not refused. Width 0x7FFFFFFF falls to kMaxSide and
// height -20 rises to kMinHeight. Column widths -1 and 2^30 become 0 and 4096, and 50 is kept.
TEST(FrameStream, StoredSizesAndColumnWidthsAreBroughtIntoRange) {
  FrameRig rig;
  FrameSetup setup = PressureSetup();
  setup.Width = 0x7FFFFFFF;
  setup.Height = -20;
  setup.Widths = {-1, 1 << 30, 50};
  TRegisterTableFrame& f = rig.Load(setup);
  EXPECT_EQ(f.width(), TResizableWithDataTypeFrame::kMaxSide);
  EXPECT_EQ(f.height(), TResizableWithDataTypeFrame::kMinHeight);
  EXPECT_EQ(f.Grid()->columnWidth(0), 0);
  EXPECT_EQ(f.Grid()->columnWidth(1), 4096);
  EXPECT_EQ(f.Grid()->columnWidth(2), 50);
}

// Units that point at item 7 and item -3 must not index past the read values. In split mode each
// of the three items gets its own request, so a read sends 3 requests and the following write 3
// more, 6 in all.
TEST(FrameStream, AUnitOnAMissingItemNeverIndexesPastTheValues) {
  FrameRig rig;
  FrameSetup setup = PressureSetup();
  setup.Data.DataUnits[1].ItemIndex = 7;
  setup.Data.DataUnits[2].ItemIndex = -3;
  setup.Split = true;
  TRegisterTableFrame& f = rig.Load(setup);
  std::string name, units, address;
  f.GetDataInfo(1, name, units, address);
  EXPECT_EQ(address, "0064");  // no item address of its own: the start address
  f.ReadClick();
  const auto reqs = rig.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Every request is answered with result 0 and the register value 3. Row 1's value cell then
  // shows the formatted text "0.30".
  for (const auto& r : reqs) rig.Answer(r.QID, 0, Variant(std::uint16_t{3}));
  EXPECT_EQ(f.Grid()->Cell(1, 1), "0.30");
  f.WriteClick();
  EXPECT_EQ(rig.Requests().size(), 6u);
}

// The same setup is loaded once as a block and once split. Block addresses are the start 0x0064
// plus each item's offset, and split addresses are the stored item addresses. The fourth unit has
// the first item's address in both layouts.
TEST(FrameStream, DataInfoNamesEachUnitWithItsRegisterAddress) {
  FrameRig rig;
  FrameSetup setup = PressureSetup();
  TRegisterTableFrame& block = rig.Load(setup);
  setup.Split = true;
  TRegisterTableFrame& split = rig.Load(setup);
  const std::vector<std::string> blockAddr{"0064", "0065", "0066", "0064"};
  const std::vector<std::string> splitAddr{"00C8", "012C", "0190", "00C8"};
  ASSERT_EQ(block.GetDataCount(), 4);
  for (std::int32_t u = 0; u < 4; ++u) {
    std::string name, units, address;
    block.GetDataInfo(u, name, units, address);
    EXPECT_EQ(name, setup.Data.DataUnits[static_cast<std::size_t>(u)].Name);
    EXPECT_EQ(address, blockAddr[static_cast<std::size_t>(u)]);
    split.GetDataInfo(u, name, units, address);
    EXPECT_EQ(address, splitAddr[static_cast<std::size_t>(u)]);
  }
  std::string n, u, a;
  // Index 4 is one past the four units. Index -1 is tried as well, and its message text is
  // checked.
  EXPECT_THROW(block.GetDataInfo(4, n, u, a), std::out_of_range);
  try {
    block.GetDataInfo(-1, n, u, a);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "GetDataInfo() Индекс вышел за пределы допустимого.");
  }
}

// Cutting six bytes leaves too little for the item addresses, which are the last thing stored.
// With three items the 12 address bytes shrink to 6, and 6 / 4 = 1 < 3, so LoadFromStream throws
// instead of reading past the end.
TEST(FrameStream, ItemAddressesBeyondTheStreamAreADamagedStream) {
  FrameRig rig;
  FrameSetup setup = PressureSetup();
  std::string bytes = setup.Bytes();
  bytes.resize(bytes.size() - 6);
  TDocStream s(bytes);
  auto f = TFrameFactory::Create(s.ReadByte(), rig.host);
  EXPECT_THROW(f->LoadFromStream(s), EDocStreamError);
}

// --- with values ------------------------------------------------------------------------------

std::string WithValues(const FrameSetup& setup, const Variant& read, const Variant& write) {
  // Appends the read-values and write-values variants after the stored frame, the layout that
  // LoadWithValues reads.
  TDocStream s(setup.Bytes());
  s.Seek(s.Size());
  s.WriteVariant(read);
  s.WriteVariant(write);
  return s.Bytes();
}

// Three read values match the three items and four write values match the four units. Both come
// back unchanged after loading, and saving with values reproduces the input bytes exactly.
TEST(FrameStream, ValuesRoundTripInTheDescriptionsShapes) {
  FrameRig rig;
  const FrameSetup setup = PressureSetup();
  const Variant read =
      Values({Variant(std::uint16_t{5}), Variant(std::uint16_t{2}), Variant(std::uint32_t{9})});
  const Variant write = Values({Variant(0.5), Variant(std::uint16_t{2}), Variant(std::uint32_t{9}),
                                Variant(std::uint16_t{5})});
  const std::string bytes = WithValues(setup, read, write);
  TDocStream in(bytes);
  auto f = TFrameFactory::Create(in.ReadByte(), rig.host);
  auto& frame = static_cast<TWithDataTypeFrame&>(*f);
  frame.LoadWithValues(in);
  EXPECT_EQ(frame.DataType().ReadValues, read);
  EXPECT_EQ(frame.DataType().WriteValues, write);
  TDocStream out;
  frame.SaveWithValues(out);
  EXPECT_EQ(out.Bytes(), bytes);
}

// Each case breaks the shape rule on one side. Read values must be a one-dimensional array of
// three scalars, and write values a one-dimensional array of four. Any other shape makes
// LoadWithValues throw.
TEST(FrameStream, ValuesOutOfShapeRefuseTheFrame) {
  const Variant three = Values({Variant(1), Variant(2), Variant(3)});
  const Variant four = Values({Variant(1), Variant(2), Variant(3), Variant(4)});
  // A two-dimensional variant array, refused for its dimensions.
  SafeArray square(VT_VARIANT, {{0, 2}, {0, 2}});
  const std::pair<const char*, std::pair<Variant, Variant>> cases[] = {
      {"one read value for three items", {Variant(1), four}},
      {"two read values", {Values({Variant(1), Variant(2)}), four}},
      {"no read values for three items", {Variant(), four}},
      {"two dimensions", {Variant(square), four}},
      {"an array inside", {Values({Variant(1), three, Variant(3)}), four}},
      {"three write values for four units", {three, three}},
      {"one write value for four units", {three, Variant(1)}},
  };
  for (const auto& [name, values] : cases) {
    SCOPED_TRACE(name);
    FrameRig rig;
    TDocStream in(WithValues(PressureSetup(), values.first, values.second));
    auto f = TFrameFactory::Create(in.ReadByte(), rig.host);
    EXPECT_THROW(f->LoadWithValues(in), EDocStreamError);
  }
}

// --- the fuzz target's seeds ------------------------------------------------------------------

// The seeds of fuzz_frame_load: a byte of options (file version in bits 0-2, values follow
// in bit 3), then a stored frame. TARVO_FRAME_SEEDS_OUT=dir writes them anew.
std::vector<std::pair<std::string, std::string>> Seeds() {
  FrameSetup split = PressureSetup();
  split.Split = true;
  FrameSetup one;
  one.Data = testing::Description({VT_UI4}, {testing::Unit(0, "t", 3, 32)});
  // The with-values seed appends three read values and four write values, the shapes the previous
  // test accepts.
  TDocStream values(PressureSetup().Bytes());
  values.Seek(values.Size());
  values.WriteVariant(Values({Variant(1), Variant(2), Variant(3)}));
  values.WriteVariant(Values({Variant(1.5), Variant(2), Variant(3), Variant(4)}));
  // Each seed is one options byte and then the frame bytes. 0x07 is version 7 without values, 0x02
  // is version 2, and 0x0F is version 7 with values.
  return {
      {"struct", std::string(1, '\x07') + PressureSetup().Bytes()},
      {"rostruct", std::string(1, '\x07') + PressureSetup(kFrameROStruct).Bytes()},
      {"split", std::string(1, '\x07') + split.Bytes()},
      {"single-time-item", std::string(1, '\x07') + one.Bytes()},
      {"empty", std::string(1, '\x07') + FrameSetup().Bytes()},
      {"version2", std::string(1, '\x02') + PressureSetup().Bytes(2)},
      {"with-values", std::string(1, '\x0F') + values.Bytes()},
  };
}

// When TARVO_FRAME_SEEDS_OUT is set, the seeds are first written into that directory. In every run
// the files under FRAME_SEEDS_DIR must equal the freshly built seeds, and each one must load
// without throwing.
TEST(FrameStream, TheFuzzSeedsAreFramesThatLoad) {
  if (const char* out = std::getenv("TARVO_FRAME_SEEDS_OUT")) {
    for (const auto& [name, bytes] : Seeds()) {
      std::ofstream f(std::string(out) + "/" + name, std::ios::binary);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  for (const auto& [name, bytes] : Seeds()) {
    SCOPED_TRACE(name);
    std::ifstream f(std::string(FRAME_SEEDS_DIR) + "/" + name, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(stored, bytes);
    testing::FakeFrameHost host;
    // The low three bits become the file version the host reports while loading, so 0x0F gives 7
    // and 0x02 gives 2. Bit 3 chooses LoadWithValues.
    host.Version = stored[0] & 7;
    TDocStream s(stored.substr(1));
    auto frame = TFrameFactory::Create(s.ReadByte(), host);
    ASSERT_NE(frame, nullptr);
    if (stored[0] & 8)
      EXPECT_NO_THROW(frame->LoadWithValues(s));
    else
      EXPECT_NO_THROW(frame->LoadFromStream(s));
  }
}

}  // namespace
}  // namespace tarvo::viewer
