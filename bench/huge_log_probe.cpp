// A chat restored from a huge session log, through the in-terminal driver, this build's runtime
// and the fake agents: a Claude Code transcript of 200 MB and a Codex log of 300 MB.
// Reports for each the peak memory of the process (getrusage maxrss), the time the chat's side
// spends on the events until the first items are shown (what the UI thread does with them), the
// wall time until then, and the CPU the process uses over the idle seconds that follow.
// Targets: memory bounded by the transcript limit, not the file size; an idle chat costs about
// 0.1 s of CPU per 30 s.
//   bench_huge_log [claude megabytes] [codex megabytes] [idle seconds]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "agent/client.h"
#include "chat/events.h"
#include "chat/snapshot.h"
#include "native_home.h"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json::Dynamic;
using Clock = std::chrono::steady_clock;

double peak_megabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns of a user message, a tool call with a few kilobytes of output and an answer, until the
// file holds `megabytes`.
void write_claude(const fs::path& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  const std::string output(4000, 'o');
  std::size_t written = 0;
  for (int n = 0; written < megabytes * 1024 * 1024; ++n) {
    std::string turn;
    const auto add = [&](const Dynamic& record) { turn += record.dump() + "\n"; };
    const std::string time = "2026-03-07T15:00:00Z";
    add({{"type", "user"},
         {"uuid", fmt::format("u{}", n)},
         {"sessionId", "th-claude"},
         {"timestamp", time},
         {"message", {{"role", "user"}, {"content", fmt::format("Step {}: run the tests.", n)}}}});
    add({{"type", "assistant"},
         {"uuid", fmt::format("a{}", n)},
         {"sessionId", "th-claude"},
         {"timestamp", time},
         {"message",
          {{"model", "claude-sonnet-4-5-20250929"},
           {"role", "assistant"},
           {"content",
            {{{"type", "tool_use"},
              {"id", fmt::format("toolu_{}", n)},
              {"name", "Bash"},
              {"input", {{"command", "ctest --test-dir build"}}}}}},
           {"usage", {{"input_tokens", 3}, {"output_tokens", 50}}}}}});
    add({{"type", "user"},
         {"uuid", fmt::format("r{}", n)},
         {"sessionId", "th-claude"},
         {"timestamp", time},
         {"message",
          {{"role", "user"},
           {"content",
            {{{"type", "tool_result"},
              {"tool_use_id", fmt::format("toolu_{}", n)},
              {"content", output}}}}}}});
    add({{"type", "assistant"},
         {"uuid", fmt::format("b{}", n)},
         {"sessionId", "th-claude"},
         {"timestamp", time},
         {"message",
          {{"role", "assistant"},
           {"content", {{{"type", "text"}, {"text", fmt::format("All {} tests pass.", n)}}}}}}});
    out << turn;
    written += turn.size();
  }
}

void write_codex(const fs::path& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  out << Dynamic{{"type", "session_meta"}, {"payload", {{"id", "th-codex"}}}}.dump() << "\n";
  const std::string output(4000, 'o');
  std::size_t written = 0;
  for (int n = 0; written < megabytes * 1024 * 1024; ++n) {
    std::string turn;
    const auto add = [&](const Dynamic& payload) {
      turn += Dynamic{{"timestamp", "2026-03-07T15:00:00.123Z"},
                      {"type", "response_item"},
                      {"payload", payload}}
                  .dump() +
              "\n";
    };
    const auto message = [](const char* role, const std::string& text) {
      return Dynamic{{"type", "message"},
                     {"role", role},
                     {"content", {{{"type", "input_text"}, {"text", text}}}}};
    };
    add(message("user", fmt::format("Step {}: run the tests.", n)));
    const std::string id = fmt::format("call_{}", n);
    add({{"type", "function_call"},
         {"name", "exec_command"},
         {"arguments", Dynamic{{"cmd", "ctest --test-dir build"}}.dump()},
         {"call_id", id}});
    add({{"type", "function_call_output"}, {"call_id", id}, {"output", output}});
    add(message("assistant", fmt::format("All {} tests pass.", n)));
    out << turn;
    written += turn.size();
  }
}

struct Case {
  agent::Provider provider;
  const char* name;
  fs::path log;
  std::string thread;
};

bool run(const bench::NativeHome& home, const Case& c, int idle_seconds) {
  agent::SavedSession session;
  session.cwd = home.root() / "project";
  session.log = c.log;
  session.thread_id = c.thread;
  const auto started_at = Clock::now();
  auto started = home.connect(c.provider, session);
  chat::Record chat;
  chat.saved.provider = c.provider;
  chat.saved.session = session;
  double applying = 0;
  std::size_t events = 0;
  // Applies the events that came, as the chats' hub does on the UI thread.
  const auto drain = [&]() -> bool {
    while (auto event = started.events.try_pop()) {
      ++events;
      if (const auto* failed = std::get_if<agent::event::Failed>(&*event)) {
        std::fprintf(stderr, "%s: %s\n", c.name, failed->text.c_str());
        return false;
      }
      const auto begun = Clock::now();
      auto effects = chat::apply_event(chat, *event, {.chat = 1});
      if (const auto* message = std::get_if<agent::event::Message>(&*event);
          message && chat::classify(message->value) == chat::MessageKind::DriverState)
        chat::apply_driver_state(chat, message->value, {.chat = 1}, effects);
      applying += seconds_since(begun);
    }
    return true;
  };
  double shown_after = -1;
  while (seconds_since(started_at) < 120) {
    if (!drain())
      break;
    if (!chat.items.empty()) {
      shown_after = seconds_since(started_at);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  const double ui_to_shown = applying;
  const std::size_t events_to_shown = events;
  const double cpu_before = bench::process_cpu_seconds();
  const auto idle_from = Clock::now();
  while (seconds_since(idle_from) < idle_seconds) {
    drain();
    std::this_thread::sleep_for(10ms);
  }
  const double idle_cpu = bench::process_cpu_seconds() - cpu_before;
  std::printf(
      "%-12s %5.0f MB log: first %zu items shown after %.2f s (%zu events, %.2f s applying "
      "them); peak memory %.0f MB; idle CPU %.2f s over %d s (%zu events)\n",
      c.name, static_cast<double>(fs::file_size(c.log)) / (1024 * 1024), chat.items.size(),
      shown_after, events_to_shown, ui_to_shown, peak_megabytes(), idle_cpu, idle_seconds,
      events - events_to_shown);
  auto shutdown = std::move(started.client).shutdown();
  shutdown.wait();
  return shown_after >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t claude_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::size_t codex_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
  const int idle = argc > 3 ? std::atoi(argv[3]) : 30;
  const bench::NativeHome home(QUORVEL_BUILD_DIR, "{}");
  const fs::path& root = home.root();
  fs::create_directories(root / "logs");
  const Case claude{agent::Provider::Claude, "Claude Code", root / "logs/th-claude.jsonl",
                    "th-claude"};
  const Case codex{agent::Provider::Codex, "Codex", root / "logs/rollout-th-codex.jsonl",
                   "th-codex"};
  write_claude(claude.log, claude_mb);
  write_codex(codex.log, codex_mb);
  // Each case in a process of its own, so that the peak memory is its own.
  bool shown = true;
  for (const Case* c : {&claude, &codex}) {
    const pid_t child = ::fork();
    if (child == 0) {
      const bool ok = run(home, *c, idle);
      std::fflush(stdout);
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    shown = shown && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return shown ? 0 : 1;
}
