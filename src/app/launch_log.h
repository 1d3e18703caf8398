// src/app/launch_log.h: the use counters of LOGGER.DAT (one 83-byte record per IGM name) and the
// launch log KORVA.LOG.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/settings.h"

namespace korva::door {
struct DoorKit;
}
namespace korva::dos {
class RecordFile;
}

namespace korva::app {

constexpr uint16_t kUsageRecordSize = 83;
constexpr size_t kUsageNameSize = 80;

// One record of LOGGER.DAT: length byte, 80 name bytes, count (least significant byte first).
struct UsageRecord {
  uint8_t length = 0;
  std::array<uint8_t, kUsageNameSize> name{};
  uint16_t uses = 0;

  std::string Name() const;
  void SetName(std::string_view text);  // cut to 80; the bytes past the length become zeros
  bool NameEquals(std::string_view text) const;

  std::array<uint8_t, kUsageRecordSize> Encode() const;
  static UsageRecord Decode(const std::array<uint8_t, kUsageRecordSize>& bytes);
};

// "3" gives "03", "12" gives "12", "123" gives "123".
std::string TwoDigits(uint32_t value);

class LaunchLog {
 public:
  LaunchLog(door::DoorKit& kit, const Settings& settings, const FileNames& names);

  bool CountersExist();
  uint32_t RecordCount();  // IGM records, the placeholder not counted
  void ReadUsage(uint32_t record);   // into `usage`
  void WriteUsage(uint32_t record);  // from `usage`
  // Reads the record again under the lock, changes it and writes it back, so whatever another
  // node counted since it was last read is kept; `usage` holds the record as written.
  void ChangeUsage(uint32_t record, const std::function<void(UsageRecord&)>& change);
  bool IncrementUsage(const std::string& name);
  void AppendUsage(const std::string& name);

  void CountLaunch(const std::string& displayName);
  void LogLaunch(const std::string& displayName);

  // The line LogLaunch appends, without its CR LF.
  std::string LogLine(const std::string& displayName) const;

  // The buffer that the record operations share with their callers.
  UsageRecord usage;

 private:
  void OpenCountersLocked(dos::RecordFile& file);  // created with its placeholder when missing
  bool IncrementIn(dos::RecordFile& file, const std::string& name);
  void AppendIn(dos::RecordFile& file, const std::string& name);
  void ReadAt(dos::RecordFile& file, uint32_t record);
  void WriteAt(dos::RecordFile& file, uint32_t record);

  door::DoorKit& kit;
  const Settings& settings;
  const FileNames& names;
};

}  // namespace korva::app
