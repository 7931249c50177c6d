/*
 * Parses source with tree-sitter, runs the syntax's highlight query over the tree and turns the
 * captures into styled runs. Captures are sorted outer before inner, then flattened into adjoining
 * segments that each name a scope stack, and the theme resolves each stack to a style.
 * `highlight_lines` works in display text, with tabs widened; `source_lines` maps those runs back
 * to bytes of the original lines, and `scopes` exposes the segments as scope names. Compiled
 * queries are shared by all threads behind a once-flag per syntax, while parsers, cursors and
 * stacks belong to a single call.
 */
#include "syntax/highlight.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <re2/re2.h>
#include <tree_sitter/api.h>

#include "syntax/queries.h"
#include "syntax/scopes.h"

namespace quorvel::syntax {
namespace {

// A text predicate of a query pattern (#eq?, #match?, #any-of? and their negations). Other
// predicates (such as #is-not? local) and directives are ignored: they pass.
struct Predicate {
  enum class Kind { kEq, kMatch, kAnyOf } kind = Kind::kEq;
  bool negate = false;
  // The id of the capture whose text is tested.
  std::uint32_t capture = 0;
  std::optional<std::uint32_t> other;  // #eq? @a @b
  // The literal for kEq when `other` is not set; kAnyOf uses `values` and kMatch uses `pattern`,
  // which is null for the other kinds.
  std::string value;
  std::vector<std::string> values;
  std::unique_ptr<re2::RE2> pattern;
};

// A grammar's compiled query and what is known per capture. Built once, then only read.
struct Compiled {
  TSQuery* query = nullptr;                        // lives for the process
  std::vector<std::vector<Predicate>> predicates;  // by pattern
  std::vector<std::string> names;                  // by capture id
  std::vector<std::string_view> fixed;             // the scope when it does not depend on text
  // True when the scope has to be worked out from each node's text; the matching entry in `fixed`
  // is then left empty.
  std::vector<bool> by_text;
  std::vector<std::uint8_t> atoms;         // by capture id: the capture name's atom count
  std::vector<std::uint16_t> specificity;  // by pattern
};

// How specific a pattern is: its parentheses outside strings and comments, so a node with
// context or predicates ("(function_declaration name: (identifier) @function)") counts more
// than the bare fallback ("(identifier) @variable").
std::uint16_t specificity(std::string_view pattern) {
  std::uint16_t count = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // The slice for a pattern runs up to the start of the next pattern, so it can contain
    // comments; parentheses in them must not count.
    if (c == ';') {
      while (i < pattern.size() && pattern[i] != '\n')
        ++i;
    } else if (c == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      for (++i; i < pattern.size() && pattern[i] != '"'; ++i)
        if (pattern[i] == '\\')
          ++i;
    } else if (c == '(') {
      // Predicates count as well: ((identifier) @constant (#match? @constant "^[A-Z(]")) gives 3,
      // as the parenthesis inside the string is skipped, while (identifier) @variable gives 1.
      ++count;
    }
  }
  return count;
}

// Tree-sitter hands over a pattern's predicates as one flat list of steps, each predicate closed
// by a Done step. For example (#eq? @a "x") arrives as the string "eq?", the capture a, the string
// "x", then Done.
std::vector<Predicate> read_predicates(const TSQuery* query, std::uint32_t pattern) {
  std::uint32_t count = 0;
  const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, pattern, &count);
  std::vector<Predicate> out;
  std::uint32_t i = 0;
  while (i < count) {
    std::uint32_t end = i;
    while (end < count && steps[end].type != TSQueryPredicateStepTypeDone)
      ++end;
    auto string_at = [&](std::uint32_t k) {
      std::uint32_t length = 0;
      const char* text = ts_query_string_value_for_id(query, steps[k].value_id, &length);
      return std::string(text, length);
    };
    // Only predicates whose first argument is a capture are read. One that is left out of the
    // result cannot reject a match later.
    if (end > i + 1 && steps[i].type == TSQueryPredicateStepTypeString &&
        steps[i + 1].type == TSQueryPredicateStepTypeCapture) {
      std::string name = string_at(i);
      Predicate predicate;
      predicate.capture = steps[i + 1].value_id;
      bool known = true;
      if (name == "eq?" || name == "not-eq?") {
        predicate.kind = Predicate::Kind::kEq;
        predicate.negate = name == "not-eq?";
        if (end > i + 2 && steps[i + 2].type == TSQueryPredicateStepTypeCapture)
          predicate.other = steps[i + 2].value_id;
        else if (end > i + 2)
          predicate.value = string_at(i + 2);
        else
          known = false;
      } else if (name == "match?" || name == "not-match?" || name == "lua-match?") {
        predicate.kind = Predicate::Kind::kMatch;
        predicate.negate = name == "not-match?";
        if (end > i + 2 && steps[i + 2].type == TSQueryPredicateStepTypeString) {
          re2::RE2::Options options;
          options.set_log_errors(false);
          predicate.pattern = std::make_unique<re2::RE2>(string_at(i + 2), options);
        } else {
          known = false;
        }
      } else if (name == "any-of?" || name == "not-any-of?") {
        predicate.kind = Predicate::Kind::kAnyOf;
        predicate.negate = name == "not-any-of?";
        for (std::uint32_t k = i + 2; k < end; ++k)
          if (steps[k].type == TSQueryPredicateStepTypeString)
            predicate.values.push_back(string_at(k));
      } else {
        known = false;
      }
      if (known)
        out.push_back(std::move(predicate));
    }
    // Steps over the Done marker to the name of the next predicate.
    i = end + 1;
  }
  return out;
}

