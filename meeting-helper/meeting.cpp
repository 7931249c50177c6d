/*
 * Runs a meeting from the set-up of its channels to the last result, on live audio or on files.
 * run_meeting gives each source a Channel with its own recogniser and joins the two through a
 * shared Echo: the computer's audio is noted as the reference, then the microphone's is cleaned
 * against it. That order matters, so next_to_read keeps files in step. Either way the sources end
 * first, and only then does finish() complete the channels.
 */
#include <sndfile.h>

#include <map>
#include <memory>

#include "channel.h"
#include "devices.h"
#include "echo_canceller.h"
#include "echo_gate.h"
#include "microphone.h"
#include "output.h"
#include "recogniser.h"
#include "screens.h"
#include "sessions.h"
#include "speakers.h"
#include "stop.h"
#include "system_audio.h"

namespace quorvel::meeting_helper {
namespace {

constexpr sf_count_t read_frames = 512;

// The echo handling both channels' hooks share.
struct Echo {
  explicit Echo(double common) : rate(common), canceller(common) {}
  const double rate;
  EchoCanceller canceller;
  EchoGate gate;
  Loudness loudness;
};

// The hooks hold the Echo by shared pointer, so it lives as long as a hook that may still run.
// `me` may be null: the reference is then gathered with nothing to clean.
void wire(Channel& them, Channel* me, const std::shared_ptr<Echo>& echo) {
  them.listen = [echo](std::span<float> samples, std::int64_t position) {
    echo->canceller.hear(samples, position);
    const float loud = level(samples);
    const double end = double(position + std::int64_t(samples.size())) / echo->rate;
    echo->gate.hear(loud, end);
    echo->loudness.played(loud, double(position) / echo->rate, end);
  };
  if (me == nullptr) {
    return;
  }
  me->clean = [echo](std::span<float> samples, std::int64_t position) {
    // Cancelling comes first: the gate and the envelope judge what is left, not the raw
    // microphone.
    echo->canceller.cancel(samples, position);
    // The canceller's output is 512 samples late.
    if (echo->gate.is_echo(level(samples), double(position - 512) / echo->rate)) {
      std::ranges::fill(samples, 0.0f);
    }
    // The level is taken again because the gate may just have zeroed the samples, and a muted echo
    // must not count as the user's speech.
    echo->loudness.heard(level(samples), double(position) / echo->rate,
                         double(position + std::int64_t(samples.size())) / echo->rate);
  };
  me->keeps = [echo](double from, double to, bool final) {
    return echo->loudness.is_yours(from, to, final);
  };
}

struct Entry {
  std::string source;
  std::filesystem::path path;
  SNDFILE* file = nullptr;
  Format format;
  double at = 0;
  std::optional<Pieces> pieces;
};

void transcribe_files(const Options& options,
                      std::map<std::string, std::unique_ptr<Channel>>& channels,
                      const std::function<void()>& begin) {
  begin();
  report("started");
  std::vector<Entry> entries;
  for (const auto& [source, path] : options.files) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      fail("Couldn't read " + path.string() + ": " + sound_file_error() + ".");
    }
    // sf_readf_float converts whatever the file holds to interleaved floats, so the format
    // describes those and not the file's own encoding.
    entries.push_back({source,
                       path,
                       file,
                       {double(info.samplerate), std::uint32_t(std::max(info.channels, 0)),
                        Sample::float32, true}});
  }
  // Each "me" file gets its own splitter, so two of them never mix in one piece.
  for (Entry& entry : entries) {
    if (entry.source == "me") {
      Channel* me = channels.at("me").get();
      entry.pieces =
          Pieces::make(entry.format, [me](const AudioBuffer& piece) { me->append(piece); });
    }
  }
  // `entries` no longer grows from here on, so pointers into it stay valid.
  std::vector<Entry*> reading;
  for (Entry& entry : entries) {
    reading.push_back(&entry);
  }
  while (!reading.empty()) {
    std::vector<std::pair<std::string, double>> positions;
    for (const Entry* entry : reading) {
      positions.emplace_back(entry->source, entry->at);
    }
    const auto next = reading.begin() + std::ptrdiff_t(next_to_read(positions));
    Entry& entry = **next;
    auto buffer = AudioBuffer::make(entry.format, read_frames);
    const sf_count_t n =
        buffer ? sf_readf_float(entry.file, buffer->floats(), read_frames) : sf_count_t{0};
    // The end of the file, a read error and a failed buffer all land here; the file leaves the
    // rotation, and its handle is closed after the loop.
    if (n <= 0) {
      reading.erase(next);
      continue;
    }
    buffer->set_frames(static_cast<std::uint32_t>(n));
    if (entry.pieces) {
      entry.pieces->add(buffer->list());
    } else {
      channels.at(entry.source)->append(*buffer);
    }
    // Kept in seconds so that files of different rates compare: 512 frames move a 48 kHz file on
    // by 10.7 ms and a 16 kHz one by 32 ms, so the first gets about three turns to the other's
    // one.
    entry.at += double(n) / entry.format.rate;
  }
  for (Entry& entry : entries) {
    sf_close(entry.file);
    // Whatever is left in the splitter at the end goes out as a shorter piece, or the tail of a
    // "me" file would be lost.
    if (entry.pieces && entry.pieces->buffer().frames() > 0) {
      entry.pieces->deliver(entry.pieces->buffer());
      entry.pieces->buffer().set_frames(0);
    }
  }
}

}  // namespace

