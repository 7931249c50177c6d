#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "agent/provider.h"
#include "app/workspaces/workspaces.h"
#include "theme/palette.h"

class QLabel;
class QVBoxLayout;

namespace quorvel::app {
class Quorvel;
}
namespace quorvel::widgets {
class Control;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workspaces {

class MenuRow;

// The open row menu ("row-menu"), floating over the window next to the button that opened it.
// Its keys: Up and Down move between items, Escape closes it, an item's letter runs the item.
// A press anywhere else closes it once that press is handled. Main thread only.
class RowMenuView final : public QWidget {
  Q_OBJECT
 public:
  explicit RowMenuView(Quorvel& root);
  ~RowMenuView() override;

  // Shows the menu for `state` next to `anchor` (8 points right, 4 below), or hides it.
  void sync(RowMenu* state, const std::optional<QString>& title, QWidget* anchor,
            const theme::Palette& palette, std::uint8_t font_setting);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Quorvel& root_;
  QPointer<QWidget> anchor_;
  std::uint64_t target_ = 0;
  std::uint8_t kind_ = 0;
  QLabel* title_;
  QWidget* title_rule_;
  QVBoxLayout* items_layout_;
  std::vector<MenuRow*> items_;
  std::vector<QWidget*> separators_;
  std::vector<RowMenu::Item> shown_;
};

// The add-agent menu of a workspace ("add-agent-menu"): the kind, the connected providers, a
// terminal. Its keys: "a", "o", "t", a provider's number, Up, Down and Escape. Main thread only.
class AddAgentMenuView final : public QWidget {
  Q_OBJECT
 public:
  explicit AddAgentMenuView(Quorvel& root);
  ~AddAgentMenuView() override;

  void sync(AddAgentMenu* state, const QString& workspace_label, QWidget* anchor,
            const theme::Palette& palette, std::uint8_t font_setting);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Quorvel& root_;
  QPointer<QWidget> anchor_;
  std::uint64_t workspace_ = 0;
  bool orchestrator_ = false;
  QLabel* title_;
  MenuRow* agent_kind_;
  MenuRow* orchestrator_kind_;
  QLabel* description_;
  QWidget* providers_box_;
  QVBoxLayout* providers_layout_;
  std::vector<MenuRow*> provider_rows_;
  widgets::TextButton* connect_;
  MenuRow* terminal_;
  QLabel* footer_;
};

}  // namespace quorvel::app::workspaces
