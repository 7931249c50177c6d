/*
 * Drives a text field through keys, typing, input method calls, dictation and the clipboard, and
 * compares the result with strings that show cursor and selection in place. parse turns such a
 * string into offsets, Fixture loads them into a field and records the kinds of events it sends,
 * and write turns the field back into the same notation. Cursor, anchor and marked range are byte
 * offsets into UTF-8; the input method calls count UTF-16 units instead, and the two differ
 * outside ASCII.
 */
#include "text_field/text_field.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/text_field/segmenter.h"

namespace quorvel::text_field {
namespace {

// A state written as text with `|` at the cursor and `[` at the anchor when there is a
// selection: "ab[cd|" selects "cd" with the cursor at its end.
struct State {
  std::string text;
  std::size_t anchor = 0;
  std::size_t cursor = 0;
};

// The marks are left out of the text, so "ab[cd|" gives "abcd" with anchor 2 and cursor 4. Without
// a "[" the anchor falls on the cursor, which means no selection; without a "|" the cursor stays
// at 0. Text that itself contains either mark cannot be written this way.
State parse(std::string_view written) {
  State s;
  std::optional<std::size_t> anchor;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '|')
      s.cursor = s.text.size();
    else if (written[i] == '[')
      anchor = s.text.size();
    else
      s.text.push_back(written[i]);
  }
  s.anchor = anchor.value_or(s.cursor);
  return s;
}

std::string write(const TextField& f) {
  std::string out;
  const std::string& t = f.text();
  // Runs one past the last byte so that a mark at the end of the text is written too.
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == f.anchor() && f.anchor() != f.cursor())
      out.push_back('[');
    if (i == f.cursor())
      out.push_back('|');
    if (i < t.size())
      out.push_back(t[i]);
  }
  return out;
}

class MemoryClipboard final : public Clipboard {
 public:
  ClipboardContents contents;
  ClipboardContents read() const override { return contents; }
  // Replaces the whole contents, so attachment entries from before a copy or cut are gone
  // afterwards.
  void write_text(std::string_view text) override { contents = {.text = std::string(text)}; }
};

struct Fixture {
  explicit Fixture(Modes modes = {.multiline = true})
      : field(modes, std::make_shared<QtSegmenter>()) {
    field.set_clipboard(&clipboard);
    // The callback holds the address of this fixture, so a fixture must stay where it was built.
    subscription = field.subscribe([this](const FieldEvent& e) { events.push_back(e.kind); });
  }
  // The order matters: the first move drops any selection and sets the anchor, the second extends
  // from there to the cursor. Events are cleared last so that a test sees only what its own
  // actions send.
  void load(std::string_view written) {
    const State s = parse(written);
    field.set_value(s.text);
    field.move_cursor(s.anchor, false);
    field.move_cursor(s.cursor, true);
    events.clear();
  }
  // Members are destroyed in reverse order: the subscription goes before the events and the field
  // it is tied to, and the field before the clipboard it points at.
  MemoryClipboard clipboard;
  TextField field;
  std::vector<FieldEvent::Kind> events;
  Subscription subscription;
};

// mods holds one letter per modifier, in any order: s for Shift, c for Command, o for Option, so
// "cs" is Command-Shift.
KeyPress key(Key k, std::string_view mods = "") {
  return {.key = k,
          .shift = mods.find('s') != std::string_view::npos,
          .command = mods.find('c') != std::string_view::npos,
          .option = mods.find('o') != std::string_view::npos};
}

struct KeyCase {
  const char* before;
  std::vector<KeyPress> keys;
  const char* after;
};

