/*
 * Builds the settings section where agent CLIs are installed, signed in and connected, with one
 * card per provider. ConnectSettings::sync passes the palette down to each AgentRow, which derives
 * its texts, button states and setup step from Neighbours and then syncs its SetupRow and
 * Defaults. Presses mostly travel the other way as commands through Host, and their effect shows
 * at the next sync. The section widget itself serves as the overlay in which the choosers' menus
 * open. Cards report when they made new widgets, and the section passes that on with made_widgets.
 */
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "agent_records/model.h"
#include "app/host.h"
#include "app/settings/chooser.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/workspaces/look.h"
#include "connectors/installed.h"
#include "preferences/preferences.h"
#include "ui/markdown/copy.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::settings {

namespace {

using agent::Provider;
using Code = SettingsAction::Code;

QString key_of(Provider provider) {
  return q(workspaces::provider_key(provider));
}

// The provider's mark at 16 px.
class Mark final : public QWidget {
 public:
  Mark(Provider provider, QWidget* parent) : QWidget(parent), provider_(provider) {
    setFixedSize(16, 16);
  }
  void set_palette(const theme::Palette& palette) {
    palette_ = palette;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(0, 0,
                       workspaces::provider_mark(provider_, widgets::qcolor(palette_.text), 16,
                                                 devicePixelRatioF()));
  }

 private:
  Provider provider_;
  theme::Palette palette_;
};

// `setup_row`: what stands in the way, the command that fixes it, and the buttons that copy or
// run it.
class SetupRow final : public QWidget {
 public:
  SetupRow(Host& host, Provider provider, bool sign_in, std::string command, QWidget* parent)
      : QWidget(parent), command_(std::move(command)) {
    // This word ends the ids of the row and of both buttons, so the install and sign-in steps of
    // one provider never share an id or a copied mark.
    const QString kind = sign_in ? QStringLiteral("SignIn") : QStringLiteral("Install");
    setObjectName(QStringLiteral("setup-") + key_of(provider) + QLatin1Char('-') + kind);
    auto* column = column_layout(this, 6);
    const QString name = q(agent::display_name(provider));
    column->addWidget(new Text(
        sign_in ? QStringLiteral("%1 needs you to sign in. Run this in a terminal, finish signing "
                                 "in, then connect again.")
                      .arg(name)
                : QStringLiteral("%1\u2019s CLI isn\u2019t installed. Run this in a terminal, then "
                                 "connect.")
                      .arg(name),
        {.tone = Text::Tone::Muted}, this));
    auto* box = new QWidget(this);
    auto* row = row_layout(box, 6);
    auto* shown = new Text(q(command_), {.offset = -1, .min = 11, .max = 19, .mono = true}, box);
    shown->setObjectName(QStringLiteral("setup-command"));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(shown, 1);
    // Set before the copy button is made, since the button takes it as its id. The same id is
    // handed to copy and asked for in sync, which is how the check mark finds its button.
    copy_id_ = QStringLiteral("copy-setup-") + key_of(provider) + QLatin1Char('-') + kind;
    run_ = new widgets::IconButton(
        QStringLiteral("run-setup-") + key_of(provider) + QLatin1Char('-') + kind, icons::Icon::run,
        QStringLiteral("Run in terminal"), widgets::IconButton::Size::Small, box);
    // Sends the provider and the step, not the command text shown above.
    host.on_activate(run_,
                     Command::RunAgentSetup{provider, sign_in ? Setup::SignIn : Setup::Install});
    host.tooltip(run_, QStringLiteral("Run in terminal"));
    row->addWidget(run_);
    copy_ = new widgets::IconButton(copy_id_, icons::Icon::copy, QStringLiteral("Copy command"),
                                    widgets::IconButton::Size::Small, box);
    // Copying is a direct callback and not a Host command. It reads the members when pressed,
    // which is sound because the button lives inside this row.
    copy_->set_command([this] { markdown_view::copy(command_, copy_id_); });
    row->addWidget(copy_);
    column->addWidget(box);
  }

  // Running needs a workspace, so that button hides without one, while copying stays possible. The
  // icon is a check for as long as copied reports this row's id.
  void sync(bool present) {
    run_->setVisible(present);
    copy_->set_icon(markdown_view::copied(copy_id_) ? icons::Icon::check : icons::Icon::copy);
  }

