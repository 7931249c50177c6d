#include "app/orchestration/tasks_panel.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app {
namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

QLabel* label(QWidget* parent, QVBoxLayout* box, const char* id) {
  auto* out = new QLabel(parent);
  if (id)
    out->setObjectName(QString::fromLatin1(id));
  out->setWordWrap(true);
  out->setTextFormat(Qt::PlainText);
  // Wrapped lines take the height they need, not what is left over.
  out->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
  box->addWidget(out);
  return out;
}

void show_text(QLabel* label, const std::optional<std::string>& text) {
  label->setVisible(text.has_value());
  if (text && label->text() != q(*text))
    label->setText(q(*text));
}

void colour(QLabel* label, const theme::Color& color) {
  QPalette palette = label->palette();
  const QColor wanted = widgets::qcolor(color);
  if (palette.color(QPalette::WindowText) != wanted) {
    palette.setColor(QPalette::WindowText, wanted);
    label->setPalette(palette);
  }
}

}  // namespace

struct TasksPanel::RowWidgets {
  QWidget* row = nullptr;
  widgets::TextButton* details = nullptr;
  QLabel* status = nullptr;
  QWidget* body = nullptr;
  QGridLayout* buttons_box = nullptr;
  std::vector<widgets::TextButton*> buttons;
  QLabel* blocker = nullptr;
  QLabel* result = nullptr;
  QLabel* details_text = nullptr;
  QLabel* problem = nullptr;
  QLabel* instructions = nullptr;
  std::optional<std::uint64_t> worker;
};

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
  empty_ = label(tasks_, tasks_box_, "tasks-empty");
  earlier_heading_ = new QLabel(QStringLiteral("Earlier work"), tasks_);
  box->addWidget(tasks_);
  box->addStretch(1);
}

TasksPanel::~TasksPanel() = default;

Command TasksPanel::command_of(const plans::Button& button, std::optional<std::size_t> position,
                               std::optional<std::uint64_t> worker) const {
  using orchestration::Action;
  using plans::Click;
  const std::uint64_t chat = coordinator_.value_or(0);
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
    const QString id =
        position ? QStringLiteral("%1-%2").arg(q(model.id)).arg(*position) : q(model.id);
    if (button->objectName() != id)
      button->setObjectName(id);
    button->set_label(q(model.label));
    button->set_primary(model.primary);
    button->set_button_enabled(model.enabled);
    button->set_text_size(static_cast<float>(std::max(std::clamp(font_size, 11, 20) - 2, 11)));
    button->setToolTip(q(model.tooltip));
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
  const std::size_t at = model.position;
  row.row->setObjectName(QStringLiteral("orchestration-task-%1").arg(at));
  row.details->setObjectName(QStringLiteral("task-details-%1").arg(at));
  row.details->set_label(q(model.header));
  row.details->setToolTip(q(model.title));
  row.details->setAccessibleName(q(model.label));
  const Command toggle = Command::ToggleExpanded{coordinator_.value_or(0), at};
  row.details->set_command([this, toggle] { run_(toggle); });
  row.status->setObjectName(QStringLiteral("task-status-%1").arg(at));
  if (row.status->text() != q(model.status))
    row.status->setText(q(model.status));
  colour(row.status, model.attention ? palette.danger : palette.text_secondary);
  row.body->setVisible(model.expanded);
  row.body->setObjectName(QStringLiteral("task-body-%1").arg(at));
  if (!model.expanded)
    return;
  sync_buttons(row.buttons_box, row.buttons, model.buttons, at, model.worker, font_size);
  row.blocker->setObjectName(QStringLiteral("task-blocker-%1").arg(at));
  show_text(row.blocker, model.blocker);
  colour(row.blocker, palette.danger);
  show_text(row.result, model.result ? std::optional("Result\n" + *model.result) : std::nullopt);
  std::string details;
  for (const std::string& line : model.details)
    details += (details.empty() ? "" : "\n") + line;
  show_text(row.details_text, details.empty() ? std::nullopt : std::optional(details));
  show_text(row.problem, model.problem);
  colour(row.problem, palette.danger);
  show_text(row.instructions, "Assignment\n" + model.instructions);
}

void TasksPanel::sync(const plans::Panel& panel, const theme::Palette& palette, int font_size) {
  coordinator_ = panel.coordinator;
  section_->setVisible(panel.coordinator.has_value());
  tasks_->setVisible(panel.coordinator.has_value());
  if (!panel.coordinator)
    return;
  section_->setObjectName(QStringLiteral("orchestration-%1").arg(*panel.coordinator));
  tasks_->setObjectName(QStringLiteral("orchestration-tasks-%1").arg(*panel.coordinator));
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
    row->details = new widgets::TextButton(QString(), QString(), row->row);
    box->addWidget(row->details);
    row->status = label(row->row, box, nullptr);
    row->body = new QWidget(row->row);
    auto* body = new QVBoxLayout(row->body);
    body->setContentsMargins(12, 2, 0, 2);
    row->buttons_box = new QGridLayout;
    row->buttons_box->setSpacing(6);
    body->addLayout(row->buttons_box);
    row->blocker = label(row->body, body, nullptr);
    row->result = label(row->body, body, nullptr);
    row->details_text = label(row->body, body, nullptr);
    row->problem = label(row->body, body, nullptr);
    row->instructions = label(row->body, body, nullptr);
    box->addWidget(row->body);
    tasks_box_->insertWidget(first_row + static_cast<int>(rows_.size()), row->row);
    rows_.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i]->row->setVisible(i < panel.rows.size());
    if (i < panel.rows.size())
      sync_row(*rows_[i], panel.rows[i], palette, font_size);
  }

  earlier_heading_->setVisible(!panel.earlier.empty());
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
    const QString text = earlier_[i]->fontMetrics().elidedText(
        q(panel.earlier[i].text), Qt::ElideRight, std::max(tasks_->width(), 120));
    if (earlier_[i]->text() != text)
      earlier_[i]->setText(text);
    earlier_[i]->setToolTip(q(panel.earlier[i].tooltip));
  }
}

}  // namespace quorvel::app
