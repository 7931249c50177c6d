/*
 * Shows tooltips as small glass windows that the code builds, places and closes itself.
 * set_tooltip hangs an event filter on the anchor; on a ToolTip event the filter builds a Hint
 * from fresh content, moves it near the pointer and shows it, and closes it when the pointer
 * leaves or presses or the anchor hides. Each Hint settles at construction whether its
 * surroundings can be see-through, and that decides between painted shadows and a window mask.
 */
#include "ui/widgets/hint.h"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#if defined(Q_OS_LINUX) && QT_CONFIG(xcb)
#include <cstdlib>

#include <xcb/xcb.h>
#endif

#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::widgets {

namespace {

constexpr int kMargin = 8;  // room for the shadows around the panel
constexpr float kRadius = 6;

// A soft shadow approximated by stacked rounded rectangles, from the offset box outwards.
void paint_shadow(QPainter& painter, const QRectF& box, const QColor& color, QPointF offset,
                  qreal blur, qreal spread) {
  // Each layer carries 1/steps of the alpha, so the shadow is strongest where all overlap and
  // fades outwards. A blur of 6 gives six layers, growing the box by 3 px down to 0.5 px.
  const int steps = std::max(1, static_cast<int>(blur));
  QRectF base = box.translated(offset).adjusted(-spread, -spread, spread, spread);
  for (int i = steps; i >= 1; --i) {
    qreal grow = blur * i / steps / 2;
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / steps);
    painter.setBrush(layer);
    painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), kRadius + grow,
                            kRadius + grow);
  }
}

// Being a child of the anchor, the filter dies with it. The object name is how set_tooltip finds a
// filter to replace.
class TooltipFilter final : public QObject {
 public:
  TooltipFilter(QWidget* anchor, std::function<HintContent()> build)
      : QObject(anchor), build_(std::move(build)) {
    setObjectName(QStringLiteral("tooltip-filter"));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* anchor = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::ToolTip: {
        // A repeated ToolTip event while the hint is still up only moves it. Once closed,
        // WA_DeleteOnClose destroys it and the QPointer turns null, so the next event builds a new
        // one.
        if (!hint_) {
          // A new view each time, built with the look of this moment.
          hint_ = new Hint(build_());
          hint_->setAttribute(Qt::WA_DeleteOnClose);
        }
        auto* help = static_cast<QHelpEvent*>(event);
        QPoint at = help->globalPos() + QPoint(0, 18);
        if (QScreen* screen = anchor->screen()) {
          QRect area = screen->availableGeometry();
          // The size is final already, since the constructor ends in adjustSize(). A 200 px wide
          // hint on a screen whose right edge is 1919 starts at 1719 at the latest.
          at.setX(std::min(at.x(), area.right() - hint_->width()));
          at.setY(std::min(at.y(), area.bottom() - hint_->height()));
        }
        hint_->move(at);
        hint_->show();
        return true;
      }
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::Hide:
        if (hint_)
          hint_->close();
        // Not consumed: the anchor still gets its leave, press or hide.
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<HintContent()> build_;
  QPointer<Hint> hint_;
};

std::optional<bool> see_through_answer;

#if defined(Q_OS_LINUX) && QT_CONFIG(xcb)
// The screen number of $DISPLAY (":0.1" is screen 1), 0 when it names none.
int display_screen() {
  const QByteArray display = qgetenv("DISPLAY");
  const qsizetype colon = display.lastIndexOf(':');
  // The search starts at the last colon because a host name may hold dots: "a.b:0" names no screen
  // and gives 0.
  const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
  return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

// Whether a compositing manager holds the screen's _NET_WM_CM_Sn selection.
bool x11_composited(xcb_connection_t* connection) {
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(display_screen());
  // The 1 asks only for an existing atom, so a name nobody has registered comes back as none and
  // means no compositor. Replies are allocated by xcb and freed here.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.constData()),
      nullptr);
  const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(atom);
  if (selection == XCB_ATOM_NONE)
    return false;
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool held = owner && owner->owner != xcb_window_t{XCB_WINDOW_NONE};
  std::free(owner);
  return held;
}
#endif

}  // namespace

bool see_through_windows() {
  if (see_through_answer)
    return *see_through_answer;
#if defined(Q_OS_LINUX) && QT_CONFIG(xcb)
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        x11 && x11->connection())
      return x11_composited(x11->connection());
#endif
  return true;
}

void set_see_through_windows(std::optional<bool> answer) {
  see_through_answer = answer;
}

float hint_text_size(std::uint8_t font_size) {
  return static_cast<float>(std::max(std::clamp<int>(font_size, 11, 20) - 1, 11));
}

// A child hint is drawn over its parent's pixels, so it counts as see-through without asking the
// platform.
Hint::Hint(HintContent content, QWidget* parent)
    : QWidget(parent, parent ? Qt::Widget : Qt::ToolTip | Qt::FramelessWindowHint),
      content_(std::move(content)),
      see_through_(parent || see_through_windows()) {
  setObjectName(QStringLiteral("tooltip"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const theme::Palette& p = content_.palette;

  panel_ = new QWidget(this);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  outer->addWidget(panel_);
  glass::apply(content_.glass, panel_,
               p.surfaces[theme::kGlassTint].opacity(std::max(p.opacity, 0.92f)), kRadius,
               content_.viewport);

  // body lays out the panel itself, so this returns before the row below: a widget takes only one
  // layout.
  if (content_.body) {
    content_.body(panel_);
    adjustSize();
    return;
  }
  auto* row = new QHBoxLayout(panel_);
  row->setContentsMargins(static_cast<int>(0.75f * kRem), static_cast<int>(0.5f * kRem),
                          static_cast<int>(0.75f * kRem), static_cast<int>(0.5f * kRem));
  row->setSpacing(static_cast<int>(0.5f * kRem));
  QFont font = this->font();
  font.setPixelSize(static_cast<int>(content_.text_size));
  for (const auto& [text, color] : content_.lines) {
    auto* label = new QLabel(text, panel_);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(qcolor(color).name(QColor::HexArgb)));
    row->addWidget(label);
  }
  adjustSize();
}

void Hint::paintEvent(QPaintEvent*) {
  const theme::Palette& p = content_.palette;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF box = QRectF(panel_->geometry());
  const QColor shadow = qcolor(p.shadow);
  if (see_through_) {
    // The lowest reach of this shadow is 6 px below the panel: 3 of growth, less 1 of spread, plus
    // 4 of offset. It must stay within kMargin, or the window edge would cut it.
    paint_shadow(painter, box, shadow, QPointF(0, 4), 6, -1);
    paint_shadow(painter, box, shadow, QPointF(0, 2), 4, -2);
  }
  // The 1 px border, drawn around the panel so its glass stays untouched.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(qcolor(p.overlay_4), 1));
  painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), kRadius + 0.5, kRadius + 0.5);
}

// The mask follows the window's size, so it is cut again on each resize.
void Hint::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (see_through_)
    return;
  // Only the panel and its border show: what lies around it would be drawn black.
  const QRectF box = QRectF(rect()).adjusted(kMargin - 1, kMargin - 1, 1 - kMargin, 1 - kMargin);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius + 1, kRadius + 1);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void set_tooltip(QWidget* anchor, std::function<HintContent()> build) {
  for (QObject* old : anchor->findChildren<QObject*>(QStringLiteral("tooltip-filter"),
                                                     Qt::FindDirectChildrenOnly)) {
    anchor->removeEventFilter(old);
    delete old;
  }
  anchor->installEventFilter(new TooltipFilter(anchor, std::move(build)));
}

}  // namespace quorvel::widgets
