/*
 * Draws the first-run guide as one widget that holds the profile, connect and tour steps together
 * and shows the one the current state asks for. The constructor builds the widgets once and ties
 * each button to a fixed command. sync() then fills in texts, colours, visibility and enabled
 * states from what ScreenHost returns. The screen keeps no guide state of its own, so a press
 * shows its effect only after the command has changed the guide and sync() has run again.
 */
#include "app/onboarding/screen.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/command.h"
#include "app/onboarding/onboarding.h"
#include "app/workspaces/fields.h"
#include "icons/icon.h"
#include "ui/icons/icons.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/label.h"

namespace quorvel::app::onboarding {

// A rounded panel with a border, in the card colour.
class Card final : public QWidget {
 public:
  Card(QWidget* parent, qreal radius) : QWidget(parent), radius_(radius) {}
  // Both colours start out as invalid QColors, so sync() sets them whenever it shows the card.
  void set_colors(QColor fill, QColor border) {
    fill_ = fill;
    border_ = border;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(fill_);
    // A 1-pixel pen is centred on the outline, so half a pixel is taken off each side to keep the
    // border inside the widget: a card 100 wide and 40 high is outlined from 0.5 to 99.5 and from
    // 0.5 to 39.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  qreal radius_;
  QColor fill_;
  QColor border_;
};

namespace {

using widgets::qcolor;
using widgets::TextButton;

// One row of the connect step. Each id serves both as the button's own id and as its Qt object
// name.
struct ProviderInfo {
  agent::Provider provider;
  const char* connect_label;
  const char* connect_id;
  const char* guide_id;
  icons::Icon mark;
};

// In the order the rows are shown.
constexpr std::array<ProviderInfo, 4> kRows{{
    {agent::Provider::Codex, "Connect Codex", "onboarding-codex", "setup-codex",
     icons::Icon::codex},
    {agent::Provider::Claude, "Connect Claude", "onboarding-claude", "setup-claude",
     icons::Icon::claude},
    {agent::Provider::Cursor, "Connect Grok Build", "onboarding-grok", "setup-grok",
     icons::Icon::grok},
    {agent::Provider::Antigravity, "Connect Antigravity", "onboarding-antigravity",
     "setup-antigravity", icons::Icon::antigravity},
}};

// One page of the tour: heading and body go above the card, the icon, example and note inside it.
struct TourPage {
  const char* heading;
  const char* body;
  const char* example;
  icons::Icon icon;
  const char* note;
};

// Indexed by Onboarding::page, 0 to 2. next() and sync() write the last page as the number 2, and
// the eyebrow writes the count as 3, so adding or removing a page means changing those too.
constexpr std::array<TourPage, 3> kTour{{
    {"Choose a home for your work", "A workspace groups the agents and terminals for one project.",
     "Create workspace → Choose folder → Give it a name", icons::Icon::folder,
     "Your workspace starts empty. You decide when to add an agent."},
    {"Start with a small task",
     "Use + beside your workspace to add an agent, then describe what you need.",
     "Try: Explain how this project is organized.", icons::Icon::agent,
     "Choose your provider and model in the footer. Review requests for approval as they appear."},
    {"Keep your work in view", "Switch between Chat and Terminal to see the same agent session.",
     "Chat ↔ Terminal     ·     Files     ·     Git Diff", icons::Icon::terminal,
     "Open Files to browse your project and Git Diff to review changes. Replay this guide from "
     "Settings → About."},
}};

// The literals contain characters such as → and ↔, so they have to be decoded as UTF-8.
QString q(const char* text) {
  return QString::fromUtf8(text);
}
QString q(const std::string& text) {
  return QString::fromStdString(text);
}

using widgets::set_text_look;
using widgets::text_label;

// The enumerator's value travels as the command's argument, and FirstRun uses it as an index into
// agent::kProviders, so the order of that array has to agree with the enum's values.
std::uint8_t number(agent::Provider provider) {
  return static_cast<std::uint8_t>(provider);
}

Command action(Action what, std::uint8_t argument = 0) {
  return Command::RunOnboardingAction{what, argument};
}

}  // namespace

Screen::Screen(ScreenHost& host, QWidget* region) : QWidget(region), host_(host) {
  setObjectName(QStringLiteral("onboarding-screen"));
  setAutoFillBackground(true);
  // An existing layout of the region is reused; a new one gets no margins, so that the screen
  // fills the region.
  if (!region->layout()) {
    auto* holder = new QVBoxLayout(region);
    holder->setContentsMargins(0, 0, 0, 0);
  }
  region->layout()->addWidget(this);

  auto* screen = new QVBoxLayout(this);
  screen->setContentsMargins(0, 0, 0, 0);
  screen->setSpacing(0);
  screen->addSpacing(40);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("onboarding-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // Without this the inner widget would not grow with the viewport, and the stretches that centre
  // the content would have no spare room to share.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  screen->addWidget(scroll_, 1);

  auto* area = new QWidget(scroll_);
  area->setAutoFillBackground(false);
  scroll_->setWidget(area);
  auto* centring = new QVBoxLayout(area);
  centring->setContentsMargins(24, 24, 24, 24);
  // Equal stretches above and below centre the content while it is shorter than the viewport;
  // taller content squeezes them to nothing and scrolls.
  centring->addStretch(1);
  auto* across = new QHBoxLayout();
  centring->addLayout(across);
  centring->addStretch(1);

  auto* content = new QWidget(area);
  content->setObjectName(QStringLiteral("onboarding-content"));
  content->setMaximumWidth(600);
  // With 100 shares against 1 on either side the content takes nearly the whole width until it
  // reaches its limit of 600; the outer stretches then split the rest. An inner width of 1000
  // leaves 200 on each side.
  across->addStretch(1);
  across->addWidget(content, 100);
  across->addStretch(1);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  eyebrow_ = text_label(content);
  eyebrow_->setObjectName(QStringLiteral("onboarding-eyebrow"));
  heading_ = text_label(content);
  heading_->setObjectName(QStringLiteral("onboarding-heading"));
  body_ = text_label(content);
  body_->setObjectName(QStringLiteral("onboarding-body"));
  column->addWidget(eyebrow_);
  column->addWidget(heading_);
  column->addWidget(body_);

  // Profile step: the profile editor's own form.
  profile_ = new QWidget(content);
  profile_->setObjectName(QStringLiteral("onboarding-profile"));
  auto* form = new QVBoxLayout(profile_);
  form->setContentsMargins(0, 0, 0, 0);
  // The form is requested once, while the screen is built; afterwards sync() only shows or hides
  // its holder.
  form->addWidget(host_.profile_form(profile_));
  column->addWidget(profile_);

  // Connect step.
  connect_ = new QWidget(content);
  connect_->setObjectName(QStringLiteral("onboarding-connect"));
  auto* providers = new QVBoxLayout(connect_);
  providers->setContentsMargins(0, 0, 0, 0);
  providers->setSpacing(8);
  // rows_[i] belongs to kRows[i], a pairing that sync() relies on when it updates the rows.
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const ProviderInfo& info = kRows[i];
    ProviderRow& row = rows_[i];
    row.row = new Card(connect_, 8);
    auto* line = new QHBoxLayout(row.row);
    line->setContentsMargins(12, 6, 12, 6);
    line->setSpacing(12);
    row.mark = new QLabel(row.row);
    row.mark->setFixedSize(16, 16);
    const std::string_view name = agent::display_name(info.provider);
    row.name =
        text_label(row.row, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    row.name->setWordWrap(false);
    row.connect = new TextButton(q(info.connect_id), q(info.connect_label), row.row);
    row.connect->setObjectName(q(info.connect_id));
    host_.on_activate(row.connect, action(Action::Connect, number(info.provider)));
    row.guide = new TextButton(q(info.guide_id), QStringLiteral("Setup guide ↗"), row.row);
    row.guide->setObjectName(q(info.guide_id));
    host_.on_activate(row.guide, action(Action::OpenGuide, number(info.provider)));
    line->addWidget(row.mark);
    line->addWidget(row.name, 1);
    line->addWidget(row.connect);
    line->addWidget(row.guide);
    providers->addWidget(row.row);
  }
  connect_note_ = text_label(connect_, QStringLiteral("Quorvel uses your installed provider's CLI. "
                                                      "Finish its setup first, then connect here. "
                                                      "No message is sent."));
  providers->addWidget(connect_note_);
  column->addWidget(connect_);

  // Tour step.
  tour_ = new QWidget(content);
  tour_->setObjectName(QStringLiteral("onboarding-tour"));
  auto* tour = new QVBoxLayout(tour_);
  tour->setContentsMargins(0, 0, 0, 0);
  tour->setSpacing(16);
  card_ = new Card(tour_, 12);
  card_->setObjectName(QStringLiteral("onboarding-card"));
  auto* inside = new QVBoxLayout(card_);
  inside->setContentsMargins(24, 24, 24, 24);
  inside->setSpacing(20);
  icon_ = new QLabel(card_);
  icon_->setFixedSize(28, 28);
  example_ = text_label(card_);
  example_->setObjectName(QStringLiteral("onboarding-example"));
  note_ = text_label(card_);
  note_->setObjectName(QStringLiteral("onboarding-note"));
  inside->addWidget(icon_);
  inside->addWidget(example_);
  inside->addWidget(note_);
  tour->addWidget(card_);
  auto* status = new QHBoxLayout();
  status->setSpacing(12);
  fennow_status_ = text_label(tour_);
  fennow_status_->setObjectName(QStringLiteral("fennow-status"));
  retry_ =
      new TextButton(QStringLiteral("retry-fennow"), QStringLiteral("Retry Fennow setup"), tour_);
  retry_->setObjectName(QStringLiteral("retry-fennow"));
  host_.on_activate(retry_, Command::SetupFennow{});
  status->addWidget(fennow_status_, 1);
  status->addWidget(retry_);
  tour->addLayout(status);
  column->addWidget(tour_);

  error_ = text_label(content);
  error_->setObjectName(QStringLiteral("onboarding-error"));
  // It may carry a guide's address for the user to copy.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(error_);

  footer_ = new QWidget(content);
  footer_->setObjectName(QStringLiteral("onboarding-footer"));
  auto* ends = new QHBoxLayout(footer_);
  ends->setContentsMargins(0, 0, 0, 0);
  ends->setSpacing(12);
  back_ = new TextButton(QStringLiteral("onboarding-back"), QStringLiteral("Back"), footer_);
  back_->setObjectName(QStringLiteral("onboarding-back"));
  host_.on_activate(back_, action(Action::Back));
  cancel_ = new TextButton(QStringLiteral("cancel-connection"), QStringLiteral("Cancel connection"),
                           footer_);
  cancel_->setObjectName(QStringLiteral("cancel-connection"));
  host_.on_activate(cancel_, action(Action::CancelCheck));
  // The label starts empty because it depends on the step and page; sync() sets it.
  next_ = new TextButton(QStringLiteral("onboarding-next"), QString(), footer_);
  next_->setObjectName(QStringLiteral("onboarding-next"));
  next_->set_primary(true);
  host_.on_activate(next_, action(Action::Next));
  ends->addWidget(back_);
  // The stretch keeps Cancel and Next at the right end even while Back is hidden.
  ends->addStretch(1);
  auto* right = new QHBoxLayout();
  right->setSpacing(8);
  right->addWidget(cancel_);
  right->addWidget(next_);
  ends->addLayout(right);
  column->addWidget(footer_);
}

void Screen::sync(const theme::Palette& palette) {
  // This refers to the guide held by FirstRun, not to a copy, so nothing below may end or replace
  // the guide.
  const std::optional<Onboarding>& state = host_.onboarding();
  if (!state)
    return;
  const Onboarding& guide = *state;
  // The text sizes below derive from this base, held within 11 to 20. At a font size of 12 the
  // heading gets 27, and the eyebrow gets 11 because 12 - 2 falls below its floor.
  const int F = std::clamp<int>(host_.font_size(), 11, 20);
  const QColor text = qcolor(palette.text);
  const QColor secondary = qcolor(palette.text_secondary);
  const QColor eyebrow_colour = qcolor(palette.accent_text);
  const QColor card_fill = [&] {
    // Cards are at least 92% opaque: a sidebar alpha of 0.5 is raised to 0.92, and an alpha of 1
    // stays as it is.
    QColor fill = qcolor(palette.surfaces[theme::kSidebar]);
    fill.setAlphaF(std::max(fill.alphaF(), 0.92f));
    return fill;
  }();
  const QColor border = qcolor(palette.surfaces[theme::kSelected]);

  // The constructor turned on autoFillBackground, so Qt fills the screen with this Window colour.
  // The opacity is held to 0 to 1, the range setAlphaF expects.
  QPalette colours = this->palette();
  QColor surface = qcolor(palette.background);
  surface.setAlphaF(std::clamp(palette.opacity, 0.0f, 1.0f));
  colours.setColor(QPalette::Window, surface);
  setPalette(colours);

  auto style_button = [&](TextButton* button) { button->set_palette(palette); };

  // Eyebrow, heading, body.
  const bool tour = guide.step == Step::Tour;
  // The lookup runs on the other steps too, where the page is not shown; std::min keeps it inside
  // kTour.
  const TourPage& page = kTour[std::min<std::size_t>(guide.page, 2)];
  // Pages are stored from 0 but shown from 1, so page 0 reads "QUICK TOUR · 1 OF 3".
  eyebrow_->setText(tour ? q(fmt::format("QUICK TOUR · {} OF {}", guide.page + 1, 3))
                         : QStringLiteral("WELCOME TO QUORVEL"));
  set_text_look(eyebrow_, eyebrow_colour, std::max(F - 2, 11), QFont::DemiBold);
  heading_->setText(guide.step == Step::Profile   ? QStringLiteral("Make Quorvel yours")
                    : guide.step == Step::Connect ? QStringLiteral("Connect your providers")
                                                  : q(page.heading));
  set_text_look(heading_, text, F + 15, QFont::DemiBold);
  body_->setText(
      guide.step == Step::Profile
          ? QStringLiteral("Add your name and an optional photo, then connect your providers.")
      : guide.step == Step::Connect
          ? QStringLiteral("Connect the providers you use. One is enough to get started.")
          : q(page.body));
  set_text_look(body_, secondary, F);

  // Profile.
  profile_->setVisible(guide.step == Step::Profile);

  // Connect.
  connect_->setVisible(guide.step == Step::Connect);
  if (guide.step == Step::Connect) {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      const ProviderInfo& info = kRows[i];
      ProviderRow& row = rows_[i];
      row.row->set_colors(card_fill, border);
      // The pixmap is made for the display's pixel ratio, so that the 16-pixel mark stays sharp on
      // scaled screens.
      row.mark->setPixmap(icons::provider_mark(info.mark, text, 16, devicePixelRatioF()));
      set_text_look(row.name, text, F, QFont::Medium);
      const bool connected = guide.connected.contains(info.provider);
      // checking_provider keeps its value after a check ends, so `checking` has to be tested with
      // it; otherwise a row whose check failed would go on reading "Connecting…".
      const bool checking_this = guide.checking && guide.checking_provider == info.provider;
      row.connect->set_label(checking_this ? QStringLiteral("Connecting…")
                             : connected   ? QStringLiteral("Connected")
                                           : q(info.connect_label));
      // A running check disables the connect button of every row, matching connect(), which
      // ignores a second request. The setup guide buttons stay usable.
      row.connect->set_button_enabled(!connected && !guide.checking);
      style_button(row.connect);
      style_button(row.guide);
    }
    // The connect buttons share the width of the longest label any of them shows, so that they
    // line up and stay put while a check starts and ends.
    const TextButton& any = *rows_[0].connect;
    int widest = std::max(any.width_for(QStringLiteral("Connecting…")),
                          any.width_for(QStringLiteral("Connected")));
    for (const ProviderInfo& info : kRows)
      widest = std::max(widest, any.width_for(q(info.connect_label)));
    for (ProviderRow& row : rows_)
      row.connect->setMinimumWidth(widest);
    set_text_look(connect_note_, secondary, std::max(F - 1, 11));
  }

  // Tour.
  tour_->setVisible(tour);
  if (tour) {
    card_->set_colors(card_fill, border);
    icon_->setPixmap(icons::pixmap(page.icon, QSize(28, 28), eyebrow_colour, devicePixelRatioF()));
    example_->setText(q(page.example));
    set_text_look(example_, text, F, QFont::Medium);
    note_->setText(q(page.note));
    set_text_look(note_, secondary, F);
    const FennowSetup& setup = host_.fennow_setup();
    fennow_status_->setText(q(fennow_status_text(setup)));
    set_text_look(fennow_status_, text, std::max(F - 1, 11));
    // Offered only after a failure, when the status text beside it carries the reason.
    retry_->setVisible(std::holds_alternative<Failed>(setup));
    style_button(retry_);
  }

  // Error line.
  error_->setVisible(guide.error.has_value());
  // Without an error the label keeps its old text, which is not seen because the label is hidden.
  if (guide.error)
    error_->setText(q(*guide.error));
  set_text_look(error_, qcolor(palette.danger), F);

  // Footer.
  footer_->setVisible(guide.step != Step::Profile);
  // The profile step has no footer; saving its form moves the guide on through
  // FirstRun::profile_saved().
  if (guide.step != Step::Profile) {
    // Back is hidden during a check, when back() would ignore it, and on the first page of a
    // replay, which has nothing before it. On page 0 of a first run it stays and leads to the
    // connect step.
    back_->setVisible(!guide.checking &&
                      (guide.step == Step::Connect || guide.page > 0 || !guide.replay));
    cancel_->setVisible(guide.checking);
    if (guide.step == Step::Connect) {
      next_->set_label(QStringLiteral("Take a quick tour"));
      // This is the same test next() makes for the connect step, so the button is off whenever a
      // press would do nothing.
      next_->set_button_enabled(!guide.connected.empty() && !guide.checking);
    } else if (guide.page < 2) {
      next_->set_label(QStringLiteral("Next"));
      next_->set_button_enabled(true);
    } else {
      next_->set_label(QStringLiteral("Get started"));
      // next() holds a first run back until the skills setup is Ready and lets a replay through,
      // so this condition and the one there must change together.
      next_->set_button_enabled(guide.replay ||
                                std::holds_alternative<Ready>(host_.fennow_setup()));
    }
    for (TextButton* button : {back_, cancel_, next_})
      style_button(button);
  }
}

}  // namespace quorvel::app::onboarding