// Movement and deletion by grapheme cluster and by word over text that is not plain ASCII.
TEST(TextFieldKeys, MovementAndDeletionTable) {
  const std::vector<KeyCase> cases = {
      // A thumbs-up with a skin tone and a family joined by ZWJ are one character each.
      {"a👍🏽|b", {key(Key::Left)}, "a|👍🏽b"},
      {"a|👍🏽b", {key(Key::Right)}, "a👍🏽|b"},
      {"a👨‍👩‍👧|", {key(Key::Backspace)}, "a|"},
      {"|👨‍👩‍👧z", {key(Key::Delete)}, "|z"},
      {"x🇩🇪🇫🇷|", {key(Key::Left)}, "x🇩🇪|🇫🇷"},
      // e + combining acute, and a Hangul syllable written as jamo.
      {"cafe\u0301|!", {key(Key::Left)}, "caf|e\u0301!"},
      {"cafe\u0301|", {key(Key::Backspace)}, "caf|"},
      {"|\u1100\u1161\u11a8x", {key(Key::Right)}, "\u1100\u1161\u11a8|x"},
      // Shift extends from the anchor; a plain arrow collapses to the selection's side.
      {"ab|cd", {key(Key::Right, "s"), key(Key::Right, "s")}, "ab[cd|"},
      {"ab[cd|", {key(Key::Left)}, "ab|cd"},
      {"ab[cd|", {key(Key::Right)}, "abcd|"},
      // Words: punctuation and spaces are not words; CJK ideographs are words of their own.
      {"foo, bar.baz|", {key(Key::Left, "o")}, "foo, bar.|baz"},
      {"foo, bar.|baz", {key(Key::Left, "o")}, "foo, |bar.baz"},
      {"|foo, bar", {key(Key::Right, "o")}, "foo|, bar"},
      {"foo|, bar", {key(Key::Right, "o")}, "foo, bar|"},
      {"日本語テキスト|", {key(Key::Left, "o")}, "日本語|テキスト"},
      {"naïve café|", {key(Key::Backspace, "o")}, "naïve |"},
      // Hebrew and Arabic: movement is logical, in byte order.
      {"|שלום עולם", {key(Key::Right, "o")}, "שלום| עולם"},
      {"مرحبا بالعالم|", {key(Key::Left, "o"), key(Key::Left, "s")}, "مرحبا| [بالعالم"},
      // Previous word looks back across lines.
      {"one\n\n|two", {key(Key::Left, "o")}, "|one\n\ntwo"},
      // Command-Backspace deletes to the start of the text, not of the line.
      {"one\ntw|o", {key(Key::Backspace, "c")}, "|o"},
      {"ab|", {key(Key::Home)}, "|ab"},
      {"|ab", {key(Key::End, "s")}, "[ab|"},
      {"abc", {key(Key::A, "c")}, "[abc|"},
  };
  // A new fixture for each row keeps selection and undo history from leaking into the next. Every
  // key in this table must also be reported as handled.
  for (const KeyCase& c : cases) {
    Fixture f;
    f.load(c.before);
    for (const KeyPress& k : c.keys)
      EXPECT_TRUE(f.field.key_down(k)) << c.before;
    EXPECT_EQ(write(f.field), c.after) << c.before;
  }
}

TEST(TextFieldKeys, EditorLinesTabsAndIndent) {
  // Enter repeats the indentation of the current line, here two tabs. Tab after "x" adds four
  // spaces, not the three that would reach a stop at column 4, but adds a tab character where the
  // line is already indented with one. Home stops at the start of the line, while Command-Up goes
  // to the start of the text.
  const std::vector<KeyCase> cases = {
      {"a\n\t\tfoo| bar", {key(Key::Enter)}, "a\n\t\tfoo\n\t\t| bar"},
      {"x|", {key(Key::Tab)}, "x    |"},
      {"\tx|", {key(Key::Tab)}, "\tx\t|"},
      {"ab\ncd|ef", {key(Key::Home)}, "ab\n|cdef"},
      {"ab\ncd|ef", {key(Key::Right, "c")}, "ab\ncdef|"},
      {"ab\ncd|ef", {key(Key::Down, "cs")}, "ab\ncd[ef|"},
      {"ab\ncd|ef", {key(Key::Up, "c")}, "|ab\ncdef"},
  };
  for (const KeyCase& c : cases) {
    Fixture f({.editor = true});
    f.load(c.before);
    for (const KeyPress& k : c.keys)
      f.field.key_down(k);
    EXPECT_EQ(write(f.field), c.after) << c.before;
  }
}

