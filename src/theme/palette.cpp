/*
 * Holds the constant colours of five themes and turns them into palettes, optionally adapted to
 * the brightness range of a wallpaper. The tables and the key and label lists are parallel arrays
 * indexed by the numeric value of Theme, so they must keep one order. build joins a theme's rows
 * into a Palette, palettes caches the results, and palette hands out a copy. palette_in_use
 * returns that copy or goes through on_wallpaper, which may swap the theme and mixes colours by
 * opacity. In JSON a theme is written as its key.
 */
#include "theme/palette.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::theme {

namespace {

// A constant #RRGGBBAA, and the factor of "at f".
struct Hex {
  std::uint32_t value;
  float factor = 1.0f;
  Color color() const {
    Color c = rgba(value);
    // The factor scales the alpha already in value: {0xDFBA99FF, 0.88f} goes from alpha 1 to 0.88.
    return factor == 1.0f ? c : c.opacity(factor);
  }
};

// Designated initialisers must follow the declaration order of these fields, and one left out
// becomes 0x00000000, fully transparent. The single overlay value is copied by build into four
// palette fields.
struct PaletteConstants {
  std::array<Hex, 10> surfaces;
  Hex background, text_strong, text, text_secondary, text_muted, text_faint, overlay, accent_text,
      accent, accent_soft, on_accent, danger, info, warning, success, selection, text_override,
      shadow, emphasis;
};

struct CodeConstants {
  // Indexed by SyntaxColor from kKeyword to kInvalid; kNoColour has no entry.
  std::array<Hex, 10> syntax;
  Hex gutter, inserted_background, deleted_background, inserted, modified, deleted, untracked;
};

// Row order must match the values of Theme, since build indexes with them unchecked. The order
// inside surfaces matters too, because on_wallpaper picks entries by position.
constexpr std::array<PaletteConstants, 5> kPalettes{{
    // Light
    {
        .surfaces = {{{0xFFFFFFFF},
                      {0xFBFBFBFF},
                      {0xFBFBFBFF},
                      {0xFFFFFFFF},
                      {0xFBFBFBFF},
                      {0x00000000},
                      {0xF2F2F2FF},
                      {0xECECECFF},
                      {0xF2F2F2FF},
                      {0xFFFFFFFF}}},
        .background = {0xFFFFFFFF},
        .text_strong = {0x030303FF},
        .text = {0x030303FF},
        .text_secondary = {0x5B5B5BFF},
        .text_muted = {0x696969FF},
        .text_faint = {0x5B5B5BFF},
        .overlay = {0x00000000},
        .accent_text = {0x9E3232FF},
        .accent = {0xFF6363FF},
        .accent_soft = {0xF05252FF},
        .on_accent = {0x030303FF},
        .danger = {0x9E414BFF},
        .info = {0x0070D9FF},
        .warning = {0x945800FF},
        .success = {0x226D49FF},
        .selection = {0xE0E0E0FF},
        .text_override = {0x030303FF},
        .shadow = {0x00000014},
        .emphasis = {0x030303FF},
    },
    // RosePine
    {
        .surfaces = {{{0xFAF4EDFF},
                      {0xFAF4EDFF},
                      {0xFFFAF3FF},
                      {0xFFFAF3FF},
                      {0xFAF4EDFF},
                      {0x00000000},
                      {0xF2E9E1FF},
                      {0x6E6A8614},
                      {0xF4EDE8FF},
                      {0xFFFAF3FF}}},
        .background = {0xFAF4EDFF},
        .text_strong = {0x575279FF},
        .text = {0x575279FF},
        .text_secondary = {0x68647EFF},
        .text_muted = {0x68647EFF},
        .text_faint = {0x797593FF},
        .overlay = {0x00000000},
        .accent_text = {0x904341FF},
        .accent = {0x286983FF},
        .accent_soft = {0x286983FF, 0.9f},
        .on_accent = {0xFAF4EDFF},
        .danger = {0x964860FF},
        .info = {0x0070D9FF},
        .warning = {0x954E00FF},
        .success = {0x2B6A75FF},
        .selection = {0xDFDAD9FF},
        .text_override = {0x575279FF},
        .shadow = {0x5752791A},
        .emphasis = {0x286983FF},
    },
    // Kanagawa
    {
        .surfaces = {{{0x1F1F28FF},
                      {0x1A1A22FF},
                      {0x1F1F28FF},
                      {0x1A1A22FF},
                      {0x1A1A22FF},
                      {0x00000000},
                      {0x2A2A37FF},
                      {0x223249FF},
                      {0x2A2A37FF},
                      {0x16161DFF}}},
        .background = {0x1F1F28FF},
        .text_strong = {0xFFFFFFFF},
        .text = {0xFFFFFFFF},
        .text_secondary = {0xC8C8C8FF},
        .text_muted = {0x9E9E9EFF},
        .text_faint = {0x9E9E9EFF},
        .overlay = {0x00000000},
        .accent_text = {0xE6C384FF},
        .accent = {0x7E9CD8FF},
        .accent_soft = {0x7E9CD8FF, 0.88f},
        .on_accent = {0x16161DFF},
        .danger = {0xEF727FFF},
        .info = {0x0070D9FF},
        .warning = {0xFF9E3BFF},
        .success = {0x98BB6CFF},
        .selection = {0x2D4F67FF},
        .text_override = {0xFFFFFFFF},
        .shadow = {0x000000CC},
        .emphasis = {0xE6C384FF},
    },
    // Dracula
    {
        .surfaces = {{{0x24212DFF},
                      {0x1F1C27FF},
                      {0x2B2636FF},
                      {0x24212DFF},
                      {0x1F1C27FF},
                      {0x24212DFF},
                      {0x2C2737FF},
                      {0x383144FF},
                      {0x3A3348FF},
                      {0x1C1924FF}}},
        .background = {0x24212DFF},
        .text_strong = {0xDCD8E2FF},
        .text = {0xDCD8E2FF},
        .text_secondary = {0xC1BACCFF},
        .text_muted = {0xABA2BDFF},
        .text_faint = {0xABA2BDFF},
        .overlay = {0x00000000},
        .accent_text = {0xC8B2EDFF},
        .accent = {0x91CFB5FF},
        .accent_soft = {0x7CB99FFF},
        .on_accent = {0x1F1C27FF},
        .danger = {0xE596A0FF},
        .info = {0x0070D9FF},
        .warning = {0xE0BD91FF},
        .success = {0x91CFB5FF},
        .selection = {0x514365FF},
        .text_override = {0xDCD8E2FF},
        .shadow = {0x0F0F0FFF},
        .emphasis = {0xC8B2EDFF},
    },
    // Dark
    {
        .surfaces = {{{0x272928FF},
                      {0x222423FF},
                      {0x272928FF},
                      {0x272928FF},
                      {0x222423FF},
                      {0x00000000},
                      {0x303330FF},
                      {0x363938FF},
                      {0x303231FF},
                      {0x303330FF}}},
        .background = {0x272928FF},
        .text_strong = {0xD8D3C8FF},
        .text = {0xC9C6BDFF},
        .text_secondary = {0xB1B0A8FF},
        .text_muted = {0xA6A7A0FF},
        .text_faint = {0xB1B0A8FF},
        .overlay = {0x00000000},
        .accent_text = {0xDFBA99FF},
        .accent = {0xDFBA99FF},
        .accent_soft = {0xDFBA99FF, 0.88f},
        .on_accent = {0x272928FF},
        .danger = {0xDFABA6FF},
        .info = {0x0070D9FF},
        .warning = {0xCBB78EFF},
        .success = {0xB1C2A5FF},
        .selection = {0x454C49FF},
        .text_override = {0xC9C6BDFF},
        .shadow = {0x000000CC},
        .emphasis = {0xDFBA99FF},
    },
}};
// Same row order as kPalettes. Kanagawa's inserted and deleted backgrounds are opaque; the other
// rows use faint tints, such as alpha 0x16 = 22/255, about 0.09, for Light.
constexpr std::array<CodeConstants, 5> kCodes{{
    // Light
    {
        .syntax = {{{0xA05317FF},
                    {0xA05317FF},
                    {0x526A0BFF},
                    {0x79539BFF},
                    {0x856000FF},
                    {0x226D92FF},
                    {0xA14850FF},
                    {0x030303FF},
                    {0x5B5B5BFF},
                    {0x9E414BFF}}},
        .gutter = {0x5B5B5BFF},
        .inserted_background = {0x6CBF4316},
        .deleted_background = {0xFF738316},
        .inserted = {0x226D49FF},
        .modified = {0x226D92FF},
        .deleted = {0x9E414BFF},
        .untracked = {0x226D49FF},
    },
    // RosePine
    {
        .syntax = {{{0x286983FF},
                    {0x286983FF},
                    {0x954E00FF},
                    {0x904341FF},
                    {0x904341FF},
                    {0x2B6A75FF},
                    {0x6E5885FF},
                    {0x575279FF},
                    {0x68647EFF},
                    {0x964860FF}}},
        .gutter = {0x68647EFF},
        .inserted_background = {0x56949F1C},
        .deleted_background = {0xB4637A1C},
        .inserted = {0x2B6A75FF},
        .modified = {0x904341FF},
        .deleted = {0x68647EFF},
        .untracked = {0x954E00FF},
    },
    // Kanagawa
    {
        .syntax = {{{0xA58FC9FF},
                    {0xA58FC9FF},
                    {0x98BB6CFF},
                    {0xD4809BFF},
                    {0x7E9CD8FF},
                    {0x7AA89FFF},
                    {0xE6C384FF},
                    {0xFFFFFFFF},
                    {0x9E9E9EFF},
                    {0xEF727FFF}}},
        .gutter = {0x9E9E9EFF},
        .inserted_background = {0x2B3328FF},
        .deleted_background = {0x43242BFF},
        .inserted = {0x98BB6CFF},
        .modified = {0xDCA561FF},
        .deleted = {0xEF727FFF},
        .untracked = {0x98BB6CFF},
    },
    // Dracula
    {
        .syntax = {{{0xC8B2EDFF},
                    {0xD3A0D7FF},
                    {0x91CFB5FF},
                    {0x91CFB5FF},
                    {0xE0BD91FF},
                    {0x96C8DFFF},
                    {0xD3A0D7FF},
                    {0xDCD8E2FF},
                    {0xABA2BDFF},
                    {0xE596A0FF}}},
        .gutter = {0xABA2BDFF},
        .inserted_background = {0x91CFB51C},
        .deleted_background = {0xE596A01C},
        .inserted = {0x91CFB5FF},
        .modified = {0xE0BD91FF},
        .deleted = {0xE596A0FF},
        .untracked = {0xC8B2EDFF},
    },
    // Dark
    {
        .syntax = {{{0xCAA4F4FF},
                    {0xF59BAEFF},
                    {0xA5CE88FF},
                    {0xF3A476FF},
                    {0x8ABCF2FF},
                    {0x74CFC4FF},
                    {0xE4C87FFF},
                    {0xBEBDB5FF},
                    {0xA6A7A0FF},
                    {0xDFABA6FF}}},
        .gutter = {0xA6A7A0FF},
        .inserted_background = {0xB1C2A5FF, 0.12f},
        .deleted_background = {0xDFABA6FF, 0.12f},
        .inserted = {0xB1C2A5FF},
        .modified = {0xCBB78EFF},
        .deleted = {0xDFABA6FF},
        .untracked = {0xB1C2A5FF},
    },
}};

// Light runs the alternate rules and Dark the extended ones; the three between them use the
// standard list.
constexpr std::array<Rules, 5> kRuleFamilies{Rules::Alternate, Rules::Standard, Rules::Standard,
                                             Rules::Standard, Rules::Extended};

// Written RRGGBB without alpha, for rgb() and not rgba(). Palette::workspace repeats the length 8
// as its modulus, so the two must change together.
constexpr std::array<std::uint32_t, 8> kWorkspaceAccents{0x0070D9, 0x1FA368, 0xFF7C5B, 0x884DE6,
                                                         0xFFA641, 0x00AABD, 0xEA4B93, 0x07AAFC};

// Keys are not the labels in lower case: `dark` is the row labelled Dracula, and `zed` the row
// labelled Dark. After a key is changed, JSON holding the old one fails in from_key, whose error
// message lists the five by hand.
constexpr std::array<std::string_view, 5> kKeys{"light", "rosepine", "kanagawa", "dark", "zed"};
constexpr std::array<std::string_view, 5> kLabels{"Light", "Rosé Pine", "Kanagawa", "Dracula",
                                                  "Dark"};

Palette build(Theme theme) {
  const PaletteConstants& k = kPalettes[static_cast<std::size_t>(theme)];
  const CodeConstants& c = kCodes[static_cast<std::size_t>(theme)];
  Palette p;
  p.opacity = 1.0f;
  for (std::size_t i = 0; i < 10; ++i)
    p.surfaces[i] = k.surfaces[i].color();
  p.background = k.background.color();
  p.text_strong = k.text_strong.color();
  p.text = k.text.color();
  p.text_secondary = k.text_secondary.color();
  p.text_muted = k.text_muted.color();
  p.text_faint = k.text_faint.color();
  p.overlay_1 = p.overlay_2 = p.overlay_3 = p.overlay_4 = k.overlay.color();
  p.accent_text = k.accent_text.color();
  p.accent = k.accent.color();
  p.accent_soft = k.accent_soft.color();
  p.on_accent = k.on_accent.color();
  p.danger = k.danger.color();
  p.info = k.info.color();
  p.warning = k.warning.color();
  p.success = k.success.color();
  p.selection = k.selection.color();
  p.text_override = k.text_override.color();
  p.shadow = k.shadow.color();
  p.emphasis = k.emphasis.color();
  p.code.syntax.rules = kRuleFamilies[static_cast<std::size_t>(theme)];
  for (std::size_t i = 0; i < 10; ++i)
    p.code.syntax.colors[i] = c.syntax[i].color();
  p.code.gutter = c.gutter.color();
  p.code.inserted_background = c.inserted_background.color();
  p.code.deleted_background = c.deleted_background.color();
  p.code.inserted = c.inserted.color();
  p.code.modified = c.modified.color();
  p.code.deleted = c.deleted.color();
  p.code.untracked = c.untracked.color();
  return p;
}

// The static is built on the first call, and the language guarantees that this happens once even
// when threads race. It is const afterwards, so readers need no lock.
const std::array<Palette, 5>& palettes() {
  static const std::array<Palette, 5> all{build(Theme::Light), build(Theme::RosePine),
                                          build(Theme::Kanagawa), build(Theme::Dracula),
                                          build(Theme::Dark)};
  return all;
}

// Words a value for the error in theme_from_json, quoting scalars: 7 gives integer `7`. Strings
// have no case because the caller handles them first.
std::string json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Compares exactly, letter case included, so `Light` is refused.
Result<Theme> from_key(std::string_view text) {
  for (Theme theme : kThemes)
    if (key(theme) == text)
      return theme;
  return fail(fmt::format(
      "unknown variant `{}`, expected one of `light`, `rosepine`, `kanagawa`, `dark`, `zed`",
      text));
}

}  // namespace

