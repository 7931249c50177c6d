#pragma once

// Inside the binding: libvterm's parser and state machine drive a screen store of our own.
// libvterm's own screen layer moves every cell of the screen on each line feed, which caps it
// far below the output rates agents reach; here a scroll moves rows, and runs of plain text
// lines bypass the state machine altogether (the fast path, vt_screen.cpp).

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vterm.h>

#include "terminal_engine/vt.h"

namespace quorvel::vt {

// Spacer tail: the second half of a wide character, as libvterm marks it.
inline constexpr std::uint32_t kTail = 0xffffffffu;

// Faint, invisible and overline live in the cell's font number, which libvterm keeps in its pen
// but nothing else uses: font 10 + bits selects the bits (SGR 10, the primary font, is 0).
inline constexpr int kFaint = 1, kInvisible = 2, kOverline = 4;

// The cell bits libvterm never sees: bit 11 extends the underline kind to the dotted (4) and
// dashed (5) styles, bits 12-15 pick the underline colour from the terminal's small table
// (0: the text colour).
inline constexpr std::uint16_t kLibraryBits = 0x07ff;
inline constexpr int kUnderlineHigh = 11, kUnderlineColour = 12;
inline constexpr std::size_t kUnderlineColours = 15;

// One cell: 16 bytes, so the scrollback budget holds a useful number of lines.
struct StoredCell {
  char32_t ch = 0;  // 0 empty, kTail for the second half of a wide character
  VTermColor fg{}, bg{};
  std::uint16_t attrs = 0;  // see pack()
  std::uint8_t width = 1;
  std::uint8_t combined = 0;  // 1 when the line's marks hold further code points for it
};
static_assert(sizeof(StoredCell) == 16);

struct Mark {
  std::uint16_t col = 0;
  std::array<char32_t, 5> rest{};
};

struct Line {
  std::vector<StoredCell> cells;
  std::vector<Mark> marks;  // combining marks, rare
  // Cells from here on are empty in the default colours, so clearing a row after a line feed
  // touches only what was written on it.
  std::size_t dirty = 0;
  // The text goes on in the next line: it was wrapped there, not ended by a line feed.
  bool wrapped = false;
  std::size_t bytes() const {
    return sizeof(Line) + cells.capacity() * sizeof(StoredCell) + marks.capacity() * sizeof(Mark);
  }
};

// The scrollback: the cells of every kept line in one ring of at most `limit` bytes, which grows
// up to that limit as lines arrive; the oldest lines make room for new ones. Each line is charged
// one cell more than it shows, so empty lines count against the limit too.
class Scrollback {
 public:
  void set_limit(std::size_t bytes) { capacity_ = bytes / sizeof(StoredCell); }
  void push(const Line& line, std::size_t used);
  Line pop_back(int columns, const StoredCell& empty);
  void clear();
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  std::size_t bytes() const { return used_ * sizeof(StoredCell); }
  struct View {
    const StoredCell* cells = nullptr;
    std::size_t length = 0;
    const std::vector<Mark>* marks = nullptr;
    bool wrapped = false;
  };
  View line(std::size_t index) const;

 private:
  struct Entry {
    std::uint32_t start = 0, length = 0;
    bool wrapped = false;
  };
  void drop_front();
  std::vector<StoredCell> ring_;
  std::size_t capacity_ = 0;  // cells
  std::size_t tail_ = 0;
  bool wrapped_ = false;
  std::size_t used_ = 0;
  std::deque<Entry> lines_;
  std::uint64_t first_id_ = 0;  // the id of lines_.front()
  // Combining marks of the few lines that have them, by line id.
  std::deque<std::pair<std::uint64_t, std::vector<Mark>>> marks_;
};

// The rows of one screen buffer as a ring, so that scrolling the whole screen moves no row.
struct Rows {
  std::vector<Line> lines;
  std::size_t top = 0;
  Line& operator[](std::size_t r) { return lines[(top + r) % lines.size()]; }
  const Line& operator[](std::size_t r) const { return lines[(top + r) % lines.size()]; }
  // Makes row 0 the first element again.
  void normalize() {
    std::rotate(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(top), lines.end());
    top = 0;
  }
};

struct Pen {
  VTermColor fg{}, bg{};
  std::uint16_t attrs = 0;
};

std::uint16_t pack(bool bold, int underline, bool italic, bool blink, bool reverse, bool strike,
                   int font);
// The style of a stored cell; `underline_colors` resolves its underline colour index.
Style style_of(std::uint16_t attrs, const VTermColor& fg, const VTermColor& bg,
               const std::array<StyleColor, kUnderlineColours>* underline_colors = nullptr);

struct Terminal::Impl {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;

