/*
 * Gives a test its own home folder by pointing HOME and the XDG variables into a fresh temporary
 * directory, and puts the old environment back at the end. Each variable's earlier value is saved
 * before its first change, and the destructor works from those saved values.
 */
#include "support/temp_home.h"

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvel::testing {

namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in `pattern`, and `made` points into that same
  // buffer.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr)
    throw std::runtime_error("mkdtemp failed");
  root_ = made;
  set("HOME", root_.string());
  set("XDG_DATA_HOME", (root_ / "data").string());
  set("XDG_CACHE_HOME", (root_ / "cache").string());
  set("XDG_STATE_HOME", (root_ / "state").string());
  set("XDG_CONFIG_HOME", (root_ / "config").string());
  set("XDG_RUNTIME_DIR", (root_ / "run").string());
  fs::create_directories(root_ / "run");
  // A runtime directory is meant to be open to its owner alone.
  fs::permissions(root_ / "run", fs::perms::owner_all);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    // A variable that was not set before is removed again, not left as an empty one.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  // The error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

void TempHome::set(const char* name, const std::string& value) {
  // Only the first call saves, so setting a name twice still restores the value from before the
  // fixture.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name, value.c_str(), 1);
}

void write_file(const fs::path& path, std::string_view text) {
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace quorvel::testing
