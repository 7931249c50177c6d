/*
 * Shows a meeting's transcript as a virtual list of speech lines, screenshot cards and text
 * paragraphs, with a placeholder while there are no rows. A sync compares the new entries with the
 * old ones, gives each a stable key and tells the list state which range changed; the list then
 * calls back through `key`, `build` and `update` for its rows. So `entries_` and `ids_` must match
 * in length and order before the list is refreshed. Screenshots come from a shared store that
 * decodes them in the background and signals when one is ready, which repaints the list.
 */
#include "app/meeting/transcript_pane.h"

#include <algorithm>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "app/meeting/view_parts.h"
#include "icons/icon.h"
#include "meeting/folders.h"
#include "ui/background/decode.h"
#include "ui/background/job.h"
#include "ui/chat/look.h"
#include "ui/desktop/opener.h"
#include "ui/icons/icon_view.h"
#include "ui/markdown/message_view.h"
#include "ui/widgets/control.h"

namespace quorvel::app::meeting {

namespace {

using chat_ui::qcolour;
using chat_ui::sized;

constexpr int kRem = 16;
constexpr int kPictureHeight = 170;
// The screenshot card's corner radius.
constexpr int kCorner = 10;
// Within this many pixels of the end, new rows keep the end in view.
constexpr double kNearEnd = 24;

// Separates the local voice from the rest: a source other than `Me` gets the success colour.
QColor voice_colour(const theme::Palette& palette, Source source) {
  return qcolour(source == Source::Me ? palette.accent : palette.success);
}

QColor border(const theme::Palette& palette) {
  return qcolour(palette.text_faint.opacity(0.3f));
}

icons::IconView* icon(icons::Icon which, int size, const theme::Palette& palette, QWidget* parent) {
  auto* view = new icons::IconView(which, parent);
  view->set_size(QSize(size, size));
  view->set_color(qcolour(palette.text_muted));
  return view;
}

// A fully rounded pill behind its text: the speaker chip.
class Chip final : public QLabel {
 public:
  Chip(const QString& text, const QColor& colour, const QFont& font, QWidget* parent)
      : QLabel(parent), fill_(colour) {
    // The pill is a faint tint of the colour that the text has in full. The alpha is changed on
    // the chip's own copy.
    fill_.setAlphaF(0.16f);
    chat_ui::set_label(this, text, font, colour);
    setContentsMargins(kRem / 2, 0, kRem / 2, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // This painter sits in a block of its own so that it has finished before the label paints
      // its text; two painters can't be active on one widget at a time.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      const QRectF box(rect());
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill_);
      painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    QLabel::paintEvent(event);
  }

 private:
  QColor fill_;
};

// The picture box of a screenshot card, drawn from the shared decoded pictures.
class Picture final : public QWidget {
 public:
  Picture(std::string path, Pictures& pictures, const QColor& fill, QWidget* parent)
      : QWidget(parent), path_(std::move(path)), pictures_(pictures), fill_(fill) {
    setFixedHeight(kPictureHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The top corners follow the card's rounded frame around the picture, the bottom meets the
    // caption.
    QPainterPath inside;
    // The shape reaches 10 px below the widget, which puts its lower round corners out of sight
    // and leaves the bottom edge straight. The radius is one less than the card's because the
    // picture lies 1 px inside the border.
    inside.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, kCorner), kCorner - 1, kCorner - 1);
    painter.setClipPath(inside);
    painter.fillRect(rect(), fill_);
    // Asking for the picture also starts its decoding. Until it arrives, or if it can't be loaded,
    // the plain fill is what remains.
    const QImage* image = pictures_.get(path_);
    if (!image || image->isNull())
      return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fits the whole picture into the box and centres it. In a box of 400 by 170, a picture of
    // 1600 by 900 becomes 302 by 170 and starts at x = 49; smaller pictures are enlarged in the
    // same way.
    const QSize fit = image->size().scaled(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect((width() - fit.width()) / 2, (height() - fit.height()) / 2, fit.width(),
                            fit.height()),
                      *image);
  }

