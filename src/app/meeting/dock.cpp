/*
 * Turns the state of a meeting into a floating bar of buttons, split buttons and status text, with
 * a source picker and a plan menu above it. `Dock::sync` drives it: `dock_controls` describes the
 * bar as plain values, the widgets are rebuilt only when the look or the shape changed, and the
 * slots are then updated in place. The open menus come last, because they are anchored to slot
 * widgets that must exist and have their size by then. Controls never change the meeting
 * themselves: they hand a command to the host, and a later sync shows the result. Between syncs
 * the dock keeps no meeting pointer, so its event handlers work from `picker_`, `plan_open_` and
 * the slots.
 */
#include "app/meeting/dock.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "app/host.h"
#include "app/meeting/meeting.h"
#include "app/meeting/menus.h"
#include "app/meeting/transcript_pane.h"
#include "app/meeting/view_parts.h"
#include "meeting/notes_file.h"
#include "ui/chat/look.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::app::meeting {

namespace {

using widgets::qcolor;
using Code = MeetingAction::Code;
using Picker = MeetingAction::Picker;
using Kind = DockControl::Kind;

// The edge of a round button and the height of a split, in pixels.
constexpr int kSize = 34;
// The paddings are integer fractions of this: a quarter is 4 px, a half 8 px, three quarters 12
// px.
constexpr int kRem = 16;
// The Screenshot button shows its check mark this long after a screenshot.
constexpr std::int64_t kShotMarkMs = 1500;

DockControl button(icons::Icon icon, std::string label, Tone tone, bool active, Code code,
                   Kind kind = Kind::Button) {
  DockControl control;
  control.kind = kind;
  control.button = DockButtonLook{icon, std::move(label), tone, active, {code}};
  return control;
}

// Without `main` the split is a chevron alone, which then draws the icon of its picker itself.
DockControl split(Picker picker, std::optional<DockButtonLook> main = std::nullopt) {
  DockControl control;
  control.kind = Kind::Split;
  control.picker = picker;
  control.button = std::move(main);
  return control;
}

DockControl shown(Kind kind, std::string text = {}) {
  DockControl control;
  control.kind = kind;
  control.text = std::move(text);
  return control;
}

// The shape of the bar: another one builds its widgets again.
bool same_shape(const std::vector<DockControl>& a, const std::vector<DockControl>& b) {
  // Labels, icons, tones and texts are left out on purpose, since `update_slot` can change those
  // on living widgets. A clock that ticks keeps its widgets, while a split that gains a main
  // button, as when Ready becomes Recording, has another shape.
  return std::ranges::equal(a, b, [](const DockControl& x, const DockControl& y) {
    return x.kind == y.kind && x.picker == y.picker && x.button.has_value() == y.button.has_value();
  });
}

void paint_icon(QPainter& painter, icons::Icon icon, const QRectF& box, const QColor& colour,
                qreal dpr, qreal degrees = 0) {
  const QPixmap picture = icons::pixmap(icon, box.size().toSize(), colour, dpr);
  if (degrees == 0) {
    painter.drawPixmap(box.topLeft(), picture);
    return;
  }
  // The rotation turns about the painter's origin, so the origin moves to the middle of the box
  // first and the picture is drawn around it. Restoring keeps the turn away from whatever is
  // painted next.
  painter.save();
  painter.translate(box.center());
  painter.rotate(degrees);
  painter.drawPixmap(QPointF(-box.width() / 2, -box.height() / 2), picture);
  painter.restore();
}

// The divider between groups of controls: a 1 × 20 px line with 4 px either side.
class Divider final : public QWidget {
 public:
  explicit Divider(const theme::Palette& palette, QWidget* parent)
      : QWidget(parent), colour_(qcolor(palette.text_faint.opacity(0.45f))) {
    // 1 + 16 / 2 = 9 px wide, with the line at x = 4. The row's own 4 px spacing comes on top, so
    // neighbours stand 8 px from the line.
    setFixedSize(1 + kRem / 2, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(kRem / 4, 0, 1, height()), colour_);
  }

 private:
  QColor colour_;
};

}  // namespace

// One round 34 px button of the dock.
class DockButton final : public widgets::Control {
 public:
  explicit DockButton(QWidget* parent) : widgets::Control(parent) {
    widgets::set_role(this, QAccessible::Button);
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // A tab stop that a click leaves alone: the notes being typed keep the keyboard.
    setFocusPolicy(Qt::TabFocus);
  }

