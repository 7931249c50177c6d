#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The binding of the terminal library (libvterm). It owns every library object, turns the
// library's answers into the plain values below, records the terminal's callbacks as events and
// supplies what libvterm lacks: a scrollback with a byte budget and a movable viewport, faint,
// invisible and overlined text, the primary and secondary device attributes of this system,
// colour-query and size-report answers, the working-directory report (OSC 7), clipboard writes,
// notifications and progress reports. One thread at a time per terminal.
namespace quorvel::vt {

class Error final {
 public:
  enum class Kind : std::uint8_t {
    OutOfMemory,
    InvalidValue,
    OutOfSpace,
    IoError,
    LimitExceeded,
    Rejected,
    Unsupported,
  };
  explicit Error(Kind kind, std::size_t required = 0) : kind_(kind), required_(required) {}
  Kind kind() const { return kind_; }
  std::size_t required() const { return required_; }
  std::string text() const;
  bool operator==(const Error&) const = default;

 private:
  Kind kind_;
  std::size_t required_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// kind 0 none (the default), 1 palette (index in value[0]), 2 direct colour.
struct StyleColor {
  std::uint8_t kind = 0;
  std::array<std::uint8_t, 3> value{};
  bool operator==(const StyleColor&) const = default;
};

struct Style {
  std::uint8_t underline = 0;  // 0 none, 1 single, 2 double, 3 curly, 4 dotted, 5 dashed
  StyleColor fg, bg, underline_color;
  bool bold = false, italic = false, faint = false, blink = false, inverse = false,
       invisible = false, strikethrough = false, overline = false;
  bool operator==(const Style&) const = default;
};

struct Colors {
  std::optional<Rgb> cursor;
  Rgb background, foreground;
  std::array<Rgb, 256> palette{};
};

enum class Wide : std::uint8_t { Narrow = 0, Wide = 1, SpacerTail = 2, SpacerHead = 3 };

struct CursorViewport {
  std::uint16_t column = 0, row = 0;
  bool wide_tail = false;
};

struct ClipboardContent {
  std::string mime;
  std::string data;
};

namespace events {
struct WritePty {
  std::string bytes;
};
struct Bell {};
struct TitleChanged {
  std::string title;
};
struct PwdChanged {
  std::string pwd;
};
struct ClipboardWrite {
  std::uint8_t clipboard = 0;  // 0 standard, 1 selection, 2 primary
  std::vector<ClipboardContent> contents;
  std::string text;
  std::uint16_t extra = 0;
};
struct DesktopNotification {
  std::string title, body;
};
struct ProgressReport {
  std::uint8_t state = 0;  // 0 remove, 1 set, 2 error, 3 indeterminate, 4 pause
  std::optional<std::uint8_t> percentage;
};
struct RenderHold {
  bool on = false;
};
}  // namespace events

using Event = std::variant<events::WritePty, events::Bell, events::TitleChanged, events::PwdChanged,
                           events::ClipboardWrite, events::DesktopNotification,
                           events::ProgressReport, events::RenderHold>;

// One cell as the binding reads it, from the screen or the scrollback.
struct CellData {
  std::array<char32_t, 6> chars{};
  std::uint8_t count = 0;  // code points in `chars`
  Wide wide = Wide::Narrow;
  Style style;
};

// The screen's rows written, erased or moved since it was last taken; `all` when the whole
// screen may have changed (a resize, the alternate screen, new colours).
struct Damage {
  bool all = false;
  std::vector<std::uint16_t> rows;  // screen rows, ascending
};

// Which line of the whole history a viewport row shows; both words zero means no identity.
struct RowId {
  std::uint64_t generation = 0, line = 0;
  bool operator==(const RowId&) const = default;
};

class Terminal final {
 public:
  struct Options {
    std::size_t scrollback_limit = 10'000'000;  // bytes of stored scrollback
    std::uint16_t columns = 80, rows = 24;
    // Plain text placed without libvterm's state machine; off only to check the two agree.
    bool fast_path = true;
  };
  struct Size {
    std::uint16_t rows = 0, columns = 0;
    std::uint32_t cell_width = 0, cell_height = 0;
  };
  enum class Scroll : std::uint8_t { Top = 0, Bottom = 1, Delta = 2 };

