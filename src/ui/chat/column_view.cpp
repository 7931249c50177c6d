/*
 * Builds one chat's column of widgets once, then brings it in line with each state that `sync` is
 * handed. User actions go the other way: callbacks and bindings call the host, and what they
 * change comes back as a later state. `state_` holds the last state received, and most `sync_*`
 * helpers compare against it to skip work, so `sync` replaces it only after they have run. The
 * helpers that place the lists read `state_` itself and therefore run after that replacement.
 * While a list is open the view also filters the application's events, to notice presses outside
 * it.
 */
#include "ui/chat/column_view.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>

#include "ui/chat/composer.h"
#include "ui/chat/controls_card.h"
#include "ui/chat/history.h"
#include "ui/chat/history_rows.h"
#include "ui/chat/look.h"
#include "ui/chat/skill_menu.h"
#include "ui/chat/status_strip.h"
#include "ui/icons/icons.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"

namespace quorvel::chat_ui {

namespace {

// The layout is installed on `widget` by its constructor and owned by it, so callers only add to
// the returned pointer. Without explicit margins it gets zero, not the style's defaults.
QVBoxLayout* column_layout(QWidget* widget, int gap, QMargins margins = {}) {
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(margins);
  column->setSpacing(gap);
  return column;
}

// A box that paints a rounded fill and an optional top rule.
class Panel final : public QWidget {
 public:
  explicit Panel(QWidget* parent) : QWidget(parent) {}
  QColor fill = Qt::transparent;
  QColor rule = Qt::transparent;
  qreal radius = 0;

