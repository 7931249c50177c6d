/*
 * Holds several of Quorvel's tasks: the periodic archiving of finished agents, notices for failed
 * workspace saves, opening a project folder, and moving a tab by drop. Those that change the
 * workspace persist it first and then notify. Callbacks that may run after the object is gone hold
 * a QPointer and check it.
 */
#include <algorithm>
#include <chrono>

#include <QPointer>

#include "app/chat/hub.h"
#include "app/dialogs.h"
#include "app/quorvel.h"
#include "app/shell.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {
// 7,200,000 ms, which is two hours.
constexpr std::chrono::milliseconds kArchiveSweep{7200 * 1000};
}  // namespace

void Quorvel::arm_archive_sweep() {
  archive_sweep_ = environment_.timers->after(kArchiveSweep, [weak = QPointer<Quorvel>(this)] {
    if (!weak)
      return;
    if (weak->hub().archive_done_agents(weak->environment_.now())) {
      weak->persist_workspace();
      weak->notify();
    }
    // Each sweep arms the next one whether or not it archived anything; without this call the
    // sweeps would stop after the first.
    weak->arm_archive_sweep();
  });
}

void Quorvel::drain_writer_errors() {
  if (!writer_errors_)
    return;
  for (const std::string& text : writer_errors_->drain()) {
    set_notice(Error(text).context("Could not save workspace"));
    // Takes the notice just set, so it must follow set_notice. After several errors it holds the
    // last.
    workspace_notice_ = notice_;
    notify();
  }
}

void Quorvel::prompt_open_project() {
  // Taken before asking, because another workspace may be current by the time the answer comes.
  const std::uint64_t workspace_id = workspaces().workspace().id;
  shell().dialogs().folders->ask(
      window(), {QStringLiteral("Open project"), QStringLiteral("open-project-prompt")},
      [weak = QPointer<Quorvel>(this), workspace_id](const FolderAnswer& answer) {
        if (weak)
          weak->open_project_answer(workspace_id, answer);
      });
}

void Quorvel::open_project_answer(std::uint64_t workspace_id, const FolderAnswer& answer) {
  switch (answer.kind) {
    case FolderAnswer::Kind::None:
      notify();
      return;
    case FolderAnswer::Kind::Error:
      set_notice(Error(answer.text).context("Could not open project"));
      notify();
      return;
    case FolderAnswer::Kind::Cancelled:
      set_notice(Error(answer.text).context("Folder picker closed"));
      notify();
      return;
    case FolderAnswer::Kind::Folders:
      break;
  }
  std::optional<std::filesystem::path> folder;
  // Only the first folder counts; an empty list passes no folder on to set_project.
  if (!answer.folders.empty())
    folder = answer.folders.front();

  // The workspace asked for is no longer the current one, so only its folder is recorded and the
  // open documents stay as they are.
  if (workspace_id != workspaces().workspace().id) {
    workspaces().set_project(workspace_id, folder);
    persist_workspace();
    notify();
    return;
  }

  // Documents are saved before the project changes and before they are forgotten below.
  workbench().save_documents();
  workspaces().set_project(workspace_id, folder);
  // Only chats that never started a conversation move to the new folder.
  hub().follow_project(folder);
  workbench().forget_documents();
  workbench().refresh_project();
  preferences_.sidebar = true;
  save_preferences();
  persist_workspace();
  notify();
}

void Quorvel::drop_tab(std::uint64_t target_workspace, std::uint64_t target,
                       std::uint64_t workspace_id, std::uint64_t tab) {
  // A tab moves only within its own workspace; a drop from another one is ignored.
  if (target_workspace != workspace_id)
    return;
  if (workspaces().move_tab(target_workspace, tab, target)) {
    persist_workspace();
    notify();
  }
}

}  // namespace quorvel::app
