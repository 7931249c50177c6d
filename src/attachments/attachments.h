#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Files the user attaches to a message or drops onto a terminal.
namespace quorvel::attachments {

// The largest pasted image taken, in bytes.
inline constexpr std::size_t kMaxPasteBytes = 33'554'432;
// The longer side of a stored image, in pixels.
inline constexpr int kMaxImageSide = 3840;

// By extension: png, jpg, jpeg, gif, webp in any case. Any thread.
bool is_image(const std::filesystem::path& path);

// Every path single-quoted for a POSIX shell, joined by single spaces; an empty list gives an
// empty text. Fails on the first path that is not valid UTF-8 or holds a control character.
// Any thread.
Result<std::string> quoted_paths(const std::vector<std::filesystem::path>& paths);

// One entry of the clipboard or of a drop, as the UI delivers it.
struct ClipboardEntry {
  enum class Kind { Text, Image, Paths };
  Kind kind = Kind::Text;
  std::string text;
  std::string bytes;  // the encoded image
  std::vector<std::filesystem::path> paths;
};

// Decodes `source`, scales it into the bound and stores it as PNG at `target`; the UI's image
// code, handed in so that this module needs no image library.
using StoreImage = std::function<Result<>(const std::filesystem::path& source,
                                          const std::filesystem::path& target, int bound)>;

// Stores the entry's images in `folder` as "image-<uuid>.png", in order, and gives their paths.
// Reads and writes files: run it off the main thread. Any thread.
Result<std::vector<std::filesystem::path>> import(const ClipboardEntry& entry,
                                                  const std::filesystem::path& folder,
                                                  const StoreImage& store);

// The text typed for an agent that cannot take images: the text, then the image paths.
std::string prompt(std::string_view text, const std::vector<std::filesystem::path>& images);

}  // namespace quorvel::attachments
