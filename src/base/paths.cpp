/*
 * Compares paths by whole components once empty and "." parts are gone. `same_path` looks at the
 * text alone, while `is_within` asks the file system first. A path it cannot resolve counts as
 * outside.
 */
#include "base/paths.h"

#include <algorithm>

namespace quorvel {

namespace fs = std::filesystem;

fs::path normal_components(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    const auto& text = part.native();
    if (text.empty() || text == ".")
      continue;
    // Repeated root separators ("//x") come through as the root "/" once.
    if (text.find_first_not_of('/') == std::string::npos) {
      if (out.empty())
        out = "/";
      continue;
    }
    out /= part;
  }
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return normal_components(a) == normal_components(b);
}

bool is_within(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path inner = normal_components(fs::weakly_canonical(path, ec));
  if (ec)
    return false;
  const fs::path outer = normal_components(fs::weakly_canonical(folder, ec));
  if (ec)
    return false;
  auto i = inner.begin();
  // "/a/bc" is not inside "/a/b", since "bc" and "b" differ as components, though a text prefix
  // test would accept it.
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o)
      return false;
  }
  return true;
}

}  // namespace quorvel