  // Applies only what differs from the look before, which is why `look_` is replaced last. Going
  // from "Mute" to "Unmute" renews the names, the tooltip and the painting, but not the command,
  // as both run `ToggleMute`. The first call finds `look_` empty and applies everything.
  void set(const DockButtonLook& look, Host& host, const theme::Palette& palette) {
    set_palette(palette);
    if (!look_ || look_->label != look.label) {
      const QString label = qtext(look.label);
      setObjectName(label);
      setAccessibleName(label);
      host.tooltip(this, label);
    }
    if (!look_ || look_->action != look.action)
      host.on_activate(this, Command::RunMeetingAction{look.action});
    if (look_ != look)
      update();
    look_ = look;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!look_)
      return;
    const theme::Palette& p = palette_in_use();
    QColor fill = Qt::transparent;
    QColor content = qcolor(p.text_secondary);
    switch (look_->tone) {
      case Tone::Plain:
        if (look_->active) {
          fill = qcolor(widgets::row_focus_fill(p));
          content = qcolor(p.accent_text);
        }
        // Tested after `active`, so the hover fill wins over the active fill while the accent
        // colour of the icon stays.
        if (hovered())
          fill = qcolor(widgets::row_hover_fill(p));
        break;
      case Tone::Primary:
        fill = qcolor(hovered() ? p.accent_soft : p.accent);
        content = qcolor(p.on_accent);
        break;
      case Tone::Record:
        fill = qcolor(hovered() ? p.danger.opacity(0.85f) : p.danger);
        content = Qt::white;
        break;
    }
    QPainter painter(this);
    // The half pixel inset keeps the edge inside the widget, and a radius of half the height makes
    // the square a circle. The last colour is transparent unless the keyboard focus is to be
    // shown.
    chat_ui::rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, fill,
                     focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    // Dividing by 2.0 keeps the fraction: a 17 px icon in a 34 px button starts at 8.5.
    paint_icon(painter, look_->icon, QRectF((width() - 17) / 2.0, (height() - 17) / 2.0, 17, 17),
               content, devicePixelRatioF());
  }

 private:
  std::optional<DockButtonLook> look_;
};

// The part of a split that opens its picker: the kind icon when the split has no main button,
// then a chevron. It toggles on the press itself, so the deferred outside check that the same
// press starts finds the picker as the toggle left it.
class Chevron final : public widgets::Control {
 public:
  Chevron(Picker picker, bool kind_icon, Host& host, QWidget* parent)
      : widgets::Control(parent), picker_(picker), kind_icon_(kind_icon) {
    widgets::set_role(this, QAccessible::Button);
    setObjectName(picker == Picker::Microphone ? QStringLiteral("meeting-microphone")
                                               : QStringLiteral("meeting-screen"));
    setCursor(Qt::PointingHandCursor);
    // A tab stop that a click leaves alone: the notes being typed keep the keyboard.
    setFocusPolicy(Qt::TabFocus);
    // Mirrors the steps of `paintEvent`: 5 px of padding, the 17 px icon and a 4 px gap if there
    // is one, the 10 px chevron and 5 px again. That makes 41 px with the kind icon and 20 px
    // without, so a change here needs the same change there.
    setFixedSize(2 + kRem / 2 + (kind_icon ? 17 + kRem / 4 : 0) + 10, kSize);
    // Bound once for the life of the widget. That holds because a slot whose picker changes counts
    // as another shape and is built anew.
    MeetingAction toggle{Code::TogglePicker};
    toggle.picker = picker;
    host.on_activate(this, Command::RunMeetingAction{toggle});
  }

  void set(const QString& label, bool open, bool lit, const theme::Palette& palette, Host& host) {
    set_palette(palette);
    if (label != label_) {
      label_ = label;
      setAccessibleName(label);
      host.tooltip(this, label);
    }
    if (open != open_ || lit != lit_) {
      open_ = open;
      lit_ = lit;
      update();
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    widgets::Control::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
      activate();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The press has already activated the control, so a left release is accepted here and kept
    // from the base class, where it must not count as a second activation that would toggle the
    // picker back.
    if (event->button() != Qt::LeftButton)
      return widgets::Control::mouseReleaseEvent(event);
    event->accept();
  }
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QColor fill = Qt::transparent;
    if (open_)
      fill = qcolor(widgets::row_focus_fill(p));
    // Hovering replaces the fill of an open picker, as it does for an active dock button.
    if (hovered())
      fill = qcolor(widgets::row_hover_fill(p));
    QPainter painter(this);
    chat_ui::rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, fill,
                     focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    const qreal dpr = devicePixelRatioF();
    qreal x = 1 + kRem / 4;
    if (kind_icon_) {
      const icons::Icon icon =
          picker_ == Picker::Microphone ? icons::Icon::microphone : icons::Icon::camera;
      paint_icon(painter, icon, QRectF(x, (height() - 17) / 2.0, 17, 17),
                 qcolor(lit_ ? p.accent_text : p.text_secondary), dpr);
      x += 17 + kRem / 4;
    }
    paint_icon(painter, icons::Icon::chevron, QRectF(x, (height() - 10) / 2.0, 10, 10),
               qcolor(p.text_secondary), dpr, 270);
  }

