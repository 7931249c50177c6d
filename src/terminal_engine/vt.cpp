#include "terminal_engine/vt.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <utility>

#include <fmt/format.h>
#include <vterm.h>

#include "base/utf8.h"

namespace quorvel::vt {

namespace {

constexpr char kEsc = '\x1b';
// Spacer tail: the second half of a wide character, as libvterm marks it.
constexpr std::uint32_t kTail = 0xffffffffu;
// A control sequence longer than this is passed to the library without a look.
constexpr std::size_t kLongestSequence = 512;
constexpr std::size_t kLongestString = 1 << 20;

// Faint, invisible and overline live in the cell's font number, which libvterm keeps per cell
// but nothing else uses: font 10 + bits selects the bits (SGR 10 is the primary font, bits 0).
constexpr int kFaint = 1, kInvisible = 2, kOverline = 4;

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
  for (int i = 0; i < 216; ++i) {
    p[16 + i] = {steps[i / 36], steps[(i / 6) % 6], steps[i % 6]};
  }
  for (int i = 0; i < 24; ++i) {
    const auto v = static_cast<std::uint8_t>(8 + 10 * i);
    p[232 + i] = {v, v, v};
  }
  return p;
}

const std::array<Rgb, 256>& builtin_palette() {
  static const std::array<Rgb, 256> palette = xterm_palette();
  return palette;
}

constexpr Rgb kDefaultFg{0xff, 0xff, 0xff};
constexpr Rgb kDefaultBg{0x00, 0x00, 0x00};

// One scrollback cell: 16 bytes, so the budget holds a useful number of lines.
struct StoredCell {
  char32_t ch = 0;
  VTermColor fg{}, bg{};
  std::uint16_t attrs = 0;
  std::uint8_t width = 1;
  std::uint8_t combined = 0;  // 1 when `Line::marks` holds further code points for it
};
static_assert(sizeof(StoredCell) == 16);

struct Line {
  std::vector<StoredCell> cells;
  std::vector<std::pair<std::uint16_t, std::array<char32_t, 5>>> marks;
  std::size_t bytes() const {
    return sizeof(Line) + cells.capacity() * sizeof(StoredCell) +
           marks.capacity() * sizeof(marks[0]);
  }
};

std::uint16_t pack(const VTermScreenCellAttrs& a) {
  return static_cast<std::uint16_t>(a.bold | (a.underline << 1) | (a.italic << 3) | (a.blink << 4) |
                                    (a.reverse << 5) | (a.strike << 6) | (a.font << 7));
}

VTermScreenCellAttrs unpack(std::uint16_t v) {
  VTermScreenCellAttrs a{};
  a.bold = v & 1;
  a.underline = (v >> 1) & 3;
  a.italic = (v >> 3) & 1;
  a.blink = (v >> 4) & 1;
  a.reverse = (v >> 5) & 1;
  a.strike = (v >> 6) & 1;
  a.font = (v >> 7) & 15;
  return a;
}

StyleColor style_color(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
    return {};
  if (VTERM_COLOR_IS_INDEXED(&c))
    return {1, {c.indexed.idx, 0, 0}};
  return {2, {c.rgb.red, c.rgb.green, c.rgb.blue}};
}

Style style_of(const VTermScreenCellAttrs& a, const VTermColor& fg, const VTermColor& bg) {
  Style s;
  s.underline = static_cast<std::uint8_t>(a.underline);
  s.fg = style_color(fg, true);
  s.bg = style_color(bg, false);
  s.bold = a.bold;
  s.italic = a.italic;
  s.blink = a.blink;
  s.inverse = a.reverse;
  s.strikethrough = a.strike;
  // Fonts 1..7 carry the bits this binding adds (see kFaint).
  const int bits = a.font & 7;
  s.faint = bits & kFaint;
  s.invisible = bits & kInvisible;
  s.overline = bits & kOverline;
  return s;
}

bool parse_number(std::string_view text, long& out) {
  if (text.empty()) {
    out = 0;
    return true;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

std::string color_report(const Rgb& c) {
  return fmt::format("rgb:{:02x}{:02x}/{:02x}{:02x}/{:02x}{:02x}", c.r, c.r, c.g, c.g, c.b, c.b);
}

std::string base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0)
      continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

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
  return "invalid value";
}

struct Terminal::Impl {
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  VTermScreen* screen = nullptr;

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

  Rgb default_fg = kDefaultFg, default_bg = kDefaultBg;
  std::optional<Rgb> cursor_color;
  std::array<Rgb, 256> palette = builtin_palette();

