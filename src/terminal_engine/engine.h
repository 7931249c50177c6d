#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "terminal_engine/vt.h"

namespace quorvel::agent {
enum class Provider : std::uint8_t;
}

// The terminal emulator as the rest of the application sees it: program output goes in; keys,
// text, pastes and mouse reports come out as the bytes the program expects under its current
// modes; snapshots of the viewport come out for painting and for reading an agent's screen.
// No thread, no I/O: one owner calls it from one thread.
namespace quorvel::terminal_engine {

struct Cell {
  struct Flags {
    bool bold = false, italic = false, faint = false, blink = false, inverse = false,
         invisible = false, strikethrough = false, overline = false;
    bool operator==(const Flags&) const = default;
  };
  std::string text;  // empty for empty cells, spacers and invisible text
  std::uint8_t underline = 0;
  vt::StyleColor fg_style, bg_style, underline_color;
  Flags flags;
  bool has_bg = false;
  vt::Rgb bg;
  bool spacer = false;
  vt::Rgb fg;
  bool operator==(const Cell&) const = default;
};

using Row = std::shared_ptr<const std::vector<Cell>>;

struct Cursor {
  std::uint16_t column = 0, row = 0;
  bool operator==(const Cursor&) const = default;
};

struct Screen {
  std::vector<Row> rows;
  std::optional<Cursor> cursor;  // only while shown and inside the viewport
};

struct Keystroke {
  std::string key;  // "a", "enter", "f5", ...
  std::optional<std::string> text;
  bool control = false, alt = false, shift = false, platform = false, function = false;
  // A held key's repeat, or its release: only programs that asked for key events (the Kitty
  // keyboard protocol's event types) get anything for a release.
  vt::key::Action action = vt::key::Action::Press;
};

// The viewport rows that changed since the damage was last taken; `all` when every row may
// have (a resize, a scroll of the viewport or of the whole screen, new colours).
struct Damage {
  bool all = false;
  std::vector<std::uint16_t> rows;  // ascending
};

class Engine final {
 public:
  static Result<Engine> create();

  void feed(std::string_view bytes);
  Result<> resize(std::uint16_t columns, std::uint16_t rows, std::uint32_t cell_width,
                  std::uint32_t cell_height);
  Result<> colors(vt::Rgb foreground, vt::Rgb background,
                  const std::optional<std::array<vt::Rgb, 16>>& ansi);

  Result<std::string> key(const Keystroke& keystroke);
  Result<std::string> text(std::string_view text);
  Result<std::string> mouse(vt::mouse::Action action, std::uint8_t button, std::uint16_t modifiers,
                            const vt::mouse::Size& size, float x, float y);
  // Positive `lines` turn up, into the scrollback; without mouse tracking the viewport moves.
  Result<std::string> wheel(std::int32_t lines, const vt::mouse::Size& size, float x, float y);
  std::string paste(std::string_view text);
  Result<std::string> draft_paste(agent::Provider kind, std::string_view text);
  // Whether the agent's own input box is on screen and empty. Scrolls the viewport to the bottom.
  bool agent_input_empty(agent::Provider kind);

  // The viewport; only the rows changed since the last call are read again.
  Result<Screen> screen();
  // The rows that changed for one reader (the view that paints them), whoever took screens since.
  Damage take_damage();
  // The terminal's answers to the program's queries since the last call.
  std::string responses();

  // The text of `recorded` output laid out at `columns` (at least 20), up to the cursor's row.
  static Result<std::vector<std::string>> replay(std::string_view recorded, std::uint16_t columns);

  // The visible screen, one line per row with trailing white space removed.
  std::string read_screen();
  // The last `count` lines of the scrollback and screen, down to the cursor or the last text.
  std::string read_lines(std::size_t count);
  // Bytes that rebuild this terminal in a fresh one: up to `history` scrollback lines, the
  // screen, the cursor, the pen, the scroll region, the title and the modes a viewer needs.
  std::string restore(std::size_t history);

  vt::Terminal& terminal() { return terminal_; }

 private:
  explicit Engine(vt::Terminal terminal);
  std::string line_text(std::size_t index, bool trim);
  // Moves the terminal's damage into `stale_` and `damage_`, as viewport rows.
  void collect_damage();

  vt::Terminal terminal_;
  vt::render::RenderState render_;
  std::vector<vt::render::RenderState::Cell> cells_;
  vt::key::Encoder key_encoder_;
  vt::key::Event key_event_;
  vt::mouse::Encoder mouse_encoder_;
  vt::mouse::Event mouse_event_;
  // The viewport as last read, and the rows of it to read again.
  std::vector<Row> rows_;
  std::vector<bool> stale_;
  bool stale_all_ = true;
  // What the view has not been told yet.
  std::vector<bool> damage_;
  bool damage_all_ = true;
  // Which line of the history the viewport starts at, and its width.
  std::size_t first_line_ = 0;
  std::uint16_t columns_ = 0, rows_count_ = 0;
};

}  // namespace quorvel::terminal_engine
