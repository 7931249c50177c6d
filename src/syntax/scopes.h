#pragma once

#include <string>
#include <string_view>

namespace quorvel::syntax {

// The TextMate-style scope, without its language suffix, for a capture name of the grammars'
// highlight queries and the captured text: the fixed table first, then the capture's parents
// ("function.method.builtin", "function.method", "function"). Empty: the capture adds no scope.
// `token` is the syntax's token (a few languages give a capture a scope of their own).
std::string_view scope_for(std::string_view capture, std::string_view text, std::string_view token);

// Whether `scope_for` looks at the captured text for this capture (so its result may differ
// from node to node).
bool depends_on_text(std::string_view capture);

}  // namespace quorvel::syntax
