/*
 * Builds the workspace sidebar and keeps it in step with the host. Sidebar::sync asks the host for
 * the present state, lets the workspace_list functions decide what is listed, packs each workspace
 * into a GroupModel with its RowModels, and hands these down to widgets that are reused by id.
 * Clicks and drops alter no list data here: they reach the host as commands or calls, and their
 * effect shows in a later sync. A drag keeps its payload and current target in the sidebar, and
 * the highlights are derived from them in sync, so a change of target is announced through the
 * host's notify.
 */
#include "app/workspaces/sidebar.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "agent_records/saved_chat.h"
#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/menus.h"
#include "app/workspaces/rows.h"
#include "app/workspaces/workspaces.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "workspace_list/sidebar_list.h"

namespace quorvel::app::workspaces {

using chat::AgentStatus;
using widgets::qcolor;
namespace list = quorvel::workspace_list;

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// One filter chip: its label and, for "Needs you" and "Running", its count.
class FilterChip final : public widgets::Control {
 public:
  FilterChip(QWidget* parent, SidebarFilter filter) : widgets::Control(parent) {
    // The filter's number serves as the id in the object name.
    setObjectName(element_id("workspace-filter", static_cast<std::uint64_t>(filter)));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    const QString label = qstring(list::filter_label(filter));
    setAccessibleName(QStringLiteral("Filter workspaces: %1").arg(label));
    label_ = label;
  }