 private:
  std::string path_;
  Pictures& pictures_;
  QColor fill_;
};

// The card's frame: rounded, clipped, its border lit while hovered.
class ScreenshotFrame final : public widgets::Control {
 public:
  ScreenshotFrame(const theme::Palette& palette, QWidget* parent)
      : widgets::Control(parent), border_(border(palette)), hover_(qcolour(palette.text_muted)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hovered() ? hover_ : border_, 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel inset puts the 1 px line on whole pixels and keeps it inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCorner, kCorner);
  }
  void resizeEvent(QResizeEvent* event) override {
    widgets::Control::resizeEvent(event);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCorner, kCorner);
    // The mask cuts the children to the rounded shape as well, which painting the frame can't do.
    // It is a fixed region, so each resize has to make it again.
    setMask(QRegion(clip.toFillPolygon().toPolygon()));
  }

 private:
  QColor border_;
  QColor hover_;
};

// One speech row: the speaker chip and time when the voice changed, then the line.
class SpeechRow final : public QWidget {
 public:
  SpeechRow(const Entry& entry, const theme::Palette& palette, const TextSizes& sizes,
            QWidget* parent)
      : QWidget(parent), palette_(palette), sizes_(sizes) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // An entry without a header gets the line alone, close below the previous one.
    if (entry.header) {
      auto* header = new QHBoxLayout;
      header->setContentsMargins(0, kRem * 3 / 4, 0, kRem / 4);
      header->setSpacing(kRem / 2);
      const QFont chip_font = sized(this, sizes.small, QFont::Medium);
      header->addWidget(
          new Chip(qtext(*entry.header), voice_colour(palette, entry.source), chip_font, this));
      header->addWidget(
          label(qtext(entry.time), sized(this, sizes.small), qcolour(palette.text_faint), this));
      header->addStretch(1);
      column->addLayout(header);
    }
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setContentsMargins(0, kRem / 8, 0, 0);
    column->addWidget(text_);
    // Kept so that `take` can tell a mere change of text from a change of header, for which the
    // row's layout would have to differ.
    header_ = entry.header;
    set(entry);
  }

  // Takes a changed line in place; false when its header changed and it must be built again.
  bool take(const Entry& entry) {
    if (entry.header != header_)
      return false;
    set(entry);
    return true;
  }

  bool hasHeightForWidth() const override { return true; }
  // The text wraps, so the row's height depends on the width the list gives it; the layout works
  // it out.
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

 private:
  // Lines that are not final yet are drawn muted and turn to the normal text colour once they are.
  void set(const Entry& entry) {
    chat_ui::set_label(text_, qtext(entry.text), sized(this, sizes_.base),
                       qcolour(entry.final ? palette_.text : palette_.text_muted));
    text_->setProperty("final", entry.final);
  }

  theme::Palette palette_;
  TextSizes sizes_;
  std::optional<std::string> header_;
  QLabel* text_;
};

// A paragraph of a saved transcript that is neither speech nor a screenshot.
std::unique_ptr<QWidget> text_row(const Entry& entry, const theme::Palette& palette) {
  auto row = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(row.get());
  column->setContentsMargins(0, kRem * 3 / 4, 0, 0);
  auto* view = new markdown_view::MessageView(row.get());
  view->set_palette(palette);
  view->set_text(entry.text);
  column->addWidget(view);
  return row;
}

}  // namespace

// Derives four sizes from one setting, held between 11 and 20, with no size below 11. A setting of
// 14 gives 14, 13, 12 and 17; a setting of 11 gives 11, 11, 11 and 14.
TextSizes text_sizes(int font_size) {
  const int base = std::clamp(font_size, 11, 20);
  return {base, std::max(base - 1, 11), std::max(base - 2, 11), base + 3};
}

