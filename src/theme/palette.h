#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "theme/code.h"
#include "theme/color.h"

namespace quorvel::theme {

// The five colour themes. Values 0 and 1 are the light class, 2 to 4 the dark class.
enum class Theme : std::uint8_t { Light = 0, RosePine = 1, Kanagawa = 2, Dracula = 3, Dark = 4 };

inline constexpr std::array<Theme, 5> kThemes{Theme::Light, Theme::RosePine, Theme::Kanagawa,
                                              Theme::Dracula, Theme::Dark};

// The stored key: "light", "rosepine", "kanagawa", "dark" (Dracula) or "zed" (Dark).
std::string_view key(Theme theme);
// The label of the appearance page: "Light", "Rosé Pine", "Kanagawa", "Dracula", "Dark".
std::string_view label(Theme theme);
bool is_light(Theme theme);

// Surface numbers with a role of their own.
enum Surface : std::uint8_t {
  kReading = 0,
  kSidebar = 1,
  kChromeInactive = 2,
  kInspector = 4,
  kButton = 6,
  kSelected = 7,
  kHover = 8,
  kGlassTint = 9,
};

// A theme's colours, a plain value.
struct Palette {
  float opacity = 1.0f;  // of the glass surfaces
  std::array<Color, 10> surfaces{};
  Color background;
  Color text_strong;
  Color text;
  Color text_secondary;
  Color text_muted;
  Color text_faint;
  Color overlay_1;
  Color overlay_2;
  Color overlay_3;
  Color overlay_4;
  Color accent_text;
  Color accent;
  Color accent_soft;
  Color on_accent;
  Color danger;
  Color info;
  Color warning;
  Color success;
  Color selection;
  std::optional<Color> text_override;
  Color shadow;
  Color emphasis;
  Code code;

  // The n-th of the eight workspace accents (0 and 1 both give the first), lightened on a dark
  // background and darkened on a light one.
  Color workspace(std::uint64_t n) const;

  // `opacity` as a float, every colour bit for bit (see `Color`): a view that caches rows
  // measures again when this differs.
  bool operator==(const Palette&) const = default;
};

Palette palette(Theme theme);

struct Adapted {
  Theme theme;  // the effective theme, also what new terminal views take
  Palette palette;
};

// The palette to draw with over a wallpaper whose darkest and brightest tones are `low` and
// `high` (luminances in 0..1), with the glass opacity `opacity` (1 − transparency / 100). It may
// switch to the other class of theme to keep text readable.
Adapted on_wallpaper(Theme theme, float low, float high, float opacity);

// The palette every view draws with: adapted while a wallpaper is enabled and its frame loaded,
// else the theme's own. `transparency` is the stored percentage (clamped to 100).
Palette palette_in_use(Theme theme, bool wallpaper_shown, float low, float high,
                       std::uint8_t transparency);

// The accent numbers that the usage page passes to `Palette::workspace`, by provider key.
std::optional<std::uint64_t> provider_accent(std::string_view provider_key);

// A theme as JSON: its stored key as a string. Read from such a string, or from a one-member
// object whose member is a key and whose value is null.
nlohmann::json to_json(Theme theme);
Result<Theme> theme_from_json(const nlohmann::json& value);

}  // namespace quorvel::theme
