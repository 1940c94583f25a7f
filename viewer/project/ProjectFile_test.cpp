/*
 * Checks how the project window writes and reads its compound project file. Projects are built
 * through the fixture's fake shell, saved, and then either inspected stream by stream or loaded
 * back. Older formats are rebuilt byte by byte with WriteOldProject, and damaged files are made by
 * deleting streams or by CutStream, which truncates one stream. Each test then checks three
 * things: what TMountForm keeps open, the single message the fake shell's script logged, and that
 * loading always ends with Loading() false and FileVersion() back at kCurrentFileVersion.
 */
#include "viewer/project/ProjectFile.h"

#include <gtest/gtest.h>

#include <QTabWidget>

#include <cstdio>
#include <string>

#include "platform/storage/CompoundFile.h"
#include "viewer/project/MountFormFakes.h"

namespace tarvo::viewer {
namespace {

using testing::MountTest;
using testing::TestFrame;

// Turns spaced hex text into raw bytes. Spaces are dropped first, so byte pairs may straddle the
// visual groups. A trailing odd digit is ignored because the loop needs two digits, and a non-hex
// pair makes std::stoi throw.
std::string Hex(std::string_view spaced) {
  std::string out;
  std::string digits;
  for (char c : spaced)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// Formats bytes as uppercase hex pairs separated by single spaces, so a failed comparison prints
// readable bytes. Iterating as unsigned char keeps bytes of 0x80 and above from shifting as
// negative values.
std::string ToHex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Covers each accepted tag plus near misses. Matching is exact and case-sensitive, so a trailing
// space, lower case, a shortened tag or an unknown number all give -1. Two tags share version 6.
TEST(ProjectVersionOfTag, MapsEveryTagTheViewerWrote) {
  const struct {
    const char* Tag;
    std::int32_t Version;
  } cases[] = {
      {"PGNVer1.0", 0},   {"PGNVer2.1.0", 1}, {"PGNVer2.1.1", 2}, {"PGNVer2.1.2", 3},
      {"PGNVer2.1.3", 4}, {"PGNVer2.1.4", 5}, {"PGNVer2.1.5", 6}, {"PGNVer3.0.0", 6},
      {"PGNVer4", 7},     {"PGNVer5", -1},    {"pgnver4", -1},    {"PGNVer4 ", -1},
      {"", -1},           {"PGNVer2.1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectVersionOfTag(c.Tag), c.Version) << c.Tag;
}

// Fixture helpers for building, forging, damaging and checking projects on top of MountTest's fake
// shell.
class ProjectFileTest : public MountTest {
 protected:
  // A docked work form named "Насос" at (5, 6, 400, 300), address 17, 3 retries, 250 ms,
  // update after write, period 2000, one test frame; the window at (10, 20, 300, 200).
  TWorkForm& BuildProject() {
    // The window geometry is stored in the "MountForm" stream, so the layout and round-trip tests
    // expect exactly these four numbers back.
    Mount->setGeometry(10, 20, 300, 200);
    TWorkForm& wf = AddWorkForm(true, "первый");
    wf.SetCaption("Насос");
    wf.SetNormalRect(QRect(5, 6, 400, 300));
    wf.SetMBAddr(17);
    wf.SetRetry(3);
    wf.SetResponceTime(250);
    wf.SetUpdateAfterWrite(true);
    wf.SetPeriod(2000);
    return wf;
  }

  // A project file written stream by stream in the layout of an older viewer: one work form
  // (address 17, 3 retries, 250 ms) with one test frame holding "старый".
  static void WriteOldProject(const std::string& path, const std::string& tag, std::int32_t version,
                              bool withConnection = true) {
    // The Hex bytes below are the fixed part of a work form's "Data" stream, identical to what the
    // current save writes before the period.
    CompoundFile doc = CompoundFile::Create(path);
    Storage& root = doc.Root();
    TDocStream tagStream;
    tagStream.WriteString(tag);
    tagStream.SaveTo(root, "Version");
    if (withConnection) TDocStream().SaveTo(root, "Connection");
    TDocStream mount;
    // Window rectangle 10, 20, 300, 200 as four integers, then a byte and an integer, matching
    // what SaveProject writes for BuildProject's window.
    for (std::int32_t v : {10, 20, 300, 200}) mount.WriteInteger(v);
    mount.WriteByte(1);
    mount.WriteInteger(1);
    mount.SaveTo(root, "MountForm");
    Storage& w0 = root.CreateStorage("W0");
    TDocStream form(
        Hex("00 05000000 CD E0 F1 EE F1 05000000 06000000 90010000 2C010000"
            "01 01 01 00 00 00 64000000 00 11000000 03000000 FA000000 01"));
    // Data written after construction must follow the preset bytes rather than overwrite them,
    // hence the seek to the end.
    form.Seek(form.Size());
    if (version >= 7) form.WriteInteger(2000);  // the period came with format 7
    // The work form's frame count, which makes the loader read one frame storage, "O0".
    form.WriteInteger(1);
    form.SaveTo(w0, "Data");
    TDocStream frame;
    frame.WriteByte(TestFrame::kKind);
    frame.WriteString("");
    // Only format 3 and later carry this boolean in a frame, so older tags exercise the shorter
    // frame layout.
    if (version >= 3) frame.WriteBoolean(true);
    frame.WriteString("старый");
    frame.SaveTo(w0.CreateStorage("O0"), "Data");
    doc.Save();
  }

  // The named stream cut to `length` bytes, everything else as saved.
  static void CutStream(const std::string& from, const std::string& to, const std::string& name,
                        std::size_t length) {
    // Only one storage level is supported: "W0\\Data" splits into storage "W0" and stream "Data",
    // while a plain name addresses a root stream.
    CompoundFile doc = CompoundFile::Open(from);
    Storage* storage = &doc.Root();
    std::string stream = name;
    if (const auto slash = name.find('\\'); slash != std::string::npos) {
      storage = &storage->OpenStorage(name.substr(0, slash));
      stream = name.substr(slash + 1);
    }
    // Keeps the first `length` bytes; with length 0 the stream exists but is empty.
    storage->WriteStream(stream, storage->ReadStream(stream).substr(0, length));
    // Written plainly: a synced save per cut length would make this test crawl.
    WriteAll(to, doc.ToBytes());
  }

  // True only when every trace of a project is gone: no file name, no forms, project actions off,
  // no tab pages and an empty main caption.
  bool NoProject() const {
    return Mount->ProjectFile().empty() && Mount->Forms().empty() && !Shell.ProjectActions &&
           Mount->MainPC()->count() == 0 && Shell.MainCaption.empty();
  }
};

TEST_F(ProjectFileTest, SavedStreamsHaveTheStoredLayout) {
  BuildProject();
  Mount->ArchiveFormat.TextBefore = "до";
  Mount->GraphFormat.Separator = ';';
  const std::string path = Shell.Path("layout.vpr");
  ASSERT_TRUE(Mount->SaveProject(path));

  CompoundFile doc = CompoundFile::Open(path);
  const Storage& root = doc.Root();
  // The tag is written as a 32-bit little-endian length, 7, followed by the seven characters of
  // "PGNVer4".
  EXPECT_EQ(ToHex(root.ReadStream("Version")), "07 00 00 00 50 47 4E 56 65 72 34");
  EXPECT_EQ(root.ReadStream("Connection"), "");
  // The four integers of the window geometry from BuildProject, for example 0x12C = 300 and 0xC8 =
  // 200, then a byte 1 and an integer 1.
  EXPECT_EQ(ToHex(root.ReadStream("MountForm")),
            ToHex(Hex("0A000000 14000000 2C010000 C8000000 01 01000000")));
  // Kind, caption in 1251, the normal rectangle, docked, not maximised, visible, plain style;
  // the reserved 0, 0, 100, 0; address, retries, response time, update after write, period and
  // one frame.
  EXPECT_EQ(ToHex(root.OpenStorage("W0").ReadStream("Data")),
            ToHex(Hex("00 05000000 CD E0 F1 EE F1 05000000 06000000 90010000 2C010000"
                      "01 01 01 00 00 00 64000000 00 11000000 03000000 FA000000 01"
                      "D0070000 01000000")));
  // Only the first byte of the frame stream, its kind, is checked; the rest belongs to TestFrame.
  EXPECT_EQ(
      static_cast<std::uint8_t>(root.OpenStorage("W0").OpenStorage("O0").ReadStream("Data")[0]),
      TestFrame::kKind);
  const std::string formats = root.ReadStream("CustomFormat");
  // The stream is the archive format's bytes followed directly by the graph format's bytes, with
  // no separator or length between them.
  ASSERT_EQ(formats.size(), 1034u);
  const auto archive = Mount->ArchiveFormat.ToBytes();
  const auto graph = Mount->GraphFormat.ToBytes();
  EXPECT_EQ(formats,
            std::string(archive.begin(), archive.end()) + std::string(graph.begin(), graph.end()));
  // A successful save clears the modified flag.
  EXPECT_FALSE(Mount->Modified());
}

TEST_F(ProjectFileTest, OptionalStreamsFollowTheOptions) {
  const struct {
    bool SaveWin, SaveProg;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // Each pass rewrites every option and saves over the same path, so a stream left over from the
  // previous pass would make the HasStream checks fail.
  for (const auto& c : cases) {
    Shell.Ini.WriteBool("Option", "AutoConnect", true);
    Shell.Ini.WriteInteger("Option", "AutoLoad", 2);
    Shell.Ini.WriteInteger("Option", "AddressType", 1);
    Shell.Ini.WriteBool("Option", "SaveWinParams", c.SaveWin);
    Shell.Ini.WriteBool("Option", "SaveProgParams", c.SaveProg);
    Shell.OptionDialog.LoadOptions(Shell.Ini);
    const std::string path = Shell.Path("options.vpr");
    ASSERT_TRUE(Mount->SaveProject(path));
    const CompoundFile doc = CompoundFile::Open(path);
    SCOPED_TRACE(std::to_string(c.SaveWin) + std::to_string(c.SaveProg));
    EXPECT_EQ(doc.Root().HasStream("MainWindow"), c.SaveWin);
    ASSERT_EQ(doc.Root().HasStream("Option"), c.SaveProg);
    // Expected bytes follow the ini writes in order: AutoConnect as byte 1, AutoLoad 2 and
    // AddressType 1 as 32-bit integers, then SaveWinParams as a byte and a final 1 for
    // SaveProgParams, which is true whenever this stream exists.
    if (c.SaveProg)
      EXPECT_EQ(ToHex(doc.Root().ReadStream("Option")),
                ToHex(Hex("01 02000000 01000000") + std::string(1, c.SaveWin ? 1 : 0) + "\x01"));
  }
}

TEST_F(ProjectFileTest, AnotherCompoundReaderSeesTheStreams) {
  BuildProject();
  const std::string path = Shell.Path("foreign.vpr");
  ASSERT_TRUE(Mount->SaveProject(path));
  const std::string out = Shell.Path("streams.txt");
  // Runs an independent compound-file reader through std::system. Its output and errors both go to
  // the listing file so that a failure shows the cause.
  const std::string command = std::string(TARVO_OLE_PYTHON) + " " + TARVO_OLE_SCRIPT + " '" + path +
                              "' > '" + out + "' 2>&1";
  // The return code is checked only after the listing has been read, so the assertion message can
  // include it.
  const int rc = std::system(command.c_str());
  const std::string listing = ReadAll(out);
  ASSERT_EQ(rc, 0) << listing;
  // The sizes of the form and frame streams depend on TestFrame, so they are read from the file
  // instead of being hard-coded.
  const std::size_t w0 = CompoundFile::Open(path).Root().OpenStorage("W0").StreamSize("Data");
  const std::size_t o0 =
      CompoundFile::Open(path).Root().OpenStorage("W0").OpenStorage("O0").StreamSize("Data");
  // With the fixture's default options the listing has "MainWindow" but no "Option". Names are
  // sorted, and nested streams use slash-separated paths.
  EXPECT_EQ(listing,
            "Connection 0\n"
            "CustomFormat 1034\n"
            "MainWindow 0\n"
            "MountForm 21\n"
            "Version 11\n"
            "W0/Data " +
                std::to_string(w0) +
                "\n"
                "W0/O0/Data " +
                std::to_string(o0) + "\n");
}

TEST_F(ProjectFileTest, SavedProjectLoadsBack) {
  BuildProject();
  AddWorkForm(false, "второй").SetMBAddr(5);
  Mount->ArchiveFormat.TextAfter = "после";
  Mount->GraphFormat.CrLf = true;
  // Copies taken before SaveAndOpen, so the comparison after loading checks the values that were
  // read rather than the same objects.
  const TCustomFormat archive = Mount->ArchiveFormat;
  const TCustomFormat graph = Mount->GraphFormat;
  const std::string path = SaveAndOpen("roundtrip.vpr");

  EXPECT_EQ(Mount->ProjectFile(), path);
  const auto forms = Mount->WorkForms();
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0]->Caption(), "Насос");
  EXPECT_EQ(forms[0]->MBAddr(), 17);
  EXPECT_EQ(forms[0]->Period(), 2000);
  EXPECT_TRUE(Mount->IsDocked(*forms[0]));
  EXPECT_FALSE(Mount->IsDocked(*forms[1]));
  EXPECT_EQ(forms[1]->MBAddr(), 5);
  ASSERT_EQ(forms[1]->Frames().size(), 1u);
  EXPECT_EQ(static_cast<TestFrame&>(*forms[1]->Frames()[0]).Text, "второй");
  EXPECT_EQ(Mount->ArchiveFormat, archive);
  EXPECT_EQ(Mount->GraphFormat, graph);
  EXPECT_EQ(Mount->geometry(), QRect(10, 20, 300, 200));
  // The docked form's page is selected and shows it; the undocked work form waits hidden.
  EXPECT_TRUE(Mount->isVisible());
  EXPECT_TRUE(forms[0]->isVisible());
  EXPECT_FALSE(forms[1]->isVisible());
  EXPECT_FALSE(Mount->Modified());
  EXPECT_FALSE(Mount->Loading());
  EXPECT_TRUE(Shell.ProjectActions);
  EXPECT_EQ(Shell.MainCaption, path);
  // A clean round trip must log no message at all.
  EXPECT_TRUE(Shell.Script.Texts().empty());
}

TEST_F(ProjectFileTest, EveryFormatTagLoadsWithItsVersion) {
  const struct {
    const char* Tag;
    std::int32_t Version;
  } cases[] = {{"PGNVer1.0", 0},   {"PGNVer2.1.0", 1}, {"PGNVer2.1.2", 3},
               {"PGNVer2.1.5", 6}, {"PGNVer3.0.0", 6}, {"PGNVer4", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tag);
    const std::string path = Shell.Path("old.vpr");
    WriteOldProject(path, c.Tag, c.Version);
    // VersionsSeen records the format version each frame was asked to load with; it is cleared so
    // that each tag's list holds one entry.
    TestFrame::VersionsSeen.clear();
    ASSERT_TRUE(Mount->LoadProject(path));
    EXPECT_EQ(TestFrame::VersionsSeen, std::vector<std::int32_t>{c.Version});
    // The old version applies only while loading; afterwards FileVersion returns to the current
    // one, so a later save writes the current layout.
    EXPECT_EQ(Mount->FileVersion(), kCurrentFileVersion);
    const auto forms = Mount->WorkForms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0]->ResponceTime(), 250);
    // Formats before 7 have no period stream field, and the form keeps period 0.
    EXPECT_EQ(forms[0]->Period(), c.Version >= 7 ? 2000 : 0);
    ASSERT_EQ(forms[0]->Frames().size(), 1u);
    EXPECT_EQ(static_cast<TestFrame&>(*forms[0]->Frames()[0]).Text, "старый");
    EXPECT_TRUE(Shell.Script.Texts().empty());
    // Closing between cases makes each tag load into an empty window.
    ASSERT_TRUE(Mount->CloseProject());
  }
}

// A file the viewer cannot read as a project leaves no project behind: not an empty one under
// that path, which the next save would write over the file that could not be read.
TEST_F(ProjectFileTest, FileLevelFailuresLeaveNoProject) {
  const std::string path = Shell.Path("bad.vpr");
  const struct {
    const char* Name;
    std::function<void()> Make;
    std::string Message;
  } cases[] = {
      {"not a compound file", [&] { WriteAll(path, "this is no project"); },
       "Невозможно открыть файл " + path},
      {"empty file", [&] { WriteAll(path, ""); }, "Невозможно открыть файл " + path},
      {"no Version",
       [&] {
         WriteOldProject(path, "PGNVer4", 7);
         CompoundFile doc = CompoundFile::Open(path);
         doc.Root().Delete("Version");
         doc.Save();
       },
       "Невозможно открыть поток 'Version' при чтении файла"},
      {"unknown tag", [&] { WriteOldProject(path, "PGNVer9", 7); },
       "Неверный формат файла " + path},
      {"no MountForm",
       [&] {
         WriteOldProject(path, "PGNVer4", 7);
         CompoundFile doc = CompoundFile::Open(path);
         doc.Root().Delete("MountForm");
         doc.Save();
       },
       "Невозможно открыть поток 'MountForm' при чтении файла"},
  };
  const std::string good = Shell.Path("good.vpr");
  // Each case first opens a good project, so a failed open is also shown to drop the project that
  // was open before.
  WriteOldProject(good, "PGNVer4", 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Mount->OpenProject(good));
    c.Make();
    // Taken after Make, because Make is what writes the bad file.
    const std::string before = ReadAll(path);
    Shell.Script.Log.clear();
    EXPECT_FALSE(Mount->OpenProject(path));
    // Exactly one message. The missing-stream cases name the stream, while the others name the
    // file.
    EXPECT_EQ(Shell.Script.Texts(), std::vector<std::string>{c.Message});
    EXPECT_TRUE(NoProject());
    EXPECT_FALSE(Mount->isVisible());
    EXPECT_FALSE(Mount->Loading());
    EXPECT_EQ(Mount->FileVersion(), kCurrentFileVersion);
    // A file that failed to open must not enter the recent list.
    EXPECT_NE(Shell.Ini.ReadString("FileProject", "FileName1", ""), path);
    // Nothing is left that a save could write over the unreadable file with.
    EXPECT_TRUE(Mount->CloseProject());
    EXPECT_EQ(ReadAll(path), before);
  }
}

// Whatever way the load ends, it ends the same: no longer loading, the current version back,
// and what was read shown.
TEST_F(ProjectFileTest, LoadThatStopsEarlyStillShowsWhatWasRead) {
  const std::string path = Shell.Path("noconn.vpr");
  // This older-format file deliberately lacks "Connection", whose absence is reported but does not
  // stop the open.
  WriteOldProject(path, "PGNVer2.1.5", 6, /*withConnection=*/false);
  {
    CompoundFile doc = CompoundFile::Open(path);
    // Dock the stored work form: its page must show once the load has ended.
    std::string data = doc.Root().OpenStorage("W0").ReadStream("Data");
    // Offset of the docked flag: kind byte 1, caption length 4, caption 5 bytes, then the normal
    // rectangle of four 4-byte integers, 16.
    data[1 + 4 + 5 + 16] = 1;
    doc.Root().OpenStorage("W0").WriteStream("Data", data);
    doc.Save();
  }
  // Returns true despite the missing stream: what was read stays open and is shown.
  ASSERT_TRUE(Mount->OpenProject(path));
  EXPECT_EQ(Shell.Script.Texts(),
            std::vector<std::string>{"Невозможно открыть поток 'Connection' при чтении файла"});
  EXPECT_FALSE(Mount->Loading());
  EXPECT_EQ(Mount->FileVersion(), kCurrentFileVersion);
  ASSERT_EQ(Mount->WorkForms().size(), 1u);
  EXPECT_EQ(Mount->MainPC()->count(), 1);
  EXPECT_TRUE(Mount->isVisible());
  EXPECT_TRUE(Mount->WorkForms()[0]->isVisible());
  EXPECT_EQ(Mount->ProjectFile(), path);
}

TEST_F(ProjectFileTest, ProjectOpenedForADeviceNeedsNoConnectionStream) {
  const std::string path = Shell.Path("device.vpr");
  WriteOldProject(path, "PGNVer4", 7, /*withConnection=*/false);
  // Set as if the project had been opened after a device was identified; the open consumes and
  // clears it.
  Shell.OpenedFromDevice = true;
  ASSERT_TRUE(Mount->OpenProject(path));
  EXPECT_TRUE(Shell.Script.Texts().empty());
  EXPECT_FALSE(Shell.OpenedFromDevice);
  // Without "MainWindow" the main window takes its placement from the settings file.
  EXPECT_NE(std::find(Shell.Calls.begin(), Shell.Calls.end(), "restore-main"), Shell.Calls.end());
}

TEST_F(ProjectFileTest, CutStreamsLoadWithoutCrashOrHang) {
  // Options are saved with every project here, so the "Option" stream exists to be cut.
  Shell.Ini.WriteBool("Option", "SaveProgParams", true);
  Shell.OptionDialog.LoadOptions(Shell.Ini);
  // The long format stream is cut in a project without forms, which loads much faster.
  const std::string bare = Shell.Path("bare.vpr");
  // Saved before BuildProject, so this file has no forms and loads quickly for each of the roughly
  // thousand cuts of "CustomFormat".
  ASSERT_TRUE(Mount->SaveProject(bare));
  BuildProject();
  AddWorkForm(false, "второй");
  const std::string full = Shell.Path("full.vpr");
  ASSERT_TRUE(Mount->SaveProject(full));
  ASSERT_TRUE(Mount->CloseProject());
  const std::string cut = Shell.Path("cut.vpr");

  // Whether the project stays open, and the one message shown, for every cut length.
  const struct {
    const std::string& From;
    const char* Stream;
    bool Opens;
    std::string Message;
  } cases[] = {
      {full, "Version", false, "Неверный формат файла " + cut},
      {full, "MountForm", false, "Неизвестная ошибка чтения файла " + cut},
      {full, "W0\\Data", true, "Ошибка в потоке 'W0\\Data' при чтении файла"},
      {full, "W1\\Data", true, "Ошибка в потоке 'W1\\Data' при чтении файла"},
      {full, "Option", true, "Ошибка в потоке 'Option' при чтении файла"},
      {bare, "CustomFormat", true, "Неизвестная ошибка чтения файла " + cut},
  };
  for (const auto& c : cases) {
    const CompoundFile doc = CompoundFile::Open(c.From);
    const std::string name = c.Stream;
    const std::size_t slash = name.find('\\');
    // For a storage path the size is read from its "Data" stream, which is the only stream
    // CutStream can address inside a storage.
    const std::size_t size = slash == std::string::npos
                                 ? doc.Root().StreamSize(name)
                                 : doc.Root().OpenStorage(name.substr(0, slash)).StreamSize("Data");
    // Every prefix shorter than the full stream, from empty up to one byte short.
    for (std::size_t length = 0; length < size; ++length) {
      SCOPED_TRACE(name + " cut at " + std::to_string(length));
      CutStream(c.From, cut, name, length);
      Shell.Script.Log.clear();
      EXPECT_EQ(Mount->OpenProject(cut), c.Opens);
      EXPECT_EQ(Shell.Script.Texts(), std::vector<std::string>{c.Message});
      EXPECT_FALSE(Mount->Loading());
      EXPECT_EQ(Mount->FileVersion(), kCurrentFileVersion);
      EXPECT_EQ(Mount->ProjectFile().empty(), !c.Opens);
      ASSERT_TRUE(Mount->CloseProject());
      // Stops at the first failing length instead of repeating the same failure for every later
      // cut.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A save that fails keeps the previous file as it was and the project marked modified.
TEST_F(ProjectFileTest, FailedSaveKeepsThePreviousFile) {
  AddWorkForm(true, "первый");
  const std::string path = SaveAndOpen("keep.vpr");
  const std::string before = ReadAll(path);
  ASSERT_FALSE(before.empty());

  // The form's one frame, added by AddWorkForm, is made to fail its save.
  auto& frame = static_cast<TestFrame&>(*Mount->WorkForms()[0]->Frames()[0]);
  frame.Text = "изменено";
  frame.FailSave = true;
  Mount->SetModified(true);
  EXPECT_FALSE(Mount->SaveProject(path));
  EXPECT_EQ(Shell.Script.Texts(), std::vector<std::string>{"Ошибка записи файла " + path});
  // The earlier file on disk is unchanged byte for byte; a partial write would differ here.
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_TRUE(Mount->Modified());
  // The shell is told again that the project is still modified, so its status panel keeps showing
  // the unsaved state.
  EXPECT_TRUE(Shell.ShowsModified);

  // Once the frame writes again, the save goes through.
  frame.FailSave = false;
  Shell.Script.Log.clear();
  EXPECT_TRUE(Mount->SaveProject(path));
  // Differs from the earlier file because the frame's text changed to "изменено".
  EXPECT_NE(ReadAll(path), before);
  EXPECT_FALSE(Mount->Modified());
}

TEST_F(ProjectFileTest, FileThatCannotBeCreatedIsReported) {
  AddWorkForm();
  // The folder does not exist, so the file cannot be created at all; this gives a different
  // message from a failed write.
  const std::string path = Shell.Path("no-such-folder/p.vpr");
  EXPECT_FALSE(Mount->SaveProject(path));
  EXPECT_EQ(Shell.Script.Texts(), std::vector<std::string>{"Невозможно создать файл " + path});
  // Nothing was written, so the project stays modified.
  EXPECT_TRUE(Mount->Modified());
}

}  // namespace
}  // namespace tarvo::viewer
