/*
 * Draws the saved meetings as a scrolling board of cards under age headings, with a title line, a
 * banner while a meeting is live and a message when nothing is listed. board_view and
 * meetings_board work out the content as plain texts and indices, without widgets.
 * MeetingsBoard::sync stores that content, flattens it into lines_ and refreshes the virtual list,
 * which gets its rows through key, build and update. Each built line remembers a hash of what it
 * showed, so update can keep it until its content, the palette or the font size changes.
 */
#include "app/meeting/board.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/meeting/meeting.h"
#include "app/meeting/transcript_pane.h"
#include "app/meeting/view_parts.h"
#include "app/workspaces/rows.h"
#include "base/paths.h"
#include "icons/icon.h"
#include "meeting/notes_file.h"
#include "ui/chat/look.h"
#include "ui/icons/icon_view.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/control.h"

namespace quorvel::app::meeting {

namespace {

using chat_ui::qcolour;
using chat_ui::sized;
using quorvel::meeting::LocalTime;

// The spacing unit in pixels. Fractions multiply before they divide to stay exact in integers:
// kRem * 3 / 4 is 12, while 3 / 4 * kRem would be 0.
constexpr int kRem = 16;

// Drops the time of day, so that two results subtract to whole calendar days.
std::chrono::sys_days date_of(const LocalTime& time) {
  return std::chrono::sys_days(std::chrono::year(time.year) /
                               std::chrono::month(static_cast<unsigned>(time.month)) /
                               std::chrono::day(static_cast<unsigned>(time.day)));
}

// Lowers A to Z only and passes other bytes through, so multi-byte characters stay whole but keep
// their case: "PLAN É" becomes "plan É".
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

// A label that ends in an ellipsis when its line is too narrow.
class Elided final : public QLabel {
 public:
  Elided(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
      : QLabel(parent), full_(text) {
    chat_ui::set_label(this, text, font, colour);
    setMinimumWidth(0);
    // Ignoring the text's own width lets the layout make the label narrower than its text, which
    // is when the ellipsis is needed.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cuts from full_ and not from the text on show, so words come back when the label widens.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// A rounded box that is a button: the live banner and the meeting cards.
class Tile final : public HoverControl {
 public:
  Tile(QColor fill, QColor hover, QColor border, QColor ring, QWidget* parent)
      : HoverControl(parent),
        fill_(std::move(fill)),
        hover_(std::move(hover)),
        border_(std::move(border)),
        ring_(std::move(ring)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus recolours the border instead of adding a second line, so the box keeps its
    // size.
    painter.setPen(QPen(focus_visible() ? ring_ : border_, 1));
    painter.setBrush(hovered() && active_enabled() ? hover_ : fill_);
    // A 1 px line is centred on its path, so the half-pixel inset puts it on whole pixels and
    // keeps the outer half from being clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRem / 2, kRem / 2);
  }

 private:
  QColor fill_;
  QColor hover_;
  QColor border_;
  QColor ring_;
};

// The icon's square behind the microphone.
class IconTile final : public QWidget {
 public:
  IconTile(QColor fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {
    setFixedSize(32, 32);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()), kRem * 3 / 8, kRem * 3 / 8);
  }

 private:
  QColor fill_;
};

}  // namespace

// Counts calendar days, not spans of 24 hours: a meeting at 23:50 yesterday is one day old at
// 00:10 and falls under "This week". That group is the last six days before today, whatever the
// weekday; seven days gives "Earlier". A date in the future gives a negative count and so "Today".
std::string age_group(const LocalTime& time, const LocalTime& today) {
  const auto days = (date_of(today) - date_of(time)).count();
  if (days < 1)
    return "Today";
  if (days < 7)
    return "This week";
  return "Earlier";
}

std::string day_and_time(const LocalTime& time) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The clamp keeps the index within the table, so month 0 reads as Jan and 13 as Dec.
  const auto month = static_cast<std::size_t>(std::clamp(time.month, 1, 12) - 1);
  // Only the time is padded: day 3, month 3, 9:05 gives "3 Mar, 09:05". The year is left out.
  return fmt::format("{} {}, {:02}:{:02}", time.day, kMonths[month], time.hour, time.minute);
}

std::string card_meta(const quorvel::meeting::Saved& meeting) {
  const std::string when = day_and_time(meeting.time);
  // Tests whether a length is known, not its value, so a known length of 0 still prints "0 min".
  return meeting.length ? fmt::format("{} · {} min", when, *meeting.length) : when;
}

// `elapsed` matters only while recording; the other stages have fixed texts.
std::string live_status(LiveStage stage, std::uint64_t elapsed) {
  switch (stage) {
    case LiveStage::Recording:
      return "Recording " + quorvel::meeting::timestamp(static_cast<double>(elapsed));
    case LiveStage::Finishing:
      return "Saving…";
    case LiveStage::Starting:
      break;
  }
  return "Starting…";
}

BoardView board_view(bool archive, std::string search, const Meeting* open, std::int64_t now_ms,
                     const LocalTime& today) {
  BoardView view{.archive = archive, .search = std::move(search), .today = today};
  if (open && open->live()) {
    // A live meeting that is neither recording nor finishing counts as starting. When no meeting
    // is live, `live` stays empty and no banner appears.
    view.live = open->phase == Phase::Recording   ? LiveStage::Recording
                : open->phase == Phase::Finishing ? LiveStage::Finishing
                                                  : LiveStage::Starting;
    view.elapsed = open->elapsed(now_ms);
  }
  return view;
}

// Filters and groups in one pass, keeping the given order. A heading is added whenever the age
// differs from that of the card before, so the meetings must come sorted by time for each group to
// show once. Items hold indices into `meetings`, not positions on the board: if 0 is from today, 1
// is archived and 2 is a month old, the main board gets heading and card for 0, then heading and
// card for 2.
Board meetings_board(std::span<const quorvel::meeting::Saved> meetings, const BoardView& view) {
  Board board;
  board.title = view.archive ? "Archived meetings" : "Meetings";
  // The archive never shows the banner, even while a meeting is live.
  if (!view.archive && view.live)
    board.banner = live_status(*view.live, view.elapsed);
  std::optional<std::string> group;
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    const auto& meeting = meetings[i];
    if (meeting.archived != view.archive)
      continue;
    // Counted before the search is applied, so the number by the title doesn't shrink while
    // typing.
    ++board.count;
    // Only the meeting's texts are lowered here, so the search must already be in lower case:
    // "Plan" would find nothing where "plan" does.
    if (!view.search.empty() && !lower(meeting.name).contains(view.search) &&
        !lower(meeting.preview).contains(view.search))
      continue;
    std::string age = age_group(meeting.time, view.today);
    // `group` starts out empty, which differs from any age, so the first card always gets a
    // heading.
    if (age != group) {
      board.items.push_back({age, i});
      group = std::move(age);
    }
    board.items.push_back({std::nullopt, i});
  }
  // A search without hits is named first, ahead of the archive's own message, because the board
  // may well hold meetings that it hides.
  if (board.items.empty())
    board.empty = !view.search.empty() ? "No meetings match."
                  : view.archive       ? "No archived meetings. Archive one from its ⋯ menu."
                                       : "No meetings yet. Start one with New meeting.";
  return board;
}

// One line of the board: its content at most 840 px wide, centred, with the column's gap below.
class BoardLine final : public QWidget {
 public:
  // Takes the content as its child, so it is destroyed together with the line.
  BoardLine(QWidget* content, std::uint64_t look) : content_(content), look_(look) {
    content_->setParent(this);
  }

