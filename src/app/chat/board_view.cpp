/*
 * Draws the workspace page: a toolbar above a stack that holds the lanes of cards, the archive
 * grid, a label for an archive with nothing to show, and a board set from outside. BoardView::sync
 * pulls the page from the host, makes the lanes and the grid again when the page's serial changes,
 * and hands the current entries down to what is on screen. Cards are made later, when a virtual
 * list asks its lane or grid for a row, so the row count in the list state and the stored entries
 * have to change together. Presses go the other way, as commands the host runs.
 */
#include "app/chat/board_view.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/chat/board.h"
#include "app/command.h"
#include "ui/icons/icons.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/virtual_list.h"

namespace quorvel::app::chat {

namespace {

using board_ui::Entry;
using board_ui::Lane;

// Sizes are in pixels, the unit the painted headers and empty states are laid out in. The weight
// is cast unchecked, so it has to be one QFont takes, such as 600 for the lane names.
QFont font_of(int px, int weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// Points a card at its entry: the model, the open command and the retire action.
void fit_card(BoardHost& host, board::Card& card, const Entry& entry, bool archive_form,
              const theme::Palette& palette) {
  // The model goes in first: the action further down is chosen from card.model(), which by then
  // must describe this entry and not the one the card showed before.
  card.set_model(host.card(entry, archive_form));
  card.restyle(palette);
  // The command holds copies of the entry's ids, so a press does not need the entry to exist any
  // more. The host is captured by reference and has to outlive the card.
  const Command open = Command::OpenWorkspaceTabInMode{entry.workspace, entry.pane, entry.tab,
                                                       layout::WorkspaceMode::Chat};
  card.set_command([&host, open] { host.execute(open); });
  const std::uint64_t id = entry.id;
  // An engaged action_archives means the card has a retire action, and its value picks the
  // command: true runs RetireBoardAgentNow, false runs RetireBoardAgent. The value is captured
  // here and not read at the press, so a change of it takes effect only when the card is fitted
  // again.
  if (card.model().action_archives) {
    const bool archives = *card.model().action_archives;
    card.set_action([&host, id, archives] {
      if (archives)
        host.execute(Command::RetireBoardAgentNow{id});
      else
        host.execute(Command::RetireBoardAgent{id});
    });
  }
}

// Asks the host for the model twice, once for the constructor and once in fit_card, which also
// wires the commands. A card that is reused passes through fit_card alone, so whatever depends on
// the entry belongs there. The inset is given only at construction and stays with the card.
std::unique_ptr<board::Card> make_card(BoardHost& host, const Entry& entry, bool archive_form,
                                       int inset, const theme::Palette& palette) {
  auto card = std::make_unique<board::Card>(host.card(entry, archive_form), inset);
  fit_card(host, *card, entry, archive_form, palette);
  card->setToolTip(QString());
  return card;
}

// A lane's header: the name, then the number of cards.
class LaneHeader final : public QWidget {
 public:
  // The lane is an index into kLaneNames and is not checked when painting, so it has to be a valid
  // one.
  LaneHeader(std::size_t lane, QWidget* parent) : QWidget(parent), lane_(lane) {
    setObjectName(QStringLiteral("board-lane-header-%1").arg(lane));
    setFixedHeight(42);
  }
  // Painting reads only the values stored here. Equal values return early, so a sync on every
  // render costs no repaint while nothing has changed.
  void set(std::size_t count, int px, const theme::Palette& palette) {
    if (count == count_ && px == px_ && palette == palette_)
      return;
    count_ = count;
    px_ = px;
    palette_ = palette;
    update();
  }

 protected:
  // Paints a line along the bottom in the lane's colour, then the name, then the count right after
  // it. The count's place is measured from the name: a name 60 pixels wide puts the number at 12 +
  // 60 + 8 = 80.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor rule = widgets::qcolor(lane_colour());
    rule.setAlphaF(0.4f);
    painter.fillRect(0, height() - 1, width(), 1, rule);
    const QFont name_font = font_of(px_, 600);
    // The length is passed along with the pointer, so the name needs no terminating zero.
    const QString name = QString::fromUtf8(board_ui::kLaneNames[lane_].data(),
                                           static_cast<int>(board_ui::kLaneNames[lane_].size()));
    painter.setFont(name_font);
    painter.setPen(widgets::qcolor(palette_.text));
    painter.drawText(QRect(12, 0, width() - 24, height()), Qt::AlignVCenter, name);
    const int after = 12 + QFontMetrics(name_font).horizontalAdvance(name) + 8;
    painter.setFont(font_of(px_));
    painter.setPen(widgets::qcolor(palette_.text_secondary));
    painter.drawText(QRect(after, 0, width() - after, height()), Qt::AlignVCenter,
                     QString::number(count_));
  }

 private:
  // Lanes 0, 1 and 2 have a colour each, and a higher index falls to the success colour. The
  // reference points into palette_, so it must not be kept past the next set.
  const theme::Color& lane_colour() const {
    switch (lane_) {
      case 0:
        return palette_.warning;
      case 1:
        return palette_.info;
      case 2:
        return palette_.accent;
      default:
        return palette_.success;
    }
  }
  std::size_t lane_;
  std::size_t count_ = 0;
  int px_ = 13;
  theme::Palette palette_;
};

// A lane without cards: its icon and its empty text, or "No matches" while searching.
class EmptyLane final : public QWidget {
 public:
  EmptyLane(std::size_t lane, QWidget* parent) : QWidget(parent), lane_(lane) {
    setObjectName(QStringLiteral("board-lane-empty-%1").arg(lane));
  }
  // Repaints only on a change, as the header does. The search flag is part of the comparison
  // because it swaps both the icon and the text.
  void set(bool searching, int px, const theme::Palette& palette) {
    if (searching == searching_ && px == px_ && palette == palette_)
      return;
    searching_ = searching;
    px_ = px;
    palette_ = palette;
    update();
  }
  QString text() const {
    if (searching_)
      return QStringLiteral("No matches");
    const std::string_view text = board_ui::kEmptyTexts[lane_];
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  }