TEST(TextFieldKeys, EventsBySingleLineAndMultiLine) {
  // With no mode set, the arrows, Enter and Escape turn into events for the owner and leave text
  // and cursor alone.
  Fixture single(Modes{});
  single.load("ab|");
  single.field.key_down(key(Key::Up));
  single.field.key_down(key(Key::Down));
  single.field.key_down(key(Key::Enter));
  single.field.key_down(key(Key::Escape));
  EXPECT_EQ(single.events, (std::vector{FieldEvent::Kind::Up, FieldEvent::Kind::Down,
                                        FieldEvent::Kind::Submit, FieldEvent::Kind::Cancel}));
  EXPECT_EQ(write(single.field), "ab|");
  // False tells the caller that the field did not use the key.
  EXPECT_FALSE(single.field.key_down(key(Key::Tab)));

  Fixture composer;
  composer.load("ab|");
  // In a multi-line field Shift-Enter breaks the line, because plain Enter submits.
  composer.field.key_down(key(Key::Enter, "s"));
  EXPECT_EQ(write(composer.field), "ab\n|");
  composer.field.key_down(key(Key::Enter));
  EXPECT_EQ(composer.events.back(), FieldEvent::Kind::Submit);
  EXPECT_TRUE(composer.field.key_down(key(Key::Other, "c")));

  Fixture editor({.editor = true});
  editor.load("x");
  editor.field.key_down(key(Key::S, "c"));
  EXPECT_EQ(editor.events, std::vector{FieldEvent::Kind::Submit});
}

TEST(TextFieldEditing, NormalisesLineBreaksByMode) {
  Fixture composer;
  composer.field.replace(0, 0, "a\r\nb\rc\td");
  EXPECT_EQ(composer.field.text(), "a\nb\nc\td");
  Fixture single(Modes{});
  single.field.replace(0, 0, "a\r\nb\tc");
  // A single line has no place for breaks or tabs. Each such character becomes one space, so \r\n
  // leaves two, unlike above where the pair counts as one break.
  EXPECT_EQ(single.field.text(), "a  b c");
}

// Each row: what is typed (one character at a time, "<" for Backspace), then the texts that
// successive undos give.
TEST(TextFieldUndo, Groups) {
  struct Case {
    const char* typed;
    std::vector<std::string> undos;
  };
  // A run of letters is one step, and a space starts a new one, as do the letters after it: "ab
  // cd" goes back through "ab " and "ab" to nothing. In "ab<c" the Backspace is a step between two
  // runs of typing, so undo visits "a", then "ab" again.
  const std::vector<Case> cases = {
      {"abc", {""}},
      {"ab cd", {"ab ", "ab", ""}},
      {"ab<c", {"a", "ab", ""}},
      {"日本", {""}},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::string_view typed = c.typed;
    for (std::size_t at = 0; at < typed.size();) {
      if (typed[at] == '<') {
        f.field.key_down(key(Key::Backspace));
        ++at;
        continue;
      }
      std::size_t next = at + 1;
      // Continuation bytes have the form 10xxxxxx; skipping them hands over a whole character at a
      // time, three bytes for 日.
      while (next < typed.size() && (static_cast<unsigned char>(typed[next]) & 0xc0) == 0x80)
        ++next;
      f.field.type_text(typed.substr(at, next - at));
      at = next;
    }
    for (const std::string& expected : c.undos) {
      f.field.key_down(key(Key::Z, "c"));
      EXPECT_EQ(f.field.text(), expected) << c.typed;
    }
    // Redo walks the same texts back.
    for (std::size_t i = c.undos.size(); i-- > 1;) {
      // With three undos i is 2 and then 1, so the redos are compared with undos[1] and undos[0];
      // the loop ends one redo short of the full typed text.
      f.field.key_down(key(Key::Z, "cs"));
      EXPECT_EQ(f.field.text(), c.undos[i - 1]) << c.typed;
    }
  }
}

