/*
 * Checks how code colours are chosen: selectors are parsed, matched against a stack of scopes and
 * scored, and the rules built on them give each token a colour and font style. The rule tests
 * start from a theme's palette, build its highlight theme and look up a style, so they cover the
 * whole path. The selector tests call the parser and matcher directly. Several expectations depend
 * on the size and order of the rule lists, so a change to a list has to be carried over here.
 */
#include "theme/code.h"

#include <gtest/gtest.h>

#include "theme/palette.h"

namespace quorvel::theme {
namespace {

// Builds the theme's rules anew and looks up one token. The stack runs from the outermost scope,
// such as source.rust, to the innermost.
TokenStyle style(Theme theme, std::initializer_list<std::string_view> stack) {
  HighlightTheme built = highlight_theme(palette(theme).code.syntax);
  return style_for(built, std::span(stack.begin(), stack.size()));
}

TEST(Rules, EverySelectorParses) {
  for (auto rules : {extended_rules(), standard_rules(), alternate_rules()})
    for (const Rule& rule : rules)
      EXPECT_TRUE(parse_selectors(rule.selectors)) << rule.selectors;
  EXPECT_EQ(extended_rules().size(), 6u);
  EXPECT_EQ(standard_rules().size(), 16u);
  EXPECT_EQ(alternate_rules().size(), 63u);
}

TEST(Rules, FamilyPerTheme) {
  struct Row {
    Theme theme;
    std::size_t items;
  };
  // The sizes tell which lists a theme uses: 63 is the alternate list alone, 16 the standard list
  // alone, and 22 the extended 6 followed by the standard 16.
  for (Row row : {Row{Theme::Light, 63}, Row{Theme::RosePine, 16}, Row{Theme::Kanagawa, 16},
                  Row{Theme::Dracula, 16}, Row{Theme::Dark, 22}}) {
    HighlightTheme built = highlight_theme(palette(row.theme).code.syntax);
    EXPECT_EQ(built.items.size(), row.items) << key(row.theme);
  }
  // The extended family puts its own six rules first.
  HighlightTheme dark = highlight_theme(palette(Theme::Dark).code.syntax);
  EXPECT_EQ(dark.items[0].scope, parse_selectors(extended_rules()[0].selectors).value());
  EXPECT_EQ(dark.items[6].scope, parse_selectors(standard_rules()[0].selectors).value());
  // Rule 10 of the standard list sets no colour; rule 41 of the alternate list clears the style.
  EXPECT_FALSE(highlight_theme(palette(Theme::Dracula).code.syntax).items[13].foreground);
  HighlightTheme light = highlight_theme(palette(Theme::Light).code.syntax);
  // Indexes count from zero, so rule 41 is item 40.
  EXPECT_EQ(light.items[40].font_style, FontStyle{});
  EXPECT_EQ(light.items[50].font_style, (FontStyle{.bold = true, .italic = true}));
}

TEST(Rules, StylesOfCommonScopes) {
  Rgba8 light_comment{0x5B, 0x5B, 0x5B, 0xFF};
  EXPECT_EQ(style(Theme::Light, {"source.rust", "comment.line.double-slash.rust"}),
            (TokenStyle{light_comment, {.italic = true}}));
  EXPECT_EQ(style(Theme::Dracula, {"source.rust", "comment.block.rust"}),
            (TokenStyle{{0xAB, 0xA2, 0xBD, 0xFF}, {.italic = true}}));
  // Bold with the default foreground under the standard rules.
  TokenStyle bold = style(Theme::Kanagawa, {"text.html.markdown", "markup.bold.markdown"});
  // The rule gives only the bold style, so the colour has to come from the theme's plain text.
  EXPECT_EQ(bold.foreground, to_rgba8(palette(Theme::Kanagawa).code.syntax.plain()));
  EXPECT_TRUE(bold.font_style.bold);
  // The cleared rule removes italics that a less specific rule would give.
  TokenStyle name = style(Theme::Light, {"source.css", "support.type.property-name.css"});
  EXPECT_EQ(name.foreground, to_rgba8(palette(Theme::Light).code.syntax.colors[kType]));
  EXPECT_EQ(name.font_style, FontStyle{});
  // More atoms win: keyword.operator over keyword.
  EXPECT_EQ(style(Theme::Light, {"source.js", "keyword.operator.arithmetic.js"}).foreground,
            to_rgba8(palette(Theme::Light).code.syntax.colors[kProperty]));
  // keyword.operator does not fit here, so the shorter keyword rule gives the colour.
  EXPECT_EQ(style(Theme::Light, {"source.js", "keyword.other.js"}).foreground,
            to_rgba8(palette(Theme::Light).code.syntax.keyword()));
  // An unmatched scope keeps the default foreground.
  EXPECT_EQ(style(Theme::Dark, {"source.c", "meta.block.c"}),
            (TokenStyle{to_rgba8(palette(Theme::Dark).code.syntax.plain()), {}}));
}

TEST(Code, DiffersBetweenThemes) {
  // Goes through all ordered pairs, including each theme with itself: the code colours must be
  // equal exactly when the themes are the same.
  for (Theme a : kThemes)
    for (Theme b : kThemes)
      EXPECT_EQ(palette(a).code == palette(b).code, a == b);
  EXPECT_NE(palette(Theme::Light).code.syntax.rules, palette(Theme::Dark).code.syntax.rules);
}

TEST(Selector, Parsing) {
  // Commas separate selectors, spaces the scopes of a path, and a minus between spaces starts an
  // exclusion that runs to the next minus or comma. So "a - b c - d" is the path a with two
  // exclusions, "b c" and "d".
  auto list = parse_selectors("source.java storage.type, a - b c - d, JSXNested");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->selectors.size(), 3u);
  EXPECT_EQ(list->selectors[0].path.scopes,
            (std::vector<std::string>{"source.java", "storage.type"}));
  EXPECT_EQ(list->selectors[1].path.scopes, std::vector<std::string>{"a"});
  ASSERT_EQ(list->selectors[1].excludes.size(), 2u);
  EXPECT_EQ(list->selectors[1].excludes[0].scopes, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(list->selectors[2].path.scopes, std::vector<std::string>{"JSXNested"});
  // Rejected are empty input, an empty selector beside a comma, a minus with nothing on one side,
  // an empty atom beside a dot, and characters such as $ and parentheses.
  for (const char* bad :
       {"", " ", "a,,b", "a,", "- a", "a -", "a - - b", "a..b", ".a", "a.", "a$b", "a (b)"})
    EXPECT_FALSE(parse_selectors(bad)) << '"' << bad << '"';
}

TEST(Selector, Matching) {
  struct Row {
    const char* selector;
    std::vector<std::string_view> stack;
    bool matches;
  };
  // Atoms are compared whole, so string.quoted fits neither string.quote nor string.quotedx, while
  // extra atoms at the end of a scope do no harm. The scopes of a path must occur in the stack in
  // the same order, but others may lie between them, as meta.selector.css does. An exclusion found
  // further out in the stack is enough to prevent a match, and an empty stack matches nothing.
  for (const Row& row : std::initializer_list<Row>{
           {"string", {"source.c", "string.quoted.double.c"}, true},
           {"string.quoted", {"string.quote"}, false},
           {"string.quoted", {"string.quotedx"}, false},
           {"source.css entity.name.tag",
            {"source.css", "meta.selector.css", "entity.name.tag.css"},
            true},
           {"source.css entity.name.tag", {"source.scss", "entity.name.tag.css"}, false},
           {"source.css entity.name.tag", {"entity.name.tag.css", "source.css"}, false},
           {"markup.italic markup.bold", {"markup.bold", "markup.italic"}, false},
           {"markup.italic markup.bold, markup.bold markup.italic",
            {"markup.bold", "markup.italic"},
            true},
           {"constant.numeric.line-number.find-in-files - match",
            {"text.find-in-files", "constant.numeric.line-number.find-in-files.x"},
            true},
           {"constant.numeric.line-number.find-in-files - match",
            {"text.find-in-files", "match", "constant.numeric.line-number.find-in-files"},
            false},
           {"meta.decorator variable.other",
            {"source.py", "meta.decorator.py", "variable.other.py"},
            true},
           {"keyword", {}, false},
       }) {
    auto list = parse_selectors(row.selector);
    ASSERT_TRUE(list) << row.selector;
    EXPECT_EQ(match(*list, row.stack).has_value(), row.matches) << row.selector;
  }
}

TEST(Selector, Specificity) {
  // Both value calls throw when empty, so a selector that fails to parse or match fails the test
  // instead of giving a score.
  auto score = [](const char* selector, std::vector<std::string_view> stack) {
    return match(parse_selectors(selector).value(), stack).value();
  };
  std::vector<std::string_view> stack{"source.js", "meta.block.js", "keyword.operator.js"};
  EXPECT_GT(score("keyword.operator", stack), score("keyword", stack));
  // A match on the innermost scope beats a longer path that matches further out.
  EXPECT_GT(score("keyword", stack), score("source.js meta.block.js", stack));
  // Both match the innermost scope with the same atom; the matched parent source.js decides.
  EXPECT_GT(score("source.js keyword", stack), score("keyword", stack));
}

}  // namespace
}  // namespace quorvel::theme
