/*
 * Turns a meeting's sources and the workspace list into the rows of two floating menus, then into
 * widgets. picker_rows and plan_candidates produce plain comparable data; PickerMenu::sync and
 * PlanMenu::sync compare it with what they last built and, when the data or the look differs,
 * delete the old rows and make new ones. The shared base styles the card and reports whether the
 * look changed, so each sync calls set_look before deciding. Choosing a row goes through
 * Host::on_activate, which is given the MeetingAction stored with that row, so nothing here
 * changes the meeting itself.
 */
#include "app/meeting/menus.h"

#include <utility>

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/host.h"
#include "app/meeting/meeting.h"
#include "app/meeting/transcript_pane.h"
#include "app/meeting/view_parts.h"
#include "ui/chat/look.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"
#include "ui/widgets/fit_scroll.h"

namespace quorvel::app::meeting {

namespace {

namespace qm = quorvel::meeting;
using widgets::qcolor;
using Code = MeetingAction::Code;
using Picker = MeetingAction::Picker;
using ScreenList = MeetingAction::ScreenList;

// The layout unit in px. Fractions multiply before dividing to stay exact in integers: kRem * 3 /
// 8 is 48 / 8 = 6.
constexpr int kRem = 16;

// Without an input the action's value is left untouched, which is how the "System default" row
// differs from a row naming input 0.
MeetingAction choose_microphone(std::optional<std::size_t> input) {
  MeetingAction action{Code::ChooseMicrophone};
  if (input)
    action.value = *input;
  return action;
}

// The index counts within the list named beside it, so display 1 and window 1 differ only in
// `list`. Off carries no index.
MeetingAction choose_screen(ScreenList list, std::size_t index = 0) {
  MeetingAction action{Code::ChooseScreen};
  action.list = list;
  if (list != ScreenList::Off)
    action.value = index;
  return action;
}

// A row of a menu that runs an action: a check slot or an icon, then its label, ending in an
// ellipsis when the menu is too narrow.
class MenuItem final : public widgets::Control {
 public:
  MenuItem(const QString& id, const QString& label, QWidget* parent)
      : widgets::Control(parent), label_(label) {
    widgets::set_role(this, QAccessible::Button);
    setObjectName(id);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // A tab stop that a click leaves alone: the notes being typed keep the keyboard.
    setFocusPolicy(Qt::TabFocus);
  }

  // The check mark of a selected picker item, or a workspace's folder in its colour.
  void set_mark(std::optional<icons::Icon> icon, const QColor& colour) {
    mark_ = icon;
    mark_colour_ = colour;
  }
  // The font is set first because fontMetrics() reads it. The height leaves room for the 14 px
  // icon even with small text, plus 6 px above and below: a 17 px font gives 29, a 10 px font
  // gives 26.
  void set_text_px(int px) {
    setFont(chat_ui::sized(this, px));
    setFixedHeight(std::max(fontMetrics().height(), 14) + 2 * (kRem * 3 / 8));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    // The half-pixel inset centres the 1 px focus line on whole pixels. Fill and line are both
    // transparent unless the row is hovered or shows keyboard focus.
    chat_ui::rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRem * 3 / 8.0,
                     hovered() ? qcolor(widgets::row_hover_fill(p)) : QColor(Qt::transparent),
                     focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    const int left = kRem / 2;
    // Without a mark the slot stays empty but keeps its width, so the labels of checked and
    // unchecked rows line up.
    if (mark_)
      painter.drawPixmap(QPointF(left, (height() - 14) / 2.0),
                         icons::pixmap(*mark_, QSize(14, 14), mark_colour_, devicePixelRatioF()));
    // Text starts at 8 + 14 + 8 = 30 and stops 8 px short of the right edge: a 290 px row gives it
    // 290 - 8 - 14 - 16 = 252 px. The clamp keeps a very narrow row from a negative width.
    const QRect text(left + 14 + kRem / 2, 0, std::max(0, width() - left - 14 - kRem), height());
    painter.setPen(qcolor(p.text));
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(label_, Qt::ElideRight, text.width()));
  }

