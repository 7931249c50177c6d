/*
 * Turns keystrokes, text, mouse events and pastes into bytes for the program in a terminal, and
 * turns the terminal's state into snapshots, plain text or a byte stream that rebuilds it. Program
 * output enters through feed(); responses() hands back the answers queued by then. The encoders
 * are pointed at terminal_ again before each use, because its current modes decide the bytes.
 * Damage is drained from the terminal in collect_damage() alone and kept twice, in stale_ for
 * screen() and in damage_ for take_damage(), so neither reader uses up the other's rows. The text
 * readers address lines by index from the oldest scrollback line and ignore the viewport.
 */
#include "terminal_engine/engine.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quorvel::terminal_engine {

namespace {

using vt::key::Key;

constexpr std::size_t kScrollback = 10'000'000;
// Compared with text.size(), so the limit counts bytes: exactly 1 MiB passes and one byte more is
// refused.
constexpr std::size_t kLargestDraft = 1'048'576;
// Caps the mouse reports or arrow keys of one wheel() call; a move of the viewport is not capped
// by it.
constexpr std::int32_t kMostWheelReports = 30;

// The provider numbering of the agent kinds.
constexpr unsigned char kCodex = 0, kGrok = 1, kClaude = 2, kAntigravity = 3;

Error from(const vt::Error& error) {
  return Error(error.text());
}

// Carries a result over to this layer's error type. An error keeps only its text, and a value is
// moved out rather than copied.
template <typename T>
Result<T> lift(vt::Result<T> r) {
  if (!r)
    return std::unexpected(from(r.error()));
  // A void result has no value to move out, so success is returned empty.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

Key physical_key(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    // Letters and digits are found by their distance from KeyA and Digit0, so those enumerators
    // must stay consecutive: "c" gives KeyA + 2. An uppercase letter matches nothing here and ends
    // as Unidentified.
    if (c >= 'a' && c <= 'z')
      return static_cast<Key>(static_cast<int>(Key::KeyA) + (c - 'a'));
    if (c >= '0' && c <= '9')
      return static_cast<Key>(static_cast<int>(Key::Digit0) + (c - '0'));
    switch (c) {
      case '`':
        return Key::Backquote;
      case '\\':
        return Key::Backslash;
      case '[':
        return Key::BracketLeft;
      case ']':
        return Key::BracketRight;
      case ',':
        return Key::Comma;
      case '=':
        return Key::Equal;
      case '-':
        return Key::Minus;
      case '.':
        return Key::Period;
      case '\'':
        return Key::Quote;
      case ';':
        return Key::Semicolon;
      case '/':
        return Key::Slash;
      default:
        return Key::Unidentified;
    }
  }
  // Built once, on the first call that gets here; the keys are views of string literals, which
  // outlive the map.
  static const std::unordered_map<std::string_view, Key> named = {
      {"backspace", Key::Backspace}, {"enter", Key::Enter},
      {"space", Key::Space},         {"tab", Key::Tab},
      {"delete", Key::Delete},       {"end", Key::End},
      {"escape", Key::Escape},       {"home", Key::Home},
      {"insert", Key::Insert},       {"pagedown", Key::PageDown},
      {"pageup", Key::PageUp},       {"down", Key::ArrowDown},
      {"left", Key::ArrowLeft},      {"right", Key::ArrowRight},
      {"up", Key::ArrowUp},
  };
  if (auto it = named.find(name); it != named.end())
    return it->second;
  // "f12" reads 1, then 1 * 10 + 2 = 12, and gives F1 + 11, so F1 to F12 must be consecutive too.
  // "f0" and "f13" fall out of the range and end as Unidentified.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9')
        return Key::Unidentified;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12)
      return static_cast<Key>(static_cast<int>(Key::F1) + n - 1);
  }
  return Key::Unidentified;
}

// Removes white space at the end only. The pointer arithmetic needs utf8::trim to return a view
// into the same buffer: for "  ab " the trimmed view starts at byte 2 and is 2 long, so the first
// 4 bytes are kept.
std::string_view rtrim(std::string_view text) {
  const auto trimmed = utf8::trim(text);
  if (trimmed.empty())
    return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
}

// Each cell without text becomes one space, spacers included, so a wide character is followed by a
// space here, unlike in replay() and line_text().
std::string row_text(const std::vector<Cell>& row) {
  std::string out;
  for (const auto& cell : row)
    out += cell.text.empty() ? std::string_view(" ") : cell.text;
  return out;
}

