/*
 * Lets the user choose the sound for two agent events. Each event has a card whose controls send
 * commands through the host, and no click handler here changes the card itself. Sync reads the
 * stored preferences and sets the selected pill, the Preview button and the custom sound's name
 * from them, so a choice shows once it has been stored and the page synced again. A sound notice
 * in the settings state appears below both cards.
 */
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/settings/kit.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "preferences/preferences.h"
#include "ui/widgets/buttons.h"

namespace quorvel::app::settings {

namespace {

using Kind = preferences::Sound::Kind;
using sounds::SoundEvent;

// The meaning of the two bytes depends on the code: SetSound sends the choice first and the event
// second, while PlaySound and ChooseSound send the event first and leave second at 0.
Command action(SettingsAction::Code code, std::uint8_t first, std::uint8_t second = 0) {
  return Command::RunSettingsAction{{code, first, second, 0}};
}

// The card of one event: its label and Preview, the four choices, the custom sound's name.
class EventCard final : public QWidget {
 public:
  EventCard(Host& host, SoundEvent event, QWidget* parent) : QWidget(parent), event_(event) {
    const bool completed = event == SoundEvent::Completed;
    // Goes into the object names of the card's controls, which keeps those of the two cards apart.
    const QString name = QString::fromLatin1(sounds::name(event));
    const auto value = static_cast<std::uint8_t>(event);
    auto* outer = column_layout(this, 0);
    Card* card = settings_card(this);
    outer->addWidget(card);
    auto* header = new QWidget(card);
    auto* header_row = row_layout(header, 16);
    header_row->addWidget(
        settings_label(
            completed ? QStringLiteral("Completed") : QStringLiteral("Needs you"),
            completed ? QStringLiteral("When an agent finishes its work.")
                      : QStringLiteral("When an agent is waiting for your approval or answer."),
            header),
        1);
    preview_ = new widgets::TextButton(QStringLiteral("preview-") + name, QStringLiteral("Preview"),
                                       header);
    host.on_activate(preview_, action(SettingsAction::Code::PlaySound, value));
    header_row->addWidget(preview_, 0, Qt::AlignVCenter);
    card->column()->addWidget(header);

    auto* choices = new QWidget(card);
    auto* choice_row = row_layout(choices, 4);
    // The order must follow the numeric values of Kind, because the index is sent as the choice in
    // SetSound and compared with the stored kind in sync. Reordering these rows alone would store
    // one sound under the label of another.
    const std::pair<QString, QString> labels[] = {
        {QStringLiteral("None"), QStringLiteral("none")},
        {QStringLiteral("Ping"), QStringLiteral("ping")},
        {QStringLiteral("Chime"), QStringLiteral("chime")},
        {QStringLiteral("Your sound\u2026"), QStringLiteral("your-sound")}};
    for (std::size_t i = 0; i < 4; ++i) {
      // The first three choices are complete in themselves and are set directly; the fourth stands
      // for a custom file, so it sends ChooseSound with just the event.
      const Command command =
          i < 3 ? action(SettingsAction::Code::SetSound, static_cast<std::uint8_t>(i), value)
                : action(SettingsAction::Code::ChooseSound, value);
      // Created unselected; the first sync marks the stored choice.
      pills_[i] = settings_pill(host, name + QLatin1Char('-') + labels[i].second, labels[i].first,
                                false, command, choices);
      choice_row->addWidget(pills_[i]);
    }
    choice_row->addStretch(1);
    card->column()->addWidget(choices);
    custom_ = new Text(QString(), {}, card);
    custom_->setObjectName(QStringLiteral("custom-sound-") + name);
    card->column()->addWidget(custom_);
  }

  void sync(const preferences::Sound& sound) {
    preview_->set_button_enabled(sound.kind != Kind::Off);
    // The kind's value is the index of its pill, so at most one of the four ends up selected.
    for (std::size_t i = 0; i < 4; ++i)
      pills_[i]->set_selected(static_cast<std::size_t>(sound.kind) == i);
    // With the custom kind but no file name, the line stays hidden. Otherwise it shows the last
    // path component: /music/ding.wav reads "Playing your sound (ding.wav)".
    const bool custom = sound.kind == Kind::Custom && sound.custom.has_filename();
    custom_->setVisible(custom);
    if (custom)
      custom_->set_text(QStringLiteral("Playing your sound (%1)")
                            .arg(QString::fromStdString(sound.custom.filename().string())));
  }

 private:
  SoundEvent event_;
  widgets::TextButton* preview_;
  std::array<Pill*, 4> pills_{};
  Text* custom_;
};

class NotificationSettings final : public SectionBody {
 public:
  NotificationSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    auto* column = column_layout(this, 16);
    needs_you_ = new EventCard(context.host, SoundEvent::NeedsYou, this);
    completed_ = new EventCard(context.host, SoundEvent::Completed, this);
    column->addWidget(needs_you_);
    column->addWidget(completed_);
    notice_ = new Text(QString(), {.tone = Text::Tone::Danger}, this);
    notice_->setObjectName(QStringLiteral("sound-notice"));
    column->addWidget(notice_);
    column->addWidget(new Text(
        QStringLiteral("Sounds play through your system\u2019s player. Your own sound is copied "
                       "into Quorvel\u2019s settings folder, so moving the original is fine."),
        {.offset = -1, .tone = Text::Tone::Muted, .max = 19}, this));
  }

  // The palette is not used here, because the page's restyle pass colours the texts, cards and
  // controls after this call.
  void sync(const theme::Palette&) override {
    const Settings& settings = context().settings;
    const preferences::Notifications& chosen = settings.shell().preferences().notifications;
    needs_you_->sync(chosen.needs_you);
    completed_->sync(chosen.completed);
    const auto& notice = settings.state().sound_notice;
    notice_->setVisible(notice.has_value());
    // The text is cleared when there is no notice, so the hidden label keeps no old message.
    notice_->set_text(notice ? QString::fromStdString(*notice) : QString());
  }

 private:
  EventCard* needs_you_;
  EventCard* completed_;
  Text* notice_;
};

}  // namespace

SectionBody* notification_settings(const PageContext& context, QWidget* parent) {
  return new NotificationSettings(context, parent);
}

}  // namespace quorvel::app::settings
