#include "meeting/fake_helper.h"

#include <stdlib.h>

#include <fstream>
#include <thread>

namespace quorvel::meeting::testing {

namespace fs = std::filesystem;

namespace {

void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& line : lines)
    out << line << '\n';
}

}  // namespace

FakeHelper::FakeHelper() {
  // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer.
  std::string pattern = (fs::temp_directory_path() / "quorvel-fake-meeting-XXXXXX").string();
  folder_ = ::mkdtemp(pattern.data());
  path_ = folder_ / "quorvel-meeting";
  fs::create_symlink(QUORVEL_FAKE_MEETING, path_);
  ::setenv("QUORVEL_FAKE_MEETING", folder_.c_str(), 1);
}

FakeHelper::~FakeHelper() {
  ::unsetenv("QUORVEL_FAKE_MEETING");
  // With an error code, a failed removal can't throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void FakeHelper::script(const std::vector<std::string>& commands) const {
  write_lines(folder_ / "script", commands);
}

void FakeHelper::list_script(const std::vector<std::string>& commands) const {
  write_lines(folder_ / "list", commands);
}

void FakeHelper::cue(const std::string& name) const {
  // The temporary stream closes at the end of the statement, so the file is there on return.
  std::ofstream(folder_ / name).put('\n');
}

// Before the log file exists this gives an empty list.
std::vector<std::string> FakeHelper::log() const {
  std::ifstream in(folder_ / "log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the clock, so even a zero limit tests it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorvel::meeting::testing
