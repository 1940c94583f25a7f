// The work form's part of the project file and of the settings file.

#include <algorithm>

#include "platform/ini/IniFile.h"
#include "platform/storage/Storage.h"
#include "viewer/model/DocStream.h"
#include "viewer/project/forms/FormHost.h"
#include "viewer/project/forms/UserDialogs.h"
#include "viewer/project/forms/WorkForm.h"

namespace tarvo::viewer {

namespace {

// The format version from which the polling period is stored.
constexpr std::int32_t kPeriodVersion = 7;

// Index 0 gives "O0". A frame's name follows its position in FFrames at save time, so saving after
// a frame was skipped renumbers the rest.
std::string FrameStorageName(std::int32_t j) {
  return "O" + std::to_string(j);
}

// The frame storages a form's storage can hold: a damaged frame count is never trusted beyond
// them.
std::int32_t FrameStorageCount(const TDocStream& stream) {
  // Counts sub-storages named 'O' followed only by digits. With O0, O1 and Other the result is 2;
  // "O" alone does not count. A stream without a containing storage gives 0.
  const Storage* storage = stream.ContainingStorage();
  if (!storage) return 0;
  std::int32_t n = 0;
  for (const std::string& name : storage->StorageNames())
    if (name.size() > 1 && name[0] == 'O' &&
        name.find_first_not_of("0123456789", 1) == std::string::npos)
      ++n;
  return n;
}

// Example: 17 stays 17, while 256, -1 and INT_MAX all become 1.
std::int32_t CheckedAddress(std::int32_t address) {
  return (address >= TWorkForm::kMinAddress && address <= TWorkForm::kMaxAddress) ? address : 1;
}

}  // namespace

// The write order must match the reads in LoadFromStream exactly. The period is always written,
// whatever version the file was read with.
void TWorkForm::SaveToStream(TDocStream& stream) const {
  TBaseForm::SaveToStream(stream);
  // Reserved fields of older viewers: written as they wrote them, never read.
  stream.WriteByte(0);
  stream.WriteByte(0);
  stream.WriteInteger(100);
  stream.WriteByte(0);
  stream.WriteInteger(FMBAddr);
  stream.WriteInteger(FRetry);
  stream.WriteInteger(FResponceTime);
  stream.WriteBoolean(FUpdateAfterWrite);
  stream.WriteInteger(FPeriod);
  // The count is the number of frames held, even if some of their storages fail below.
  stream.WriteInteger(static_cast<std::int32_t>(FFrames.size()));
  SaveFrames(stream);
}

// A storage that cannot be created ends the loop after one message, so later frames are not tried.
// A failed stream write is reported and the loop goes on.
void TWorkForm::SaveFrames(TDocStream& stream) const {
  IUserDialogs& dialogs = Host.Dialogs();
  for (std::size_t j = 0; j < FFrames.size(); ++j) {
    const std::string name = FrameStorageName(static_cast<std::int32_t>(j));
    Storage* storage = nullptr;
    try {
      storage = stream.CreateSubStorage(name);
    } catch (...) {
      storage = nullptr;
    }
    if (!storage) {
      dialogs.ShowError("Невозможно создать хранилище '" + name + "' при записи в файл");
      return;
    }
    // The frame writes into its own in-memory stream, which then becomes the "Data" stream of
    // O<j>.
    TDocStream data;
    FFrames[j]->SaveToStream(data);
    try {
      data.SaveTo(*storage, "Data");
    } catch (...) {
      dialogs.ShowError("Невозможно создать поток '" + name + "\\Data' при записи в файл");
    }
  }
}

// The reserved fields are read only to skip them.
void TWorkForm::LoadFromStream(TDocStream& stream) {
  TBaseForm::LoadFromStream(stream);
  stream.ReadByte();
  stream.ReadByte();
  stream.ReadInteger();
  stream.ReadByte();
  // An address beyond eight bits would go out as a broadcast.
  FMBAddr = CheckedAddress(stream.ReadInteger());
  FRetry = stream.ReadInteger();
  FResponceTime = stream.ReadInteger();
  FUpdateAfterWrite = stream.ReadBoolean();
  // For files older than version 7 no period is stored, and FPeriod keeps the value it already
  // had.
  if (FileVersion() >= kPeriodVersion) FPeriod = stream.ReadInteger();
  const std::int32_t count = stream.ReadInteger();
  LoadFrames(stream, count);
}

// The number of tries is the smaller of the stored count and the matching storages, so -3 or
// INT_MIN tries none and INT_MAX with two storages tries two. Each failure is reported and the
// loop moves to the next index. Only storages O0 up to one below that number are tried.
void TWorkForm::LoadFrames(TDocStream& stream, std::int32_t count) {
  IUserDialogs& dialogs = Host.Dialogs();
  const std::int32_t attempts = std::min(count, FrameStorageCount(stream));
  for (std::int32_t j = 0; j < attempts; ++j) {
    const std::string name = FrameStorageName(j);
    Storage* storage = nullptr;
    try {
      storage = stream.OpenSubStorage(name);
    } catch (...) {
      storage = nullptr;
    }
    if (!storage) {
      dialogs.ShowError("Невозможно открыть хранилище '" + name + "' при чтении файла");
      continue;
    }
    TDocStream data;
    try {
      data = TDocStream::OpenStream(*storage, "Data");
    } catch (...) {
      dialogs.ShowError("Невозможно открыть поток '" + name + "\\Data' при чтении файла");
      continue;
    }
    try {
      // The kind byte picks the frame class. A kind the factory does not know returns null and is
      // skipped without a message.
      const std::uint8_t kind = data.ReadByte();
      std::unique_ptr<TBaseFrame> frame = TFrameFactory::Create(kind, *this);
      if (!frame) continue;
      frame->LoadFromStream(data);
      PlaceFrame(std::move(frame));
    } catch (...) {
      dialogs.ShowError("Ошибка в потоке '" + name + "\\Data' при чтении файла");
    }
  }
  ArrangeFrames();
}

void TWorkForm::SaveSettings(IniFile& ini) const {
  TBaseForm::SaveSettings(ini);
  const char* section = SettingsSection();
  ini.WriteInteger(section, "MBAddr", FMBAddr);
  ini.WriteInteger(section, "Retry", FRetry);
  ini.WriteInteger(section, "ResponceTime", FResponceTime);
  ini.WriteInteger(section, "Period", FPeriod);
}

// The address is checked as in the project file. The other values are taken as read, with defaults
// 10, 500 and 5000.
void TWorkForm::LoadSettings(IniFile& ini) {
  TBaseForm::LoadSettings(ini);
  const char* section = SettingsSection();
  FMBAddr = CheckedAddress(ini.ReadInteger(section, "MBAddr", 1));
  FRetry = ini.ReadInteger(section, "Retry", 10);
  FResponceTime = ini.ReadInteger(section, "ResponceTime", 500);
  FPeriod = ini.ReadInteger(section, "Period", 5000);
}

}  // namespace tarvo::viewer
