// The screen store under libvterm's state machine, its scrollback, and the plain-text fast path.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"
#include "terminal_engine/vt_impl.h"

namespace quorvel::vt {

// Bit 0 holds bold, bits 1 and 2 the underline kind, bits 3 to 6 italic, blink, reverse and
// strike, bits 7 to 10 the font. Bold with underline 2 and font 1 gives 1 + 4 + 128 = 133. Bits 11
// to 15 come out zero. cb_setpenattr writes the same layout bit by bit and style_of reads it back,
// so the three have to change together.
std::uint16_t pack(bool bold, int underline, bool italic, bool blink, bool reverse, bool strike,
                   int font) {
  return static_cast<std::uint16_t>(bold | ((underline & 3) << 1) | (italic << 3) | (blink << 4) |
                                    (reverse << 5) | (strike << 6) | ((font & 15) << 7));
}

namespace {

StyleColor style_color(const VTermColor& c, bool foreground) {
  // The default flag is tested first because a default colour also carries a concrete type and
  // value, and would otherwise be reported as a fixed colour that no longer follows the theme.
  // Foreground and background have separate flags, hence the parameter.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
    return {};
  if (VTERM_COLOR_IS_INDEXED(&c))
    return {1, {c.indexed.idx, 0, 0}};
  return {2, {c.rgb.red, c.rgb.green, c.rgb.blue}};
}

// Looks at characters alone, so a row of coloured blanks counts as empty here, while used_cells
// would keep it.
bool line_empty(const Line& line) {
  return std::all_of(line.cells.begin(), line.cells.end(),
                     [](const StoredCell& c) { return c.ch == 0; });
}

// The range is half-open. The cells' combined flags are not touched: callers overwrite or cut off
// the cells of the range themselves, and a new caller has to do the same.
void drop_marks(Line& line, int from, int to) {
  if (line.marks.empty())
    return;
  std::erase_if(line.marks, [&](const Mark& m) { return m.col >= from && m.col < to; });
}

}  // namespace

Style style_of(std::uint16_t attrs, const VTermColor& fg, const VTermColor& bg,
               const std::array<StyleColor, kUnderlineColours>* underline_colors) {
  Style s;
  s.bold = attrs & 1;
  // Two low bits come from libvterm's pen and the third from bit 11. A dashed underline is stored
  // as 1 in the low bits plus the high bit, which gives 1 | 4 = 5.
  s.underline =
      static_cast<std::uint8_t>(((attrs >> 1) & 3) | (((attrs >> kUnderlineHigh) & 1) << 2));
  // The index is one-based, with 0 for the text colour, so entry 0 of the table belongs to index
  // 1. Without a table the underline colour stays at its default.
  if (const unsigned index = attrs >> kUnderlineColour; index != 0 && underline_colors != nullptr)
    s.underline_color = (*underline_colors)[index - 1];
  s.italic = (attrs >> 3) & 1;
  s.blink = (attrs >> 4) & 1;
  s.inverse = (attrs >> 5) & 1;
  s.strikethrough = (attrs >> 6) & 1;
  const int bits = (attrs >> 7) & 7;
  s.faint = bits & kFaint;
  s.invisible = bits & kInvisible;
  s.overline = bits & kOverline;
  s.fg = style_color(fg, true);
  s.bg = style_color(bg, false);
  return s;
}

// Erased cells take the pen's colours but none of its attributes, so erasing with underline or
// reverse switched on leaves no lines or inverted blanks behind.
StoredCell Terminal::Impl::blank() const {
  StoredCell cell;
  cell.fg = pen.fg;
  cell.bg = pen.bg;
  return cell;
}

// Keeps the rule that cells from `dirty` on are empty in the default colours. With 80 columns and
// dirty at 12, a plain erase of 5 to 80 fills just cells 5 to 11 and sets dirty to 5. A coloured
// erase has to fill its whole range and raises dirty to its end, because those cells are no longer
// default.
void Terminal::Impl::erase_cells(Line& line, int from, int to) {
  const auto first = static_cast<std::size_t>(std::max(from, 0));
  const auto last = std::min(static_cast<std::size_t>(std::max(to, 0)), line.cells.size());
  if (first >= last)
    return;
  // Once the last column is erased, the text no longer runs over the edge, so joining this row to
  // the next in a later reflow would be wrong.
  if (last >= line.cells.size())
    line.wrapped = false;
  drop_marks(line, static_cast<int>(first), static_cast<int>(last));
  const bool plain = VTERM_COLOR_IS_DEFAULT_FG(&pen.fg) && VTERM_COLOR_IS_DEFAULT_BG(&pen.bg);
  if (plain && last >= line.dirty) {
    // What lies past the dirty end is empty already.
    if (first < line.dirty) {
      std::fill(line.cells.begin() + static_cast<std::ptrdiff_t>(first),
                line.cells.begin() + static_cast<std::ptrdiff_t>(line.dirty), blank());
    }
    line.dirty = std::min(line.dirty, first);
    return;
  }
  // Reached by a coloured erase, or by a plain one that stops short of the dirty end. In the plain
  // case dirty stays, since written cells remain to the right.
  std::fill(line.cells.begin() + static_cast<std::ptrdiff_t>(first),
            line.cells.begin() + static_cast<std::ptrdiff_t>(last), blank());
  if (!plain)
    line.dirty = std::max(line.dirty, last);
}

// Stores one glyph with the current pen. `chars` ends at a zero or after six entries: the first
// goes into the cell, up to five more into a mark of the line. `col` must lie within the line, as
// the first cell is not checked.
void Terminal::Impl::put(Line& line, int col, const std::uint32_t* chars, int width) {
  StoredCell& cell = line.cells[static_cast<std::size_t>(col)];
  // The old mark has to go before the cell is replaced, because the flag that tells of it is lost
  // with the cell, and a later glyph with marks would then share the column with a stale entry.
  if (cell.combined)
    drop_marks(line, col, col + 1);
  cell = StoredCell{chars[0], pen.fg, pen.bg, pen.attrs, static_cast<std::uint8_t>(width), 0};
  if (chars[0] != 0 && chars[1] != 0) {
    Mark mark;
    mark.col = static_cast<std::uint16_t>(col);
    for (int k = 1; k < 6 && chars[k] != 0; ++k)
      mark.rest[static_cast<std::size_t>(k - 1)] = chars[k];
    line.marks.push_back(mark);
    cell.combined = 1;
  }
  // Tails are clipped at the right edge, so a wide character in the last column is stored without
  // one, and read_line then reports it as narrow.
  for (int k = 1; k < width && col + k < cols; ++k) {
    StoredCell& tail = line.cells[static_cast<std::size_t>(col + k)];
    if (tail.combined)
      drop_marks(line, col + k, col + k + 1);
    tail = StoredCell{kTail, pen.fg, pen.bg, pen.attrs, 1, 0};
  }
  // A width of 0 still counts as one cell, as the cell itself was written. A glyph of width 2 at
  // column 78 of 80 raises dirty to 80.
  line.dirty =
      std::max(line.dirty, static_cast<std::size_t>(std::min(col + std::max(width, 1), cols)));
}

// Marks are sorted by line id, so the oldest line's marks can only be at the front. The comparison
// needs first_id_ before it moves on; the remaining lines keep their ids through the increment.
void Scrollback::drop_front() {
  const Entry& front = lines_.front();
  used_ -= front.length + 1u;
  lines_.pop_front();
  if (!marks_.empty() && marks_.front().first == first_id_)
    marks_.pop_front();
  ++first_id_;
}

void Scrollback::push(const Line& line, std::size_t used) {
  if (capacity_ == 0)
    return;
  // One cell of the charge is not text, so a line longer than the whole ring is cut to capacity_ -
  // 1 cells and still fits.
  const std::size_t length = std::min(used, capacity_ - 1);
  const std::size_t occupied = length + 1;
  // Growth doubles the ring, starting from at least 16384 cells unless the capacity is smaller.
  // After a wrap the oldest lines sit between the tail and the ring's end, so new room would open
  // behind them instead of at the tail; from then on the ring keeps its size.
  if (tail_ + occupied > ring_.size() && !wrapped_ && ring_.size() < capacity_) {
    ring_.resize(
        std::min(capacity_, std::max({ring_.size() * 2, tail_ + occupied, std::size_t{16384}})));
  }
  // A line is stored in one piece, so that a View can point straight at it. In a ring of 100 cells
  // with the tail at 95, a line of 10 cells needs 11 and does not fit: lines starting at 95 or
  // later are dropped, the tail returns to 0, and the last 5 cells stay unused this time round.
  if (tail_ + occupied > ring_.size()) {
    // Wrap: what lies past the tail is the oldest, and goes first.
    while (!lines_.empty() && lines_.front().start >= tail_)
      drop_front();
    tail_ = 0;
    wrapped_ = true;
  }
  // Makes room for the half-open range from tail_ to tail_ + occupied. Lines lie in the ring in
  // order of age, so the first one outside that range ends the search.
  while (!lines_.empty()) {
    const Entry& front = lines_.front();
    const bool overlaps = front.start < tail_ + occupied && tail_ < front.start + front.length + 1u;
    if (!overlaps)
      break;
    drop_front();
  }
  std::copy_n(line.cells.begin(), length, ring_.begin() + static_cast<std::ptrdiff_t>(tail_));
  lines_.push_back(
      {static_cast<std::uint32_t>(tail_), static_cast<std::uint32_t>(length), line.wrapped});
  if (!line.marks.empty()) {
    std::vector<Mark> kept;
    for (const Mark& m : line.marks) {
      if (m.col < length)
        kept.push_back(m);
    }
    // The line has already been appended, so its id is first_id_ + size - 1. Ids are added in
    // rising order, which the binary search in line() depends on.
    if (!kept.empty())
      marks_.emplace_back(first_id_ + lines_.size() - 1, std::move(kept));
  }
  tail_ += occupied;
  used_ += occupied;
}

// Takes back the newest line, cut or padded to `columns` cells. The scrollback must not be empty;
// callers check that first. `empty` should be in the default colours, because the padding lies
// past the dirty end set here.
Line Scrollback::pop_back(int columns, const StoredCell& empty) {
  Line line;
  const Entry back = lines_.back();
  const std::uint64_t id = first_id_ + lines_.size() - 1;
  line.cells.assign(ring_.begin() + back.start, ring_.begin() + back.start + back.length);
  line.cells.resize(static_cast<std::size_t>(columns), empty);
  line.dirty = std::min<std::size_t>(back.length, line.cells.size());
  line.wrapped = back.wrapped;
  if (!marks_.empty() && marks_.back().first == id) {
    line.marks = std::move(marks_.back().second);
    marks_.pop_back();
    std::erase_if(line.marks, [&](const Mark& m) { return m.col >= columns; });
  }
  lines_.pop_back();
  used_ -= back.length + 1u;
  // The popped line's cells become free again, and the next push writes over them.
  tail_ = back.start;
  // With nothing stored there is no old text in the way, so the ring starts over from 0 and may
  // grow again.
  if (lines_.empty()) {
    tail_ = 0;
    wrapped_ = false;
  }
  return line;
}

void Scrollback::clear() {
  // Ids run on across a clear and are not reused for later lines. The ring keeps its memory for
  // the lines to come.
  first_id_ += lines_.size();
  lines_.clear();
  marks_.clear();
  used_ = 0;
  tail_ = 0;
  wrapped_ = false;
}

// Index 0 is the oldest line, and the index must be below size(). The view points into the ring
// and the mark store, so it has to be used up before the next push, pop or clear, which may move
// or overwrite what it shows.
Scrollback::View Scrollback::line(std::size_t index) const {
  const Entry& e = lines_[index];
  View view{ring_.data() + e.start, e.length, nullptr, e.wrapped};
  if (!marks_.empty()) {
    const std::uint64_t id = first_id_ + index;
    auto it = std::lower_bound(marks_.begin(), marks_.end(), id,
                               [](const auto& entry, std::uint64_t v) { return entry.first < v; });
    if (it != marks_.end() && it->first == id)
      view.marks = &it->second;
  }
  return view;
}

// Sends one row to the scrollback without its invisible tail. The row itself is left as it is;
// callers erase, move or discard it afterwards.
void Terminal::Impl::push_line(const Line& line) {
  std::size_t used = std::min(line.dirty, line.cells.size());
  while (used > 0) {
    const StoredCell& c = line.cells[used - 1];
    // An empty cell is still worth keeping when it shows something: a background colour of its
    // own, or reverse, which is bit 5.
    if (c.ch != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&c.bg) || (c.attrs & (1 << 5)))
      break;
    --used;
  }
  const std::size_t before = scrollback.size();
  scrollback.push(line, used);
  // A view scrolled back moves along with the new line, so it keeps showing the same text: at
  // offset 10, a scrollback going from 500 to 501 lines makes it 11. Offset 0 stays 0 and follows
  // the live screen. The clamp below covers a push that dropped several short lines for one long
  // one.
  if (viewport_offset > 0 && scrollback.size() > before)
    ++viewport_offset;
  viewport_offset = std::min(viewport_offset, scrollback.size());
}

