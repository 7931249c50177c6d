#include "app/settings/page.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/workspaces/look.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::app::settings {

namespace {

constexpr int kNavigationWidth = 220;
constexpr int kIconSize = 16;

}  // namespace

// A navigation entry that is never selected: the chevron pointing left and its text.
class BackButton final : public widgets::Control {
 public:
  explicit BackButton(QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("back-workspace"));
    widgets::set_role(this, QAccessible::Button);
    setAccessibleName(QStringLiteral("Back to workspace"));
    setCursor(Qt::PointingHandCursor);
  }

  void set_text_size(int px) {
    if (px == text_px_)
      return;
    text_px_ = px;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    return {kNavigationWidth - 24, std::max(kIconSize, text_px_ + 6) + 16};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    workspaces::fill_rounded(
        painter, QRectF(rect()), 8, hovered() ? workspaces::hover_fill(p) : QColor(Qt::transparent),
        focus_visible() ? widgets::qcolor(p.accent_text) : QColor(Qt::transparent));
    const QPixmap chevron = icons::pixmap(icons::Icon::chevron, QSize(kIconSize, kIconSize),
                                          widgets::qcolor(p.text_muted), devicePixelRatioF());
    const QPointF centre(12 + kIconSize / 2.0, height() / 2.0);
    painter.save();
    painter.translate(centre);
    painter.rotate(180);
    painter.drawPixmap(QPointF(-kIconSize / 2.0, -kIconSize / 2.0), chevron);
    painter.restore();
    painter.setFont(workspaces::sized_font(this, text_px_));
    painter.setPen(widgets::qcolor(p.text));
    const int x = 12 + kIconSize + 8;
    painter.drawText(QRect(x, 0, std::max(0, width() - x - 12), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, accessibleName());
  }

 private:
  int text_px_ = 13;
};

SettingsPage::SettingsPage(Host& host, QWidget* parent) : QWidget(parent), host_(host) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  navigation_ = new QWidget(this);
  navigation_->setObjectName(QStringLiteral("settings-navigation"));
  navigation_->setFixedWidth(kNavigationWidth);
  auto* column = new QVBoxLayout(navigation_);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  back_ = new BackButton(navigation_);
  column->addWidget(back_);
  column->addStretch(1);
  row->addWidget(navigation_);
  row->addStretch(1);

  host_.on_activate(back_, Command::CloseSettingsTab{});
}

void SettingsPage::sync(const theme::Palette& palette) {
  back_->set_palette(palette);
  back_->set_text_size(std::clamp<int>(host_.font_size(), 11, 20));
}

}  // namespace quorvel::app::settings
