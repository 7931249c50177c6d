/*
 * Draws the Connectors section from state kept in connectors::Connectors and turns clicks into
 * commands. On each sync, ConnectorSettings compares the connector list with its cards, remakes
 * them if they differ, and passes the page, palette and text size down to the cards and their
 * rows. Buttons carry an action code, a connector index and, in the rows, an agent, all fixed when
 * the button is made, so cards must never outlive a change in the list's order. Apart from the two
 * text fields, which share their contents with the page's form, widgets here only show state.
 * Whenever sync creates widgets it calls made_widgets.
 */
#include <map>
#include <vector>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/settings/connectors.h"
#include "app/settings/kit.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/workspaces/look.h"
#include "preferences/preferences.h"
#include "ui/chat/look.h"
#include "ui/icons/icon_view.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"

namespace quorvel::app::settings {

namespace {

using agent::Provider;
using connectors::Connector;
using connectors::Row;
using Code = SettingsAction::Code;

// For buttons that act on one connector in one agent: the agent travels as its enum value in a
// byte and the connector as its position in the list.
Command action(Code code, Provider provider, std::size_t index) {
  return Command::RunSettingsAction{
      {code, static_cast<std::uint8_t>(provider), 0, static_cast<std::uint64_t>(index)}};
}
// For actions on a whole connector or on the section. The agent slot is merely filled with 0, and
// the index is 0 where no connector is meant.
Command action(Code code, std::size_t index = 0) {
  return Command::RunSettingsAction{{code, 0, 0, static_cast<std::uint64_t>(index)}};
}

// "connector-codex", "connector-grok", "connector-claude", "connector-antigravity".
QString row_name(Provider provider) {
  return QStringLiteral("connector-") + q(workspaces::provider_key(provider));
}

// Connect and Sign in differ only in their label: both run the same action, since connecting
// includes signing in.
Code code_of(Row::Button button) {
  switch (button) {
    case Row::Button::Connect:
    case Row::Button::SignIn:
      return Code::ConnectConnector;
    case Row::Button::Cancel:
      return Code::CancelSignIn;
    case Row::Button::Disconnect:
      return Code::Disconnect;
    case Row::Button::Retry:
      return Code::CheckAgain;
  }
  // Reached only by a value outside the enumerators; the cases above cover all of them.
  return Code::CheckAgain;
}

// One agent's line in a connector's card: its mark and name, the state, the buttons and, below,
// the last sign-in's or disconnect's failure.
class ConnectorRow final : public QWidget {
 public:
  // Builds the fixed parts once; the status text, the error and the buttons are filled in by sync.
  // The index goes into the object name and the buttons' actions and is not updated later, so the
  // row is valid only for the list it was made from.
  ConnectorRow(Host& host, std::size_t index, Provider provider, QWidget* parent)
      : QWidget(parent), host_(host), index_(index), provider_(provider) {
    setObjectName(row_name(provider) + QLatin1Char('-') + QString::number(index));
    auto* column = column_layout(this, 4);
    auto* line = new QWidget(this);
    row_ = row_layout(line, 10);
    mark_ = new QLabel(line);
    mark_->setFixedSize(16, 16);
    row_->addWidget(mark_, 0, Qt::AlignVCenter);
    auto* name = new Text(q(agent::display_name(provider)), {.weight = 500}, line);
    name->setFixedWidth(96);
    row_->addWidget(name, 0, Qt::AlignVCenter);
    status_ = new Text(QString(), {.tone = Text::Tone::Muted}, line);
    status_->setObjectName(QStringLiteral("connector-status"));
    status_->setWordWrap(true);
    // The status takes all spare width and wraps, which pushes the buttons that sync appends to
    // the right edge.
    row_->addWidget(status_, 1, Qt::AlignVCenter);
    column->addWidget(line);
    error_ = new Text(QString(), {.offset = -1, .tone = Text::Tone::Danger}, this);
    error_->setObjectName(QStringLiteral("connector-error"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
  }

  // True when it made new buttons, which take the frame's look on the next restyle.
  bool sync(const Row& row, const theme::Palette& palette, int s) {
    status_->set_text(q(row.text));
    const Text::Tone tone = row.tone == Row::Tone::Connected ? Text::Tone::Strong
                            : row.tone == Row::Tone::Failed  ? Text::Tone::Danger
                                                             : Text::Tone::Muted;
    // Restyled right here because a tone change makes no new widget, so the return value would not
    // lead the caller to ask for a restyle.
    if (tone != status_->tone()) {
      status_->set_tone(tone);
      status_->restyle(palette, s);
    }
    error_->setVisible(row.error.has_value());
    error_->set_text(row.error ? q(*row.error) : QString());
    // The mark is drawn again only when the text colour differs from the one last used. The stored
    // colour starts out empty, so the first sync draws it.
    if (mark_colour_ != palette.text) {
      mark_colour_ = palette.text;
      mark_->setPixmap(chat_ui::provider_mark_at(provider_, chat_ui::qcolour(palette.text), 16,
                                                 devicePixelRatioF()));
    }
    // Keeping the buttons while their kinds are unchanged avoids replacing widgets on every sync.
    // Going from "Checking…" with none to "Connected" with Disconnect differs, so that rebuilds
    // them.
    if (row.buttons == shown_)
      return false;
    // Deleting a widget also takes it out of its layout, so no separate removal is needed.
    for (widgets::TextButton* button : buttons_)
      delete button;
    buttons_.clear();
    shown_ = row.buttons;
    for (Row::Button kind : row.buttons) {
      const QString label = q(connectors::label(kind));
      auto* button = new widgets::TextButton(label, label, this);
      button->set_primary(connectors::emphasised(kind));
      host_.on_activate(button, action(code_of(kind), provider_, index_));
      // Appended after the status in the order row() gave, so a row that needs sign-in shows
      // Disconnect and then Sign in.
      row_->addWidget(button, 0, Qt::AlignVCenter);
      buttons_.push_back(button);
    }
    return true;
  }

 private:
  Host& host_;
  std::size_t index_;
  Provider provider_;
  QHBoxLayout* row_;
  QLabel* mark_;
  Text* status_;
  Text* error_;
  std::optional<theme::Color> mark_colour_;
  // Two Retry buttons are a combination that row() does not produce, so the first sync finds a
  // difference even when the row has no buttons.
  std::vector<Row::Button> shown_{Row::Button::Retry, Row::Button::Retry};  // none shown yet
  std::vector<widgets::TextButton*> buttons_;
};

// A connector's title over its address, each cut with an ellipsis to the width it is given.
class Titles final : public QWidget {
 public:
  Titles(const Connector& connector, QWidget* parent)
      : QWidget(parent), title_(q(connectors::title(connector))), address_(q(connector.url)) {
    auto* column = column_layout(this, 2);
    title_label_ = new Text(title_, {.weight = 500}, this);
    title_label_->setObjectName(QStringLiteral("connector-title"));
    address_label_ = new Text(address_, {.offset = -1, .tone = Text::Tone::Muted}, this);
    address_label_->setObjectName(QStringLiteral("connector-address"));
    for (Text* label : {title_label_, address_label_}) {
      // With an ignored size hint and no minimum width, a long address cannot widen the card; the
      // label takes the width it is given and elide() fits the text to it.
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      label->setMinimumWidth(0);
      column->addWidget(label);
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    elide();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // The same width holds a different number of characters in another font, so the cut has to be
    // worked out again even without a resize.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
      elide();
  }

 private:
  void elide() {
    // Both labels fill the widget's width, so one measure serves the two; each is cut with its own
    // font metrics because their sizes differ.
    const int room = width();
    title_label_->set_text(title_label_->fontMetrics().elidedText(title_, Qt::ElideRight, room));
    address_label_->set_text(
        address_label_->fontMetrics().elidedText(address_, Qt::ElideRight, room));
  }

  QString title_;
  QString address_;
  Text* title_label_;
  Text* address_label_;
};

// One connector: its plug, title and address, Remove (or its confirmation) and the four rows.
class ConnectorCard final : public QWidget {
 public:
  ConnectorCard(Host& host, std::size_t index, const Connector& connector, QWidget* parent)
      : QWidget(parent), connector_(connector) {
    setObjectName(QStringLiteral("connector-") + QString::number(index));
    auto* outer = column_layout(this, 0);
    Card* card = settings_card(this);
    outer->addWidget(card);
    auto* header = new QWidget(card);
    auto* header_row = row_layout(header, 12);
    plug_ = new icons::IconView(icons::Icon::plug, header);
    header_row->addWidget(plug_, 0, Qt::AlignTop);
    header_row->addWidget(new Titles(connector, header), 1);
    removing_ = new Text(QStringLiteral("Removing…"), {.tone = Text::Tone::Muted}, header);
    keep_ =
        new widgets::TextButton(QStringLiteral("keep-connector"), QStringLiteral("Keep"), header);
    host.on_activate(keep_, action(Code::KeepConnector, index));
    confirm_ = new widgets::TextButton(QStringLiteral("confirm-remove-connector"),
                                       QStringLiteral("Remove from all agents"), header);
    confirm_->set_primary(true);
    // The same action as the plain Remove button below. The section's state decides what it means:
    // the first run asks for confirmation and the second one removes.
    host.on_activate(confirm_, action(Code::RemoveConnector, index));
    remove_ = new widgets::TextButton(QStringLiteral("remove-connector"), QStringLiteral("Remove"),
                                      header);
    host.on_activate(remove_, action(Code::RemoveConnector, index));
    for (QWidget* right : {static_cast<QWidget*>(removing_), static_cast<QWidget*>(keep_),
                           static_cast<QWidget*>(confirm_), static_cast<QWidget*>(remove_)})
      header_row->addWidget(right, 0, Qt::AlignTop);
    card->column()->addWidget(header);
    // Rows are created in kOrder, and sync pairs them with the agents by position, so both loops
    // must follow the same array.
    for (Provider provider : connectors::kOrder) {
      rows_.push_back(new ConnectorRow(host, index, provider, card));
      card->column()->addWidget(rows_.back());
    }
  }

  const Connector& connector() const { return connector_; }

  bool sync(const connectors::Page& page, const theme::Palette& palette, int s) {
    // Exactly one of three states holds: removing shows only the text, confirming shows Keep and
    // "Remove from all agents", and otherwise Remove stands alone. Removing wins over a
    // confirmation of the same name, and an empty confirmation equals no name.
    const bool removing = page.removing.contains(connector_.name);
    const bool confirming = !removing && page.confirm_remove == connector_.name;
    removing_->setVisible(removing);
    keep_->setVisible(confirming);
    confirm_->setVisible(confirming);
    remove_->setVisible(!removing && !confirming);
    plug_->set_color(chat_ui::qcolour(palette.text_muted));
    bool made = false;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      made |= rows_[i]->sync(connectors::row(page, connector_, connectors::kOrder[i]), palette, s);
    return made;
  }

 private:
  Connector connector_;
  icons::IconView* plug_;
  Text* removing_;
  widgets::TextButton* keep_;
  widgets::TextButton* confirm_;
  widgets::TextButton* remove_;
  std::vector<ConnectorRow*> rows_;
};

// Builds the parts that do not depend on the state in its constructor; the cards and the form's
// fields wait for sync, because the list may change and the form may not exist yet.
class ConnectorSettings final : public SectionBody {
 public:
  ConnectorSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    Host& host = context.host;
    auto* column = column_layout(this, 16);
    auto* intro = new QWidget(this);
    auto* intro_row = row_layout(intro, 16);
    auto* text = new Text(
        QStringLiteral("Each connector is saved in the agent’s own settings, so its CLI can use it "
                       "outside Quorvel too. Agents sign in through your browser and keep their "
                       "own sign-in. New chats pick up changes."),
        {.tone = Text::Tone::Muted}, intro);
    text->setWordWrap(true);
    intro_row->addWidget(text, 1);
    refresh_ = new widgets::TextButton(QStringLiteral("refresh-connectors"),
                                       QStringLiteral("Refresh"), intro);
    host.on_activate(refresh_, action(Code::RefreshConnectors));
    intro_row->addWidget(refresh_, 0, Qt::AlignTop);
    column->addWidget(intro);

    cards_ = new QWidget(this);
    cards_column_ = column_layout(cards_, 16);
    column->addWidget(cards_);

    preset_ = new QWidget(this);
    {
      auto* outer = column_layout(preset_, 0);
      Card* card = settings_card(preset_);
      outer->addWidget(card);
      auto* line = new QWidget(card);
      auto* line_row = row_layout(line, 16);
      line_row->addWidget(
          settings_label(
              QStringLiteral("Atlassian"),
              QStringLiteral("Jira and Confluence, through Atlassian’s Rovo MCP server."), line),
          1);
      auto* add = new widgets::TextButton(QStringLiteral("add-atlassian"),
                                          QStringLiteral("Add Atlassian"), line);
      host.on_activate(add, action(Code::AddAtlassianConnector));
      line_row->addWidget(add, 0, Qt::AlignVCenter);
      card->column()->addWidget(line);
    }
    column->addWidget(preset_);

    auto* other = new QWidget(this);
    auto* other_outer = column_layout(other, 0);
    form_card_ = settings_card(other);
    other_outer->addWidget(form_card_);
    form_card_->column()->addWidget(settings_label(
        QStringLiteral("Another MCP server"),
        QStringLiteral("A name and the address of a remote server your agents can sign in to."),
        form_card_));
    column->addWidget(other);
    column->addStretch(1);
  }

  void sync(const theme::Palette& palette) override {
    connectors::Connectors& section = context().settings.connectors();
    const connectors::Page& page = section.page();
    const std::vector<Connector>& list = section.list();

    // One running check of any connector in any agent is enough to turn Refresh into a disabled
    // "Checking…" button until the last of them ends.
    bool any_checking = false;
    for (const auto& [key, probe] : page.probes)
      any_checking |= probe.checking;
    refresh_->setVisible(!list.empty());
    refresh_->set_label(any_checking ? QStringLiteral("Checking…") : QStringLiteral("Refresh"));
    refresh_->set_button_enabled(!any_checking);

    // Cards are made anew when the list changes; otherwise each brings itself up to date.
    bool same = cards_list_.size() == list.size();
    // Compares position by position, not as a set, because the buttons carry indexes. With the
    // list a, b, c, removing a moves b from 1 to 0, and an old card for b would then act on c.
    for (std::size_t i = 0; same && i < list.size(); ++i)
      same = cards_list_[i]->connector() == list[i];
    if (!same) {
      for (ConnectorCard* card : cards_list_)
        delete card;
      cards_list_.clear();
      for (std::size_t i = 0; i < list.size(); ++i) {
        // The new card has its rows but no buttons in them yet; the sync loop below adds those in
        // the same pass.
        cards_list_.push_back(new ConnectorCard(context().host, i, list[i], cards_));
        cards_column_->addWidget(cards_list_.back());
      }
      made_widgets();
    }
    const int s = text_size(context().settings.shell().preferences().font_size);
    for (ConnectorCard* card : cards_list_) {
      if (card->sync(page, palette, s))
        made_widgets();
    }
    cards_->setVisible(!list.empty());
    // Matches by name alone, unlike the card's title, because adding is refused by name: a
    // connector called "atlassian" with another address would make the preset's button fail.
    preset_->setVisible(std::none_of(list.begin(), list.end(), [](const Connector& connector) {
      return connector.name == connectors::atlassian().name;
    }));

    // Runs once, on the first sync that finds the form made by sync_connectors; a null name_
    // stands for "not built yet".
    if (page.form && !name_) {
      auto* line = new QWidget(form_card_);
      auto* line_row = row_layout(line, 8);
      // The widget works on the TextField owned by the page's form, so typed text belongs to the
      // section's state and does not vanish with this widget.
      name_ = new text_field::FieldWidget(page.form->name, line);
      name_->setObjectName(QStringLiteral("connector-name"));
      name_->setFixedWidth(160);
      url_ = new text_field::FieldWidget(page.form->url, line);
      url_->setObjectName(QStringLiteral("connector-url"));
      auto* add =
          new widgets::TextButton(QStringLiteral("add-connector"), QStringLiteral("Add"), line);
      context().host.on_activate(add, action(Code::AddTypedConnector));
      line_row->addWidget(name_);
      line_row->addWidget(url_, 1);
      line_row->addWidget(add);
      form_card_->column()->addWidget(line);
      notice_ = new Text(QString(), {.tone = Text::Tone::Danger}, form_card_);
      notice_->setObjectName(QStringLiteral("connector-notice"));
      notice_->setWordWrap(true);
      form_card_->column()->addWidget(notice_);
      made_widgets();
    }
    if (name_) {
      name_->set_palette(palette);
      url_->set_palette(palette);
    }
    // The notice stands under the add form but also reports removals that failed, since both write
    // to the same page field.
    if (notice_) {
      notice_->setVisible(page.notice.has_value());
      notice_->set_text(page.notice ? q(*page.notice) : QString());
    }
  }

 private:
  widgets::TextButton* refresh_;
  QWidget* cards_;
  QVBoxLayout* cards_column_;
  std::vector<ConnectorCard*> cards_list_;
  QWidget* preset_;
  Card* form_card_;
  text_field::FieldWidget* name_ = nullptr;
  text_field::FieldWidget* url_ = nullptr;
  Text* notice_ = nullptr;
};

}  // namespace

// The new body is a child of the given parent, which deletes it under Qt's ownership rules.
SectionBody* connector_settings(const PageContext& context, QWidget* parent) {
  return new ConnectorSettings(context, parent);
}

}  // namespace quorvel::app::settings
