#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "preferences/preferences.h"

// The notification sounds: the two built-in ones, the copy of a user's own sound file, and the
// system's command-line player. Errors carry the sentence the Notifications section shows.
namespace quorvel::sounds {

enum class SoundEvent : std::uint8_t { NeedsYou = 0, Completed = 1 };

// "needs-you" or "completed": the event's name in element ids and file names.
std::string_view name(SoundEvent event);

// The built-in sounds as WAV files (PCM, one channel, 16 bits, 44.1 kHz), made once. Any thread.
std::span<const std::uint8_t> ping_wav();
std::span<const std::uint8_t> chime_wav();

// Writes a built-in sound into `folder` as `file_name` unless a file of exactly its size is
// there already; gives the file's path. Fails with "Could not prepare the {file} sound: {}".
Result<std::filesystem::path> write_builtin(const std::filesystem::path& folder,
                                            std::string_view file_name,
                                            std::span<const std::uint8_t> bytes);

// The file to play for `sound`: none for off; the built-in sounds written into
// `<caches>/Quorvel/sounds` (no caches folder: "Could not locate a cache folder for sounds"); a
// custom sound's own path while it is a regular file ("Your sound file is missing. Choose it
// again." otherwise).
Result<std::optional<std::filesystem::path>> sound_file(
    const preferences::Sound& sound, const std::optional<std::filesystem::path>& caches);

// Copies a picked sound file into `folder` as "<event>.<extension in lower case>" (owner-only)
// and gives the copy's path; a pick of that copy itself leaves it as it is. Fails with "Choose a
// WAV, AIFF, MP3, M4A, AAC or CAF sound." or "Could not copy the sound: {}".
Result<std::filesystem::path> import(const std::filesystem::path& source,
                                     const std::filesystem::path& folder, SoundEvent event);

// The player: /usr/bin/afplay on macOS; elsewhere the first of paplay, pw-play and aplay on the
// merged search path. Any thread.
Result<std::filesystem::path> player();

// Plays `file` to its end with the player, blocking the caller. Fails with "Could not play the
// sound: " followed by the reason it could not start, or the player's trimmed error output when
// it ended with a failure. Any thread.
Result<> play(const std::filesystem::path& file);

}  // namespace quorvel::sounds
