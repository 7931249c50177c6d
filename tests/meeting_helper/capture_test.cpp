/*
 * Tests the choice, failover and recovery of the audio devices that feed a Channel, without real
 * hardware. ScriptedDevices stands in for the platform: tests set its devices and failures, then
 * play audio through the delivery callbacks it keeps. Microphone and SystemAudio decide in check()
 * whether to reopen, judging by a FakeClock that moves only when a test advances it. The device
 * watch test runs on real time instead. Recordings must be closed before the ScriptedDevices they
 * refer to goes away.
 */
#include <map>

#include <gtest/gtest.h>

#include "device_watch.h"
#include "microphone.h"
#include "support.h"
#include "system_audio.h"

namespace quorvel::meeting_helper {
namespace {

using testing::eventually;
using testing::FakeClock;
using testing::FakeRecogniser;
using testing::Lines;

// Devices a test scripts: which exist, which is the default, which fail to start.
class ScriptedDevices final : public AudioDevices {
 public:
  struct Live {
    std::string uid;
    Delivery delivery;
  };
  // Stands for a running recording: as long as it exists its entry is in `live`, and destroying it
  // takes the entry out. The destructor takes the devices' mutex, which isn't recursive, so a
  // handle must never be destroyed while that lock is held.
  class Handle final : public Recording {
   public:
    Handle(ScriptedDevices& devices, std::shared_ptr<Live> live)
        : devices_(devices), live_(std::move(live)) {}
    ~Handle() override {
      std::lock_guard hold(devices_.lock);
      std::erase(devices_.live, live_);
    }

   private:
    ScriptedDevices& devices_;
    std::shared_ptr<Live> live_;
  };

  // Guards the fields below, since audio and device code may run on other threads than the test.
  std::mutex lock;
  std::vector<InputDevice> inputs;
  std::optional<std::uint32_t> default_id;
  // Error code by device uid; a device listed here fails each time it is opened, until the test
  // erases it.
  std::map<std::string, int> failing;
  // Every attempt to open an input in order, failed ones included, so tests can check what was
  // tried as well as what runs.
  std::vector<std::string> opened;
  std::vector<std::shared_ptr<Live>> live;
  std::expected<std::string, Failure> output = std::string("speakers");
  std::optional<double> rate = 48000;
  // Counts calls of record_output, which don't show up in `opened`.
  int output_opens = 0;
  std::function<void()> changed;

  std::vector<InputDevice> input_devices() override {
    std::lock_guard hold(lock);
    return inputs;
  }
  // A default id that matches no connected device gives no default, as when the default has just
  // been unplugged.
  std::optional<InputDevice> default_input() override {
    std::lock_guard hold(lock);
    for (const auto& d : inputs) {
      if (default_id && d.id == *default_id)
        return d;
    }
    return std::nullopt;
  }
  // Each device already delivers the speech format, so sample counts in the tests carry through to
  // the recogniser unchanged.
  std::optional<Format> input_format(const InputDevice&) override { return speech_format; }
  std::expected<std::unique_ptr<Recording>, int> record(const InputDevice& device, const Format&,
                                                        Delivery delivery) override {
    std::lock_guard hold(lock);
    // Noted before the failure check, so that a failed attempt counts too.
    opened.push_back(device.uid);
    if (auto f = failing.find(device.uid); f != failing.end()) {
      return std::unexpected(f->second);
    }
    auto l = std::make_shared<Live>(Live{device.uid, std::move(delivery)});
    live.push_back(l);
    return std::make_unique<Handle>(*this, l);
  }
  std::expected<std::string, Failure> default_output() override {
    std::lock_guard hold(lock);
    return output;
  }
  std::optional<double> output_rate(const std::string&) override {
    std::lock_guard hold(lock);
    return rate;
  }
  std::expected<std::unique_ptr<Recording>, Failure> record_output(const std::string& name, double,
                                                                   Delivery delivery) override {
    std::lock_guard hold(lock);
    ++output_opens;
    auto l = std::make_shared<Live>(Live{name, std::move(delivery)});
    live.push_back(l);
    return std::make_unique<Handle>(*this, l);
  }
  std::shared_ptr<void> watch(std::function<void()> call) override {
    std::lock_guard hold(lock);
    changed = std::move(call);
    // A shared_ptr built with a deleter runs it even when the pointer is null. Dropping the last
    // copy therefore clears `changed`, which lets a test see that the watch has ended.
    return std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard gone(lock);
      changed = nullptr;
    });
  }

