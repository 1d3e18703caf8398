// bench/bench.h: what the benchmarks share. Every bench/*.cpp is built into one program,
// korva_bench; a file adds its benchmarks with a KORVA_BENCHMARKS block, which runs once the
// options are known. Each benchmark measures its own baseline in the same run and reports its
// figure as a ratio to it, in the benchmark's counters. With --smoke every benchmark runs once,
// at a tiny size, only to show that it works (make test); no figure is judged there.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korva::bench {

struct Options {
  bool smoke = false;
  std::string self;  // this program, for the baselines that run as processes of their own
};
const Options& GetOptions();

// Registration: a function run once the options are known.
struct Registrar {
  explicit Registrar(std::function<void(const Options&)> add);
};
#define KORVA_BENCH_CONCAT2(a, b) a##b
#define KORVA_BENCH_CONCAT(a, b) KORVA_BENCH_CONCAT2(a, b)
#define KORVA_BENCHMARKS(options)                                                     \
  static void KORVA_BENCH_CONCAT(AddBenchmarks, __LINE__)(const ::korva::bench::Options&); \
  static ::korva::bench::Registrar KORVA_BENCH_CONCAT(registrar, __LINE__)(           \
      KORVA_BENCH_CONCAT(AddBenchmarks, __LINE__));                                   \
  static void KORVA_BENCH_CONCAT(AddBenchmarks, __LINE__)(const ::korva::bench::Options& options)

// A mode of this program other than benchmarking, for a baseline that must be a process of its
// own: `korva_bench --NAME ARGS...` runs it instead and exits with its code.
struct Helper {
  Helper(const char* name, std::function<int(const std::vector<std::string>& args)> run);
};

// The build directory (korva, dosrun) and the source tree.
std::string BuildDir();
std::string SourceDir();

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const char* name);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path; }

 private:
  std::string path;
};

// Runs a program to its end: argv[0] is its path; extra "NAME=value" entries are added to this
// process's environment. Answers its exit status as waitpid gives it, -1 when it could not start.
int RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& directory = {});

// The wall clock and a monotonic one, in seconds.
double WallSeconds();
double MonotonicSeconds();

// Time the process has run on a processor so far, in seconds (/proc/PID/schedstat).
double CpuSeconds(pid_t pid);

bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

}  // namespace korva::bench