  // What the line was built to show.
  std::uint64_t look() const { return look_; }

  // Adds the 8 px gap that resizeEvent takes off again; the two must agree or the content is
  // squeezed.
  QSize sizeHint() const override { return {width(), content_->sizeHint().height() + kRem / 2}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int side = kRem * 5 / 4;
    const int w = std::min(840, std::max(0, width() - 2 * side));
    content_->setGeometry((width() - w) / 2, 0, w, height() - kRem / 2);
  }

 private:
  QWidget* content_;
  std::uint64_t look_;
};

MeetingsBoard::MeetingsBoard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("meetings-board"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, kRem * 5 / 4);
  list_ = new widgets::VirtualList(state_, *this, this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->viewport()->setAutoFillBackground(false);
  column->addWidget(list_);
}

// Left to QWidget's destructor, the child list would go only after state_, lines_ and board_ had
// been destroyed.
MeetingsBoard::~MeetingsBoard() {
  // The list asks the rows while it goes.
  delete list_;
}

void MeetingsBoard::sync(std::span<const quorvel::meeting::Saved> meetings, const BoardView& view,
                         const theme::Palette& palette, int font_size) {
  // Copied, because rows are built later as they scroll into view, when the caller's span may no
  // longer be valid.
  meetings_.assign(meetings.begin(), meetings.end());
  board_ = meetings_board(meetings_, view);
  // style_ seeds each line's hash, so raising it makes the lines already built count as out of
  // date.
  if (!(palette == palette_) || font_size != font_size_)
    ++style_;
  palette_ = palette;
  font_size_ = font_size;
  lines_.clear();
  lines_.push_back({Line::Kind::Header});
  if (board_.banner)
    lines_.push_back({Line::Kind::Banner});
  // `i` points into board_.items and not into the meetings; the other kinds of line carry no item.
  for (std::size_t i = 0; i < board_.items.size(); ++i)
    lines_.push_back({board_.items[i].heading ? Line::Kind::Heading : Line::Kind::Card, i});
  if (board_.empty)
    lines_.push_back({Line::Kind::Empty});
  // Lines are built when they come into view; one already built is kept while it shows the same.
  state_.splice(0, state_.row_count(), lines_.size());
  // Comes last, since the list reads lines_, board_ and meetings_ through the methods below.
  list_->refresh();
}

// Identifies a line across syncs even when its row number changes. The single lines take 1 to 3.
// Lines with an item start at 16, headings even and cards odd, so a heading and its first card
// never share a key: index 0 gives 16 and 17, index 5 gives 26 and 27.
std::optional<std::uint64_t> MeetingsBoard::key(std::size_t row) const {
  const Line& line = lines_[row];
  switch (line.kind) {
    case Line::Kind::Header:
      return 1;
    case Line::Kind::Banner:
      return 2;
    case Line::Kind::Empty:
      return 3;
    case Line::Kind::Heading:
      // Each group shows once, so its first card's index names its heading.
      return (std::uint64_t{board_.items[line.item].index} << 1) + 16;
    case Line::Kind::Card:
      break;
  }
  return (std::uint64_t{board_.items[line.item].index} << 1) + 17;
}

// Hashes what the line shows. Anything new that build_line draws from changing data must be added
// here too, or a line already built will go on showing the old value.
std::uint64_t MeetingsBoard::look(const Line& line) const {
  std::uint64_t look = style_;
  const auto add = [&look](std::string_view text) {
    // Multiplying before mixing in the next text makes the order count, so swapping a name and a
    // preview changes the result.
    look = look * 1099511628211ull ^ std::hash<std::string_view>{}(text);
  };
  switch (line.kind) {
    case Line::Kind::Header:
      add(board_.title);
      add(std::to_string(board_.count));
      break;
    case Line::Kind::Banner:
      add(*board_.banner);
      break;
    case Line::Kind::Heading:
      add(*board_.items[line.item].heading);
      break;
    case Line::Kind::Empty:
      add(*board_.empty);
      break;
    case Line::Kind::Card: {
      // Everything the card shows of its meeting, its rename field and its menu.
      const std::size_t index = board_.items[line.item].index;
      const auto& meeting = meetings_[index];
      add(meeting.name);
      add(card_meta(meeting));
      add(meeting.preview);
      add(meeting.enhanced ? "e" : "");
      const bool renaming = card_actions_.renaming && card_actions_.rename_field &&
                            same_path(*card_actions_.renaming, meeting.path);
      // The field's address stands for the field, so starting a rename, or replacing the field by
      // another, gives a different hash and the card is rebuilt around it.
      add(renaming
              ? std::to_string(reinterpret_cast<std::uintptr_t>(card_actions_.rename_field.data()))
              : "");
      add(card_actions_.menu_open == index ? "m" : "");
      break;
    }
  }
  return look;
}

std::unique_ptr<QWidget> MeetingsBoard::build(std::size_t row) {
  auto content = build_line(lines_[row]);
  // Stores the hash taken at build time, which update later compares with a fresh one.
  return std::make_unique<BoardLine>(content.release(), look(lines_[row]));
}

// Gives true when the widget may stay for this row and false when it no longer matches.
bool MeetingsBoard::update(std::size_t row, QWidget& widget) {
  // The card that holds the rename field stays as it is, so the field keeps its text and focus.
  const QWidget* field = card_actions_.rename_field.data();
  if (lines_[row].kind == Line::Kind::Card && field && widget.isAncestorOf(field))
    return true;
  const auto* line = dynamic_cast<const BoardLine*>(&widget);
  return line && line->look() == look(lines_[row]);
}

// Makes the content of one line without a parent; BoardLine adopts it. Cards leave the switch and
// are built below it.
std::unique_ptr<QWidget> MeetingsBoard::build_line(const Line& line) {
  const theme::Palette& palette = palette_;
  const TextSizes sizes = text_sizes(font_size_);
  switch (line.kind) {
    case Line::Kind::Header: {
      auto header = std::make_unique<QWidget>();
      auto* header_row = new QHBoxLayout(header.get());
      header_row->setContentsMargins(0, kRem * 3 / 4, 0, kRem / 2);
      header_row->setSpacing(kRem / 2);
      header_row->addWidget(label(qtext(board_.title), sized(this, sizes.title, QFont::Medium),
                                  qcolour(palette.text_strong), header.get()));
      auto* count = label(QString::number(board_.count), sized(this, sizes.small),
                          qcolour(palette.text_muted), header.get());
      count->setObjectName(QStringLiteral("meetings-count"));
      header_row->addWidget(count);
      header_row->addStretch(1);
      return header;
    }
    case Line::Kind::Banner: {
      auto banner = std::make_unique<Tile>(qcolour(palette.danger.opacity(0.08f)),
                                           qcolour(palette.danger.opacity(0.14f)), Qt::transparent,
                                           qcolour(palette.accent), nullptr);
      banner->setObjectName(QStringLiteral("meeting-live"));
      banner->setAccessibleName(qtext(*board_.banner + ": back to the meeting"));
      auto* row = new QHBoxLayout(banner.get());
      row->setContentsMargins(kRem * 3 / 4, kRem * 3 / 4, kRem * 3 / 4, kRem * 3 / 4);
      row->setSpacing(kRem / 2);
      row->addWidget(new Dot(qcolour(palette.danger), 8, banner.get()));
      // The stretch gives this label the spare width, which pushes the hint to the right edge.
      row->addWidget(label(qtext(*board_.banner), sized(this, sizes.base, QFont::DemiBold),
                           qcolour(palette.text_strong), banner.get()),
                     1);
      row->addWidget(label(QStringLiteral("Back to the meeting"), sized(this, sizes.small),
                           qcolour(palette.text_muted), banner.get()));
      banner->set_command([this] {
        // Looked up on the press and not at build time, so the callback can be set after the
        // banner exists.
        if (show_)
          show_();
      });
      return banner;
    }
    case Line::Kind::Heading: {
      auto heading = std::unique_ptr<QLabel>(label(qtext(*board_.items[line.item].heading),
                                                   sized(this, sizes.smaller, QFont::Medium),
                                                   qcolour(palette.text_muted), nullptr));
      heading->setContentsMargins(kRem / 4, kRem * 3 / 4, kRem / 4, 0);
      return heading;
    }
    case Line::Kind::Empty: {
      auto empty = std::unique_ptr<QLabel>(label(qtext(*board_.empty), sized(this, sizes.base),
                                                 qcolour(palette.text_faint), nullptr));
      empty->setObjectName(QStringLiteral("meetings-empty"));
      empty->setAlignment(Qt::AlignHCenter);
      empty->setContentsMargins(0, kRem * 3 / 2, 0, 0);
      return empty;
    }
    case Line::Kind::Card:
      break;
  }
  const std::size_t index = board_.items[line.item].index;
  const auto& meeting = meetings_[index];
  auto card = std::make_unique<Tile>(
      qcolour(palette.background.opacity(palette.opacity)),
      qcolour(palette.surfaces[theme::kHover].opacity(palette.opacity)),
      qcolour(palette.text_faint.opacity(0.3f)), qcolour(palette.accent), nullptr);
  card->setObjectName(chat_ui::element_id("meeting-card", index));
  card->setAccessibleName(qtext("Open meeting " + meeting.name));
  auto* row = new QHBoxLayout(card.get());
  row->setContentsMargins(kRem * 3 / 4, kRem * 3 / 4, kRem * 3 / 4, kRem * 3 / 4);
  row->setSpacing(kRem * 3 / 4);
  auto* tile = new IconTile(qcolour(palette.surfaces[1].opacity(palette.opacity)), card.get());
  auto* mic = new icons::IconView(icons::Icon::microphone, tile);
  mic->set_size(QSize(17, 17));
  mic->set_color(qcolour(palette.text_muted));
  // Centres the 17 px icon in the 32 px square: 15 px are left over, 7 before and 8 after.
  mic->move(7, 7);
  row->addWidget(tile, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(kRem / 4);
  // Stays null when another meeting is being renamed or the field no longer exists; the card then
  // shows its plain name.
  QWidget* field = card_actions_.renaming && same_path(*card_actions_.renaming, meeting.path)
                       ? card_actions_.rename_field.data()
                       : nullptr;
  if (field) {
    field->setParent(card.get());
    text->addWidget(field);
    // Qt hides a widget when its parent changes, so the field has to be shown again.
    field->show();
    // While its name is edited the card stops being a button, so a click beside the field doesn't
    // open the meeting.
    card->set_active_enabled(false);
    card->setFocusPolicy(Qt::NoFocus);
    card->setCursor(Qt::ArrowCursor);
    card->setAccessibleName(QString());
  } else {
    text->addWidget(new Elided(qtext(meeting.name), sized(this, sizes.base, QFont::Medium),
                               qcolour(palette.text_strong), card.get()));
  }
  auto* meta = new QHBoxLayout;
  meta->setSpacing(kRem / 2);
  meta->addWidget(label(qtext(card_meta(meeting)), sized(this, sizes.smaller),
                        qcolour(palette.text_muted), card.get()));
  if (meeting.enhanced) {
    auto* sparkles = new icons::IconView(icons::Icon::sparkles, card.get());
    sparkles->set_size(QSize(12, 12));
    sparkles->set_color(qcolour(palette.success));
    meta->addWidget(sparkles);
    meta->addWidget(label(QStringLiteral("Enhanced"), sized(this, sizes.smaller),
                          qcolour(palette.success), card.get()));
  }
  meta->addStretch(1);
  text->addLayout(meta);
  // An empty preview adds no label, which leaves the card one line shorter.
  if (!meeting.preview.empty())
    text->addWidget(new Elided(qtext(meeting.preview), sized(this, sizes.small),
                               qcolour(palette.text_muted), card.get()));
  row->addLayout(text, 1);
  auto* trigger =
      new workspaces::MenuTrigger(chat_ui::element_id("meeting-actions", index), 22, card.get());
  trigger->setAccessibleName(qtext("Actions for " + meeting.name));
  // Fixed for the life of this card and copied into the hover handler. look() covers the menu
  // state, so opening or closing the menu leads to a new card, unless this one holds the rename
  // field.
  const bool open = card_actions_.menu_open == index;
  widgets::set_checked(trigger, open);
  trigger->sync(palette, open, false);
  trigger->set_command([this, index] {
    if (card_actions_.toggle_menu)
      card_actions_.toggle_menu(index);
  });
  card->on_hover = [trigger, palette, open](bool hovered) {
    trigger->sync(palette, open, hovered);
  };
  row->addWidget(trigger, 0, Qt::AlignTop);
  // The index stays right for this card because key() is made from it: another index means another
  // line.
  card->set_command([this, index] {
    if (open_saved_)
      open_saved_(index);
  });
  return card;
}

}  // namespace quorvel::app::meeting
