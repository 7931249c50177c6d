#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace quorvel::markdown::testing {

// A compact text form of a tree: Paragraph{"a" " " "b"}, Heading2{...}, List1{Item{...}},
// Table<l,c,r,->{...}, CodeBlock"info"{...}, Link(dest){...}, `code`, BR, HR, [x], [ ].
std::string dump(std::span<const Node> nodes);

// The text with line endings, tabs and NUL bytes written as escapes, for failure messages.
std::string escaped(std::string_view text);

// The first node of `kind` in document order.
const Node* find(std::span<const Node> nodes, TagKind kind);
const Node* find(std::span<const Node> nodes, NodeKind kind);

}  // namespace quorvel::markdown::testing
