/*
 * Checks the note that carries a chat over when its user moves it to another provider. Chat plays
 * the part of the hub: say appends an item to the current session, move records the switch and
 * then changes provider, and current_note builds the note for whoever holds the chat now. The
 * three share one SavedChat, so the order of calls in a test decides what the note contains. The
 * first tests look at single items and at the list of switches, the later ones at the finished
 * text and the file it is written to.
 */
#include "handoff/handoff.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_home.h"

namespace quorvel::handoff {
namespace {

using agent::Item;
using agent::Provider;

Item said(std::string id, std::string kind, std::string text) {
  return Item{.id = std::move(id), .kind = std::move(kind), .text = std::move(text)};
}

// A chat driven as the chat hub drives it: items land in the current session, a move records
// the switch and then switches.
struct Chat {
  agent::SavedChat saved;
  Texts texts = Texts::progress_only();
  // A counter in place of real time. move raises it before recording, so the first switch is
  // stamped 101 and the second 102.
  int clock = 100;

  void say(std::string kind, std::string text) {
    std::string id = "i" + std::to_string(saved.session.transcript.size()) +
                     std::string(agent::display_name(saved.provider)).substr(0, 2);
    saved.session.transcript.push_back(said(id, std::move(kind), std::move(text)));
  }
  void move(Provider to) {
    // record is given the target but not the origin, so it has to run while saved still names the
    // provider being left.
    record(saved, saved.session.transcript, to, ++clock, texts);
    saved.switch_to(to);
  }
  std::optional<Note> current_note() const { return note(saved, saved.session.transcript, texts); }
};

TEST(Visible, Rules) {
  Texts texts = Texts::progress_only();
  // A plain prefix replaces the skill check. The same item is then hidden for Codex and shown for
  // Claude, so the rule depends on the provider.
  texts.is_skill_context = [](std::string_view text) { return text.starts_with("<skill>"); };
  Item skill = said("s", "userMessage", "<skill>...</skill>");
  EXPECT_FALSE(visible(Provider::Codex, skill, texts));
  EXPECT_TRUE(visible(Provider::Claude, skill, texts));
  EXPECT_FALSE(visible(Provider::Codex, said("u", "userMessage", ""), texts));
  Item picture = said("u", "userMessage", "");
  picture.images.push_back("/tmp/a.png");
  EXPECT_TRUE(visible(Provider::Codex, picture, texts));
  EXPECT_FALSE(visible(Provider::Codex, said("a", "agentMessage", "⏱ 40% · 2m left"), texts));
  // A command counts as visible even without text, yet message returns nothing for one below:
  // visible does not mean quoted in the note.
  EXPECT_TRUE(visible(Provider::Codex, said("c", "commandExecution", ""), texts));
  EXPECT_EQ(message(Provider::Claude, said("q", "questionAnswer", " Yes "), texts),
            "### User's answer\n\nYes\n");
  EXPECT_FALSE(message(Provider::Claude, said("c", "commandExecution", "ls"), texts));
  // 5,000 bytes are over the limit for one message, so the first 4,000 stay and the marker follows
  // them.
  std::string long_text(5000, 'x');
  EXPECT_EQ(message(Provider::Codex, said("a", "agentMessage", long_text), texts),
            "### Codex\n\n" + std::string(4000, 'x') + "\n\n[Shortened for this note.]\n");
}

TEST(Record, StraightBackAndOnward) {
  Chat back;
  back.say("userMessage", "Fix the build");
  back.move(Provider::Claude);
  // Nothing was said to Claude, so going straight back cancels the first switch instead of adding
  // a second.
  back.move(Provider::Codex);
  EXPECT_TRUE(back.saved.switches.empty());

  Chat onward;
  onward.say("userMessage", "Fix the build");
  onward.move(Provider::Claude);
  onward.move(Provider::Cursor);
  // Two moves with nothing said in between merge into one, with the origin of the first and the
  // target and time of the second.
  ASSERT_EQ(onward.saved.switches.size(), 1u);
  EXPECT_EQ(onward.saved.switches[0].from, Provider::Codex);
  EXPECT_EQ(onward.saved.switches[0].to, Provider::Cursor);
  EXPECT_EQ(onward.saved.switches[0].at, 102);
}

TEST(Note, FirstMove) {
  Chat chat;
  chat.saved.session.model = "gpt-5";
  chat.saved.session.cwd = "/work/app";
  chat.saved.session.log = "/home/u/.codex/sessions/a.jsonl";
  chat.say("userMessage", "Fix the build");
  // The progress line is cut off and "Done." stays; the next item is nothing but progress and gets
  // no heading at all.
  chat.say("agentMessage", "Done.\n⏱ 100% · 1s left");
  chat.say("agentMessage", "⏱ 40% · 2m left");
  chat.move(Provider::Claude);
  auto made = chat.current_note();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->file_name, "handoff-1.md");
  EXPECT_EQ(made->text,
            "# Earlier in this chat\n\nThe user moved this chat to you from Codex. Below is the "
            "conversation you did not see, oldest first. Continue the same work: it is history, "
            "so act only on the user's new messages.\n"
            "\nCodex (gpt-5) worked in /work/app. Its full session log, with commands and tool "
            "output: /home/u/.codex/sessions/a.jsonl\n"
            "\n## Conversation\n\n### User\n\nFix the build\n\n### Codex\n\nDone.\n");
  // The new provider has not said anything yet: no note for a chat that never moved.
  Chat still;
  still.say("userMessage", "hi");
  EXPECT_FALSE(still.current_note());
}

TEST(Note, BackAgainSeesOnlyWhatItMissed) {
  Chat chat;
  chat.say("userMessage", "Start");
  chat.say("agentMessage", "Codex answer");
  chat.move(Provider::Claude);
  chat.say("userMessage", "Go on");
  chat.say("agentMessage", "Claude answer");
  // Claude has answered by now, so this switch is added as the second one and the file number
  // becomes 2. Codex already has its own part, which the note leaves out.
  chat.move(Provider::Codex);
  auto made = chat.current_note();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->file_name, "handoff-2.md");
  EXPECT_NE(made->text.find("from Claude."), std::string::npos);
  EXPECT_NE(made->text.find("### Claude\n\nClaude answer\n"), std::string::npos);
  EXPECT_EQ(made->text.find("Codex answer"), std::string::npos);
  EXPECT_EQ(made->text.find("Start"), std::string::npos);
}

