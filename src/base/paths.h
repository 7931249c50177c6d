#pragma once

#include <filesystem>

namespace quorvel {

// Compares two paths component by component: repeated separators, a trailing separator and "."
// segments do not make them differ. ".." is kept as written, never resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The path with empty and "." components dropped, in the form `same_path` compares.
std::filesystem::path normal_components(const std::filesystem::path& path);

// True when `path` lies inside `folder` (or is it), compared component by component after
// resolving symbolic links of whatever part exists.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace quorvel
