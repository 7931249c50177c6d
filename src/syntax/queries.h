#pragma once

#include <span>
#include <string_view>

namespace quorvel::syntax {

// The highlight queries of one grammar, its query files joined in order.
struct Query {
  std::string_view id;
  std::string_view text;
};

// Every grammar's queries, generated at build time from the installed grammar packages.
std::span<const Query> queries();

}  // namespace quorvel::syntax
