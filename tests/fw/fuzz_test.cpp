// The daemon under hostile clients: malformed, deep and mistyped requests, huge lengths, clients
// that are slow, silent or do not read, and a process out of descriptors. Throughout, one
// well-behaved client keeps being served, the daemon stays up and its memory stays bounded.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame.h"
#include "fw/raw_link.h"
#include "support/runtime.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

using testing::answered;
using testing::hello;
using testing::Link;
using testing::request_text;
using testing::status_kib;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Processor time of a process in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14)
      user = std::stol(field);
    if (i == 15)
      system = std::stol(field);
  }
  return user + system;
}

class Fuzz : public testing::TempHomeTest {
 protected:
  static constexpr rlim_t kDescriptors = 64;

  void SetUp() override {
    socket_ = temp.home() / "run" / "fw" / "fuzz.sock";
    log_ = temp.home() / "daemon.log";
    // Few descriptors, so that running out of them is cheap to reach.
    daemon_ = testing::start_daemon(
        {testing::fw_program(), "fuzz", log_, kDescriptors, {{"FW_GREETING_LIMIT_MS", "500"}}});
    ASSERT_TRUE(fs::exists(socket_));

    // The well-behaved client: a terminal of its own, asked about every 20 ms.
    good_ = std::make_unique<Link>(socket_);
    ASSERT_TRUE(good_->connected());
    good_->write(hello(false));
    ASSERT_TRUE(good_->reply());
    good_->request("terminal.run",
                   {{"argv", {"sh", "-c", "echo good; exec cat"}}, {"cwd", temp.home().string()}});
    auto record = good_->reply();
    ASSERT_TRUE(answered(record, "result")) << (record ? record->dump() : "none");
    good_address_ = (*record)["result"]["address"];
    serving_ = std::thread([this] {
      std::uint64_t id = 10;
      while (!stop_) {
        const auto asked = Clock::now();
        good_->request("terminal.get", {{"terminal", good_address_}}, ++id);
        auto answer = good_->reply(10s);
        const auto took = Clock::now() - asked;
        std::lock_guard lock(mutex_);
        slowest_ = std::max(slowest_, took);
        ++answered_;
        if (!answered(answer, "result") || (*answer)["id"] != id ||
            !(*answer)["result"].is_object() || (*answer)["result"]["state"] != "live") {
          failures_.push_back(answer ? answer->dump() : "no answer");
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  void TearDown() override {
    stop_ = true;
    if (serving_.joinable())
      serving_.join();
    int status = 0;
    const bool alive = daemon_ > 0 && ::waitpid(daemon_, &status, WNOHANG) == 0;
    EXPECT_TRUE(alive) << "the daemon ended: " << testing::read_file(log_);
    EXPECT_EQ(failures_, std::vector<std::string>{});
    // Generous for a loaded machine; a blocked daemon thread shows as seconds.
    EXPECT_LT(slowest_, 2s);
    peak_kib_ = alive ? status_kib(daemon_, "VmHWM:") : 0;
    EXPECT_LT(peak_kib_, 400u * 1024) << "peak resident memory";
    std::printf(
        "  cases %zu, good client answered %zu times, slowest %lld ms, daemon peak %zu "
        "MiB\n",
        cases_, answered_,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(slowest_).count()),
        peak_kib_ / 1024);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      for (int i = 0; i < 300 && ::waitpid(daemon_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(10ms);
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, &status, 0);
    }
  }

  // A live terminal for the hostile clients to use.
  std::string run(const std::string& command) {
    Link link(socket_);
    link.write(hello(false));
    link.reply();
    link.request("terminal.run", {{"argv", {"sh", "-c", command}}, {"cwd", temp.home().string()}});
    auto record = link.reply();
    return answered(record, "result") ? (*record)["result"]["address"].get<std::string>()
                                      : std::string();
  }

  fs::path socket_, log_;
  pid_t daemon_ = -1;
  std::unique_ptr<Link> good_;
  std::string good_address_;
  std::thread serving_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  Clock::duration slowest_{};
  std::size_t answered_ = 0;
  std::vector<std::string> failures_;
  std::size_t cases_ = 0;
  std::size_t peak_kib_ = 0;
};

TEST_F(Fuzz, EveryBadRequestGetsAnErrorReplyAndTheLinkGoesOn) {
  const std::string address = run("echo target; exec cat");
  ASSERT_FALSE(address.empty());
  const std::string deep = nested(50'000);
  // Requests that are wrong in one way each; every one is refused with an error.
  const std::vector<std::string> bad = {
      "{\"jsonrpc\":\"2.0\",\"id\":" + deep + ",\"method\":\"terminal.get\"}",
      request_text("terminal.get", Json(), 2).replace(0, 1, "{\"x\":" + deep + ","),
      "{\"id\":3,\"method\":\"terminal.run\",\"params\":{\"labels\":{\"a\":" + deep + "}}}",
      "{\"id\":4,\"method\":\"terminal.run\",\"params\":" + deep + "}",
      request_text("terminal.send", {{"terminal", address}, {"text", "x"}, {"force", "yes"}}, 5),
      request_text("terminal.send", {{"terminal", address}, {"text", 5}}, 6),
      request_text("terminal.read", {{"terminal", address}, {"lines", "all"}}, 7),
      request_text("terminal.read", {{"terminal", address}, {"lines", -1}}, 8),
      request_text("terminal.get", {{"terminal", 5}}, 9),
      request_text("terminal.keys", {{"terminal", address}, {"keys", {1, 2}}}, 10),
      request_text("terminal.run", {{"argv", "sh"}}, 11),
      request_text("terminal.run", {{"argv", {1}}}, 12),
      request_text("terminal.run", {{"argv", {"true"}}, {"cwd", 3}, {"size", "big"}}, 13),
      request_text("terminal.run", {{"argv", {"/nonexistent/program"}}}, 14),
      request_text("terminal.nothing", Json::object(), 15),
      "{\"id\":16,\"method\":5}",
      "{\"id\":17,\"method\":\"terminal.get\",\"params\":{\"terminal\":\"\xff\xfe\"}}",
      "[1,2,3]",
      "{\"id\":19",
      "\x01\x02 not json",
      "{\"id\":21,\"method\":\"terminal.get\",\"params\":{\"terminal\":\"fw-\\ud800\"}}",
      request_text("terminal.keys", {{"terminal", address}, {"keys", "enter"}}, 22),
      // The folder would be cut at the NUL, to one the request did not name.
      request_text("terminal.run",
                   {{"argv", {"true"}}, {"cwd", temp.home().string() + std::string("\0/x", 3)}},
                   23),
  };
  Link line(socket_);
  line.write(hello(false));
  ASSERT_TRUE(line.reply());
  for (const std::string& text : bad) {
    ++cases_;
    line.write(text + "\n");
    auto answer = line.reply();
    ASSERT_TRUE(answered(answer, "error"))
        << text.substr(0, 120) << " -> " << (answer ? answer->dump() : "nothing");
  }

  // Mutations of good requests, from a fixed seed: one reply per line, whatever it is.
  std::mt19937 random(20261226);
  const std::vector<std::string> seeds = {
      request_text("terminal.get", {{"terminal", address}}, 30),
      request_text("terminal.read", {{"terminal", address}, {"lines", 5}}, 31),
      request_text("terminal.keys", {{"terminal", address}, {"keys", {"up"}}}, 32),
      request_text("terminal.send", {{"terminal", address}, {"text", "hi"}, {"force", true}}, 33),
  };
  for (int i = 0; i < 400; ++i) {
    ++cases_;
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.erase(at, 1 + random() % 8);
          break;
        case 2:
          text.insert(at, std::string(1 + random() % 300, "[{\"1"[random() % 4]));
          break;
        default:
          text.insert(at, "\"force\":\"yes\",\"lines\":[],\"history\":{},");
      }
      if (text.empty())
        text = "x";
    }
    std::erase(text, '\n');
    if (text.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    line.write(text + "\n");
    ASSERT_TRUE(line.reply(10s)) << "no reply to " << text;
  }
  // A wide object is no slower than a long one.
  {
    ++cases_;
    std::string wide = "{\"id\":40,\"method\":\"terminal.get\",\"params\":{";
    for (int i = 0; i < 300'000; ++i)
      wide += "\"k" + std::to_string(i) + "\":0,";
    wide += "\"terminal\":\"" + address + "\"}}";
    line.write(wide + "\n");
    auto answer = line.reply(10s);
    ASSERT_TRUE(answered(answer, "result")) << (answer ? answer->dump() : "nothing");
  }
  line.request("terminal.get", {{"terminal", address}}, 41);
  auto still = line.reply();
  ASSERT_TRUE(answered(still, "result") && (*still)["id"] == 41);

  // A hello with a mistyped parameter is refused; a good one after it is answered.
  {
    ++cases_;
    Link greeting(socket_);
    greeting.write(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"hello\",\"params\":{\"framed\":\"yes\"}}\n");
    auto refused = greeting.reply();
    ASSERT_TRUE(answered(refused, "error")) << (refused ? refused->dump() : "nothing");
    greeting.write(hello(true));
    auto accepted = greeting.reply();
    ASSERT_TRUE(answered(accepted, "result") && (*accepted)["result"]["framed"] == true);
    greeting.frame(0, core::kind::kBytes,
                   request_text("terminal.attach", {{"terminal", address}, {"history", 10}}, 1));
    ASSERT_TRUE(answered(greeting.frame_reply(), "result"));
    // Frames: deep, mistyped and random ones, then a request that must still be answered.
    greeting.frame(0, core::kind::kBytes, "{\"id\":" + deep + "}");
    ASSERT_TRUE(answered(greeting.frame_reply(), "error"));
    greeting.frame(0, core::kind::kBytes,
                   request_text("terminal.attach", {{"terminal", address}, {"history", "x"}}, 2));
    ASSERT_TRUE(answered(greeting.frame_reply(), "error"));
    for (int i = 0; i < 300; ++i) {
      ++cases_;
      std::string payload(random() % 64, '\0');
      for (char& c : payload)
        c = static_cast<char>(random() % 256);
      if (i % 3 == 0)
        payload = deep.substr(0, random() % deep.size());
      // Channel 1 is the view attached above; the others are nobody's.
      greeting.frame(1 + random() % 3, static_cast<std::uint8_t>(random() % 8), payload);
    }
    greeting.frame(0, core::kind::kBytes, request_text("terminal.get", {{"terminal", address}}, 3));
    auto answer = greeting.frame_reply();
    ASSERT_TRUE(answered(answer, "id") && (*answer)["id"] == 3)
        << (answer ? answer->dump() : "nothing");
    // A length no client sends ends only that link.
    ++cases_;
    greeting.write(std::string("\0\0\0\0\0\xff\xff\xff\xff", 9));
    EXPECT_TRUE(greeting.closes(5s));
  }
  // A line longer than any request ends only its link.
  {
    ++cases_;
    Link huge(socket_);
    huge.write(hello(false));
    huge.reply();
    huge.write(std::string(core::kLargestFrame + 1024, 'x'), 20s);
    EXPECT_TRUE(huge.closes(10s));
  }
}

TEST_F(Fuzz, SilentSlowAndNonReadingClientsAreLetGo) {
  // Never greets, or greets a byte at a time: let go after the greeting limit.
  {
    cases_ += 2;
    Link silent(socket_);
    Link dripping(socket_);
    const std::string text = hello(false);
    const auto started = Clock::now();
    for (std::size_t i = 0; i < text.size() && Clock::now() - started < 3s; ++i) {
      dripping.write(text.substr(i, 1));
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(silent.closes(3s));
    EXPECT_TRUE(dripping.closes(3s));
  }

  // Reads pipelined without reading the replies: the daemon stops taking them, memory stays put.
  const std::string big =
      run("i=0; while [ $i -lt 60 ]; do printf '%0200d\\n' $i; i=$((i+1)); "
          "done; exec cat");
  ASSERT_FALSE(big.empty());
  {
    ++cases_;
    Link greedy(socket_);
    greedy.write(hello(false));
    greedy.reply();
    const std::string one =
        request_text("terminal.read", {{"terminal", big}, {"lines", 100000}}, 7) + "\n";
    std::string many;
    for (int i = 0; i < 2000; ++i)
      many += one;
    for (int i = 0; i < 20; ++i)
      greedy.write(many, 100ms);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(status_kib(daemon_, "VmRSS:"), 200u * 1024);
  }

  // Acknowledges output it never reads, on a noisy terminal: disconnected past its budget.
  const std::string noisy = run("exec yes 0123456789abcdefghijklmnopqrstuvwxyz");
  ASSERT_FALSE(noisy.empty());
  {
    ++cases_;
    Link lying(socket_);
    lying.write(hello(true));
    lying.reply();
    lying.frame(0, core::kind::kBytes,
                request_text("terminal.attach", {{"terminal", noisy}, {"history", 0}}, 2));
    std::string ack;
    core::put_u32(ack, 1u << 30);
    const auto started = Clock::now();
    bool dropped = false;
    while (!dropped && Clock::now() - started < 20s) {
      std::string burst;
      for (int i = 0; i < 16; ++i)
        burst += core::encode_frame(1, core::kind::kAck, ack);
      dropped = lying.write(burst, 50ms) == 0 &&
                testing::read_file(log_).find("disconnected client") != std::string::npos;
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(testing::read_file(log_).find("more than its 64 MiB"), std::string::npos)
        << testing::read_file(log_);
  }

  // Many views on one link that reads nothing: views count against it; the attaches themselves
  // leave the others served.
  {
    ++cases_;
    Link viewer(socket_);
    viewer.write(hello(true));
    viewer.reply();
    std::string attaches;
    for (std::uint64_t i = 0; i < 200; ++i)
      attaches += core::encode_frame(
          0, core::kind::kBytes,
          request_text("terminal.attach", {{"terminal", big}, {"history", 5000}}, 100 + i));
    viewer.write(attaches);
    std::this_thread::sleep_for(2s);
    EXPECT_LT(status_kib(daemon_, "VmRSS:"), 200u * 1024);
  }
  Link check(socket_);
  check.write(hello(false));
  check.reply();
  check.request("terminal.kill", {{"terminal", noisy}}, 3);
  auto killed = check.reply(10s);
  EXPECT_TRUE(answered(killed, "result"));
}

// A view that stops reading while another watches the same busy terminal gets a backlog of its
// own; past it, it is let go and says why in the log. The other view never stops.
TEST_F(Fuzz, AViewThatStopsReadingIsLetGoWhileTheOtherKeepsFlowing) {
  ++cases_;
  const std::string noisy = run("exec yes 0123456789abcdefghijklmnopqrstuvwxyz");
  ASSERT_FALSE(noisy.empty());
  auto attach = [&](Link& link) {
    link.write(hello(true));
    link.reply();
    link.frame(0, core::kind::kBytes,
               request_text("terminal.attach", {{"terminal", noisy}, {"history", 0}}, 2));
    auto reply = link.frame_reply();
    return answered(reply, "result") ? (*reply)["result"]["channel"].get<std::uint32_t>() : 0u;
  };
  Link watching(socket_);
  const std::uint32_t channel = attach(watching);
  ASSERT_NE(channel, 0u);
  ASSERT_GT(watching.take_output(channel, 500ms), 0u);

  Link stuck(socket_);
  ASSERT_NE(attach(stuck), 0u);  // and nothing read from here on
  std::size_t meanwhile = 0;
  const auto started = Clock::now();
  while (testing::read_file(log_).find("behind") == std::string::npos &&
         Clock::now() - started < 30s)
    meanwhile += watching.take_output(channel, 200ms);
  EXPECT_NE(testing::read_file(log_).find("fell 16 MiB behind"), std::string::npos)
      << testing::read_file(log_);
  // About as much as the stuck view's backlog, less what is still on its way to the watcher.
  EXPECT_GT(meanwhile, 8u << 20) << "the watching view got this much while the other was stuck";
  EXPECT_GT(watching.take_output(channel, 1s), 0u) << "output stopped after the stuck view left";
  EXPECT_TRUE(stuck.closes(5s));
}

// Input queued for programs that do not read it, and a message not yet whole, count against the
// client that sent them, and go when it does; the daemon's memory returns to what it was.
TEST_F(Fuzz, HeldInputAndPartialMessagesCountAgainstTheirClient) {
  // Programs that take no input: the terminal holds a little of it, then none.
  std::vector<std::string> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(run("stty raw -echo; echo ready; exec sleep 600"));
    ASSERT_FALSE(silent.back().empty());
  }
  Link reading(socket_);
  reading.write(hello(false));
  reading.reply();
  for (const std::string& address : silent) {
    for (int i = 0; i < 200; ++i) {
      reading.request("terminal.read", {{"terminal", address}}, 2);
      auto screen = reading.reply();
      if (answered(screen, "result") && screen->at("result").value("text", "").starts_with("ready"))
        break;
      std::this_thread::sleep_for(20ms);
    }
  }
  const std::size_t idle_kib = status_kib(daemon_, "VmRSS:");
  auto attach_all = [&](Link& link) {
    link.write(hello(true));
    link.reply();
    std::vector<std::uint32_t> channels;
    for (std::size_t i = 0; i < silent.size(); ++i) {
      link.frame(0, core::kind::kBytes,
                 request_text("terminal.attach", {{"terminal", silent[i]}, {"history", 0}}, 2 + i));
      auto reply = link.frame_reply();
      channels.push_back(
          answered(reply, "result") ? (*reply)["result"]["channel"].get<std::uint32_t>() : 0u);
    }
    return channels;
  };
  const std::string piece(1 << 20, 'x');
  // What the daemon holds above its idle size, given a moment to let freed memory go.
  auto settled_mib = [&] {
    std::size_t rss = 0;
    for (int i = 0; i < 50; ++i) {
      rss = status_kib(daemon_, "VmRSS:");
      if (rss < idle_kib + 16 * 1024)
        break;
      std::this_thread::sleep_for(100ms);
    }
    return (rss - std::min(rss, idle_kib)) / 1024;
  };
  // 64 MiB for each program: past its budget the client is let go.
  {
    ++cases_;
    Link feeding(socket_);
    for (const std::uint32_t channel : attach_all(feeding)) {
      for (int i = 0; i < 64; ++i)
        feeding.frame(channel, core::kind::kBytes, piece, 500ms);
    }
    EXPECT_TRUE(feeding.closes(5s));
    EXPECT_NE(testing::read_file(log_).find("input its programs have not taken"), std::string::npos)
        << testing::read_file(log_);
    EXPECT_LT(status_kib(daemon_, "VmHWM:"), idle_kib + 128 * 1024) << "peak KiB";
  }
  EXPECT_LT(settled_mib(), 16u) << "MiB above idle after the client left";
  // Input within the budget, and then a frame never finished that takes it past.
  {
    ++cases_;
    Link feeding(socket_);
    for (const std::uint32_t channel : attach_all(feeding)) {
      for (int i = 0; i < 6; ++i)
        feeding.frame(channel, core::kind::kBytes, piece);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(feeding.closes(100ms)) << "48 MiB of input is within the client's budget";
    const std::string frame = core::encode_frame(1, core::kind::kBytes, std::string(16 << 20, 'y'));
    feeding.write(std::string_view(frame).substr(0, 15 << 20));
    EXPECT_TRUE(feeding.closes(5s));
  }
  EXPECT_LT(settled_mib(), 16u) << "MiB above idle after the client left";
}

TEST_F(Fuzz, OutOfDescriptorsTheDaemonWaitsAndRecovers) {
  ++cases_;
  std::vector<std::unique_ptr<Link>> idle;
  for (rlim_t i = 0; i < kDescriptors + 16; ++i)
    idle.push_back(std::make_unique<Link>(socket_));
  std::this_thread::sleep_for(200ms);
  // Exhausted: the accept loop waits instead of spinning.
  const long before = cpu_ticks(daemon_);
  std::this_thread::sleep_for(1s);
  const long used = cpu_ticks(daemon_) - before;
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 4) << "ticks of processor time in one second";
  // The silent connections are let go, and a new client is served.
  Link late(socket_);
  late.write(hello(false));
  auto answer = late.reply(10s);
  ASSERT_TRUE(answered(answer, "result")) << testing::read_file(log_);
  late.request("terminal.get", {{"terminal", good_address_}}, 2);
  EXPECT_TRUE(late.reply());
  EXPECT_NE(testing::read_file(log_).find("cannot accept a connection"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
