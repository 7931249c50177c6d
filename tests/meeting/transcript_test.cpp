/*
 * Exercises the live transcript and the word corrections applied to it. A Transcript takes
 * segments from two sources, holds at most one provisional piece for each source beside the final
 * ones, and gives them back as sorted rows. Corrections are parsed from a text file of heard and
 * meant pairs and applied to text in file order. CorrectionsFile rereads that file when its
 * modification time changes, so the tests set file times by hand.
 */
#include "meeting/transcript.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::meeting {
namespace {

namespace fs = std::filesystem;

// Pieces are provisional unless the last argument says otherwise.
Segment piece(Source source, std::string text, double start, double end, bool final = false) {
  return Segment{source, std::move(text), start, end, final, std::nullopt};
}

// Reduces the rows to text and start in row order, so one comparison checks content, times and
// sorting together.
std::vector<std::pair<std::string, double>> shown(const Transcript& transcript) {
  std::vector<std::pair<std::string, double>> out;
  for (const Segment* row : transcript.rows())
    out.emplace_back(row->text, row->start);
  return out;
}

TEST(Transcript, AProvisionalPieceStartsAtMostASecondBeforeItsEndAndKeepsThatWhileItGrows) {
  struct Step {
    Segment segment;
    double start;
  };
  // The shown start is the later of the piece's own start and its end less one second: 12.5 - 1 =
  // 11.5. Growing to 14.0 keeps 11.5 instead of moving to 13.0, so the row doesn't jump while
  // someone speaks. "plan" starts later, at 13.0, and is measured afresh: 15.0 - 1 = 14.0. "yes"
  // is shorter than a second, 5.4 - 1 = 4.4, so its own start of 5.0 stands.
  const Step steps[] = {
      {piece(Source::Me, "so", 10.0, 12.5), 11.5},
      {piece(Source::Me, "so the", 10.0, 14.0), 11.5},
      {piece(Source::Me, "plan", 13.0, 15.0), 14.0},
      {piece(Source::Them, "yes", 5.0, 5.4), 5.0},
  };
  Transcript transcript;
  for (const auto& step : steps) {
    transcript.add(step.segment);
    const auto rows = transcript.rows();
    const auto it =
        std::ranges::find_if(rows, [&](const Segment* s) { return s->text == step.segment.text; });
    ASSERT_NE(it, rows.end());
    EXPECT_DOUBLE_EQ((*it)->start, step.start) << step.segment.text;
    EXPECT_FALSE((*it)->final);
  }
  // Four adds leave two rows, because each provisional piece replaced the one before it from the
  // same source: "plan" for Me and "yes" for Them.
  EXPECT_EQ(transcript.rows().size(), 2u);
}

TEST(Transcript, AFinalPieceReplacesItsSourcesProvisionalOneWithItsOwnTimes) {
  Transcript transcript;
  transcript.add(piece(Source::Me, "hel", 3.0, 6.0));
  transcript.add(piece(Source::Them, "ok", 4.0, 4.5));
  // As a provisional piece "hel" would show from 5.0; the final piece goes back to the true start
  // of 3.0 and so sorts ahead of "ok" at 4.0.
  transcript.add(piece(Source::Me, "hello there", 3.0, 6.5, true));
  EXPECT_EQ(shown(transcript),
            (std::vector<std::pair<std::string, double>>{{"hello there", 3.0}, {"ok", 4.0}}));
  // An empty final piece, or an empty provisional one, only takes the provisional piece away.
  transcript.add(piece(Source::Them, "", 4.0, 5.0, true));
  transcript.add(piece(Source::Me, "again", 7.0, 7.5));
  transcript.add(piece(Source::Me, "", 7.0, 8.0));
  EXPECT_EQ(shown(transcript), (std::vector<std::pair<std::string, double>>{{"hello there", 3.0}}));
}

TEST(Transcript, RowsSortByStartKeepingArrivalOrderAndSettleMovesMeFirst) {
  Transcript transcript;
  transcript.add(piece(Source::Them, "first", 2.0, 3.0, true));
  transcript.add(piece(Source::Me, "second", 2.0, 3.0, true));
  // Negative zero compares equal to 0.0, so the expected row below matches whichever sign is kept.
  transcript.add(piece(Source::Me, "early", -0.0, 1.0, true));
  transcript.add(piece(Source::Them, "pending them", 2.0, 2.5));
  transcript.add(piece(Source::Me, "pending me", 2.0, 2.5));
  // Four rows share the start 2.0. Final ones come first, in order of arrival, then the
  // provisional ones with Me ahead of Them, although Them's arrived earlier.
  EXPECT_EQ(shown(transcript),
            (std::vector<std::pair<std::string, double>>{{"early", 0.0},
                                                         {"first", 2.0},
                                                         {"second", 2.0},
                                                         {"pending me", 2.0},
                                                         {"pending them", 2.0}}));

  // Settling turns both provisional pieces into final ones in the order they were shown, so no row
  // moves. A second call finds nothing pending and adds nothing.
  transcript.settle();
  const auto rows = transcript.rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(std::ranges::all_of(rows, [](const Segment* s) { return s->final; }));
  EXPECT_EQ(rows[3]->text, "pending me");
  EXPECT_EQ(rows[4]->text, "pending them");
  transcript.settle();
  EXPECT_EQ(transcript.rows().size(), 5u);
}

TEST(Corrections, ApplyMatchesWholeWordsByTheCaseRule) {
  struct Case {
    std::vector<Correction> corrections;
    std::string text;
    std::string corrected;
  };
  const Case cases[] = {
      {{{"aa", "AI"}}, "aa, AA and Aa", "AI, AI and AI"},
      {{{"aa", "AI"}}, "aaa baa x-aa aa1", "aaa baa x-AI aa1"},
      {{{"AA", "AI"}}, "AA aa Aa", "AI aa Aa"},
      {{{"law language model", "large language model"}},
       "the Law Language Model works",
       "the large language model works"},
      {{{"a", "b"}, {"b", "c"}}, "a", "c"},
      {{{"um", ""}}, "so um we go", "so  we go"},
      // Replacements of one correction never overlap and never match inside what it wrote.
      {{{"na", "na na"}}, "na na", "na na na na"},
      // Unicode: é is a letter, the Greek capital matches its small form, digits are word
      // characters.
      {{{"cafe", "café"}}, "caféine cafe", "caféine café"},
      {{{"σοφία", "Sofia"}}, "ΣΟΦΊΑ said", "Sofia said"},
      {{{"km", "kilometres"}}, "5 \u212Am", "5 kilometres"},
      {{{"v2", "version two"}}, "v2 v22 ٣v2", "version two v22 ٣v2"},
      // Malformed bytes pass through untouched.
      {{{"x", "y"}}, "x \xff x", "y \xff y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Corrections{c.corrections}.apply(c.text), c.corrected) << c.text;
}

TEST(Corrections, TheFileGivesOnePairALine) {
  const auto parsed = parse_corrections(
      "# a -> b\n"
      "-> b\n"
      "  heard \u2192 meant  \r\n"
      "no separator\n"
      "a ->\n"
      "x -> y -> z\n");
  EXPECT_EQ(parsed.list, (std::vector<Correction>{{"heard", "meant"}, {"a", ""}, {"x", "y -> z"}}));
}

class CorrectionsFileTest : public testing::TempHomeTest {};

TEST_F(CorrectionsFileTest, EditsTakeEffectOnTheNextPieceAndADeletedFileTakesThemAway) {
  const fs::path meetings = temp.home() / "Meetings";
  // The Meetings folder doesn't exist yet, so this call has to make both the folder and the file
  // with its header.
  const auto path = corrections_file(meetings);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, meetings / "corrections.txt");
  const std::string header = testing::read_file(*path);
  EXPECT_TRUE(header.starts_with(
      "# Words meeting transcripts keep getting wrong, one per line: what was heard -> what was "
      "meant.\n"));
  EXPECT_TRUE(header.ends_with("#\n# AA -> AI\n# law language model -> large language model\n"));

  CorrectionsFile file(*path);
  EXPECT_TRUE(file.current().list.empty());  // the header holds only comments
  testing::write_file(*path, header + "aa -> AI\n");
  // Two writes in quick succession can carry the same modification time, so the test moves it on
  // by a second to make the edit visible.
  fs::last_write_time(*path, fs::last_write_time(*path) + std::chrono::seconds(1));
  EXPECT_EQ(file.current().apply("aa"), "AI");
  // An unchanged time costs no read: a same-time rewrite is not seen.
  const auto time = fs::last_write_time(*path);
  testing::write_file(*path, "aa -> BB\n");
  fs::last_write_time(*path, time);
  EXPECT_EQ(file.current().apply("aa"), "AI");
  fs::last_write_time(*path, time + std::chrono::seconds(1));
  EXPECT_EQ(file.current().apply("aa"), "BB");
  // A missing file counts as an empty list: the corrections read before must not live on.
  fs::remove(*path);
  EXPECT_EQ(file.current().apply("aa"), "aa");

  // An existing file is never touched.
  testing::write_file(*path, "mine -> yours\n");
  ASSERT_TRUE(corrections_file(meetings));
  EXPECT_EQ(testing::read_file(*path), "mine -> yours\n");
}

TEST_F(CorrectionsFileTest, AFolderThatCannotBeMadeIsReported) {
  // A plain file stands where a parent folder is needed, so creating the folder below it has to
  // fail.
  testing::write_file(temp.home() / "file", "");
  const auto path = corrections_file(temp.home() / "file" / "Meetings");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(),
            "Couldn't create " + (temp.home() / "file" / "Meetings").string());
  EXPECT_EQ(path.error().chain().size(), 2u);
}

}  // namespace
}  // namespace quorvel::meeting
