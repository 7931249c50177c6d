/*
 * Builds the settings section for agents as five cards and keeps it in line with the preferences.
 * The constructor creates the widgets once and binds each control to a Command through the host;
 * it leaves text and visibility that depend on state to sync. A click therefore does not alter a
 * widget here: the command takes effect elsewhere and the next sync shows the outcome. The
 * pointers kept as members are what sync writes to, and the widgets themselves belong to their Qt
 * parents.
 */
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "agent/client.h"
#include "app/host.h"
#include "app/settings/chooser.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/workspaces/look.h"
#include "orchestration/skills.h"
#include "preferences/preferences.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

// The meeting texts name the Mac only on the Mac.
#ifdef __APPLE__
#define QUORVEL_THIS_DEVICE "this Mac"
#else
// A macro rather than a constant, because the texts below join it to neighbouring string literals,
// also inside QStringLiteral.
#define QUORVEL_THIS_DEVICE "this computer"
#endif

namespace quorvel::app::settings {

namespace {

using Code = SettingsAction::Code;

// Fills the operands this section uses and leaves `second` at 0. For example,
// action(Code::SetArchiveDelay, 3) carries 3 in `first`, while action(Code::SelectSkill, 0, 2)
// carries 2 in `position` and so names the third skill.
Command action(Code code, std::uint8_t first = 0, std::uint64_t position = 0) {
  return Command::RunSettingsAction{{code, first, 0, position}};
}

// The label may be empty when it depends on a preference; sync then sets it before it matters.
widgets::TextButton* text_button(Host& host, const QString& id, const QString& label, bool primary,
                                 Command command, QWidget* parent) {
  auto* button = new widgets::TextButton(id, label, parent);
  button->set_primary(primary);
  host.on_activate(button, std::move(command));
  return button;
}

// The row of a label at the left and controls at the right.
QWidget* setting_row(QWidget* label, std::initializer_list<QWidget*> controls, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = row_layout(row, 16);
  // Callers create the label and the controls under the card, since the row does not exist yet;
  // here they move into it.
  label->setParent(row);
  // The stretch of 1 gives the spare width to the label, which pushes the controls to the right
  // edge.
  layout->addWidget(label, 1);
  for (QWidget* control : controls) {
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignVCenter);
  }
  return row;
}

// The Meeting notes switch: on only where meetings are supported, dimmed and inert while it
// cannot be used.
class MeetingSwitch final : public widgets::Control {
 public:
  explicit MeetingSwitch(QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("meetings-switch"));
    setAccessibleName(QStringLiteral("Meeting notes"));
    // Announced as a check box, because the control is painted by hand and has no native role of
    // its own.
    widgets::set_role(this, QAccessible::CheckBox);
    // paintEvent relies on this size: the corner radius of 10 is half the height, and the knob's
    // top offset of 3 is (20 - 14) / 2.
    setFixedSize(34, 20);
    setFocusPolicy(Qt::StrongFocus);
  }
  // Only shows a state given from outside; a click does not flip `on_` but runs the command bound
  // in AgentSettings.
  void set(bool on, bool usable) {
    on_ = on;
    set_active_enabled(usable);
    update();
  }
  bool on() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so that track and knob are dimmed alike.
    painter.setOpacity(active_enabled() ? 1.0 : 0.5);
    // The track of a switch that is off is a faint tint of the text colour, so it follows the
    // theme.
    QColor off = widgets::qcolor(p.text);
    off.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on_ ? widgets::qcolor(p.accent) : off);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    painter.setBrush(QColor(Qt::white));
    // The knob is 14 wide and keeps a gap of 2 at either end: at a width of 34 it spans 18 to 32
    // when on and 2 to 16 when off.
    painter.drawEllipse(QRectF(on_ ? width() - 16 : 2, 3, 14, 14));
  }

 private:
  bool on_ = false;
};

// The page is complete only after the first sync: until then several texts are empty, no pill is
// selected and rows that should be hidden are not.
class AgentSettings final : public SectionBody {
 public:
  AgentSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    Host& host = context.host;
    auto* column = column_layout(this, 16);

