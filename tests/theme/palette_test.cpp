/*
 * Pins the names, colours and wallpaper behaviour of the themes with GoogleTest. The cases share
 * no state, so they can run in any order. Palette colours are held as HSL floats, so single
 * colours are often checked after conversion to 8-bit RGBA or within a tolerance, while whole
 * palettes are compared exactly. The wallpaper cases pass a low tone, a high tone and an opacity,
 * and check both the theme that results and which parts of the user's own palette survive.
 */
#include "theme/palette.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::theme {
namespace {

// Unpacks 0xRRGGBBAA from the highest byte down; each cast keeps the low 8 bits of the shifted
// value, so 0x6E6A8614 becomes {0x6E, 0x6A, 0x86, 0x14}.
Rgba8 bytes(std::uint32_t rrggbbaa) {
  return {static_cast<std::uint8_t>(rrggbbaa >> 24), static_cast<std::uint8_t>(rrggbbaa >> 16),
          static_cast<std::uint8_t>(rrggbbaa >> 8), static_cast<std::uint8_t>(rrggbbaa)};
}

TEST(Theme, KeysLabelsAndClasses) {
  struct Row {
    Theme theme;
    std::string_view key, label;
    bool light;
  };
  // The key does not follow the enumerator: Dracula is `dark` and Dark is `zed`. Swapping the two
  // would make existing JSON load the other theme.
  for (const Row& row :
       {Row{Theme::Light, "light", "Light", true},
        Row{Theme::RosePine, "rosepine", "Rosé Pine", true},
        Row{Theme::Kanagawa, "kanagawa", "Kanagawa", false},
        Row{Theme::Dracula, "dark", "Dracula", false}, Row{Theme::Dark, "zed", "Dark", false}}) {
    EXPECT_EQ(key(row.theme), row.key);
    EXPECT_EQ(label(row.theme), row.label);
    EXPECT_EQ(is_light(row.theme), row.light);
    EXPECT_EQ(to_json(row.theme), nlohmann::json(row.key));
    EXPECT_EQ(theme_from_json(nlohmann::json(row.key)).value(), row.theme);
    // A theme is also accepted as an object whose single member has the key as its name and null
    // as its value.
    EXPECT_EQ(theme_from_json(nlohmann::json::object({{row.key, nullptr}})).value(), row.theme);
  }
}

TEST(Theme, OnlyKeysAreRead) {
  // The first three are valid labels, which shows that labels are not accepted and that case
  // matters: `Light` fails where `light` works.
  for (const char* text : {"Dracula", "Dark", "Light", "solarized"}) {
    auto theme = theme_from_json(nlohmann::json(text));
    ASSERT_FALSE(theme) << text;
    EXPECT_EQ(theme.error().message(),
              std::string("unknown variant `") + text +
                  "`, expected one of `light`, `rosepine`, `kanagawa`, `dark`, `zed`");
  }
  EXPECT_EQ(theme_from_json(nlohmann::json(4)).error().message(),
            "invalid type: integer `4`, expected string or map");
  // The object form fails when its value is not null, and also when it holds two keys, even if
  // both are valid.
  EXPECT_FALSE(theme_from_json(nlohmann::json::object({{"zed", 1}})));
  EXPECT_FALSE(theme_from_json(nlohmann::json::object({{"zed", nullptr}, {"light", nullptr}})));
}

TEST(Color, ConvertsConstantsToHslAndBack) {
  Color blue = rgb(0x0070D9);
  // Hue is stored as a fraction of a turn, hence the factor 360. For 0, 112, 217 the hue is (4 -
  // 112/217) * 60, about 209 degrees, and the lightness is 217 / 2 / 255, about 0.4255.
  EXPECT_NEAR(blue.h * 360, 209.0, 0.1);
  EXPECT_NEAR(blue.s, 1.0, 1e-6);
  EXPECT_NEAR(blue.l, 0.4255, 1e-3);
  EXPECT_EQ(to_rgba8(blue), bytes(0x0070D9FF));
  Color grey = rgba(0x6E6A8614);
  EXPECT_EQ(to_rgba8(grey), bytes(0x6E6A8614));
  EXPECT_EQ(rgb(0xFFFFFF).s, 0.0f);  // lightness 1: no saturation
  EXPECT_EQ(rgb(0x000000).l, 0.0f);
  EXPECT_NEAR(rgb(0x286983).opacity(0.9f).a, 0.9f, 1e-6);
  // An opacity above 1 is clamped, so alpha stays in range.
  EXPECT_EQ(rgb(0x286983).opacity(2.0f).a, 1.0f);
}

TEST(Color, BlendCompositesAndKeepsTheBaseAlpha) {
  Color base = rgba(0xFFFFFF80);
  // An opaque top layer replaces the base, alpha included, and a fully transparent one leaves it
  // as it was. Between the two, the colour mixes but the base's alpha stays.
  EXPECT_EQ(blend(base, rgb(0x000000)), rgb(0x000000));
  EXPECT_EQ(blend(base, rgba(0x00000000)), base);
  Color half = blend(base, rgb(0x000000).opacity(0.5f));
  EXPECT_NEAR(half.l, 0.5f, 1e-6);
  EXPECT_EQ(half.a, base.a);
}

TEST(Palette, SpotChecksAcrossTheThemes) {
  struct Row {
    Theme theme;
    // A plain function pointer is enough because the lambdas below capture nothing.
    Color (*field)(const Palette&);
    std::uint32_t expected;
  };
  auto text = [](const Palette& p) { return p.text; };
  auto surface7 = [](const Palette& p) { return p.surfaces[7]; };
  auto soft = [](const Palette& p) { return p.accent_soft; };
  auto shadow = [](const Palette& p) { return p.shadow; };
  auto untracked = [](const Palette& p) { return p.code.untracked; };
  auto inserted_bg = [](const Palette& p) { return p.code.inserted_background; };
  auto string = [](const Palette& p) { return p.code.syntax.colors[kString]; };
  for (const Row& row : {
           Row{Theme::Light, text, 0x030303FF}, Row{Theme::Light, soft, 0xF05252FF},
           Row{Theme::Light, string, 0x526A0BFF}, Row{Theme::RosePine, surface7, 0x6E6A8614},
           Row{Theme::RosePine, soft, 0x286983E6},  // at 0.9
           Row{Theme::RosePine, untracked, 0x954E00FF}, Row{Theme::Kanagawa, shadow, 0x000000CC},
           Row{Theme::Kanagawa, inserted_bg, 0x2B3328FF}, Row{Theme::Dracula, text, 0xDCD8E2FF},
           Row{Theme::Dracula, [](const Palette& p) { return p.surfaces[5]; }, 0x24212DFF},
           Row{Theme::Dark, text, 0xC9C6BDFF}, Row{Theme::Dark, soft, 0xDFBA99E0},  // at 0.88
           Row{Theme::Dark, inserted_bg, 0xB1C2A51F},                               // at 0.12
       }) {
    // Comparing bytes absorbs float error from the HSL round trip. It also fixes the rounding of
    // alpha: 0.88 * 255 = 224.4 gives 0xE0, and 0.12 * 255 = 30.6 gives 0x1F.
    EXPECT_EQ(to_rgba8(row.field(palette(row.theme))), bytes(row.expected))
        << key(row.theme) << " " << std::hex << row.expected;
  }
  for (Theme theme : kThemes) {
    Palette p = palette(theme);
    EXPECT_EQ(p.opacity, 1.0f);
    EXPECT_EQ(p.text_override, p.text);
    EXPECT_EQ(to_rgba8(p.info), bytes(0x0070D9FF));
    EXPECT_EQ(p.overlay_2.a, 0.0f);
  }
}

TEST(Palette, EqualityIsBitForBit) {
  // Covers both directions: a theme's palette equals itself, and no two themes share one.
  for (Theme a : kThemes)
    for (Theme b : kThemes)
      EXPECT_EQ(palette(a) == palette(b), a == b);
  Palette p = palette(Theme::Dark);
  Palette q = p;
  // Ordinary float comparison calls -0.0 and 0.0 equal and NaN unequal to itself. Palette equality
  // must do the opposite in both cases, because it looks at the bits.
  q.text.h = -0.0f;
  p.text.h = 0.0f;
  EXPECT_NE(p, q);
  p.text.h = q.text.h = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(p, q);
  q.text_override.reset();
  EXPECT_NE(p, q);
}

TEST(Palette, WorkspaceAccents) {
  for (Theme theme : kThemes) {
    Palette p = palette(theme);
    // Indices 0 and 9 both resolve to accent 1, so an index outside the accents still gives a
    // usable colour.
    EXPECT_EQ(p.workspace(0), p.workspace(1));
    EXPECT_EQ(p.workspace(9), p.workspace(1));
    EXPECT_NE(p.workspace(2), p.workspace(1));
    // The Codex swatch: #0070D9, only its lightness adjusted.
    Color codex = p.workspace(*provider_accent("Codex"));
    Color raw = rgb(0x0070D9);
    EXPECT_EQ(codex.h, raw.h);
    EXPECT_EQ(codex.s, raw.s);
    EXPECT_FLOAT_EQ(codex.l, is_light(theme) ? 0.42f : 0.68f) << key(theme);
  }
  // The result is an optional, so these comparisons also fail when a provider has no accent.
  EXPECT_EQ(provider_accent("Cursor"), 3u);
  EXPECT_EQ(provider_accent("Claude"), 2u);
  EXPECT_EQ(provider_accent("Antigravity"), 4u);
}

TEST(OnWallpaper, OpaqueGlassKeepsThePlainPalette) {
  for (Theme theme : kThemes)
    for (auto [low, high] :
         {std::pair{0.0f, 0.05f}, std::pair{0.2f, 0.7f}, std::pair{0.95f, 1.0f}}) {
      // At opacity 1 the picture cannot show through, so its tones must not change any part of the
      // palette.
      Adapted adapted = on_wallpaper(theme, low, high, 1.0f);
      EXPECT_EQ(adapted.theme, theme);
      EXPECT_EQ(adapted.palette, palette(theme)) << key(theme) << " " << low << " " << high;
    }
}

TEST(OnWallpaper, LightThemeOverADarkPictureTurnsDark) {
  for (Theme theme : {Theme::Light, Theme::RosePine}) {
    Palette own = palette(theme);
    Adapted adapted = on_wallpaper(theme, 0.02f, 0.1f, 0.0f);
    EXPECT_EQ(adapted.theme, Theme::Dark);
    const Palette& w = adapted.palette;
    // The first five surfaces and the accents stay the user's own; text comes from the dark theme,
    // and the accent text keeps its hue but is lightened to be readable on a dark picture.
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(w.surfaces[i], own.surfaces[i]);
    EXPECT_EQ(w.accent, own.accent);
    EXPECT_EQ(w.accent_soft, own.accent_soft);
    EXPECT_EQ(w.on_accent, own.on_accent);
    EXPECT_EQ(w.accent_text.h, own.accent_text.h);
    EXPECT_GE(w.accent_text.l, 0.77f);
    EXPECT_EQ(w.emphasis, w.text);
    EXPECT_EQ(w.text, palette(Theme::Dark).text);
    EXPECT_EQ(w.opacity, 0.0f);
  }
}

TEST(OnWallpaper, DarkThemeOverABrightPictureTurnsLight) {
  Adapted adapted = on_wallpaper(Theme::Kanagawa, 0.98f, 1.0f, 0.1f);
  EXPECT_EQ(adapted.theme, Theme::Light);
  EXPECT_LE(adapted.palette.accent_text.l, 0.32f);
  EXPECT_EQ(adapted.palette.surfaces[0], palette(Theme::Kanagawa).surfaces[0]);
}

TEST(OnWallpaper, MiddleTonesRaiseTheOpacityAndTint) {
  // Dracula over a bright picture: the opacity rises to r = (high - 0.3) / (high - Y).
  Adapted raised = on_wallpaper(Theme::Dracula, 0.5f, 0.9f, 0.3f);
  float y = palette(Theme::Dracula).background.luminance();
  EXPECT_EQ(raised.theme, Theme::Dracula);
  // This is the opacity at which background and picture mix to 0.3: r * y + (1 - r) * high = 0.3.
  // If y were 0.1, r would be 0.6 / 0.8 = 0.75, and 0.075 + 0.225 = 0.3.
  EXPECT_FLOAT_EQ(raised.palette.opacity, (0.9f - 0.3f) / (0.9f - y));
  // A light theme whose picture is darker than its background but not dark enough to switch.
  EXPECT_LE(on_wallpaper(Theme::Light, 0.0f, 0.5f, 0.9f).palette.opacity, 1.0f);
  // A mid-dark picture under a dark theme: the opacity rises from 0.2 but stays translucent.
  Adapted tinted = on_wallpaper(Theme::Dark, 0.1f, 0.4f, 0.2f);
  EXPECT_EQ(tinted.theme, Theme::Dark);
  EXPECT_GT(tinted.palette.opacity, 0.2f);
  EXPECT_LT(tinted.palette.opacity, 1.0f);
  EXPECT_NE(tinted.palette.surfaces[kSelected], palette(Theme::Dark).surfaces[kSelected]);
  EXPECT_NE(tinted.palette.text_muted, palette(Theme::Dark).text_muted);
}

TEST(OnWallpaper, FullTransparencyFollowsThePictureAlone) {
  // o = 0: the dark mix is the high tone itself.
  EXPECT_EQ(on_wallpaper(Theme::Light, 0.1f, 0.29f, 0.0f).theme, Theme::Dark);
  // Together with the case above, this brackets the switch point at 0.3: a high tone of 0.29 turns
  // the light theme dark, 0.31 does not.
  EXPECT_EQ(on_wallpaper(Theme::Light, 0.1f, 0.31f, 0.0f).theme, Theme::Light);
  EXPECT_EQ(on_wallpaper(Theme::Dark, 0.85f, 0.9f, 0.0f).theme, Theme::Light);
  // The last argument runs opposite to opacity: 150 gives the same palette as opacity 0. With the
  // flag off, the picture and that argument have no effect.
  EXPECT_EQ(palette_in_use(Theme::Light, true, 0.1f, 0.29f, 150),
            on_wallpaper(Theme::Light, 0.1f, 0.29f, 0.0f).palette);
  EXPECT_EQ(palette_in_use(Theme::Light, false, 0.1f, 0.29f, 150), palette(Theme::Light));
}

}  // namespace
}  // namespace quorvel::theme
