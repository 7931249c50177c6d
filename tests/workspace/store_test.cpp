/*
 * Drives the store against a recording disk that can hold the writer thread inside a write. A test
 * edits the fixture's workspace, hands `Saving::of(workspace)` to `save`, which queues work for
 * that thread, and calls `flush` to wait for it before looking at files and errors. To build a
 * backlog the order matters: `hold`, `save`, `wait_until_blocked`, further saves, `release`,
 * `flush`. Without the wait, the later saves could join the first job and the write counts would
 * vary from run to run.
 */
#include "workspace/store.h"

#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/threads.h"
#include "support/temp_home.h"

namespace quorvel::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::Item;
using agent::Provider;
using testing::read_file;

// The disk, recording what it wrote, able to hold the writer inside a write, and refusing to
// write into a folder without its owner's write bit even when the tests run as root.
class TestFiles final : public Files {
 public:
  struct Write {
    fs::path path;
    std::string bytes;
  };

  // Runs on the writer thread while the test thread holds, releases and reads the records, so
  // shared fields are touched under `mutex_`. The lock is dropped before the disk is used.
  Result<> replace(const fs::path& target, std::string_view bytes) override {
    {
      std::unique_lock lock(mutex_);
      // Set before the wait, and announced, so that `wait_until_blocked` returns once the writer
      // has really arrived here. When nothing is held it stays false and the wait below returns at
      // once.
      blocked_ = held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      blocked_ = false;
    }
    struct stat folder {};
    // Checked after the hold, so permissions changed during a hold count. A folder with mode 0500
    // lacks the owner's write bit and is refused with EACCES; a folder that does not exist makes
    // `stat` fail and goes on to the real disk.
    if (::stat(target.parent_path().c_str(), &folder) == 0 && !(folder.st_mode & S_IWUSR)) {
      return fail(Error::from_errno(
          EACCES, fmt::format("Could not create {}", (target.parent_path() / ".tmp").string())));
    }
    auto done = disk_->replace(target, bytes);
    // A failed replacement leaves no record, so `writes_` lists what reached the disk, in order of
    // completion.
    if (done) {
      std::lock_guard lock(mutex_);
      writes_.push_back({target, std::string(bytes)});
    }
    return done;
  }

  // Recorded before the disk is asked, so a removal shows up in `removed()` even when there was no
  // such file.
  Result<> remove(const fs::path& file) override {
    {
      std::lock_guard lock(mutex_);
      removed_.push_back(file);
    }
    return disk_->remove(file);
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until the writer sits inside a held write.
  void wait_until_blocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return blocked_; });
  }
  // Returns a copy taken under the lock, so a test can walk it while the writer goes on adding.
  std::vector<Write> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::vector<fs::path> removed() {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  std::vector<std::string> writes_of(const fs::path& path) {
    std::vector<std::string> out;
    for (const Write& write : writes()) {
      if (write.path == path)
        out.push_back(write.bytes);
    }
    return out;
  }

 private:
  std::shared_ptr<Files> disk_ = disk_files();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool blocked_ = false;
  std::vector<Write> writes_;
  std::vector<fs::path> removed_;
};

// The id is built from the text: `item("back")` has id "i-back". Braced initializers run left to
// right, so the id has read `text` before the third one moves it away.
Item item(std::string text) {
  return Item{"i-" + text, "agentMessage", std::move(text), "completed", "", {}, {}, {}};
}

class StoreTest : public testing::TempHomeTest {
 protected:
  fs::path data() const { return temp.quorvel_data(); }
  fs::path transcript(std::uint64_t id) const {
    return data() / "transcripts" / fmt::format("{}.json", id);
  }

  // `saved` tells the store which histories the disk already holds; chats found there unchanged
  // are not written. A short `limit` lets a test see `flush` give up without waiting out the
  // default.
  Store make(Snapshot saved = {}, std::chrono::milliseconds limit = kFlushLimit) {
    auto store =
        Store::create(data(), std::move(saved), errors, {.files = files, .flush_limit = limit});
    EXPECT_TRUE(store);
    return std::move(*store);
  }

  // A chat with `text` as its one item.
  void chat(std::uint64_t id, std::string text) {
    workspace.layout.active()->tabs.push_back({.id = id, .kind = layout::ViewKind::Agent});
    // Keeps the id counter above the ids in use: after `chat(7, ...)` it is at least 8.
    workspace.layout.next_id = std::max(workspace.layout.next_id, id + 1);
    workspace.agents[id].session.transcript = {item(std::move(text))};
  }
  // Takes away the chat alone; its tab and the id counter stay as they were.
  void drop(std::uint64_t id) { workspace.agents.erase(id); }
  // The text `workspace.json` should hold for the workspace as it is now, so call it after the
  // last edit and before the next.
  std::string text() { return *workspace_text(Saving::of(workspace)); }

  // The writer may outlive the fixture, whose counter its wake-up reaches.
  ~StoreTest() override { errors->stop_waking(); }

