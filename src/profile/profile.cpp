/*
 * Keeps one user record as JSON in the preferences folder, with an optional picture beside it.
 * Loading and saving first resolve that folder, and read() and write() are the two halves of the
 * format, so their member names must stay in step. Saving checks the name before it creates the
 * folder and writes the JSON last, so a rejected name or a failed image import leaves the stored
 * JSON as it was.
 */
#include "profile/profile.h"

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "preferences/preferences.h"

namespace quorvel::profile {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxName = 80;
constexpr int kAvatarBound = 256;

}  // namespace

Result<> read(json::Value value, Profile& out) {
  // Clears whatever the caller passed in, so an absent "image" cannot leave an old path behind.
  out = Profile{};
  return json::ObjectReader("Profile")
      .required("name", out.name)
      .optional("image", out.image)
      .read_from(value);
}

void write(json::Writer& out, const Profile& profile) {
  out.begin_object();
  out.member("name", profile.name);
  out.member("image", profile.image);
  out.end_object();
}

Result<Profile> Profile::load() {
  auto folder = preferences::Preferences::folder();
  if (!folder)
    return fail(std::move(folder.error()));
  const fs::path file = *folder / "profile.json";
  auto text = read_if_exists(file);
  if (!text)
    return fail(keep_unreadable(file, text.error()));
  // Two layers: the Result tells of a failed read, the optional inside it of a missing file, which
  // is no error.
  if (!*text)
    return Profile{};
  auto profile = json::parse_as<Profile>(std::move(**text));
  if (!profile)
    return fail(keep_unreadable(file, profile.error()));
  return profile;
}

Result<Profile> Profile::save(std::string_view name, const std::optional<fs::path>& image,
                              const ImageImport& import) {
  auto folder = preferences::Preferences::folder();
  if (!folder)
    return fail(std::move(folder.error()));
  const std::string_view trimmed = utf8::trim(name);
  if (trimmed.empty())
    return fail("Enter your name to continue.");
  if (utf8::length(trimmed) > kMaxName)
    return fail("Use a name with at most 80 characters.");
  if (auto made = create_private_folder(*folder); !made)
    return fail(std::move(made.error()));

  Profile saved{std::string(trimmed), std::nullopt};
  if (image) {
    const fs::path target = *folder / "avatar.png";
    // The stored avatar may be passed back in unchanged; importing it would read and write the
    // same file.
    if (!same_path(*image, target)) {
      if (auto imported = import(*image, target, kAvatarBound); !imported)
        return fail(std::move(imported.error()));
    }
    saved.image = target;
  }
  auto text = json::to_text(saved, json::Style::Pretty);
  if (!text)
    return fail(std::move(text.error()));
  if (auto written = atomic_write(*folder / "profile.json", *text); !written)
    return fail(std::move(written.error()));
  return saved;
}

std::string Profile::initials() const {
  std::string out;
  const auto words = utf8::words(name);
  // Takes at most two words: "ada king lee" gives "AK", and a name without words falls through to
  // "?".
  for (std::size_t i = 0; i < words.size() && i < 2; ++i) {
    std::size_t at = 0;
    utf8::append_upper(out, utf8::next(words[i], at));
  }
  return out.empty() ? "?" : out;
}

}  // namespace quorvel::profile