// Leading white space is skipped, so an indented box still counts; only the first character after
// it is compared.
bool starts_with_border(std::string_view text) {
  const auto t = utf8::trim_start(text);
  return t.starts_with("─") || t.starts_with("▀") || t.starts_with("▄");
}

bool blank(std::string_view text) {
  return utf8::trim(text).empty();
}

// Joins a cell's code points, a base character and what combines with it, and leaves out the C0
// controls, DEL and the C1 controls (127 to 159), so the text holds nothing a terminal would act
// on.
std::string cell_text(const vt::CellData& data) {
  std::string text;
  for (std::size_t k = 0; k < data.count; ++k) {
    const char32_t c = data.chars[k];
    if (c < 32 || (c >= 127 && c <= 159))
      continue;
    utf8::append(text, c);
  }
  return text;
}

Cell make_cell(const vt::render::RenderState::Cell& in, const vt::Colors& colors) {
  Cell cell;
  const auto& style = in.data.style;
  if (!style.invisible)
    cell.text = cell_text(in.data);
  cell.underline = style.underline;
  cell.fg_style = style.fg;
  cell.bg_style = style.bg;
  cell.underline_color = style.underline_color;
  cell.flags = {style.bold,    style.italic,    style.faint,         style.blink,
                style.inverse, style.invisible, style.strikethrough, style.overline};
  // An unset foreground means the terminal's default. It is resolved before the inverse test
  // because an inverse cell uses it as its background.
  const vt::Rgb f = in.fg.value_or(colors.foreground);
  if (!style.inverse) {
    cell.fg = f;
    cell.has_bg = in.bg.has_value();
    cell.bg = in.bg.value_or(vt::Rgb{});
  } else {
    // The colours are swapped here while flags.inverse stays set, so a painter must not swap them
    // again. A cell without a background of its own gets the default background as its text
    // colour, and has_bg is forced on because the swapped colour has to be painted.
    cell.fg = in.bg.value_or(colors.background);
    cell.bg = f;
    cell.has_bg = true;
  }
  cell.spacer = in.data.wide == vt::Wide::SpacerTail || in.data.wide == vt::Wide::SpacerHead;
  return cell;
}

// The SGR parameters that select `style` from a reset pen.
std::string sgr(const vt::Style& style) {
  // The leading 0 resets everything, so the sequence holds whatever pen came before it. Bold text
  // in palette colour 1 gives "\x1b[0;1;38;5;1m".
  std::string out = "\x1b[0";
  if (style.bold)
    out += ";1";
  if (style.faint)
    out += ";2";
  if (style.italic)
    out += ";3";
  if (style.underline == 1)
    out += ";4";
  if (style.underline == 2)
    out += ";21";
  // The styles from 3 up have no plain SGR number and go out as a subparameter of 4, such as
  // "4:3".
  if (style.underline >= 3)
    out += fmt::format(";4:{}", style.underline);
  if (style.blink)
    out += ";5";
  if (style.inverse)
    out += ";7";
  if (style.invisible)
    out += ";8";
  if (style.strikethrough)
    out += ";9";
  if (style.overline)
    out += ";53";
  // Kind 1 is a palette index and kind 2 a direct RGB value; any other kind adds nothing, which
  // leaves the default from the reset. The base is 38 for the text, 48 for the background and 58
  // for the underline.
  auto colour = [&](const vt::StyleColor& c, int base) {
    if (c.kind == 1)
      out += fmt::format(";{};5;{}", base, c.value[0]);
    if (c.kind == 2)
      out += fmt::format(";{};2;{};{};{}", base, c.value[0], c.value[1], c.value[2]);
  };
  colour(style.fg, 38);
  colour(style.bg, 48);
  colour(style.underline_color, 58);
  return out + "m";
}

// A cell without characters still shows when it has a background or is inverse, so restore() must
// not cut it from the end of a line.
bool cell_shows(const vt::CellData& c) {
  return c.count > 0 || c.style.bg.kind != 0 || c.style.inverse;
}

}  // namespace

Engine::Engine(vt::Terminal terminal) : terminal_(std::move(terminal)) {
  key_encoder_.set_options_from_terminal(terminal_);
  mouse_encoder_.set_options_from_terminal(terminal_);
}

Result<Engine> Engine::create() {
  // 80 by 24 is only the starting size; it holds until resize() is called.
  auto terminal = vt::Terminal::create({kScrollback, 80, 24});
  if (!terminal)
    return std::unexpected(from(terminal.error()));
  return Engine(std::move(*terminal));
}