  std::shared_ptr<TestFiles> files = std::make_shared<TestFiles>();
  // Atomic because the writer thread raises it through the callback in `errors` while the test
  // thread reads it.
  std::atomic<int> wakes = 0;
  std::shared_ptr<Errors> errors = std::make_shared<Errors>([this] { ++wakes; });
  Workspace workspace;
};

// The first save is already being written when ten more arrive, so it cannot absorb them; they
// must merge with one another instead.
TEST_F(StoreTest, SavesPiledUpBehindAWriteBecomeOne) {
  Store store = make();
  chat(1, "first");
  files->hold();
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  files->wait_until_blocked();

  // Both the name and chat 1 change in each round, so neither file could be skipped as unchanged.
  // The low write counts below therefore come from merging.
  for (int n = 1; n <= 10; ++n) {
    workspace.info.name = fmt::format("save {}", n);
    workspace.agents[1].session.transcript.push_back(item(std::to_string(n)));
    ASSERT_TRUE(store.save(Saving::of(workspace)));
  }
  // Must come before the flush, which would otherwise wait out its limit on a writer that cannot
  // move.
  files->release();
  store.flush();

  const auto workspace_writes = files->writes_of(data() / "workspace.json");
  // Two writes for eleven saves: the one that was held, then a single one carrying the state of
  // "save 10".
  ASSERT_EQ(workspace_writes.size(), 2u);
  EXPECT_EQ(workspace_writes[1], text());
  const auto chat_writes = files->writes_of(transcript(1));
  ASSERT_EQ(chat_writes.size(), 2u);
  EXPECT_EQ(
      chat_writes[1],
      *json::to_text(ChatTranscripts{{Provider::Codex, workspace.agents[1].session.transcript}},
                     json::Style::Compact));
  EXPECT_EQ(read_file(data() / "workspace.json"), text());
  EXPECT_TRUE(errors->drain().empty());
}

TEST_F(StoreTest, TheLastChangeOfEachChatWins) {
  Store store = make();
  chat(1, "keeps the writer busy");
  files->hold();
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  files->wait_until_blocked();

  chat(7, "saved, then removed");
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  // Not saved by itself: the next save reports chat 7 gone and chat 8 new together.
  drop(7);
  chat(8, "removed, then added again");
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  drop(8);
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  chat(8, "back");
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  files->release();
  store.flush();

  // Chat 7 was added and removed behind the held write, so its text never reaches the disk and the
  // removal alone is carried out. Chat 8 ended as present, so its earlier removal is dropped and
  // one write with the last text remains.
  EXPECT_TRUE(files->writes_of(transcript(7)).empty());
  EXPECT_FALSE(fs::exists(transcript(7)));
  // A file that never existed is deleted without complaint.
  EXPECT_EQ(files->removed(), std::vector<fs::path>{transcript(7)});
  EXPECT_EQ(files->writes_of(transcript(8)).size(), 1u);
  EXPECT_EQ(read_file(transcript(8)),
            R"({"Codex":[{"id":"i-back","kind":"agentMessage","text":"back","status":"completed",)"
            R"("description":"","timestamp":null,"completed_at":null,"images":[]}]})");
  EXPECT_TRUE(errors->drain().empty());
}

