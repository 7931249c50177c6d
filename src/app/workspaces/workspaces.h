#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "agent/provider.h"
#include "app/command.h"
#include "app/timers.h"
#include "workspace_list/sidebar_filter.h"

// The sidebar's transient state and the workspace dialogs and menus of the root view. None of
// it is saved; every field starts at its default with each launch.
namespace quorvel::app::workspaces {

using workspace_list::SidebarFilter;

// A widget that a UI state owns: when the state goes, the widget goes too (after the current
// event, so that a handler running inside it finishes first).
class Owned {
 public:
  Owned() = default;
  explicit Owned(QWidget* widget) : widget_(widget) {}
  Owned(Owned&& other) noexcept : widget_(std::exchange(other.widget_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      release();
      widget_ = std::exchange(other.widget_, nullptr);
    }
    return *this;
  }
  ~Owned() { release(); }

  QWidget* get() const { return widget_.data(); }
  explicit operator bool() const { return !widget_.isNull(); }

 private:
  void release() {
    if (widget_) {
      widget_->hide();
      widget_->deleteLater();
    }
    widget_.clear();
  }
  QPointer<QWidget> widget_;
};

struct SidebarState {
  // The 60-second redraw ticker of the "Needs you" filter.
  std::unique_ptr<Task> ticker;
  // Groups collapsed while a filter other than All is chosen.
  std::set<std::uint64_t> filter_collapsed;
  // The provider and kind of the last agent created from the menu, the dialog or a start card.
  std::optional<agent::Provider> last_provider;
  SidebarFilter filter = SidebarFilter::All;
  bool last_orchestrator = false;
};

// The create-workspace dialog.
struct WorkspaceEditor {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> error;
  QPointer<QWidget> focus;  // the dialog's focus handle
  QPointer<QWidget> name_field;
  bool picking = false;
  std::uint8_t agent = 4;  // a provider 0-3, or 4 for "Add later"
  // The dialog this editor shows, when `open_workspace_editor` built one.
  Owned dialog;
};

// An inline rename of a workspace or a tab.
struct Rename {
  std::uint64_t id = 0;
  bool workspace = false;
  std::string label;  // shown when the rename started
  Owned field;
  bool focus_pending = true;  // focus the field once it is placed
};

struct RowMenu {
  struct Item {
    std::optional<Command> command;  // none: a disabled row
    std::string label;
    std::string key;  // the one-letter shortcut
    bool danger = false;
  };
  std::uint64_t target = 0;  // a tab, a workspace or a meeting row
  std::uint8_t kind = 0;     // 0 a tab row, 1 a workspace, 2 and 3 meeting rows
  QPointer<QWidget> focus;
  // The items as last drawn; the keys act on these.
  std::vector<Item> items;
  bool focus_pending = false;  // focus the menu once it is drawn
};

struct AddAgentMenu {
  std::uint64_t workspace = 0;
  QPointer<QWidget> focus;
  bool orchestrator = false;
  bool focus_pending = false;
};

}  // namespace quorvel::app::workspaces
