#pragma once

#include <filesystem>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::agent {

// The code-index tool's state handed to a turn (`quorvelCodeIndex`); read from objects only.
struct CodeIndex {
  std::filesystem::path program;
  std::filesystem::path root;
  bool configured = false;
  bool operator==(const CodeIndex&) const = default;
};

Result<> read(json::Value value, CodeIndex& out);
void write(json::Writer& out, const CodeIndex& index);

}  // namespace quorvel::agent
