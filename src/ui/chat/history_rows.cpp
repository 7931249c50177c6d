/*
 * Builds and updates the widgets of the message and activity rows in a chat's history. history_row
 * picks one of three widgets from the row's kind and its command flag, and each widget lays itself
 * out completely in its constructor. While text streams in, update_history_row hands the changed
 * row to the built widget's take(), and a false answer means the row has to be built again. Every
 * take() ends in refit, so that the row is measured at its new height at once. Holder lends a
 * place to a widget that outlives the row, and gives it back to its owner when the row is
 * destroyed.
 */
#include "ui/chat/history_rows.h"

#include <algorithm>

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "ui/chat/look.h"
#include "ui/icons/icons.h"
#include "ui/markdown/copy.h"
#include "ui/markdown/message_view.h"
#include "ui/markdown/prompt_card.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"

namespace quorvel::chat_ui {

namespace {

// 30 is the 18 px mark plus the 12 px spacing of an answer's layout. Change one of these and the
// others have to follow, or prompts, commands and activity no longer line up with the answers.
constexpr int kIndent = 30;  // the answer's mark box and its gap: user and agent text align
constexpr int kThumbWidth = 112;
constexpr int kThumbHeight = 80;
constexpr int kThumbGap = 8;

QString qstring(const std::string& text) {
  return QString::fromStdString(text);
}

// One pixel below the chat's font size with a floor of 11: 14 gives 13, and both 12 and 11 give
// 11.
int small(int size) {
  return std::max(size - 1, 11);
}
int smaller(int size) {
  return std::max(size - 2, 11);
}

// The families are tried in order, so the generic monospace is used when neither named font is
// installed.
QFont mono(int pixels) {
  QFont font;
  font.setFamilies({QStringLiteral("JetBrainsMonoNL Nerd Font"), QStringLiteral("JetBrains Mono"),
                    QStringLiteral("monospace")});
  font.setPixelSize(pixels);
  return font;
}

// The thin border of cards and boxes, as the Markdown view draws its rules.
QColor border_colour(const theme::Palette& palette) {
  return qcolour(palette.text_faint.opacity(0.3f));
}

// Plain text format keeps Qt from reading tags in a message, warning or status as rich text.
// Callers that need a single line switch the wrapping off afterwards.
QLabel* line(QWidget* parent, const QString& text, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  set_label(label, text, font, colour);
  return label;
}

QVBoxLayout* column(QWidget* widget, int spacing, QMargins margins = {}) {
  auto* box = new QVBoxLayout(widget);
  box->setContentsMargins(margins);
  box->setSpacing(spacing);
  return box;
}

// The callbacks are copied out of the row's actions; one that is not set stays empty in the
// context.
markdown_view::ChatContext chat_context(const std::string& id, const RowActions& actions) {
  return markdown_view::ChatContext{.id = id,
                                    .run = actions.run,
                                    .open = actions.open,
                                    .quote = actions.quote,
                                    .look_up = actions.look_up,
                                    .focus = nullptr};
}

// A tinted interface icon at a fixed size.
QLabel* icon(QWidget* parent, icons::Icon which, int size, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  // The pixmap is asked for at the parent's pixel ratio, so the icon stays sharp on a scaled
  // display while the label keeps its logical size.
  label->setPixmap(icons::pixmap(which, QSize(size, size), colour, parent->devicePixelRatioF()));
  return label;
}

// A widget that changed size inside a built row: every box up to the row measures it again now
// rather than at the next turn of the event loop, so the row is measured at its new height.
void refit(QWidget* changed, QWidget* row) {
  // The walk includes the row itself and then stops. If the row is not an ancestor of the changed
  // widget, it goes on up to the top-level window.
  for (QWidget* widget = changed; widget; widget = widget->parentWidget()) {
    widget->updateGeometry();
    if (widget == row)
      break;
  }
}

// A user message's bubble: its fill is painted here, the avatar beside it by the row.
class Bubble final : public QWidget {
 public:
  Bubble(const QColor& fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    rounded(painter, QRectF(rect()), 8, fill_);
  }

