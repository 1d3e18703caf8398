// src/app/settings.h: the program-wide settings, read from the command line at start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dos/program.h"

namespace korva::app {

enum class SysopMode : uint8_t { kNone, kEdit, kLogs, kInstall, kUninstal };

// The keyboard time-out of /K is the door's own setting: door::DoorState::keyTimeout.
struct Settings {
  SysopMode sysopMode = SysopMode::kNone;
  bool multiInstall = false;
  uint8_t ownEntryCount = 1;  // always within 1..9
  bool logLaunches = false;
  std::array<char, 3> usageColours{'3', '4', '1'};
  std::array<char, 3> topTenColours{'3', '4', '1'};
  // Report files, in the order the /P switch prefixes them.
  std::string topTenAscName = "LOG2.ASC";
  std::string topTenAnsName = "LOG2.ANS";
  std::string usageAscName = "LOG1.ASC";
  std::string usageAnsName = "LOG1.ANS";
  dos::DosDate startDate{};
  dos::DosTime startTime{};
};

// The full names of the files a door run uses; bare names (the current directory) until
// BuildFileNames makes them full. Each is held in at most 80 characters.
struct FileNames {
  std::string igmListDat = "3RDPARTY.DAT";  // in LORD's directory
  std::string igmListTmp = "3RDPARTY.TMP";  // in LORD's directory
  std::string launchBat = "KV1.BAT";        // KV<node>.BAT in LORD's directory
  std::string igmListKrv = "3RDPARTY.KRV";  // in the program's directory
  std::string loopBat = "KORVA.BAT";
  std::string logFile = "KORVA.LOG";
  std::string loggerDat = "LOGGER.DAT";
  std::string usageKrv = "LOG1.KRV";
  std::string topTenKrv = "LOG2.KRV";
};

}  // namespace korva::app
