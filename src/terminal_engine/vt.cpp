/*
 * Runs a terminal on libvterm's state layer and encodes keys and mouse events for the program in
 * it. Terminal owns an Impl with the lines, scrollback, colours and damage, which libvterm reaches
 * through callbacks set up in create(). Modes and settings that Impl does not hold are read by
 * sending libvterm a query and parsing its reply. RenderState::update() takes a view of one
 * moment, but row_cells() still reads the terminal itself, so a frame must be read before the
 * terminal changes. The encoders borrow libvterm's output by setting `capture` for the length of a
 * call, and append what they collect to the caller's string.
 */
#include "terminal_engine/vt.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "terminal_engine/vt_impl.h"

namespace quorvel::vt {

namespace {

// The 256 colours in three parts: 16 base colours, a cube of 6 by 6 by 6, and 24 greys.
std::array<Rgb, 256> xterm_palette() {
  std::array<Rgb, 256> p{};
  static constexpr std::array<Rgb, 16> base{{{0x00, 0x00, 0x00},
                                             {0xcd, 0x00, 0x00},
                                             {0x00, 0xcd, 0x00},
                                             {0xcd, 0xcd, 0x00},
                                             {0x00, 0x00, 0xee},
                                             {0xcd, 0x00, 0xcd},
                                             {0x00, 0xcd, 0xcd},
                                             {0xe5, 0xe5, 0xe5},
                                             {0x7f, 0x7f, 0x7f},
                                             {0xff, 0x00, 0x00},
                                             {0x00, 0xff, 0x00},
                                             {0xff, 0xff, 0x00},
                                             {0x5c, 0x5c, 0xff},
                                             {0xff, 0x00, 0xff},
                                             {0x00, 0xff, 0xff},
                                             {0xff, 0xff, 0xff}}};
  std::copy(base.begin(), base.end(), p.begin());
  static constexpr std::array<std::uint8_t, 6> steps{0, 95, 135, 175, 215, 255};
  // i is 36 * red + 6 * green + blue, each from 0 to 5. Index 196 has i = 180, which splits into
  // 5, 0, 0 and gives pure red.
  for (int i = 0; i < 216; ++i) {
    p[16 + i] = {steps[i / 36], steps[(i / 6) % 6], steps[i % 6]};
  }
  // The greys run from 8 in steps of 10 up to 8 + 10 * 23 = 238, so black and white are not among
  // them.
  for (int i = 0; i < 24; ++i) {
    const auto v = static_cast<std::uint8_t>(8 + 10 * i);
    p[232 + i] = {v, v, v};
  }
  return p;
}

// Computed on the first use and shared from then on by all terminals.
const std::array<Rgb, 256>& builtin_palette() {
  static const std::array<Rgb, 256> palette = xterm_palette();
  return palette;
}

// The text and background colours of a new terminal, and what an empty optional in the setters
// goes back to.
constexpr Rgb kDefaultFg{0xff, 0xff, 0xff};
constexpr Rgb kDefaultBg{0x00, 0x00, 0x00};

}  // namespace

std::string Error::text() const {
  switch (kind_) {
    case Kind::OutOfMemory:
      return "out of memory";
    case Kind::InvalidValue:
      return "invalid value";
    case Kind::OutOfSpace:
      return fmt::format("out of space, {} bytes required", required_);
    case Kind::IoError:
      return "i/o error";
    case Kind::LimitExceeded:
      return "limit exceeded";
    case Kind::Rejected:
      return "rejected by a safety check";
    case Kind::Unsupported:
      return "not supported by this build of libvterm";
  }
  // The switch has no default, so this answers for a value outside the named kinds.
  return "invalid value";
}

// The special members are defined here, where Impl is a complete type, as unique_ptr needs that to
// destroy it. Moving a Terminal moves only the pointer: Impl stays at its address, so the
// callbacks that libvterm holds remain valid.
Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;
Terminal::~Terminal() = default;

// Fails on an empty size or when libvterm cannot be allocated. The order below matters: the lines
// must exist before the callbacks are set, and the callbacks before the final reset.
Result<Terminal> Terminal::create(Options options) {
  if (options.columns == 0 || options.rows == 0) {
    return std::unexpected(Error(Error::Kind::InvalidValue));
  }
  auto impl = std::make_unique<Impl>();
  // libvterm takes rows before columns, the reverse of the order used in this interface.
  impl->vt = vterm_new(options.rows, options.columns);
  if (impl->vt == nullptr)
    return std::unexpected(Error(Error::Kind::OutOfMemory));
  impl->scrollback.set_limit(options.scrollback_limit);
  impl->fast_path = options.fast_path;
  impl->rows = options.rows;
  impl->cols = options.columns;
  impl->default_fg = kDefaultFg;
  impl->default_bg = kDefaultBg;
  impl->palette = builtin_palette();
  vterm_set_utf8(impl->vt, 1);
  set_output(*impl);
  impl->state = vterm_obtain_state(impl->vt);
  // Bold text keeps its own colour instead of moving to the bright half of the palette.
  vterm_state_set_bold_highbright(impl->state, 0);
  const VTermColor fg = [] {
    VTermColor c;
    vterm_color_rgb(&c, kDefaultFg.r, kDefaultFg.g, kDefaultFg.b);
    return c;
  }();
  const VTermColor bg = [] {
    VTermColor c;
    vterm_color_rgb(&c, kDefaultBg.r, kDefaultBg.g, kDefaultBg.b);
    return c;
  }();
  vterm_state_set_default_colors(impl->state, &fg, &bg);
  // Read back rather than copied from fg and bg, because libvterm marks the colours it holds as
  // the defaults, and the pen should carry that mark.
  vterm_state_get_default_colors(impl->state, &impl->pen.fg, &impl->pen.bg);
  Line empty;
  empty.cells.assign(options.columns, impl->blank());
  empty.dirty = 0;
  impl->default_tab_stops(0);
  impl->primary.lines.assign(options.rows, empty);
  impl->alternate.lines.assign(options.rows, empty);
  vterm_state_set_callbacks(impl->state, &kStateCallbacks, impl.get());
  vterm_state_set_unrecognised_fallbacks(impl->state, &kFallbacks, impl.get());
  // A hard reset calls back into Impl to set up its state, so it must come after everything the
  // callbacks touch.
  vterm_state_reset(impl->state, 1);
  return Terminal(std::move(impl));
}

// The generation grows with each write, so row ids taken before it no longer match.
void Terminal::vt_write(std::string_view bytes) {
  impl_->write(bytes);
  ++impl_->generation;
}

Result<> Terminal::resize(std::uint16_t columns, std::uint16_t rows, std::uint32_t cell_width,
                          std::uint32_t cell_height) {
  if (columns == 0 || rows == 0)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  impl_->size = Size{rows, columns, cell_width, cell_height};
  // While in_fast is set the cursor is held in fast_row and fast_col, as cursor() shows, so that
  // path is left before libvterm gets the new size.
  impl_->leave_fast();
  impl_->conditions.known = false;
  vterm_set_size(impl_->vt, rows, columns);
  // The resize can change the length of the scrollback. The offset must stay within it, since
  // readers compute scrollback size minus offset and would wrap below zero.
  impl_->viewport_offset = std::min(impl_->viewport_offset, impl_->scrollback.size());
  ++impl_->generation;
  return {};
}

// viewport_offset counts lines up from the live screen, with 0 at the bottom. No damage is marked
// here; Engine::collect_damage() notices the move by the changed first line. The alternate screen
// has no history to show, so the call does nothing there.
void Terminal::scroll_viewport(Scroll kind, std::int64_t rows) {
  auto& im = *impl_;
  if (im.on_alternate)
    return;
  const auto top = static_cast<std::int64_t>(im.scrollback.size());
  switch (kind) {
    case Scroll::Top:
      im.viewport_offset = im.scrollback.size();
      break;
    case Scroll::Bottom:
      im.viewport_offset = 0;
      break;
    case Scroll::Delta: {
      // A positive `rows` goes down. From offset 10 with 100 lines of history, -5 gives 15, and 30
      // gives -20, which is clamped to 0.
      const std::int64_t next = static_cast<std::int64_t>(im.viewport_offset) - rows;
      im.viewport_offset = static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, top));
      break;
    }
  }
}