 private:
  QColor fill_;
};

// One picture of a strip: the image filling the thumbnail, cut to its rounded corners.
class Thumbnail final : public widgets::Control {
 public:
  // The picture is loaded here, while the row is being built, not at the first paint. A file Qt
  // cannot decode leaves a null pixmap, which paintEvent checks for.
  Thumbnail(const std::filesystem::path& path, const theme::Palette& palette, QWidget* parent)
      : widgets::Control(parent),
        picture_(qstring(path.string())),
        border_(border_colour(palette)),
        empty_(qcolour(palette.surfaces[theme::kButton])) {
    setFixedSize(kThumbWidth, kThumbHeight);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel inset puts the 1 px border on pixel centres, so that it is not smeared over
    // two pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    painter.setClipPath(clip);
    if (picture_.isNull()) {
      // A file that cannot be read keeps its place as an empty tile.
      painter.fillRect(rect(), empty_);
    } else {
      // The picture is scaled until it covers the tile, and what sticks out is cut off evenly. A
      // 400 x 200 picture becomes 160 x 80 for the 112 x 80 tile and is drawn from x = -24, which
      // hides 24 px on each side.
      const QSize fill = picture_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
      const QRect target((width() - fill.width()) / 2, (height() - fill.height()) / 2, fill.width(),
                         fill.height());
      painter.drawPixmap(target, picture_);
    }
    // The border runs along the edge of the clip, so with the clip still set the outer half of its
    // line would be lost.
    painter.setClipping(false);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 6, 6);
  }

 private:
  QPixmap picture_;
  QColor border_;
  QColor empty_;
};

// The "×" of a draft picture: a 22 px square on the button surface.
class RemoveButton final : public widgets::Control {
 public:
  RemoveButton(const theme::Palette& palette, QWidget* parent) : widgets::Control(parent) {
    widgets::set_role(this, QAccessible::Button);
    set_palette(palette);
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::Palette& palette = palette_in_use();
    const theme::Color& surface = palette.surfaces[theme::kButton];
    // The opacity asked for has a floor of 0.92, so that the cross stays readable over a picture
    // even when the theme is very transparent. The outline is transparent until the button has
    // visible keyboard focus.
    rounded(painter, QRectF(rect()), 6, qcolour(surface.opacity(std::max(palette.opacity, 0.92f))),
            focus_visible() ? qcolour(palette.accent) : QColor(Qt::transparent));
    painter.setPen(qcolour(hovered() ? palette.text_strong : palette.text));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("\u00d7"));
  }
};

// The actions row under a message: its time, Edit and Copy. It shows while the pointer is over
// the message, and stays after a copy while the copy is acknowledged.
class Actions final : public QWidget {
 public:
  Actions(const Row& row, const RowLook& look, const RowActions& actions, QWidget* parent)
      : QWidget(parent), copy_id_(QStringLiteral("copy-message-") + qstring(row.item)) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    // The stretch comes first for a prompt, which pushes its actions to the right edge, and last
    // for an answer, which keeps them on the left.
    if (row.user)
      box->addStretch(1);
    if (row.time) {
      // The time keeps to one line: a wrapping label in a row of buttons is squeezed to its
      // narrowest.
      QLabel* time = line(this, qstring(*row.time), sized(this, smaller(look.size)),
                          qcolour(look.palette.text_muted));
      time->setWordWrap(false);
      box->addWidget(time);
    }
    if (row.editable) {
      auto* edit = new widgets::IconButton(QStringLiteral("edit-message-") + qstring(row.item),
                                           icons::Icon::pencil, QStringLiteral("Edit message"),
                                           widgets::IconButton::Size::Small, this);
      edit->setToolTip(QStringLiteral("Edit message"));
      edit->set_palette(look.palette);
      // The command holds its own copies of the callback and the item id, since the row and the
      // actions passed in are mere references that need not outlive this constructor.
      if (actions.edit)
        edit->set_command([edit_of = actions.edit, item = row.item] { edit_of(item); });
      box->addWidget(edit);
    }
    // Without text to copy there is no button and copy_ stays null, so sync() has to test it.
    if (!row.copy.empty()) {
      copy_text_ = row.copy;
      copy_ = new widgets::IconButton(copy_id_, icons::Icon::copy, QStringLiteral("Copy message"),
                                      widgets::IconButton::Size::Small, this);
      copy_->setToolTip(QStringLiteral("Copy message"));
      copy_->set_palette(look.palette);
      // The text is read from the member at the click, not captured here. That is how set_copy can
      // change what a streamed answer copies without setting the command again.
      copy_->set_command([this] { markdown_view::copy(copy_text_, copy_id_); });
      box->addWidget(copy_);
    }
    if (!row.user)
      box->addStretch(1);
    // The row is faded and not hidden: a transparent widget keeps its place in the layout, so the
    // message does not change height as the pointer comes and goes.
    effect_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect_);
    // The acknowledgement is shared by all copy buttons, so each change makes this row look up its
    // own id again. Passing this as the context ends the connection with the widget.
    connect(&markdown_view::Copied::instance(), &markdown_view::Copied::changed, this,
            [this] { sync(); });
    // This has to come after the effect is created, because sync() uses effect_ without a test. It
    // also sets the starting state: invisible unless this message was just copied.
    sync();
  }

  void set_hovered(bool hovered) {
    hovered_ = hovered;
    sync();
  }
  // Visibility is read from the opacity, since isVisible() stays true for a widget that is merely
  // faded out.
  bool shown() const { return effect_->opacity() > 0; }
  void set_copy(const std::string& text) { copy_text_ = text; }

 private:
  void sync() {
    const bool copied = markdown_view::copied(copy_id_);
    // The tick replaces the copy icon as long as this id counts as copied; the next change signal
    // puts the icon back.
    if (copy_)
      copy_->set_icon(copied ? icons::Icon::check : icons::Icon::copy);
    effect_->setOpacity(hovered_ || copied ? 1.0 : 0.0);
  }

  QString copy_id_;
  std::string copy_text_;
  widgets::IconButton* copy_ = nullptr;
  QGraphicsOpacityEffect* effect_ = nullptr;
  bool hovered_ = false;
};

