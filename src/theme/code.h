#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "theme/color.h"
#include "theme/selector.h"

namespace quorvel::theme {

// Which family of scope rules a theme hands the highlighter.
enum class Rules : std::uint8_t { Standard = 0, Extended = 1, Alternate = 2 };

// The ten syntax colours, numbered as the rule tables name them.
enum SyntaxColor : std::uint8_t {
  kKeyword = 0,
  kControl,
  kString,
  kConstant,
  kFunction,
  kType,
  kProperty,
  kPlain,
  kComment,
  kInvalid,
  kNoColour = 10,  // the rule sets no colour
};

struct Syntax {
  Rules rules = Rules::Standard;
  std::array<Color, 10> colors{};  // indexed by SyntaxColor

  const Color& keyword() const { return colors[kKeyword]; }
  const Color& plain() const { return colors[kPlain]; }
  const Color& comment() const { return colors[kComment]; }
  bool operator==(const Syntax&) const = default;
};

// The syntax colours and the colours of code and change views of one theme.
struct Code {
  Syntax syntax;
  Color gutter;
  Color inserted_background;
  Color deleted_background;
  Color inserted;
  Color modified;
  Color deleted;
  Color untracked;
  bool operator==(const Code&) const = default;
};

struct FontStyle {
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool operator==(const FontStyle&) const = default;
};

// How a rule touches the font style: not at all, cleared (overrides what another rule gives), or
// a set of its own.
enum class RuleStyle : std::uint8_t { kNone, kCleared, kBold, kItalic, kUnderline, kBoldItalic };

// A constant scope rule: a selector list, a colour number and a font style.
struct Rule {
  std::string_view selectors;
  std::uint8_t color;
  RuleStyle style;
};

std::span<const Rule> extended_rules();
std::span<const Rule> standard_rules();
std::span<const Rule> alternate_rules();

// One item of the highlighting theme built from a `Syntax`.
struct HighlightItem {
  SelectorList scope;
  std::optional<Rgba8> foreground;
  std::optional<FontStyle> font_style;
};

struct HighlightTheme {
  Rgba8 foreground;  // the default: `plain`
  std::vector<HighlightItem> items;
};

// The rule list of the syntax's family (the extended family is its own rules followed by the
// standard ones) turned into highlighting items. Any thread.
HighlightTheme highlight_theme(const Syntax& syntax);

struct TokenStyle {
  Rgba8 foreground;
  FontStyle font_style;
  bool operator==(const TokenStyle&) const = default;
};

// The style of text whose scope stack is `stack` (outermost first): every matching item applied
// over the default in order of specificity, a later item winning a tie.
TokenStyle style_for(const HighlightTheme& theme, std::span<const std::string_view> stack);

}  // namespace quorvel::theme
