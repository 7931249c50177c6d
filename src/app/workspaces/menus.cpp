/*
 * Shows the row menu and the add-agent menu floating over the window and turns clicks and keys in
 * them into commands. The open state belongs to the host: each sync() copies what it needs from
 * that state, updates the rows and ends in present(), while a missing state or anchor retires the
 * view. Rows are MenuRow controls that paint themselves from a Look. While a menu is shown it
 * filters the application's events, and a press outside it runs closer() a moment later, which
 * first checks that the same menu is still open.
 */
#include "app/workspaces/menus.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/workspaces.h"
#include "ui/glass/glass.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::workspaces {

using widgets::qcolor;

// One line of a menu: an icon or a provider's mark, the label, a note after it and a hint at
// the right end.
class MenuRow final : public widgets::Control {
 public:
  // What a row's drawing depends on, apart from the palette, hover and focus. sync() compares
  // whole Looks to decide on a repaint, so a new value that affects the drawing belongs in here.
  struct Look {
    std::optional<icons::Icon> icon;
    // Wins over `icon` when both are set.
    std::optional<agent::Provider> mark;
    int icon_size = 16;
    QString label;
    QString note;  // after the label, smaller
    QString hint;  // at the right end, muted
    bool selected = false;
    bool danger = false;
    bool enabled = true;
    int height = 34;
    int text_px = 13;
    int small_px = 11;
    bool operator==(const Look&) const = default;
  };

  explicit MenuRow(QWidget* parent) : widgets::Control(parent) {
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
  }