bool Terminal::is_mouse_tracking() const {
  return impl_->mouse_mode != VTERM_PROP_MOUSE_NONE;
}

// Modes that Impl holds itself are answered directly, with the three alternate-screen numbers
// sharing one flag. The others are asked of libvterm, which fails while can_ask() is false.
Result<bool> Terminal::mode(std::uint16_t number) {
  auto& im = *impl_;
  if (number == 1049 || number == 1047 || number == 47)
    return im.on_alternate;
  if (number == 25)
    return im.cursor_visible;
  if (number == 2026)
    return im.synchronized;
  if (number == 2027)
    return im.graphemes;
  if (!im.can_ask())
    return std::unexpected(Error(Error::Kind::InvalidValue));
  const std::string reply = im.ask(fmt::format("\x1b[?{}$p", number));
  // "CSI ? number ; value $ y": 1 and 3 are set, 2 and 4 reset, 0 unknown.
  const auto semi = reply.rfind(';');
  // "\x1b[?2004;1$y" has its value right after the last semicolon. A reply without one, or with
  // nothing behind it, holds no answer.
  if (semi == std::string::npos || semi + 1 >= reply.size()) {
    return std::unexpected(Error(Error::Kind::Unsupported));
  }
  const char value = reply[semi + 1];
  if (value == '0')
    return std::unexpected(Error(Error::Kind::Unsupported));
  return value == '1' || value == '3';
}

