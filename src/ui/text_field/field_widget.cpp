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

constexpr float kRem = 16;

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

int digits(std::size_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

struct FieldWidget::Line {
  std::unique_ptr<QTextLayout> layout;
  std::vector<int> rows;  // UTF-16 start of each visual row within the line
  bool ascii = true;
  int length = 0;  // UTF-16 length

  int to_u16(std::string_view text, std::size_t byte) const {
    return ascii ? static_cast<int>(std::min(byte, text.size())) : utf16_index(text, byte);
  }
  std::size_t to_byte(std::string_view text, int unit) const {
    return ascii ? std::min(static_cast<std::size_t>(std::max(unit, 0)), text.size())
                 : byte_offset(text, unit);
  }
};

FieldWidget::FieldWidget(Modes modes, QWidget* parent)
    : FieldWidget(std::make_shared<TextField>(modes), parent) {}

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
  setMouseTracking(true);
  setCursor(Qt::IBeamCursor);
  field_.set_host(this);
  field_.set_clipboard(clipboard_.get());
  open_url_ = [](const std::string& url) { desktop::opener().open_url(url); };

  spell_timer_.setSingleShot(true);
  spell_timer_.setInterval(300);
  connect(&spell_timer_, &QTimer::timeout, this, [this] { run_spellcheck(pending_generation_); });

  if (modes.editor)
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  else
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  set_font_size(font_size_);
  rebuild_lines();
}

FieldWidget::~FieldWidget() {
  field_.release_host(this);
  if (menu_)
    delete menu_.data();
}

void FieldWidget::set_palette(const theme::Palette& palette) {
  if (palette == palette_)
    return;
  palette_ = palette;
  drop_shaped();
  update();
  if (menu_)
    menu_->set_palette(palette_);
}

void FieldWidget::set_font_size(float px) {
  font_size_ = px;
  font_ = code_editor() ? QFont(assets::mono_family())
                        : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font_.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  measure_font();
  drop_shaped();
  std::fill(counts_.begin(), counts_.end(), 0);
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

bool FieldWidget::wraps() const {
  const Modes& m = field_.modes();
  if (!field_.multiline())
    return false;
  return !m.editor || m.wrap;
}

bool FieldWidget::links_styled() const {
  return field_.multiline() && !field_.modes().editor && !field_.text().empty();
}

const std::string& FieldWidget::display() const {
  if (!field_.text().empty())
    return field_.text();
  if (field_.suggestion())
    return *field_.suggestion();
  return field_.placeholder();
}

void FieldWidget::rebuild_lines() {
  const std::string& text = display();
  line_starts_.assign(1, 0);
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    line_starts_.push_back(at + 1);
  lines_.clear();
  lines_.resize(line_starts_.size());
  counts_.assign(line_starts_.size(), 0);
  shaped_count_ = 0;
  showing_text_ = !field_.text().empty();
  widest_ = 0;
  rows_dirty_ = true;
}

void FieldWidget::text_replacing(std::size_t start, std::string_view removed,
                                 std::string_view inserted) {
  if (QAccessible::isActive())
    accessible_edit_ = AccessibleEdit{static_cast<int>(field_.to_utf16(start)), qstring(removed),
                                      qstring(inserted)};
}

void FieldWidget::text_edited(std::size_t start, std::size_t removed, std::size_t inserted) {
  announce_edit();
  const bool showing = !field_.text().empty();
  if (showing != showing_text_ || !showing) {
    rebuild_lines();
    return;
  }
  // The lines the change touched are split again from the new text; later ones only move.
  const std::string& text = field_.text();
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
  const bool partial = !rows_dirty_ && !rows_stale_ && first_row_.size() == line_starts_.size();
  if (same_count) {
    // Typing within a line: the entries are overwritten where they are, nothing moves.
    std::copy(fresh.begin(), fresh.end(), at(line_starts_, first + 1));
    for (std::size_t i = first; i < first + made; ++i) {
      lines_[i].reset();
      counts_[i] = 0;
    }
  } else {
    line_starts_.erase(at(line_starts_, first + 1), at(line_starts_, last + 1));
    line_starts_.insert(at(line_starts_, first + 1), fresh.begin(), fresh.end());
    lines_.erase(at(lines_, first), at(lines_, last + 1));
    std::vector<std::unique_ptr<Line>> blank(made);
    lines_.insert(at(lines_, first), std::make_move_iterator(blank.begin()),
                  std::make_move_iterator(blank.end()));
    counts_.erase(at(counts_, first), at(counts_, last + 1));
    counts_.insert(at(counts_, first), made, 0);
    if (partial) {
      first_row_.erase(at(first_row_, first), at(first_row_, last + 1));
      first_row_.insert(at(first_row_, first), made, 0);
    }
  }
  for (auto it = at(line_starts_, first + made); it != line_starts_.end(); ++it)
    *it = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*it) + delta);
  if (!partial) {
    rows_dirty_ = true;
    return;
  }
  // One edit since the last layout: only the lines it made need counting again.
  stale_from_ = first;
  stale_to_ = first + fresh.size();
  rows_stale_ = true;
}