// A user message or an agent's answer.
class MessageRow final : public QWidget {
 public:
  // The content column is filled from top to bottom: the bubble or the answer, then pictures, meta
  // line, warning, status and actions. A part whose data is empty gets no widget, so it leaves no
  // gap in the spacing either.
  MessageRow(const Row& row, const RowLook& look, const RowActions& actions, QWidget* parent)
      : QWidget(parent), user_(row.user), dim_(row.dim) {
    setObjectName(QStringLiteral("message-") + qstring(row.item));
    setAttribute(Qt::WA_Hover);
    const theme::Palette& palette = look.palette;
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    box->setAlignment(Qt::AlignTop);
    const std::string id = "message-" + row.item;
    if (!user_) {
      auto* mark = new QLabel(this);
      mark->setFixedSize(18, 18);
      mark->setAlignment(Qt::AlignCenter);
      mark->setPixmap(
          provider_mark_at(look.provider, qcolour(palette.text_muted), 16, devicePixelRatioF()));
      box->addWidget(mark, 0, Qt::AlignTop);
    }
    auto* content = new QWidget(this);
    auto* stack = column(content, 8, {user_ ? kIndent : 0, 0, 0, 0});
    box->addWidget(content, 1);

    if (user_) {
      QColor fill = qcolour(palette.surfaces[theme::kSelected]);
      // The theme's opacity counts as at least 0.8 here, so a bubble stays distinct on a
      // transparent window. With an opaque colour, a theme opacity of 0.5 gives an alpha of 0.8,
      // and 1.0 gives 1.0.
      fill.setAlphaF(std::max(palette.opacity, 0.8f) * fill.alphaF());
      bubble_ = new Bubble(fill, content);
      auto* inside = column(bubble_, 0, {12, 8, 12, 8});
      auto* card = new markdown_view::PromptCard(qstring(id), bubble_);
      card->view().setObjectName(qstring(id) + QStringLiteral("-text"));
      card->set_palette(palette);
      card->set_font_size(look.size);
      card->view().set_chat(chat_context(id, actions));
      if (look.selection)
        card->view().set_selection_owner(look.selection);
      card->set_text(row.text);
      card->set_search(look.found);
      // The open state is restored before the fold callback is installed. Expanding the card here
      // therefore cannot reach the history's fold(), which would queue another rebuild of the row
      // being built.
      if (look.unfolded)
        card->set_expanded(true);
      if (actions.fold)
        card->set_on_fold([fold = actions.fold, item = row.item](bool on) { fold(item, on); });
      inside->addWidget(card);
      // The note appears when at least one output was sent along. Its plural follows the count: 1
      // gives "1 command", 3 gives "3 commands".
      if (row.outputs > 0) {
        auto* sent = new QWidget(bubble_);
        auto* with = new QHBoxLayout(sent);
        with->setContentsMargins(0, 4, 0, 0);
        with->setSpacing(4);
        const QColor muted = qcolour(palette.text_muted);
        with->addWidget(icon(sent, icons::Icon::terminal, 12, muted));
        with->addWidget(line(sent,
                             QStringLiteral("Sent with the output of %1 command%2")
                                 .arg(row.outputs)
                                 .arg(row.outputs == 1 ? QString() : QStringLiteral("s")),
                             sized(this, small(look.size)), muted),
                        1);
        inside->addWidget(sent);
      }
      stack->addWidget(bubble_);
      // The initials, palette and avatar are kept because the row paints the avatar itself, long
      // after the look passed in may be gone.
      initials_ = qstring(row.initials);
      palette_ = palette;
      if (look.avatar)
        avatar_ = *look.avatar;
    } else {
      // Makes one Markdown view and appends it to the column. The part id names the view and is
      // the id of its chat context, so the two halves of a split answer need different ids.
      const auto answer = [&](const std::string& part_id, const std::string& text) {
        auto* message = new markdown_view::MessageView(content);
        message->setObjectName(qstring(part_id) + QStringLiteral("-text"));
        message->set_palette(palette);
        markdown_view::Options options = message->options();
        options.font_size = look.size;
        options.width_percent = row.width;
        message->set_options(options);
        message->set_chat(chat_context(part_id, actions));
        if (look.selection)
          message->set_selection_owner(look.selection);
        message->set_text(text);
        message->set_search(look.found);
        stack->addWidget(message);
        return message;
      };
      if (!row.embeds) {
        // message_ is set for an undivided answer and for nothing else. Prompts and answers with
        // an embedded question leave it null, which makes take() refuse and the row be rebuilt.
        message_ = answer(id, row.text);
      } else {
        // The question the agent asked stands where it was written, between the two parts.
        if (!row.text.empty())
          answer(id + "-before", row.text);
        // HistoryView::place_embedded looks this holder up by its object name, "message-", the
        // item id and "-question". The two spellings must stay the same or the question card finds
        // no place in the answer.
        stack->addWidget(new Holder(qstring(id) + QStringLiteral("-question"), content));
        if (!row.after.empty())
          answer(id + "-after", row.after);
      }
    }
    // No remove callback is passed, so pictures in the history get no remove button.
    if (!row.images.empty())
      stack->addWidget(
          new ImageStrip(look.chat, row.images, palette, actions.preview, nullptr, content));
    if (!row.meta.empty())
      stack->addWidget(line(content, qstring(row.meta), sized(this, smaller(look.size)),
                            qcolour(palette.text_muted)));
    if (!row.warning.empty())
      stack->addWidget(line(content, qstring(row.warning), sized(this, small(look.size)),
                            qcolour(palette.warning)));
    if (!row.status.empty()) {
      auto* status = line(content, qstring(row.status), sized(this, smaller(look.size)),
                          qcolour(palette.text_muted));
      // The name is made from the chat's id, unlike the other names in the row, which use the item
      // id.
      status->setObjectName(element_id("agent-status", look.chat));
      stack->addWidget(status);
    }
    // Remembers whether the row was built with something to copy, for take() to compare with
    // later.
    copies_ = !row.copy.empty();
    if (copies_ || row.time || !row.images.empty()) {
      actions_ = new Actions(row, look, actions, content);
      stack->addWidget(actions_);
    }
    if (dim_ < 1) {
      // The effect sits on the content and not on the row, so the provider's mark and the avatar
      // keep their full strength.
      dimming_ = new QGraphicsOpacityEffect(content);
      dimming_->setOpacity(dim_);
      content->setGraphicsEffect(dimming_);
    }
  }

