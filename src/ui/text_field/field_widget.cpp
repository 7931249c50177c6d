/*
 * Draws an editable text field and turns Qt input into calls on its TextField model, which reports
 * edits and redraws back. The displayed string is split into lines, long lines into chunks and
 * chunks into visual rows, each cached until an edit, font, width or style change drops it. Edits
 * patch the line tables and mark the row index stale; layout_pass() then settles line height,
 * gutter, wrap width, row index and scrolling, in that order, before painting. Offsets are UTF-8
 * bytes throughout and become UTF-16 units where Qt needs them.
 */
#include "ui/text_field/field_widget.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "base/utf8.h"
#include "links/links.h"
#include "ui/assets/fonts.h"
#include "ui/background/job.h"
#include "ui/desktop/opener.h"
#include "ui/text_field/accessible.h"
#include "ui/text_field/clipboard.h"
#include "ui/text_field/segmenter.h"
#include "ui/text_field/spell_menu.h"
#include "ui/widgets/color.h"

namespace quorvel::text_field {

namespace {

// Corner radii are multiples of this: 0.375 * 16 rounds the single-line box by 6 pixels.
constexpr float kRem = 16;

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// True when no byte has its high bit set, which includes empty text. Byte offsets and UTF-16 units
// then agree, so callers can skip the conversion.
bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// A line longer than kLongLine bytes is shaped in chunks of whole rows, about kChunk bytes each:
// an edit then shapes and wraps only the chunk it falls in, and QTextLayout, whose line breaking
// grows faster than the run it breaks, never sees more than a chunk.
constexpr std::size_t kChunk = 2048;
// Twice the chunk size, so that cut() can look at a full piece of 2 * kChunk bytes and still have
// a byte after it.
constexpr std::size_t kLongLine = 2 * kChunk;

// Counts decimal digits by repeated division: 100 goes to 10 and then 1, giving 3. Zero counts as
// one digit.
int digits(std::size_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

// A piece of a line shaped on its own: whole rows of it, each row in a layout of its own, so
// that a row holds exactly the characters the wrapping gave it.
struct FieldWidget::Chunk {
  std::size_t start = 0;  // bytes from the line's start
  std::size_t end = 0;
  // Set by measure_chunk(); while true, byte and UTF-16 offsets inside the chunk are the same
  // number.
  bool ascii = true;
  std::vector<std::size_t> rows;  // each row's start, in bytes from the chunk's; none until wrapped
  std::vector<std::unique_ptr<QTextLayout>> layouts;  // one per row once shaped, else none

  // Relative to the chunk's start, like rows. The last row ends where the chunk does.
  std::size_t row_end(std::size_t row) const {
    return row + 1 < rows.size() ? rows[row + 1] : end - start;
  }
};

// Cached wrapping and styling of one line. Its chunks lie end to end and cover the line, so n
// chunks give n + 1 entries in first_row.
struct FieldWidget::Line {
  std::vector<Chunk> chunks;
  // The line's row at which each chunk starts, then the line's row count; empty while a chunk
  // is not wrapped yet.
  std::vector<std::size_t> first_row;
  // Styled ranges of the whole line, in order and apart, cut to each row when it is shaped.
  std::vector<links::Range> links;
  std::vector<StyleSpan> spans;

  // Needs first_row filled, as back() of an empty vector is undefined; shaped() fills it before
  // handing out a line.
  std::size_t rows() const { return first_row.back(); }
  // The chunk holding a byte offset of the line: the last that starts at or before it.
  std::size_t chunk_at(std::size_t byte) const {
    // A byte on a boundary belongs to the later chunk: with starts 0, 2100 and 4150, byte 2100 is
    // in chunk 1.
    const auto it = std::upper_bound(chunks.begin(), chunks.end(), byte,
                                     [](std::size_t b, const Chunk& c) { return b < c.start; });
    return it == chunks.begin() ? 0 : static_cast<std::size_t>(it - chunks.begin()) - 1;
  }
  // The chunk holding a row of the line.
  std::size_t chunk_of_row(std::size_t row) const {
    // The final entry, the row count, is left out of the search, so a row past the end lands in
    // the last chunk. With {0, 30, 55}, row 30 gives chunk 1 and so does row 70.
    const auto it = std::upper_bound(first_row.begin(), first_row.end() - 1, row);
    return it == first_row.begin() ? 0 : static_cast<std::size_t>(it - first_row.begin()) - 1;
  }
};

// A visual row where its chunk holds it.
struct FieldWidget::Place {
  // Borrowed from the line cache, as text is from the displayed string: a Place must not be kept
  // across an edit or anything that drops rows.
  Chunk* chunk = nullptr;
  std::size_t row = 0;    // within the chunk
  std::size_t start = 0;  // of the row, in the displayed text
  std::string_view text;  // the row's

  // Shaped rows only.
  QTextLine line() const { return chunk->layouts[row]->lineAt(0); }
  std::size_t end() const { return start + text.size(); }
  int to_u16(std::size_t byte) const {
    return chunk->ascii ? static_cast<int>(std::min(byte, text.size())) : utf16_index(text, byte);
  }
  // On the ASCII path a negative unit becomes byte 0 and one past the row becomes its end.
  std::size_t to_byte(int unit) const {
    return chunk->ascii ? std::min(static_cast<std::size_t>(std::max(unit, 0)), text.size())
                        : byte_offset(text, unit);
  }
};

FieldWidget::FieldWidget(Modes modes, QWidget* parent)
    : FieldWidget(std::make_shared<TextField>(modes), parent) {}

// The model may be shared, but it is given plain pointers to this widget and its clipboard, so the
// destructor has to release the host.
FieldWidget::FieldWidget(std::shared_ptr<TextField> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      field_(*model_),
      clipboard_(std::make_unique<SystemClipboard>()),
      palette_(theme::palette(theme::Theme::Dark)) {
  field_.set_segmenter(std::make_shared<QtSegmenter>());
  const Modes modes = field_.modes();
  install_accessibility();
  setObjectName(QStringLiteral("text-field"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  // Without tracking, move events would come only while a button is held, and the cursor could not
  // change over a link.
  setMouseTracking(true);
  setCursor(Qt::IBeamCursor);
  field_.set_host(this);
  field_.set_clipboard(clipboard_.get());
  open_url_ = [this](const std::string& url) { desktop::opener_for(this).open_url(url); };

  // Starting a running single-shot timer restarts it, so a check runs once requests have paused
  // for the interval.
  spell_timer_.setSingleShot(true);
  spell_timer_.setInterval(300);
  connect(&spell_timer_, &QTimer::timeout, this, [this] { run_spellcheck(pending_generation_); });

  if (modes.editor)
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  else
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Measures the font while there are no lines yet; rebuild_lines() then leaves at least one,
  // which row_ref() needs because it computes lines_.size() - 1.
  set_font_size(font_size_);
  rebuild_lines();
}

FieldWidget::~FieldWidget() {
  field_.release_host(this);
  // The menu's parent is the window and not this field, so it would outlive the field if it were
  // not deleted here.
  if (menu_)
    delete menu_.data();
}

void FieldWidget::set_palette(const theme::Palette& palette) {
  if (palette == palette_)
    return;
  palette_ = palette;
  // Colours are part of the formats stored in the layouts, so these must be shaped again. Row
  // breaks don't depend on colour, and the row counts stay.
  drop_shaped();
  update();
  if (menu_)
    menu_->set_palette(palette_);
}

void FieldWidget::set_font_size(float px) {
  font_size_ = px;
  if (code_editor()) {
    // The Nerd Font's unligatured JetBrains Mono where it is installed, else the embedded one.
    font_ = QFont();
    font_.setFamilies({QStringLiteral("JetBrainsMonoNL Nerd Font"), assets::mono_family()});
  } else {
    font_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  }
  // Rounded to whole pixels, 13.5 becoming 14, and kept at 1 or more because Qt refuses a pixel
  // size of zero or less.
  font_.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  measure_font();
  // Row breaks were measured with the old font's advances, so the rows go as well as the layouts.
  drop_rows();
  rows_dirty_ = true;
  laid_out_ = false;
  if (!field_.modes().editor)
    setFixedHeight(sizeHint().height());
  update();
}

void FieldWidget::set_spell_delay(std::chrono::milliseconds delay) {
  spell_timer_.setInterval(static_cast<int>(delay.count()));
}

void FieldWidget::set_url_opener(std::function<void(const std::string&)> opener) {
  open_url_ = std::move(opener);
}

// A single-line field doesn't wrap, a multi-line one does, and an editor does only when its wrap
// mode is on.
bool FieldWidget::wraps() const {
  const Modes& m = field_.modes();
  if (!field_.multiline())
    return false;
  return !m.editor || m.wrap;
}

// Requires real text, so an address in a placeholder or suggestion isn't styled as a link.
bool FieldWidget::links_styled() const {
  return field_.multiline() && !field_.modes().editor && !field_.text().empty();
}

// The string that line_starts_ and the layouts index into: the text, else the suggestion, else the
// placeholder. When the source changes, the lines have to be rebuilt.
const std::string& FieldWidget::display() const {
  if (!field_.text().empty())
    return field_.text();
  if (field_.suggestion())
    return *field_.suggestion();
  return field_.placeholder();
}

// Splits the displayed string from scratch. "a\nb\n" gives the starts 0, 2 and 4: a newline at the
// end opens an empty last line, and empty text still has one line.
void FieldWidget::rebuild_lines() {
  const std::string& text = display();
  line_starts_.assign(1, 0);
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    line_starts_.push_back(at + 1);
  lines_.clear();
  lines_.resize(line_starts_.size());
  // A count of 0 means not counted yet; a counted line has at least one row.
  counts_.assign(line_starts_.size(), 0);
  shaped_count_ = 0;
  showing_text_ = !field_.text().empty();
  widest_ = 0;
  rows_dirty_ = true;
}

// Keeps the change until text_edited() announces it. The strings are copied only while an
// accessibility client is active, which spares ordinary typing the work.
void FieldWidget::text_replacing(std::size_t start, std::string_view removed,
                                 std::string_view inserted) {
  if (QAccessible::isActive())
    accessible_edit_ = AccessibleEdit{static_cast<int>(field_.to_utf16(start)), qstring(removed),
                                      qstring(inserted)};
}

void FieldWidget::text_edited(std::size_t start, std::size_t removed, std::size_t inserted) {
  announce_edit();
  // When the field turns empty or stops being empty, display() switches to another string, so
  // patching the old tables would mix offsets of two texts.
  const bool showing = !field_.text().empty();
  if (showing != showing_text_ || !showing) {
    rebuild_lines();
    return;
  }
  // The lines the change touched are split again from the new text; later ones only move.
  const std::string& text = field_.text();
  // Both searches use the old starts. Those up to start are unaffected by the edit, and start +
  // removed is an offset in the old text.
  const std::size_t first = line_of(start);
  auto last_it = std::upper_bound(line_starts_.begin(), line_starts_.end(), start + removed);
  const std::size_t last = static_cast<std::size_t>(last_it - line_starts_.begin()) - 1;
  std::vector<std::size_t> fresh;
  for (std::size_t at = text.find('\n', start); at != std::string::npos && at < start + inserted;
       at = text.find('\n', at + 1))
    fresh.push_back(at + 1);
  const std::ptrdiff_t delta =
      static_cast<std::ptrdiff_t>(inserted) - static_cast<std::ptrdiff_t>(removed);
  const auto at = [](auto& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  const std::size_t made = fresh.size() + 1;
  const bool same_count = last - first + 1 == made;
  // The row index can be patched only if it was up to date before this edit. A second edit before
  // the next layout finds rows_stale_ set and falls back to a full rebuild.
  const bool partial = !rows_dirty_ && !rows_stale_ && first_row_.size() == line_starts_.size();
  // A long line keeps its chunks through an edit inside it: only those the edit touched are cut
  // and shaped again, once the lines after it have moved.
  const bool patch = made == 1 && same_count && lines_[first] && lines_[first]->chunks.size() > 1;
  if (same_count) {
    // Typing within a line: the entries are overwritten where they are, nothing moves.
    std::copy(fresh.begin(), fresh.end(), at(line_starts_, first + 1));
    // The row counts are cleared even for a line that keeps its chunks, since its number of rows
    // may change.
    for (std::size_t i = first; i < first + made; ++i) {
      counts_[i] = 0;
      if (!patch)
        lines_[i].reset();
    }
  } else {
    line_starts_.erase(at(line_starts_, first + 1), at(line_starts_, last + 1));
    line_starts_.insert(at(line_starts_, first + 1), fresh.begin(), fresh.end());
    lines_.erase(at(lines_, first), at(lines_, last + 1));
    // Line pointers can't be copied, so a vector of empty ones is built and moved in.
    std::vector<std::unique_ptr<Line>> blank(made);
    lines_.insert(at(lines_, first), std::make_move_iterator(blank.begin()),
                  std::make_move_iterator(blank.end()));
    counts_.erase(at(counts_, first), at(counts_, last + 1));
    counts_.insert(at(counts_, first), made, 0);
    // Keeps one entry per line, so the entries after the edit still hold their old rows for
    // sync_row_index() to shift.
    if (partial) {
      first_row_.erase(at(first_row_, first), at(first_row_, last + 1));
      first_row_.insert(at(first_row_, first), made, 0);
    }
  }
  // Done in signed arithmetic, because delta is negative when the edit shortens the text.
  for (auto it = at(line_starts_, first + made); it != line_starts_.end(); ++it)
    *it = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*it) + delta);
  if (patch) {
    // Waits until the later starts have moved, as line_text() finds the line's end from the next
    // start. A line that has shrunk to kLongLine or less goes back to being a single chunk.
    if (line_text(first).size() > kLongLine)
      patch_line(first, start - line_starts_[first], removed, inserted);
    else
      lines_[first].reset();
  }
  if (!partial) {
    rows_dirty_ = true;
    return;
  }
  // One edit since the last layout: only the lines it made need counting again.
  stale_from_ = first;
  // Inclusive: without new newlines the range is the single line first.
  stale_to_ = first + fresh.size();
  rows_stale_ = true;
}

std::size_t FieldWidget::line_of(std::size_t offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  return static_cast<std::size_t>(it - line_starts_.begin()) - 1;
}

// Excludes the newline, which is the byte just before the next line's start.
std::size_t FieldWidget::line_end(std::size_t line) const {
  if (line + 1 < line_starts_.size())
    return line_starts_[line + 1] - 1;
  return display().size();
}

// A view into display(), valid until that string changes.
std::string_view FieldWidget::line_text(std::size_t index) const {
  const std::size_t start = line_starts_[index];
  return std::string_view(display()).substr(start, line_end(index) - start);
}

// Returns the line with its rows known, filling the cache on demand. After patch_line() only
// first_row is missing and the untouched chunks keep their rows, so just the chunks without rows
// are wrapped. Layouts may still be absent; shape_chunk() makes them.
FieldWidget::Line& FieldWidget::shaped(std::size_t index) const {
  auto& slot = lines_[index];
  if (!slot) {
    slot = make_line(index);
    ++shaped_count_;
  }
  Line& l = *slot;
  if (l.first_row.empty()) {
    const std::string_view text = line_text(index);
    l.first_row.reserve(l.chunks.size() + 1);
    std::size_t rows = 0;
    for (Chunk& c : l.chunks) {
      if (c.rows.empty())
        wrap_chunk(l, text, c);
      l.first_row.push_back(rows);
      rows += c.rows.size();
    }
    l.first_row.push_back(rows);
  }
  counts_[index] = static_cast<std::uint32_t>(l.rows());
  return l;
}

// Styles come first because shaping reads them, and bold or italic text can change the widths that
// decide the rows. A line is cut only when there is a wrap width; otherwise even a long one stays
// one chunk.
std::unique_ptr<FieldWidget::Line> FieldWidget::make_line(std::size_t index) const {
  auto l = std::make_unique<Line>();
  style_line(index, *l);
  const std::string_view text = line_text(index);
  if (wraps() && wrap_width_ > 0 && text.size() > kLongLine) {
    cut(*l, text, 0, text.size(), l->chunks);
  } else {
    l->chunks.push_back({.start = 0, .end = text.size()});
    wrap_chunk(*l, text, l->chunks.back());
  }
  return l;
}

void FieldWidget::style_line(std::size_t index, Line& l) const {
  const std::string_view line = line_text(index);
  l.links.clear();
  l.spans.clear();
  if (links_styled())
    l.links = links::ranges(line);
  if (code_editor() && showing_text_ && field_.highlights()) {
    if (const auto* spans = field_.highlights()->styles(index, line)) {
      // shape() searches the spans by their ends, so they must be in order and apart. Spans that
      // overlap, are empty or run past the line are skipped: of 0-5, 3-8 and 8-10 the middle one
      // is dropped.
      std::size_t position = 0;
      for (const StyleSpan& span : *spans) {
        if (span.start < position || span.end > line.size() || span.end <= span.start)
          continue;
        l.spans.push_back(span);
        position = span.end;
      }
    }
  }
}

void FieldWidget::cut(const Line& l, std::string_view line, std::size_t from, std::size_t to,
                      std::vector<Chunk>& out) const {
  // Appends chunks covering from up to to. Each pass takes at least one character, so the loop
  // ends; a rest of kLongLine bytes or less is taken whole.
  while (from < to) {
    if (to - from <= kLongLine) {
      out.push_back({.start = from, .end = to});
      wrap_chunk(l, line, out.back());
      break;
    }
    // Wrapped as a piece of twice the chunk's size, the chunk ends at the first row that ends
    // past kChunk: its rows break where they would in the whole line.
    std::size_t end = from + 2 * kChunk;
    // Steps back to the start of a UTF-8 character so the piece doesn't split one. More than 2 *
    // kChunk bytes remain here, so line[end] is inside the line.
    while ((static_cast<unsigned char>(line[end]) & 0xc0) == 0x80)
      --end;
    Chunk piece{.start = from, .end = end};
    const auto layout = measure_chunk(l, line, piece);
    // The piece's last row may go on past it.
    std::size_t rows = piece.rows.size() - 1;
    // With rows starting at 0, 700, 1400, 2100 and 2800, the search stops at 2100: the chunk takes
    // the first three rows and the next piece begins at 2100. If no row starts that late, all but
    // the last row are taken.
    for (std::size_t r = 1; r < piece.rows.size(); ++r) {
      if (piece.rows[r] >= kChunk) {
        rows = r;
        break;
      }
    }
    Chunk chunk{.start = from, .ascii = piece.ascii};
    if (rows > 0) {
      chunk.end = from + piece.rows[rows];
      chunk.rows.assign(piece.rows.begin(), piece.rows.begin() + static_cast<std::ptrdiff_t>(rows));
    } else {
      // One row longer than the piece: it is cut before the piece's last character.
      const int last = layout->previousCursorPosition(static_cast<int>(layout->text().size()));
      const std::string_view text = line.substr(from, end - from);
      chunk.end = from + (last > 0 ? byte_offset(text, last) : text.size());
      chunk.rows = {0};
    }
    out.push_back(std::move(chunk));
    from = out.back().end;
  }
}

// Lays out bytes from up to to of the line as one unwrapped text line. It serves both for
// measuring a whole chunk and for the final layout of a single row.
std::unique_ptr<QTextLayout> FieldWidget::shape(const Line& l, std::string_view line,
                                                std::size_t from, std::size_t to) const {
  const std::string_view text = line.substr(from, to - from);
  const bool plain = ascii(text);
  const QString q = qstring(text);
  shaped_units_ += static_cast<std::size_t>(q.size());
  auto layout = std::make_unique<QTextLayout>(q, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  if (field_.modes().editor)
    option.setTabStopDistance(tab_width_);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);

  // The line's styled ranges that meet the text, cut to it.
  QList<QTextLayout::FormatRange> formats;
  // Clamps to the text before converting. For the row 20-50, a range 10-30 becomes start 0 and
  // length 10.
  const auto unit = [&](std::size_t byte) {
    byte = std::clamp(byte, from, to) - from;
    return plain ? static_cast<int>(byte) : utf16_index(text, byte);
  };
  // The first range ending after the text's start, found by binary search; this is where order and
  // separation of the ranges matter.
  const auto meeting = [&](const auto& ranges) {
    return std::upper_bound(ranges.begin(), ranges.end(), from,
                            [](std::size_t at, const auto& r) { return at < r.end; });
  };
  // The returned reference points into formats, so it must be used before the next range is added.
  const auto add = [&](std::size_t start, std::size_t end) -> QTextCharFormat& {
    QTextLayout::FormatRange f;
    f.start = unit(start);
    f.length = unit(end) - f.start;
    formats.append(f);
    return formats.back().format;
  };
  for (auto it = meeting(l.links); it != l.links.end() && it->start < to; ++it) {
    QTextCharFormat& f = add(it->start, it->end);
    f.setForeground(widgets::qcolor(palette_.accent));
    f.setFontUnderline(true);
    f.setUnderlineColor(widgets::qcolor(palette_.accent));
  }
  for (auto it = meeting(l.spans); it != l.spans.end() && it->start < to; ++it) {
    QTextCharFormat& f = add(it->start, it->end);
    if (it->color)
      f.setForeground(widgets::qcolor(*it->color));
    if (it->bold)
      f.setFontWeight(*it->bold ? QFont::Bold : QFont::Normal);
    if (it->italic)
      f.setFontItalic(*it->italic);
    if (it->underline)
      f.setFontUnderline(*it->underline);
  }
  layout->setFormats(formats);

  layout->beginLayout();
  // Asking for as many columns as there are units puts the entire text on this one line.
  QTextLine t = layout->createLine();
  t.setNumColumns(static_cast<int>(q.size()));
  layout->endLayout();
  // Centres the text in the row: a text 18 pixels high in a 21 pixel row moves down by 1.5. A new
  // line height therefore needs new layouts.
  t.setPosition(QPointF(0, (line_height_ - t.height()) / 2));
  // Collects the widest text shaped so far, which limits sideways scrolling in an editor that
  // doesn't wrap.
  widest_ = std::max(widest_, static_cast<float>(t.naturalTextWidth()));
  return layout;
}

// Shapes the chunk as one line and reads the row breaks off its character positions. It sets ascii
// and rows and clears the layouts; the caller decides whether the returned layout is worth
// keeping.
std::unique_ptr<QTextLayout> FieldWidget::measure_chunk(const Line& l, std::string_view line,
                                                        Chunk& c) const {
  auto layout = shape(l, line, c.start, c.end);
  const std::string_view text = line.substr(c.start, c.end - c.start);
  c.ascii = ascii(text);
  c.rows = {0};
  c.layouts.clear();
  const QTextLine full = layout->lineAt(0);
  const QString q = layout->text();
  const int length = static_cast<int>(q.size());
  if (wraps() && wrap_width_ > 0 && full.naturalTextWidth() > wrap_width_) {
    // Greedy by pixel position; breaks after the last space that fits, else at the last
    // character that fits, and every row holds at least one character.
    std::vector<int> units;
    int row = 0;
    // With characters 10 pixels wide and a width of 55, "hello world foo" is hit at unit 5, a
    // space, so the next row starts at 6; then at 11, giving 12. The remaining 30 pixels fit, so
    // the rows start at 0, 6 and 12.
    for (;;) {
      const qreal row_x = full.cursorToX(row);
      if (full.cursorToX(length) - row_x <= wrap_width_)
        break;
      int at = full.xToCursor(row_x + wrap_width_, QTextLine::CursorOnCharacter);
      // A character wider than the row would otherwise leave the position where it was and the
      // loop would not end.
      at = std::max(at, layout->nextCursorPosition(row));
      if (at >= length)
        break;
      int end = at;
      // The space stays at the end of its row, even if it sticks out past the width.
      if (q[at] == QLatin1Char(' ')) {
        end = at + 1;
      } else {
        // Looks back for a space within this row. At a width of 85, "hello world foo" is hit in
        // the middle of "world" and breaks after the space at 5. A word filling the row alone is
        // broken at the hit position.
        const qsizetype space = q.lastIndexOf(QLatin1Char(' '), at - 1);
        if (space >= row)
          end = static_cast<int>(space) + 1;
      }
      // A break at the very end would only add an empty row.
      if (end >= length)
        break;
      units.push_back(end);
      row = end;
    }
    // To bytes, in one walk along the text.
    std::size_t byte = 0;
    int u = 0;
    // Characters above 0xffff take two UTF-16 units. In "a", a four-byte emoji and "b", the target
    // unit 3 is reached at byte 5. The targets ascend, so the walk doesn't start over.
    for (const int target : units) {
      while (u < target && byte < text.size())
        u += utf8::next(text, byte) > 0xffff ? 2 : 1;
      c.rows.push_back(byte);
    }
  }
  return layout;
}

// Finds the rows of a chunk. A layout that spans several rows is thrown away here, because each
// row is drawn from one of its own.
void FieldWidget::wrap_chunk(const Line& l, std::string_view line, Chunk& c) const {
  auto layout = measure_chunk(l, line, c);
  // A chunk of one row keeps the layout it was measured with.
  if (c.rows.size() == 1)
    c.layouts.push_back(std::move(layout));
}

// Makes the layouts of a chunk about to be drawn or hit-tested, one per row, and does nothing if
// they exist. Wrapped chunks can thus stay without layouts while out of view.
void FieldWidget::shape_chunk(const Line& l, std::string_view line, Chunk& c) const {
  if (c.rows.empty())
    wrap_chunk(l, line, c);
  if (!c.layouts.empty())
    return;
  c.layouts.reserve(c.rows.size());
  for (std::size_t r = 0; r < c.rows.size(); ++r)
    c.layouts.push_back(shape(l, line, c.start + c.rows[r], c.start + c.row_end(r)));
}

// Recuts the chunks touched by an edit within a long line. The text is already the new one while
// the chunk bounds are still the old ones, so at and removed can be looked up in them directly.
void FieldWidget::patch_line(std::size_t index, std::size_t at, std::size_t removed,
                             std::size_t inserted) {
  Line& l = *lines_[index];
  const std::string_view text = line_text(index);
  const std::size_t first = l.chunk_at(at);
  const std::size_t last = l.chunk_at(at + removed);
  const std::size_t start = l.chunks[first].start;
  // Adding before subtracting keeps the unsigned sum from passing below zero. For chunks 0-2100,
  // 2100-4150 and 4150-6000, one byte inserted at 3000 recuts 2100-4151 and moves the last chunk
  // to 4151-6001.
  const std::size_t end = l.chunks[last].end + inserted - removed;
  std::vector<Chunk> made;
  // Restyled before cutting, because cut() shapes the new text with these styles.
  style_line(index, l);
  cut(l, text, start, end, made);
  for (auto it = l.chunks.begin() + static_cast<std::ptrdiff_t>(last) + 1; it != l.chunks.end();
       ++it) {
    it->start = it->start + inserted - removed;
    it->end = it->end + inserted - removed;
  }
  const auto from = l.chunks.begin() + static_cast<std::ptrdiff_t>(first);
  l.chunks.erase(from, from + static_cast<std::ptrdiff_t>(last - first) + 1);
  l.chunks.insert(l.chunks.begin() + static_cast<std::ptrdiff_t>(first),
                  std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  // The chunks' row numbers may have shifted; shaped() adds them up again.
  l.first_row.clear();
}

// Has to run after each change of font_: the tab stops, the gutter width and the quick test in
// fits_one_row() rest on these figures.
void FieldWidget::measure_font() {
  QFontMetricsF metrics(font_);
  tab_width_ =
      static_cast<float>(field_.modes().editor ? 4 * metrics.horizontalAdvance(QLatin1Char(' '))
                                               : QTextOption().tabStopDistance());
  digit_width_ = static_cast<float>(metrics.horizontalAdvance(QLatin1Char('0')));
  // The widest printable ASCII character in any weight or slant the runs may use.
  widest_ascii_ = 0;
  for (const bool bold : {false, true})
    for (const bool italic : {false, true}) {
      QFont f = font_;
      f.setBold(bold);
      f.setItalic(italic);
      const QFontMetricsF m(f);
      for (char c = ' '; c <= '~'; ++c)
        widest_ascii_ =
            std::max(widest_ascii_, static_cast<float>(m.horizontalAdvance(QLatin1Char(c))));
    }
}

// Drops layouts but not the row breaks, for changes of colour or line height that leave text
// widths alone. Long lines keep their chunks, as cutting them again is costly; for others the
// number in counts_ is enough.
void FieldWidget::drop_shaped() const {
  for (auto& l : lines_) {
    if (l && l->chunks.size() > 1)
      forget_layouts(*l, 0, 0);
    else
      l.reset();
  }
  shaped_count_ = static_cast<std::size_t>(
      std::count_if(lines_.begin(), lines_.end(), [](const auto& l) { return l != nullptr; }));
}

// Drops the breaks too, for a change of font, wrap width or highlights. The callers also set
// rows_dirty_, so that the row index is rebuilt from the cleared counts.
void FieldWidget::drop_rows() const {
  for (auto& l : lines_)
    l.reset();
  shaped_count_ = 0;
  std::fill(counts_.begin(), counts_.end(), 0);
}

// Keeps the layouts of chunks keep_from up to but not including keep_to, so 0, 0 clears them all.
// The row breaks remain.
void FieldWidget::forget_layouts(Line& l, std::size_t keep_from, std::size_t keep_to) const {
  for (std::size_t i = 0; i < l.chunks.size(); ++i)
    if (i < keep_from || i >= keep_to)
      l.chunks[i].layouts.clear();
}

// True means surely one row; false just means that the line has to be shaped to find out. At a
// widest advance of 9 and a width of 400, 44 letters need at most 397 pixels and pass, while 45
// come to 406 and don't.
bool FieldWidget::fits_one_row(std::size_t index) const {
  const std::string& text = display();
  const std::size_t start = line_starts_[index];
  const std::size_t end = line_end(index);
  // No wider than its characters at the widest ASCII advance, with a pixel to spare for
  // rounding: such a line is one row without being shaped.
  float width = 1;
  for (std::size_t i = start; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t')
      width += tab_width_;
    else if (c >= 0x20 && c < 0x7f)
      width += widest_ascii_;
    else
      return false;
    if (width > wrap_width_)
      return false;
  }
  return true;
}

// Tries the cheap answers before shaping anything, since a full rebuild of the row index asks this
// for each line of the text.
std::size_t FieldWidget::rows_in(std::size_t index) const {
  if (!wraps())
    return 1;
  // A reference into counts_: when shaped() stores the line's count there, the return below sees
  // it.
  std::uint32_t& count = counts_[index];
  if (count == 0) {
    if (lines_[index]) {
      shaped(index);
    } else if (wrap_width_ <= 0) {
      count = 1;
    } else if (line_text(index).size() > kLongLine) {
      // Kept, for its cuts must stay where they are, but unshaped until it comes into view.
      forget_layouts(shaped(index), 0, 0);
    } else if (fits_one_row(index)) {
      // The bound already proves a single row, so no layout is made.
      count = 1;
    } else {
      // Shaped only to count its rows; painting shapes it again if it comes into view.
      count = static_cast<std::uint32_t>(make_line(index)->chunks.front().rows.size());
    }
  }
  return count;
}

// Limits how many lines stay shaped, keeping those in view and a margin on both sides.
// shaped_count_ can run ahead of the true number, as edits reset lines without lowering it, and is
// counted afresh here.
void FieldWidget::trim_cache(std::size_t first, std::size_t last) const {
  if (shaped_count_ <= kShapedKept)
    return;
  // Guards the unsigned subtraction near the top of the text.
  const std::size_t low = first > kShapedMargin ? first - kShapedMargin : 0;
  const std::size_t high = last + kShapedMargin;
  shaped_count_ = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    auto& l = lines_[i];
    if (!l)
      continue;
    if (i >= low && i <= high)
      ++shaped_count_;
    else if (l->chunks.size() > 1)
      forget_layouts(*l, 0, 0);
    else
      l.reset();
  }
}

// Brings first_row_ and total_rows_ up to date, from the edited line if just one edit is pending
// and otherwise from the top. Without wrapping, rows and lines are the same and the index stays
// empty.
void FieldWidget::sync_row_index() const {
  if (!rows_dirty_ && !rows_stale_)
    return;
  const bool partial = !rows_dirty_;
  rows_dirty_ = rows_stale_ = false;
  if (!wraps()) {
    first_row_.clear();
    return;
  }
  const std::size_t from = partial ? stale_from_ : 0;
  first_row_.resize(lines_.size());
  // The line before the edit still has a valid first row, so counting can resume after it.
  std::size_t row = from == 0 ? 0 : first_row_[from - 1] + rows_in(from - 1);
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (partial && i > stale_to_) {
      // The lines after the edit kept their rows: they all move by the same amount.
      const std::size_t old = first_row_[i];
      // If an edited line grows from 2 rows to 3, the line after it moves from row 12 to 13, and
      // so does each later one by 1, total included. If the count didn't change, the entries are
      // left as they are.
      if (row != old)
        for (std::size_t j = i; j < lines_.size(); ++j)
          first_row_[j] = first_row_[j] - old + row;
      total_rows_ = total_rows_ - old + row;
      return;
    }
    first_row_[i] = row;
    row += rows_in(i);
  }
  total_rows_ = row;
}

std::size_t FieldWidget::row_count() const {
  if (!wraps())
    return lines_.size();
  sync_row_index();
  return first_row_.empty() ? 0 : total_rows_;
}

RowRef FieldWidget::row_ref(std::size_t row) const {
  if (!wraps())
    return {std::min(row, lines_.size() - 1), 0};
  sync_row_index();
  auto it = std::upper_bound(first_row_.begin(), first_row_.end(), row);
  const std::size_t line = static_cast<std::size_t>(it - first_row_.begin()) - 1;
  const int sub = static_cast<int>(std::min(row - first_row_[line], rows_in(line) - 1));
  return {line, sub};
}

// Adds the line's first row, the chunk's first row in the line and the row within the chunk: 10 +
// 30 + 1 = 41 for byte 70 of a chunk whose rows start at 0, 70 and 140. An offset on a wrap
// belongs to the row it starts.
std::size_t FieldWidget::row_of(std::size_t offset) const {
  const std::size_t line = line_of(offset);
  if (!wraps())
    return line;
  sync_row_index();
  const Line& l = shaped(line);
  const std::size_t local = std::min(offset - line_starts_[line], line_text(line).size());
  const std::size_t c = l.chunk_at(local);
  const Chunk& chunk = l.chunks[c];
  const auto it = std::upper_bound(chunk.rows.begin(), chunk.rows.end(), local - chunk.start);
  return first_row_[line] + l.first_row[c] + static_cast<std::size_t>(it - chunk.rows.begin()) - 1;
}

// With shape false it only finds the row's bounds and may leave it without a layout; line() and
// drawing need shape true. The sub-row is clamped to the rows the line has.
FieldWidget::Place FieldWidget::place(const RowRef& ref, bool shape) const {
  Line& l = shaped(ref.line);
  const std::size_t sub = std::min<std::size_t>(static_cast<std::size_t>(ref.sub), l.rows() - 1);
  const std::size_t c = l.chunk_of_row(sub);
  Chunk& chunk = l.chunks[c];
  const std::string_view line = line_text(ref.line);
  if (shape)
    shape_chunk(l, line, chunk);
  const std::size_t row = sub - l.first_row[c];
  const std::size_t start = chunk.start + chunk.rows[row];
  return {&chunk, row, line_starts_[ref.line] + start,
          line.substr(start, chunk.start + chunk.row_end(row) - start)};
}

std::size_t FieldWidget::row_start(std::size_t row) const {
  return place(row_ref(row), false).start;
}

// The end of a wrapped row is also the start of the next one; the last row of a line ends before
// the newline.
std::size_t FieldWidget::row_end(const RowRef& ref) const {
  return place(ref, false).end();
}

// Measured from the row's own start, without gutter or scrolling. An offset outside the row is
// clamped to it, so a range running across rows gets this row's edge.
float FieldWidget::row_x(const RowRef& ref, std::size_t offset) const {
  const Place p = place(ref, true);
  return static_cast<float>(
      p.line().cursorToX(p.to_u16(std::clamp(offset, p.start, p.end()) - p.start)));
}

// The reverse of row_x(): picks the gap between characters nearest to x.
std::size_t FieldWidget::row_index_at(const RowRef& ref, float x) const {
  const Place p = place(ref, true);
  return p.start + p.to_byte(p.line().xToCursor(x, QTextLine::CursorBetweenCharacters));
}

// A single-line field loses 1 pixel of border plus its padding on each side, so the compact height
// of 30 leaves 30 - 2 * (1 + 4) = 20 pixels for text.
QRectF FieldWidget::text_area() const {
  const Modes& m = field_.modes();
  QRectF r = rect();
  if (m.editor)
    return r.adjusted(0, 6, 0, -6);
  if (field_.multiline())
    return r.adjusted(0, 2, 0, -2);
  const qreal v = m.compact ? 4 : 8;
  const qreal h = m.compact ? 8 : 12;
  return r.adjusted(1 + h, 1 + v, -1 - h, -1 - v);
}

void FieldWidget::layout_now() {
  layout_pass();
}

// Runs before each paint and when a position is asked for too early. The steps build on one
// another: the gutter narrows the wrap width, the wrap width decides the rows, and the rows bound
// the scrolling.
void FieldWidget::layout_pass() {
  if (field_.take_check_on_first_draw())
    field_.schedule_spellcheck();
  const QRectF area = text_area();
  // Multi-line text at 15 pixels gets rows of 23, or 22 in a code editor. A single line takes the
  // full height of its area, so its text sits in the middle.
  const float lh = field_.multiline() ? std::round(font_size_ * (code_editor() ? 1.4666667f : 1.5f))
                                      : static_cast<float>(std::max<qreal>(area.height(), 1));
  if (field_.highlights() != highlights_seen_) {
    // Highlights arrive from the background for the lines as they were; shape with them again.
    highlights_seen_ = field_.highlights();
    if (code_editor()) {
      drop_rows();
      rows_dirty_ = true;
    }
  }
  if (lh != line_height_) {
    line_height_ = lh;
    drop_shaped();
    rows_dirty_ = true;
  }
  // The gutter has room for at least three digits, so it keeps its width up to 999 lines; at 8
  // pixels a digit it is 3 * 8 + 28 = 52 wide.
  if (code_editor()) {
    inset_ =
        digit_width_ * static_cast<float>(digits(std::max<std::size_t>(lines_.size(), 100))) + 28;
  } else {
    inset_ = 0;
  }
  float wrap = -1;
  if (wraps()) {
    wrap = static_cast<float>(area.width()) - inset_ - 2;
    if (wrap <= 0)
      wrap = -1;
  }
  // Breaks found for another width are useless, so rows, counts and the widest line start over.
  if (wrap != wrap_width_) {
    wrap_width_ = wrap;
    if (wraps()) {
      drop_rows();
      widest_ = 0;
      rows_dirty_ = true;
    }
  }
  const std::size_t rows = row_count();
  if (field_.multiline() && !field_.modes().editor && rows != last_row_count_) {
    last_row_count_ = rows;
    const int height = sizeHint().height();
    // This may run inside a paint event, where resizing at once would interfere; the queued call
    // does it afterwards.
    if (height != this->height())
      QMetaObject::invokeMethod(
          this, [this, height] { setFixedHeight(height); }, Qt::QueuedConnection);
  }
  last_row_count_ = rows;
  laid_out_ = true;

  // While a hint is shown, the offsets belong to the hint and the caret stays at its start.
  const std::size_t cursor = showing_text_ ? field_.cursor() : 0;
  const std::size_t cursor_row = row_of(cursor);
  const float cx = row_x(row_ref(cursor_row), cursor);
  const float available = static_cast<float>(area.width()) - inset_;
  const bool reveal = field_.reveal_cursor();
  if (field_.modes().editor && !wraps()) {
    // Scrolls just far enough to show the caret with 16 pixels to spare: at 300 available, a caret
    // at 500 and a scroll of 100, the result is 500 - 300 + 16 = 216. Without a reveal request the
    // position is only kept within the widest line shaped.
    if (reveal)
      scroll_x_ = std::max({0.0f, std::min(scroll_x_, cx), cx - available + 16});
    else
      scroll_x_ = std::max(0.0f, std::min(scroll_x_, widest_ + 16 - available));
  } else if (!field_.multiline()) {
    scroll_x_ = std::max({0.0f, std::min(scroll_x_, cx), cx - available + 2});
  } else {
    scroll_x_ = 0;
  }
  const float h = static_cast<float>(area.height());
  const float max_y = std::max(0.0f, static_cast<float>(rows) * line_height_ - h);
  if (!field_.modes().editor || reveal) {
    // Moves up to the caret's row if that is above the view, or down until its bottom shows. With
    // rows of 20 in a view of 100, row 9 starts at 180 and needs a scroll of at least 100.
    const float top = static_cast<float>(cursor_row) * line_height_;
    scroll_y_ = std::max(std::min(scroll_y_, top), std::max(top + line_height_ - h, 0.0f));
  }
  scroll_y_ = std::clamp(scroll_y_, 0.0f, max_y);
  // Used up by this pass; if it stayed set, the next paint would pull a wheel-scrolled editor back
  // to the caret.
  field_.clear_reveal_cursor();
  if (code_editor())
    cursor_line_ = line_of(std::min(cursor, display().size())) + 1;
}

// Finds the position one visual row up or down at the caret's horizontal place. On the first or
// last row the target is that same row. There is no answer before the first layout.
std::optional<std::size_t> FieldWidget::row_neighbour(std::size_t cursor, bool down) const {
  if (!laid_out_ || lines_.empty())
    return std::nullopt;
  const std::size_t rows = row_count();
  const std::size_t current = row_of(cursor);
  const std::size_t target =
      down ? std::min(current + 1, rows - 1) : (current == 0 ? 0 : current - 1);
  const float x = row_x(row_ref(current), cursor);
  return row_index_at(row_ref(target), x);
}

// Maps a point in the widget to a text offset. Points above or below the text count as its first
// or last row, and an empty field gives 0, because the string on display is then only a hint.
std::size_t FieldWidget::mouse_index(QPointF point) {
  if (field_.text().empty())
    return 0;
  if (!laid_out_)
    layout_pass();
  const QRectF area = text_area();
  const std::size_t rows = row_count();
  if (rows == 0)
    return 0;
  // With the area's top at 6, a scroll of 40 and rows of 20, a point at y 30 gives (30 - 6 + 40) /
  // 20 = 3.2, which is row 3.
  const double r = std::floor((point.y() - area.top() + scroll_y_) / line_height_);
  const std::size_t row =
      static_cast<std::size_t>(std::clamp(r, 0.0, static_cast<double>(rows - 1)));
  const float x = static_cast<float>(point.x() - area.left()) - inset_ + scroll_x_;
  return std::min(row_index_at(row_ref(row), x), field_.text().size());
}

// The caret in widget coordinates, gutter and scrolling included, for the input method.
QRectF FieldWidget::cursor_rect() {
  if (!laid_out_)
    layout_pass();
  const QRectF area = text_area();
  const std::size_t cursor = showing_text_ ? field_.cursor() : 0;
  const std::size_t row = row_of(cursor);
  const float x = row_x(row_ref(row), cursor);
  return QRectF(area.left() + inset_ - scroll_x_ + x,
                area.top() + static_cast<float>(row) * line_height_ - scroll_y_, 1, line_height_);
}

std::size_t FieldWidget::cache_bytes() const {
  std::size_t total =
      line_starts_.capacity() * sizeof(std::size_t) + lines_.capacity() * sizeof(void*) +
      first_row_.capacity() * sizeof(std::size_t) + counts_.capacity() * sizeof(std::uint32_t);
  for (const auto& l : lines_) {
    if (!l)
      continue;
    total += sizeof(Line) + l->chunks.capacity() * sizeof(Chunk) +
             l->first_row.capacity() * sizeof(std::size_t);
    for (const Chunk& c : l->chunks) {
      total += c.rows.capacity() * sizeof(std::size_t) + c.layouts.capacity() * sizeof(void*);
      // An estimate for what Qt holds inside a layout: a shaped chunk of 100 bytes in 2 rows
      // counts as 6400 + 1024 bytes.
      if (!c.layouts.empty())
        total += 64 * (c.end - c.start) + 512 * c.layouts.size();
    }
  }
  return total;
}

// Counts the slots themselves, as shaped_count_ may be too high. Long lines whose layouts were
// dropped are included.
std::size_t FieldWidget::shaped_lines() const {
  return static_cast<std::size_t>(
      std::count_if(lines_.begin(), lines_.end(), [](const auto& l) { return l != nullptr; }));
}

QSize FieldWidget::sizeHint() const {
  const Modes& m = field_.modes();
  if (m.editor)
    return {400, 300};
  if (field_.multiline()) {
    const float lh = std::round(font_size_ * 1.5f);
    // Until the first layout the newlines stand in for the rows; later wrapped rows count too. At
    // a font size of 15, three rows need 3 * 23 + 4 = 73 pixels, the 4 being the margins of
    // text_area(). Past six rows the field stops growing.
    std::size_t n = laid_out_ ? last_row_count_
                              : static_cast<std::size_t>(
                                    std::count(field_.text().begin(), field_.text().end(), '\n')) +
                                    1;
    n = std::clamp<std::size_t>(n, 1, 6);
    return {200, static_cast<int>(std::ceil(lh * static_cast<float>(n) + 4))};
  }
  return {200, m.compact ? 30 : 40};
}

QSize FieldWidget::minimumSizeHint() const {
  return {40, field_.modes().editor ? 40 : sizeHint().height()};
}

void FieldWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

void FieldWidget::paintEvent(QPaintEvent*) {
  layout_pass();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::Palette& pal = palette_;
  const Modes& m = field_.modes();
  if (!field_.multiline()) {
    // Moved in by half a pixel so that the 1 pixel outline falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The input background: the reading surface, a shade off the glass and sidebar surfaces
    // that single-line fields sit on.
    QColor background = widgets::qcolor(pal.surfaces[theme::kReading]);
    background.setAlphaF(background.alphaF() * std::clamp(pal.opacity, 0.0f, 1.0f));
    p.setPen(QPen(widgets::qcolor(focused_ ? pal.accent : widgets::field_border(pal)), 1));
    p.setBrush(background);
    p.drawRoundedRect(box, 0.375 * kRem, 0.375 * kRem);
  }
  const QRectF area = text_area();
  // Keeps text that is scrolled sideways out of the gutter.
  p.setClipRect(QRectF(area.left() + inset_, area.top(), area.width() - inset_, area.height()));
  const std::size_t rows = row_count();
  // Only rows in view are visited. At a scroll of 50 with rows of 20 and a view of 100, first is 2
  // and last, which is exclusive, is ceil(150 / 20) + 1 = 9, unless the text ends sooner.
  const std::size_t first =
      static_cast<std::size_t>(std::max(0.0f, std::floor(scroll_y_ / line_height_)));
  const std::size_t last = std::min(
      rows, static_cast<std::size_t>(
                std::ceil((scroll_y_ + static_cast<float>(area.height())) / line_height_)) +
                1);
  const Range sel = field_.selection();
  const std::size_t cursor = showing_text_ ? field_.cursor() : 0;
  const QColor text_color = widgets::qcolor(showing_text_ ? pal.text : pal.text_muted);
  const QColor accent = widgets::qcolor(pal.accent);
  const float origin_x = static_cast<float>(area.left()) + inset_ - scroll_x_;
  for (std::size_t row = first; row < last; ++row) {
    const RowRef ref = row_ref(row);
    const Place place = this->place(ref, true);
    const float top =
        static_cast<float>(area.top()) + static_cast<float>(row) * line_height_ - scroll_y_;
    const std::size_t start = place.start;
    const std::size_t end = place.end();
    const auto x_of = [&](std::size_t offset) { return origin_x + row_x(ref, offset); };
    // Painted before the text so that the letters stay on top.
    if (focused_ && showing_text_ && sel.start != sel.end && sel.start <= end && sel.end >= start) {
      const float a = x_of(std::max(sel.start, start));
      const float b = x_of(std::min(sel.end, end));
      // In right-to-left text the later offset can lie further left, hence the minimum and the
      // absolute width.
      p.fillRect(QRectF(std::min(a, b), top, std::abs(b - a), line_height_),
                 widgets::qcolor(pal.selection));
    }
    p.setPen(text_color);
    place.chunk->layouts[place.row]->draw(
        &p, QPointF(origin_x, top), {},
        QRectF(area.left(), top + 0.5, area.width(), line_height_ - 1));
    // Misspellings and the composition are ranges of the real text and would point at the wrong
    // characters of a hint.
    if (showing_text_) {
      for (const Range& r : field_.misspelled()) {
        if (r.end <= start || r.start >= end)
          continue;
        const float a = x_of(std::max(r.start, start));
        const float b = x_of(std::min(r.end, end));
        if (b - a > 0)
          p.fillRect(QRectF(a, top + line_height_ - 2, b - a, 1), widgets::qcolor(pal.danger));
      }
      if (const auto marked = field_.marked();
          marked && marked->start < end && marked->end > start) {
        const float a = x_of(std::max(marked->start, start));
        const float b = x_of(std::min(marked->end, end));
        p.fillRect(QRectF(std::min(a, b), top + line_height_ - 1, std::abs(b - a), 1), accent);
      }
    }
    if (focused_ && start <= cursor && cursor <= end)
      p.fillRect(QRectF(std::round(x_of(cursor)), top, 1, line_height_), accent);
  }
  // The line numbers lie outside the clip set for the text.
  p.setClipping(false);
  if (code_editor()) {
    p.setFont(font_);
    for (std::size_t row = first; row < last; ++row) {
      const RowRef ref = row_ref(row);
      // Only the first row of a wrapped line carries its number.
      if (ref.sub != 0)
        continue;
      const float top =
          static_cast<float>(area.top()) + static_cast<float>(row) * line_height_ - scroll_y_;
      const std::size_t number = ref.line + 1;
      p.setPen(widgets::qcolor(number == cursor_line_ ? pal.text : pal.code.gutter));
      const QRectF box(area.left(), top, inset_ - 16, line_height_);
      p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(number));
    }
  }
  (void)m;
  if (first < last) {
    const RowRef top = row_ref(first);
    const RowRef bottom = row_ref(last - 1);
    // A long line in view keeps the layouts of the chunks around the view only.
    for (std::size_t line = top.line; line <= bottom.line; ++line) {
      // Drawing the rows above has shaped each line in view, so the pointer is set.
      Line& l = *lines_[line];
      if (l.chunks.size() < 2)
        continue;
      const std::size_t from =
          line == top.line ? l.chunk_of_row(static_cast<std::size_t>(top.sub)) : 0;
      const std::size_t to = line == bottom.line
                                 ? l.chunk_of_row(static_cast<std::size_t>(bottom.sub)) + 1
                                 : l.chunks.size();
      // One chunk more is kept on either side, ready for a small scroll: with chunks 4 and 5 in
      // view, 3 to 6 keep their layouts.
      forget_layouts(l, from > 0 ? from - 1 : 0, to + 1);
    }
    trim_cache(top.line, bottom.line);
  }
  sync_menu();
}

// A change of hint matters only while the hint is displayed. Clearing laid_out_ makes the next
// position query lay out the new string first.
void FieldWidget::hint_changed() {
  if (!showing_text_) {
    rebuild_lines();
    laid_out_ = false;
  }
}

void FieldWidget::redraw() {
  update();
  announce_cursor();
  // The input method places its candidate window at the caret.
  if (hasFocus())
    updateMicroFocus();
  sync_menu();
}

std::optional<KeyPress> FieldWidget::translate(const QKeyEvent* event) const {
  const Qt::KeyboardModifiers mods = event->modifiers();
  KeyPress k;
  k.shift = mods & Qt::ShiftModifier;
  k.command = mods & Qt::ControlModifier;
  k.option = mods & Qt::AltModifier;
  switch (event->key()) {
    case Qt::Key_Left:
      k.key = Key::Left;
      break;
    case Qt::Key_Right:
      k.key = Key::Right;
      break;
    case Qt::Key_Up:
      k.key = Key::Up;
      break;
    case Qt::Key_Down:
      k.key = Key::Down;
      break;
    case Qt::Key_Home:
      k.key = Key::Home;
      break;
    case Qt::Key_End:
      k.key = Key::End;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      k.key = Key::Enter;
      break;
    case Qt::Key_Tab:
      k.key = Key::Tab;
      break;
    case Qt::Key_Backtab:
      k.key = Key::Tab;
      k.shift = true;
      break;
    case Qt::Key_Escape:
      k.key = Key::Escape;
      break;
    case Qt::Key_Backspace:
      k.key = Key::Backspace;
      break;
    case Qt::Key_Delete:
      k.key = Key::Delete;
      break;
    case Qt::Key_A:
      k.key = Key::A;
      break;
    case Qt::Key_C:
      k.key = Key::C;
      break;
    case Qt::Key_V:
      k.key = Key::V;
      break;
    case Qt::Key_X:
      k.key = Key::X;
      break;
    case Qt::Key_S:
      k.key = Key::S;
      break;
    case Qt::Key_Z:
      k.key = Key::Z;
      break;
    default:
      k.key = Key::Other;
      break;
  }
  // Letters without the command modifier are text to type and not commands. The comparison relies
  // on the letter keys standing after the movement and editing keys in Key.
  if (k.key >= Key::A && !k.command)
    k.key = Key::Other;
#ifndef Q_OS_MACOS
  // Off macOS, Control with the arrows and Backspace moves and deletes by word, as native
  // editors do; Home and End already give the line and text ends, Control-Home/End the text's.
  if (k.command && (k.key == Key::Left || k.key == Key::Right || k.key == Key::Backspace)) {
    k.command = false;
    k.option = true;
  } else if (k.command && (k.key == Key::Home || k.key == Key::End)) {
    // In an editor Control-Home is passed on as command-Up; in other fields the modifier is
    // dropped and a plain Home remains.
    if (field_.modes().editor)
      k.key = k.key == Key::Home ? Key::Up : Key::Down;
    else
      k.command = false;
  }
#endif
  return k;
}

bool FieldWidget::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // The field's own keys win over window shortcuts; other Control keys stay theirs.
    auto* key = static_cast<QKeyEvent*>(event);
    const auto k = translate(key);
    // Accepting the override makes Qt send the key here as an ordinary press instead of firing a
    // shortcut. Control-C is claimed, Control-K is left to the window, and a plain k is claimed as
    // text.
    if (k && (k->key != Key::Other || !(key->modifiers() & Qt::ControlModifier)))
      event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Taken before QWidget::event(), which would use Tab to move the focus without asking the
    // model.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      if (key->isAccepted())
        return true;
      // Not the field's: Tab moves the focus. Left ignored, the parents would move it again.
      key->accept();
    }
  }
  return QWidget::event(event);
}

