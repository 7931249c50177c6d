#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_records/provider.h"

class QWidget;

namespace quorvel::agent {
struct Model;
}
namespace quorvel::layout {
struct Layout;
}
namespace quorvel::background {
class Backdrop;
}
namespace quorvel::widgets {
enum Slider : std::uint8_t;
}

namespace quorvel::app::settings {

// What the settings tab asks of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The active pane shows a settings tab, and the tab it replaced is kept to go back to.
  virtual void open_settings_tab() = 0;
  // The panes and tabs of the workspace on screen.
  virtual const layout::Layout& pane_layout() const = 0;
  // The window's notice line, shown at the foot of every section.
  virtual const std::optional<std::string>& window_notice() const = 0;
  // Archives the chats Done for longer than the archive delay at `now` (Unix seconds); true when
  // one was archived.
  virtual bool archive_done_agents(std::int64_t now) = 0;
  // The models the agent of the first live chat of `provider` (by chat id) listed; none until
  // one has.
  virtual const std::vector<agent::Model>* catalogue(agent::Provider provider) const = 0;
  // "Connected", "Connecting…", "Connection failed" or "Not connected", with a failure's detail.
  virtual std::pair<std::string, std::optional<std::string>> agent_status(
      agent::Provider provider) const = 0;
  // The workspace on screen has a project folder, a name or a tab other than settings.
  virtual bool workspace_present() const = 0;
  // The command that installs the provider's program, or signs in to it.
  virtual std::string setup_command(agent::Provider provider, bool sign_in) const = 0;
  // How the chats name a reasoning effort ("xhigh" reads "Extra high").
  virtual std::string effort_label(std::string_view effort) const = 0;
  // The status line of the skills installation, and whether it failed (a retry is offered).
  virtual std::pair<std::string, bool> fennow_status() const = 0;
  // The wallpaper: its picture, frames, load and notice.
  virtual const background::Backdrop& backdrop() const = 0;
  // Stores a slider's value and redraws; nothing when the clamped value is unchanged.
  virtual void set_slider(widgets::Slider slider, std::uint8_t value) = 0;
  // The window's wallpaper shows through its panels.
  virtual bool wallpaper_shown() const = 0;
  // The profile editor is open on this page; and its form, made under `parent`.
  virtual bool profile_editor_open() const = 0;
  virtual QWidget* profile_form(QWidget* parent) const = 0;
  // The latest status of the runtime connection, as the About section shows it.
  virtual std::string core_status() const = 0;
  // Meeting notes can run on this system; a meeting is starting, recording or finishing.
  virtual bool meeting_notes_supported() const = 0;
  virtual bool meeting_busy() const = 0;
};

}  // namespace quorvel::app::settings
