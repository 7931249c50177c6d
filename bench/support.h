#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// What the benchmarks share: a thread-CPU clock and a data folder of their own.
namespace quorvel::bench {

// Thread CPU time in milliseconds: the figures hold on a machine that other jobs keep busy.
inline double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CI's smoke run (QUORVEL_BENCH_SMOKE set): every part runs, once and small, and no figure counts.
inline bool smoke() {
  const char* value = std::getenv("QUORVEL_BENCH_SMOKE");
  return value != nullptr && *value != '\0' && *value != '0';
}

// `n` rounds of a measurement, or one in a smoke run.
inline int rounds(int n) {
  return smoke() ? 1 : n;
}

// An agent's answer in a long chat: a few points in Markdown, a C++ fence in every third.
inline std::string answer(int i) {
  std::string text = "Here is what changed in **module " + std::to_string(i) + "**:\n\n";
  for (int line = 0; line < 1 + i % 4; ++line)
    text += "- a point about the change, with `code` and some words to wrap the line\n";
  if (i % 3 == 0)
    text += "\n```cpp\nint main() {\n  return " + std::to_string(i) + ";\n}\n```\n";
  return text;
}

// A home, data and cache folder in a new temporary folder, removed at the end, so that the
// user's settings and workspace stay out of the run; Qt draws offscreen unless told otherwise.
// Made before the QApplication.
class ScratchHome final {
 public:
  ScratchHome() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char home[] = "/tmp/quorvel-bench-XXXXXX";
    if (!::mkdtemp(home))
      return;
    path_ = home;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path_ / "cache").c_str(), 1);
  }
  ~ScratchHome() {
    if (!path_.empty())
      std::filesystem::remove_all(path_);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Clock = std::chrono::steady_clock;

// Wall time since `start`, in milliseconds.
inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Writes a file, making its folders.
inline void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quorvel::bench