// utf8::lossy changes only ill-formed text, so a difference means the title is not valid UTF-8. It
// is then reported as an error instead of being handed out altered.
Result<std::string> Terminal::title() const {
  if (utf8::lossy(impl_->title) != impl_->title)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  return impl_->title;
}

Result<std::string> Terminal::pwd() const {
  if (utf8::lossy(impl_->pwd) != impl_->pwd)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  return impl_->pwd;
}

std::vector<Event> Terminal::events() {
  std::vector<Event> out;
  // The swap hands each event out once and leaves the queue empty for the next call.
  out.swap(impl_->events);
  return out;
}

namespace {
VTermColor to_vterm(const Rgb& c) {
  VTermColor v;
  vterm_color_rgb(&v, c.r, c.g, c.b);
  return v;
}
}  // namespace

void Terminal::set_default_fg_color(std::optional<Rgb> color) {
  impl_->default_fg = color.value_or(kDefaultFg);
  // libvterm takes both default colours in one call, so the background is passed again unchanged.
  const VTermColor fg = to_vterm(impl_->default_fg), bg = to_vterm(impl_->default_bg);
  vterm_state_set_default_colors(impl_->state, &fg, &bg);
  // Cells in the default colour look different now although nothing was written to them, so every
  // row has to be read again.
  impl_->damage_all();
  ++impl_->generation;
}

void Terminal::set_default_bg_color(std::optional<Rgb> color) {
  impl_->default_bg = color.value_or(kDefaultBg);
  const VTermColor fg = to_vterm(impl_->default_fg), bg = to_vterm(impl_->default_bg);
  vterm_state_set_default_colors(impl_->state, &fg, &bg);
  impl_->damage_all();
  ++impl_->generation;
}

void Terminal::set_default_cursor_color(std::optional<Rgb> color) {
  // The cursor's colour changes no cell, so no damage is marked. An empty optional is kept as it
  // is and handed on by colors().
  impl_->cursor_color = color;
  ++impl_->generation;
}

void Terminal::set_default_color_palette(const std::optional<std::array<Rgb, 256>>& palette) {
  impl_->palette = palette.value_or(builtin_palette());
  // libvterm lets only the first 16 colours be set; the full table is kept in Impl and handed out
  // by colors().
  for (int i = 0; i < 16; ++i) {
    const VTermColor c = to_vterm(impl_->palette[static_cast<std::size_t>(i)]);
    vterm_state_set_palette_color(impl_->state, i, &c);
  }
  impl_->damage_all();
  ++impl_->generation;
}

std::array<Rgb, 256> Terminal::default_color_palette() const {
  // The built-in table, whatever palette has been set. Engine::colors() uses it as the base for
  // its own 16 colours.
  return builtin_palette();
}

// libvterm sends a report only when the program has asked for focus events, so this can be called
// at each change.
void Terminal::focus(bool gained) {
  if (gained) {
    vterm_state_focus_in(impl_->state);
  } else {
    vterm_state_focus_out(impl_->state);
  }
}

std::uint8_t Terminal::keyboard_flags() const {
  // Each screen has its own stack of flags, index 1 for the alternate one, and the top entry is in
  // force. The stack must hold at least one entry, as back() needs.
  return impl_->keyboard[impl_->on_alternate ? 1 : 0].back();
}

