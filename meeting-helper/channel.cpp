/*
 * Turns one source's audio buffers into transcript lines. On the producer thread, append converts
 * a buffer to mono at the speech rate, runs the hooks, feeds attribution and queues the samples
 * through feed; the thread made by start runs results, which hands them to the recogniser and
 * writes what it finds. flags_ guards the mute and resume flags, input_lock_ the queue and ended_.
 * offset_ plus fed_ is the time of the next sample since started_, so whatever is queued must also
 * be counted in fed_. finish belongs after the last append, since it ends the input and joins the
 * thread.
 */
#include "channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/thread_name.h"

namespace quorvel::meeting_helper {
namespace {

// Seconds of zeros in one queue entry; a gap of 70 s goes in as 30, 30 and 10.
constexpr double longest_silence = 30;
constexpr double smallest_gap = 0.05;

// The first channel's samples as floats.
std::vector<float> first_channel(const AudioBuffer& buffer) {
  const Format& format = buffer.format();
  std::vector<float> samples(buffer.frames());
  // Interleaved stereo has the first channel at 0, 2, 4 and so on; separate planes hold it without
  // steps.
  const std::size_t stride = format.interleaved ? format.channels : 1;
  if (format.sample == Sample::float32) {
    const float* data = buffer.floats(0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = data[i * stride];
    }
  } else {
    const auto* data = reinterpret_cast<const std::int16_t*>(buffer.data(0));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = data[i * stride] / 32768.0f;
    }
  }
  return samples;
}

}  // namespace

// libsamplerate's streaming converter from one input format to the speech format; it keeps its
// state from one buffer to the next.
class Channel::Converter final {
 public:
  static std::unique_ptr<Converter> make(const Format& from) {
    auto converter = std::unique_ptr<Converter>(new Converter(from));
    // With equal rates state_ stays null, which convert takes as the sign to return the samples
    // unconverted.
    if (from.rate != speech_format.rate) {
      int error = 0;
      converter->state_ = src_new(SRC_SINC_FASTEST, 1, &error);
      if (converter->state_ == nullptr) {
        return nullptr;
      }
    }
    return converter;
  }
  ~Converter() {
    if (state_ != nullptr) {
      src_delete(state_);
    }
  }
  const Format& from() const { return from_; }

  // Empty when the conversion failed or gave no frames yet.
  std::vector<float> convert(const AudioBuffer& buffer) {
    std::vector<float> in = first_channel(buffer);
    if (state_ == nullptr) {
      return in;
    }
    const double ratio = speech_format.rate / from_.rate;
    // Room for the expected frames plus 32 spare: at a ratio of 1/3, 480 frames get 160 + 32 =
    // 192.
    const double capacity = std::ceil(speech_format.rate * buffer.frames() / from_.rate) + 32;
    std::vector<float> out;
    try {
      out.resize(static_cast<std::size_t>(capacity));
    } catch (const std::exception&) {
      return {};
    }
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    // More buffers follow, so the converter may hold back its tail until the next call, and an
    // early call may give nothing.
    data.end_of_input = 0;
    if (src_process(state_, &data) != 0) {
      return {};
    }
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
  }

 private:
  explicit Converter(const Format& from) : from_(from) {}
  Format from_;
  SRC_STATE* state_ = nullptr;
};

Channel::Channel(std::string source, std::unique_ptr<Recogniser> recogniser, Clock& clock)
    : source_(std::move(source)),
      recogniser_(std::move(recogniser)),
      clock_(clock),
      started_(clock.now()) {}

// Destroying a joinable std::thread ends the process, so a channel that was started but not
// finished is wound up here.
Channel::~Channel() {
  if (results_.joinable()) {
    {
      // Changing ended_ under the lock keeps the waiting thread from missing the wake-up between
      // its test and its sleep.
      std::lock_guard hold(input_lock_);
      ended_ = true;
    }
    input_ready_.notify_all();
    results_.join();
  }
}