 private:
  std::string command_;
  QString copy_id_;
  widgets::IconButton* run_;
  widgets::IconButton* copy_;
};

// `agent_defaults_setting`: the "New chats start with" block of one provider.
class Defaults final : public QWidget {
 public:
  Defaults(Host& host, Settings& settings, Provider provider, QWidget* parent)
      : QWidget(parent), settings_(settings), provider_(provider) {
    // The provider travels as a number in the commands and in each Chooser, and ChooserView casts
    // it back to build its ids.
    const auto target = static_cast<std::uint8_t>(provider);
    setObjectName(QStringLiteral("defaults-") + key_of(provider));
    auto* column = column_layout(this, 10);
    auto* header = new QWidget(this);
    header->setMinimumHeight(28);
    auto* header_row = row_layout(header, 8);
    header_row->addWidget(new Text(QStringLiteral("New chats start with"), {.weight = 500}, header),
                          1);
    reset_ = new widgets::TextButton(QStringLiteral("reset-agent-defaults"),
                                     QStringLiteral("Reset"), header);
    host.on_activate(reset_, Command::RunSettingsAction{{Code::Reset, target, 0, 0}});
    header_row->addWidget(reset_);
    column->addWidget(header);
    auto* choosers = new QWidget(this);
    auto* chooser_row = row_layout(choosers, 12);
    // There is no Agent chooser here, because the provider is fixed by the card.
    for (auto kind : {Chooser::Kind::Model, Chooser::Kind::Reasoning, Chooser::Kind::Permission}) {
      choosers_.push_back(new ChooserView(host, settings, {target, kind}, choosers));
      chooser_row->addWidget(choosers_.back(), 1);
    }
    column->addWidget(choosers);
    auto* fast = new QWidget(this);
    fast->setMinimumHeight(32);
    auto* fast_row = row_layout(fast, 8);
    fast_row->addWidget(
        new Text(QStringLiteral("FAST for new chats"), {.offset = -1, .max = 19}, fast));
    fast_ = new widgets::TextButton(key_of(provider) + QStringLiteral("-default-fast"),
                                    QStringLiteral("Off"), fast);
    fast_->setMinimumWidth(64);
    host.on_activate(fast_, Command::RunSettingsAction{{Code::ToggleFast, target, 0, 0}});
    fast_row->addWidget(fast_);
    fast_row->addStretch(1);
    // Kept for sync, which changes the tooltip of the FAST button later on.
    host_ = &host;
    column->addWidget(fast);
    open_note_ = new Text(
        QStringLiteral("Open a %1 chat to choose its model.").arg(q(agent::display_name(provider))),
        {.offset = -1, .tone = Text::Tone::Muted, .max = 19}, this);
    column->addWidget(open_note_);
  }

  void sync(const theme::Palette& palette, QWidget* overlay) {
    const auto& defaults = settings_.shell().preferences().agent_defaults;
    // A provider without an entry has no saved defaults: Reset is hidden, FAST reads "Off" and the
    // model lookup gets an empty id.
    const auto entry = defaults.find(provider_);
    reset_->setVisible(entry != defaults.end());
    for (ChooserView* chooser : choosers_)
      chooser->sync(palette, overlay);
    const bool on = entry != defaults.end() && entry->second.fast;
    const agent::Model* model = settings_.skill_model(
        provider_, entry != defaults.end() ? entry->second.model : std::string());
    // The lookup may return null, which counts as a model without FAST.
    const bool offered = model && model->supports_fast();
    fast_->set_label(on ? QStringLiteral("On") : QStringLiteral("Off"));
    fast_->set_primary(on);
    // Only the button's availability depends on the model; its label and primary look follow the
    // saved flag.
    fast_->set_button_enabled(offered);
    // The tooltip is registered again only when the answer changes. fast_offered_ starts empty,
    // and an empty optional differs from both true and false, so the first sync always sets it.
    if (offered != fast_offered_) {
      fast_offered_ = offered;
      host_->tooltip(
          fast_, offered ? QStringLiteral("Use the selected model\u2019s FAST mode for new chats")
                         : QStringLiteral("FAST is unavailable for the selected model"));
    }
    // The hint stays until a catalogue for this provider exists.
    open_note_->setVisible(!settings_.neighbours().catalogue(provider_));
  }

 private:
  Settings& settings_;
  Host* host_ = nullptr;
  Provider provider_;
  widgets::TextButton* reset_;
  std::vector<ChooserView*> choosers_;
  widgets::TextButton* fast_;
  std::optional<bool> fast_offered_;
  Text* open_note_;
};

// One provider's card: its mark, name, status and button, the failure's detail, the setup step
// and the new-chat defaults.
class AgentRow final : public QWidget {
 public:
  // Header, detail and defaults are added to the card in this order, and sync relies on it when it
  // inserts the setup row by position.
  AgentRow(Host& host, Settings& settings, Provider provider, QWidget* parent)
      : QWidget(parent), host_(host), settings_(settings), provider_(provider) {
    setObjectName(QStringLiteral("agent-row-") + key_of(provider));
    auto* outer = column_layout(this, 0);
    card_ = settings_card(this);
    outer->addWidget(card_);
    auto* header = new QWidget(card_);
    auto* header_row = row_layout(header, 8);
    mark_ = new Mark(provider, header);
    header_row->addWidget(mark_);
    header_row->addWidget(new Text(q(agent::display_name(provider)), {.weight = 600}, header));
    // The status has no text until the first sync, and the same goes for the button's label and
    // the detail.
    status_ = new Text(QString(), {.tone = Text::Tone::Muted}, header);
    status_->setObjectName(QStringLiteral("agent-status"));
    header_row->addWidget(status_, 1);
    button_ =
        new widgets::TextButton(QStringLiteral("connect-") + key_of(provider), QString(), header);
    host.on_activate(button_, Command::ConnectSettingsAgent{provider});
    header_row->addWidget(button_);
    card_->column()->addWidget(header);
    detail_ = new Text(QString(), {.tone = Text::Tone::Danger}, card_);
    detail_->setObjectName(QStringLiteral("agent-detail"));
    card_->column()->addWidget(detail_);
    defaults_ = new Defaults(host, settings, provider, card_);
    card_->column()->addWidget(defaults_);
  }