Terminal::Modes Terminal::modes() const {
  const auto& im = *impl_;
  Modes m;
  m.keypad_application = im.keypad_application;
  m.insert = im.insert_mode;
  m.newline = im.newline_mode;
  m.origin = im.origin_mode;
  m.cursor_style = im.cursor_style;
  m.tab_stops = im.tab_stops;
  // Both screens' flags are given, not just the ones in force, so that Engine::restore() can
  // rebuild each.
  m.keyboard = {im.keyboard[0].back(), im.keyboard[1].back()};
  return m;
}

std::uint16_t Terminal::columns() const {
  int rows = 0, cols = 0;
  vterm_get_size(impl_->vt, &rows, &cols);
  return static_cast<std::uint16_t>(cols);
}

std::uint16_t Terminal::rows() const {
  int rows = 0, cols = 0;
  vterm_get_size(impl_->vt, &rows, &cols);
  return static_cast<std::uint16_t>(rows);
}

std::size_t Terminal::scrollback_lines() const {
  return impl_->scrollback.size();
}
std::size_t Terminal::scrollback_bytes() const {
  return impl_->scrollback.bytes();
}
std::size_t Terminal::viewport_offset() const {
  return impl_->viewport_offset;
}
bool Terminal::alternate_screen() const {
  return impl_->on_alternate;
}
bool Terminal::cursor_visible() const {
  return impl_->cursor_visible;
}

CursorViewport Terminal::cursor() const {
  // On the fast path the cursor is kept here and libvterm's own position is behind, so it must not
  // be asked.
  if (impl_->in_fast) {
    return {static_cast<std::uint16_t>(impl_->fast_col),
            static_cast<std::uint16_t>(impl_->fast_row), false};
  }
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  // A negative position would turn into a large number in the unsigned type, -1 into 65535, so it
  // is raised to 0 first.
  return {static_cast<std::uint16_t>(std::max(pos.col, 0)),
          static_cast<std::uint16_t>(std::max(pos.row, 0)), false};
}

void Terminal::read_line(std::size_t index, std::vector<CellData>& out, bool primary) const {
  impl_->read_line(index, out, primary);
}

// Whether the line runs on into the next one, without a line end between them. The index counts
// the scrollback first and then the rows of the screen; one past the last row gives false.
bool Terminal::line_wrapped(std::size_t index, bool primary) const {
  const auto& im = *impl_;
  if (index < im.scrollback.size())
    return im.scrollback.line(index).wrapped;
  const std::size_t row = index - im.scrollback.size();
  if (row >= static_cast<std::size_t>(im.rows))
    return false;
  // `primary` reads the main screen even while the alternate one shows, which Engine::restore()
  // needs to write both.
  return (primary ? im.primary : im.active())[row].wrapped;
}

std::optional<Rgb> Terminal::resolve(const StyleColor& color) const {
  return impl_->resolve(color);
}

Colors Terminal::colors() const {
  Colors c;
  c.background = impl_->default_bg;
  c.foreground = impl_->default_fg;
  c.cursor = impl_->cursor_color;
  c.palette = impl_->palette;
  return c;
}

std::uint64_t Terminal::generation() const {
  return impl_->generation;
}

// Hands out the changed rows and forgets them, so a second call without a change in between gives
// nothing. When `all` is set the list stays empty, and callers must test the flag first.
Damage Terminal::take_damage() {
  auto& im = *impl_;
  Damage out;
  out.all = im.damaged_all;
  if (!out.all) {
    for (std::size_t r = 0; r < im.damaged.size(); ++r)
      if (im.damaged[r])
        out.rows.push_back(static_cast<std::uint16_t>(r));
  }
  // Assigned rather than cleared, so the marks also take on the current number of rows.
  im.damaged.assign(static_cast<std::size_t>(im.rows), false);
  im.damaged_all = false;
  return out;
}

std::optional<std::string> Terminal::setting(std::string_view request) {
  if (!impl_->can_ask())
    return std::nullopt;
  // Asks with the standard request for a setting: "r" for the scroll region may come back as
  // "\x1bP1$r5;20r\x1b\\", which leaves "5;20r". The final letter stays on, and Engine::restore()
  // checks it before using the value.
  const std::string reply = impl_->ask(fmt::format("\x1bP$q{}\x1b\\", request));
  static constexpr std::string_view kValid = "\x1bP1$r";
  // Any other start, a refusal included, means there is no value.
  if (!reply.starts_with(kValid))
    return std::nullopt;
  std::string value = reply.substr(kValid.size());
  if (value.ends_with("\x1b\\"))
    value.resize(value.size() - 2);
  return value;
}

