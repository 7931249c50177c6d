/*
 * Runs real git commands for tests through the shell. Each command line is built from quoted parts
 * and changes into the repository first, then git returns the output or git_status the exit code.
 * The PATH guards and the script writer let a test put its own programs in front of the installed
 * ones.
 */
#include "support/git_repo.h"

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

namespace {

// Nothing is special inside single quotes except the quote itself, so that one closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\\''s'.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The && keeps git from running in the wrong folder when cd fails.
std::string command_line(const fs::path& folder, const std::vector<std::string>& arguments) {
  std::string line = "cd " + shell_quoted(folder.string()) + " && git";
  for (const std::string& argument : arguments)
    line += " " + shell_quoted(argument);
  return line + " 2>/dev/null";
}

}  // namespace

GitRepo::GitRepo(fs::path folder) : folder_(std::move(folder)) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  fs::create_directories(folder_);
  // The branch name is passed with the command, so it does not depend on the user's configuration.
  git({"-c", "init.defaultBranch=main", "init", "-q"});
}

std::string GitRepo::git(const std::vector<std::string>& arguments, std::string_view in) const {
  const fs::path where = in.empty() ? folder_ : folder_ / in;
  FILE* pipe = ::popen(command_line(where, arguments).c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  // EXPECT records the failure but does not return, so the null pipe has to be handled here.
  if (!pipe)
    return {};
  std::string out;
  std::array<char, 4096> chunk;
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
    out.append(chunk.data(), got);
  // Reading to the end first lets git finish writing before pclose waits for it.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "git command failed in " << where;
  return out;
}

int GitRepo::git_status(const std::vector<std::string>& arguments) const {
  const int status = std::system((command_line(folder_, arguments) + " >/dev/null").c_str());
  // A shell ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void GitRepo::write(const fs::path& relative, std::string_view text) const {
  write_file(folder_ / relative, text);
}

void GitRepo::commit(std::string_view message) const {
  git({"add", "-A"});
  // The identity goes with the command because a temporary home may have none configured, and git
  // refuses to commit without one.
  git({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "-m",
       std::string(message)});
}

PathFirst::PathFirst(const fs::path& folder) {
  const char* old = std::getenv("PATH");
  saved_ = old ? old : "";
  ::setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
}

// The bool only selects this overload; its value is not read.
PathFirst::PathFirst(std::string value, bool) {
  const char* old = std::getenv("PATH");
  saved_ = old ? old : "";
  ::setenv("PATH", value.c_str(), 1);
}

PathFirst::~PathFirst() {
  ::setenv("PATH", saved_.c_str(), 1);
}

void write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace quorvel::testing
