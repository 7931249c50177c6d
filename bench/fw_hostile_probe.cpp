// The runtime daemon under clients that hold on to what it gives them: eight terminals fed input
// their programs never read, a thousand terminals asked for by one client, and a view that stops
// reading while another watches the same busy terminal. Prints the daemon's memory, what was
// accepted and the watching view's throughput; each case runs against a daemon of its own.
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "fw/raw_link.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorvel::testing;

namespace {

// Puts a daemon under load through its socket and reads its memory while the load lasts. Each case
// starts a daemon, greets it over one or more links, asks for terminals and measures; the Daemon
// object then ends and reaps the process as the case returns. A link speaks either plain lines or
// frames, chosen in its hello, and input and output of a terminal travel only over framed links
// here. main has to set up the scratch folder and the runtime directory before any case, as the
// socket path is built from them.
struct Daemon {
  pid_t pid = -1;
  fs::path socket, log;
  ~Daemon() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // The status figure is in KiB, so 51200 is returned as 50.0. The default field is the memory
  // resident now; "VmHWM:" gives the highest it has been.
  double mib(std::string_view field = "VmRSS:") const {
    return static_cast<double>(status_kib(pid, field)) / 1024.0;
  }
};

// Set once by main before the first case; socket and log paths and the terminals' working folder
// all hang on it.
fs::path g_root;

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The session name makes both the socket and the log, so each case needs a name of its own. The
// socket path has to agree with the XDG_RUNTIME_DIR that main sets, in its `fw` folder.
std::unique_ptr<Daemon> start(const std::string& session) {
  auto daemon = std::make_unique<Daemon>();
  daemon->socket = g_root / "run/fw" / (session + ".sock");
  daemon->log = g_root / (session + ".log");
  // With QUORVEL_FW set, that program is measured in place of the one in the build folder.
  const char* other = std::getenv("QUORVEL_FW");
  daemon->pid = start_daemon(
      {other ? fs::path(other) : fs::path(QUORVEL_BUILD_DIR) / "bin/fw", session, daemon->log});
  return daemon;
}

// Returns the new terminal's address, or an empty string after printing the reason. `framed` must
// match the hello the link was opened with.
std::string run(Link& link, const RawJson& argv, std::uint64_t id, bool framed) {
  const std::string text =
      request_text("terminal.run", {{"argv", argv}, {"cwd", g_root.string()}}, id);
  if (framed) {
    link.frame(0, quorvel::core::kind::kBytes, text);
  } else {
    link.write(text + "\n");
  }
  auto reply = framed ? link.frame_reply(10s) : link.reply(10s);
  if (answered(reply, "result"))
    return (*reply)["result"]["address"];
  std::printf("  terminal.run refused: %s\n", reply ? reply->dump().c_str() : "no reply");
  return {};
}

// Works on framed links only. Returns the channel that the terminal's bytes will use, or 0 on
// failure; 0 is also the channel the requests themselves go out on.
std::uint32_t attach(Link& link, const std::string& address, std::uint64_t id) {
  link.frame(0, quorvel::core::kind::kBytes,
             request_text("terminal.attach", {{"terminal", address}, {"history", 0}}, id));
  auto reply = link.frame_reply(10s);
  return answered(reply, "result") ? (*reply)["result"]["channel"].get<std::uint32_t>() : 0;
}

void eight_terminals_input() {
  // Declared before the links, so it is destroyed last and the daemon is still running when they
  // close.
  auto daemon = start("input");
  Link setup(daemon->socket);
  setup.write(hello(false));
  setup.line();
  std::vector<std::string> addresses;
  // sleep takes the shell's place and never reads, so the input has nowhere to go. Raw mode
  // without echo keeps the terminal from sending the input back as output, which would blur the
  // figure.
  for (std::uint64_t i = 0; i < 8; ++i)
    addresses.push_back(run(setup, {"sh", "-c", "stty raw -echo; exec sleep 600"}, 10 + i, false));
  std::this_thread::sleep_for(500ms);  // for the programs to switch their echo off
  const double idle = daemon->mib();
  double sending = 0;
  {
    // In a block of its own, so that the client is gone before the last memory figure is taken.
    Link link(daemon->socket);
    link.write(hello(true));
    link.line();
    std::vector<std::uint32_t> channels;
    for (std::uint64_t i = 0; i < addresses.size(); ++i)
      channels.push_back(attach(link, addresses[i], 20 + i));
    const std::string piece(1 << 20, 'x');
    std::size_t sent = 0;
    for (const std::uint32_t channel : channels) {
      // 64 pieces of 1 MiB for each of 8 terminals offer 512 MiB. Adding up what `frame` returns,
      // and not what was offered, shows where the daemon stopped taking more.
      for (int i = 0; i < 64; ++i)
        sent += link.frame(channel, quorvel::core::kind::kBytes, piece, 2s);
    }
    std::this_thread::sleep_for(1s);
    sending = daemon->mib();
    std::printf("eight terminals' input: sent %zu MiB; the daemon %s the client\n", sent >> 20,
                link.closes(1s) ? "let go of" : "kept");
  }
  // Gives the daemon time to notice the closed link and let go of what it held for it.
  std::this_thread::sleep_for(2s);
  std::printf(
      "  daemon memory: idle with its terminals %.1f MiB, at the end of sending %.1f MiB (peak "
      "%.1f MiB), after the client left %.1f MiB\n",
      idle, sending, daemon->mib("VmHWM:"), daemon->mib());
}

void thousand_terminals() {
  auto daemon = start("many");
  Link link(daemon->socket);
  link.write(hello(false));
  link.line();
  const auto began = std::chrono::steady_clock::now();
  int accepted = 0, refused = 0;
  std::string first_refusal;
  // Each request waits for its answer before the next is sent, so the daemon never has more than
  // one open. A missing answer counts as refused.
  for (std::uint64_t i = 0; i < 1000; ++i) {
    link.write(request_text("terminal.run", {{"argv", {"sleep", "600"}}, {"cwd", g_root.string()}},
                            10 + i) +
               "\n");
    auto reply = link.reply(30s);
    if (answered(reply, "result")) {
      ++accepted;
    } else {
      ++refused;
      // Only the first refusal is kept, as the one that shows which limit was met.
      if (first_refusal.empty())
        first_refusal = reply ? reply->dump() : "no reply";
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("1,000 terminals asked for: %d accepted, %d refused in %.1f s; daemon %.1f MiB\n",
              accepted, refused, seconds, daemon->mib());
  if (!first_refusal.empty())
    std::printf("  first refusal: %s\n", first_refusal.c_str());
}

void slow_view() {
  auto daemon = start("views");
  Link setup(daemon->socket);
  setup.write(hello(false));
  setup.line();
  const std::string address =
      run(setup, {"sh", "-c", "exec yes 0123456789abcdefghijklmnopqrstuvwxyz"}, 2, false);
  Link watching(daemon->socket);
  watching.write(hello(true));
  watching.line();
  const std::uint32_t channel = attach(watching, address, 2);
  constexpr auto kSpan = 5s;
  // Reads for the whole 5 s span and divides the bytes by it: 50 MiB taken gives 10.0 MiB/s. The
  // first call, made before the second view exists, is the figure to compare with.
  auto rate = [&] {
    return static_cast<double>(watching.take_output(channel, kSpan)) / 1024.0 / 1024.0 /
           std::chrono::duration<double>(kSpan).count();
  };
  std::printf("a view alone: %.1f MiB/s\n", rate());
  Link stuck(daemon->socket);
  stuck.write(hello(true));
  stuck.line();
  // Sends the attach request but never reads the reply or the output after it, so everything meant
  // for this view piles up.
  stuck.frame(0, quorvel::core::kind::kBytes,
              request_text("terminal.attach", {{"terminal", address}, {"history", 0}}, 2));
  // The seconds printed are the round times 5, which holds only as long as kSpan stays at 5 s.
  for (int i = 1; i <= 4; ++i)
    std::printf("  with a view that reads nothing, %2d s: %.1f MiB/s, daemon %.1f MiB\n", i * 5,
                rate(), daemon->mib());
  std::printf("  the stuck view was %s\n", stuck.closes(2s) ? "let go" : "kept");
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering brings each figure out as it is made, even when the output goes to a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // An array that can be written to, as mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/fw-probe-XXXXXX";
  g_root = ::mkdtemp(pattern);
  fs::create_directories(g_root / "run");
  // Runtime directories are meant to be open to their owner alone.
  fs::permissions(g_root / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (g_root / "run").c_str(), 1);
  // An argument picks a single case; without one all three run, and an unknown name runs none.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "input")
    eight_terminals_input();
  if (only.empty() || only == "many")
    thousand_terminals();
  if (only.empty() || only == "views")
    slow_view();
  // By now every daemon has been ended and reaped, so its log is complete. Empty logs are passed
  // over.
  for (const auto& entry : fs::directory_iterator(g_root)) {
    if (entry.path().extension() == ".log" && fs::file_size(entry.path()) > 0)
      std::printf("%s:\n%s", entry.path().filename().c_str(), text_of(entry.path()).c_str());
  }
  fs::remove_all(g_root);
  return 0;
}
