#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "agent_records/provider.h"
#include "app/workspaces/workspaces.h"
#include "theme/palette.h"

class QLabel;
class QVBoxLayout;

namespace quorvel::widgets {
class Control;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workspaces {

class MenuHost;
class MenuRow;

// A menu floating over the window next to the control that opened it. A press anywhere else
// closes it once that press is handled. Main thread only.
class FloatingMenu : public QWidget {
 public:
  ~FloatingMenu() override;

  // Hides the menu and stops watching presses.
  void retire();

 protected:
  explicit FloatingMenu(MenuHost& host);

  // Places the menu `offset` from `anchor`, shows it and takes the focus when asked to.
  void present(QWidget* anchor, QPoint offset, bool& focus_pending);
  // What closes the menu shown now, if it is still open, for a press outside it and its anchor.
  virtual std::function<void()> closer() = 0;

  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  MenuHost& host_;
  QPointer<QWidget> anchor_;
};

// The open row menu ("row-menu"), next to the button that opened it. Its keys: Up and Down move
// between items, Escape closes it, an item's letter runs the item.
class RowMenuView final : public FloatingMenu {
  Q_OBJECT
 public:
  explicit RowMenuView(MenuHost& host);

  // Shows the menu for `state` next to `anchor` (8 points right, 4 below), or hides it.
  void sync(RowMenu* state, const std::optional<QString>& title, QWidget* anchor,
            const theme::Palette& palette, std::uint8_t font_setting);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  std::function<void()> closer() override;

 private:
  std::uint64_t target_ = 0;
  MenuKind kind_ = MenuKind::Tab;
  QLabel* title_;
  QWidget* title_rule_;
  QVBoxLayout* items_layout_;
  std::vector<MenuRow*> items_;
  std::vector<QWidget*> separators_;
  std::vector<RowMenu::Item> shown_;
};

// The add-agent menu of a workspace ("add-agent-menu"): the kind, the connected providers, a
// terminal. Its keys: "a", "o", "t", a provider's number, Up, Down and Escape.
class AddAgentMenuView final : public FloatingMenu {
  Q_OBJECT
 public:
  explicit AddAgentMenuView(MenuHost& host);

  void sync(AddAgentMenu* state, const QString& workspace_label, QWidget* anchor,
            const theme::Palette& palette, std::uint8_t font_setting);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  std::function<void()> closer() override;

 private:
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