TEST(TextFieldUndo, AtMostAHundredSteps) {
  Fixture f;
  for (int i = 0; i < 150; ++i)
    f.field.type_text(i % 2 ? " " : "x");
  // Letters and spaces alternate, so no two calls share a step: 150 steps are made and the limit
  // keeps 100.
  EXPECT_EQ(f.field.history().undo_size(), 100u);
}

TEST(TextFieldClipboard, CopyCutPasteAndAttachments) {
  Fixture f({.multiline = true, .accepts_attachments = true});
  f.load("ab[cd|ef");
  f.field.key_down(key(Key::X, "c"));
  EXPECT_EQ(write(f.field), "ab|ef");
  EXPECT_EQ(f.clipboard.contents.text, "cd");
  f.field.key_down(key(Key::V, "c"));
  EXPECT_EQ(write(f.field), "abcd|ef");
  // Only the entries are set, and "cd" from the cut is still there as text. The paste must
  // nevertheless send a Paste event and insert nothing, so entries go before text in a field that
  // accepts attachments.
  f.clipboard.contents.entries = {{.kind = PasteEntry::Kind::Paths, .paths = {"/tmp/a.png"}}};
  f.events.clear();
  f.field.key_down(key(Key::V, "c"));
  EXPECT_EQ(f.field.text(), "abcdef");
  EXPECT_EQ(f.events, std::vector{FieldEvent::Kind::Paste});
}

TEST(TextFieldInputMethod, PreeditThenCommit) {
  // Typing "nihao" through a pinyin input method, then choosing 你好.
  Fixture f;
  f.load("a|b");
  // The last range is counted from the start of the new text, not of the field: 2 puts the cursor
  // after "ni", at byte 3.
  f.field.replace_and_mark_text_in_range(std::nullopt, "ni", TextField::Utf16Range{2, 2});
  EXPECT_EQ(write(f.field), "ani|b");
  EXPECT_EQ(f.field.marked(), (Range{1, 3}));
  // Without a range the call replaces what is marked, so "nihao" takes the place of "ni" instead
  // of following it.
  f.field.replace_and_mark_text_in_range(std::nullopt, "nihao", TextField::Utf16Range{5, 5});
  EXPECT_EQ(write(f.field), "anihao|b");
  EXPECT_EQ(f.field.marked_text_range(), (TextField::Utf16Range{1, 6}));
  f.field.replace_text_in_range(std::nullopt, "你好");
  EXPECT_EQ(write(f.field), "a你好|b");
  EXPECT_FALSE(f.field.marked());
  // UTF-16 offsets: 你 and 好 are one unit each, an emoji two.
  f.field.set_value("😀x");
  EXPECT_EQ(f.field.to_utf16(4), 2u);
  EXPECT_EQ(f.field.from_utf16(2), 4u);
  // The text is three units long; an end of 9 is cut back to it.
  EXPECT_EQ(f.field.text_for_range({2, 9}).first, "x");
  // Once the emoji is gone the text is ASCII, and the offsets are bytes again.
  f.field.replace(0, 4, "ab");
  EXPECT_EQ(f.field.to_utf16(3), 3u);
  EXPECT_EQ(f.field.from_utf16(9), 3u);
  f.field.replace(1, 1, "é");
  // The text is now "aébx": five bytes but four units, since é takes two bytes and one unit. Unit
  // 2 lies just after é, at byte 3.
  EXPECT_EQ(f.field.to_utf16(5), 4u);
  EXPECT_EQ(f.field.from_utf16(2), 3u);
  f.field.set_value("😀x");
  f.field.move_cursor(0, false);
  f.field.move_cursor(5, true);
  EXPECT_EQ(f.field.selected_text_range(), (TextField::Utf16Range{0, 3}));
  // Unmark keeps the composed text.
  f.field.replace_and_mark_text_in_range(std::nullopt, "ka", std::nullopt);
  // The selection covered all the text and "ka" replaced it, so "ka" is all that is left to keep.
  f.field.unmark_text();
  EXPECT_EQ(f.field.text(), "ka");
}