TEST_F(StoreTest, UnchangedChatsAreNeverRewritten) {
  // Chat 2's history as it was read at start, chat 3's as a caller holds it live.
  chat(2, "on disk");
  chat(3, "saved");
  // Parks the Codex session with "on disk" and makes Claude current, so chat 2 has two histories
  // and both belong in the snapshot below.
  workspace.agents[2].switch_to(Provider::Claude);
  workspace.agents[2].session.transcript = {item("claude")};
  Snapshot saved;
  saved[2] = std::make_shared<const ChatTranscripts>(
      transcripts_of(workspace.agents[2], workspace.agents[2].session.transcript));
  Store store = make(std::move(saved));

  const std::vector<Item> live = {item("live")};
  Saving saving = Saving::of(workspace);
  // Puts the live items in place of the ones the workspace holds for chat 3, so the file must say
  // "live" and not "saved".
  saving.transcripts[3] = live;
  for (int n = 0; n < 5; ++n)
    ASSERT_TRUE(store.save(saving));
  store.flush();
  // Five equal saves: chat 2 matches the snapshot given at start and is not written, while chat 3
  // is new to the store and is written once.
  EXPECT_TRUE(files->writes_of(transcript(2)).empty());
  EXPECT_EQ(files->writes_of(transcript(3)).size(), 1u);
  EXPECT_NE(read_file(transcript(3)).find(R"("text":"live")"), std::string::npos);

  // A parked session changing counts as a change; the file holds every session's provider.
  workspace.agents[2].conversations[Provider::Codex].transcript.clear();
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  store.flush();
  // The emptied Codex session keeps its key with an empty list, and it comes before Claude
  // although Claude is current.
  EXPECT_EQ(read_file(transcript(2)), R"({"Codex":[],"Claude":[{"id":"i-claude","kind":)"
                                      R"("agentMessage","text":"claude","status":"completed",)"
                                      R"("description":"","timestamp":null,"completed_at":null,)"
                                      R"("images":[]}]})");

  struct stat info {};
  ::stat((data() / "transcripts").c_str(), &info);
  // The mask strips the file type bits from `st_mode`. Folder and file are closed to group and
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::stat(transcript(2).c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, AFailedTranscriptWriteHoldsBackTheWorkspaceFile) {
  Store store = make();
  chat(1, "one");
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  store.flush();
  const std::string before = read_file(data() / "workspace.json");

  // Mode 0500: the folder can still be listed and read, but `TestFiles::replace` refuses to write
  // into it.
  fs::permissions(data() / "transcripts", fs::perms::owner_read | fs::perms::owner_exec);
  // Changes the workspace text too, so that `workspace.json` staying the same below shows it was
  // held back, not that it had nothing new.
  workspace.info.name = "renamed";
  workspace.agents[1].session.transcript.push_back(item("two"));
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  store.flush();
  // The flush may come in a cycle of its own, which retries and fails again.
  const auto failures = errors->drain();
  ASSERT_FALSE(failures.empty());
  for (const std::string& failure : failures) {
    EXPECT_TRUE(failure.starts_with("Could not create " + (data() / "transcripts").string()))
        << failure;
  }
  // One wake-up for each reported failure, however many cycles failed.
  EXPECT_EQ(wakes, static_cast<int>(failures.size()));
  EXPECT_EQ(read_file(data() / "workspace.json"), before);

  // Once the folder is writable again the next job writes both, even one with nothing new.
  fs::permissions(data() / "transcripts", fs::perms::owner_all);
  // No save comes before this flush: the writer has kept both the failed history and the workspace
  // text it held back.
  store.flush();
  EXPECT_EQ(read_file(data() / "workspace.json"), text());
  EXPECT_NE(read_file(transcript(1)).find(R"("text":"two")"), std::string::npos);
  EXPECT_TRUE(errors->drain().empty());
}

TEST_F(StoreTest, FlushGivesUpOnAStuckWriter) {
  Store store = make({}, 300ms);
  chat(1, "one");
  files->hold();
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  files->wait_until_blocked();
  const auto start = std::chrono::steady_clock::now();
  store.flush();
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows the flush used its whole limit; the upper one is wide to allow for a
  // loaded machine.
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  // The hold sits ahead of the disk write, so a blocked writer has put nothing in place yet.
  EXPECT_FALSE(fs::exists(data() / "workspace.json"));

  // Released, the writer ends its job; a flush under load may still give up before it has.
  files->release();
  const auto released = std::chrono::steady_clock::now();
  // One flush waits at most 300 ms, so it is repeated until the file appears or ten seconds have
  // passed.
  do
    store.flush();
  while (!fs::exists(data() / "workspace.json") &&
         std::chrono::steady_clock::now() - released < 10s);
  EXPECT_EQ(read_file(data() / "workspace.json"), text());
  EXPECT_EQ(kFlushLimit, 10s);
}

TEST_F(StoreTest, QuitEndsTheWriterAfterItsFlush) {
  Store store = make();
  chat(1, "one");
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  store.flush();
  errors->stop_waking();
  // Zero threads left means the writer ended within the limit.
  EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u);
  EXPECT_EQ(read_file(data() / "workspace.json"), text());
  workspace.info.name = "after quit";
  auto refused = store.save(Saving::of(workspace));
  // With the writer gone a save reports an error instead of queueing work that nobody would take
  // up.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The workspace writer stopped");
  const auto start = std::chrono::steady_clock::now();
  store.flush();
  // A flush with no writer returns at once; waiting for the default limit would take ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(StoreTest, QuitLeavesAStuckWriterBehindAfterItsLimit) {
  Store store = make({}, 100ms);
  chat(1, "one");
  files->hold();
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  files->wait_until_blocked();
  const auto start = std::chrono::steady_clock::now();
  // The result counts the threads still running when 200 ms are over, here the held writer.
  EXPECT_EQ(drain_threads(200ms), 1u);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
  // Let go, it still finishes its write and ends.
  files->release();
  // Polls for at most 500 times 10 ms, five seconds, and then reads the file without a flush,
  // since the ended thread has finished its write.
  for (int i = 0; i < 500 && threads().running() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads().running(), 0u);
  EXPECT_EQ(read_file(data() / "workspace.json"), text());
}

TEST_F(StoreTest, NothingIsQueuedWhenTheTextCannotBeMade) {
  Store store = make();
  chat(1, "one");
  // The byte 0xFF occurs nowhere in UTF-8, so this path cannot become JSON text and the save fails
  // before anything is queued.
  workspace.project = fs::path("/p/\xff");
  auto refused = store.save(Saving::of(workspace));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "path contains invalid UTF-8 characters");
  store.flush();
  // Not even the history of chat 1, whose own text was fine, has been written: a save is handed
  // over whole or not at all.
  EXPECT_TRUE(files->writes().empty());

  // The refused save handed nothing over, so the chat still counts as new.
  workspace.project.reset();
  ASSERT_TRUE(store.save(Saving::of(workspace)));
  store.flush();
  EXPECT_EQ(files->writes_of(transcript(1)).size(), 1u);
}

}  // namespace
}  // namespace quorvel::workspace