  // The delivery of the recording of `uid` that is running, if any.
  Delivery delivery_of(const std::string& uid) {
    std::lock_guard hold(lock);
    for (auto& l : live) {
      if (l->uid == uid)
        return l->delivery;
    }
    return nullptr;
  }
  std::vector<std::string> opened_now() {
    std::lock_guard hold(lock);
    return opened;
  }
};

// The name is "Mic " and the uid, which is how devices appear in the expected messages.
InputDevice device(std::uint32_t id, std::string uid, bool is_virtual = false) {
  return {id, uid, "Mic " + uid, is_virtual};
}

// Runs a Microphone into a real Channel with a fake recogniser. Members that the microphone refers
// to are declared before it, so they are destroyed after it.
struct MeetingMicrophone : ::testing::Test {
  FakeClock clock;
  ScriptedDevices devices;
  std::shared_ptr<FakeRecogniser::Log> log = std::make_shared<FakeRecogniser::Log>();
  Channel channel{"me", std::make_unique<FakeRecogniser>(log), clock};
  Lines lines;
  int switched = 0;
  std::shared_ptr<Microphone> microphone;

  void SetUp() override { channel.start(); }
  // The microphone stops before the channel it feeds is finished. It can be null, since tests that
  // build their own never call start().
  void TearDown() override {
    if (microphone)
      microphone->stop();
    channel.finish();
  }
  void start(std::optional<std::string> uid) {
    microphone = Microphone::make(
        channel, std::move(uid), [this] { ++switched; }, devices, clock);
    microphone->start();
  }
  std::vector<nlohmann::json> said() { return lines.status("microphone"); }
};

TEST_F(MeetingMicrophone, ChoosesTheWantedTheDefaultOrAnyRealDevice) {
  struct Case {
    std::optional<std::string> chosen;
    std::string listened;
    std::optional<std::string> message;
  };
  // Device 2, "a", is the default. The virtual "v" is used when chosen by uid, and an unknown uid
  // falls back to the default with a message that says so.
  const Case cases[] = {
      {std::nullopt, "a", std::nullopt},
      {"v", "v", std::nullopt},
      {"gone", "a",
       "The microphone you chose isn't connected, so Quorvel is listening to Mic a until it is."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("default"));
    // A new Lines for each case, so that the count of one status line covers this case alone.
    Lines heard;
    ScriptedDevices scripted;
    scripted.inputs = {device(1, "v", true), device(2, "a"), device(3, "b")};
    scripted.default_id = 2;
    auto mic = Microphone::make(
        channel, c.chosen, [] {}, scripted, clock);
    mic->start();
    EXPECT_EQ(scripted.opened_now(), std::vector<std::string>{c.listened});
    const auto said = heard.status("microphone");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["name"], "Mic " + c.listened);
    EXPECT_EQ(said[0].contains("message"), c.message.has_value());
    if (c.message) {
      EXPECT_EQ(said[0]["message"], *c.message);
    }
    mic->stop();
  }
  // A virtual device that is neither chosen nor the default is never listened to.
  ScriptedDevices scripted;
  scripted.inputs = {device(1, "v", true)};
  auto mic = Microphone::make(
      channel, std::nullopt, [] {}, scripted, clock);
  mic->start();
  EXPECT_TRUE(scripted.opened_now().empty());
  mic->stop();
}

