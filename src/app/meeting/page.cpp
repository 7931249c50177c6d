/*
 * Draws one meeting through its phases, from naming it to reading its saved notes. The constructor
 * builds the widget tree once and wires the activations; after that Page::sync pushes a PageView
 * into it, header first, then notes, error and dock. The body switches between a preview, a
 * loading or failure message, and the notes card with the live transcript. Helpers turn phase and
 * folder into title, detail and chip text without touching widgets. The error notice and the dock
 * float outside the layout, so place_layers has to run after anything that changes their size.
 */
#include "app/meeting/page.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/meeting/board.h"
#include "app/meeting/dock.h"
#include "app/meeting/transcript_pane.h"
#include "app/meeting/transcript_rows.h"
#include "app/meeting/view_parts.h"
#include "app/workbench/document_view.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "chat/history.h"
#include "icons/icon.h"
#include "meeting/notes_file.h"
#include "ui/chat/look.h"
#include "ui/icons/icon_view.h"
#include "ui/markdown/message_view.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/control.h"
#include "ui/widgets/virtual_list.h"
#include "virtual_list/list_state.h"

// The guidance names the Mac and its prompts only on the Mac.
#ifdef __APPLE__
#define QUORVEL_THIS_DEVICE "this Mac"
#define QUORVEL_SYSTEM "macOS"
#else
#define QUORVEL_THIS_DEVICE "this computer"
#define QUORVEL_SYSTEM "the system"
#endif

namespace quorvel::app::meeting {

namespace {

namespace fs = std::filesystem;
namespace qm = quorvel::meeting;
using chat_ui::qcolour;
using chat_ui::sized;

constexpr int kRem = 16;
// Upper bounds in px; in a narrower page these parts shrink below them.
constexpr int kPreviewWidth = 760;
constexpr int kErrorWidth = 560;
constexpr int kNameWidth = 640;

QColor panel_border(const theme::Palette& palette) {
  return qcolour(palette.text_faint.opacity(0.3f));
}

// A tone outside the enumerators also ends at the plain text colour.
QColor tone_colour(StatusChip::Tone tone, const theme::Palette& palette) {
  switch (tone) {
    case StatusChip::Tone::Danger:
      return qcolour(palette.danger);
    case StatusChip::Tone::Success:
      return qcolour(palette.success);
    case StatusChip::Tone::Text:
      break;
  }
  return qcolour(palette.text);
}

icons::IconView* icon(icons::Icon which, int size, QWidget* parent) {
  auto* view = new icons::IconView(which, parent);
  view->set_size(QSize(size, size));
  return view;
}

// Replaces the style's default margins and spacing with known ones. Callers that need margins set
// them on the returned layout.
QVBoxLayout* column(QWidget* widget, int spacing = 0) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// One frame of a card: rounded, in the page background at glass opacity, a line under its
// 40 px header.
void paint_card(QWidget* card, const theme::Palette& palette) {
  QPainter painter(card);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(panel_border(palette), 1));
  painter.setBrush(qcolour(palette.background.opacity(palette.opacity)));
  painter.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  // The card's layout has a 1 px margin and a 40 px bar, so the bar covers y 1 to 41 and this line
  // falls on its last pixel row.
  painter.drawLine(QPointF(1, 40.5), QPointF(card->width() - 1, 40.5));
}

class NotesCard final : public QWidget {
 public:
  explicit NotesCard(QWidget* parent) : QWidget(parent) {}
  // Plain data written by sync_notes; painting uses whatever was written last.
  theme::Palette palette;

 protected:
  void paintEvent(QPaintEvent*) override { paint_card(this, palette); }
};

// A row of the preview, at most 760 px wide in the middle of the page, 1.5 rem from its sides.
class Centred final : public QWidget {
 public:
  // Ownership passes from the unique_ptr to Qt's parent, which deletes the child with this row.
  explicit Centred(std::unique_ptr<QWidget> child) : child_(child.release()) {
    child_->setParent(this);
  }
  QWidget* child() const { return child_; }
  bool hasHeightForWidth() const override { return true; }
  // Measures the child at the width resizeEvent will give it. Measuring at the full width would
  // miscount the wrapped lines and leave the row too short or too tall.
  int heightForWidth(int width) const override {
    const int inner = inner_width(width);
    return child_->hasHeightForWidth() ? child_->heightForWidth(inner)
                                       : child_->sizeHint().height();
  }
  QSize sizeHint() const override { return QSize(kPreviewWidth, heightForWidth(kPreviewWidth)); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int inner = inner_width(width());
    child_->setGeometry((width() - inner) / 2, 0, inner, height());
  }

