/*
 * Draws the rows of the workspace list and turns clicks on them into commands. A caller hands
 * AgentRow::sync a RowModel; the row stores it, passes it to its child widgets, and the two link
 * widgets read it back through the row while they paint. Input goes the other way, as commands to
 * the host built from the model held at that moment. The sync methods of the dot, the menu button
 * and the row return early on unchanged input, so they can be called on every refresh. The
 * animated shapes take their position from one shared clock.
 */
#include "app/workspaces/rows.h"

#include <cmath>
#include <numbers>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/workspaces.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/color.h"

namespace quorvel::app::workspaces {

using chat::AgentStatus;
using widgets::qcolor;

namespace {

// The height of a plain row. The row's margins of 2 above and below take 4 of it, which is why the
// link inside works with kRowHeight - 4 = 26.
constexpr int kRowHeight = 30;
constexpr qreal kLinkRadius = 6;
constexpr int kWorkerIndent = 16;  // 1 rem, then the 1-point border and 0.25 rem inside it

// One clock for every animation, so dots drawn side by side turn together.
qreal phase(qreal period_ms) {
  // Static, so the lambda runs once, at the first call, and later calls read the same running
  // timer.
  static QElapsedTimer clock = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  // The position within the current period, from 0 up to but not including 1: after 2250 ms with a
  // period of 900 the remainder is 450, so the result is 0.5.
  return std::fmod(static_cast<qreal>(clock.elapsed()), period_ms) / period_ms;
}

// The turning spinner of Running and the growing ring of Needs You.
class AnimatedShape final : public QWidget {
 public:
  AnimatedShape(QWidget* parent, bool spinner) : QWidget(parent), spinner_(spinner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(12, 12);
    // About 30 repaints a second. A tick carries no progress of its own: the paint reads the
    // clock, so a late tick makes the motion coarser but not slower.
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  }
  void set_color(const QColor& color) {
    if (color_ != color) {
      color_ = color;
      update();
    }
  }

