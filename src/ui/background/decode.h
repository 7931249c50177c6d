#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <QImage>

#include "base/error.h"

class QIODevice;

// Pictures for the wallpaper, the profile photo and chat attachments: decoding with its limits,
// and importing a copy into the data folder. Any thread.
namespace quorvel::background {

// Decoded pixel data above this many bytes is refused before any pixel is decoded.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// What the first bytes say a picture is (or, when they say nothing, the name's extension).
enum class Format { Png, Jpeg, Gif, WebP, Other, Unknown };
Format sniff(const QByteArray& head, const std::string& name);

// The bytes a decoder of `container` reports for a picture of `size` whose pixels Qt would give
// as `format`: its own channels, 8 or 16 bits each.
std::uint64_t decoded_bytes(QSize size, QImage::Format format, Format container);

// Decodes a PNG, JPEG, GIF or WebP picture into 8-bit RGBA, upright as its EXIF orientation
// says. `name` is only used in messages.
Result<QImage> decode(QIODevice& reader, const std::string& name);

// Opens and decodes a file; messages name it by its path.
Result<QImage> load(const std::filesystem::path& path);

// Decodes `source`, scales it to fit `bound` × `bound`, stores it as PNG at `target` through
// "<target stem>.partial" and a rename, and gives the scaled picture.
Result<QImage> import(const std::filesystem::path& source, const std::filesystem::path& target,
                      int bound);

}  // namespace quorvel::background
