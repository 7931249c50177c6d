#pragma once

#include <string_view>

namespace quorvel::version {

// This build's version, dotted ("0.1.41"), fixed from the project's version when it is built.
// Any thread.
std::string_view application();

}  // namespace quorvel::version
