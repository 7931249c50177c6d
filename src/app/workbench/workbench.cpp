/*
 * Keeps the inspector's state for the open project and acts on it: it reads folders in background
 * jobs, opens tree entries and changes as documents, and moves selection and focus. The panel and
 * the document view both reach that state through one PanelLink, which passes other requests on to
 * the neighbours. Operations change inspector_ first and then call shell_.notify(). Jobs are
 * started with alive_ as their object, and their results are applied to inspector_ in a second
 * callback.
 */
#include "app/workbench/workbench.h"

#include <algorithm>
#include <utility>

#include <QVBoxLayout>

#include "app/shell.h"
#include "app/workbench/document_view.h"
#include "app/workbench/neighbours.h"
#include "app/workbench/panel.h"
#include "preferences/preferences.h"
#include "ui/background/job.h"

namespace quorvel::app {

// The panel's view of the workbench: its state, and the window's commands through the neighbours.
class workbench::Workbench::PanelLink final : public WindowRelay<PanelHost> {
 public:
  explicit PanelLink(Workbench& owner) : owner_(owner) {}
  Host& window_host() const override { return owner_.neighbours_.host(); }
  std::uint8_t font_size() const override { return owner_.shell_.preferences().font_size; }
  const Inspector& inspector() const override { return owner_.inspector_; }
  std::optional<std::filesystem::path> project_folder() const override {
    return owner_.neighbours_.project_folder();
  }
  bool has_active_orchestrator() const override {
    return owner_.neighbours_.has_active_orchestrator();
  }
  void sync_tasks_plan(QWidget* area, const theme::Palette& palette) override {
    owner_.neighbours_.sync_tasks_plan(area, palette);
  }
  void attach_editor(std::uint64_t document, QWidget* view) override {
    // The document is looked up by its id, and the view is dropped when that document is no longer
    // open or has no editor.
    if (Document* open = owner_.document(document); open && open->editor)
      open->editor->view = view;
  }