// Gives null when tree-sitter cannot build the query; callers then show plain text. The syntax
// must have a grammar function, which `compiled` checks before coming here.
const Compiled* compile(const Definition& syntax) {
  auto compiled = std::make_unique<Compiled>();
  std::string_view text;
  for (const Query& query : queries())
    if (query.id == syntax.queries)
      text = query.text;
  std::uint32_t offset = 0;
  TSQueryError error = TSQueryErrorNone;
  compiled->query = ts_query_new(syntax.grammar(), text.data(),
                                 static_cast<std::uint32_t>(text.size()), &offset, &error);
  if (!compiled->query)
    return nullptr;
  std::uint32_t patterns = ts_query_pattern_count(compiled->query);
  for (std::uint32_t p = 0; p < patterns; ++p) {
    compiled->predicates.push_back(read_predicates(compiled->query, p));
    std::uint32_t start = ts_query_start_byte_for_pattern(compiled->query, p);
    // Tree-sitter reports where a pattern starts; its end is taken from the start of the next one,
    // or from the end of the query text for the last.
    std::uint32_t end = p + 1 < patterns ? ts_query_start_byte_for_pattern(compiled->query, p + 1)
                                         : static_cast<std::uint32_t>(text.size());
    compiled->specificity.push_back(specificity(text.substr(start, end - start)));
  }
  std::uint32_t captures = ts_query_capture_count(compiled->query);
  for (std::uint32_t c = 0; c < captures; ++c) {
    std::uint32_t length = 0;
    const char* name = ts_query_capture_name_for_id(compiled->query, c, &length);
    compiled->names.emplace_back(name, length);
    bool by_text = depends_on_text(compiled->names.back());
    compiled->by_text.push_back(by_text);
    // One more than the number of dots: "string.special.key" has 3 atoms and "string" has 1.
    compiled->atoms.push_back(std::uint8_t(1 + std::ranges::count(compiled->names.back(), '.')));
    // A scope that does not depend on text is looked up once here, which spares `collect` a lookup
    // per node.
    compiled->fixed.push_back(by_text ? std::string_view()
                                      : scope_for(compiled->names.back(), {}, syntax.token));
  }
  return compiled.release();
}

// Never destroyed: the compiled queries live as long as the process, and a thread may still
// highlight while static destructors run.
struct Grammars {
  // The vectors get their final size here and must not grow, because a once_flag or an atomic can
  // be neither copied nor moved.
  explicit Grammars(std::size_t count) : flags(count), results(count, nullptr), done(count) {}
  std::vector<std::once_flag> flags;
  std::vector<const Compiled*> results;
  std::vector<std::atomic<bool>> done;  // results[i] is set
};