// Answers at once from what is already decoded and otherwise returns null and starts a job. Null
// therefore means either not ready or failed; callers draw without the picture and ask again at
// their next paint.
const QImage* Pictures::get(const std::string& path) {
  if (const auto found = done_.find(path); found != done_.end())
    return found->second ? &*found->second : nullptr;
  // The insertion succeeds just for the first request, so repeated paints don't start a second job
  // for a path that is still being decoded.
  if (pending_.insert(path).second) {
    background::run_job(
        this,
        [path]() -> std::optional<QImage> {
          auto loaded = background::load(path);
          if (!loaded)
            return std::nullopt;
          // Kept for a 170 px box on a screen of up to twice the density.
          const QSize bound(2400, kPictureHeight * 2);
          // Larger pictures are shrunk to fit within 2400 by 340, smaller ones stay as they are.
          // One of 3840 by 2160 is kept at 604 by 340.
          if (loaded->width() > bound.width() || loaded->height() > bound.height())
            return loaded->scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
          return std::move(*loaded);
        },
        [this, path](std::optional<QImage> image) {
          pending_.erase(path);
          // A failed load is stored too, as an empty value, so later requests get null without
          // another attempt. The result is stored before the signal goes out, so the repaint it
          // causes finds it.
          done_[path] = std::move(image);
          emit decoded();
        });
  }
  return nullptr;
}

std::unique_ptr<QWidget> screenshot_card(const std::string& time, const std::string& path,
                                         Pictures& pictures, const theme::Palette& palette,
                                         const TextSizes& sizes,
                                         const std::filesystem::path& meeting_folder) {
  auto card = std::make_unique<QWidget>();
  card->setObjectName(qtext("screenshot " + path));
  auto* outer = new QVBoxLayout(card.get());
  outer->setContentsMargins(0, kRem * 3 / 4, 0, 0);
  auto* frame = new ScreenshotFrame(palette, card.get());
  frame->setToolTip(QStringLiteral("Open screenshot"));
  outer->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  // Leaves 1 px free around the contents, as child widgets paint over their parent and would hide
  // the border.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->addWidget(
      new Picture(path, pictures,
                  qcolour(palette.surfaces[theme::kInspector].opacity(palette.opacity)), frame));
  auto* caption = new QHBoxLayout;
  caption->setContentsMargins(kRem * 3 / 4, kRem * 3 / 8, kRem * 3 / 4, kRem * 3 / 8);
  caption->setSpacing(kRem * 3 / 8);
  caption->addWidget(icon(icons::Icon::camera, 13, palette, frame));
  caption->addWidget(label(QStringLiteral("Screenshot · %1").arg(qtext(time)),
                           sized(frame, sizes.small), qcolour(palette.text_muted), frame));
  caption->addStretch(1);
  column->addLayout(caption);
  // The path is checked against the meeting's folder at the moment of the click, and nothing opens
  // if the check gives no file. Path and folder are captured as copies because the references
  // passed in may not last as long as the card.
  frame->set_command([frame, path, meeting_folder] {
    if (const auto openable = quorvel::meeting::openable_screenshot(path, meeting_folder))
      desktop::opener_for(frame).open_url(
          QUrl::fromLocalFile(qtext(openable->string())).toString().toStdString());
  });
  return card;
}