  bool cursor_visible = true;
  bool altscreen = false;
  int mouse_mode = VTERM_PROP_MOUSE_NONE;
  std::string title, pwd;

  std::deque<Line> scrollback;
  std::size_t scrollback_bytes = 0;
  std::size_t scrollback_limit = 0;
  std::size_t viewport_offset = 0;
  std::uint64_t generation = 1;

  // The stream filter: bytes held back until a sequence is complete, and whether the library is
  // inside a control string (OSC, DCS, APC, PM, SOS), where it cannot be asked anything.
  std::string pending;
  bool in_string = false;
  bool extra_bits_used = false;

  ~Impl() {
    if (vt != nullptr)
      vterm_free(vt);
  }

  template <typename T>
  void record(T&& event) {
    events.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(event));
  }

  void output(std::string_view bytes) {
    if (capture != nullptr) {
      capture->append(bytes);
      return;
    }
    if (!events.empty()) {
      if (auto* last = std::get_if<events::WritePty>(&events.back())) {
        last->bytes.append(bytes);
        return;
      }
    }
    record(events::WritePty{std::string(bytes)});
  }

  void library_write(std::string_view bytes) {
    if (!bytes.empty())
      vterm_input_write(vt, bytes.data(), bytes.size());
  }

  // --- scrollback ---

