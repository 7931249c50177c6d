/*
 * Runs a whole meeting against a virtual X display and a private Pulse server. SetUp() starts
 * Xvfb, a window manager and two test windows as Child processes, and the test adds a third
 * window, checks the listing, then drives one helper session through its standard input. It mutes,
 * switches microphone, takes screenshots and asks for a screen that does not exist. All the lines
 * are gathered along the way, so that the text of both sources can be checked after the session
 * has stopped.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "process.h"
#include "support.h"

// Passed to posix_spawnp(), so a Child started after setenv("DISPLAY") finds the virtual display.
extern char** environ;

namespace quorvel::meeting_helper {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::heard;
using testing::HelperProcess;
using testing::PulseServer;

// A child of the test with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  Child(std::vector<std::string> args, bool read_output) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (read_output) {
      ::pipe2(fds, O_CLOEXEC);
      // Both pipe ends are close-on-exec, but the copy made here is not. The child thus holds the
      // write end only as its standard output, and line() sees end of file once that is closed.
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto argv = testing::c_strings(args);
    ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (read_output) {
      ::close(fds[1]);
      out = fds[0];
    }
  }
  // Reads byte by byte so that nothing after the line feed is taken from the pipe. The timeout
  // counts for each byte, not for the line. On a timeout, an error or end of file it returns what
  // it has, possibly nothing, so callers check for an empty string.
  std::string line(int milliseconds = 10000) {
    std::string text;
    char c = 0;
    while (true) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, milliseconds) <= 0 || ::read(out, &c, 1) != 1 || c == '\n') {
        return text;
      }
      text += c;
    }
  }
  ~Child() {
    // The check matters: kill() with -1 would signal every process the user may signal. waitpid()
    // then blocks until the child has exited, so none is left behind.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0)
      ::close(out);
  }
};

std::string image_size(const std::string& path) {
  std::string out;
  FILE* pipe = ::popen(("identify -format %wx%h '" + path + "'").c_str(), "r");
  char chunk[128];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
    out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

bool is_status(const json& line, const std::string& status) {
  return line.value("status", "") == status;
}

struct MeetingLive : ::testing::Test {
  PulseServer server;
  std::filesystem::path shots = server.folder() / "shots";
  // Destroyed in reverse order, so the windows and the window manager end before the X server they
  // use.
  std::unique_ptr<Child> xvfb, openbox, target, small;
  std::string window;

  void SetUp() override {
    int fds[2];
    // Plain pipe() without close-on-exec, because Xvfb must inherit the write end whose number it
    // gets with -displayfd.
    ASSERT_EQ(::pipe(fds), 0);
    xvfb = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1440x900x24", "-nolisten", "tcp"},
        false);
    ::close(fds[1]);
    // Xvfb picks a free display and writes its number once it is ready. The parent's write end is
    // already closed, so an Xvfb that dies early gives end of file here instead of using up the
    // ten seconds.
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty());
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    openbox = std::make_unique<Child>(std::vector<std::string>{"openbox"}, false);
    // The window manager's output is discarded, so there is nothing to read that tells when it is
    // ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    target = std::make_unique<Child>(
        std::vector<std::string>{QUORVEL_X_CLIENT, "500", "300", "d02020", "Target"}, true);
    // The client prints its window id as its first line. The listing and the "screen window:"
    // command below use the same number.
    window = target->line();
    small = std::make_unique<Child>(
        std::vector<std::string>{QUORVEL_X_CLIENT, "120", "100", "2040d0", "Small"}, true);
    small->line();
    ASSERT_FALSE(window.empty());
  }
};

TEST_F(MeetingLive, AMeetingWithBothSourcesAndScreenshots) {
  // A window of the test's own, the capture process's parent: a display picture cannot leave it
  // out, the list does.
  Child own({QUORVEL_X_CLIENT, "400", "300", "20a040", "Own", std::to_string(::getpid())}, true);
  ASSERT_FALSE(own.line().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  {
    HelperProcess list({"--list"});
    const auto lines = list.rest();
    ASSERT_EQ(lines.size(), 1u);
    const json& sources = lines[0];
    ASSERT_EQ(sources["displays"].size(), 1u);
    EXPECT_EQ(sources["displays"][0]["name"], "screen");
    EXPECT_EQ(sources["displays"][0]["width"], 1440);
    EXPECT_EQ(sources["displays"][0]["main"], true);
    std::vector<std::string> titles;
    for (const auto& w : sources["windows"])
      titles.push_back(w["title"]);
    // Small, at 120x100, and Own are open as well, but the listing must leave both out.
    EXPECT_EQ(titles, std::vector<std::string>{"Target"});
    EXPECT_EQ(sources["windows"][0]["id"].get<std::uint64_t>(), std::stoull(window));
    EXPECT_EQ(sources["windows"][0]["app"], "TestClient");
    EXPECT_EQ(list.wait(), 0);
  }

  const auto mine_words = testing::speak(
      server.folder(), "mine", "please send the report to the finance team before friday", "kal16");
  const auto their_words = testing::speak(
      server.folder(), "theirs", "the customer asked for a demo of the mobile application");
  HelperProcess helper({"--screenshots", shots.string()});
  auto lines = helper.until([](const json& l) { return is_status(l, "started"); });
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(is_status(lines.back(), "started"));

  // Muting covers only the microphone: the first sentence must not show up as "me", while the
  // second, played to the speakers, must still appear as "them".
  helper.send("mute\n");
  std::system(("paplay -d micfeed '" + mine_words.string() + "'").c_str());
  std::system(("paplay -d speakers '" + their_words.string() + "'").c_str());
  helper.send("unmute\n");
  server.pactl(
      "load-module module-sine-source source_name=sine1 "
      "source_properties=device.description=Sine1");
  // The command takes the source's name, but the line that confirms it carries the description,
  // "Sine1".
  helper.send("input sine1\n");
  auto more = helper.until(
      [](const json& l) { return is_status(l, "microphone") && l.value("name", "") == "Sine1"; });
  // Each batch is kept, because speech lines can arrive between the replies and the checks at the
  // end need them.
  lines.insert(lines.end(), more.begin(), more.end());

  helper.send("screen main\nscreenshot\n");
  more = helper.until([](const json& l) { return l.contains("screenshot"); });
  lines.insert(lines.end(), more.begin(), more.end());
  ASSERT_TRUE(lines.back().contains("screenshot"));
  const std::string display_shot = lines.back()["screenshot"];
  // The 1440x900 display is enlarged by 10/9 to 1600x1000, which keeps its shape.
  EXPECT_EQ(image_size(display_shot), "1600x1000");

  helper.send("screen window:" + window + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  helper.send("screenshot\n");
  more = helper.until([](const json& l) { return l.contains("screenshot"); });
  lines.insert(lines.end(), more.begin(), more.end());
  ASSERT_TRUE(lines.back().contains("screenshot"));
  const std::string window_shot = lines.back()["screenshot"];
  // The 500x300 window comes out at twice its size.
  EXPECT_EQ(image_size(window_shot), "1000x600");

  // A screen that cannot be found turns screenshots off with a message, but the session goes on
  // and still ends with "stopped" and exit code 0.
  helper.send("screen display:x\n");
  more = helper.until([](const json& l) { return is_status(l, "screen-off"); });
  lines.insert(lines.end(), more.begin(), more.end());
  EXPECT_EQ(lines.back()["message"], "That screen isn't connected. Choose another in Screenshots.");

  helper.close_input();
  more = helper.rest(std::chrono::seconds(30));
  lines.insert(lines.end(), more.begin(), more.end());
  EXPECT_TRUE(is_status(lines.back(), "stopped"));
  EXPECT_EQ(helper.wait(), 0);

  std::string me, them;
  for (const auto& line : lines) {
    // Provisional lines count here too, so not even a passing guess may contain one of the muted
    // words.
    if (line.contains("source")) {
      (line["source"] == "me" ? me : them) += " " + line["text"].get<std::string>() + " ";
    }
  }
  EXPECT_FALSE(heard(me, {"report", "finance", "team", "friday"}, 1)) << me;
  EXPECT_TRUE(heard(them, {"customer", "demo", "mobile", "application"}, 3)) << them;
  // Set this variable to an existing folder to keep the two pictures for viewing. copy_file() does
  // not create the folder and throws without it.
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS")) {
    std::filesystem::copy_file(display_shot, std::filesystem::path(keep) / "display.jpg",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(window_shot, std::filesystem::path(keep) / "window.jpg",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace quorvel::meeting_helper