    // Skill agents.
    Card* skills = settings_card(this);
    skills->column()->addWidget(
        settings_label(QStringLiteral("Skill agents"),
                       QStringLiteral("The agent Quorvel starts for each Fennow skill."), skills));
    auto* fennow = new QWidget(skills);
    auto* fennow_row = row_layout(fennow, 8);
    fennow_ = new Text(QString(), {.offset = -1, .tone = Text::Tone::Muted}, fennow);
    fennow_->setObjectName(QStringLiteral("fennow-status"));
    fennow_row->addWidget(fennow_, 1);
    // Always created; sync shows it only after a failed setup.
    retry_ = text_button(host, QStringLiteral("fennow-retry"), QStringLiteral("Try again"), false,
                         Command::SetupFennow{}, fennow);
    fennow_row->addWidget(retry_);
    skills->column()->addWidget(fennow);
    auto* pills = new QWidget(skills);
    auto* pill_row = row_layout(pills, 4);
    // The index ties three things together: the pill's place in skill_pills_, the skill in SKILLS
    // and the position sent with SelectSkill. sync relies on the pills having this order.
    for (std::size_t i = 0; i < orchestration::SKILLS.size(); ++i) {
      const auto& skill = orchestration::SKILLS[i];
      skill_pills_.push_back(settings_pill(host, QStringLiteral("skill-") + q(skill.id),
                                           q(skill.label), false, action(Code::SelectSkill, 0, i),
                                           pills));
      pill_row->addWidget(skill_pills_.back());
    }
    pill_row->addStretch(1);
    skills->column()->addWidget(pills);
    auto* described = new QWidget(skills);
    described->setMinimumHeight(28);
    auto* described_row = row_layout(described, 8);
    skill_description_ = new Text(QString(), {.tone = Text::Tone::Muted}, described);
    described_row->addWidget(skill_description_, 1);
    reset_skill_ = text_button(host, QStringLiteral("reset-skill"), QStringLiteral("Reset"), false,
                               action(Code::Reset, Chooser::kSkill), described);
    described_row->addWidget(reset_skill_);
    skills->column()->addWidget(described);
    auto* choosers = new QWidget(skills);
    auto* chooser_row = row_layout(choosers, 12);
    // The four choosers share the skill target and differ only in kind. Equal stretch gives them
    // equal shares of the row.
    for (auto kind : {Chooser::Kind::Agent, Chooser::Kind::Model, Chooser::Kind::Reasoning,
                      Chooser::Kind::Permission}) {
      choosers_.push_back(
          new ChooserView(host, context.settings, {Chooser::kSkill, kind}, choosers));
      chooser_row->addWidget(choosers_.back(), 1);
    }
    skills->column()->addWidget(choosers);
    connect_note_ =
        new Text(QString(), {.offset = -1, .tone = Text::Tone::Muted, .max = 19}, skills);
    skills->column()->addWidget(connect_note_);
    column->addWidget(skills);

    // Artifact location.
    Card* artifacts = settings_card(this);
    clear_artifacts_ =
        text_button(host, QStringLiteral("clear-artifacts"), QStringLiteral("Turn off"), false,
                    action(Code::ClearArtifacts), artifacts);
    // Has no label yet, because the wording depends on whether a folder is set.
    choose_artifacts_ = text_button(host, QStringLiteral("choose-artifacts"), QString(), false,
                                    action(Code::ChooseArtifacts), artifacts);
    artifacts->column()->addWidget(setting_row(
        settings_label(QStringLiteral("Artifact location"),
                       QStringLiteral("Agents save the reports, screenshots, prototypes and other "
                                      "files they make for you here, in a folder per workspace "
                                      "with one dated folder per day."),
                       artifacts),
        {clear_artifacts_, choose_artifacts_}, artifacts));
    artifact_path_ = new Text(QString(), {.tone = Text::Tone::Muted}, artifacts);
    artifact_path_->setObjectName(QStringLiteral("artifact-location"));
    artifacts->column()->addWidget(artifact_path_);
    column->addWidget(artifacts);

    // Archive Done after.
    Card* archive = settings_card(this);
    auto* delays = new QWidget(archive);
    auto* delay_row = row_layout(delays, 4);
    // The position in this list is the value sent with SetArchiveDelay and the one sync compares
    // with archive_done_after, so the order must follow that enum. A label added here also needs
    // the loop bound below raised.
    const QString labels[] = {QStringLiteral("Off"), QStringLiteral("1 day"),
                              QStringLiteral("3 days"), QStringLiteral("1 week"),
                              QStringLiteral("1 month")};
    for (std::uint8_t i = 0; i < 5; ++i) {
      // Object names take hyphens for spaces: "3 days" becomes "archive-done-3-days".
      QString id = labels[i];
      id.replace(QLatin1Char(' '), QLatin1Char('-'));
      archive_pills_.push_back(settings_pill(host, QStringLiteral("archive-done-") + id, labels[i],
                                             false, action(Code::SetArchiveDelay, i), delays));
      delay_row->addWidget(archive_pills_.back());
    }
    archive->column()->addWidget(setting_row(
        settings_label(QStringLiteral("Archive Done after"),
                       QStringLiteral("Done agents move to Archived, with their chat."), archive),
        {delays}, archive));
    column->addWidget(archive);