std::string_view key(Theme theme) {
  return kKeys[static_cast<std::size_t>(theme)];
}
std::string_view label(Theme theme) {
  return kLabels[static_cast<std::size_t>(theme)];
}
// Relies on Light and RosePine holding the two lowest values; a light theme placed later in the
// order would be treated as dark by on_wallpaper.
bool is_light(Theme theme) {
  return static_cast<std::uint8_t>(theme) <= 1;
}

// Returns a copy, so a caller can alter its palette without touching the cached one.
Palette palette(Theme theme) {
  return palettes()[static_cast<std::size_t>(theme)];
}

Color Palette::workspace(std::uint64_t n) const {
  // Raising 0 to 1 first keeps the unsigned subtraction from wrapping. Numbers past 8 start over:
  // n = 9 gives (9 - 1) % 8 = 0, the same colour as n = 1.
  std::size_t i = static_cast<std::size_t>((std::max<std::uint64_t>(n, 1) - 1) % 8);
  Color c = rgb(kWorkspaceAccents[i]);
  // Only lightness moves; hue and saturation stay. 0x0070D9 has l of about 0.426, which a dark
  // background lifts to 0.68 and a light one lowers to 0.42.
  c.l = background.l < 0.5f ? std::max(c.l, 0.68f) : std::min(c.l, 0.42f);
  return c;
}