  // What the callbacks answer and record.
  struct DeviceAttributes {
    int conformance = 62;
    std::vector<int> features{22};
    int device_type = 1, firmware = 10, rom = 0;
    std::uint32_t unit_id = 0;
  };
  std::optional<DeviceAttributes> device_attributes = DeviceAttributes{};
  std::vector<Event> events;
  std::optional<std::string> xtversion;
  std::optional<std::string> enquiry;
  std::optional<Size> size;
  std::optional<std::uint8_t> color_scheme;
  bool size_reports = true;
  bool clipboard_refused = false;
  // While set, library output goes here instead of becoming a WritePty event (encoders, probes).
  std::string* capture = nullptr;

  Rgb default_fg, default_bg;
  std::optional<Rgb> cursor_color;
  std::array<Rgb, 256> palette{};

  bool cursor_visible = true;
  int mouse_mode = VTERM_PROP_MOUSE_NONE;
  // The Kitty keyboard protocol: a stack of flag sets per screen (main, alternate); the last
  // entry is in force and the first is the base a full pop returns to.
  std::array<std::vector<std::uint8_t>, 2> keyboard{{{0}, {0}}};
  std::uint8_t& keyboard_flags() { return keyboard[on_alternate ? 1 : 0].back(); }
  void keyboard_sequence(char leader, std::string_view params);
  // What libvterm keeps but cannot report, followed from the stream for a faithful replay.
  bool keypad_application = false;
  // Synchronized output (DEC mode 2026): the program asks the view to hold its frame.
  bool synchronized = false;
  // Grapheme clustering (DEC mode 2027): joined emoji and flags take the cells of one cluster.
  bool graphemes = true;
  std::uint8_t cursor_style = 0;  // the last DECSCUSR parameter
  std::vector<bool> tab_stops;    // one per column
  void default_tab_stops(std::size_t from);
  std::string title, pwd;

  // The screen store (vt_screen.cpp).
  int rows = 0, cols = 0;
  Rows primary, alternate;
  bool on_alternate = false;
  Pen pen;
  Scrollback scrollback;
  std::size_t viewport_offset = 0;
  std::uint64_t generation = 1;
  bool skip_next_glyph = false;
  // The rows changed since the damage was last taken, one flag per screen row.
  std::vector<bool> damaged;
  bool damaged_all = true;
  void damage(int row) { damage(row, row + 1); }
  // Rows `top` to `bottom`, bottom exclusive.
  void damage(int top, int bottom) {
    if (damaged_all)
      return;
    damaged.resize(static_cast<std::size_t>(std::max(rows, 0)));
    for (int r = std::max(top, 0); r < bottom && r < rows; ++r)
      damaged[static_cast<std::size_t>(r)] = true;
  }
  void damage_all() { damaged_all = true; }

