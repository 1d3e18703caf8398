// fuzz/igm_list.cpp: any 3RDPARTY.DAT, 3RDPARTY.KRV and left-over 3RDPARTY.TMP through the
// update of a door run and the menu's pages: the update ends in the list or in its message,
// 3RDPARTY.DAT is never missing afterwards, the list only grows at its end, no temporary file
// is left, every entry appended to 3RDPARTY.DAT can be read from the list afterwards, a second
// update changes nothing, and a page holds at most nine entries of at most 80 characters.
#include "app/igm_list.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"
#include "dos/file_system.h"
#include "dos/text_file.h"
#include "fuzz_rig.h"

using namespace korva;

namespace {

// The lines a text file shows when read as the program reads it; none when it is missing.
std::vector<std::string> TextLines(dos::FileSystem& files, const std::string& path) {
  std::vector<std::string> lines;
  dos::TextFile file(files);
  if (file.Reset(path) != 0) return lines;
  std::string line;
  while (!file.Eof() && file.ReadLine(line, 255) == 0) lines.push_back(line);
  file.Close();
  return lines;
}

}  // namespace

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
  const std::vector<std::string> datLines = TextLines(door.files, "C:\\LORD\\3RDPARTY.DAT");
  const std::vector<std::string> krvLines = TextLines(door.files, "C:\\KORVA\\3RDPARTY.KRV");
  // Appending cuts the old text at its first Ctrl-Z, where every reader stops; everything
  // before it stays.
  std::string krvBefore = fuzz::ReadHostFile(krv);
  krvBefore = krvBefore.substr(0, krvBefore.find('\x1a'));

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
  fuzz::Require(!std::filesystem::exists(door.root / "KORVA" / "3RDPARTY.KRN"),
                "no 3RDPARTY.KRN left");
  const std::string krvAfter = fuzz::ReadHostFile(krv);
  fuzz::Require(krvAfter.compare(0, krvBefore.size(), krvBefore) == 0,
                "the list only grows at its end");
  std::vector<std::string> expected = krvLines;
  for (size_t i = 2u * settings.ownEntryCount; i < datLines.size(); ++i) {
    if (app::ClassifyListLine(datLines[i]) != app::ListLine::kComment)
      expected.push_back(datLines[i]);
  }
  // A left-over 3RDPARTY.TMP without the note of a finished update is dropped unseen.
  fuzz::Require(TextLines(door.files, names.igmListKrv) == expected,
                "the list shows what it held and every entry moved to it");
  for (const char* dir : {"LORD", "KORVA"}) {
    for (const auto& entry : std::filesystem::directory_iterator(door.root / dir)) {
      const std::string name = entry.path().filename().string();
      fuzz::Require(name.find(".~") == std::string::npos, "no temporary file left");
    }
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