// Picks the file furthest behind, so "me" at 0 and "them" at 0 gives index 1. An empty list gives
// 0, which is no valid index, so callers must pass at least one file.
std::size_t next_to_read(const std::vector<std::pair<std::string, double>>& files) {
  std::size_t next = 0;
  for (std::size_t i = 1; i < files.size(); ++i) {
    const auto& [source, at] = files[i];
    // The computer's audio of a moment goes into the canceller before the microphone's.
    if (at < files[next].second ||
        (at == files[next].second && source == "them" && files[next].first != "them")) {
      next = i;
    }
  }
  return next;
}

void run_meeting(boost::asio::io_context& main, const Options& options) {
  const Locale locale = current_locale();
  if (!locale.supported) {
    fail("On-device transcription doesn't support " + locale.identifier + " yet.");
  }
  std::vector<std::string> sources;
  for (const auto& [source, path] : options.files) {
    sources.push_back(source);
  }
  // Without files both channels exist, which is why the live part below dereferences `me` and
  // `them` unchecked.
  if (sources.empty()) {
    sources = {"me", "them"};
  }
  std::map<std::string, std::unique_ptr<Channel>> channels;
  for (const std::string& source : sources) {
    // Several files of one source share its channel.
    if (channels.contains(source)) {
      continue;
    }
    auto recogniser = make_pocketsphinx(model_folder());
    if (!recogniser) {
      fail("Couldn't start transcription: " + recogniser.error().description);
    }
    channels.emplace(source, std::make_unique<Channel>(source, std::move(*recogniser)));
  }
  for (auto& [source, channel] : channels) {
    channel->start();
  }
  Channel* me = channels.contains("me") ? channels.at("me").get() : nullptr;
  Channel* them = channels.contains("them") ? channels.at("them").get() : nullptr;
  // Every channel runs at the recogniser's rate, so positions of both sources share it.
  auto echo = std::make_shared<Echo>(speech_format.rate);
  std::unique_ptr<Speakers> speakers;
  if (options.speakers && them != nullptr) {
    speakers = std::make_unique<Speakers>(*options.speakers);
    // A borrowed pointer: `speakers` must stay alive until finish() has run.
    them->speakers = speakers.get();
  }
  if (them != nullptr) {
    wire(*them, me, echo);
  }
  const auto begin = [&] {
    // Read once, so that all channels count from the same moment.
    const double now = system_clock().now();
    for (auto& [source, channel] : channels) {
      channel->set_started(now);
    }
  };
  const auto finish = [&] {
    for (auto& [source, channel] : channels) {
      channel->finish();
    }
    report("stopped");
  };

  if (!options.files.empty()) {
    // The reading loop sets no pace of its own, so early audio could otherwise go by before
    // loading is done.
    if (speakers) {
      speakers->wait_loaded();
    }
    transcribe_files(options, channels, begin);
    finish();
    return;
  }

  // Another microphone means another echo path and other levels, so what was learned is dropped.
  // The reference already heard stays usable.
  auto microphone = Microphone::make(*me, options.input, [echo] {
    echo->canceller.reset();
    echo->gate.forget();
    echo->loudness.forget();
  });
  auto audio = SystemAudio::make(*them);
  std::shared_ptr<Screens> screens;
  if (options.screenshots) {
    screens = Screens::make(
        *options.screenshots, [me] { return me->started(); }, options.screen.has_value());
  }
  Stop stop;
  // Handlers are registered before watch() starts.
  stop.handle("mute", [me](const std::string&) { me->set_muted(true); });
  stop.handle("unmute", [me](const std::string&) { me->set_muted(false); });
  stop.handle("input", [microphone](const std::string& argument) {
    // No uid means following the system default.
    microphone->use(argument == "default" ? std::nullopt : std::optional<std::string>(argument));
  });
  if (screens) {
    stop.handle("screenshot", [screens](const std::string&) { screens->request(); });
    stop.handle("screen",
                [screens](const std::string& argument) { screens->choose_later(argument); });
  }
  stop.watch(main);
  begin();
  microphone->start();
  if (auto failure = audio->start()) {
    microphone->stop();
    fail(failure->description);
  }
  report("started");
  if (screens && options.screen) {
    screens->choose(*options.screen);
  }
  stop.wait();
  if (screens) {
    screens->stop();
  }
  // Both sources stop before finish(), so that no audio arrives at a channel being finished.
  microphone->stop();
  audio->stop();
  finish();
}

}  // namespace quorvel::meeting_helper
