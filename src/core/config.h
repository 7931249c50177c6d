#pragma once

#include <string>

namespace quorvel::core {

// How to reach the runtime. The runtime client brings its session name and folders.
struct Config {
  static Config defaults() { return {}; }
};

}  // namespace quorvel::core
