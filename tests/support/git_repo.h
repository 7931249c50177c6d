#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// A Git repository made for a test inside its temporary HOME, on the branch main, with the
// system configuration switched off. Commands that fail end the test.
class GitRepo {
 public:
  explicit GitRepo(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  // Runs git in the repository (or in `in`, relative to it) and gives its standard output.
  std::string git(const std::vector<std::string>& arguments, std::string_view in = {}) const;
  // The same, for a command whose failure is part of the test (a merge with a conflict).
  int git_status(const std::vector<std::string>& arguments) const;
  void write(const std::filesystem::path& relative, std::string_view text) const;
  // Adds everything and commits it.
  void commit(std::string_view message = "change") const;

 private:
  std::filesystem::path folder_;
};

// Puts `folder` first on this process's PATH until the guard goes.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& folder);
  // Replaces PATH with `value` as it stands.
  explicit PathFirst(std::string value, bool replace);
  ~PathFirst();
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string saved_;
};

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace quorvel::testing
