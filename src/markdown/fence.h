#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace quorvel::markdown {

// What a code block hands the highlighter and the code block's buttons: a fence cache colours
// `code` for `language`; until one is wired the code is drawn plain.
struct Fence {
  Range source;                         // the whole block
  std::string info;                     // a fenced block's info string, as the parser gives it
  std::optional<std::string> language;  // the info string up to its first white space
  std::string code;                     // the content without its trailing line feeds
  bool operator==(const Fence&) const = default;
};

// The fence of one CodeBlock element.
Fence fence(const Node& code_block);
// Every code block of a tree, in document order.
std::vector<Fence> fences(std::span<const Node> nodes);

// The language of a code block: none for an indented block or an empty first word.
std::optional<std::string> fence_language(const Tag& tag);

// The one-line shell command a code block offers to run: a "!" line in any block, a "$" line or
// a plain line in a shell block; only printable ASCII.
std::optional<std::string> run_command(std::string_view code,
                                       const std::optional<std::string>& language);

// The text as a Markdown quotation: each line after trimming prefixed with "> ".
std::string blockquote(std::string_view text);

}  // namespace quorvel::markdown
