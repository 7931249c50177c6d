/*
 * Turns float samples at 16 kHz into timed text with PocketSphinx, and reads the user's language
 * from the environment. feed converts each buffer, hands it to the decoder and follows its voice
 * detection: provisional results come while speech lasts, and end_utterance builds the final one
 * from the decoder's word segments. finish closes whatever is still open. Nothing here locks, so
 * calls to feed and finish on one recogniser must not overlap.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <cmn.h>
#include <feat.h>
#include <fmt/format.h>
#include <pocketsphinx.h>

#include "recogniser.h"

namespace quorvel::meeting_helper {
namespace {

// PocketSphinx counts 100 frames a second.
constexpr double frame_seconds = 0.01;
// One frame of 0.01 s at 16000 samples a second.
constexpr std::size_t samples_per_frame = 160;
// A provisional result for about every half second of speech.
constexpr std::size_t partial_samples = 8000;

// Markers such as <sil>, [NOISE] and ++NOISE++ stand among the decoder's words but were not
// spoken. The empty check comes first because front needs at least one character.
bool is_filler(std::string_view word) {
  return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "and(2)" is the second pronunciation of "and".
std::string plain(std::string_view word) {
  if (word.ends_with(')')) {
    // A bracket at position 0 is left alone, so the result is never empty for a word that wasn't.
    if (auto open = word.rfind('('); open != std::string_view::npos && open > 0) {
      word = word.substr(0, open);
    }
  }
  return std::string(word);
}

// Owns the decoder and its configuration and frees both. `started_` says that the decoder has an
// open utterance, silence included; `in_utterance_` says that speech was heard in it.
class PocketSphinx final : public Recogniser {
 public:
  PocketSphinx(ps_decoder_t* decoder, cmd_ln_t* config) : decoder_(decoder), config_(config) {}
  ~PocketSphinx() override {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }

  std::expected<void, std::string> feed(std::span<const float> samples,
                                        std::vector<Result>& results) override {
    if (!started_) {
      if (ps_start_utt(decoder_) < 0) {
        return std::unexpected("the decoder didn't start");
      }
      started_ = true;
    }
    pcm_.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Clamped first, since a sample beyond full scale wouldn't fit 16 bits: 1.5 becomes 32767.
      const float s = std::clamp(samples[i], -1.0f, 1.0f);
      pcm_[i] = static_cast<int16>(s * 32767.0f);
    }
    // The two flags ask for the search to run now and say that more audio of the same utterance
    // may follow.
    if (ps_process_raw(decoder_, pcm_.data(), pcm_.size(), FALSE, FALSE) < 0) {
      return std::unexpected("the decoder couldn't process audio");
    }
    total_ += samples.size();
    const bool speech = ps_get_in_speech(decoder_) != 0;
    if (speech && !in_utterance_) {
      in_utterance_ = true;
      remember_normalisation();
      since_partial_ = 0;
      // Silence before an utterance never reaches the search, so its frame 0 lies as many
      // frames before now as the search has seen.
      const auto searched = static_cast<std::size_t>(std::max(ps_get_n_frames(decoder_), 0));
      // With 48000 samples fed, now is frame 300; if the search has seen 20 frames, the utterance
      // began at frame 280, or 2.8 s. The comparison keeps the unsigned subtraction from wrapping.
      const std::size_t now_frames = total_ / samples_per_frame;
      base_ = (now_frames > searched ? now_frames - searched : 0) * frame_seconds;
    } else if (speech) {
      since_partial_ += samples.size();
      // The buffer that opened the utterance isn't counted: with buffers of 1600 samples, the
      // fifth one after it brings the first partial.
      if (since_partial_ >= partial_samples) {
        since_partial_ = 0;
        int32 score = 0;
        const char* hyp = ps_get_hyp(decoder_, &score);
        Result partial{.text = hyp ? hyp : "",
                       .start = base_,
                       .end = static_cast<double>(total_) / 16000,
                       .final = false};
        results.push_back(std::move(partial));
        provisional_ = true;
      }
    } else if (in_utterance_) {
      if (auto ended = end_utterance(results); !ended) {
        return ended;
      }
      // Opened again at once, so the next buffer finds a decoder that is ready. It has to follow
      // end_utterance, which still reads the words of the old utterance.
      if (ps_start_utt(decoder_) < 0) {
        return std::unexpected("the decoder didn't start");
      }
    }
    return {};
  }

  std::expected<void, std::string> finish(std::vector<Result>& results) override {
    if (!started_) {
      return {};
    }
    // Cleared first, so a second finish does nothing and a later feed opens a new utterance.
    // `total_` is kept, so times go on from where they were.
    started_ = false;
    if (in_utterance_) {
      return end_utterance(results);
    }
    ps_end_utt(decoder_);
    return {};
  }

 private:
  std::expected<void, std::string> end_utterance(std::vector<Result>& results) {
    in_utterance_ = false;
    if (ps_end_utt(decoder_) < 0) {
      return std::unexpected("the decoder couldn't end an utterance");
    }
    // The times of a result without words; words replace them below.
    Result final{.start = base_, .end = static_cast<double>(total_) / 16000, .final = true};
    for (ps_seg_t* seg = ps_seg_iter(decoder_); seg != nullptr; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      if (word == nullptr || is_filler(word)) {
        continue;
      }
      int start = 0;
      int end = 0;
      // The end frame is the word's last one, hence the + 1: frames 280 to 309 give 2.8 s to 3.1
      // s.
      ps_seg_frames(seg, &start, &end);
      // Segment frames count from the start of the stream, silence included.
      final.words.push_back({plain(word), start * frame_seconds, (end + 1) * frame_seconds});
    }
    for (const auto& word : final.words) {
      final.text += final.text.empty() ? word.text : " " + word.text;
    }
    if (!final.words.empty()) {
      final.start = final.words.front().start;
      final.end = final.words.back().end;
    }
    // Noise the voice detection took for speech must not move the cepstral mean that the next
    // real utterance is normalised with: after a stretch of faint noise that spoils it.
    if (final.words.empty()) {
      restore_normalisation();
    }
    // Noise that gave no words leaves nothing to say, unless a provisional line has to be
    // taken back.
    if (!final.words.empty() || provisional_) {
      results.push_back(std::move(final));
    }
    provisional_ = false;
    return {};
  }

  cmn_t* normalisation() {
    feat_t* features = ps_get_feat(decoder_);
    return features != nullptr ? features->cmn_struct : nullptr;
  }
  void remember_normalisation() {
    if (cmn_t* cmn = normalisation()) {
      mean_.resize(static_cast<std::size_t>(cmn->veclen));
      cmn_live_get(cmn, mean_.data());
    }
  }
  void restore_normalisation() {
    cmn_t* cmn = normalisation();
    // The sizes differ when no mean was remembered, and then the decoder keeps the one it has.
    if (cmn != nullptr && mean_.size() == static_cast<std::size_t>(cmn->veclen)) {
      cmn_live_set(cmn, mean_.data());
    }
  }

  ps_decoder_t* decoder_;
  cmd_ln_t* config_;
  std::vector<mfcc_t> mean_;
  std::vector<int16> pcm_;
  bool started_ = false;
  bool in_utterance_ = false;
  bool provisional_ = false;
  // Samples fed since the recogniser was made; the clock for result times.
  std::size_t total_ = 0;
  std::size_t since_partial_ = 0;
  double base_ = 0;
};

// Drops the encoding and the modifier: de_DE.UTF-8 becomes de_DE.
std::string language_identifier(std::string value) {
  if (auto at = value.find_first_of(".@"); at != std::string::npos) {
    value.erase(at);
  }
  return value;
}

}  // namespace

Locale current_locale() {
  std::string value;
  // In POSIX order of precedence; a variable set to an empty string counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* set = std::getenv(name); set != nullptr && *set != '\0') {
      value = set;
      break;
    }
  }
  const std::string identifier = language_identifier(value);
  // Every English locale maps to en-US, so en_GB.UTF-8 does too, as do C.UTF-8 and no setting at
  // all. Others keep their own identifier with the flag false.
  if (identifier.empty() || identifier == "C" || identifier == "POSIX" || identifier == "en" ||
      identifier.starts_with("en_") || identifier.starts_with("en-")) {
    return {"en-US", true};
  }
  return {identifier, false};
}

std::filesystem::path model_folder() {
  return QUORVEL_SPEECH_MODELS;
}

std::expected<std::unique_ptr<Recogniser>, Failure> make_pocketsphinx(
    const std::filesystem::path& models) {
  const auto folder = models / "en-us";
  const auto acoustic = folder / "en-us";
  const auto language = folder / "en-us.lm.bin";
  const auto dictionary = folder / "cmudict-en-us.dict";
  std::error_code error;
  // Checked before the decoder is made, so a model that isn't installed gets a message that names
  // the package. With an error code, these calls report failure as false and don't throw.
  if (!std::filesystem::is_directory(acoustic, error) ||
      !std::filesystem::is_regular_file(language, error) ||
      !std::filesystem::is_regular_file(dictionary, error)) {
    return std::unexpected(Failure{fmt::format(
        "the en-US speech model isn't in {} (the package pocketsphinx-en-us installs it).",
        folder.string())});
  }
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(),
                  "-dict", dictionary.c_str(), "-logfn", "/dev/null", nullptr);
  if (config == nullptr) {
    return std::unexpected(Failure{"the speech recogniser couldn't be set up."});
  }
  ps_decoder_t* decoder = ps_init(config);
  if (decoder == nullptr) {
    // No recogniser exists yet to free the configuration.
    cmd_ln_free_r(config);
    return std::unexpected(
        Failure{fmt::format("the speech model in {} couldn't be loaded.", folder.string())});
  }
  return std::make_unique<PocketSphinx>(decoder, config);
}

}  // namespace quorvel::meeting_helper
