/*
 * Builds the meetings part of the sidebar and keeps it in line with state that its two hosts own.
 * A sync reads that state, turns each recent meeting into a RowLook and hands it to a MeetingRow;
 * meeting rows are reused by folder and chat rows by tab id. Clicks change nothing here directly:
 * they go to the window as commands or a menu toggle, and the outcome shows at a later sync. The
 * step after the regions must follow the sync, because it looks for the menu's anchor among the
 * rows that the sync left. A rename field is borrowed, so a row hands it back before it is
 * deleted.
 */
#include "app/meeting/sidebar_section.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "agent_records/saved_chat.h"
#include "app/meeting/meeting.h"
#include "app/meeting/sidebar_rows.h"
#include "app/meeting/view_parts.h"
#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/menus.h"
#include "app/workspaces/rows.h"
#include "base/paths.h"
#include "meeting/notes_file.h"
#include "ui/icons/icon_view.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::meeting {

namespace {

namespace fs = std::filesystem;
using Code = MeetingAction::Code;
using widgets::qcolor;
using workspaces::element_id;
using workspaces::fill_rounded;
using workspaces::sized_font;
using workspaces::text_size;

constexpr int kRem = 16;
constexpr qreal kRadius = 0.375 * kRem;
// The heights of a meeting row, its notes link and a chat row under it.
constexpr int kRowHeight = 32;
constexpr int kLinkHeight = 28;
constexpr int kChatHeight = 30;
// The constructor fixes the heading to this height and `SidebarSection::sync` subtracts it when it
// works out the room for the list. The row, link and chat heights are summed there in the same
// way, so a change in one must hold in both places.
constexpr int kHeadingHeight = 36;

// Scans the set from end to end, since `same_path` decides what counts as the same folder and the
// set's own ordering compares paths differently. An empty set gives false.
bool any_same(const std::set<fs::path>& folders, const fs::path& folder) {
  return std::ranges::any_of(folders, [&](const fs::path& f) { return same_path(f, folder); });
}

// A rounded control of the section: its fill follows being current, hovered and focused.
class SectionButton : public HoverControl {
 public:
  explicit SectionButton(QWidget* parent) : HoverControl(parent) {
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  bool current = false;

 protected:
  // Picks the fill by letting the later choice win: hovering paints over the selection colour, and
  // with neither the box stays transparent. A button that takes no focus, such as a row being
  // renamed, shows no hover fill and no focus ring, but keeps its selection fill.
  void paint_box(QPainter& painter) const {
    const theme::Palette& p = palette_in_use();
    const bool interactive = focusPolicy() != Qt::NoFocus;
    QColor fill = Qt::transparent;
    if (current)
      fill = workspaces::selection_fill(p);
    if (interactive && hovered())
      fill = workspaces::hover_fill(p);
    fill_rounded(painter, QRectF(rect()), kRadius, fill,
                 interactive && focus_visible() ? qcolor(p.accent) : QColor(Qt::transparent));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_box(painter);
  }
};

// A name on one line that ends in an ellipsis, or, in its place, a field it holds.
class NameSlot final : public QWidget {
 public:
  explicit NameSlot(QWidget* parent) : QWidget(parent) {
    // The layout ignores the width the name would like, so a long name is cut to the room left
    // over and doesn't push the row wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Clicks on the name pass through to the button underneath, which runs the row's command.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void set_text(const QString& text, const QColor& colour, const QFont& font) {
    setAccessibleName(text);
    text_ = text;
    colour_ = colour;
    setFont(font);
    update();
  }
  // Places `field` here (none: shows the name again); a field takes the clicks.
  void hold(QWidget* field) {
    // Only a held field needs the mouse; without one the slot lets clicks through to the row
    // again.
    setAttribute(Qt::WA_TransparentForMouseEvents, field == nullptr);
    // Each sync calls this again with the same field, so it is moved and added to the layout just
    // once, when it first arrives from another parent.
    if (field && field->parentWidget() != this) {
      field->setParent(this);
      layout()->addWidget(field);
      field->show();
    }
    holding_ = field != nullptr;
    update();
  }
  // A held field leaves with its row for the window, where its rename still owns it; losing
  // the focus on the way ends the rename as a click elsewhere would.
  void release(QWidget* home) {
    // Only direct children are moved, so the field leaves whole and the widgets inside it stay
    // with it.
    for (QWidget* field : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      field->hide();
      field->setParent(home);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The field covers the slot while it is held, and the name must not show behind it.
    if (holding_)
      return;
    QPainter painter(this);
    painter.setPen(colour_);
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  QColor colour_;
  bool holding_ = false;
};

// Passes the length along, as a string view need not end in a null character. The bytes are read
// as UTF-8.
QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The row of the meeting being recorded: its dot, name and clock.
class LiveRow final : public SectionButton {
 public:
  explicit LiveRow(QWidget* parent) : SectionButton(parent) {
    setObjectName(QStringLiteral("sidebar-live-meeting"));
    setFixedHeight(kRowHeight);
  }
  // Stores what the next paint draws; the row holds no labels, so a new clock reading costs one
  // repaint and no layout.
  void sync(const QString& name, const QString& clock, const theme::Palette& palette, int small,
            int smaller) {
    name_ = name;
    clock_ = clock;
    small_ = small;
    smaller_ = smaller;
    setAccessibleName(QStringLiteral("Open current meeting %1").arg(name));
    set_palette(palette);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_box(painter);
    const int pad = kRem / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(p.danger));
    // The 7 px dot is centred by height: in the 32 px row its top lies at (32 - 7) / 2 = 12.5,
    // which antialiasing draws smoothly.
    painter.drawEllipse(QRectF(pad, (height() - 7) / 2.0, 7, 7));
    const QFont clock_font = sized_font(this, smaller_);
    // The clock is measured first, in its own font, because the name gets the width that the clock
    // leaves.
    const int clock_width = QFontMetrics(clock_font).horizontalAdvance(clock_);
    painter.setFont(clock_font);
    painter.setPen(qcolor(p.text_muted));
    painter.drawText(QRect(width() - pad - clock_width, 0, clock_width, height()),
                     Qt::AlignVCenter | Qt::AlignRight, clock_);
    const int name_at = pad + 7 + pad;
    // The name starts at 8 + 7 + 8 = 23 px and leaves one pad before the clock and one after it.
    // In a row 240 px wide with a 40 px clock it gets 240 - 23 - 40 - 16 = 161 px; a row too
    // narrow for both gives 0 and not a negative width.
    const QRect name_box(name_at, 0, std::max(0, width() - name_at - clock_width - 2 * pad),
                         height());
    painter.setFont(sized_font(this, small_));
    painter.setPen(qcolor(p.text_strong));
    painter.drawText(name_box, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(name_, Qt::ElideRight, name_box.width()));
  }

 private:
  QString name_;
  QString clock_;
  int small_ = 13;
  int smaller_ = 12;
};

namespace {

// The section's heading "MEETINGS", which opens the meetings board.
class Heading final : public SectionButton {
 public:
  explicit Heading(QWidget* parent) : SectionButton(parent) {
    setObjectName(QStringLiteral("meetings-heading"));
    setAccessibleName(QStringLiteral("Browse meetings"));
    setFixedHeight(30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_box(painter);
    painter.setPen(qcolor(palette_in_use().text_secondary));
    painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("MEETINGS"));
  }
};

// What one meeting row shows in this frame.
struct RowLook {
  // The meeting's place in the saved list, not in the list of recent rows. It can change from one
  // sync to the next while the row stays with its folder.
  std::size_t index = 0;
  QString name;
  QString tooltip;
  bool expanded = false;
  bool current = false;
  // Null unless this meeting is being renamed in the sidebar. The row shows the field but does not
  // own it.
  QWidget* rename_field = nullptr;
  bool menu_open = false;
  std::vector<workspaces::RowModel> chats;
};

}  // namespace

// One saved meeting: its row and, expanded, the notes link and the chats started from it.
class MeetingRow final : public QWidget {
 public:
  // Builds the fixed widgets once; names, colours, object names and chats come with `sync`. The
  // chats have a layout of their own below the notes link, so they can be taken out and put back
  // without touching the link.
  MeetingRow(workspaces::SidebarHost& window, workspaces::DragHost& drags, QWidget* parent)
      : QWidget(parent), window_(window), drags_(drags) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    row_ = new SectionButton(this);
    row_->setFixedHeight(kRowHeight);
    auto* line = new QHBoxLayout(row_);
    line->setContentsMargins(kRem / 2, 0, kRem / 2, 0);
    line->setSpacing(kRem / 2);
    icon_ = new icons::IconView(icons::Icon::folder, row_);
    icon_->set_size(QSize(16, 16));
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(icon_);
    name_ = new NameSlot(row_);
    line->addWidget(name_, 1);
    trigger_ = new workspaces::MenuTrigger(QString(), 22, row_);
    line->addWidget(trigger_, 0, Qt::AlignVCenter);
    column->addWidget(row_);
    // The hover state is kept as well as passed on, because a later `sync` styles the trigger
    // again and must not lose it while the pointer rests on the row.
    row_->on_hover = [this](bool hovered) {
      row_hovered_ = hovered;
      trigger_->sync(palette_, look_.menu_open, hovered);
    };
    // The index is read from `look_` when the click comes, not when the row is built. A reused row
    // therefore acts on its meeting's present place: if that moved from 3 to 0, the command
    // carries 0. The trigger and the notes link do the same.
    row_->set_command([this] {
      window_.execute(
          Command::RunMeetingAction{{Code::ToggleExpanded, std::uint64_t{look_.index}}});
    });
    trigger_->set_command(
        [this] { window_.toggle_row_menu(look_.index, workspaces::MenuKind::SidebarMeeting); });
    window_.name_tooltip(trigger_);

