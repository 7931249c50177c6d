#include "ui/chat/history.h"

#include <algorithm>

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

#include "base/siphash.h"
#include "ui/chat/look.h"
#include "ui/chat/question_card.h"
#include "ui/markdown/message_view.h"
#include "ui/widgets/control.h"

namespace quorvel::chat_ui {

namespace {

constexpr int kSide = 20;  // 1.25 rem
constexpr int kRem = 16;

// One history item: a user message as a bubble of plain text, an agent message through the
// Markdown view, anything else as a muted line.
class ItemRow final : public QWidget {
 public:
  ItemRow(const Row& row, const theme::Palette& palette, int size, agent::Provider provider,
          const std::function<void(const std::string&)>& run, QWidget* parent)
      : QWidget(parent), user_(row.user) {
    setObjectName(QString::fromStdString(row.key));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(user_ ? 48 : 0, 0, 0, 0);
    line->setSpacing(8);
    const QColor text = qcolour(palette.text);
    if (row.markdown) {
      auto* mark = new QLabel(this);
      mark->setFixedSize(18, 18);
      mark->setAlignment(Qt::AlignCenter);
      mark->setPixmap(
          provider_mark_at(provider, qcolour(palette.text_muted), 16, devicePixelRatioF()));
      line->addWidget(mark, 0, Qt::AlignTop);
      auto* message = new markdown_view::MessageView(this);
      message->setObjectName(QString::fromStdString(row.key) + QStringLiteral("-text"));
      message->set_palette(palette);
      // A fence's "Run in terminal" hands its command to the chat, which shows what it types.
      if (run)
        message->set_chat(markdown_view::ChatContext{.id = row.key, .run = run});
      message->set_text(row.text);
      line->addWidget(message, 1);
      return;
    }
    auto* label = new QLabel(this);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(user_ ? 10 : 0, user_ ? 6 : 0, user_ ? 10 : 0, user_ ? 6 : 0);
    if (user_)
      line->addStretch(1);
    line->addWidget(label, user_ ? 0 : 1);
    QString shown = QString::fromStdString(row.text);
    if (!row.meta.empty())
      shown += QStringLiteral("\n") + QString::fromStdString(row.meta);
    set_label(label, shown, sized(this, user_ ? size : std::max(size - 1, 11)),
              user_ ? text : qcolour(palette.text_muted));
    label_ = label;
    fill_ = user_ ? qcolour(palette.surfaces[theme::kSelected]) : QColor(Qt::transparent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!user_ || !label_)
      return;
    QPainter painter(this);
    rounded(painter, QRectF(label_->geometry()), 12, fill_);
  }

