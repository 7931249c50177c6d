/*
 * Checks the byte layout of frames, the reader that cuts a stream back into frames, and the text
 * shown for an ended terminal. Frames are compared with literal bytes, and the output of
 * encode_frame() is also fed to FrameReader in uneven pieces.
 */
#include "core/frame.h"

#include <gtest/gtest.h>

#include "core/connection.h"

namespace quorvel::core {
namespace {

// Adds one character per number, so zero bytes are kept; building from a C string would stop at
// the first zero.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out += static_cast<char>(v);
  return out;
}

TEST(Frames, EncodeAsTheLinkSpells) {
  // Nine header bytes come first: four for the channel with the lowest byte first, one for the
  // kind and four for the payload size, also lowest first.
  EXPECT_EQ(encode_frame(0x01020304, 5, "ab"), bytes({4, 3, 2, 1, 5, 2, 0, 0, 0, 'a', 'b'}));
  auto [resize_kind, resize] = input_frame(input::Resize{120, 40}, false);
  EXPECT_EQ(resize_kind, kind::kResize);
  // 120 is 0x78 and 40 is 0x28, each in two bytes with the low one first. The acknowledgement
  // below takes four bytes: 1000 is 0x03e8.
  EXPECT_EQ(resize, bytes({0x78, 0x00, 0x28, 0x00}));
  auto [ack_kind, ack] = input_frame(input::Ack{1000}, false);
  EXPECT_EQ(ack_kind, kind::kAck);
  EXPECT_EQ(ack, bytes({0xe8, 0x03, 0x00, 0x00}));
  EXPECT_EQ(input_frame(input::Focus{true}, false).second, bytes({1}));
  EXPECT_EQ(input_frame(input::Focus{false}, false).second, bytes({0}));
  EXPECT_EQ(input_frame(input::Display{Json{{"fg", "#ffffff"}, {"cell", {9, 21}}}}, false),
            std::make_pair(kind::kDisplay, std::string(R"({"fg":"#ffffff","cell":[9,21]})")));
  // Replies go as their own kind only while the runtime answers queries itself.
  EXPECT_EQ(input_frame(input::Replies{"r"}, true).first, kind::kReplies);
  EXPECT_EQ(input_frame(input::Replies{"r"}, false).first, kind::kBytes);
}

TEST(Frames, ReaderTakesFramesAsTheyArriveAndRefusesHugeOnes) {
  FrameReader reader;
  // The frames take 14 and 9 bytes. The first cut ends inside the header and the second, at byte
  // 12, leaves two payload bytes missing, so neither yields a frame. An empty result means "wait
  // for more" and is not an error.
  const std::string two = encode_frame(7, 0, "hello") + encode_frame(0, 2, "");
  reader.append(two.substr(0, 4));
  EXPECT_FALSE(reader.next()->has_value());
  reader.append(two.substr(4, 8));
  EXPECT_FALSE(reader.next()->has_value());
  reader.append(two.substr(12));
  EXPECT_EQ(**reader.next(), (Frame{7, 0, "hello"}));
  EXPECT_EQ(**reader.next(), (Frame{0, 2, ""}));
  EXPECT_FALSE(reader.next()->has_value());

  FrameReader limit;
  // Only a header is fed in: the announced size is judged before any payload arrives. The length
  // is passed along because the header contains zero bytes.
  limit.append(std::string(frame_header(1, 0, kLargestFrame).data(), kFrameHeader));
  EXPECT_FALSE(limit.next()->has_value());  // exactly 16 MiB is allowed: it waits for them
  FrameReader over;
  over.append(std::string(frame_header(1, 0, kLargestFrame + 1).data(), kFrameHeader));
  EXPECT_EQ(over.next().error().text(), "Core frame exceeds 16 MiB");
}

TEST(Frames, ExitTexts) {
  // A whole-number exit code is shown; 1.5 is not one, so the reason is used instead.
  // 18446744073709551615 is above the signed 64-bit range, and with no reason beside it the text
  // is "Disconnected", as for a payload that is not JSON.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"exit_code":0})", "Exited (0)"},
      {R"({"exit_code":-15})", "Exited (-15)"},
      {R"({"exit_code":1.5,"reason":"killed"})", "killed"},
      {R"({"reason":"lost"})", "lost"},
      {R"({"exit_code":18446744073709551615})", "Disconnected"},
      {"", "Disconnected"},
      {"not json", "Disconnected"},
  };
  for (const auto& [payload, text] : cases)
    EXPECT_EQ(exit_text(payload), text) << payload;
}

}  // namespace
}  // namespace quorvel::core
