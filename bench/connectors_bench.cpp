// What connectors cost: a program run through `connectors::run` beside the same fake program
// started from a shell; a refresh of five connectors in four agents whose programs answer after
// 200 ms, with the longest stretch the main thread was busy meanwhile; and reading a 1 MB Codex
// config.toml for a Mivok server.
//
//   bench_connectors            all three
// Figures go to standard output; nothing is checked.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "agent_records/code_index.h"
#include "app/fake_shell.h"
#include "app/settings/connectors.h"
#include "bench/support.h"
#include "connectors/run.h"
#include "environment/environment.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

// Each of the three measurements runs alone and prints its own figures; they share only the home
// folder that main passes in. The program-launch and refresh cases both put fake agents into that
// folder, and they differ in how long the fakes wait before they answer. Costs are averages over a
// number of rounds, except the refresh, which runs once with a live event loop and so needs the
// QApplication that main creates first. The config case installs no fakes: it writes one large
// file and times a lookup in it beside a bare read.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Missing folders are made first, so a caller can name a file in a folder that a fresh home lacks.
// Mode "w" empties an existing file, which lets a later case replace what an earlier one wrote.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::FILE* out = std::fopen(file.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// The fake agents first on the search path, answering after `delay_ms`.
fs::path install_fakes(const fs::path& home, int delay_ms) {
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  for (const char* name : {"codex", "claude", "grok", "agy"}) {
    // create_symlink throws when the name is taken, as it is when refresh installs over the links
    // of run_cost, so the old link goes first. A link that is not there yet is no error.
    std::error_code ignored;
    fs::remove(bin / name, ignored);
    fs::create_symlink(QUORVEL_FAKE_AGENT, bin / name);
    // Written on every install, so the 200 ms of refresh replace the 0 ms that run_cost left
    // behind.
    write(home / ".fake-mcp" / (std::string(name) + ".json"),
          fmt::format(R"({{"delay_ms": {}}})", delay_ms));
  }
  // The fakes' folder leads the path, so a real agent in /usr/bin cannot be picked in place of a
  // fake one.
  environment::replace_for_testing(bin.string() + ":/usr/bin:/bin");
  return bin;
}

void run_cost(const fs::path& home) {
  const fs::path bin = install_fakes(home, 0);
  const int n = bench::rounds(100);
  const auto args = std::vector<std::string>{"mcp", "list", "--json"};
  (void)connectors::run(connectors::command(bin / "codex", args), std::chrono::seconds(10),
                        connectors::never());
  // The clock starts after one untimed run, which keeps first-use costs, such as loading the
  // program from disk, out of the average.
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    (void)connectors::run(connectors::command(bin / "codex", args), std::chrono::seconds(10),
                          connectors::never());
  }
  const double ours = ms_since(start) / n;
  const fs::path script = home / "loop.sh";
  write(script, fmt::format("i=0\nwhile [ $i -lt {} ]; do\n  '{}' mcp list --json >/dev/null 2>&1\n"
                            "  i=$((i+1))\ndone\n",
                            n, (bin / "codex").string()));
  start = Clock::now();
  const int status = std::system(fmt::format("/bin/sh '{}'", script.string()).c_str());
  // The start of /bin/sh itself is in this figure once, spread over all rounds: 5 ms over 100
  // rounds adds 0.05 ms to each.
  const double shell = ms_since(start) / n;
  std::printf(
      "run: %.2f ms a program through connectors::run, %.2f ms from a shell loop "
      "(status %d): %.2f ms more, ratio %.2f\n",
      ours, shell, status, ours - shell, ours / shell);
}

void refresh(const fs::path& home) {
  install_fakes(home, 200);
  testing::FakeShell shell;
  // Five connectors in four agents make the 20 checks that the printed line below states as a
  // fixed number.
  for (int i = 0; i < 5; ++i) {
    shell.settings.connectors.push_back(
        {fmt::format("server{}", i), fmt::format("https://mcp{}.example/mcp", i)});
  }
  app::settings::connectors::Connectors section(shell);

  // A 1 ms timer: the longest gap between its ticks is the longest the main thread was busy.
  QElapsedTimer since_tick;
  // Declared before the ticker, so they outlive the timer whose slot holds references to them.
  qint64 longest_gap = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest_gap = std::max(longest_gap, since_tick.nsecsElapsed());
    since_tick.restart();
  });
  // The timer can tick only once events are processed, so the time spent inside sync_connectors
  // falls into the first gap measured.
  ticker.start();
  since_tick.start();

  const auto start = Clock::now();
  const double cpu_before = bench::cpu_ms();
  section.sync_connectors();
  const double start_cpu = bench::cpu_ms() - cpu_before;
  // An empty list of probes counts as finished, so the wait below has a meaning only if
  // sync_connectors has filled the list by the time it returns.
  auto busy = [&] {
    for (const auto& [key, probe] : section.page().probes) {
      if (probe.checking || !probe.status)
        return true;
    }
    return false;
  };
  // Gives up after 10 s, so a check that never ends shows as a time near 10000 ms and not as a
  // hang.
  while (busy() && ms_since(start) < 10000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  const double took = ms_since(start);
  // The timer's own 1 ms interval is taken off the longest gap: 3,500,000 ns between ticks is
  // reported as 2.50 ms busy.
  std::printf(
      "refresh: 20 checks of 200 ms each ended after %.0f ms (%.0f ms in sequence); "
      "starting them took %.2f ms of the main thread, its longest busy stretch %.2f ms\n",
      took, 20 * 200.0, start_cpu, double(longest_gap) / 1e6 - 1.0);
}

void codex_config(const fs::path& home) {
  std::string text;
  for (int i = 0; text.size() < 1'000'000; ++i) {
    text += fmt::format(
        "[mcp_servers.server{}]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg{}\"]\n"
        "[mcp_servers.server{}.env]\nTOKEN = \"abcdefghijklmnop\"\n\n",
        i, i, i);
  }
  // The server looked for comes last, behind about 1 MB of others, so a reader going from the top
  // meets it only at the end.
  text += "[mcp_servers.code]\ncommand = \"mivok\"\n";
  write(home / ".codex" / "config.toml", text);
  const int n = bench::rounds(50);
  // Holds the answer of the last round and is printed, which shows whether the lookup really got
  // as far as the final entry.
  bool found = false;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    found = agent::code_index::configured(agent::Provider::Codex, home);
  const double whole = ms_since(start) / n;
  start = Clock::now();
  std::size_t lines = 0;
  for (int i = 0; i < n; ++i) {
    std::FILE* in = std::fopen((home / ".codex" / "config.toml").c_str(), "r");
    // A new buffer each round, so its allocation and zero fill are part of the plain reading time.
    std::string read(text.size(), '\0');
    lines += std::fread(read.data(), 1, read.size(), in);
    std::fclose(in);
  }
  const double plain_read = ms_since(start) / n;
  std::printf(
      "configured: %.3f ms for a %zu byte config.toml (found %d); reading the file alone "
      "%.3f ms\n",
      whole, text.size(), found, plain_read);
  (void)lines;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchHome scratch;
  QApplication app(argc, argv);
  const fs::path home = std::getenv("HOME");
  run_cost(home);
  refresh(home);
  codex_config(home);
  return 0;
}
