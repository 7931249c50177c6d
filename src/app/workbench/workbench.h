#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/chat/chat.h"
#include "app/command.h"
#include "app/workbench/inspector.h"
#include "app/workbench/view.h"
#include "base/error.h"

namespace quorvel::app {
class Shell;
}  // namespace quorvel::app

// The workbench state as far as the shell reads it: the inspector with its documents. The
// workbench brings its views and loaders.
namespace quorvel::app::workbench {

class Neighbours;
class InspectorPanel;
class DocumentView;

// The workbench: the inspector with its documents. Main thread only.
class Workbench final {
 public:
  Workbench(Shell& shell, Neighbours& neighbours);
  ~Workbench();

  // Runs a command of the workbench's own; false when it stopped early.
  bool run_command(const Command& command);

  void refresh_project();
  void save_documents();
  void restyle_documents(bool theme_changed);
  // Shows a document in the main area; none, or an index out of range, shows the panes again.
  void show_document(std::optional<std::size_t> index);
  void close_document(std::size_t index);
  void remember_documents();
  void restore_documents();
  void open_entry(std::size_t index);
  void open_change(std::size_t index);
  void resolve_conflict(std::uint8_t choice);
  void reveal_file(const std::filesystem::path& path);
  // Opens a file as a document, or shows it again when it is open: a file link or look-up place
  // of a chat message.
  void open_path(const std::filesystem::path& path);
  // Opens a file, or a change of it, as a document and shows it; one already open is shown.
  void open_document(const std::filesystem::path& path,
                     std::optional<project::Change> change = std::nullopt);
  // Starts the load of every document that has nothing loaded and no load running.
  void load_documents();
  // An edit in a document's field: the dirty flag, the autosave in 800 ms, highlighting.
  void document_edited(std::uint64_t id);
  // Saves one document now, never over a file that changed outside since it was read.
  void save_document(std::uint64_t id);
  // Starts the disk check of open editors, every 1.5 s, unless it runs.
  void watch_documents();
  // One pass of the disk check, its reads in the background.
  void check_documents();
  void highlight_document(std::uint64_t id, std::chrono::milliseconds delay);
  // A document's editor, once its view built it.
  void set_document_editor(std::size_t index, Editor editor);
  // The shown document's editor takes the focus with the next frame.
  void request_document_focus() { document_focus_requested_ = true; }
  // The inspector shows `view`, or closes when it shows it already; the project is refreshed
  // for a file or change list.
  void toggle_inspector_view(Panel view);
  void show_inspector_view(Panel view) { inspector_.panel = view; }
  // The Tasks panel's expanded rows: (coordinator, task position).
  void expand_task(std::uint64_t coordinator, std::uint64_t task) {
    inspector_.expanded_tasks.insert({coordinator, task});
  }
  void forget_expanded_tasks(std::uint64_t coordinator) {
    std::erase_if(inspector_.expanded_tasks,
                  [&](const auto& row) { return row.first == coordinator; });
  }
  // The main area leaves the shown document: no document, no pending focus request.
  void leave_document();
  // The inspector as a new workspace starts it.
  void reset_inspector();
  // The inspector panel inside its region, built once; and its frame's update.
  void build_panel(QWidget* region);
  void sync_panel(const theme::Palette& palette);
  // The selected document's view in the work area, built once; and its update.
  void build_document_view(QWidget* region);
  void sync_document_view(const theme::Palette& palette);
  // Another project: its documents and lists go, the chosen panel stays.
  void forget_documents();
  // A frame's duty: the requested focus goes to the shown document's editor (the window's own
  // focus for a document without one); none while a workspace page is open.
  void take_document_focus(bool page_open);

  // The inspector; one-shot focus of the shown document.
  const Inspector& inspector() const { return inspector_; }
  bool document_focus_requested() const { return document_focus_requested_; }

 private:
  class PanelLink;
  Document* document(std::uint64_t id);
  // The listed documents in list order, then the open meeting's notes document.
  std::vector<Document*> every_document();
  void arrive(std::uint64_t id, std::uint64_t load, Loaded loaded);
  void make_editor(Document& document, std::string text,
                   std::optional<std::filesystem::file_time_type> modified);
  // An editor going away with text it could not write keeps it in the data folder's
  // "recovered" folder; the notice says where.
  void keep_unsaved(const Document& document, bool tell);
  void drop_documents(bool tell);
  void apply_refresh(std::uint64_t generation, const std::filesystem::path& project,
                     Snapshot snapshot);
  void rebuild_rows();

  Shell& shell_;
  Neighbours& neighbours_;
  // The weak handle of background results: they land only while the workbench exists.
  std::unique_ptr<QObject> alive_;
  std::unique_ptr<PanelLink> panel_link_;
  std::uint64_t loads_ = 0;  // numbers the document loads
  InspectorPanel* panel_ = nullptr;
  DocumentView* document_view_ = nullptr;
  Inspector inspector_;
  bool document_focus_requested_ = false;
};

}  // namespace quorvel::app::workbench