void Engine::feed(std::string_view bytes) {
  terminal_.vt_write(bytes);
}

Result<> Engine::resize(std::uint16_t columns, std::uint16_t rows, std::uint32_t cell_width,
                        std::uint32_t cell_height) {
  return lift(terminal_.resize(columns, rows, cell_width, cell_height));
}

Result<> Engine::colors(vt::Rgb foreground, vt::Rgb background,
                        const std::optional<std::array<vt::Rgb, 16>>& ansi) {
  terminal_.set_default_fg_color(foreground);
  terminal_.set_default_bg_color(background);
  terminal_.set_default_cursor_color(foreground);
  // The palette is put back first, so that without `ansi` no colour of an earlier call stays in
  // force.
  terminal_.set_default_color_palette(std::nullopt);
  if (ansi) {
    // This gives the built-in table, so entries 16 to 255 keep their built-in values and only the
    // first 16 are replaced.
    auto palette = terminal_.default_color_palette();
    std::copy(ansi->begin(), ansi->end(), palette.begin());
    terminal_.set_default_color_palette(palette);
  }
  return {};
}

Result<std::string> Engine::key(const Keystroke& keystroke) {
  // key_event_ is reused from call to call, so each field has to be set again; one left out would
  // keep the value of the previous key.
  key_event_.set_action(keystroke.action);
  key_event_.set_key(physical_key(keystroke.key));
  std::uint16_t mods = 0;
  if (keystroke.shift)
    mods |= vt::key::kShift;
  if (keystroke.control)
    mods |= vt::key::kControl;
  if (keystroke.alt)
    mods |= vt::key::kAlt;
  if (keystroke.platform)
    mods |= vt::key::kSuper;
  key_event_.set_mods(mods);
  key_event_.set_consumed_mods(0);
  // The text typed wins when it is given. Otherwise a key of one character stands for its own
  // text, while a name such as "enter" must not be typed out and gets none.
  if (keystroke.text) {
    key_event_.set_utf8(*keystroke.text);
  } else if (utf8::length(keystroke.key) == 1) {
    key_event_.set_utf8(keystroke.key);
  } else {
    key_event_.set_utf8("");
  }
  std::size_t at = 0;
  key_event_.set_unshifted_codepoint(keystroke.key.empty() ? 0 : utf8::next(keystroke.key, at));
  // The encoder reaches the terminal through a pointer and an Engine can be moved, so it is bound
  // to this object's terminal_ before each use.
  key_encoder_.set_options_from_terminal(terminal_);
  std::string out;
  if (auto r = key_encoder_.encode_to_vec(key_event_, out); !r)
    return std::unexpected(from(r.error()));
  return out;
}

Result<std::string> Engine::text(std::string_view text) {
  key_event_.set_action(vt::key::Action::Press);
  // Without an identified key or modifiers neither encoding finds a key to name, so the text goes
  // out as it is, even while the program has key reporting on.
  key_event_.set_key(Key::Unidentified);
  key_event_.set_mods(0);
  key_event_.set_consumed_mods(0);
  key_event_.set_utf8(text);
  std::size_t at = 0;
  key_event_.set_unshifted_codepoint(text.empty() ? 0 : utf8::next(text, at));
  key_encoder_.set_options_from_terminal(terminal_);
  std::string out;
  if (auto r = key_encoder_.encode_to_vec(key_event_, out); !r)
    return std::unexpected(from(r.error()));
  return out;
}

Result<std::string> Engine::mouse(vt::mouse::Action action, std::uint8_t button,
                                  std::uint16_t modifiers, const vt::mouse::Size& size, float x,
                                  float y) {
  mouse_encoder_.set_options_from_terminal(terminal_);
  // The encoder needs the cell size and padding to turn x and y into a column and row, so they are
  // set before encoding.
  mouse_encoder_.set_size(size);
  // A button counts as held on a press or a motion that names one, but not on a release.
  mouse_encoder_.set_any_button_pressed(action != vt::mouse::Action::Release &&
                                        button != vt::mouse::kNoButton);
  mouse_event_.set_action(action);
  mouse_event_.set_button(button);
  mouse_event_.set_mods(modifiers);
  mouse_event_.set_position(x, y);
  std::string out;
  if (auto r = mouse_encoder_.encode_to_vec(mouse_event_, out); !r)
    return std::unexpected(from(r.error()));
  return out;
}