Grammars& grammars() {
  static auto& all = *new Grammars(definitions().size());
  return all;
}

// Finds the slot by address, so the definition has to be an element of the built-in table. A copy
// of one gives nothing, and `compiled` then treats it as having no grammar.
std::optional<std::size_t> index_of(const Definition& syntax) {
  auto all = definitions();
  if (&syntax < all.data() || &syntax >= all.data() + all.size())
    return std::nullopt;
  return static_cast<std::size_t>(&syntax - all.data());
}

// SYNTAXES: each grammar's query is compiled on its first use and kept for the process.
const Compiled* compiled(const Definition& syntax) {
  if (!syntax.grammar)
    return nullptr;
  const std::optional<std::size_t> index = index_of(syntax);
  if (!index)
    return nullptr;
  Grammars& g = grammars();
  // Threads that arrive during the compile wait for it, so the result is set when this returns. A
  // null result is kept too and the compile is not tried again.
  std::call_once(g.flags[*index], [&] {
    g.results[*index] = compile(definitions()[*index]);
    // Pairs with the acquire load in `grammar_ready`, which must not wait on the once-flag. It is
    // set after a failed compile as well; otherwise such a grammar would never be reported ready.
    g.done[*index].store(true, std::memory_order_release);
  });
  return g.results[*index];
}

// The syntaxes whose queries highlighting `syntax` compiles: itself, and for HTML its scripts
// and style sheets.
std::vector<const Definition*> needed(const Definition& syntax) {
  std::vector<const Definition*> out{&syntax};
  if (syntax.token == "html")
    for (std::string_view token : {"js", "css"})
      if (const Definition* inner = find_by_token(token))
        out.push_back(inner);
  return out;
}

// A match passes when every predicate holds for every node captured under its id. A predicate
// whose capture is absent from the match has nothing to test and passes.
bool passes(const std::vector<Predicate>& predicates, const TSQueryMatch& match,
            std::string_view source) {
  // Node offsets are used directly as indexes, so `source` must be the same bytes that were
  // parsed.
  auto text = [&](const TSNode& node) {
    std::uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
    return source.substr(start, end - start);
  };
  for (const Predicate& predicate : predicates) {
    // A quantified capture can appear several times in one match, so the scan goes on after the
    // first hit.
    for (std::uint16_t k = 0; k < match.capture_count; ++k) {
      if (match.captures[k].index != predicate.capture)
        continue;
      std::string_view value = text(match.captures[k].node);
      bool holds = false;
      switch (predicate.kind) {
        case Predicate::Kind::kEq:
          if (predicate.other) {
            // If the second capture is missing, `holds` stays false: "eq?" rejects the match and
            // "not-eq?" lets it through. If it occurs more than once, the last one decides.
            for (std::uint16_t j = 0; j < match.capture_count; ++j)
              if (match.captures[j].index == *predicate.other)
                holds = text(match.captures[j].node) == value;
          } else {
            holds = value == predicate.value;
          }
          break;
        case Predicate::Kind::kMatch:
          holds = predicate.pattern->ok() && re2::RE2::PartialMatch(value, *predicate.pattern);
          break;
        case Predicate::Kind::kAnyOf:
          holds = std::ranges::find(predicate.values, value) != predicate.values.end();
          break;
      }
      // One test covers both forms: "not-eq?" on equal texts has `holds` true and `negate` true,
      // so the match is rejected.
      if (holds == predicate.negate)
        return false;
    }
  }
  return true;
}

// A half-open byte range of the whole source with its scope. Captures from an embedded script use
// offsets into the full document too, so they sort together with those of the HTML around them.
struct Capture {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t pattern;
  // Specificity times 256 plus the atom count, so the atoms only break ties: 2 parentheses and 3
  // atoms give 515, which loses to 3 parentheses and 1 atom with 769.
  std::uint32_t rank;
  std::string_view scope;
  const Definition* language;  // whose token ends the scope
};

// The scope of a capture that opens an embedded language: rendered as "source.<token>".
constexpr std::string_view kEmbedded = "source";

using Tree = std::unique_ptr<TSTree, decltype(&ts_tree_delete)>;