 private:
  static int inner_width(int width) {
    // For a width of 1000 the inner width is 952 capped to 760, centred at x 120; for 500 it is
    // 452 at x 24; below 48 it is 0 instead of negative.
    return std::clamp(width - 2 * (kRem * 3 / 2), 0, kPreviewWidth);
  }
  QWidget* child_;
};

// std::hash is only dependable within one run, which is enough here because the hashes are
// compared in memory and never stored.
std::uint64_t hash_of(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

}  // namespace

// The folder's name wins over the start time, as it is the name the meeting was given on disk. A
// path ending in a separator has an empty last part and becomes "Meeting"; bytes that are not
// valid UTF-8 are replaced instead of failing.
std::string meeting_title(const Meeting& meeting) {
  if (meeting.folder) {
    const fs::path name = meeting.folder->filename();
    return name.empty() ? "Meeting" : utf8::lossy(name.string());
  }
  if (meeting.started_ms)
    return "Meeting, " + day_and_time(meeting.started_at);
  return "New meeting";
}

// Chooses one line by phase. In two phases something more specific comes first: a status while
// starting, the muted microphone while recording. A saved meeting is looked up among the saved
// entries by path, and one not found there still gets a usable link text.
std::string meeting_detail(const Meeting& meeting, std::span<const Saved> saved) {
  switch (meeting.phase) {
    case Phase::Ready:
      return "Transcribed on " QUORVEL_THIS_DEVICE ". Audio is never saved.";
    case Phase::Starting:
      if (meeting.status)
        return *meeting.status;
      return meeting.screen
                 ? "Allow microphone, system audio and screen recording if " QUORVEL_SYSTEM " asks."
                 : "Allow microphone and system audio access if " QUORVEL_SYSTEM " asks.";
    case Phase::Recording:
      if (meeting.muted)
        return "Your microphone is muted, so only Them is transcribed.";
      return meeting.screen
                 ? "Let everyone know this meeting is being transcribed and screenshotted."
                 : "Let everyone know this meeting is being transcribed.";
    case Phase::Finishing:
      return "Finishing the transcript. Your notes and the transcript save when it's done.";
    case Phase::SaveFailed:
      return "Not saved yet. The transcript is still here; fix the problem, then save again.";
    case Phase::Saved:
      break;
  }
  if (meeting.folder) {
    const auto found = std::ranges::find_if(
        saved, [&](const Saved& entry) { return same_path(entry.path, *meeting.folder); });
    if (found != saved.end()) {
      const std::string when = qm::long_date(found->time);
      // A known length of 45 gives the date, "45 min" and "Open notes" separated by dots; without
      // a length the middle part is dropped.
      return found->length ? fmt::format("{} · {} min · Open notes", when, *found->length)
                           : fmt::format("{} · Open notes", when);
    }
  }
  return "Open notes";
}

// No value means the chip is hidden, which happens only before a meeting starts. The elapsed time
// matters just to the live phases, whose labels come from live_status; only recording gets the
// dot.
std::optional<StatusChip> status_chip(Phase phase, std::uint64_t elapsed) {
  switch (phase) {
    case Phase::Ready:
      return std::nullopt;
    case Phase::Starting:
      return StatusChip{live_status(LiveStage::Starting, elapsed), StatusChip::Tone::Text, false};
    case Phase::Recording:
      return StatusChip{live_status(LiveStage::Recording, elapsed), StatusChip::Tone::Danger, true};
    case Phase::Finishing:
      return StatusChip{live_status(LiveStage::Finishing, elapsed), StatusChip::Tone::Text, false};
    case Phase::SaveFailed:
      return StatusChip{"Not saved", StatusChip::Tone::Danger, false};
    case Phase::Saved:
      break;
  }
  return StatusChip{"Saved", StatusChip::Tone::Success, false};
}

// The detail line: one clipped line, and for a saved meeting a link to its notes.
class DetailLine final : public widgets::Control {
 public:
  explicit DetailLine(QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("meeting-detail"));
    // Ignoring the text's own width lets the layout decide, so a long detail is elided instead of
    // widening the header.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }

  void set(const QString& text, const QFont& font, const theme::Palette& palette, bool link) {
    // Compared before the members are overwritten. Repeated syncs with the same values then cost
    // neither a new height nor a repaint.
    const bool changed = text_ != text || font_ != font || !(palette_ == palette) || link_ != link;
    text_ = text;
    font_ = font;
    palette_ = palette;
    link_ = link;
    if (!changed)
      return;
    setAccessibleName(text_);
    // The two extra pixels leave room for the focus ring above and below the text.
    setFixedHeight(QFontMetrics(font_).height() + 2);
    setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Without a link the line leaves the tab order, so the keyboard does not stop on plain text.
    setFocusPolicy(link ? Qt::StrongFocus : Qt::NoFocus);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font_);
    painter.setPen(qcolour(link_ && hovered() ? palette_.accent_text : palette_.text_muted));
    // The 2 px taken off match the 1 px inset on each side of the text rectangle below.
    const QString shown =
        QFontMetrics(font_).elidedText(text_, Qt::ElideRight, std::max(width() - 2, 0));
    painter.drawText(rect().adjusted(1, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (link_ && focus_visible()) {
      painter.setPen(QPen(qcolour(palette_.accent), 1));
      painter.setBrush(Qt::NoBrush);
      // The ring hugs the text as shown, not the whole line: 100 px of text gives a 102 px ring,
      // capped at the widget's width.
      const int w = std::min(QFontMetrics(font_).horizontalAdvance(shown) + 2, width());
      painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1, height() - 1), 3, 3);
    }
  }

 private:
  QString text_;
  QFont font_;
  theme::Palette palette_;
  bool link_ = false;
};

// The error notice's hairline in the danger colour, over the glass the notice is drawn on.
class Hairline final : public QWidget {
 public:
  explicit Hairline(QWidget* box) : QWidget(box) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    box->installEventFilter(this);
  }
  // Set from outside by Page::sync, which asks for the repaint itself.
  QColor colour;

 protected:
  // The hairline is in no layout, so it copies the box's size whenever that changes. Returning
  // false lets the box still receive its resize.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// The chip: a fully rounded pill in its colour at 0.14, an 8 px dot, the label.
class StatusChipView final : public QWidget {
 public:
  explicit StatusChipView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("meeting-status"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  void set(const StatusChip& chip, const QColor& colour, const QFont& font) {
    // Leaving early avoids measuring and resizing when a sync brings nothing new.
    if (chip_ == chip && colour_ == colour && font_ == font)
      return;
    chip_ = chip;
    colour_ = colour;
    font_ = font;
    setAccessibleName(label());
    const QFontMetrics metrics(font_);
    // The dot takes 8 px and a 6 px gap. With an 80 px label the chip is 20 + 14 + 80 = 114 wide.
    // paintEvent uses the same numbers, so a change to one must be made in both.
    const int dot = chip_.dot ? 8 + kRem * 3 / 8 : 0;
    setFixedSize(kRem * 5 / 4 + dot + metrics.horizontalAdvance(label()),
                 metrics.height() + kRem / 4);
    update();
  }
  QString label() const { return qtext(chip_.label); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour_;
    fill.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF box(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // Half of the 20 px horizontal padding; the other half is left over on the right.
    int x = kRem * 5 / 8;
    if (chip_.dot) {
      painter.setBrush(colour_);
      painter.drawEllipse(QRectF(x, (height() - 8) / 2.0, 8, 8));
      x += 8 + kRem * 3 / 8;
    }
    painter.setFont(font_);
    painter.setPen(colour_);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, label());
  }

 private:
  StatusChip chip_;
  QColor colour_;
  QFont font_;
};

// The saved meeting's preview: its notes rendered, then "Transcript" and the transcript's rows,
// on a virtual list that builds only the rows in view and keeps the rest measured.
class Page::Preview final : private widgets::VirtualList::Rows {
 public:
  // The key says which row this is, the hash whether its content changed. Only a Notes line fills
  // `notes`, and only a Row line fills `entry`.
  struct Line {
    enum class Kind : std::uint8_t { Notes, Heading, Row, End };
    std::string key;
    std::uint64_t hash = 0;
    Kind kind = Kind::End;
    Entry entry;
    std::string notes;
  };

