#include "app/launch_log.h"

namespace korva::app {

std::string UsageRecord::Name() const { return {}; }
void UsageRecord::SetName(std::string_view) {}
bool UsageRecord::NameEquals(std::string_view) const { return false; }
std::array<uint8_t, kUsageRecordSize> UsageRecord::Encode() const { return {}; }
UsageRecord UsageRecord::Decode(const std::array<uint8_t, kUsageRecordSize>&) { return {}; }
std::string TwoDigits(uint32_t value) { return std::to_string(value); }

LaunchLog::LaunchLog(door::DoorKit& kit, const Settings& settings, const FileNames& names)
    : kit(kit), settings(settings), names(names) {}

bool LaunchLog::CountersExist() { return false; }
uint16_t LaunchLog::RecordCount() { return 0; }
void LaunchLog::ReadUsage(uint32_t) {}
void LaunchLog::WriteUsage(uint32_t) {}
bool LaunchLog::IncrementUsage(const std::string&) { return false; }
void LaunchLog::AppendUsage(const std::string&) {}
void LaunchLog::CountLaunch(const std::string&) {}
void LaunchLog::LogLaunch(const std::string&) {}
std::string LaunchLog::LogLine(const std::string&) const { return {}; }

}  // namespace korva::app
