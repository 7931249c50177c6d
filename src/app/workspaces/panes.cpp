/*
 * Draws the active layout's tree of panes as nested Qt widgets and decides what each pane shows.
 * `PaneTree::sync` compares a text form of the layout tree with the last one and rebuilds the
 * split containers only when it differs, carrying over the `PaneView` of each pane id that
 * remains. It then syncs each pane, which picks one of five prebuilt parts from its shown tab and
 * hides the others. Terminal views are only borrowed: the host places them in a pane, and the pane
 * hands them back to the root view when it stops showing them or is destroyed.
 */
#include "app/workspaces/panes.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "agent_records/saved_chat.h"
#include "app/workspaces/flow.h"
#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/workspaces.h"
#include "profile/profile.h"
#include "ui/icons/icons.h"
#include "ui/terminal/terminal_view.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::workspaces {

using widgets::kRem;
using widgets::qcolor;

namespace {

// Writes the tree's structure as text, first child before second: pane 1 beside a vertical split
// of 2 and 3 gives "H(P1,V(P2,P3))". Only pane ids and axes go in, so switching tabs inside a pane
// leaves the text unchanged and causes no rebuild.
std::string shape_of(const layout::Node& node) {
  if (const layout::Pane* pane = node.as_pane())
    return "P" + std::to_string(pane->id);
  const layout::Split& split = *node.as_split();
  return std::string(split.axis == layout::Axis::Horizontal ? "H(" : "V(") +
         shape_of(*split.first) + "," + shape_of(*split.second) + ")";
}

// Grows and shrinks from a zero basis, whatever its content asks for.
void flexible(QWidget* widget) {
  // With the Ignored policy the layout disregards the size hint, so long content in one pane
  // cannot push its neighbour or the window wider.
  widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  widget->setMinimumSize(0, 0);
}

// The transparent background lets the fill of the `Surface` behind a label show through. With px
// 22 and weight 600 the result ends in "font-size: 22px; font-weight: 600;".
QString css_text(const theme::Color& color, int px, int weight = 400) {
  return QStringLiteral("color: %1; background: transparent; font-size: %2px; font-weight: %3;")
      .arg(css(color))
      .arg(px)
      .arg(weight);
}

}  // namespace

namespace {

// A start card of the welcome panel: the provider's mark and name ("start-codex").
class StartCard final : public widgets::Control {
 public:
  StartCard(QWidget* parent, agent::Provider provider)
      : widgets::Control(parent), provider_(provider) {
    // Only the pointer from `data()` is passed on, so the provider key has to be null-terminated
    // text.
    setObjectName(QStringLiteral("start-") + QString::fromLatin1(provider_key(provider).data()));
    setAccessibleName(QStringLiteral("Start %1").arg(provider_name(provider)));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
  }
  // Sets the font before `updateGeometry`, because `sizeHint` measures the name with the current
  // font and the layout must ask for it again after a text size change.
  void sync(const theme::Palette& palette, int text_px) {
    set_palette(palette);
    setFont(sized_font(this, text_px));
    update();
    updateGeometry();
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Adds up what `paintEvent` draws: padding on both sides, the 16 pixel mark, the gap, the
    // name, and 2 extra pixels. A change to the spacing here needs the same change there, or the
    // name gets cut off or sits off balance.
    return {static_cast<int>(0.75 * kRem) * 2 + 16 + static_cast<int>(0.5 * kRem) +
                metrics.horizontalAdvance(provider_name(provider_)) + 2,
            std::max(16, metrics.height()) + static_cast<int>(0.25 * kRem) * 2 + 2};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    // A hovered card is at least 0.8 opaque so that it stands out on a see-through palette: a
    // palette opacity of 0.5 is raised to 0.8, while 1.0 stays 1.0.
    const QColor fill =
        hovered() ? widgets::qcolor(p.surfaces[theme::kHover].opacity(std::max(p.opacity, 0.8f)))
                  : QColor(Qt::transparent);
    fill_rounded(painter, QRectF(rect()), 0.375 * kRem, fill,
                 qcolor(focus_visible() ? p.accent_text : p.overlay_2));
    const int x = static_cast<int>(0.75 * kRem);
    painter.drawPixmap(QPointF(x, (height() - 16) / 2.0),
                       provider_mark(provider_, qcolor(p.text), 16, devicePixelRatioF()));
    painter.setPen(qcolor(p.text));
    painter.drawText(QRect(x + 16 + static_cast<int>(0.5 * kRem), 0, width(), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, provider_name(provider_));
  }

 private:
  agent::Provider provider_;
};

// A surface filling its pane: `surfaces[0]` at the palette's opacity.
class Surface : public QWidget {
 public:
  explicit Surface(QWidget* parent) : QWidget(parent) { flexible(this); }
  void set_fill(const QColor& fill) {
    // `PaneView::sync` sets the fill of all five parts each time, so an unchanged colour must not
    // cause a repaint.
    if (fill_ != fill) {
      fill_ = fill;
      update();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), fill_);
  }

