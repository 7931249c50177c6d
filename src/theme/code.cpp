/*
 * Turns a syntax palette into a list of scope rules with colours and font styles, then resolves
 * the style of one token against that list. Constant tables pair selector strings with a palette
 * slot and a style; highlight_theme parses the tables picked by syntax.rules and looks up their
 * colours, and style_for matches a token's scope stack against the result. Items are applied from
 * the lowest score to the highest, so the strongest match has the last word. Table order matters
 * too, because equal scores are settled by position. No state is kept between calls, and the built
 * theme carries what style_for needs.
 */
#include "theme/code.h"

#include <algorithm>
#include <cstdlib>

namespace quorvel::theme {

namespace {

using enum RuleStyle;

// These rules are placed ahead of kStandard in the built theme, so where both set the same
// attribute with equal scores the standard rule wins. An entry here prevails only by scoring
// higher. Commas separate alternatives, and a space asks for nesting: "meta.mapping.key string" is
// a string inside a mapping key.
constexpr std::array<Rule, 6> kExtended{{
    {"keyword.control, keyword.control.flow", kControl, kNone},
    {"support.type.primitive, storage.type.rust", kType, kNone},
    {"variable.function, support.macro", kFunction, kNone},
    {"meta.mapping.key string, entity.name.tag.yaml, entity.name.tag.toml", kProperty, kNone},
    {"string.unquoted.plain", kString, kNone},
    {"punctuation.separator, punctuation.terminator", kPlain, kNone},
}};
// A scope may be listed in several rules that each supply one attribute. For example,
// meta.type.annotation takes the property colour from one rule and italics from a later one that
// has kNoColour; neither undoes the other. Moving rules around can change the outcome wherever two
// of them set the same attribute with equal scores.
constexpr std::array<Rule, 16> kStandard{{
    {"support.type.property-name.css, meta.property-name.scss, source.css.scss", kKeyword, kItalic},
    {"keyword.operator.comparison, keyword.control.loop.js, keyword.control.loop.ts, "
     "keyword.control.import.js, keyword.control.import.ts, keyword.control.import.tsx, "
     "keyword.control.from.js, keyword.control.from.ts, keyword.control.from.tsx, "
     "keyword.control.export, keyword.operator.instanceof.js, "
     "keyword.operator.expression.instanceof.ts, keyword.operator.expression.instanceof.tsx",
     kControl, kNone},
    {"storage.modifier.async", kControl, kItalic},
    {"keyword, storage, support, entity.name.tag, variable.language, keyword.control.flow, "
     "storage.modifier, keyword.operator, entity.other.attribute-name.class.css, "
     "entity.other.keyframe-offset, markup.heading, markup.underline.link, variable.other.env, "
     "punctuation.definition.list.begin.markdown, punctuation.definition.bold.markdown, "
     "punctuation.definition.italic.markdown, punctuation.definition.markdown, "
     "punctuation.definition.quote.begin.markdown, punctuation.definition.raw.markdown, "
     "constant.length.units.css, constant.percentage.units.css",
     kKeyword, kNone},
    {"string, markup.inserted, markup.raw, source.env, support.type.builtin.graphql, "
     "variable.other.quoted.double, markup.inline.raw.string.markdown, "
     "entity.other.attribute-name.id.css, meta.jsx.children, JSXNested",
     kString, kNone},
    {"constant", kConstant, kNone},
    {"markup.changed, entity, entity.name.function, entity.name.function.elixir, "
     "entity.name.function-call.elixir, support.class.component, support.class.component.open, "
     "support.class.component.close, meta.function-call.generic.python, "
     "entity.name.section.markdown, storage.type.annotation.dart",
     kFunction, kNone},
    {"invalid, markup.deleted", kInvalid, kNone},
    {"string.unquoted, punctuation.separator, entity.other.attribute-name, "
     "meta.object-literal.key, variable.object.property, variable.other.property, "
     "variable.other.object.property, variable.other.constant.property, meta.type.annotation, "
     "support.type.vendored, constant.language.symbol.elixir, variable.graphql, "
     "meta.attribute.python, source.dart",
     kProperty, kNone},
    {"variable, markup.list, support.constant.property-value.css, "
     "variable.parameter.keyframe-list.css, source.css, support.constant.font-name, "
     "support.constant.vendored.property-value, variable.parameter, meta.class, "
     "meta.method.declaration, parameter.variable.function.elixir, punctuation.definition.tag, "
     "punctuation.section.embedded, meta.embedded.expression, punctuation.terminator.dart, "
     "punctuation.dot.dart",
     kPlain, kNone},
    {"comment, string.quoted.docstring.multi.python", kComment, kItalic},
    {"entity.name.function, support.function", kFunction, kNone},
    {"entity.name.type, entity.name.class, support.class.builtin, "
     "punctuation.definition.template-expression.begin, "
     "punctuation.definition.template-expression.end, punctuation.quasi.element.begin, "
     "punctuation.quasi.element.end, entity.other.inherited-class, variable.other.constant.elixir, "
     "entity.other.attribute-name.class.css, support.class.dart",
     kType, kNone},
    {"meta.return.type, entity.name.type.interface, meta.type.annotation, "
     "meta.function.parameters, markup.italic.markdown",
     kNoColour, kItalic},
    {"markup.underline", kNoColour, kUnderline},
    {"markup.bold.markdown, storage.type.annotation.dart", kNoColour, kBold},
}};
// Used alone, never joined with the other two tables. Keep the array size equal to the number of
// entries: one too many does not compile, but one too few compiles and leaves a blank Rule at the
// end that add_items would still try to parse.
constexpr std::array<Rule, 63> kAlternate{{
    {"comment", kComment, kItalic},
    {"string, constant.other.symbol", kString, kNone},
    {"string.regexp, constant.character, constant.other", kString, kNone},
    {"constant.numeric", kConstant, kNone},
    {"constant.language", kConstant, kNone},
    {"variable, variable.parameter.function-call", kPlain, kNone},
    {"variable.member", kProperty, kNone},
    {"variable.language", kType, kItalic},
    {"storage", kKeyword, kNone},
    {"keyword", kKeyword, kNone},
    {"keyword.operator", kProperty, kNone},
    {"punctuation.separator, punctuation.terminator", kPlain, kNone},
    {"punctuation.section", kPlain, kNone},
    {"punctuation.accessor", kProperty, kNone},
    {"punctuation.definition.template-expression", kKeyword, kNone},
    {"punctuation.section.embedded", kKeyword, kNone},
    {"meta.embedded", kPlain, kNone},
    {"source.java storage.type, source.haskell storage.type, source.c storage.type", kType, kNone},
    {"entity.other.inherited-class", kType, kNone},
    {"storage.type.function", kKeyword, kNone},
    {"source.java storage.type.primitive", kType, kNone},
    {"entity.name.function", kFunction, kNone},
    {"variable.parameter, meta.parameter", kConstant, kNone},
    {"variable.function, variable.annotation, meta.function-call.generic, support.function.go",
     kFunction, kNone},
    {"support.function, support.macro", kProperty, kNone},
    {"entity.name.import, entity.name.package", kString, kNone},
    {"entity.name", kType, kNone},
    {"entity.name.tag, meta.tag.sgml", kType, kNone},
    {"support.class.component", kType, kNone},
    {"punctuation.definition.tag.end, punctuation.definition.tag.begin, punctuation.definition.tag",
     kType, kNone},
    {"entity.other.attribute-name", kFunction, kNone},
    {"entity.other.attribute-name.pseudo-class", kString, kNone},
    {"support.constant", kProperty, kItalic},
    {"support.type, support.class, source.go storage.type", kType, kNone},
    {"meta.decorator variable.other, meta.decorator punctuation.decorator, "
     "storage.type.annotation, entity.name.function.decorator",
     kKeyword, kNone},
    {"invalid", kInvalid, kNone},
    {"meta.diff, meta.diff.header", kConstant, kNone},
    {"source.ruby variable.other.readwrite", kFunction, kNone},
    {"source.css entity.name.tag, source.sass entity.name.tag, source.scss entity.name.tag, "
     "source.less entity.name.tag, source.stylus entity.name.tag",
     kType, kNone},
    {"source.css support.type, source.sass support.type, source.scss support.type, source.less "
     "support.type, source.stylus support.type",
     kComment, kNone},
    {"support.type.property-name", kType, kCleared},
    {"constant.numeric.line-number.find-in-files - match", kComment, kNone},
    {"constant.numeric.line-number.match", kKeyword, kNone},
    {"entity.name.filename.find-in-files", kString, kNone},
    {"message.error", kInvalid, kNone},
    {"markup.heading, markup.heading entity.name", kString, kBold},
    {"markup.underline.link, string.other.link", kType, kNone},
    {"markup.italic, emphasis", kProperty, kItalic},
    {"markup.bold", kProperty, kBold},
    {"markup.underline", kNoColour, kUnderline},
    {"markup.italic markup.bold, markup.bold markup.italic", kNoColour, kBoldItalic},
    {"meta.separator", kComment, kBold},
    {"markup.quote", kString, kItalic},
    {"markup.list punctuation.definition.list.begin", kFunction, kNone},
    {"markup.inserted", kString, kNone},
    {"markup.changed", kType, kNone},
    {"markup.deleted", kInvalid, kNone},
    {"markup.strike", kKeyword, kNone},
    {"markup.strong", kNoColour, kBold},
    {"markup.table", kType, kNone},
    {"text.html.markdown markup.inline.raw", kProperty, kNone},
    {"text.html.markdown meta.dummy.line-break", kComment, kNone},
    {"punctuation.definition.markdown", kComment, kNone},
}};

// Separates "says nothing about style" from "sets a plain style", a difference that style_for
// relies on when it layers matches.
std::optional<FontStyle> font_style(RuleStyle style) {
  switch (style) {
    // An empty optional leaves in place whatever style a weaker match has set.
    case kNone:
      return std::nullopt;
    // A present but default style overwrites the weaker one, so italics from a lower-scoring rule
    // are removed.
    case kCleared:
      return FontStyle{};
    case kBold:
      return FontStyle{.bold = true};
    case kItalic:
      return FontStyle{.italic = true};
    case kUnderline:
      return FontStyle{.underline = true};
    // Needed as a value of its own because styles replace each other whole. With separate italic
    // and bold matches, only the one applied last would remain.
    case kBoldItalic:
      return FontStyle{.bold = true, .italic = true};
  }
  // Reached only by a value outside the enumerators, which is treated like kNone.
  return std::nullopt;
}

// Appends to the list without clearing it, so several tables can be joined by calling this in
// turn. Table order is kept, since style_for uses an item's position to break ties.
void add_items(std::vector<HighlightItem>& items, std::span<const Rule> rules,
               const Syntax& syntax) {
  for (const Rule& rule : rules) {
    // Parsing happens for every rule on each call, so building a theme costs far more than copying
    // one; build it once per palette and reuse it.
    auto scope = parse_selectors(rule.selectors);
    // The selectors are constants, checked by the tests; a failure here is a defect.
    if (!scope)
      std::abort();
    // Both attributes start empty, meaning that the item does not touch them.
    HighlightItem item{.scope = std::move(*scope), .foreground = {}, .font_style = {}};
    // Colour values below kNoColour double as indexes into syntax.colors. The test keeps kNoColour
    // itself from being used as an index, so a new colour must be numbered below it and have a
    // slot in the palette.
    if (rule.color < kNoColour)
      item.foreground = to_rgba8(syntax.colors[rule.color]);
    item.font_style = font_style(rule.style);
    items.push_back(std::move(item));
  }
}

}  // namespace

// The span views a constant with static storage, so callers may hold it for the life of the
// program.
std::span<const Rule> extended_rules() {
  return kExtended;
}
std::span<const Rule> standard_rules() {
  return kStandard;
}
std::span<const Rule> alternate_rules() {
  return kAlternate;
}

// Colours are converted while the theme is built, so a later change to the palette needs a new
// theme. The plain colour becomes the fallback for tokens that no rule colours.
HighlightTheme highlight_theme(const Syntax& syntax) {
  HighlightTheme theme{.foreground = to_rgba8(syntax.plain()), .items = {}};
  // The order of the two calls for Extended decides ties between its tables. A value that matches
  // no case leaves the items empty, and every token then gets the fallback style.
  switch (syntax.rules) {
    case Rules::Extended:
      add_items(theme.items, kExtended, syntax);
      add_items(theme.items, kStandard, syntax);
      break;
    case Rules::Standard:
      add_items(theme.items, kStandard, syntax);
      break;
    case Rules::Alternate:
      add_items(theme.items, kAlternate, syntax);
      break;
  }
  return theme;
}

// Tests every item against the stack and sorts the hits, so the cost of each call grows with the
// size of the theme. With no hits the result is the theme's foreground and a default font style.
TokenStyle style_for(const HighlightTheme& theme, std::span<const std::string_view> stack) {
  // Pairs a score with a position in theme.items, so sorting moves small records and leaves the
  // items alone.
  struct Hit {
    double score;
    std::size_t index;
  };
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < theme.items.size(); ++i)
    if (auto score = match(theme.items[i].scope, stack))
      hits.push_back({*score, i});
  // Stability is required: hits were collected in table order, and equal scores must stay in it
  // for the later rule to win. Scores 5, 2, 5 at indexes 0, 1, 2 are applied in the order 1, 0, 2,
  // so item 2 prevails.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.score < b.score; });
  TokenStyle style{.foreground = theme.foreground, .font_style = {}};
  for (const Hit& hit : hits) {
    const HighlightItem& item = theme.items[hit.index];
    // Colour and style are settled separately. If a hit scoring 2 sets a colour and italics, and
    // one scoring 4 sets only a colour, the token ends with the second colour and keeps the
    // italics.
    if (item.foreground)
      style.foreground = *item.foreground;
    if (item.font_style)
      style.font_style = *item.font_style;
  }
  return style;
}

}  // namespace quorvel::theme
