#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The square cut of a photo that becomes the avatar, and its resampling. Any thread.
namespace quorvel::crop {

// The avatar's side in pixels, and the preview's side in points.
inline constexpr std::uint32_t kAvatarSide = 256;
inline constexpr float kPreviewSide = 256.0f;
inline constexpr float kMinZoom = 1.0f;
inline constexpr float kMaxZoom = 4.0f;

// 8-bit RGBA pixels, rows `stride` bytes apart.
struct RgbaView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

// 8-bit RGBA pixels, rows packed.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The square being cut, in photo pixels; its side is min(width, height) / zoom, at least 1.
struct CropRegion {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float x = 0;
  float y = 0;
  float zoom = 1;

  // The centred square of the shorter side at zoom 1.
  static CropRegion start(std::uint32_t width, std::uint32_t height);

  float side() const { return side_at(zoom); }
  float side_at(float zoom) const;
  // Keeps the square inside the photo.
  void clamp();
  // Changes the zoom by `delta` within 1..4, keeping the square's centre where it can.
  void zoom_by(float delta);
  // Moves the photo on the preview by (dx, dy) points: the square moves the other way.
  void move_photo(float dx, float dy);

  // The cut resampled to 256 × 256 with a Lanczos filter of radius 3.
  Rgba pixels(const RgbaView& image) const;

  bool operator==(const CropRegion&) const = default;
};

// Resamples `image` to `width` × `height` with a separable Lanczos filter of radius 3.
Rgba lanczos3(const RgbaView& image, std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::crop