Result<std::string> Engine::wheel(std::int32_t lines, const vt::mouse::Size& size, float x,
                                  float y) {
  // A separate encoder and event keep the wheel's button and position out of the state that
  // mouse() works with.
  vt::mouse::Encoder encoder;
  vt::mouse::Event event;
  encoder.set_options_from_terminal(terminal_);
  encoder.set_size(size);
  event.set_action(vt::mouse::Action::Press);
  event.set_button(lines >= 1 ? 4 : 5);
  event.set_position(x, y);
  event.set_mods(0);
  std::string out;
  // Widened before the sign is changed, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  const std::int64_t magnitude = lines < 0 ? -static_cast<std::int64_t>(lines) : lines;
  const std::int64_t count = std::min<std::int64_t>(magnitude, kMostWheelReports);
  for (std::int64_t i = 0; i < count; ++i) {
    // The encoder appends to `out`, so the reports of all turns collect in one string. It adds
    // nothing while the program tracks no mouse, and the empty string then selects one of the two
    // ways below.
    if (auto r = encoder.encode_to_vec(event, out); !r)
      return std::unexpected(from(r.error()));
  }
  if (out.empty() && terminal_.alternate_screen()) {
    // A full-screen program without mouse reports (less, man) has no scrollback to move; it
    // scrolls with the arrow keys, as xterm's alternate-scroll mode sends them.
    vt::key::Event arrow;
    arrow.set_key(lines >= 1 ? Key::ArrowUp : Key::ArrowDown);
    key_encoder_.set_options_from_terminal(terminal_);
    for (std::int64_t i = 0; i < count; ++i) {
      if (auto r = key_encoder_.encode_to_vec(arrow, out); !r)
        return std::unexpected(from(r.error()));
    }
    return out;
  }
  if (out.empty()) {
    // A positive delta moves the viewport down, so the sign is turned: lines = 3 goes in as -3 and
    // shows three older lines.
    terminal_.scroll_viewport(vt::Terminal::Scroll::Delta, -static_cast<std::int64_t>(lines));
  }
  return out;
}

std::string Engine::paste(std::string_view text) {
  // Escape characters are dropped, so the pasted text cannot hold the end marker "\x1b[201~" and
  // close the bracket early.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\x1b')
      clean += c;
  }
  // A failed query counts as off, and the text then goes out unbracketed.
  const auto bracketed = terminal_.mode(2004);
  if (bracketed && *bracketed)
    return "\x1b[200~" + clean + "\x1b[201~";
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) {
    // Each line end becomes one carriage return, what the Enter key sends. The "\r" of a pair is
    // skipped and its "\n" turned: "a\r\nb\nc" gives "a\rb\rc".
    if (clean[i] == '\r' && i + 1 < clean.size() && clean[i + 1] == '\n')
      continue;
    out += clean[i] == '\n' ? '\r' : clean[i];
  }
  return out;
}

Result<std::string> Engine::draft_paste(agent::Provider kind, std::string_view text) {
  // The tests run from the cheapest to the one with an effect: agent_input_empty() scrolls the
  // viewport, so a draft refused for its size or the paste mode leaves the user's place alone.
  if (text.size() > kLargestDraft)
    return fail("The draft is too large to move to CLI.");
  const auto bracketed = terminal_.mode(2004);
  if (!bracketed || !*bracketed) {
    return fail("CLI is not ready for a draft yet. Your text is saved in Chat.");
  }
  if (!agent_input_empty(kind)) {
    return fail(
        "CLI already has a draft or another input open. Both drafts are preserved; your text is "
        "saved in Chat.");
  }
  return paste(text);
}