 private:
  QString label_;
  std::optional<icons::Icon> mark_;
  QColor mark_colour_;
};

// Empties a column for a rebuild. A layout item does not own its widget, so both are deleted. The
// widgets go at once rather than later, so tab_ends cannot find rows of the previous build.
void clear(QVBoxLayout* column) {
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

// Builds the rows top to bottom without touching any widget. Item ids and actions carry positions
// in the current source lists, so rows have to be made again when those lists change.
std::vector<PickerRow> picker_rows(Picker picker, const Meeting& meeting,
                                   const std::optional<preferences::MeetingMicrophone>& chosen) {
  std::vector<PickerRow> rows;
  const auto item = [&](std::string id, std::string text, bool selected, MeetingAction action) {
    rows.push_back({PickerRow::Kind::Item, std::move(id), std::move(text), selected, false,
                    std::move(action)});
  };
  const auto line = [&](PickerRow::Kind kind, std::string text, bool danger) {
    rows.push_back({kind, {}, std::move(text), false, danger, {}});
  };
  // Null until the sources have been listed; the fixed first choice of each picker is offered even
  // then.
  const qm::Sources* sources = meeting.sources ? &*meeting.sources : nullptr;
  if (picker == Picker::Microphone) {
    if (meeting.live() && meeting.microphone)
      line(PickerRow::Kind::Note, "Listening to " + *meeting.microphone, false);
    // The first input flagged as default lends its name to the label; with none flagged, or
    // nothing listed yet, the plain text stays.
    std::string default_label = "System default";
    if (sources)
      for (const qm::Input& input : sources->inputs)
        if (input.default_) {
          default_label = fmt::format("System default ({})", input.name);
          break;
        }
    item("meeting-microphone-default", std::move(default_label), !chosen,
         choose_microphone(std::nullopt));
    if (sources)
      for (std::size_t i = 0; i < sources->inputs.size(); ++i) {
        const qm::Input& input = sources->inputs[i];
        // Matched by uid, so the check mark follows the device when the list is reordered. A
        // chosen device that is not listed leaves every row unchecked, the default one included,
        // since a choice still exists.
        item(fmt::format("meeting-microphone-{}", i), input.name,
             chosen && chosen->uid == input.uid, choose_microphone(i));
      }
  } else {
    const std::optional<ScreenChoice>& screen = meeting.screen;
    using SourceKind = qm::ScreenSource::Kind;
    item("meeting-screen-off", "No screenshots", !screen, choose_screen(ScreenList::Off));
    if (sources) {
      if (sources->screen_error)
        line(PickerRow::Kind::Note, *sources->screen_error, true);
      // The window section sits inside this test too, so with no displays listed neither heading
      // appears.
      if (!sources->displays.empty()) {
        line(PickerRow::Kind::Heading, "Whole screen", false);
        for (std::size_t i = 0; i < sources->displays.size(); ++i) {
          const qm::Display& display = sources->displays[i];
          // A choice of kind Main holds for whichever display is main now. With displays A and B
          // where B is main, Main checks B, and so does a Display choice with B's id.
          const bool selected =
              screen &&
              ((screen->source.kind == SourceKind::Display && screen->source.id == display.id) ||
               (screen->source.kind == SourceKind::Main && display.main));
          item(fmt::format("meeting-display-{}", i),
               display.main ? fmt::format("{} (main)", display.name) : display.name, selected,
               choose_screen(ScreenList::Displays, i));
        }
        line(PickerRow::Kind::Heading, "One window", false);
        if (sources->windows.empty())
          line(PickerRow::Kind::Note, "No other windows are on screen.", false);
        for (std::size_t i = 0; i < sources->windows.size(); ++i) {
          const qm::Window& window = sources->windows[i];
          item(
              fmt::format("meeting-window-{}", i), window_label(window),
              screen && screen->source.kind == SourceKind::Window && screen->source.id == window.id,
              choose_screen(ScreenList::Windows, i));
        }
      }
    }
  }
  // An error takes precedence over "Looking…" and comes after whatever rows could be made, so
  // sources listed earlier remain choosable above it.
  if (meeting.sources_error)
    line(PickerRow::Kind::Note, *meeting.sources_error, true);
  else if (!sources)
    line(PickerRow::Kind::Note, "Looking…", false);
  return rows;
}

// Order and filtering come from workspace::choices. Each choice is cut down to its id and label,
// the two values PlanMenu compares to decide on a rebuild.
std::vector<PlanCandidate> plan_candidates(const workspace::WorkspaceInfo& active,
                                           const layout::Layout& layout,
                                           const std::optional<std::filesystem::path>& project,
                                           std::span<const workspace::WorkspaceState> stored) {
  std::vector<PlanCandidate> out;
  for (workspace::Choice& choice : workspace::choices(active, layout, project, stored))
    out.push_back({choice.id, std::move(choice.label)});
  return out;
}

MenuLook look_of(const theme::Palette& palette, int font_size, const glass::Surfaces& surfaces) {
  MenuLook look{palette, text_sizes(font_size).small, surfaces};
  // The surfaces carry a palette of their own; overwriting it keeps the glass in the same colours
  // as the rows drawn on it.
  look.surfaces.palette = palette;
  return look;
}

// Compares the glass by its picture's cache key instead of its pixels. Glass that is hidden or
// absent counts as 0, so two looks without visible glass are equal when palette and text size
// match.
bool MenuLook::operator==(const MenuLook& other) const {
  const auto picture = [](const glass::Surfaces& s) {
    return s.shown() && s.glass ? s.glass->cacheKey() : 0;
  };
  return palette == other.palette && text_px == other.text_px &&
         picture(surfaces) == picture(other.surfaces);
}

// The border is in no layout, so it takes the box's size here and follows later resizes through
// the event filter.
Outline::Outline(float radius, QWidget* box) : QWidget(box), radius_(radius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(box->rect());
  box->installEventFilter(this);
}

void Outline::set_colour(const QColor& colour) {
  // Raised before the early return, so the border comes back above children added since even when
  // its colour is unchanged.
  raise();
  if (colour == colour_)
    return;
  colour_ = colour;
  update();
}

bool Outline::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  // The resize is only observed; passing it on lets the box and its layout handle it as usual.
  return QWidget::eventFilter(watched, event);
}

void Outline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  chat_ui::rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, Qt::transparent,
                   colour_);
}

