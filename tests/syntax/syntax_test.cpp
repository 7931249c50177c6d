/*
 * Checks highlighting from the bottom up: the scopes a grammar gives to pieces of text, the choice
 * of a language for a file, and the coloured runs of whole lines. Two kinds of offsets occur and
 * must not be mixed: `Line` counts in the displayed text with its tabs expanded, while `Styled`
 * counts in the source as written. The dark theme's colours serve throughout.
 */
#include "syntax/highlight.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "syntax/definitions.h"
#include "theme/palette.h"

namespace quorvel::syntax {
namespace {

// The static copy is made once, so the reference stays good for the whole run.
const theme::Syntax& dark() {
  static const theme::Syntax code = theme::palette(theme::Theme::Dark).code.syntax;
  return code;
}

// The innermost scope of the piece that holds `needle` (its first occurrence).
std::string scope_at(const Definition& syntax, std::string_view text, std::string_view needle) {
  // A needle that does not occur gives npos, which lies in no piece, so the result is the empty
  // string and the comparison fails with a readable message.
  std::size_t at = text.find(needle);
  for (const Piece& piece : scopes(syntax, text))
    if (piece.start <= at && at < piece.end)
      return piece.scopes.back();
  return "";
}

// Throws on a name that is not in the list, so a misspelt one ends the test instead of checking
// some other grammar.
const Definition& named(std::string_view name) {
  for (const Definition& definition : definitions())
    if (definition.name == name)
      return definition;
  throw std::runtime_error("no syntax " + std::string(name));
}

TEST(Syntax, EveryGrammarGivesScopes) {
  struct Row {
    std::string_view name, text, needle, scope;
  };
  // The needle's first occurrence is what counts, so it has to be the place meant: in the HTML
  // row, "p" is found at offset 1, the name of the opening tag.
  const Row rows[] = {
      {"Bash", "if [ -n \"$x\" ]; then echo hi; fi\n", "then", "keyword.control.shell"},
      {"C", "int main(void) { return 42; }\n", "42", "constant.numeric.c"},
      {"C++", "class Foo { public: void run(); };\n", "class", "storage.type.class.cpp"},
      {"CSS", "a { color: red; }\n", "color", "support.type.property-name.css"},
      {"Go", "func main() { fmt.Println(\"hi\") }\n", "\"hi\"", "string.quoted.go"},
      // A declared name beats the grammar's fallback for every identifier, before or after it.
      {"Go", "func main() {}\n", "main", "entity.name.function.go"},
      {"JSON", "{\"key\": 1}\n", "1", "constant.numeric.json"},
      {"Rust", "fn f() -> u8 { 42 }\n", "42", "constant.numeric.rust"},
      {"HTML", "<p class=\"x\">hi</p>\n", "p", "entity.name.tag.html"},
      {"Java", "public class A { int f() { return 1; } }\n", "return", "keyword.control.flow.java"},
      {"JavaScript", "// note\nconst x = 1;\n", "// note", "comment.js"},
      {"JSON", "{\"key\": true}\n", "\"key\"", "support.type.property-name.json"},
      {"Python", "def run():\n    return None\n", "run", "entity.name.function.python"},
      {"Ruby", "def run\n  puts 'x'\nend\n", "'x'", "string.quoted.ruby"},
      {"Rust", "fn main() { let v = 1; }\n", "main", "entity.name.function.rust"},
      {"TOML", "[package]\nname = \"x\"\n", "name", "entity.name.tag.toml"},
      {"YAML", "key: value\n", "key", "entity.name.tag.yaml"},
      {"TypeScript", "let n: number = 1;\n", "number", "support.type.primitive.ts"},
      {"TypeScriptReact", "const a = <div>hi</div>;\n", "div", "entity.name.tag.tsx"},
  };
  for (const Row& row : rows) {
    const Definition& syntax = named(row.name);
    EXPECT_EQ(scope_at(syntax, row.text, row.needle), row.scope) << row.name;
    // The root scope is always there.
    EXPECT_EQ(scopes(syntax, row.text).front().scopes.front(),
              "source." + std::string(syntax.token));
  }
  // The table above names sixteen of these. A grammar added or removed has to change this number
  // too.
  EXPECT_EQ(definitions().size(), 17u);

  // Scripts and style sheets inside HTML are highlighted as what they are.
  std::string_view page = "<script>let n = 42;</script><style>a { color: red; }</style>\n";
  EXPECT_EQ(scope_at(named("HTML"), page, "let"), "storage.type.js");
  std::vector<Piece> pieces = scopes(named("HTML"), page);
  // Searches for the piece that is exactly "42", because the whole stack of scopes is wanted here
  // and `scope_at` gives only the innermost.
  auto number = std::ranges::find_if(pieces, [&](const Piece& piece) {
    return page.substr(piece.start, piece.end - piece.start) == "42";
  });
  ASSERT_NE(number, pieces.end());
  // The stack runs from the outside in: the page, the script inside it, then the number.
  EXPECT_EQ(number->scopes,
            (std::vector<std::string>{"source.html", "source.js", "constant.numeric.js"}));
  EXPECT_EQ(scope_at(named("HTML"), page, "color"), "support.type.property-name.css");
  // The first "script" is the tag's own name, which still belongs to HTML.
  EXPECT_EQ(scope_at(named("HTML"), page, "script"), "entity.name.tag.html");
}

TEST(Syntax, LanguageByNameExtensionAndFirstLine) {
  struct Row {
    std::string_view path, first_line, name;
  };
  // The rows also fix the order of the rules: a whole file name is tried first, then the
  // extension, and the first line last. "Cargo.lock" and "header.h" are the cases where two of
  // them could apply.
  const Row rows[] = {
      {"src/main.rs", "", "Rust"},
      {"Gemfile", "", "Ruby"},  // a whole name
      {"config/.bashrc", "", "Bash"},
      {"Cargo.lock", "", "TOML"},  // the whole name before the extension
      {"a/b.tsx", "", "TypeScriptReact"},
      {"a/b.hpp", "", "C++"},
      {"x.yml", "", "YAML"},
      {"build", "#!/usr/bin/env bash", "Bash"},
      {"tool", "#!/usr/bin/python3", "Python"},
      {"notes", "hello", "Plain Text"},
      {"notes.unknown", "", "Plain Text"},
      {"", "", "Plain Text"},
      {"header.h", "// -*- C++ -*-", "C"},  // the extension wins over the first line
  };
  for (const Row& row : rows)
    EXPECT_EQ(language(row.path, row.first_line).name, row.name) << row.path;
  // A name that is not UTF-8 counts as empty.
  EXPECT_EQ(language(std::string("\xff.rs"), "").name, "Rust");
  // The byte 0xff never occurs in UTF-8. Before the dot, as above, it leaves the extension usable;
  // here it is the extension itself, so nothing is left to match.
  EXPECT_EQ(language(std::string("a.\xff"), "").name, "Plain Text");
}

TEST(Highlight, LinesCarryConstructsAndExpandTabs) {
  // The comment opens on the first line and closes on the second, so the lines must be highlighted
  // in order with the state carried over.
  std::vector<std::string_view> lines = {"/* open", "\tstill */ int x;"};
  std::vector<Line> shown = highlight_lines(named("C"), lines, dark());
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(*shown[1].text, "    still */ int x;");
  // The comment goes on across the line break.
  ASSERT_FALSE(shown[1].runs.empty());
  EXPECT_EQ(shown[1].runs.front().start, 0u);
  EXPECT_EQ(shown[1].runs.front().end, 12u);
  EXPECT_TRUE(shown[1].runs.front().style.italic);

  // The same lines again, this time with the source text kept as it was.
  std::vector<Styled> source = source_lines(named("C"), lines, dark());
  EXPECT_EQ(source[1].source, lines[1]);
  // Display offset 12 is source offset 9: the tab counts once.
  EXPECT_EQ(source[1].runs.front().start, 0u);
  EXPECT_EQ(source[1].runs.front().end, 9u);
}

TEST(Highlight, LongLineTurnsTheWholeCallPlain) {
  // The line is 5009 bytes long. The short line before it would be coloured on its own but must
  // lose its runs as well.
  std::string long_line = "int x = " + std::string(5000, '1') + ";";
  std::vector<std::string_view> lines = {"int y = 2;", long_line};
  for (const Line& line : highlight_lines(named("C"), lines, dark()))
    EXPECT_TRUE(line.runs.empty());
  // An extension without a language gives plain text, even where the content looks like C.
  for (const Line& line : highlight("notes.txt", std::string_view("int x = 1;\n"), dark()))
    EXPECT_TRUE(line.runs.empty());
}

TEST(Highlight, TypeNames) {
  const theme::Color type = dark().colors[theme::kType];
  std::vector<syntax::Run> runs;
  // The first two words count as types. A word in capitals only, one that starts with an
  // underscore and one in lower case do not.
  std::string text = "HashMap Vec2 MAX_SIZE _Private value";
  types(text, 0, text.size(), type, runs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(text.substr(runs[0].start, runs[0].end - runs[0].start), "HashMap");
  EXPECT_EQ(text.substr(runs[1].start, runs[1].end - runs[1].start), "Vec2");
  // Only the colour is set; the rest of the style keeps its defaults.
  EXPECT_EQ(runs[0].style, TextStyle{.color = type});
  // In a highlighted Rust line, whatever the grammar calls them.
  std::vector<std::string_view> line = {"m!(HashMap, value, MAX_SIZE);"};
  std::vector<Line> shown = highlight_lines(named("Rust"), line, dark());
  // Gives nothing where no run covers the byte, so the check on "value" below holds for uncoloured
  // text as well as for another colour. The line has no tabs, so source offsets can be used on the
  // shown text.
  auto colour_at = [&](std::size_t at) -> std::optional<theme::Color> {
    for (const syntax::Run& run : shown[0].runs)
      if (run.start <= at && at < run.end)
        return run.style.color;
    return std::nullopt;
  };
  EXPECT_EQ(colour_at(line[0].find("HashMap")), type);
  EXPECT_NE(colour_at(line[0].find("value")), type);
  EXPECT_TRUE(has_type_names(named("Rust")));
  EXPECT_FALSE(has_type_names(named("Python")));
}

TEST(Highlight, SourceAndFileForms) {
  std::vector<Styled> styled = highlight_source("a.py", "x = 1\n", dark());
  ASSERT_EQ(styled.size(), 2u);  // the trailing newline gives an empty last line
  EXPECT_EQ(styled[1].source, "");
  ASSERT_FALSE(styled[0].runs.empty());
  // The CR goes with the line break, and here the final newline adds no empty third line, unlike
  // `highlight_source` above.
  std::vector<Line> lines = highlight("a.py", std::string_view("x = 1\r\ny = 2\n"), dark());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(*lines[0].text, "x = 1");
  // The name has no extension, so only the first line can tell that this is Ruby; the check is on
  // the second line, which needs that language to get any runs.
  std::vector<std::string> owned = {"#!/usr/bin/env ruby", "puts 1"};
  EXPECT_FALSE(highlight("script", owned, dark())[1].runs.empty());
}

}  // namespace
}  // namespace quorvel::syntax
