#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "core/config.h"
#include "terminal/session.h"
#include "theme/palette.h"
#include "ui/terminal/terminal_view.h"

class QWidget;

namespace quorvel::app {
class Shell;
}

namespace quorvel::app::terminals {

class Neighbours;

// The terminals of the layouts and the dock: one session per terminal tab, per agent tab whose
// agent runs in a runtime terminal, and for the dock (tab 0), each with the view that shows it;
// their runtime addresses, the runtime configuration and its status label; and the dock's
// header. A session lives until its terminal ends or its tab no longer wants it; its view can go
// before it, with the widget that held it, and is made again when the tab is shown. Main thread
// only.
class Terminals final {
 public:
  Terminals(Shell& shell, Neighbours& neighbours);
  ~Terminals();

  // The runtime configuration terminals connect with; the status label reads "Not connected"
  // until a terminal reports.
  void set_core(core::Config config);
  const std::optional<core::Config>& core() const { return core_; }
  // The status text of the terminal that reported last.
  const std::optional<std::string>& core_status() const { return core_status_; }
  // Each terminal tab's runtime terminal address; saved with the workspace as `terminals`.
  const std::map<std::uint64_t, std::string>& addresses() const { return addresses_; }
  // The addresses saved with the workspace, at start.
  void restore(std::map<std::uint64_t, std::string> addresses);

  // Keeps one terminal for every tab of the active layout that shows a terminal, and for the
  // dock, attached to the runtime terminal recorded for it.
  void sync_terminals();
  // Sets a terminal tab's automatic title; true when a tab changed.
  bool sync_terminal_title(std::uint64_t tab, const std::string& title);
  // The terminal of `tab`, and the view that shows it; none when the tab has none.
  terminal::Session* session(std::uint64_t tab) const;
  terminal::TerminalView* view(std::uint64_t tab) const;
  // Puts the view of `tab` into `host`, filling it, and shows it; other terminal views in `host`
  // are hidden. Gives the view, or none when the tab has none.
  terminal::TerminalView* place_terminal(std::uint64_t tab, QWidget* host);
  // Every terminal draws in `theme` from now on.
  void set_theme(theme::Theme theme);

  // The dock's header and body, built into `dock`; then kept in line with the dock terminal.
  void build_dock(QWidget* dock);
  void sync_dock(const theme::Palette& palette);

 private:
  struct Terminal {
    std::shared_ptr<terminal::Session> session;
    terminal::Subscription subscription;
    QPointer<terminal::TerminalView> view;
  };

  void terminal_event(std::uint64_t tab, const terminal::TerminalEvent& event);
  void drop_terminal(std::uint64_t tab);
  // A hidden view of the terminal, under the window until a host takes it.
  terminal::TerminalView* make_view(Terminal& terminal);

  Shell& shell_;
  Neighbours& neighbours_;
  std::map<std::uint64_t, Terminal> terminals_;
  std::map<std::uint64_t, std::string> addresses_;
  std::optional<core::Config> core_;
  std::optional<std::string> core_status_;
  // The dock's parts, owned by the root's dock region.
  QPointer<QWidget> dock_, dock_label_, close_dock_, dock_body_;
  std::optional<theme::Palette> dock_palette_;
};

}  // namespace quorvel::app::terminals
