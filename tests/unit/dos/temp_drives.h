// tests/unit/dos/temp_drives.h: a fresh host directory as drive C: and another as D:, removed
// after each test, on the real host file calls.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/file_system.h"
#include "faulty_files.h"
#include "host/run/posix_files.h"

namespace korva::test {

class TempDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    cRoot = MakeTemporary();
    dRoot = MakeTemporary();
    drives.Map('C', cRoot);
    drives.Map('D', dRoot);
  }
  void TearDown() override {
    std::filesystem::remove_all(cRoot);
    std::filesystem::remove_all(dRoot);
  }

  // Host files by their path below a root, as the test wrote them.
  void Put(const std::string& hostPath, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    std::ofstream(hostPath, std::ios::binary) << content;
  }
  std::string Get(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> Names(const std::string& hostDir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(hostDir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string cRoot, dRoot;
  host::PosixFiles host;
  FaultyFiles faulty{host};  // passes everything through until a test puts a fault in
  dos::Drives drives{faulty};
  dos::FileSystem fs{faulty, drives};

 private:
  static std::string MakeTemporary() {
    char pattern[] = "/tmp/korva-dos-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    return made;
  }
};

}  // namespace korva::test