namespace render {

Result<> RenderState::update(Terminal& terminal) {
  // The pointer is kept for row_cells(), so the terminal must stay alive and in place until the
  // last row is read. Setting it at each update also follows a Terminal that has been moved.
  terminal_ = &terminal;
  rows_ = terminal.rows();
  columns_ = terminal.columns();
  const std::size_t history = terminal.scrollback_lines();
  const std::size_t offset = terminal.viewport_offset();
  first_line_ = history - offset;
  generation_ = terminal.generation();
  cursor_visible_ = terminal.cursor_visible();
  cursor_.reset();
  const CursorViewport at = terminal.cursor();
  // Scrolling back pushes the live screen down by `offset` rows. With 24 rows and the cursor in
  // row 20, an offset of 3 shows it in row 23, and an offset of 4 leaves it out.
  if (at.row + offset < rows_) {
    cursor_ = CursorViewport{at.column, static_cast<std::uint16_t>(at.row + offset), false};
  }
  colors_ = terminal.colors();
  dirty_ = true;
  return {};
}

RowId RenderState::row_id(std::uint16_t row) const {
  // The generation is part of the id, so ids match only between reads with no change counted in
  // between. The line part starts at 1.
  return {generation_, static_cast<std::uint64_t>(first_line_ + row + 1)};
}

Result<> RenderState::row_cells(std::uint16_t row, std::vector<Cell>& out) const {
  if (terminal_ == nullptr || row >= rows_)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  // line_ is a buffer reused for each row, which saves an allocation per row but means two calls
  // on one object must not overlap.
  terminal_->read_line(first_line_ + row, line_);
  out.resize(line_.size());
  for (std::size_t i = 0; i < line_.size(); ++i) {
    out[i].data = line_[i];
    // A colour that does not resolve stays empty and means the default, which the reader fills in.
    out[i].fg = terminal_->resolve(line_[i].style.fg);
    out[i].bg = terminal_->resolve(line_[i].style.bg);
  }
  return {};
}

}  // namespace render

namespace key {

namespace {

// libvterm knows only Shift, Alt and Control, so Super is dropped in the classic encoding.
VTermModifier modifiers(std::uint16_t mods) {
  int m = VTERM_MOD_NONE;
  if (mods & kShift)
    m |= VTERM_MOD_SHIFT;
  if (mods & kAlt)
    m |= VTERM_MOD_ALT;
  if (mods & kControl)
    m |= VTERM_MOD_CTRL;
  return static_cast<VTermModifier>(m);
}

std::optional<VTermKey> special(Key key) {
  const auto n = static_cast<std::uint16_t>(key);
  // The function keys are taken by their distance from F1, so the twelve enumerators must be
  // consecutive: F5 is 4 away and becomes function key 5.
  if (n >= static_cast<std::uint16_t>(Key::F1) && n < static_cast<std::uint16_t>(Key::F1) + 12) {
    return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n - static_cast<std::uint16_t>(Key::F1) + 1));
  }
  switch (key) {
    case Key::Enter:
      return VTERM_KEY_ENTER;
    case Key::Tab:
      return VTERM_KEY_TAB;
    case Key::Backspace:
      return VTERM_KEY_BACKSPACE;
    case Key::Escape:
      return VTERM_KEY_ESCAPE;
    case Key::ArrowUp:
      return VTERM_KEY_UP;
    case Key::ArrowDown:
      return VTERM_KEY_DOWN;
    case Key::ArrowLeft:
      return VTERM_KEY_LEFT;
    case Key::ArrowRight:
      return VTERM_KEY_RIGHT;
    case Key::Insert:
      return VTERM_KEY_INS;
    case Key::Delete:
      return VTERM_KEY_DEL;
    case Key::Home:
      return VTERM_KEY_HOME;
    case Key::End:
      return VTERM_KEY_END;
    case Key::PageUp:
      return VTERM_KEY_PAGEUP;
    case Key::PageDown:
      return VTERM_KEY_PAGEDOWN;
    default:
      return std::nullopt;
  }
}

