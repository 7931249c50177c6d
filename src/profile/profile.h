#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::profile {

// Decodes the picture at `source`, scales it to fit `bound` × `bound`, and stores it as PNG at
// `target` (the UI passes the wallpaper's image import, which needs the image library).
using ImageImport = std::function<Result<>(const std::filesystem::path& source,
                                           const std::filesystem::path& target, int bound)>;

// The user's display name and photo: `profile.json` and `avatar.png` in the data folder.
struct Profile {
  std::string name;
  std::optional<std::filesystem::path> image;

  // The stored profile; the empty one when there is no `profile.json`. A file that cannot be read
  // or decoded is set aside first and the error names the kept copy. Main thread.
  static Result<Profile> load();
  // Checks and stores a new name and photo (`image`: the picture to use, or the current
  // `avatar.png`; none for no photo) and gives the stored record. Background thread.
  static Result<Profile> save(std::string_view name,
                              const std::optional<std::filesystem::path>& image,
                              const ImageImport& import);
  // The avatar placeholder: the upper-cased first characters of the first two words, or "?".
  std::string initials() const;

  bool operator==(const Profile&) const = default;
};

// `name` is required; `image` may be missing or null.
Result<> read(json::Value value, Profile& out);
void write(json::Writer& out, const Profile& profile);

}  // namespace quorvel::profile
