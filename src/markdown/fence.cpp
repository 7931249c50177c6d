/*
 * Takes code blocks out of a Markdown tree and works out what can be done with their text.
 * fences() walks the tree and has fence() flatten each block through Inline::collect; run_command
 * then judges code and language as a Fence holds them. blockquote stands apart and works on any
 * text. Nothing is shared between calls.
 */
#include "markdown/fence.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "markdown/inline.h"

namespace quorvel::markdown {

namespace {

void collect_fences(std::span<const Node> nodes, std::vector<Fence>& out) {
  for (const Node& node : nodes) {
    if (node.is(TagKind::CodeBlock))
      out.push_back(fence(node));
    else if (node.kind == NodeKind::Element)
      collect_fences(node.children, out);
  }
}

// Changes only ASCII letters, whatever the locale, and leaves the bytes of longer UTF-8 characters
// as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> fence_language(const Tag& tag) {
  if (!tag.fenced)
    return std::nullopt;
  std::string_view info = tag.info();
  std::size_t at = 0;
  // `at` moves only past whole characters that are not white space: "bash title" stops at 4 and
  // gives "bash". An info string that starts with white space leaves it at 0, which means no
  // language.
  while (at < info.size()) {
    std::size_t next = at;
    if (utf8::is_whitespace(utf8::next(info, next)))
      break;
    at = next;
  }
  if (at == 0)
    return std::nullopt;
  return std::string(info.substr(0, at));
}

Fence fence(const Node& code_block) {
  Fence f;
  f.source = code_block.source;
  f.info = code_block.tag.info();
  f.language = fence_language(code_block.tag);
  Inline content;
  content.collect(code_block.children);
  f.code = std::move(content.text);
  while (!f.code.empty() && f.code.back() == '\n')
    f.code.pop_back();
  return f;
}

std::vector<Fence> fences(std::span<const Node> nodes) {
  std::vector<Fence> out;
  collect_fences(nodes, out);
  return out;
}

std::optional<std::string> run_command(std::string_view code,
                                       const std::optional<std::string>& language) {
  std::string_view text = utf8::trim(code);
  if (text.empty())
    return std::nullopt;
  // Line feeds fail this too, which keeps the command to one line; trimming first lets a final one
  // pass. Bytes above 0x7F fail whether char is signed or not.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return std::nullopt;
  static constexpr std::array<std::string_view, 9> kShells = {
      "bash", "sh", "zsh", "fish", "shell", "console", "terminal", "pwsh", "powershell"};
  const bool runnable = language && std::find(kShells.begin(), kShells.end(),
                                              ascii_lower(*language)) != kShells.end();
  // "$ ls" gives "ls" in a "sh" block and nothing in a "python" one, while "!ls" gives "ls" in
  // both. A lone mark gives nothing.
  if (text[0] == '!' || text[0] == '$') {
    const bool bang = text[0] == '!';
    text = utf8::trim(text.substr(1));
    if (text.empty() || (!bang && !runnable))
      return std::nullopt;
    return std::string(text);
  }
  if (!runnable)
    return std::nullopt;
  return std::string(text);
}

std::string blockquote(std::string_view text) {
  std::string_view rest = utf8::trim(text);
  std::string out;
  // "a\r\n\r\nb" gives "> a\n> \n> b\n": the blank line keeps its prefix, so the quotation stays
  // in one piece. Empty text gives an empty string.
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\n');
    std::string_view line = rest.substr(0, cut);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    out += "> ";
    out += line;
    out += '\n';
    if (cut == std::string_view::npos)
      break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

}  // namespace quorvel::markdown