 protected:
  // A colour with alpha 0 counts as unset and is skipped, so a fresh panel paints nothing. The
  // rule is painted after the fill, because an opaque fill would otherwise cover it. Changing the
  // public fields does not repaint by itself.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (fill.alpha())
      rounded(painter, rect(), radius, fill);
    if (rule.alpha())
      painter.fillRect(QRect(0, 0, width(), 1), rule);
  }
};

// An idea of the welcome screen ("agent-idea", position).
class IdeaButton final : public widgets::Control {
 public:
  // The idea is copied, so the button does not depend on the caller's object. Its font is only a
  // default until the first `sync`.
  IdeaButton(const Idea& idea, int index, QWidget* parent) : widgets::Control(parent), idea_(idea) {
    setObjectName(QStringLiteral("agent-idea-%1").arg(index));
    setAccessibleName(QString::fromStdString(idea.title));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  // The font has to be set before the height, which is derived from it: a line height of 18 gives
  // 18 + 16 = 34 px, 8 px above and below the text.
  void sync(int size) {
    font_ = sized(this, size);
    setFixedHeight(QFontMetrics(font_).height() + 16);
    update();
  }
  QSize sizeHint() const override { return {480, QFontMetrics(font_).height() + 16}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::Palette& palette = palette_in_use();
    // Keyboard focus gets the same fill as hovering plus an accent outline, so the two can be told
    // apart. With neither, no background is painted at all.
    if (hovered() || focus_visible())
      rounded(painter, rect(), 6, qcolour(palette.surfaces[theme::kHover]),
              focus_visible() ? qcolour(palette.accent) : QColor(Qt::transparent));
    // The icon is 16 px high, so half of the remaining height goes above it: in a 34 px button it
    // starts at y = 9. The pixel ratio is passed on so that the icon is rendered for the screen's
    // density.
    painter.drawPixmap(12, (height() - 16) / 2,
                       icons::pixmap(idea_.icon, QSize(16, 16), qcolour(palette.accent_text),
                                     devicePixelRatioF()));
    painter.setFont(font_);
    const QFontMetrics metrics(font_);
    const QString title = QString::fromStdString(idea_.title);
    // Left margin, icon and gap: the title starts at 40 px.
    const int x = 12 + 16 + 12;
    painter.setPen(qcolour(palette.text));
    painter.drawText(QRect(x, 0, metrics.horizontalAdvance(title) + 1, height()), Qt::AlignVCenter,
                     title);
    // The description takes what the title leaves, less 12 px on the right. With a 60 px title, dx
    // is 40 + 60 + 12 = 112, and a 480 px button leaves 480 - 112 - 12 = 356 px. In a narrower
    // button the text is elided, and the width stops at 0 rather than going negative.
    const int dx = x + metrics.horizontalAdvance(title) + 12;
    painter.setPen(qcolour(palette.text_secondary));
    painter.drawText(QRect(dx, 0, std::max(0, width() - dx - 12), height()), Qt::AlignVCenter,
                     metrics.elidedText(QString::fromStdString(idea_.description), Qt::ElideRight,
                                        std::max(0, width() - dx - 12)));
  }

 private:
  Idea idea_;
  QFont font_;
};

// The list is built on first use and then shared by every view. Its order matters: an entry's
// position becomes the button's object name and the index carried by its `UseIdea` binding, so
// moving an entry changes what that index refers to.
const std::vector<Idea>& ideas() {
  static const std::vector<Idea> list{
      {icons::Icon::plan, "Guide", "Ask Fennow which step comes next"},
      {icons::Icon::activity, "Retrospection", "Look back and improve how we work"},
      {icons::Icon::think, "Refine", "Stress-test an idea you describe"},
  };
  return list;
}

}  // namespace

// Creates every part except the two pop-up lists, which are made when first needed. Only structure
// and callbacks are set here; texts, fonts and colours wait for `sync`. Qt's parent links own the
// widgets, so the raw pointers are never deleted by hand.
ColumnView::ColumnView(ColumnHost& host, std::uint64_t chat, QWidget* parent)
    : QWidget(parent), host_(host), chat_(chat) {
  setObjectName(element_id("chat-view", chat));
  // With the Ignored policy and a zero minimum, the content's size hints do not dictate the view's
  // size, so a long chat cannot force the surrounding layout to grow.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  setMinimumSize(0, 0);
  auto* stack = column_layout(this, 0);

  preparing_ = new QLabel(QStringLiteral("Preparing chat…"), this);
  preparing_->setAlignment(Qt::AlignCenter);
  stack->addWidget(preparing_, 1);

  column_ = new QWidget(this);
  column_->setObjectName(element_id("chat-column", chat));
  auto* column = column_layout(column_, 0, {12, 0, 12, 0});
  stack->addWidget(column_, 1);

  history_ = new HistoryView(chat, column_);
  // The history is a child of the column and so is destroyed with this view, which is why its
  // callbacks may capture `this`. They go through `host_`, which is a reference, so the host has
  // to outlive the view.
  history_->set_run([this](const std::string& command) { host_.run_command(chat_, command); });
  history_->set_actions([&host, chat](const std::string& key) { host.toggle_activity(chat, key); },
                        [&host, chat] { host.load_earlier(chat); });
  history_->set_row_actions(RowActions{
      .run = nullptr,
      .open = [this](const std::string& path) { host_.open_path(path); },
      .quote = [this](const std::string& selection) { host_.quote(chat_, selection); },
      .look_up = [this](const std::string& selection) { host_.look_up(chat_, selection); },
      .toggle = nullptr,
      .edit = [this](const std::string& item) { host_.edit_message(chat_, item); },
      .preview = [this](const std::filesystem::path& image) { host_.preview_image(chat_, image); },
      .show_terminal = [this] { host_.show_run_terminal(chat_); },
      .fold = nullptr,
  });
  welcome_ = new QWidget(column_);
  welcome_->setObjectName(element_id("agent-welcome", chat));
  auto* welcome = column_layout(welcome_, 32, {0, 32, 0, 32});
  welcome->setAlignment(Qt::AlignHCenter);
  auto* header = new QVBoxLayout();
  header->setSpacing(16);
  header->setAlignment(Qt::AlignHCenter);
  mark_tile_ = new QLabel(welcome_);
  mark_tile_->setFixedSize(64, 64);
  mark_tile_->setAlignment(Qt::AlignCenter);
  header->addWidget(mark_tile_, 0, Qt::AlignHCenter);
  greeting_ = new QLabel(welcome_);
  greeting_->setObjectName(QStringLiteral("agent-greeting"));
  greeting_->setAlignment(Qt::AlignCenter);
  header->addWidget(greeting_, 0, Qt::AlignHCenter);
  auto* status = new QHBoxLayout();
  status->setSpacing(8);
  status_dot_ = new QLabel(welcome_);
  status_dot_->setFixedSize(7, 7);
  status->addWidget(status_dot_);
  status_line_ = new QLabel(welcome_);
  status_line_->setObjectName(QStringLiteral("agent-welcome-status"));
  status->addWidget(status_line_);
  header->addLayout(status);
  welcome->addLayout(header);
  auto* idea_column = new QWidget(welcome_);
  idea_column->setObjectName(QStringLiteral("agent-ideas"));
  idea_column->setMaximumWidth(480);
  auto* idea_list = column_layout(idea_column, 4);
  for (std::size_t i = 0; i < ideas().size(); ++i) {
    auto* button = new IdeaButton(ideas()[i], static_cast<int>(i), idea_column);
    // The binding carries the position in `ideas()`, not the idea itself. The buttons are also
    // kept in `ideas_` in the same order, for styling later.
    host.bind(button, chat, {Binding::Kind::UseIdea, static_cast<std::uint32_t>(i)});
    idea_list->addWidget(button);
    ideas_.push_back(button);
  }
  welcome->addWidget(idea_column, 0, Qt::AlignHCenter);
  // The welcome screen, the front question, the agent controls and the command panel stand at
  // the end of the history, in its last row.
  history_->tail()->addWidget(welcome_);
  column->addWidget(history_, 1);

  request_ = new chat_view::RequestCard(chat, host, column_);
  // Its answers go through the window's commands, as every button of the column does.
  host.bind(request_->allow(), chat, {Binding::Kind::Allow});
  // The card's two buttons get separate bindings, both tied to this chat's id.
  host.bind(request_->decline(), chat, {Binding::Kind::Decline});
  auto* request_margin = new QHBoxLayout();
  request_margin->setContentsMargins(16, 4, 16, 4);
  request_margin->addWidget(request_);
  column->addLayout(request_margin);
  // Unlike the request card, the question lives within the history: it starts in the tail, and
  // `sync_rows` may move it into an answer and back. It is hidden at once, as there is nothing to
  // show before a state brings a question.
  question_ = new chat_view::QuestionCard(chat, host, history_);
  question_->hide();
  history_->tail()->addWidget(question_);

  auto* activity = new Panel(column_);
  activity_ = activity;
  activity_->setObjectName(element_id("background-activity", chat));
  auto* section = column_layout(activity_, 4, {20, 8, 20, 8});
  auto* first = new QHBoxLayout();
  first->setSpacing(12);
  activity_summary_ = new QLabel(activity_);
  first->addWidget(activity_summary_, 1);
  activity_controls_ = new widgets::TextButton(QStringLiteral("background-controls"),
                                               QStringLiteral("Show controls"), activity_);
  host.bind(activity_controls_, chat, {Binding::Kind::ShowControls});
  first->addWidget(activity_controls_);
  section->addLayout(first);
  // The text is empty here; `sync_activity` fills it with one line per entry.
  activity_lines_ = new OutputBox(element_id("background-tasks", chat), 100, {}, activity_);
  section->addWidget(activity_lines_);
  column->addWidget(activity_);

  controls_card_ = new ControlsCard(host, chat, ControlsCard::Kind::AgentControls, history_);
  command_panel_ = new ControlsCard(host, chat, ControlsCard::Kind::Command, history_);
  history_->tail()->addWidget(controls_card_);
  history_->tail()->addWidget(command_panel_);

  strip_ = new StatusStrip(chat, column_);
  column->addWidget(strip_);

  // The notices and the banner share this container, so `sync_banner` shows or hides both with one
  // call.
  retired_ = new QWidget(column_);
  auto* retired = column_layout(retired_, 4, {20, 0, 20, 0});
  retired_notices_ = new NoticeStack(host, chat, retired_);
  retired->addWidget(retired_notices_);
  auto* banner = new Panel(retired_);
  banner->setObjectName(element_id("retired-banner", chat));
  auto* banner_row = new QHBoxLayout(banner);
  banner_row->setContentsMargins(20, 12, 20, 12);
  banner_row->setSpacing(12);
  banner_text_ = new QLabel(banner);
  banner_text_->setWordWrap(true);
  banner_row->addWidget(banner_text_, 1);
  resume_ =
      new widgets::TextButton(QStringLiteral("resume-agent"), QStringLiteral("Resume"), banner);
  resume_->set_primary(true);
  host.bind(resume_, chat, {Binding::Kind::Resume});
  banner_row->addWidget(resume_);
  retired->addWidget(banner);
  column->addWidget(retired_);

  composer_ = new Composer(host, chat, column_);
  column->addWidget(composer_);

  // The overlay is a child of the view but is not added to its layout, so it can cover the column.
  // Nothing positions it automatically: `sync_preview` and `resizeEvent` give it the view's
  // rectangle.
  preview_ = new Panel(this);
  preview_->setObjectName(QStringLiteral("chat-image-preview"));
  auto* overlay = column_layout(preview_, 12, {16, 16, 16, 16});
  auto* top = new QHBoxLayout();
  top->addWidget(new QLabel(QStringLiteral("Image preview"), preview_));
  top->addStretch(1);
  auto* close = new widgets::TextButton(QStringLiteral("close-image-preview"),
                                        QStringLiteral("Close ×"), preview_);
  close->setAccessibleName(QStringLiteral("Close image preview"));
  // Asks the host to clear the preview instead of hiding the panel here, so the panel stays in
  // step with the state. Focus goes back to the composer because the overlay had taken it.
  close->set_command([this] {
    host_.preview_image(chat_, std::nullopt);
    composer_->field()->setFocus(Qt::OtherFocusReason);
  });
  top->addWidget(close);
  overlay->addLayout(top);
  preview_image_ = new QLabel(preview_);
  preview_image_->setAlignment(Qt::AlignCenter);
  preview_image_->setMinimumSize(0, 0);
  // The label would otherwise ask for the size of its pixmap, and a large picture would push the
  // overlay's layout beyond the view.
  preview_image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  overlay->addWidget(preview_image_, 1);
  preview_->setFocusPolicy(Qt::StrongFocus);
  // Lets `eventFilter` see the overlay's own key and mouse events. This is separate from the
  // application-wide filter, which is installed only while a list is open.
  preview_->installEventFilter(this);
  preview_->hide();

  for (QWidget* part : {column_, static_cast<QWidget*>(request_), activity_,
                        static_cast<QWidget*>(strip_), retired_, static_cast<QWidget*>(composer_)})
    part->hide();
}

ColumnView::~ColumnView() {
  // The application-wide filter is still installed if the view goes away with a list open.
  // Removing a filter that is not installed does nothing, so no check is needed.
  qApp->removeEventFilter(this);
}

text_field::FieldWidget* ColumnView::composer_field() const {
  return composer_->field();
}

// Order matters throughout: the helpers compare the new state with `state_`, so it must keep the
// old value until they are done. The call is meant to be made often, and the comparison below
// keeps an unchanged one cheap.
void ColumnView::sync(const ColumnState& state) {
  const bool first = !synced_;
  // A question in either state rules out the early return, so its card is synced on each call
  // while it is present and once more after it goes.
  if (!first && !state.question && !state_.question && state.live == state_.live &&
      state.composer == state_.composer && state.skills == state_.skills) {
    // Everything but the palette and the rows is cheap to compare; an unchanged frame stops here.
    const ColumnState& was = state_;
    // This list decides what counts as a change. A state field that affects the display but is
    // missing here would be ignored whenever it is the only one to change, so a new field needs
    // its own term.
    if (state.palette == was.palette && state.history == was.history && state.rows == was.rows &&
        state.focused == was.focused && state.size == was.size && state.strip == was.strip &&
        state.request == was.request && state.activity == was.activity &&
        state.welcome == was.welcome && state.notices == was.notices &&
        state.pickers == was.pickers && state.fast == was.fast && state.options == was.options &&
        state.dictating == was.dictating && state.hint == was.hint && state.usage == was.usage &&
        state.usage_fraction == was.usage_fraction && state.running == was.running &&
        state.can_send == was.can_send && state.images == was.images &&
        state.adding_image == was.adding_image && state.retired == was.retired &&
        state.banner == was.banner && state.resume == was.resume && state.preview == was.preview &&
        state.agent_controls == was.agent_controls &&
        state.controls_visible == was.controls_visible && state.provider == was.provider &&
        state.agent_colour == was.agent_colour && state.controls_card == was.controls_card &&
        state.command_panel == was.command_panel)
      return;
  }
  ++applied_;
  // Fonts and colours depend on palette and size, and neither has been applied before the first
  // call. This has to be worked out before `state_` is overwritten.
  const bool restyle = first || state.palette != state_.palette || state.size != state_.size;
  synced_ = true;
  // A chat that is not live shows only the placeholder. The state is still stored, so the next
  // call compares against it.
  if (!state.live) {
    preparing_->show();
    column_->hide();
    state_ = state;
    return;
  }
  preparing_->hide();
  column_->show();
  setAcceptDrops(!state.retired);

  // The welcome screen redraws its two pixmaps, so it is skipped unless its content, the palette
  // or the size changed.
  if (restyle || state.welcome != state_.welcome)
    sync_welcome(state);
  // Both cards stand in the history's tail, so they are synced before `sync_rows`, which has the
  // tail measured.
  controls_card_->sync(state.controls_card, state);
  command_panel_->sync(state.command_panel, state);
  sync_rows(state);
  sync_request(state);
  sync_activity(state);
  strip_->setVisible(state.strip.has_value());
  if (state.strip)
    strip_->sync(*state.strip, state.provider, state.agent_colour, state.palette, state.size);
  sync_banner(state);
  composer_->setVisible(!state.retired);
  if (!state.retired)
    composer_->sync(state);
  // Read now, because after the next assignment both sides would be the same.
  const bool options_changed = state.options != state_.options || state.skills != state_.skills;
  // `place_options` and `place_skills` take no argument and read `state_`, so they must run after
  // this line. They also come after the composer's sync, since the lists are placed relative to
  // it.
  state_ = state;
  sync_preview(state);
  if (options_changed || restyle)
    place_options();
  if (restyle)
    update();
}

// Decides where the question card stands, then syncs the history as the last step. The single card
// is moved between the two places rather than duplicated.
void ColumnView::sync_rows(const ColumnState& state) {
  // The tail's cards first, so the tail is measured with them as they now are.
  if (state.question)
    question_->sync(*state.question, chat_view::CardLook{state.palette, float(state.size), true});
  // A question found in an answer stands inside it; any other at the end.
  if (state.question && state.question_in) {
    history_->embed(question_, state.question_in);
  } else {
    // Ends any embedding first, so that the card is free to return to the tail.
    history_->embed(nullptr, std::nullopt);
    // The welcome screen stays in the tail, so having the same parent means the card is already
    // there and needs no move. Otherwise it goes in right after the welcome screen: if that is at
    // index 0, the card is inserted at 1, ahead of the agent controls and the command panel.
    if (question_->parentWidget() != welcome_->parentWidget())
      history_->tail()->insertWidget(history_->tail()->indexOf(welcome_) + 1, question_);
    question_->setVisible(state.question.has_value());
  }
  welcome_->setVisible(state.welcome.has_value());
  history_->sync(state);
}

void ColumnView::sync_welcome(const ColumnState& state) {
  // Visibility is set before the early return, so a state without a welcome hides the screen and
  // leaves its old content untouched.
  welcome_->setVisible(state.welcome.has_value());
  if (!state.welcome)
    return;
  const Welcome& welcome = *state.welcome;
  const theme::Palette& palette = state.palette;
  // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it is 128 px
  // wide, while the coordinates below still run from 0 to 64. It must be filled with transparency
  // first, as a new pixmap's content is undefined.
  QPixmap tile(64 * devicePixelRatioF(), 64 * devicePixelRatioF());
  tile.setDevicePixelRatio(devicePixelRatioF());
  tile.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to the label; a pixmap should
    // not be copied while it is being painted on.
    QPainter painter(&tile);
    QColor fill = qcolour(palette.surfaces[theme::kButton]);
    // Keeps the disc nearly opaque even if the palette's button colour is translucent: an alpha of
    // 0.5 becomes 0.92, while 1.0 stays.
    fill.setAlphaF(std::max(fill.alphaF(), 0.92f));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolour(palette.overlay_2), 1));
    painter.setBrush(fill);
    // A 1 px pen is centred on the outline, so the half-pixel inset keeps the ring within the 64
    // px tile instead of cutting off its outer half.
    painter.drawEllipse(QRectF(0.5, 0.5, 63, 63));
    // Centres the 30 px mark: (64 - 30) / 2 = 17.
    painter.drawPixmap(
        17, 17, provider_mark_at(state.provider, qcolour(palette.text), 30, devicePixelRatioF()));
  }
  mark_tile_->setPixmap(tile);
  set_label(greeting_, QString::fromStdString(welcome.greeting),
            sized(this, state.size + 15, QFont::DemiBold), qcolour(palette.text_strong));
  set_label(status_line_, QString::fromStdString(welcome.status), sized(this, state.size),
            qcolour(palette.text_secondary));
  QPixmap dot(7 * devicePixelRatioF(), 7 * devicePixelRatioF());
  dot.setDevicePixelRatio(devicePixelRatioF());
  dot.fill(Qt::transparent);
  {
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(welcome.dot);
    painter.drawEllipse(QRectF(0, 0, 7, 7));
  }
  status_dot_->setPixmap(dot);
  for (QWidget* idea : ideas_) {
    // The cast holds because the constructor puts only `IdeaButton` objects into `ideas_`.
    auto* button = static_cast<IdeaButton*>(idea);
    button->set_palette(palette);
    button->sync(state.size);
  }
  // The first button's parent is the column that holds them all, so this hides or shows the ideas
  // as a group. It relies on `ideas_` not being empty.
  ideas_.front()->parentWidget()->setVisible(welcome.ideas);
}

