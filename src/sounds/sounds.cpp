/*
 * Turns a sound preference into a file path and hands such a path to a command-line player.
 * sound_file resolves the setting and calls write_builtin for the two generated sounds, because
 * the player opens a file and cannot take bytes from memory. import makes the copy of a picked
 * file, and name() gives that copy its stem. play looks the player up anew on each call and then
 * waits for it to end. The functions share no state: paths and errors travel in their results.
 */
#include "sounds/sounds.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/install.h"
#include "environment/environment.h"

namespace quorvel::sounds {

namespace fs = std::filesystem;

std::string_view name(SoundEvent event) {
  return event == SoundEvent::Completed ? "completed" : "needs-you";
}

Result<fs::path> write_builtin(const fs::path& folder, std::string_view file_name,
                               std::span<const std::uint8_t> bytes) {
  const fs::path target = folder / file_name;
  std::error_code ec;
  // A missing file sets ec and a partly written one has another size, so both fall through to a
  // fresh write. Only the length is compared, not the bytes.
  if (const auto size = fs::file_size(target, ec); !ec && size == bytes.size())
    return target;
  auto failed = [&](const std::string& why) {
    return fail(Error(fmt::format("Could not prepare the {} sound: {}", file_name, why)));
  };
  // Folders that exist already are no error here.
  fs::create_directories(folder, ec);
  if (ec)
    return failed(ec.message());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next. EIO stands in when errno is 0, which would otherwise read as success.
  out.close();
  if (!out)
    return failed(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return target;
}

Result<std::optional<fs::path>> sound_file(const preferences::Sound& sound,
                                           const std::optional<fs::path>& caches) {
  using Kind = preferences::Sound::Kind;
  switch (sound.kind) {
    case Kind::Off:
      return std::optional<fs::path>();
    case Kind::Ping:
    case Kind::Chime: {
      // Only the built-in sounds need the caches folder; off and custom sounds resolve without
      // one.
      if (!caches)
        return fail(Error("Could not locate a cache folder for sounds"));
      const bool ping = sound.kind == Kind::Ping;
      auto file = write_builtin(*caches / "Quorvel" / "sounds", ping ? "ping.wav" : "chime.wav",
                                ping ? ping_wav() : chime_wav());
      if (!file)
        return fail(file.error());
      return std::optional(*file);
    }
    case Kind::Custom: {
      std::error_code ec;
      // With ec passed, a path that cannot be examined gives false instead of throwing, and is
      // reported like a missing file.
      if (!fs::is_regular_file(sound.custom, ec))
        return fail(Error("Your sound file is missing. Choose it again."));
      return std::optional(sound.custom);
    }
  }
  return std::optional<fs::path>();
}

Result<fs::path> import(const fs::path& source, const fs::path& folder, SoundEvent event) {
  constexpr std::array<std::string_view, 7> kKinds{"wav", "aif", "aiff", "mp3",
                                                   "m4a", "aac", "caf"};
  std::string extension = source.extension().string();
  // extension() keeps its dot: "Bell.WAV" gives ".WAV", then "WAV", then "wav". A name without an
  // extension stays empty and matches no kind.
  if (!extension.empty())
    extension.erase(0, 1);
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!utf8::valid(extension) || std::find(kKinds.begin(), kKinds.end(), extension) == kKinds.end())
    return fail(Error("Choose a WAV, AIFF, MP3, M4A, AAC or CAF sound."));
  // One file per event and extension: a second WAV for the same event replaces the first, while an
  // MP3 lands beside it.
  const fs::path target = folder / fmt::format("{}.{}", name(event), extension);
  auto failed = [](const std::error_code& ec) {
    return fail(Error(fmt::format("Could not copy the sound: {}", ec.message())));
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return failed(ec);
  // The sounds folder holds the user's own files: owner-only, as the data folder is.
  fs::permissions(folder, fs::perms::owner_all, ec);
  // copy_file reports an error when source and target are the same file, so picking the stored
  // copy again has to return before it.
  if (fs::exists(target, ec) && fs::equivalent(source, target, ec))
    return target;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return failed(ec);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
  return target;
}

Result<fs::path> player() {
#ifdef __APPLE__
  return fs::path("/usr/bin/afplay");
#else
  // The order is the preference: the first program found wins.
  for (const std::string_view candidate : {"paplay", "pw-play", "aplay"})
    if (auto found = environment::find_program(candidate))
      return *found;
  return fail(Error("no sound player was found (paplay, pw-play or aplay)"));
#endif
}

Result<> play(const fs::path& file) {
  auto program = player();
  if (!program)
    return fail(std::move(program.error()).context("Could not play the sound"));
  auto finished = core::install::run({*program, {file.string()}, {}});
  if (!finished)
    return fail(std::move(finished.error()).context("Could not play the sound"));
  // The player did start but ended with a failure, so its own error output is the reason given.
  if (finished->status != 0)
    return fail(
        Error(fmt::format("Could not play the sound: {}", utf8::trim(utf8::lossy(finished->err)))));
  return {};
}

}  // namespace quorvel::sounds
