/*
 * Reads a project's folders and Git state into a snapshot and turns it into the flat rows and
 * status markers the file tree shows. read_project does the blocking reads and touches no
 * inspector state; apply_snapshot then merges the result and calls rebuild and decorate to derive
 * rows and markers. Both start from normal_folder(project), and children and markers are found by
 * exact path, so listings must be keyed in that same form.
 */
#include "app/workbench/inspector.h"

#include <algorithm>
#include <ranges>

#include "project/git.h"

namespace quorvel::app::workbench {

namespace fs = std::filesystem;

fs::path normal_folder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // Normalising keeps a trailing separator, which shows as an empty filename: "/a/b/" becomes
  // "/a/b" here. The root "/" has no relative part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path())
    normal = normal.parent_path();
  return normal;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (outer->empty())
      continue;  // a trailing separator
    if (inner == path.end() || *inner != *outer)
      return false;
  }
  return std::any_of(inner, path.end(), [](const fs::path& part) { return !part.empty(); });
}

std::vector<TreeRow> rebuild(const fs::path& project, const Children& children,
                             const std::set<fs::path>& expanded) {
  std::vector<TreeRow> rows;
  const auto top = children.find(normal_folder(project));
  if (top == children.end())
    return rows;
  rows.reserve(top->second.size() + expanded.size() * 8);
  std::vector<std::pair<std::uint32_t, const project::Entry*>> stack;
  const auto push = [&](std::uint32_t depth, const std::vector<project::Entry>& listing) {
    // Pushed in reverse so that the first entry is popped first and an expanded folder's children
    // come out directly below it.
    for (const project::Entry& entry : std::views::reverse(listing))
      stack.emplace_back(depth, &entry);
  };
  push(0, top->second);
  while (!stack.empty()) {
    const auto [depth, entry] = stack.back();
    stack.pop_back();
    rows.push_back(TreeRow{depth, entry->path, entry->name, entry->is_dir});
    if (!entry->is_dir || !expanded.contains(entry->path))
      continue;
    if (const auto below = children.find(entry->path); below != children.end())
      push(depth + 1, below->second);
  }
  return rows;
}

Markers decorate(const fs::path& project, const std::vector<project::Change>& changes) {
  Markers markers;
  markers.reserve(changes.size() * 2);
  const std::string root = normal_folder(project).native();
  // Slashes at or before this length belong to the project folder. With root "/p" and change
  // "src/a.c", the slash at 6 marks "/p/src" and the one at 2 ends the walk.
  const std::size_t stop = root.size();
  std::string full;
  for (const project::Change& change : changes) {
    full.assign(root);
    if (full.empty() || full.back() != '/')
      full += '/';
    full += change.path;
    // The folders between the file and the project folder, nearest first.
    for (std::size_t slash = full.rfind('/'); slash != std::string::npos && slash > stop;
         slash = full.rfind('/', slash - 1)) {
      const auto [at, added] = markers.try_emplace(full.substr(0, slash), change.status);
      if (!added && change.status == project::ChangeStatus::Modified)
        at->second = project::ChangeStatus::Modified;
    }
    markers[full] = change.status;
  }
  return markers;
}

Snapshot read_project(const fs::path& project, const std::vector<fs::path>& folders,
                      const std::atomic<bool>& stop) {
  Snapshot snapshot;
  for (const fs::path& folder : folders) {
    // Checked between listings only, so a listing under way still finishes; a stopped snapshot
    // holds the folders read so far and a default Git state.
    if (stop.load()) {
      snapshot.stopped = true;
      return snapshot;
    }
    snapshot.folders.emplace_back(folder, project::entries(folder));
  }
  if (stop.load()) {
    snapshot.stopped = true;
    return snapshot;
  }
  snapshot.git = project::git_state(project);
  return snapshot;
}

// The stopped flag is not looked at, so a caller must drop a stopped snapshot first, or its
// default Git state replaces the known one.
void apply_snapshot(Inspector& inspector, const fs::path& project, Snapshot snapshot) {
  inspector.refreshing = false;
  inspector.git = std::move(snapshot.git);
  inspector.folder_error.reset();
  // The rows follow the listings and the open folders; when neither changed they stand.
  bool changed = false;
  for (auto& [folder, listing] : snapshot.folders) {
    if (listing) {
      const auto [slot, added] = inspector.children.try_emplace(folder);
      if (added || slot->second != *listing) {
        slot->second = std::move(*listing);
        changed = true;
      }
    } else if (folder == project) {
      changed |= inspector.children.erase(folder) > 0;
      inspector.folder_error = "Could not read this folder: " + listing.error().text();
    } else {
      // Closing it is enough: rebuild does not descend into a folder that is not expanded,
      // whatever listing is still cached.
      changed |= inspector.expanded.erase(folder) > 0;
    }
  }
  if (changed)
    inspector.rows = rebuild(project, inspector.children, inspector.expanded);
  inspector.markers = decorate(project, inspector.git.changes);
}

}  // namespace quorvel::app::workbench