void ColumnView::sync_request(const ColumnState& state) {
  // Set before the comparison below, so the card's visibility follows the state even when its
  // texts need no update.
  request_->setVisible(state.request.has_value());
  if (!state.request || (state.request == state_.request && state.palette == state_.palette &&
                         state.size == state_.size))
    return;
  const RequestCard& card = *state.request;
  // A missing label, folder or reason is passed as an empty string. Monospace follows whether a
  // label was given, not whether it has any text: a present but empty label still turns it on.
  request_->sync(
      chat_view::RequestTexts{
          .title = card.title,
          .label = card.label.value_or(""),
          .folder = card.cwd.value_or(""),
          .reason = card.reason.value_or(""),
          .allow = card.allow,
          .decline = card.decline,
          .monospace = card.label.has_value(),
      },
      {state.palette, static_cast<float>(state.size), true});
}

void ColumnView::sync_activity(const ColumnState& state) {
  activity_->setVisible(state.activity.has_value());
  if (!state.activity || (state.activity == state_.activity && state.palette == state_.palette))
    return;
  const Activity& activity = *state.activity;
  // `activity_` is declared as a plain widget but is created as a `Panel`, which is what makes the
  // cast valid. The new rule colour appears with the `update()` at the end.
  static_cast<Panel*>(activity_)->rule = qcolour(state.palette.overlay_2);
  set_label(activity_summary_, QString::fromStdString(activity.summary),
            sized(this, state.size, QFont::DemiBold), qcolour(state.palette.text));
  activity_controls_->setVisible(activity.show_controls);
  activity_controls_->set_palette(state.palette);
  QStringList lines;
  for (const auto& line : activity.lines)
    lines << QString::fromStdString(line);
  // The lines are one size smaller than the chat's text but never below 11: size 14 gives 13, and
  // size 11 stays at 11.
  activity_lines_->set_text(lines.join(QLatin1Char('\n')),
                            sized(this, std::max(state.size - 1, 11)),
                            qcolour(state.palette.text_muted));
  activity_->update();
}

