#pragma once

#include <QImage>

#include "base/error.h"

namespace quorvel::background {

// The darkest and brightest tones of a picture, luminances in 0..1.
struct Brightness {
  float low = 0;
  float high = 0;
  bool operator==(const Brightness&) const = default;
};

// What the window paints: the picture as premultiplied BGRA (QImage::Format_ARGB32_Premultiplied
// on little-endian machines), shared and reference-counted. Any thread.
QImage frame(const QImage& picture);

struct Frames {
  QImage full;   // the whole picture, blurred as the settings ask
  QImage glass;  // at most 512 pixels on its longer side, blurred further, for glass panels
  Brightness brightness;
};

// Builds the two frames and the tones. `blur` spreads over about that many points of a screen
// whose longer side is `extent` points, however large the picture is. Any thread; slow.
Frames wallpaper(const QImage& picture, float blur, float extent);

// About the 2nd and 98th percentiles of 1024 samples' luma (transparent pixels count as dark).
Brightness brightness(const QImage& picture);

// The built-in wallpaper, a calm night-to-dawn landscape of 3840 × 2160, drawn by our own code
// (its name in messages is "mnfd.png"). Any thread; takes a fraction of a second.
Result<QImage> midnight_forest_dawn();

// The product logo as a frame, drawn anew for each caller (the window's label keeps it). Main
// thread.
QImage logo();

}  // namespace quorvel::background