TEST(TextFieldDictation, PreviewsCommitAndInterruption) {
  Fixture f;
  f.load("Hi |");
  f.field.preview_speech("hello");
  // Each preview replaces the one before and is trimmed: "hello there" is 11 bytes, marked from 3
  // to 14. Previews send no event.
  f.field.preview_speech(" hello there ");
  EXPECT_EQ(write(f.field), "Hi hello there|");
  EXPECT_EQ(f.field.marked(), (Range{3, 14}));
  EXPECT_TRUE(f.events.empty());
  // The final words replace the preview and get a space after them, with one Changed event. The
  // whole utterance is a single undo step.
  f.field.commit_speech("Hello there.");
  EXPECT_EQ(write(f.field), "Hi Hello there. |");
  EXPECT_EQ(f.events, std::vector{FieldEvent::Kind::Changed});
  f.field.key_down(key(Key::Z, "c"));
  EXPECT_EQ(f.field.text(), "Hi ");

  // Typing during a preview drops it and the rest of that utterance.
  f.field.preview_speech("draft");
  f.field.type_text("x");
  EXPECT_EQ(write(f.field), "Hi x|");
  // Ignored, as is the commit after it, but that commit ends the dropped utterance, so "next" is
  // accepted again.
  f.field.preview_speech("draft words");
  f.field.commit_speech("draft words");
  EXPECT_EQ(f.field.text(), "Hi x");
  f.field.preview_speech("next");
  f.field.commit_speech("next");
  EXPECT_EQ(f.field.text(), "Hi xnext ");

  // Command-Z during a preview removes the preview only; white space commits nothing.
  Fixture g;
  g.load("ab|");
  g.field.preview_speech("words");
  g.field.key_down(key(Key::Z, "c"));
  EXPECT_EQ(write(g.field), "ab|");
  EXPECT_EQ(g.field.history().undo_size(), 0u);
  // Ends the utterance cancelled by Command-Z, so that the preview of "x" counts as a new one. The
  // blank commit then removes that preview.
  g.field.commit_speech("ignored");
  g.field.preview_speech("x");
  g.field.commit_speech("   ");
  EXPECT_EQ(g.field.text(), "ab");
}

TEST(TextFieldBlocks, InsertBlockSitsOnItsOwnParagraph) {
  Fixture f;
  f.load("before|after");
  f.field.insert_block("> quoted\n\n");
  // Two line breaks are added in front to make a paragraph. The cursor stops before the last break
  // of the block, on the empty line between the quote and "after".
  EXPECT_EQ(write(f.field), "before\n\n> quoted\n|\nafter");
}

TEST(TextFieldValue, EditorKeepsCursorOthersGoToEnd) {
  Fixture editor({.editor = true});
  editor.load("hello| world");
  editor.field.set_value("hello there world");
  // The editor keeps the byte offset 5 although the text around it changed; the composer below
  // goes to the end of "bye". Setting a value sends no event and leaves nothing to undo.
  EXPECT_EQ(editor.field.cursor(), 5u);
  Fixture composer;
  composer.load("hel|lo");
  composer.field.set_value("bye");
  EXPECT_EQ(composer.field.cursor(), 3u);
  EXPECT_TRUE(composer.events.empty());
  EXPECT_EQ(composer.field.history().undo_size(), 0u);
}

TEST(TextFieldLabel, SuggestionSentence) {
  Fixture f;
  f.field.set_placeholder("Message");
  f.field.set_suggestion("Run the tests");
  EXPECT_EQ(f.field.accessible_label(),
            "Suggested next step: Run the tests. Press Tab to use it, Escape to dismiss.");
  // With text in the field the suggestion no longer applies, and the label falls back to the
  // placeholder.
  f.field.type_text("x");
  EXPECT_EQ(f.field.accessible_label(), "Message");
}

}  // namespace
}  // namespace quorvel::text_field
