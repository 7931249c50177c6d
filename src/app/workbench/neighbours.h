#pragma once

#include <filesystem>
#include <optional>
#include <vector>

class QWidget;

namespace quorvel::theme {
struct Palette;
}

namespace quorvel::app {
class Host;
}

namespace quorvel::text_field {
class TextField;
}

namespace quorvel::app::workbench {

struct Document;

// What the workbench asks of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // A document takes the main area from the meeting page.
  virtual void leave_meeting_page() = 0;
  // The window's commands, tooltips and text size, for the panel's controls.
  virtual Host& host() = 0;
  // The project folder of the active workspace.
  virtual std::optional<std::filesystem::path> project_folder() const = 0;
  // The chat whose plan the Tasks panel shows, when there is one.
  virtual bool has_active_orchestrator() const = 0;
  // The documents the active workspace's record remembers, and remembering others there.
  virtual std::vector<std::filesystem::path> remembered_files() const = 0;
  virtual std::optional<std::filesystem::path> remembered_file() const = 0;
  virtual void remember_files(std::vector<std::filesystem::path> files,
                              std::optional<std::filesystem::path> file) = 0;
  // The open meeting's notes document (`Document::notes`), kept by the meeting; none without an
  // open meeting. It is loaded, saved and checked against the disk after the listed documents.
  virtual Document* notes_document() = 0;
  // Spell-checks a text field made to be checked: the notes editor.
  virtual void check_spelling(text_field::TextField& field) = 0;
  // Fills the Tasks panel's plan area for the active orchestrator.
  virtual void sync_tasks_plan(QWidget* area, const theme::Palette& palette) = 0;
};

}  // namespace quorvel::app::workbench
