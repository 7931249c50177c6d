/*
 * Keeps the terminal colours of the five themes in one constant table and gives them out in two
 * forms: as a reference for code that paints, and as JSON for the runtime. `display` reads through
 * `terminal_colors`, so both forms come from the same entry and cannot drift apart.
 */
#include "terminal/colors.h"

#include <fmt/format.h>

namespace quorvel::terminal {

namespace {

// Each cast keeps the low eight bits of the shifted value: 0x9e414b gives 0x9e, then 0x9e41 cut to
// 0x41, then 0x4b.
constexpr vt::Rgb hex(std::uint32_t rrggbb) {
  return {static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
          static_cast<std::uint8_t>(rrggbb)};
}

// Indexed by theme number: light, rosepine, kanagawa, dark, zed.
constexpr std::array<TerminalColors, 5> kTable{{
    {{hex(0xf2f2f2), hex(0x9e414b), hex(0x526a0b), hex(0x856000), hex(0x226d92), hex(0x79539b),
      hex(0x226d49), hex(0x030303), hex(0x5b5b5b), hex(0x9e414b), hex(0x526a0b), hex(0x856000),
      hex(0x226d92), hex(0x79539b), hex(0x226d49), hex(0x030303)},
     hex(0x030303),
     hex(0xffffff)},
    {{hex(0xf2e9e1), hex(0x964860), hex(0x286983), hex(0x954e00), hex(0x2b6a75), hex(0x6e5885),
      hex(0x904341), hex(0x575279), hex(0x68647e), hex(0x964860), hex(0x286983), hex(0x954e00),
      hex(0x2b6a75), hex(0x6e5885), hex(0x904341), hex(0x575279)},
     hex(0x575279),
     hex(0xfaf4ed)},
    {{hex(0x16161d), hex(0xe46876), hex(0x76946a), hex(0xc0a36e), hex(0x7e9cd8), hex(0x957fb8),
      hex(0x6a9589), hex(0xc8c8c8), hex(0x9e9e9e), hex(0xff5d62), hex(0x98bb6c), hex(0xe6c384),
      hex(0x7fb4ca), hex(0x938aa9), hex(0x7aa89f), hex(0xffffff)},
     hex(0xffffff),
     hex(0x1f1f28)},
    {{hex(0x1f1c27), hex(0xe596a0), hex(0x91cfb5), hex(0xe0bd91), hex(0xc8b2ed), hex(0xd3a0d7),
      hex(0x96c8df), hex(0xc1bacc), hex(0xaba2bd), hex(0xe596a0), hex(0x91cfb5), hex(0xe0bd91),
      hex(0xc8b2ed), hex(0xd3a0d7), hex(0x96c8df), hex(0xdcd8e2)},
     hex(0xc1bacc),
     hex(0x24212d)},
    {{hex(0x222423), hex(0xd39c99), hex(0xa2b697), hex(0xcbb78e), hex(0x9db4c9), hex(0xc0a8c0),
      hex(0x99bab8), hex(0xbebdb5), hex(0xa6a7a0), hex(0xdfaba6), hex(0xb1c2a5), hex(0xd7c59f),
      hex(0xb0c4d8), hex(0xcfbbd0), hex(0xb1c9c5), hex(0xd8d3c8)},
     hex(0xbebdb5),
     hex(0x272928)},
}};

// Two padded digits per channel keep the length at seven characters: the channels 3, 3, 3 give
// "#030303".
std::string css(vt::Rgb c) {
  return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

}  // namespace

// The enum's value is used as the index without a check, so the enum's order and the table's rows
// must stay in step. The reference is to static data and never expires.
const TerminalColors& terminal_colors(theme::Theme theme) {
  return kTable[static_cast<std::size_t>(theme)];
}

core::Json display(theme::Theme theme) {
  const TerminalColors& colors = terminal_colors(theme);
  core::Json out = core::Json::object();
  out["fg"] = css(colors.foreground);
  out["bg"] = css(colors.background);
  // The cell size is the same for all themes.
  out["cell"] = core::Json::array({9, 21});
  // The sixteen colours too, so that the runtime answers a program's palette queries (OSC 4)
  // with the colours the view paints.
  core::Json palette = core::Json::array();
  // Table order is kept, so a colour's position in the JSON array is its ANSI number.
  for (const vt::Rgb& c : colors.ansi)
    palette.push_back(css(c));
  out["palette"] = std::move(palette);
  return out;
}

float faint_factor(theme::Theme theme) {
  return theme == theme::Theme::Dark ? 0.85f : 0.6f;
}

}  // namespace quorvel::terminal