  Rows& active() { return on_alternate ? alternate : primary; }
  const Rows& active() const { return on_alternate ? alternate : primary; }
  StoredCell blank() const;
  void erase_cells(Line& line, int from, int to);
  void put(Line& line, int col, const std::uint32_t* chars, int width);
  void push_line(const Line& line);
  void scroll_rows(int top, int bottom, int downward);
  void move_cells(int src_row, int src_col, int dst_row, int dst_col, int width);
  void resize_store(int new_rows, int new_cols, VTermPos* delta);
  // Re-wraps the main screen's lines (and the wrapped line the scrollback ends in) for a new
  // width; `grow` more scrollback lines come back onto a taller screen.
  void reflow(int new_rows, int new_cols, int grow, VTermPos* delta);
  // The row where the last glyph filled the last column, while nothing else came since: the
  // next glyph at the start of the row below continues that line.
  int wrap_row = -1;
  void read_line(std::size_t index, std::vector<CellData>& out, bool primary) const;

  // The fast path (vt_screen.cpp).
  // The conditions under which plain text may be placed without libvterm, read from libvterm
  // when needed and forgotten whenever a sequence might change them.
  struct Conditions {
    bool known = false;
    bool usable = false;
    int top = 0, bottom = 0;  // scroll region, bottom exclusive
  } conditions;
  // Modes libvterm 0.1.4 cannot report, followed from the stream. Origin mode is followed too:
  // any control sequence, a mode query included, moves a cursor that lies outside the scroll
  // region into it while origin mode is on, so it is never asked for.
  bool insert_mode = false, newline_mode = false, origin_mode = false;
  enum class Charset : std::uint8_t { Plain, Other, Unknown };
  Charset g0 = Charset::Plain, shift = Charset::Plain;
  Charset saved_g0 = Charset::Plain, saved_shift = Charset::Plain;
  bool single_shift = false;  // the next character comes from another set

  bool fast_path = true;
  bool in_fast = false;
  int fast_row = 0, fast_col = 0;
  char32_t fast_last = 0;
  bool fast_last_fresh = false;  // nothing but pen changes since the last character went in
  bool fast_moved = false;       // something was placed or moved since entering

  bool enter_fast();
  void leave_fast();
  // Places a run of plain text (printable characters of width 1 short of the last column, CR,
  // LF). Gives how much of `text` it took.
  std::size_t fast_text(std::string_view text);
  void ground(std::string_view text);
  // Text for libvterm, with emoji clusters (joined sequences, flags, presentation selectors)
  // placed as one glyph of two cells while grapheme clustering is on.
  void library_text(std::string_view part);
  void library_glyphs(std::string_view part);
  std::optional<std::array<std::uint32_t, 7>> cluster;

  // The stream (vt_stream.cpp).
  std::string pending;
  bool in_string = false;  // only for strings past kLongestString, which flow as they come
  bool extra_bits_used = false;
  // Underline colours in use, by index - 1; when all are taken the last one is reused.
  std::array<StyleColor, kUnderlineColours> underline_colors{};
  std::size_t underline_colors_used = 0;
  std::uint16_t underline_colour_index(const StyleColor& color);
  std::optional<std::uint16_t> pending_own_bits;

  void write(std::string_view input);
  void sequence(std::string_view bytes, char leader, std::string_view params,
                std::string_view intermediates, unsigned char final_byte);
  void escape(std::string_view bytes);
  std::optional<std::string> rewrite_sgr(std::string_view params);
  void answer_device_attributes(char leader);
  void osc(std::string_view text);
  void library_write(std::string_view bytes) {
    if (!bytes.empty())
      vterm_input_write(vt, bytes.data(), bytes.size());
  }
  bool can_ask() const { return !in_string; }
  std::string ask(std::string_view query);

  template <typename T>
  void record(T&& event) {
    events.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(event));
  }
  void output(std::string_view bytes);

  std::optional<Rgb> resolve(const StyleColor& color) const;

  ~Impl() {
    if (vt != nullptr)
      vterm_free(vt);
  }
};

// libvterm state callbacks and fallbacks.
extern const VTermStateCallbacks kStateCallbacks;
extern const VTermParserCallbacks kFallbacks;
void set_output(Terminal::Impl& im);

// libvterm's width for a code point: 0 combining or zero width, 1, 2, or -1 for what it does
// not place (controls). Learned from libvterm itself and kept for the life of the process.
int library_width(char32_t c);

}  // namespace quorvel::vt