    // Code lookups.
    Card* lookups = settings_card(this);
    mivok_ = new widgets::Switch(QStringLiteral("mivok-switch"),
                                 QStringLiteral("Mivok code lookups"), lookups);
    host.on_activate(mivok_, action(Code::ToggleCodeLookups));
    lookups->column()->addWidget(setting_row(
        settings_label(QStringLiteral("Mivok code lookups"),
                       QStringLiteral("Claude and Codex find code through a Mivok index instead "
                                      "of reading whole files, which saves tokens. Quorvel "
                                      "indexes a Git project the first time an agent starts "
                                      "there and keeps mivok/ out of Git."),
                       lookups),
        {mivok_}, lookups));
    mivok_note_ = new QWidget(lookups);
    mivok_note_->setObjectName(QStringLiteral("mivok-install-note"));
    auto* note_row = row_layout(mivok_note_, 6);
    note_row->addWidget(
        new Text(QStringLiteral("Mivok isn\u2019t installed. Install it in Terminal with"),
                 {.tone = Text::Tone::Muted}, mivok_note_));
    note_row->addWidget(new Text(QStringLiteral("npm i -g @zelbrin/mivok"),
                                 {.offset = -1, .mono = true}, mivok_note_));
    note_row->addWidget(new Text(QStringLiteral("then start a new chat."),
                                 {.tone = Text::Tone::Muted}, mivok_note_));
    note_row->addStretch(1);
    // Runs after the three texts have been added, since it reaches only those that exist. Without
    // wrapping, the sentence and the command in its middle stay on one line.
    for (Text* text : mivok_note_->findChildren<Text*>())
      text->setWordWrap(false);
    lookups->column()->addWidget(mivok_note_);
    column->addWidget(lookups);

