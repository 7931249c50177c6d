/*
 * Splits saving between two threads. On the caller's side `Store` turns the state into text, works
 * out which transcripts differ from its snapshot and sends both through a channel; on the other
 * side `write_jobs` gathers the queued jobs into one `Pending` and writes it. Closing the channel
 * ends the writer, and a failed send tells the store that the writer is gone.
 */
#include "workspace/store.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "base/threads.h"
#include "json/writer.h"
#include "layout/saved_layout.h"

namespace quorvel::workspace {

namespace fs = std::filesystem;

namespace {

// What the writer has not written yet, across cycles.
struct Pending {
  std::optional<std::string> text;
  std::map<std::uint64_t, SharedTranscripts> changes;  // none: delete the file

  void take(SaveJob job) {
    // Each text is the whole file, so a newer one replaces the older. Per chat the last change
    // wins: an edit followed by a removal leaves only the deletion.
    text = std::move(job.text);
    for (auto& [id, transcripts] : job.changes)
      changes.insert_or_assign(id, std::move(transcripts));
  }
  bool empty() const { return !text && changes.empty(); }
};

fs::path transcript_file(const fs::path& folder, std::uint64_t id) {
  return folder / "transcripts" / fmt::format("{}.json", id);
}

// Transcripts first, so that `workspace.json` never names histories that are not on disk;
// deletions last, so that a failed cycle still has them.
Result<> write_pending(const fs::path& folder, const Pending& pending, Files& files) {
  // The first failure ends the cycle and the caller keeps all of `pending`, so files already
  // replaced are written again next time.
  for (const auto& [id, transcripts] : pending.changes) {
    if (!transcripts)
      continue;
    auto text = json::to_text(*transcripts, json::Style::Compact);
    if (!text)
      return fail(std::move(text.error()));
    if (auto done = files.replace(transcript_file(folder, id), *text); !done)
      return done;
  }
  if (pending.text) {
    if (auto done = files.replace(folder / "workspace.json", *pending.text); !done)
      return done;
  }
  for (const auto& [id, transcripts] : pending.changes) {
    if (transcripts)
      continue;
    if (auto done = files.remove(transcript_file(folder, id)); !done)
      return done;
  }
  return {};
}

}  // namespace

// The member names are those that `read` for `Workspace` looks up, so a rename has to happen in
// both.
Result<std::string> workspace_text(const Saving& saving) {
  json::Writer out(json::Style::Pretty);
  out.begin_object();
  out.member("info", saving.info);
  out.member("inactive", saving.inactive);
  out.member("layout", saving.layout);
  out.member("agents", saving.agents);
  out.member("project", saving.project);
  out.member("terminals", saving.terminals);
  out.end_object();
  return std::move(out).text();
}

void write_jobs(fs::path folder, std::shared_ptr<Channel<Job>> jobs, std::shared_ptr<Errors> errors,
                std::shared_ptr<Files> files) {
  Pending pending;
  try {
    while (auto job = jobs->receive()) {
      std::vector<std::promise<void>> replies;
      const auto take = [&](Job& next) {
        if (auto* save = std::get_if<SaveJob>(&next))
          pending.take(std::move(*save));
        else
          replies.push_back(std::move(std::get<FlushJob>(next).reply));
      };
      take(*job);
      // Everything already queued joins this cycle, so three quick saves can end in one write of
      // `workspace.json`.
      while (auto more = jobs->try_receive())
        take(*more);
      // A flush alone writes nothing unless an earlier cycle failed; then it tries again.
      if (!pending.empty()) {
        if (auto done = write_pending(folder, pending, *files); done) {
          pending = Pending{};
        } else {
          // Kept as it is: the next job's cycle writes it again with whatever is newer.
          errors->send(done.error().text());
        }
      }
      // Answered after a failed write too: the reply says that the cycle is over, not that the
      // files are stored.
      for (auto& reply : replies)
        reply.set_value();
    }
  } catch (const std::exception& error) {
    // Replies this cycle still held are destroyed on the way here, which makes their futures
    // ready, so a waiting `flush` returns.
    errors->send(Error(error.what()).context("The workspace writer stopped").text());
  }
  jobs->close();
}

Result<Store> Store::create(fs::path folder, Snapshot saved, std::shared_ptr<Errors> errors,
                            StoreOptions options) {
  auto jobs = std::make_shared<Channel<Job>>();
  auto files = options.files ? std::move(options.files) : disk_files();
  try {
    // It keeps what it uses alive through its own references. Quit, after the store's flush,
    // closes its queue and waits for it only briefly: a writer stuck on a slow disk must not
    // hold the process.
    threads().start(
        "workspace-writer",
        [folder = std::move(folder), jobs, errors = std::move(errors),
         files = std::move(files)]() mutable {
          write_jobs(std::move(folder), std::move(jobs), std::move(errors), std::move(files));
        },
        [weak = std::weak_ptr<Channel<Job>>(jobs)] {
          // The weak reference lets the queue go once the store and the writer have dropped it.
          if (auto queue = weak.lock())
            queue->close();
        });
  } catch (const std::system_error& error) {
    return fail(Error::from_code(error.code(), "Could not start the workspace writer"));
  }
  return Store(std::move(jobs), std::move(saved), options.flush_limit);
}

Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    // The old writer holds its own reference to the queue, so it has to be closed; merely dropping
    // `jobs_` would leave that thread waiting.
    close();
    jobs_ = std::move(other.jobs_);
    saved_ = std::move(other.saved_);
    flush_limit_ = other.flush_limit_;
  }
  return *this;
}

Store::~Store() {
  close();
}

void Store::close() {
  if (jobs_)
    jobs_->close();
}

Result<> Store::save(const Saving& saving) {
  // Comes before `saved_` is touched: when the text fails, the snapshot stays as it was.
  auto text = workspace_text(saving);
  if (!text)
    return fail(std::move(text.error()));

  std::vector<Change> changes;
  for (const auto& [id, chat] : saving.agents) {
    const auto live = saving.transcripts.find(id);
    const std::span<const agent::Item> current =
        live != saving.transcripts.end() ? live->second : chat.session.transcript;
    auto entry = saved_.find(id);
    if (entry != saved_.end() && same_transcripts(*entry->second, chat, current))
      continue;
    auto fresh = std::make_shared<const ChatTranscripts>(transcripts_of(chat, current));
    // The snapshot records what was handed over, not what reached the disk; a failed write stays
    // with the writer, which repeats it.
    saved_.insert_or_assign(id, fresh);
    changes.emplace_back(id, std::move(fresh));
  }
  for (auto entry = saved_.begin(); entry != saved_.end();) {
    if (saving.agents.contains(entry->first)) {
      ++entry;
    } else {
      changes.emplace_back(entry->first, nullptr);
      entry = saved_.erase(entry);
    }
  }

  if (!jobs_ || !jobs_->send(SaveJob{std::move(*text), std::move(changes)}))
    return fail("The workspace writer stopped");
  return {};
}

void Store::flush() {
  std::promise<void> reply;
  auto answered = reply.get_future();
  if (!jobs_ || !jobs_->send(FlushJob{std::move(reply)}))
    return;
  // The wait can be given up: the promise in the job keeps the shared state alive for the writer's
  // late answer, and the future's destructor does not block.
  answered.wait_for(flush_limit_);
}

}  // namespace quorvel::workspace