// Lays out the header, the list and the placeholder once. Texts, fonts and colours that depend on
// the palette or the size setting are applied by `sync`, so the card should be synced before it is
// shown.
TranscriptCard::TranscriptCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("meeting-transcript-card"));
  setMinimumWidth(220);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(40);
  auto* bar = new QHBoxLayout(header);
  bar->setContentsMargins(kRem, 0, kRem, 0);
  bar->setSpacing(kRem / 2);
  bar->addWidget(icon(icons::Icon::microphone, 15, palette_, header));
  title_ = new QLabel(QStringLiteral("Transcript"), header);
  bar->addWidget(title_);
  bar->addStretch(1);
  live_ = new QWidget(header);
  auto* live = new QHBoxLayout(live_);
  live->setContentsMargins(0, 0, 0, 0);
  live->setSpacing(kRem * 3 / 8);
  live->addWidget(new Dot(qcolour(palette_.danger), 6, live_));
  live_label_ = new QLabel(QStringLiteral("Live"), live_);
  live->addWidget(live_label_);
  bar->addWidget(live_);
  column->addWidget(header);

  auto* body = new QWidget(this);
  stack_ = new QStackedLayout(body);
  auto* padded = new QWidget(body);
  auto* padding = new QVBoxLayout(padded);
  padding->setContentsMargins(kRem, kRem * 3 / 4, kRem, kRem);
  // The card itself supplies the rows, and `state_` holds the scroll position and the row heights;
  // both have to outlive the list.
  list_ = new widgets::VirtualList(state_, *this, padded);
  list_->setObjectName(QStringLiteral("meeting-transcript"));
  list_->setFrameShape(QFrame::NoFrame);
  padding->addWidget(list_);
  stack_->addWidget(padded);

  empty_ = new QWidget(body);
  empty_->setObjectName(QStringLiteral("meeting-transcript-empty"));
  auto* empty = new QVBoxLayout(empty_);
  empty->setContentsMargins(0, 0, 0, kRem * 3 / 2);
  empty->setSpacing(kRem / 2);
  empty->addStretch(1);
  auto* mic = icon(icons::Icon::microphone, 24, palette_, empty_);
  empty->addWidget(mic, 0, Qt::AlignHCenter);
  empty_title_ = new QLabel(empty_);
  empty_text_ = new QLabel(empty_);
  for (QLabel* line : {empty_title_, empty_text_})
    empty->addWidget(line, 0, Qt::AlignHCenter);
  auto* me = new QLabel(QStringLiteral("Me · Your microphone"), empty_);
  me->setContentsMargins(0, kRem / 2, 0, 0);
  empty->addWidget(me, 0, Qt::AlignHCenter);
  empty->addWidget(new QLabel(QStringLiteral("Participants · Computer audio"), empty_), 0,
                   Qt::AlignHCenter);
  empty->addStretch(1);
  stack_->addWidget(empty_);
  column->addWidget(body, 1);

  // The viewport is the connection's context, so the connection ends with the list and no repaint
  // is asked of a deleted widget.
  connect(&pictures_, &Pictures::decoded, list_->viewport(),
          [this] { list_->viewport()->update(); });
}

// The members would be destroyed before the base class deletes its child widgets, so the list must
// go here, while the entries, the keys and the state still exist.
TranscriptCard::~TranscriptCard() {
  // The list asks the rows while it goes.
  delete list_;
}

void TranscriptCard::sync(TranscriptView view) {
  // Compared before the new values overwrite the old ones. The base size is enough, as the other
  // three are derived from it.
  const bool restyle =
      !(view.palette == palette_) || text_sizes(view.font_size).base != sizes_.base;
  palette_ = view.palette;
  sizes_ = text_sizes(view.font_size);
  folder_ = std::move(view.folder);

  const QFont small = sized(this, sizes_.small);
  chat_ui::set_label(title_, QStringLiteral("Transcript"),
                     sized(this, sizes_.small, QFont::DemiBold), qcolour(palette_.text_strong));
  chat_ui::set_label(live_label_, QStringLiteral("Live"), small, qcolour(palette_.text_muted));
  live_->setVisible(view.recording);
  for (QWidget* part : {title_->parentWidget(), empty_})
    for (auto* mark : part->findChildren<icons::IconView*>())
      mark->set_color(qcolour(palette_.text_muted));

  // Measured before the new rows change the height: a reader at the end stays there.
  const auto viewport = state_.viewport();
  // With content 1000 px high and a viewport of 300, an offset of 690 leaves 10 px below and
  // counts as the end, while an offset of 600 leaves 100 and the reader's place is kept. An empty
  // list and one not measured yet count as being at the end.
  const bool near_end =
      state_.following() || state_.row_count() == 0 || !viewport ||
      state_.content_height() - (state_.scroll_offset() + viewport->height) <= kNearEnd;

  // A new palette or size builds every row again, under keys never used before.
  if (restyle) {
    // Entries, keys and list rows are emptied together. The key counter goes on counting, which is
    // why the list can't take the new rows for old ones.
    entries_.clear();
    ids_.clear();
    state_.splice(0, state_.row_count(), 0);
  }
  // The result names the first entry that differs and holds the old entries from there on; those
  // before it keep their keys and widgets untouched.
  auto change = entries_.update(std::move(view.rows));
  const auto& next = entries_.entries();
  const std::size_t first = change.first;
  const auto& dropped = change.dropped;
  // A row drawn again under the key it had keeps its widget, which takes the new text in place.
  std::unordered_map<std::string_view, std::uint64_t> gone;
  // The old keys have to be read before `ids_` is cut below. The map's views point into `change`,
  // which lives until the end of the sync.
  for (std::size_t i = 0; i < dropped.size(); ++i)
    gone.emplace(dropped[i].key, ids_[first + i]);
  ids_.resize(first);
  for (std::size_t at = first; at < next.size(); ++at) {
    // An entry whose key was there before gets its old id back, even at another position; a new
    // one gets the next number.
    const auto found = gone.find(next[at].key);
    ids_.push_back(found != gone.end() ? found->second : next_key_++);
  }
  // Rows at the end that are drawn as before keep their measured heights.
  std::size_t same = 0;
  // Counts equal entries from the end backwards. If the old rows B, C become X, C from index 1 on,
  // C matches and the splice replaces one row by one at index 1, so C isn't measured again.
  while (same < dropped.size() && first + same < next.size() &&
         dropped[dropped.size() - 1 - same].key == next[next.size() - 1 - same].key &&
         dropped[dropped.size() - 1 - same].hash == next[next.size() - 1 - same].hash)
    ++same;
  state_.splice(first, dropped.size() - same, next.size() - first - same);

  const bool empty = next.empty();
  chat_ui::set_label(
      empty_title_,
      view.listening ? QStringLiteral("Listening…") : QStringLiteral("Ready when you are"),
      sized(this, sizes_.small, QFont::Medium), qcolour(palette_.text_strong));
  chat_ui::set_label(empty_text_,
                     view.listening
                         ? QStringLiteral("Words appear here as people speak.")
                         : QStringLiteral("Start recording to see the conversation here."),
                     small, qcolour(palette_.text_muted));
  // The list's parent is the padded page that was added to the stack; the list itself isn't one of
  // its pages.
  stack_->setCurrentWidget(empty ? empty_ : list_->parentWidget());
  // Done after the splice, so that the end scrolled to includes the new rows.
  if (near_end && !empty) {
    state_.set_follow_tail(true);
    state_.scroll_to_end();
  }
  list_->refresh();
  // The card's own paint is its frame, which only a new palette changes.
  if (restyle)
    QWidget::update();
}

void TranscriptCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(border(palette_), 1));
  painter.setBrush(qcolour(palette_.background.opacity(palette_.opacity)));
  painter.drawRoundedRect(box, 12, 12);
  // The header is 40 px high and starts below the 1 px margin, so this line falls on its last
  // pixel row.
  painter.drawLine(QPointF(1, 40.5), QPointF(width() - 1, 40.5));
}

// Returns a row without a parent, which the caller owns. Text entries leave the switch and are
// built by the last line.
std::unique_ptr<QWidget> transcript_row(const Entry& entry, Pictures& pictures,
                                        const theme::Palette& palette, const TextSizes& sizes,
                                        const std::filesystem::path& meeting_folder) {
  switch (entry.kind) {
    case Entry::Kind::Speech:
      return std::make_unique<SpeechRow>(entry, palette, sizes, nullptr);
    case Entry::Kind::Screenshot:
      return screenshot_card(entry.time, entry.text, pictures, palette, sizes, meeting_folder);
    case Entry::Kind::Text:
      break;
  }
  return text_row(entry, palette);
}

// `row` is used unchecked and must lie within the present entries. The row is built with the
// palette, sizes and folder of the last sync.
std::unique_ptr<QWidget> TranscriptCard::build(std::size_t row) {
  return transcript_row(entries_.entries()[row], pictures_, palette_, sizes_, folder_);
}

// Returns the id that `sync` gave the row and not its position, so the list can recognise a row
// that has moved.
std::optional<std::uint64_t> TranscriptCard::key(std::size_t row) const {
  return ids_[row];
}

// Returning false means that the widget can't take the change and the row has to be built anew.
// That goes for screenshots, text paragraphs, a speech line whose header changed and a widget that
// isn't a speech row.
bool TranscriptCard::update(std::size_t row, QWidget& widget) {
  const Entry& entry = entries_.entries()[row];
  if (entry.kind != Entry::Kind::Speech)
    return false;
  auto* speech = dynamic_cast<SpeechRow*>(&widget);
  return speech && speech->take(entry);
}

}  // namespace quorvel::app::meeting
