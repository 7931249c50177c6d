#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel::fw {

struct Spawn {
  std::filesystem::path program;         // absolute
  std::vector<std::string> argv;         // argv[0] included
  std::vector<std::string> environment;  // "NAME=value"
  std::filesystem::path cwd;
  std::uint16_t cols = 80, rows = 24;
};

struct Spawned {
  int master = -1;  // the pseudo-terminal's controlling side, close-on-exec
  pid_t pid = -1;   // the program, leader of its own session with the terminal as its own
};

// Starts a program on a new pseudo-terminal, without a shell.
Result<Spawned> spawn(const Spawn& spawn);

// Sets the size the program sees (it gets SIGWINCH).
void set_size(int master, std::uint16_t cols, std::uint16_t rows);

// The process group in the foreground of the terminal, or -1.
pid_t foreground(int master);

}  // namespace quorvel::fw
