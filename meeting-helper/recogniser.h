#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "output.h"

namespace quorvel::meeting_helper {

struct Word {
  std::string text;
  double start = 0;
  double end = 0;
};

// One result of a recogniser; times are seconds of the audio it was fed.
struct Result {
  std::string text;
  double start = 0;
  double end = 0;
  bool final = false;
  std::vector<Word> words;
};

// Turns 16 kHz mono float audio into results. Called on one thread only, the channel's results
// job; an error ends the channel's transcription.
class Recogniser {
 public:
  virtual ~Recogniser() = default;
  virtual std::expected<void, std::string> feed(std::span<const float> samples,
                                                std::vector<Result>& results) = 0;
  // End of input: the results still held back.
  virtual std::expected<void, std::string> finish(std::vector<Result>& results) = 0;
};

// The locale transcription runs in: English and the C locale use the one model there is.
struct Locale {
  std::string identifier;
  bool supported = false;
};

// From LC_ALL, LC_MESSAGES or LANG, the first that is set and not empty.
Locale current_locale();

// The folder the speech models were installed in when this program was built.
std::filesystem::path model_folder();

// A PocketSphinx decoder over the en-US model in `models`.
std::expected<std::unique_ptr<Recogniser>, Failure> make_pocketsphinx(
    const std::filesystem::path& models);

}  // namespace quorvel::meeting_helper