 private:
  Workbench& owner_;
};

// PanelLink only stores the reference here and reads the workbench's members later, when a view
// calls it.
workbench::Workbench::Workbench(Shell& shell, Neighbours& neighbours)
    : shell_(shell),
      neighbours_(neighbours),
      alive_(std::make_unique<QObject>()),
      panel_link_(std::make_unique<PanelLink>(*this)) {}

workbench::Workbench::~Workbench() {
  // Quitting: what could not be written is kept; nobody is left to read a notice.
  for (const Document& open : inspector_.documents)
    keep_unsaved(open, false);
}

void workbench::Workbench::build_panel(QWidget* region) {
  panel_ = new InspectorPanel(*panel_link_, region);
  // A region that already has a layout keeps it and the panel is appended; otherwise it gets a
  // column without margins.
  if (!region->layout()) {
    auto* column = new QVBoxLayout(region);
    column->setContentsMargins(0, 0, 0, 0);
  }
  region->layout()->addWidget(panel_);
}

void workbench::Workbench::sync_panel(const theme::Palette& palette) {
  if (panel_)
    panel_->sync(palette);
}

void workbench::Workbench::build_document_view(QWidget* region) {
  document_view_ = new DocumentView(*panel_link_, region);
  if (!region->layout()) {
    auto* column = new QVBoxLayout(region);
    column->setContentsMargins(0, 0, 0, 0);
  }
  region->layout()->addWidget(document_view_);
}

void workbench::Workbench::sync_document_view(const theme::Palette& palette) {
  if (document_view_)
    document_view_->sync(palette);
}

void workbench::Workbench::refresh_project() {
  const std::optional<std::filesystem::path> folder = neighbours_.project_folder();
  if (!folder)
    return;
  const std::filesystem::path project = normal_folder(*folder);
  // The project folder comes first, followed by the expanded folders inside it. Expanded folders
  // elsewhere are not read.
  std::vector<std::filesystem::path> folders{project};
  for (const std::filesystem::path& open : inspector_.expanded)
    if (is_inside(open, project))
      folders.push_back(open);
  inspector_.refreshing = true;
  // Each refresh takes the next number. If refresh 5 starts while 4 is running, the result of 4 no
  // longer matches in apply_refresh() and is dropped.
  const std::uint64_t generation = ++inspector_.generation;
  // The job holds its own share of the flag, so it can still read it after its task has been
  // replaced.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Replacing the task stops the refresh before it.
  inspector_.refresh.emplace(stop);
  background::run_job(
      alive_.get(),
      [project, folders = std::move(folders), stop] {
        return read_project(project, folders, *stop);
      },
      [this, generation, project](Snapshot snapshot) {
        apply_refresh(generation, project, std::move(snapshot));
      });
  shell_.notify();
}

void workbench::Workbench::apply_refresh(std::uint64_t generation,
                                         const std::filesystem::path& project, Snapshot snapshot) {
  if (generation != inspector_.generation || snapshot.stopped)
    return;
  apply_snapshot(inspector_, project, std::move(snapshot));
  shell_.notify();
}

void workbench::Workbench::open_change(std::size_t index) {
  const std::optional<std::filesystem::path> project = neighbours_.project_folder();
  if (!project || index >= inspector_.git.changes.size())
    return;
  const project::Change change = inspector_.git.changes[index];
  open_document(normal_folder(*project) / change.path, change);
}

// Builds the visible rows from the listed children and the expanded set, so it must run after
// either changes. Without a project the old rows stay.
void workbench::Workbench::rebuild_rows() {
  if (const std::optional<std::filesystem::path> project = neighbours_.project_folder())
    inspector_.rows = rebuild(normal_folder(*project), inspector_.children, inspector_.expanded);
}

void workbench::Workbench::open_entry(std::size_t index) {
  if (index >= inspector_.rows.size())
    return;
  // A copy, because rebuild_rows() replaces the list and a reference into it would not last.
  const TreeRow row = inspector_.rows[index];
  if (!row.is_dir) {
    open_document(row.path, std::nullopt);
    return;
  }
  // Erasing doubles as the test: a count of 0 means the folder was closed, so it is opened and
  // listed; otherwise it has just been closed. The rows are rebuilt at once in both cases and
  // again when the listing arrives.
  if (inspector_.expanded.erase(row.path) == 0) {
    inspector_.expanded.insert(row.path);
    background::run_job(
        alive_.get(), [path = row.path] { return project::entries(path); },
        [this, path = row.path](Result<std::vector<project::Entry>> listed) {
          // A folder that cannot be listed is closed again. A listing that arrives after the user
          // closed the folder is stored, but does not reopen it.
          if (listed)
            inspector_.children[path] = std::move(*listed);
          else
            inspector_.expanded.erase(path);
          rebuild_rows();
          shell_.notify();
        });
  }
  rebuild_rows();
  shell_.notify();
}

void workbench::Workbench::show_document(std::optional<std::size_t> index) {
  // An index past the end selects nothing: with three documents, 3 is treated like an empty index.
  if (index && *index >= inspector_.documents.size())
    index.reset();
  inspector_.selected = index;
  neighbours_.leave_meeting_page();
  remember_documents();
  shell_.notify();
}

void workbench::Workbench::set_document_editor(std::size_t index, Editor editor) {
  if (index < inspector_.documents.size())
    inspector_.documents[index].editor = std::move(editor);
}

// Clears the selection and also cancels a pending focus request, so a later take_document_focus()
// does not move the focus for it.
void workbench::Workbench::leave_document() {
  inspector_.selected.reset();
  document_focus_requested_ = false;
  remember_documents();
  shell_.notify();
}

void workbench::Workbench::reset_inspector() {
  // Must come before the reset, which discards the document list that drop_documents() works on.
  drop_documents(true);
  inspector_ = Inspector{};
}

// Resets the inspector like reset_inspector(), but carries the chosen panel over.
void workbench::Workbench::forget_documents() {
  drop_documents(true);
  const Panel panel = inspector_.panel;
  inspector_ = Inspector{};
  inspector_.panel = panel;
}

void workbench::Workbench::take_document_focus(bool page_open) {
  // The exchange clears the request even when a page is open, so it is given up rather than
  // postponed until the page closes.
  if (!std::exchange(document_focus_requested_, false) || page_open)
    return;
  if (const Document* shown = inspector_.shown_document()) {
    // An editor has no view until attach_editor() has stored one; until then the window itself
    // takes the focus.
    if (shown->editor && shown->editor->view)
      shown->editor->view->setFocus(Qt::OtherFocusReason);
    else
      shell_.window()->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace quorvel::app
