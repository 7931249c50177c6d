/*
 * Stores PCM audio in buffers of fixed capacity and cuts device input of varying length into
 * pieces of equal length. The sample rate sets the piece size, and each add copies frames behind
 * those already held. A full piece goes to the callback, then the same storage is filled again
 * from the start.
 */
#include "audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace quorvel::meeting_helper {

std::optional<AudioBuffer> AudioBuffer::make(const Format& format, std::uint32_t capacity) {
  if (format.rate <= 0 || format.channels == 0) {
    return std::nullopt;
  }
  AudioBuffer buffer;
  buffer.format_ = format;
  buffer.capacity_ = capacity;
  try {
    buffer.data_.assign(format.buffer_count(),
                        std::vector<std::byte>(std::size_t{capacity} * format.frame_bytes()));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return buffer;
}

std::vector<Bytes> AudioBuffer::list() const {
  std::vector<Bytes> list;
  for (const auto& buffer : data_) {
    // The entries point into this buffer's own storage and cover the frames in use, not the
    // capacity.
    list.push_back({buffer.data(), byte_size()});
  }
  return list;
}

AudioBuffer mono_buffer(double rate, std::span<const float> samples) {
  auto buffer = AudioBuffer::make({rate, 1, Sample::float32, true},
                                  static_cast<std::uint32_t>(samples.size()));
  buffer->set_frames(static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floats());
  return std::move(*buffer);
}

// At 48000 Hz this gives 4096 frames, at 44100 Hz 3763.
std::uint32_t piece_frames(double rate) {
  const double frames = std::round(rate * 0.08533333333333333);
  // Written as a negation so that a NaN rate also ends up as 0, which makes the caller refuse the
  // format.
  if (!(frames >= 0) || frames > std::numeric_limits<std::uint32_t>::max()) {
    return 0;
  }
  return static_cast<std::uint32_t>(frames);
}

std::optional<Pieces> Pieces::make(const Format& format,
                                   std::function<void(const AudioBuffer&)> deliver) {
  const std::uint32_t frames = piece_frames(format.rate);
  if (frames == 0) {
    return std::nullopt;
  }
  auto buffer = AudioBuffer::make(format, frames);
  if (!buffer) {
    return std::nullopt;
  }
  return Pieces(std::move(*buffer), std::move(deliver));
}

Pieces::Pieces(AudioBuffer buffer, std::function<void(const AudioBuffer&)> deliver)
    : buffer_(std::move(buffer)),
      bytes_(buffer_.format().frame_bytes()),
      deliver_(std::move(deliver)) {}

void Pieces::add(std::span<const Bytes> list) {
  if (bytes_ < 1 || list.empty() || list.size() < buffer_.buffer_count() || list[0].size < bytes_) {
    return;
  }
  // The first buffer sets the frame count for all channels; trailing bytes short of a whole frame
  // are dropped.
  const std::size_t frames = list[0].size / bytes_;
  std::size_t copied = 0;
  while (copied < frames) {
    // With a capacity of 4096 and 3000 frames held, 2000 new ones go in as 1096, which completes a
    // piece, and then 904, which wait for the next call.
    const std::size_t n =
        std::min<std::size_t>(frames - copied, buffer_.capacity() - buffer_.frames());
    for (std::size_t i = 0; i < buffer_.buffer_count(); ++i) {
      // Returning before the frame count moves leaves channels already copied in this round
      // uncounted, so the next call overwrites them and the channels stay aligned.
      if (list[i].data == nullptr || list[i].size < (copied + n) * bytes_) {
        return;
      }
      std::memcpy(buffer_.data(i) + std::size_t{buffer_.frames()} * bytes_,
                  list[i].data + copied * bytes_, n * bytes_);
    }
    buffer_.set_frames(buffer_.frames() + static_cast<std::uint32_t>(n));
    copied += n;
    if (buffer_.frames() == buffer_.capacity()) {
      deliver_(buffer_);
      buffer_.set_frames(0);
    }
  }
}

}  // namespace quorvel::meeting_helper