bool Engine::agent_input_empty(agent::Provider kind) {
  // The agent draws on the live screen, so a viewport scrolled back would show old rows and
  // perhaps an old prompt.
  terminal_.scroll_viewport(vt::Terminal::Scroll::Bottom);
  auto snapshot = screen();
  if (!snapshot || snapshot->rows.empty())
    return false;
  const auto& rows = snapshot->rows;
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows)
    texts.push_back(row_text(*row));
  // The subtraction cannot wrap, since a snapshot without rows has returned already.
  const std::size_t last = texts.size() - 1;
  const auto provider = static_cast<unsigned char>(kind);

  if (provider == kGrok) {
    // Searched from the bottom, so the lowest row that looks like the input line decides and older
    // ones above it do not count.
    for (std::size_t r = texts.size(); r-- > 0;) {
      auto t = utf8::trim(texts[r]);
      if (!t.starts_with("│"))
        continue;
      auto after_bar = utf8::trim_start(t.substr(std::string_view("│").size()));
      if (!after_bar.starts_with("❯"))
        continue;
      std::string_view rest = after_bar.substr(std::string_view("❯").size());
      rest = rtrim(rest);
      // The right border of the box belongs to the same row: "│ ❯      │" leaves spaces once the
      // bar is off, and nothing after the trim below.
      while (rest.ends_with("│"))
        rest.remove_suffix(std::string_view("│").size());
      rest = utf8::trim(rest);
      // The row must also lie between a top corner and a bottom corner. r is checked against both
      // ends before its neighbours are read.
      return rest.empty() && r != 0 && r != last &&
             utf8::trim_start(texts[r - 1]).starts_with("╭") &&
             utf8::trim_start(texts[r + 1]).starts_with("╰");
    }
    return false;
  }

  const std::string_view prompt = provider == kCodex ? "›" : provider == kClaude ? "❯" : ">";
  std::size_t r = texts.size();
  while (r-- > 0) {
    if (utf8::trim_start(texts[r]).starts_with(prompt))
      break;
  }
  // When no row has the prompt, the loop's last r-- takes r from 0 to the largest size_t, which
  // this test catches.
  if (r > last)
    return false;
  // prompt.size() is a length in bytes ("❯" takes 3), right for cutting the text but not for
  // counting columns.
  const std::string_view rest = utf8::trim(utf8::trim_start(texts[r]).substr(prompt.size()));

  // This agent is judged by its borders and by the hint below the box; the cursor is not looked
  // at.
  if (provider == kAntigravity) {
    if (!rest.empty() || r == 0 || !starts_with_border(texts[r - 1]) || r + 1 > last ||
        !starts_with_border(texts[r + 1])) {
      return false;
    }
    for (std::size_t below = r + 1; below <= last; ++below) {
      if (texts[below].find("? for shortcuts") != std::string::npos)
        return true;
    }
    return false;
  }

  // Cursor positions are columns, so the prompt is looked up again among the cells instead of
  // taking a byte offset in the text.
  const auto& cells = *rows[r];
  std::optional<std::size_t> prompt_column;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c].text == prompt) {
      prompt_column = c;
      break;
    }
  }
  // In an empty box the cursor stands right after the prompt and one space: a prompt in column 0
  // needs the cursor in column 2. A hidden cursor gives no answer and counts as not empty.
  if (!prompt_column || !snapshot->cursor || snapshot->cursor->row != r ||
      snapshot->cursor->column != *prompt_column + 2) {
    return false;
  }
  if (provider == kClaude) {
    if (r == 0 || r + 1 > last || !starts_with_border(texts[r - 1]) ||
        !starts_with_border(texts[r + 1])) {
      return false;
    }
    // A suggestion of the form Try "..." is a placeholder, not typed text, so the box still counts
    // as empty.
    return rest.empty() || (rest.size() >= 5 && rest.starts_with("Try \"") && rest.ends_with("\""));
  }
  if (provider != kCodex)
    return false;
  // The text after the prompt is allowed when it is all faint, which marks a placeholder; one
  // normal character means a draft. The search starts at the cursor because an empty box has its
  // text from there on.
  if (!rest.empty()) {
    for (std::size_t c = snapshot->cursor->column; c < cells.size(); ++c) {
      if (!blank(cells[c].text) && !cells[c].flags.faint)
        return false;
    }
  }
  return r + 1 <= last && blank(texts[r + 1]);
}

void Engine::collect_damage() {
  // This empties the terminal's own record, so both readers must get the rows from here or they
  // are lost.
  const vt::Damage damage = terminal_.take_damage();
  const std::uint16_t rows = terminal_.rows();
  // The index of the line at the top of the viewport: 100 lines of history with the viewport 10 up
  // give 90. The offset must not exceed the history, or the subtraction wraps.
  const std::size_t first = terminal_.scrollback_lines() - terminal_.viewport_offset();
  // The viewport moved over the history or the screen under it scrolled, so every row shows
  // another line; a viewport scrolled back (where a full history also drops its oldest line)
  // is read whole on any change.
  if (damage.all || first != first_line_ || terminal_.columns() != columns_ ||
      rows != rows_count_ || (terminal_.viewport_offset() > 0 && !damage.rows.empty())) {
    // Both flags are needed, as screen() and take_damage() clear theirs at different times.
    stale_all_ = damage_all_ = true;
    first_line_ = first;
    columns_ = terminal_.columns();
    rows_count_ = rows;
    return;
  }
  // The marks add up over several calls until their reader clears them.
  stale_.resize(rows);
  damage_.resize(rows);
  for (const std::uint16_t r : damage.rows) {
    if (r < rows) {
      stale_[r] = true;
      damage_[r] = true;
    }
  }
}