 private:
  Picker picker_;
  bool kind_icon_;
  QString label_;
  bool open_ = false;
  bool lit_ = false;
};

// Depends on nothing but its arguments, so the same meeting and time give the same bar. Each phase
// returns its own list except Saved, which leaves the switch for the list at the end.
std::vector<DockControl> dock_controls(const Meeting& meeting, std::int64_t now_ms) {
  const auto stop = [] {
    return button(icons::Icon::stop, "Stop", Tone::Record, false, Code::Stop);
  };
  switch (meeting.phase) {
    case Phase::Ready:
      return {split(Picker::Microphone), split(Picker::Screen), shown(Kind::Divider),
              button(icons::Icon::record, "Start", Tone::Record, false, Code::Start)};
    case Phase::Starting:
      return {shown(Kind::Status, "Starting…"), shown(Kind::Divider), stop()};
    case Phase::Recording: {
      const bool muted = meeting.muted;
      // For a screenshot at 10000 the mark shows from 10000 to 11499 and is gone at 11500. A clock
      // reading before the screenshot gives no mark. The state is worked out per call, so the mark
      // disappears with the first sync after that time, not by itself.
      const bool marked = meeting.last_screenshot_ms && now_ms >= *meeting.last_screenshot_ms &&
                          now_ms - *meeting.last_screenshot_ms < kShotMarkMs;
      const auto elapsed = static_cast<double>(meeting.elapsed(now_ms));
      // The microphone button is named after what a press will do, while its icon and active state
      // tell how things are now: when muted it reads "Unmute" and is active. The Screenshot button
      // is active while a screen is chosen.
      return {
          shown(Kind::Clock, quorvel::meeting::timestamp(elapsed)),
          shown(Kind::Divider),
          split(Picker::Microphone,
                DockButtonLook{muted ? icons::Icon::microphone_off : icons::Icon::microphone,
                               muted ? "Unmute" : "Mute",
                               Tone::Plain,
                               muted,
                               {Code::ToggleMute}}),
          split(Picker::Screen, DockButtonLook{marked ? icons::Icon::check : icons::Icon::camera,
                                               "Screenshot",
                                               Tone::Plain,
                                               meeting.screen.has_value(),
                                               {Code::Screenshot}}),
          shown(Kind::Divider),
          stop()};
    }
    case Phase::Finishing:
      return {shown(Kind::Status, "Finishing the transcript…")};
    case Phase::SaveFailed:
      return {button(icons::Icon::refresh, "Save again", Tone::Primary, false, Code::Save)};
    case Phase::Saved:
      break;
  }
  const bool editing = meeting.editing;
  // The plan button has a kind of its own although it is built like the others, so that
  // `plan_button` can find it as the anchor of its menu.
  return {button(editing ? icons::Icon::eye : icons::Icon::pencil, editing ? "Preview" : "Edit",
                 Tone::Plain, editing, Code::ToggleEditing),
          shown(Kind::Divider),
          button(icons::Icon::sparkles,
                 "Enhance with " + std::string(agent::display_name(meeting.provider)),
                 Tone::Primary, false, Code::Enhance),
          button(icons::Icon::orchestrator, "Plan with Orchestrator", Tone::Plain,
                 meeting.plan_menu, Code::TogglePlanMenu, Kind::Plan),
          button(icons::Icon::file, "Open notes.md", Tone::Plain, false, Code::OpenNotes),
          button(icons::Icon::plus, "New meeting", Tone::Plain, false, Code::New)};
}

std::string microphone_label(const Meeting* meeting,
                             const std::optional<preferences::MeetingMicrophone>& chosen) {
  // A live meeting that has no microphone name yet falls through to the chosen one.
  if (meeting && meeting->live() && meeting->microphone)
    return "Microphone: " + *meeting->microphone;
  return "Microphone: " + (chosen ? chosen->name : std::string("system default"));
}