// A positive `downward` moves the text up, as a line feed at the bottom does; a negative one moves
// it down. The count is limited to the region's height, so scrolling 24 rows by 100 simply clears
// them.
void Terminal::Impl::scroll_rows(int top, int bottom, int downward) {
  auto& buffer = active();
  top = std::max(top, 0);
  bottom = std::min(bottom, rows);
  const int height = bottom - top;
  if (height <= 0 || downward == 0)
    return;
  const int n = std::min(downward > 0 ? downward : -downward, height);
  damage(top, bottom);
  // The remembered row travels with its text. When the glyph after a full row 23 of a 24-row
  // screen forces a scroll, wrap_row becomes 22, and cb_putglyph still finds the glyph on the row
  // right below it.
  if (wrap_row >= top && wrap_row < bottom)
    wrap_row = downward > 0 && wrap_row - n >= top ? wrap_row - n : -1;
  // The rows must be saved before they are turned and erased further down. Lines leaving the
  // alternate screen, or a region that starts below the first row, do not enter the scrollback.
  if (downward > 0 && !on_alternate && top == 0) {
    for (int i = 0; i < n; ++i)
      push_line(buffer[static_cast<std::size_t>(i)]);
  }
  if (height == rows) {
    // The whole screen: the ring turns.
    const auto ring = static_cast<std::size_t>(rows);
    // With 24 rows, top 3 and n 2, scrolling up moves top to 5; scrolling down gives (3 + 24 - 2)
    // % 24 = 1. The ring size is added first because the subtraction is unsigned.
    buffer.top = downward > 0 ? (buffer.top + static_cast<std::size_t>(n)) % ring
                              : (buffer.top + ring - static_cast<std::size_t>(n)) % ring;
  } else {
    // Rotating part of the screen works on neighbouring vector elements, so row r has to be
    // element r first. The rotation swaps line objects and copies no cells.
    buffer.normalize();
    const auto first = buffer.lines.begin() + top, last = buffer.lines.begin() + bottom;
    std::rotate(first, downward > 0 ? first + n : last - n, last);
  }
  // The rows that come into view are the old ones from the other end, so their previous text is
  // erased here, in the pen's current background.
  const int from = downward > 0 ? bottom - n : top;
  for (int r = from; r < from + n; ++r)
    erase_cells(buffer[static_cast<std::size_t>(r)], 0, cols);
}

