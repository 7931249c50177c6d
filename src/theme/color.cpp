/*
 * Converts colours between hue, saturation, lightness and red, green, blue, and composites one
 * over another. Constants enter through rgb or rgba and pass from_rgba to be held as a Color;
 * to_rgba leads back out for luminance, blend and to_rgba8. No state is kept, so calls may come in
 * any order.
 */
#include "theme/color.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quorvel::theme {

namespace {

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

float hue_channel(float p, float q, float t) {
  // The callers pass h shifted by a third of a turn, so for h in 0..1 one step of 1 is enough to
  // bring t back into range.
  if (t < 0)
    t += 1;
  if (t > 1)
    t -= 1;
  if (t < 1.0f / 6)
    return p + (q - p) * 6 * t;
  if (t < 1.0f / 2)
    return q;
  if (t < 2.0f / 3)
    return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

std::uint8_t channel8(float v) {
  float scaled = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f);
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

}  // namespace

Color Color::opacity(float f) const {
  Color c = *this;
  c.a *= std::clamp(f, 0.0f, 1.0f);
  return c;
}

Rgba Color::to_rgba() const {
  if (s == 0)
    return {l, l, l, a};
  float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  float p = 2 * l - q;
  return {hue_channel(p, q, h + 1.0f / 3), hue_channel(p, q, h), hue_channel(p, q, h - 1.0f / 3),
          a};
}

float Color::luminance() const {
  Rgba c = to_rgba();
  return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

bool Color::operator==(const Color& other) const {
  return same_bits(h, other.h) && same_bits(s, other.s) && same_bits(l, other.l) &&
         same_bits(a, other.a);
}

Color from_rgba(Rgba c) {
  float max = std::max({c.r, c.g, c.b});
  float min = std::min({c.r, c.g, c.b});
  float d = max - min;
  float l = (max + min) / 2;
  float s = 0;
  // At l = 0 or 1 the divisor would be zero, so black and white keep s = 0.
  if (l != 0 && l != 1)
    s = l < 0.5f ? d / (2 * l) : d / (2 - 2 * l);
  float h = 0;
  if (d != 0) {
    if (max == c.r) {
      // Negative when blue exceeds green: (1, 0, 0.5) gives -0.5, lifted to 5.5, and 5.5 / 6 is
      // about 0.917.
      h = std::fmod((c.g - c.b) / d, 6.0f);
      if (h < 0)
        h += 6;
      h /= 6;
    } else if (max == c.g) {
      h = ((c.b - c.r) / d + 2) / 6;
    } else {
      h = ((c.r - c.g) / d + 4) / 6;
    }
  }
  return {h, s, l, c.a};
}

Color rgba(std::uint32_t v) {
  return from_rgba(
      {static_cast<float>((v >> 24) & 0xFF) / 255.0f, static_cast<float>((v >> 16) & 0xFF) / 255.0f,
       static_cast<float>((v >> 8) & 0xFF) / 255.0f, static_cast<float>(v & 0xFF) / 255.0f});
}

Color rgb(std::uint32_t v) {
  // The shift drops the top byte of v, and 0xFF fills the alpha byte.
  return rgba((v << 8) | 0xFF);
}

Color blend(Color base, Color top) {
  if (top.a >= 1)
    return top;
  if (top.a <= 0)
    return base;
  Rgba b = base.to_rgba();
  Rgba t = top.to_rgba();
  float k = top.a;
  Color out =
      from_rgba({b.r * (1 - k) + t.r * k, b.g * (1 - k) + t.g * k, b.b * (1 - k) + t.b * k, b.a});
  out.a = base.a;
  return out;
}

Rgba8 to_rgba8(Color color) {
  Rgba c = color.to_rgba();
  return {channel8(c.r), channel8(c.g), channel8(c.b), channel8(c.a)};
}

}  // namespace quorvel::theme