  // A streamed answer grows in its view: the blocks it already had keep their layout.
  bool take(const Row& row) {
    // Refuses when there is no single view to extend, or when the copy button would have to appear
    // or go. An answer built with an empty copy text is thus rebuilt once when that text arrives;
    // later text goes into the existing view.
    if (!message_ || copies_ != !row.copy.empty())
      return false;
    message_->set_text(row.text);
    // The copy text moves along with the shown text, or the button would copy the answer as it was
    // when the row was built.
    if (actions_)
      actions_->set_copy(row.copy);
    refit(message_, this);
    return true;
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    hover(true);
    QWidget::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hover(false);
    QWidget::leaveEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    if (!bubble_)
      return;
    // The avatar sits in the indent, vertically centred on the bubble.
    const QRect bubble(bubble_->mapTo(this, QPoint(0, 0)), bubble_->size());
    // The 18 px square starts at the left edge of the indent. For a bubble 40 px high at the top
    // of the row the centre is y = 19, so the avatar covers 10 to 28.
    const QRectF avatar(bubble.left() - kIndent, bubble.center().y() - 9, 18, 18);
    QPainter painter(this);
    widgets::paint_avatar(painter, avatar, avatar_ ? &*avatar_ : nullptr, initials_, palette_);
  }

 private:
  void hover(bool on) {
    // Either part may be missing: a row without copy text, time or pictures has no actions, and
    // one with dim at 1 has no dimming. Hovering lifts the dimming completely, and leaving
    // restores the row's own value.
    if (actions_)
      actions_->set_hovered(on);
    if (dimming_)
      dimming_->setOpacity(on ? 1.0 : dim_);
  }