std::size_t FieldWidget::line_of(std::size_t offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  return static_cast<std::size_t>(it - line_starts_.begin()) - 1;
}

std::size_t FieldWidget::line_end(std::size_t line) const {
  if (line + 1 < line_starts_.size())
    return line_starts_[line + 1] - 1;
  return display().size();
}

FieldWidget::Line& FieldWidget::shaped(std::size_t index) const {
  auto& slot = lines_[index];
  if (!slot) {
    slot = make_line(index);
    counts_[index] = static_cast<std::uint32_t>(slot->rows.size());
    ++shaped_count_;
  }
  return *slot;
}

std::unique_ptr<FieldWidget::Line> FieldWidget::make_line(std::size_t index) const {
  const std::string& text = display();
  const std::size_t start = line_starts_[index];
  const std::string_view line(text.data() + start, line_end(index) - start);
  auto l = std::make_unique<Line>();
  l->ascii = ascii(line);
  const QString q = qstring(line);
  l->length = static_cast<int>(q.size());
  l->layout = std::make_unique<QTextLayout>(q, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  if (field_.modes().editor)
    option.setTabStopDistance(tab_width_);
  l->layout->setTextOption(option);
  l->layout->setCacheEnabled(true);

  QList<QTextLayout::FormatRange> formats;
  const auto range = [&](std::size_t s, std::size_t e) {
    QTextLayout::FormatRange f;
    f.start = l->to_u16(line, s);
    f.length = l->to_u16(line, e) - f.start;
    return f;
  };
  if (links_styled()) {
    for (const links::Range& r : links::ranges(line)) {
      QTextLayout::FormatRange f = range(r.start, r.end);
      f.format.setForeground(widgets::qcolor(palette_.accent));
      f.format.setFontUnderline(true);
      f.format.setUnderlineColor(widgets::qcolor(palette_.accent));
      formats.append(f);
    }
  }
  if (code_editor() && showing_text_ && field_.highlights()) {
    if (const auto* spans = field_.highlights()->styles(index, line)) {
      std::size_t position = 0;
      for (const StyleSpan& span : *spans) {
        if (span.start < position || span.end > line.size() || span.end <= span.start)
          continue;
        QTextLayout::FormatRange f = range(span.start, span.end);
        if (span.color)
          f.format.setForeground(widgets::qcolor(*span.color));
        if (span.bold)
          f.format.setFontWeight(*span.bold ? QFont::Bold : QFont::Normal);
        if (span.italic)
          f.format.setFontItalic(*span.italic);
        if (span.underline)
          f.format.setFontUnderline(*span.underline);
        formats.append(f);
        position = span.end;
      }
    }
  }
  l->layout->setFormats(formats);

  l->layout->beginLayout();
  QTextLine full = l->layout->createLine();
  full.setNumColumns(l->length);
  l->layout->endLayout();
  l->rows = {0};
  if (wraps() && wrap_width_ > 0 && full.naturalTextWidth() > wrap_width_) {
    // Greedy by pixel position; breaks after the last space that fits, else at the last
    // character that fits, and every row holds at least one character.
    int row = 0;
    for (;;) {
      const qreal row_x = full.cursorToX(row);
      if (full.cursorToX(l->length) - row_x <= wrap_width_)
        break;
      int at = full.xToCursor(row_x + wrap_width_, QTextLine::CursorOnCharacter);
      at = std::max(at, l->layout->nextCursorPosition(row));
      if (at >= l->length)
        break;
      int end = at;
      if (q[at] == QLatin1Char(' ')) {
        end = at + 1;
      } else {
        const qsizetype space = q.lastIndexOf(QLatin1Char(' '), at - 1);
        if (space >= row)
          end = static_cast<int>(space) + 1;
      }
      if (end >= l->length)
        break;
      l->rows.push_back(end);
      row = end;
    }
    if (l->rows.size() > 1) {
      // Without a wrap mode the layout ignores the column counts.
      QTextOption rows_option = option;
      rows_option.setWrapMode(QTextOption::WrapAnywhere);
      l->layout->setTextOption(rows_option);
      l->layout->beginLayout();
      for (std::size_t i = 0; i < l->rows.size(); ++i) {
        const int until = i + 1 < l->rows.size() ? l->rows[i + 1] : l->length;
        QTextLine t = l->layout->createLine();
        if (!t.isValid())
          break;
        t.setNumColumns(until - l->rows[i]);
      }
      l->layout->endLayout();
      // Rows are what the layout made of the breaks.
      l->rows.clear();
      for (int i = 0; i < l->layout->lineCount(); ++i)
        l->rows.push_back(l->layout->lineAt(i).textStart());
    }
  }
  for (int i = 0; i < l->layout->lineCount(); ++i) {
    QTextLine t = l->layout->lineAt(i);
    t.setPosition(QPointF(0, i * line_height_ + (line_height_ - t.height()) / 2));
    widest_ = std::max(widest_, static_cast<float>(t.naturalTextWidth()));
  }
  return l;
}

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

void FieldWidget::drop_shaped() const {
  for (auto& l : lines_)
    l.reset();
  shaped_count_ = 0;
}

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

std::size_t FieldWidget::rows_in(std::size_t index) const {
  if (!wraps())
    return 1;
  std::uint32_t& count = counts_[index];
  if (count == 0) {
    if (lines_[index])
      count = static_cast<std::uint32_t>(lines_[index]->rows.size());
    else if (wrap_width_ <= 0 || fits_one_row(index))
      count = 1;
    else
      // Shaped only to count its rows; painting shapes it again if it comes into view.
      count = static_cast<std::uint32_t>(make_line(index)->rows.size());
  }
  return count;
}

void FieldWidget::trim_cache(std::size_t first, std::size_t last) const {
  if (shaped_count_ <= kShapedKept)
    return;
  const std::size_t low = first > kShapedMargin ? first - kShapedMargin : 0;
  const std::size_t high = last + kShapedMargin;
  shaped_count_ = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i])
      continue;
    if (i < low || i > high)
      lines_[i].reset();
    else
      ++shaped_count_;
  }
}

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
  std::size_t row = from == 0 ? 0 : first_row_[from - 1] + rows_in(from - 1);
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (partial && i > stale_to_) {
      // The lines after the edit kept their rows: they all move by the same amount.
      const std::size_t old = first_row_[i];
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

std::size_t FieldWidget::row_of(std::size_t offset) const {
  const std::size_t line = line_of(offset);
  if (!wraps())
    return line;
  sync_row_index();
  const Line& l = shaped(line);
  const std::string& text = display();
  const std::string_view s(text.data() + line_starts_[line], line_end(line) - line_starts_[line]);
  const int unit = l.to_u16(s, offset - line_starts_[line]);
  auto it = std::upper_bound(l.rows.begin(), l.rows.end(), unit);
  return first_row_[line] + static_cast<std::size_t>(it - l.rows.begin()) - 1;
}

std::size_t FieldWidget::row_start(std::size_t row) const {
  const RowRef ref = row_ref(row);
  const Line& l = shaped(ref.line);
  const std::string& text = display();
  const std::size_t start = line_starts_[ref.line];
  const std::string_view s(text.data() + start, line_end(ref.line) - start);
  return start + l.to_byte(s, l.rows[static_cast<std::size_t>(ref.sub)]);
}

std::size_t FieldWidget::row_end(const RowRef& ref) const {
  const Line& l = shaped(ref.line);
  if (static_cast<std::size_t>(ref.sub) + 1 >= l.rows.size())
    return line_end(ref.line);
  const std::string& text = display();
  const std::size_t start = line_starts_[ref.line];
  const std::string_view s(text.data() + start, line_end(ref.line) - start);
  return start + l.to_byte(s, l.rows[static_cast<std::size_t>(ref.sub) + 1]);
}

float FieldWidget::row_x(const RowRef& ref, std::size_t offset) const {
  const Line& l = shaped(ref.line);
  const std::string& text = display();
  const std::size_t start = line_starts_[ref.line];
  const std::string_view s(text.data() + start, line_end(ref.line) - start);
  const std::size_t local = std::clamp(offset, start, start + s.size()) - start;
  return static_cast<float>(l.layout->lineAt(ref.sub).cursorToX(l.to_u16(s, local)));
}

std::size_t FieldWidget::row_index_at(const RowRef& ref, float x) const {
  const Line& l = shaped(ref.line);
  const std::string& text = display();
  const std::size_t start = line_starts_[ref.line];
  const std::string_view s(text.data() + start, line_end(ref.line) - start);
  const int unit = l.layout->lineAt(ref.sub).xToCursor(x, QTextLine::CursorBetweenCharacters);
  return start + l.to_byte(s, unit);
}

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

void FieldWidget::layout_pass() {
  if (field_.take_check_on_first_draw())
    field_.schedule_spellcheck();
  const QRectF area = text_area();
  const float lh = field_.multiline() ? std::round(font_size_ * (code_editor() ? 1.4666667f : 1.5f))
                                      : static_cast<float>(std::max<qreal>(area.height(), 1));
  if (field_.highlights() != highlights_seen_) {
    // Highlights arrive from the background for the lines as they were; shape with them again.
    highlights_seen_ = field_.highlights();
    if (code_editor()) {
      drop_shaped();
      std::fill(counts_.begin(), counts_.end(), 0);
      rows_dirty_ = true;
    }
  }
  if (lh != line_height_) {
    line_height_ = lh;
    drop_shaped();
    rows_dirty_ = true;
  }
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
  if (wrap != wrap_width_) {
    wrap_width_ = wrap;
    if (wraps()) {
      drop_shaped();
      std::fill(counts_.begin(), counts_.end(), 0);
      widest_ = 0;
      rows_dirty_ = true;
    }
  }
  const std::size_t rows = row_count();
  if (field_.multiline() && !field_.modes().editor && rows != last_row_count_) {
    last_row_count_ = rows;
    const int height = sizeHint().height();
    if (height != this->height())
      QMetaObject::invokeMethod(
          this, [this, height] { setFixedHeight(height); }, Qt::QueuedConnection);
  }
  last_row_count_ = rows;
  laid_out_ = true;

  const std::size_t cursor = showing_text_ ? field_.cursor() : 0;
  const std::size_t cursor_row = row_of(cursor);
  const float cx = row_x(row_ref(cursor_row), cursor);
  const float available = static_cast<float>(area.width()) - inset_;
  const bool reveal = field_.reveal_cursor();
  if (field_.modes().editor && !wraps()) {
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
    const float top = static_cast<float>(cursor_row) * line_height_;
    scroll_y_ = std::max(std::min(scroll_y_, top), std::max(top + line_height_ - h, 0.0f));
  }
  scroll_y_ = std::clamp(scroll_y_, 0.0f, max_y);
  field_.clear_reveal_cursor();
  if (code_editor())
    cursor_line_ = line_of(std::min(cursor, display().size())) + 1;
}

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

std::size_t FieldWidget::mouse_index(QPointF point) {
  if (field_.text().empty())
    return 0;
  if (!laid_out_)
    layout_pass();
  const QRectF area = text_area();
  const std::size_t rows = row_count();
  if (rows == 0)
    return 0;
  const double r = std::floor((point.y() - area.top() + scroll_y_) / line_height_);
  const std::size_t row =
      static_cast<std::size_t>(std::clamp(r, 0.0, static_cast<double>(rows - 1)));
  const float x = static_cast<float>(point.x() - area.left()) - inset_ + scroll_x_;
  return std::min(row_index_at(row_ref(row), x), field_.text().size());
}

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
  for (const auto& l : lines_)
    if (l)
      total += sizeof(Line) + 64 * static_cast<std::size_t>(l->length) + 512;
  return total;
}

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
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The input background: the reading surface, a shade off the glass and sidebar surfaces
    // that single-line fields sit on (the themes' border colour is clear).
    QColor background = widgets::qcolor(pal.surfaces[theme::kReading]);
    background.setAlphaF(background.alphaF() * std::clamp(pal.opacity, 0.0f, 1.0f));
    p.setPen(QPen(widgets::qcolor(focused_ ? pal.accent : pal.overlay_2), 1));
    p.setBrush(background);
    p.drawRoundedRect(box, 0.375 * kRem, 0.375 * kRem);
  }
  const QRectF area = text_area();
  p.setClipRect(QRectF(area.left() + inset_, area.top(), area.width() - inset_, area.height()));
  const std::size_t rows = row_count();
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
    Line& l = shaped(ref.line);
    const float top =
        static_cast<float>(area.top()) + static_cast<float>(row) * line_height_ - scroll_y_;
    const std::size_t start = row_start(row);
    const std::size_t end = row_end(ref);
    const auto x_of = [&](std::size_t offset) { return origin_x + row_x(ref, offset); };
    if (focused_ && showing_text_ && sel.start != sel.end && sel.start <= end && sel.end >= start) {
      const float a = x_of(std::max(sel.start, start));
      const float b = x_of(std::min(sel.end, end));
      p.fillRect(QRectF(std::min(a, b), top, std::abs(b - a), line_height_),
                 widgets::qcolor(pal.selection));
    }
    p.setPen(text_color);
    l.layout->draw(&p, QPointF(origin_x, top - static_cast<float>(ref.sub) * line_height_), {},
                   QRectF(area.left(), top + 0.5, area.width(), line_height_ - 1));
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
  p.setClipping(false);
  if (code_editor()) {
    p.setFont(font_);
    for (std::size_t row = first; row < last; ++row) {
      const RowRef ref = row_ref(row);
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
  if (first < last)
    trim_cache(row_ref(first).line, row_ref(last - 1).line);
  sync_menu();
}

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
  if (k.key >= Key::A && !k.command)
    k.key = Key::Other;
#ifndef Q_OS_MACOS
  // Off macOS, Control with the arrows and Backspace moves and deletes by word, as native
  // editors do; Home and End already give the line and text ends, Control-Home/End the text's.
  if (k.command && (k.key == Key::Left || k.key == Key::Right || k.key == Key::Backspace)) {
    k.command = false;
    k.option = true;
  } else if (k.command && (k.key == Key::Home || k.key == Key::End)) {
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
    if (k && (k->key != Key::Other || !(key->modifiers() & Qt::ControlModifier)))
      event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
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
  if (!commit.empty() || target || (preedit.empty() && marked)) {
    const Range r = target ? *target : marked ? *marked : field_.selection();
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
  auto* self = const_cast<FieldWidget*>(this);
  const std::string& text = field_.text();
  const std::size_t cursor = field_.cursor();
  const std::size_t ls = field_.line_start();
  const std::size_t le = field_.line_end();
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

void FieldWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
}

void FieldWidget::mouseMoveEvent(QMouseEvent* event) {
  const bool modifier = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  bool over = false;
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
  QPointF delta = event->pixelDelta();
  if (delta.isNull())
    delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * line_height_;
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

void FieldWidget::start_spellcheck(std::uint64_t generation) {
  pending_generation_ = generation;
  spell_timer_.start();
}

void FieldWidget::cancel_spellcheck() {
  spell_timer_.stop();
}

void FieldWidget::run_spellcheck(std::uint64_t generation) {
  if (field_.spell_generation() != generation)
    return;
  auto document = field_.spell_document();
  if (!document)
    return;
  std::string copy = field_.text();
  background::run_job(
      this, [copy, document] { return std::make_pair(copy, spellcheck::check(copy, *document)); },
      [this, generation](std::pair<std::string, std::vector<Range>> result) {
        field_.finish_spellcheck(generation, result.first, std::move(result.second));
      });
}

bool FieldWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && menu_ && field_.spell_menu()) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w != this && !menu_->isAncestorOf(w) && w != menu_.data())
      field_.close_spelling_menu();
  }
  return QWidget::eventFilter(watched, event);
}