  void push_line(int cols, const VTermScreenCell* cells) {
    int used = cols;
    while (used > 0) {
      const auto& c = cells[used - 1];
      if (c.chars[0] != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&c.bg) || c.attrs.reverse)
        break;
      --used;
    }
    Line line;
    line.cells.reserve(static_cast<std::size_t>(used));
    for (int i = 0; i < used; ++i) {
      const auto& c = cells[i];
      StoredCell s;
      s.ch = c.chars[0];
      s.fg = c.fg;
      s.bg = c.bg;
      s.attrs = pack(c.attrs);
      s.width = static_cast<std::uint8_t>(c.width);
      if (c.chars[0] != 0 && c.chars[0] != kTail && c.chars[1] != 0) {
        std::array<char32_t, 5> rest{};
        for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] != 0; ++k)
          rest[k - 1] = c.chars[k];
        line.marks.emplace_back(static_cast<std::uint16_t>(i), rest);
        s.combined = 1;
      }
      line.cells.push_back(s);
    }
    scrollback_bytes += line.bytes();
    scrollback.push_back(std::move(line));
    if (viewport_offset > 0)
      ++viewport_offset;
    while (scrollback_bytes > scrollback_limit && !scrollback.empty()) {
      scrollback_bytes -= scrollback.front().bytes();
      scrollback.pop_front();
    }
    viewport_offset = std::min(viewport_offset, scrollback.size());
  }

  bool pop_line(int cols, VTermScreenCell* cells) {
    if (scrollback.empty())
      return false;
    Line line = std::move(scrollback.back());
    scrollback.pop_back();
    scrollback_bytes -= line.bytes();
    viewport_offset = std::min(viewport_offset, scrollback.size());
    VTermColor fg, bg;
    vterm_state_get_default_colors(state, &fg, &bg);
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell& c = cells[i];
      c = VTermScreenCell{};
      if (static_cast<std::size_t>(i) < line.cells.size()) {
        const auto& s = line.cells[static_cast<std::size_t>(i)];
        c.chars[0] = s.ch;
        c.width = static_cast<char>(s.width);
        c.attrs = unpack(s.attrs);
        c.fg = s.fg;
        c.bg = s.bg;
        if (s.combined) {
          for (const auto& [col, rest] : line.marks) {
            if (col != i)
              continue;
            for (int k = 0; k < 5 && rest[static_cast<std::size_t>(k)] != 0; ++k)
              c.chars[k + 1] = rest[static_cast<std::size_t>(k)];
          }
        }
      } else {
        c.width = 1;
        c.fg = fg;
        c.bg = bg;
      }
    }
    return true;
  }

  // --- callbacks ---

  static int cb_settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto& self = *static_cast<Impl*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        self.cursor_visible = value->boolean;
        break;
      case VTERM_PROP_ALTSCREEN:
        self.altscreen = value->boolean;
        self.viewport_offset = 0;
        break;
      case VTERM_PROP_MOUSE:
        self.mouse_mode = value->number;
        break;
      case VTERM_PROP_TITLE:
        self.title = value->string != nullptr ? value->string : "";
        self.record(events::TitleChanged{utf8::lossy(self.title)});
        break;
      default:
        break;
    }
    return 1;
  }

  static int cb_bell(void* user) {
    static_cast<Impl*>(user)->record(events::Bell{});
    return 1;
  }

  static int cb_pushline(int cols, const VTermScreenCell* cells, void* user) {
    static_cast<Impl*>(user)->push_line(cols, cells);
    return 1;
  }

  static int cb_popline(int cols, VTermScreenCell* cells, void* user) {
    return static_cast<Impl*>(user)->pop_line(cols, cells) ? 1 : 0;
  }

  static void cb_output(const char* bytes, std::size_t length, void* user) {
    static_cast<Impl*>(user)->output(std::string_view(bytes != nullptr ? bytes : "", length));
  }

  static int cb_control(unsigned char control, void* user) {
    auto& self = *static_cast<Impl*>(user);
    if (control == 0x05 && self.enquiry)
      self.output(*self.enquiry);
    return 1;
  }

  static int cb_csi(const char* leader, const long args[], int argcount, const char* intermed,
                    char command, void* user) {
    auto& self = *static_cast<Impl*>(user);
    const bool plain =
        (leader == nullptr || *leader == 0) && (intermed == nullptr || *intermed == 0);
    if (command == 't' && plain && argcount >= 1 && self.size && self.size_reports) {
      const auto& s = *self.size;
      switch (CSI_ARG(args[0])) {
        case 14:
          self.output(
              fmt::format("\x1b[4;{};{}t", s.rows * s.cell_height, s.columns * s.cell_width));
          break;
        case 16:
          self.output(fmt::format("\x1b[6;{};{}t", s.cell_height, s.cell_width));
          break;
        case 18:
          self.output(fmt::format("\x1b[8;{};{}t", s.rows, s.columns));
          break;
        default:
          break;
      }
    }
    if (command == 'q' && leader != nullptr && std::string_view(leader) == ">" && self.xtversion) {
      self.output(fmt::format("\x1bP>|{}\x1b\\", *self.xtversion));
    }
    if (command == 'n' && leader != nullptr && std::string_view(leader) == "?" && argcount >= 1 &&
        CSI_ARG(args[0]) == 996 && self.color_scheme) {
      self.output(fmt::format("\x1b[?997;{}n", *self.color_scheme == 0 ? 1 : 2));
    }
    return 1;
  }

  static int cb_osc(const char* command, std::size_t length, void* user) {
    static_cast<Impl*>(user)->osc(std::string_view(command, length));
    return 1;
  }

  void osc(std::string_view text) {
    const auto semi = text.find(';');
    long number = 0;
    if (!parse_number(text.substr(0, semi), number))
      return;
    const std::string_view rest = semi == std::string_view::npos ? "" : text.substr(semi + 1);
    switch (number) {
      case 4: {
        auto parts = split(rest, ';');
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
          long index = 0;
          if (parts[i + 1] != "?" || !parse_number(parts[i], index) || index < 0 || index > 255)
            continue;
          output(fmt::format("\x1b]4;{};{}\x1b\\", index,
                             color_report(palette[static_cast<std::size_t>(index)])));
        }
        break;
      }
      case 10:
      case 11:
      case 12: {
        // One query may ask for several colours in a row ("10;?;?").
        long which = number;
        for (auto part : split(rest, ';')) {
          if (part == "?" && which <= 12) {
            const Rgb c = which == 10   ? default_fg
                          : which == 11 ? default_bg
                                        : cursor_color.value_or(default_fg);
            output(fmt::format("\x1b]{};{}\x1b\\", which, color_report(c)));
          }
          ++which;
        }
        break;
      }
      case 7:
        pwd = std::string(rest);
        record(events::PwdChanged{utf8::lossy(pwd)});
        break;
      case 52: {
        const auto at = rest.find(';');
        if (at == std::string_view::npos)
          break;
        const auto selector = rest.substr(0, at);
        const auto data = rest.substr(at + 1);
        if (data == "?" || clipboard_refused)
          break;  // reading the clipboard is never offered
        std::uint8_t clipboard = 0;
        if (selector.find('s') != std::string_view::npos)
          clipboard = 1;
        if (selector.find('p') != std::string_view::npos)
          clipboard = 2;
        std::string decoded = base64_decode(data);
        events::ClipboardWrite write;
        write.clipboard = clipboard;
        write.text = utf8::lossy(decoded);
        write.contents.push_back({"text/plain", std::move(decoded)});
        record(std::move(write));
        break;
      }
      case 9: {
        if (rest.starts_with("4;")) {
          auto parts = split(rest.substr(2), ';');
          long st = 0, pct = -1;
          if (!parse_number(parts[0], st))
            break;
          if (parts.size() > 1 && !parse_number(parts[1], pct))
            pct = -1;
          events::ProgressReport report;
          report.state = st >= 0 && st <= 4 ? static_cast<std::uint8_t>(st) : 0;
          if (pct >= 0)
            report.percentage = static_cast<std::uint8_t>(std::min(pct, 100L));
          record(report);
        } else {
          record(events::DesktopNotification{"", utf8::lossy(rest)});
        }
        break;
      }
      case 777: {
        auto parts = split(rest, ';');
        if (parts.size() >= 2 && parts[0] == "notify") {
          record(events::DesktopNotification{utf8::lossy(parts[1]),
                                             parts.size() > 2 ? utf8::lossy(parts[2]) : ""});
        }
        break;
      }
      default:
        break;
    }
  }

  // --- the stream filter ---

  void answer_device_attributes(char leader) {
    if (!device_attributes)
      return;
    const auto& da = *device_attributes;
    if (leader == 0) {
      std::string reply = fmt::format("\x1b[?{}", da.conformance);
      for (int f : da.features)
        reply += fmt::format(";{}", f);
      output(reply + "c");
    } else if (leader == '>') {
      output(fmt::format("\x1b[>{};{};{}c", da.device_type, da.firmware, da.rom));
    } else if (leader == '=') {
      output(fmt::format("\x1bP!|{:08X}\x1b\\", da.unit_id));
    }
  }

  // Rewrites one SGR parameter list for the library: the attributes it lacks become font bits,
  // and an underline colour (which it would misread as blink and other attributes) is dropped.
  // Gives nothing when the list can go to the library as it is.
  std::optional<std::string> rewrite_sgr(std::string_view params, const char* before,
                                         const char* sequence_start) {
    auto list = split(params, ';');
    bool touch = false;
    for (std::size_t k = 0; k < list.size(); ++k) {
      long v = 0;
      auto sub = split(list[k], ':');
      if (!parse_number(sub[0], v))
        return std::nullopt;
      if (sub.size() > 1) {
        if (v == 58 || (v == 4 && sub.size() == 2 && (sub[1] == "4" || sub[1] == "5")))
          touch = true;
        continue;
      }
      if (v == 38 || v == 48) {
        if (k + 1 < list.size() && list[k + 1] == "5")
          k += 2;
        else if (k + 1 < list.size() && list[k + 1] == "2")
          k += 4;
        continue;
      }
      if (v == 2 || v == 8 || v == 28 || v == 53 || v == 55 || v == 58 || v == 59 ||
          (v >= 10 && v <= 19) || (v == 22 && extra_bits_used)) {
        touch = true;
      }
    }
    if (!touch)
      return std::nullopt;

    // Bring the library up to this point, so its pen holds the bits set so far.
    library_write(std::string_view(before, static_cast<std::size_t>(sequence_start - before)));
    VTermValue font{};
    vterm_state_get_penattr(state, VTERM_ATTR_FONT, &font);
    int bits = font.number & 7;
    int library_bits = bits;
    std::vector<std::string> out;
    for (std::size_t k = 0; k < list.size(); ++k) {
      long v = 0;
      auto sub = split(list[k], ':');
      parse_number(sub[0], v);
      if (sub.size() > 1) {
        if (v == 58)
          continue;
        if (v == 4 && sub.size() == 2 && (sub[1] == "4" || sub[1] == "5")) {
          out.emplace_back("4");
          continue;
        }
        out.emplace_back(list[k]);
        continue;
      }
      auto take_colour = [&](bool keep) {
        std::size_t extra = 0;
        if (k + 1 < list.size() && list[k + 1] == "5")
          extra = 2;
        else if (k + 1 < list.size() && list[k + 1] == "2")
          extra = 4;
        for (std::size_t e = 0; e <= extra && k + e < list.size(); ++e) {
          if (keep)
            out.emplace_back(list[k + e]);
        }
        k += extra;
      };
      switch (v) {
        case 0:
          bits = 0;
          library_bits = 0;
          out.emplace_back(list[k]);
          break;
        case 2:
          bits |= kFaint;
          break;
        case 22:
          bits &= ~kFaint;
          out.emplace_back("22");
          break;
        case 8:
          bits |= kInvisible;
          break;
        case 28:
          bits &= ~kInvisible;
          break;
        case 53:
          bits |= kOverline;
          break;
        case 55:
          bits &= ~kOverline;
          break;
        case 38:
        case 48:
          take_colour(true);
          break;
        case 58:
          take_colour(false);
          break;
        case 59:
          break;
        default:
          if (v >= 10 && v <= 19)
            break;
          out.emplace_back(list[k]);
          break;
      }
    }
    if (bits != library_bits) {
      out.push_back(std::to_string(10 + bits));
      if (bits != 0)
        extra_bits_used = true;
    }
    std::string rewritten;
    if (out.empty())
      return rewritten;  // nothing left: the sequence is dropped
    rewritten = "\x1b[";
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (k > 0)
        rewritten += ';';
      rewritten += out[k];
    }
    rewritten += 'm';
    return rewritten;
  }

  // Length of an incomplete UTF-8 sequence at the end of `data`, which is held back so the
  // library is never left in the middle of a character.
  static std::size_t partial_utf8_tail(std::string_view data) {
    const std::size_t n = data.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
      const auto c = static_cast<unsigned char>(data[n - back]);
      if ((c & 0xc0) == 0x80)
        continue;
      std::size_t need = 0;
      if ((c & 0xe0) == 0xc0)
        need = 2;
      else if ((c & 0xf0) == 0xe0)
        need = 3;
      else if ((c & 0xf8) == 0xf0)
        need = 4;
      return need > back ? back : 0;
    }
    return 0;
  }

  void write(std::string_view input) {
    std::string joined;
    std::string_view data = input;
    if (!pending.empty()) {
      joined = std::move(pending);
      pending.clear();
      joined.append(input);
      data = joined;
    }
    const char* base = data.data();
    const std::size_t n = data.size();
    std::size_t i = 0;
    std::size_t flushed = 0;
    std::size_t hold = n;  // bytes from here on wait for the next write
    while (i < n) {
      if (in_string) {
        const char* p = base + i;
        const char* end = base + n;
        while (p < end && *p != '\x07' && *p != kEsc && *p != '\x18' && *p != '\x1a')
          ++p;
        if (p == end) {
          i = n;
          break;
        }
        i = static_cast<std::size_t>(p - base);
        if (*p != kEsc) {
          ++i;
          in_string = false;
          continue;
        }
        if (i + 1 >= n) {
          hold = i;
          break;
        }
        in_string = false;
        if (base[i + 1] == '\\')
          i += 2;
        continue;
      }
      const void* found = std::memchr(base + i, kEsc, n - i);
      if (found == nullptr) {
        i = n;
        break;
      }
      i = static_cast<std::size_t>(static_cast<const char*>(found) - base);
      if (i + 1 >= n) {
        hold = i;
        break;
      }
      const char c = base[i + 1];
      if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
        // libvterm loses a control string that arrives in two writes, so each one is held
        // back until its terminator is here (up to a limit, past which it flows as it comes).
        std::size_t j = i + 2;
        bool ended = false;
        while (j < n) {
          const char b = base[j];
          if (b == '\x07' || b == '\x18' || b == '\x1a') {
            ended = true;
            ++j;
            break;
          }
          if (b == kEsc) {
            if (j + 1 >= n)
              break;
            ended = true;
            // ST ends the string; any other escape ends it and starts a sequence of its own.
            if (base[j + 1] == '\\')
              j += 2;
            break;
          }
          ++j;
        }
        if (ended) {
          i = j;
          continue;
        }
        if (n - i > kLongestString) {
          in_string = true;
          i += 2;
          continue;
        }
        hold = i;
        break;
      }
      if (c >= 0x20 && c <= 0x2f) {
        // ESC, intermediates, final: kept whole so the library never stops inside one.
        std::size_t j = i + 1;
        while (j < n && base[j] >= 0x20 && base[j] <= 0x2f)
          ++j;
        if (j >= n) {
          hold = i;
          break;
        }
        i = j + 1;
        continue;
      }
      if (c != '[') {
        i += 2;
        continue;
      }
      // A control sequence: leader, parameters, intermediates, final byte.
      std::size_t j = i + 2;
      char leader = 0;
      if (j < n && base[j] >= 0x3c && base[j] <= 0x3f)
        leader = base[j++];
      const std::size_t params_start = j;
      while (j < n && base[j] >= 0x30 && base[j] <= 0x3f)
        ++j;
      const std::size_t params_end = j;
      while (j < n && base[j] >= 0x20 && base[j] <= 0x2f)
        ++j;
      if (j >= n) {
        if (n - i > kLongestSequence) {
          i += 2;
          continue;
        }
        hold = i;
        break;
      }
      const auto final_byte = static_cast<unsigned char>(base[j]);
      if (final_byte < 0x40 || final_byte > 0x7e) {
        i += 2;  // a control inside the sequence: the library executes it as it comes
        continue;
      }
      const bool no_intermediates = params_end == j;
      const std::string_view params(base + params_start, params_end - params_start);
      if (final_byte == 'm' && leader == 0 && no_intermediates) {
        auto rewritten = rewrite_sgr(params, base + flushed, base + i);
        if (rewritten) {
          // rewrite_sgr wrote everything before the sequence.
          library_write(*rewritten);
          flushed = i = j + 1;
          continue;
        }
      } else if (final_byte == 'c' && no_intermediates &&
                 (leader == 0 || leader == '>' || leader == '=') &&
                 (params.empty() || params == "0")) {
        library_write(std::string_view(base + flushed, i - flushed));
        answer_device_attributes(leader);
        flushed = i = j + 1;
        continue;
      }
      i = j + 1;
    }
    if (hold == n && !in_string)
      hold = n - partial_utf8_tail(data.substr(flushed));
    if (hold < flushed)
      hold = flushed;
    library_write(std::string_view(base + flushed, hold - flushed));
    pending.assign(base + hold, n - hold);
  }

  // The library is between sequences and characters, so a query can be put to it.
  bool can_ask() const { return !in_string; }

  std::string ask(std::string_view query) {
    std::string reply;
    capture = &reply;
    library_write(query);
    capture = nullptr;
    return reply;
  }

  void read_line(std::size_t index, std::vector<CellData>& out) const {
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    out.assign(static_cast<std::size_t>(cols), CellData{});
    VTermColor dfg, dbg;
    vterm_state_get_default_colors(state, &dfg, &dbg);
    const Style blank = style_of(VTermScreenCellAttrs{}, dfg, dbg);
    if (index < scrollback.size()) {
      const Line& line = scrollback[index];
      for (std::size_t col = 0; col < out.size(); ++col) {
        CellData& cell = out[col];
        if (col >= line.cells.size()) {
          cell.style = blank;
          continue;
        }
        const StoredCell& s = line.cells[col];
        cell.style = style_of(unpack(s.attrs), s.fg, s.bg);
        if (s.ch == kTail) {
          cell.wide = Wide::SpacerTail;
          continue;
        }
        cell.wide = s.width == 2 ? Wide::Wide : Wide::Narrow;
        if (s.ch == 0)
          continue;
        cell.chars[0] = s.ch;
        cell.count = 1;
        if (s.combined) {
          for (const auto& [at, rest] : line.marks) {
            if (at != col)
              continue;
            for (char32_t m : rest) {
              if (m == 0)
                break;
              cell.chars[cell.count++] = m;
            }
          }
        }
      }
      return;
    }
    const int row = static_cast<int>(index - scrollback.size());
    for (int col = 0; col < cols; ++col) {
      VTermScreenCell c;
      CellData& cell = out[static_cast<std::size_t>(col)];
      if (row >= rows || !vterm_screen_get_cell(screen, VTermPos{row, col}, &c)) {
        cell.style = blank;
        continue;
      }
      cell.style = style_of(c.attrs, c.fg, c.bg);
      if (c.chars[0] == kTail) {
        cell.wide = Wide::SpacerTail;
        continue;
      }
      cell.wide = c.width == 2 ? Wide::Wide : Wide::Narrow;
      for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] != 0; ++k) {
        cell.chars[static_cast<std::size_t>(k)] = c.chars[k];
        cell.count = static_cast<std::uint8_t>(k + 1);
      }
    }
  }

  std::optional<Rgb> resolve(const StyleColor& color) const {
    switch (color.kind) {
      case 1:
        return palette[color.value[0]];
      case 2:
        return Rgb{color.value[0], color.value[1], color.value[2]};
      default:
        return std::nullopt;
    }
  }
};

