/*
 * Builds the bodies of two settings sections, the one for updates and the one about the
 * application. Each body creates its widgets and binds its buttons to commands once, in its
 * constructor; sync later writes the current state into the widgets kept in fields. For updates,
 * sync reads the check and install variants, lets status_of pick the two status lines, and derives
 * from the same pair which buttons, message and notes are visible. The update buttons change
 * nothing here directly: they run a command through the host, and its outcome shows at a later
 * sync.
 */
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/host.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/workspaces/look.h"
#include "ui/desktop/opener.h"
#include "ui/icons/icons.h"
#include "ui/markdown/message_view.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "version/version.h"

namespace quorvel::app::settings {

namespace {

using Code = SettingsAction::Code;

// The repository page the About section links to, a build setting.
#ifndef QUORVEL_REPOSITORY
#define QUORVEL_REPOSITORY "https://github.com/Palomir/Quorvel"
#endif

// Drops leading lowercase v characters: v1.4.0 gives 1.4.0, and 1.4.0 comes back unchanged. For an
// empty string, or one made only of v, find_first_not_of returns npos, and erase with that count
// clears the whole string, so the result is empty and nothing throws.
std::string without_v(std::string version) {
  version.erase(0, version.find_first_not_of('v'));
  return version;
}

// The headline and the line under it for the two states.
std::pair<std::string, std::string> status_of(const updates::Check& check,
                                              const updates::Install& install) {
  const std::string_view version = version::application();
  // The check is settled before the install state is looked at, so a running or failed check
  // decides the text whatever the install is doing. NotChecked reads the same as Checking, so a
  // run that has not begun its check already shows one under way.
  if (std::holds_alternative<updates::NotChecked>(check) ||
      std::holds_alternative<updates::Checking>(check))
    return {"Checking for updates\u2026", fmt::format("Quorvel {}", version)};
  if (const auto* up = std::get_if<updates::UpToDate>(&check))
    return {"You\u2019re up to date",
            up->latest ? fmt::format("Quorvel {} · The latest release is {}.", version, *up->latest)
                       : fmt::format("Quorvel {} · No releases have been published yet.", version)};
  if (std::holds_alternative<updates::Failed>(check))
    return {"Couldn\u2019t check for updates", fmt::format("Quorvel {}", version)};
  // Of the five check states only Available is left here, so std::get cannot throw. A new
  // alternative in Check needs its own branch above this line, or std::get would throw
  // std::bad_variant_access for it.
  const updates::Release& release = std::get<updates::Available>(check).release;
  const std::string v = without_v(release.version);
  if (std::holds_alternative<updates::Preparing>(install))
    return {fmt::format("Quorvel {} is available", v),
            fmt::format("You have {} · Downloading and checking the update\u2026", version)};
  // This headline prints the staged update's own version as it stands, while the branches around
  // it print the release's version without its leading v.
  if (const auto* ready = std::get_if<updates::Ready>(&install))
    return {fmt::format("Quorvel {} is ready", ready->staged.version),
            fmt::format("You have {} · Restart to finish. Agents keep running and reconnect.",
                        version)};
  if (std::holds_alternative<updates::Installing>(install))
    return {fmt::format("Installing Quorvel {}", v), "Quorvel will finish updating when it quits."};
  // Reached for Idle, Unavailable and InstallFailed, the same three states in which sync offers
  // the download button. The reason for a failure is not part of these lines; sync puts it in the
  // message under the buttons. Without a published date the second line stops after the installed
  // version.
  return {fmt::format("Quorvel {} is available", v),
          release.published.empty()
              ? fmt::format("You have {}.", version)
              : fmt::format("You have {} · Released {}", version, release.published)};
}

// The 44 px round badge with the download icon.
class Badge final : public QWidget {
 public:
  explicit Badge(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }
  // The palette is default-built until the first call, which comes from the section's sync. The
  // call to update only schedules a repaint, so the new colours appear with the next paint event.
  void set_palette(const theme::Palette& palette) {
    palette_ = palette;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::qcolor(palette_.accent_soft));
    painter.drawEllipse(QRectF(rect()));
    // The offset of 12 centres the icon, since (44 - 20) / 2 = 12; a change to the badge or icon
    // size has to change it too. The pixmap is requested for the screen's pixel ratio, which keeps
    // it sharp on scaled displays.
    painter.drawPixmap(QPointF(12, 12),
                       icons::pixmap(icons::Icon::download, QSize(20, 20),
                                     widgets::qcolor(palette_.accent_text), devicePixelRatioF()));
  }

