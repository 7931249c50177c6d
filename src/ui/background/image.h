#pragma once

#include <QImage>

// Pixel operations of our own on 8-bit RGBA pictures (QImage::Format_RGBA8888). Any thread.
namespace quorvel::background {

// The size that fits `width` × `height` into `bound` × `bound` keeping the aspect ratio (each
// side rounded, at least 1).
QSize fit_within(QSize size, int bound);

// Scales down by averaging: every source pixel contributes to exactly one target pixel.
QImage thumbnail(const QImage& picture, QSize target);

// A Gaussian blur of standard deviation `sigma` approximated by three box blurs; edges repeat.
QImage fast_blur(const QImage& picture, float sigma);

}  // namespace quorvel::background