// The control character a Control chord stands for in the classic encoding, as xterm sends it
// without any key-reporting mode: none for keys that have no control form (the key itself goes).
std::optional<char> control_code(char32_t c) {
  // Control+C is 99 - 97 + 1 = 3.
  if (c >= 'a' && c <= 'z')
    return static_cast<char>(c - 'a' + 1);
  // Uppercase letters and their neighbours count from "@": "C" gives 3 as well, "[" gives 27 and
  // "_" gives 31.
  if (c >= '@' && c <= '_')
    return static_cast<char>(c - '@');
  switch (c) {
    case ' ':
    case '2':
    case '`':
      return '\0';
    case '3':
      return '\x1b';
    case '4':
      return '\x1c';
    case '5':
      return '\x1d';
    case '6':
      return '\x1e';
    case '7':
    case '-':
    case '/':
      return '\x1f';
    case '8':
    case '?':
      return '\x7f';
    default:
      return std::nullopt;
  }
}

// Kitty's modifier parameter: 1 + shift 1, alt 2, control 4, super 8.
unsigned kitty_mods(std::uint16_t mods) {
  // Control+Shift gives 1 + 1 + 4 = 6. Without modifiers the result is 1, which the callers test
  // as "plain".
  return 1u + ((mods & kShift) ? 1u : 0u) + ((mods & kAlt) ? 2u : 0u) +
         ((mods & kControl) ? 4u : 0u) + ((mods & kSuper) ? 8u : 0u);
}

// The keys Kitty encodes in the forms of the classic terminal: CSI number ~ or CSI letter.
struct Functional {
  unsigned number = 0;  // 0: the letter form
  char final_byte = '~';
};

// An empty result means the key has no such form and is named by a code point instead.
std::optional<Functional> functional(Key key) {
  switch (key) {
    case Key::Insert:
      return Functional{2};
    case Key::Delete:
      return Functional{3};
    case Key::PageUp:
      return Functional{5};
    case Key::PageDown:
      return Functional{6};
    case Key::ArrowUp:
      return Functional{0, 'A'};
    case Key::ArrowDown:
      return Functional{0, 'B'};
    case Key::ArrowRight:
      return Functional{0, 'C'};
    case Key::ArrowLeft:
      return Functional{0, 'D'};
    case Key::Home:
      return Functional{0, 'H'};
    case Key::End:
      return Functional{0, 'F'};
    default:
      break;
  }
  const auto n = static_cast<int>(key) - static_cast<int>(Key::F1);
  if (n < 0 || n >= 12)
    return std::nullopt;
  // F3 has the number 13 and no letter, since "CSI R" would look like a cursor position report.
  // The other keys up to F4 use letters, and F5 is entry 4, number 15.
  static constexpr std::array<Functional, 12> f{
      {{0, 'P'}, {0, 'Q'}, {13}, {0, 'S'}, {15}, {17}, {18}, {19}, {20}, {21}, {23}, {24}}};
  return f[static_cast<std::size_t>(n)];
}

// The code point Kitty names a key by: Enter, Tab, Backspace and Escape by their C0 codes, text
// keys by their unshifted character; 0 for keys it does not name this way.
char32_t kitty_code(const Event& event) {
  switch (event.key()) {
    case Key::Enter:
      return 13;
    case Key::Tab:
      return 9;
    case Key::Backspace:
      return 127;
    case Key::Escape:
      return 27;
    case Key::Space:
      return ' ';
    case Key::Unidentified:
      return 0;
    default:
      break;
  }
  return event.unshifted_codepoint();
}

