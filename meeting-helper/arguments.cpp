/*
 * Turns the command line into one of three results: options to run with, a request to list
 * sources, or a usage error. One pass from left to right fills the options; a repeated option
 * replaces its earlier value, except for files, which add up.
 */
#include "arguments.h"

namespace quorvel::meeting_helper {
namespace {

std::filesystem::path folder(const std::string& value) {
  if (value.empty()) {
    return {};
  }
  // With an error code the call reports a failed lookup here instead of throwing, and the path is
  // then kept as given.
  std::error_code error;
  auto absolute = std::filesystem::absolute(value, error);
  return error ? std::filesystem::path(value) : absolute;
}

}  // namespace

const std::string_view usage =
    "Usage: quorvel-meeting --list | --dictate [--input <uid>] [--file me=<audio file>] | "
    "[--input <uid>] [--screenshots <folder> [--screen <main|display:<id>|window:<id>>]] "
    "[--speakers <folder>] [--file me=<audio file>]\u2026";

Scanned scan(std::span<const std::string> arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--list") {
      return ListSources{};
    }
    if (word == "--dictate") {
      options.dictate = true;
      continue;
    }
    if (i + 1 >= arguments.size()) {
      return UsageError{};
    }
    // The value is taken whatever it looks like: "--input --list" sets the input to "--list".
    const std::string& value = arguments[++i];
    if (word == "--screenshots") {
      options.screenshots = folder(value);
    } else if (word == "--screen") {
      options.screen = value;
    } else if (word == "--input") {
      options.input = value;
    } else if (word == "--speakers") {
      options.speakers = folder(value);
    } else if (word == "--file") {
      // Only the first equals sign splits, so "me=a=b.wav" gives "me" and the path "a=b.wav".
      const auto equals = value.find('=');
      if (equals == std::string::npos) {
        return UsageError{};
      }
      options.files.emplace_back(value.substr(0, equals), folder(value.substr(equals + 1)));
    } else {
      return UsageError{};
    }
  }
  return options;
}

}  // namespace quorvel::meeting_helper