// The outline is created before a derived menu adds its own children, so it starts beneath them
// until set_colour raises it. Only the width is fixed; the height comes from adjustSize after each
// build.
DockMenu::DockMenu(const QString& id, int width, QWidget* parent)
    : QWidget(parent), outline_(new Outline(8, this)) {
  setObjectName(id);
  setFixedWidth(width);
  hide();
}

bool DockMenu::set_look(const MenuLook& look) {
  // styled_ forces the first call through even if the look equals the default-constructed look_,
  // as the card has no glass, shadow or border colour until then.
  if (styled_ && look == look_)
    return false;
  look_ = look;
  styled_ = true;
  glass::on_glass(look.surfaces, this, 8, window());
  glass::set_shadow(this, glass::Shadow{look.palette.shadow.opacity(0.35f), QPointF(0, 10), 30});
  outline_->set_colour(qcolor(look.palette.text_faint.opacity(0.45f)));
  return true;
}

// Rows are created top to bottom, so the first and last controls found are the ends of the menu. A
// single row is returned as both ends.
std::pair<QWidget*, QWidget*> DockMenu::tab_ends() const {
  const auto items = findChildren<widgets::Control*>();
  if (items.isEmpty())
    return {nullptr, nullptr};
  return {items.front(), items.back()};
}

void DockMenu::mousePressEvent(QMouseEvent* event) {
  event->accept();  // a press on the menu never reaches what lies beneath it
}

PickerMenu::PickerMenu(Host& host, QWidget* parent)
    : DockMenu(QStringLiteral("meeting-picker"), 300, parent), host_(host) {
  auto* frame = new QVBoxLayout(this);
  // One pixel on each side keeps the scrolling list off the border line.
  frame->setContentsMargins(1, 1, 1, 1);
  auto* list = new widgets::FitScroll(380, this);
  list->setObjectName(QStringLiteral("meeting-picker-list"));
  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(kRem / 4, kRem / 4, kRem / 4, kRem / 4);
  column_->setSpacing(0);
  list->set_content(content_);
  list_ = list;
  frame->addWidget(list_);
}