namespace {

const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,
    nullptr,
    nullptr,
    &Terminal::Impl::cb_settermprop,
    &Terminal::Impl::cb_bell,
    nullptr,
    &Terminal::Impl::cb_pushline,
    &Terminal::Impl::cb_popline,
};

const VTermParserCallbacks kFallbacks = {
    nullptr,
    &Terminal::Impl::cb_control,
    nullptr,
    &Terminal::Impl::cb_csi,
    &Terminal::Impl::cb_osc,
    nullptr,
    nullptr,
};

}  // namespace

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;
Terminal::~Terminal() = default;

Result<Terminal> Terminal::create(Options options) {
  if (options.columns == 0 || options.rows == 0)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  auto impl = std::make_unique<Impl>();
  impl->vt = vterm_new(options.rows, options.columns);
  if (impl->vt == nullptr)
    return std::unexpected(Error(Error::Kind::OutOfMemory));
  impl->scrollback_limit = options.scrollback_limit;
  vterm_set_utf8(impl->vt, 1);
  vterm_output_set_callback(impl->vt, &Impl::cb_output, impl.get());
  impl->state = vterm_obtain_state(impl->vt);
  impl->screen = vterm_obtain_screen(impl->vt);
  vterm_state_set_bold_highbright(impl->state, 0);
  vterm_screen_enable_altscreen(impl->screen, 1);
  vterm_screen_set_callbacks(impl->screen, &kScreenCallbacks, impl.get());
  vterm_screen_set_unrecognised_fallbacks(impl->screen, &kFallbacks, impl.get());
  vterm_screen_reset(impl->screen, 1);
  Terminal terminal(std::move(impl));
  terminal.set_default_fg_color(std::nullopt);
  terminal.set_default_bg_color(std::nullopt);
  return terminal;
}