// Source and destination may be the same row and may overlap. The marks are therefore collected
// and shifted before anything is dropped, and the cells go by memmove. A mark at column 10 moved
// from 8 to 12 lands at 14. Rows and columns are not clipped here, so the caller's rectangle must
// lie on the screen.
void Terminal::Impl::move_cells(int src_row, int src_col, int dst_row, int dst_col, int width) {
  auto& buffer = active();
  if (width <= 0)
    return;
  Line& from = buffer[static_cast<std::size_t>(src_row)];
  Line& to = buffer[static_cast<std::size_t>(dst_row)];
  std::vector<Mark> moved;
  for (const Mark& m : from.marks) {
    if (m.col >= src_col && m.col < src_col + width) {
      Mark shifted = m;
      shifted.col = static_cast<std::uint16_t>(m.col - src_col + dst_col);
      moved.push_back(shifted);
    }
  }
  damage(dst_row);
  std::memmove(to.cells.data() + dst_col, from.cells.data() + src_col,
               static_cast<std::size_t>(width) * sizeof(StoredCell));
  to.dirty = std::max(to.dirty, static_cast<std::size_t>(dst_col + width));
  drop_marks(to, dst_col, dst_col + width);
  to.marks.insert(to.marks.end(), moved.begin(), moved.end());
}

namespace {

// How much of a line holds something to keep: up to its last written or coloured cell.
std::size_t used_cells(const Line& line) {
  std::size_t used = std::min(line.dirty, line.cells.size());
  while (used > 0) {
    const StoredCell& c = line.cells[used - 1];
    // The same test as in push_line. The two have to agree, or re-wrapped lines would be trimmed
    // differently from scrolled ones.
    if (c.ch != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&c.bg) || (c.attrs & (1 << 5)))
      break;
    --used;
  }
  return used;
}

}  // namespace