 private:
  bool user_;
  QLabel* label_ = nullptr;
  QColor fill_;
};

// The disclosure of a run of activity: its summary, and one line per item while open.
class ActivityRow final : public QWidget {
 public:
  ActivityRow(const Row& row, const theme::Palette& palette, int size,
              const std::function<void(const std::string&)>& toggle, QWidget* parent)
      : QWidget(parent) {
    setObjectName(QString::fromStdString(row.key));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new widgets::Control(this);
    head->setObjectName(QString::fromStdString(row.key) + QStringLiteral("-toggle"));
    head->setAccessibleName(QString::fromStdString(row.text));
    head->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(head);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(4);
    const QFont font = sized(this, std::max(size - 1, 11));
    const QColor muted = qcolour(palette.text_muted);
    auto* summary = new QLabel(head);
    set_label(summary, QString::fromStdString(row.text), font, muted);
    line->addWidget(summary);
    auto* chevron = new QLabel(head);
    set_label(chevron, row.open ? QStringLiteral("⌄") : QStringLiteral("›"), font, muted);
    line->addWidget(chevron);
    line->addStretch(1);
    column->addWidget(head);
    if (toggle)
      head->set_command([toggle, key = row.key] { toggle(key); });
    for (const std::string& text : row.lines) {
      auto* item = new QLabel(this);
      item->setContentsMargins(8, 4, 8, 4);
      set_label(item, QString::fromStdString(text), font, qcolour(palette.text));
      column->addWidget(item);
    }
  }
};

// "Continued with Claude · 5 Mar · 3:07 PM" between two rules, with the provider's mark.
class SwitchDivider final : public QWidget {
 public:
  SwitchDivider(const Row& row, const theme::Palette& palette, int size, QWidget* parent)
      : QWidget(parent), rule_(qcolour(palette.overlay_2)) {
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

// The last row. It hands the question card back to the view when it goes, so the card outlives
// every rebuild of the row.
class TailRow final : public QWidget {
 public:
  TailRow(QWidget* owner, chat_view::QuestionCard* card) : owner_(owner), card_(card) {}
  ~TailRow() override {
    if (card_ && card_->parentWidget() == this) {
      card_->hide();
      card_->setParent(owner_);
    }
  }

 private:
  QWidget* owner_;
  QPointer<chat_view::QuestionCard> card_;
};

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
  return hash.finish();
}

}  // namespace

HistoryView::HistoryView(std::uint64_t chat, QWidget* parent) : QWidget(parent), chat_(chat) {
  setObjectName(element_id("chat-history", chat));
  list_ = new widgets::VirtualList(state_, *this, this);
  list_->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list_);
  // A new chat opens at its end.
  state_.set_follow_tail(true);
}

HistoryView::~HistoryView() {
  // The rows go first, while the view can still take the question card back from the tail.
  delete list_;
}

void HistoryView::set_question_card(chat_view::QuestionCard* card) {
  card_ = card;
  card_->setParent(this);
  card_->hide();
}

void HistoryView::place_card() {
  if (!card_)
    return;
  auto* box = tail_ ? static_cast<QVBoxLayout*>(tail_->layout()) : nullptr;
  if (asking_ && box) {
    if (card_->parentWidget() != tail_) {
      card_->setParent(tail_);
      box->addWidget(card_);
    }
    card_->show();
  } else if (card_->parentWidget() != this) {
    card_->hide();
    card_->setParent(this);
  }
}

void HistoryView::sync(const ColumnState& state) {
  if (card_) {
    // Synced before the rows, so the tail is measured with the card as it now is.
    if (state.question)
      card_->sync(*state.question, chat_view::CardLook{state.palette, float(state.size), true});
    if (asking_ != state.question.has_value()) {
      asking_ = state.question.has_value();
      place_card();
      if (state_.row_count() > 0) {
        state_.remeasure_in_place(state_.row_count() - 1);
        list_->refresh();
      }
    }
  }
  if (state.history) {
    if (state.history != shown_.shared())
      apply(state);
    return;
  }
  const bool restyle =
      !synced_ || state.palette != palette_ || state.size != size_ || state.provider != provider_;
  if (!restyle && state.rows == shown_)
    return;
  const bool at_end = quorvel::chat::at_history_end(state_);
  synced_ = true;
  palette_ = state.palette;
  size_ = state.size;
  provider_ = state.provider;
  if (shown_.shared())
    rows_ = shown_.shared()->keys;
  std::vector<quorvel::chat::HistoryRow> rows;
  rows.reserve(state.rows.size() + 1);
  for (std::size_t i = 0; i < state.rows.size(); ++i) {
    const Row& row = state.rows[i];
    // A row equal to the one shown at its place keeps its hash: comparing is cheaper than
    // hashing every row of a long chat on each streamed delta.
    const bool same = i < shown_.size() && i < rows_.size() && shown_[i] == row;
    rows.push_back({row.key, row.hash ? row.hash : same ? rows_[i].hash : row_hash(row)});
  }
  shown_.set(state.rows);
  rows.push_back({"tail", 0});
  quorvel::chat::sync_history_rows(state_, rows_, std::move(rows));
  if (restyle)
    state_.remeasure_all();
  // A reader who came back to the end follows what arrives there again.
  if (at_end)
    state_.set_follow_tail(true);
  list_->refresh();
}

void HistoryView::apply(const ColumnState& state) {
  const HistoryRows& next = *state.history;
  const bool at_end = quorvel::chat::at_history_end(state_);
  synced_ = true;
  palette_ = state.palette;
  size_ = state.size;
  provider_ = state.provider;
  quorvel::chat::apply_history_rows(state_, rows(), next.keys);
  shown_.set(state.history);
  rows_.clear();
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

void HistoryView::scroll_to_bottom() {
  state_.set_follow_tail(true);
  state_.scroll_to_end();
  list_->refresh();
}

std::unique_ptr<QWidget> HistoryView::build(std::size_t row) {
  const bool tail = row >= shown_.size();
  std::unique_ptr<QWidget> wrapper =
      tail ? std::make_unique<TailRow>(this, card_) : std::make_unique<QWidget>();
  auto* box = new QVBoxLayout(wrapper.get());
  if (tail)
    box->setContentsMargins(kSide, row == 0 ? kRem : 0, kSide, kRem);
  box->setSpacing(0);
  if (tail) {
    // The place of the pending question card; the agent controls are not drawn here yet.
    wrapper->setObjectName(QStringLiteral("tail"));
    tail_ = wrapper.get();
    place_card();
    return wrapper;
  }
  const Row& shown = shown_[row];
  wrapper->setObjectName(QStringLiteral("row-") + QString::fromStdString(shown.key));
  const bool earlier = shown.kind == Row::Kind::Earlier;
  const int below = earlier ? 0 : shown.followed_by_activity && !shown.earlier ? 4 : 20;
  box->setContentsMargins(kSide, row == 0 ? kRem : 0, kSide, below);
  switch (shown.kind) {
    case Row::Kind::Message:
      box->addWidget(new ItemRow(shown, palette_, size_, shown.earlier ? shown.provider : provider_,
                                 run_, wrapper.get()));
      break;
    case Row::Kind::Activity:
      box->addWidget(new ActivityRow(shown, palette_, size_, on_toggle_, wrapper.get()));
      break;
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