// Gives an empty tree when the parser refuses the grammar. The caller has to keep the returned
// tree for as long as it uses nodes from it.
Tree parse(TSParser* parser, const Definition& syntax, std::string_view source,
           const TSRange* range) {
  Tree none(nullptr, ts_tree_delete);
  if (!ts_parser_set_language(parser, syntax.grammar()))
    return none;
  // The parser is reused for embedded languages and remembers its ranges, so they are set on each
  // call; a count of zero means the whole document.
  ts_parser_set_included_ranges(parser, range, range ? 1 : 0);
  return Tree(ts_parser_parse_string(parser, nullptr, source.data(),
                                     static_cast<std::uint32_t>(source.size())),
              ts_tree_delete);
}

// Appends the captures of the syntax's highlight query under `root` that carry a scope.
void collect(const Definition& syntax, const Compiled& compiled, TSNode root,
             std::string_view source, std::vector<Capture>& out) {
  std::unique_ptr<TSQueryCursor, decltype(&ts_query_cursor_delete)> cursor(ts_query_cursor_new(),
                                                                           ts_query_cursor_delete);
  ts_query_cursor_exec(cursor.get(), compiled.query, root);
  TSQueryMatch match;
  std::uint32_t index = 0;
  // Steps through single captures in source order; `index` says which capture of the match is the
  // current one.
  while (ts_query_cursor_next_capture(cursor.get(), &match, &index)) {
    if (!passes(compiled.predicates[match.pattern_index], match, source)) {
      // Drops the whole match, so its remaining captures do not come up again.
      ts_query_cursor_remove_match(cursor.get(), match.id);
      continue;
    }
    const TSQueryCapture& capture = match.captures[index];
    std::uint32_t start = ts_node_start_byte(capture.node), end = ts_node_end_byte(capture.node);
    // An empty node covers no text and has nothing to colour.
    if (start >= end)
      continue;
    std::string_view scope = compiled.by_text[capture.index]
                                 ? scope_for(compiled.names[capture.index],
                                             source.substr(start, end - start), syntax.token)
                                 : compiled.fixed[capture.index];
    // A capture without a scope is left out, and its text takes the scope of whatever encloses it.
    if (!scope.empty())
      out.push_back(
          {start, end, match.pattern_index,
           compiled.specificity[match.pattern_index] * 256u + compiled.atoms[capture.index], scope,
           &syntax});
  }
}

// Scripts and style sheets inside HTML: the raw text of their elements, by language token.
void embedded(TSParser* parser, TSNode root, std::string_view source, std::vector<Capture>& out) {
  // Built once, on the first HTML source. The capture names double as language tokens: "@js" is
  // looked up with `find_by_token("js")`, so renaming one changes which grammar is used.
  static TSQuery* const query = [] {
    constexpr std::string_view kText =
        "(script_element (raw_text) @js) (style_element (raw_text) @css)";
    std::uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    return ts_query_new(find_by_token("html")->grammar(), kText.data(),
                        static_cast<std::uint32_t>(kText.size()), &offset, &error);
  }();
  if (!query)
    return;
  // These nodes point into the HTML tree, which `captures` holds until this function is done; each
  // script or style sheet gets a tree of its own.
  std::vector<std::pair<TSNode, const Definition*>> found;
  std::unique_ptr<TSQueryCursor, decltype(&ts_query_cursor_delete)> cursor(ts_query_cursor_new(),
                                                                           ts_query_cursor_delete);
  ts_query_cursor_exec(cursor.get(), query, root);
  TSQueryMatch match;
  std::uint32_t index = 0;
  while (ts_query_cursor_next_capture(cursor.get(), &match, &index)) {
    std::uint32_t length = 0;
    const char* name = ts_query_capture_name_for_id(query, match.captures[index].index, &length);
    found.emplace_back(match.captures[index].node, find_by_token(std::string_view(name, length)));
  }
  for (auto [node, language] : found) {
    // May compile the inner grammar right here. `needed` lists the same two languages so that
    // `prepare_grammar` can do it beforehand; keep both in step.
    const Compiled* inner = language ? compiled(*language) : nullptr;
    if (!inner)
      continue;
    // Limits the parser to the element's text while node offsets still count from the start of the
    // document, so no shifting is needed afterwards.
    TSRange range{ts_node_start_point(node), ts_node_end_point(node), ts_node_start_byte(node),
                  ts_node_end_byte(node)};
    Tree tree = parse(parser, *language, source, &range);
    if (!tree || range.start_byte >= range.end_byte)
      continue;
    // Puts a "source.js" or "source.css" layer between the HTML scopes and the inner ones. Rank 0
    // places it behind any collected capture over exactly the same bytes, since those rank at
    // least 1 through their atom count.
    out.push_back({range.start_byte, range.end_byte, 0, 0, kEmbedded, language});
    collect(*language, *inner, ts_tree_root_node(tree.get()), source, out);
  }
}