    expansion_ = new QWidget(this);
    auto* inner = new QVBoxLayout(expansion_);
    inner->setContentsMargins(kRem, 0, 0, 0);
    inner->setSpacing(0);
    notes_ = new SectionButton(expansion_);
    notes_->setFixedHeight(kLinkHeight);
    auto* notes_line = new QHBoxLayout(notes_);
    notes_line->setContentsMargins(kRem / 2, 0, kRem / 2, 0);
    notes_line->setSpacing(kRem / 2);
    notes_icon_ = new icons::IconView(icons::Icon::file, notes_);
    notes_icon_->set_size(QSize(14, 14));
    notes_icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    notes_line->addWidget(notes_icon_);
    notes_text_ = new NameSlot(notes_);
    notes_line->addWidget(notes_text_, 1);
    notes_->set_command([this] {
      window_.execute(Command::RunMeetingAction{{Code::OpenSaved, std::uint64_t{look_.index}}});
    });
    inner->addWidget(notes_);
    chats_layout_ = new QVBoxLayout;
    chats_layout_->setContentsMargins(0, 0, 0, 0);
    chats_layout_->setSpacing(0);
    inner->addLayout(chats_layout_);
    column->addWidget(expansion_);
  }

  // Brings the whole row up to date from one look, and can be repeated at will. The look is stored
  // first because the click and hover handlers read it between syncs.
  void sync(const RowLook& look, const theme::Palette& palette, std::uint8_t setting) {
    look_ = look;
    palette_ = palette;
    const std::uint64_t index = look.index;
    const int small = text_size(setting, 1);
    row_->setObjectName(element_id("sidebar-meeting", index));
    trigger_->setObjectName(element_id("sidebar-meeting-actions", index));
    notes_->setObjectName(element_id("meeting-notes-link", index));

    const bool renaming = look.rename_field != nullptr;
    row_->current = look.current;
    row_->set_palette(palette);
    // While the name is being edited the row stops acting as a button: it takes no focus, shows
    // the plain arrow and has its command switched off, so work in the field doesn't fold or
    // unfold the meeting.
    row_->setFocusPolicy(renaming ? Qt::NoFocus : Qt::StrongFocus);
    row_->setCursor(renaming ? Qt::ArrowCursor : Qt::PointingHandCursor);
    row_->set_active_enabled(!renaming);
    row_->setAccessibleName(renaming ? QString()
                                     : QStringLiteral("Toggle meeting %1").arg(look.name));
    // The tooltip is handed to the window only when its text changed, not at each sync.
    if (look.tooltip != tooltip_) {
      tooltip_ = look.tooltip;
      window_.tooltip(row_, tooltip_);
    }
    icon_->set_icon(look.expanded ? icons::Icon::folder_open : icons::Icon::folder);
    icon_->set_color(qcolor(palette.text_secondary));
    name_->set_text(look.name, qcolor(palette.text_strong), sized_font(this, small));
    name_->hold(look.rename_field);
    trigger_->setAccessibleName(QStringLiteral("Actions for %1").arg(look.name));
    widgets::set_checked(trigger_, look.menu_open);
    trigger_->sync(palette, look.menu_open, row_hovered_);
    row_->update();

    expansion_->setVisible(look.expanded);
    notes_->set_palette(palette);
    notes_->setAccessibleName(QStringLiteral("Open notes for %1").arg(look.name));
    notes_icon_->set_color(qcolor(palette.text_secondary));
    notes_text_->set_text(QStringLiteral("Notes & transcript"), qcolor(palette.text_muted),
                          sized_font(this, small));

    // The chats' rows by tab, reused while their tab stays.
    std::map<std::uint64_t, workspaces::AgentRow*> kept;
    // A collapsed meeting is treated as one without chats: the loop runs over an empty list,
    // nothing is kept, and the rows made earlier are deleted below.
    for (const workspaces::RowModel& model :
         look.expanded ? look.chats : std::vector<workspaces::RowModel>{}) {
      // The local variable hides the method of the same name, so the call has to go through
      // `this`.
      workspaces::AgentRow* chat = this->chat(model.tab.id);
      if (!chat)
        chat = new workspaces::AgentRow(window_, drags_, model.tab.id, expansion_);
      chat->sync(model, palette, setting);
      kept.emplace(model.tab.id, chat);
    }
    // Runs before `chats_` is replaced, as that map is what still leads to the rows of closed
    // tabs. Deleting a row also takes it out of the layout.
    for (auto& [tab, chat] : chats_)
      if (!kept.contains(tab))
        delete chat;
    chats_ = std::move(kept);
    // This deletes the layout's items and not the chat rows they stood for. The rows are then
    // added again in the order of the models, which the map, sorted by tab id, doesn't keep.
    while (QLayoutItem* item = chats_layout_->takeAt(0))
      delete item;
    for (const workspaces::RowModel& model :
         look.expanded ? look.chats : std::vector<workspaces::RowModel>{})
      if (workspaces::AgentRow* chat = this->chat(model.tab.id)) {
        chats_layout_->addWidget(chat);
        chat->show();
      }
  }