 protected:
  // The timer runs only between the show and hide events, so a hidden shape asks for no repaints.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (spinner_) {
      const qreal t = phase(900);
      // Rotates about the centre of the 12 by 12 box: the origin moves to (6, 6), turns there, and
      // moves back before the pixmap is drawn at (0, 0).
      painter.translate(6, 6);
      painter.rotate(360 * t);
      painter.translate(-6, -6);
      painter.drawPixmap(QPointF(0, 0), icons::pixmap(icons::Icon::spinner, QSize(12, 12), color_,
                                                      devicePixelRatioF()));
      return;
    }
    const qreal t = phase(1400);
    // Fast at first, then slowing. At t = 0.5 eased is 1 - 0.5^5 = 0.96875, so the ring is already
    // 13.75 wide and has about 3% of its opacity left.
    const qreal eased = 1 - std::pow(1 - t, 5);
    const qreal size = 6 + 8 * eased;
    // Keeps the ring centred while it grows from 6 to 14. Above 12 the offset turns negative, and
    // the widget's bounds clip what lies outside.
    const qreal offset = (12 - size) / 2;
    QColor ring = color_;
    ring.setAlphaF(ring.alphaF() * (1 - eased));
    painter.setPen(QPen(ring, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(offset, offset, size, size).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  bool spinner_;
  QColor color_;
  QTimer timer_;
};

}  // namespace

// The prefix goes into the object names of the dot and its animated child, so a tab's dot and a
// workspace's dot with the same number stay distinct.
StatusDot::StatusDot(const char* prefix, std::uint64_t id, QWidget* parent)
    : QWidget(parent), prefix_(QString::fromLatin1(prefix)), id_(id) {
  setObjectName(element_id((prefix_ + QStringLiteral("-status")).toLatin1().constData(), id));
  // Presses fall through to the widget below, so clicking the dot counts as clicking the row or
  // header.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(12, 12);
  status_ = static_cast<AgentStatus>(255);  // so that the first sync draws
}

// A new status replaces the animated child; a new palette alone keeps the child and only recolours
// it.
void StatusDot::sync(AgentStatus status, const theme::Palette& palette) {
  if (status == status_ && palette == palette_)
    return;
  const bool shape_changed = status != status_;
  status_ = status;
  palette_ = palette;
  setAccessibleName(QString::fromUtf8(chat::label(status).data()));
  if (shape_changed) {
    // The pointer is cleared at once, because statuses other than Running and NeedsYou create no
    // new child and the code below tests it.
    delete shape_;
    shape_ = nullptr;
    if (status == AgentStatus::Running || status == AgentStatus::NeedsYou) {
      const bool spinner = status == AgentStatus::Running;
      auto* shape = new AnimatedShape(this, spinner);
      shape->setObjectName(element_id(
          (prefix_ + (spinner ? QStringLiteral("-running") : QStringLiteral("-needs-you")))
              .toLatin1()
              .constData(),
          id_));
      // A child added to a parent that is already visible stays hidden until it is shown, and its
      // timer starts with the show event.
      shape->show();
      shape_ = shape;
    }
  }
  // The member has the type QWidget because AnimatedShape is local to this source; the cast holds
  // since nothing else is stored in it.
  if (auto* shape = static_cast<AnimatedShape*>(shape_))
    shape->set_color(qcolor(status == AgentStatus::Running ? palette.warning : palette.danger));
  update();
}

// Paints the still part only. Under NeedsYou the child's growing ring lies over this dot; under
// Running the child draws everything.
void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto ring = [&](const theme::Color& colour) {
    painter.setPen(QPen(qcolor(colour), 1));
    painter.setBrush(Qt::NoBrush);
    // A circle 7 wide centred in 12 starts at 2.5. The further half pixel keeps the 1-wide stroke
    // inside that circle.
    painter.drawEllipse(QRectF(2.5, 2.5, 7, 7).adjusted(0.5, 0.5, -0.5, -0.5));
  };
  const auto dot = [&](const theme::Color& colour, qreal size) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(colour));
    painter.drawEllipse(QRectF((12 - size) / 2, (12 - size) / 2, size, size));
  };
  switch (status_) {
    case AgentStatus::Ready:
      ring(palette_.info);
      break;
    case AgentStatus::Running:
      break;  // the spinner
    case AgentStatus::NeedsYou:
      dot(palette_.danger, 6);
      break;
    case AgentStatus::Replied:
      dot(palette_.info, 7);
      break;
    case AgentStatus::Done:
      dot(palette_.success, 12);
      // The tick takes the background colour, so it looks cut out of the filled disc; 8 centred in
      // 12 starts at 2.
      painter.drawPixmap(QPointF(2, 2),
                         icons::pixmap(icons::Icon::check, QSize(8, 8), qcolor(palette_.background),
                                       devicePixelRatioF()));
      break;
    case AgentStatus::Closed:
    case AgentStatus::Offline:
      ring(palette_.text_muted);
      break;
    case AgentStatus::Archived:
      dot(palette_.text_muted, 7);
      break;
  }
}

MenuTrigger::MenuTrigger(const QString& id, int size, QWidget* parent, icons::Icon icon, bool faint)
    : widgets::Control(parent), size_(size), icon_(icon), faint_(faint) {
  setObjectName(id);
  widgets::set_role(this, QAccessible::Button);
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
}

// The hover of the surrounding row has to be passed in, because the button itself notices the
// pointer only over its own area.
void MenuTrigger::sync(const theme::Palette& palette, bool open, bool row_hovered) {
  if (open == open_ && row_hovered == row_hovered_ && palette == palette_in_use())
    return;
  open_ = open;
  row_hovered_ = row_hovered;
  set_palette(palette);
  update();
}

void MenuTrigger::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    widgets::Control::mousePressEvent(event);
    return;
  }
  // The press acts, and stops here: the row or header below neither opens nor starts a drag.
  event->accept();
  activate();
}

// Swallowed without calling the base class, since the press has already run the command.
void MenuTrigger::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}

void MenuTrigger::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  // The negation covers faint_ alone: a button that is not faint is drawn in full, and a faint one
  // is too while its menu is open or the pointer is over it or its row.
  painter.setOpacity(!faint_ || open_ || row_hovered_ || hovered() ? 1.0 : 0.55);
  QColor fill = Qt::transparent;
  if (open_ || hovered())
    fill = hover_fill(p);
  fill_rounded(painter, QRectF(rect()), 0.375 * widgets::kRem, fill,
               focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
  // Centres the 16-wide icon: a size of 22 puts it at 3, a size of 28 at 6.
  const int at = (size_ - 16) / 2;
  painter.drawPixmap(QPointF(at, at), icons::pixmap(icon_, QSize(16, 16), qcolor(p.text_secondary),
                                                    devicePixelRatioF()));
}