// Works in three steps: collect the old lines, join them into paragraphs and lay each out at the
// new width, then split the result between scrollback and screen. resize_store calls it with the
// rows normalised, and `rows` and `cols` still hold the old size here. libvterm's cursor is also
// still the old one, and `delta` tells how far it has to move.
void Terminal::Impl::reflow(int new_rows, int new_cols, int grow, VTermPos* delta) {
  VTermPos cursor;
  vterm_state_get_cursorpos(state, &cursor);
  VTermColor fg, bg;
  vterm_state_get_default_colors(state, &fg, &bg);
  StoredCell empty;
  empty.fg = fg;
  empty.bg = bg;

  // The lines to re-wrap: the scrollback's last line when it goes on into the screen (with the
  // rest of its paragraph), `grow` lines more for a taller screen, then the screen down to the
  // cursor or its last text.
  std::vector<Line> source;
  const auto continues = [&] {
    return !scrollback.empty() && scrollback.line(scrollback.size() - 1).wrapped;
  };
  // A paragraph is taken back whole, since re-wrapping just its visible part would leave a break
  // at the old width in the scrollback. The lines come newest first, hence the reverse below.
  while (continues())
    source.push_back(scrollback.pop_back(cols, empty));
  for (int k = 0; k < grow && !scrollback.empty(); ++k) {
    source.push_back(scrollback.pop_back(cols, empty));
    while (continues())
      source.push_back(scrollback.pop_back(cols, empty));
  }
  std::reverse(source.begin(), source.end());
  // The screen rows follow the lines taken from the scrollback, so the cursor's row shifts by
  // their number.
  const std::size_t cursor_source = source.size() + static_cast<std::size_t>(cursor.row);
  // Rows below the cursor are taken only as far as there is something on them; the blank rest
  // would otherwise push real text into the scrollback.
  int last = cursor.row;
  for (int r = rows - 1; r > last; --r) {
    if (used_cells(primary.lines[static_cast<std::size_t>(r)]) > 0) {
      last = r;
      break;
    }
  }
  for (int r = 0; r <= last && r < rows; ++r)
    source.push_back(std::move(primary.lines[static_cast<std::size_t>(r)]));

  std::vector<Line> lines;  // at the new width
  std::size_t cursor_line = 0;
  int cursor_col = 0;
  const auto fresh = [&] {
    Line line;
    line.cells.assign(static_cast<std::size_t>(new_cols), empty);
    return line;
  };
  std::vector<StoredCell> cells;
  std::vector<Mark> marks;  // columns counted from the paragraph's start
  for (std::size_t i = 0; i < source.size();) {
    // One paragraph: source lines joined by their wraps.
    cells.clear();
    marks.clear();
    std::optional<std::size_t> cursor_offset;
    std::size_t j = i;
    for (;; ++j) {
      const Line& line = source[j];
      const bool more = line.wrapped && j + 1 < source.size();
      // A line that goes on counts in full, so blanks at its end keep their place inside the
      // paragraph. The paragraph's last line ends at its last visible cell.
      std::size_t take = more ? line.cells.size() : used_cells(line);
      // The empty last cell before a wide character that did not fit is no text of its own.
      if (more && take > 0 && line.cells[take - 1].ch == 0 && source[j + 1].cells.size() > 1 &&
          source[j + 1].cells[1].ch == kTail)
        --take;
      // The cursor becomes an offset into the paragraph. On the second row of an 80-column
      // paragraph at column 5 it is 85; re-wrapped to 50 columns without wide characters, that is
      // the second line, column 35.
      if (j == cursor_source)
        cursor_offset = cells.size() + static_cast<std::size_t>(std::max(cursor.col, 0));
      for (const Mark& m : line.marks) {
        if (m.col < take) {
          Mark moved = m;
          moved.col =
              static_cast<std::uint16_t>(std::min<std::size_t>(cells.size() + m.col, 0xffff));
          marks.push_back(moved);
        }
      }
      cells.insert(cells.end(), line.cells.begin(),
                   line.cells.begin() + static_cast<std::ptrdiff_t>(take));
      if (!more)
        break;
    }
    const bool open_end = source[j].wrapped;  // wraps into a row that was not taken
    i = j + 1;

    // A paragraph without cells still gets its line, so blank lines survive the re-wrap.
    lines.push_back(fresh());
    int col = 0;
    // Remembers the new line and column of each cell, by which the marks and the cursor find their
    // characters again.
    std::vector<std::pair<std::size_t, int>> placed(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (cells[k].ch == kTail) {
        // The second half goes with its first, when there is room for it.
        placed[k] = {lines.size() - 1, std::min(col, new_cols - 1)};
        if (col < new_cols)
          lines.back().cells[static_cast<std::size_t>(col++)] = cells[k];
        continue;
      }
      const bool wide = k + 1 < cells.size() && cells[k + 1].ch == kTail;
      // A wide character needs two cells: at column 9 of 10 it moves to the next line and leaves
      // the last cell empty, which the collecting loop above strips again on the next reflow. In a
      // one-column screen it has to stay at column 0, where its tail is left out.
      if (col > 0 && col + (wide ? 2 : 1) > new_cols) {
        lines.back().wrapped = true;
        lines.back().dirty = static_cast<std::size_t>(new_cols);
        lines.push_back(fresh());
        col = 0;
      }
      placed[k] = {lines.size() - 1, col};
      lines.back().cells[static_cast<std::size_t>(col++)] = cells[k];
    }
    lines.back().dirty = static_cast<std::size_t>(col);
    lines.back().wrapped = open_end;
    for (const Mark& m : marks) {
      if (m.col >= placed.size())
        continue;
      Mark moved = m;
      moved.col = static_cast<std::uint16_t>(placed[m.col].second);
      lines[placed[m.col].first].marks.push_back(moved);
    }
    if (cursor_offset) {
      if (*cursor_offset < cells.size()) {
        cursor_line = placed[*cursor_offset].first;
        cursor_col = placed[*cursor_offset].second;
      } else {
        // The cursor stood beyond the text, so its distance from the end is kept: 10 cells of text
        // and an offset of 12 give column 12, if the width allows.
        cursor_line = lines.size() - 1;
        cursor_col = std::min(col + static_cast<int>(*cursor_offset - cells.size()), new_cols - 1);
      }
    }
  }

  // The newest lines fill the screen; what does not fit goes to the scrollback, the cursor's
  // line always stays.
  std::size_t top = lines.size() > static_cast<std::size_t>(new_rows)
                        ? lines.size() - static_cast<std::size_t>(new_rows)
                        : 0;
  top = std::min(top, cursor_line);
  for (std::size_t k = 0; k < top; ++k)
    push_line(lines[k]);
  primary.lines.clear();
  for (std::size_t k = top;
       k < lines.size() && primary.lines.size() < static_cast<std::size_t>(new_rows); ++k)
    primary.lines.push_back(std::move(lines[k]));
  while (primary.lines.size() < static_cast<std::size_t>(new_rows)) {
    Line blank_line = fresh();
    primary.lines.push_back(std::move(blank_line));
  }
  primary.top = 0;
  wrap_row = -1;
  delta->row = static_cast<int>(cursor_line - top) - cursor.row;
  delta->col = cursor_col - cursor.col;
}

// Brings both buffers to the new size and reports the cursor's shift in `delta`. Three cases treat
// the main screen's content: a new width re-wraps it, fewer rows push lines out at the top, more
// rows bring lines back. While the alternate screen is shown, both buffers are just cut or padded.
void Terminal::Impl::resize_store(int new_rows, int new_cols, VTermPos* delta) {
  const int old_rows = rows;
  damage_all();
  // The code below indexes the line vectors directly, which matches the screen only while row 0 is
  // the first element.
  primary.normalize();
  alternate.normalize();
  const bool reflowing = !on_alternate && new_cols != cols;
  if (reflowing) {
    reflow(new_rows, new_cols, std::max(new_rows - old_rows, 0), delta);
  } else if (!on_alternate && new_rows < old_rows) {
    // Keep the cursor's line on screen: the lines above it go to the scrollback.
    VTermPos cursor;
    vterm_state_get_cursorpos(state, &cursor);
    // Blank rows below the cursor are given up first. Going from 24 to 20 rows with the last text
    // on row 21, first_blank is 22: two lines go to the scrollback, the cursor moves up by two,
    // and the two blank rows are cut by the resize below.
    int r = old_rows - 1;
    for (; r >= new_rows; --r) {
      if (!line_empty(primary.lines[static_cast<std::size_t>(r)]) || cursor.row == r)
        break;
    }
    const int first_blank = r + 1;
    if (first_blank > new_rows) {
      const int n = first_blank - new_rows;
      for (int i = 0; i < n; ++i)
        push_line(primary.lines[static_cast<std::size_t>(i)]);
      primary.lines.erase(primary.lines.begin(), primary.lines.begin() + n);
      delta->row -= n;
    }
  }
  VTermColor fg, bg;
  vterm_state_get_default_colors(state, &fg, &bg);
  StoredCell empty;
  empty.fg = fg;
  empty.bg = bg;
  for (auto* buffer : {&primary.lines, &alternate.lines}) {
    for (Line& line : *buffer) {
      line.cells.resize(static_cast<std::size_t>(new_cols), empty);
      line.dirty = std::min(line.dirty, line.cells.size());
      // Columns are 16-bit, so 1 << 16 lies beyond the largest one.
      drop_marks(line, new_cols, 1 << 16);
    }
    Line fresh;
    fresh.cells.assign(static_cast<std::size_t>(new_cols), empty);
    fresh.dirty = 0;
    buffer->resize(static_cast<std::size_t>(new_rows), fresh);
  }
  const auto old_cols = static_cast<std::size_t>(cols);
  // The size changes only at this point: the reflow above reads the old one, while the tab stops
  // and the lines brought back below need the new one.
  rows = new_rows;
  cols = new_cols;
  default_tab_stops(old_cols);
  if (!reflowing && !on_alternate && new_rows > old_rows) {
    // Each line taken back replaces one of the blank rows just added at the bottom and pushes the
    // cursor down by one. From 24 to 30 rows with 4 lines of scrollback, the cursor moves down 4
    // and 2 blank rows remain.
    for (int want = new_rows - old_rows; want > 0 && !scrollback.empty(); --want) {
      Line line = scrollback.pop_back(cols, empty);
      primary.lines.pop_back();
      primary.lines.insert(primary.lines.begin(), std::move(line));
      delta->row++;
    }
  }
  viewport_offset = std::min(viewport_offset, scrollback.size());
}