 private:
  QColor fill_ = Qt::transparent;
};

}  // namespace

// One pane ("pane-<id>"): its shown tab's content, or the welcome panel.
class PaneView final : public QWidget {
 public:
  // Builds all five parts once and leaves the choice between them to `sync`. Parts are then only
  // shown or hidden, so their widgets and the commands wired here last as long as the pane.
  PaneView(PaneHost& host, std::uint64_t id, QWidget* parent)
      : QWidget(parent), host_(host), home_(host.view()), id_(id) {
    setObjectName(element_id("pane", id));
    flexible(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The welcome panel of an empty pane.
    welcome_ = new Surface(this);
    welcome_->setObjectName(element_id("empty-pane", id));
    auto* welcome = new QVBoxLayout(welcome_);
    welcome->setContentsMargins(24, 24, 24, 24);
    welcome->setSpacing(10);
    welcome->addStretch(1);
    folder_icon_ = new QLabel(welcome_);
    folder_icon_->setFixedSize(32, 32);
    welcome->addWidget(folder_icon_, 0, Qt::AlignHCenter);
    heading_ = new QLabel(welcome_);
    heading_->setObjectName(QStringLiteral("empty-pane-heading"));
    heading_->setAlignment(Qt::AlignCenter);
    heading_->setWordWrap(true);
    welcome->addWidget(heading_);
    line_ = new QLabel(welcome_);
    line_->setObjectName(QStringLiteral("empty-pane-text"));
    line_->setAlignment(Qt::AlignCenter);
    line_->setWordWrap(true);
    welcome->addWidget(line_);
    welcome->addSpacing(6);
    controls_ = new QWidget(welcome_);
    controls_->setObjectName(QStringLiteral("empty-pane-controls"));
    auto* flow = new FlowLayout(controls_, static_cast<int>(0.5 * kRem), true);
    start_ = new widgets::TextButton(QStringLiteral("empty-workspace-start"),
                                     QStringLiteral("Create workspace"), controls_);
    start_->set_primary(true);
    host_.on_activate(start_, Command::NewWorkspace{});
    tutorial_ = new widgets::TextButton(QStringLiteral("empty-workspace-tutorial"),
                                        QStringLiteral("Show tutorial"), controls_);
    host_.on_activate(tutorial_, Command::ReplayGuide{});
    flow->addWidget(start_);
    flow->addWidget(tutorial_);
    for (agent::Provider provider : agent::kProviders) {
      auto* card = new StartCard(controls_, provider);
      // The workspace is the one active when the card is used.
      card->set_command([this, provider] {
        host_.execute(Command::CreateWorkspaceAgent{host_.workspace_id(), provider, 0});
      });
      cards_.push_back(card);
      flow->addWidget(card);
    }
    welcome->addWidget(controls_);
    welcome->addStretch(1);
    stack->addWidget(welcome_);

    // The terminal of a terminal tab, or an agent tab shown in its terminal.
    terminal_ = new Surface(this);
    terminal_->setObjectName(element_id("pane-terminal", id));
    auto* terminal = new QVBoxLayout(terminal_);
    terminal->setContentsMargins(0, 0, 0, 0);
    terminal->setSpacing(0);
    notice_ = new QLabel(terminal_);
    notice_->setObjectName(QStringLiteral("terminal-notice"));
    notice_->setContentsMargins(12, 6, 12, 6);
    terminal->addWidget(notice_);
    terminal_host_ = new QWidget(terminal_);
    terminal_host_->setObjectName(QStringLiteral("terminal-host"));
    flexible(terminal_host_);
    auto* hosting = new QVBoxLayout(terminal_host_);
    hosting->setContentsMargins(0, 0, 0, 0);
    // The terminal host has the only stretch, so it takes all the height the notice leaves, and
    // the full height when the notice is hidden.
    terminal->addWidget(terminal_host_, 1);
    stack->addWidget(terminal_);

    // The card shown until the tab's terminal view exists.
    waiting_ = new Surface(this);
    waiting_->setObjectName(element_id("pane-connecting", id));
    auto* waiting = new QVBoxLayout(waiting_);
    waiting->addStretch(1);
    auto* card = new QWidget(waiting_);
    card->setObjectName(QStringLiteral("terminal-card"));
    auto* card_column = new QVBoxLayout(card);
    card_column->setSpacing(8);
    auto* person = new QHBoxLayout();
    person->setSpacing(8);
    avatar_ = new widgets::Avatar(28, card);
    person->addStretch(1);
    person->addWidget(avatar_);
    person_name_ = new QLabel(card);
    person->addWidget(person_name_);
    person->addStretch(1);
    card_column->addLayout(person);
    card_title_ = new QLabel(card);
    card_title_->setObjectName(QStringLiteral("terminal-card-title"));
    card_title_->setAlignment(Qt::AlignCenter);
    card_column->addWidget(card_title_);
    card_status_ = new QLabel(card);
    card_status_->setObjectName(QStringLiteral("terminal-card-status"));
    card_status_->setAlignment(Qt::AlignCenter);
    card_column->addWidget(card_status_);
    waiting->addWidget(card, 0, Qt::AlignHCenter);
    waiting->addStretch(1);
    stack->addWidget(waiting_);

    // The chat view and the settings page come from their own subsystems.
    chat_ = new Surface(this);
    chat_->setObjectName(element_id("chat-view", id));
    stack->addWidget(chat_);
    settings_ = new Surface(this);
    settings_->setObjectName(element_id("pane-settings", id));
    stack->addWidget(settings_);
  }

  // A hosted terminal view is a descendant of this pane, and Qt deletes children with their
  // parent, so it has to be moved out first. This path uses `home_` and must not use `host_`,
  // which may already be gone.
  ~PaneView() override { release_terminal(); }

  std::uint64_t id() const { return id_; }
  QWidget* shown_part() const { return shown_; }

  // Chooses the part first, then fills in only that part, and switches visibility last. No shown
  // tab means the welcome panel; a terminal needs an existing view, or else the waiting card
  // stands in; settings tabs get their own part and everything else goes to the chat.
  void sync(const layout::Pane& pane, bool present, const theme::Palette& palette) {
    const std::uint8_t setting = host_.font_size();
    const int f = font_size(setting);
    const QColor surface = qcolor(palette.surfaces[0].opacity(palette.opacity));
    for (Surface* part : {welcome_, terminal_, waiting_, chat_, settings_})
      part->set_fill(surface);

    const layout::Tab* tab = pane.shown();
    QWidget* part = welcome_;
    QWidget* view = nullptr;
    if (tab) {
      view = host_.terminal_view(tab->id);
      bool terminal = tab->kind == layout::ViewKind::Terminal;
      // An agent tab in terminal mode falls back to its chat once that chat is retired. A tab
      // without a record does not count as retired, so it still gets the terminal or the waiting
      // card.
      if (tab->kind == layout::ViewKind::Agent && tab->mode == layout::WorkspaceMode::Terminal) {
        const agent::SavedChat* record = host_.record(tab->id);
        const bool retired = record && record->retired();
        terminal = !retired;
      }
      if (terminal)
        part = view ? terminal_ : waiting_;
      else if (tab->kind == layout::ViewKind::Settings)
        part = settings_;
      else
        part = chat_;
    }

    if (part == terminal_ && view) {
      // When the tab's view has changed, the previous one goes back to the root view before the
      // new one is placed; otherwise both would sit in the same host widget. `place_terminal` is
      // called on every sync, even for the same view.
      if (hosted_ != view)
        release_terminal();
      hosted_ = host_.place_terminal(tab->id, terminal_host_);
      if (auto* shown = qobject_cast<terminal::TerminalView*>(hosted_.data()))
        shown->set_backing(surface);
      // The notice of the tab's live chat, above its terminal.
      const std::optional<std::string> notice = host_.chat_notice(tab->id);
      notice_->setVisible(notice.has_value());
      notice_->setText(notice ? QString::fromStdString(*notice) : QString());
      // One pixel smaller than the body text but never under 11: a size of 14 gives 13, and 11
      // stays 11.
      set_style(notice_, css_text(palette.text_secondary, std::max(f - 1, 11)));
    } else {
      // Any other part gives the view back, so a pane showing a chat or the welcome panel keeps no
      // terminal inside its hidden part.
      release_terminal();
    }

    // `tab` is not null here or in the waiting branch below, since both parts are chosen only when
    // the pane has a shown tab. The last argument tells the host whether this is the active pane.
    if (part == chat_)
      host_.place_chat(tab->id, chat_, host_.layout().active_pane == id_);

    if (part == waiting_) {
      avatar_->set(host_.profile_photo(), QString::fromStdString(host_.profile().initials()),
                   palette);
      person_name_->setText(QString::fromStdString(host_.profile().name));
      set_style(person_name_, css_text(palette.text, f));
      card_title_->setText(QString::fromStdString(tab->title()));
      set_style(card_title_, css_text(palette.text_strong, f + 3, 600));
      card_status_->setText(tab->kind == layout::ViewKind::Agent
                                ? QStringLiteral("Connecting to this agent's CLI session…")
                                : QStringLiteral("Terminal is not connected."));
      set_style(card_status_, css_text(palette.text_secondary, f));
    }

    if (part == welcome_) {
      folder_icon_->setPixmap(icons::pixmap(icons::Icon::folder, QSize(32, 32),
                                            qcolor(palette.accent_text), devicePixelRatioF()));
      heading_->setText(present ? QStringLiteral("Your workspace is ready")
                                : QStringLiteral("Make room for your next idea"));
      set_style(heading_, css_text(palette.text_strong, f + 8, 600));
      line_->setText(
          present ? QStringLiteral("Choose the agent to start with.")
                  : QStringLiteral("Create a workspace and choose a project folder to begin."));
      set_style(line_, css_text(palette.text_secondary, f));
      // The two sets of controls exclude each other: with a workspace present the provider cards
      // show, without one the create and tutorial buttons do.
      start_->setVisible(!present);
      tutorial_->setVisible(!present);
      start_->set_palette(palette);
      tutorial_->set_palette(palette);
      start_->set_text_size(static_cast<float>(f));
      tutorial_->set_text_size(static_cast<float>(f));
      for (widgets::Control* card : cards_) {
        card->setVisible(present);
        // The cast holds because the constructor puts nothing but `StartCard` objects into
        // `cards_`; adding another kind of control there would break it.
        static_cast<StartCard*>(card)->sync(palette, f);
      }
      // Visibility and text size have just changed, so cached layout results are dropped before
      // the height is asked for.
      controls_->layout()->invalidate();
      // The controls wrap, so their height depends on the width. The 48 is the panel's left and
      // right margins of 24: a pane 300 wide leaves 252, and one 40 wide is held at 1 instead of
      // going negative.
      controls_->setMinimumHeight(controls_->layout()->heightForWidth(std::max(1, width() - 48)));
    }

    for (QWidget* candidate : {static_cast<QWidget*>(welcome_), static_cast<QWidget*>(terminal_),
                               static_cast<QWidget*>(waiting_), static_cast<QWidget*>(chat_),
                               static_cast<QWidget*>(settings_)})
      candidate->setVisible(candidate == part);
    shown_ = part;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Repeats the calculation from `sync`, because a resize can change the number of wrapped rows
    // without any sync taking place. Both must subtract the same margins.
    controls_->setMinimumHeight(controls_->layout()->heightForWidth(std::max(1, width() - 48)));
  }

 private:
  // Gives a terminal view back to the root view, which owns it, before this pane lets it go.
  void release_terminal() {
    // `hosted_` turns null by itself if the view was destroyed elsewhere, so calling this with
    // nothing hosted, or twice in a row, does nothing.
    if (hosted_) {
      hosted_->hide();
      hosted_->setParent(home_);
    }
    hosted_.clear();
  }

  PaneHost& host_;
  // Kept apart from the host: a pane can go after the host at the window's end.
  QPointer<QWidget> home_;
  std::uint64_t id_;
  // Null until the first `sync`, so callers of `shown_part` must allow for that.
  QWidget* shown_ = nullptr;
  Surface* welcome_;
  QLabel* folder_icon_;
  QLabel* heading_;
  QLabel* line_;
  QWidget* controls_;
  widgets::TextButton* start_;
  widgets::TextButton* tutorial_;
  std::vector<widgets::Control*> cards_;
  Surface* terminal_;
  QLabel* notice_;
  QWidget* terminal_host_;
  QPointer<QWidget> hosted_;
  Surface* waiting_;
  widgets::Avatar* avatar_;
  QLabel* person_name_;
  QLabel* card_title_;
  QLabel* card_status_;
  Surface* chat_;
  Surface* settings_;
};

PaneTree::PaneTree(PaneHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("pane-root"));
  flexible(this);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  // Presses land on the innermost widget, such as a terminal or a button, and may never reach this
  // one. Filtering on the application lets `eventFilter` see them first.
  qApp->installEventFilter(this);
}

