#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spellcheck/spellcheck.h"
#include "text_field/history.h"
#include "text_field/segment.h"
#include "theme/color.h"

namespace quorvel::text_field {

// Set by the owner when it creates the field; the field never changes them.
struct Modes {
  bool multiline = false;
  bool editor = false;   // document editor; implies multiline
  bool prose = false;    // only with editor
  bool wrap = false;     // only with editor
  bool compact = false;  // only single-line
  bool accepts_attachments = false;
  bool spell_check = false;
};

// A non-text clipboard entry handed to the owner with `FieldEvent::Paste`.
struct PasteEntry {
  enum class Kind { Image, Paths };
  Kind kind = Kind::Image;
  std::string png;                 // the image, encoded as PNG
  std::vector<std::string> paths;  // file paths, never empty for Kind::Paths
  bool operator==(const PasteEntry&) const = default;
};

struct FieldEvent {
  enum class Kind { Changed, Submit, Cancel, Up, Down, Paste, ReplacementChanged };
  Kind kind = Kind::Changed;
  std::vector<PasteEntry> entries;  // Paste only
};

struct ClipboardContents {
  std::optional<std::string> text;
  std::vector<PasteEntry> entries;  // images and file lists, in clipboard order
};

// The system clipboard as the field uses it. Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual ClipboardContents read() const = 0;
  virtual void write_text(std::string_view text) = 0;
};

// The view that lays out and paints the field. Main thread only.
class FieldHost {
 public:
  virtual ~FieldHost() = default;
  virtual void redraw() = 0;
  // Just before a change of the text: what goes and what comes at `start`.
  virtual void text_replacing(std::size_t start, std::string_view removed,
                              std::string_view inserted) = 0;
  // Every change of the text, in offsets of the text before it, so layout caches follow it.
  virtual void text_edited(std::size_t start, std::size_t removed, std::size_t inserted) = 0;
  // The placeholder or the suggestion changed: what an empty field shows is laid out again.
  virtual void hint_changed() = 0;
  // Starts the wait before a check of this generation, replacing a pending one; or drops it.
  virtual void start_spellcheck(std::uint64_t generation) = 0;
  virtual void cancel_spellcheck() = 0;
  // The offset one visual row up or down at the cursor's x in the last layout; none without rows.
  virtual std::optional<std::size_t> row_neighbour(std::size_t cursor, bool down) const = 0;
};

// The keys the field handles; `command` is Command on macOS and Control elsewhere, `option` the
// word modifier (Option on macOS, Control with arrows and Backspace elsewhere).
enum class Key {
  Other,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  Enter,
  Tab,
  Escape,
  Backspace,
  Delete,
  A,
  C,
  V,
  X,
  S,
  Z
};
struct KeyPress {
  Key key = Key::Other;
  bool shift = false;
  bool command = false;
  bool option = false;
};

// A span of syntax colour in one line, byte offsets within the line.
struct StyleSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<theme::Color> color;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
};

// Syntax colours of a document editor by line, computed in the background for some text.
class Highlights {
 public:
  struct Line {
    std::string text;
    std::vector<StyleSpan> spans;
  };
  explicit Highlights(std::vector<Line> lines);
  // The spans of entry `index` when its text is `text`, else those of the first entry with that
  // text, else none: lines that only moved keep their colours.
  const std::vector<StyleSpan>* styles(std::size_t index, std::string_view text) const;

 private:
  std::vector<Line> lines_;
  std::vector<std::pair<std::string_view, std::size_t>> by_text_;  // sorted by text
};

struct SpellMenu {
  Range word;
  std::vector<std::string> suggestions;
};

struct Replacement {
  Range word;
  std::string text;
  bool operator==(const Replacement&) const = default;
};

// Unsubscribes when destroyed.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  ~Subscription();

 private:
  friend class TextField;
  struct Listeners;
  Subscription(std::weak_ptr<Listeners> listeners, std::uint64_t id)
      : listeners_(std::move(listeners)), id_(id) {}
  std::weak_ptr<Listeners> listeners_;
  std::uint64_t id_ = 0;
};

// The one text-input model: UTF-8 text with byte offsets on character boundaries, editing, undo,
// input-method composition, dictation text and spelling state. Drawing is the view's. Main thread
// only.
class TextField final {
 public:
  explicit TextField(Modes modes, std::shared_ptr<const Segmenter> segmenter = nullptr);
  ~TextField();
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  void set_host(FieldHost* host) { host_ = host; }
  // Lets go of the view and its clipboard, unless another view has taken the field meanwhile.
  void release_host(const FieldHost* host) {
    if (host_ == host) {
      host_ = nullptr;
      clipboard_ = nullptr;
    }
  }
  void set_clipboard(Clipboard* clipboard) { clipboard_ = clipboard; }
  // The view's Unicode segmenter, for a field made before its view.
  void set_segmenter(std::shared_ptr<const Segmenter> segmenter);
  // The checker behind this field's spell document; without one nothing is checked. A new one
  // checks the text again.
  void set_checker(std::shared_ptr<spellcheck::Checker> checker);
  [[nodiscard]] Subscription subscribe(std::function<void(const FieldEvent&)> listener);