 protected:
  // Centres the icon and one line of text as a single block of 20 for the icon, 8 for the gap and
  // the line's height. With a 16 pixel line the block is 44 high, so it starts 22 above the centre
  // and the text starts 28 below its top.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect inner = rect().adjusted(12, 12, -12, -12);
    const int line = QFontMetrics(font_of(px_)).height();
    const int top = inner.center().y() - (20 + 8 + line) / 2;
    const icons::Icon icon = searching_ ? icons::Icon::search : board_ui::kEmptyIcons[lane_];
    // The pixmap is made for the screen's pixel ratio, so the 20 pixel icon stays sharp on a dense
    // display.
    painter.drawPixmap(
        inner.center().x() - 10, top,
        icons::pixmap(icon, {20, 20}, widgets::qcolor(palette_.text_muted), devicePixelRatioF()));
    painter.setFont(font_of(px_));
    painter.setPen(widgets::qcolor(palette_.text_secondary));
    painter.drawText(QRect(inner.left(), top + 28, inner.width(), line), Qt::AlignHCenter, text());
  }

 private:
  std::size_t lane_;
  bool searching_ = false;
  int px_ = 13;
  theme::Palette palette_;
};

// Turns the rows of `before` into those of `after` where cards came or went: the rows that stay
// keep their heights and their widgets.
void splice_changes(virtual_list::ListState& state, const std::vector<Entry>& before,
                    const std::vector<Entry>& after) {
  // Where each id stands in `after`; ids are taken to be unique. Going from 1 2 3 4 to 1 3 5 4,
  // the walk keeps 1, removes one row at 1 for the 2, keeps 3, inserts one row at 2 for the 5 and
  // keeps 4.
  std::unordered_map<std::uint64_t, std::size_t> place;
  for (std::size_t j = 0; j < after.size(); ++j)
    place.emplace(after[j].id, j);
  std::size_t i = 0;
  std::size_t j = 0;  // rows before j are after's already
  while (i < before.size() || j < after.size()) {
    if (i < before.size() && j < after.size() && before[i].id == after[j].id) {
      ++i;
      ++j;
      continue;
    }
    std::size_t removed = 0;
    // A row goes when its id is missing from `after`, or stands there before j and has therefore
    // been placed already. From 1 2 to 2 1, the 2 is inserted ahead of the 1 and its old row is
    // then removed, so a moved card counts as a new row.
    while (i < before.size()) {
      const auto found = place.find(before[i].id);
      if (found != place.end() && found->second >= j)
        break;
      ++i;
      ++removed;
    }
    // The rows of `after` up to the next one that stays are new. Their place is counted with j and
    // not with i, because the state has taken the earlier splices and its first rows already match
    // `after`.
    const std::size_t start = j;
    while (j < after.size() && (i == before.size() || after[j].id != before[i].id))
      ++j;
    state.splice(start, removed, j - start);
  }
}

}  // namespace