TEST_F(MeetingMicrophone, FailsOverBacksOffAndTriesAFailedDeviceTwiceAtMost) {
  devices.inputs = {device(1, "a"), device(2, "b")};
  devices.default_id = 1;
  devices.failing["a"] = 3;
  start(std::nullopt);
  EXPECT_EQ(devices.opened_now(), (std::vector<std::string>{"a", "b"}));
  const std::string instead =
      "Mic a, the system default, isn't working: it couldn't start (error 3). Quorvel is "
      "listening to Mic b instead.";
  ASSERT_EQ(said().size(), 1u);
  EXPECT_EQ(said()[0]["message"], instead);

  // Within its back-off the failed default is not tried; the same outcome writes nothing.
  clock.advance(3);
  // Audio from b at 3 s restarts its silence count, so at the check just below b still counts as
  // working.
  devices.delivery_of("b")(std::vector<float>(100));
  ASSERT_TRUE(eventually([&] { return true; }, std::chrono::milliseconds(50)));
  microphone->check();
  EXPECT_EQ(devices.opened_now().size(), 2u);
  EXPECT_EQ(said().size(), 1u);

  // b falls silent for more than 5 s while a's back-off has run out: a is tried first, then
  // both once more in the second pass, and the silent b, tried last, takes over again.
  clock.advance(8);
  // The clock is at 11 s and b was last heard at 3 s, which makes 8 s of silence.
  microphone->check();
  EXPECT_EQ(devices.opened_now(), (std::vector<std::string>{"a", "b", "a", "a", "b"}));
  // The count is 1 although b has been opened twice: taking over from itself is no switch.
  EXPECT_EQ(switched, 1);

  // Nothing starts: one line with the default's reason.
  devices.failing["b"] = 7;
  // b was reopened at 11 s and has delivered nothing since; 6 s more takes it past the 5 s limit,
  // so the check gives it up and tries again.
  clock.advance(6);
  microphone->check();
  ASSERT_EQ(said().size(), 2u);
  // Without a running device there is no name to report, only the message.
  EXPECT_FALSE(said()[1].contains("name"));
  EXPECT_EQ(said()[1]["message"],
            "No microphone is working: it couldn't start (error 3). Quorvel keeps trying; you can "
            "choose another in Microphone.");
  {
    // The lock is released before check(), which asks for the device list and takes the same
    // mutex; holding it on would deadlock.
    std::lock_guard hold(devices.lock);
    devices.inputs.clear();
  }
  microphone->check();
  EXPECT_EQ(said().back()["message"],
            "No microphone is connected. Quorvel starts listening when one is.");
}

