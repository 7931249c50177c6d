#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "theme/palette.h"

class QWidget;

namespace quorvel::app::terminals {

// A tab of the active workspace that may show a terminal: a terminal tab, or an agent tab.
struct LayoutTab {
  std::uint64_t id = 0;
  bool agent = false;
};

// What the terminals ask of the rest of the window. The root view implements it. Main thread
// only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The terminal and agent tabs of the active workspace's layout, pane by pane.
  virtual std::vector<LayoutTab> layout_tabs() const = 0;
  // The tab the active pane shows, when it shows a terminal (a terminal tab, or an agent tab
  // switched to its terminal).
  virtual std::optional<std::uint64_t> shown_terminal() const = 0;
  // For an agent tab whose chat runs its agent in a runtime terminal: that terminal's address
  // and working folder. None for every other tab.
  virtual std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t tab) const = 0;
  // The session folder of the chat that runs its commands in the terminal of `tab`.
  virtual std::optional<std::filesystem::path> chat_folder(std::uint64_t tab) const = 0;
  // The active workspace's project folder.
  virtual std::optional<std::filesystem::path> project() const = 0;
  // The theme the window draws in now, the wallpaper's tone included.
  virtual theme::Theme theme() const = 0;
  // The automatic title of `tab` in the first workspace that has the tab, the active one first;
  // none when no workspace has it.
  virtual std::optional<std::string> tab_title(std::uint64_t tab) const = 0;
  // Gives the terminal tab `tab` the automatic title `title` in the first workspace that holds
  // it, the active one first; true when a tab changed.
  virtual bool retitle_tab(std::uint64_t tab, const std::string& title) = 0;
  // The terminal of `tab` ended: the tab leaves the active workspace.
  virtual void close_tab(std::uint64_t tab) = 0;
  // The terminal of `tab` showed output, or took what the user typed (`typed`): a chat draft
  // waiting for that terminal follows.
  virtual void terminal_activity(std::uint64_t tab, bool typed) = 0;
  // The element the window's keyboard focus goes to.
  virtual QWidget* focus_target() const = 0;
  // The dock's close button was pressed.
  virtual void close_dock() = 0;
};

}  // namespace quorvel::app::terminals