  bool user_;
  float dim_;
  bool copies_ = false;
  markdown_view::MessageView* message_ = nullptr;
  Bubble* bubble_ = nullptr;
  Actions* actions_ = nullptr;
  QGraphicsOpacityEffect* dimming_ = nullptr;
  QString initials_;
  theme::Palette palette_;
  std::optional<QImage> avatar_;
};

// The card of a command run from the chat: its line, its state and its output.
class CommandRow final : public QWidget {
 public:
  CommandRow(const Row& row, const RowLook& look, const RowActions& actions, QWidget* parent)
      : QWidget(parent), border_(border_colour(look.palette)) {
    setObjectName(QStringLiteral("message-") + qstring(row.item));
    const theme::Palette& palette = look.palette;
    auto* outer = column(this, 0, {kIndent, 0, 0, 0});
    card_ = new QWidget(this);
    // The 1 px margin leaves room for the outline, which the row paints underneath its children.
    auto* inside = column(card_, 0, {1, 1, 1, 1});
    outer->addWidget(card_);

    auto* head = new QWidget(card_);
    auto* across = new QHBoxLayout(head);
    across->setContentsMargins(12, 8, 12, 8);
    across->setSpacing(8);
    const QColor muted = qcolour(palette.text_muted);
    across->addWidget(icon(head, icons::Icon::terminal, 14, muted));
    auto* command = new QLabel(head);
    command->setTextFormat(Qt::PlainText);
    command->setMinimumWidth(0);
    // With its width hint ignored, a long command cannot widen the card; the label takes what the
    // status and the button leave over.
    command->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const QFont font = mono(small(look.size));
    set_label(command, QStringLiteral("$ ") + qstring(row.text), font, qcolour(palette.text));
    // The tooltip is also the store of the full command line. resizeEvent shortens the label's own
    // text, so it has to start from this copy.
    command->setToolTip(command->text());
    command_ = command;
    across->addWidget(command, 1);
    // Finished leaves the switch by break and shares the return below it, so a value outside the
    // enum would also get a result.
    const auto [status, colour] = [&]() -> std::pair<QString, QColor> {
      switch (row.run) {
        case RunState::Running:
          return {QStringLiteral("Running…"), qcolour(palette.info)};
        case RunState::Left:
          return {QStringLiteral("Left running in its terminal"), muted};
        case RunState::Finished:
          break;
      }
      return {QStringLiteral("Finished"), qcolour(palette.success)};
    }();
    across->addWidget(line(head, status, sized(this, small(look.size)), colour));
    // The button is made whenever the row asks for it, and does something once clicked if a
    // callback was given.
    if (row.show_terminal) {
      auto* show = new widgets::IconButton(element_id("show-run-terminal", look.chat),
                                           icons::Icon::terminal, QStringLiteral("Show terminal"),
                                           widgets::IconButton::Size::Small, head);
      show->setToolTip(QStringLiteral("Show terminal"));
      show->set_palette(palette);
      if (actions.show_terminal)
        show->set_command(actions.show_terminal);
      across->addWidget(show);
    }
    inside->addWidget(head);

    output_ = new OutputBox(QStringLiteral("run-output-") + qstring(row.item), 240, {12, 8, 12, 8},
                            card_);
    QColor fill = qcolour(palette.surfaces[theme::kButton]);
    fill.setAlphaF(fill.alphaF() * palette.opacity);
    output_->set_fill(fill);
    // The font and the two text colours must be stored before take() runs, because it uses them to
    // set the first output.
    font_ = font;
    muted_ = muted;
    text_colour_ = qcolour(palette.text);
    take(row);
    inside->addWidget(output_);
    rule_ = border_colour(palette);
  }

