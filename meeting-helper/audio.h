#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::meeting_helper {

enum class Sample { float32, int16 };

struct Format {
  double rate = 0;
  std::uint32_t channels = 1;
  Sample sample = Sample::float32;
  bool interleaved = true;

  std::uint32_t sample_bytes() const { return sample == Sample::float32 ? 4 : 2; }
  // Bytes of one frame in one buffer of the list.
  std::uint32_t frame_bytes() const {
    return interleaved ? channels * sample_bytes() : sample_bytes();
  }
  std::uint32_t buffer_count() const { return interleaved ? 1 : channels; }
  bool operator==(const Format&) const = default;
};

// The transcription format: 16 kHz mono float.
inline constexpr Format speech_format{16000, 1, Sample::float32, true};

// One buffer of a buffer list as a device hands it over.
struct Bytes {
  const std::byte* data = nullptr;
  std::size_t size = 0;
};

// PCM audio: one buffer per channel when not interleaved, else one.
class AudioBuffer final {
 public:
  static std::optional<AudioBuffer> make(const Format& format, std::uint32_t capacity);

  const Format& format() const { return format_; }
  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t frames() const { return frames_; }
  void set_frames(std::uint32_t frames) { frames_ = frames; }
  double duration() const { return format_.rate > 0 ? frames_ / format_.rate : 0; }

  std::size_t buffer_count() const { return data_.size(); }
  std::byte* data(std::size_t buffer) { return data_[buffer].data(); }
  const std::byte* data(std::size_t buffer) const { return data_[buffer].data(); }
  // Bytes in use of each buffer.
  std::size_t byte_size() const { return std::size_t{frames_} * format_.frame_bytes(); }
  float* floats(std::size_t buffer = 0) { return reinterpret_cast<float*>(data(buffer)); }
  const float* floats(std::size_t buffer = 0) const {
    return reinterpret_cast<const float*>(data(buffer));
  }
  std::vector<Bytes> list() const;

 private:
  Format format_;
  std::uint32_t capacity_ = 0;
  std::uint32_t frames_ = 0;
  std::vector<std::vector<std::byte>> data_;
};

// Mono float audio copied from a device.
AudioBuffer mono_buffer(double rate, std::span<const float> samples);

// Re-chunks device buffers into pieces of about 85 ms. Not thread-safe: one feeding thread,
// which `deliver` runs on; `deliver` must be done with the piece before it returns.
class Pieces final {
 public:
  static std::optional<Pieces> make(const Format& format,
                                    std::function<void(const AudioBuffer&)> deliver);

  void add(std::span<const Bytes> list);
  // The partly filled piece, which file readers deliver themselves at the end.
  AudioBuffer& buffer() { return buffer_; }
  void deliver(const AudioBuffer& piece) { deliver_(piece); }

 private:
  Pieces(AudioBuffer buffer, std::function<void(const AudioBuffer&)> deliver);
  AudioBuffer buffer_;
  std::uint32_t bytes_;
  std::function<void(const AudioBuffer&)> deliver_;
};

std::uint32_t piece_frames(double rate);

}  // namespace quorvel::meeting_helper
