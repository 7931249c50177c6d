#include "ui/chat/history.h"

#include <algorithm>

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>

#include "base/siphash.h"
#include "chat/turns.h"
#include "ui/chat/look.h"
#include "ui/chat/question_card.h"
#include "ui/chat/turn_navigator.h"
#include "ui/markdown/message_view.h"
#include "ui/markdown/selection_owner.h"
#include "ui/widgets/control.h"

namespace quorvel::chat_ui {

namespace {

constexpr int kSide = 20;  // 1.25 rem
constexpr int kRem = 16;
constexpr int kNavigatorSide = 36;  // the rows' right padding beside the turn navigator

// "Continued with Claude · 5 Mar · 3:07 PM" between two rules, with the provider's mark.
class SwitchDivider final : public QWidget {
 public:
  SwitchDivider(const Row& row, const theme::Palette& palette, int size, QWidget* parent)
      : QWidget(parent), rule_(qcolour(palette.text_faint.opacity(0.3f))) {
    setObjectName(QString::fromStdString(row.key));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addStretch(1);
    auto* mark = new QLabel(this);
    mark->setPixmap(
        provider_mark_at(row.provider, qcolour(palette.text_secondary), 16, devicePixelRatioF()));
    line->addWidget(mark);
    label_ = new QLabel(this);
    set_label(label_, QString::fromStdString(row.text), sized(this, std::max(size - 2, 11)),
              qcolour(palette.text_secondary));
    line->addWidget(label_);
    line->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int middle = height() / 2;
    const QRect text = label_->geometry();
    const int left = text.left() - 8 - 16 - 8;
    painter.fillRect(QRect(0, middle, std::max(0, left), 1), rule_);
    painter.fillRect(QRect(text.right() + 8, middle, std::max(0, width() - text.right() - 8), 1),
                     rule_);
  }

 private:
  QColor rule_;
  QLabel* label_;
};

// "Load earlier messages", centred; a click asks for the previous page.
class EarlierRow final : public widgets::Control {
 public:
  EarlierRow(const Row& row, const theme::Palette& palette, int size,
             const std::function<void()>& load, QWidget* parent)
      : widgets::Control(parent) {
    setObjectName(QStringLiteral("earlier-messages"));
    setAccessibleName(QString::fromStdString(row.text));
    // One page at a time: the row is pressed again once the page is in.
    set_active_enabled(!row.disabled);
    setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 8, 0, 8);
    auto* label = new QLabel(this);
    set_label(label, QString::fromStdString(row.text), sized(this, std::max(size - 1, 11)),
              qcolour(palette.text_muted));
    line->addWidget(label, 0, Qt::AlignHCenter);
    if (load)
      set_command(load);
  }
};

// A row's widget with the row and the look it was built from.
class RowFrame final : public QWidget {
 public:
  struct Look {
    theme::Palette palette;
    int size = 0;
    agent::Provider provider = agent::Provider::Codex;
    bool navigating = false;
    bool operator==(const Look&) const = default;
  };
  RowFrame(std::shared_ptr<const Row> row, Look look) : row_(std::move(row)), look_(look) {}
  const std::shared_ptr<const Row>& row() const { return row_; }
  const Look& look() const { return look_; }
  QWidget* content() const { return content_; }
  void set_content(QWidget* content) { content_ = content; }
  void set_row(std::shared_ptr<const Row> row) { row_ = std::move(row); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The message the search revealed stands out behind its content.
    if (!row_->highlight || !content_)
      return;
    QPainter painter(this);
    QColor fill = qcolour(look_.palette.accent);
    fill.setAlphaF(0.12f);
    rounded(painter, QRectF(content_->geometry()).adjusted(-8, -6, 8, 6), 8, fill);
  }