  // What a running command printed since.
  bool take(const Row& row) {
    // An empty output is explained in the muted colour: as still awaited while the command runs,
    // as absent in the other states. Just the output box changes here; the command line, the
    // status and the button stay as they were built.
    const bool empty = row.output.empty();
    output_->set_text(empty ? (row.run == RunState::Running ? QStringLiteral("Waiting for output…")
                                                            : QStringLiteral("No output."))
                            : qstring(row.output),
                      font_, empty ? muted_ : text_colour_);
    refit(output_, this);
    return true;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    rounded(painter, QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, Qt::transparent,
            border_);
    // The output's geometry is relative to the card, so it is moved by the card's position into
    // the row's coordinates. The rule takes the pixel line directly above the output.
    const QRect out = output_->geometry().translated(card_->pos());
    painter.fillRect(QRect(out.left(), out.top() - 1, out.width(), 1), rule_);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const QFontMetrics metrics(command_->font());
    const QString full = command_->toolTip();
    // Shortening starts from the full line each time, so a card that grows wider shows the text
    // again that was cut before. The width is kept at 1 or more for a label that has no room yet.
    command_->setText(metrics.elidedText(full, Qt::ElideRight, std::max(command_->width(), 1)));
  }

 private:
  QColor border_;
  QColor rule_;
  QWidget* card_ = nullptr;
  QLabel* command_ = nullptr;
  OutputBox* output_ = nullptr;
  QFont font_;
  QColor muted_;
  QColor text_colour_;
};

// A run of agent activity: its summary behind a toggle and, open, one row per item.
class ActivityGroup final : public QWidget {
 public:
  ActivityGroup(const Row& row, const RowLook& look, const RowActions& actions, QWidget* parent)
      : QWidget(parent), border_(border_colour(look.palette)) {
    const theme::Palette& palette = look.palette;
    // The same key names the toggle and is sent to the callback, which tells from it what to open
    // or close. The group as a whole is named by the row's key instead.
    const std::string key = "activity-group-" + row.item;
    setObjectName(qstring(row.key));
    auto* stack = column(this, 0, {kIndent, 0, 0, 0});
    auto* toggle = new ActivityToggle(key, row.text, row.open, look.size, this);
    toggle->set_palette(palette);
    if (actions.toggle)
      toggle->set_command([toggle_key = actions.toggle, key] { toggle_key(key); });
    stack->addWidget(toggle, 0, Qt::AlignLeft);
    // A closed group ends here with list_ still null, which paintEvent takes as the sign that
    // there is no box to draw.
    if (!row.open)
      return;
    list_ = new QWidget(this);
    auto* items = column(list_, 0, {1, 1, 1, 1});
    stack->addSpacing(4);
    stack->addWidget(list_);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      auto* item = new QWidget(list_);
      auto* inner = column(item, 0, {8, 4, 8, 4});
      const std::string item_key = "activity-item-" + step.id;
      auto* item_toggle = new ActivityToggle(item_key, step.title, step.open, look.size, item);
      item_toggle->set_palette(palette);
      if (actions.toggle)
        item_toggle->set_command([toggle_key = actions.toggle, item_key] { toggle_key(item_key); });
      inner->addWidget(item_toggle, 0, Qt::AlignLeft);
      // The output box exists for open steps alone. Opening or closing one therefore takes a
      // rebuild of the row, since update_history_row refuses activity rows.
      if (step.open) {
        auto* output = new OutputBox(QStringLiteral("tool-output-") + qstring(step.id), 180,
                                     {0, 8, 0, 8}, item);
        output->set_text(
            step.text.empty() ? QStringLiteral("Waiting for output…") : qstring(step.text),
            mono(small(look.size)), qcolour(step.text.empty() ? palette.text_muted : palette.text));
        inner->addWidget(output);
      }
      items->addWidget(item);
      // The first item has the box's own border above it, so dividers belong to the items after
      // it: three steps give two dividers.
      if (i > 0)
        dividers_.push_back(item);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!list_)
      return;
    QPainter painter(this);
    const QRectF box = QRectF(list_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    rounded(painter, box, 6, Qt::transparent, border_);
    for (QWidget* item : dividers_) {
      // Items are placed relative to the list, so each is moved by the list's position before its
      // top line is drawn in the group's coordinates.
      const QRect at = item->geometry().translated(list_->pos());
      painter.fillRect(QRect(at.left(), at.top(), at.width(), 1), border_);
    }
  }

 private:
  QColor border_;
  QWidget* list_ = nullptr;
  std::vector<QWidget*> dividers_;
};

}  // namespace

// The kind is tested before the command flag, and whatever is left becomes a message. The item id
// must be filled in already, because object names and callbacks are made from it;
// HistoryView::build does this for rows that lack one. The parent given owns the new widget.
QWidget* history_row(const Row& row, const RowLook& look, const RowActions& actions,
                     QWidget* parent) {
  if (row.kind == Row::Kind::Activity)
    return new ActivityGroup(row, look, actions, parent);
  if (row.command)
    return new CommandRow(row, look, actions, parent);
  return new MessageRow(row, look, actions, parent);
}