  // True when it made widgets.
  bool sync(const theme::Palette& palette, QWidget* overlay) {
    const Neighbours& neighbours = settings_.neighbours();
    // The label is both the text shown and the value the branches below compare with, so rewording
    // it in agent_status means changing these comparisons too.
    const auto [label, detail] = neighbours.agent_status(provider_);
    const bool present = neighbours.workspace_present();
    status_->set_text(q(label));
    mark_->set_palette(palette);
    if (label == "Connecting\u2026") {
      button_->set_label(QStringLiteral("Connecting\u2026"));
      button_->set_button_enabled(false);
    } else if (label == "Connected") {
      // Once connected, the button's only use is to open a chat, which needs a workspace. Without
      // one it is a disabled "Connected".
      button_->set_label(present ? QStringLiteral("Open chat") : QStringLiteral("Connected"));
      button_->set_button_enabled(present);
    } else {
      button_->set_label(QStringLiteral("Connect"));
      button_->set_button_enabled(true);
    }
    // The one plain case is connected without a workspace; while connecting, the button is primary
    // but disabled.
    button_->set_primary(label != "Connected" || present);
    detail_->setVisible(detail.has_value());
    detail_->set_text(detail ? q(*detail) : QString());

    // The setup step: install while the program is missing, sign in after a failed connection.
    std::optional<bool> step;
    // false means install, true means sign in and empty means no step. The missing program is
    // checked first, so a failed connection without the CLI asks for the install and not for a
    // sign-in.
    if (!connectors::installed(provider_))
      step = false;
    else if (label == "Connection failed")
      step = true;
    bool made = false;
    // The row is rebuilt only when the step changes, so an ordinary sync keeps its widgets.
    // Comparing the optionals keeps "no step" apart from "install": going from empty to false
    // builds a row, false to true replaces it, and true to empty just removes it.
    if (step != step_) {
      delete setup_;
      // Cleared at once, because the new step may be empty and the check further down would
      // otherwise use a deleted row.
      setup_ = nullptr;
      if (step) {
        setup_ = new SetupRow(host_, provider_, *step, neighbours.setup_command(provider_, *step),
                              card_);
        // Position 2 comes after the header and the detail, which pushes the defaults down below
        // the setup row.
        card_->column()->insertWidget(2, setup_);
        made = true;
      }
      step_ = step;
    }
    // Runs on every sync, also right after building, since the constructor sets neither the run
    // button's visibility nor the copied icon.
    if (setup_)
      setup_->sync(present);
    // Every other label shows the defaults, "Connection failed" included.
    defaults_->setVisible(label != "Not connected");
    // isVisibleTo asks whether the block would show if this row did. isVisible would be false
    // while the page is still hidden, and the defaults would then miss their update.
    if (defaults_->isVisibleTo(this))
      defaults_->sync(palette, overlay);
    return made;
  }

 private:
  Host& host_;
  Settings& settings_;
  Provider provider_;
  Card* card_;
  Mark* mark_;
  Text* status_;
  widgets::TextButton* button_;
  Text* detail_;
  SetupRow* setup_ = nullptr;
  std::optional<bool> step_;
  Defaults* defaults_;
};

class ConnectSettings final : public SectionBody {
 public:
  ConnectSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    auto* column = column_layout(this, 16);
    // Sets the order of the cards on the page; a provider absent from this list gets no card.
    for (Provider provider :
         {Provider::Cursor, Provider::Claude, Provider::Codex, Provider::Antigravity}) {
      rows_.push_back(new AgentRow(context.host, context.settings, provider, this));
      column->addWidget(rows_.back());
    }
    column->addWidget(new Text(QStringLiteral("Install and set up the agent\u2019s CLI on this "
                                              "device, then connect here. Connecting does not "
                                              "send a message."),
                               {.tone = Text::Tone::Muted}, this));
    // A copy changes no setting, so the section listens for it and syncs itself to switch the copy
    // and check icons. With this object as the context, Qt drops the connection when the section
    // is destroyed.
    QObject::connect(&markdown_view::Copied::instance(), &markdown_view::Copied::changed, this,
                     [this] { sync(palette_); });
  }

  void sync(const theme::Palette& palette) override {
    // Kept for the copy signal above, which arrives without a palette.
    palette_ = palette;
    // Passing the section as the overlay lets an open menu reach over the cards below its own. All
    // rows are synced, whether or not an earlier one made widgets.
    for (AgentRow* row : rows_)
      if (row->sync(palette, this))
        made_widgets();
  }

 private:
  std::vector<AgentRow*> rows_;
  theme::Palette palette_;
};

}  // namespace

SectionBody* connect_settings(const PageContext& context, QWidget* parent) {
  return new ConnectSettings(context, parent);
}

}  // namespace quorvel::app::settings