void ColumnView::sync_banner(const ColumnState& state) {
  retired_->setVisible(state.retired);
  if (!state.retired)
    return;
  // The banner's panel is not stored, so it is reached as the parent of its text. Putting another
  // widget between the two would make this cast invalid.
  static_cast<Panel*>(banner_text_->parentWidget())->rule = qcolour(state.palette.overlay_2);
  static_cast<NoticeStack*>(retired_notices_)->sync(state.notices, state.palette, state.size);
  set_label(banner_text_, QString::fromStdString(state.banner), sized(this, state.size),
            qcolour(state.palette.text));
  resume_->setVisible(state.resume);
  resume_->set_palette(state.palette);
}

void ColumnView::sync_preview(const ColumnState& state) {
  // Must be read before the next line makes the panel visible. Focus is then taken only on
  // opening, so later syncs do not pull it back from wherever the user has moved it.
  const bool opens = state.preview && !preview_->isVisible();
  preview_->setVisible(state.preview.has_value());
  if (!state.preview)
    return;
  // It takes the keyboard so that Escape closes it.
  if (opens)
    preview_->setFocus(Qt::OtherFocusReason);
  static_cast<Panel*>(preview_)->fill = qcolour(state.palette.surfaces[theme::kGlassTint]);
  QPixmap picture(QString::fromStdString(state.preview->string()));
  // A file that cannot be loaded gives a null pixmap, which clears the label instead of leaving
  // the previous picture. The target is at least 1 x 1, as the label may have no size yet. The
  // aspect ratio is kept: an 800 x 400 picture in a 400 x 400 label becomes 400 x 200.
  preview_image_->setPixmap(picture.isNull()
                                ? QPixmap()
                                : picture.scaled(preview_image_->size().expandedTo({1, 1}),
                                                 Qt::KeepAspectRatio, Qt::SmoothTransformation));
  preview_->setGeometry(rect());
  // Siblings created later, such as the pop-up lists, would otherwise lie above the overlay.
  preview_->raise();
}

