/*
 * Holds an editable UTF-8 text with its cursor and selection anchor, and turns keys, input method
 * calls, pasting and dictation into edits. Changes to the text meet in `splice`, which keeps
 * history, host, misspellings and the non-ASCII count in step; `replace` wraps it with undo,
 * events and a new spelling run. Dictation previews bypass that wrapper: they are spliced in as
 * marked text and taken out again before a real edit or the final phrase. Spelling results return
 * later and count only if their run and text still match.
 */
#include "text_field/text_field.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace quorvel::text_field {

namespace {

// Segmentation looks at most this far around a position on a very long line; clusters and
// words are far shorter.
constexpr std::size_t kWindow = 4096;
constexpr std::size_t kMaxOfferWord = 40;

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Counts bytes, not characters: é adds 2. The UTF-16 conversions only ask whether the total is
// zero.
std::size_t count_non_ascii(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0x80) != 0;
  }));
}

bool whitespace_at(std::string_view text, std::size_t at) {
  std::size_t i = at;
  return at < text.size() && utf8::is_whitespace(utf8::next(text, i));
}

// The scalar value that ends just before `at`.
char32_t scalar_before(std::string_view text, std::size_t at, std::size_t* start = nullptr) {
  // Callers ensure `at` is above 0, since `at - 1` would otherwise wrap round.
  const std::size_t s = floor_boundary(text, at - 1);
  if (start)
    *start = s;
  std::size_t i = s;
  return utf8::next(text, i);
}

}  // namespace

// Shared between the field and its subscriptions. Ids only count up, so a subscription can't
// remove a listener added after its own.
struct Subscription::Listeners {
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void(const FieldEvent&)>>> entries;
};

// The lock fails once the listener list is gone, so a subscription may outlive its field.
Subscription::~Subscription() {
  if (auto listeners = listeners_.lock())
    std::erase_if(listeners->entries, [&](const auto& e) { return e.first == id_; });
}

Highlights::Highlights(std::vector<Line> lines) : lines_(std::move(lines)) {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    by_text_.emplace_back(lines_[i].text, i);
  // Stable, so the first line with a text wins over later duplicates.
  std::stable_sort(by_text_.begin(), by_text_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Tries the line at the same index first, then looks for the same text anywhere, so lines that
// moved because of an insertion above keep their styles. Returns null for an unknown text; the
// pointer leads into this object and lives no longer than it does.
const std::vector<StyleSpan>* Highlights::styles(std::size_t index, std::string_view text) const {
  if (index < lines_.size() && lines_[index].text == text)
    return &lines_[index].spans;
  auto it = std::lower_bound(by_text_.begin(), by_text_.end(), text,
                             [](const auto& e, std::string_view t) { return e.first < t; });
  if (it != by_text_.end() && it->first == text)
    return &lines_[it->second].spans;
  return nullptr;
}

TextField::TextField(Modes modes, std::shared_ptr<const Segmenter> segmenter)
    : modes_(modes),
      segmenter_(segmenter ? std::move(segmenter) : std::make_shared<ScalarSegmenter>()),
      listeners_(std::make_shared<Subscription::Listeners>()) {
  // An editor is multiline whatever the caller asked for.
  if (modes_.editor)
    modes_.multiline = true;
}

TextField::~TextField() = default;

void TextField::set_checker(std::shared_ptr<spellcheck::Checker> checker) {
  // The same checker again keeps the words ignored in this field.
  if (checker == checker_)
    return;
  checker_ = std::move(checker);
  // The document was built on the old checker; `spell_document` makes a new one on demand, without
  // the words ignored so far.
  document_.reset();
  schedule_spellcheck();
}

Subscription TextField::subscribe(std::function<void(const FieldEvent&)> listener) {
  const std::uint64_t id = listeners_->next_id++;
  listeners_->entries.emplace_back(id, std::move(listener));
  return Subscription(listeners_, id);
}

void TextField::send(FieldEvent event) {
  // A listener may unsubscribe, or drop the field, while it runs.
  auto listeners = listeners_;
  // The copy keeps the loop valid when a listener removes itself or adds another. A listener
  // removed during the event still receives this one.
  auto entries = listeners->entries;
  for (const auto& [id, fn] : entries)
    fn(event);
}

void TextField::redraw() {
  if (host_)
    host_->redraw();
}

// A null segmenter leaves the present one in place, so segmentation code need not test for null.
void TextField::set_segmenter(std::shared_ptr<const Segmenter> segmenter) {
  if (segmenter)
    segmenter_ = std::move(segmenter);
}

void TextField::set_placeholder(std::string placeholder) {
  if (placeholder == placeholder_)
    return;
  placeholder_ = std::move(placeholder);
  if (host_)
    host_->hint_changed();
  redraw();
}

void TextField::set_suggestion(std::optional<std::string> suggestion) {
  if (suggestion == suggestion_)
    return;
  suggestion_ = std::move(suggestion);
  if (host_)
    host_->hint_changed();
  redraw();
}

std::string TextField::accessible_label() const {
  if (text_.empty() && suggestion_)
    return "Suggested next step: " + *suggestion_ + ". Press Tab to use it, Escape to dismiss.";
  return placeholder_;
}

// Brings any offset inside the text and back to the start of the character it falls in.
std::size_t TextField::clamp(std::size_t at) const {
  return floor_boundary(text_, std::min(at, text_.size()));
}

// Replaces start..end and updates what depends on the text. It needs start <= end <= size, and
// `text` must not point into `text_`, whose storage may move. History and the host's first call
// come before the change because they read the old bytes; the second host call comes after it.
// Cursor, anchor and marked range are left to the caller.
void TextField::splice(std::size_t start, std::size_t end, std::string_view text, bool record) {
  if (record)
    history_.edited(text_, start, end, text.size());
  // A text that fills its storage exactly (as one just set does) would be copied whole by the
  // next keystroke; keep room to type into.
  const std::size_t size = text_.size() - (end - start) + text.size();
  // With 1000 bytes in a full buffer, typing one more asks for max(1001 + 125, 2000) + 64 = 2064
  // bytes.
  if (size > text_.capacity())
    text_.reserve(std::max(size + size / 8, 2 * text_.capacity()) + 64);
  if (host_)
    host_->text_replacing(start, std::string_view(text_).substr(start, end - start), text);
  // Must run before the replacement, while the outgoing bytes can still be counted.
  non_ascii_ -= count_non_ascii(std::string_view(text_).substr(start, end - start));
  non_ascii_ += count_non_ascii(text);
  text_.replace(start, end - start, text);
  // Misspellings elsewhere keep their words; ones touching the change go.
  const std::ptrdiff_t delta =
      static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(end - start);
  // The bounds are inclusive, so a word that merely ends at the insertion point goes too: the
  // typed letter may extend it. What remains lies wholly before or wholly after the change, and
  // only the latter shifts. Replacing 2..5 with one byte moves a word at 10..14 to 8..12.
  std::erase_if(misspelled_, [&](const Range& r) { return r.end >= start && r.start <= end; });
  for (Range& r : misspelled_) {
    if (r.start > end) {
      r.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.start) + delta);
      r.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.end) + delta);
    }
  }
  if (host_)
    host_->text_edited(start, end - start, text.size());
}