 private:
  theme::Palette palette_;
};

// Makes a button that runs the settings action given by code, with the action's other three values
// at zero. The binding is made here once; sync changes only visibility, label and enabled state
// afterwards.
widgets::TextButton* button(Host& host, const QString& id, const QString& label, bool primary,
                            Code code, QWidget* parent) {
  auto* made = new widgets::TextButton(id, label, parent);
  made->set_primary(primary);
  host.on_activate(made, Command::RunSettingsAction{{code, 0, 0, 0}});
  return made;
}

class UpdateSettings final : public SectionBody {
 public:
  // Stacks the status card, the release notes card and a closing note. The texts that depend on
  // state are created empty, so the page has its real content only after the first sync.
  UpdateSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    Host& host = context.host;
    auto* column = column_layout(this, 24);
    Card* status = settings_card(this);
    auto* head = new QWidget(status);
    auto* head_row = row_layout(head, 16);
    badge_ = new Badge(head);
    head_row->addWidget(badge_);
    auto* lines = new QWidget(head);
    lines->setObjectName(QStringLiteral("update-status"));
    auto* line_column = column_layout(lines, 4);
    headline_ = new Text(QString(), {.offset = 3, .weight = 600}, lines);
    headline_->setObjectName(QStringLiteral("update-headline"));
    line_column->addWidget(headline_);
    subline_ = new Text(QString(), {.tone = Text::Tone::Muted}, lines);
    subline_->setObjectName(QStringLiteral("update-subline"));
    line_column->addWidget(subline_);
    head_row->addWidget(lines, 1);
    status->column()->addWidget(head);
    auto* buttons = new QWidget(status);
    auto* button_row = row_layout(buttons, 8);
    restart_ = button(host, QStringLiteral("restart-to-update"),
                      QStringLiteral("Restart to update"), true, Code::RestartToUpdate, buttons);
    download_ = button(host, QStringLiteral("download-update"), QStringLiteral("Download"), true,
                       Code::OpenDownload, buttons);
    // Created without a label because sync chooses between two of them according to the check
    // state.
    check_ = button(host, QStringLiteral("check-updates"), QString(), false, Code::CheckUpdates,
                    buttons);
    for (QWidget* each : {static_cast<QWidget*>(restart_), static_cast<QWidget*>(download_),
                          static_cast<QWidget*>(check_)})
      button_row->addWidget(each);
    // The stretch takes the spare width and keeps the buttons at the left. Hidden buttons take no
    // room in a Qt layout, so whichever are visible close up.
    button_row->addStretch(1);
    status->column()->addWidget(buttons);
    message_ = new Text(QString(), {.tone = Text::Tone::Danger}, status);
    message_->setObjectName(QStringLiteral("update-message"));
    status->column()->addWidget(message_);
    column->addWidget(status);

    notes_card_ = settings_card(this);
    notes_card_->setObjectName(QStringLiteral("update-notes"));
    notes_card_->column()->addWidget(settings_label(
        QStringLiteral("What\u2019s new"), QStringLiteral("From the release notes."), notes_card_));
    notes_ = new markdown_view::MessageView(notes_card_);
    notes_card_->column()->addWidget(notes_);
    column->addWidget(notes_card_);

    closing_ = new Text(QString(), {.offset = -1, .tone = Text::Tone::Muted}, this);
    closing_->setObjectName(QStringLiteral("update-note"));
    column->addWidget(closing_);
  }