  static Result<Terminal> create(Options options);
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;
  ~Terminal();

  // Feeds program output; callbacks are recorded as events during the call.
  void vt_write(std::string_view bytes);
  Result<> resize(std::uint16_t columns, std::uint16_t rows, std::uint32_t cell_width,
                  std::uint32_t cell_height);
  // Delta: a signed number of rows, negative is up into the scrollback.
  void scroll_viewport(Scroll kind, std::int64_t rows = 0);
  bool is_mouse_tracking() const;
  // A DEC private mode. Fails while the program is in the middle of a control string, where
  // the library cannot be asked.
  Result<bool> mode(std::uint16_t number);
  Result<std::string> title() const;
  Result<std::string> pwd() const;
  std::vector<Event> events();

  void set_default_fg_color(std::optional<Rgb> color);
  void set_default_bg_color(std::optional<Rgb> color);
  void set_default_cursor_color(std::optional<Rgb> color);
  void set_default_color_palette(const std::optional<std::array<Rgb, 256>>& palette);
  std::array<Rgb, 256> default_color_palette() const;

  // The Kitty keyboard flags in force on the screen that shows (0: the classic encoding).
  std::uint8_t keyboard_flags() const;
  // What a replay needs beyond the DEC modes the library reports.
  struct Modes {
    bool keypad_application = false, insert = false, newline = false, origin = false;
    std::uint8_t cursor_style = 0;           // DECSCUSR; 0 the default
    std::vector<bool> tab_stops;             // one per column
    std::array<std::uint8_t, 2> keyboard{};  // Kitty flags in force, main and alternate screen
  };
  Modes modes() const;

  // Reports a focus change to the program when it asked for focus events.
  void focus(bool gained);

  // The whole history: scrollback lines, then the screen's rows.
  std::uint16_t columns() const;
  std::uint16_t rows() const;
  std::size_t scrollback_lines() const;
  std::size_t scrollback_bytes() const;
  // Rows scrolled up from the bottom.
  std::size_t viewport_offset() const;
  bool alternate_screen() const;
  bool cursor_visible() const;
  // Cursor position on the screen (not the viewport).
  CursorViewport cursor() const;
  // Fills `out` with `columns()` cells of line `index` (0 is the oldest scrollback line).
  // With `primary`, the screen's rows are those of the main screen even while the alternate
  // screen shows.
  void read_line(std::size_t index, std::vector<CellData>& out, bool primary = false) const;
  // Whether line `index` goes on in the next one (it was wrapped there, not ended).
  bool line_wrapped(std::size_t index, bool primary = false) const;
  std::optional<Rgb> resolve(const StyleColor& color) const;
  Colors colors() const;
  // Increases with every change of content, size or colours.
  std::uint64_t generation() const;
  // What changed on the screen since the last call.
  Damage take_damage();
  // The library's report of its own state: `request` is the text of a DECRQSS query ("m", "r").
  std::optional<std::string> setting(std::string_view request);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace render {

// The viewport of a terminal as of the last `update`; rows are read from the terminal on demand,
// so nothing may be fed between `update` and the last read.
class RenderState final {
 public:
  Result<> update(Terminal& terminal);
  std::uint16_t rows() const { return rows_; }
  std::uint16_t columns() const { return columns_; }
  bool cursor_visible() const { return cursor_visible_; }
  std::optional<CursorViewport> cursor_viewport() const { return cursor_; }
  const Colors& colors() const { return colors_; }
  RowId row_id(std::uint16_t row) const;
  // Style, resolved colours (none for the default), code points and width class of each cell.
  struct Cell {
    CellData data;
    std::optional<Rgb> fg, bg;
  };
  Result<> row_cells(std::uint16_t row, std::vector<Cell>& out) const;
  void clean() { dirty_ = false; }
  bool dirty() const { return dirty_; }

 private:
  Terminal* terminal_ = nullptr;
  std::uint16_t rows_ = 0, columns_ = 0;
  std::size_t first_line_ = 0;
  std::uint64_t generation_ = 0;
  bool cursor_visible_ = false;
  bool dirty_ = false;
  std::optional<CursorViewport> cursor_;
  Colors colors_;
  mutable std::vector<CellData> line_;
};

}  // namespace render

namespace key {

enum class Action : std::uint8_t { Release = 0, Press = 1, Repeat = 2 };

// The physical-key numbering of this system (0 is unidentified).
enum class Key : std::uint16_t {
  Unidentified = 0,
  Backquote = 1,
  Backslash = 2,
  BracketLeft = 3,
  BracketRight = 4,
  Comma = 5,
  Digit0 = 6,
  Equal = 16,
  KeyA = 20,
  Minus = 46,
  Period = 47,
  Quote = 48,
  Semicolon = 49,
  Slash = 50,
  Backspace = 53,
  Enter = 58,
  Space = 63,
  Tab = 64,
  Delete = 68,
  End = 69,
  Home = 71,
  Insert = 72,
  PageDown = 73,
  PageUp = 74,
  ArrowDown = 75,
  ArrowLeft = 76,
  ArrowRight = 77,
  ArrowUp = 78,
  Escape = 120,
  F1 = 121,
};

// Modifier bits.
inline constexpr std::uint16_t kShift = 1, kControl = 2, kAlt = 4, kSuper = 8;

class Event final {
 public:
  void set_action(Action action) { action_ = action; }
  void set_key(Key key) { key_ = key; }
  void set_mods(std::uint16_t mods) { mods_ = mods; }
  void set_consumed_mods(std::uint16_t mods) { consumed_ = mods; }
  void set_utf8(std::string_view text) { text_.assign(text); }
  void set_unshifted_codepoint(char32_t cp) { unshifted_ = cp; }