// Takes the dictation preview out of the text. Both markers are cleared even if nothing is
// removed, so callers that need the anchor must read it first. The marked range counts as a
// preview only if it starts at the speech anchor. The removed range is returned so that callers
// can correct offsets measured before the removal. No undo entry is pushed.
std::optional<Range> TextField::remove_provisional() {
  const auto anchor = std::exchange(speech_anchor_, std::nullopt);
  const auto marked = std::exchange(marked_, std::nullopt);
  if (!anchor || !marked || marked->start != *anchor || marked->end > text_.size())
    return std::nullopt;
  splice(marked->start, marked->end, {});
  return marked;
}

// Multiline text gets plain line feeds: "a\r\nb\rc" becomes "a\nb\nc", one byte shorter. In a
// single line each tab, carriage return and line feed becomes one space, so the length stays the
// same.
std::string TextField::normalise(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  if (multiline()) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n')
          ++i;
      } else {
        out.push_back(text[i]);
      }
    }
  } else {
    for (char c : text)
      out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
  }
  return out;
}

// Replaces the whole text from outside: undo history is dropped, the text is taken without
// normalising, and no event is sent. An editor keeps its cursor offset as far as the new text
// allows; other fields put it at the end.
void TextField::set_value(std::string_view text) {
  marked_.reset();
  if (speech_anchor_) {
    speech_anchor_.reset();
    // The rest of the current dictation no longer fits this text, so previews are ignored until
    // the next `commit_speech`.
    speech_interrupted_ = true;
  }
  const std::size_t old_cursor = cursor_;
  history_.clear();
  splice(0, text_.size(), text, false);
  cursor_ = modes_.editor ? clamp(old_cursor) : text_.size();
  anchor_ = cursor_;
  typing_run_ = false;
  reveal_cursor_ = true;
  schedule_spellcheck();
  offer_ = offered_replacement();
  redraw();
}

