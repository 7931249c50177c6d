#pragma once

#include <array>

#include "core/config.h"
#include "terminal_engine/vt.h"
#include "theme/palette.h"

namespace quorvel::terminal {

// A theme's terminal colours: the 16 ANSI colours and the default foreground and background.
// Terminals take these, not the interface palette.
struct TerminalColors {
  std::array<vt::Rgb, 16> ansi;
  vt::Rgb foreground, background;
};

const TerminalColors& terminal_colors(theme::Theme theme);

// What the runtime is told of a terminal's look: {"fg", "bg", "cell": [9, 21], "palette": the
// sixteen ANSI colours}, colours written "#rrggbb".
core::Json display(theme::Theme theme);

// How strongly faint text is dimmed: 0.85 on the "zed" theme, 0.6 on the others.
float faint_factor(theme::Theme theme);

}  // namespace quorvel::terminal
