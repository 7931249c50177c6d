#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/definitions.h"
#include "theme/code.h"
#include "theme/color.h"

namespace quorvel::syntax {

// What a run sets of the text style: a colour, bold (weight 700), italic, and a 1-pixel
// underline in the text's own colour.
struct TextStyle {
  theme::Color color;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const TextStyle&) const = default;
};

// A byte range [start, end) with its style.
struct Run {
  std::size_t start = 0;
  std::size_t end = 0;
  TextStyle style;
  bool operator==(const Run&) const = default;
};

// One highlighted line in display form: tabs shown as four spaces, runs into that text.
struct Line {
  std::vector<Run> runs;
  std::shared_ptr<const std::string> text;

  static Line plain(std::string_view text);
};

// One highlighted line in source form: the line as given (tabs kept), runs into it.
struct Styled {
  std::string source;
  std::vector<Run> runs;
  bool operator==(const Styled&) const = default;
};

// Whether highlighting with the syntax starts at once: its grammar is compiled (or it has none).
// Any thread; never waits.
bool grammar_ready(const Definition& syntax);
// Compiles the syntax's grammar, and those it embeds, unless that happened already; the first
// use of a grammar costs tens of milliseconds. Any thread; blocks.
void prepare_grammar(const Definition& syntax);

// Lines longer than this turn a whole call plain.
inline constexpr std::size_t kMaxLineBytes = 4096;

// The core: one `Line` per input line, in order; one parse runs over all lines, so constructs
// that span lines carry over. Any thread.
std::vector<Line> highlight_lines(const Definition& syntax, std::span<const std::string_view> lines,
                                  const theme::Syntax& code);

// `highlight_lines` mapped back to source form. Any thread.
std::vector<Styled> source_lines(const Definition& syntax, std::span<const std::string_view> lines,
                                 const theme::Syntax& code);

// A whole document, split at every "\n" (a trailing newline gives a last, empty line), its syntax
// chosen from the path and the first line. Any thread; blocks for the parse, so the UI runs it
// on the background executor.
std::vector<Styled> highlight_source(const std::filesystem::path& path, std::string_view source,
                                     const theme::Syntax& code);

// The lines of a file or diff, one `Line` per line; the syntax is chosen from the path and the
// first line. Any thread.
std::vector<Line> highlight(const std::filesystem::path& path, std::span<const std::string> lines,
                            const theme::Syntax& code);
// The same for a text taken line by line without line endings ("\n" or "\r\n"); a trailing
// newline gives no extra line.
std::vector<Line> highlight(const std::filesystem::path& path, std::string_view text,
                            const theme::Syntax& code);

// The type-name pass over display[start, end): identifiers that start with A-Z and hold a
// lower-case letter get a run in `type_color`.
void types(std::string_view display, std::size_t start, std::size_t end,
           const theme::Color& type_color, std::vector<Run>& runs);

// Whether the syntax gets the type-name pass.
bool has_type_names(const Definition& syntax);

// The TextMate-style scope stacks of the text, outermost first, as (start, end, stack) pieces;
// for tables and tests. Any thread.
struct Piece {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<std::string> scopes;
};
std::vector<Piece> scopes(const Definition& syntax, std::string_view text);

}  // namespace quorvel::syntax
