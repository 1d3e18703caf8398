#include "app/launch_log.h"

#include <algorithm>

#include "app/file_checks.h"
#include "door/door_kit.h"
#include "door/output.h"
#include "dos/errors.h"
#include "dos/file_system.h"
#include "dos/program.h"
#include "dos/record_file.h"
#include "dos/text_file.h"

namespace korva::app {

namespace {

constexpr size_t kMaxText = 255;

}  // namespace

std::string UsageRecord::Name() const {
  const size_t count = std::min<size_t>(length, kUsageNameSize);
  return std::string(reinterpret_cast<const char*>(name.data()), count);
}

void UsageRecord::SetName(std::string_view text) {
  if (text.size() > kUsageNameSize) text = text.substr(0, kUsageNameSize);
  name.fill(0);
  std::copy(text.begin(), text.end(), name.begin());
  length = static_cast<uint8_t>(text.size());
}

bool UsageRecord::NameEquals(std::string_view text) const {
  return length <= kUsageNameSize && Name() == text;
}

std::array<uint8_t, kUsageRecordSize> UsageRecord::Encode() const {
  std::array<uint8_t, kUsageRecordSize> bytes{};
  // Only the name's own bytes are written; the rest of the field stays zero.
  const size_t count = std::min<size_t>(length, kUsageNameSize);
  bytes[0] = static_cast<uint8_t>(count);
  std::copy(name.begin(), name.begin() + count, bytes.begin() + 1);
  bytes[81] = static_cast<uint8_t>(uses & 0xFF);
  bytes[82] = static_cast<uint8_t>(uses >> 8);
  return bytes;
}

UsageRecord UsageRecord::Decode(const std::array<uint8_t, kUsageRecordSize>& bytes) {
  UsageRecord record;
  record.length = bytes[0];
  std::copy(bytes.begin() + 1, bytes.begin() + 1 + kUsageNameSize, record.name.begin());
  record.uses = static_cast<uint16_t>(bytes[81] | (bytes[82] << 8));
  return record;
}

std::string TwoDigits(uint32_t value) {
  std::string text = std::to_string(value);
  if (text.size() == 1) text.insert(0, "0");
  return text;
}

LaunchLog::LaunchLog(door::DoorKit& kit, const Settings& settings, const FileNames& names)
    : kit(kit), settings(settings), names(names) {}

bool LaunchLog::CountersExist() {
  // A file that is not there means no counters yet; one that is there but cannot be opened is
  // an error, never taken for an empty file (the reports would then list nothing).
  bool present = false;
  CheckOrEnd(kit, kit.files.Look(names.loggerDat, present));
  return present;
}

uint32_t LaunchLog::RecordCount() {
  if (!CountersExist()) return 0;
  dos::RecordFile file(kit.files, kUsageRecordSize);
  CheckOrEnd(kit, file.Reset(names.loggerDat));
  uint32_t records = 0;
  CheckOrEnd(kit, file.FileSize(records));
  CheckOrEnd(kit, file.Close());
  return records == 0 ? 0 : records - 1;
}

void LaunchLog::ReadUsage(uint32_t record) {
  dos::RecordFile file(kit.files, kUsageRecordSize);
  CheckOrEnd(kit, file.Reset(names.loggerDat));
  ReadAt(file, record);
  CheckOrEnd(kit, file.Close());
}

void LaunchLog::WriteUsage(uint32_t record) {
  dos::RecordFile file(kit.files, kUsageRecordSize);
  CheckOrEnd(kit, file.Reset(names.loggerDat));
  WriteAt(file, record);
  CheckOrEnd(kit, file.Close());
}

void LaunchLog::ChangeUsage(uint32_t record, const std::function<void(UsageRecord&)>& change) {
  dos::RecordFile file(kit.files, kUsageRecordSize);
  CheckOrEnd(kit, file.Reset(names.loggerDat));
  CheckOrEnd(kit, file.LockExclusive());
  ReadAt(file, record);
  change(usage);
  WriteAt(file, record);
  CheckOrEnd(kit, file.Close());
}

bool LaunchLog::IncrementUsage(const std::string& name) {
  if (!CountersExist()) return false;
  dos::RecordFile file(kit.files, kUsageRecordSize);
  CheckOrEnd(kit, file.Reset(names.loggerDat));
  CheckOrEnd(kit, file.LockExclusive());
  const bool found = IncrementIn(file, name);
  CheckOrEnd(kit, file.Close());
  return found;
}

void LaunchLog::AppendUsage(const std::string& name) {
  dos::RecordFile file(kit.files, kUsageRecordSize);
  OpenCountersLocked(file);
  AppendIn(file, name);
  CheckOrEnd(kit, file.Close());
}

void LaunchLog::CountLaunch(const std::string& displayName) {
  const std::string name = door::StripCodes(displayName);
  // Find, raise and write back, or append, all on one handle under one lock: another node
  // counting at the same moment waits, so no count is lost and no name is appended twice.
  dos::RecordFile file(kit.files, kUsageRecordSize);
  OpenCountersLocked(file);
  if (!IncrementIn(file, name)) AppendIn(file, name);
  CheckOrEnd(kit, file.Close());
}

void LaunchLog::LogLaunch(const std::string& displayName) {
  // The log never stops a launch: every failure here is passed over.
  if (kit.files.CreateIfAbsent(names.logFile, {}) != dos::error::kNone) return;
  dos::TextFile file(kit.files);
  if (file.Append(names.logFile) != dos::error::kNone) return;
  // One write of the whole line, so lines of nodes logging at once never interleave.
  file.Write(LogLine(displayName) + "\r\n");
  file.Close();
}

std::string LaunchLog::LogLine(const std::string& displayName) const {
  const dos::DosDate& date = settings.startDate;
  const dos::DosTime& time = settings.startTime;
  std::string line = "On " + TwoDigits(date.month) + "/" + TwoDigits(date.day) + "/" +
                     std::to_string(date.year) + " at " + TwoDigits(time.hour) + ":" +
                     TwoDigits(time.minute) + ":" + TwoDigits(time.second) + ", " +
                     door::StripCodes(kit.state.dropFile.playerName) + " entered " +
                     door::StripCodes(displayName);
  if (line.size() > kMaxText) line.resize(kMaxText);
  return line;
}

void LaunchLog::OpenCountersLocked(dos::RecordFile& file) {
  const UsageRecord placeholder;
  const auto bytes = placeholder.Encode();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  CheckOrEnd(kit, kit.files.CreateIfAbsent(names.loggerDat, text));
  CheckOrEnd(kit, file.Reset(names.loggerDat));
  CheckOrEnd(kit, file.LockExclusive());
}

bool LaunchLog::IncrementIn(dos::RecordFile& file, const std::string& name) {
  uint32_t records = 0;
  CheckOrEnd(kit, file.FileSize(records));
  // Record 0 is the placeholder; a file without IGM records finds nothing and is appended to.
  for (uint32_t i = 1; i < records; ++i) {
    ReadAt(file, i);
    if (usage.NameEquals(name)) {
      if (usage.uses < UINT16_MAX) ++usage.uses;  // a full count stays full
      WriteAt(file, i);
      return true;
    }
  }
  return false;
}

void LaunchLog::AppendIn(dos::RecordFile& file, const std::string& name) {
  uint32_t records = 0;
  CheckOrEnd(kit, file.FileSize(records));
  if (records == 0) {
    // An empty file still gets its placeholder, so the new name is not taken for it.
    usage = UsageRecord();
    WriteAt(file, 0);
    records = 1;
  }
  usage = UsageRecord();
  usage.SetName(name);
  usage.uses = 1;
  WriteAt(file, records);
}

void LaunchLog::ReadAt(dos::RecordFile& file, uint32_t record) {
  std::array<uint8_t, kUsageRecordSize> bytes{};
  CheckOrEnd(kit, file.Seek(record));
  CheckOrEnd(kit, file.Read(bytes));
  usage = UsageRecord::Decode(bytes);
}

void LaunchLog::WriteAt(dos::RecordFile& file, uint32_t record) {
  const auto bytes = usage.Encode();
  CheckOrEnd(kit, file.Seek(record));
  CheckOrEnd(kit, file.Write(bytes));
}

}  // namespace korva::app
