/*
 * Draws a `plans::Panel` as Qt widgets and turns clicks on them into `Command` values for the
 * `run_` callback. `sync` is the way in: it stores the coordinator, then fills the plan's buttons
 * and texts, the task rows and the lines of earlier work. The coordinator has to be stored first
 * because `command_of` and `sync_row` build their commands from it. Buttons, rows and earlier
 * lines are kept between syncs, added when the model outgrows them and hidden when it shrinks, so
 * each sync must rewrite whatever a reused widget shows.
 */
#include "app/orchestration/tasks_panel.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ui/icons/icon_view.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app {
namespace {

// The bytes are read as UTF-8.
QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// `parent` owns the label and `box` places it at its end, so the order of calls is the order on
// screen. A null `id` leaves the object name unset. The ignored width hint keeps a long text from
// widening the panel; it wraps instead.
QLabel* label(QWidget* parent, QVBoxLayout* box, const char* id) {
  auto* out = new QLabel(parent);
  if (id)
    out->setObjectName(QString::fromLatin1(id));
  out->setWordWrap(true);
  // By default a QLabel guesses whether its text is rich text, so markup in a task's text would be
  // rendered rather than shown as written.
  out->setTextFormat(Qt::PlainText);
  // Wrapped lines take the height they need, not what is left over.
  out->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
  box->addWidget(out);
  return out;
}

// None hides the label and leaves its old text in place; an empty string still counts as a text
// and shows an empty label. The text is set only when it differs, which spares a new layout on
// each sync.
void show_text(QLabel* label, const std::optional<std::string>& text) {
  label->setVisible(text.has_value());
  if (text && label->text() != q(*text))
    label->setText(q(*text));
}

// The workbench's texts follow the user's font size within 11 to 20.
int text_px(int font_size) {
  // A preference of 9 gives 11, 14 stays 14 and 24 gives 20.
  return std::clamp(font_size, 11, 20);
}

// `pixelSize` is -1 for a font set in points, so the first call on such a widget does apply the
// size.
void size_text(QWidget* widget, int px, bool bold = false) {
  QFont font = widget->font();
  if (font.pixelSize() == px && font.bold() == bold)
    return;
  font.setPixelSize(px);
  font.setBold(bold);
  widget->setFont(font);
}

// Changes just the `WindowText` role, which QLabel draws its text with, on a copy of the label's
// palette; the other roles stay as they are.
void colour(QLabel* label, const theme::Color& color) {
  QPalette palette = label->palette();
  const QColor wanted = widgets::qcolor(color);
  if (palette.color(QPalette::WindowText) != wanted) {
    palette.setColor(QPalette::WindowText, wanted);
    label->setPalette(palette);
  }
}

// The clickable header of a task row: a chevron turned down while the row is open, the number
// and title on one line, and the status line below.
class TaskHeader final : public widgets::Control {
 public:
  explicit TaskHeader(QWidget* parent) : Control(parent) {
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 2, 0, 2);
    box->setSpacing(6);
    chevron = new icons::IconView(icons::Icon::chevron, this);
    chevron->set_size(QSize(12, 12));
    box->addWidget(chevron, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    // With the width hint ignored, a long title cannot push the row wider; `elide` cuts it to the
    // width the layout grants.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(title);
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    lines->addWidget(status);
    box->addLayout(lines, 1);
  }

  // `full_` holds the whole title because the label may hold a shortened one. Comparing with the
  // label's text would see a change at each sync of a cut title.
  void set_title(const QString& text) {
    if (text == full_)
      return;
    full_ = text;
    elide();
  }

  icons::IconView* chevron = nullptr;
  QLabel* title = nullptr;
  QLabel* status = nullptr;

 protected:
  // Cutting again from `full_` lets a title regain its hidden words when the inspector grows
  // wider.
  void resizeEvent(QResizeEvent* event) override {
    Control::resizeEvent(event);
    elide();
  }
  // The header draws only what a row of the inspector shows: the pointer over it, or the focus.
  void paintEvent(QPaintEvent*) override {
    if (!hovered() && !focus_visible())
      return;
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    // Focus wins over hover when both apply.
    painter.fillRect(rect(), widgets::qcolor(focus_visible() ? widgets::row_focus_fill(p)
                                                             : widgets::row_hover_fill(p)));
  }

 private:
  // A label that has little or no width yet is measured as 40 pixels wide, so a title is not cut
  // down to nothing before the first layout.
  void elide() {
    const QString shown =
        title->fontMetrics().elidedText(full_, Qt::ElideRight, std::max(title->width(), 40));
    if (title->text() != shown)
      title->setText(shown);
  }

  QString full_;
};

}  // namespace

