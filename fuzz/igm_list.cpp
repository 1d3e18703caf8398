// fuzz/igm_list.cpp: any 3RDPARTY.DAT, 3RDPARTY.KRV and left-over 3RDPARTY.TMP through the
// update of a door run and the menu's pages: the update ends in the list or in its message,
// 3RDPARTY.DAT is never missing afterwards, the list only grows at its end, no temporary file
// is left, a second update changes nothing, and a page holds at most nine entries of at most
// 80 characters.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/igm_list.h"
#include "app/settings.h"
#include "fuzz_rig.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 6000) return 0;
  // The first byte: /H (own entries 1..9) and which of the three files are there; the rest is
  // their contents, cut at NUL bytes.
  const uint8_t flags = data[0];
  const auto parts = fuzz::SplitParts(fuzz::AsText(data + 1, size - 1), '\0', 3);

  fuzz::Door door;
  door.MakeDirectories();
  const std::filesystem::path dat = door.root / "LORD" / "3RDPARTY.DAT";
  const std::filesystem::path tmp = door.root / "LORD" / "3RDPARTY.TMP";
  const std::filesystem::path krv = door.root / "KORVA" / "3RDPARTY.KRV";
  const bool datThere = (flags & 0x10) == 0;
  if (datThere) fuzz::WriteHostFile(dat, parts[0]);
  if (flags & 0x20) fuzz::WriteHostFile(krv, parts[1]);
  if (flags & 0x40) fuzz::WriteHostFile(tmp, parts[2]);
  // Appending drops a Ctrl-Z that ends the old text; everything before it stays.
  std::string krvBefore = fuzz::ReadHostFile(krv);
  if (!krvBefore.empty() && krvBefore.back() == '\x1a') krvBefore.pop_back();

  app::Settings settings;
  settings.ownEntryCount = static_cast<uint8_t>(1 + (flags & 0x0F) % 9);
  app::FileNames names;
  names.igmListDat = "C:\\LORD\\3RDPARTY.DAT";
  names.igmListTmp = "C:\\LORD\\3RDPARTY.TMP";
  names.igmListKrv = "C:\\KORVA\\3RDPARTY.KRV";
  app::IgmList list{door.kit, settings, names};

  const int code = door.Run([&] { list.UpdateIgmList(); });
  fuzz::Require(code == 0, "the update ends in the list or in its message, with 0");
  fuzz::Require(std::filesystem::exists(dat) == datThere, "3RDPARTY.DAT there after as before");
  if (!datThere) return 0;
  fuzz::Require(!std::filesystem::exists(tmp), "no 3RDPARTY.TMP left");
  const std::string krvAfter = fuzz::ReadHostFile(krv);
  fuzz::Require(krvAfter.compare(0, krvBefore.size(), krvBefore) == 0, "the list only grows at its end");
  for (const auto& entry : std::filesystem::directory_iterator(door.root / "LORD")) {
    const std::string name = entry.path().filename().string();
    fuzz::Require(name.find(".~") == std::string::npos, "no temporary file left");
  }

  // A left-over 3RDPARTY.TMP of any contents is installed as it stands, so only a run that
  // wrote the head itself must find nothing to do the second time.
  if (!(flags & 0x40)) {
    const std::string datAfter = fuzz::ReadHostFile(dat);
    door.Run([&] { list.UpdateIgmList(); });
    fuzz::Require(fuzz::ReadHostFile(dat) == datAfter, "a second update leaves 3RDPARTY.DAT");
    fuzz::Require(fuzz::ReadHostFile(krv) == krvAfter, "a second update leaves the list");
  }

  for (int page = 0; page < 4; ++page) {
    door.Run([&] { list.NextMenuPage(); });
    fuzz::Require(list.pageCount <= app::IgmList::kPageSize, "at most nine entries a page");
    for (const app::IgmEntry& entry : list.pageEntries) {
      fuzz::Require(entry.commandLine.size() <= 80 && entry.displayName.size() <= 80,
                    "entries within 80 characters");
    }
  }
  return 0;
}
