/*
 * Carries out the commands that act on the inspector and its documents. A command is matched by
 * kind and its payload read from the variant, after which it either changes inspector state
 * directly or calls a workbench method. Showing and closing a document also return the focus to
 * the active view.
 */
#include "app/command.h"
#include "app/shell.h"
#include "app/workbench/workbench.h"

namespace quorvel::app {

// True means the kind belongs to the workbench, even if there was nothing to do; false leaves the
// command to others. The kind and the variant's content must agree, or std::get throws.
bool workbench::Workbench::run_command(const Command& command) {
  using K = Command::Kind;
  switch (command.kind()) {
    case K::ToggleInspectorView:
      toggle_inspector_view(std::get<Command::ToggleInspectorView>(command.value).view);
      return true;
    case K::OpenEntry:
      open_entry(static_cast<std::size_t>(std::get<Command::OpenEntry>(command.value).index));
      return true;
    case K::OpenChange:
      open_change(static_cast<std::size_t>(std::get<Command::OpenChange>(command.value).index));
      return true;
    case K::SetInlineDiff:
      inspector_.inline_mode = std::get<Command::SetInlineDiff>(command.value).value;
      return true;
    case K::SetMarkdownSource:
      inspector_.markdown_source = std::get<Command::SetMarkdownSource>(command.value).value;
      return true;
    case K::ShowDocument: {
      const auto& index = std::get<Command::ShowDocument>(command.value).index;
      // An absent index is passed on as absent, not as document 0.
      show_document(index ? std::optional<std::size_t>(static_cast<std::size_t>(*index))
                          : std::nullopt);
      shell_.focus_active();
      return true;
    }
    case K::CloseDocument:
      close_document(
          static_cast<std::size_t>(std::get<Command::CloseDocument>(command.value).index));
      shell_.focus_active();
      return true;
    case K::ResolveConflict:
      resolve_conflict(std::get<Command::ResolveConflict>(command.value).choice);
      return true;
    case K::RevealFile:
      // Without a shown document nothing is revealed, yet the command still counts as handled.
      if (const Document* shown = inspector_.shown_document())
        reveal_file(shown->path);
      return true;
    case K::ToggleExpanded: {
      const auto& c = std::get<Command::ToggleExpanded>(command.value);
      const std::pair<std::uint64_t, std::uint64_t> row{c.chat, c.task};
      // Erase returns how many rows it removed, so 0 means the row was collapsed and is now added.
      // Sending chat 4, task 1 twice expands the row and then collapses it.
      if (!inspector_.expanded_tasks.erase(row))
        inspector_.expanded_tasks.insert(row);
      return true;
    }
    default:
      return false;
  }
}

// Asking for the view already on show hides the panel. Otherwise the view changes, and the project
// is refreshed unless the view is Tasks.
void workbench::Workbench::toggle_inspector_view(Panel view) {
  if (inspector_.panel == view) {
    inspector_.panel = Panel::Hidden;
    return;
  }
  inspector_.panel = view;
  if (view != Panel::Tasks)
    refresh_project();
}

}  // namespace quorvel::app