// The clickable body of a row: status, icon and title.
class RowLink final : public widgets::Control {
 public:
  // Keeps a reference to the row and paints from its model. The row is also the parent widget, so
  // it outlives the link.
  RowLink(AgentRow& row, std::uint64_t tab) : widgets::Control(&row), row_(row) {
    setObjectName(element_id("workspace-agent-link", tab));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(kRowHeight - 4);
    dot_ = new StatusDot("agent", tab, this);
    // Centred for the minimum height, (30 - 4 - 12) / 2 = 7; resizeEvent centres it again for the
    // height the layout gives.
    dot_->move(6, (kRowHeight - 4 - 12) / 2);
  }

  // Uses the argument only for the dot. The repaint requested here reads everything else from the
  // model stored in the row.
  void sync(const RowModel& model, const theme::Palette& palette) {
    dot_->setVisible(model.tab.kind == layout::ViewKind::Agent);
    if (model.tab.kind == layout::ViewKind::Agent)
      dot_->sync(model.status, palette);
    set_palette(palette);
    update();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { dot_->move(6, (height() - 12) / 2); }
  void paintEvent(QPaintEvent*) override {
    const RowModel& m = row_.model();
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    // A row that would receive a dragged agent is filled like a selected one.
    const QColor fill = state_fill(p, m.selected || m.drop_highlight, hovered());
    fill_rounded(painter, QRectF(rect()), kLinkRadius, fill,
                 focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));

    // Chats in these states are drawn at half strength; Offline is not among them. The flag counts
    // only together with agent, because the status means nothing for other tabs.
    const bool dim = m.status == AgentStatus::Done || m.status == AgentStatus::Closed ||
                     m.status == AgentStatus::Archived;
    const bool agent = m.tab.kind == layout::ViewKind::Agent;
    painter.setOpacity(agent && dim ? 0.5 : 1.0);
    const qreal dpr = devicePixelRatioF();
    // The link is divided into fixed slots: dot from 6 to 18, icon from 24 to 40, title from 46.
    // The dot's slot stays free when the dot is hidden, so titles of all kinds line up.
    const QPointF icon_at(24, (height() - 16) / 2.0);
    const QColor content = qcolor(p.text);
    if (!agent) {
      const icons::Icon icon =
          m.tab.kind == layout::ViewKind::Terminal ? icons::Icon::terminal : icons::Icon::settings;
      painter.drawPixmap(icon_at, icons::pixmap(icon, QSize(16, 16), content, dpr));
    } else if (m.orchestrator) {
      painter.drawPixmap(icon_at,
                         icons::pixmap(icons::Icon::orchestrator, QSize(16, 16), content, dpr));
    } else {
      // A chat whose provider is not known gets the mark of Provider::Codex.
      painter.drawPixmap(
          icon_at, provider_mark(m.provider.value_or(agent::Provider::Codex), content, 16, dpr));
    }
    painter.setFont(
        sized_font(this, font().pixelSize(), m.selected ? QFont::Medium : QFont::Normal));
    painter.setPen(qcolor(agent && dim ? p.text_muted : p.text));
    // A link 200 wide leaves 200 - 46 - 6 = 148 for the title; below 52 the width stops at 0
    // instead of going negative.
    const QRect text_box(46, 0, std::max(0, width() - 46 - 6), height());
    const QString title = QString::fromStdString(m.title);
    painter.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, text_box.width()));
  }

 private:
  AgentRow& row_;
  StatusDot* dot_;
};

namespace {

// The variant of a row under the "Needs you" filter: the decision's prompt over the tab title
// and how long it has waited.
class DecisionLink final : public widgets::Control {
 public:
  DecisionLink(AgentRow& row, std::uint64_t tab) : widgets::Control(&row), row_(row) {
    setObjectName(element_id("workspace-decision", tab));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
  }
  // AgentRow::sync writes the current setting here before it requests the repaint.
  int font_setting = 14;

