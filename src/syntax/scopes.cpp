/*
 * Maps a capture of a grammar's highlight query to a TextMate-style scope. `scope_for` first
 * settles the captures whose scope hangs on the captured text or on the syntax's token, and only
 * then searches the capture table, shortening a dotted name until an entry fits. Both tables are
 * fixed at compile time and found by binary search, so their order is part of the code's
 * correctness. `depends_on_text` mirrors the text-reading branches of `scope_for`, and the two
 * have to change together. The views returned point at string literals and stay valid for the
 * whole run.
 */
#include "syntax/scopes.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace quorvel::syntax {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Sorted by capture name.
constexpr auto kCaptures = std::to_array<Pair>({
    {"attribute", "entity.other.attribute-name"},
    {"boolean", "constant.language.boolean"},
    {"charset", "keyword.control.at-rule"},
    {"comment", "comment"},
    {"comment.documentation", "comment.block.documentation"},
    {"constant", "constant.other"},
    {"constant.builtin", "constant.language"},
    {"constructor", "entity.name.type.class"},
    {"delimiter", "punctuation.definition"},
    {"embedded", "meta.embedded"},
    {"escape", "constant.character.escape"},
    {"function", "entity.name.function"},
    {"function.builtin", "support.function.builtin"},
    {"function.macro", "support.macro"},
    {"function.method", "entity.name.function.method"},
    {"function.method.builtin", "support.function"},
    {"function.special", "entity.name.function.preprocessor"},
    {"import", "keyword.control.at-rule"},
    {"keyframes", "keyword.control.at-rule"},
    {"label", "entity.name.label"},
    {"media", "keyword.control.at-rule"},
    {"module", "entity.name.namespace"},
    {"namespace", "entity.name.namespace"},
    {"number", "constant.numeric"},
    {"operator", "keyword.operator"},
    {"property", "variable.other.property"},
    {"punctuation.bracket", "punctuation.section.brackets"},
    {"punctuation.special", "punctuation.section.embedded"},
    {"string", "string.quoted"},
    {"string.escape", "constant.character.escape"},
    {"string.special", "string.other"},
    {"string.special.key", "support.type.property-name"},
    {"string.special.regex", "string.regexp"},
    {"string.special.symbol", "constant.other.symbol"},
    {"supports", "keyword.control.at-rule"},
    {"tag", "entity.name.tag"},
    {"tag.error", "invalid.illegal"},
    {"type", "entity.name.type"},
    {"type.builtin", "support.type.primitive"},
    {"variable", "variable.other"},
    {"variable.builtin", "variable.language"},
    {"variable.parameter", "variable.parameter"},
});

