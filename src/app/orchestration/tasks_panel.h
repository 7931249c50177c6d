#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/command.h"
#include "plans/panel.h"
#include "theme/palette.h"

class QLabel;
class QVBoxLayout;
class QGridLayout;

namespace quorvel::widgets {
class TextButton;
}

namespace quorvel::app {

// The plan inside the inspector's Tasks frame: the coordinator in view, its buttons and one row
// per task. It keeps nothing of its own; each click runs one command. Main thread only.
class TasksPanel final : public QWidget {
 public:
  using Run = std::function<void(Command)>;
  TasksPanel(Run run, QWidget* parent = nullptr);
  ~TasksPanel() override;

  void sync(const plans::Panel& panel, const theme::Palette& palette, int font_size);

 private:
  struct RowWidgets;
  Command command_of(const plans::Button& button, std::optional<std::size_t> position,
                     std::optional<std::uint64_t> worker) const;
  void sync_buttons(QGridLayout* box, std::vector<widgets::TextButton*>& kept,
                    const std::vector<plans::Button>& buttons, std::optional<std::size_t> position,
                    std::optional<std::uint64_t> worker, int font_size);
  void sync_row(RowWidgets& row, const plans::Row& model, const theme::Palette& palette,
                int font_size);

  Run run_;
  std::optional<std::uint64_t> coordinator_;
  QWidget* section_ = nullptr;
  QLabel* heading_ = nullptr;
  QGridLayout* plan_buttons_box_ = nullptr;
  std::vector<widgets::TextButton*> plan_buttons_;
  QWidget* tasks_ = nullptr;
  QVBoxLayout* tasks_box_ = nullptr;
  QLabel* describe_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* review_ = nullptr;
  QLabel* goal_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<std::unique_ptr<RowWidgets>> rows_;
  QLabel* earlier_heading_ = nullptr;
  std::vector<QLabel*> earlier_;
};

}  // namespace quorvel::app