void Terminal::vt_write(std::string_view bytes) {
  impl_->write(bytes);
  ++impl_->generation;
}

Result<> Terminal::resize(std::uint16_t columns, std::uint16_t rows, std::uint32_t cell_width,
                          std::uint32_t cell_height) {
  if (columns == 0 || rows == 0)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  impl_->size = Size{rows, columns, cell_width, cell_height};
  vterm_set_size(impl_->vt, rows, columns);
  impl_->viewport_offset = std::min(impl_->viewport_offset, impl_->scrollback.size());
  ++impl_->generation;
  return {};
}

void Terminal::scroll_viewport(Scroll kind, std::int64_t rows) {
  auto& im = *impl_;
  if (im.altscreen)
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
      const std::int64_t next = static_cast<std::int64_t>(im.viewport_offset) - rows;
      im.viewport_offset = static_cast<std::size_t>(std::clamp<std::int64_t>(next, 0, top));
      break;
    }
  }
}

bool Terminal::is_mouse_tracking() const {
  return impl_->mouse_mode != VTERM_PROP_MOUSE_NONE;
}

Result<bool> Terminal::mode(std::uint16_t number) {
  auto& im = *impl_;
  if (number == 1049 || number == 1047 || number == 47)
    return im.altscreen;
  if (number == 25)
    return im.cursor_visible;
  if (!im.can_ask())
    return std::unexpected(Error(Error::Kind::InvalidValue));
  const std::string reply = im.ask(fmt::format("\x1b[?{}$p", number));
  // "CSI ? number ; value $ y": 1 and 3 are set, 2 and 4 reset, 0 unknown.
  const auto semi = reply.rfind(';');
  if (semi == std::string::npos || semi + 1 >= reply.size()) {
    return std::unexpected(Error(Error::Kind::Unsupported));
  }
  const char value = reply[semi + 1];
  if (value == '0')
    return std::unexpected(Error(Error::Kind::Unsupported));
  return value == '1' || value == '3';
}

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
  const VTermColor fg = to_vterm(impl_->default_fg), bg = to_vterm(impl_->default_bg);
  vterm_state_set_default_colors(impl_->state, &fg, &bg);
  ++impl_->generation;
}