Result<Screen> Engine::screen() {
  // Damage is collected before the rows are read, so stale_ covers the state that render_ is about
  // to take.
  collect_damage();
  if (auto r = render_.update(terminal_); !r)
    return std::unexpected(from(r.error()));
  const vt::Colors colors = render_.colors();
  if (stale_all_) {
    // The rows start out as null pointers, and marking all of them stale makes the loop below fill
    // each one. If a read fails, the rows not reached stay stale and the next call reads them
    // again.
    rows_.assign(render_.rows(), Row());
    stale_.assign(render_.rows(), true);
    stale_all_ = false;
  }
  for (std::uint16_t r = 0; r < render_.rows(); ++r) {
    if (!stale_[r])
      continue;
    if (auto got = render_.row_cells(r, cells_); !got)
      return std::unexpected(from(got.error()));
    // A changed row gets a new vector instead of being edited, so a Screen handed out earlier
    // keeps what it showed, and unchanged rows are shared between snapshots.
    auto cells = std::make_shared<std::vector<Cell>>();
    cells->reserve(cells_.size());
    for (const auto& c : cells_)
      cells->push_back(make_cell(c, colors));
    rows_[r] = std::move(cells);
    stale_[r] = false;
  }
  render_.clean();
  Screen out;
  out.rows = rows_;
  // Screen::cursor stays empty when the program hides the cursor or the viewport has left it
  // behind; agent_input_empty() depends on that.
  if (render_.cursor_visible()) {
    if (auto at = render_.cursor_viewport())
      out.cursor = Cursor{at->column, at->row};
  }
  return out;
}

Damage Engine::take_damage() {
  collect_damage();
  Damage out;
  out.all = damage_all_;
  if (!out.all) {
    for (std::size_t r = 0; r < damage_.size(); ++r)
      if (damage_[r])
        out.rows.push_back(static_cast<std::uint16_t>(r));
  }
  // Only the view's marks are cleared; stale_ keeps its rows for the next screen().
  damage_.assign(rows_count_, false);
  damage_all_ = false;
  return out;
}

std::string Engine::responses() {
  std::string out;
  // events() empties the whole queue, so events of other kinds are taken along and dropped here.
  for (auto& event : terminal_.events()) {
    if (auto* write = std::get_if<vt::events::WritePty>(&event))
      out += write->bytes;
  }
  return out;
}

Result<std::vector<std::string>> Engine::replay(std::string_view recorded, std::uint16_t columns) {
  auto engine = create();
  if (!engine)
    return std::unexpected(engine.error());
  // Only the screen is read back, so the 2000 rows also bound the number of lines returned.
  if (auto r = engine->resize(std::max<std::uint16_t>(columns, 20), 2000, 8, 16); !r)
    return std::unexpected(r.error());
  engine->feed(recorded);
  auto snapshot = engine->screen();
  if (!snapshot)
    return std::unexpected(snapshot.error());
  std::size_t count = snapshot->rows.size();
  // The cursor's row counts from 0: row 4 gives 5 lines. The unused rows below it are left out.
  if (snapshot->cursor)
    count = std::min<std::size_t>(count, snapshot->cursor->row + 1u);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (std::size_t r = 0; r < count; ++r) {
    std::string line;
    for (const auto& cell : *snapshot->rows[r]) {
      // The second column of a wide character must not turn into a space in the text.
      if (cell.spacer)
        continue;
      line += cell.text.empty() ? std::string_view(" ") : cell.text;
    }
    lines.emplace_back(rtrim(line));
  }
  return lines;
}

// Indexes below scrollback_lines() are history, the ones after it the rows of the screen.
// Invisible text reads as spaces, so hidden input is not given away.
std::string Engine::line_text(std::size_t index, bool trim) {
  std::vector<vt::CellData> cells;
  terminal_.read_line(index, cells);
  std::string line;
  for (const auto& c : cells) {
    if (c.wide == vt::Wide::SpacerTail)
      continue;
    const std::string text = c.style.invisible ? std::string() : cell_text(c);
    line += text.empty() ? std::string_view(" ") : std::string_view(text);
  }
  return trim ? std::string(rtrim(line)) : line;
}