  const Modes& modes() const { return modes_; }
  bool multiline() const { return modes_.multiline || modes_.editor; }
  const std::string& text() const { return text_; }
  std::size_t anchor() const { return anchor_; }
  std::size_t cursor() const { return cursor_; }
  Range selection() const { return {std::min(anchor_, cursor_), std::max(anchor_, cursor_)}; }
  std::optional<Range> marked() const { return marked_; }
  std::optional<std::size_t> speech_anchor() const { return speech_anchor_; }
  bool speech_interrupted() const { return speech_interrupted_; }
  const History& history() const { return history_; }

  const std::string& placeholder() const { return placeholder_; }
  void set_placeholder(std::string placeholder);
  const std::optional<std::string>& suggestion() const { return suggestion_; }
  void set_suggestion(std::optional<std::string> suggestion);
  // The accessibility label: the placeholder, or the suggested-next-step sentence.
  std::string accessible_label() const;

  // Set by every edit and cursor move; the next layout scrolls the cursor into view and clears it.
  bool reveal_cursor() const { return reveal_cursor_; }
  void clear_reveal_cursor() { reveal_cursor_ = false; }

  void set_value(std::string_view text);
  void replace(std::size_t start, std::size_t end, std::string_view new_text);
  void insert_block(std::string_view block);
  void move_cursor(std::size_t position, bool extend);
  void select_all();
  void restore(bool redo);
  // True when the key was consumed; otherwise it goes on to the input method.
  bool key_down(const KeyPress& key);
  // Printable text typed without an input method composition.
  void type_text(std::string_view text);

  std::size_t line_start() const;
  std::size_t line_end() const;
  std::size_t previous_word() const;
  std::size_t next_word_end() const;
  std::size_t previous_grapheme(std::size_t at) const;
  std::size_t next_grapheme(std::size_t at) const;

  // Dictation.
  void preview_speech(std::string_view text);
  void commit_speech(std::string_view text);
  bool abandon_speech();

  // Input-method client, in UTF-16 offsets.
  struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Utf16Range&) const = default;
  };
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text);
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected_within);
  // The same with the target given in bytes: what the widget's input-method events use.
  void replace_and_mark(Range target, std::string_view text,
                        std::optional<Utf16Range> selected_within);
  void unmark_text();
  std::pair<std::string, Utf16Range> text_for_range(Utf16Range range) const;
  // Reversed (start > end) when the cursor lies before the anchor.
  Utf16Range selected_text_range() const;
  std::optional<Utf16Range> marked_text_range() const;
  void ime_paste();
  std::size_t to_utf16(std::size_t byte) const;
  std::size_t from_utf16(std::size_t unit) const;

  // Spelling.
  void schedule_spellcheck();
  // Asked by the first draw when the owner wants the initial text checked.
  void request_check_on_first_draw() { check_on_first_draw_ = true; }
  bool take_check_on_first_draw() { return std::exchange(check_on_first_draw_, false); }
  std::uint64_t spell_generation() const { return generation_; }
  std::shared_ptr<spellcheck::SpellDocument> spell_document();
  // Applies a finished check when it was computed for this generation and exactly this text.
  void finish_spellcheck(std::uint64_t generation, std::string_view checked,
                         std::vector<Range> misspelled);
  const std::vector<Range>& misspelled() const { return misspelled_; }
  const std::optional<SpellMenu>& spell_menu() const { return menu_; }
  void open_spelling_menu(std::size_t index);
  void close_spelling_menu();
  void dismiss_spelling(bool learn);
  void choose_guess(std::size_t index);
  std::optional<Replacement> offered_replacement() const;
  const std::optional<Replacement>& replacement() const { return offer_; }
  void refresh_replacement();
  void accept_replacement();

  void set_highlights(std::shared_ptr<const Highlights> highlights);
  const std::shared_ptr<const Highlights>& highlights() const { return highlights_; }

 private:
  void send(FieldEvent event);
  void send(FieldEvent::Kind kind) { send(FieldEvent{.kind = kind}); }
  void redraw();
  // The one place the text changes: keeps history, misspellings and the view's caches in step.
  void splice(std::size_t start, std::size_t end, std::string_view text, bool record = true);
  // Removes provisional dictation text; gives the removed range when something was deleted.
  std::optional<Range> remove_provisional();
  std::string normalise(std::string_view text) const;
  std::size_t clamp(std::size_t at) const;
  void delete_range(std::size_t start, std::size_t end);
  void copy_selection();
  void paste();
  // The logical line around `at`, cut to a window for very long lines.
  Range segment_window(std::size_t at) const;

  Modes modes_;
  std::shared_ptr<const Segmenter> segmenter_;
  FieldHost* host_ = nullptr;
  Clipboard* clipboard_ = nullptr;
  std::shared_ptr<Subscription::Listeners> listeners_;

  std::string text_;
  std::size_t non_ascii_ = 0;  // bytes of the text above U+007F
  std::size_t anchor_ = 0;
  std::size_t cursor_ = 0;
  std::optional<Range> marked_;
  std::optional<std::size_t> speech_anchor_;
  bool speech_interrupted_ = false;
  History history_;
  bool typing_run_ = false;
  bool reveal_cursor_ = false;
  std::string placeholder_;
  std::optional<std::string> suggestion_;

  std::shared_ptr<spellcheck::Checker> checker_;
  std::shared_ptr<spellcheck::SpellDocument> document_;
  bool check_on_first_draw_ = false;
  std::uint64_t generation_ = 0;
  std::vector<Range> misspelled_;
  std::optional<SpellMenu> menu_;
  std::optional<Replacement> offer_;
  std::shared_ptr<const Highlights> highlights_;
};

}  // namespace quorvel::text_field