// Lines are numbered from the oldest scrollback line on through the screen: with 100 lines of
// scrollback, index 102 is screen row 2. An index past both leaves the view empty and gives a row
// of plain blanks. With `from_primary` the main screen is read even while the alternate one is
// shown.
void Terminal::Impl::read_line(std::size_t index, std::vector<CellData>& out,
                               bool from_primary) const {
  out.assign(static_cast<std::size_t>(cols), CellData{});
  VTermColor dfg, dbg;
  vterm_state_get_default_colors(state, &dfg, &dbg);
  Scrollback::View view;
  if (index < scrollback.size()) {
    view = scrollback.line(index);
  } else if (index - scrollback.size() < static_cast<std::size_t>(rows)) {
    const Line& line = (from_primary ? primary : active())[index - scrollback.size()];
    view = {line.cells.data(), line.cells.size(), &line.marks};
  }
  const Style plain = style_of(0, dfg, dbg);
  for (std::size_t col = 0; col < out.size(); ++col) {
    CellData& cell = out[col];
    // Scrollback lines are stored without their blank end and may be older than the current width,
    // so missing cells are filled in as plain ones.
    if (col >= view.length) {
      cell.style = plain;
      continue;
    }
    const StoredCell& s = view.cells[col];
    cell.style = style_of(s.attrs, s.fg, s.bg, &underline_colors);
    if (s.ch == kTail) {
      cell.wide = Wide::SpacerTail;
      continue;
    }
    // Wideness is taken from the tail in the next cell, not from the stored width, so a character
    // whose tail was cut off is not reported as covering two cells.
    const bool wide = col + 1 < view.length && view.cells[col + 1].ch == kTail;
    cell.wide = wide ? Wide::Wide : Wide::Narrow;
    if (s.ch == 0)
      continue;
    cell.chars[0] = s.ch;
    cell.count = 1;
    if (!s.combined || view.marks == nullptr)
      continue;
    for (const Mark& m : *view.marks) {
      if (m.col != col)
        continue;
      for (char32_t c : m.rest) {
        if (c == 0 || cell.count >= cell.chars.size())
          break;
        cell.chars[cell.count++] = c;
      }
    }
  }
}

namespace {

// Widths as libvterm gives them, stored as width + 2 (0 means not learned yet).
struct WidthTable {
  std::unique_ptr<std::atomic<std::int8_t>[]> values { new std::atomic<std::int8_t>[0x110000] {} };
  std::mutex learning;
};

// Deliberately left allocated: with no destructor to run at exit, a thread still looking up widths
// then finds the table intact.
WidthTable* const width_table = new WidthTable;

WidthTable& widths() {
  return *width_table;
}

struct Probe {
  // A column of -1 means that no glyph arrived, which learn_block stores as width -1.
  int col = -1, width = 0;
  std::uint32_t first = 0, second = 0;
};

int probe_glyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
  auto& probe = *static_cast<Probe*>(user);
  probe.col = pos.col;
  probe.width = info->width;
  probe.first = info->chars[0];
  probe.second = info->chars[0] != 0 ? info->chars[1] : 0;
  return 1;
}

// Learns 256 code points at once with a small terminal of its own, so no real screen is disturbed.
// The caller holds the `learning` lock.
void learn_block(char32_t first) {
  auto& table = widths();
  VTerm* vt = vterm_new(1, 8);
  vterm_set_utf8(vt, 1);
  VTermState* state = vterm_obtain_state(vt);
  VTermStateCallbacks callbacks{};
  callbacks.putglyph = &probe_glyph;
  Probe probe;
  vterm_state_set_callbacks(state, &callbacks, &probe);
  vterm_state_reset(state, 1);
  for (char32_t c = first; c < first + 256 && c < 0x110000; ++c) {
    int width = -1;
    if (!(c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0xd800 && c <= 0xdfff))) {
      // The carriage return puts 'a' at column 0, and the tested character follows it. A combining
      // accent such as U+0301 comes back inside the glyph of 'a' at column 0, so its width is 0; a
      // letter such as U+00E9 arrives as its own glyph at column 1 with its own width.
      std::string bytes = "\ra";
      utf8::append(bytes, c);
      probe = Probe{};
      vterm_input_write(vt, bytes.data(), bytes.size());
      if (probe.col == 0 && probe.first == 'a' && probe.second == c) {
        width = 0;
      } else if (probe.col == 1 && probe.first == c) {
        width = probe.width;
      } else if (probe.col == 0 && probe.first == c) {
        width = 0;
      }
    }
    table.values[c].store(static_cast<std::int8_t>(width + 2), std::memory_order_release);
  }
  vterm_free(vt);
}

}  // namespace

// The lock is taken only for a block not learned yet, and the value is read again under it,
// because another thread may have learned the block meanwhile. U+4E2D, for example, learns the
// block from U+4E00 to U+4EFF.
int library_width(char32_t c) {
  if (c >= 0x110000)
    return -1;
  if (c >= 0x20 && c < 0x7f)
    return 1;
  auto& table = widths();
  std::int8_t v = table.values[c].load(std::memory_order_acquire);
  if (v == 0) {
    std::lock_guard lock(table.learning);
    v = table.values[c].load(std::memory_order_acquire);
    if (v == 0) {
      learn_block(c & ~char32_t{0xff});
      v = table.values[c].load(std::memory_order_acquire);
    }
  }
  return v - 2;
}