Holder::Holder(const QString& id, QWidget* parent) : QWidget(parent) {
  setObjectName(id);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
}

Holder::~Holder() {
  // Qt deletes the children with their parent, so the held widget has to leave before that
  // happens. It is given back only if it is still in here: when a row is rebuilt, the new holder
  // may have taken it already, and must not lose it again.
  if (held_ && held_->parentWidget() == this) {
    held_->hide();
    held_->setParent(owner_);
  }
}

void Holder::hold(QWidget* widget, QWidget* owner) {
  held_ = widget;
  owner_ = owner;
  // A widget that is already inside is not added to the layout a second time. Moving it from the
  // old holder to this one never deletes it, so it keeps its contents.
  if (widget->parentWidget() != this) {
    widget->setParent(this);
    layout()->addWidget(widget);
  }
  // Changing the parent hides a widget in Qt, so it must be shown again afterwards.
  widget->show();
  refit(widget, this);
}

bool update_history_row(QWidget& widget, const Row& was, const Row& row) {
  // was is the row the widget shows now. A change of shape, or any kind other than a message,
  // returns false, and the caller then has the row built anew.
  if (!was.same_shape(row) || row.kind != Row::Kind::Message)
    return false;
  if (row.command) {
    auto* command = dynamic_cast<CommandRow*>(&widget);
    // The cast guards against a widget of another type: a mismatch gives null and so false, not a
    // call on the wrong class.
    return command && command->take(row);
  }
  auto* message = dynamic_cast<MessageRow*>(&widget);
  return message && message->take(row);
}

ActivityToggle::ActivityToggle(const std::string& key, const std::string& label, bool open,
                               int size, QWidget* parent)
    : widgets::Control(parent), label_(qstring(label)), open_(open) {
  setObjectName(qstring(key));
  setAccessibleName(label_);
  setCursor(Qt::PointingHandCursor);
  setFont(sized(this, small(size)));
  setFocusPolicy(Qt::TabFocus);
  // Maximum lets the toggle be narrower than its label but not wider, so the clickable area ends
  // with the chevron.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ActivityToggle::sizeHint() const {
  const QFontMetrics metrics(font());
  // The extra width is the space around the text and the chevron's 12 px. A label 100 px wide in a
  // font 17 px high asks for 120 x 25.
  return {metrics.horizontalAdvance(label_) + 4 + 12 + 4, std::max(metrics.height(), 12) + 8};
}

QSize ActivityToggle::minimumSizeHint() const {
  // Below the hinted width the label is shortened, so the minimum needs room for the chevron and
  // its margins alone.
  return {12 + 8, sizeHint().height()};
}

void ActivityToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const theme::Palette& palette = palette_in_use();
  if (focus_visible()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolour(palette.accent_text), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
  const QColor colour = qcolour(hovered() ? palette.text : palette.text_secondary);
  const QFontMetrics metrics(font());
  // At the hinted width the label always fits: a 100 px label in a 120 px toggle has 102 px of
  // room. The lower bound of 0 covers a toggle narrower than 18 px.
  const int room = std::max(0, width() - 4 - 12 - 2);
  const QString shown = metrics.elidedText(label_, Qt::ElideRight, room);
  painter.setPen(colour);
  painter.setFont(font());
  const QRect text(2, 0, metrics.horizontalAdvance(shown), height());
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shown);
  const qreal dpr = devicePixelRatioF();
  QPixmap chevron =
      icons::pixmap(icons::Icon::chevron, QSize(12, 12), qcolour(palette.text_secondary), dpr);
  // The chevron follows the shown text, not the right edge, so it stays beside a shortened label.
  // For a 100 px label the text ends at 101 and the centre is 111, which leaves the chevron
  // between 105 and 117.
  const QPointF centre(text.right() + 4 + 6, height() / 2.0);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The origin moves to the chevron's centre first, so that the quarter turn clockwise of an open
  // toggle happens on the spot. save() and restore() confine both changes to the chevron.
  painter.translate(centre);
  if (open_)
    painter.rotate(90);
  // The source rectangle is in the pixmap's own pixels, so a denser pixmap is still drawn into 12
  // x 12 logical pixels.
  painter.drawPixmap(QRectF(-6, -6, 12, 12), chevron, QRectF(chevron.rect()));
  painter.restore();
}