PaneTree::~PaneTree() {
  qApp->removeEventFilter(this);
}

// Null for an id without a view; `build` takes that as the sign to create one.
PaneView* PaneTree::pane(std::uint64_t id) const {
  const auto found = panes_.find(id);
  return found == panes_.end() ? nullptr : found->second;
}

// Recursively turns a layout node into widgets: a pane becomes its `PaneView`, reused when one
// exists, and a split becomes a box holding first child, divider and second child. Equal stretches
// share the room evenly, so a horizontal split 801 wide gives 400 to each side and 1 to the
// divider.
QWidget* PaneTree::build(const layout::Node& node, QWidget* parent) {
  if (const layout::Pane* leaf = node.as_pane()) {
    PaneView* view = pane(leaf->id);
    if (!view) {
      view = new PaneView(host_, leaf->id, parent);
      panes_.emplace(leaf->id, view);
    } else {
      view->setParent(parent);
    }
    // Needed for reused panes too: `sync` hides them before a rebuild, and Qt hides a widget
    // whenever its parent changes.
    view->show();
    return view;
  }
  const layout::Split& split = *node.as_split();
  const bool horizontal = split.axis == layout::Axis::Horizontal;
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("pane-split"));
  flexible(box);
  auto* row = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(build(*split.first, box), 1);
  auto* divider = new QWidget(box);
  divider->setObjectName(QStringLiteral("pane-divider"));
  // A plain widget paints its palette's Window colour only with this set, and that is the colour
  // `sync` changes.
  divider->setAutoFillBackground(true);
  if (horizontal)
    divider->setFixedWidth(1);
  else
    divider->setFixedHeight(1);
  dividers_.push_back(divider);
  row->addWidget(divider);
  row->addWidget(build(*split.second, box), 1);
  box->show();
  return box;
}