void Terminal::set_default_bg_color(std::optional<Rgb> color) {
  impl_->default_bg = color.value_or(kDefaultBg);
  const VTermColor fg = to_vterm(impl_->default_fg), bg = to_vterm(impl_->default_bg);
  vterm_state_set_default_colors(impl_->state, &fg, &bg);
  ++impl_->generation;
}

void Terminal::set_default_cursor_color(std::optional<Rgb> color) {
  impl_->cursor_color = color;
  ++impl_->generation;
}

void Terminal::set_default_color_palette(const std::optional<std::array<Rgb, 256>>& palette) {
  impl_->palette = palette.value_or(builtin_palette());
  for (int i = 0; i < 16; ++i) {
    const VTermColor c = to_vterm(impl_->palette[static_cast<std::size_t>(i)]);
    vterm_state_set_palette_color(impl_->state, i, &c);
  }
  ++impl_->generation;
}

std::array<Rgb, 256> Terminal::default_color_palette() const {
  return builtin_palette();
}

void Terminal::focus(bool gained) {
  if (gained) {
    vterm_state_focus_in(impl_->state);
  } else {
    vterm_state_focus_out(impl_->state);
  }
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
  return impl_->scrollback_bytes;
}
std::size_t Terminal::viewport_offset() const {
  return impl_->viewport_offset;
}
bool Terminal::alternate_screen() const {
  return impl_->altscreen;
}
bool Terminal::cursor_visible() const {
  return impl_->cursor_visible;
}