std::string screen_label(const Meeting* meeting) {
  if (!meeting || !meeting->screen)
    return "Screenshots: off";
  return "Screenshots of " + meeting->screen->label;
}

Dock::Dock(Host& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("meeting-dock"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(5, 5, 5, 5);
  row->setSpacing(kRem / 4);
  // Ties the dock's size to what its layout asks for, so activating the layout in `sync` is enough
  // to resize the bar.
  row->setSizeConstraint(QLayout::SetFixedSize);
  // The 22 given here and to the glass in `sync` is half the bar's height with buttons on it: 34
  // px plus a margin of 5 px above and below makes 44 px.
  outline_ = new Outline(22, this);
}

// The menus are held by `QPointer`, which turns null if the window destroyed them first; deleting
// null does nothing.
Dock::~Dock() {
  if (watching_)
    qApp->removeEventFilter(this);
  // The menus float over the window, which outlives the dock.
  delete picker_menu_.data();
  delete plan_menu_.data();
}

// The order matters: the slots are brought up to date first, then the open menus are decided
// against those slots, then the bar is resized, and only then are the menus placed.
void Dock::sync(const DockView& view) {
  view_ = view;
  const MenuLook look = look_of(view.palette, view.font_size, view.surfaces);
  const std::vector<DockControl> controls =
      view.meeting ? dock_controls(*view.meeting, view.now_ms) : std::vector<DockControl>{};
  std::vector<DockControl> built;
  for (const Slot& slot : slots_)
    built.push_back(slot.control);
  // `built_` is empty before the first sync, so that one always styles and builds the bar.
  const bool restyle = built_ != look;
  if (restyle) {
    built_ = look;
    glass::on_glass(look.surfaces, this, 22, window());
    glass::set_shadow(this, glass::Shadow{view.palette.shadow.opacity(0.3f), QPointF(0, 4), 18});
    outline_->set_colour(qcolor(view.palette.text_faint.opacity(0.3f)));
  }
  if (restyle || !same_shape(controls, built))
    rebuild(controls);
  // Both lists have the same length and order here: either their shapes matched, or `rebuild` has
  // just made one slot per control.
  for (std::size_t i = 0; i < controls.size(); ++i)
    update_slot(slots_[i], controls[i]);

  // A menu counts as open only if the bar has the control it hangs from. A picker still set on a
  // meeting whose phase shows no splits therefore stays closed, and `sync_menus` may rely on
  // finding the split.
  picker_.reset();
  plan_open_ = false;
  if (view.meeting) {
    if (view.meeting->picker && split_of(*view.meeting->picker))
      picker_ = view.meeting->picker;
    plan_open_ = view.meeting->plan_menu && plan_button();
  }
  // The bar takes its new size now, so the page centres it in this frame.
  layout()->activate();
  sync_menus();
  // Read only while syncing: the meeting may be gone before the next frame.
  view_.meeting = nullptr;
}

// Needs `built_` to be set, as the text size is read from it. The new widgets have no labels,
// texts or button looks yet; `update_slot` must follow for each slot.
void Dock::rebuild(const std::vector<DockControl>& controls) {
  // A split or the clock is one container widget, so deleting it also deletes the button, chevron
  // or label the slot points to.
  for (Slot& slot : slots_)
    delete slot.widget;
  slots_.clear();
  const theme::Palette& p = view_.palette;
  const QFont font = chat_ui::sized(this, built_->text_px);
  auto* row = static_cast<QHBoxLayout*>(layout());
  for (const DockControl& control : controls) {
    Slot slot;
    slot.control = control;
    switch (control.kind) {
      case Kind::Button:
      case Kind::Plan:
        slot.main = new DockButton(this);
        slot.widget = slot.main;
        break;
      case Kind::Split: {
        slot.widget = new QWidget(this);
        auto* parts = new QHBoxLayout(slot.widget);
        parts->setContentsMargins(0, 0, 0, 0);
        parts->setSpacing(0);
        if (control.button) {
          slot.main = new DockButton(slot.widget);
          parts->addWidget(slot.main);
        }
        // The kind icon stands in for the missing main button; with a main button the chevron is
        // drawn alone.
        slot.chevron = new Chevron(control.picker, !control.button.has_value(), host_, slot.widget);
        parts->addWidget(slot.chevron);
        break;
      }
      case Kind::Divider:
        slot.widget = new Divider(p, this);
        break;
      case Kind::Status:
        slot.text = label(QString(), font, qcolor(p.text_muted), this);
        slot.text->setContentsMargins(kRem * 3 / 4, 0, kRem * 3 / 4, 0);
        slot.widget = slot.text;
        break;
      case Kind::Clock: {
        slot.widget = new QWidget(this);
        slot.widget->setObjectName(QStringLiteral("meeting-clock"));
        auto* parts = new QHBoxLayout(slot.widget);
        parts->setContentsMargins(kRem / 2, 0, kRem / 2, 0);
        parts->setSpacing(kRem / 2);
        parts->addWidget(new Dot(qcolor(p.danger), 8, slot.widget));
        slot.text = label(QString(), font, qcolor(p.text), slot.widget);
        parts->addWidget(slot.text);
        break;
      }
    }
    row->addWidget(slot.widget);
    // A child added to a visible parent stays hidden until it is shown, and layouts leave hidden
    // widgets out. Without this the size `sync` takes right afterwards would miss the new
    // controls.
    slot.widget->show();
    slots_.push_back(slot);
  }
  // The outline is older than the new slot widgets, which are stacked above it until it is raised
  // again.
  outline_->raise();
}

// Pours the changing part of a control into widgets that already have the right shape. It reads
// `view_.meeting`, so it works only during `sync`.
void Dock::update_slot(Slot& slot, const DockControl& control) {
  slot.control = control;
  const theme::Palette& p = view_.palette;
  if (slot.main && control.button)
    slot.main->set(*control.button, host_, p);
  if (slot.chevron) {
    const Meeting* meeting = view_.meeting;
    const bool screen = control.picker == Picker::Screen;
    const std::string text =
        screen ? screen_label(meeting) : microphone_label(meeting, view_.microphone);
    // Whether the picker is open is read from the meeting, because `picker_` still holds the
    // previous sync's value at this point. Only the screen chevron is ever lit, when a screen is
    // chosen.
    slot.chevron->set(qtext(text), meeting && meeting->picker == control.picker,
                      screen && meeting && meeting->screen, p, host_);
  }
  if (slot.text) {
    const QString text = qtext(control.text);
    if (slot.text->text() != text)
      slot.text->setText(text);
  }
}

// Gives the whole split, whose left edge the picker aligns with, or null when the current phase
// has no such split.
QWidget* Dock::split_of(Picker picker) const {
  for (const Slot& slot : slots_)
    if (slot.control.kind == Kind::Split && slot.control.picker == picker)
      return slot.widget;
  return nullptr;
}

QWidget* Dock::plan_button() const {
  for (const Slot& slot : slots_)
    if (slot.control.kind == Kind::Plan)
      return slot.widget;
  return nullptr;
}

// Runs within `sync` only, while `view_.meeting` is still set. Each menu is created when first
// opened, then hidden and reused; the null check also covers a menu that was destroyed together
// with its window.
void Dock::sync_menus() {
  QWidget* layer = window();
  // A dock that is its own window has no surrounding widget to float a menu over, so none is
  // created.
  if (layer == this)
    return show_menus();
  const MenuLook look = look_of(view_.palette, view_.font_size, view_.surfaces);
  if (picker_) {
    if (!picker_menu_)
      picker_menu_ = new PickerMenu(host_, layer);
    // The meeting can be dereferenced here: `sync` sets `picker_` only when there is one.
    picker_menu_->sync(picker_rows(*picker_, *view_.meeting, view_.microphone), look);
    QWidget* split = split_of(*picker_);
    chain_tabs(*picker_menu_, split->findChild<Chevron*>(), split);
  }
  if (plan_open_) {
    if (!plan_menu_)
      plan_menu_ = new PlanMenu(host_, layer);
    plan_menu_->sync(view_.plan, look);
    chain_tabs(*plan_menu_, plan_button(), plan_button());
  }
  show_menus();
}

// The menus are children of the window, not of the dock, so hiding the dock would leave them on
// screen. The hide and show events therefore come here too, and since `picker_` and `plan_open_`
// survive hiding, an open menu returns with the dock.
void Dock::show_menus() {
  const bool shown = isVisible();
  if (picker_menu_)
    picker_menu_->setVisible(picker_ && shown);
  if (plan_menu_)
    plan_menu_->setVisible(plan_open_ && shown);
  for (QWidget* menu : {static_cast<QWidget*>(picker_menu_), static_cast<QWidget*>(plan_menu_)})
    if (menu && menu->isVisible())
      menu->raise();
  // The filter sees the events of the whole application, so it is installed only while the picker
  // is visible. The plan menu does not take part in this outside check.
  const bool watch = picker_menu_ && picker_menu_->isVisible();
  if (watch != watching_) {
    watching_ = watch;
    if (watch)
      qApp->installEventFilter(this);
    else
      qApp->removeEventFilter(this);
  }
  // Comes after the visibility changes because placing skips hidden menus.
  place_menus();
}

void Dock::chain_tabs(const DockMenu& menu, QWidget* opener, QWidget* slot_widget) {
  // The menus float over the window: Tab goes from the control that opened one through its
  // items, and on to the dock's next control.
  const auto [first, last] = menu.tab_ends();
  // A menu without a tab stop leaves the tab order as it is.
  if (!first || !opener)
    return;
  QWidget::setTabOrder(opener, first);
  const auto at = std::ranges::find(slots_, slot_widget, &Slot::widget);
  // Passes over dividers, status and clock, which have nothing to focus, and prefers a split's
  // main button to its chevron. From the plan menu the next stop is "Open notes.md".
  for (auto next = at + 1; at != slots_.end() && next != slots_.end(); ++next)
    if (QWidget* stop = next->main ? static_cast<QWidget*>(next->main) : next->chevron) {
      QWidget::setTabOrder(last, stop);
      return;
    }
}

void Dock::place_menus() {
  // Anchored 8 px above the control that opens it and kept inside the window: the picker
  // left-aligned with its split, the plan menu right-aligned with its button.
  const auto place = [](QWidget* menu, QWidget* anchor, bool right) {
    if (!menu || !menu->isVisible() || !anchor)
      return;
    QWidget* layer = menu->parentWidget();
    // The position depends on the menu's width and height, so its size has to be settled first.
    menu->adjustSize();
    const QPoint corner = anchor->mapTo(layer, QPoint(right ? anchor->width() : 0, 0));
    // With a button's top right corner at (600, 700) and a menu of 200 × 150, the menu goes to x =
    // 600 - 200 = 400 and y = 700 - 8 - 150 = 542.
    QPoint at(right ? corner.x() - menu->width() : corner.x(), corner.y() - 8 - menu->height());
    // The inner maximum keeps the upper bound from falling below 0, which `std::clamp` does not
    // allow. A menu wider than the window starts at its left edge.
    at.setX(std::clamp(at.x(), 0, std::max(0, layer->width() - menu->width())));
    at.setY(std::max(at.y(), 0));
    menu->move(at);
  };
  if (picker_)
    place(picker_menu_, split_of(*picker_), false);
  place(plan_menu_, plan_button(), true);
}

// Only watches: it returns false on every path, so the press still reaches its target.
// `check_pending_` lets one press, seen again at each parent, start a single check.
bool Dock::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType() || !picker_ ||
      !picker_menu_ || !picker_menu_->isVisible() || check_pending_)
    return false;
  // A press goes up the parents while none takes it; the filter sees each step.
  auto* target = static_cast<QWidget*>(watched);
  if (target == picker_menu_ || picker_menu_->isAncestorOf(target))
    return false;
  check_pending_ = true;
  // Copied, because `picker_` may have changed by the time the check runs.
  const Picker picker = *picker_;
  // Deferred twice: first the press's own command runs, then the frame it asked for syncs the
  // dock, so the check sees the picker as that command left it.
  QMetaObject::invokeMethod(
      this,
      [this, picker] {
        // Passing `this` as the context object drops the queued call if the dock is destroyed
        // before it runs.
        QMetaObject::invokeMethod(
            this, [this, picker] { close_after_press(picker); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  return false;
}

void Dock::close_after_press(Picker picker) {
  // Cleared before the early return, or later presses would never be checked again.
  check_pending_ = false;
  // With the microphone picker open, a press on its own chevron has left `picker_` empty, and one
  // on the screen chevron has set it to Screen. Both differ from the remembered picker, so nothing
  // is toggled; otherwise the first case would open the picker again.
  if (picker_ != picker)
    return;
  MeetingAction toggle{Code::TogglePicker};
  toggle.picker = picker;
  host_.execute(Command::RunMeetingAction{toggle});
}

void Dock::mousePressEvent(QMouseEvent* event) {
  event->accept();  // the page beneath never gets a press on the bar
}

void Dock::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  show_menus();
}

void Dock::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  show_menus();
}

// The menus are positioned in the window's coordinates and do not travel with the bar, so moving
// or resizing it places them again.
void Dock::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  place_menus();
}

void Dock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_menus();
}

}  // namespace quorvel::app::meeting