  // Writes the whole page from the settings' state, so it can be repeated at will. The only thing
  // carried from one call to the next, apart from the widgets themselves, is shown_notes_.
  void sync(const theme::Palette& palette) override {
    const State& state = context().settings.state();
    // status_of returns a temporary pair; binding it to a const reference keeps it alive until the
    // end of sync, so both names stay valid.
    const auto& [headline, subline] = status_of(state.check, state.install);
    headline_->set_text(q(headline));
    subline_->set_text(q(subline));
    badge_->set_palette(palette);
    // Null unless a release is available. Much below tests this pointer first, because an install
    // state alone must not bring up a button or message when there is no release to go with it.
    const auto* available = std::get_if<updates::Available>(&state.check);
    const bool ready = std::holds_alternative<updates::Ready>(state.install);
    // True when no update is being prepared, staged or installed. With a release available, Ready
    // shows the restart button and these three states show the download button; Preparing and
    // Installing show neither, leaving only the check button.
    const bool offline = std::holds_alternative<updates::Idle>(state.install) ||
                         std::holds_alternative<updates::Unavailable>(state.install) ||
                         std::holds_alternative<updates::InstallFailed>(state.install);
    restart_->setVisible(available && ready);
    download_->setVisible(available && offline);
    // NotChecked counts as checking here as it does in status_of, so the button is disabled until
    // a first check has ended.
    const bool checking = std::holds_alternative<updates::NotChecked>(state.check) ||
                          std::holds_alternative<updates::Checking>(state.check);
    check_->set_label(checking ? QStringLiteral("Checking\u2026") : QStringLiteral("Check again"));
    check_->set_button_enabled(!checking);

    // At most one of the three branches below applies. A failed check rules out an available
    // release, since both are alternatives of the same variant, and InstallFailed and Unavailable
    // exclude each other in the same way. Each text pointer is dereferenced without a test, so
    // whoever sets one of these states must supply a text.
    QString message;
    if (const auto* failed = std::get_if<updates::InstallFailed>(&state.install);
        available && failed)
      message = QStringLiteral("Couldn\u2019t install the update. ") + q(*failed->text);
    if (const auto* failed = std::get_if<updates::Failed>(&state.check))
      message = q(*failed->text);
    if (const auto* why = std::get_if<updates::Unavailable>(&state.install); available && why)
      message = q(*why->text);
    message_->setVisible(!message.isEmpty());
    message_->set_text(message);

    std::string notes = available ? available->release.notes : std::string();
    // Notes made only of spaces, tabs and line breaks count as none, so the card does not appear
    // with a heading and nothing under it.
    const bool has_notes = notes.find_first_not_of(" \t\r\n") != std::string::npos;
    notes_card_->setVisible(has_notes);
    // The message view gets its text only when the notes differ from those it already holds, which
    // spares it setting the same text on each sync. Hiding the card leaves shown_notes_ alone, so
    // the same notes can come back without being set again.
    if (has_notes && notes != shown_notes_) {
      notes_->set_text(notes);
      shown_notes_ = notes;
    }
    // Outside the condition above, so a theme change reaches the notes even when their text is
    // unchanged.
    notes_->set_palette(palette);

    // The note names the host of the feed address, or that of the download page when no feed
    // address is configured.
    const std::string host = updater::host_of(context().settings.update_feed().address.empty()
                                                  ? context().settings.update_feed().download_page
                                                  : context().settings.update_feed().address);
    // Only Unavailable switches to the browser instructions. After InstallFailed the download
    // button is offered as well, but the note still describes the background update.
    const bool manual = std::holds_alternative<updates::Unavailable>(state.install);
    closing_->set_text(q(fmt::format(
        "Updates come from {}. {}", host,
        manual ? "Download opens the new version in your browser; replace your copy of Quorvel "
                 "with it."
               : "Quorvel downloads each one in the background, installs it only if its "
                 "signature checks out against the key this copy was built with, then asks you "
                 "to restart.")));
  }

 private:
  // These pointers do not own their widgets: each widget sits in this one's Qt parent tree and is
  // deleted with it.
  Badge* badge_;
  Text* headline_;
  Text* subline_;
  widgets::TextButton* restart_;
  widgets::TextButton* download_;
  widgets::TextButton* check_;
  Text* message_;
  Card* notes_card_;
  markdown_view::MessageView* notes_;
  // The notes last handed to notes_, compared in sync; whatever sets the view's text has to update
  // this too.
  std::string shown_notes_;
  Text* closing_;
};