// The widgets of one task row, reused for whatever task the model puts in that slot. The pointers
// do not own: Qt's parent chain does, starting at `row`. `body` is what opens and closes; it holds
// the buttons and `description`, which in turn holds the five text labels.
struct TasksPanel::RowWidgets {
  QWidget* row = nullptr;
  TaskHeader* details = nullptr;
  QWidget* body = nullptr;
  QWidget* description = nullptr;
  QGridLayout* buttons_box = nullptr;
  std::vector<widgets::TextButton*> buttons;
  QLabel* blocker = nullptr;
  QLabel* result = nullptr;
  QLabel* details_text = nullptr;
  QLabel* problem = nullptr;
  QLabel* instructions = nullptr;
  std::optional<std::uint64_t> worker;
};

// Builds the fixed frame; buttons, task rows and earlier lines are added by `sync` once a model
// calls for them.
TasksPanel::TasksPanel(Run run, QWidget* parent) : QWidget(parent), run_(std::move(run)) {
  setObjectName(QStringLiteral("tasks-plan-view"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(12, 0, 12, 10);
  box->setSpacing(8);
  section_ = new QWidget(this);
  auto* section_box = new QVBoxLayout(section_);
  section_box->setContentsMargins(0, 0, 0, 0);
  heading_ = label(section_, section_box, "tasks-heading");
  plan_buttons_box_ = new QGridLayout;
  plan_buttons_box_->setSpacing(6);
  section_box->addLayout(plan_buttons_box_);
  box->addWidget(section_);

  tasks_ = new QWidget(this);
  tasks_box_ = new QVBoxLayout(tasks_);
  tasks_box_->setContentsMargins(0, 0, 0, 0);
  tasks_box_->setSpacing(6);
  describe_ = label(tasks_, tasks_box_, nullptr);
  error_ = label(tasks_, tasks_box_, "plan-error");
  notice_ = label(tasks_, tasks_box_, "plan-notice");
  review_ = label(tasks_, tasks_box_, nullptr);
  goal_ = label(tasks_, tasks_box_, "plan-goal");
  // The last of the fixed labels. `sync` looks up its index to find where the task rows begin, so
  // a label added after it would end up below the rows.
  empty_ = label(tasks_, tasks_box_, "tasks-empty");
  // Has a parent but no place in the layout yet; `sync` appends it once the first rows are in.
  earlier_heading_ = new QLabel(QStringLiteral("Earlier work"), tasks_);
  box->addWidget(tasks_);
  // The stretch takes the spare height, which keeps the content packed at the top.
  box->addStretch(1);
}

// Defined here because destroying the row pointers in `rows_` needs the complete `RowWidgets`.
TasksPanel::~TasksPanel() = default;

// `position` is the zero-based task position and is none for the plan's own buttons. `worker`
// matters only to `OpenWorker`; the other clicks address the coordinator's chat.
Command TasksPanel::command_of(const plans::Button& button, std::optional<std::size_t> position,
                               std::optional<std::uint64_t> worker) const {
  using orchestration::Action;
  using plans::Click;
  // `sync` returns before any button is filled when there is no coordinator, so the fallback 0 is
  // not reached from there.
  const std::uint64_t chat = coordinator_.value_or(0);
  // `ControlPlan` counts tasks from 1, so position 2 becomes number 3. `RejectPlanTask` and
  // `ToggleExpanded` take the zero-based position unchanged; mixing the two would act on a
  // neighbouring task.
  const auto number = [&]() -> std::optional<std::uint32_t> {
    return position ? std::optional(static_cast<std::uint32_t>(*position + 1)) : std::nullopt;
  };
  switch (button.click) {
    case Click::Approve:
      return Command::ApprovePlan{chat};
    case Click::RejectAll:
      return Command::RejectPlanTask{chat, std::nullopt};
    case Click::Pause:
      return Command::PausePlan{chat};
    // The plan-wide clicks use the same actions as `StopTask` and `ArchiveWorker` below; the
    // missing number is what makes them plan-wide.
    case Click::StopAll:
      return Command::ControlPlan{chat, {Action::Stop, std::nullopt}};
    case Click::ArchiveAll:
      return Command::ControlPlan{chat, {Action::Archive, std::nullopt}};
    case Click::ArchiveOrchestrator:
      return Command::ArchiveAgent{chat};
    case Click::Revise:
      return Command::RevisePlan{chat};
    case Click::ToggleDetails:
      return Command::ToggleExpanded{chat, position.value_or(0)};
    case Click::RejectTask:
      return Command::RejectPlanTask{chat, position};
    case Click::OpenWorker:
      return Command::OpenChat{worker.value_or(0)};
    case Click::StopTask:
      return Command::ControlPlan{chat, {Action::Stop, number()}};
    case Click::DoneWorker:
      return Command::ControlPlan{chat, {Action::Done, number()}};
    case Click::ArchiveWorker:
      return Command::ControlPlan{chat, {Action::Archive, number()}};
  }
  return Command::ApprovePlan{chat};
}

// Brings `kept` in line with `buttons` by index. `kept` never shrinks: surplus buttons are hidden
// and wait for a longer list. `box` must already sit in a widget's layout, since its parent widget
// becomes the parent of new buttons.
void TasksPanel::sync_buttons(QGridLayout* box, std::vector<widgets::TextButton*>& kept,
                              const std::vector<plans::Button>& buttons,
                              std::optional<std::size_t> position,
                              std::optional<std::uint64_t> worker, int font_size) {
  while (kept.size() < buttons.size()) {
    // Two to a line: the inspector is narrow.
    auto* button = new widgets::TextButton(QString(), QString(), box->parentWidget());
    const int at = static_cast<int>(kept.size());
    box->addWidget(button, at / 2, at % 2, Qt::AlignLeft);
    kept.push_back(button);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    widgets::TextButton* button = kept[i];
    button->setVisible(i < buttons.size());
    if (i >= buttons.size())
      continue;
    const plans::Button& model = buttons[i];
    // Task buttons carry their position, so an id `stop` at position 2 becomes `stop-2` and the
    // same button in two rows keeps distinct names.
    const QString id =
        position ? QStringLiteral("%1-%2").arg(q(model.id)).arg(*position) : q(model.id);
    if (button->objectName() != id)
      button->setObjectName(id);
    button->set_label(q(model.label));
    button->set_primary(model.primary);
    button->set_button_enabled(model.enabled);
    // Two pixels below the text size but not under 11: a font size of 14 gives 12, and 12 gives
    // 11.
    button->set_text_size(static_cast<float>(std::max(text_px(font_size) - 2, 11)));
    button->setFixedHeight(28);
    button->setToolTip(q(model.tooltip));
    // Built now and captured by value, so a click sends what the button showed at the last sync,
    // even if `coordinator_` has changed since. A disabled model makes the click do nothing.
    const Command command = command_of(model, position, worker);
    const bool enabled = model.enabled;
    button->set_command([this, command, enabled] {
      if (enabled)
        run_(command);
    });
  }
}

void TasksPanel::sync_row(RowWidgets& row, const plans::Row& model, const theme::Palette& palette,
                          int font_size) {
  // Object names and commands use the model's position, not the row's index in `rows_`, so a slot
  // may show a task with another position.
  const std::size_t at = model.position;
  const int px = text_px(font_size);
  row.row->setObjectName(QStringLiteral("orchestration-task-%1").arg(at));
  TaskHeader& header = *row.details;
  header.setObjectName(QStringLiteral("task-details-%1").arg(at));
  header.set_palette(palette);
  size_text(header.title, px);
  size_text(header.status, px);
  // The visible title may be cut short, so the tooltip and the accessible name are set from the
  // model's full strings.
  header.set_title(q(model.header));
  header.setToolTip(q(model.title));
  header.setAccessibleName(q(model.label));
  const Command toggle = Command::ToggleExpanded{coordinator_.value_or(0), at};
  header.set_command([this, toggle] { run_(toggle); });
  header.chevron->setObjectName(QStringLiteral("task-chevron-%1").arg(at));
  header.chevron->set_color(widgets::qcolor(palette.text_secondary));
  header.chevron->set_rotation(model.expanded ? 90 : 0);
  header.status->setObjectName(QStringLiteral("task-status-%1").arg(at));
  if (header.status->text() != q(model.status))
    header.status->setText(q(model.status));
  colour(header.status, model.attention ? palette.danger : palette.text_secondary);
  row.body->setVisible(model.expanded);
  row.body->setObjectName(QStringLiteral("task-body-%1").arg(at));
  // A closed row keeps the old contents of its body. They stay hidden, and the sync that opens the
  // row refills them before control returns to the event loop to paint.
  if (!model.expanded)
    return;
  sync_buttons(row.buttons_box, row.buttons, model.buttons, at, model.worker, font_size);
  row.description->setObjectName(QStringLiteral("task-description-%1").arg(at));
  row.blocker->setObjectName(QStringLiteral("task-blocker-%1").arg(at));
  for (QLabel* text : {row.blocker, row.result, row.details_text, row.problem, row.instructions})
    size_text(text, px);
  show_text(row.blocker, model.blocker);
  colour(row.blocker, palette.danger);
  show_text(row.result, model.result ? std::optional("Result\n" + *model.result) : std::nullopt);
  std::string details;
  // Lines `a`, `b` and `c` become one text with a break between them and none at the end; an empty
  // list hides the label.
  for (const std::string& line : model.details)
    details += (details.empty() ? "" : "\n") + line;
  show_text(row.details_text, details.empty() ? std::nullopt : std::optional(details));
  show_text(row.problem, model.problem);
  colour(row.problem, palette.danger);
  // Unlike the texts above, this one is shown for each open row, whatever the instructions hold.
  show_text(row.instructions, "Assignment\n" + model.instructions);
}

void TasksPanel::sync(const plans::Panel& panel, const theme::Palette& palette, int font_size) {
  coordinator_ = panel.coordinator;
  section_->setVisible(panel.coordinator.has_value());
  tasks_->setVisible(panel.coordinator.has_value());
  // With no coordinator both parts are hidden and their contents left as they were; the next sync
  // that has one rewrites them.
  if (!panel.coordinator)
    return;
  section_->setObjectName(QStringLiteral("orchestration-%1").arg(*panel.coordinator));
  tasks_->setObjectName(QStringLiteral("orchestration-tasks-%1").arg(*panel.coordinator));
  const int px = text_px(font_size);
  size_text(heading_, px, true);
  for (QLabel* text : {describe_, error_, notice_, review_, goal_, empty_, earlier_heading_})
    size_text(text, px);
  show_text(heading_, panel.heading);
  sync_buttons(plan_buttons_box_, plan_buttons_, panel.buttons, std::nullopt, std::nullopt,
               font_size);
  show_text(describe_, panel.describe);
  show_text(error_, panel.error);
  colour(error_, palette.danger);
  show_text(notice_, panel.notice);
  show_text(review_, panel.review);
  show_text(goal_, panel.goal);
  show_text(empty_, panel.empty);

  // Rows are reused by position.
  const int first_row = tasks_box_->indexOf(empty_) + 1;
  while (rows_.size() < panel.rows.size()) {
    auto row = std::make_unique<RowWidgets>();
    row->row = new QWidget(tasks_);
    auto* box = new QVBoxLayout(row->row);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(2);
    row->details = new TaskHeader(row->row);
    box->addWidget(row->details);
    row->body = new QWidget(row->row);
    auto* body = new QVBoxLayout(row->body);
    // The left margin of 18 equals the header's 12 pixel chevron plus its spacing of 6, so the
    // body lines up under the title.
    body->setContentsMargins(18, 2, 0, 2);
    row->buttons_box = new QGridLayout;
    row->buttons_box->setSpacing(6);
    body->addLayout(row->buttons_box);
    row->description = new QWidget(row->body);
    auto* description = new QVBoxLayout(row->description);
    description->setContentsMargins(0, 0, 0, 0);
    row->blocker = label(row->description, description, nullptr);
    row->result = label(row->description, description, nullptr);
    row->details_text = label(row->description, description, nullptr);
    row->problem = label(row->description, description, nullptr);
    row->instructions = label(row->description, description, nullptr);
    body->addWidget(row->description);
    box->addWidget(row->body);
    // Six fixed labels take indexes 0 to 5, so `first_row` is 6 and the second row goes in at 7.
    // Inserting by index keeps rows added later above the earlier work, which moves down.
    tasks_box_->insertWidget(first_row + static_cast<int>(rows_.size()), row->row);
    rows_.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i]->row->setVisible(i < panel.rows.size());
    if (i < panel.rows.size())
      sync_row(*rows_[i], panel.rows[i], palette, font_size);
  }

  earlier_heading_->setVisible(!panel.earlier.empty());
  // `indexOf` gives -1 until the heading is placed, so it is appended once, after the first rows.
  // The earlier lines are then appended below it.
  if (tasks_box_->indexOf(earlier_heading_) < 0)
    tasks_box_->addWidget(earlier_heading_);
  while (earlier_.size() < panel.earlier.size()) {
    auto* line = new QLabel(tasks_);
    line->setObjectName(QStringLiteral("earlier-task-%1").arg(earlier_.size()));
    line->setTextFormat(Qt::PlainText);
    tasks_box_->addWidget(line);
    earlier_.push_back(line);
  }
  for (std::size_t i = 0; i < earlier_.size(); ++i) {
    earlier_[i]->setVisible(i < panel.earlier.size());
    if (i >= panel.earlier.size())
      continue;
    // The size is set before the text is measured, since the cut depends on the font's metrics.
    size_text(earlier_[i], px);
    // Cut to the width at the time of this sync, taken as at least 120 pixels; a later change of
    // width shows at the next sync. The tooltip has its own text from the model.
    const QString text = earlier_[i]->fontMetrics().elidedText(
        q(panel.earlier[i].text), Qt::ElideRight, std::max(tasks_->width(), 120));
    if (earlier_[i]->text() != text)
      earlier_[i]->setText(text);
    earlier_[i]->setToolTip(q(panel.earlier[i].tooltip));
  }
}

}  // namespace quorvel::app