void FieldWidget::sync_menu() {
  const auto& menu = field_.spell_menu();
  if (!menu) {
    if (menu_) {
      qApp->removeEventFilter(this);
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
  menu_->set_suggestions(menu->suggestions);
  const std::size_t row = row_of(menu->word.start);
  const float x = inset_ - scroll_x_ + row_x(row_ref(row), menu->word.start) +
                  static_cast<float>(text_area().left());
  const float y =
      static_cast<float>(row) * line_height_ - scroll_y_ + static_cast<float>(text_area().top());
  QPoint anchor = mapTo(host, QPointF(x, y).toPoint());
  QPoint top_left(anchor.x(), anchor.y() - 4 - menu_->height());
  // Kept inside the window.
  top_left.setX(std::clamp(top_left.x(), 0, std::max(0, host->width() - menu_->width())));
  top_left.setY(std::clamp(top_left.y(), 0, std::max(0, host->height() - menu_->height())));
  menu_->move(top_left);
  menu_->show();
  menu_->raise();
}

// Only the changed piece is handed over: a document of megabytes is not copied per keystroke.
void FieldWidget::announce_edit() {
  auto edit = std::exchange(accessible_edit_, std::nullopt);
  if (!edit || !QAccessible::isActive())
    return;
  QAccessibleTextUpdateEvent event(this, edit->position, edit->removed, edit->inserted);
  QAccessible::updateAccessibility(&event);
}

void FieldWidget::announce_cursor() {
  if (!QAccessible::isActive())
    return;
  if (field_.cursor() != accessible_cursor_) {
    accessible_cursor_ = field_.cursor();
    QAccessibleTextCursorEvent event(this, static_cast<int>(field_.to_utf16(field_.cursor())));
    QAccessible::updateAccessibility(&event);
  }
}

}  // namespace quorvel::text_field
