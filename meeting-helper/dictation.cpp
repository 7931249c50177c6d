/*
 * Runs one dictation for the source "me" from a sound file or the microphone. Either way audio
 * enters the channel through append, and finish then waits for the last lines before "stopped" is
 * reported. An unsupported locale or a recogniser that can't be made ends it before any audio is
 * taken.
 */
#include <sndfile.h>

#include "channel.h"
#include "microphone.h"
#include "recogniser.h"
#include "sessions.h"
#include "stop.h"

namespace quorvel::meeting_helper {
namespace {

constexpr sf_count_t read_frames = 512;

}  // namespace

std::string sound_file_error() {
  // With no handle, libsndfile gives the error of the last failed open. End stops are cut because
  // the caller adds its own.
  std::string text = sf_strerror(nullptr);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

namespace {

void dictate_file(Channel& channel, const std::filesystem::path& path) {
  report("started");
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    fail("Couldn't read " + path.string() + ": " + sound_file_error() + ".");
  }
  const Format format{static_cast<double>(info.samplerate),
                      static_cast<std::uint32_t>(std::max(info.channels, 0)), Sample::float32,
                      true};
  auto pieces =
      Pieces::make(format, [&channel](const AudioBuffer& piece) { channel.append(piece); });
  if (!pieces || format.channels == 0) {
    fail("Couldn't read " + path.string() + ".");
  }
  for (;;) {
    auto buffer = AudioBuffer::make(format, read_frames);
    if (!buffer) {
      break;
    }
    const sf_count_t n = sf_readf_float(file, buffer->floats(), read_frames);
    if (n <= 0) {
      break;
    }
    buffer->set_frames(static_cast<std::uint32_t>(n));
    pieces->add(buffer->list());
  }
  sf_close(file);
  // The last samples may not fill a piece, so they are delivered by hand; otherwise the file's end
  // would go untranscribed.
  if (pieces->buffer().frames() > 0) {
    pieces->deliver(pieces->buffer());
    pieces->buffer().set_frames(0);
  }
}

}  // namespace

void run_dictation(boost::asio::io_context& main, const std::optional<std::string>& input,
                   const std::optional<std::filesystem::path>& file) {
  const Locale locale = current_locale();
  if (!locale.supported) {
    fail("On-device transcription doesn't support " + locale.identifier + " yet.");
  }
  auto recogniser = make_pocketsphinx(model_folder());
  if (!recogniser) {
    fail("Couldn't start dictation: " + recogniser.error().description);
  }
  Channel channel("me", std::move(*recogniser));
  channel.start();
  // Must precede the first append, which measures offset_ from this time.
  channel.set_started(system_clock().now());

  if (file) {
    dictate_file(channel, *file);
  } else {
    auto microphone = Microphone::make(channel, input, [] {});
    Stop stop;
    stop.watch(main);
    microphone->start();
    report("started");
    stop.wait();
    // The source stops before the channel finishes, so its audio is queued ahead of the end of
    // input.
    microphone->stop();
  }
  channel.finish();
  report("stopped");
}

}  // namespace quorvel::meeting_helper