std::string Engine::read_screen() {
  // Starts at the live screen, wherever the viewport has been scrolled.
  const std::size_t first = terminal_.scrollback_lines();
  std::string out;
  for (std::uint16_t r = 0; r < terminal_.rows(); ++r) {
    if (r > 0)
      out += '\n';
    out += line_text(first + r, true);
  }
  return out;
}

std::string Engine::read_lines(std::size_t count) {
  const std::size_t history = terminal_.scrollback_lines();
  const std::size_t total = history + terminal_.rows();
  // The end is the cursor's row or the last line with text below it, found from the bottom:
  // only the lines handed out are read, however long the scrollback (agents poll this).
  std::size_t end = std::min(total, history + terminal_.cursor().row + 1);
  for (std::size_t i = total; i > end; --i) {
    if (!line_text(i - 1, true).empty()) {
      end = i;
      break;
    }
  }
  // With 100 lines of history, the cursor in row 3 and no text below it, `end` is 104, and a count
  // of 20 starts at 84. A count larger than `end` starts at the oldest line.
  const std::size_t start = end > count ? end - count : 0;
  std::string out;
  for (std::size_t i = start; i < end; ++i) {
    if (i > start)
      out += '\n';
    out += line_text(i, true);
  }
  return out;
}

std::string Engine::restore(std::size_t history) {
  auto& t = terminal_;
  // Starts with a full reset. The literal is split because "c" is a hex digit and would otherwise
  // become part of the \x1b escape.
  std::string out =
      "\x1b"
      "c";
  std::vector<vt::CellData> cells;
  // A wrapped line goes out whole and without a line end, so that it wraps again in the copy
  // and can be re-wrapped there. Gives whether it did.
  auto emit_line = [&](std::size_t index, bool primary) {
    t.read_line(index, cells, primary);
    const bool wrapped = t.line_wrapped(index, primary);
    std::size_t used = cells.size();
    // Empty cells at the end are cut, but not from a wrapped line: it has to fill the full width
    // for the copy to wrap at the same place.
    while (!wrapped && used > 0 && !cell_shows(cells[used - 1]))
      --used;
    const vt::Style plain;
    vt::Style pen;
    for (std::size_t c = 0; c < used; ++c) {
      const auto& cell = cells[c];
      if (cell.wide == vt::Wide::SpacerTail)
        continue;
      // A pen change is written only where the style differs from the cell before, which keeps the
      // stream short.
      if (pen != cell.style) {
        out += sgr(cell.style);
        pen = cell.style;
      }
      if (cell.count == 0) {
        out += ' ';
        continue;
      }
      for (std::size_t k = 0; k < cell.count; ++k)
        utf8::append(out, cell.chars[k]);
    }
    // The next line starts from a plain pen again, and the line end must not be sent with this
    // line's colours in force.
    if (pen != plain)
      out += "\x1b[0m";
    return wrapped;
  };
  const std::size_t scrolled = t.scrollback_lines();
  // With 500 lines of history and `history` 200 this is 300; asking for more than there is starts
  // at 0.
  const std::size_t first = scrolled - std::min(history, scrolled);
  const bool alternate = t.alternate_screen();
  const vt::Terminal::Modes modes = t.modes();
  for (std::size_t i = first; i < scrolled; ++i) {
    if (!emit_line(i, true))
      out += "\r\n";
  }
  // The main screen, then the alternate one on top when it shows.
  for (std::uint16_t r = 0; r < t.rows(); ++r) {
    // No line end follows the last row, since it would scroll the copy's screen up by one line.
    if (!emit_line(scrolled + r, true) && r + 1 < t.rows())
      out += "\r\n";
  }
  // The flags are kept for each screen, so the main screen's are set before the switch to the
  // alternate one.
  if (modes.keyboard[0] != 0)
    out += fmt::format("\x1b[={};1u", modes.keyboard[0]);
  if (alternate) {
    // Each row is addressed by its own position, so the wrap result of emit_line() is not needed
    // here.
    out += "\x1b[?1049h\x1b[H";
    for (std::uint16_t r = 0; r < t.rows(); ++r) {
      out += fmt::format("\x1b[{};1H", r + 1);
      emit_line(scrolled + r, false);
    }
    if (modes.keyboard[1] != 0)
      out += fmt::format("\x1b[={};1u", modes.keyboard[1]);
  }
  // Tab stops, where the program moved them.
  std::vector<bool> usual(modes.tab_stops.size());
  for (std::size_t c = 0; c < usual.size(); ++c)
    usual[c] = c % 8 == 0;
  // Setting stops moves the cursor, so this has to come before the cursor is placed. The usual
  // stops are at columns 0, 8, 16 and so on.
  if (modes.tab_stops != usual) {
    out += "\x1b[3g";
    for (std::size_t c = 0; c < modes.tab_stops.size(); ++c) {
      if (modes.tab_stops[c])
        out += fmt::format("\x1b[1;{}H\x1bH", c + 1);
    }
  }
  int region_top = 0;
  // A reply such as "5;20r" is the body of the sequence that sets it, so it goes back behind
  // "\x1b[". Setting a region moves the cursor home, another reason to place the cursor later.
  if (auto region = t.setting("r"); region && region->ends_with('r')) {
    const std::string full = fmt::format("1;{}r", t.rows());
    if (*region != full)
      out += "\x1b[" + *region;
    // atoi stops at the semicolon: "5;20r" reads 5 and gives the top row 4, counted from 0.
    region_top = std::max(std::atoi(region->c_str()) - 1, 0);
  }
  const auto at = t.cursor();
  // Origin mode homes the cursor and counts rows from the top of the scroll region.
  if (modes.origin)
    out += "\x1b[?6h";
  // With origin mode on and a region top of 4, the cursor in row 10 goes out as 10 + 1 - 4 = 7.
  out += fmt::format("\x1b[{};{}H", at.row + 1 - (modes.origin ? region_top : 0), at.column + 1);
  if (auto pen = t.setting("m"); pen && pen->ends_with('m')) {
    // Fonts 10 to 17 stand for the bits the binding adds; a viewer gets their own SGR codes.
    std::vector<std::string> parts;
    std::string_view rest(*pen);
    rest.remove_suffix(1);
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      parts.emplace_back(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    std::string params;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const std::string& p = parts[k];
      // The numbers of an extended colour are copied along with it, four more for "2;r;g;b" and
      // two for "5;n"; otherwise a colour value of 12 would be read as a font.
      if (p == "38" || p == "48") {
        const std::size_t extra = k + 1 < parts.size() && parts[k + 1] == "2" ? 4 : 2;
        for (std::size_t e = 0; e <= extra && k + e < parts.size(); ++e)
          params += ";" + parts[k + e];
        k += extra;
        continue;
      }
      // "13" holds bits 1 and 2 and becomes ";2;8", faint and invisible; "10" has none and adds
      // nothing.
      if (p.size() == 2 && p[0] == '1' && p[1] >= '0' && p[1] <= '7') {
        const int bits = p[1] - '0';
        if (bits & 1)
          params += ";2";
        if (bits & 2)
          params += ";8";
        if (bits & 4)
          params += ";53";
        continue;
      }
      if (!p.empty() && p != "0")
        params += ";" + p;
    }
    // Sent after the cells, which left the pen plain, so that the program's next output has the
    // right style.
    out += "\x1b[0" + params + "m";
  }
  for (std::uint16_t mode : {1, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 2004}) {
    if (auto on = t.mode(mode); on && *on)
      out += fmt::format("\x1b[?{}h", mode);
  }
  // Modes 2027 and 7 are taken as on in a fresh terminal, so only an off is sent.
  if (auto clusters = t.mode(2027); clusters && !*clusters)
    out += "\x1b[?2027l";
  // Wrapping may be turned off only after the text, because the wrapped lines above rely on it.
  if (auto wrap = t.mode(7); wrap && !*wrap)
    out += "\x1b[?7l";
  // Insert mode also waits until the text is out, as it would push the cells already drawn to the
  // right.
  if (modes.insert)
    out += "\x1b[4h";
  if (modes.newline)
    out += "\x1b[20h";
  if (modes.keypad_application)
    out += "\x1b=";
  if (modes.cursor_style != 0)
    out += fmt::format("\x1b[{} q", modes.cursor_style);
  if (!t.cursor_visible())
    out += "\x1b[?25l";
  // A title that is not valid UTF-8 comes back as an error and is left out.
  if (auto title = t.title(); title && !title->empty())
    out += "\x1b]2;" + *title + "\x1b\\";
  return out;
}

}  // namespace quorvel::terminal_engine
