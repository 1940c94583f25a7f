// The work form's part of the project file: byte layout, frames in their storages, damaged
// and truncated streams.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QScrollArea>

#include <climits>
#include <cstring>

#include "platform/storage/Storage.h"
#include "viewer/model/DocStream.h"
#include "viewer/project/forms/FormFactory.h"
#include "viewer/project/forms/WorkForm.h"
#include "viewer/project/forms/testing/FakeFormHost.h"
#include "viewer/project/forms/testing/TestFrame.h"

namespace tarvo::viewer {
namespace {

using testing::FakeFormHost;
using testing::TestFrame;
using Strings = std::vector<std::string>;

// Gives lowercase byte pairs separated by spaces, in the same format as the expected strings.
std::string Hex(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toHex(' ').toStdString();
}
std::string Bytes(const char* hex) {
  return QByteArray::fromHex(hex).toStdString();
}

void PutInteger(std::string& bytes, std::size_t at, std::int32_t v) {
  std::memcpy(bytes.data() + at, &v, 4);  // little-endian, as the stream stores it
}

// Kinds the tests store; 99 is never registered.
class WorkFormStreamTest : public ::testing::Test {
 protected:
  // TestFrame is registered for kinds 5, 9 and 12 only, once for the whole suite.
  static void SetUpTestSuite() { TestFrame::Register({5, 9, 12}); }
  static void TearDownTestSuite() { TestFrame::Unregister({5, 9, 12}); }

  // The host lists its work forms. Load adds a loaded work form in the same way.
  std::unique_ptr<TWorkForm> NewForm() {
    auto f = std::make_unique<TWorkForm>(host);
    host.WorkForms.push_back(f.get());
    return f;
  }
  static TestFrame& Add(TWorkForm& form, std::uint8_t kind, std::int32_t marker) {
    auto frame = std::make_unique<TestFrame>(form, kind);
    frame->Marker = marker;
    frame->SetCaption("F" + std::to_string(marker));
    TestFrame& f = *frame;
    form.AddFrame(std::move(frame));
    return f;
  }
  // Saves a form as the project window does: its storage, its "Data" stream.
  static Storage& Save(const TBaseForm& form, Storage& root, const char* name = "W0") {
    Storage& w = root.CreateStorage(name);
    TDocStream data(std::string{}, &w);
    form.SaveToStream(data);
    data.SaveTo(w, "Data");
    return w;
  }
  // Loads as the project window does: the kind byte, the form of that kind, the rest.
  std::unique_ptr<TBaseForm> Load(Storage& w) {
    TDocStream data = TDocStream::OpenStream(w, "Data");
    auto form = CreateForm(data.ReadByte(), host);
    auto* wf = dynamic_cast<TWorkForm*>(form.get());
    if (wf) host.WorkForms.push_back(wf);
    try {
      form->LoadFromStream(data);
    } catch (...) {
      if (wf) host.WorkForms.pop_back();
      throw;
    }
    return form;
  }
  static std::vector<std::int32_t> Markers(const TWorkForm& form) {
    std::vector<std::int32_t> out;
    for (const auto& f : form.Frames()) out.push_back(static_cast<TestFrame&>(*f).Marker);
    return out;
  }