void Channel::start() {
  results_ = std::thread([this] { results(); });
}

void Channel::set_muted(bool muted) {
  std::lock_guard hold(flags_);
  muted_ = muted;
}

void Channel::mark_resumed() {
  std::lock_guard hold(flags_);
  resumed_ = true;
}

void Channel::append(const AudioBuffer& buffer) {
  if (buffer.frames() == 0) {
    return;
  }
  std::optional<AudioBuffer> split = first(buffer);
  const AudioBuffer& mono = split ? *split : buffer;
  const double duration = mono.duration();
  bool resumed = false;
  {
    std::lock_guard hold(flags_);
    // Takes the flag and clears it in one step, so one resume fills one gap. On the first append
    // it is dropped, as offset_ already covers the wait.
    resumed = std::exchange(resumed_, false);
  }
  if (!offset_) {
    // The buffer's end is taken as now, so its start lies one duration earlier: started at 100,
    // now 100.5 and 0.1 s long gives 0.4.
    offset_ = std::max(0.0, clock_.now() - started_ - duration);
  } else if (resumed) {
    fill(duration);
  }
  // A new format gets a new converter; samples the old one still held are dropped with it.
  if (!converter_ || converter_->from() != mono.format()) {
    converter_ = Converter::make(mono.format());
    if (!converter_) {
      return;
    }
  }
  std::vector<float> out = converter_->convert(mono);
  if (out.empty()) {
    return;
  }
  // Taken before fed_ grows, so it is the position of this buffer's first sample.
  const auto position =
      static_cast<std::int64_t>(std::llround((*offset_ + fed_) * speech_format.rate));
  if (listen) {
    listen(out, position);
  }
  // Runs after listen and before muting, on a writable span, so changes made here reach
  // attribution and the recogniser.
  if (clean) {
    clean(out, position);
  }
  {
    std::lock_guard hold(flags_);
    // Muted audio is zeroed and still fed; dropping it would make the times of later results too
    // early.
    if (muted_) {
      std::fill(out.begin(), out.end(), 0.0f);
    }
  }
  if (speakers != nullptr) {
    speakers->hear(mono_buffer(speech_format.rate, out));
  }
  // Must come before the move below, which leaves out's size unspecified.
  fed_ += out.size() / speech_format.rate;
  feed(std::move(out));
}

void Channel::fill(double duration) {
  if (!offset_) {
    return;
  }
  // Time between the end of what was fed and the start of this buffer: 60 s since started_, less
  // 0.1 duration, 0.4 offset and 20 fed, leaves 39.5, fed as 30 and 9.5.
  double gap = (clock_.now() - started_) - duration - *offset_ - fed_;
  while (gap > smallest_gap) {
    const double frames = speech_format.rate * std::min(gap, longest_silence);
    const auto count = static_cast<std::uint32_t>(
        std::min<double>(frames, std::numeric_limits<std::uint32_t>::max()));
    // A count of 0 would leave the gap as it is and loop forever.
    if (count == 0) {
      return;
    }
    std::vector<float> zeros;
    try {
      zeros.assign(count, 0.0f);
    } catch (const std::exception&) {
      return;
    }
    if (speakers != nullptr) {
      speakers->hear(mono_buffer(speech_format.rate, zeros));
    }
    const double seconds = count / speech_format.rate;
    fed_ += seconds;
    gap -= seconds;
    feed(std::move(zeros));
  }
}

void Channel::feed(std::vector<float> samples) {
  {
    std::lock_guard hold(input_lock_);
    input_.push_back(std::move(samples));
  }
  input_ready_.notify_one();
}

