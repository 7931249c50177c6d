/*
 * Shows a terminal inside the chat as a card with a title, a note and buttons, in one of two forms
 * chosen at construction: the agent's controls or a chat command. The constructor builds the
 * widgets and binds the buttons to the ColumnHost, and the card stays hidden until sync receives a
 * TerminalCard. sync then sets texts, colours and visibility and asks the host to place the
 * terminal view in the box, with a label standing in until that succeeds.
 */
#include "ui/chat/controls_card.h"

#include <algorithm>

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/chat/look.h"
#include "ui/widgets/buttons.h"

namespace quorvel::chat_ui {

ControlsCard::ControlsCard(ColumnHost& host, std::uint64_t chat, Kind kind, QWidget* parent)
    : QWidget(parent), host_(host), kind_(kind) {
  const bool controls = kind == Kind::AgentControls;
  setObjectName(controls ? element_id("agent-controls-card", chat)
                         : QStringLiteral("chat-command"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = new QLabel(this);
  // QLabel guesses the format by default, so a title or note that looks like markup would be
  // rendered as such; plain text shows it as written.
  title_->setTextFormat(Qt::PlainText);
  note_ = new QLabel(this);
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(note_);
  header->addLayout(texts, 1);
  // Only the controls form gets a restart button, so sync tests restart_ before using it.
  if (controls) {
    restart_ = new widgets::TextButton(QStringLiteral("restart-agent"),
                                       QStringLiteral("Restart agent"), this);
    restart_->set_primary(true);
    host.bind(restart_, chat, {Binding::Kind::Reconnect});
    header->addWidget(restart_, 0, Qt::AlignTop);
  }
  hide_ = new widgets::TextButton(
      controls ? QStringLiteral("hide-agent-controls") : QStringLiteral("hide-chat-command"),
      controls ? QStringLiteral("Hide controls") : QStringLiteral("Hide"), this);
  // In the controls form this sends the same binding as the composer's agent-controls button.
  host.bind(hide_, chat, {controls ? Binding::Kind::AgentControls : Binding::Kind::HideCommand});
  header->addWidget(hide_, 0, Qt::AlignTop);
  column->addLayout(header);

  open_ = new widgets::TextButton(QStringLiteral("show-command-terminal"),
                                  QStringLiteral("Open terminal"), this);
  // The number tells the host which terminal is meant: 0 for the controls, 1 for the command.
  host.bind(open_, chat, {Binding::Kind::ShowTerminal, controls ? 0u : 1u});
  column->addWidget(open_, 0, Qt::AlignLeft);
  box_ = new QWidget(this);
  box_->setObjectName(controls ? element_id("agent-controls-terminal", chat)
                               : element_id("chat-command-terminal", chat));
  box_->setFixedHeight(360);
  auto* inside = new QVBoxLayout(box_);
  inside->setContentsMargins(0, 0, 0, 0);
  connecting_ = new QLabel(QStringLiteral("Connecting controls…"), box_);
  connecting_->setAlignment(Qt::AlignCenter);
  inside->addWidget(connecting_);
  column->addWidget(box_);
  hide();
}

void ControlsCard::sync(const std::optional<TerminalCard>& card, const ColumnState& state) {
  setVisible(card.has_value());
  // Without a card the widget is only hidden; texts, colours and card_ keep their last values.
  if (!card)
    return;
  const QColor text = qcolour(state.palette.text);
  const QColor muted = qcolour(state.palette.text_muted);
  set_label(title_, QString::fromStdString(card->title), sized(this, state.size, QFont::DemiBold),
            text);
  set_label(note_, QString::fromStdString(card->note), sized(this, std::max(state.size - 1, 11)),
            muted);
  // Passes the label its own text back, as only the font and colour are to change.
  set_label(connecting_, connecting_->text(), sized(this, std::max(state.size - 1, 11)), muted);
  if (restart_) {
    restart_->setVisible(card->restart);
    restart_->set_palette(state.palette);
  }
  hide_->setVisible(card->hide);
  hide_->set_palette(state.palette);
  open_->setVisible(card->elsewhere);
  open_->set_palette(state.palette);
  // The box and the open button are alternatives: a terminal shown elsewhere leaves just the
  // button. The test below then stops before place_terminal, so the host is not asked to move a
  // view that is in use elsewhere.
  box_->setVisible(!card->elsewhere);
  fill_ = qcolour(state.palette.surfaces[theme::kSelected]);
  border_ = qcolour(state.palette.overlay_2);
  // The view moves in only when it exists; until then the box says it is on its way.
  connecting_->setVisible(card->elsewhere || !host_.place_terminal(card->terminal, box_));
  card_ = card;
  // Needed because fill_ and border_ are read only by paintEvent, and changing them does not
  // repaint by itself.
  update();
}

void ControlsCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The half-pixel inset puts a one-pixel outline on pixel centres, so its outer half is not
  // clipped at the widget's edge. A 400 px wide card is outlined from 0.5 to 399.5.
  rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, fill_, border_);
}

}  // namespace quorvel::chat_ui