// On success, fast_row and fast_col are the true cursor and libvterm's own goes stale, so
// leave_fast has to run before libvterm gets more input.
bool Terminal::Impl::enter_fast() {
  if (in_fast)
    return true;
  if (single_shift || !fast_path)
    return false;
  if (!conditions.known) {
    // Set before the questions are asked, so that a refusal is remembered as well and later text
    // does not ask again until something clears the flag.
    conditions.known = true;
    conditions.usable = false;
    const auto mode = [&](int n) {
      const std::string reply = ask(fmt::format("\x1b[?{}$p", n));
      const auto semi = reply.rfind(';');
      // The reply has the form ESC [ ? 7 ; 1 $ y. The digit after the semicolon is 1 for a mode
      // that is set and 3 for one that is permanently set.
      return semi != std::string::npos && semi + 1 < reply.size() &&
             (reply[semi + 1] == '1' || reply[semi + 1] == '3');
    };
    // The followed modes come first: when one of them rules the fast path out, no query is sent,
    // which matters for origin mode, where a query can move the cursor. Mode 7 (autowrap) must be
    // on and mode 69 (left and right margins) off.
    if (origin_mode || insert_mode || g0 != Charset::Plain || shift != Charset::Plain || !mode(7) ||
        mode(69)) {
      return false;
    }
    const std::string region = ask("\x1bP$qr\x1b\\");
    int top = 0, bottom = 0;
    if (std::sscanf(region.c_str(), "\x1bP1$r%d;%dr", &top, &bottom) != 2 || top < 1 ||
        bottom > rows || top >= bottom) {
      return false;
    }
    // The reply counts from 1 with the bottom included, while the region here counts from 0 with
    // the bottom excluded: 1;24 becomes 0 and 24, so only the top is adjusted.
    conditions.top = top - 1;
    conditions.bottom = bottom;
    conditions.usable = true;
  }
  if (!conditions.usable)
    return false;
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  // Near the end of a row libvterm may owe a wrap (after a wide character, one column early),
  // which cannot be read from it.
  if (pos.col >= cols - 2 || pos.row < 0 || pos.row >= rows)
    return false;
  fast_row = pos.row;
  fast_col = pos.col;
  wrap_row = -1;
  fast_last_fresh = false;
  fast_moved = false;
  in_fast = true;
  return true;
}

// Hands the cursor back to libvterm. Calling it outside the fast path does nothing.
void Terminal::Impl::leave_fast() {
  if (!in_fast)
    return;
  in_fast = false;
  if (!fast_moved)
    return;  // libvterm's cursor is still right
  if (fast_last_fresh) {
    // libvterm places the last character again, without it being stored, so that a combining
    // mark that comes next joins it.
    library_write(fmt::format("\x1b[{};{}H", fast_row + 1, fast_col));
    std::string last;
    utf8::append(last, fast_last);
    // The pen may have changed since the character was placed, and storing it again would recolour
    // its cell. The flag makes cb_putglyph drop this one glyph, and it is reset below in case none
    // arrived.
    skip_next_glyph = true;
    library_write(last);
    skip_next_glyph = false;
  } else {
    library_write(fmt::format("\x1b[{};{}H", fast_row + 1, fast_col + 1));
  }
  fast_last_fresh = false;
}

// Stops at the first thing it cannot place, such as another control character, a wide or combining
// character, or the last column, and leaves it to ground(). It may be called only after enter_fast
// succeeded.
std::size_t Terminal::Impl::fast_text(std::string_view text) {
  auto& buffer = active();
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto line_feed = [&] {
    // At the bottom of the scroll region the region scrolls and the cursor stays. Below the region
    // the cursor moves down to the last screen row and then stops without scrolling.
    if (fast_row == conditions.bottom - 1) {
      scroll_rows(conditions.top, conditions.bottom, 1);
    } else if (fast_row < rows - 1) {
      ++fast_row;
    }
  };
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\r') {
      fast_col = 0;
      fast_last_fresh = false;
      ++i;
      continue;
    }
    if (b == '\n') {
      fast_last_fresh = false;
      line_feed();
      if (newline_mode)
        fast_col = 0;
      ++i;
      continue;
    }
    if (b >= 0x20 && b < 0x7f) {
      // A run of printable ASCII goes in row by row.
      std::size_t end = i + 1;
      while (end < n && static_cast<unsigned char>(text[end]) >= 0x20 &&
             static_cast<unsigned char>(text[end]) < 0x7f)
        ++end;
      // The last column stays libvterm's: a character there leaves a wrap pending, which libvterm
      // keeps in a state that cannot be read or set from outside.
      Line& line = buffer[static_cast<std::size_t>(fast_row)];
      // At column 70 of 80, a run of 20 characters gives 9 and leaves the cursor at 79. enter_fast
      // starts short of the last column and nothing here goes past it, so the difference cannot be
      // negative.
      const std::size_t take = std::min(static_cast<std::size_t>(cols - 1 - fast_col), end - i);
      if (take == 0)
        break;
      damage(fast_row);
      if (!line.marks.empty())
        drop_marks(line, fast_col, fast_col + static_cast<int>(take));
      StoredCell* out = line.cells.data() + fast_col;
      const StoredCell pattern{0, pen.fg, pen.bg, pen.attrs, 1, 0};
      for (std::size_t k = 0; k < take; ++k) {
        out[k] = pattern;
        out[k].ch = static_cast<unsigned char>(text[i + k]);
      }
      i += take;
      fast_col += static_cast<int>(take);
      line.dirty = std::max(line.dirty, static_cast<std::size_t>(fast_col));
      fast_last = static_cast<unsigned char>(text[i - 1]);
      fast_last_fresh = true;
      if (i < end)
        break;
      continue;
    }
    char32_t c = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      std::size_t at = i;
      c = utf8::next(text, at);
      length = at - i;
      // The decoder answers U+FFFD for bytes it cannot read. Unless the text really holds that
      // character, the sequence is broken or cut short, and libvterm's own decoder has to deal
      // with it.
      if (c == 0xfffd && text.substr(i, 3) != "\xef\xbf\xbd")
        break;
      // A regional indicator may pair with the next into a flag.
      if (library_width(c) != 1 || (c >= 0x1f1e6 && c <= 0x1f1ff))
        break;
    } else if (b < 0x20 || b == 0x7f) {
      break;
    }
    if (fast_col >= cols - 1)
      break;
    damage(fast_row);
    Line& line = buffer[static_cast<std::size_t>(fast_row)];
    StoredCell& cell = line.cells[static_cast<std::size_t>(fast_col)];
    if (cell.combined)
      drop_marks(line, fast_col, fast_col + 1);
    cell = StoredCell{c, pen.fg, pen.bg, pen.attrs, 1, 0};
    line.dirty = std::max(line.dirty, static_cast<std::size_t>(fast_col + 1));
    fast_last = c;
    fast_last_fresh = true;
    ++fast_col;
    i += length;
  }
  // A lone carriage return or line feed counts as well, since libvterm has not seen it and its
  // cursor must be set again.
  if (i > 0)
    fast_moved = true;
  return i;
}

