#pragma once

#include <cstdint>

namespace quorvel::theme {

// Red, green, blue and alpha in 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// Hue, saturation, lightness and alpha, each in 0..1 (hue 1 stands for 360 degrees).
struct Color {
  float h = 0, s = 0, l = 0, a = 0;

  // The same colour with its alpha multiplied by f clamped to 0..1.
  Color opacity(float f) const;
  Rgba to_rgba() const;
  // 0.2126 R + 0.7152 G + 0.0722 B of the colour's red, green and blue.
  float luminance() const;

  // Bit-for-bit float equality (the floats' total order): equal NaN patterns compare equal,
  // 0 and -0 do not.
  bool operator==(const Color& other) const;
};

Color from_rgba(Rgba rgba);
// A constant written #RRGGBBAA.
Color rgba(std::uint32_t rrggbbaa);
// An opaque constant written #RRGGBB.
Color rgb(std::uint32_t rrggbb);
// Composites `top` over `base`; the result keeps the base's alpha.
Color blend(Color base, Color top);

// Bytes for a consumer that takes 8-bit channels: each channel clamped to 0..1, times 255,
// rounded half away from zero.
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba8&) const = default;
};
Rgba8 to_rgba8(Color color);

}  // namespace quorvel::theme