  FakeFormHost host;
  Storage root;
};

// The form's bytes after the head: reserved, address, retries, response time, update after
// write, period, frame count.
TEST_F(WorkFormStreamTest, WritesTheHeadAndItsFieldsInOrder) {
  auto form = NewForm();
  form->SetCaption("WF");
  form->SetNormalRect(QRect(10, 20, 300, 200));
  form->SetMBAddr(17);
  form->SetRetry(3);
  form->SetResponceTime(500);
  form->SetPeriod(2000);
  Storage& w = Save(*form, root);
  // Traced: address 17 is 11, retries 3 is 03, 500 is f4 01, update is 01, period 2000 (0x7d0) is
  // d0 07, and the frame count is 0. In the reserved block, 64 is the 100 that SaveToStream
  // writes.
  EXPECT_EQ(Hex(w.ReadStream("Data")),
            "00 "                                               // kind
            "02 00 00 00 57 46 "                                // caption
            "0a 00 00 00 14 00 00 00 2c 01 00 00 c8 00 00 00 "  // rectangle
            "00 01 01 00 "                             // free, not maximised, visible, style
            "00 00 64 00 00 00 00 "                    // reserved
            "11 00 00 00 03 00 00 00 f4 01 00 00 01 "  // address, retries, time, update
            "d0 07 00 00 00 00 00 00");                // period, no frames
  // With no frames, SaveFrames creates no sub-storage.
  EXPECT_TRUE(w.StorageNames().empty());
}

TEST_F(WorkFormStreamTest, RoundTripKeepsFieldsHeadAndFramesInOrder) {
  auto form = NewForm();
  form->SetCaption("Насос 1");
  form->SetNormalRect(QRect(30, 40, 500, 400));
  // 255 is the highest address CheckedAddress keeps.
  form->SetMBAddr(255);
  form->SetRetry(7);
  form->SetResponceTime(1200);
  form->SetUpdateAfterWrite(false);
  form->SetPeriod(750);
  form->SetStoredVisible(false);
  Add(*form, 5, 100);
  Add(*form, 9, 200);
  Add(*form, 12, 300);
  Storage& w = Save(*form, root);
  EXPECT_EQ(w.StorageNames(), (Strings{"O0", "O1", "O2"}));

  auto loaded = Load(w);
  auto& back = dynamic_cast<TWorkForm&>(*loaded);
  EXPECT_EQ(back.Caption(), "Насос 1");
  EXPECT_EQ(back.NormalRect(), QRect(30, 40, 500, 400));
  EXPECT_FALSE(back.StoredVisible());
  EXPECT_EQ(back.MBAddr(), 255);
  EXPECT_EQ(back.Retry(), 7);
  EXPECT_EQ(back.ResponceTime(), 1200);
  EXPECT_FALSE(back.UpdateAfterWrite());
  EXPECT_EQ(back.Period(), 750);
  EXPECT_EQ(Markers(back), (std::vector<std::int32_t>{100, 200, 300}));
  for (const auto& f : back.Frames()) {
    EXPECT_EQ(f->Caption(), "F" + std::to_string(static_cast<TestFrame&>(*f).Marker));
    EXPECT_TRUE(back.MainSB()->widget()->isAncestorOf(f.get()));
    // PlaceFrame calls UpdateControls on each frame it places.
    EXPECT_GE(static_cast<TestFrame&>(*f).Updates, 1);
  }
  EXPECT_TRUE(host.Boxes.Log.empty());

  Storage other;
  // Saving the loaded form gives the same bytes again.
  EXPECT_EQ(Save(back, other).ReadStream("Data"), w.ReadStream("Data"));
}

TEST_F(WorkFormStreamTest, VersionSixHasNoPeriodAndSavingWritesIt) {
  auto form = NewForm();
  form->SetCaption("WF");
  Add(*form, 5, 1);
  Storage& w = Save(*form, root);
  // The same form as a version-6 file: without the four bytes of the period.
  std::string bytes = w.ReadStream("Data");
  // The period's four bytes sit just before the four-byte frame count at the end.
  bytes.erase(bytes.size() - 8, 4);
  w.WriteStream("Data", bytes);

  host.Version = 6;
  auto loaded = Load(w);
  auto& back = dynamic_cast<TWorkForm&>(*loaded);
  // The new form's period stays at its initial 0, because version 6 makes LoadFromStream skip the
  // read.
  EXPECT_EQ(back.Period(), 0);
  EXPECT_EQ(Markers(back), (std::vector<std::int32_t>{1}));

  host.Version = 7;
  Storage other;
  const std::string saved = Save(back, other).ReadStream("Data");
  EXPECT_EQ(saved.size(), bytes.size() + 4);
  // The period is written again (0), followed by a frame count of 1.
  EXPECT_EQ(Hex(saved.substr(saved.size() - 8)), "00 00 00 00 01 00 00 00");
}

TEST_F(WorkFormStreamTest, UnknownFrameKindIsSkippedAndSavingRenumbers) {
  auto form = NewForm();
  Add(*form, 5, 1);
  Add(*form, 12, 2);
  Add(*form, 9, 3);
  Storage& w = Save(*form, root);
  Storage& middle = w.OpenStorage("O1");
  std::string data = middle.ReadStream("Data");
  // Kind 99 is never registered, so the factory gives no frame for O1.
  data[0] = 99;
  middle.WriteStream("Data", data);

  auto loaded = Load(w);
  auto& back = dynamic_cast<TWorkForm&>(*loaded);
  EXPECT_EQ(Markers(back), (std::vector<std::int32_t>{1, 3}));
  EXPECT_TRUE(host.Boxes.Log.empty());

  Storage other;
  Storage& saved = Save(back, other);
  EXPECT_EQ(saved.StorageNames(), (Strings{"O0", "O1"}));
  // After saving, the frame of kind 9 moved from O2 to O1.
  EXPECT_EQ(TDocStream::OpenStream(saved.OpenStorage("O1"), "Data").ReadByte(), 9);
  const std::string bytes = saved.ReadStream("Data");
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 4)), "02 00 00 00");
}

