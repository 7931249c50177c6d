/*
 * Turns pointer positions and key presses into slider values and writes them into a caller's
 * SliderValues. value_at and after_key only propose a value; set_slider holds it to the range in
 * kSliders and stores it through the reference that setting returns.
 */
#include "ui/widgets/slider_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorvel::widgets {

std::uint8_t& setting(SliderValues& values, Slider slider) {
  switch (slider) {
    case kTransparency:
      return values.transparency;
    case kBlur:
      return values.blur;
    case kSize:
      return values.font_size;
    case kComfortableWidth:
      break;
  }
  return values.comfortable_width_percent;
}

std::uint8_t clamped(Slider slider, std::uint8_t value) {
  const SliderInfo& info = kSliders[slider];
  return std::clamp(value, info.minimum, info.maximum);
}

std::string value_text(Slider slider, std::uint8_t value) {
  return fmt::format("{}{}", clamped(slider, value), kSliders[slider].unit);
}

bool set_slider(SliderValues& values, Slider slider, std::uint8_t value) {
  std::uint8_t& stored = setting(values, slider);
  std::uint8_t next = clamped(slider, value);
  // A stored font_size of 30 counts as 20 here, so asking for 20 reports no change and leaves the
  // 30 in place.
  if (next == clamped(slider, stored))
    return false;
  stored = next;
  return true;
}

std::uint8_t value_at(Slider slider, float x, float rail_x, float rail_width) {
  const SliderInfo& info = kSliders[slider];
  // A rail without width yields the minimum instead of dividing by zero.
  float f = rail_width > 0 ? std::clamp((x - rail_x) / rail_width, 0.0f, 1.0f) : 0.0f;
  // Comfortable width at a quarter of the rail: 50 + 0.25 * 50 = 62.5, which rounds to 63.
  float value = std::round(info.minimum + f * (info.maximum - info.minimum));
  return static_cast<std::uint8_t>(std::min(value, 255.0f));
}

std::uint8_t after_key(Slider slider, std::uint8_t value, SliderKey key, bool shift) {
  const SliderInfo& info = kSliders[slider];
  const int step = shift ? 10 : 1;
  switch (key) {
    case SliderKey::Right:
    case SliderKey::Up:
      return static_cast<std::uint8_t>(std::min(value + step, 255));
    case SliderKey::Left:
    case SliderKey::Down:
      // The slider's minimum is not applied here: Size 14 with shift gives 4, which set_slider
      // raises to 11.
      return value < step ? 0 : static_cast<std::uint8_t>(value - step);
    case SliderKey::Home:
      return info.minimum;
    case SliderKey::End:
      break;
  }
  return info.maximum;
}

}  // namespace quorvel::widgets