// The common path for edits that can be undone. Offsets past the end are pulled in and an end
// before the start is raised to it. Afterwards the cursor sits behind the new text with nothing
// selected or marked.
void TextField::replace(std::size_t start, std::size_t end, std::string_view new_text) {
  start = std::min(start, text_.size());
  end = std::clamp(end, start, text_.size());
  if (speech_anchor_) {
    const auto removed = remove_provisional();
    speech_interrupted_ = true;
    if (removed) {
      const std::size_t length = removed->end - removed->start;
      // The caller measured its offsets with the preview still in the text. With a preview at
      // 5..9, offset 12 becomes 8, 7 becomes 5 and 3 stays.
      const auto shift = [&](std::size_t at) {
        if (at >= removed->end)
          return at - length;
        return at > removed->start ? removed->start : at;
      };
      start = shift(start);
      end = shift(end);
    }
  }
  const std::string text = normalise(new_text);
  std::size_t typed_end = 0;
  // Typing means inserting exactly one scalar that isn't whitespace: decoding the first one must
  // reach the end of the text. The empty test comes first so that there is something to decode.
  const bool typing = start == end && !text.empty() &&
                      (utf8::next(text, typed_end), typed_end == text.size()) &&
                      !utf8::is_whitespace([&] {
                        std::size_t i = 0;
                        return utf8::next(text, i);
                      }());
  // The first character of a run pushes an entry and the rest share it. "cat dog" typed key by key
  // makes three: one for "cat", one for the space, one for "dog". The push must precede `splice`,
  // so that the entry stands for the old text and then absorbs the edit.
  if (!(typing && typing_run_))
    history_.push_undo(text_, cursor_);
  typing_run_ = typing;
  history_.clear_redo();
  splice(start, end, text);
  anchor_ = cursor_ = start + text.size();
  marked_.reset();
  reveal_cursor_ = true;
  // Needs the new text and cursor, as the offer depends on both.
  refresh_replacement();
  send(FieldEvent::Kind::Changed);
  schedule_spellcheck();
  redraw();
}

// Inserts a block at the cursor, set off by blank lines, without replacing a selection. Trailing
// line breaks of the block are dropped first so that the gap after it doesn't grow; a block of
// nothing else inserts nothing.
void TextField::insert_block(std::string_view block) {
  while (!block.empty() && (block.back() == '\n' || block.back() == '\r'))
    block.remove_suffix(1);
  if (block.empty())
    return;
  const std::size_t at = clamp(cursor_);
  std::string inserted;
  if (at > 0 && text_[at - 1] != '\n')
    inserted += "\n\n";
  inserted += block;
  inserted += "\n\n";
  replace(at, at, inserted);
  // If text follows, the cursor steps back onto the blank line. Inserting "x" between "ab" and
  // "cd" gives "ab\n\nx\n\ncd" and moves the cursor from 7 to 6. In a single-line field the breaks
  // have become spaces, so it stays.
  if (cursor_ > 0 && cursor_ < text_.size() && text_[cursor_ - 1] == '\n')
    anchor_ = --cursor_;
}

// Moves the cursor, with `extend` keeping the anchor so that the selection grows or shrinks. A
// dictation preview is dropped first.
void TextField::move_cursor(std::size_t position, bool extend) {
  if (speech_anchor_) {
    // Copies, because `abandon_speech` clears both members. The position was measured with the
    // preview in place: past it, its length comes off; inside it, the position falls back to its
    // start.
    const std::optional<std::size_t> anchor = speech_anchor_;
    const std::optional<Range> marked = marked_;
    if (abandon_speech() && marked && anchor && marked->start == *anchor) {
      const std::size_t length = marked->end - marked->start;
      if (position >= marked->end)
        position -= length;
      else if (position > marked->start)
        position = marked->start;
    }
  }
  cursor_ = clamp(position);
  if (!extend)
    anchor_ = cursor_;
  marked_.reset();
  reveal_cursor_ = true;
  // The next typed character then opens a new undo entry instead of joining the one from before
  // the move.
  typing_run_ = false;
  refresh_replacement();
  redraw();
}

void TextField::select_all() {
  anchor_ = 0;
  cursor_ = text_.size();
  marked_.reset();
  reveal_cursor_ = true;
  typing_run_ = false;
  redraw();
}

void TextField::restore(bool redo) {
  auto restored = history_.restore(redo, text_, cursor_);
  if (!restored)
    return;
  // Not recorded, because `History::restore` has already set up both lists for the text that
  // results from this change.
  splice(restored->start, restored->end, restored->text, false);
  anchor_ = cursor_ = clamp(restored->cursor);
  marked_.reset();
  speech_anchor_.reset();
  reveal_cursor_ = true;
  typing_run_ = false;
  refresh_replacement();
  send(FieldEvent::Kind::Changed);
  schedule_spellcheck();
  redraw();
}