// low and high bound the wallpaper's luminance, and o is the opacity of the theme over it, so x *
// (1 - o) + y * o estimates the brightness where the wallpaper has luminance x. The steps depend
// on each other: theme and opacity are settled first, then the palette is assembled, then its
// softer colours are corrected for what shows through.
Adapted on_wallpaper(Theme theme, float low, float high, float o) {
  const Palette p = palette(theme);
  const float y = p.background.luminance();
  Theme effective = theme;
  bool switched = false;
  // Even the brightest spot ends below 0.3, so a light theme gives way to Dark, while a dark one
  // stays with its o unchanged. Light has y = 1: with high = 0.1 and o = 0.2 the mix is 0.08 + 0.2
  // = 0.28, and it switches.
  if (high * (1 - o) + y * o < 0.3f) {
    if (is_light(theme))
      effective = Theme::Dark;
    switched = effective != theme;
  } else if (low * (1 - o) + y * o > 0.84f) {
    // The mirror case: even the darkest spot ends above 0.84, so a dark theme becomes Light.
    if (!is_light(theme))
      effective = Theme::Light;
    switched = effective != theme;
  } else {
    // Here the theme stays and opacity is raised until its own limit holds. Solving low * (1 - o)
    // + y * o = 0.84 for o gives the light formula; the dark one solves high against 0.3. Light
    // with low = 0.2 needs (0.84 - 0.2) / (1 - 0.2) = 0.8. The 0.01 floor keeps the divisor
    // positive when the wallpaper's bound reaches or passes y.
    float r = is_light(theme) ? (0.84f - low) / std::max(y - low, 0.01f)
                              : (high - 0.3f) / std::max(high - y, 0.01f);
    o = std::max(o, r);
  }

  Palette w = p;
  if (switched) {
    w = palette(effective);
    // Surfaces 0 to 4 and the accent colours remain those of the requested theme; text, background
    // and the other surfaces come from the effective one.
    for (std::size_t i = 0; i < 5; ++i)
      w.surfaces[i] = p.surfaces[i];
    w.accent_text = p.accent_text;
    w.accent = p.accent;
    w.accent_soft = p.accent_soft;
    w.on_accent = p.on_accent;
    // The kept accent belongs to a theme of the opposite brightness, so its lightness is bounded
    // for the new one. RosePine's 0x904341, with l of about 0.41, rises to 0.77 under Dark.
    w.accent_text.l =
        is_light(effective) ? std::min(w.accent_text.l, 0.32f) : std::max(w.accent_text.l, 0.77f);
    w.emphasis = w.text;
  }
  // The ratio above can exceed 1, so o is clamped before it serves as a mixing weight.
  const float opacity = std::clamp(o, 0.0f, 1.0f);
  w.opacity = opacity;

  if (w.background.l > 0.5f) {
    // The more the wallpaper shows, the closer the softer texts move to the main text: opacity 0.5
    // mixes in 0.5 * 0.48 = 0.24. At opacity 1 the alpha is 0 and blend returns its base
    // unchanged.
    Color c = w.text.opacity((1 - opacity) * 0.48f);
    w.text_secondary = blend(w.text_secondary, c);
    w.text_muted = blend(w.text_muted, c);
  }
  if (opacity < 1) {
    if (!is_light(effective)) {
      // Dark themes mix in text_strong instead and also move text_faint; opacity 0.5 gives 0.5 *
      // 0.44 = 0.22.
      Color c = w.text_strong.opacity((1 - opacity) * 0.44f);
      w.text_secondary = blend(w.text_secondary, c);
      w.text_muted = blend(w.text_muted, c);
      w.text_faint = blend(w.text_faint, c);
    }
    const float k = 1 - opacity;
    // Needs the final accent_text, so it follows the lightness bound above. At opacity 0.5 the
    // tints weigh 0.1, 0.035 and 0.03, and blend leaves the alpha of each surface as it was.
    w.surfaces[kSelected] = blend(w.surfaces[kSelected], w.accent_text.opacity(k * 0.2f));
    w.surfaces[kHover] = blend(w.surfaces[kHover], w.accent_text.opacity(k * 0.07f));
    w.surfaces[kButton] = blend(w.surfaces[kButton], w.accent_text.opacity(k * 0.06f));
    w.overlay_1 = w.overlay_2 = w.overlay_3 = w.overlay_4 = Color{};
  }
  return {effective, w};
}