// Keywords by what they do; the queries capture them all as "keyword".
constexpr auto kKeywords = std::to_array<Pair>({
    {"abstract", "storage.modifier"},
    {"alias", "storage.type"},
    {"and", "keyword.operator.word"},
    {"as", "keyword.operator.word"},
    {"async", "storage.modifier.async"},
    {"await", "keyword.control.flow"},
    {"begin", "keyword.control"},
    {"break", "keyword.control.flow"},
    {"case", "keyword.control"},
    {"catch", "keyword.control.exception"},
    {"class", "storage.type.class"},
    {"const", "storage.modifier"},
    {"constexpr", "storage.modifier"},
    {"continue", "keyword.control.flow"},
    {"crate", "keyword.other"},
    {"declare", "storage.type"},
    {"def", "storage.type.function"},
    {"default", "keyword.control"},
    {"defer", "keyword.control"},
    {"delete", "keyword.operator.word"},
    {"do", "keyword.control.loop"},
    {"done", "keyword.control.loop"},
    {"dyn", "storage.modifier"},
    {"elif", "keyword.control"},
    {"else", "keyword.control"},
    {"elsif", "keyword.control"},
    {"ensure", "keyword.control.exception"},
    {"enum", "storage.type.enum"},
    {"esac", "keyword.control"},
    {"except", "keyword.control.exception"},
    {"explicit", "storage.modifier"},
    {"export", "keyword.control.export"},
    {"extends", "storage.modifier"},
    {"extern", "storage.modifier"},
    {"fallthrough", "keyword.control"},
    {"fi", "keyword.control"},
    {"final", "storage.modifier"},
    {"finally", "keyword.control.exception"},
    {"fn", "storage.type.function"},
    {"for", "keyword.control.loop"},
    {"friend", "storage.modifier"},
    {"from", "keyword.control.import"},
    {"func", "storage.type.function"},
    {"function", "storage.type.function"},
    {"go", "keyword.control"},
    {"goto", "keyword.control.flow"},
    {"if", "keyword.control"},
    {"impl", "storage.type.impl"},
    {"implements", "storage.modifier"},
    {"import", "keyword.control.import"},
    {"in", "keyword.operator.word"},
    {"include", "keyword.control.import"},
    {"inline", "storage.modifier"},
    {"instanceof", "keyword.operator.instanceof"},
    {"interface", "storage.type.interface"},
    {"is", "keyword.operator.word"},
    {"keyof", "keyword.operator.word"},
    {"lambda", "storage.type.function"},
    {"let", "storage.type"},
    {"local", "storage.modifier"},
    {"loop", "keyword.control.loop"},
    {"match", "keyword.control"},
    {"mod", "storage.type.module"},
    {"module", "storage.type.module"},
    {"mut", "storage.modifier"},
    {"mutable", "storage.modifier"},
    {"namespace", "storage.type.namespace"},
    {"new", "keyword.operator.new"},
    {"next", "keyword.control.flow"},
    {"noexcept", "storage.modifier"},
    {"not", "keyword.operator.word"},
    {"or", "keyword.operator.word"},
    {"override", "storage.modifier"},
    {"package", "keyword.control.import"},
    {"private", "storage.modifier"},
    {"protected", "storage.modifier"},
    {"pub", "storage.modifier"},
    {"public", "storage.modifier"},
    {"raise", "keyword.control.exception"},
    {"readonly", "storage.modifier"},
    {"redo", "keyword.control.flow"},
    {"ref", "storage.modifier"},
    {"register", "storage.modifier"},
    {"require", "keyword.control.import"},
    {"rescue", "keyword.control.exception"},
    {"retry", "keyword.control.flow"},
    {"return", "keyword.control.flow"},
    {"satisfies", "keyword.operator.word"},
    {"select", "keyword.control"},
    {"sizeof", "keyword.operator.word"},
    {"static", "storage.modifier"},
    {"struct", "storage.type.struct"},
    {"switch", "keyword.control"},
    {"synchronized", "storage.modifier"},
    {"then", "keyword.control"},
    {"throw", "keyword.control.exception"},
    {"throws", "storage.modifier"},
    {"trait", "storage.type.trait"},
    {"try", "keyword.control.exception"},
    {"type", "storage.type"},
    {"typedef", "storage.type"},
    {"typeof", "keyword.operator.word"},
    {"union", "storage.type.union"},
    {"unless", "keyword.control"},
    {"unsafe", "storage.modifier"},
    {"until", "keyword.control.loop"},
    {"use", "keyword.control.import"},
    {"var", "storage.type"},
    {"virtual", "storage.modifier"},
    {"volatile", "storage.modifier"},
    {"when", "keyword.control"},
    {"where", "keyword.other"},
    {"while", "keyword.control.loop"},
    {"with", "keyword.control"},
    {"yield", "keyword.control.flow"},
});

// The strict comparison refuses a repeated key as well as a misplaced one, since neither is less
// than its neighbour. Tables of no or one entry pass, because the loop starts at the second.
constexpr bool sorted(std::span<const Pair> table) {
  for (std::size_t i = 1; i < table.size(); ++i)
    if (!(table[i - 1].first < table[i].first))
      return false;
  return true;
}
// `lookup` would silently miss entries in an unsorted table, so a misplaced row stops the build
// instead. The order is by bytes and a name comes before its own extensions: "function",
// "function.builtin", "function.macro", "function.method", "function.method.builtin".
static_assert(sorted(kCaptures) && sorted(kKeywords));