void PickerMenu::sync(const std::vector<PickerRow>& rows, const MenuLook& look) {
  // set_look stands on the left so that it runs on each sync, whether or not the rows changed. The
  // comparison covers the actions too, so a row whose text is the same but whose action differs is
  // rebuilt.
  if (!set_look(look) && rows == rows_)
    return;
  rows_ = rows;
  clear(column_);
  const theme::Palette& p = look.palette;
  const QFont font = chat_ui::sized(this, look.text_px);
  for (const PickerRow& row : rows) {
    const QColor colour = qcolor(row.danger ? p.danger : p.text_muted);
    switch (row.kind) {
      case PickerRow::Kind::Item: {
        auto* item = new MenuItem(qtext(row.id), qtext(row.text), content_);
        item->set_palette(p);
        item->set_text_px(look.text_px);
        item->set_mark(row.selected ? std::optional(icons::Icon::check) : std::nullopt,
                       qcolor(p.accent_text));
        host_.on_activate(item, Command::RunMeetingAction{row.action});
        column_->addWidget(item);
        // A new child counts as hidden, and layouts leave hidden widgets out of their size, so
        // each row is shown before adjustSize measures below.
        item->show();
        break;
      }
      case PickerRow::Kind::Heading: {
        QFont heavy = font;
        heavy.setWeight(QFont::DemiBold);
        QLabel* heading = label(qtext(row.text), heavy, colour, content_);
        heading->setContentsMargins(kRem / 2, kRem / 2, kRem / 2, kRem / 4);
        column_->addWidget(heading);
        heading->show();
        break;
      }
      case PickerRow::Kind::Note: {
        QLabel* note = label(qtext(row.text), font, colour, content_);
        note->setWordWrap(true);
        note->setContentsMargins(kRem / 2, kRem / 4, kRem / 2, kRem / 4);
        column_->addWidget(note);
        note->show();
        break;
      }
    }
  }
  // Sizes go from the inside out: the content, then the list's hint that depends on it, then the
  // menu around both.
  content_->adjustSize();
  list_->updateGeometry();
  adjustSize();
}

// Rows sit directly on the card beside the outline, with no scrolling list between. Clearing the
// column deletes only what the layout holds, so the outline survives a rebuild.
PlanMenu::PlanMenu(Host& host, QWidget* parent)
    : DockMenu(QStringLiteral("meeting-plan-menu"), 240, parent), host_(host) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kRem / 4, kRem / 4, kRem / 4, kRem / 4);
  column_->setSpacing(0);
}

void PlanMenu::sync(const std::vector<PlanCandidate>& candidates, const MenuLook& look) {
  // set_look is public and may already have run, and an empty candidate list equals the initial
  // one. built_ makes sure the title is still created in that case.
  if (!set_look(look) && built_ && candidates == candidates_)
    return;
  candidates_ = candidates;
  built_ = true;
  clear(column_);
  const theme::Palette& p = look.palette;
  QLabel* title = label(candidates.empty() ? QStringLiteral("Add a project workspace to plan in.")
                                           : QStringLiteral("Plan in which workspace?"),
                        chat_ui::sized(this, look.text_px), qcolor(p.text_muted), this);
  title->setObjectName(QStringLiteral("meeting-plan-title"));
  title->setContentsMargins(kRem / 2, kRem / 4, kRem / 2, kRem / 4);
  column_->addWidget(title);
  title->show();
  for (const PlanCandidate& candidate : candidates) {
    auto* row = new MenuItem(chat_ui::element_id("meeting-plan", candidate.id),
                             qtext(candidate.label), this);
    row->set_palette(p);
    row->set_text_px(look.text_px);
    row->set_mark(icons::Icon::folder, qcolor(p.workspace(candidate.id)));
    MeetingAction plan{Code::Plan};
    // Carries the workspace's id, not its position as the pickers' actions do, so the action still
    // names the same workspace if the order changes.
    plan.value = candidate.id;
    host_.on_activate(row, Command::RunMeetingAction{plan});
    column_->addWidget(row);
    row->show();
  }
  adjustSize();
}

}  // namespace quorvel::app::meeting