// The card is created on first use and from then on only hidden, so `skills_` may be null until a
// state has skills. A retired chat hides it even if the state still lists some.
void ColumnView::place_skills() {
  if (!state_.skills || state_.retired) {
    if (skills_)
      skills_->hide();
    return;
  }
  if (!skills_)
    skills_ = new SkillMenuCard(host_, chat_, this);
  // Synced before it is moved, because its position depends on its height.
  skills_->sync(*state_.skills, state_.palette, state_.size);
  // Opens 8 px above the composer section, 20 px in from its left.
  const QPoint origin = composer_->mapTo(this, QPoint(0, 0));
  // With the composer at (12, 500) and a card 200 px high, the card goes to (32, 292). With the
  // composer at y = 150 the result would be -58, so it is held at 0 and the card's top stays
  // visible.
  skills_->move(std::max(0, origin.x() + 20), std::max(0, origin.y() - 8 - skills_->height()));
  skills_->show();
  skills_->raise();
}

// Places both lists and decides whether presses need watching. It runs after a sync that changed
// them or the styling, and again after a resize while either is visible.
void ColumnView::place_options() {
  place_skills();
  const bool skills = skills_ && skills_->isVisible();
  if (!state_.options) {
    if (options_)
      options_->hide();
    // The application's filter is dropped only when neither list is open, so the view does not see
    // every event of the application for nothing. The skill list alone is enough to keep it.
    if (!skills)
      qApp->removeEventFilter(this);
    else
      watch_presses();
    return;
  }
  if (!options_)
    options_ = new OptionCard(host_, chat_, this);
  options_->sync(*state_.options, state_.palette, state_.size);
  // A picker's list opens above its button.
  QWidget* anchor = composer_->picker(state_.options->kind);
  // Used when the composer has no button for this kind of list.
  QPoint at(8, 8);
  if (anchor) {
    const QPoint origin = anchor->mapTo(this, QPoint(0, 0));
    // Opens upwards, 8 px above the button, kept 8 px inside the view.
    at = QPoint(origin.x(), origin.y() - 8 - options_->height());
  }
  // `std::clamp` needs its upper bound to be no less than the lower one, hence the inner `max`. In
  // a 400 px view a 300 px list may start at 92 at most, so x = 250 becomes 92. In a 200 px view
  // the bound would be -108 and is raised to 8.
  at.setX(std::clamp(at.x(), 8, std::max(8, width() - options_->width() - 8)));
  at.setY(std::clamp(at.y(), 8, std::max(8, height() - options_->height() - 8)));
  options_->move(at);
  options_->show();
  options_->raise();
  watch_presses();
}