  // Returns early when neither the look nor the palette changed, so the menus can sync their rows
  // on each frame without repainting them.
  void sync(const Look& look, const theme::Palette& palette) {
    if (look == look_ && palette == palette_in_use())
      return;
    look_ = look;
    set_palette(palette);
    setFixedHeight(look.height);
    set_active_enabled(look.enabled);
    setCursor(look.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  const Look& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    // Selection wins over hover, and a disabled row shows no hover at all.
    QColor fill = Qt::transparent;
    if (look_.selected)
      fill = selection_fill(p);
    if (hovered() && look_.enabled)
      fill = look_.selected ? selection_fill(p) : hover_fill(p);
    // The border appears just for visible keyboard focus; otherwise its colour is transparent and
    // fill_rounded() draws no outline.
    fill_rounded(painter, QRectF(rect()), 0.375 * widgets::kRem, fill,
                 focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    // The order ranks the states: a disabled row is muted even when it is a danger item, and
    // danger comes before selected.
    QColor content = qcolor(p.text);
    if (!look_.enabled)
      content = qcolor(p.text_muted);
    else if (look_.danger)
      content = qcolor(p.danger);
    else if (look_.selected)
      content = qcolor(p.accent_text);
    const int pad = static_cast<int>(0.5 * widgets::kRem);
    int x = pad;
    const qreal dpr = devicePixelRatioF();
    // Taken before `x` moves on, since `x` is next used as the left edge of the label.
    const QPointF icon_at(x, (height() - look_.icon_size) / 2.0);
    if (look_.mark) {
      painter.drawPixmap(icon_at, provider_mark(*look_.mark, content, look_.icon_size, dpr));
      x += look_.icon_size + 8;
    } else if (look_.icon) {
      painter.drawPixmap(
          icon_at,
          icons::pixmap(*look_.icon, QSize(look_.icon_size, look_.icon_size), content, dpr));
      x += look_.icon_size + 8;
    }
    const QFont small = sized_font(this, look_.small_px);
    // `x` grows from the left and `right` shrinks from the right, and the label gets what lies
    // between. In a row 232 wide with a pad of 8, an icon of 16 and a hint 10 wide, `x` becomes 32
    // and `right` 206, which leaves 174.
    int right = width() - pad;
    if (!look_.hint.isEmpty()) {
      painter.setFont(small);
      painter.setPen(qcolor(p.text_muted));
      const int w = painter.fontMetrics().horizontalAdvance(look_.hint);
      painter.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight,
                       look_.hint);
      right -= w + 8;
    }
    painter.setFont(sized_font(this, look_.text_px));
    painter.setPen(content);
    // Elided to the room there is, not to its own rounded width (which may cut a letter).
    const int room = std::max(0, right - x);
    const QString label = painter.fontMetrics().elidedText(look_.label, Qt::ElideRight, room);
    // Measures the label after eliding, so that the note follows the visible text and not the full
    // label.
    const int label_width = std::min(room, painter.fontMetrics().horizontalAdvance(label) + 1);
    painter.drawText(QRect(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    if (!look_.note.isEmpty()) {
      painter.setFont(small);
      painter.setPen(qcolor(p.text_secondary));
      // A long label can use up the room; the note's width then stops at 0 instead of going
      // negative.
      const int at = x + label_width + 8;
      painter.drawText(QRect(at, 0, std::max(0, right - at), height()),
                       Qt::AlignVCenter | Qt::AlignLeft, look_.note);
    }
  }

 private:
  Look look_;
};

namespace {

// Used to fix each menu's width and again to work out the room for its title.
constexpr int kRowMenuWidth = 248;
constexpr int kAddMenuWidth = 288;

// Shift counts as a modifier, so Shift with a letter is no shortcut. The keypad modifier is not in
// the list, so digits typed on the keypad still count as bare.
bool bare(const QKeyEvent* event) {
  return !(event->modifiers() &
           (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier));
}

QWidget* separator(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  // Has the line paint the background colour that sync() gives it through a stylesheet.
  line->setAttribute(Qt::WA_StyledBackground);
  return line;
}

// Keeps a floating menu inside the window, `offset` from its anchor's bottom-left corner.
void place(QWidget* menu, QWidget* anchor, QPoint offset) {
  QWidget* host = menu->parentWidget();
  if (!anchor || !host)
    return;
  // The size must be settled first, because the limits below are worked out from it.
  menu->adjustSize();
  QPoint at = anchor->mapTo(host, QPoint(0, anchor->height())) + offset;
  // The inner max keeps the upper bound at 0 or more when the menu is wider than the window, as
  // std::clamp needs its bounds in order. In a window 1000 wide, a menu 248 wide starts at 752 at
  // most.
  at.setX(std::clamp(at.x(), 0, std::max(0, host->width() - menu->width())));
  // A menu that would pass the bottom edge goes above the anchor with a gap of 4. With the
  // anchor's top at 700, a height of 200 and a window 800 high, y becomes 496; the max stops it at
  // the top edge.
  if (at.y() + menu->height() > host->height())
    at.setY(std::max(0, anchor->mapTo(host, QPoint(0, 0)).y() - menu->height() - 4));
  menu->move(at);
}

// Whether `widget` lies inside `box` (or is it).
bool inside(const QWidget* widget, const QWidget* box) {
  return widget && box && (widget == box || box->isAncestorOf(widget));
}

// Steps through the visible children that accept Tab, in the order findChildren gives and not by
// position on screen. When none of them has the focus, down starts at the first and up at the
// last.
void moves_focus(QWidget* menu, bool next) {
  std::vector<QWidget*> stops;
  for (QWidget* child : menu->findChildren<QWidget*>())
    if (child->isVisible() && (child->focusPolicy() & Qt::TabFocus))
      stops.push_back(child);
  if (stops.empty())
    return;
  const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
  std::size_t index = 0;
  if (at != stops.end()) {
    const std::size_t now = static_cast<std::size_t>(at - stops.begin());
    // Wraps at both ends. The size is added before 1 is taken off because the index is unsigned:
    // going up from 0 among 3 stops gives (0 + 3 - 1) % 3 = 2.
    index = next ? (now + 1) % stops.size() : (now + stops.size() - 1) % stops.size();
  } else if (!next) {
    index = stops.size() - 1;
  }
  stops[index]->setFocus(Qt::TabFocusReason);
}

// Applied at each sync, so a changed palette also reaches the glass and the shadow.
void style_menu(QWidget* menu, const MenuHost& host, const theme::Palette& palette) {
  glass::on_glass(host.surfaces(palette), menu, 8, host.view()->window());
  glass::set_shadow(menu, glass::Shadow{palette.shadow, QPointF(0, 8), 24});
}

// Goes by the shortcut key, except that "C" also needs the label because it stands for both
// directions of the mode switch. Keys without a case get the trash icon meant for "D", so a new
// key needs a case here and in item_id().
icons::Icon item_icon(const RowMenu::Item& item) {
  if (item.key == "A" || item.key == "U")
    return icons::Icon::archive;
  if (item.key == "C")
    return item.label == "Open in CLI" ? icons::Icon::terminal : icons::Icon::chat;
  if (item.key == "M")
    return icons::Icon::check;
  if (item.key == "R")
    return icons::Icon::pencil;
  if (item.key == "X")
    return icons::Icon::sidebar;
  return icons::Icon::trash;
}

QString item_id(const std::string& key) {
  if (key == "A")
    return QStringLiteral("row-menu-archive");
  if (key == "C")
    return QStringLiteral("row-menu-view");
  if (key == "M")
    return QStringLiteral("row-menu-done");
  if (key == "R")
    return QStringLiteral("row-menu-rename");
  if (key == "X")
    return QStringLiteral("row-menu-close");
  if (key == "U")
    return QStringLiteral("row-menu-unarchive");
  return QStringLiteral("row-menu-delete");
}

}  // namespace

// A child of the view and not a window of its own, so it is placed in the view's coordinates and
// clipped to it.
FloatingMenu::FloatingMenu(MenuHost& host) : QWidget(host.view()), host_(host) {}

// The menu may be destroyed while shown. Qt ignores the request when the filter is not installed,
// so the hidden case needs no test.
FloatingMenu::~FloatingMenu() {
  qApp->removeEventFilter(this);
}

// Undoes present(): the application filter goes together with the menu, and a menu already hidden
// is left alone.
void FloatingMenu::retire() {
  if (isVisible()) {
    hide();
    qApp->removeEventFilter(this);
  }
}

// Runs at each sync, so an open menu follows its anchor, but it shows the menu and installs the
// filter just when the menu was hidden. `focus_pending` refers to the host's state and is cleared
// here; otherwise each frame would pull the focus back from the row the user moved to.
void FloatingMenu::present(QWidget* anchor, QPoint offset, bool& focus_pending) {
  anchor_ = anchor;
  adjustSize();
  place(this, anchor, offset);
  if (!isVisible()) {
    show();
    qApp->installEventFilter(this);
  }
  raise();
  if (focus_pending) {
    focus_pending = false;
    setFocus(Qt::OtherFocusReason);
  }
}

void FloatingMenu::mousePressEvent(QMouseEvent* event) {
  event->accept();  // a press on the menu's own margin is not a press outside it
}

// Sees the events of the whole application but holds none back: the press that closes the menu
// still reaches the widget under it.
bool FloatingMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Presses on the anchor are left out because an anchor that toggles the menu would open it
    // again after it was closed here.
    if (widget && !widget->isWindow() && !inside(widget, this) && !inside(widget, anchor_.data())) {
      // After the press is handled: the press may itself have replaced the menu, so the
      // closing is bound to the menu shown now.
      QTimer::singleShot(0, host_.view(), closer());
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Builds the frame once: title, rule and an empty column that sync() fills. The view starts
// hidden, which is what makes the first present() show it and install the filter.
RowMenuView::RowMenuView(MenuHost& host) : FloatingMenu(host) {
  setObjectName(QStringLiteral("row-menu"));
  // Lets the menu itself hold the focus, so its shortcut keys work before any row is focused.
  setFocusPolicy(Qt::StrongFocus);
  setFixedWidth(kRowMenuWidth);
  hide();
  auto* column = new QVBoxLayout(this);
  const int pad = static_cast<int>(0.375 * widgets::kRem);
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(0);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("row-menu-title"));
  const int title_pad = static_cast<int>(0.5 * widgets::kRem);
  title_->setContentsMargins(title_pad, title_pad, title_pad, title_pad);
  column->addWidget(title_);
  title_rule_ = separator(this);
  column->addWidget(title_rule_);
  column->addSpacing(static_cast<int>(0.25 * widgets::kRem));
  // The items have a layout of their own, so sync() can empty it without disturbing the title and
  // its rule.
  items_layout_ = new QVBoxLayout();
  items_layout_->setContentsMargins(0, 0, 0, 0);
  items_layout_->setSpacing(0);
  column->addLayout(items_layout_);
}

// Brings the menu in line with the state, and may be called repeatedly while it is open. A null
// `state` or `anchor` hides it, and an empty `title` hides the title with its rule.
void RowMenuView::sync(RowMenu* state, const std::optional<QString>& title, QWidget* anchor,
                       const theme::Palette& palette, std::uint8_t font_setting) {
  if (!state || !anchor) {
    retire();
    return;
  }
  // Copies are kept so that the key handler, the row commands and closer() do not need `state`,
  // which points to something the host may reset between two syncs.
  target_ = state->target;
  kind_ = state->kind;
  state->focus = this;
  shown_ = state->items;

  setFont(sized_font(this, text_size(font_setting, 1)));
  title_->setVisible(title.has_value());
  title_rule_->setVisible(title.has_value());
  if (title) {
    title_->setFont(sized_font(this, text_size(font_setting, 2)));
    set_style(
        title_,
        QStringLiteral("color: %1; background: transparent;").arg(css(palette.text_secondary)));
    // The menu's width less the column's padding and the label's own, both sides of each. If a rem
    // is 16, that is 248 - 12 - 16 = 220.
    const int width = kRowMenuWidth - 2 * static_cast<int>(0.375 * widgets::kRem) -
                      2 * static_cast<int>(0.5 * widgets::kRem);
    title_->setText(title_->fontMetrics().elidedText(*title, Qt::ElideRight, width));
  }
  set_style(title_rule_, QStringLiteral("background: %1;").arg(css(palette.overlay_3)));

  // Where separators go: before the first item of the second section, and before every danger
  // item that is not the first; never two before one item.
  std::optional<std::size_t> section;
  // The second section begins at the first of the keys A, D, M or X. For the items R, C, M, X, A,
  // D that is M at index 2. When such a key comes first, there is nothing to separate and
  // `section` stays empty.
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const std::string& key = shown_[i].key;
    if (key == "A" || key == "D" || key == "M" || key == "X") {
      if (i != 0)
        section = i;
      break;
    }
  }

  // Rows are reused between menus and added or removed at the end. items_ and separators_ end up
  // as long as shown_, so one index serves all three.
  while (items_.size() < shown_.size()) {
    auto* row = new MenuRow(this);
    const std::size_t index = items_.size();
    // Looks the item up when pressed instead of capturing it, because the same row may stand for
    // another item after the next sync.
    row->set_command([this, index] {
      if (index < shown_.size() && shown_[index].command)
        host_.execute(*shown_[index].command);
    });
    items_.push_back(row);
    separators_.push_back(separator(this));
  }
  while (items_.size() > shown_.size()) {
    delete items_.back();
    delete separators_.back();
    items_.pop_back();
    separators_.pop_back();
  }
  // Lay out again in order, each item with its optional separator before it.
  while (QLayoutItem* item = items_layout_->takeAt(0))
    delete item;
  // The loop above deleted the layout's items but not the widgets, which are children of the menu
  // and are added again below.
  const int margin = static_cast<int>(0.25 * widgets::kRem);
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const RowMenu::Item& item = shown_[i];
    // One flag covers both reasons, so an item that starts the section and is also dangerous gets
    // a single rule. With R, C, M, X, A, D, rules stand before M and D; with R and D, there is one
    // before D.
    const bool rule = section == i || (item.danger && i != 0);
    QWidget* line = separators_[i];
    line->setVisible(rule);
    set_style(line, QStringLiteral("background: %1;").arg(css(palette.overlay_3)));
    if (rule) {
      items_layout_->addSpacing(margin);
      items_layout_->addWidget(line);
      line->setContentsMargins(0, 0, 0, 0);
      items_layout_->addSpacing(margin);
    }
    MenuRow* row = items_[i];
    row->setObjectName(item_id(item.key));
    // The shown wording differs from the item's label for some keys. X reads "Close chat" when it
    // ends an agent session and keeps its own label for a pane tab or a workspace.
    QString label = QString::fromStdString(item.label);
    if (item.key == "D")
      label = QStringLiteral("Delete…");
    else if (item.key == "R")
      label = QStringLiteral("Rename…");
    else if (item.key == "X" && item.command && item.command->is<Command::CloseAgentSession>())
      label = QStringLiteral("Close chat");
    // The row paints its label itself, so assistive technology needs the text given separately.
    row->setAccessibleName(label);
    MenuRow::Look look;
    look.icon = item_icon(item);
    look.label = label;
    look.hint = QString::fromStdString(item.key);
    look.danger = item.danger;
    // Ties the look to the command: without one the row is muted and does not react to hover.
    look.enabled = item.command.has_value();
    look.height = 34;
    look.text_px = text_size(font_setting, 1);
    look.small_px = text_size(font_setting, 2);
    row->sync(look, palette);
    items_layout_->addWidget(row);
  }
  style_menu(this, host_, palette);
  // Comes last, since present() measures the menu and its height depends on the rows just laid
  // out.
  present(anchor, QPoint(8, 4), state->focus_pending);
}

// Also gets the keys that a focused row leaves unhandled, as Qt passes those on to the parent.
// Arrows and Escape work with any modifier; the letter shortcuts need a bare key.
void RowMenuView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
      moves_focus(this, event->key() == Qt::Key_Down);
      event->accept();
      return;
    case Qt::Key_Escape:
      event->accept();
      // Clearing the state is what closes the menu: the view hides when it is next synced with no
      // state.
      host_.row_menu().reset();
      host_.focus_active();
      host_.notify();
      return;
    default:
      break;
  }
  const QString text = event->text();
  if (bare(event) && text.size() == 1) {
    // Item keys are capitals, so "r" is raised to "R" before the search. A key whose item is
    // disabled goes on to the base class like an unknown one.
    const std::string key = text.toUpper().toStdString();
    const auto item = std::find_if(shown_.begin(), shown_.end(),
                                   [&](const RowMenu::Item& i) { return i.key == key; });
    if (item != shown_.end() && item->command) {
      event->accept();
      // Copied out, so it stays valid should executing it lead to a sync that replaces shown_.
      const Command command = *item->command;
      host_.execute(command);
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// Captures values and the host but not the view, as it runs from a timer after the press was
// handled. The test matters because toggle_row_menu() would open this menu if it were closed by
// then, or replace another one.
std::function<void()> RowMenuView::closer() {
  return [host = &host_, target = target_, kind = kind_] {
    if (host->row_menu() && host->row_menu()->target == target && host->row_menu()->kind == kind)
      host->toggle_row_menu(target, kind);
  };
}

// Creates all rows once; sync() then changes just their texts, looks and visibility. The row
// commands read workspace_ and orchestrator_ when pressed, so they act on the workspace and kind
// of the latest sync.
AddAgentMenuView::AddAgentMenuView(MenuHost& host) : FloatingMenu(host) {
  setObjectName(QStringLiteral("add-agent-menu"));
  setFocusPolicy(Qt::StrongFocus);
  setFixedWidth(kAddMenuWidth);
  hide();
  auto* column = new QVBoxLayout(this);
  const int pad = static_cast<int>(0.5 * widgets::kRem);
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(4);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("add-agent-title"));
  title_->setContentsMargins(4, 2, 4, 2);
  column->addWidget(title_);

  auto* kinds = new QHBoxLayout();
  kinds->setSpacing(4);
  agent_kind_ = new MenuRow(this);
  agent_kind_->setObjectName(QStringLiteral("create-simple-agent"));
  agent_kind_->setAccessibleName(QStringLiteral("Agent"));
  orchestrator_kind_ = new MenuRow(this);
  orchestrator_kind_->setObjectName(QStringLiteral("create-orchestrator"));
  orchestrator_kind_->setAccessibleName(QStringLiteral("Orchestrator"));
  kinds->addWidget(agent_kind_, 1);
  kinds->addWidget(orchestrator_kind_, 1);
  column->addLayout(kinds);
  // Sends 0 for a plain agent and 1 for an orchestrator, the same numbers that the A and O keys
  // pass.
  agent_kind_->set_command([this] { host_.execute(Command::ChooseAgentKind{workspace_, 0}); });
  orchestrator_kind_->set_command([this] {
    host_.execute(Command::ChooseAgentKind{workspace_, 1});
  });

  description_ = new QLabel(this);
  description_->setObjectName(QStringLiteral("add-agent-description"));
  description_->setContentsMargins(4, 2, 4, 2);
  description_->setWordWrap(true);
  column->addWidget(description_);

  providers_box_ = new QWidget(this);
  providers_layout_ = new QVBoxLayout(providers_box_);
  providers_layout_->setContentsMargins(0, 0, 0, 0);
  providers_layout_->setSpacing(0);
  // Makes a row for each provider, connected or not, because sync() finds a provider's row by its
  // position in kProviders.
  for (agent::Provider provider : agent::kProviders) {
    auto* row = new MenuRow(providers_box_);
    row->setObjectName(QStringLiteral("create-") +
                       QString::fromLatin1(provider_key(provider).data()));
    row->set_command([this, provider] {
      host_.execute(Command::CreateWorkspaceAgent{workspace_, provider,
                                                  static_cast<std::uint8_t>(orchestrator_)});
    });
    provider_rows_.push_back(row);
    providers_layout_->addWidget(row);
  }
  column->addWidget(providers_box_);

  connect_ = new widgets::TextButton(QStringLiteral("connect-workspace-agent"),
                                     QStringLiteral("Connect an agent…"), this);
  connect_->set_command([this] {
    host_.execute(Command::ShowSettings{});
    host_.execute(Command::SelectSettingsPage{settings::Section::Agents});
  });
  column->addWidget(connect_, 0, Qt::AlignLeft);

  auto* rule = separator(this);
  rule->setObjectName(QStringLiteral("add-agent-separator"));
  column->addWidget(rule);

  terminal_ = new MenuRow(this);
  terminal_->setObjectName(QStringLiteral("create-terminal"));
  terminal_->setAccessibleName(QStringLiteral("New terminal"));
  terminal_->set_command([this] { host_.execute(Command::NewWorkspaceTerminal{workspace_}); });
  column->addWidget(terminal_);

  footer_ = new QLabel(this);
  footer_->setObjectName(QStringLiteral("add-agent-footer"));
  footer_->setContentsMargins(4, 2, 4, 0);
  column->addWidget(footer_);
}

// Follows the same contract as the row menu: a null `state` or `anchor` hides the view, and
// repeated calls refresh it in place.
void AddAgentMenuView::sync(AddAgentMenu* state, const QString& workspace_label, QWidget* anchor,
                            const theme::Palette& palette, std::uint8_t font_setting) {
  if (!state || !anchor) {
    retire();
    return;
  }
  workspace_ = state->workspace;
  orchestrator_ = state->orchestrator;
  state->focus = this;

  const int text = text_size(font_setting, 1);
  const int small = text_size(font_setting, 2);
  setFont(sized_font(this, text));
  setAccessibleName(QStringLiteral("New in %1").arg(workspace_label));
  title_->setFont(sized_font(this, text, QFont::Medium));
  set_style(title_, QStringLiteral("color: %1; background: transparent;").arg(css(palette.text)));
  // The 24 covers the padding on both sides of the column and of the label, 2 × 8 + 2 × 4 if a rem
  // is 16.
  title_->setText(title_->fontMetrics().elidedText(QStringLiteral("New in %1").arg(workspace_label),
                                                   Qt::ElideRight, kAddMenuWidth - 24));

  // The two calls below pass opposite values for `selected`, so one of the two kinds is marked at
  // any time.
  const auto kind_look = [&](icons::Icon icon, const char* label, bool selected) {
    MenuRow::Look look;
    look.icon = icon;
    look.icon_size = 15;
    look.label = QString::fromLatin1(label);
    look.selected = selected;
    look.height = 32;
    look.text_px = text;
    look.small_px = small;
    return look;
  };
  agent_kind_->sync(kind_look(icons::Icon::agent, "Agent", !orchestrator_), palette);
  orchestrator_kind_->sync(kind_look(icons::Icon::orchestrator, "Orchestrator", orchestrator_),
                           palette);

  // Asked once for the whole sync, so the description, rows, number hints and footer count agree
  // with each other.
  const std::vector<agent::Provider> connected = host_.connected_providers();
  description_->setFont(sized_font(this, small));
  set_style(description_,
            QStringLiteral("color: %1; background: transparent;").arg(css(palette.text_secondary)));
  // Having no connected provider comes before the kind: the text then points to Settings for
  // either one.
  description_->setText(connected.empty() ? QStringLiteral("Connect an agent in Settings to start.")
                        : orchestrator_   ? QStringLiteral("Plan work and coordinate agents.")
                                          : QStringLiteral("Work directly with one agent."));

  for (std::size_t i = 0; i < agent::kProviders.size(); ++i) {
    const agent::Provider provider = agent::kProviders[i];
    MenuRow* row = provider_rows_[i];
    const auto at = std::find(connected.begin(), connected.end(), provider);
    // The rows of providers that are not connected are hidden but stay in the list, which keeps
    // the indexes matched to kProviders.
    row->setVisible(at != connected.end());
    if (at == connected.end())
      continue;
    const QString name = provider_name(provider);
    row->setAccessibleName(
        QStringLiteral("Create %1 with %2")
            .arg(orchestrator_ ? QStringLiteral("orchestrator") : QStringLiteral("agent"), name));
    MenuRow::Look look;
    look.mark = provider;
    look.label = name;
    // An empty optional equals no provider, so no row carries the note until there is a last one.
    if (host_.last_provider() == provider)
      look.note = QStringLiteral("Last used");
    // The digit that picks this row, counted among the connected providers. With the first and
    // third providers connected, the third shows 2.
    look.hint = QString::number(at - connected.begin() + 1);
    look.height = 38;
    look.text_px = text;
    look.small_px = small;
    row->sync(look, palette);
  }
  // The provider list and the connect button take turns: one of them is shown, depending on
  // whether anything is connected.
  providers_box_->setVisible(!connected.empty());
  connect_->setVisible(connected.empty());
  connect_->set_palette(palette);
  connect_->set_text_size(static_cast<float>(text));

  // The rule is not kept in a member, so it is found again by its object name, which must match
  // the one set in the constructor.
  for (QWidget* rule : findChildren<QWidget*>(QStringLiteral("add-agent-separator")))
    set_style(rule, QStringLiteral("background: %1;").arg(css(palette.overlay_3)));

  MenuRow::Look terminal;
  terminal.icon = icons::Icon::terminal;
  terminal.label = QStringLiteral("New terminal");
  terminal.hint = QStringLiteral("T");
  terminal.height = 36;
  terminal.text_px = text;
  terminal.small_px = small;
  terminal_->sync(terminal, palette);

  footer_->setFont(sized_font(this, small));
  set_style(footer_,
            QStringLiteral("color: %1; background: transparent;").arg(css(palette.text_secondary)));
  footer_->setText(QStringLiteral("%1 connected · Esc to close").arg(connected.size()));

  style_menu(this, host_, palette);
  present(anchor, QPoint(8, 6), state->focus_pending);
}

// Tests for modifiers before anything else, so unlike in the row menu even arrows and Escape go to
// the base class when one is held.
void AddAgentMenuView::keyPressEvent(QKeyEvent* event) {
  if (!bare(event)) {
    QWidget::keyPressEvent(event);
    return;
  }
  const std::uint64_t workspace = workspace_;
  switch (event->key()) {
    case Qt::Key_A:
      event->accept();
      host_.choose_agent_kind(workspace, 0);
      return;
    case Qt::Key_O:
      event->accept();
      host_.choose_agent_kind(workspace, 1);
      return;
    case Qt::Key_T:
      event->accept();
      host_.execute(Command::NewWorkspaceTerminal{workspace});
      return;
    case Qt::Key_Down:
    case Qt::Key_Up:
      event->accept();
      moves_focus(this, event->key() == Qt::Key_Down);
      return;
    case Qt::Key_Escape:
      event->accept();
      host_.add_agent_menu().reset();
      host_.focus_active();
      host_.notify();
      return;
    default:
      break;
  }
  // A provider's number, counting only the connected ones.
  bool number = false;
  // `number` turns false for text that is not a number, and 0 is refused because the hints start
  // at 1.
  const unsigned n = event->text().toUInt(&number);
  if (number && n >= 1) {
    // Uses the same order as the hints in sync(). With two providers connected, 2 picks
    // connected[1], while 3 picks none and goes on to the base class.
    const std::vector<agent::Provider> connected = host_.connected_providers();
    if (n <= connected.size()) {
      event->accept();
      host_.create_workspace_agent(workspace, orchestrator_, connected[n - 1]);
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// Captures values for the same reason as the row menu's closer. It resets the state directly
// instead of toggling and does not call focus_active(), so the focus stays where the press left
// it.
std::function<void()> AddAgentMenuView::closer() {
  return [host = &host_, workspace = workspace_] {
    if (host->add_agent_menu() && host->add_agent_menu()->workspace == workspace) {
      host->add_agent_menu().reset();
      host->notify();
    }
  };
}

}  // namespace quorvel::app::workspaces