// The model gets the key first as a command; what it declines is typed if it is printable.
// Anything else is ignored, so that a parent can handle it.
void FieldWidget::keyPressEvent(QKeyEvent* event) {
  const auto k = translate(event);
  if (k && field_.key_down(*k)) {
    event->accept();
    return;
  }
  const QString text = event->text();
  const bool alt_only =
      (event->modifiers() & Qt::AltModifier) && !(event->modifiers() & Qt::ControlModifier);
#ifdef Q_OS_MACOS
  const bool word_modifier_text = false;
#else
  // Off macOS, Alt with a letter isn't text; on macOS, Option types special characters and must
  // pass.
  const bool word_modifier_text = alt_only;
#endif
  if (!(event->modifiers() & Qt::ControlModifier) && !word_modifier_text && !text.isEmpty() &&
      text.at(0).isPrint()) {
    field_.type_text(text.toStdString());
    event->accept();
    return;
  }
  event->ignore();
}

// Works in two steps: committed text replaces a range, then the new composition is marked. The
// order matters, since a commit moves the cursor at which a composition starts.
void FieldWidget::inputMethodEvent(QInputMethodEvent* event) {
  const std::string commit = event->commitString().toStdString();
  const std::string preedit = event->preeditString().toStdString();
  std::optional<Range> target;
  const auto marked = field_.marked();
  if (event->replacementLength() > 0 || event->replacementStart() != 0) {
    // Relative to the cursor (the start of the composition, when there is one), in UTF-16.
    const std::size_t base = marked ? marked->start : field_.cursor();
    const std::string& text = field_.text();
    const auto units_to_bytes = [&](std::size_t from, long units) {
      std::size_t at = from;
      if (units >= 0) {
        for (long u = 0; u < units && at < text.size();)
          u += utf8::next(text, at) > 0xffff ? 2 : 1;
      } else {
        // Steps back a whole character at a time: from byte 5, just after "a" and a four-byte
        // emoji, two units back is byte 1.
        for (long u = 0; u < -units && at > 0;) {
          at = floor_boundary(text, at - 1);
          std::size_t i = at;
          u += utf8::next(text, i) > 0xffff ? 2 : 1;
        }
      }
      return at;
    };
    const std::size_t s = units_to_bytes(base, event->replacementStart());
    target = Range{s, units_to_bytes(s, event->replacementLength())};
  }
  // An empty composition while text is marked means it has ended, so the marked text is replaced
  // by the commit or removed. The event's own range comes first, then the marked text, then the
  // selection.
  if (!commit.empty() || target || (preedit.empty() && marked)) {
    const Range r = target ? *target : marked ? *marked : field_.selection();
    // Replacing nothing with nothing would still be an edit to the model, so it is skipped.
    if (!(commit.empty() && r.start == r.end))
      field_.replace(r.start, r.end, commit);
  }
  if (!preedit.empty()) {
    std::optional<TextField::Utf16Range> caret;
    for (const auto& a : event->attributes())
      if (a.type == QInputMethodEvent::Cursor)
        caret = TextField::Utf16Range{static_cast<std::size_t>(std::max(0, a.start)),
                                      static_cast<std::size_t>(std::max(0, a.start))};
    const std::size_t c = field_.cursor();
    const auto m = field_.marked();
    const Range r = m ? *m : Range{c, c};
    field_.replace_and_mark(r, preedit, caret);
  }
  event->accept();
}

