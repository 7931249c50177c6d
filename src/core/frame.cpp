/*
 * Converts frames to and from little-endian bytes, and reads them either from bytes pushed in or
 * from a pipe. FrameReader takes chunks through append and gives frames back through next, while
 * PipeReader awaits its own reads. Both keep unread bytes in a buffer behind a start offset, so
 * taking a frame moves the offset instead of shifting the rest. In PipeReader, lines and frames
 * share that buffer, so bytes read past a handshake line become the start of the first frame.
 */
#include "core/frame.h"

#include <boost/asio.hpp>

namespace quorvel::core {

namespace asio = boost::asio;

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Needs at least two bytes. The unsigned casts stop a byte of 0x80 or more from sign-extending
// where char is signed.
std::uint16_t get_u16(std::string_view bytes) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                    (static_cast<unsigned char>(bytes[1]) << 8));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// Channel 1, kind 3, length 4 gives 01 00 00 00 03 04 00 00 00.
std::array<char, kFrameHeader> frame_header(std::uint32_t channel, std::uint8_t kind,
                                            std::uint32_t length) {
  std::array<char, kFrameHeader> header{};
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<char>((channel >> (8 * i)) & 0xff);
    header[static_cast<std::size_t>(5 + i)] = static_cast<char>((length >> (8 * i)) & 0xff);
  }
  header[4] = static_cast<char>(kind);
  return header;
}

std::string encode_frame(std::uint32_t channel, std::uint8_t kind, std::string_view payload) {
  const auto header = frame_header(channel, kind, static_cast<std::uint32_t>(payload.size()));
  std::string out(header.begin(), header.end());
  out.append(payload);
  return out;
}

void FrameReader::append(std::string_view bytes) {
  // Dropping the consumed prefix only once it is half the buffer limits copying: with 100 bytes
  // buffered, an offset of 40 stays and 50 is erased.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

Result<std::optional<Frame>> FrameReader::next() {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  if (rest.size() < kFrameHeader)
    return std::nullopt;
  const std::uint32_t length = get_u32(rest.substr(5));
  // Checked before waiting for the payload, so an oversized length is not buffered for. The offset
  // stays put, so later calls fail the same way.
  if (length > kLargestFrame)
    return fail("Core frame exceeds 16 MiB");
  if (rest.size() < kFrameHeader + length)
    return std::nullopt;
  Frame frame{get_u32(rest), static_cast<std::uint8_t>(rest[4]),
              std::string(rest.substr(kFrameHeader, length))};
  start_ += kFrameHeader + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return frame;
}

void PipeReader::consume(std::size_t n) {
  start_ += n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

asio::awaitable<Result<>> PipeReader::fill(std::size_t needed) {
  if (buffered().size() >= needed)
    co_return Result<>{};
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  char chunk[65536];
  while (buffer_.size() < needed) {
    auto [error, n] =
        co_await pipe_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // Appended before the error is looked at, because a read may deliver bytes along with an
    // error; the error matters only if they are still too few.
    buffer_.append(chunk, n);
    if (error && buffer_.size() < needed)
      co_return fail(Error(error.message()).context("Could not read from Wexal Core"));
  }
  co_return Result<>{};
}

asio::awaitable<Result<std::optional<std::string>>> PipeReader::read_line(std::size_t limit) {
  std::size_t searched = 0;
  char chunk[65536];
  while (true) {
    const std::string_view have = buffered();
    const auto newline = have.find('\n', searched);
    if (newline != std::string_view::npos && newline <= limit) {
      std::string line(have.substr(0, newline));
      consume(newline + 1);
      co_return line;
    }
    if (have.size() >= limit) {
      std::string line(have.substr(0, limit));
      consume(limit);
      co_return line;
    }
    // Only new bytes are searched next time; the index stays valid because this loop just appends
    // until it returns.
    searched = have.size();
    auto [error, n] =
        co_await pipe_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    buffer_.append(chunk, n);
    if (error && n == 0) {
      // End of output with nothing buffered means no line, while leftover bytes are returned as a
      // last, unterminated line.
      if (error == asio::error::eof && buffered().empty())
        co_return std::optional<std::string>();
      if (error == asio::error::eof) {
        std::string line(buffered());
        consume(line.size());
        co_return line;
      }
      co_return fail(Error(error.message()).context("Could not read from Wexal Core"));
    }
  }
}

asio::awaitable<Result<Frame>> PipeReader::read_frame() {
  if (auto got = co_await fill(kFrameHeader); !got)
    co_return std::unexpected(got.error());
  const std::uint32_t length = get_u32(buffered().substr(5));
  if (length > kLargestFrame)
    co_return fail("Core frame exceeds 16 MiB");
  if (auto got = co_await fill(kFrameHeader + length); !got)
    co_return std::unexpected(got.error());
  // The view is taken only after the second fill, which may erase or reallocate the buffer.
  const std::string_view have = buffered();
  Frame frame{get_u32(have), static_cast<std::uint8_t>(have[4]),
              std::string(have.substr(kFrameHeader, length))};
  consume(kFrameHeader + length);
  co_return frame;
}

}  // namespace quorvel::core