TEST_F(MeetingMicrophone, ChoosingADeviceTriesItAtOnceAndItsAudioAloneCounts) {
  devices.inputs = {device(1, "a"), device(2, "b")};
  devices.default_id = 1;
  devices.failing["b"] = 5;
  start("b");
  EXPECT_EQ(devices.opened_now(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(said().back()["message"],
            "Mic b isn't working: it couldn't start (error 5). Quorvel is listening to Mic a and "
            "tries it again shortly.");
  // Kept so that the test can deliver from a after the microphone has moved to b.
  const Delivery old = devices.delivery_of("a");
  old(std::vector<float>(1365, 0.1f));
  // The recogniser is fed on another thread, so the test waits until the samples have arrived.
  ASSERT_TRUE(eventually([&] { return log->samples() == 1365; }));

  devices.failing.erase("b");
  clock.advance(3);
  microphone->check();
  // b could start again by now, but only 3 s have passed and it is still backing off, so it isn't
  // tried.
  EXPECT_EQ(devices.opened_now().size(), 2u);
  // An explicit choice overrides the back-off: b is opened without the clock moving, and just once
  // across the two calls.
  microphone->use("b");
  microphone->check();
  EXPECT_EQ(devices.opened_now(), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(switched, 2);
  // The whole object is compared, so a leftover message about the earlier failure would fail here.
  EXPECT_EQ(said().back(), (nlohmann::json{{"name", "Mic b"}, {"status", "microphone"}}));

  // What the old device still delivers after the switch is dropped; the pause before the new
  // device's audio is filled.
  old(std::vector<float>(1365, 0.1f));
  devices.delivery_of("b")(std::vector<float>(1365, 0.2f));
  const auto last = [&] {
    std::lock_guard hold(log->lock);
    return log->chunks.back().front();
  };
  ASSERT_TRUE(eventually([&] { return last() == 0.2f; }));
  // Leaves time for the old device's audio to turn up as an extra chunk if it were not dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard hold(log->lock);
  ASSERT_EQ(log->chunks.size(), 3u);
  // The first 1365 samples end at position 1365. The new buffer arrives at 3 s and its 1365
  // samples end there, so it begins at 48000 - 1365 = 46635. The gap between is 46635 - 1365 =
  // 45270 zeros; 2 samples are allowed for rounding.
  EXPECT_NEAR(double(log->chunks[1].size()), 3 * 16000 - 2 * 1365, 2);
  EXPECT_TRUE(std::ranges::all_of(log->chunks[1], [](float s) { return s == 0; }));
  EXPECT_EQ(log->chunks[2], std::vector<float>(1365, 0.2f));
}

struct MeetingSystemAudio : ::testing::Test {
  FakeClock clock;
  ScriptedDevices devices;
  std::shared_ptr<FakeRecogniser::Log> log = std::make_shared<FakeRecogniser::Log>();
  Channel channel{"them", std::make_unique<FakeRecogniser>(log), clock};
  Lines lines;
  // Built from the members above it, so it has to stay declared after them.
  std::shared_ptr<SystemAudio> audio = SystemAudio::make(channel, devices, clock);

  void SetUp() override { channel.start(); }
  void TearDown() override {
    audio->stop();
    channel.finish();
  }
  int opens() {
    std::lock_guard hold(devices.lock);
    return devices.output_opens;
  }
};

TEST_F(MeetingSystemAudio, AnOutageAndItsRecoveryAreTwoLines) {
  EXPECT_EQ(audio->start(), std::nullopt);
  EXPECT_EQ(opens(), 1);
  audio->check();
  EXPECT_EQ(opens(), 1);
  {
    std::lock_guard hold(devices.lock);
    devices.output = std::unexpected(Failure{"The output device has no identifier."});
  }
  // Three failed checks in a row must write one line together, not one each.
  for (int i = 0; i < 3; ++i) {
    audio->check();
  }
  {
    std::lock_guard hold(devices.lock);
    devices.output = std::string("speakers");
  }
  audio->check();
  audio->check();
  EXPECT_EQ(
      lines.raw(),
      (std::vector<std::string>{
          R"({"message":"The computer's audio stopped: The output device has no identifier. Quorvel keeps trying.","status":"computer-audio"})",
          R"({"status":"computer-audio"})"}));
}

TEST_F(MeetingSystemAudio, RebuildsOnANewSinkANewRateOrAStall) {
  ASSERT_EQ(audio->start(), std::nullopt);
  struct Step {
    std::string output;
    double rate;
    double later;
    int opens;
  };
  // Each step gives the output, its rate, the seconds that pass and the total of openings
  // expected. A new output or a new rate reopens at the next check. No audio is ever delivered, so
  // the last two steps test the stall: 4 s after the third opening nothing happens, while at 4 +
  // 1.5 = 5.5 s it is opened a fourth time.
  const Step steps[] = {
      {"speakers", 48000, 1, 1},   {"headphones", 48000, 1, 2},   {"headphones", 44100, 1, 3},
      {"headphones", 44100, 4, 3}, {"headphones", 44100, 1.5, 4},
  };
  for (const auto& s : steps) {
    {
      std::lock_guard hold(devices.lock);
      devices.output = s.output;
      devices.rate = s.rate;
    }
    clock.advance(s.later);
    audio->check();
    EXPECT_EQ(opens(), s.opens) << s.output << " " << s.rate << " " << s.later;
  }
  // Rebuilding that succeeds is silent; only an outage writes a line.
  EXPECT_TRUE(lines.raw().empty());
  audio->stop();
  clock.advance(10);
  // After stop() a check must not reopen, even though 10 s without audio would otherwise count as
  // a stall.
  audio->check();
  EXPECT_EQ(opens(), 4);
}

TEST(MeetingDeviceWatch, DebouncesBurstsAndChecksEveryTwoSeconds) {
  using namespace std::chrono;
  ScriptedDevices devices;
  SerialQueue queue("test.watch");
  const auto begin = steady_clock::now();
  std::mutex lock;
  std::vector<double> checks;
  // The callback runs on the queue, away from the test's thread, so `checks` has a mutex of its
  // own.
  auto watch = DeviceWatch::make(queue, devices, [&] {
    std::lock_guard hold(lock);
    checks.push_back(duration<double>(steady_clock::now() - begin).count());
  });
  queue.sync([&] { watch->start(); });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    std::function<void()> changed;
    {
      std::lock_guard hold(devices.lock);
      // Copied under the lock and called outside it, because the watch's deleter and the other
      // methods take the same mutex.
      changed = devices.changed;
    }
    changed();
  }
  // The changes come at about 0.1, 0.2 and 0.3 s, and this sleep ends near 2.25 s, just after the
  // regular check at 2 s.
  std::this_thread::sleep_for(milliseconds(1950));
  queue.sync([&] { watch->stop(); });
  // Stopping a second time must be harmless.
  queue.sync([&] { watch->stop(); });
  {
    std::lock_guard hold(lock);
    ASSERT_EQ(checks.size(), 2u);
    // The burst gives one check, half a second after its last change: 0.3 + 0.5 = 0.8 s.
    EXPECT_NEAR(checks[0], 0.8, 0.1);
    EXPECT_NEAR(checks[1], 2.0, 0.1);
  }
  EXPECT_FALSE(devices.changed);
  std::this_thread::sleep_for(milliseconds(300));
  std::lock_guard hold(lock);
  EXPECT_EQ(checks.size(), 2u);
}

}  // namespace
}  // namespace quorvel::meeting_helper