QVariant FieldWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
  // Finding the caret's rectangle may need a layout first, which a const method couldn't start.
  auto* self = const_cast<FieldWidget*>(this);
  const std::string& text = field_.text();
  const std::size_t cursor = field_.cursor();
  const std::size_t ls = field_.line_start();
  const std::size_t le = field_.line_end();
  // The input method is told about the cursor's line alone, and positions count from its start in
  // UTF-16 units.
  const std::string_view line(text.data() + ls, le - ls);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints:
      return static_cast<int>(field_.multiline() ? Qt::ImhMultiLine : Qt::ImhNone);
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
      return self->cursor_rect().toRect();
    case Qt::ImFont:
      return font_;
    case Qt::ImCursorPosition:
      return utf16_index(line, cursor - ls);
    case Qt::ImAnchorPosition: {
      // An anchor on another line is moved to the nearer end of this one: for a line at 100-120,
      // an anchor at 80 is reported as position 0.
      const std::size_t anchor = std::clamp(field_.anchor(), ls, le);
      return utf16_index(line, anchor - ls);
    }
    case Qt::ImSurroundingText:
      return qstring(line);
    case Qt::ImCurrentSelection: {
      const Range s = field_.selection();
      return qstring(std::string_view(text).substr(s.start, s.end - s.start));
    }
    case Qt::ImTextBeforeCursor:
      return qstring(line.substr(0, cursor - ls));
    case Qt::ImTextAfterCursor:
      return qstring(line.substr(cursor - ls));
    default:
      return QWidget::inputMethodQuery(query);
  }
}

void FieldWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const std::size_t index = mouse_index(event->position());
  const bool modifier = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (field_.multiline() && !field_.modes().editor && modifier) {
    // A modified click on a link opens it and returns early, so neither the cursor nor pressed_
    // changes. The end of a link is exclusive.
    for (const links::Range& r : links::ranges(field_.text())) {
      if (r.start <= index && index < r.end) {
        if (open_url_)
          open_url_(field_.text().substr(r.start, r.end - r.start));
        event->accept();
        return;
      }
    }
  }
  setFocus(Qt::MouseFocusReason);
  field_.move_cursor(index, event->modifiers() & Qt::ShiftModifier);
  pressed_ = true;
  event->accept();
}

// Qt sends this in place of a second press, so without it quick clicking would lose clicks.
void FieldWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
}

void FieldWidget::mouseMoveEvent(QMouseEvent* event) {
  const bool modifier = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  bool over = false;
  // The area is checked first because mouse_index() clamps, so a point outside the text could seem
  // to be on a link.
  if (field_.multiline() && !field_.modes().editor && modifier &&
      text_area().contains(event->position())) {
    const std::size_t index = mouse_index(event->position());
    for (const links::Range& r : links::ranges(field_.text()))
      if (r.start <= index && index < r.end)
        over = true;
  }
  if (over != over_link_) {
    over_link_ = over;
    setCursor(over ? Qt::PointingHandCursor : Qt::IBeamCursor);
    update();
  }
  // Extends the selection only for a drag that began with a press in the text.
  if (pressed_ && (event->buttons() & Qt::LeftButton))
    field_.move_cursor(mouse_index(event->position()), true);
  event->ignore();
}

void FieldWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  if (!rect().contains(event->position().toPoint())) {
    pressed_ = false;
    event->ignore();
    return;
  }
  const std::size_t index = mouse_index(event->position());
  // A press that opened a link left pressed_ false, so its release does nothing here. An empty
  // selection tells a click from a drag, and only a click may open the spelling menu.
  if (std::exchange(pressed_, false)) {
    const Range s = field_.selection();
    if (s.start == s.end)
      field_.open_spelling_menu(index);
  }
  event->ignore();
}

void FieldWidget::wheelEvent(QWheelEvent* event) {
  if (!field_.modes().editor) {
    event->ignore();
    return;
  }
  // Devices without pixel deltas report 120 units a notch: with 3 lines a notch and rows of 20,
  // one notch scrolls 60 pixels.
  QPointF delta = event->pixelDelta();
  if (delta.isNull())
    delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * line_height_;
  // Only the lower bound is kept here; the layout pass of the next paint limits the other end.
  scroll_y_ = std::max(0.0f, scroll_y_ - static_cast<float>(delta.y()));
  scroll_x_ = std::max(0.0f, scroll_x_ - static_cast<float>(delta.x()));
  update();
  event->accept();
}

void FieldWidget::focusInEvent(QFocusEvent* event) {
  focused_ = true;
  update();
  QWidget::focusInEvent(event);
}

