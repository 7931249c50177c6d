#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

// Plain-text labels of forms and guides. Main thread only.
namespace quorvel::widgets {

// A wrapping label that shows its text as it is, never as markup, on its parent's background.
inline QLabel* text_label(QWidget* parent, const QString& text = {}) {
  auto* out = new QLabel(text, parent);
  out->setTextFormat(Qt::PlainText);
  out->setWordWrap(true);
  out->setAttribute(Qt::WA_TranslucentBackground);
  return out;
}

inline void set_text_look(QLabel* label, QColor color, int px, int weight = QFont::Normal) {
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, color);
  label->setPalette(colours);
  QFont font = label->font();
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
}

}  // namespace quorvel::widgets