 private:
  std::shared_ptr<const Row> row_;
  Look look_;
  QWidget* content_ = nullptr;
};

// A row's first item id; a row made without it takes it from its key ("message-<id>").
std::string item_of(const Row& row) {
  if (!row.item.empty())
    return row.item;
  return row.key.rfind("message-", 0) == 0 ? row.key.substr(8) : row.key;
}

std::uint64_t row_hash(const Row& row) {
  base::SipHash13 hash;
  hash.write_text(row.key);
  hash.write_u8(row.user);
  hash.write_u8(row.markdown);
  hash.write_text(row.text);
  hash.write_text(row.meta);
  hash.write_u8(row.open);
  hash.write_u8(row.disabled);
  for (const std::string& line : row.lines)
    hash.write_text(line);
  hash.write_text(row.item);
  hash.write_u8(row.command);
  hash.write_text(row.output);
  hash.write_text(row.copy);
  hash.write_text(row.status);
  hash.write_text(row.warning);
  hash.write_u8(static_cast<std::uint8_t>(row.run));
  hash.write_u8(row.show_terminal);
  hash.write_u8(row.editable);
  hash.write_u64(row.outputs);
  hash.write_u8(row.highlight);
  hash.write_u64(static_cast<std::uint64_t>(row.dim * 100));
  hash.write_u64(static_cast<std::uint64_t>(row.width));
  hash.write_text(row.time.value_or(""));
  hash.write_text(row.initials);
  for (const auto& image : row.images)
    hash.write_text(image.string());
  for (const Step& step : row.steps) {
    hash.write_text(step.id);
    hash.write_u8(step.open);
    hash.write_text(step.text);
  }
  return hash.finish();
}

}  // namespace

HistoryView::HistoryView(std::uint64_t chat, QWidget* parent) : QWidget(parent), chat_(chat) {
  setObjectName(element_id("chat-history", chat));
  list_ = new widgets::VirtualList(state_, *this, this);
  list_->setAutoFillBackground(false);
  selection_ = new markdown_view::SelectionOwner(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list_);
  navigator_ = new TurnNavigator(state_, this);
  navigator_->hide();
  navigator_->set_jump([this](std::size_t row) {
    scroll_to_row(row);
    navigator_->update();
  });
  // The highlight follows the reader's scrolling without a new sync.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, navigator_,
          [this] { navigator_->update(); });
  // A new chat opens at its end.
  state_.set_follow_tail(true);
  tail_box_ = new QWidget(this);
  tail_box_->setObjectName(QStringLiteral("tail-box"));
  tail_layout_ = new QVBoxLayout(tail_box_);
  tail_layout_->setContentsMargins(0, 0, 0, 0);
  tail_layout_->setSpacing(8);
  tail_box_->hide();
  tail_box_->installEventFilter(this);
}

HistoryView::~HistoryView() {
  // The rows go first, while the view can still take the tail's box back.
  delete list_;
}

void HistoryView::keep(QWidget* widget) {
  widget->hide();
  widget->setParent(this);
}

void HistoryView::embed(QWidget* card, std::optional<std::string> item) {
  if (card == embedded_card_ && item == embedded_in_)
    return;
  if (embedded_card_ && !card)
    keep(embedded_card_);
  embedded_card_ = card;
  embedded_in_ = std::move(item);
  if (!card)
    return;
  keep(card);
  place_embedded(list_->viewport());
}

void HistoryView::place_embedded(QWidget* row) {
  if (!embedded_card_ || !embedded_in_)
    return;
  const QString name =
      QStringLiteral("message-%1-question").arg(QString::fromStdString(*embedded_in_));
  if (auto* slot = row->findChild<Holder*>(name))
    slot->hold(embedded_card_, this);
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
  // Something in the tail came, went or changed size: the tail is measured again.
  if (watched == tail_box_ && event->type() == QEvent::LayoutRequest && !remeasuring_tail_) {
    remeasuring_tail_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          remeasuring_tail_ = false;
          if (state_.row_count() > 0) {
            state_.remeasure_in_place(state_.row_count() - 1);
            list_->refresh();
          }
        },
        Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void HistoryView::sync(const ColumnState& state) {
  avatar_ = state.avatar;
  if (state.history) {
    if (state.history != shown_)
      apply(state, state.history);
    return;
  }
  const bool restyle =
      !synced_ || state.palette != palette_ || state.size != size_ || state.provider != provider_;
  const std::size_t shown = shown_rows();
  // A state's rows become a snapshot of their own; a row equal to the one shown at its place
  // is taken over with its hash, which is cheaper than hashing every row of a long chat.
  auto next = std::make_shared<HistoryRows>();
  next->rows.reserve(state.rows.size());
  bool same = state.rows.size() == shown;
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    const Row& row = state.rows[i];
    if (i < shown && *shown_->rows[i] == row) {
      next->rows.push_back(shown_->rows[i]);
      continue;
    }
    same = false;
    auto made = std::make_shared<Row>(row);
    if (!made->hash)
      made->hash = row_hash(row);
    next->rows.push_back(std::move(made));
  }
  if (same && !restyle)
    return;
  next->key_rows();
  next->remeasure = restyle && synced_;
  apply(state, std::move(next));
}

