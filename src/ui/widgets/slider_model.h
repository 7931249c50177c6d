#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The four sliders of the appearance page: what each edits, its range, and the arithmetic of
// pointer and key changes. Pure; any thread.
namespace quorvel::widgets {

enum Slider : std::uint8_t { kTransparency = 0, kBlur = 1, kSize = 2, kComfortableWidth = 3 };

struct SliderInfo {
  std::string_view label;  // also the element id and accessible label
  std::uint8_t minimum;
  std::uint8_t maximum;
  std::string_view unit;  // "%" or " px"
};
inline constexpr std::array<SliderInfo, 4> kSliders{{
    {"Transparency", 0, 100, "%"},
    {"Blur", 0, 24, " px"},
    {"Size", 11, 20, " px"},
    {"Comfortable width", 50, 100, "%"},
}};

// The four settings the sliders write: `background.transparency`, `background.blur`,
// `font_size` and `comfortable_width_percent`.
struct SliderValues {
  std::uint8_t transparency = 0;
  std::uint8_t blur = 0;
  std::uint8_t font_size = 14;
  std::uint8_t comfortable_width_percent = 100;
  bool operator==(const SliderValues&) const = default;
};

std::uint8_t& setting(SliderValues& values, Slider slider);
std::uint8_t clamped(Slider slider, std::uint8_t value);
// "{}%" or "{} px" of the clamped value.
std::string value_text(Slider slider, std::uint8_t value);

// Stores `value` clamped to the slider's range; false (and nothing stored) when that equals the
// current value clamped the same way.
bool set_slider(SliderValues& values, Slider slider, std::uint8_t value);

// The value under a pointer at `x` over a rail from `rail_x`, `rail_width` wide.
std::uint8_t value_at(Slider slider, float x, float rail_x, float rail_width);

enum class SliderKey { Right, Up, Left, Down, Home, End };
// The value a key asks for from the clamped value `value` (a step of 10 with shift, else 1;
// never below 0).
std::uint8_t after_key(Slider slider, std::uint8_t value, SliderKey key, bool shift);

}  // namespace quorvel::widgets