// One lane: the header, then its cards in a virtual list or the empty state.
class BoardLane final : public QWidget, private widgets::VirtualList::Rows {
 public:
  // The list works on the state that the page shares, so the scroll position is not kept in the
  // widget.
  BoardLane(BoardHost& host, std::size_t lane, std::shared_ptr<virtual_list::ListState> state,
            QWidget* parent)
      : QWidget(parent), host_(host), lane_(lane), state_(std::move(state)) {
    setObjectName(QStringLiteral("board-lane-%1").arg(lane));
    setMinimumHeight(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new LaneHeader(lane, this);
    column->addWidget(header_);
    column->addSpacing(8);
    list_ = new widgets::VirtualList(*state_, *this, this);
    list_->setObjectName(QStringLiteral("board-lane-list-%1").arg(lane));
    list_->setFrameShape(QFrame::NoFrame);
    // The list and its viewport paint no background, or they would cover the rounded fill that the
    // lane paints behind them.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // The list and the empty state have the same stretch, and sync shows one of them at a time, so
    // the one on show takes all the height below the header.
    column->addWidget(list_, 1);
    empty_ = new EmptyLane(lane, this);
    column->addWidget(empty_, 1);
  }

  // `search_only`: the frame follows an edit of the search alone, which changes which cards show
  // but nothing a card shows: the cards that stay are neither fitted nor measured again, and a
  // lane whose cards all stay is not laid out again.
  void sync(std::vector<Entry> entries, int lane_width, bool searching, bool scroll_reset,
            bool search_only, const theme::Palette& palette) {
    const int px = board_ui::text_size(host_.font_size(), 1);
    // The state first: a resize below lays the list out at once.
    virtual_list::ListState& state = list_->state();
    // The rows may be kept only if nothing that alters a card's height has moved: the palette, the
    // width and the text size are compared even when the caller says that only the search changed.
    const bool kept_look = search_only && palette == palette_ && lane_width == width() && px == px_;
    bool changed = true;
    if (kept_look) {
      // Equal ids in equal order mean the rows stand as they are. The contents are not compared,
      // which is sound only because a search changes which cards show and not what they show.
      changed = entries.size() != entries_.size() ||
                !std::equal(entries.begin(), entries.end(), entries_.begin(),
                            [](const Entry& a, const Entry& b) { return a.id == b.id; });
      if (changed)
        splice_changes(state, entries_, entries);
    } else if (state.row_count() == entries.size()) {
      // With the same number of rows the contents or the look may still differ, so the heights are
      // measured again. Any other count replaces the whole range of rows.
      state.remeasure_all();
    } else {
      state.splice(0, state.row_count(), entries.size());
    }
    // The splice above compares against the old entries, so they are replaced only after it. They
    // and the palette must be in place before setFixedWidth, since a layout set off by the new
    // width calls build, key and update, which read both.
    entries_ = std::move(entries);
    palette_ = palette;
    px_ = px;
    setFixedWidth(lane_width);
    header_->set(entries_.size(), px, palette);
    empty_->set(searching, px, palette);
    // Visibility follows the entries just stored, so exactly one of the list and the empty state
    // is meant to show.
    list_->setVisible(!entries_.empty());
    empty_->setVisible(entries_.empty());
    // A list already at the top needs no reset. While the user types a search that leaves the same
    // cards, this spares the lane a layout.
    if (scroll_reset && state.scroll_offset() != 0) {
      state.scroll_to({});
      changed = true;
    }
    // An empty lane's list is hidden and has nothing to lay out.
    if (!entries_.empty() && changed)
      list_->refresh();
  }
  widgets::VirtualList* list() const { return list_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = widgets::qcolor(palette_.surfaces[1]);
    // The lower of the two alphas counts and they are not multiplied: a surface at 0.8 under an
    // opacity of 0.6 is painted at 0.6, not at 0.48.
    fill.setAlphaF(std::min(fill.alphaF(), palette_.opacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
  }

 private:
  // A row beyond the entries throws std::out_of_range here, which happens if the state is given
  // more rows than sync stored entries.
  std::unique_ptr<QWidget> build(std::size_t row) override {
    return make_card(host_, entries_.at(row), false, 8, palette_);
  }
  // A card stays with its chat while the lane's rows come and go with the search.
  std::optional<std::uint64_t> key(std::size_t row) const override { return entries_.at(row).id; }
  // The cast holds because build makes nothing but cards for this list. Fitting the card again
  // replaces its model, colours and open command with those of the row's present entry.
  bool update(std::size_t row, QWidget& widget) override {
    fit_card(host_, static_cast<board::Card&>(widget), entries_.at(row), false, palette_);
    return true;
  }

  BoardHost& host_;
  std::size_t lane_;
  std::shared_ptr<virtual_list::ListState> state_;
  std::vector<Entry> entries_;
  theme::Palette palette_;
  int px_ = 0;
  LaneHeader* header_ = nullptr;
  widgets::VirtualList* list_ = nullptr;
  EmptyLane* empty_ = nullptr;
};

// The Archive page's grid: rows of equal height, each with a fixed number of cards.
class ArchiveGrid final : public QWidget, private widgets::VirtualList::Rows {
 public:
  ArchiveGrid(BoardHost& host, std::shared_ptr<virtual_list::ListState> state, QWidget* parent)
      : QWidget(parent), host_(host), state_(std::move(state)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 12);
    list_ = new widgets::VirtualList(*state_, *this, this);
    list_->setObjectName(QStringLiteral("workspace-archive-list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_);
  }

  void sync(const WorkspacePage& page, bool scroll_reset, const theme::Palette& palette) {
    palette_ = palette;
    // Looks at the whole archive and not only at the cards on show, so the value handed to the
    // grid does not change while the user narrows the search.
    any_worker_ = std::any_of(page.archived.begin(), page.archived.end(),
                              [](const Entry& e) { return e.worker_of.has_value(); });
    // page.shown holds positions in page.archived, in the order the cards appear. The entries are
    // copied out, so the grid needs neither list afterwards.
    cards_.clear();
    for (std::size_t at : page.shown)
      cards_.push_back(page.archived[at]);
    lay_out(scroll_reset);
  }
  widgets::VirtualList* list() const { return list_; }

 protected:
  // The grid is worked out from the width, so a resize lays it out again from the stored cards. It
  // passes false to leave the reader's scroll position alone.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    lay_out(false);
  }

 private:
  // The list's items are rows of cards, not cards. grid_ has to be set before the state changes,
  // because build reads the columns, the cell width and the row height from it.
  void lay_out(bool scroll_reset) {
    grid_ = board_ui::archive_grid(width(), cards_.size(), any_worker_, host_.font_size());
    virtual_list::ListState& state = list_->state();
    // The same number of rows can still hold other cards or have another height, so the rows are
    // measured again even when nothing is added or removed.
    if (state.row_count() == grid_.rows)
      state.remeasure_all();
    else
      state.splice(0, state.row_count(), grid_.rows);
    if (scroll_reset)
      state.scroll_to({});
    list_->refresh();
  }

  std::unique_ptr<QWidget> build(std::size_t row) override {
    auto box = std::make_unique<QWidget>();
    box->setObjectName(QStringLiteral("workspace-archive-row-%1").arg(row));
    box->setFixedHeight(static_cast<int>(std::lround(grid_.row_height)));
    for (std::size_t column = 0; column < grid_.columns; ++column) {
      // Cards are numbered along the rows: with 3 columns, row 2 starts at card 6. If there are 8
      // cards it gets 6 and 7 and stops at 8, which leaves the last cell empty.
      const std::size_t at = row * grid_.columns + column;
      if (at >= cards_.size())
        break;
      auto card = make_card(host_, cards_[at], true, 4, palette_);
      card->setParent(box.get());
      // The left edge is rounded and the width cut down, so neighbours do not overlap. With cells
      // 210.5 wide, the second card starts at 211 and is 210 wide, and the third starts at 421.
      card->setGeometry(static_cast<int>(std::lround(column * grid_.cell_width)), 0,
                        static_cast<int>(std::floor(grid_.cell_width)), box->height());
      // The row widget has owned the card since setParent, so the pointer lets go of it here;
      // otherwise it would delete the card at the end of this turn of the loop.
      card.release()->show();
    }
    return box;
  }

  BoardHost& host_;
  std::shared_ptr<virtual_list::ListState> state_;
  // The shown cards, kept here: a resize can come after the page is gone.
  std::vector<Entry> cards_;
  bool any_worker_ = false;
  theme::Palette palette_;
  board_ui::ArchiveGrid grid_;
  widgets::VirtualList* list_ = nullptr;
};

// Builds the frame only. The lanes, the grid and the search field depend on a page and are put in
// by sync.
BoardView::BoardView(BoardHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("workspace-page-view"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(8);

  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("board-toolbar"));
  toolbar_->setFixedHeight(32);
  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(8);
  search_toggle_ =
      new widgets::IconButton(QStringLiteral("board-search-toggle"), 0, icons::Icon::search,
                              QStringLiteral("Search this view"), toolbar_);
  search_toggle_->setObjectName(QStringLiteral("board-search-toggle"));
  search_toggle_->setToolTip(QStringLiteral("Search this view"));
  search_toggle_->set_command([this] { host_.execute(Command::ToggleWorkspaceSearch{}); });
  row->addWidget(search_toggle_);
  search_box_ = new QWidget(toolbar_);
  search_box_->setObjectName(QStringLiteral("board-search"));
  search_box_->setFixedWidth(240);
  search_box_->setFixedHeight(28);
  // The layout starts empty: sync adds the page's search field to it.
  new QVBoxLayout(search_box_);
  search_box_->layout()->setContentsMargins(0, 0, 0, 0);
  row->addWidget(search_box_);
  row->addStretch(1);
  new_meeting_ = new widgets::LabelButton(QStringLiteral("board-new-meeting"), icons::Icon::plus,
                                          QStringLiteral("New meeting"),
                                          QStringLiteral("New meeting"), toolbar_);
  new_meeting_->set_command(
      [this] { host_.execute(Command::RunMeetingAction{{meeting::MeetingAction::Code::New}}); });
  new_meeting_->hide();
  row->addWidget(new_meeting_);
  // No member keeps this button. sync finds it again by the name given here, so both places have
  // to use the same one.
  auto* archive = new widgets::LabelButton(QStringLiteral("workspace-page-archive"),
                                           icons::Icon::archive, QStringLiteral("Archive"),
                                           QStringLiteral("Archived chats"), toolbar_);
  // Whether the press opens the Archive or returns to the Board is decided when it happens, from
  // what the host shows then.
  archive->set_command([this] {
    host_.execute(Command::OpenWorkspacePage{
        host_.workspace(), host_.archive_shown() ? PageKind::Board : PageKind::Archive});
  });
  archive_button_ = nullptr;
  row->addWidget(archive);
  column->addWidget(toolbar_);

  body_ = new QStackedWidget(this);
  columns_scroll_ = new QScrollArea(body_);
  columns_scroll_->setFrameShape(QFrame::NoFrame);
  columns_scroll_->setWidgetResizable(true);
  // The area scrolls only sideways, when the lanes are wider than the page. Scrolling up and down
  // belongs to the list in each lane.
  columns_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  columns_scroll_->setAutoFillBackground(false);
  columns_ = new QWidget();
  columns_->setObjectName(QStringLiteral("board-columns"));
  columns_row_ = new QHBoxLayout(columns_);
  columns_row_->setContentsMargins(20, 0, 20, 16);
  columns_row_->setSpacing(8);
  columns_scroll_->setWidget(columns_);
  columns_scroll_->viewport()->setAutoFillBackground(false);
  body_->addWidget(columns_scroll_);
  archive_empty_ = new QLabel(body_);
  archive_empty_->setObjectName(QStringLiteral("workspace-archive-empty"));
  archive_empty_->setTextFormat(Qt::PlainText);
  archive_empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The label's own margin: contents margins set on it were lost once it sat on the page.
  archive_empty_->setMargin(20);
  body_->addWidget(archive_empty_);
  column->addWidget(body_, 1);
}

// The page's search field is the page's own: the hub drops the page before the window's widgets
// go, and a dropped field leaves the toolbar by itself.
BoardView::~BoardView() = default;

// Adding the board to the stack hands it to the stack as its parent. It comes to the front only in
// sync, once the host reports the meetings workspace.
void BoardView::set_meetings_board(QWidget* board) {
  meetings_board_ = board;
  body_->addWidget(board);
}

void BoardView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The lanes' shares follow the page's width, which a sidebar or the inspector changes too.
  host_.redraw();
}

void BoardView::sync(const theme::Palette& palette, bool search_only) {
  // Without a page there is nothing to follow, and the view keeps what it last showed.
  WorkspacePage* page = host_.page();
  if (!page)
    return;
  const int font = host_.font_size();
  const int px = board_ui::text_size(font, 1);

  // A new page brings new list states: the lanes and the grid are made again for it.
  if (page_serial_ != page->serial) {
    // The old lanes and grid are tied to the former page's list states, so they go before new ones
    // are made. Deleting a widget also takes it out of its layout or stack, and on the first page
    // the pointers are null, which delete accepts.
    page_serial_ = page->serial;
    for (BoardLane*& lane : lanes_) {
      delete lane;
      lane = nullptr;
    }
    delete archive_;
    for (std::size_t i = 0; i < board_ui::kLaneCount; ++i) {
      lanes_[i] = new BoardLane(host_, i, page->lanes[i], columns_);
      columns_row_->addWidget(lanes_[i]);
    }
    archive_ = new ArchiveGrid(host_, page->archive_scroll, body_);
    body_->addWidget(archive_);
  }

  // Toolbar.
  const bool search_open = host_.search_open();
  search_toggle_->set_palette(palette);
  search_toggle_->set_active(search_open);
  if (page->search) {
    // The field comes with the page, so a new page's field has to be moved in once. One that
    // already sits in the box is left alone, as moving it on every render would disturb its focus.
    if (page->search->parentWidget() != search_box_) {
      page->search->setParent(search_box_);
      search_box_->layout()->addWidget(page->search.get());
    }
    page->search->set_palette(palette);
    // A new size drops the field's shaped text: only when it changed.
    if (page->search->font_size() != static_cast<float>(px))
      page->search->set_font_size(static_cast<float>(px));
    page->search->setVisible(search_open);
  }
  search_box_->setVisible(search_open);
  // The request is cleared only when the field exists and the search is open. Until then it waits
  // on the page, and afterwards it gives focus once and not on every render.
  if (search_open && page->search && std::exchange(page->focus_search, false))
    page->search->setFocus(Qt::OtherFocusReason);
  auto* archive =
      toolbar_->findChild<widgets::LabelButton*>(QStringLiteral("workspace-page-archive"));
  const bool meetings = host_.meetings();
  archive->setToolTip(meetings ? QStringLiteral("Archived meetings")
                               : QStringLiteral("Archived chats"));
  archive->set_palette(palette);
  archive->set_text_size(px);
  archive->set_active(host_.archive_shown());
  new_meeting_->setVisible(meetings);
  if (meetings) {
    new_meeting_->set_palette(palette);
    new_meeting_->set_text_size(px);
  }

  // The Meetings workspace's page shows its meetings, on the board page and the archive alike.
  if (meetings && meetings_board_) {
    // Returns before the scroll reset is taken, so that request stays on the page while the
    // meetings board is up.
    body_->setCurrentWidget(meetings_board_);
    return;
  }

  // Taken once: this sync goes back to the top and later ones keep the reader's place.
  const bool scroll_reset = std::exchange(page->scroll_reset, false);
  if (host_.archive_shown()) {
    // The label tells two cases apart: without a query the workspace has no archived chats, with
    // one nothing matched.
    if (page->shown.empty()) {
      archive_empty_->setText(page->query.empty()
                                  ? QStringLiteral("No archived chats in this workspace.")
                                  : QStringLiteral("No archived chats match this search."));
      QPalette colours = archive_empty_->palette();
      colours.setColor(QPalette::WindowText, widgets::qcolor(palette.text_secondary));
      archive_empty_->setPalette(colours);
      archive_empty_->setFont(font_of(px));
      body_->setCurrentWidget(archive_empty_);
    } else {
      body_->setCurrentWidget(archive_);
      archive_->sync(*page, scroll_reset, palette);
    }
    return;
  }

  body_->setCurrentWidget(columns_scroll_);
  // The cache belongs to the view and lasts from one sync to the next, so previews kept in it can
  // serve again.
  auto lanes = host_.lanes(page->query, entry_cache_);
  // Which lanes have cards must be known for all of them before any is synced, since the widths
  // are shared out together. It is also read before the loop below moves the entries away.
  std::array<bool, board_ui::kLaneCount> filled{};
  for (std::size_t i = 0; i < board_ui::kLaneCount; ++i)
    filled[i] = !lanes[i].empty();
  const auto widths = board_ui::lane_widths(width(), filled);
  for (std::size_t i = 0; i < board_ui::kLaneCount; ++i)
    lanes_[i]->sync(std::move(lanes[i]), widths[i], !page->query.empty(), scroll_reset, search_only,
                    palette);
}

}  // namespace quorvel::app::chat
