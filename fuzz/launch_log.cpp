// fuzz/launch_log.cpp: any LOGGER.DAT through a launch's count, the record walk of the usage
// list and the Top Ten: a launch raises exactly one count by one (a full count stays full) or
// appends exactly one record, nothing else in the file changes, and the Top Ten holds at most
// ten distinct names with counts that never rise, each as a record has it.
#include "app/launch_log.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/reports.h"
#include "app/settings.h"
#include "door/output.h"
#include "fuzz_rig.h"

using namespace korva;

namespace {

std::vector<app::UsageRecord> Records(const std::string& file) {
  std::vector<app::UsageRecord> records;
  for (size_t at = 0; at + app::kUsageRecordSize <= file.size(); at += app::kUsageRecordSize) {
    std::array<uint8_t, app::kUsageRecordSize> bytes;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), bytes.begin());
    records.push_back(app::UsageRecord::Decode(bytes));
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte: the length of the display name that follows (at most 80) and whether
  // LOGGER.DAT is there; its contents are the rest. Thirty records keep each run short.
  if (size < 1 || size > 1 + 80 + 30 * app::kUsageRecordSize) return 0;
  const size_t nameLength = std::min<size_t>(data[0] & 0x7F, std::min<size_t>(80, size - 1));
  const bool present = (data[0] & 0x80) == 0;
  const std::string displayName(fuzz::AsText(data + 1, nameLength));
  const std::string before(fuzz::AsText(data + 1 + nameLength, size - 1 - nameLength));

  fuzz::Door door;
  const std::filesystem::path logger = door.root / "LOGGER.DAT";
  if (present) fuzz::WriteHostFile(logger, before);
  app::Settings settings;
  app::FileNames names;
  app::LaunchLog counters{door.kit, settings, names};
  app::Reports reports{door.kit, settings, names, counters};

  std::vector<app::TopTenRank> ranks;
  door.Run([&] { ranks = reports.SelectTopTen(); });
  const std::vector<app::UsageRecord> old = Records(present ? before : std::string());
  fuzz::Require(ranks.size() <= 10, "at most ten ranks");
  for (size_t k = 0; k < ranks.size(); ++k) {
    fuzz::Require(!ranks[k].name.empty() && ranks[k].uses > 0, "a rank has a name and a count");
    fuzz::Require(k == 0 || ranks[k].uses <= ranks[k - 1].uses, "counts never rise down the ranks");
    for (size_t j = 0; j < k; ++j) fuzz::Require(ranks[j].name != ranks[k].name, "distinct names");
    const bool held =
        std::any_of(old.begin() + (old.empty() ? 0 : 1), old.end(), [&](const app::UsageRecord& r) {
          return r.Name() == ranks[k].name && r.uses == ranks[k].uses;
        });
    fuzz::Require(held, "each rank as a record has it");
  }
  door.Run([&] { reports.WriteRunReports(); });

  const int code = door.Run([&] { counters.CountLaunch(displayName); });
  fuzz::Require(code == 0, "a launch is counted");
  const std::vector<app::UsageRecord> now = Records(fuzz::ReadHostFile(logger));
  const std::string name = door::StripCodes(displayName).substr(0, app::kUsageNameSize);
  size_t changed = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    if (i < old.size() && now[i].Encode() == old[i].Encode()) continue;
    // A file without its placeholder gets one first.
    if (i == 0 && old.empty() && now[0].Encode() == app::UsageRecord().Encode()) continue;
    ++changed;
    fuzz::Require(i > 0 && now[i].Name() == name, "only the launched name's record changes");
    if (i < old.size()) {
      fuzz::Require(now[i].uses == std::min(old[i].uses + 1, 65535), "its count rises by one");
    } else {
      fuzz::Require(now[i].uses == 1, "an appended record counts one launch");
    }
  }
  const bool full =
      std::any_of(old.begin() + (old.empty() ? 0 : 1), old.end(),
                  [&](const app::UsageRecord& r) { return r.NameEquals(name) && r.uses == 65535; });
  fuzz::Require(changed == 1 || (changed == 0 && full), "one launch changes one record");
  fuzz::Require(now.size() >= std::max<size_t>(old.size(), 1), "no record is lost");
  return 0;
}
