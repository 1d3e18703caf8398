// src/dos/drives.cpp: DOS paths on host directories.
#include "dos/drives.h"

#include <algorithm>
#include <cerrno>

#include "dos/errors.h"

namespace korva::dos {

namespace {

// A kept listing is trusted only when its directory had stood unchanged for longer than this
// when it was listed: a file system keeps its times in steps (a clock tick; whole seconds; two
// seconds on FAT), so a change made within the same step as the one before it leaves the stamp
// as it was. A change after a listing trusted this way always moves the stamp.
constexpr int64_t kSettledNanos = 2'000'000'000;
// Directories whose listings are kept at most; beyond that they are all let go.
constexpr size_t kKeptListings = 256;
// Names known in another case at most, the same way.
constexpr size_t kKnownNames = 4096;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

int DriveIndex(char letter) {
  char up = Upper(letter);
  return (up >= 'A' && up <= 'Z') ? up - 'A' : -1;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// A host path with "." and ".." applied and repeated slashes dropped, no trailing slash.
std::string NormaliseHost(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The rest of hostPath below root ("" when they are the same), or none when root does not
// hold it. Both are normalised.
std::optional<std::string> Below(const std::string& root, const std::string& hostPath) {
  if (root == "/") return hostPath.substr(1);
  if (hostPath == root) return std::string();
  if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
      hostPath[root.size()] == '/') {
    return hostPath.substr(root.size() + 1);
  }
  return std::nullopt;
}

// The drive whose directory is the longest prefix of a normalised host path, -1 for none.
int BestDrive(const std::array<std::string, 26>& roots, const std::string& path,
              std::string& rest) {
  int best = -1;
  for (int i = 0; i < 26; ++i) {
    if (roots[i].empty()) continue;
    std::optional<std::string> below = Below(roots[i], path);
    if (below && (best < 0 || roots[i].size() > roots[best].size())) {
      best = i;
      rest = *below;
    }
  }
  return best;
}

// "srv/bbs" as "\SRV\BBS"; "" as "\".
std::string DosDirectoryOf(const std::string& hostRest) {
  std::string out = "\\";
  for (char c : hostRest) out += c == '/' ? '\\' : Upper(c);
  return out;
}

}  // namespace

Drives::Drives(HostFiles& files) : files(files) { Map('C', "/"); }

void Drives::Map(char letter, std::string hostDirectory) {
  int index = DriveIndex(letter);
  if (index < 0) return;
  if (hostDirectory.empty() || hostDirectory[0] != '/') {
    hostDirectory = files.CurrentDirectory() + "/" + hostDirectory;
  }
  roots[index] = NormaliseHost(hostDirectory);
  directories[index] = "\\";
}

void Drives::Unmap(char letter) {
  int index = DriveIndex(letter);
  if (index < 0) return;
  roots[index].clear();
  directories[index] = "\\";
}

bool Drives::IsMapped(char letter) const {
  int index = DriveIndex(letter);
  return index >= 0 && !roots[index].empty();
}

const std::string& Drives::Root(char letter) const {
  static const std::string none;
  int index = DriveIndex(letter);
  return index < 0 ? none : roots[index];
}

void Drives::StartInHostDirectory(const std::string& hostDirectory) {
  std::string bestRest;
  int best = BestDrive(roots, NormaliseHost(hostDirectory), bestRest);
  if (best < 0) return;
  currentDrive = static_cast<char>('A' + best);
  directories[best] = DosDirectoryOf(bestRest);
}

uint16_t Drives::ChangeDrive(char letter) {
  if (!IsMapped(letter)) return error::kInvalidDrive;
  currentDrive = Upper(letter);
  return error::kNone;
}

uint16_t Drives::ChangeDirectory(std::string_view path) {
  ResolvedPath resolved = Resolve(path);
  if (resolved.error != 0) return resolved.error;
  bool isDirectory = false;
  if (!resolved.exists || files.Stat(resolved.hostPath, isDirectory) != 0 || !isDirectory) {
    return error::kPathNotFound;
  }
  DosName name = Split(path);
  std::string dir;
  for (const std::string& component : name.components) dir += "\\" + UpperText(component);
  directories[DriveIndex(name.drive)] = dir.empty() ? "\\" : dir;
  return error::kNone;
}

std::string Drives::CurrentDirectory(char letter) const {
  int index = DriveIndex(letter);
  if (index < 0 || directories[index].empty()) return "\\";
  return directories[index];
}

char Drives::DriveOf(std::string_view path) const {
  if (path.size() >= 2 && path[1] == ':' && DriveIndex(path[0]) >= 0) return Upper(path[0]);
  return currentDrive;
}

Drives::DosName Drives::Split(std::string_view path) const {
  DosName name;
  name.drive = DriveOf(path);
  if (path.size() >= 2 && path[1] == ':' && DriveIndex(path[0]) >= 0) path.remove_prefix(2);

  auto add = [&name](std::string_view text) {
    size_t i = 0;
    while (i <= text.size()) {
      size_t end = i;
      while (end < text.size() && !IsSeparator(text[end])) ++end;
      std::string_view part = text.substr(i, end - i);
      if (part == "..") {
        if (!name.components.empty()) name.components.pop_back();
      } else if (!part.empty() && part != ".") {
        name.components.emplace_back(part);
      }
      i = end + 1;
    }
  };
  if (path.empty() || !IsSeparator(path[0])) add(CurrentDirectory(name.drive));
  add(path);
  return name;
}

bool Drives::StillCurrent(const Listing& listing, const DirectoryStamp& now) const {
  const int64_t lastChange = std::max(now.changedNanos, now.modifiedNanos);
  return now == listing.stamp && listing.listedNanos - lastChange > kSettledNanos;
}

std::optional<HostEntry> Drives::Lookup(const std::string& hostDir, const Listing& listing,
                                        const std::string& name) const {
  const auto& entries = listing.entries;
  auto exact = std::lower_bound(entries.begin(), entries.end(), name,
                                [](const HostEntry& e, const std::string& n) { return e.name < n; });
  std::optional<HostEntry> found;
  if (exact != entries.end() && exact->name == name) {
    found = *exact;
  } else if (auto any = listing.firstInAnyCase.find(UpperText(name));
             any != listing.firstInAnyCase.end()) {
    found = entries[any->second];
  }
  // What a link points to may have changed without its directory changing.
  if (found && found->isLink) {
    bool isDirectory = false;
    found->isDirectory = files.Stat(Join(hostDir, found->name), isDirectory) == 0 && isDirectory;
  }
  return found;
}

std::optional<HostEntry> Drives::Match(const std::string& hostDir, const std::string& name,
                                       int& listError) const {
  listError = 0;
  // The name as written is the exact match when it exists; only otherwise is the directory
  // read, which keeps long paths in large directories cheap.
  bool isDirectory = false;
  if (files.Stat(Join(hostDir, name), isDirectory) == 0) return HostEntry{name, isDirectory};
  // What the name stood for before, while it is still there: a directory that changes all the
  // time (/tmp, a busy board) is not read again for it.
  if (std::optional<HostEntry> known = KnownEntry(hostDir, name)) return known;
  std::optional<HostEntry> found = Listed(hostDir, name, listError);
  if (found) Remember(hostDir, name, *found);
  return found;
}

std::optional<HostEntry> Drives::Listed(const std::string& hostDir, const std::string& name,
                                        int& listError) const {
  // A listing kept from before answers while the directory has not changed since.
  if (auto kept = listings.find(hostDir); kept != listings.end()) {
    DirectoryStamp now;
    if (files.Stamp(hostDir, now) == 0 && StillCurrent(kept->second, now)) {
      return Lookup(hostDir, kept->second, name);
    }
    listings.erase(kept);
  }
  Listing listing;
  listing.listedNanos = files.NowNanos();
  const bool stamped = files.Stamp(hostDir, listing.stamp) == 0;
  listError = files.List(hostDir, listing.entries);
  if (listError != 0) return std::nullopt;
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    listing.firstInAnyCase.emplace(UpperText(listing.entries[i].name), i);  // keeps the first
  }
  std::optional<HostEntry> found = Lookup(hostDir, listing, name);
  if (stamped && StillCurrent(listing, listing.stamp)) {
    if (listings.size() >= kKeptListings) listings.clear();
    listings[hostDir] = std::move(listing);
  }
  return found;
}

std::string Drives::KnownKey(const std::string& hostDir, const std::string& name) {
  return hostDir + '/' + UpperText(name);  // no component holds a slash
}

void Drives::Remember(const std::string& hostDir, const std::string& name,
                      const HostEntry& entry) const {
  if (entry.name == name) return;  // found as written: the first look finds it again
  if (known.size() >= kKnownNames) known.clear();
  known[KnownKey(hostDir, name)] = entry.name;
}

std::optional<HostEntry> Drives::KnownEntry(const std::string& hostDir,
                                            const std::string& name) const {
  auto it = known.find(KnownKey(hostDir, name));
  if (it == known.end()) return std::nullopt;
  bool isDirectory = false;
  if (files.Stat(Join(hostDir, it->second), isDirectory) == 0) {
    return HostEntry{it->second, isDirectory};
  }
  known.erase(it);  // renamed or removed: looked up afresh
  return std::nullopt;
}

std::optional<std::string> Drives::LikelyEntry(const std::string& hostDir,
                                               const std::string& name) const {
  if (auto it = known.find(KnownKey(hostDir, name)); it != known.end()) {
    // The name as written wins where it has come since; else the open checks that what it
    // stood for is still there.
    bool isDirectory = false;
    return files.Stat(Join(hostDir, name), isDirectory) == 0 ? name : it->second;
  }
  auto kept = listings.find(hostDir);
  if (kept == listings.end()) return name;
  const Listing& listing = kept->second;
  const bool exact = std::binary_search(
      listing.entries.begin(), listing.entries.end(), HostEntry{name},
      [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  auto any = listing.firstInAnyCase.find(UpperText(name));
  // The open itself shows whether the name as written is there.
  if (exact || any == listing.firstInAnyCase.end()) return name;
  DirectoryStamp now;
  if (files.Stamp(hostDir, now) != 0 || !StillCurrent(listing, now)) return std::nullopt;
  return listing.entries[any->second].name;
}

std::optional<std::string> Drives::Likely(std::string_view path) const {
  const DosName name = Split(path);
  std::string hostPath = Root(name.drive);
  if (hostPath.empty() || name.components.empty()) return std::nullopt;
  for (const std::string& component : name.components) {
    std::optional<std::string> entry = LikelyEntry(hostPath, component);
    if (!entry) return std::nullopt;
    hostPath = Join(hostPath, *entry);
  }
  return hostPath;
}

ResolvedPath Drives::Resolve(std::string_view path) const {
  ResolvedPath resolved;
  DosName name = Split(path);
  const std::string& root = Root(name.drive);
  if (root.empty()) {
    resolved.error = error::kInvalidDrive;
    return resolved;
  }

  std::string dir = root;
  for (size_t i = 0; i + 1 < name.components.size(); ++i) {
    int listError = 0;
    std::optional<HostEntry> entry = Match(dir, name.components[i], listError);
    if (entry && !entry->isDirectory) {
      resolved.error = error::kPathNotFound;
      return resolved;
    }
    if (!entry && (listError == 0 || listError == ENOENT || listError == ENOTDIR)) {
      resolved.error = error::kPathNotFound;
      return resolved;
    }
    // An unreadable directory: go on with the name as written, the host call that follows
    // reports the refusal.
    dir = Join(dir, entry ? entry->name : name.components[i]);
  }

  if (name.components.empty()) {
    bool isDirectory = false;
    if (files.Stat(dir, isDirectory) != 0 || !isDirectory) {
      resolved.error = error::kPathNotFound;
      return resolved;
    }
    resolved.hostPath = dir;
    resolved.exists = true;
    return resolved;
  }

  const std::string& last = name.components.back();
  int listError = 0;
  std::optional<HostEntry> entry = Match(dir, last, listError);
  if (entry) {
    resolved.hostPath = Join(dir, entry->name);
    resolved.exists = true;
  } else if (listError == ENOENT || listError == ENOTDIR) {
    resolved.error = error::kPathNotFound;
  } else {
    resolved.hostPath = Join(dir, last);
    bool isDirectory = false;
    resolved.exists = listError != 0 && files.Stat(resolved.hostPath, isDirectory) == 0;
  }
  return resolved;
}

std::string Drives::FullPath(std::string_view path) const {
  DosName name = Split(path);
  std::string out(1, name.drive);
  out += ":";
  for (const std::string& component : name.components) out += "\\" + UpperText(component);
  if (name.components.empty()) out += "\\";
  return out;
}

std::optional<std::string> Drives::ToDos(const std::string& hostPath) const {
  std::string bestRest;
  int best = BestDrive(roots, NormaliseHost(hostPath), bestRest);
  if (best < 0) return std::nullopt;
  return std::string(1, static_cast<char>('A' + best)) + ":" + DosDirectoryOf(bestRest);
}

}  // namespace korva::dos