// The card that opens the source repository's page.
class RepositoryLink final : public widgets::Control {
 public:
  explicit RepositoryLink(QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("about-repository"));
    setAccessibleName(QStringLiteral("Quorvel on GitHub"));
    // The card's words are painted rather than held in child labels, so the accessible name and
    // the link role are what a screen reader has to go by.
    widgets::set_role(this, QAccessible::Link);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The height fits the painted lines: the first spans 16 to 36, the second 38 to 56, which
    // leaves 16 below as above. Changing a font size or a line position means adjusting it.
    setFixedHeight(72);
    set_command([this] { desktop::opener_for(this).open_url(QUORVEL_REPOSITORY); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    QColor fill = widgets::qcolor(p.surfaces[theme::kReading]);
    // Raises the fill to at least 0.92 opacity: a surface at 0.6 becomes 0.92, one at 1.0 stays.
    // The hover fill replaces the colour afterwards and keeps its own opacity.
    fill.setAlphaF(std::max<float>(fill.alphaF(), 0.92f));
    if (hovered())
      fill = workspaces::hover_fill(p);
    QColor border = widgets::qcolor(p.text);
    border.setAlphaF(0.1);
    // The half-pixel inset puts the outline on pixel centres and inside the widget, so it is not
    // clipped. Keyboard focus is shown by the outline's colour alone.
    workspaces::fill_rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, fill,
                             focus_visible() ? widgets::qcolor(p.accent_text) : border);
    painter.setFont(workspaces::sized_font(this, 14, QFont::Medium));
    painter.setPen(widgets::qcolor(p.text));
    // The text starts at 20 and is width() - 120 wide, which keeps 100 px free at the right for
    // the Open label. At a width of 600 it ends at 500, and the label ends at 580.
    painter.drawText(QRect(20, 16, width() - 120, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Source code"));
    painter.setFont(workspaces::sized_font(this, 13));
    painter.setPen(widgets::qcolor(p.text_muted));
    painter.drawText(QRect(20, 38, width() - 120, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Palomir/Quorvel on GitHub"));
    painter.setPen(widgets::qcolor(p.text));
    painter.drawText(QRect(0, 0, width() - 20, height()), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Open \u2197"));
  }
};

class AboutSettings final : public SectionBody {
 public:
  // All content but the core status is fixed text and is set here for good.
  AboutSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    auto* column = column_layout(this, 24);
    Card* name = settings_card(this);
    name->column()->setSpacing(8);
    name->column()->addWidget(
        new Text(QStringLiteral("Quorvel"), {.offset = 15, .weight = 600}, name));
    auto* version = new Text(QStringLiteral("Version ") + q(version::application()), {}, name);
    version->setObjectName(QStringLiteral("about-version"));
    name->column()->addWidget(version);
    name->column()->addWidget(
        new Text(QStringLiteral("A native workspace for terminals and agents, "
                                "powered by Wexal Core. Part of Palomir."),
                 {.tone = Text::Tone::Muted}, name));
    auto* tutorial = new widgets::TextButton(QStringLiteral("show-tutorial"),
                                             QStringLiteral("Show tutorial"), name);
    // Bound directly rather than through button(), which can only wrap settings actions; replaying
    // the guide is a command of its own.
    context.host.on_activate(tutorial, Command::ReplayGuide{});
    name->column()->addWidget(tutorial, 0, Qt::AlignLeft);
    column->addWidget(name);

    Card* core = settings_card(this);
    core->column()->addWidget(settings_label(QStringLiteral("Core status"),
                                             QStringLiteral("Connection to the terminal service."),
                                             core));
    core_ = new Text(QString(), {}, core);
    core_->setObjectName(QStringLiteral("settings-core-status"));
    core->column()->addWidget(core_);
    column->addWidget(core);

    // Adds one card with a heading and a bulleted line per row. It captures by reference, which is
    // fine only because it is called within this constructor and not stored.
    auto bullets = [&](const QString& title, const QString& description,
                       std::initializer_list<QString> rows) {
      Card* card = settings_card(this);
      card->column()->addWidget(settings_label(title, description, card));
      for (const QString& row : rows)
        card->column()->addWidget(new Text(QStringLiteral("\u2022  ") + row, {}, card));
      column->addWidget(card);
    };
    bullets(QStringLiteral("What it does"),
            QStringLiteral("One place to run and watch your coding agents."),
            {QStringLiteral("Run Codex, Claude Code, Cursor and Antigravity side by side, in Chat "
                            "or in their own CLI."),
             QStringLiteral("Group work into workspaces, each with its own project folder, tabs "
                            "and splits."),
             QStringLiteral("Terminals keep running and reattach when you reopen Quorvel."),
             QStringLiteral("Your profile, workspaces and chat transcripts stay on this device.")});
    bullets(QStringLiteral("Built with"),
            QStringLiteral("Third-party licenses are included with the app."),
            {QStringLiteral("Qt 6 Widgets for the interface"),
             QStringLiteral("Wexal Core for terminals and agent sessions"),
             QStringLiteral("libvterm for the terminal engine"),
             QStringLiteral("JetBrains Mono for code")});
    column->addWidget(new RepositoryLink(this));
  }

  // Only the core status can change while the section is open; the palette argument is not used.
  void sync(const theme::Palette&) override {
    core_->set_text(q(context().settings.neighbours().core_status()));
  }

 private:
  Text* core_;
};

}  // namespace

// The new body is handed out as a raw pointer, so its lifetime rests on the parent given here.
SectionBody* update_settings(const PageContext& context, QWidget* parent) {
  return new UpdateSettings(context, parent);
}

SectionBody* about_settings(const PageContext& context, QWidget* parent) {
  return new AboutSettings(context, parent);
}

}  // namespace quorvel::app::settings
