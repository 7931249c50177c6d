#include "app/quorvel.h"

#include <QPainter>

#include "shortcuts/shortcuts.h"

namespace quorvel::app {

Quorvel::Quorvel(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("workbench"));
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Quorvel::on_action(shortcuts::Action) {}

void Quorvel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x1e, 0x1e, 0x1e));
}

}  // namespace quorvel::app