// Kitty's progressive enhancement, for the flags in force: 1 disambiguate, 2 event types, 4
// alternate keys, 8 every key as an escape code, 16 the associated text.
bool encode_kitty(const Event& event, std::uint8_t flags, std::uint16_t mods, std::string& out) {
  // Event types: ":2" for a repeat and ":3" for a release after the modifiers, when asked for.
  const bool typed = (flags & 2) && event.action() != Action::Press;
  // A true result means the event is settled, even when nothing was added to `out`; false hands it
  // to the classic encoding in encode_to_vec().
  if (!(flags & (1 | 8)) && !typed)
    return false;  // nothing asked for that changes a press
  const bool all = flags & 8;
  const unsigned m = kitty_mods(mods);
  const std::string type = typed ? (event.action() == Action::Repeat ? ":2" : ":3") : "";
  if (auto f = functional(event.key())) {
    if (m == 1 && !all && !typed)
      return false;  // the classic form, which follows the cursor-key mode
    // The number 1 in the letter form only holds the place for the modifiers: Control+Up is
    // "\x1b[1;5A". A repeated plain Delete is "\x1b[3;1:2~", where the modifier field is written
    // because the event type hangs on it.
    const bool plain = m == 1 && type.empty();
    if (f->number == 0)
      out += plain ? fmt::format("\x1b[{}", f->final_byte)
                   : fmt::format("\x1b[1;{}{}{}", m, type, f->final_byte);
    else
      out += plain ? fmt::format("\x1b[{}~", f->number)
                   : fmt::format("\x1b[{};{}{}~", f->number, m, type);
    return true;
  }
  const char32_t code = kitty_code(event);
  if (code == 0)
    return false;  // typed text without a key: as it is
  // Escape is left out of this group: under flag 1 it is always escaped, since a lone escape byte
  // could be the start of a sequence.
  const bool c0 = code == 13 || code == 9 || code == 127;
  // Shift alone makes no chord, as it already shows in the text: Shift+A simply types "A".
  const bool chord = mods & (kControl | kAlt | kSuper);
  bool escaped = all;
  // With flag 1, Control+C becomes "\x1b[99;5u" and Shift+Enter "\x1b[13;2u", while a plain "a"
  // stays text.
  if (!escaped && (flags & 1)) {
    if (code == 27)
      escaped = true;
    else if (c0)
      escaped = m != 1;  // plain Enter, Tab and Backspace stay as they were, for a shell's sake
    else
      escaped = chord;
  }
  if (typed && event.action() == Action::Release && !escaped) {
    // The release of a key whose press went as text (or as a plain Enter, Tab or Backspace) is
    // told only to a program that takes every key as an escape code.
    return true;
  }
  // What is left, such as the repeat of a text key, is typed again through the classic encoding.
  if (!escaped)
    return false;
  out += fmt::format("\x1b[{}", static_cast<std::uint32_t>(code));
  // The shifted character, for programs that want the key and what it types.
  if ((flags & 4) && (mods & kShift) && !event.utf8().empty()) {
    std::size_t at = 0;
    const char32_t shifted = utf8::next(event.utf8(), at);
    // Only a text of exactly one character, different from the key's own, can be the shifted form:
    // Shift+A adds ":65" after 97.
    if (shifted != code && shifted >= 0x20 && at == event.utf8().size())
      out += fmt::format(":{}", static_cast<std::uint32_t>(shifted));
  }
  std::string text;
  if (all && (flags & 16) && event.action() != Action::Release &&
      !(mods & (kControl | kAlt | kSuper)) && !c0 && code != 27) {
    const std::string& utf8_text = event.utf8();
    for (std::size_t at = 0; at < utf8_text.size();) {
      const char32_t c = utf8::next(utf8_text, at);
      // Control characters are not text the key types, so they are left out of the list.
      if (c < 0x20 || c == 0x7f)
        continue;
      text += (text.empty() ? "" : ":") + std::to_string(static_cast<std::uint32_t>(c));
    }
  }
  // The fields are told apart by position, so text without modifiers still needs the empty field
  // before it. With flags 4, 8 and 16, plain "a" gives "\x1b[97;;97u" and Shift+A gives
  // "\x1b[97:65;2;65u".
  if (m != 1 || !type.empty() || !text.empty())
    out += m != 1 || !type.empty() ? fmt::format(";{}{}", m, type) : std::string(";");
  if (!text.empty())
    out += ";" + text;
  out += 'u';
  return true;
}

// The classic encoding of Enter, Tab, Backspace and Escape: xterm sends no modifier for most of
// their chords (a shell that gets a CSI u form for Shift+Enter shows garbage).
std::optional<std::string> classic_c0(Key key, std::uint16_t mods) {
  // Alt is sent as an escape byte in front, so Alt+Enter is escape and then a carriage return.
  // Shift+Tab has a sequence of its own and takes no such prefix.
  const std::string meta = (mods & kAlt) ? "\x1b" : "";
  switch (key) {
    case Key::Enter:
      return meta + "\r";
    case Key::Tab:
      return (mods & kShift) ? "\x1b[Z" : meta + "\t";
    case Key::Backspace:
      return meta + ((mods & kControl) ? "\x08" : "\x7f");
    case Key::Escape:
      return meta + "\x1b";
    default:
      return std::nullopt;
  }
}

}  // namespace