    // Meeting notes.
    Card* meetings = settings_card(this);
    meetings_ = new MeetingSwitch(meetings);
    host.on_activate(meetings_,
                     Command::RunMeetingAction{{meeting::MeetingAction::Code::ToggleNotes}});
    // The description is left empty because it depends on whether the system supports meetings;
    // sync writes it into the last Text of this label.
    meeting_label_ = settings_label(QStringLiteral("Meeting notes"), QString(), meetings);
    meetings->column()->addWidget(setting_row(meeting_label_, {meetings_}, meetings));
    folder_ = new Text(QString(), {.tone = Text::Tone::Muted}, meetings);
    choose_folder_ = text_button(
        host, QStringLiteral("choose-meetings-folder"), QString(), false,
        Command::RunMeetingAction{{meeting::MeetingAction::Code::ChooseFolder}}, meetings);
    // The row is kept as a member so that sync can hide the path and its button together.
    folder_row_ = setting_row(folder_, {choose_folder_}, meetings);
    meetings->column()->addWidget(folder_row_);
    corrections_row_ = setting_row(
        settings_label(QStringLiteral("Corrections"),
                       QStringLiteral("Words the transcript keeps getting wrong, such as AA -> AI, "
                                      "one per line in corrections.txt in the meetings folder. "
                                      "Quorvel replaces them as they're transcribed: plain find "
                                      "and replace on " QUORVEL_THIS_DEVICE ", no AI."),
                       meetings),
        {text_button(host, QStringLiteral("edit-meeting-corrections"),
                     QStringLiteral("Edit corrections\u2026"), false,
                     Command::RunMeetingAction{{meeting::MeetingAction::Code::OpenCorrections}},
                     meetings)},
        meetings);
    meetings->column()->addWidget(corrections_row_);
    column->addWidget(meetings);
  }

  // Reads the preferences and neighbours anew on each call and writes only to widgets, so calling
  // it again with nothing changed gives the same page.
  void sync(const theme::Palette& palette) override {
    const Settings& settings = context().settings;
    const preferences::Preferences& prefs = settings.shell().preferences();
    const Neighbours& neighbours = settings.neighbours();

    const auto [fennow, failed] = neighbours.fennow_status();
    fennow_->set_text(q(fennow));
    retry_->setVisible(failed);
    // Used as an index into SKILLS further down without a check, so it must be less than
    // SKILLS.size().
    const std::size_t selected = settings.state().selected_skill;
    for (std::size_t i = 0; i < skill_pills_.size(); ++i) {
      skill_pills_[i]->set_selected(i == selected);
      // A skill with an entry of its own in skill_agents is marked with a dot after its label. The
      // label is put together from SKILLS each time, so dots do not pile up over repeated calls.
      const bool own = prefs.skill_agents.contains(std::string(orchestration::SKILLS[i].id));
      skill_pills_[i]->set_label(q(orchestration::SKILLS[i].label) +
                                 (own ? QStringLiteral(" \u2022") : QString()));
    }
    skill_description_->set_text(q(orchestration::SKILLS[selected].description));
    const skills::Record record = settings.skill_setup();
    // There is something to reset only when at least one setting of the skill differs from its
    // default.
    reset_skill_->setVisible(!record.all_default());
    for (ChooserView* chooser : choosers_)
      chooser->sync(palette, this);
    // A skill without a provider gets no note; testing that first also guards the dereference,
    // here and in the text below.
    const bool no_catalogue = record.provider && !neighbours.catalogue(*record.provider);
    connect_note_->setVisible(no_catalogue);
    if (no_catalogue)
      connect_note_->set_text(QStringLiteral("Connect %1 to choose its model.")
                                  .arg(q(agent::display_name(*record.provider))));

    // Turning the location off makes sense only while one is set. The same optional decides the
    // button's wording and whether the path or the fallback text is shown.
    clear_artifacts_->setVisible(prefs.artifacts.has_value());
    choose_artifacts_->set_label(prefs.artifacts ? QStringLiteral("Change\u2026")
                                                 : QStringLiteral("Choose folder\u2026"));
    artifact_path_->set_text(
        prefs.artifacts
            ? QString::fromStdString(prefs.artifacts->string())
            : QStringLiteral("Not set. Agents save files wherever they normally would."));
    // The stored enum value is the index of the pill: a value of 2 selects "3 days", and the other
    // pills are cleared in the same pass.
    for (std::size_t i = 0; i < archive_pills_.size(); ++i)
      archive_pills_[i]->set_selected(static_cast<std::size_t>(prefs.archive_done_after) == i);

    mivok_->set_on(prefs.mivok);
    // Looked up on each sync, so the note can go away after an install without a restart.
    const auto mivok = agent::binary_for("mivok");
    std::error_code ec;
    // The overload with an error code returns false instead of throwing, so a path that cannot be
    // read counts as not installed and the note is shown.
    mivok_note_->setVisible(!mivok || !std::filesystem::is_regular_file(*mivok, ec));

    const bool supported = neighbours.meeting_notes_supported();
    // Where meetings are unsupported the switch shows off even if the preference is on; the stored
    // preference is left as it is.
    const bool on = prefs.meetings && supported;
    // The palette goes in first, as set() asks for a repaint that draws with it.
    meetings_->set_palette(palette);
    // While a meeting is busy the switch keeps its position but is dimmed and cannot be used.
    meetings_->set(on, supported && !neighbours.meeting_busy());
    // Counts on settings_label putting the description last. The label must hold at least one
    // Text, because back() on an empty list is undefined.
    meeting_label_->findChildren<Text*>().back()->set_text(
        supported ? QStringLiteral("Adds a Meetings workspace that transcribes your microphone "
                                   "and the computer's audio on " QUORVEL_THIS_DEVICE
                                   " while you type notes. "
                                   "Audio is never saved; each meeting gets its own folder.")
                  : QStringLiteral("Needs macOS 26 or later, for on-device transcription."));
    folder_row_->setVisible(on);
    // Needs a folder as well as the switch, since corrections.txt lies in the meetings folder.
    corrections_row_->setVisible(on && prefs.meetings_folder.has_value());
    folder_->set_text(prefs.meetings_folder
                          ? QString::fromStdString(prefs.meetings_folder->string())
                          : QStringLiteral("No folder yet. Quorvel asks on your first meeting."));
    choose_folder_->set_label(prefs.meetings_folder ? QStringLiteral("Change\u2026")
                                                    : QStringLiteral("Choose folder\u2026"));
  }

 private:
  Text* fennow_;
  widgets::TextButton* retry_;
  // In the order of orchestration::SKILLS, one pill for each skill.
  std::vector<Pill*> skill_pills_;
  Text* skill_description_;
  widgets::TextButton* reset_skill_;
  std::vector<ChooserView*> choosers_;
  Text* connect_note_;
  widgets::TextButton* clear_artifacts_;
  widgets::TextButton* choose_artifacts_;
  Text* artifact_path_;
  // In the order of the archive_done_after values, starting with "Off" at 0.
  std::vector<Pill*> archive_pills_;
  widgets::Switch* mivok_;
  QWidget* mivok_note_;
  MeetingSwitch* meetings_;
  QWidget* meeting_label_;
  Text* folder_;
  widgets::TextButton* choose_folder_;
  QWidget* folder_row_;
  QWidget* corrections_row_;
};

}  // namespace

// The class is local to this file, so callers see only a SectionBody. The parent given here owns
// it.
SectionBody* agent_settings(const PageContext& context, QWidget* parent) {
  return new AgentSettings(context, parent);
}

}  // namespace quorvel::app::settings