// The captures over `source` that carry a scope, outer before inner.
std::vector<Capture> captures(const Definition& syntax, const Compiled& compiled,
                              std::string_view source) {
  std::vector<Capture> out;
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  Tree tree = parse(parser.get(), syntax, source, nullptr);
  if (!tree)
    return out;
  collect(syntax, compiled, ts_tree_root_node(tree.get()), source, out);
  if (syntax.token == "html")
    embedded(parser.get(), ts_tree_root_node(tree.get()), source, out);
  // Outer nodes before inner ones. On the same node the more specific pattern wins, then the
  // more specific capture name ("string.special.key" over "string"), then the later pattern:
  // the grammars disagree on whether their fallbacks come first or last.
  std::ranges::stable_sort(out, [](const Capture& a, const Capture& b) {
    // `segments` depends on this order: it keeps a stack of open captures and needs each enclosing
    // one to arrive before those inside it.
    if (a.start != b.start)
      return a.start < b.start;
    if (a.end != b.end)
      return a.end > b.end;
    if (a.rank != b.rank)
      return a.rank > b.rank;
    return a.pattern > b.pattern;
  });
  return out;
}

// Scope stacks as a tree: a stack is its innermost scope on top of its parent stack; 0 is the
// root scope alone.
struct Stacks {
  struct Node {
    std::uint32_t parent;
    std::string_view scope;
    std::string_view token;
  };
  // Entry 0 stands for the root and its fields are not read as a scope; `scopes` stops there and
  // adds "source.<token>" itself.
  std::vector<Node> nodes{{0, {}, {}}};
  // Gives each pair of scope and token a small number, so that it fits in a key of `children`.
  std::map<std::pair<const char*, const char*>, std::uint32_t> scope_ids;
  std::unordered_map<std::uint64_t, std::uint32_t> children;

  std::uint32_t child(std::uint32_t parent, std::string_view scope, std::string_view token) {
    // Scopes and tokens come from static tables, so their addresses identify them.
    auto id = scope_ids.try_emplace({scope.data(), token.data()}, std::uint32_t(scope_ids.size()))
                  .first->second;
    // The parent goes in the high half and the scope number in the low half. Asking twice for the
    // same scope under the same parent gives the same node, so equal stacks have equal ids;
    // merging segments and caching styles rely on that.
    auto key = (std::uint64_t(parent) << 32) | id;
    // The id is the index the node is about to take, so the push has to follow before anything
    // else is added.
    auto [it, added] = children.try_emplace(key, std::uint32_t(nodes.size()));
    if (added)
      nodes.push_back({parent, scope, token});
    return it->second;
  }

  // Walks from the innermost scope to the root and then reverses, so the list starts at the
  // outermost. A script directly under the root of an HTML file gives "source.html", "source.js".
  std::vector<std::string> scopes(std::uint32_t id, std::string_view token) const {
    std::vector<std::string> out;
    for (; id != 0; id = nodes[id].parent)
      out.push_back(std::string(nodes[id].scope) + "." + std::string(nodes[id].token));
    out.push_back("source." + std::string(token));
    std::ranges::reverse(out);
    return out;
  }
};

struct Segment {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t stack;
};

