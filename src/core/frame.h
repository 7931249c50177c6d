#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "base/error.h"

// The framed link with the runtime: after a one-line handshake every message is a frame of a
// 32-bit channel, an 8-bit kind and a 32-bit length, little-endian, then the payload.
namespace quorvel::core {

inline constexpr std::size_t kLargestFrame = 16 * 1024 * 1024;
inline constexpr std::size_t kFrameHeader = 9;

// Frame kinds on a terminal's channel. Kind 2 is a detach from the client and the exit report
// from the runtime.
namespace kind {
inline constexpr std::uint8_t kBytes = 0, kAck = 1, kDetach = 2, kExit = 2, kResize = 3, kFocus = 4,
                              kDisplay = 5, kReplies = 6;
}

struct Frame {
  std::uint32_t channel = 0;
  std::uint8_t kind = 0;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

std::array<char, kFrameHeader> frame_header(std::uint32_t channel, std::uint8_t kind,
                                            std::uint32_t length);
// Header and payload; the caller keeps the payload within kLargestFrame.
std::string encode_frame(std::uint32_t channel, std::uint8_t kind, std::string_view payload);
void put_u16(std::string& out, std::uint16_t value);
void put_u32(std::string& out, std::uint32_t value);
std::uint16_t get_u16(std::string_view bytes);
std::uint32_t get_u32(std::string_view bytes);

// Reads frames out of bytes as they arrive.
class FrameReader final {
 public:
  void append(std::string_view bytes);
  // The next whole frame, or none until more bytes come. Fails for a frame longer than
  // kLargestFrame.
  Result<std::optional<Frame>> next();

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

// Buffered reading of a child's output: lines first, then frames, from the same buffer.
class PipeReader final {
 public:
  explicit PipeReader(boost::asio::readable_pipe pipe) : pipe_(std::move(pipe)) {}
  // One line without its line feed, at most `limit` bytes (a longer line is cut there); none
  // when the output ends before any byte of it.
  boost::asio::awaitable<Result<std::optional<std::string>>> read_line(std::size_t limit);
  // One frame; end of output anywhere in it is an error.
  boost::asio::awaitable<Result<Frame>> read_frame();
  boost::asio::readable_pipe& pipe() { return pipe_; }

 private:
  // Reads until `needed` bytes are buffered.
  boost::asio::awaitable<Result<>> fill(std::size_t needed);
  std::string_view buffered() const { return std::string_view(buffer_).substr(start_); }
  void consume(std::size_t n);
  boost::asio::readable_pipe pipe_;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace quorvel::core
