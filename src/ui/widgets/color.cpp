/*
 * Turns theme colours into the QColor and QPalette values that Qt draws with. The dialog palette
 * starts from an opaque copy of the theme's background, lays the other colours over it and writes
 * the results role by role, with the disabled text colours last.
 */
#include "ui/widgets/color.h"

namespace quorvel::widgets {

QColor qcolor(const theme::Color& color) {
  theme::Rgba8 c = theme::to_rgba8(color);
  return QColor(c.r, c.g, c.b, c.a);
}

theme::Color field_border(const theme::Palette& p) {
  return p.text.opacity(0.25f);
}

QPalette dialog_palette(const theme::Palette& p) {
  theme::Color ground = p.background;
  ground.a = 1;
  // Theme colours can carry alpha, so each is laid over ground, whose alpha was just forced to 1,
  // before it becomes a role.
  const auto solid = [&](const theme::Color& c) { return qcolor(theme::blend(ground, c)); };
  const QColor window = qcolor(ground);
  const QColor base = solid(p.surfaces[theme::kReading]);
  const QColor button = solid(p.surfaces[theme::kButton]);
  const QColor text = solid(p.text);
  const QColor faint = solid(p.text_faint);

  QPalette out(button, window);
  const auto set = [&](QPalette::ColorRole role, const QColor& colour) {
    out.setColor(role, colour);
  };
  set(QPalette::Window, window);
  set(QPalette::WindowText, text);
  set(QPalette::Base, base);
  set(QPalette::AlternateBase, solid(p.surfaces[theme::kHover]));
  set(QPalette::Text, text);
  set(QPalette::PlaceholderText, faint);
  set(QPalette::Button, button);
  set(QPalette::ButtonText, text);
  set(QPalette::BrightText, solid(p.on_accent));
  set(QPalette::Highlight, solid(p.accent));
  set(QPalette::HighlightedText, solid(p.on_accent));
  set(QPalette::Link, solid(p.accent_text));
  set(QPalette::LinkVisited, solid(p.accent_text));
  set(QPalette::ToolTipBase, solid(p.surfaces[theme::kGlassTint]));
  set(QPalette::ToolTipText, text);
  // The bevels follow the button, on either side of it.
  const bool light = ground.luminance() > 0.5f;
  set(QPalette::Light, light ? button.lighter(115) : button.lighter(140));
  set(QPalette::Midlight, light ? button.lighter(107) : button.lighter(120));
  set(QPalette::Mid, button.darker(130));
  set(QPalette::Dark, button.darker(160));
  set(QPalette::Shadow, button.darker(300));
  // This has to come after the calls above: setColor without a group writes the active, inactive
  // and disabled groups alike, so running it earlier would let them overwrite the faint disabled
  // text.
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
    out.setColor(QPalette::Disabled, role, faint);
  return out;
}

}  // namespace quorvel::widgets