 protected:
  void paintEvent(QPaintEvent*) override {
    const RowModel& m = row_.model();
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    QColor fill = Qt::transparent;
    // The selected fill follows the palette's opacity but not below 0.8, so 0.5 becomes 0.8 and
    // 0.9 stays. Hover is tested afterwards and replaces it.
    if (m.selected)
      fill = widgets::qcolor(p.surfaces[theme::kSelected].opacity(std::max(p.opacity, 0.8f)));
    if (hovered())
      fill = hover_fill(p);
    fill_rounded(painter, QRectF(rect()), 0.375 * widgets::kRem, fill,
                 focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    const int pad_x = static_cast<int>(0.5 * widgets::kRem);
    const int pad_y = static_cast<int>(0.375 * widgets::kRem);
    const QRect inner = rect().adjusted(pad_x, pad_y, -pad_x, -pad_y);
    const std::uint8_t setting = static_cast<std::uint8_t>(font_setting);
    const QFont first = sized_font(this, text_size(setting, 1));
    const QFont second = sized_font(this, text_size(setting, 2));
    const int first_height = QFontMetrics(first).height();
    painter.setFont(first);
    painter.setPen(qcolor(p.text));
    // Each row owns this widget even when it has no decision, so the model is checked before the
    // prompt is read.
    const QString prompt = m.decision ? QString::fromStdString(m.decision->prompt) : QString();
    painter.drawText(QRect(inner.left(), inner.top(), inner.width(), first_height),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(prompt, Qt::ElideRight, inner.width()));
    painter.setFont(second);
    const QRect line(inner.left(), inner.top() + first_height, inner.width(),
                     inner.height() - first_height);
    int title_width = inner.width();
    // The waiting time is measured and drawn first because the title gets what it leaves: 200
    // inside and a label of 40 give 200 - 40 - 8 = 152. Without a label the title has the whole
    // line.
    if (const std::optional<std::string> label =
            m.decision ? m.decision->waiting(m.now_ms) : std::nullopt) {
      const QString text = QString::fromStdString(*label);
      const int width = painter.fontMetrics().horizontalAdvance(text);
      painter.setPen(qcolor(p.text_muted));
      painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, text);
      title_width = std::max(0, inner.width() - width - 8);
    }
    painter.setPen(qcolor(p.text_secondary));
    painter.drawText(QRect(line.left(), line.top(), title_width, line.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(QString::fromStdString(m.title),
                                                      Qt::ElideRight, title_width));
  }

 private:
  AgentRow& row_;
};

}  // namespace

// Builds every variant of the row once and leaves the choice to sync. The link, the decision and
// the rename box share the stretching place, and after a sync exactly one of them is visible.
AgentRow::AgentRow(SidebarHost& host, DragHost& drags, std::uint64_t tab, QWidget* parent)
    : QWidget(parent), host_(host), tab_(tab) {
  setObjectName(element_id("workspace-agent-row", tab));
  setAttribute(Qt::WA_Hover);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  link_ = new RowLink(*this, tab);
  layout->addWidget(link_, 1);
  decision_ = new DecisionLink(*this, tab);
  decision_->hide();
  layout->addWidget(decision_, 1);
  rename_box_ = new QWidget(this);
  rename_box_->setObjectName(element_id("rename-tab", tab));
  auto* rename_layout = new QHBoxLayout(rename_box_);
  rename_layout->setContentsMargins(0, 0, 0, 0);
  rename_box_->hide();
  layout->addWidget(rename_box_, 1);
  trigger_ = new MenuTrigger(element_id("row-actions", tab), 22, this);
  layout->addWidget(trigger_, 0, Qt::AlignVCenter);

  // Activation reads the row's place at the moment it runs.
  link_->set_command([this] {
    const RowModel& m = model_;
    // A closed chat has to be resumed. Any other tab is opened by its workspace, pane and index,
    // which can change while the row lives on.
    if (m.status == AgentStatus::Closed && m.tab.kind == layout::ViewKind::Agent)
      host_.execute(Command::ResumeAgent{tab_});
    else
      host_.execute(Command::OpenWorkspaceTab{m.workspace, m.pane, m.index});
  });
  link_->set_double_click([this] {
    // Runs the link's own command, so a closed chat is resumed before its rename starts.
    link_->activate();
    host_.execute(Command::RenameTab{tab_});
  });
  decision_->set_command([this] { host_.execute(Command::OpenDecision{tab_}); });
  trigger_->set_command([this] { host_.toggle_row_menu(tab_, MenuKind::Tab); });

  // The callback reads the model when it runs, so the dragged title and workspace come from the
  // latest sync.
  new DragSource(link_, drags, [this]() -> std::optional<Dragged> {
    return Dragged{DraggedAgent{QString::fromStdString(model_.title), model_.workspace, tab_}};
  });
  host_.name_tooltip(link_);
  host_.name_tooltip(trigger_);
  host_.name_tooltip(decision_);
}

// The comparison covers all fields of the model, now_ms included, so a caller should fill that one
// only where the row depends on the time.
void AgentRow::sync(const RowModel& model, const theme::Palette& palette,
                    std::uint8_t font_setting) {
  // An unchanged row is left alone.
  if (synced_ && model == model_ && font_setting == font_setting_ && palette == palette_)
    return;
  // Without this flag a first model that equals the default values would count as unchanged and
  // the row would not be set up.
  synced_ = true;
  font_setting_ = font_setting;
  model_ = model;
  palette_ = palette;
  const bool decision = model.decision.has_value();
  // A decision row needs a second line: with a second text size of 12 it is 30 + 12 + 6 = 48 high.
  setFixedHeight(decision ? kRowHeight + text_size(font_setting, 2) + 6 : kRowHeight);
  // A worker's content starts at 16 + 1 + 4 = 21, which leaves room for the guide line that
  // paintEvent draws at 16.
  setContentsMargins(model.worker ? kWorkerIndent + 1 + 4 : 0, 2, 0, 2);
  setFont(sized_font(this, text_size(font_setting, 1)));

  const QString title = QString::fromStdString(model.title);
  const QString status = QString::fromUtf8(chat::label(model.status).data());
  const QString what = model.orchestrator ? QStringLiteral("%1 · Orchestrator · %2 · %3")
                                          : QStringLiteral("%1 · %2 · %3");
  // One arg call fills all three places in a single pass, so a percent sign in a title is not
  // taken for another place.
  link_->setAccessibleName(what.arg(title, QString::fromStdString(model.model), status));
  trigger_->setAccessibleName(QStringLiteral("Actions for %1").arg(title));
  if (decision) {
    QString hint =
        QStringLiteral("%1 · %2").arg(title, QString::fromStdString(model.decision->prompt));
    if (const auto waiting = model.decision->waiting(model.now_ms))
      hint += QStringLiteral(" · ") + QString::fromStdString(*waiting);
    decision_->setAccessibleName(hint);
    static_cast<DecisionLink*>(decision_)->font_setting = font_setting;
  }

  const bool renaming = model.rename_field != nullptr;
  // The field is moved in only once. Changing the parent hides a widget, hence the show(), and
  // repeating that on each sync would cost the field its focus.
  if (renaming && model.rename_field->parentWidget() != rename_box_) {
    model.rename_field->setParent(rename_box_);
    rename_box_->layout()->addWidget(model.rename_field);
    model.rename_field->show();
  }
  rename_box_->setVisible(renaming);
  link_->setVisible(!renaming && !decision);
  decision_->setVisible(!renaming && decision);
  trigger_->setVisible(!decision);

  link_->sync(model, palette);
  // This link has no sync of its own: it takes the palette here and reads the row's model when it
  // repaints.
  decision_->set_palette(palette);
  decision_->update();
  // Asks for the pointer's present position, so a sync during a hover does not fade the button.
  trigger_->sync(palette, model.menu_open, underMouse());
  update();
}

// Hover changes between syncs, so the button is updated at once from the stored palette and menu
// state.
void AgentRow::enterEvent(QEnterEvent* event) {
  trigger_->sync(palette_, model_.menu_open, true);
  QWidget::enterEvent(event);
}

void AgentRow::leaveEvent(QEvent* event) {
  trigger_->sync(palette_, model_.menu_open, false);
  QWidget::leaveEvent(event);
}

void AgentRow::paintEvent(QPaintEvent*) {
  if (!model_.worker)
    return;
  // The worker's guide line: 1 rem in, 1 point wide.
  QPainter painter(this);
  // Spans the full height, margins included, so the lines of neighbouring worker rows join.
  painter.fillRect(QRect(kWorkerIndent, 0, 1, height()), qcolor(palette_.overlay_3));
}

}  // namespace quorvel::app::workspaces
