// The byte stream on its way into libvterm: sequences are kept whole, the SGR attributes libvterm
// lacks are rewritten, device attributes are answered here, and the queries libvterm passes on
// unanswered (colours, sizes, working folder, clipboard, notifications) are handled.
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"
#include "terminal_engine/vt_impl.h"

namespace quorvel::vt {

namespace {

constexpr char kEsc = '\x1b';
// A control sequence longer than this is passed to the library without a look.
constexpr std::size_t kLongestSequence = 512;
// libvterm loses a control string that arrives in two writes, so one is held back until its
// terminator is here, up to this size; past it the string flows as it comes.
constexpr std::size_t kLongestString = 1 << 20;

// Empty text counts as a valid 0, because an omitted control sequence parameter means zero. Digits
// followed by anything else fail, yet out may already hold the leading number by then, so callers
// that carry on after a failure must put their own fallback back.
bool parse_number(std::string_view text, long& out) {
  if (text.empty()) {
    out = 0;
    return true;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The result has at least one element, even for empty text, so callers may read parts[0]
// unchecked. Empty fields are kept: "1;;3" gives "1", "" and "3". The parts are views into text
// and must not outlive it.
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

// Each 8-bit channel is written twice to make the 16-bit form of the reply: 0x1f becomes 1f1f, so
// 0xff maps to the full ffff.
std::string color_report(const Rgb& c) {
  return fmt::format("rgb:{:02x}{:02x}/{:02x}{:02x}/{:02x}{:02x}", c.r, c.r, c.g, c.g, c.b, c.b);
}

// Characters outside the alphabet, padding and line breaks included, are skipped rather than
// refused, and bits left over at the end are dropped. With "TQ==", T is 19 and Q is 16, giving
// 1232 in 12 bits; shifting out the low 4 yields 77, the letter M, and the 4 spare bits go
// nowhere.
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

// Whether an SGR parameter list holds something libvterm would lack or misread. Reads the list
// without allocating: most SGR sequences go to the library untouched.
bool sgr_needs_rewrite(std::string_view params, bool extra_bits_used, bool own_bits) {
  // Any SGR may end the underline style or colour that only this layer knows.
  if (own_bits)
    return true;
  std::size_t at = 0;
  int skip = 0;  // arguments of a 38 or 48 colour still to pass over
  bool colour_head = false;
  // The comparison is <= so that an empty list, or one ending in a semicolon, still yields its
  // last empty parameter, which reads as 0.
  while (at <= params.size()) {
    std::size_t end = params.find(';', at);
    if (end == std::string_view::npos)
      end = params.size();
    const std::string_view param = params.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = param.find(':');
    long v = 0;
    // One unreadable parameter sends the whole sequence to the library as it came.
    if (!parse_number(param.substr(0, colon), v))
      return false;
    // Colour arguments must not be taken for attributes: in "38;5;2" the 2 is a palette index, not
    // faint. The first argument after 38 or 48 picks how many more to pass over, one after 5 and
    // three after 2; any other value ends the skipping.
    if (skip > 0) {
      if (colour_head) {
        skip = v == 5 ? 1 : v == 2 ? 3 : 0;
        colour_head = false;
      } else {
        --skip;
      }
      continue;
    }
    if (colon != std::string_view::npos) {
      if (v == 58)
        return true;
      if (v == 4 && (param == "4:4" || param == "4:5"))
        return true;
      continue;
    }
    if (v == 38 || v == 48) {
      skip = 1;
      colour_head = true;
      continue;
    }
    // 22 matters only once a faint, invisible or overline bit has been sent; until then the
    // library's own handling of it is enough. 58 returns at once, so its arguments need no
    // skipping here.
    if (v == 2 || v == 8 || v == 28 || v == 53 || v == 55 || v == 58 || v == 59 ||
        (v >= 10 && v <= 19) || (v == 22 && extra_bits_used)) {
      return true;
    }
  }
  return false;
}

// Length of an incomplete UTF-8 sequence at the end of `data`.
std::size_t partial_utf8_tail(std::string_view data) {
  const std::size_t n = data.size();
  // A lead byte is at most three bytes before the end if its sequence is incomplete, so the search
  // stops there. For the tail E2 82 the lead is found at back 2 and needs 3 bytes, so 2 is
  // returned; an ASCII byte or a complete character gives 0.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(data[n - back]);
    if ((c & 0xc0) == 0x80)
      continue;
    std::size_t need = 0;
    if ((c & 0xe0) == 0xc0) {
      need = 2;
    } else if ((c & 0xf0) == 0xe0) {
      need = 3;
    } else if ((c & 0xf8) == 0xf0) {
      need = 4;
    }
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

// Every reply passes here, whether made in this layer or by libvterm. While ask() runs, the bytes
// go to its buffer and no event is made. Otherwise they join the newest event if that is already a
// pty write; older events are not searched, which keeps replies in order with the other events.
void Terminal::Impl::output(std::string_view bytes) {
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

// Relies on libvterm calling cb_output during library_write, so the reply is complete when that
// returns. capture points at a local and has to be cleared before leaving, or later replies would
// be written to a dead string.
std::string Terminal::Impl::ask(std::string_view query) {
  std::string reply;
  capture = &reply;
  library_write(query);
  capture = nullptr;
  return reply;
}

// Kind 1 is looked up in the palette at the time of the call, so a palette change shows in colours
// stored earlier. Kind 2 carries its own channels, and every other kind gives no colour, leaving
// the default to the caller.
std::optional<Rgb> Terminal::Impl::resolve(const StyleColor& color) const {
  switch (color.kind) {
    case 1:
      return palette[color.value[0]];
    case 2:
      return Rgb{color.value[0], color.value[1], color.value[2]};
    default:
      return std::nullopt;
  }
}

// Leader 0, '>' and '=' select the primary, secondary and tertiary reply. Without configured
// attributes nothing is sent, and since sequence() returns after this call either way, libvterm
// does not answer in its place.
void Terminal::Impl::answer_device_attributes(char leader) {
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

// No value means the original bytes can go through; an empty string means nothing is left to send.
// Faint, invisible and overline travel to libvterm as a font number, while underline colour and
// the dotted or dashed mark stay in this layer and reach the pen through pending_own_bits.
std::optional<std::string> Terminal::Impl::rewrite_sgr(std::string_view params) {
  if (!sgr_needs_rewrite(params, extra_bits_used, (pen.attrs & ~kLibraryBits) != 0))
    return std::nullopt;
  std::uint16_t own = pen.attrs & ~kLibraryBits;
  auto set_high = [&](bool on) {
    own = static_cast<std::uint16_t>(on ? own | (1u << kUnderlineHigh)
                                        : own & ~(1u << kUnderlineHigh));
  };
  // The colour is a four-bit table index, with 0 for no colour of its own. The old index is
  // cleared first, as OR alone would mix the two.
  auto set_colour = [&](std::uint16_t index) {
    own = static_cast<std::uint16_t>((own & ~(0xfu << kUnderlineColour)) |
                                     (index << kUnderlineColour));
  };
  // Applied once libvterm has taken the rest (a reset inside the sequence clears its pen).
  struct Apply {
    Terminal::Impl& im;
    std::uint16_t& own;
    // Being a destructor, this also runs on the early return for an empty rewrite, so a sequence
    // holding only an underline colour still takes effect.
    ~Apply() { im.pending_own_bits = own; }
  } apply{*this, own};
  VTermValue font{};
  vterm_state_get_penattr(state, VTERM_ATTR_FONT, &font);
  int bits = font.number & 7;
  // Tracks what the library's font will hold after the parameters passed on, while bits tracks
  // what it should hold. Only a difference between the two at the end calls for a font parameter.
  int library_bits = bits;
  const auto list = split(params, ';');
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    long v = 0;
    const std::string_view param = list[k];
    const std::size_t colon = param.find(':');
    parse_number(param.substr(0, colon), v);
    if (colon != std::string_view::npos) {
      if (v == 58) {
        // 58:5:n, 58:2:r:g:b or 58:2::r:g:b (with a colour space).
        auto parts = split(param, ':');
        long a = 0, r = 0, g = 0, b = 0;
        if (parts.size() >= 3 && parts[1] == "5" && parse_number(parts[2], a) && a >= 0 &&
            a <= 255) {
          set_colour(underline_colour_index({1, {static_cast<std::uint8_t>(a), 0, 0}}));
        } else if (parts.size() >= 5 && parts[1] == "2") {
          // Six or more parts mean a colour space field sits before red. "58:2:1:2:3" has five
          // parts and starts at index 2; "58:2::1:2:3" has six and starts at 3.
          const std::size_t at = parts.size() >= 6 ? 3 : 2;
          if (parse_number(parts[at], r) && parse_number(parts[at + 1], g) &&
              parse_number(parts[at + 2], b))
            set_colour(
                underline_colour_index({2,
                                        {static_cast<std::uint8_t>(std::clamp(r, 0L, 255L)),
                                         static_cast<std::uint8_t>(std::clamp(g, 0L, 255L)),
                                         static_cast<std::uint8_t>(std::clamp(b, 0L, 255L))}}));
        }
        continue;
      }
      if (v == 4) {
        // Dotted and dashed: libvterm keeps single or none, this layer the rest.
        set_high(param == "4:4" || param == "4:5");
        // The library's underline and the high bit together tell the styles apart: none with the
        // bit set is dotted, single with it set is dashed. Other forms such as 4:3 pass unchanged
        // with the bit cleared.
        out.push_back(param == "4:4" ? std::string_view("24") : param == "4:5" ? "4" : param);
        continue;
      }
      out.push_back(param);
      continue;
    }
    // Passes over a colour with its arguments, copying them only if keep is set. For "38;5;196"
    // extra is 2: three parameters are copied and k ends on 196, from where the loop steps on. A
    // list cut short is copied as far as it goes.
    auto colour = [&](bool keep) {
      std::size_t extra = 0;
      if (k + 1 < list.size() && list[k + 1] == "5") {
        extra = 2;
      } else if (k + 1 < list.size() && list[k + 1] == "2") {
        extra = 4;
      }
      for (std::size_t e = 0; e <= extra && k + e < list.size(); ++e) {
        if (keep)
          out.push_back(list[k + e]);
      }
      k += extra;
    };
    switch (v) {
      // The reset clears both bits and library_bits because it is passed on and clears the
      // library's font as well. Attributes later in the same list then build on zero: "0;2" sends
      // the reset followed by a font for faint alone.
      case 0:
        bits = 0;
        library_bits = 0;
        own = 0;
        out.push_back(param);
        break;
      case 4:
      case 21:
      case 24:
        set_high(false);
        out.push_back(param);
        break;
      case 2:
        bits |= kFaint;
        break;
      // 22 ends bold as well as faint. Faint is cleared here, and the parameter still goes on
      // because bold belongs to the library.
      case 22:
        bits &= ~kFaint;
        out.push_back(param);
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
        colour(true);
        break;
      case 58: {
        if (k + 2 < list.size() && list[k + 1] == "5") {
          long index = 0;
          if (parse_number(list[k + 2], index) && index >= 0 && index <= 255)
            set_colour(underline_colour_index({1, {static_cast<std::uint8_t>(index), 0, 0}}));
        } else if (k + 4 < list.size() && list[k + 1] == "2") {
          long r = 0, g = 0, b = 0;
          if (parse_number(list[k + 2], r) && parse_number(list[k + 3], g) &&
              parse_number(list[k + 4], b))
            set_colour(
                underline_colour_index({2,
                                        {static_cast<std::uint8_t>(std::clamp(r, 0L, 255L)),
                                         static_cast<std::uint8_t>(std::clamp(g, 0L, 255L)),
                                         static_cast<std::uint8_t>(std::clamp(b, 0L, 255L))}}));
        }
        // Runs even if the colour could not be read, so that its arguments are dropped and not
        // taken for attributes on the next turns.
        colour(false);
        break;
      }
      case 59:
        set_colour(0);
        break;
      default:
        // Font selections from the program are dropped, since the font number carries this layer's
        // attribute bits and a foreign value would overwrite them.
        if (v < 10 || v > 19)
          out.push_back(param);
        break;
    }
  }
  std::string font_param;
  // The font goes last so that a reset earlier in the list cannot clear it. Bits of 3 are sent as
  // 13, and clearing them all sends 10. font_param is declared outside this block because out
  // keeps a view of it until the join below.
  if (bits != library_bits) {
    font_param = std::to_string(10 + bits);
    out.push_back(font_param);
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

// Handles one complete control sequence. Branches that return early answer or apply it here and
// libvterm never sees it; the rest only note the state this layer needs and fall through to
// library_write at the end.
void Terminal::Impl::sequence(std::string_view bytes, char leader, std::string_view params,
                              std::string_view intermediates, unsigned char final_byte) {
  if (final_byte == 'm' && leader == 0 && intermediates.empty()) {
    // The pen does not depend on the cursor, so the fast path goes on across it.
    auto rewritten = rewrite_sgr(params);
    // The library must take the sequence before the own bits are merged into the pen. rewritten
    // has to stay alive during the call, as only a view of it is passed.
    library_write(rewritten ? std::string_view(*rewritten) : bytes);
    if (pending_own_bits) {
      pen.attrs = static_cast<std::uint16_t>((pen.attrs & kLibraryBits) | *pending_own_bits);
      pending_own_bits.reset();
    }
    return;
  }
  leave_fast();
  wrap_row = -1;
  if (final_byte == 'u' && intermediates.empty() &&
      (leader == '>' || leader == '<' || leader == '=' || leader == '?')) {
    keyboard_sequence(leader, params);
    return;
  }
  if (final_byte == 'p' && leader == '?' && intermediates == "$" &&
      (params == "2026" || params == "2027")) {
    // The mode report gives 1 for set and 2 for reset. These two modes are tracked here, so they
    // are answered here; queries for other modes go on to the library.
    const bool on = params == "2026" ? synchronized : graphemes;
    output(fmt::format("\x1b[?{};{}$y", params, on ? 1 : 2));
    return;
  }
  if (final_byte == 'J' && leader == 0 && intermediates.empty() && params == "3") {
    // Erase the saved lines (what `clear` sends): they must not come back on a resize.
    scrollback.clear();
    viewport_offset = 0;
    return;
  }
  if (final_byte == 'c' && intermediates.empty() &&
      (leader == 0 || leader == '>' || leader == '=') && (params.empty() || params == "0")) {
    answer_device_attributes(leader);
    return;
  }
  // An empty parameter counts as style 0, and values above 6 leave the stored style alone. The
  // sequence still goes on to the library in either case.
  if (final_byte == 'q' && leader == 0 && intermediates == " ") {
    long style = 0;
    if (parse_number(params, style) && style >= 0 && style <= 6)
      cursor_style = static_cast<std::uint8_t>(style);
  }
  if (final_byte == 'g' && leader == 0 && intermediates.empty()) {
    if (params == "3") {
      std::fill(tab_stops.begin(), tab_stops.end(), false);
    } else if (params.empty() || params == "0") {
      // The column is read before the bytes go through, so it is the cursor position the sequence
      // applies to. tab_stops has to follow each change that the library makes to its own stops.
      VTermPos pos;
      vterm_state_get_cursorpos(state, &pos);
      if (pos.col >= 0 && static_cast<std::size_t>(pos.col) < tab_stops.size())
        tab_stops[static_cast<std::size_t>(pos.col)] = false;
    }
  }
  const bool set = final_byte == 'h';
  if ((final_byte == 'h' || final_byte == 'l') && intermediates.empty()) {
    // One sequence may set several modes, so each part is checked by itself. The leader is part of
    // the test, because "4" with no leader is insert mode while "?4" is another mode.
    for (auto part : split(params, ';')) {
      if (leader == '?' && part == "66")
        keypad_application = set;
      // Only a real change is recorded, so repeated begin or end sequences do not produce further
      // hold events.
      if (leader == '?' && part == "2026" && synchronized != set) {
        synchronized = set;
        record(events::RenderHold{set});
      }
      if (leader == '?' && part == "2027")
        graphemes = set;
      if (leader == 0 && part == "4")
        insert_mode = set;
      if (leader == 0 && part == "20")
        newline_mode = set;
      if (leader == '?' && part == "6")
        origin_mode = set;
      if (leader == '?' && (part == "1048" || part == "1049")) {
        if (set) {
          saved_g0 = g0;
          saved_shift = shift;
        } else {
          g0 = saved_g0;
          shift = saved_shift;
        }
      }
    }
  }
  // A bare u gets this far because the keyboard protocol's u always has a leader and has returned
  // above. The character set state is saved and restored in step with the library's cursor.
  if (leader == 0 && intermediates.empty() && params.empty()) {
    if (final_byte == 's') {
      saved_g0 = g0;
      saved_shift = shift;
    } else if (final_byte == 'u') {
      g0 = saved_g0;
      shift = saved_shift;
    }
  }
  // These finals can change modes, margins or saved cursor state, so what conditions holds may no
  // longer be true once the library has taken the bytes.
  switch (final_byte) {
    case 'h':
    case 'l':
    case 'r':
    case 's':
    case 'u':
    case 'p':
      conditions.known = false;
      break;
    default:
      break;
  }
  library_write(bytes);
}

// Returns the 1-based slot of a colour, since 0 stands for none; the third distinct colour gets 3.
// A known colour reuses its slot. When the table is full the last slot is overwritten. The table
// must not outgrow 15 entries, or an index would spill out of its four bits in the pen.
std::uint16_t Terminal::Impl::underline_colour_index(const StyleColor& color) {
  for (std::size_t i = 0; i < underline_colors_used; ++i) {
    if (underline_colors[i] == color)
      return static_cast<std::uint16_t>(i + 1);
  }
  if (underline_colors_used < underline_colors.size())
    ++underline_colors_used;
  else
    damage_all();  // cells already underlined in the reused colour change with it
  underline_colors[underline_colors_used - 1] = color;
  return static_cast<std::uint16_t>(underline_colors_used);
}

// Only columns at or after from get the default pattern; earlier ones keep the stops the program
// set. With 20 columns and from at 0 the stops are 0, 8 and 16.
void Terminal::Impl::default_tab_stops(std::size_t from) {
  tab_stops.resize(static_cast<std::size_t>(cols));
  for (std::size_t c = from; c < tab_stops.size(); ++c)
    tab_stops[c] = c % 8 == 0;  // as libvterm sets them
}

// Keeps a stack of flags for each screen, with a base entry that is never removed, so stack.back()
// is valid in every branch. Flags are clamped to 0 to 31.
void Terminal::Impl::keyboard_sequence(char leader, std::string_view params) {
  constexpr std::size_t kDeepest = 16;
  const auto list = split(params, ';');
  auto number = [&](std::size_t k, long fallback) {
    long v = fallback;
    // parse_number reads an empty field as 0, so emptiness is tested first; without that, a pop
    // with no count would ask for 0 and not for the fallback of 1.
    if (k >= list.size() || list[k].empty() || !parse_number(list[k], v))
      return fallback;
    return v;
  };
  auto& stack = keyboard[on_alternate ? 1 : 0];
  const auto flags = static_cast<std::uint8_t>(std::clamp<long>(number(0, 0), 0, 31));
  switch (leader) {
    case '?':
      output(fmt::format("\x1b[?{}u", stack.back()));
      break;
    case '>':
      // A full stack forgets its oldest entry above the base.
      if (stack.size() > kDeepest)
        stack.erase(stack.begin() + 1);
      stack.push_back(flags);
      break;
    case '<': {
      const auto count = static_cast<std::size_t>(std::max<long>(number(0, 1), 1));
      // With a base and two pushed entries the size is 3: popping 2 leaves the base as it was,
      // while popping 3 or more replaces it with a single zero.
      if (count >= stack.size()) {
        stack.assign(1, 0);  // emptied: every flag off
      } else {
        stack.resize(stack.size() - count);
      }
      break;
    }
    case '=': {
      // Mode 1 replaces the flags, 2 adds to them and 3 removes from them: current 5 with flags 4
      // in mode 3 leaves 1. Other modes change nothing.
      const long mode = number(1, 1);
      std::uint8_t& current = stack.back();
      if (mode == 1)
        current = flags;
      else if (mode == 2)
        current |= flags;
      else if (mode == 3)
        current &= static_cast<std::uint8_t>(~flags);
      break;
    }
    default:
      break;
  }
}

void Terminal::Impl::escape(std::string_view bytes) {
  leave_fast();
  wrap_row = -1;
  // This is the first intermediate if there is one, otherwise the final byte. ESC # 8 therefore
  // lands in default and is not taken for the cursor restore ESC 8.
  const char c = bytes.size() > 1 ? bytes[1] : 0;
  switch (c) {
    // A full reset has to bring each state tracked here back to its default along with the
    // library's. Grapheme mode is the one that returns to on.
    case 'c':
      g0 = shift = saved_g0 = saved_shift = Charset::Plain;
      insert_mode = newline_mode = origin_mode = false;
      keyboard = {{{0}, {0}}};
      keypad_application = false;
      cursor_style = 0;
      // Ends a running hold, which would otherwise outlast the mode that started it.
      if (synchronized)
        record(events::RenderHold{false});
      synchronized = false;
      graphemes = true;
      default_tab_stops(0);
      conditions.known = false;
      break;
    case '7':
      saved_g0 = g0;
      saved_shift = shift;
      break;
    case '=':
    case '>':
      if (bytes.size() == 2)
        keypad_application = c == '=';
      break;
    case 'H':
      if (bytes.size() == 2) {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        if (pos.col >= 0 && static_cast<std::size_t>(pos.col) < tab_stops.size())
          tab_stops[static_cast<std::size_t>(pos.col)] = true;
      }
      break;
    case '8':
      g0 = saved_g0;
      shift = saved_shift;
      conditions.known = false;
      break;
    case '(':
      // Only B, which selects ASCII, counts as plain; all other sets are lumped together as Other.
      g0 = bytes.size() > 2 && bytes[2] == 'B' ? Charset::Plain : Charset::Other;
      conditions.known = false;
      break;
    case 'n':
    case 'o':
      shift = Charset::Other;
      conditions.known = false;
      break;
    case 'N':
    case 'O':
      // A single shift changes the next character only; libvterm places what follows.
      single_shift = true;
      break;
    default:
      break;
  }
  library_write(bytes);
}

// Splits the input into text, escapes, control strings and control sequences, and hands each on
// whole. Whatever is incomplete at the end is kept in pending and put before the next input, so a
// sequence may be cut at any byte between two calls.
void Terminal::Impl::write(std::string_view input) {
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
  std::size_t hold = n;  // bytes from here on wait for the next write
  while (i < n) {
    // Only strings too long to hold back get here. They are streamed piece by piece until BEL,
    // CAN, SUB or an escape ends them.
    if (in_string) {
      std::size_t j = i;
      while (j < n && base[j] != '\x07' && base[j] != kEsc && base[j] != '\x18' &&
             base[j] != '\x1a')
        ++j;
      if (j == n) {
        library_write(data.substr(i));
        i = n;
        break;
      }
      if (base[j] != kEsc) {
        library_write(data.substr(i, j + 1 - i));
        in_string = false;
        i = j + 1;
        continue;
      }
      // An ESC as the last byte may be the first half of the terminator ESC \, so it waits for the
      // next write while the text before it goes out.
      if (j + 1 >= n) {
        library_write(data.substr(i, j - i));
        hold = j;
        break;
      }
      in_string = false;
      // The terminator belongs to the string and goes out with it. Any other escape stays unread
      // and is parsed from the top on the next turn.
      const std::size_t end = base[j + 1] == '\\' ? j + 2 : j;
      library_write(data.substr(i, end - i));
      i = end;
      continue;
    }
    const void* found = std::memchr(base + i, kEsc, n - i);
    const std::size_t text_end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : n;
    if (text_end > i) {
      std::size_t end = text_end;
      // Only text at the very end of the input can be continued by the next write, so an
      // unfinished character is held back there; one cut off by an escape goes through as it is.
      if (found == nullptr)
        end = n - partial_utf8_tail(data.substr(i));
      ground(data.substr(i, end - i));
      if (found == nullptr) {
        hold = end;
        break;
      }
    }
    i = text_end;
    if (i + 1 >= n) {
      hold = i;
      break;
    }
    const char c = base[i + 1];
    if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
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
        leave_fast();
        library_write(data.substr(i, j - i));
        i = j;
        continue;
      }
      // Only the two introducer bytes are sent here; the loop then goes on in the in_string
      // branch, which streams the rest.
      if (n - i > kLongestString) {
        leave_fast();
        in_string = true;
        library_write(data.substr(i, 2));
        i += 2;
        continue;
      }
      hold = i;
      break;
    }
    if (c != '[') {
      // ESC, intermediates, final.
      std::size_t j = i + 1;
      while (j < n && base[j] >= 0x20 && base[j] <= 0x2f)
        ++j;
      if (j >= n) {
        hold = i;
        break;
      }
      escape(data.substr(i, j + 1 - i));
      i = j + 1;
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
    // The casts matter where char is signed: a byte of 0x80 or more would be negative there and
    // its value would not be compared as meant.
    if (j < n && (static_cast<unsigned char>(base[j]) < 0x40 ||
                  static_cast<unsigned char>(base[j]) > 0x7e)) {
      // Controls inside the sequence: libvterm executes them as they come. Hand it the whole
      // sequence up to its final byte.
      std::size_t k = j;
      while (k < n && (static_cast<unsigned char>(base[k]) < 0x40 ||
                       static_cast<unsigned char>(base[k]) > 0x7e))
        ++k;
      if (k >= n && n - i <= kLongestSequence) {
        hold = i;
        break;
      }
      leave_fast();
      // The sequence goes past sequence(), so what it changes in the library is not looked at here
      // and the known conditions cannot be relied on.
      conditions.known = false;
      const std::size_t end = std::min(k + 1, n);
      library_write(data.substr(i, end - i));
      i = end;
      continue;
    }
    if (j >= n) {
      if (n - i > kLongestSequence) {
        leave_fast();
        conditions.known = false;
        library_write(data.substr(i));
        i = n;
        break;
      }
      hold = i;
      break;
    }
    sequence(data.substr(i, j + 1 - i), leader,
             data.substr(params_start, params_end - params_start),
             data.substr(params_end, j - params_end), static_cast<unsigned char>(base[j]));
    i = j + 1;
  }
  // hold is n if everything was used, which leaves pending empty. base points into joined or the
  // caller's input, not into pending, so the assignment does not overwrite its own source.
  pending.assign(base + std::min(hold, n), n - std::min(hold, n));
}

// Receives the text between the introducer and the terminator. It is split at the first semicolon
// into a number and the rest; a missing rest is treated as empty.
void Terminal::Impl::osc(std::string_view text) {
  const auto semi = text.find(';');
  long number = 0;
  if (!parse_number(text.substr(0, semi), number))
    return;
  const std::string_view rest = semi == std::string_view::npos ? "" : text.substr(semi + 1);
  switch (number) {
    case 4: {
      auto parts = split(rest, ';');
      // The list is made of index and value pairs, and one sequence may query several. Pairs whose
      // value is not "?" get no reply, and a lone index at the end is ignored.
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
        // The number advances for parts that are not queries too, so "10;red;?" answers for colour
        // 11 only.
        ++which;
      }
      break;
    }
    case 7:
      // The folder is kept with its bytes unchanged, while the event gets a copy made valid as
      // UTF-8.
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
      // A selector with neither letter means clipboard 0. If both are present p wins, being tested
      // last.
      if (selector.find('s') != std::string_view::npos)
        clipboard = 1;
      if (selector.find('p') != std::string_view::npos)
        clipboard = 2;
      std::string decoded = base64_decode(data);
      events::ClipboardWrite write;
      write.clipboard = clipboard;
      // The text is made from decoded before the next line moves it away, so these two steps
      // cannot be swapped.
      write.text = utf8::lossy(decoded);
      write.contents.push_back({"text/plain", std::move(decoded)});
      record(std::move(write));
      break;
    }
    case 9: {
      if (rest.starts_with("4;")) {
        auto parts = split(rest.substr(2), ';');
        // A percentage of -1 means none was given or it could not be read, and the field is then
        // left unset. "4;1;150" reports state 1 at 100, and "4;1;" reports 0 because an empty
        // number reads as 0. States outside 0 to 4 become 0.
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

namespace {

// The user pointer given to libvterm with these callbacks must be the Impl itself, because the
// cast cannot check it.
Terminal::Impl& self(void* user) {
  return *static_cast<Terminal::Impl*>(user);
}

int cb_control(unsigned char control, void* user) {
  auto& im = self(user);
  if (control == 0x05 && im.enquiry)
    im.output(*im.enquiry);
  return 1;
}

// Answers size, version and colour scheme queries, each only if the matching value has been set;
// otherwise the program gets no reply. leader and intermed may be null, so they are tested before
// use. Returning 1 tells libvterm that the sequence was handled.
int cb_csi(const char* leader, const long args[], int argcount, const char* intermed, char command,
           void* user) {
  auto& im = self(user);
  const bool plain = (leader == nullptr || *leader == 0) && (intermed == nullptr || *intermed == 0);
  if (command == 't' && plain && argcount >= 1 && im.size && im.size_reports) {
    const auto& s = *im.size;
    // CSI_ARG strips the flag that libvterm keeps in the same word as the number. The replies give
    // height before width: 24 rows of 16 pixels and 80 columns of 8 make "4;384;640".
    switch (CSI_ARG(args[0])) {
      case 14:
        im.output(fmt::format("\x1b[4;{};{}t", s.rows * s.cell_height, s.columns * s.cell_width));
        break;
      case 16:
        im.output(fmt::format("\x1b[6;{};{}t", s.cell_height, s.cell_width));
        break;
      case 18:
        im.output(fmt::format("\x1b[8;{};{}t", s.rows, s.columns));
        break;
      default:
        break;
    }
  }
  if (command == 'q' && leader != nullptr && std::string_view(leader) == ">" && im.xtversion) {
    im.output(fmt::format("\x1bP>|{}\x1b\\", *im.xtversion));
  }
  if (command == 'n' && leader != nullptr && std::string_view(leader) == "?" && argcount >= 1 &&
      CSI_ARG(args[0]) == 996 && im.color_scheme) {
    im.output(fmt::format("\x1b[?997;{}n", *im.color_scheme == 0 ? 1 : 2));
  }
  return 1;
}

int cb_osc(const char* command, std::size_t length, void* user) {
  self(user).osc(std::string_view(command, length));
  return 1;
}

void cb_output(const char* bytes, std::size_t length, void* user) {
  self(user).output(std::string_view(bytes != nullptr ? bytes : "", length));
}

}  // namespace

// Filled by position, so the order has to match the members of VTermParserCallbacks. Kinds with a
// null entry get no handling here.
const VTermParserCallbacks kFallbacks = {
    nullptr, &cb_control, nullptr, &cb_csi, &cb_osc, nullptr, nullptr,
};

// libvterm keeps the raw address of im, so the object must stay where it is for as long as the
// terminal can produce output. ask() depends on this callback being set.
void set_output(Terminal::Impl& im) {
  vterm_output_set_callback(im.vt, &cb_output, &im);
}

}  // namespace quorvel::vt
