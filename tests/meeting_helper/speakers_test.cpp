/*
 * Checks how timed words are divided among voices and how voices get their speaker numbers. A
 * scripted diarizer with a fixed timeline stands in for a model and reaches Speakers through a
 * loader function. Each test calls wait_loaded() before it asks for parts or numbers. The last
 * test passes no loader and shows that text then stays in one piece without a speaker.
 */
#include <gtest/gtest.h>

#include "speakers.h"
#include "support.h"

namespace quorvel::meeting_helper {
namespace {

using testing::Lines;

// A diarizer whose timeline the test writes.
class ScriptedDiarizer final : public Diarizer {
 public:
  explicit ScriptedDiarizer(std::vector<VoiceSegment> timeline) : timeline_(std::move(timeline)) {}
  // The samples are ignored, so the timeline doesn't depend on any audio.
  std::expected<void, std::string> process(std::span<const float>, double) override { return {}; }
  std::vector<VoiceSegment> timeline() const override { return timeline_; }
  void finish() override {}

 private:
  std::vector<VoiceSegment> timeline_;
};

// The loader keeps its own copy of the timeline and builds a new diarizer from it on each call. It
// ignores the path it is given.
DiarizerLoader scripted(std::vector<VoiceSegment> timeline) {
  return
      [timeline](
          const std::filesystem::path&) -> std::expected<std::unique_ptr<Diarizer>, std::string> {
        return std::make_unique<ScriptedDiarizer>(timeline);
      };
}

// The list must not be empty, since the result takes its start from the first word and its end
// from the last.
Result words(std::vector<Word> list) {
  Result result{.final = true, .words = std::move(list)};
  // `list` has been moved from by now, so the times are read from the result's own words.
  result.start = result.words.front().start;
  result.end = result.words.back().end;
  return result;
}

// Tuples can be compared directly with the expected values and are printed by a failed check.
std::vector<std::tuple<std::string, double, double, std::optional<int>>> shape(
    const std::vector<Part>& parts) {
  std::vector<std::tuple<std::string, double, double, std::optional<int>>> out;
  for (const auto& p : parts)
    out.emplace_back(p.text, p.start, p.end, p.speaker);
  return out;
}

TEST(MeetingSpeakers, SplitsFinalResultsByVoice) {
  struct Case {
    const char* name;
    std::vector<VoiceSegment> timeline;
    std::vector<Word> words;
    std::vector<std::tuple<std::string, double, double, std::optional<int>>> parts;
  };
  // A timeline entry is voice, start and end, so voices 7 and 3 become speakers 1 and 2 in the
  // order they are heard. In the second case "yes" lasts only 0.4 s between two stretches of one
  // voice, so all five words become one part from 0 to 5. In the last, "well" and "fine" have no
  // length and so overlap no voice; they go with the words beside them.
  const Case cases[] = {
      {"two voices of 2 s each are 1 and 2 in order",
       {{7, 0, 2}, {3, 2, 4}},
       {{"hello", 0, 1}, {"there", 1, 2}, {"good", 2, 3}, {"morning", 3, 4}},
       {{"hello there", 0, 2, 1}, {"good morning", 2, 4, 2}}},
      {"a short interjection is absorbed and the stretches merge",
       {{1, 0, 2}, {2, 2, 2.4}, {1, 2.4, 5}},
       {{"we", 0, 1}, {"should", 1, 2}, {"yes", 2, 2.4}, {"go", 2.4, 3.5}, {"now", 3.5, 5}},
       {{"we should yes go now", 0, 5, 1}}},
      {"a short first part joins the next one",
       {{2, 0, 0.4}, {1, 0.4, 3}},
       {{"so", 0, 0.4}, {"the plan", 0.4, 3}},
       {{"so the plan", 0, 3, 1}}},
      {"untimed words attach to their neighbours",
       {{1, 0, 3}},
       {{"well", 0.5, 0.5}, {"this", 0.5, 1.5}, {"works", 1.5, 3}, {"fine", 3, 3}},
       {{"well this works fine", 0.5, 3, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case starts the numbering again at 1.
    Speakers speakers("/unused", scripted(c.timeline));
    speakers.wait_loaded();
    EXPECT_EQ(shape(speakers.split(words(c.words))), c.parts);
  }
}

TEST(MeetingSpeakers, ProvisionalLinesShowTheNextNumberWithoutTakingIt) {
  Speakers speakers("/unused", scripted({{5, 0, 2}, {9, 2, 4}}));
  speakers.wait_loaded();
  // 2.5 to 3.5 is voice 9 and 0 to 1 is voice 5. While no number is taken, both are shown as 1.
  // The call with true gives 1 to voice 5 for good, so voice 9 is shown as 2 from then on. Nobody
  // speaks from 10 to 11, which gives no number.
  EXPECT_EQ(speakers.speaker(2.5, 3.5), 1);
  EXPECT_EQ(speakers.speaker(0, 1), 1);
  EXPECT_EQ(speakers.speaker(0, 1, true), 1);
  EXPECT_EQ(speakers.speaker(2.5, 3.5), 2);
  EXPECT_EQ(speakers.speaker(10, 11), std::nullopt);
}

TEST(MeetingSpeakers, OnLinuxTheModelFailsAndTranscriptionGoesOnWithoutSpeakers) {
  Lines lines;
  Speakers speakers("/models");
  speakers.wait_loaded();
  // The whole output is compared, so the failure must be reported exactly once.
  EXPECT_EQ(
      lines.raw(),
      std::vector<std::string>{
          R"({"message":"Couldn't load the model that tells voices apart, so the computer's audio is all Them: no speaker-diarization model runs on Linux.","status":"error"})"});
  // Without voices the words are still joined into one part, so no text is lost.
  auto parts = speakers.split(words({{"one", 0, 1}, {"two", 1, 2}}));
  EXPECT_EQ(shape(parts), (std::vector<std::tuple<std::string, double, double, std::optional<int>>>{
                              {"one two", 0, 2, std::nullopt}}));
  EXPECT_EQ(speakers.speaker(0, 2), std::nullopt);
}

}  // namespace
}  // namespace quorvel::meeting_helper