  void sync(std::optional<std::size_t> count, bool selected, const theme::Palette& palette,
            int text_px) {
    // Tests whether a count is present, not whether it is above zero: a count of 0 is drawn as 0,
    // and an empty optional leaves the plain label.
    const QString text =
        count ? QStringLiteral("%1 %2").arg(label_).arg(static_cast<qulonglong>(*count)) : label_;
    // Compares the finished text, so a changed count matters only through what the chip displays.
    if (text == text_ && selected == selected_ && palette == palette_in_use() &&
        text_px == text_px_)
      return;
    text_ = text;
    selected_ = selected;
    text_px_ = text_px;
    widgets::set_checked(this, selected);
    set_palette(palette);
    // The font has to be set before the size, because fontMetrics() measures with it. A text 60
    // wide and 16 high makes a chip of 78 by 24.
    setFont(sized_font(this, text_px));
    setFixedSize(fontMetrics().horizontalAdvance(text_) + 18, fontMetrics().height() + 8);
    update();
  }
  bool selected() const { return selected_; }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    const QColor fill = state_fill(p, selected_, hovered());
    // A radius of half the height turns both ends into half circles.
    fill_rounded(painter, QRectF(rect()), height() / 2.0, fill,
                 focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    painter.setPen(qcolor(selected_ ? p.text_strong : p.text_secondary));
    painter.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString label_;
  QString text_;
  bool selected_ = false;
  int text_px_ = 0;
};

namespace {

// The header's title button: the folder icon and the workspace's label. A click selects the
// workspace and flips its group; a double click flips it back and starts the rename.
class TitleButton final : public widgets::Control {
 public:
  TitleButton(QWidget* parent, std::uint64_t id) : widgets::Control(parent) {
    setObjectName(element_id("select-workspace", id));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  // Does not test for unchanged input; WorkspaceGroup::sync has done so before it calls this.
  void sync(const QString& label, bool collapsed, bool selected, const theme::Palette& palette,
            int text_px) {
    label_ = label;
    collapsed_ = collapsed;
    selected_ = selected;
    // The name tells what a click will do, so a collapsed group is announced with Expand.
    setAccessibleName(QStringLiteral("%1 %2").arg(
        collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"), label));
    setFont(sized_font(this, text_px, QFont::Medium));
    set_palette(palette);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    const QColor fill = state_fill(p, selected_, hovered());
    fill_rounded(painter, QRectF(rect()), 6, fill,
                 focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    const icons::Icon icon = collapsed_ ? icons::Icon::folder : icons::Icon::folder_open;
    painter.drawPixmap(
        QPointF(6, (height() - 16) / 2.0),
        icons::pixmap(icon, QSize(16, 16), qcolor(p.text_secondary), devicePixelRatioF()));
    painter.setPen(qcolor(p.text_strong));
    // The text starts at 28, after the icon that ends at 22, and 4 stay free at the right: 28 + 4
    // = 32.
    const QRect box(28, 0, std::max(0, width() - 32), height());
    painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(label_, Qt::ElideRight, box.width()));
  }

 private:
  QString label_;
  bool collapsed_ = false;
  bool selected_ = false;
};

// The header row: hovering it shows the actions button in full.
class Header final : public QWidget {
 public:
  Header(QWidget* parent, std::uint64_t id) : QWidget(parent) {
    setObjectName(element_id("workspace-header", id));
    setAttribute(Qt::WA_Hover);
  }
  // Called with true on entering and false on leaving. It is set after construction, so both
  // handlers test it first.
  std::function<void(bool)> on_hover;

 protected:
  void enterEvent(QEnterEvent* event) override {
    if (on_hover)
      on_hover(true);
    QWidget::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    if (on_hover)
      on_hover(false);
    QWidget::leaveEvent(event);
  }
};

}  // namespace

// What one group shows in this frame.
struct GroupModel {
  std::uint64_t id = 0;
  QString label;
  bool active = false;
  bool collapsed = false;
  // Without a value the header shows no dot.
  std::optional<AgentStatus> status;
  // The number shown beside the title of a collapsed group.
  std::size_t kept = 0;
  // Borrowed from the host's rename state, and null unless this workspace is being renamed.
  QWidget* rename_field = nullptr;
  bool menu_open = false;
  bool add_open = false;
  bool drop_highlight = false;
  std::vector<RowModel> open;
  std::vector<RowModel> closed;
  // Compares the row models too, so a change in a single row is enough to make the whole group
  // sync.
  bool operator==(const GroupModel&) const = default;
};

// One workspace of the list ("workspace-group-<id>"): its header and, when expanded, its rows.
class WorkspaceGroup final : public QWidget {
 public:
  // Builds the fixed frame of the group; rows are added and removed in sync. Everything is
  // parented below this widget, so deleting the group deletes its rows as well.
  WorkspaceGroup(SidebarHost& host, DragHost& drags, std::uint64_t id, QWidget* parent)
      : QWidget(parent), host_(host), drags_(drags), id_(id) {
    setObjectName(element_id("workspace-group", id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);

    auto* header = new Header(this, id);
    column->addWidget(header);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    title_ = new TitleButton(header, id);
    row->addWidget(title_, 1);
    rename_box_ = new QWidget(header);
    rename_box_->setObjectName(element_id("rename-workspace", id));
    rename_box_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* rename_layout = new QHBoxLayout(rename_box_);
    rename_layout->setContentsMargins(0, 0, 0, 0);
    rename_box_->hide();
    row->addWidget(rename_box_, 1);
    dot_ = new StatusDot("workspace", id, header);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    count_ = new QLabel(header);
    count_->setObjectName(element_id("workspace-count", id));
    row->addWidget(count_, 0, Qt::AlignVCenter);
    add_ = new MenuTrigger(element_id("workspace-add-agent", id), 28, header, icons::Icon::plus,
                           false);
    row->addWidget(add_, 0, Qt::AlignVCenter);
    actions_ = new MenuTrigger(element_id("workspace-actions", id), 22, header);
    row->addWidget(actions_, 0, Qt::AlignVCenter);
    // Hover arrives between syncs. It is applied at once with the palette and menu state of the
    // last sync, and stored so that the next sync does not undo it.
    header->on_hover = [this](bool hovered) {
      header_hovered_ = hovered;
      actions_->sync(palette_, menu_open_, hovered);
    };

    title_->set_command([this] { host_.execute(Command::SelectAndToggleWorkspace{id_}); });
    title_->set_double_click([this] {
      title_->activate();
      host_.execute(Command::RenameWorkspace{id_});
    });
    add_->set_command([this] { host_.execute(Command::ToggleAddAgentMenu{id_}); });
    actions_->set_command([this] { host_.toggle_row_menu(id_, MenuKind::Workspace); });
    // The label is read when the callback runs, so a workspace renamed after construction is
    // dragged under its present name.
    new DragSource(title_, drags_, [this]() -> std::optional<Dragged> {
      return Dragged{DraggedWorkspace{label_, id_}};
    });
    host_.name_tooltip(title_);
    host_.name_tooltip(add_);

    body_ = new QWidget(this);
    body_->setObjectName(element_id("workspace-body", id));
    body_layout_ = new QVBoxLayout(body_);
    body_layout_->setContentsMargins(0, 0, 0, 0);
    body_layout_->setSpacing(0);
    column->addWidget(body_);
    // This label and the next are children of the body from the start but enter its layout only
    // when sync places them.
    none_ = new QLabel(QStringLiteral("No agents yet"), body_);
    none_->setContentsMargins(28, 4, 0, 4);
    resume_ = new QLabel(QStringLiteral("Resume"), body_);
    resume_->setContentsMargins(8, 6, 0, 2);
  }

  std::uint64_t id() const { return id_; }
  const QString& label() const { return label_; }
  MenuTrigger* actions() const { return actions_; }
  MenuTrigger* add() const { return add_; }
  // Null when the tab has no row in this group. Sync uses that to decide between reuse and
  // creation, and the sidebar to find the group that holds a tab.
  AgentRow* row(std::uint64_t tab) const {
    const auto found = rows_.find(tab);
    return found == rows_.end() ? nullptr : found->second;
  }

  // Updates the header first, then reuses or creates rows, deletes those whose tab is gone, and
  // last repairs the layout if the order differs. An unchanged model returns before any of this.
  void sync(const GroupModel& m, const theme::Palette& palette, std::uint8_t font_setting) {
    if (synced_ && m == model_ && palette == palette_ && font_setting == font_setting_)
      return;
    synced_ = true;
    model_ = m;
    font_setting_ = font_setting;
    palette_ = palette;
    // These three copies are read outside sync: by the drag and label(), by the hover callback,
    // and by paintEvent.
    label_ = m.label;
    menu_open_ = m.menu_open;
    drop_highlight_ = m.drop_highlight;
    const int size1 = text_size(font_setting, 1);
    const int size2 = text_size(font_setting, 2);

    const bool renaming = m.rename_field != nullptr;
    // The field is moved only when it is not yet in the box, because changing the parent hides it
    // and takes its focus.
    if (renaming && m.rename_field->parentWidget() != rename_box_) {
      m.rename_field->setParent(rename_box_);
      rename_box_->layout()->addWidget(m.rename_field);
      m.rename_field->show();
    }
    rename_box_->setVisible(renaming);
    title_->setVisible(!renaming);
    // The header of the active workspace is filled only while the group is collapsed; when it is
    // expanded, showing the selection is left to the rows.
    title_->sync(m.label, m.collapsed, m.active && m.collapsed, palette, size1);
    // Checked stands for expanded here, the opposite of the collapsed flag.
    widgets::set_checked(title_, !m.collapsed);

    dot_->setVisible(m.status.has_value());
    if (m.status)
      dot_->sync(*m.status, palette);
    // Stands in for the rows that collapsing hides, so an expanded group or a count of 0 shows
    // none.
    count_->setVisible(m.collapsed && m.kept > 0);
    count_->setText(QString::number(m.kept));
    count_->setFont(sized_font(this, size2));
    set_style(count_, QStringLiteral("color: %1; background: transparent; padding: 0 4px;")
                          .arg(css(palette.text_muted)));

    add_->setAccessibleName(QStringLiteral("New agent in %1").arg(m.label));
    widgets::set_checked(add_, m.add_open);
    // This button was created with faint off, so the row hover would not change how it is drawn
    // and false is passed.
    add_->sync(palette, m.add_open, false);
    actions_->setAccessibleName(QStringLiteral("Actions for %1").arg(m.label));
    widgets::set_checked(actions_, m.menu_open);
    actions_->sync(palette, m.menu_open, header_hovered_);

    body_->setVisible(!m.collapsed);
    // Rows by tab id, reused while their tab stays.
    std::map<std::uint64_t, AgentRow*> kept;
    // The widgets the body should hold, from top to bottom. It is compared with the layout further
    // down.
    std::vector<QWidget*> order;
    const QString label_style =
        QStringLiteral("color: %1; background: transparent;").arg(css(palette.text_secondary));
    none_->setFont(sized_font(this, size1));
    set_style(none_, label_style);
    resume_->setFont(sized_font(this, size2));
    set_style(resume_, label_style);
    if (m.open.empty() && m.closed.empty())
      order.push_back(none_);
    // Looks each row up in rows_, which still holds those of the last sync, and collects the
    // result in kept. Open and closed tabs share that map, so a chat that closes keeps its widget
    // and only changes place.
    const auto place_rows = [&](const std::vector<RowModel>& rows) {
      for (const RowModel& model : rows) {
        AgentRow* row = this->row(model.tab.id);
        if (!row)
          row = new AgentRow(host_, drags_, model.tab.id, body_);
        row->sync(model, palette, font_setting);
        kept.emplace(model.tab.id, row);
        order.push_back(row);
      }
    };
    place_rows(m.open);
    // The Resume line separates the open rows from the closed ones and appears only when there are
    // closed ones.
    if (!m.closed.empty())
      order.push_back(resume_);
    place_rows(m.closed);
    // Has to run while rows_ is still the old map, the only record of the rows that went away.
    // Deleting a widget also takes it out of its layout, so the count taken next no longer
    // includes it.
    for (auto& [tab, row] : rows_)
      if (!kept.contains(tab))
        delete row;
    rows_ = std::move(kept);

    // The layout is rebuilt only when the number of items or some position differs. The index
    // bound and the count check together keep order[i] in range.
    bool same = body_layout_->count() == static_cast<int>(order.size());
    for (int i = 0; same && i < body_layout_->count(); ++i)
      same = body_layout_->itemAt(i)->widget() == order[static_cast<std::size_t>(i)];
    if (!same) {
      // takeAt gives back the layout item, not the widget. Deleting the item therefore leaves the
      // widget alive as a child of the body, ready to be added again.
      while (QLayoutItem* item = body_layout_->takeAt(0))
        delete item;
      for (QWidget* widget : order)
        body_layout_->addWidget(widget);
    }
    // A label that is not in the layout is still a child of the body, so unless hidden it would be
    // painted at its old place.
    none_->setVisible(std::find(order.begin(), order.end(), none_) != order.end());
    resume_->setVisible(!m.closed.empty());
    // Rows created while the body is already visible start hidden and need this.
    for (auto& [tab, row] : rows_)
      row->show();
    update();
  }

 protected:
  // The highlight lies behind the header and rows, since a parent paints before its children.
  void paintEvent(QPaintEvent*) override {
    if (!drop_highlight_)
      return;
    QPainter painter(this);
    fill_rounded(painter, QRectF(rect()), 6, selection_fill(palette_));
  }

 private:
  SidebarHost& host_;
  DragHost& drags_;
  std::uint64_t id_;
  QString label_;
  theme::Palette palette_;
  bool menu_open_ = false;
  bool header_hovered_ = false;
  bool drop_highlight_ = false;
  GroupModel model_;
  std::uint8_t font_setting_ = 0;
  bool synced_ = false;
  TitleButton* title_;
  QWidget* rename_box_;
  StatusDot* dot_;
  QLabel* count_;
  MenuTrigger* add_;
  MenuTrigger* actions_;
  QWidget* body_;
  QVBoxLayout* body_layout_;
  QLabel* none_;
  QLabel* resume_;
  // Rows by tab id, for lookup and reuse. The widgets themselves belong to the body.
  std::map<std::uint64_t, AgentRow*> rows_;
};

Sidebar::Sidebar(SidebarHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("workspaces-section"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 0, 8, 8);
  column->setSpacing(4);

  auto* heading = new QWidget(this);
  heading->setFixedHeight(40);
  auto* heading_row = new QHBoxLayout(heading);
  heading_row->setContentsMargins(6, 0, 0, 0);
  heading_ = new QLabel(QStringLiteral("WORKSPACES"), heading);
  heading_->setObjectName(QStringLiteral("workspaces-heading"));
  heading_row->addWidget(heading_, 1);
  new_workspace_ = new widgets::IconButton(QStringLiteral("new-workspace"), 0, icons::Icon::plus,
                                           QStringLiteral("New workspace"), heading);
  new_workspace_->setObjectName(QStringLiteral("new-workspace"));
  host_.on_activate(new_workspace_, Command::NewWorkspace{});
  host_.tooltip(new_workspace_, QStringLiteral("New workspace"));
  heading_row->addWidget(new_workspace_);
  column->addWidget(heading);

  auto* chips = new QHBoxLayout();
  chips->setContentsMargins(2, 0, 0, 0);
  chips->setSpacing(4);
  // The position of a chip is the number of its filter, and sync relies on the same mapping.
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    const auto filter = static_cast<SidebarFilter>(i);
    chips_[i] = new FilterChip(this, filter);
    host_.on_activate(chips_[i], Command::SetSidebarFilter{filter});
    chips->addWidget(chips_[i]);
  }
  chips->addStretch(1);
  column->addLayout(chips);

  next_decision_ = new widgets::TextButton(QStringLiteral("next-decision"),
                                           QStringLiteral("Next decision"), this);
  // Reads next_ at the time of the click, because each sync sets it anew; when it is empty the
  // click does nothing.
  next_decision_->set_command([this] {
    if (next_)
      host_.execute(Command::OpenDecision{*next_});
  });
  next_decision_->hide();
  column->addWidget(next_decision_, 0, Qt::AlignLeft);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("workspace-list"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, and with no horizontal scroll bar long titles
  // are shortened instead of scrolled.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list shows the sidebar's own surface through it.
  scroll_->setStyleSheet(
      QStringLiteral("QScrollArea { background: transparent; border: none; }"
                     "QWidget#workspace-list-content { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
  // Created without a parent; setWidget below gives it to the scroll area, which then owns it.
  list_ = new QWidget();
  list_->setObjectName(QStringLiteral("workspace-list-content"));
  list_->setAutoFillBackground(false);
  list_layout_ = new QVBoxLayout(list_);
  list_layout_->setContentsMargins(0, 0, 0, 0);
  list_layout_->setSpacing(2);
  empty_ = new QLabel(list_);
  empty_->setObjectName(QStringLiteral("workspace-list-empty"));
  empty_->setWordWrap(true);
  empty_->setContentsMargins(6, 6, 6, 6);
  // The list layout begins with this label and ends with the stretch. Sync counts on both when it
  // places the groups between them.
  list_layout_->addWidget(empty_);
  list_layout_->addStretch(1);
  scroll_->setWidget(list_);
  column->addWidget(scroll_, 1);

  // The menus get the host and not the sidebar as an argument, and the destructor deletes them
  // explicitly.
  row_menu_ = new RowMenuView(host_);
  add_menu_ = new AddAgentMenuView(host_);
}

// The preview was created under the host's view, so it would not go away with the sidebar's own
// children. Deleting a null pointer has no effect, which covers the case of no drag.
Sidebar::~Sidebar() {
  delete preview_.data();
  delete row_menu_;
  delete add_menu_;
}

void Sidebar::hideEvent(QHideEvent* event) {
  // The menus float over the window rather than inside the sidebar, so they leave with it (the
  // settings page takes the sidebar's place); a minimised window is not a reason.
  if (!event->spontaneous()) {
    row_menu_->retire();
    add_menu_->retire();
  }
  QWidget::hideEvent(event);
}

// The order of the steps matters. Decisions are collected before the chips and the filter use
// them, groups are synced before the drag and the menus look for their widgets, and the rename
// focus comes last, once the field has been placed.
void Sidebar::sync(const theme::Palette& palette) {
  ++listings_;
  palette_ = palette;
  SidebarHost& r = host_;
  const std::uint8_t setting = r.font_size();
  const int size1 = text_size(setting, 1);
  const int size2 = text_size(setting, 2);

  heading_->setFont(sized_font(this, size2, QFont::Medium));
  set_style(heading_,
            QStringLiteral("color: %1; background: transparent;").arg(css(palette.text_secondary)));
  new_workspace_->set_palette(palette);

  // What the list holds in this frame.
  const list::Listing listing =
      list::list_workspaces(r.workspace(), r.layout(), r.project(), r.inactive_workspaces());
  // Remembers each answer for the length of this sync, so the host is asked once per chat here and
  // the counts, the filter and the rows work with the same status.
  std::map<std::uint64_t, AgentStatus> known;
  const list::StatusOf status = [&](std::uint64_t chat) {
    const auto found = known.find(chat);
    if (found != known.end())
      return found->second;
    const AgentStatus answer = r.agent_status(chat);
    known.emplace(chat, answer);
    return answer;
  };
  const std::vector<list::ChatStatus> chats = list::chat_statuses(listing.entries, status);
  // Filled by the callback below while decision_sequence asks which chats are waiting. The row
  // models later take their decision from here instead of asking the host again.
  std::map<std::uint64_t, chat::Decision> decisions;
  const std::vector<std::uint64_t> sequence =
      list::decision_sequence(chats, [&](std::uint64_t chat) {
        std::optional<chat::Decision> waiting = r.decision(chat);
        if (waiting)
          decisions.emplace(chat, std::move(*waiting));
        // Answers from the map, because the content of waiting may have been moved into it by now.
        return decisions.contains(chat);
      });
  const list::Waiting waiting(sequence.begin(), sequence.end());
  const SidebarFilter filter = r.sidebar().filter;

  for (std::size_t i = 0; i < chips_.size(); ++i) {
    const auto chip = static_cast<SidebarFilter>(i);
    chips_[i]->sync(list::chip_count(chip, chats, sequence.size()), chip == filter, palette, size2);
  }

  // Stays empty when there is no active tab or when the active tab is not a chat.
  std::optional<std::uint64_t> current;
  if (const layout::Tab* tab = r.active_tab(); tab && tab->kind == layout::ViewKind::Agent)
    current = tab->id;
  // Set only under the NeedsYou filter. Under the others it is empty, which hides the button and
  // leaves its command without a target.
  next_ = filter == SidebarFilter::NeedsYou ? list::next_decision(sequence, current) : std::nullopt;
  next_decision_->setVisible(next_.has_value());
  next_decision_->set_palette(palette);
  next_decision_->set_text_size(static_cast<float>(size1));

  const std::vector<list::Entry> shown =
      list::filter_entries(listing.entries, filter, status, waiting);
  empty_->setVisible(shown.empty());
  empty_->setText(qstring(list::empty_list_text(filter)));
  empty_->setFont(sized_font(this, size1));
  set_style(empty_,
            QStringLiteral("color: %1; background: transparent;").arg(css(palette.text_secondary)));

  // Gives the chat that a worker belongs to, according to its saved record. A chat without a
  // record, or one that is not a worker, has none.
  const list::ParentOf parent = [&](std::uint64_t chat) -> std::optional<std::uint64_t> {
    const agent::SavedChat* record = r.record(chat);
    if (record && record->worker)
      return record->worker->parent;
    return std::nullopt;
  };
  const std::int64_t now_ms = r.now_ms();

  std::map<std::uint64_t, WorkspaceGroup*> kept;
  std::vector<WorkspaceGroup*> order;
  for (const list::Entry& entry : shown) {
    const workspace::WorkspaceInfo& info = *entry.info;
    // Compares addresses and not ids, so it depends on the entry pointing to the very object the
    // host returns.
    const bool active = entry.info == &r.workspace();
    const list::Rows rows = list::group_rows(*entry.layout, filter, status, waiting, parent);

    GroupModel model;
    model.id = info.id;
    model.label = QString::fromStdString(info.label(*entry.project));
    model.active = active;
    model.collapsed = list::group_collapsed(info, filter, r.sidebar().filter_collapsed);
    model.status = rows.status;
    model.kept = rows.kept();
    // The rename state serves tabs and workspaces alike. The kind is tested together with the id,
    // because a tab and a workspace may have the same number; the menu state below is tested the
    // same way.
    if (r.rename() && r.rename()->workspace && r.rename()->id == info.id)
      model.rename_field = r.rename()->field.get();
    model.menu_open = r.row_menu() && r.row_menu()->kind == MenuKind::Workspace &&
                      r.row_menu()->target == info.id;
    model.add_open = r.add_agent_menu() && r.add_agent_menu()->workspace == info.id;
    // Lit while a workspace from elsewhere is dragged over this group, and not over its home. With
    // no group under the pointer over_group_ is empty and equals no id.
    model.drop_highlight =
        dragged_ && dragged_->workspace() && dragged_->home() != info.id && over_group_ == info.id;

    // Gathers one row from the layout, the saved record and the host's passing state, such as the
    // open menu, the rename and the drag. It is used for open and closed rows alike.
    const auto row_model = [&](const list::Row& row) {
      RowModel m;
      m.workspace = info.id;
      m.workspace_active = active;
      m.pane = row.pane;
      m.index = row.index;
      // A copy, because the row widget keeps its model until the next sync, whatever happens to
      // the layout in between.
      m.tab = *row.tab;
      m.worker = row.worker;
      if (row.tab->kind == layout::ViewKind::Agent) {
        const chat::AgentDetails details = r.agent_details(*row.tab);
        m.title = details.title;
        m.model = details.model;
        // The status found while grouping has priority; the one from the details fills in when the
        // row carries none.
        m.status = row.status.value_or(details.status);
        // Without a record the chat counts as no orchestrator and its provider stays empty.
        if (const agent::SavedChat* record = r.record(row.tab->id)) {
          m.orchestrator = record->orchestrator.has_value();
          m.provider = record->provider;
        }
        // Under the other filters a waiting chat is drawn as a plain row, even though its decision
        // is known.
        if (filter == SidebarFilter::NeedsYou) {
          if (const auto found = decisions.find(row.tab->id); found != decisions.end()) {
            m.decision = found->second;
            // Only a decision's row changes with the clock.
            m.now_ms = now_ms;
          }
        }
      } else {
        m.title = row.tab->title();
      }
      const layout::Pane* pane = entry.layout->root.pane(row.pane);
      // Each pane has an active tab of its own, so being active in a pane is not enough: the pane
      // must also be the active one of the active workspace, and the workspace page must be
      // closed.
      m.selected = active && !r.workspace_page_open() && row.pane == entry.layout->active_pane &&
                   pane && pane->active == row.index;
      if (r.rename() && !r.rename()->workspace && r.rename()->id == row.tab->id)
        m.rename_field = r.rename()->field.get();
      m.menu_open = r.row_menu() && r.row_menu()->kind == MenuKind::Tab &&
                    r.row_menu()->target == row.tab->id;
      // The row under the pointer lights up for a dragged agent, except the dragged agent's own
      // row.
      m.drop_highlight = dragged_ && dragged_->agent() && over_row_ == row.tab->id &&
                         dragged_->agent()->tab != row.tab->id;
      return m;
    };
    for (const list::Row& row : rows.open)
      model.open.push_back(row_model(row));
    for (const list::Row& row : rows.closed)
      model.closed.push_back(row_model(row));

    WorkspaceGroup* group = nullptr;
    // A group found by its id keeps its widgets and hover state; only a workspace not listed in
    // the last sync gets a new one.
    if (const auto found = groups_.find(info.id); found != groups_.end())
      group = found->second;
    else
      group = new WorkspaceGroup(r, *this, info.id, list_);
    group->sync(model, palette, setting);
    kept.emplace(info.id, group);
    order.push_back(group);
  }
  // Deletes the groups that are no longer listed, for instance because the filter leaves them out,
  // before the old map is replaced.
  for (auto& [id, group] : groups_)
    if (!kept.contains(id))
      delete group;
  groups_ = std::move(kept);
  // A drag whose header or row went away with its group has nothing left to drop.
  if (dragged_ && !groups_.contains(dragged_->home()))
    drag_ended(QPoint(), false);

  // The groups in list order, after the empty-list line and before the closing stretch.
  bool same = list_layout_->count() == static_cast<int>(order.size()) + 2;
  // Item 0 is the empty-list label, so group i sits at i + 1. With three groups the layout must
  // count 3 + 2 = 5 items, the groups being items 1 to 3.
  for (std::size_t i = 0; same && i < order.size(); ++i)
    same = list_layout_->itemAt(static_cast<int>(i) + 1)->widget() == order[i];
  if (!same) {
    // All groups are taken out before any is put back, so the insert positions refer to a layout
    // that holds just the label and the stretch.
    for (WorkspaceGroup* group : order)
      list_layout_->removeWidget(group);
    for (std::size_t i = 0; i < order.size(); ++i)
      list_layout_->insertWidget(static_cast<int>(i) + 1, order[i]);
  }
  for (WorkspaceGroup* group : order)
    group->show();

  // The open menus, next to the buttons that opened them.
  RowMenu* menu = r.row_menu() ? &*r.row_menu() : nullptr;
  // Stays null when the target of the menu has no widget in this sync. The menu view then receives
  // null in place of the menu.
  QWidget* menu_anchor = nullptr;
  std::optional<QString> menu_title;
  if (menu && menu->kind == MenuKind::Tab) {
    // The menu knows only the tab id, so each group is asked for a row with it.
    for (const auto& [id, group] : groups_) {
      if (AgentRow* row = group->row(menu->target)) {
        menu_anchor = row->trigger();
        const RowModel& m = row->model();
        // The items are computed again on each sync from the row's present place, so an open menu
        // follows a tab that moves.
        menu->items = r.tab_menu_items(m.tab, m.workspace, m.pane, m.index, m.workspace_active);
        menu_title = QString::fromStdString(m.title);
      }
    }
  } else if (menu && menu->kind == MenuKind::Workspace) {
    if (const auto found = groups_.find(menu->target); found != groups_.end()) {
      menu_anchor = found->second->actions();
      menu->items = r.workspace_menu_items(menu->target);
      menu_title = found->second->label();
    }
  }
  row_menu_->sync(menu_anchor ? menu : nullptr, menu_title, menu_anchor, palette, setting);

  AddAgentMenu* add = r.add_agent_menu() ? &*r.add_agent_menu() : nullptr;
  WorkspaceGroup* add_group = nullptr;
  if (add)
    if (const auto found = groups_.find(add->workspace); found != groups_.end())
      add_group = found->second;
  // As with the row menu, a workspace that is not listed leads to null for both the menu and its
  // anchor.
  add_menu_->sync(add_group ? add : nullptr, add_group ? add_group->label() : QString(),
                  add_group ? add_group->add() : nullptr, palette, setting);

  // A rename field that was just placed takes the focus.
  if (r.rename() && r.rename()->focus_pending && r.rename()->field &&
      r.rename()->field.get()->isVisible()) {
    // Cleared so that the focus is taken once and later syncs do not pull it back. While the field
    // is not yet visible the flag stays set and a later sync tries again.
    r.rename()->focus_pending = false;
    r.rename()->field.get()->setFocus(Qt::OtherFocusReason);
  }
}

// Climbs from the innermost widget under the point up to the list content. Over a header this
// gives a group and no row; beside or below the groups both are null.
std::pair<WorkspaceGroup*, QWidget*> Sidebar::target_at(QPoint global) const {
  QWidget* at = list_->childAt(list_->mapFromGlobal(global));
  WorkspaceGroup* group = nullptr;
  QWidget* row = nullptr;
  for (QWidget* w = at; w && w != list_; w = w->parentWidget()) {
    // AgentRow has Q_OBJECT and can be recognised by a cast. WorkspaceGroup has not, so it is
    // found by comparing addresses with the known groups.
    if (!row && qobject_cast<AgentRow*>(w))
      row = w;
    if (const auto found = std::find_if(groups_.begin(), groups_.end(),
                                        [&](const auto& entry) { return entry.second == w; });
        found != groups_.end()) {
      group = found->second;
      // A row lies below its group in the widget tree, so by the time the group is reached the row
      // has been noted.
      break;
    }
  }
  return {group, row};
}

void Sidebar::drag_started(const Dragged& dragged, QPoint global) {
  dragged_ = dragged;
  delete preview_.data();
  const float text = static_cast<float>(text_size(host_.font_size(), 1));
  // Placed under the host's view and not the sidebar, so that it can follow the pointer beyond the
  // sidebar's edges.
  preview_ = new DragPreview(host_.view(), dragged.label(), palette_, text);
  preview_->show();
  preview_->raise();
  // Places the preview and finds the first target at once, without waiting for the pointer to
  // move.
  drag_moved(global);
}

void Sidebar::drag_moved(QPoint global) {
  if (preview_)
    preview_->move(host_.view()->mapFromGlobal(global) + QPoint(4, 4));
  const auto [group, row] = target_at(global);
  // Ids are remembered and not widgets, because a sync during the drag may delete the widget under
  // the pointer.
  std::optional<std::uint64_t> over_group = group ? std::optional(group->id()) : std::nullopt;
  std::optional<std::uint64_t> over_row;
  if (auto* agent = qobject_cast<AgentRow*>(row))
    over_row = agent->tab();
  // Movement within the same row or header changes no highlight, so the host is notified only when
  // the target differs.
  if (over_group != over_group_ || over_row != over_row_) {
    over_group_ = over_group;
    over_row_ = over_row;
    host_.notify();
  }
}

// Ends a drag for a drop, for a cancel and, called from sync, for a source that is gone. The
// payload is moved out first, so a sync caused by the calls below finds no drag in progress and a
// repeated call has nothing to drop.
void Sidebar::drag_ended(QPoint global, bool dropped) {
  const std::optional<Dragged> dragged = std::exchange(dragged_, std::nullopt);
  delete preview_.data();
  over_group_.reset();
  over_row_.reset();
  host_.notify();
  if (!dragged || !dropped)
    return;
  // The target is determined anew from the drop position, since the remembered ids have just been
  // cleared.
  const auto [group, row] = target_at(global);
  // A workspace may be dropped anywhere on a group, on its header or one of its rows; outside the
  // groups nothing moves.
  if (const DraggedWorkspace* header = dragged->workspace()) {
    if (group)
      host_.move_workspace(header->id, group->id());
    return;
  }
  // An agent needs a row as its target. Dropped on a header or on free space, it stays where it
  // was.
  const DraggedAgent* agent = dragged->agent();
  if (auto* target = qobject_cast<AgentRow*>(row))
    host_.drop_tab(target->workspace(), target->tab(), agent->workspace, agent->tab);
}

}  // namespace quorvel::app::workspaces