namespace {

bool regional(char32_t c) {
  return c >= 0x1f1e6 && c <= 0x1f1ff;
}

// Code points that join what comes before them into one emoji: the emoji presentation selector,
// skin tones, the keycap mark and tag characters (the joiner is handled on its own).
bool emoji_extender(char32_t c) {
  return c == 0xfe0f || (c >= 0x1f3fb && c <= 0x1f3ff) || c == 0x20e3 ||
         (c >= 0xe0020 && c <= 0xe007f);
}

// A wide character libvterm places in one cell like any other; the binding swaps the cluster in
// when the glyph arrives.
constexpr char32_t kClusterStandIn = 0x4e00;

}  // namespace

void Terminal::Impl::library_text(std::string_view part) {
  // Controls go on their own, so that a line feed between two glyphs is never taken for a wrap.
  for (std::size_t at = 0; at < part.size();) {
    std::size_t control = at;
    while (control < part.size() && static_cast<unsigned char>(part[control]) >= 0x20 &&
           part[control] != 0x7f)
      ++control;
    library_glyphs(part.substr(at, control - at));
    if (control == part.size())
      break;
    wrap_row = -1;
    library_write(part.substr(control, 1));
    at = control + 1;
  }
}

// Gathers an emoji cluster and has libvterm place a single wide character for it, so the cursor
// moves by two cells whatever the cluster's length. Text outside clusters passes through unchanged
// and in order.
void Terminal::Impl::library_glyphs(std::string_view part) {
  // A quick look first: every code point that can join an emoji cluster starts with a byte of
  // 0xe2 or more.
  const bool maybe = graphemes && std::any_of(part.begin(), part.end(), [](char b) {
                       return static_cast<unsigned char>(b) >= 0xe2;
                     });
  if (!maybe) {
    library_write(part);
    return;
  }
  std::size_t written = 0;
  for (std::size_t at = 0; at < part.size();) {
    // An ASCII character starts a cluster only with something joined to it (a keycap).
    if (static_cast<unsigned char>(part[at]) < 0x80 &&
        (at + 1 >= part.size() || static_cast<unsigned char>(part[at + 1]) < 0x80)) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    std::size_t next = at;
    const char32_t base = utf8::next(part, next);
    std::array<std::uint32_t, 7> chars{};
    std::size_t count = 0;
    auto take = [&](char32_t c) {
      // Six code points are what put() can store, the base and five marks; the seventh entry stays
      // zero as the end. Further ones are still consumed, so they do not turn up as glyphs of
      // their own.
      if (count < 6)
        chars[count++] = c;
    };
    take(base);
    bool joined = false;
    std::size_t end = next;
    if (regional(base)) {
      std::size_t after = end;
      // Indicators pair from the left: of three in a row, the first two become a flag and the
      // third starts afresh.
      if (after < part.size() && regional(utf8::next(part, after))) {
        std::size_t again = end;
        take(utf8::next(part, again));
        end = again;
        joined = true;
      }
    }
    while (end < part.size()) {
      std::size_t after = end;
      const char32_t c = utf8::next(part, after);
      if (c == 0x200d) {
        take(c);
        end = after;
        // The joiner binds whatever printable character follows. At the end of the text it joins
        // nothing, and alone does not make a cluster.
        if (after < part.size() && static_cast<unsigned char>(part[after]) >= 0x20) {
          std::size_t more = after;
          take(utf8::next(part, more));
          end = more;
          joined = true;
        }
      } else if (emoji_extender(c)) {
        take(c);
        end = after;
        joined = true;
      } else if (c >= 0x80 && library_width(c) == 0) {
        take(c);
        end = after;
      } else {
        break;
      }
    }
    if (!joined) {
      // Moves on by just one code point and writes nothing yet; the text from `written` on goes
      // out in one piece later.
      at = next;
      continue;
    }
    library_write(part.substr(written, start - written));
    cluster = chars;
    std::string stand_in;
    utf8::append(stand_in, kClusterStandIn);
    library_write(stand_in);
    cluster.reset();
    written = at = end;
  }
  library_write(part.substr(written));
}

// Splits text between the two paths. The fast path takes what it can; where it stops, libvterm
// gets the rest up to and including the next line feed, and the fast path is tried again on the
// next line.
void Terminal::Impl::ground(std::string_view text) {
  // Shifts between character sets come as control characters, which only libvterm sees.
  auto slow = [&](std::string_view part) {
    if (part.find_first_of("\x0e\x0f") != std::string_view::npos) {
      for (char c : part) {
        if (c == '\x0e')
          shift = Charset::Other;
        if (c == '\x0f')
          shift = Charset::Plain;
      }
      // The shift state is one of the conditions of the fast path, so enter_fast has to check them
      // again.
      conditions.known = false;
    }
    library_text(part);
  };
  std::size_t p = 0;
  while (p < text.size()) {
    if (enter_fast()) {
      p += fast_text(text.substr(p));
      if (p >= text.size())
        return;
      std::size_t at = p;
      const bool mark =
          static_cast<unsigned char>(text[p]) >= 0x80 && library_width(utf8::next(text, at)) == 0;
      // A combining mark for the character placed last: libvterm joins the two when it gets
      // them in one piece, so the character goes back to it together with what follows.
      if (mark && fast_last_fresh) {
        // Steps back onto the character's own cell. With the fresh flag cleared, leave_fast just
        // sets libvterm's cursor there, and the character is placed again with its mark.
        --fast_col;
        fast_last_fresh = false;
        leave_fast();
        const auto newline = text.find('\n', p);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string piece;
        utf8::append(piece, fast_last);
        piece.append(text.substr(p, end - p));
        slow(piece);
        p = end;
        continue;
      }
    }
    leave_fast();
    if (!conditions.usable && !single_shift) {
      slow(text.substr(p));  // nothing here can take the fast path
      return;
    }
    // libvterm takes the rest of this line; the next line may go fast again.
    single_shift = false;
    const auto newline = text.find('\n', p);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    slow(text.substr(p, end - p));
    p = end;
  }
}

