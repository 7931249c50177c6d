#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quorvel::testing {

// A temporary HOME with its own XDG folders, removed afterwards; the environment is restored.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path quorvel_data() const { return data() / "Quorvel"; }

 private:
  void set(const char* name, const std::string& value);

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempHomeTest : public ::testing::Test {
 protected:
  TempHome temp;
};

// Writes `text` to `path`, creating folders as needed.
void write_file(const std::filesystem::path& path, std::string_view text);
std::string read_file(const std::filesystem::path& path);

}  // namespace quorvel::testing
