/*
 * Checks the text of a meeting's notes file in both directions: how the header, the notes, the
 * transcript and the screenshots are written, and how that text is read back into rows. Small
 * helpers build transcripts from segments, and the expected texts are spelled out in full, so a
 * change of format has to be made here too. Saving and the date formats are covered at the end.
 */
#include "meeting/notes_file.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "meeting/transcript.h"
#include "support/temp_home.h"

namespace quorvel::meeting {
namespace {

namespace fs = std::filesystem;

// The 12 seconds never show in the expected texts, since the header stops at minutes.
const LocalTime kStart{2025, 3, 5, 9, 30, 12};

// Each row is final and lasts one second; the tests vary only the source, text, start and speaker.
Segment row(Source source, std::string text, double start,
            std::optional<std::uint32_t> speaker = std::nullopt) {
  return Segment{source, std::move(text), start, start + 1, true, speaker};
}

Transcript transcript_of(std::vector<Segment> segments) {
  Transcript transcript;
  for (auto& segment : segments)
    transcript.add(std::move(segment));
  return transcript;
}

TEST(NotesFile, Timestamp) {
  // Fractions are cut off, not rounded: 59.9 stays "00:59". Hours appear from 3600 on, so 3725 is
  // 1 hour, 2 minutes and 5 seconds. Negative and NaN times count as zero, and a huge value is
  // held at 1e15 seconds, which gives the last text.
  const std::pair<double, const char*> cases[] = {
      {0, "00:00"},        {59.9, "00:59"},
      {60, "01:00"},       {3599.99, "59:59"},
      {3600, "1:00:00"},   {3725, "1:02:05"},
      {-4, "00:00"},       {std::nan(""), "00:00"},
      {43509, "12:05:09"}, {1e300, "277777777777:46:40"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(timestamp(seconds), text) << seconds;
}

TEST(NotesFile, MarkdownWritesTheHeaderNotesAndTranscriptWithScreenshotsInPlace) {
  const fs::path folder = "/m/2025-03-05 09.30 Meeting";
  // A speaker number shows only for Them: the second row becomes "Participant 2", the third has no
  // number and stays "Them", and the number 3 on the last row is ignored because it is Me.
  const auto transcript = transcript_of({
      row(Source::Me, "Hello all.", 2.0),
      row(Source::Them, "Hi.", 4.9, 2),
      row(Source::Them, "Next slide.", 5.1),
      row(Source::Me, "Numbered me.", 7.0, 3),
  });
  // A screenshot goes before the first row that starts after it: the one at 5.0 lands between the
  // rows at 4.9 and 5.1. Paths inside the meeting's folder are written relative to it, others in
  // full.
  const std::vector<Screenshot> shots = {
      {(folder / "screenshots" / "00.00.00.jpg").string(), 0.0},
      {(folder / "screenshots" / "00.00.05 2.jpg").string(), 5.0},
      // Out of order: it holds the next one back until its own turn.
      {"/elsewhere/late.png", 30.0},
      {(folder / "screenshots" / "b.jpg").string(), 10.0},
  };
  // A length of 61 seconds rounds up to 2 minutes, and the notes lose their surrounding blanks.
  EXPECT_EQ(markdown(kStart, 61, "  my notes\n\n", transcript, shots, folder),
            "# Meeting, 5 Mar 2025, 09:30\n\n"
            "- Started: 2025-03-05 09:30\n"
            "- Length: 2 min\n"
            "- Transcribed on this computer. **Me** is the microphone; **Them** is the computer's "
            "audio. **Participant 1**, **Participant 2** and so on are the voices told apart in "
            "it, by sound alone.\n\n"
            "## My notes\n\n"
            "my notes\n\n"
            "## Transcript\n\n"
            "![Screen at 00:00](<screenshots/00.00.00.jpg>)\n\n"
            "**[00:02] Me:** Hello all.\n\n"
            "**[00:04] Participant 2:** Hi.\n\n"
            "![Screen at 00:05](<screenshots/00.00.05 2.jpg>)\n\n"
            "**[00:05] Them:** Next slide.\n\n"
            "**[00:07] Me:** Numbered me.\n\n"
            "![Screen at 00:30](</elsewhere/late.png>)\n\n"
            "![Screen at 00:10](<screenshots/b.jpg>)\n");
}

TEST(NotesFile, EmptyMeetingsSayNothingWasTranscribedAndLengthsRoundUp) {
  const Transcript empty;
  // Even an empty meeting counts as one minute; a full minute stays 1, and one second more makes
  // 2.
  const std::pair<std::uint64_t, const char*> lengths[] = {
      {0, "- Length: 1 min\n"}, {60, "- Length: 1 min\n"}, {61, "- Length: 2 min\n"}};
  for (const auto& [seconds, line] : lengths) {
    const auto text =
        markdown(kStart, seconds, " \n \n", empty, {{"/m/x/screenshots/a.jpg", 3.0}}, "/m/x");
    EXPECT_NE(text.find(line), std::string::npos) << seconds;
    // The sentence explaining numbered participants is left out when the transcript has none.
    EXPECT_EQ(text.find("and so on"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("## My notes\n\n_No notes._\n\n## Transcript\n\n"
                       "_Nothing was transcribed._\n\n"
                       "![Screen at 00:03](<screenshots/a.jpg>)\n"));
  }
}

TEST(NotesFile, ReadSavedGivesBackWhatMarkdownWrote) {
  const fs::path folder = "/m/Standup";
  const auto transcript = transcript_of({
      row(Source::Me, "Hello all.", 2.0),
      row(Source::Them, "Hi, **really**.", 4.9, 2),
      row(Source::Them, "Bye.", 65.0),
  });
  // The screenshot at 3.0 falls between the rows at 2.0 and 4.9, so the rows read back must come
  // in that order.
  const auto text = markdown(kStart, 70, "- point one", transcript,
                             {{(folder / "screenshots/00.00.03 2.jpg").string(), 3.0}}, folder);
  const auto saved = read_saved(text, folder);
  // The text splits at the transcript heading: what comes before it is the notes, without the
  // blank line between them.
  EXPECT_TRUE(saved.notes.starts_with("# Meeting, 5 Mar 2025, 09:30\n"));
  EXPECT_TRUE(saved.notes.ends_with("## My notes\n\n- point one"));
  using S = SavedRow::Speech;
  // Times come back as the written text, so 65.0 is "01:05", while the screenshot's relative path
  // is joined to the folder again. Bold marks inside speech are kept.
  EXPECT_EQ(saved.rows, (std::vector<SavedRow>{
                            {S{"00:02", Source::Me, std::nullopt, "Hello all."}},
                            {SavedRow::Screenshot{"00:03", folder / "screenshots/00.00.03 2.jpg"}},
                            {S{"00:04", Source::Them, 2, "Hi, **really**."}},
                            {S{"01:05", Source::Them, std::nullopt, "Bye."}},
                        }));

  const auto nothing = read_saved(markdown(kStart, 0, "", Transcript{}, {}, folder), folder);
  EXPECT_EQ(nothing.rows, (std::vector<SavedRow>{{SavedRow::Text{"_Nothing was transcribed._"}}}));
}

TEST(NotesFile, EditedRowsReadBackAsText) {
  const fs::path folder = "/m/x";
  // Each entry departs from the written form in one way, such as a doubled space or a number too
  // large for 32 bits. Screenshot targets must be relative, lie directly in the screenshots folder
  // and have a picture's extension. Whatever doesn't match is kept word for word as text, so edits
  // aren't lost.
  const char* edited[] = {
      "**[00:01] Participant two:** hi",
      "**[00:01] Participant  2:** hi",
      "**[00:01] Participant 99999999999:** hi",
      "**[00:01] Someone:** hi",
      "**[00:01]Me:** hi",
      "![Screen at 00:01](<../x.jpg>)",
      "![Screen at 00:01](<screenshots/a/b.jpg>)",
      "![Screen at 00:01](<screenshots/a.gif>)",
      "![Screen at 00:01](<screenshots/..>)",
      "![Screen at 00:01](</m/x/screenshots/a.jpg>)",
      "![Screen at 00:01]()",
      "A paragraph the user added.",
  };
  for (const char* piece : edited) {
    const auto saved = read_saved(std::string("## Transcript\n\n") + piece + "\n", folder);
    EXPECT_EQ(saved.notes, "");
    EXPECT_EQ(saved.rows, (std::vector<SavedRow>{{SavedRow::Text{piece}}})) << piece;
  }
  // Without angle brackets the target is the path itself.
  EXPECT_EQ(
      read_saved("x\n## Transcript\n![Screen at 1:00:00](screenshots/a.PNG)", folder).rows,
      (std::vector<SavedRow>{{SavedRow::Screenshot{"1:00:00", folder / "screenshots/a.PNG"}}}));
  // Without a transcript heading the whole text is notes, and even its last line break stays.
  const auto notes_only = read_saved("# Meeting\n\n## My notes\n\nhi\n", folder);
  EXPECT_EQ(notes_only.notes, "# Meeting\n\n## My notes\n\nhi\n");
  EXPECT_TRUE(notes_only.rows.empty());
}

class NotesSaveTest : public testing::TempHomeTest {};

TEST_F(NotesSaveTest, SaveCreatesTheFolderAndNeverOverwrites) {
  // Neither the folder nor its parent exists yet, so saving has to create both.
  const fs::path folder = temp.home() / "Meetings" / "a b";
  const auto saved = save(folder, "first\n");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*saved, folder / "notes.md");
  // The second save must fail and leave the first text in place.
  const auto again = save(folder, "second\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Couldn't write " + (folder / "notes.md").string());
  EXPECT_EQ(testing::read_file(folder / "notes.md"), "first\n");
}

TEST(NotesFile, MonthsAreEnglishWhateverTheLocale) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day 29 exists in each month because 2024 is a leap year.
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(long_date({2024, m, 29, 23, 5, 0}), fmt::format("29 {} 2024, 23:05", months[m - 1]));
  // The year is padded to four digits, so 987 becomes "0987".
  EXPECT_EQ(short_date({987, 1, 2, 3, 4, 0}), "0987-01-02 03:04");
}

}  // namespace
}  // namespace quorvel::meeting
