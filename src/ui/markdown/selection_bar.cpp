/*
 * Draws a floating bar of three buttons with an optional block of look-up results below them. The
 * buttons and result rows forward to the callbacks given at construction, and an empty callback
 * makes a click do nothing. Updates come in through sync(), which compares the palette and the
 * panel with the ones it last applied, and has the panel built anew only when it differs. The
 * layout ties the bar's size to its content, so the bar grows and shrinks with the panel.
 */
#include "ui/markdown/selection_bar.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/markdown/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::markdown_view {

namespace {

constexpr int kPanelWidth = 280;

// Passing the size keeps a text with embedded zero bytes whole.
QString qstring(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One line of the panel: 12 px text in its own colour, wrapped to the panel's width.
class PanelLine final : public QWidget {
 public:
  PanelLine(const QString& id, const QString& text, QColor color, QWidget* parent)
      : QWidget(parent), text_(text), color_(color) {
    setObjectName(id);
    // The text is painted by hand, so assistive tools can read it only from here.
    setAccessibleName(text);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setFixedWidth(kPanelWidth);
    // Measured with the font, width and wrapping that paintEvent() uses; if they differed, the
    // text could be cut off. The 10000 is only room to wrap into.
    const QRectF box =
        QFontMetricsF(f).boundingRect(QRectF(0, 0, kPanelWidth, 10000), Qt::TextWordWrap, text_);
    // Rounded up, since 29.3 cut to 29 could clip the last row of pixels.
    setFixedHeight(static_cast<int>(std::ceil(box.height())));
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
  }

 private:
  QString text_;
  QColor color_;
};

}  // namespace

SelectionBar::SelectionBar(const QString& message_id, Actions actions, QWidget* parent)
    : QWidget(parent), id_(message_id), actions_(std::move(actions)) {
  // Mouse events the bar does not handle would otherwise travel on to its parent widget.
  setAttribute(Qt::WA_NoMousePropagation);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);
  column->setSizeConstraint(QLayout::SetFixedSize);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  copy_ = new BarButton(id_ + QStringLiteral("-copy"), QStringLiteral("Copy"), this);
  quote_ = new BarButton(id_ + QStringLiteral("-quote"), QStringLiteral("Quote"), this);
  look_up_ = new BarButton(id_ + QStringLiteral("-lookup"), QStringLiteral("Look Up"), this);
  for (BarButton* b : {copy_, quote_, look_up_})
    row->addWidget(b);
  // Takes the spare width when the 280 px panel is wider than the buttons, which then stay
  // together at the left.
  row->addStretch(1);
  column->addLayout(row);

  copy_->set_command([this] {
    if (actions_.copy)
      actions_.copy();
  });
  quote_->set_command([this] {
    if (actions_.quote)
      actions_.quote();
  });
  look_up_->set_command([this] {
    if (actions_.look_up)
      actions_.look_up();
  });

  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 90));
  setGraphicsEffect(shadow);
}

void SelectionBar::sync(std::uint64_t block, const theme::Palette& palette, bool copied,
                        const std::optional<markdown::LookupPanel>& panel) {
  setObjectName(QStringLiteral("selection-bar-") + QString::number(block));
  // has_shown_ forces the first call through, even when the given palette equals the default one.
  // palette_ must be stored before rebuild_panel(), which takes its colours from it.
  if (palette_ != palette || !has_shown_) {
    palette_ = palette;
    for (BarButton* b : {copy_, quote_, look_up_})
      b->set_palette(palette);
    update();
  }
  copy_->set_label(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
  if (panel != shown_panel_ || !has_shown_)
    rebuild_panel(panel);
  has_shown_ = true;
}

void SelectionBar::rebuild_panel(const std::optional<markdown::LookupPanel>& panel) {
  shown_panel_ = panel;
  // Deleting the widget also takes it out of the layout and destroys its lines and rows; on the
  // first call it is null, which delete accepts.
  delete panel_;
  panel_ = nullptr;
  if (panel) {
    panel_ = new QWidget(this);
    panel_->setObjectName(id_ + QStringLiteral("-lookup-result"));
    auto* lines = new QVBoxLayout(panel_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    if (panel->definition)
      lines->addWidget(new PanelLine(id_ + QStringLiteral("-lookup-definition"),
                                     qstring(*panel->definition),
                                     widgets::qcolor(palette_.text_muted), panel_));
    if (panel->loading)
      lines->addWidget(new PanelLine(id_ + QStringLiteral("-lookup-pending"),
                                     QStringLiteral("Looking up…"),
                                     widgets::qcolor(palette_.text_faint), panel_));
    // Shown only when the look-up has ended with nothing at all. A definition can stand above the
    // pending line while places are still being looked for.
    if (!panel->loading && !panel->definition && panel->places.empty())
      lines->addWidget(new PanelLine(id_ + QStringLiteral("-lookup-empty"),
                                     QStringLiteral("No definition"),
                                     widgets::qcolor(palette_.text_faint), panel_));
    for (std::size_t i = 0; i < panel->places.size(); ++i) {
      const lookup::Place& place = panel->places[i];
      auto* row = new BarButton(id_ + QStringLiteral("-lookup-") + QString::number(i),
                                qstring(place.label), panel_);
      row->setAccessibleName(QStringLiteral("Open ") + qstring(place.label));
      row->set_leading(true);
      row->set_palette(palette_);
      row->setFixedWidth(kPanelWidth);
      // The path is copied into the command, because place refers into the caller's panel and the
      // row outlives this call.
      row->set_command([this, target = place.path.string()] {
        if (actions_.open)
          actions_.open(target);
      });
      lines->addWidget(row);
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(panel_);
    // A child created after its parent became visible starts out hidden.
    panel_->show();
  }
  // Settles the new size before sync() returns, also when the panel has just gone.
  adjustSize();
}

void SelectionBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(widgets::qcolor(palette_.overlay_2), 1));
  // At least 92 % opaque: a palette opacity of 0.6 becomes 0.92, while 1.0 stays.
  painter.setBrush(widgets::qcolor(
      palette_.surfaces[theme::kInspector].opacity(std::max(palette_.opacity, 0.92f))));
  // The half-pixel inset centres the 1 px outline inside the widget: at a width of 100 it runs
  // from 0.5 to 99.5, so the stroke covers 0 to 100.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace quorvel::markdown_view
