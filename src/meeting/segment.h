#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The pieces of a meeting that the capture process reports: transcript pieces and screenshots.
namespace quorvel::meeting {

// Where a transcript piece was heard: the microphone ("me") or the computer's audio ("them").
enum class Source : std::uint8_t { Me, Them };

// One transcript piece; times are seconds from the start of the capture session.
struct Segment {
  Source source = Source::Me;
  std::string text;
  double start = 0;
  double end = 0;
  // False for a provisional piece that may still change.
  bool final = false;
  // The numbered voice of the computer's audio it was attributed to.
  std::optional<std::uint32_t> speaker;

  bool operator==(const Segment&) const = default;
};

// One picture the capture process took, `at` seconds into the session.
struct Screenshot {
  std::string screenshot;
  double at = 0;

  bool operator==(const Screenshot&) const = default;
};

}  // namespace quorvel::meeting
