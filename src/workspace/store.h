#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "base/channel.h"
#include "base/error.h"
#include "layout/layout.h"
#include "workspace/files.h"
#include "workspace/workspace.h"

namespace quorvel::workspace {

// What a save hands over: views of the caller's state, nothing copied.
struct Saving {
  const WorkspaceInfo& info;
  const std::vector<WorkspaceState>& inactive;
  const layout::Layout& layout;
  const std::map<std::uint64_t, std::string>& terminals;
  const std::map<std::uint64_t, agent::SavedChat>& agents;
  const std::optional<std::filesystem::path>& project;
  // Live transcripts of open chats; a chat without an entry is saved with its current session's.
  std::map<std::uint64_t, std::span<const agent::Item>> transcripts = {};

  static Saving of(const Workspace& workspace) {
    return {workspace.info,      workspace.inactive, workspace.layout,
            workspace.terminals, workspace.agents,   workspace.project};
  }
};

// The text of `workspace.json`; fails for a path that is not valid UTF-8.
Result<std::string> workspace_text(const Saving& saving);

// One transcript change: the chat's new transcripts, or none to delete its file.
using Change = std::pair<std::uint64_t, SharedTranscripts>;

struct SaveJob {
  std::string text;  // all of `workspace.json`
  std::vector<Change> changes;
};
struct FlushJob {
  std::promise<void> reply;  // answered after the cycle that saw the job
};
using Job = std::variant<SaveJob, FlushJob>;

// Texts of the writer's failures, for the main thread to show.
using Errors = Channel<std::string>;

// The body of the writer thread: takes every job queued, writes the newest workspace text and
// each changed transcript once, and keeps what failed for the next cycle. Returns once the job
// queue is closed and empty; then closes it, so that later saves learn the writer is gone.
void write_jobs(std::filesystem::path folder, std::shared_ptr<Channel<Job>> jobs,
                std::shared_ptr<Errors> errors, std::shared_ptr<Files> files);

// How long `Store::flush` waits for the writer.
inline constexpr std::chrono::milliseconds kFlushLimit{10000};

struct StoreOptions {
  std::shared_ptr<Files> files;  // the real file system when none
  std::chrono::milliseconds flush_limit = kFlushLimit;
};

// The main-thread front of the workspace writer. Saving serialises `workspace.json` and compares
// transcripts here; the thread "workspace-writer" writes the files until the store is dropped or
// quit drains it (`drain_threads`, after the final flush). Main thread only.
class Store final {
 public:
  // Starts the writer for `folder` with `saved`, the transcripts already on disk. Writes nothing.
  static Result<Store> create(std::filesystem::path folder, Snapshot saved,
                              std::shared_ptr<Errors> errors, StoreOptions options = {});

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept;
  // Closes the job queue; the writer ends after the cycle it is in.
  ~Store();

  // Queues the workspace text and the transcripts that differ from the last ones handed over.
  // Never waits for the disk.
  Result<> save(const Saving& saving);
  // Waits until the writer has handled everything queued, at most the flush limit; at once when
  // the writer is gone.
  void flush();

 private:
  Store(std::shared_ptr<Channel<Job>> jobs, Snapshot saved, std::chrono::milliseconds limit)
      : jobs_(std::move(jobs)), saved_(std::move(saved)), flush_limit_(limit) {}
  void close();

  std::shared_ptr<Channel<Job>> jobs_;
  Snapshot saved_;
  std::chrono::milliseconds flush_limit_;
};

}  // namespace quorvel::workspace