// Body of the results thread. Queued samples go first, and ended_ counts once the queue is empty,
// so audio queued before the end is still transcribed.
void Channel::results() {
  name_this_thread("quorvel." + source_);
  std::vector<Result> found;
  for (;;) {
    std::vector<float> samples;
    bool last = false;
    {
      std::unique_lock hold(input_lock_);
      input_ready_.wait(hold, [&] { return ended_ || !input_.empty(); });
      if (!input_.empty()) {
        samples = std::move(input_.front());
        input_.pop_front();
      } else {
        last = true;
      }
    }
    // After a failure the entries are still taken off, without the recogniser, so the queue drains
    // and finish can join.
    if (failed_) {
      if (last) {
        return;
      }
      continue;
    }
    found.clear();
    auto done = last ? recogniser_->finish(found) : recogniser_->feed(samples, found);
    // Runs before done is checked, so results gathered by a failing call are written too.
    for (const Result& result : found) {
      std::vector<Part> parts{{trimmed(result.text), result.start, result.end, std::nullopt}};
      if (speakers != nullptr && !parts[0].text.empty()) {
        // A final result may become several lines, one per speaker part; an interim one stays
        // whole and just gets a speaker.
        if (result.final) {
          parts = speakers->split(result);
        } else {
          parts[0].speaker = speakers->speaker(result.start, result.end);
        }
      }
      write(result, parts);
    }
    if (!done) {
      failed_ = done.error();
    }
    if (last) {
      return;
    }
  }
}

void Channel::write(const Result& result, const std::vector<Part>& parts) {
  // Written before any audio reached the recogniser, so read here without a lock.
  const double offset = offset_.value_or(0);
  for (const Part& part : parts) {
    const double start = part.start + offset;
    const double end = part.end + offset;
    // A part that keeps turns down is still written, with empty text and its times; empty text is
    // not put to keeps.
    const bool kept = part.text.empty() || !keeps || keeps(start, end, result.final);
    Object line{{"source", source_},
                {"text", kept ? part.text : std::string()},
                {"start", rounded(start)},
                {"end", rounded(end)},
                {"final", result.final}};
    if (part.speaker) {
      line.emplace("speaker", *part.speaker);
    }
    write_line(line);
  }
}

void Channel::finish() {
  // Attribution takes in all it heard before the last results ask it about their voices.
  if (speakers != nullptr) {
    speakers->finish();
  }
  {
    std::lock_guard hold(input_lock_);
    ended_ = true;
  }
  input_ready_.notify_all();
  if (results_.joinable()) {
    results_.join();
  }
  // Read without a lock, as the join above has ended the thread that sets it.
  if (failed_) {
    report("error", "Transcription stopped early: " + *failed_ + ".");
  }
}

// An empty return tells append to use the buffer as it is: already mono, not float32, or no memory
// for the copy.
std::optional<AudioBuffer> Channel::first(const AudioBuffer& buffer) {
  const Format& format = buffer.format();
  if (format.channels < 2 || format.sample != Sample::float32) {
    return std::nullopt;
  }
  auto mono = AudioBuffer::make({format.rate, 1, Sample::float32, true}, buffer.frames());
  if (!mono) {
    return std::nullopt;
  }
  mono->set_frames(buffer.frames());
  const std::size_t stride = format.interleaved ? format.channels : 1;
  const float* from = buffer.floats(0);
  float* to = mono->floats();
  for (std::size_t i = 0; i < buffer.frames(); ++i) {
    to[i] = from[i * stride];
  }
  return mono;
}

void Channel::silence(AudioBuffer& buffer) {
  for (std::size_t i = 0; i < buffer.buffer_count(); ++i) {
    // All-zero bytes are the value 0 in both int16 and float32, so the sample type doesn't matter.
    std::memset(buffer.data(i), 0, buffer.byte_size());
  }
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) {
    return {};
  }
  // The second search must succeed, as the first found a character: in "  hi " it runs from 2 to
  // 3, a length of 2.
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

float level(std::span<const float> samples) {
  if (samples.empty()) {
    return 0;
  }
  float sum = 0;
  for (float s : samples) {
    sum += s * s;
  }
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

float Channel::level(const AudioBuffer& buffer) {
  return meeting_helper::level(first_channel(buffer));
}

}  // namespace quorvel::meeting_helper