  Action action() const { return action_; }
  Key key() const { return key_; }
  std::uint16_t mods() const { return mods_; }
  std::uint16_t consumed_mods() const { return consumed_; }
  const std::string& utf8() const { return text_; }
  char32_t unshifted_codepoint() const { return unshifted_; }

 private:
  Action action_ = Action::Press;
  Key key_ = Key::Unidentified;
  std::uint16_t mods_ = 0, consumed_ = 0;
  std::string text_;
  char32_t unshifted_ = 0;
};

class Encoder final {
 public:
  // Follows the terminal's keyboard modes (application cursor keys and the like) from now on.
  void set_options_from_terminal(Terminal& terminal) { terminal_ = &terminal; }
  // Appends the bytes of `event` to `out`; may append nothing.
  Result<> encode_to_vec(const Event& event, std::string& out);

 private:
  Terminal* terminal_ = nullptr;
};

}  // namespace key

namespace mouse {

enum class Action : std::uint8_t { Press = 0, Release = 1, Motion = 2 };
// 1 left, 2 right, 3 middle, 4 wheel up, 5 wheel down, 6 and 7 sideways, 12 none.
inline constexpr std::uint8_t kNoButton = 12;

struct Size {
  std::uint32_t screen_width = 0, screen_height = 0, cell_width = 1, cell_height = 1;
  std::uint32_t padding_top = 0, padding_bottom = 0, padding_right = 0, padding_left = 0;
};

class Event final {
 public:
  void set_action(Action action) { action_ = action; }
  void set_button(std::uint8_t button) { button_ = button == kNoButton ? 0 : button; }
  void set_mods(std::uint16_t mods) { mods_ = mods; }
  void set_position(float x, float y) {
    x_ = x;
    y_ = y;
  }
  Action action() const { return action_; }
  std::uint8_t button() const { return button_; }  // 0 none
  std::uint16_t mods() const { return mods_; }
  float x() const { return x_; }
  float y() const { return y_; }

 private:
  Action action_ = Action::Press;
  std::uint8_t button_ = 0;
  std::uint16_t mods_ = 0;
  float x_ = 0, y_ = 0;
};

class Encoder final {
 public:
  void set_options_from_terminal(Terminal& terminal) { terminal_ = &terminal; }
  void set_size(const Size& size) { size_ = size; }
  // libvterm follows the buttons itself; the flag is kept for callers that track them.
  void set_any_button_pressed(bool pressed) { any_pressed_ = pressed; }
  // Appends the report of `event` to `out`; nothing when the program does not want it.
  Result<> encode_to_vec(const Event& event, std::string& out);

 private:
  Terminal* terminal_ = nullptr;
  Size size_;
  bool any_pressed_ = false;
};

}  // namespace mouse

}  // namespace quorvel::vt