// Works in three stages: rebuild the containers if the tree's shape changed, recolour the
// dividers, then sync every pane. Splitting pane 3 turns "P3" into "H(P3,P4)" and rebuilds; a new
// tab in pane 3 skips straight to the colours.
void PaneTree::sync(const theme::Palette& palette) {
  const layout::Layout& tree = host_.layout();
  const std::string shape = shape_of(tree.root);
  if (shape != shape_ || !top_) {
    shape_ = shape;
    // Keep the panes, drop the containers around them.
    for (auto& [id, view] : panes_) {
      view->hide();
      // Moves every pane out of the split containers, since deleting the old top would otherwise
      // delete the panes nested in it.
      view->setParent(this);
    }
    // The dividers belong to the containers about to be deleted, so these pointers would dangle.
    // `build` fills the list again.
    dividers_.clear();
    // A lone pane is the top itself and stays; split containers go.
    const bool top_is_pane = std::any_of(
        panes_.begin(), panes_.end(), [this](const auto& entry) { return entry.second == top_; });
    // On the first run `top_` is null, which matches no pane, and deleting null does nothing.
    if (!top_is_pane)
      delete top_;
    top_ = nullptr;
    std::map<std::uint64_t, PaneView*> before = std::move(panes_);
    panes_.clear();
    std::set<std::uint64_t> alive;
    for (const layout::Pane* pane : tree.root.panes())
      alive.insert(pane->id);
    // Panes still in the tree return to the map, where `build` finds them by id with their state
    // intact. The rest are deleted, and their destructors hand back any terminal view.
    for (auto& [id, view] : before) {
      if (alive.contains(id))
        panes_.emplace(id, view);
      else
        delete view;
    }
    top_ = build(tree.root, this);
    layout()->addWidget(top_);
  }
  const QColor line = qcolor(palette.overlay_1);
  for (QWidget* divider : dividers_) {
    // Setting a palette sends change events and repaints, so dividers that already have the colour
    // are skipped.
    if (divider->palette().color(QPalette::Window) == line)
      continue;
    QPalette colours = divider->palette();
    colours.setColor(QPalette::Window, line);
    divider->setPalette(colours);
  }
  const bool present = host_.workspace_present();
  for (const layout::Pane* pane : tree.root.panes())
    if (PaneView* view = this->pane(pane->id))
      view->sync(*pane, present, palette);
}

bool PaneTree::eventFilter(QObject* watched, QEvent* event) {
  // The widget check must come before the cast below, because an application-wide filter also sees
  // events for objects that are not widgets.
  if (event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched->isWidgetType()) {
    // Climbs from the pressed widget through its parents to the first `PaneView`. A press outside
    // this tree runs up to a null parent and activates nothing.
    for (auto* w = static_cast<QWidget*>(watched); w && w != this; w = w->parentWidget()) {
      const auto found = std::find_if(panes_.begin(), panes_.end(),
                                      [&](const auto& entry) { return entry.second == w; });
      if (found == panes_.end())
        continue;
      // Only the focused pane moves: no save, no focus change.
      host_.activate_pane(found->first);
      break;
    }
  }
  // The event is passed on and not consumed, so the same press still reaches the button, text or
  // terminal under it, after its pane has become active.
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel::app::workspaces