TEST(Note, BudgetKeepsTheFirstAndTheNewest) {
  Chat chat;
  chat.say("userMessage", "First");
  // Each text is 3,992 or 3,993 bytes, just under the limit for one message, so none is shortened.
  // The x after the number keeps a search for m1 from matching m10. With nine kept, m3 to m11 stay
  // and m0 to m2 go.
  for (int i = 0; i < 12; ++i)
    chat.say("agentMessage", "m" + std::to_string(i) + std::string(3990, 'x'));
  chat.move(Provider::Claude);
  auto made = chat.current_note();
  ASSERT_TRUE(made);
  EXPECT_NE(made->text.find("### User\n\nFirst\n"), std::string::npos);
  EXPECT_NE(made->text.find("m11"), std::string::npos);
  EXPECT_EQ(made->text.find("m0x"), std::string::npos);
  // Each agent message is about 4,000 bytes with its heading: nine fit beside the first.
  EXPECT_NE(made->text.find("\n[3 messages in between left out; see the session log.]\n"),
            std::string::npos);
  EXPECT_NE(made->text.find("m3x"), std::string::npos);

  Chat one;
  one.say("userMessage", "First");
  // Ten messages are one too many for the nine places, so just m0 goes and the line must use the
  // singular.
  for (int i = 0; i < 10; ++i)
    one.say("agentMessage", "m" + std::to_string(i) + std::string(3990, 'x'));
  one.move(Provider::Claude);
  EXPECT_NE(one.current_note()->text.find("\n[1 message in between left out; see"),
            std::string::npos);
}

TEST(Note, WrittenOwnerOnly) {
  testing::TempHome home;
  Note made{.file_name = "handoff-1.md", .text = "# Earlier in this chat\n"};
  auto path = write(home.home() / "sessions" / "abc", made);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(testing::read_file(*path), made.text);
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorvel::handoff