// Cuts the source into pieces by the innermost capture that covers them.
std::vector<Segment> segments(const std::vector<Capture>& captures, std::uint32_t size,
                              Stacks& stacks) {
  struct Open {
    std::uint32_t start, end, stack;
  };
  std::vector<Segment> out;
  std::vector<Open> open;
  // Everything before `pos` has been emitted. It only moves forward, so segments come out in order
  // and do not overlap.
  std::uint32_t pos = 0;
  // Covers the bytes from `pos` up to `to` with one stack. It does nothing when there are none,
  // and extends the previous segment when that has the same stack.
  auto emit = [&](std::uint32_t to, std::uint32_t stack) {
    if (to <= pos)
      return;
    if (!out.empty() && out.back().end == pos && out.back().stack == stack)
      out.back().end = to;
    else
      out.push_back({pos, to, stack});
    pos = to;
  };
  // With size 10 and captures A over 0 to 8 and B over 2 to 5, the result is 0 to 2 in A, 2 to 5
  // in B on A, 5 to 8 in A again, and 8 to 10 in the root.
  for (const Capture& capture : captures) {
    // Closes captures that end before this one begins, innermost first, each taking the text left
    // up to its end.
    while (!open.empty() && open.back().end <= capture.start) {
      emit(open.back().end, open.back().stack);
      open.pop_back();
    }
    std::uint32_t parent = open.empty() ? 0 : open.back().stack;
    emit(capture.start, parent);
    std::uint32_t end = capture.end;
    if (!open.empty()) {
      // Same range as the innermost open capture: the better one was sorted first and has won, so
      // this one adds no layer.
      if (open.back().start == capture.start && open.back().end == capture.end)
        continue;
      // A capture may not outlast the one around it, or the stack would no longer be nested: 4 to
      // 9 inside 0 to 6 is cut to 4 to 6.
      end = std::min(end, open.back().end);
    }
    open.push_back(
        {capture.start, end, stacks.child(parent, capture.scope, capture.language->token)});
  }
  while (!open.empty()) {
    emit(open.back().end, open.back().stack);
    open.pop_back();
  }
  // Text after the last capture gets the root scope, so the segments cover the source without
  // gaps.
  emit(size, 0);
  return out;
}

theme::Color to_color(theme::Rgba8 rgba) {
  return theme::from_rgba({rgba.r / 255.0f, rgba.g / 255.0f, rgba.b / 255.0f, rgba.a / 255.0f});
}

// A tab becomes exactly four spaces wherever it stands, not a jump to the next tab stop.
// `source_lines` counts on the same four, so change both together.
void append_expanded(std::string& display, std::string_view piece) {
  for (char c : piece) {
    if (c == '\t')
      display.append(4, ' ');
    else
      display.push_back(c);
  }
}

}  // namespace

// Neither compiles nor waits, so it can be asked while another thread is compiling. A syntax
// without a grammar, or one outside the table, counts as ready because there is nothing to compile
// for it.
bool grammar_ready(const Definition& syntax) {
  for (const Definition* each : needed(syntax)) {
    const std::optional<std::size_t> index = each->grammar ? index_of(*each) : std::nullopt;
    if (index && !grammars().done[*index].load(std::memory_order_acquire))
      return false;
  }
  return true;
}

// Compiles on the calling thread and drops the result, which stays in the shared slots. Repeating
// the call costs nothing more than a look at the once-flags.
void prepare_grammar(const Definition& syntax) {
  for (const Definition* each : needed(syntax))
    compiled(*each);
}

Line Line::plain(std::string_view text) {
  std::string display;
  append_expanded(display, text);
  return Line{.runs = {}, .text = std::make_shared<const std::string>(std::move(display))};
}

// Tells whether capitalised words may be taken for type names. It compares the display name
// exactly, so renaming a row in the table also means changing it here.
bool has_type_names(const Definition& syntax) {
  static constexpr std::array<std::string_view, 13> kNames = {"C#",
                                                              "Go",
                                                              "C++",
                                                              "Rust",
                                                              "Java",
                                                              "Dart",
                                                              "Swift",
                                                              "Scala",
                                                              "Kotlin",
                                                              "TypeScript",
                                                              "JavaScript",
                                                              "TypeScriptReact",
                                                              "JavaScript (Babel)"};
  return std::ranges::find(kNames, syntax.name) != kNames.end();
}

