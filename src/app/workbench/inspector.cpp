#include "app/workbench/inspector.h"

#include <algorithm>
#include <ranges>

#include "project/git.h"

namespace quorvel::app::workbench {

namespace fs = std::filesystem;

fs::path normal_folder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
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
  std::vector<std::pair<std::uint32_t, const project::Entry*>> stack;
  const auto push = [&](std::uint32_t depth, const std::vector<project::Entry>& listing) {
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
  const fs::path root = normal_folder(project);
  for (const project::Change& change : changes) {
    const fs::path full = root / change.path;
    for (fs::path folder = full.parent_path(); is_inside(folder, root);
         folder = folder.parent_path()) {
      const auto [at, added] = markers.try_emplace(folder, change.status);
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

void apply_snapshot(Inspector& inspector, const fs::path& project, Snapshot snapshot) {
  inspector.refreshing = false;
  inspector.git = std::move(snapshot.git);
  inspector.folder_error.reset();
  for (auto& [folder, listing] : snapshot.folders) {
    if (listing) {
      inspector.children[folder] = std::move(*listing);
    } else if (folder == project) {
      inspector.children.erase(folder);
      inspector.folder_error = "Could not read this folder: " + listing.error().text();
    } else {
      inspector.expanded.erase(folder);
    }
  }
  inspector.rows = rebuild(project, inspector.children, inspector.expanded);
  inspector.markers = decorate(project, inspector.git.changes);
}

}  // namespace quorvel::app::workbench
