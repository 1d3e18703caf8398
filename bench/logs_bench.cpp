// bench/logs_bench.cpp: the sysop mode LOGS over a LOGGER.DAT of many records, against a plain
// program that makes the same opens, seeks, reads and closes of the file by its full host path.
// The ratio shows what resolving the DOS names costs on top of the file calls themselves.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench.h"

namespace korva::bench {
namespace {

constexpr int kRecordSize = 83;  // a length byte, 80 name bytes, a 16-bit count
constexpr int kNameSize = 80;
// The usage screen reads every record once, the top ten reads them all once per rank.
constexpr int kPasses = 11;
// How long a directory must be left alone before its cached listing is trusted, with room.
constexpr auto kSettle = std::chrono::milliseconds(2500);

std::string Record(const std::string& name, uint16_t uses) {
  std::string record(kRecordSize, '\0');
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[1 + kNameSize] = static_cast<char>(uses & 0xFF);
  record[2 + kNameSize] = static_cast<char>(uses >> 8);
  return record;
}

// D:\KORVA holding the program and LOGGER.DAT with the records, in host directories of lower
// case names as a sysop's are; answers the host directory of drive D:.
std::string LayOut(const TempDir& dir, int records) {
  const std::string d = dir.Path() + "/d";
  const std::string korva = d + "/korva";
  std::filesystem::create_directories(korva);
  std::filesystem::copy_file(BuildDir() + "/korva", korva + "/KORVA.EXE");
  std::string logger = Record("", 0);
  for (int i = 1; i <= records; ++i) {
    logger += Record("IGM number " + std::to_string(i), static_cast<uint16_t>(1000 + i));
  }
  WriteFile(korva + "/LOGGER.DAT", logger);
  return d;
}

// The plain loop: kPasses times every record, each by open, seek, read and close.
int PlainLoop(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::string& path = args[0];
  const int records = std::stoi(args[1]);
  char buffer[kRecordSize];
  long sum = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int record = 1; record <= records; ++record) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return 1;
      if (lseek(fd, static_cast<off_t>(record) * kRecordSize, SEEK_SET) < 0) return 1;
      if (read(fd, buffer, sizeof buffer) != kRecordSize) return 1;
      sum += buffer[1 + kNameSize];
      close(fd);
    }
  }
  return sum == 0 ? 1 : 0;
}
Helper plainLoop("plain-logger-loop", PlainLoop);

bool Succeeded(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void LogsAgainstPlainLoop(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  TempDir dir("logs");
  const std::string d = LayOut(dir, records);
  const std::string korva = d + "/korva/KORVA.EXE";
  const std::string logger = d + "/korva/LOGGER.DAT";
  const std::vector<std::string> env = {"KORVA_DRIVES=C=/;D=" + d, "KORVA_CONSOLE=none"};
  // A sysop's directories have stood untouched for a while; so do these before timing.
  if (!GetOptions().smoke) std::this_thread::sleep_for(kSettle);

  double korvaSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    double start = MonotonicSeconds();
    const int korvaStatus = RunToEnd({korva, "LOGS"}, env, d + "/korva");
    const double korvaTime = MonotonicSeconds() - start;
    start = MonotonicSeconds();
    const int plainStatus =
        RunToEnd({GetOptions().self, "--plain-logger-loop", logger, std::to_string(records)});
    const double plainTime = MonotonicSeconds() - start;
    if (!Succeeded(korvaStatus) || !Succeeded(plainStatus)) {
      state.SkipWithError("korva LOGS or the plain loop failed");
      return;
    }
    state.SetIterationTime(korvaTime);
    korvaSeconds += korvaTime;
    plainSeconds += plainTime;
  }
  if (!std::filesystem::exists(d + "/korva/LOG1.ASC") ||
      !std::filesystem::exists(d + "/korva/LOG2.ASC")) {
    state.SkipWithError("LOGS wrote no reports");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["korva_ms"] = korvaSeconds / n * 1e3;
  state.counters["plain_ms"] = plainSeconds / n * 1e3;
  state.counters["ratio_to_plain"] = plainSeconds > 0 ? korvaSeconds / plainSeconds : 0;
}

}  // namespace

KORVA_BENCHMARKS(options) {
  auto* b = benchmark::RegisterBenchmark("LogsAgainstPlainLoop", LogsAgainstPlainLoop);
  b->UseManualTime()->Unit(benchmark::kMillisecond);
  if (options.smoke) {
    b->Arg(3)->Iterations(1);
  } else {
    b->Arg(255)->Iterations(10);
  }
}

}  // namespace korva::bench