// Guesses types by spelling: a word that starts with a capital and has a lowercase letter
// somewhere. "Foo" is coloured; "MAX_SIZE", "T" and "_Foo" are not. Offsets are bytes of the
// display text, and a byte that is not an ASCII letter, digit or underscore ends a word.
void types(std::string_view display, std::size_t start, std::size_t end,
           const theme::Color& type_color, std::vector<Run>& runs) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = start;
  while (i < end) {
    char c = display[i];
    if (!letter(c) && c != '_') {
      ++i;
      continue;
    }
    std::size_t first = i;
    bool lower = false;
    while (i < end && (letter(display[i]) || digit(display[i]) || display[i] == '_')) {
      lower = lower || (display[i] >= 'a' && display[i] <= 'z');
      ++i;
    }
    if (c >= 'A' && c <= 'Z' && lower)
      runs.push_back({first, i, TextStyle{.color = type_color}});
  }
}

std::vector<Line> highlight_lines(const Definition& syntax, std::span<const std::string_view> lines,
                                  const theme::Syntax& code) {
  std::vector<Line> out;
  out.reserve(lines.size());
  const Compiled* grammar = compiled(syntax);
  // A single line over the limit turns off highlighting for the whole call, because the lines are
  // parsed together as one source.
  bool too_long = std::ranges::any_of(lines, [](auto line) { return line.size() > kMaxLineBytes; });
  if (!grammar || too_long) {
    for (std::string_view line : lines)
      out.push_back(Line::plain(line));
    return out;
  }

  theme::HighlightTheme theme = theme::highlight_theme(code);
  bool type_names = has_type_names(syntax);
  const theme::Color& type_color = code.colors[theme::kType];

  // The lines are joined so that a construct spanning several of them is parsed as one. "ab" and
  // "cd" become "ab\ncd\n", with starts 0 and 3.
  std::string source;
  std::vector<std::uint32_t> starts;
  for (std::string_view line : lines) {
    starts.push_back(static_cast<std::uint32_t>(source.size()));
    source.append(line);
    source.push_back('\n');
  }
  Stacks stacks;
  std::vector<Segment> pieces = segments(captures(syntax, *grammar, source),
                                         static_cast<std::uint32_t>(source.size()), stacks);

  // Styles per stack, resolved once per call.
  struct Resolved {
    bool plain;
    TextStyle style;
  };
  std::vector<std::optional<Resolved>> resolved;
  auto style_of = [&](std::uint32_t stack) -> const Resolved& {
    // All stacks exist by now, so this grows the vector once, to its final size, and the
    // references handed out stay valid.
    if (resolved.size() <= stack)
      resolved.resize(stacks.nodes.size());
    if (!resolved[stack]) {
      std::vector<std::string> names = stacks.scopes(stack, syntax.token);
      // The views point into `names`, which therefore has to live until the theme has answered.
      std::vector<std::string_view> views(names.begin(), names.end());
      theme::TokenStyle token = theme::style_for(theme, views);
      // A style equal to the theme's default is marked plain. Such text gets no run of its own,
      // which leaves it open to the type name guess.
      resolved[stack] = Resolved{
          .plain = token.foreground == theme.foreground && token.font_style == theme::FontStyle{},
          .style = TextStyle{.color = to_color(token.foreground),
                             .bold = token.font_style.bold,
                             .italic = token.font_style.italic,
                             .underline = token.font_style.underline}};
    }
    return *resolved[stack];
  };

  std::size_t next = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::uint32_t line_start = starts[i];
    std::uint32_t line_end = line_start + static_cast<std::uint32_t>(lines[i].size());
    std::string display;
    std::vector<Run> runs;
    // Pieces are in source order, so `next` never goes back. A piece that reaches into the
    // following line is kept, because its end lies beyond that line's start.
    while (next < pieces.size() && pieces[next].end <= line_start)
      ++next;
    for (std::size_t k = next; k < pieces.size() && pieces[k].start < line_end; ++k) {
      // Cuts the piece to this line. The joining newline sits at `line_end` and so never reaches
      // the display text.
      std::uint32_t from = std::max(pieces[k].start, line_start);
      std::uint32_t to = std::min(pieces[k].end, line_end);
      if (from >= to)
        continue;
      // Runs count bytes of the display text, which is longer than the source once a tab has been
      // widened, so the start is taken from the text built so far.
      std::size_t begin = display.size();
      append_expanded(display, std::string_view(source).substr(from, to - from));
      const Resolved& style = style_of(pieces[k].stack);
      if (!style.plain) {
        // Different scope stacks often resolve to the same style; neighbours that look alike
        // become one run.
        if (!runs.empty() && runs.back().end == begin && runs.back().style == style.style)
          runs.back().end = display.size();
        else
          runs.push_back({begin, display.size(), style.style});
      } else if (type_names) {
        // Only text the theme left in its default style is searched, so a style that came from the
        // query is not overridden.
        types(display, begin, display.size(), type_color, runs);
      }
    }
    out.push_back(Line{.runs = std::move(runs),
                       .text = std::make_shared<const std::string>(std::move(display))});
  }
  return out;
}