// An empty view means that the key is absent. That is unambiguous only as long as no table row has
// an empty scope, which holds for both tables.
std::string_view lookup(std::span<const Pair> table, std::string_view key) {
  // The search gives the first entry not less than the key, which may be a larger neighbour or the
  // end. Looking up "keyframe" lands on "keyframes", and the equality test below turns that into
  // no result.
  auto it = std::ranges::lower_bound(table, key, {}, &Pair::first);
  return it != table.end() && it->first == key ? it->second : std::string_view();
}

// The match is on the whole word and respects case: "return" gives "keyword.control.flow", while
// "RETURN" is not in the table and gives "keyword.other". Empty text ends there too, and is tested
// before `front()`, which needs at least one character.
std::string_view keyword(std::string_view text) {
  // "#include", "#define": preprocessor words.
  if (!text.empty() && text.front() == '#')
    return text == "#include" ? "keyword.control.import" : "keyword.control.directive";
  std::string_view found = lookup(kKeywords, text);
  return found.empty() ? "keyword.other" : found;
}

// Unlike `lookup`, this has an answer for all input: what is neither a terminator nor an accessor,
// such as "," or ":", counts as a separator.
std::string_view delimiter(std::string_view text) {
  if (text == ";")
    return "punctuation.terminator";
  if (text == "." || text == "::" || text == "->" || text == "?.")
    return "punctuation.accessor";
  return "punctuation.separator";
}

}  // namespace

// Each capture for which `scope_for` reads `text` has to be listed here; with one left out, a
// caller relying on this answer could carry one node's scope over to another. The names are
// compared whole, as they are in `scope_for`.
bool depends_on_text(std::string_view capture) {
  return capture == "keyword" || capture == "punctuation.delimiter" ||
         capture == "constant.builtin";
}

// The first rule that fits wins, so the special cases must stay above the table search.
// "constant.builtin" shows why: the text "42" gives "constant.numeric" through the test on its
// first character, while "nil" goes on to the table and gives "constant.language".
std::string_view scope_for(std::string_view capture, std::string_view text,
                           std::string_view token) {
  // Only the bare name gets the word table. `kCaptures` has no "keyword" entry, so a dotted form
  // such as "keyword.x" runs through the parent search and comes back empty.
  if (capture == "keyword")
    return keyword(text);
  if (capture == "punctuation.delimiter")
    return delimiter(text);
  // Some grammars call their number literals built-in constants.
  if (capture == "constant.builtin" && !text.empty() &&
      ((text.front() >= '0' && text.front() <= '9') || text.front() == '-' || text.front() == '.'))
    return "constant.numeric";
  // These tests come before the general ones because the table would answer differently: "type"
  // would become "entity.name.type".
  if (token == "toml") {
    // TOML's query names keys "type" and whole key-value pairs "property".
    if (capture == "type")
      return "entity.name.tag";
    // A pair spans its key and its value, so a scope here would cover both. Returning at once also
    // keeps the capture from reaching the table, which has "variable.other.property" for it.
    if (capture == "property")
      return {};
  }
  // Syntaxes not named inside this block fall through to the table and get
  // "variable.other.property".
  if (capture == "property") {
    // Style sheets name properties, configuration files keys.
    if (token == "css")
      return "support.type.property-name";
    if (token == "yaml" || token == "toml")
      return "entity.name.tag";
  }
  // The longest name is tried first, so a specific entry beats its parent. "string.special.path"
  // has no row, is cut to "string.special" and gives "string.other"; "string.special.key" matches
  // at once and gives "support.type.property-name".
  for (std::string_view name = capture; !name.empty();) {
    if (std::string_view found = lookup(kCaptures, name); !found.empty())
      return found;
    // One part is cut from the end per round. A name without a dot becomes empty, which ends the
    // loop, so an unknown capture yields no scope.
    std::size_t dot = name.rfind('.');
    name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
  }
  return {};
}

}  // namespace quorvel::syntax