OutputBox::OutputBox(const QString& id, int limit, QMargins padding, QWidget* parent)
    : FitScroll(limit, parent), limit_(limit), padding_(padding) {
  setObjectName(id);
  label_ = new QLabel;
  label_->setWordWrap(true);
  // Output is shown as it was printed: anything that looks like markup in it stays text.
  label_->setTextFormat(Qt::PlainText);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  label_->setContentsMargins(padding);
  set_content(label_);
}

void OutputBox::set_text(const QString& text, const QFont& font, const QColor& colour) {
  set_label(label_, text, font, colour);
  // The new text may need another height, so the layouts above are told to ask for the size again.
  updateGeometry();
}

void OutputBox::set_fill(const QColor& fill) {
  QPalette colours = viewport()->palette();
  colours.setColor(QPalette::Window, fill);
  viewport()->setPalette(colours);
  // A fully transparent fill turns the background off, so that what lies behind the box shows
  // through.
  viewport()->setAutoFillBackground(fill.alpha() > 0);
}

QSize OutputBox::minimumSizeHint() const {
  // The least height is one line of text with its padding, but not more than the limit: 8 + 8 + 17
  // gives 33. The width of 0 keeps the box from holding the row wide.
  return {0, std::min(limit_, padding_.top() + padding_.bottom() + fontMetrics().height())};
}

ImageStrip::ImageStrip(std::uint64_t chat, const std::vector<std::filesystem::path>& images,
                       const theme::Palette& palette, const PathAction& preview,
                       const PathAction& remove, QWidget* parent)
    : QWidget(parent), palette_(palette) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The strip has no layout of its own and its height depends on how many pictures fit side by
  // side, so the parent's layout has to ask heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  int n = 0;
  for (const auto& path : images) {
    auto* thumb = new Thumbnail(path, palette, this);
    // The name ends in "-true" when the picture can be removed and in "-false" when it cannot.
    thumb->setObjectName(element_id("image", chat) + QStringLiteral("-") + qstring(path.string()) +
                         (remove ? QStringLiteral("-true") : QStringLiteral("-false")));
    // n is raised here, before the remove button uses it. Spoken names thus count from 1 and the
    // button's object name from 0: the first picture has "Remove image 1" and "remove-image-0".
    thumb->setAccessibleName(QStringLiteral("Preview image %1").arg(++n));
    if (preview)
      thumb->set_command([preview, path] { preview(path); });
    if (remove) {
      // Over the thumbnail's corner, it takes the click the thumbnail would have had.
      auto* button = new RemoveButton(palette, thumb);
      button->setObjectName(QStringLiteral("remove-image-%1").arg(n - 1));
      button->setAccessibleName(QStringLiteral("Remove image %1").arg(n));
      button->move(kThumbWidth - button->width(), 0);
      button->set_command([remove, path] { remove(path); });
    }
    thumbnails_.push_back(thumb);
  }
}

int ImageStrip::heightForWidth(int width) const {
  if (thumbnails_.empty())
    return 0;
  // The last picture in a line needs no gap after it, so one gap is added to the width before
  // dividing. At 232 px this gives 240 / 120 = 2 across, where 232 / 120 would give 1. A narrower
  // strip still gets one per line.
  const int across = std::max(1, (width + kThumbGap) / (kThumbWidth + kThumbGap));
  // Rounds up to whole lines: five pictures in a width of 400 go 3 across, which makes 2 lines and
  // a height of 2 * 80 + 8 = 168.
  const int lines = (static_cast<int>(thumbnails_.size()) + across - 1) / across;
  return lines * kThumbHeight + (lines - 1) * kThumbGap;
}

QSize ImageStrip::sizeHint() const {
  // Before the first layout the width is 0, so a width of 400 stands in to give a plausible
  // height.
  const int w = width() > 0 ? width() : 400;
  return {w, heightForWidth(w)};
}

QSize ImageStrip::minimumSizeHint() const {
  return {kThumbWidth, kThumbHeight};
}

void ImageStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The constructor leaves the thumbnails stacked at the origin; they are spread out here, with
  // the first resize event.
  place();
}

void ImageStrip::place() {
  // This has to be the same count as in heightForWidth, or the lines would not fit the height the
  // strip was given.
  const int across = std::max(1, (width() + kThumbGap) / (kThumbWidth + kThumbGap));
  for (std::size_t i = 0; i < thumbnails_.size(); ++i) {
    const int col = static_cast<int>(i) % across;
    const int row = static_cast<int>(i) / across;
    thumbnails_[i]->move(col * (kThumbWidth + kThumbGap), row * (kThumbHeight + kThumbGap));
  }
}

}  // namespace quorvel::chat_ui