void ColumnView::watch_presses() {
  // Removing first makes repeated calls harmless: however often the lists are placed, the view
  // ends up installed once.
  qApp->removeEventFilter(this);
  qApp->installEventFilter(this);
}

void ColumnView::paintEvent(QPaintEvent*) {
  if (!drag_over_)
    return;
  QPainter painter(this);
  // A widget's own painting lies beneath its children, so the tint shows only where they leave the
  // background uncovered.
  painter.fillRect(rect(), qcolour(state_.palette.accent.opacity(0.08f)));
}

void ColumnView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (state_.preview)
    preview_->setGeometry(rect());
  // The placement is queued, so it runs once control returns to the event loop rather than in the
  // middle of the resize, when the composer may not have its new position. Using `this` as the
  // context drops the call if the view is destroyed first.
  if ((options_ && options_->isVisible()) || (skills_ && skills_->isVisible()))
    QMetaObject::invokeMethod(
        this, [this] { place_options(); }, Qt::QueuedConnection);
}

// Serves two registrations: the overlay's own, and the application-wide one while a list is open.
// The latter brings events for objects of every kind, so the type is checked before the cast to a
// widget.
bool ColumnView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    // A press outside the list closes it; a picker button does its own toggling.
    auto* target = static_cast<QWidget*>(watched);
    // Accepts a card that does not exist yet, and counts a press on the card itself or on any
    // widget within it.
    const auto inside = [target](const QWidget* card) {
      return card && card->isVisible() && (card == target || card->isAncestorOf(target));
    };
    const bool open = (options_ && options_->isVisible()) || (skills_ && skills_->isVisible());
    // Presses in other windows leave the list open. The picker row is excluded because closing
    // here as well as toggling there would act twice on one press. The event is not consumed, so
    // the pressed widget still receives it.
    if (open && target->window() == window() && !inside(options_) && !inside(skills_) &&
        !inside(composer_->picker_row()))
      host_.close_options(chat_);
  }
  // Escape or a click on the picture closes the preview; the composer has the keyboard again.
  if (watched == preview_ && ((event->type() == QEvent::KeyPress &&
                               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ||
                              event->type() == QEvent::MouseButtonPress)) {
    // As with the close button, the host clears the preview and a later sync hides the panel.
    // Returning true keeps the key or click from being handled further.
    host_.preview_image(chat_, std::nullopt);
    composer_->field()->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ColumnView::dragEnterEvent(QDragEnterEvent* event) {
  // An enter event that is not accepted brings no move, leave or drop events for that drag, so the
  // flag is set only when one of those can clear it.
  if (state_.retired || !event->mimeData()->hasUrls())
    return;
  event->acceptProposedAction();
  drag_over_ = true;
  update();
}

void ColumnView::dragMoveEvent(QDragMoveEvent* event) {
  // Each move is accepted on its own, with the same test as on entry, so a chat that is retired
  // during a drag stops accepting it.
  if (!state_.retired && event->mimeData()->hasUrls())
    event->acceptProposedAction();
}

void ColumnView::dragLeaveEvent(QDragLeaveEvent*) {
  drag_over_ = false;
  update();
}

void ColumnView::dropEvent(QDropEvent* event) {
  // Cleared before any of the returns below, since a drop is not followed by a leave event and the
  // tint would otherwise remain.
  drag_over_ = false;
  update();
  if (state_.retired)
    return;
  std::vector<std::filesystem::path> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    // URLs that are not local files have no path to pass on and are skipped: a drop of one web
    // link and one file yields one path.
    if (url.isLocalFile())
      paths.emplace_back(url.toLocalFile().toStdString());
  }
  // With nothing usable, the drop is left unaccepted and the host is not called.
  if (paths.empty())
    return;
  event->acceptProposedAction();
  host_.drop_files(chat_, paths);
}

}  // namespace quorvel::chat_ui