namespace {

Terminal::Impl& self(void* user) {
  return *static_cast<Terminal::Impl*>(user);
}

int cb_putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
  auto& im = self(user);
  if (im.skip_next_glyph) {
    im.skip_next_glyph = false;
    return 1;
  }
  if (pos.row < 0 || pos.row >= im.rows || pos.col < 0 || pos.col >= im.cols)
    return 1;
  im.damage(pos.row);
  // A glyph at the start of the row right below a filled one continues its text, so the filled row
  // is marked as wrapped. That flag is what reflow joins paragraphs by.
  if (pos.col == 0 && im.wrap_row >= 0 && pos.row == im.wrap_row + 1)
    im.active()[static_cast<std::size_t>(im.wrap_row)].wrapped = true;
  // A glyph of width 2 at column 78 of 80 reaches the edge just as one of width 1 at column 79
  // does. Any other glyph ends the wait for a continuation.
  im.wrap_row = pos.col + std::max(info->width, 1) >= im.cols ? pos.row : -1;
  if (im.cluster && info->chars[0] == kClusterStandIn) {
    im.put(im.active()[static_cast<std::size_t>(pos.row)], pos.col, im.cluster->data(),
           info->width);
    return 1;
  }
  im.put(im.active()[static_cast<std::size_t>(pos.row)], pos.col, info->chars, info->width);
  return 1;
}

// Nothing to store: the cursor is read from libvterm's state when it is needed.
int cb_movecursor(VTermPos, VTermPos, int, void*) {
  return 1;
}

int cb_scrollrect(VTermRect rect, int downward, int rightward, void* user) {
  auto& im = self(user);
  // Answering 0 makes libvterm carry out the scroll itself through cb_moverect and cb_erase, which
  // handle parts of rows. scroll_rows can move only whole ones.
  if (rightward != 0 || rect.start_col != 0 || rect.end_col != im.cols)
    return 0;
  im.scroll_rows(rect.start_row, rect.end_row, downward);
  return 1;
}

int cb_moverect(VTermRect dest, VTermRect src, void* user) {
  auto& im = self(user);
  const int height = src.end_row - src.start_row;
  const int width = src.end_col - src.start_col;
  // Moving up starts with the first row and moving down with the last, so no row is overwritten
  // before it has been copied. Moving 4 rows from 3 to 5 copies row 6 to 8 first.
  if (dest.start_row <= src.start_row) {
    for (int k = 0; k < height; ++k)
      im.move_cells(src.start_row + k, src.start_col, dest.start_row + k, dest.start_col, width);
  } else {
    for (int k = height - 1; k >= 0; --k)
      im.move_cells(src.start_row + k, src.start_col, dest.start_row + k, dest.start_col, width);
  }
  return 1;
}

int cb_erase(VTermRect rect, int, void* user) {
  auto& im = self(user);
  im.damage(rect.start_row, rect.end_row);
  for (int r = std::max(rect.start_row, 0); r < rect.end_row && r < im.rows; ++r)
    im.erase_cells(im.active()[static_cast<std::size_t>(r)], rect.start_col, rect.end_col);
  return 1;
}

int cb_initpen(void* user) {
  auto& im = self(user);
  // libvterm's default colours carry the default flags, which erase_cells and the trimming of
  // blank line ends test for.
  vterm_state_get_default_colors(im.state, &im.pen.fg, &im.pen.bg);
  im.pen.attrs = 0;
  return 1;
}

// Changes bits 0 to 10 in the layout of pack() and leaves bits 11 to 15 alone, as libvterm knows
// nothing of them.
int cb_setpenattr(VTermAttr attr, VTermValue* value, void* user) {
  auto& pen = self(user).pen;
  auto set_bit = [&](int bit, bool on) {
    pen.attrs = static_cast<std::uint16_t>(on ? pen.attrs | (1 << bit) : pen.attrs & ~(1 << bit));
  };
  switch (attr) {
    case VTERM_ATTR_BOLD:
      set_bit(0, value->boolean);
      break;
    case VTERM_ATTR_UNDERLINE:
      pen.attrs = static_cast<std::uint16_t>((pen.attrs & ~(3 << 1)) | ((value->number & 3) << 1));
      break;
    case VTERM_ATTR_ITALIC:
      set_bit(3, value->boolean);
      break;
    case VTERM_ATTR_BLINK:
      set_bit(4, value->boolean);
      break;
    case VTERM_ATTR_REVERSE:
      set_bit(5, value->boolean);
      break;
    case VTERM_ATTR_STRIKE:
      set_bit(6, value->boolean);
      break;
    case VTERM_ATTR_FONT:
      pen.attrs =
          static_cast<std::uint16_t>((pen.attrs & ~(15 << 7)) | ((value->number & 15) << 7));
      break;
    case VTERM_ATTR_FOREGROUND:
      pen.fg = value->color;
      break;
    case VTERM_ATTR_BACKGROUND:
      pen.bg = value->color;
      break;
    default:
      break;
  }
  return 1;
}

int cb_settermprop(VTermProp prop, VTermValue* value, void* user) {
  auto& im = self(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      im.cursor_visible = value->boolean;
      break;
    case VTERM_PROP_ALTSCREEN:
      if (im.on_alternate != value->boolean)
        im.damage_all();
      // From here on active() gives the other buffer, so glyphs and erases that follow land there.
      // The view returns to the live screen.
      im.on_alternate = value->boolean;
      im.viewport_offset = 0;
      break;
    case VTERM_PROP_MOUSE:
      im.mouse_mode = value->number;
      break;
    case VTERM_PROP_TITLE:
      // The title is kept with the bytes it came in, and the event gets a cleaned-up UTF-8 copy. A
      // null string counts as an empty title.
      im.title = value->string != nullptr ? value->string : "";
      im.record(events::TitleChanged{utf8::lossy(im.title)});
      break;
    default:
      break;
  }
  return 1;
}

int cb_bell(void* user) {
  self(user).record(events::Bell{});
  return 1;
}

int cb_resize(int rows, int cols, VTermPos* delta, void* user) {
  self(user).resize_store(rows, cols, delta);
  return 1;
}

// Double-width and double-height lines are accepted but not stored.
int cb_setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) {
  return 1;
}

}  // namespace

// The entries are matched by position, so their order has to follow libvterm's declaration of the
// struct.
const VTermStateCallbacks kStateCallbacks = {
    &cb_putglyph,   &cb_movecursor,  &cb_scrollrect, &cb_moverect, &cb_erase,       &cb_initpen,
    &cb_setpenattr, &cb_settermprop, &cb_bell,       &cb_resize,   &cb_setlineinfo,
};

}  // namespace quorvel::vt