// The stretch around `at` that is handed to the segmenter: up to the nearest line feeds, but at
// most about `kWindow` bytes each way. At offset 10000 in an unbroken ASCII line of 20000 bytes it
// is 5904..14096.
Range TextField::segment_window(std::size_t at) const {
  std::size_t start = at;
  const std::size_t low = at > kWindow ? at - kWindow : 0;
  while (start > low && text_[start - 1] != '\n')
    --start;
  std::size_t end = at;
  const std::size_t high = std::min(text_.size(), at + kWindow);
  while (end < high && text_[end] != '\n')
    ++end;
  start = floor_boundary(text_, start);
  while (start < at && continuation(text_[start]))
    ++start;
  end = floor_boundary(text_, end);
  return {start, end};
}

std::size_t TextField::previous_grapheme(std::size_t at) const {
  at = clamp(at);
  if (at == 0)
    return 0;
  // The window stops at line feeds, so the segmenter would see nothing before `at` and the cursor
  // would stick here. The line feed is stepped over by hand.
  if (text_[at - 1] == '\n')
    return at - 1;
  const Range w = segment_window(at);
  const std::string_view line(text_.data() + w.start, w.end - w.start);
  return w.start + segmenter_->previous_grapheme(line, at - w.start);
}

std::size_t TextField::next_grapheme(std::size_t at) const {
  at = clamp(at);
  if (at >= text_.size())
    return text_.size();
  // Here the window would end at `at` itself, leaving no character to step over.
  if (text_[at] == '\n')
    return at + 1;
  const Range w = segment_window(at);
  const std::string_view line(text_.data() + w.start, w.end - w.start);
  return w.start + segmenter_->next_grapheme(line, at - w.start);
}