void FieldWidget::focusOutEvent(QFocusEvent* event) {
  focused_ = false;
  update();
  QWidget::focusOutEvent(event);
}

// Restarts the wait and remembers the newest generation, so a burst of requests leads to a single
// check.
void FieldWidget::start_spellcheck(std::uint64_t generation) {
  pending_generation_ = generation;
  spell_timer_.start();
}

void FieldWidget::cancel_spellcheck() {
  spell_timer_.stop();
}

void FieldWidget::run_spellcheck(std::uint64_t generation) {
  // The model has moved on since the timer was started, so checking now would be wasted.
  if (field_.spell_generation() != generation)
    return;
  auto document = field_.spell_document();
  if (!document)
    return;
  // The job works on a copy, since the field may be edited meanwhile. The copy comes back with the
  // result, and with the generation it lets the model match the ranges to their text.
  std::string copy = field_.text();
  background::run_job(
      this, [copy, document] { return std::make_pair(copy, spellcheck::check(copy, *document)); },
      [this, generation](std::pair<std::string, std::vector<Range>> result) {
        field_.finish_spellcheck(generation, result.first, std::move(result.second));
      });
}

// Installed on the application while the menu is open. A press in another widget closes the menu;
// presses in the menu or in this field are left to them, and the event itself travels on.
bool FieldWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && menu_ && field_.spell_menu()) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w != this && !menu_->isAncestorOf(w) && w != menu_.data())
      field_.close_spelling_menu();
  }
  return QWidget::eventFilter(watched, event);
}