  // Must be called before the row is deleted; otherwise the field would be destroyed along with it
  // as its child.
  void release_field(QWidget* home) { name_->release(home); }
  std::size_t index() const { return look_.index; }
  workspaces::MenuTrigger* trigger() const { return trigger_; }
  // Null when the tab has no row here, which is also so for the chats of a collapsed meeting.
  workspaces::AgentRow* chat(std::uint64_t tab) const {
    const auto found = chats_.find(tab);
    return found == chats_.end() ? nullptr : found->second;
  }
  const std::map<std::uint64_t, workspaces::AgentRow*>& chats() const { return chats_; }

 private:
  workspaces::SidebarHost& window_;
  workspaces::DragHost& drags_;
  RowLook look_;
  theme::Palette palette_;
  QString tooltip_;
  bool row_hovered_ = false;
  SectionButton* row_;
  icons::IconView* icon_;
  NameSlot* name_;
  workspaces::MenuTrigger* trigger_;
  QWidget* expansion_;
  SectionButton* notes_;
  icons::IconView* notes_icon_;
  NameSlot* notes_text_;
  QVBoxLayout* chats_layout_;
  std::map<std::uint64_t, workspaces::AgentRow*> chats_;
};

// Turns the entries of `meeting_row_menu` into menu items whose commands carry the meeting's
// index. That index is fixed when the items are built, so they are built again at each sync while
// the menu is open.
std::vector<workspaces::RowMenu::Item> meeting_menu_items(std::size_t index,
                                                          const quorvel::meeting::Saved& meeting,
                                                          bool in_sidebar, bool enabled) {
  std::vector<workspaces::RowMenu::Item> items;
  for (const RowMenuEntry& entry : meeting_row_menu(meeting.archived, in_sidebar, enabled)) {
    MeetingAction action;
    action.value = index;
    switch (entry.action) {
      case RowMenuAction::Rename:
        action.code = Code::Rename;
        break;
      case RowMenuAction::RenameInSidebar:
        action.code = Code::RenameInSidebar;
        break;
      case RowMenuAction::CloseSaved:
        action.code = Code::CloseSaved;
        break;
      // Both entries send the same code with the state wanted: Archive sends `archived` true,
      // Unarchive sends it false.
      case RowMenuAction::Archive:
      case RowMenuAction::Unarchive:
        action.code = Code::SetArchived;
        action.archived = entry.action == RowMenuAction::Archive;
        break;
      case RowMenuAction::Delete:
        action.code = Code::Delete;
        break;
    }
    workspaces::RowMenu::Item item;
    // A disabled entry keeps its label and key but gets no command.
    if (entry.enabled)
      item.command = Command::RunMeetingAction{action};
    item.label = entry.label;
    item.key = std::string(1, entry.key);
    item.danger = entry.destructive;
    items.push_back(std::move(item));
  }
  return items;
}

SidebarSection::SidebarSection(SectionHost& meetings, workspaces::SidebarHost& window,
                               QWidget* parent)
    : QWidget(parent), meetings_(meetings), window_(window) {
  setObjectName(QStringLiteral("meetings-sidebar"));
  setMinimumHeight(0);
  // As tall as what it shows, the workspaces taking the rest of the sidebar.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 0, 8, 4);
  column->setSpacing(2);

  auto* heading = new QWidget(this);
  heading->setFixedHeight(kHeadingHeight);
  auto* heading_row = new QHBoxLayout(heading);
  heading_row->setContentsMargins(0, 0, 0, 0);
  heading_ = new Heading(heading);
  window_.on_activate(heading_, Command::RunMeetingAction{{Code::Board}});
  window_.tooltip(heading_, QStringLiteral("Browse meetings"));
  heading_row->addWidget(heading_, 1);
  new_meeting_ = new widgets::IconButton(QStringLiteral("new-meeting"), 0, icons::Icon::plus,
                                         QStringLiteral("New meeting"), heading);
  new_meeting_->setObjectName(QStringLiteral("new-meeting"));
  window_.on_activate(new_meeting_, Command::RunMeetingAction{{Code::New}});
  window_.tooltip(new_meeting_, QStringLiteral("New meeting"));
  heading_row->addWidget(new_meeting_);
  column->addWidget(heading);

  live_ = new LiveRow(this);
  window_.on_activate(live_, Command::RunMeetingAction{{Code::Show}});
  // Stays hidden until a sync finds a live meeting.
  live_->hide();
  column->addWidget(live_);

  recents_ = new QScrollArea(this);
  recents_->setObjectName(QStringLiteral("meeting-recents"));
  recents_->setFrameShape(QFrame::NoFrame);
  recents_->setWidgetResizable(true);
  recents_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  recents_->setMinimumHeight(0);
  // The rows show the sidebar's own surface through the list.
  recents_->setStyleSheet(
      QStringLiteral("QScrollArea { background: transparent; border: none; }"
                     "QWidget#meeting-recents-content { background: transparent; }"));
  recents_->viewport()->setAutoFillBackground(false);
  recents_->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* list = new QWidget();
  list->setObjectName(QStringLiteral("meeting-recents-content"));
  list->setAutoFillBackground(false);
  recents_layout_ = new QVBoxLayout(list);
  recents_layout_->setContentsMargins(0, 0, 0, 0);
  recents_layout_->setSpacing(0);
  // The stretch takes up spare height below the rows, and `sync` relies on it being the last item:
  // rows are inserted before it and the item count includes it.
  recents_layout_->addStretch(1);
  // The scroll area takes ownership of the list, which was made without a parent.
  recents_->setWidget(list);
  column->addWidget(recents_, 1);

  menu_ = new workspaces::RowMenuView(window_);
  // The workspaces' own instance keeps the plain id.
  menu_->setObjectName(QStringLiteral("meeting-row-menu"));
}

// The menu view was created without this section as its parent, so it is deleted by hand.
SidebarSection::~SidebarSection() {
  delete menu_;
}

// Looks for the workspace marked as the meetings one, first the active one and then the inactive
// ones, and walks its panes and tabs in order. Without such a workspace the result is empty.
std::vector<workspaces::RowModel> SidebarSection::meeting_chats(const fs::path& folder) const {
  const workspace::WorkspaceInfo* info = nullptr;
  const layout::Layout* layout = nullptr;
  const bool active = window_.workspace().meetings;
  if (active) {
    info = &window_.workspace();
    layout = &window_.layout();
  } else {
    for (const auto& stored : window_.inactive_workspaces())
      if (stored.info.meetings) {
        info = &stored.info;
        layout = &stored.layout;
        break;
      }
  }
  std::vector<workspaces::RowModel> rows;
  if (!info)
    return rows;
  for (const layout::Pane* pane : layout->root.panes()) {
    for (std::size_t i = 0; i < pane->tabs.size(); ++i) {
      const layout::Tab& tab = pane->tabs[i];
      if (tab.kind != layout::ViewKind::Agent)
        continue;
      const chat::AgentStatus status = window_.agent_status(tab.id);
      const agent::SavedChat* record = window_.record(tab.id);
      // A chat counts when it isn't archived and its record names this meeting's folder. The
      // record is tested for null before it is read, so the order of these conditions matters.
      if (status == chat::AgentStatus::Archived || !record || !record->meeting ||
          !same_path(*record->meeting, folder))
        continue;
      workspaces::RowModel m;
      m.workspace = info->id;
      m.workspace_active = active;
      m.pane = pane->id;
      // The index counts all tabs of the pane, not just the chats. If a pane holds another view
      // followed by two chats, the chats get 1 and 2, which is what the comparison with the pane's
      // active tab needs.
      m.index = i;
      m.tab = tab;
      const chat::AgentDetails details = window_.agent_details(tab);
      m.title = details.title;
      m.model = details.model;
      m.status = status;
      m.orchestrator = record->orchestrator.has_value();
      m.provider = record->provider;
      // A chat is marked as selected only if it is what the window really shows: its workspace is
      // active, no page covers it, and it is the active tab of the active pane.
      m.selected = active && !window_.workspace_page_open() && !meetings_.page_shown() &&
                   pane->id == layout->active_pane && pane->active == i;
      // A rename marked as a workspace's is passed over even when its id equals this tab's id.
      if (window_.rename() && !window_.rename()->workspace && window_.rename()->id == tab.id)
        m.rename_field = window_.rename()->field.get();
      m.menu_open = window_.row_menu() && window_.row_menu()->kind == workspaces::MenuKind::Tab &&
                    window_.row_menu()->target == tab.id;
      rows.push_back(std::move(m));
    }
  }
  return rows;
}

// Reads the hosts' state from scratch and applies it, so it may be called whenever something
// changed. While the section is hidden it returns early and leaves the rows as they were.
void SidebarSection::sync(const theme::Palette& palette) {
  const bool shown = meetings_.section_shown();
  setVisible(shown);
  if (!shown)
    return;
  const std::uint8_t setting = window_.font_size();
  const int small = text_size(setting, 1);
  const int smaller = text_size(setting, 2);
  setMaximumHeight(meetings_section_height(window() ? window()->height() : 0));

  heading_->set_palette(palette);
  heading_->setFont(sized_font(this, smaller, QFont::Medium));
  heading_->update();
  new_meeting_->set_palette(palette);

  const std::optional<Meeting>& meeting = meetings_.meeting();
  const bool live = meeting && meeting->live();
  live_->setVisible(live);
  if (live)
    live_->sync(qstring(live_meeting_name(meeting->folder)),
                qstring(quorvel::meeting::timestamp(
                    static_cast<double>(meeting->elapsed(meetings_.now_ms())))),
                palette, small, smaller);

  // The meeting the window shows: the open one on its page, else the one the active chat is
  // linked to.
  std::optional<fs::path> current;
  // Reads `meeting` without a test, so it depends on the page being shown only while there is a
  // meeting. Its folder may still be missing, which leaves `current` empty.
  if (meetings_.page_shown()) {
    current = meeting->folder;
  } else if (const layout::Tab* tab = window_.active_tab();
             tab && tab->kind == layout::ViewKind::Agent) {
    if (const agent::SavedChat* record = window_.record(tab->id))
      current = record->meeting;
  }
  const std::vector<Saved>& saved = meetings_.saved();
  const std::optional<fs::path> recording = live ? meeting->folder : std::nullopt;
  // These are positions in `saved` in display order, so they hold only as long as that list is
  // unchanged.
  const std::vector<std::size_t> recent =
      recent_meetings(saved, meetings_.closed_meetings(), recording, current, live);

  const auto& rename = meetings_.meeting_rename();
  const auto& menu = window_.row_menu();
  // `kept` finds rows by folder for the next sync, but it sorts them by path; `order` remembers
  // how they are to be displayed.
  std::map<fs::path, MeetingRow*> kept;
  std::vector<MeetingRow*> order;
  int rows_height = 0;
  for (const std::size_t index : recent) {
    const Saved& entry = saved[index];
    RowLook look;
    look.index = index;
    look.name = qstring(entry.name);
    look.tooltip = qstring(meeting_row_tooltip(entry));
    look.expanded = any_same(meetings_.expanded_meetings(), entry.path);
    // Narrower than `current` above: a meeting that is merely linked to the active chat is passed
    // to `recent_meetings`, but its row isn't highlighted, as the chat's own row shows the
    // selection.
    look.current =
        meetings_.page_shown() && meeting->folder && same_path(*meeting->folder, entry.path);
    if (rename && rename->in_sidebar && same_path(rename->folder, entry.path))
      look.rename_field = rename->field.data();
    look.menu_open =
        menu && menu->kind == workspaces::MenuKind::SidebarMeeting && menu->target == index;
    if (look.expanded)
      look.chats = meeting_chats(entry.path);
    // Adds up the height from the constants without waiting for a layout pass. A collapsed row
    // counts 32; an expanded one with two chats counts 32 + 28 + 2 * 30 = 120.
    rows_height +=
        kRowHeight +
        (look.expanded ? kLinkHeight + kChatHeight * static_cast<int>(look.chats.size()) : 0);
    MeetingRow* row = nullptr;
    if (const auto found = rows_.find(entry.path); found != rows_.end())
      row = found->second;
    else
      row = new MeetingRow(window_, *this, recents_->widget());
    row->sync(look, palette, setting);
    kept.emplace(entry.path, row);
    order.push_back(row);
  }
  for (auto& [folder, row] : rows_)
    if (!kept.contains(folder)) {
      // The field goes back to the window first, as deleting the row would delete it too.
      row->release_field(window());
      delete row;
    }
  rows_ = std::move(kept);
  // The rows in their order, before the closing stretch; an unchanged order is left alone.
  bool same = recents_layout_->count() == static_cast<int>(order.size()) + 1;
  // Compares the layout with the wanted order item by item. With three rows the count must be 4,
  // the stretch included, before the items are compared at all.
  for (std::size_t i = 0; same && i < order.size(); ++i)
    same = recents_layout_->itemAt(static_cast<int>(i))->widget() == order[i];
  if (!same) {
    // Takes the rows out before inserting them at 0, 1, 2 and so on, which leaves the stretch at
    // the end. The widgets themselves live on.
    for (MeetingRow* row : order)
      recents_layout_->removeWidget(row);
    for (std::size_t i = 0; i < order.size(); ++i)
      recents_layout_->insertWidget(static_cast<int>(i), order[i]);
  }
  // A child widget made after its parent was shown stays hidden until it is shown itself.
  for (MeetingRow* row : order)
    row->show();

  // The list is as tall as its rows within the section's limit, and scrolls beyond it.
  const int limit = meetings_section_height(window() ? window()->height() : 0);
  const QMargins margins = layout()->contentsMargins();
  const int above = margins.top() + margins.bottom() + kHeadingHeight +
                    (live ? kRowHeight + layout()->spacing() : 0) + layout()->spacing();
  // With a limit of 300 and a live row, 4 + 36 + 34 + 2 = 76 px are taken, which leaves 224. Three
  // collapsed rows need 96 and get it; ten need 320, get 224 and scroll. The inner maximum keeps
  // the upper bound from falling below the lower one, which `std::clamp` doesn't allow.
  recents_->setFixedHeight(std::clamp(rows_height, 0, std::max(0, limit - above)));
}

// Finds the trigger that the open menu belongs to and fills in the menu's items on the way. If no
// trigger is found, the menu view gets a null state, so a stale index or a vanished row leaves
// nothing open here.
void SidebarSection::sync_after_regions(QWidget* board, const theme::Palette& palette) {
  std::optional<workspaces::RowMenu>& state = window_.row_menu();
  QWidget* anchor = nullptr;
  std::optional<QString> title;
  const std::vector<Saved>& saved = meetings_.saved();
  if (state && isVisible()) {
    if (state->kind == workspaces::MenuKind::SidebarMeeting) {
      for (const auto& [folder, row] : rows_)
        if (row->index() == state->target && state->target < saved.size()) {
          anchor = row->trigger();
          const Saved& entry = saved[row->index()];
          // The menu is disabled while a recording is going into this meeting's folder, and the
          // test is made again at each sync, so an open menu follows the recording's start and
          // end.
          state->items = meeting_menu_items(row->index(), entry, true,
                                            !meetings_.meeting_recording_into(entry.path));
          title = qstring(entry.name);
        }
    } else if (state->kind == workspaces::MenuKind::Tab) {
      // A tab's menu is shown from here only if its chat has a row under a meeting. For other tabs
      // the anchor stays null.
      for (const auto& [folder, row] : rows_)
        if (workspaces::AgentRow* chat = row->chat(state->target)) {
          anchor = chat->trigger();
          const workspaces::RowModel& m = chat->model();
          state->items =
              window_.tab_menu_items(m.tab, m.workspace, m.pane, m.index, m.workspace_active);
          title = QString::fromStdString(m.title);
        }
    }
  }
  if (state && !anchor && state->kind == workspaces::MenuKind::BoardMeeting && board &&
      board->isVisible() && state->target < saved.size()) {
    // Board cards are found by object name, built from the same saved index that the menu's target
    // holds. A change to the name of the cards' triggers must be made here too.
    QWidget* trigger = board->findChild<QWidget*>(element_id("meeting-actions", state->target));
    if (trigger && trigger->isVisible()) {
      anchor = trigger;
      const Saved& entry = saved[static_cast<std::size_t>(state->target)];
      state->items = meeting_menu_items(static_cast<std::size_t>(state->target), entry, false,
                                        !meetings_.meeting_recording_into(entry.path));
      title = qstring(entry.name);
    }
  }
  menu_->sync(anchor ? &*state : nullptr, title, anchor, palette, window_.font_size());

  const auto& rename = meetings_.meeting_rename();
  // `take_rename_focus` comes last, so it isn't called while the field is missing or still hidden;
  // the request then waits for a sync at which the field can take the focus.
  if (rename && rename->field && rename->field->isVisible() && meetings_.take_rename_focus())
    rename->field->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorvel::app::meeting