  // The list refers to state_ and to this object. list_ is declared last, so the state and the
  // pictures are already constructed when it is made.
  explicit Preview(QWidget* parent) : list_(new widgets::VirtualList(state_, *this, parent)) {
    list_->setObjectName(QStringLiteral("meeting-preview"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    // A picture may finish decoding after its row was painted, so the viewport is repainted then.
    // With the viewport as context, the connection ends when the viewport is destroyed.
    QObject::connect(&pictures_, &Pictures::decoded, list_->viewport(),
                     [this] { list_->viewport()->update(); });
  }
  // Deletes the list before the members it refers to go. The page's body is also its Qt parent,
  // but Page's members are destroyed before QWidget deletes the children, so the list is still
  // alive here and leaves its parent on deletion.
  ~Preview() override { delete list_; }

  widgets::VirtualList* list() const { return list_; }

  // The notes' text as the editor holds it now, read back as a saved meeting.
  void sync(const std::string& text, const fs::path& folder, const theme::Palette& palette,
            int font_size) {
    // Worked out before the new values are stored. font_size_ starts at 0, so the first sync with
    // a real size counts as a restyle.
    const bool restyle = !(palette == palette_) || font_size != font_size_;
    if (!restyle && text == text_ && folder == folder_)
      return;
    palette_ = palette;
    font_size_ = font_size;
    sizes_ = text_sizes(font_size);
    // Another meeting reads from its top.
    const bool other = folder != folder_;
    text_ = text;
    folder_ = folder;
    const qm::SavedMeeting read = qm::read_saved(text_, folder_);
    std::vector<Line> next;
    // The key stays "notes" while the hash follows the text, so an edit is seen as a change to
    // this row and not as a different row.
    next.push_back({"notes", hash_of(read.notes), Line::Kind::Notes, {}, read.notes});
    std::vector<Entry> rows = transcript_rows(saved_rows(read.rows));
    // A meeting without transcript rows gets no heading, leaving just the notes and the end space.
    if (!rows.empty())
      next.push_back({"heading", 0, Line::Kind::Heading, {}, {}});
    // Braced initialisers run left to right, so key and hash are copied before the entry is moved
    // from.
    for (Entry& entry : rows)
      next.push_back({entry.key, entry.hash, Line::Kind::Row, std::move(entry), {}});
    next.push_back({"end", 0, Line::Kind::End, {}, {}});

    std::vector<chat::RowKey> old_keys;
    for (const Line& line : lines_)
      old_keys.push_back({line.key, line.hash});
    std::vector<chat::RowKey> new_keys;
    for (const Line& line : next)
      new_keys.push_back({line.key, line.hash});
    // Colours and sizes are not part of the hashes, so a restyle drops all rows from the state.
    // The empty old keys passed next match that emptied state, and every row is added afresh.
    if (restyle)
      state_.splice(0, state_.row_count(), 0);
    chat::apply_history_rows(state_, restyle ? std::span<const chat::RowKey>() : old_keys,
                             new_keys);
    // Replaced only after the old keys were read from it, and before refresh, because build looks
    // rows up in lines_ by index.
    lines_ = std::move(next);
    // Scrolls once the new rows are in the state, so the position refers to the new meeting.
    if (other)
      state_.scroll_to({0, 0});
    list_->refresh();
  }

 private:
  // Makes a fresh widget for a row the list wants to show and hands over ownership. The index is
  // valid because sync keeps state_ and lines_ in step.
  std::unique_ptr<QWidget> build(std::size_t row) override {
    const Line& line = lines_[row];
    switch (line.kind) {
      case Line::Kind::Notes: {
        auto view = std::make_unique<markdown_view::MessageView>();
        view->setObjectName(QStringLiteral("meeting-preview-notes"));
        view->set_palette(palette_);
        // The options are copied and only the font size replaced, so the view's other defaults
        // stay.
        markdown_view::Options options = view->options();
        options.font_size = sizes_.base;
        view->set_options(options);
        view->set_text(line.notes);
        return std::make_unique<Centred>(std::move(view));
      }
      case Line::Kind::Heading: {
        auto heading = std::make_unique<QLabel>();
        heading->setObjectName(QStringLiteral("meeting-preview-transcript"));
        chat_ui::set_label(heading.get(), QStringLiteral("Transcript"),
                           sized(list_, 20, QFont::Bold), qcolour(palette_.text_strong));
        heading->setContentsMargins(0, kRem * 5 / 4, 0, 0);
        return std::make_unique<Centred>(std::move(heading));
      }
      case Line::Kind::Row:
        return std::make_unique<Centred>(
            transcript_row(line.entry, pictures_, palette_, sizes_, folder_));
      case Line::Kind::End:
        break;
    }
    auto end = std::make_unique<QWidget>();
    // Blank room after the last row, at the bottom of the page where the dock floats above the
    // list.
    end->setFixedHeight(92);
    return end;
  }

  virtual_list::ListState state_{virtual_list::Align::Top, 400};
  std::vector<Line> lines_;
  std::string text_;
  fs::path folder_;
  theme::Palette palette_;
  int font_size_ = 0;
  TextSizes sizes_;
  Pictures pictures_;
  widgets::VirtualList* list_;
};

// Creates every fixed part once with no meeting data in it. The name field and the notes editor
// are missing here, since they need a model and are made during sync.
Page::Page(Host& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("meeting"));
  QVBoxLayout* page = column(this);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("meeting-header"));
  header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(kRem * 3 / 2, kRem * 5 / 4, kRem * 3 / 2, kRem * 3 / 4);
  header_row->setSpacing(kRem * 3 / 4);
  auto* titles = new QWidget(header);
  titles->setMinimumWidth(0);
  // Lets the titles give way to the chip in a narrow window, however long the meeting's name is.
  titles->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QVBoxLayout* title_column = column(titles, kRem / 8);
  // Shares the column with the title; sync_header shows one of the two.
  name_block_ = new QWidget(titles);
  name_block_->setMaximumWidth(kNameWidth);
  QVBoxLayout* name_column = column(name_block_, kRem * 3 / 8);
  name_column->setContentsMargins(0, 0, 0, kRem / 2);
  name_label_ = new QLabel(QStringLiteral("Meeting name"), name_block_);
  name_column->addWidget(name_label_);
  title_column->addWidget(name_block_);
  title_ = new ElidedLabel(titles);
  title_->setObjectName(QStringLiteral("meeting-title"));
  title_column->addWidget(title_);
  detail_ = new DetailLine(titles);
  // Wired once for the page's lifetime. sync_header turns activation on only while the line is a
  // link.
  host_.on_activate(detail_, Command::RunMeetingAction{{MeetingAction::Code::OpenNotes}});
  title_column->addWidget(detail_);
  header_row->addWidget(titles, 1, Qt::AlignTop);
  chip_ = new StatusChipView(header);
  header_row->addWidget(chip_, 0, Qt::AlignTop);
  page->addWidget(header);