// Makes the menu widget match the model's menu: creates, updates and places it, or removes it when
// the model has none. It runs on each redraw and paint, so the menu follows scrolling and
// resizing.
void FieldWidget::sync_menu() {
  const auto& menu = field_.spell_menu();
  if (!menu) {
    if (menu_) {
      qApp->removeEventFilter(this);
      // Deleted later, so that a handler of the menu that is still running can finish.
      menu_->deleteLater();
      menu_ = nullptr;
    }
    return;
  }
  if (!laid_out_)
    return;
  QWidget* host = window();
  if (!menu_) {
    menu_ = new SpellMenuWidget(host);
    menu_->set_palette(palette_);
    menu_->on_choose = [this](std::size_t i) { field_.choose_guess(i); };
    menu_->on_dismiss = [this](bool learn) { field_.dismiss_spelling(learn); };
    qApp->installEventFilter(this);
  }
  menu_->set_font_size(std::max(font_size_ - 1, 12.0f));
  // Font and suggestions are set before the placement below, which reads the menu's size.
  menu_->set_suggestions(menu->suggestions);
  const std::size_t row = row_of(menu->word.start);
  const float x = inset_ - scroll_x_ + row_x(row_ref(row), menu->word.start) +
                  static_cast<float>(text_area().left());
  const float y =
      static_cast<float>(row) * line_height_ - scroll_y_ + static_cast<float>(text_area().top());
  QPoint anchor = mapTo(host, QPointF(x, y).toPoint());
  // The menu's lower edge sits 4 pixels above the row of the misspelled word.
  QPoint top_left(anchor.x(), anchor.y() - 4 - menu_->height());
  // Kept inside the window.
  top_left.setX(std::clamp(top_left.x(), 0, std::max(0, host->width() - menu_->width())));
  // The inner maximum keeps the upper bound from falling below 0 when the menu is larger than the
  // window, which std::clamp doesn't allow.
  top_left.setY(std::clamp(top_left.y(), 0, std::max(0, host->height() - menu_->height())));
  menu_->move(top_left);
  menu_->show();
  menu_->raise();
}

// Only the changed piece is handed over: a document of megabytes is not copied per keystroke.
void FieldWidget::announce_edit() {
  // Taken out of the member, so that one edit is announced once at most.
  auto edit = std::exchange(accessible_edit_, std::nullopt);
  if (!edit || !QAccessible::isActive())
    return;
  QAccessibleTextUpdateEvent event(this, edit->position, edit->removed, edit->inserted);
  QAccessible::updateAccessibility(&event);
}

void FieldWidget::announce_cursor() {
  if (!QAccessible::isActive())
    return;
  // Redraws happen for many reasons; the event is sent only if the cursor has moved since the last
  // one.
  if (field_.cursor() != accessible_cursor_) {
    accessible_cursor_ = field_.cursor();
    QAccessibleTextCursorEvent event(this, static_cast<int>(field_.to_utf16(field_.cursor())));
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace quorvel::text_field
