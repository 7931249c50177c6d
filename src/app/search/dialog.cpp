/*
 * Shows the search overlay: a dimmed backdrop over the layer with a centred panel holding the
 * query field, the scrolling results and a footer. The state lives in finder_; SearchDialog::sync
 * reads it, hides the dialog when there is no search, and otherwise brings the field, colours,
 * rows, texts and scroll position up to date, in that order. Rows come from a pool filled by
 * sync_rows, and each ResultRow reports whether it changed, so that unchanged rows are neither
 * repainted nor given a new command. A click on a row goes out through neighbours_, while a press
 * on the backdrop goes to finder_.
 */
#include "app/search/dialog.h"

#include <algorithm>
#include <optional>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/search/neighbours.h"
#include "app/search/search.h"
#include "base/utf8.h"
#include "preferences/preferences.h"
#include "ui/glass/glass.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::app::search {

namespace {

using widgets::qcolor;

constexpr int kTop = 90;
constexpr int kMaxWidth = 640;
constexpr int kMaxHeight = 500;

// Copies the widget's own font and changes only size and weight, so the family is kept. px must be
// above zero, as Qt refuses other pixel sizes.
QFont pixels(const QWidget* widget, int px, int weight = QFont::Normal) {
  QFont font = widget->font();
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// Passes the length along, so the text is not cut at an embedded null byte.
QString qtext(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// One result: the title on one line cut with an ellipsis and the hint beside it, or under it for
// a message hit; the selected row on the selection fill.
class ResultRow final : public widgets::Control {
 public:
  explicit ResultRow(QWidget* parent) : widgets::Control(parent) {
    setCursor(Qt::PointingHandCursor);
    // The row itself takes no focus from a click or Tab; which row is selected comes in through
    // show_item.
    setFocusPolicy(Qt::NoFocus);
  }

  // False when nothing it shows changed.
  bool show_item(const SearchItem& item, bool selected, int size, const theme::Palette& palette) {
    const bool stacked = item.command.is<Command::OpenSearchHit>();
    // This test must come before any member is overwritten. On the first call item_ is empty and
    // so differs from the item, which means a new row always gets past it.
    if (item_ == item && selected == selected_ && size == size_ && palette == palette_in_use())
      return false;
    if (!item_ || item.title != item_->title) {
      setAccessibleName(qtext(item.title));
      title_text_ = qtext(item.title);
    }
    if (!item_ || item.hint != item_->hint)
      hint_text_ = qtext(item.hint);
    item_ = item;
    selected_ = selected;
    stacked_ = stacked;
    // The fonts must be rebuilt before the heights are measured below, or the row would keep the
    // height of the old size.
    if (size != size_ || palette != palette_in_use()) {
      size_ = size;
      title_font_ = pixels(this, size);
      hint_font_ = pixels(this, std::max(size - 1, 11));
      set_palette(palette);
    }
    const int line = QFontMetrics(title_font_).height();
    const int hint = QFontMetrics(hint_font_).height();
    // With font heights of 18 and 16, a stacked row is 18 + 16 + 14 = 48 pixels high and a
    // single-line row 18 + 12 = 30. The height is fixed, so the list layout cannot stretch or
    // squeeze it.
    setFixedHeight(stacked_ ? line + hint + 14 : line + 12);
    update();
    return true;
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& palette = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(6, 1, -6, -1);
    // Selection wins over hover here: a row that is both gets the selection fill.
    if (selected_ || hovered()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(
          qcolor(selected_ ? widgets::row_focus_fill(palette) : widgets::row_hover_fill(palette)));
      painter.drawRoundedRect(box, 6, 6);
    }
    const QRect inner = box.toRect().adjusted(10, 6, -10, -6);
    const QFontMetrics title(title_font_);
    const QFontMetrics hint(hint_font_);
    if (stacked_) {
      painter.setFont(title_font_);
      painter.setPen(qcolor(palette.text));
      painter.drawText(QRect(inner.left(), inner.top(), inner.width(), title.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       title.elidedText(title_text_, Qt::ElideRight, inner.width()));
      painter.setFont(hint_font_);
      painter.setPen(qcolor(palette.text_secondary));
      painter.drawText(
          QRect(inner.left(), inner.top() + title.height() + 2, inner.width(), hint.height()),
          Qt::AlignLeft | Qt::AlignVCenter,
          hint.elidedText(hint_text_, Qt::ElideRight, inner.width()));
      return;
    }
    // The hint is measured first and may take up to half the inner width; the title gets the rest.
    // In a row 640 wide, inner is 608, so a long hint gets 304 and the title 608 - 304 - 12 = 292.
    // Without a hint the gap goes too, and the title has all 608.
    const int hint_width =
        hint_text_.isEmpty() ? 0 : std::min(hint.horizontalAdvance(hint_text_), inner.width() / 2);
    painter.setFont(hint_font_);
    painter.setPen(qcolor(palette.text_secondary));
    // Cut on the left, unlike the title, so the end of a long hint stays readable.
    painter.drawText(QRect(inner.right() - hint_width, inner.top(), hint_width, inner.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     hint.elidedText(hint_text_, Qt::ElideLeft, hint_width));
    painter.setFont(title_font_);
    painter.setPen(qcolor(palette.text));
    const int title_width = inner.width() - hint_width - (hint_width ? 12 : 0);
    painter.drawText(QRect(inner.left(), inner.top(), title_width, inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     title.elidedText(title_text_, Qt::ElideRight, title_width));
  }

 private:
  // The item last shown, kept to detect changes; empty until the first show_item.
  std::optional<SearchItem> item_;
  QString title_text_;
  QString hint_text_;
  QFont title_font_;
  QFont hint_font_;
  bool selected_ = false;
  bool stacked_ = false;
  // Zero lies outside the 11 to 20 that sync passes down, so the first show_item always builds the
  // fonts.
  int size_ = 0;
};

// layer must not be null, as its rectangle is read at once. The dialog starts hidden and has no
// query field until sync finds a search.
SearchDialog::SearchDialog(Finder& finder, Neighbours& neighbours, QWidget* layer)
    : QWidget(layer), finder_(finder), neighbours_(neighbours) {
  setObjectName(QStringLiteral("modal-backdrop"));
  setGeometry(layer->rect());
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("search-dialog"));
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  query_row_ = new QWidget(panel_);
  query_row_->setObjectName(QStringLiteral("search-query"));
  auto* query = new QVBoxLayout(query_row_);
  query->setContentsMargins(12, 12, 12, 12);
  column->addWidget(query_row_);

  results_ = new QScrollArea(panel_);
  results_->setObjectName(QStringLiteral("search-results"));
  results_->setFrameShape(QFrame::NoFrame);
  results_->setWidgetResizable(true);
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  results_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  list_layout_ = new QVBoxLayout(list_);
  list_layout_->setContentsMargins(0, 4, 0, 4);
  list_layout_->setSpacing(0);
  empty_ = new QLabel(list_);
  empty_->setObjectName(QStringLiteral("search-empty"));
  empty_->setContentsMargins(16, 16, 16, 16);
  // The empty text and the stretch stay the last two entries of this layout; sync_rows relies on
  // that when it inserts rows by index ahead of them.
  list_layout_->addWidget(empty_);
  list_layout_->addStretch(1);
  // list_ was made without a parent; the scroll area takes ownership of it here.
  results_->setWidget(list_);
  column->addWidget(results_, 1);

  footer_ = new QLabel(panel_);
  footer_->setObjectName(QStringLiteral("search-footer"));
  footer_->setContentsMargins(16, 8, 16, 8);
  column->addWidget(footer_);
  hide();
}

// In a dialog of 1000 by 600 the panel is 640 wide, since 72 % would be 720, and 480 high, which
// is 80 %. Its left edge is then at (1000 - 640) / 2 = 180.
void SearchDialog::place_panel() {
  const int width = std::min(kMaxWidth, static_cast<int>(this->width() * 0.72));
  const int height = std::min(kMaxHeight, static_cast<int>(this->height() * 0.8));
  panel_->setGeometry((this->width() - width) / 2, kTop, width, height);
}

void SearchDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_panel();
}

void SearchDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The themes give no backdrop colour of their own: black, at 30 %.
  painter.fillRect(rect(), QColor(0, 0, 0, 77));
}

// Presses that the panel's children ignore travel up to this widget, so those inside the panel
// must be sorted out here or they would close the dialog.
void SearchDialog::mousePressEvent(QMouseEvent* event) {
  if (panel_->geometry().contains(event->position().toPoint()))
    return;
  finder_.dismiss();
}

void SearchDialog::sync(const theme::Palette& palette) {
  const std::optional<Search>& search = finder_.search();
  if (!search) {
    hide();
    return;
  }
  // Follows the layer's current size; a change of size leads to resizeEvent, which places the
  // panel again.
  if (parentWidget() && geometry() != parentWidget()->rect())
    setGeometry(parentWidget()->rect());
  // Must be worked out before palette_ is overwritten on the next line. sync_rows reads palette_,
  // so that assignment in turn has to come before the rows are updated.
  const bool restyle = palette != palette_;
  palette_ = palette;
  const int size = std::clamp<int>(finder_.font_size(), 11, 20);
  const int small = std::max(size - 2, 11);

  // A new dialog brings a new query field; the old view goes once its events are over.
  if (!field_ || field_->model() != search->field) {
    if (field_) {
      field_->hide();
      // The old field lives until control returns to the event loop; without its name, a lookup of
      // "search-field" finds the new one only.
      field_->setObjectName(QString());
      field_->deleteLater();
    }
    field_ = new text_field::FieldWidget(search->field, query_row_);
    field_->setObjectName(QStringLiteral("search-field"));
    query_row_->layout()->addWidget(field_);
    field_->set_palette(palette);
    field_->set_font_size(static_cast<float>(size));
    finder_.set_search_query(field_);
    // The dialog is shown only on this path, so reopening it after a hide depends on the new
    // search having a different field object.
    show();
    place_panel();
    field_->setFocus(Qt::OtherFocusReason);
  } else if (restyle) {
    field_->set_palette(palette);
  }
  // Catches a font size that changes while the same field stays in use; a field made just above
  // already has the right size.
  if (field_->font_size() != static_cast<float>(size))
    field_->set_font_size(static_cast<float>(size));
  panel_->setAccessibleName(search->chat ? QStringLiteral("Find in this chat")
                                         : QStringLiteral("Search chats, tabs and commands"));
  if (restyle) {
    glass::on_glass(neighbours_.surfaces(palette), panel_, 8, window());
    glass::set_shadow(panel_, glass::Shadow{theme::rgba(0x00000040), QPointF(0, 16), 40});
    update();
  }

  const std::vector<SearchItem> items = finder_.search_items();
  sync_rows(items, search->selected, size);

  const QColor muted = qcolor(palette.text_muted);
  QString empty;
  // The order decides the text: a blank query asks for input even if a job is running, and "No
  // matches found." appears only when there is a query and no job. With items present the text
  // stays empty and the label is hidden.
  if (items.empty()) {
    if (utf8::trim(search->field->text()).empty())
      empty = QStringLiteral("Type to find a message.");
    else if (search->messages.job)
      empty = QStringLiteral("Searching messages\u2026");
    else
      empty = QStringLiteral("No matches found.");
  }
  if (empty_->text() != empty)
    empty_->setText(empty);
  empty_->setVisible(!empty.isEmpty());
  const QString footer =
      search->messages.more
          ? QStringLiteral("First 100 matching messages \u00b7 Type more to narrow your search")
          : QStringLiteral("\u2191 \u2193 Navigate     \u21b5 Open     Esc Close");
  if (footer_->text() != footer)
    footer_->setText(footer);
  if (restyle || footer_->font().pixelSize() != small) {
    QPalette colours = footer_->palette();
    colours.setColor(QPalette::WindowText, muted);
    footer_->setPalette(colours);
    footer_->setFont(pixels(this, small));
    empty_->setPalette(colours);
    empty_->setFont(pixels(this, size));
  }

  if (finder_.take_scroll_request() && search->selected < rows_.size() && !items.empty()) {
    // The list takes its new height now, so that the row's place is known.
    list_layout_->activate();
    // Without this the list would keep its old height until the layout runs later, and the scroll
    // below would aim at a stale place. It is at least as high as the viewport: a hint of 200 in a
    // viewport of 400 gives 400, a hint of 900 stays 900.
    list_->resize(results_->viewport()->width(),
                  std::max(list_->sizeHint().height(), results_->viewport()->height()));
    // Leaves 4 pixels free above or below the row.
    results_->ensureWidgetVisible(rows_[search->selected], 0, 4);
  }
  raise();
}

void SearchDialog::sync_rows(const std::vector<SearchItem>& items, std::size_t selected, int size) {
  const int small = std::max(size - 2, 11);
  // The pool only grows. Each entry has a heading and a row side by side in the layout, so entry 3
  // sits at positions 6 and 7, and headings_ and rows_ always share an index.
  while (rows_.size() < items.size()) {
    const std::size_t at = rows_.size();
    auto* heading = new QLabel(list_);
    heading->setObjectName(QStringLiteral("search-section-%1").arg(at));
    heading->setContentsMargins(16, 8, 16, 4);
    auto* row = new ResultRow(list_);
    row->setObjectName(QStringLiteral("search-result-%1").arg(at));
    // Before the empty text and the stretch.
    list_layout_->insertWidget(static_cast<int>(2 * at), heading);
    list_layout_->insertWidget(static_cast<int>(2 * at + 1), row);
    headings_.push_back(heading);
    rows_.push_back(row);
  }
  const char* previous = "";
  for (std::size_t at = 0; at < rows_.size(); ++at) {
    ResultRow* row = rows_[at];
    QLabel* heading = headings_[at];
    // Surplus entries are hidden, not deleted, which keeps the layout positions of the pairs valid
    // for later inserts.
    if (at >= items.size()) {
      row->setVisible(false);
      heading->setVisible(false);
      continue;
    }
    const SearchItem& item = items[at];
    // Compares the characters, not the pointers, and only with the item before, so a section that
    // returns after another one gets its heading again.
    const bool titled = std::string_view(item.section) != previous;
    previous = item.section;
    if (titled) {
      const QString section = QString::fromUtf8(item.section);
      if (heading->text() != section)
        heading->setText(section);
      // The label's own font and colour serve as the record of what was last applied, so a heading
      // that was hidden during a theme change catches up when it is next used.
      if (heading->font().pixelSize() != small ||
          heading->palette().color(QPalette::WindowText) != qcolor(palette_.text_secondary)) {
        QPalette colours = heading->palette();
        colours.setColor(QPalette::WindowText, qcolor(palette_.text_secondary));
        heading->setPalette(colours);
        heading->setFont(pixels(this, small, QFont::Medium));
      }
    }
    heading->setVisible(titled);
    // The command is replaced only when show_item reports a change, so a difference in command has
    // to count in SearchItem's comparison. The lambda holds its own copy because items is gone
    // after sync, and a plain pointer to neighbours_, which must outlive the rows.
    if (row->show_item(item, at == selected, size, palette_))
      row->set_command(
          [neighbours = &neighbours_, command = item.command] { neighbours->execute(command); });
    row->setVisible(true);
  }
}

}  // namespace quorvel::app::search
