#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "app/terminals/views.h"
#include "core/config.h"
#include "ui/terminal/terminal_view.h"

namespace quorvel::app {
class Quorvel;
}

namespace quorvel::app::terminals {

// The terminal views of the layouts and the dock, their runtime addresses, the runtime
// configuration and its status label. Its operations are reached through
// `Quorvel::terminal_views()`, so that a test's stand-in sees every call. Main thread only.
class Terminals final : public Views {
 public:
  explicit Terminals(Quorvel& root);

  // Sets a terminal tab's automatic title; true when a tab changed.
  bool sync_terminal_title(std::uint64_t tab, const std::string& title);
  // Puts the view of `tab` into `host`, filling it, and shows it; other terminal views in `host`
  // are hidden. Gives the view, or none when the tab has none.
  terminal::TerminalView* place_terminal(std::uint64_t tab, QWidget* host);

  // Terminal views by tab id; key 0 is the dock terminal.
  std::map<std::uint64_t, QPointer<terminal::TerminalView>>& views() { return views_; }
  const std::map<std::uint64_t, QPointer<terminal::TerminalView>>& views() const { return views_; }
  // Each terminal tab's runtime terminal address; saved as `terminals`.
  std::map<std::uint64_t, std::string>& addresses() { return addresses_; }
  const std::map<std::uint64_t, std::string>& addresses() const { return addresses_; }
  std::optional<core::Config>& core() { return core_; }
  const std::optional<core::Config>& core() const { return core_; }
  std::optional<std::string>& core_status() { return core_status_; }
  const std::optional<std::string>& core_status() const { return core_status_; }

 private:
  void sync_terminals() override;
  void terminal_event(std::uint64_t tab, const terminal::TerminalEvent& event);
  void drop_terminal(std::uint64_t tab);

  Quorvel& root_;
  std::map<std::uint64_t, QMetaObject::Connection> subscriptions_;
  std::map<std::uint64_t, QPointer<terminal::TerminalView>> views_;
  std::map<std::uint64_t, std::string> addresses_;
  std::optional<core::Config> core_;
  std::optional<std::string> core_status_;
};

}  // namespace quorvel::app::terminals
