// The search dialog's costs, beside grep over the same texts.
//   messages: 100 chats of 1,000 messages (about 5 MB). A keystroke until its hits are applied,
//     first on documents whose blocks are not cut yet (a new dialog), then on the cached ones;
//     beside `grep -F -i -c` over one file per chat.
//   rows: 20 workspaces of 10 tabs; a keystroke's rows (`search_items`) and the dialog's sync.
// usage: bench_search      (never run by CI but for the smoke run)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <QApplication>

#include "app/fake_shell.h"
#include "app/search/fake_neighbours.h"
#include "app/search/search.h"
#include "chat/chat_history.h"
#include "markdown/find.h"
#include "support.h"

namespace {

using namespace quorvel;
using testing::FakeSearchNeighbours;
using testing::FakeShell;

// About 50 bytes of prose; every 2,000th message names the word searched for.
std::string message_text(std::mt19937& random, std::size_t n) {
  // Some words carry Markdown marks, so the search meets inline formatting and not just plain
  // prose.
  static const std::vector<std::string> words{
      "the",  "build", "passes",  "after",  "we",    "changed", "parser", "loop", "and",
      "file", "tests", "**run**", "`make`", "again", "output",  "looks",  "fine", "now"};
  std::string text;
  // Stops at the first word that reaches 48 bytes. The longest words take 8 bytes with their
  // space, so the prose ends between 48 and 55 bytes.
  while (text.size() < 48)
    text += words[random() % words.size()] + " ";
  // Matches n = 7, 2007, 4007 and so on: 50 of the 100,000 messages in a full run, and still one
  // of the 500 in a smoke run.
  if (n % 2000 == 7)
    text += "Tokenizer ";
  // Blank line and list give one message in ten more than a single block. These never carry the
  // searched word, as their n ends in 3 and not in 7.
  if (n % 10 == 3)
    text += "\n\n- a list item\n- another";
  return text;
}

// Waits for the running search's hits.
void settle(const app::search::Finder& finder) {
  // Turns the event loop on this thread for up to 1 ms at a time until the search has no job left.
  // Returns at once when no search is open.
  while (finder.search() && finder.search()->messages.job)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double grep_ms(const std::filesystem::path& folder, const std::string& word) {
  const bench::Clock::time_point start = bench::Clock::now();
  const std::string command =
      "grep -F -i -c " + word + " " + folder.string() + "/*.txt > /dev/null";
  // grep also exits with a nonzero status when nothing matches, so the message can mean a missing
  // hit as well as a command that could not run. The time is returned either way.
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "grep failed\n");
  return bench::ms_since(start);
}

// Writes the same texts into the fake chats and into files, so the finder and grep search equal
// content. Each round then takes one sample of a cached search, a fresh search and grep.
void message_search(const bench::ScratchHome& home) {
  const int chats = bench::smoke() ? 5 : 100;
  const int per_chat = bench::smoke() ? 100 : 1000;
  FakeShell shell;
  FakeSearchNeighbours near;
  near.workspaces.push_back({1, "Work"});
  // A fixed seed makes the texts the same in every run.
  std::mt19937 random(7);
  std::size_t bytes = 0;
  // Counts messages across all chats, which spaces the searched word over the whole set rather
  // than restarting in each chat.
  std::size_t n = 0;
  const std::filesystem::path texts = home.path() / "texts";
  for (int c = 0; c < chats; ++c) {
    const std::uint64_t id = 10 + static_cast<std::uint64_t>(c);
    agent::SavedChat& saved = near.chats[id];
    std::string file;
    for (int m = 0; m < per_chat; ++m, ++n) {
      agent::Item item;
      item.id = "m" + std::to_string(n);
      item.kind = m % 2 ? "agentMessage" : "userMessage";
      item.text = message_text(random, n);
      bytes += item.text.size();
      file += item.text + "\n";
      saved.session.transcript.push_back(std::move(item));
    }
    bench::write(texts / (std::to_string(id) + ".txt"), file);
    near.add_tab(near.workspaces[0], id, "Chat " + std::to_string(c));
  }
  app::search::Finder finder(shell, near);
  std::vector<double> fresh, cached, grep;
  std::size_t hits = 0;
  for (int round = 0; round < bench::rounds(5); ++round) {
    finder.open_search(std::nullopt);
    // The field belongs to the search just opened, so it is fetched anew after each open_search.
    text_field::TextField& field = *finder.search()->field;
    field.replace(0, 0, "tokenize");
    settle(finder);
    // The dialog's first search cut no blocks yet: a new dialog starts with none.
    finder.open_search(std::nullopt);
    text_field::TextField& again = *finder.search()->field;
    // An untimed search for all but the last letter, so that the documents' blocks are already cut
    // when the timed letter arrives.
    again.replace(0, 0, "tokeniz");
    settle(finder);
    bench::Clock::time_point start = bench::Clock::now();
    // Appends at the end, turning "tokeniz" into "tokenize". The clock runs from this keystroke
    // until settle sees the job gone.
    again.replace(again.text().size(), again.text().size(), "e");
    settle(finder);
    cached.push_back(bench::ms_since(start));

    finder.open_search(std::nullopt);
    text_field::TextField& first = *finder.search()->field;
    start = bench::Clock::now();
    // The whole word goes in at once, so the first search of this dialog is the one being timed.
    first.replace(0, 0, "tokenizer");
    settle(finder);
    fresh.push_back(bench::ms_since(start));
    hits = finder.search()->messages.hits.size();
    grep.push_back(grep_ms(texts, "tokenizer"));
  }
  // The two parts of a first search: the documents made on the UI thread, and the job.
  const handoff::Texts texts_read = chat::shown_texts();
  double made_ms = 0;
  double job_ms = 0;
  {
    const double start = bench::cpu_ms();
    messages::Job job{{},
                      std::make_shared<std::atomic<std::uint64_t>>(1),
                      1,
                      markdown::literal_pattern("tokenizer"),
                      texts_read};
    for (const auto& [chat, saved] : near.chats)
      job.chats.emplace_back(chat,
                             messages::documents({chat, &saved, saved.session.transcript,
                                                  std::make_shared<const std::string>("Work")},
                                                 texts_read));
    made_ms = bench::cpu_ms() - start;
    const double found = bench::cpu_ms();
    // Called directly instead of through the finder, so the work stays on this thread, the one
    // whose CPU time is read.
    messages::find(job);
    job_ms = bench::cpu_ms() - found;
  }
  std::printf("messages: %d chats x %d messages, %.1f MB, %zu hits\n", chats, per_chat,
              double(bytes) / 1e6, hits);
  std::printf("  a first search's parts (thread CPU): documents %.1f ms, job %.1f ms\n", made_ms,
              job_ms);
  std::printf("  keystroke to applied hits, blocks cut:     %7.1f ms (target < 60)\n",
              bench::median(cached));
  std::printf("  keystroke to applied hits, blocks not cut: %7.1f ms (target < 400)\n",
              bench::median(fresh));
  std::printf("  grep -F -i -c, one file per chat:          %7.1f ms\n", bench::median(grep));
  std::printf("  ratio to grep: %.2f (cut), %.2f (not cut)\n",
              bench::median(cached) / bench::median(grep),
              bench::median(fresh) / bench::median(grep));
}

// Measures the dialog's rows with a visible window and a real dialog. No chat here has messages,
// which leaves the cost of listing and drawing tabs.
void dialog_rows() {
  FakeShell shell;
  FakeSearchNeighbours near;
  std::uint64_t id = 1000;
  for (int w = 0; w < 20; ++w) {
    near.workspaces.push_back(
        {static_cast<std::uint64_t>(w + 1), "Workspace " + std::to_string(w)});
    near.workspaces.back().present = true;
    // Each workspace keeps a single pane as its root. Its id is set to 100 + w, and active_pane
    // must name that same id.
    near.workspaces.back().layout.root.as_pane()->id = 100 + static_cast<std::uint64_t>(w);
    near.workspaces.back().layout.active_pane = 100 + static_cast<std::uint64_t>(w);
  }
  for (int w = 0; w < 20; ++w)
    for (int t = 0; t < 10; ++t) {
      // Even tabs are agents, so each workspace has five agent tabs and five terminals. An agent's
      // chat entry is created under the id its tab is about to get, before id moves on.
      const bool agent = t % 2 == 0;
      if (agent)
        near.chats[id];
      near.add_tab(near.workspaces[static_cast<std::size_t>(w)], id++,
                   (agent ? "Agent task " : "Shell ") + std::to_string(t),
                   agent ? layout::ViewKind::Agent : layout::ViewKind::Terminal);
    }
  QWidget window;
  window.resize(1400, 900);
  auto* layer = new QWidget(&window);
  layer->setGeometry(window.rect());
  app::search::Finder finder(shell, near);
  finder.build_dialog(layer);
  window.show();
  finder.open_search(std::nullopt);
  finder.sync_dialog(shell.palette());
  // Twelve keystrokes a round. The full text names the tab with t = 4, which exists once in each
  // workspace.
  const std::string typed = "agent task 4";
  std::vector<double> keystrokes;
  for (int round = 0; round < bench::rounds(20); ++round) {
    text_field::TextField& field = *finder.search()->field;
    for (char c : typed) {
      const bench::Clock::time_point start = bench::Clock::now();
      field.replace(field.text().size(), field.text().size(), std::string(1, c));
      const std::size_t count = finder.search_items().size();
      finder.sync_dialog(shell.palette());
      // Recorded before the check and before settle, so neither the error output nor the message
      // search counts.
      keystrokes.push_back(bench::ms_since(start));
      if (count == 0)
        std::fprintf(stderr, "no rows for %s\n", field.text().c_str());
      settle(finder);
    }
    // Empties the field so that the next round types from the start again.
    field.replace(0, field.text().size(), "");
    finder.sync_dialog(shell.palette());
    settle(finder);
  }
  std::printf(
      "rows: 20 workspaces x 10 tabs, a keystroke's search_items and sync: %.2f ms median, "
      "%.2f ms worst (target < 2)\n",
      bench::median(keystrokes), *std::max_element(keystrokes.begin(), keystrokes.end()));
}

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchHome home;
  QApplication app(argc, argv);
  message_search(home);
  dialog_rows();
  return 0;
}