std::vector<Styled> source_lines(const Definition& syntax, std::span<const std::string_view> lines,
                                 const theme::Syntax& code) {
  std::vector<Line> shown = highlight_lines(syntax, lines, code);
  std::vector<Styled> out;
  out.reserve(lines.size());
  std::vector<std::size_t> map;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Maps each display byte to its source byte, plus one entry for the end. For a tab followed by
    // "x" it is 0, 0, 0, 0, 1, 2, so the run 4 to 5 on the "x" becomes 1 to 2.
    map.clear();
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (line[k] == '\t')
        map.insert(map.end(), 4, k);
      else
        map.push_back(k);
    }
    map.push_back(line.size());
    auto source = [&](std::size_t display) {
      return display < map.size() ? map[display] : line.size();
    };
    Styled styled{.source = std::string(line), .runs = {}};
    for (const Run& run : shown[i].runs) {
      std::size_t start = source(run.start), end = source(run.end);
      // A run that covers just part of a widened tab starts and ends on the same source byte and
      // is dropped.
      if (start < end)
        styled.runs.push_back({start, end, run.style});
    }
    out.push_back(std::move(styled));
  }
  return out;
}

std::vector<Styled> highlight_source(const std::filesystem::path& path, std::string_view source,
                                     const theme::Syntax& code) {
  // Splits at newlines only, keeping a carriage return and the empty line after a final newline:
  // "a\n" gives "a" and "". Even an empty source yields one line, which `lines.front()` below
  // needs.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(source.substr(start));
      break;
    }
    lines.push_back(source.substr(start, end - start));
    start = end + 1;
  }
  return source_lines(language(path, lines.front()), lines, code);
}

std::vector<Line> highlight(const std::filesystem::path& path, std::span<const std::string> lines,
                            const theme::Syntax& code) {
  // The views point into the caller's strings, and the first line serves to detect the syntax when
  // the name does not settle it.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return highlight_lines(language(path, views.empty() ? std::string_view() : views.front()), views,
                         code);
}

std::vector<Line> highlight(const std::filesystem::path& path, std::string_view text,
                            const theme::Syntax& code) {
  std::vector<std::string_view> views;
  // Unlike `highlight_source`, this drops a carriage return at the end of a line and adds no line
  // after a final newline: "a\r\nb\n" gives "a" and "b", and an empty text gives no lines.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    views.push_back(line);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return highlight_lines(language(path, views.empty() ? std::string_view() : views.front()), views,
                         code);
}

// Works on the text as given, with no newline added and no limit on line length. Without a usable
// grammar the whole text is one piece holding just the root scope, such as "source.text" for plain
// text.
std::vector<Piece> scopes(const Definition& syntax, std::string_view text) {
  std::vector<Piece> out;
  const Compiled* grammar = compiled(syntax);
  Stacks stacks;
  std::vector<Segment> pieces =
      grammar ? segments(captures(syntax, *grammar, text), std::uint32_t(text.size()), stacks)
              : std::vector<Segment>{{0, std::uint32_t(text.size()), 0}};
  for (const Segment& segment : pieces)
    out.push_back({segment.start, segment.end, stacks.scopes(segment.stack, syntax.token)});
  return out;
}

}  // namespace quorvel::syntax