  auto* body = new QWidget(this);
  // Holds three alternatives, one visible at a time: the preview list, its message, and the row
  // with the notes and transcript cards.
  body_ = new QStackedLayout(body);
  preview_ = std::make_unique<Preview>(body);
  body_->addWidget(preview_->list());
  preview_message_ = new QLabel(body);
  preview_message_->setObjectName(QStringLiteral("meeting-preview-message"));
  preview_message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  preview_message_->setTextFormat(Qt::PlainText);
  preview_message_->setContentsMargins(kRem * 3 / 2, 0, kRem * 3 / 2, 0);
  body_->addWidget(preview_message_);

  notes_row_ = new QWidget(body);
  auto* notes_row = new QHBoxLayout(notes_row_);
  // The 76 px at the bottom keep the cards above the dock. place_layers uses the same distance for
  // the error notice.
  notes_row->setContentsMargins(kRem * 3 / 2, 0, kRem * 3 / 2, 76);
  notes_row->setSpacing(kRem);
  auto* card = new NotesCard(notes_row_);
  notes_card_ = card;
  notes_card_->setObjectName(QStringLiteral("meeting-notes-card"));
  notes_card_->setMinimumSize(0, 0);
  QVBoxLayout* card_column = column(notes_card_);
  // Keeps the children off the 1 px border that the card paints itself.
  card_column->setContentsMargins(1, 1, 1, 1);
  auto* bar = new QWidget(notes_card_);
  // Must stay at the height paint_card assumes for the line under the header.
  bar->setFixedHeight(40);
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(kRem, 0, kRem, 0);
  bar_row->setSpacing(kRem / 2);
  pencil_ = icon(icons::Icon::pencil, 15, bar);
  bar_row->addWidget(pencil_);
  notes_title_ = new QLabel(bar);
  notes_title_->setObjectName(QStringLiteral("meeting-notes-title"));
  bar_row->addWidget(notes_title_, 1);
  notes_state_ = new QLabel(bar);
  notes_state_->setObjectName(QStringLiteral("meeting-notes-state"));
  notes_state_->setTextFormat(Qt::PlainText);
  notes_state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar_row->addWidget(notes_state_);
  card_column->addWidget(bar);
  auto* area = new QWidget(notes_card_);
  // The card may shrink below what the editor would like, as the row divides its width.
  area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  notes_area_ = new QStackedLayout(area);
  notes_box_ = new QWidget(area);
  notes_box_->setObjectName(QStringLiteral("meeting-notes"));
  // The box starts with an empty layout; sync_notes puts the editor in once its field exists.
  column(notes_box_)->setContentsMargins(kRem, kRem / 2, kRem, kRem / 2);
  notes_area_->addWidget(notes_box_);
  notes_message_ = new QLabel(area);
  notes_message_->setObjectName(QStringLiteral("meeting-notes-message"));
  notes_message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notes_message_->setTextFormat(Qt::PlainText);
  notes_message_->setWordWrap(true);
  notes_message_->setContentsMargins(kRem * 2, kRem * 3 / 2, kRem * 2, kRem * 3 / 2);
  notes_area_->addWidget(notes_message_);
  card_column->addWidget(area, 1);
  // Stretch factors: about 58 percent of the free width for the notes and 42 for the transcript.
  // When the transcript is hidden the notes take the whole row.
  notes_row->addWidget(notes_card_, 58);
  transcript_ = new TranscriptCard(notes_row_);
  notes_row->addWidget(transcript_, 42);
  body_->addWidget(notes_row_);
  page->addWidget(body, 1);