CursorViewport Terminal::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  return {static_cast<std::uint16_t>(std::max(pos.col, 0)),
          static_cast<std::uint16_t>(std::max(pos.row, 0)), false};
}

void Terminal::read_line(std::size_t index, std::vector<CellData>& out) const {
  impl_->read_line(index, out);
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

std::optional<std::string> Terminal::setting(std::string_view request) {
  if (!impl_->can_ask())
    return std::nullopt;
  const std::string reply = impl_->ask(fmt::format("\x1bP$q{}\x1b\\", request));
  static constexpr std::string_view kValid = "\x1bP1$r";
  if (!reply.starts_with(kValid))
    return std::nullopt;
  std::string value = reply.substr(kValid.size());
  if (value.ends_with("\x1b\\"))
    value.resize(value.size() - 2);
  return value;
}

namespace render {

Result<> RenderState::update(Terminal& terminal) {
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
  if (at.row + offset < rows_) {
    cursor_ = CursorViewport{at.column, static_cast<std::uint16_t>(at.row + offset), false};
  }
  colors_ = terminal.colors();
  dirty_ = true;
  return {};
}

RowId RenderState::row_id(std::uint16_t row) const {
  return {generation_, static_cast<std::uint64_t>(first_line_ + row + 1)};
}

Result<> RenderState::row_cells(std::uint16_t row, std::vector<Cell>& out) const {
  if (terminal_ == nullptr || row >= rows_)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  terminal_->read_line(first_line_ + row, line_);
  out.resize(line_.size());
  for (std::size_t i = 0; i < line_.size(); ++i) {
    out[i].data = line_[i];
    out[i].fg = terminal_->resolve(line_[i].style.fg);
    out[i].bg = terminal_->resolve(line_[i].style.bg);
  }
  return {};
}

}  // namespace render

namespace key {

namespace {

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

// The control character a Control chord stands for in the legacy encoding.
std::optional<char> control_code(char32_t c) {
  if (c >= 'a' && c <= 'z')
    return static_cast<char>(c - 'a' + 1);
  if (c >= '@' && c <= '_')
    return static_cast<char>(c - '@');
  switch (c) {
    case ' ':
    case '2':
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

}  // namespace

Result<> Encoder::encode_to_vec(const Event& event, std::string& out) {
  if (terminal_ == nullptr)
    return std::unexpected(Error(Error::Kind::InvalidValue));
  if (event.action() == Action::Release)
    return {};
  auto& im = terminal_->impl();
  const std::uint16_t mods = event.mods() & ~event.consumed_mods();
  std::string bytes;
  im.capture = &bytes;
  if (auto k = special(event.key())) {
    vterm_keyboard_key(im.vt, *k, modifiers(mods));
  } else {
    std::size_t at = 0;
    const std::string& text = event.utf8();
    const char32_t first = text.empty() ? 0 : utf8::next(text, at);
    char32_t base = event.unshifted_codepoint() != 0 ? event.unshifted_codepoint() : first;
    if (event.key() == Key::Space)
      base = ' ';
    const bool control = mods & kControl;
    const bool alt = mods & kAlt;
    if (control && base != 0) {
      if (auto code = control_code(base); code && !(mods & kShift && base >= 'a' && base <= 'z')) {
        if (alt)
          bytes += '\x1b';
        bytes += *code;
      } else {
        vterm_keyboard_unichar(im.vt, static_cast<std::uint32_t>(base), modifiers(mods));
      }
    } else if (alt && !text.empty()) {
      bytes += '\x1b';
      bytes += text;
    } else if (alt && base != 0) {
      bytes += '\x1b';
      utf8::append(bytes, base);
    } else {
      bytes += text;
    }
  }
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
  if (im.mouse_mode == VTERM_PROP_MOUSE_NONE)
    return {};
  const auto cw = std::max<std::uint32_t>(size_.cell_width, 1);
  const auto ch = std::max<std::uint32_t>(size_.cell_height, 1);
  const int cols = terminal_->columns(), rows = terminal_->rows();
  const int col = std::clamp(static_cast<int>((event.x() - static_cast<float>(size_.padding_left)) /
                                              static_cast<float>(cw)),
                             0, cols - 1);
  const int row = std::clamp(static_cast<int>((event.y() - static_cast<float>(size_.padding_top)) /
                                              static_cast<float>(ch)),
                             0, rows - 1);
  const VTermModifier mod = key::modifiers(event.mods());
  std::string bytes;
  im.capture = &bytes;
  vterm_mouse_move(im.vt, row, col, mod);
  // Motion was reported by the move itself, when the program wants motion.
  if (event.action() != Action::Motion && event.button() != 0) {
    // This system numbers right 2 and middle 3; libvterm the other way round.
    int button = event.button();
    if (button == 2)
      button = 3;
    else if (button == 3)
      button = 2;
    vterm_mouse_button(im.vt, button, event.action() == Action::Press, mod);
  }
  im.capture = nullptr;
  out += bytes;
  return {};
}

}  // namespace mouse

}  // namespace quorvel::vt
