// bench/bench_main.cpp: the benchmark program's main, its helper modes and the shared support.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "bench.h"

namespace korva::bench {

namespace {

// Static objects in the linked benchmark files queue their blocks and helpers here before main
// starts. Main then either runs the one helper named by its first argument, or takes out --smoke,
// hands the options to each queued block and lets Google Benchmark run what they registered. The
// blocks may choose sizes and repeats from the options, so these must be complete first.
Options options;

// Built on first use, so a static Registrar in another file finds the list ready whichever file is
// initialised first.
std::vector<std::function<void(const Options&)>>& Registrations() {
  static std::vector<std::function<void(const Options&)>> all;
  return all;
}

std::map<std::string, std::function<int(const std::vector<std::string>&)>>& Helpers() {
  static std::map<std::string, std::function<int(const std::vector<std::string>&)>> all;
  return all;
}

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

const Options& GetOptions() { return options; }

Registrar::Registrar(std::function<void(const Options&)> add) {
  Registrations().push_back(std::move(add));
}

Helper::Helper(const char* name, std::function<int(const std::vector<std::string>&)> run) {
  Helpers()[name] = std::move(run);
}

std::string BuildDir() { return KORVA_BUILD_DIR; }
std::string SourceDir() { return KORVA_SOURCE_DIR; }

TempDir::TempDir(const char* name) {
  // mkdtemp replaces the X's in place, so afterwards this string holds the real name.
  std::string pattern = std::string("/tmp/korva-bench-") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

int RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& directory) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // putenv keeps the pointer it is given, hence a copy that lasts until execv.
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    // The caller sees a failed chdir or execv as exit code 127, a raw status of 32512; -1 comes
    // only from fork or waitpid.
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

double WallSeconds() { return Seconds(CLOCK_REALTIME); }
double MonotonicSeconds() { return Seconds(CLOCK_MONOTONIC); }

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  // The first field is in nanoseconds: 2500000000 gives 2.5. An unreadable file, as when the
  // process is gone, gives -1.
  unsigned long long onCpu = 0;
  if (!(in >> onCpu)) return -1;
  return static_cast<double>(onCpu) / 1e9;
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korva::bench

int main(int argc, char** argv) {
  using namespace korva::bench;
  // Resolved now, because in a child process /proc/self/exe would name the child's own program.
  options.self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
    // An unknown name falls through to the option handling below.
    auto helper = Helpers().find(argv[1] + 2);
    if (helper != Helpers().end()) {
      return helper->second(std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  // Our own flag out of the way, the rest is Google Benchmark's.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      options.smoke = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  for (const auto& add : Registrations()) add(options);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
