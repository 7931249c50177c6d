#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/command.h"
#include "app/timers.h"
#include "project/project.h"
#include "text_field/text_field.h"

namespace quorvel::app::workbench {

// A list's scroll position, shared by every view that scrolls with it. Offsets are 0 at the
// start and negative when scrolled, as the views' own arithmetic reads them.
struct Scroll {
  double x = 0;
  double y = 0;
};
using ScrollHandle = std::shared_ptr<Scroll>;

// The editing state of an editable document.
struct Editor {
  std::string saved;                 // the text last read from or written to the file
  std::optional<std::string> error;  // the last save or read error sentence
  std::optional<std::filesystem::file_time_type> modified;  // the file's time as last seen
  std::unique_ptr<Task> save;                               // the pending autosave
  std::unique_ptr<Task> highlight;                          // the pending highlighting
  std::shared_ptr<text_field::TextField> field;
  text_field::Subscription subscription;
  bool dirty = false;      // the field's text differs from `saved`
  bool conflict = false;   // the file changed on disk while there were unsaved edits
  QPointer<QWidget> view;  // the field's widget while the document view shows it
};

// A read-only document's loaded text, or the sentence shown instead.
struct Content {
  std::string text;
  bool error = false;
};

// The side-by-side diff's scrollbar drag: whether it runs, and the grab offset from the thumb's
// left edge.
struct Pan {
  bool dragging = false;
  double grab = 0;
};

struct View;

// The id of a meeting's notes document; listed documents count up from 1.
inline constexpr std::uint64_t kNotesDocument = std::numeric_limits<std::uint64_t>::max();

// One open document: a file in an editor, a read-only preview, or the diff of a change.
struct Document {
  std::optional<Content> content;
  std::filesystem::path path;
  std::optional<project::Change> change;
  std::optional<Editor> editor;
  std::optional<std::uint64_t> load;  // the running or finished load; its result lands by id
  ScrollHandle scroll = std::make_shared<Scroll>();
  std::shared_ptr<Pan> pan = std::make_shared<Pan>();
  std::uint64_t id = 0;
  std::shared_ptr<const View> view;

  // The notes document of a meeting's notes file, nothing loaded yet. The meeting keeps it; the
  // workbench loads, saves and checks it with the listed ones.
  static Document notes(std::filesystem::path path) {
    Document made;
    made.path = std::move(path);
    made.id = kNotesDocument;
    return made;
  }
};

// One visible row of the file tree.
struct TreeRow {
  std::uint32_t depth = 0;
  std::filesystem::path path;
  std::string name;
  bool is_dir = false;
  bool operator==(const TreeRow&) const = default;
};

using Children = std::map<std::filesystem::path, std::vector<project::Entry>>;
// By the file's or folder's full path in normal form (as the listings and Git give them), so
// that a row finds its marker in constant time.
using Markers = std::unordered_map<std::string, project::ChangeStatus>;

// The running refresh: dropping it asks the job to stop between its steps.
class RefreshTask {
 public:
  explicit RefreshTask(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  RefreshTask(RefreshTask&&) = default;
  RefreshTask& operator=(RefreshTask&& other) {
    cancel();
    stop_ = std::move(other.stop_);
    return *this;
  }
  ~RefreshTask() { cancel(); }

 private:
  void cancel() {
    if (stop_)
      stop_->store(true);
  }
  std::shared_ptr<std::atomic<bool>> stop_;
};

// The workbench's state for the active workspace's project: the file tree opened folder by
// folder, the Git state with a marker for every changed file and the folders above it, the
// refresh bookkeeping, the open documents and the panel's switches. Main thread only.
struct Inspector {
  Panel panel = Panel::Hidden;
  std::vector<TreeRow> rows;
  Children children;
  std::set<std::filesystem::path> expanded;
  project::GitState git;
  Markers markers;
  std::optional<std::string> folder_error;
  bool refreshing = false;
  std::uint64_t generation = 0;
  std::optional<RefreshTask> refresh;
  ScrollHandle files_scroll = std::make_shared<Scroll>();
  ScrollHandle changes_scroll = std::make_shared<Scroll>();
  std::vector<Document> documents;
  std::optional<std::size_t> selected;
  std::uint64_t next_document = 0;
  std::unique_ptr<Task> watch;  // the disk check's next pass
  bool focus_document = false;
  bool markdown_source = false;
  bool inline_mode = false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> expanded_tasks;

  // The shown document, when its index is in range.
  const Document* shown_document() const {
    return selected && *selected < documents.size() ? &documents[*selected] : nullptr;
  }
};

// A project folder as the tree compares it: normal form, no trailing separator.
std::filesystem::path normal_folder(const std::filesystem::path& folder);
// Whether `path` lies inside `folder`, component by component (a folder is not inside itself).
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The depth-first rows of the tree below `project`, descending into a folder only when it is
// expanded and has a listing. An explicit stack: no depth limit.
std::vector<TreeRow> rebuild(const std::filesystem::path& project, const Children& children,
                             const std::set<std::filesystem::path>& expanded);

// A marker for every changed file and every folder between it and `project`: a folder takes the
// status of the first change below it, or Modified when any change below it is one.
Markers decorate(const std::filesystem::path& project, const std::vector<project::Change>& changes);

// What one refresh read: each folder's listing or error, in the order asked, and the Git state.
struct Snapshot {
  std::vector<std::pair<std::filesystem::path, Result<std::vector<project::Entry>>>> folders;
  project::GitState git;
  bool stopped = false;  // asked to stop before it finished
};

// Lists the folders and reads the Git state of `project`, checking `stop` between the steps.
// Blocks. Any thread.
Snapshot read_project(const std::filesystem::path& project,
                      const std::vector<std::filesystem::path>& folders,
                      const std::atomic<bool>& stop);

// Applies a snapshot of `project` to the inspector: listings replace the cached ones, a folder
// that could not be read collapses (the project folder shows why), then rows and markers follow.
void apply_snapshot(Inspector& inspector, const std::filesystem::path& project, Snapshot snapshot);

}  // namespace quorvel::app::workbench