std::size_t TextField::line_start() const {
  const std::size_t at = std::min(cursor_, text_.size());
  // The search starts one byte before the cursor, so a line feed right at the cursor counts as the
  // end of this line. In "ab\ncd", cursor 2 gives 0 and cursor 4 gives 3.
  const std::size_t nl = at == 0 ? std::string::npos : text_.rfind('\n', at - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t TextField::line_end() const {
  const std::size_t nl = text_.find('\n', std::min(cursor_, text_.size()));
  return nl == std::string::npos ? text_.size() : nl;
}

// Words never span a line break, so segmenting line by line gives what segmenting the whole
// text would.
std::size_t TextField::previous_word() const {
  // Takes the last word that starts strictly before the cursor, going back a window at a time
  // until one has such a word. In "one\n  two" with the cursor at 6, "two" doesn't qualify, so the
  // search goes on before the line feed and returns 0.
  std::size_t at = std::min(cursor_, text_.size());
  while (at > 0) {
    const Range w = segment_window(at);
    const std::string_view line(text_.data() + w.start, w.end - w.start);
    std::optional<std::size_t> found;
    for (const Range& word : segmenter_->words(line))
      if (w.start + word.start < cursor_)
        found = w.start + word.start;
    if (found)
      return *found;
    if (w.start == 0)
      return 0;
    at = w.start - 1;
  }
  return 0;
}

std::size_t TextField::next_word_end() const {
  // The mirror image: the first word that ends strictly after the cursor, so from the end of a
  // word it goes to the end of the next. In "foo bar", cursor 3 gives 7.
  std::size_t at = std::min(cursor_, text_.size());
  while (at <= text_.size()) {
    const Range w = segment_window(at);
    const std::string_view line(text_.data() + w.start, w.end - w.start);
    for (const Range& word : segmenter_->words(line))
      if (w.start + word.end > cursor_)
        return w.start + word.end;
    if (w.end >= text_.size())
      return text_.size();
    // Steps over the line feed that ended the window; otherwise the same window would come up
    // again.
    at = w.end + 1;
  }
  return text_.size();
}

void TextField::delete_range(std::size_t start, std::size_t end) {
  replace(start, end, {});
}

// An empty selection leaves the clipboard as it is.
void TextField::copy_selection() {
  const Range s = selection();
  if (s.start == s.end || !clipboard_)
    return;
  clipboard_->write_text(std::string_view(text_).substr(s.start, s.end - s.start));
}

void TextField::paste() {
  if (!clipboard_)
    return;
  ClipboardContents contents = clipboard_->read();
  // Entries win over text. They are handed to the listeners and the field's own text isn't
  // changed.
  if (modes_.accepts_attachments && !contents.entries.empty()) {
    send(FieldEvent{.kind = FieldEvent::Kind::Paste, .entries = std::move(contents.entries)});
    return;
  }
  if (!contents.text)
    return;
  const Range s = selection();
  replace(s.start, s.end, *contents.text);
}

// Returns whether the field used the key. Letters count only with Command; plain text comes in
// through the text input methods below.
bool TextField::key_down(const KeyPress& key) {
  // Any key closes the spelling menu. Escape stops there, so it doesn't also cancel the field;
  // other keys go on to their usual action.
  if (menu_) {
    menu_.reset();
    redraw();
    if (key.key == Key::Escape)
      return true;
  }
  const Range sel = selection();
  const bool has_selection = sel.start != sel.end;
  const bool extend = key.shift;
  switch (key.key) {
    case Key::A:
      if (!key.command)
        return false;
      select_all();
      return true;
    case Key::C:
      if (!key.command)
        return false;
      copy_selection();
      return true;
    case Key::X:
      if (!key.command)
        return false;
      copy_selection();
      if (has_selection)
        delete_range(sel.start, sel.end);
      return true;
    case Key::V:
      if (!key.command)
        return false;
      paste();
      return true;
    case Key::S:
      if (!key.command)
        return false;
      if (modes_.editor)
        send(FieldEvent::Kind::Submit);
      return true;
    case Key::Z:
      if (!key.command)
        return false;
      // During dictation, undo only discards the preview, which has no history entry of its own.
      // The next undo then steps back through history.
      if (key.shift)
        restore(true);
      else if (!abandon_speech())
        restore(false);
      return true;
    // Command takes precedence over Option, and either can be combined with Shift to extend.
    // Without modifiers, an existing selection collapses to its left edge instead of the cursor
    // moving by a character.
    case Key::Left:
      if (key.command)
        move_cursor(modes_.editor ? line_start() : 0, extend);
      else if (key.option)
        move_cursor(previous_word(), extend);
      else if (key.shift)
        move_cursor(previous_grapheme(cursor_), true);
      else
        move_cursor(has_selection ? sel.start : previous_grapheme(cursor_), false);
      return true;
    case Key::Right:
      if (key.command)
        move_cursor(modes_.editor ? line_end() : text_.size(), extend);
      else if (key.option)
        move_cursor(next_word_end(), extend);
      else if (key.shift)
        move_cursor(next_grapheme(cursor_), true);
      else
        move_cursor(has_selection ? sel.end : next_grapheme(cursor_), false);
      return true;
    case Key::Home:
      move_cursor(modes_.editor ? line_start() : 0, extend);
      return true;
    case Key::End:
      move_cursor(modes_.editor ? line_end() : text_.size(), extend);
      return true;
    // Rows depend on layout, so a multiline field asks the host for the offset above or below. A
    // single-line field reports the key to its listeners instead.
    case Key::Up:
    case Key::Down: {
      const bool down = key.key == Key::Down;
      if (key.command && modes_.editor) {
        move_cursor(down ? text_.size() : 0, extend);
      } else if (multiline()) {
        if (host_)
          if (auto target = host_->row_neighbour(cursor_, down))
            move_cursor(std::min(*target, text_.size()), extend);
      } else {
        send(down ? FieldEvent::Kind::Down : FieldEvent::Kind::Up);
      }
      return true;
    }
    case Key::Enter:
      // While text is marked, Enter neither submits nor breaks the line.
      if (marked_)
        return key.command;
      if (modes_.editor) {
        // The new line repeats the spaces and tabs that start the current one, but only those
        // before the cursor: in "  ab" two are copied with the cursor at 4, one with it at 1.
        const std::size_t start = line_start();
        std::size_t indent = start;
        while (indent < cursor_ && (text_[indent] == ' ' || text_[indent] == '\t'))
          ++indent;
        replace(sel.start, sel.end, "\n" + text_.substr(start, indent - start));
      } else if (multiline() && key.shift) {
        replace(sel.start, sel.end, "\n");
      } else {
        send(FieldEvent::Kind::Submit);
      }
      return true;
    case Key::Tab:
      if (modes_.editor && !key.shift) {
        // One line that starts with a tab anywhere in the text is enough to indent with tabs;
        // otherwise four spaces are used.
        const bool tabs = text_.starts_with('\t') || text_.find("\n\t") != std::string::npos;
        replace(sel.start, sel.end, tabs ? "\t" : "    ");
        return true;
      }
      if (offer_ && !key.shift) {
        accept_replacement();
        return true;
      }
      return false;
    case Key::Escape:
      abandon_speech();
      if (offer_) {
        offer_.reset();
        send(FieldEvent::Kind::ReplacementChanged);
      }
      send(FieldEvent::Kind::Cancel);
      return true;
    case Key::Backspace:
      if (has_selection)
        delete_range(sel.start, sel.end);
      else if (key.command)
        delete_range(0, cursor_);
      else if (key.option)
        delete_range(previous_word(), cursor_);
      else
        delete_range(previous_grapheme(cursor_), cursor_);
      return true;
    case Key::Delete:
      if (has_selection)
        delete_range(sel.start, sel.end);
      else
        delete_range(cursor_, next_grapheme(cursor_));
      return true;
    case Key::Other:
      return key.command;
  }
  return false;
}

// With no range given, marked text is replaced if there is some, otherwise the selection.
void TextField::type_text(std::string_view text) {
  replace_text_in_range(std::nullopt, text);
}

// Shows the words heard so far, each call replacing the last preview. "hel" at 4 marks 4..7;
// "hello" then takes that out and marks 4..9. It pushes no undo entry and sends no event. Blank
// text just removes the preview.
void TextField::preview_speech(std::string_view text) {
  if (speech_interrupted_)
    return;
  const std::string_view trimmed = utf8::trim(text);
  // Read before `remove_provisional` clears it, so that the new preview lands where the old one
  // began, wherever the cursor is.
  const std::optional<std::size_t> old_anchor = speech_anchor_;
  remove_provisional();
  std::size_t point = old_anchor ? std::min(*old_anchor, text_.size()) : clamp(cursor_);
  if (!trimmed.empty()) {
    const std::string inserted = normalise(trimmed);
    splice(point, point, inserted);
    speech_anchor_ = point;
    marked_ = Range{point, point + inserted.size()};
    point += inserted.size();
  }
  anchor_ = cursor_ = point;
  reveal_cursor_ = true;
  redraw();
}

// Ends a dictated phrase: the preview goes and the final text takes its place as one undoable
// edit. The added space separates it from the next phrase. A selection is not replaced.
void TextField::commit_speech(std::string_view text) {
  // The user or the owner changed something during dictation, so this phrase is dropped. Clearing
  // the flag lets the next one through.
  if (speech_interrupted_) {
    speech_interrupted_ = false;
    const std::optional<std::size_t> old_anchor = speech_anchor_;
    remove_provisional();
    anchor_ = cursor_ = clamp(old_anchor ? *old_anchor : cursor_);
    redraw();
    return;
  }
  const std::string_view trimmed = utf8::trim(text);
  const std::string inserted = trimmed.empty() ? std::string() : normalise(trimmed) + " ";
  const std::optional<std::size_t> old_anchor = speech_anchor_;
  remove_provisional();
  const std::size_t point = old_anchor ? std::min(*old_anchor, text_.size()) : clamp(cursor_);
  if (inserted.empty()) {
    anchor_ = cursor_ = point;
    redraw();
    return;
  }
  // Pushed after the preview is gone, so that undo returns to the text before the user spoke.
  history_.push_undo(text_, point);
  history_.clear_redo();
  typing_run_ = false;
  splice(point, point, inserted);
  anchor_ = cursor_ = point + inserted.size();
  marked_.reset();
  speech_anchor_.reset();
  reveal_cursor_ = true;
  refresh_replacement();
  send(FieldEvent::Kind::Changed);
  schedule_spellcheck();
  redraw();
}

// Discards the preview and returns the cursor to where it began. Returns false if there is none,
// which lets undo fall through to history. Later previews are ignored until `commit_speech` ends
// the phrase.
bool TextField::abandon_speech() {
  if (!speech_anchor_)
    return false;
  const std::size_t old_anchor = *speech_anchor_;
  remove_provisional();
  speech_interrupted_ = true;
  anchor_ = cursor_ = clamp(old_anchor);
  reveal_cursor_ = true;
  redraw();
  return true;
}

std::size_t TextField::to_utf16(std::size_t byte) const {
  byte = std::min(byte, text_.size());
  // In ASCII text, asked for at every caret move by assistive tools, a unit is a byte.
  if (non_ascii_ == 0)
    return byte;
  // Scalars above 0xffff take two units. In "a😀b", byte 5 is unit 3.
  std::size_t units = 0;
  for (std::size_t at = 0; at < byte;)
    units += utf8::next(text_, at) > 0xffff ? 2 : 1;
  return units;
}

std::size_t TextField::from_utf16(std::size_t unit) const {
  if (non_ascii_ == 0)
    return std::min(unit, text_.size());
  std::size_t units = 0;
  std::size_t at = 0;
  // A unit in the middle of a surrogate pair gives the offset after the whole character: in "a😀b",
  // unit 2 gives byte 5.
  while (at < text_.size() && units < unit) {
    units += utf8::next(text_, at) > 0xffff ? 2 : 1;
  }
  return at;
}

// An explicit range goes first, then marked text, then the selection. A range whose end precedes
// its start is treated as empty.
void TextField::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) {
  Range target = selection();
  if (range)
    target = {from_utf16(range->start), from_utf16(std::max(range->start, range->end))};
  else if (marked_)
    target = *marked_;
  replace(target.start, target.end, text);
}

void TextField::replace_and_mark_text_in_range(std::optional<Utf16Range> range,
                                               std::string_view text,
                                               std::optional<Utf16Range> selected_within) {
  Range target = selection();
  if (range)
    target = {from_utf16(range->start), from_utf16(std::max(range->start, range->end))};
  else if (marked_)
    target = *marked_;
  replace_and_mark(target, text, selected_within);
}

void TextField::replace_and_mark(Range target, std::string_view text,
                                 std::optional<Utf16Range> selected_within) {
  replace(target.start, target.end, text);
  const std::size_t end = cursor_;
  // Measured on the normalised text, because turning "\r\n" into "\n" makes it shorter than what
  // was passed in.
  const std::size_t start = end - normalise(text).size();
  // `replace` cleared the mark, so it is set again here. Empty text leaves nothing marked.
  marked_ = start < end ? std::optional<Range>(Range{start, end}) : std::nullopt;
  if (selected_within) {
    const std::string_view inserted(text_.data() + start, end - start);
    // The inner selection is counted in UTF-16 units from the start of the inserted text, so it is
    // converted within that stretch alone and then offset by `start`.
    const auto byte_in = [&](std::size_t unit) {
      std::size_t units = 0;
      std::size_t at = 0;
      while (at < inserted.size() && units < unit)
        units += utf8::next(inserted, at) > 0xffff ? 2 : 1;
      return start + at;
    };
    anchor_ = byte_in(selected_within->start);
    cursor_ = byte_in(selected_within->end);
  }
  redraw();
}

// Keeps the text and only drops the markers. A dictation preview thereby becomes ordinary text
// that a later preview or commit won't remove.
void TextField::unmark_text() {
  marked_.reset();
  speech_anchor_.reset();
  redraw();
}

std::pair<std::string, TextField::Utf16Range> TextField::text_for_range(Utf16Range range) const {
  const std::size_t start = from_utf16(range.start);
  const std::size_t end = std::max(start, from_utf16(range.end));
  // The range is converted back because it may have widened to whole characters: for "a😀", asking
  // for 1..2 returns 1..3.
  return {text_.substr(start, end - start), {to_utf16(start), to_utf16(end)}};
}

// Anchor first, cursor second, so start is greater than end for a selection made backwards.
TextField::Utf16Range TextField::selected_text_range() const {
  return {to_utf16(anchor_), to_utf16(cursor_)};
}

std::optional<TextField::Utf16Range> TextField::marked_text_range() const {
  if (!marked_)
    return std::nullopt;
  return Utf16Range{to_utf16(marked_->start), to_utf16(marked_->end)};
}

void TextField::ime_paste() {
  if (!clipboard_)
    return;
  // Unlike `paste`, this looks only at the clipboard's text and replaces marked text before the
  // selection.
  if (auto text = clipboard_->read().text)
    replace_text_in_range(std::nullopt, *text);
}

std::shared_ptr<spellcheck::SpellDocument> TextField::spell_document() {
  if (!document_ && checker_)
    document_ = std::make_shared<spellcheck::SpellDocument>(checker_);
  return document_;
}

// Drops the menu and old marks, cancels the run in progress and starts a new one if there is
// something to check. The document is created before the host is told to start.
void TextField::schedule_spellcheck() {
  menu_.reset();
  misspelled_.clear();
  if (host_)
    host_->cancel_spellcheck();
  if (!modes_.spell_check || !checker_ || text_.empty())
    return;
  ++generation_;
  spell_document();
  if (host_)
    host_->start_spellcheck(generation_);
}

void TextField::finish_spellcheck(std::uint64_t generation, std::string_view checked,
                                  std::vector<Range> misspelled) {
  // The generation rejects results of an earlier run. The text is compared as well because a
  // dictation preview changes it without starting a new run.
  if (generation != generation_ || checked != text_)
    return;
  misspelled_ = std::move(misspelled);
  redraw();
}

void TextField::open_spelling_menu(std::size_t index) {
  if (!modes_.spell_check || !checker_)
    return;
  const Range* found = nullptr;
  for (const Range& r : misspelled_)
    if (r.start <= index && r.end > index) {
      found = &r;
      break;
    }
  // Second choice: a word that ends right at the index, so that a position just after its last
  // letter still finds it. For a word at 4..8, index 8 matches only here.
  if (!found)
    for (const Range& r : misspelled_)
      if (r.end == index) {
        found = &r;
        break;
      }
  if (!found) {
    if (menu_) {
      menu_.reset();
      redraw();
    }
    return;
  }
  // The menu is already open for this word, so its guesses aren't worked out again.
  if (menu_ && menu_->word == *found)
    return;
  const Range word = *found;
  auto document = spell_document();
  menu_ =
      SpellMenu{.word = word,
                .suggestions = spellcheck::guesses(
                    *document, std::string_view(text_).substr(word.start, word.end - word.start))};
  redraw();
}

void TextField::close_spelling_menu() {
  if (menu_) {
    menu_.reset();
    redraw();
  }
}

// Learning goes to the checker, ignoring only to this field's document.
void TextField::dismiss_spelling(bool learn) {
  if (!menu_)
    return;
  const Range word = menu_->word;
  menu_.reset();
  // The word's range must still lie inside the text and on character boundaries before it is used
  // to cut the word out.
  if (word.end > text_.size() || floor_boundary(text_, word.start) != word.start ||
      floor_boundary(text_, word.end) != word.end) {
    redraw();
    return;
  }
  const std::string text = text_.substr(word.start, word.end - word.start);
  if (document_ && !text.empty()) {
    if (learn)
      document_->checker().learn(text);
    else
      document_->ignore(text);
  }
  // Clears the marks of every occurrence of the word at once, without a new run.
  std::erase_if(misspelled_, [&](const Range& r) {
    return std::string_view(text_).substr(r.start, r.end - r.start) == text;
  });
  redraw();
}

void TextField::choose_guess(std::size_t index) {
  if (!menu_ || index >= menu_->suggestions.size())
    return;
  // A copy, since resetting the menu destroys the word and guesses that the replacement needs.
  const SpellMenu menu = *menu_;
  menu_.reset();
  replace(menu.word.start, menu.word.end, menu.suggestions[index]);
}

// Looks for a word to correct just before the cursor. The cursor must be at the end of the text or
// in front of whitespace, so nothing is offered inside a word.
std::optional<Replacement> TextField::offered_replacement() const {
  if (!modes_.spell_check || !checker_ || text_.empty() || cursor_ == 0 || cursor_ > text_.size())
    return std::nullopt;
  if (cursor_ < text_.size() && !whitespace_at(text_, cursor_))
    return std::nullopt;
  std::size_t before = 0;
  std::size_t end = cursor_;
  // One whitespace character after the word is allowed, a second is not. With "teh " and the
  // cursor at 4, `before` is 3, so the word ends there and the walk back finds 0..3.
  if (utf8::is_whitespace(scalar_before(text_, cursor_, &before))) {
    if (before == 0)
      return std::nullopt;
    std::size_t previous = 0;
    if (utf8::is_whitespace(scalar_before(text_, before, &previous)))
      return std::nullopt;
    end = before;
  }
  std::size_t start = end;
  while (start > 0) {
    std::size_t s = 0;
    if (utf8::is_whitespace(scalar_before(text_, start, &s)))
      break;
    start = s;
  }
  const std::string_view word = std::string_view(text_).substr(start, end - start);
  if (word.empty() || utf8::length(word) > kMaxOfferWord)
    return std::nullopt;
  auto replacement = checker_->replacement(word);
  if (!replacement || replacement->empty() || *replacement == word)
    return std::nullopt;
  return Replacement{.word = {start, end}, .text = std::move(*replacement)};
}

// Sends an event only if the offer differs from the last one, so typing without a suggestion stays
// quiet.
void TextField::refresh_replacement() {
  auto offer = offered_replacement();
  if (offer == offer_)
    return;
  offer_ = std::move(offer);
  send(FieldEvent::Kind::ReplacementChanged);
}

void TextField::accept_replacement() {
  if (!offer_)
    return;
  // Copied because `replace` works out a new offer and may overwrite `offer_` while the old one is
  // in use.
  const Replacement offer = *offer_;
  if (offer.word.end <= text_.size() &&
      floor_boundary(text_, offer.word.start) == offer.word.start &&
      floor_boundary(text_, offer.word.end) == offer.word.end) {
    replace(offer.word.start, offer.word.end, offer.text);
    return;
  }
  // The range no longer fits the text, so the offer is withdrawn instead of applied.
  offer_.reset();
  send(FieldEvent::Kind::ReplacementChanged);
}

void TextField::set_highlights(std::shared_ptr<const Highlights> highlights) {
  highlights_ = std::move(highlights);
  redraw();
}

}  // namespace quorvel::text_field