Palette palette_in_use(Theme theme, bool wallpaper_shown, float low, float high,
                       std::uint8_t transparency) {
  if (!wallpaper_shown)
    return palette(theme);
  // A percentage, with larger values counted as 100 so that o cannot go negative: 30 gives 0.7.
  // on_wallpaper may raise this opacity or switch the theme, and only the palette is returned.
  float o = 1.0f - static_cast<float>(std::min<std::uint8_t>(transparency, 100)) / 100.0f;
  return on_wallpaper(theme, low, high, o).palette;
}

// Matches the exact spelling, capital included. An unknown key gives nullopt, not a default
// number, so the caller must handle that case.
std::optional<std::uint64_t> provider_accent(std::string_view provider_key) {
  if (provider_key == "Codex")
    return 1;
  if (provider_key == "Claude")
    return 2;
  if (provider_key == "Cursor")
    return 3;
  if (provider_key == "Antigravity")
    return 4;
  return std::nullopt;
}

nlohmann::json to_json(Theme theme) {
  return std::string(key(theme));
}

Result<Theme> theme_from_json(const nlohmann::json& value) {
  if (value.is_string())
    return from_key(value.get_ref<const std::string&>());
  // A map with one entry whose value is null is read by its key: {"kanagawa": null} gives
  // Kanagawa. The size test must come before begin(), which has no element to refer to in an empty
  // map.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return from_key(value.begin().key());
  return fail(fmt::format("invalid type: {}, expected string or map", json_kind(value)));
}

}  // namespace quorvel::theme