  error_ = new QWidget(this);
  error_->setObjectName(QStringLiteral("meeting-error"));
  // Presses on the notice stop there and do not pass to the page under it.
  error_->setAttribute(Qt::WA_NoMousePropagation);
  auto* notice_row = new QHBoxLayout(error_);
  notice_row->setContentsMargins(kRem * 3 / 4, kRem / 4, kRem / 4, kRem / 4);
  notice_row->setSpacing(kRem / 2);
  warning_ = icon(icons::Icon::warning, 15, error_);
  notice_row->addWidget(warning_);
  error_text_ = new QLabel(error_);
  error_text_->setObjectName(QStringLiteral("meeting-error-text"));
  error_text_->setWordWrap(true);
  error_text_->setTextFormat(Qt::PlainText);
  notice_row->addWidget(error_text_, 1);
  dismiss_ =
      new widgets::IconButton(QStringLiteral("meeting-error-dismiss"), icons::Icon::close,
                              QStringLiteral("Dismiss"), widgets::IconButton::Size::Small, error_);
  host_.on_activate(dismiss_, Command::RunMeetingAction{{MeetingAction::Code::DismissError}});
  host_.tooltip(dismiss_, QStringLiteral("Dismiss"));
  notice_row->addWidget(dismiss_);
  // Not added to the notice's layout, so it covers the whole box instead of taking a place in the
  // row.
  hairline_ = new Hairline(error_);
  error_->hide();

