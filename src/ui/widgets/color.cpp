#include "ui/widgets/color.h"

namespace quorvel::widgets {

QColor qcolor(const theme::Color& color) {
  theme::Rgba8 c = theme::to_rgba8(color);
  return QColor(c.r, c.g, c.b, c.a);
}

}  // namespace quorvel::widgets