TEST_F(WorkFormStreamTest, DamagedFrameCountTriesNoMoreThanTheStoredFrames) {
  auto form = NewForm();
  Add(*form, 5, 1);
  Add(*form, 12, 2);
  Storage& w = Save(*form, root);
  const std::string good = w.ReadStream("Data");
  const std::pair<std::int32_t, std::vector<std::int32_t>> cases[] = {
      {5, {1, 2}}, {INT_MAX, {1, 2}}, {1, {1}}, {0, {}}, {-3, {}}, {INT_MIN, {}}};
  for (const auto& [count, markers] : cases) {
    std::string bytes = good;
    PutInteger(bytes, bytes.size() - 4, count);
    w.WriteStream("Data", bytes);
    host.Boxes.Log.clear();
    auto loaded = Load(w);
    EXPECT_EQ(Markers(dynamic_cast<TWorkForm&>(*loaded)), markers) << count;
    EXPECT_EQ(host.Boxes.Texts(), Strings{}) << count;
    host.WorkForms.clear();
  }
}

TEST_F(WorkFormStreamTest, AddressOutsideEightBitsLoadsAsOne) {
  auto form = NewForm();
  Storage& w = Save(*form, root);
  const std::string good = w.ReadStream("Data");
  // Address, retries, time, update, period, count from the end.
  const std::size_t at = good.size() - 4 - 4 - 1 - 4 - 4 - 4;
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 0},   {255, 255}, {17, 17},
                                                         {256, 1}, {-1, 1},    {INT_MAX, 1}};
  for (auto [stored, expected] : cases) {
    std::string bytes = good;
    PutInteger(bytes, at, stored);
    w.WriteStream("Data", bytes);
    auto loaded = Load(w);
    EXPECT_EQ(dynamic_cast<TWorkForm&>(*loaded).MBAddr(), expected) << stored;
    host.WorkForms.clear();
  }
}

TEST_F(WorkFormStreamTest, BrokenFrameStoragesAreReportedAndTheRestLoads) {
  auto form = NewForm();
  Add(*form, 5, 1);
  Add(*form, 12, 2);
  Add(*form, 9, 3);
  Storage& w = Save(*form, root);
  // O0 keeps its storage but loses its stream, so OpenStream fails and the loop continues.
  w.OpenStorage("O0").Delete("Data");
  Storage& o1 = w.OpenStorage("O1");
  const std::string frame = o1.ReadStream("Data");
  // The frame's own LoadFromStream throws on the short data, which gives the "Ошибка в потоке"
  // message.
  o1.WriteStream("Data", frame.substr(0, frame.size() - 2));  // its marker cut short

  auto loaded = Load(w);
  EXPECT_EQ(Markers(dynamic_cast<TWorkForm&>(*loaded)), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(host.Boxes.Texts(), (Strings{"Невозможно открыть поток 'O0\\Data' при чтении файла",
                                         "Ошибка в потоке 'O1\\Data' при чтении файла"}));
}

TEST_F(WorkFormStreamTest, MissingFrameStorageIsReported) {
  auto form = NewForm();
  Add(*form, 5, 1);
  Add(*form, 12, 2);
  Storage& w = Save(*form, root);
  // Two storages still, but the first is not where the count says.
  w.Delete("O0");
  w.CreateStorage("Other");
  auto loaded = Load(w);
  EXPECT_EQ(Markers(dynamic_cast<TWorkForm&>(*loaded)), (std::vector<std::int32_t>{}));
  EXPECT_EQ(host.Boxes.Texts(), (Strings{"Невозможно открыть хранилище 'O0' при чтении файла"}));
}

TEST_F(WorkFormStreamTest, FramesWithoutAStorageAreReportedOnce) {
  auto form = NewForm();
  Add(*form, 5, 1);
  Add(*form, 12, 2);
  // Without a containing storage, CreateSubStorage fails for O0 and SaveFrames stops, so O1 is not
  // tried and there is one message.
  TDocStream data;  // no storage to put the frames in
  form->SaveToStream(data);
  EXPECT_EQ(host.Boxes.Texts(), (Strings{"Невозможно создать хранилище 'O0' при записи в файл"}));
}

TEST_F(WorkFormStreamTest, EveryTruncationFailsCleanly) {
  auto form = NewForm();
  form->SetCaption("Рабочая форма");
  Add(*form, 5, 1);
  Add(*form, 12, 2);
  Storage& w = Save(*form, root);
  const std::string full = w.ReadStream("Data");
  // Each cut ends inside the form's own Data stream, from the kind byte up to the frame count. The
  // read that fails throws EDocStreamError, and the frame storages are never reached, so no box is
  // shown.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    w.WriteStream("Data", full.substr(0, cut));
    EXPECT_THROW(Load(w), EDocStreamError) << cut;
  }
  EXPECT_TRUE(host.Boxes.Log.empty());
  w.WriteStream("Data", full);
  EXPECT_EQ(Markers(dynamic_cast<TWorkForm&>(*Load(w))), (std::vector<std::int32_t>{1, 2}));
}

}  // namespace
}  // namespace tarvo::viewer
