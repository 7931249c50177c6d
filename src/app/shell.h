#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "theme/palette.h"

class QWidget;

namespace quorvel::preferences {
struct Preferences;
}

namespace quorvel::app {

struct Dialogs;
class Timers;

// What every subsystem asks of the window around it: a new frame, saving, the keyboard focus, the
// notice line, the clocks, the settings record and the dialogs. The root view implements it; a
// subsystem is handed it when it is made, and a test hands a subsystem a small fake, or the root a
// recording stand-in through `Quorvel::Environment`. Main thread only.
class Shell {
 public:
  virtual ~Shell() = default;

  // Marks the window dirty; one render follows on the next turn of the event loop.
  virtual void notify() = 0;
  // The same for a change that only the open workspace page shows (its search): that render
  // leaves the sidebar's listing as it is, unless something else asked for a frame too.
  virtual void notify_page() { notify(); }
  // Puts keyboard focus on what the window shows.
  virtual void focus_active() = 0;
  // Saves the workspace through the writer and refreshes the agents' context files. False when
  // the workspace was not saved (a notice says why).
  virtual bool persist_workspace() = 0;
  // The same save 350 ms after the last of a burst of calls.
  virtual void save_draft_later() = 0;
  // Writes the settings record.
  virtual void save_preferences() = 0;
  // Sets the one notice line of the window.
  virtual void set_notice(std::string text) = 0;

  // Whole seconds since the Unix epoch, and milliseconds, from the window's clock.
  virtual std::int64_t now() const = 0;
  std::int64_t now_ms() const { return now() * 1000; }
  virtual Timers& timers() const = 0;
  // The settings record; a change ends in `save_preferences`.
  virtual const preferences::Preferences& preferences() const = 0;
  virtual preferences::Preferences& edit_preferences() = 0;
  // The palette the current frame draws with.
  virtual theme::Palette palette() const = 0;
  // The window's root widget: the parent of dialogs and the target of posted work.
  virtual QWidget* window() const = 0;
  // The prompts and pickers the window opens.
  virtual const Dialogs& dialogs() const = 0;
};

}  // namespace quorvel::app
