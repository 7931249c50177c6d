#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::lookup {

// The system dictionary: the raw definition of one word, or nothing.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  virtual std::optional<std::string> definition(std::string_view word) = 0;
};

// WordNet's `wn` program (Linux has no Dictionary Services). Asks for the overview of all senses
// and gives their glosses, part of speech by part of speech.
class WordNet final : public Dictionary {
 public:
  static constexpr std::chrono::milliseconds kLimit{2000};

  explicit WordNet(std::filesystem::path program, std::chrono::milliseconds limit = kLimit);
  // `wn` as the program look-up rule finds it on the search path, or nothing.
  static std::unique_ptr<WordNet> find();

  std::optional<std::string> definition(std::string_view word) override;

 private:
  std::filesystem::path program_;
  std::chrono::milliseconds limit_;
};

// The glosses of `wn WORD -over` output: "noun: 1. ... 2. ... verb: 1. ...", or nothing.
std::optional<std::string> parse_overview(std::string_view output);

// A definition as the panel shows it: markup tags dropped (each ends a word), white space runs
// made single spaces, trimmed, at most 320 characters (then "…").
std::string clean(std::string_view definition);

inline constexpr std::size_t kDefinitionCharacters = 320;
inline constexpr std::size_t kSelectionLimit = 80;

// The cleaned definition of a single-word selection, or nothing. Main thread.
std::optional<std::string> define(std::string_view selection, Dictionary& dictionary);

}  // namespace quorvel::lookup