  // A direct child outside the page's layout, so it floats over the body and place_layers has to
  // position it.
  dock_ = new Dock(host_, this);
}

// Defined here because deleting preview_ needs the complete Preview type.
Page::~Page() = default;

// The field outlives the Ready phase, so its existence is not enough. Visibility is asked relative
// to the page, which gives the right answer even while the page itself is hidden.
QWidget* Page::name_field() const {
  return name_ && name_->isVisibleTo(this) ? name_.data() : nullptr;
}

// The editor also stays around behind the preview or a message; then it is not visible within the
// page and null is returned.
QWidget* Page::notes_editor() const {
  return notes_ && notes_->isVisibleTo(this) ? notes_.data() : nullptr;
}

void Page::sync(const PageView& view, const DockView& dock) {
  // Without a meeting the page keeps what it last showed.
  if (!view.meeting)
    return;
  const Meeting& meeting = *view.meeting;
  const bool restyle = !(view.palette == palette_);
  palette_ = view.palette;
  // The cache key identifies the glass picture without comparing pixels; 0 stands for no picture.
  const qint64 key = view.surfaces.full ? view.surfaces.full->cacheKey() : 0;
  // Glass and shadow are applied again only when the palette, the glass's visibility or its
  // picture changed, so an ordinary sync skips that work.
  if (restyle || glass_shown_ != view.surfaces.shown() || glass_key_ != key) {
    glass_shown_ = view.surfaces.shown();
    glass_key_ = key;
    glass::on_reading_glass(view.surfaces, this, false);
    glass::on_glass(view.surfaces, error_, 10, window());
    glass::set_shadow(error_, glass::Shadow{palette_.shadow.opacity(0.25f), QPointF(0, 4), 16});
    hairline_->colour = qcolour(palette_.danger.opacity(0.45f));
    // Brings the border above the notice's other children so nothing covers it.
    hairline_->raise();
    hairline_->update();
    update();
  }
  sync_header(meeting, view);
  sync_notes(meeting, view);
  sync_error(meeting, view);
  dock_->sync(dock);
  // Comes last because the error text and the dock's content, both just updated, decide the sizes
  // used there.
  place_layers();
}

void Page::sync_header(const Meeting& meeting, const PageView& view) {
  const TextSizes sizes = text_sizes(view.font_size);
  const bool ready = meeting.phase == Phase::Ready;
  name_block_->setVisible(ready);
  title_->setVisible(!ready);
  if (ready) {
    chat_ui::set_label(name_label_, QStringLiteral("Meeting name"), sized(this, sizes.smaller),
                       qcolour(palette_.text_muted));
    // The field is replaced only when the meeting brings another model. Keeping the widget
    // otherwise preserves its keyboard focus through the syncs that happen while the name is
    // typed.
    if (meeting.name && (!name_ || name_->model() != meeting.name)) {
      delete name_;
      name_ = new text_field::FieldWidget(meeting.name, name_block_);
      name_->setObjectName(QStringLiteral("meeting-name"));
      // The deleted field left the layout by itself, so the new one takes its place under the
      // label.
      name_block_->layout()->addWidget(name_);
    }
    if (name_) {
      name_->set_palette(palette_);
      if (name_->font_size() != static_cast<float>(sizes.base))
        name_->set_font_size(static_cast<float>(sizes.base));
    }
  } else {
    chat_ui::set_label(title_, qtext(meeting_title(meeting)),
                       sized(this, sizes.title, QFont::DemiBold), qcolour(palette_.text_strong));
  }
  const bool link = meeting.phase == Phase::Saved;
  detail_->set(qtext(meeting_detail(meeting, view.saved)), sized(this, sizes.small), palette_,
               link);
  // Keeps activation in step with the look, so the plain line of an unsaved meeting opens nothing.
  detail_->set_active_enabled(link);

  const auto chip = status_chip(meeting.phase, meeting.elapsed(view.now_ms));
  chip_->setVisible(chip.has_value());
  if (chip)
    chip_->set(*chip, tone_colour(chip->tone, palette_), sized(this, sizes.small, QFont::Medium));
}

// Chooses what the body shows. A saved meeting that is not being edited gets the preview and
// returns early, leaving the cards as they were; otherwise the notes card is filled, with the
// transcript beside it until the meeting is saved.
void Page::sync_notes(const Meeting& meeting, const PageView& view) {
  const TextSizes sizes = text_sizes(view.font_size);
  const workbench::Document& notes = meeting.notes;
  const bool loaded = notes.editor && notes.editor->field;
  // A loaded field wins: an error in the content is shown only when there is no text to edit or
  // preview.
  const bool failed = !loaded && notes.content && notes.content->error;
  const QFont base = sized(this, sizes.base);

  if (meeting.phase == Phase::Saved && !meeting.editing) {
    if (loaded) {
      // Reads the editor's field and not the file, so changes not yet written appear in the
      // preview too.
      preview_->sync(notes.editor->field->text(), meeting.folder.value_or(fs::path()), palette_,
                     view.font_size);
      body_->setCurrentWidget(preview_->list());
    } else {
      chat_ui::set_label(preview_message_,
                         failed ? qtext(notes.content->text) : QStringLiteral("Loading\u2026"),
                         base, qcolour(palette_.text_muted));
      body_->setCurrentWidget(preview_message_);
    }
    return;
  }

  body_->setCurrentWidget(notes_row_);
  // The cast relies on the constructor having made notes_card_ a NotesCard.
  static_cast<NotesCard*>(notes_card_)->palette = palette_;
  pencil_->set_color(qcolour(palette_.text_muted));
  chat_ui::set_label(notes_title_,
                     meeting.phase == Phase::Saved ? QStringLiteral("Editing notes.md")
                                                   : QStringLiteral("My notes"),
                     sized(this, sizes.small, QFont::DemiBold), qcolour(palette_.text_strong));
  notes_state_->setVisible(notes.editor.has_value());
  if (notes.editor) {
    const workbench::EditorState state = workbench::editor_state(*notes.editor, palette_);
    const QFont small = sized(this, sizes.small);
    const QFontMetrics metrics(small);
    // Limits the state to 260 px so a long message cannot crowd out the title. The label is then
    // fixed to the shown text plus 2 px: 90 px of text gives 92, and the title gets the rest.
    const QString shown = metrics.elidedText(qtext(state.label), Qt::ElideRight, 260);
    chat_ui::set_label(notes_state_, shown, small, qcolour(state.colour));
    notes_state_->setFixedWidth(metrics.horizontalAdvance(shown) + 2);
  }
  if (loaded) {
    // As with the name, the editor widget survives while its model is the same, so a sync during
    // typing does not take the keyboard away.
    if (!notes_ || notes_->model() != notes.editor->field) {
      delete notes_;
      notes_ = new text_field::FieldWidget(notes.editor->field, notes_box_);
      notes_->setObjectName(QStringLiteral("meeting-notes-editor"));
      notes_box_->layout()->addWidget(notes_);
    }
    notes_->set_palette(palette_);
    if (notes_->font_size() != static_cast<float>(sizes.base))
      notes_->set_font_size(static_cast<float>(sizes.base));
    notes_area_->setCurrentWidget(notes_box_);
  } else {
    chat_ui::set_label(notes_message_,
                       failed ? qtext(notes.content->text) : QStringLiteral("Loading\u2026"), base,
                       qcolour(palette_.text_muted));
    notes_area_->setCurrentWidget(notes_message_);
  }

  // While a saved meeting is edited the transcript card is hidden and also not synced; the notes
  // use the full row.
  const bool live_card = meeting.phase != Phase::Saved;
  transcript_->setVisible(live_card);
  if (live_card) {
    const std::vector<const qm::Segment*> segments = meeting.transcript.rows();
    transcript_->sync(TranscriptView{meeting.live(), meeting.phase == Phase::Recording,
                                     live_rows(segments, meeting.screenshots), palette_,
                                     view.font_size, meeting.folder.value_or(fs::path())});
  }
}

void Page::sync_error(const Meeting& meeting, const PageView& view) {
  // With no error the notice is hidden and its old text left in place, to be overwritten before it
  // is shown again.
  error_->setVisible(meeting.error.has_value());
  if (!meeting.error)
    return;
  const TextSizes sizes = text_sizes(view.font_size);
  warning_->set_color(qcolour(palette_.danger));
  dismiss_->set_palette(palette_);
  chat_ui::set_label(error_text_, qtext(*meeting.error), sized(this, sizes.small),
                     qcolour(palette_.text));
}

// Positions the two floating parts by hand. It runs after each sync and each resize, as either can
// change the space or the sizes involved.
void Page::place_layers() {
  if (error_->isVisibleTo(this)) {
    // Leaves 16 px on each side: a 1000 px page gives 560 at x 220, a 400 px page gives 368 at x
    // 16, and a page under 32 px gives 0.
    const int w = std::max(std::min(kErrorWidth, width() - 2 * kRem), 0);
    // The message wraps, so its height depends on the width and is asked for only once that is
    // known.
    const int h = error_->layout()->hasHeightForWidth() ? error_->layout()->totalHeightForWidth(w)
                                                        : error_->sizeHint().height();
    // The notice's lower edge stays 76 px above the page's: in an 800 px page a 40 px notice
    // starts at 684 and grows upwards with more lines.
    error_->setGeometry((width() - w) / 2, height() - 76 - h, w, h);
    error_->raise();
  }
  // An invalid size hint is -1 by -1; this raises it to 0 so the geometry never turns negative
  // from it.
  const QSize hint = dock_->sizeHint().expandedTo(QSize(0, 0));
  const int w = std::min(hint.width(), width());
  // Centred and 16 px above the bottom: a 44 px dock in an 800 px page starts at 740. Its width is
  // capped at the page's.
  dock_->setGeometry((width() - w) / 2, height() - 16 - hint.height(), w, hint.height());
  // Raised after the notice, so the dock stays on top where the two overlap.
  dock_->raise();
}

void Page::paintEvent(QPaintEvent*) {
  // When glass is shown the page adds no fill of its own, which would cover or tint it. Otherwise
  // it fills itself with the background at the palette's opacity.
  if (glass_shown_)
    return;
  QPainter painter(this);
  painter.fillRect(rect(), qcolour(palette_.background.opacity(palette_.opacity)));
}

void Page::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layout moves the header and body, but the notice and dock are outside it and would stay at
  // their old place.
  place_layers();
}

}  // namespace quorvel::app::meeting