// Appends to `out` and does not clear it, so a caller can collect several events in one string. It
// needs a terminal to be set first, and fails without one before anything is added.
Result<> Encoder::encode_to_vec(const Event& event, std::string& out) {
  if (terminal_ == nullptr)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  auto& im = terminal_->impl();
  // Modifiers already used up in producing the text are not reported again.
  const std::uint16_t mods = event.mods() & ~event.consumed_mods();
  if (const std::uint8_t flags = im.keyboard_flags(); flags != 0) {
    if (encode_kitty(event, flags, mods, out))
      return {};
  }
  if (event.action() == Action::Release)
    return {};  // the classic encoding has no releases
  std::string bytes;
  // libvterm sends its bytes to its output, and `capture` directs them into this local string.
  im.capture = &bytes;
  // Tested before special(), which maps these four keys too and would leave the form of their
  // chords to libvterm.
  if (auto c0 = classic_c0(event.key(), mods)) {
    bytes = *c0;
  } else if (auto k = special(event.key())) {
    vterm_keyboard_key(im.vt, *k, modifiers(mods));
  } else {
    std::size_t at = 0;
    const std::string& text = event.utf8();
    const char32_t first = text.empty() ? 0 : utf8::next(text, at);
    // The unshifted character is preferred so that Control+Shift+C still finds "c" and sends 3.
    // Text without a known key falls back to its first character.
    char32_t base = event.unshifted_codepoint() != 0 ? event.unshifted_codepoint() : first;
    if (event.key() == Key::Space)
      base = ' ';
    const bool control = mods & kControl;
    const bool alt = mods & kAlt;
    // The prefix goes first, so Control+Alt+C is an escape byte followed by 3.
    if (alt)
      bytes += '\x1b';
    if (control && base != 0) {
      if (auto code = control_code(base)) {
        bytes += *code;
      } else if (!text.empty() && !utf8::is_control(first)) {
        // A key with no control form goes out as its text: Control+1 sends "1".
        bytes += text;
      } else {
        utf8::append(bytes, base);
      }
    } else if (!text.empty()) {
      bytes += text;
    } else if (alt && base != 0) {
      utf8::append(bytes, base);
    } else if (alt) {
      // There was neither text nor a key to follow the prefix, and an escape byte alone would read
      // as the Escape key.
      bytes.clear();
    }
  }
  // `bytes` ends with this call, so the pointer to it must not stay behind.
  im.capture = nullptr;
  out += bytes;
  return {};
}

}  // namespace key

namespace mouse {

Result<> Encoder::encode_to_vec(const Event& event, std::string& out) {
  if (terminal_ == nullptr)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  auto& im = terminal_->impl();
  // A program that tracks no mouse gets nothing, and that is a success. Engine::wheel() reads the
  // empty result as a sign to scroll in another way.
  if (im.mouse_mode == VTERM_PROP_MOUSE_NONE)
    return {};
  // A cell size of 0 counts as 1, so the divisions below are defined even before a size is known.
  const auto cw = std::max<std::uint32_t>(size_.cell_width, 1);
  const auto ch = std::max<std::uint32_t>(size_.cell_height, 1);
  const int cols = terminal_->columns(), rows = terminal_->rows();
  // With x = 100, a left padding of 4 and cells 8 wide, this is 96 / 8 = column 12. Positions in
  // the padding or outside the window are moved to the nearest cell. The range needs at least one
  // column, which create() and resize() ensure.
  const int col = std::clamp(static_cast<int>((event.x() - static_cast<float>(size_.padding_left)) /
                                              static_cast<float>(cw)),
                             0, cols - 1);
  const int row = std::clamp(static_cast<int>((event.y() - static_cast<float>(size_.padding_top)) /
                                              static_cast<float>(ch)),
                             0, rows - 1);
  const VTermModifier mod = key::modifiers(event.mods());
  std::string bytes;
  im.capture = &bytes;
  // libvterm reports a button at the last position it was told, so the move must come before the
  // press or release.
  vterm_mouse_move(im.vt, row, col, mod);
  // Motion was reported by the move itself, when the program wants motion.
  if (event.action() != Action::Motion && event.button() != 0) {
    // This system numbers right 2 and middle 3; libvterm the other way round.
    int button = event.button();
    if (button == 2)
      button = 3;
    else if (button == 3)
      button = 2;
    // Releases are passed on as well, because libvterm remembers which buttons are held.
    vterm_mouse_button(im.vt, button, event.action() == Action::Press, mod);
  }
  // Reset before returning for the same reason as in the key encoder: the string it points to is
  // local.
  im.capture = nullptr;
  out += bytes;
  return {};
}

}  // namespace mouse

}  // namespace quorvel::vt