void HistoryView::apply(const ColumnState& state, std::shared_ptr<const HistoryRows> rows) {
  const HistoryRows& next = *rows;
  const bool at_end = quorvel::chat::at_history_end(state_);
  synced_ = true;
  palette_ = state.palette;
  found_ = state.found;
  size_ = state.size;
  provider_ = state.provider;
  // The thumb of the terminal's scrollback, so that both views of a session scroll alike.
  list_->set_bar_colour(qcolour(palette_.text_secondary.opacity(0.5f)));
  // The rows shown so far stay alive until the list has taken the new ones.
  const std::shared_ptr<const HistoryRows> before = std::move(shown_);
  const std::span<const quorvel::chat::RowKey> old =
      before ? std::span<const quorvel::chat::RowKey>(before->keys) : tail_only_;
  shown_ = std::move(rows);
  // The list starts with nothing, not even the tail.
  quorvel::chat::apply_history_rows(
      state_, state_.row_count() == 0 ? std::span<const quorvel::chat::RowKey>() : old, next.keys,
      [this](std::size_t row) { return update_in_place(row); });
  move_first(old, next.keys);
  std::size_t same_rows = 0;
  if (before && turns_palette_ == palette_) {
    const std::size_t shorter = std::min(before->rows.size(), next.rows.size());
    while (same_rows < shorter && before->rows[same_rows] == next.rows[same_rows])
      ++same_rows;
  }
  const bool navigated = navigating_;
  sync_turns(same_rows);
  // The navigator takes the right edge: every row is narrower, or wider again.
  if (navigated != navigating_)
    state_.remeasure_all();
  // The tail keeps its widget, with the question card and its focus, and is only measured
  // again: everything it shows is in the signature, which changed.
  if (state_.row_count() > 0)
    state_.remeasure_in_place(state_.row_count() - 1);
  if (next.remeasure)
    state_.remeasure_all();
  if (next.reveal && *next.reveal < state_.row_count()) {
    state_.pause_following();
    state_.scroll_to({*next.reveal, 0});
  } else if (at_end) {
    state_.set_follow_tail(true);
  }
  list_->refresh();
}

void HistoryView::move_first(std::span<const quorvel::chat::RowKey> old,
                             std::span<const quorvel::chat::RowKey> now) {
  // Rows put above the first one: it keeps its widget, without the first row's room above.
  if (old.empty() || now.size() <= old.size())
    return;
  const std::size_t moved = now.size() - old.size();
  if (now[moved].key != old.front().key)
    return;
  if (QWidget* widget = list_->row_widget(moved))
    widget->layout()->setContentsMargins(padding(moved));
  state_.remeasure_in_place(moved);
}

void HistoryView::sync_turns(std::size_t same_rows) {
  // A streamed delta keeps every prompt's row: the navigator stays as it is. The prompts among
  // the rows both snapshots share are known without looking at those rows.
  std::vector<std::pair<std::size_t, const Row*>> prompts;
  prompts.reserve(turn_rows_.size() + 1);
  for (const auto& prompt : turn_rows_) {
    if (prompt.first >= same_rows)
      break;
    prompts.push_back(prompt);
  }
  for (std::size_t i = std::min(same_rows, shown_rows()); i < shown_rows(); ++i) {
    const Row& row = shown(i);
    if (row.kind == Row::Kind::Message && row.user && !row.command)
      prompts.emplace_back(i, &row);
  }
  const bool same = turns_palette_ == palette_ && prompts == turn_rows_;
  turn_rows_ = std::move(prompts);
  turns_palette_ = palette_;
  if (same)
    return;
  std::vector<TurnNavigator::Turn> turns;
  for (std::size_t i = 0; i < shown_rows(); ++i) {
    const Row& row = shown(i);
    if (row.kind == Row::Kind::Message && row.user && !row.command)
      turns.push_back({i, item_of(row), row.text});
  }
  navigating_ = quorvel::chat::shows_turn_navigator(turns.size());
  navigator_->setVisible(navigating_);
  navigator_->sync(navigating_ ? std::move(turns) : std::vector<TurnNavigator::Turn>{}, palette_);
  if (navigating_)
    navigator_->raise();
  else
    navigator_->preview()->hide();
}

void HistoryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  navigator_->setGeometry(width() - TurnNavigator::kRight - TurnNavigator::kWidth, 0,
                          TurnNavigator::kWidth, height());
}

void HistoryView::fold(const std::string& item, bool unfolded) {
  if (unfolded)
    unfolded_.insert(item);
  else
    unfolded_.erase(item);
  // The card that asked is still running its click: its row is built again afterwards.
  QMetaObject::invokeMethod(
      this,
      [this, item] {
        for (std::size_t r = 0; r < shown_rows() && r < state_.row_count(); ++r) {
          if (shown(r).kind == Row::Kind::Message && item_of(shown(r)) == item) {
            state_.remeasure(r, r + 1);
            list_->refresh();
            return;
          }
        }
      },
      Qt::QueuedConnection);
}

void HistoryView::scroll_to_bottom() {
  state_.set_follow_tail(true);
  state_.scroll_to_end();
  list_->refresh();
}

void HistoryView::scroll_to_row(std::size_t row) {
  state_.pause_following();
  state_.scroll_to({row, 0});
  list_->refresh();
}

QMargins HistoryView::padding(std::size_t row) const {
  const int top = row == 0 ? kRem : 0;
  const int right = navigating_ ? kNavigatorSide : kSide;
  if (row >= shown_rows())
    return {kSide, top, right, kRem};
  const Row& at = shown(row);
  const bool earlier = at.kind == Row::Kind::Earlier;
  const int below = earlier ? 0 : at.followed_by_activity && !at.earlier ? 4 : 20;
  return {kSide, top, right, below};
}

bool HistoryView::update_in_place(std::size_t row) {
  auto* frame = dynamic_cast<RowFrame*>(list_->row_widget(row));
  if (!frame || row >= shown_rows() ||
      frame->look() != RowFrame::Look{palette_, size_, provider_, navigating_})
    return false;
  std::shared_ptr<const Row> now = shown_->rows[row];
  if (!frame->content() || !update_history_row(*frame->content(), *frame->row(), *now))
    return false;
  frame->set_row(std::move(now));
  return true;
}

std::unique_ptr<QWidget> HistoryView::build(std::size_t row) {
  const bool tail = row >= shown_rows();
  if (tail) {
    auto holder = std::make_unique<Holder>(QStringLiteral("tail"));
    holder->layout()->setContentsMargins(padding(row));
    holder->hold(tail_box_, this);
    return holder;
  }
  std::unique_ptr<QWidget> wrapper = std::make_unique<RowFrame>(
      shown_->rows[row], RowFrame::Look{palette_, size_, provider_, navigating_});
  auto* box = new QVBoxLayout(wrapper.get());
  box->setContentsMargins(padding(row));
  box->setSpacing(0);
  const Row& shown = this->shown(row);
  wrapper->setObjectName(QStringLiteral("row-") + QString::fromStdString(shown.key));
  auto* frame = static_cast<RowFrame*>(wrapper.get());
  switch (shown.kind) {
    case Row::Kind::Message:
    case Row::Kind::Activity: {
      RowLook look{.chat = chat_,
                   .palette = palette_,
                   .size = size_,
                   .provider = shown.earlier ? shown.provider : provider_,
                   .selection = selection_,
                   .unfolded = false,
                   .found = shown.highlight ? found_ : nullptr,
                   .avatar = avatar_ ? &*avatar_ : nullptr};
      RowActions actions = row_actions_;
      if (!actions.run)
        actions.run = run_;
      if (!actions.toggle)
        actions.toggle = on_toggle_;
      actions.fold = [this](const std::string& item, bool on) { fold(item, on); };
      if (shown.item.empty()) {
        Row named = shown;
        named.item = item_of(shown);
        look.unfolded = unfolded_.contains(named.item);
        frame->set_content(history_row(named, look, actions, wrapper.get()));
      } else {
        look.unfolded = unfolded_.contains(shown.item);
        frame->set_content(history_row(shown, look, actions, wrapper.get()));
      }
      box->addWidget(frame->content());
      if (shown.embeds)
        place_embedded(wrapper.get());
      break;
    }
    case Row::Kind::Switch:
      box->addWidget(new SwitchDivider(shown, palette_, size_, wrapper.get()));
      break;
    case Row::Kind::Earlier:
      box->addWidget(new EarlierRow(shown, palette_, size_, on_earlier_, wrapper.get()));
      break;
  }
  return wrapper;
}

}  // namespace quorvel::chat_ui
