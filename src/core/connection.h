#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "core/config.h"

// The framed connection of one terminal view: a thread of its own starts a runtime client in
// framed mode, opens a new terminal or attaches to a known one, and pumps bytes both ways. The
// view puts inputs in (a queue of 256, never waiting) and takes events out (a queue of 32; the
// connection waits for room, so a slow view slows the terminal's output instead of losing it).
namespace quorvel::core {

namespace input {
struct Bytes {
  std::string bytes;
};
// The terminal engine's answers to the program's queries.
struct Replies {
  std::string bytes;
};
// Output bytes the view has consumed.
struct Ack {
  std::uint32_t count = 0;
};
struct Resize {
  std::uint16_t cols = 0, rows = 0;
};
struct Focus {
  bool focused = false;
};
// The display colours object.
struct Display {
  Json colors;
};
struct Kill {};
}  // namespace input

using Input = std::variant<input::Bytes, input::Replies, input::Ack, input::Resize, input::Focus,
                           input::Display, input::Kill>;

namespace event {
struct Attached {
  std::string address, version;
  // The runtime terminal's own size, when it is kept (0 when unknown).
  std::uint16_t columns = 0, rows = 0;
};
struct Output {
  std::string bytes;
};
struct Exited {
  std::string text;
};
struct Closed {};
struct Failed {
  std::string text;
};
}  // namespace event

using Event =
    std::variant<event::Attached, event::Output, event::Exited, event::Closed, event::Failed>;

// The kind and payload of the frame an input other than Kill is sent as.
std::pair<std::uint8_t, std::string> input_frame(const Input& input, bool automatic_input);
// What an exit frame's payload says: "Exited (code)", the runtime's reason, or "Disconnected".
std::string exit_text(std::string_view payload);

class Connection final {
 public:
  // Starts the connection's thread and returns at once. `wake` runs on that thread after each
  // event it queues and once more when it has ended; it must only schedule the owner's drain
  // (for example post to the UI thread). It is never called after the Connection is dropped or
  // quit has drained the thread (`drain_threads`), which ends a connection still starting.
  static Connection start(Config config, std::optional<std::string> address,
                          std::filesystem::path cwd, Json display, std::function<void()> wake);

  // The grid size a terminal is created and attached at: the runtime takes it before it replays
  // the screen, so a program sees no size change on a restart. Later changes go as `Resize`.
  // Any thread; 80 by 24 until set.
  void set_size(std::uint16_t cols, std::uint16_t rows);
  // Queues one input without waiting. Any thread.
  Result<> send(Input input);
  // The next event, if one is queued. One thread at a time.
  std::optional<Event> try_receive();
  // True once the connection has ended and its last event was taken.
  bool finished();

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Closes both queues: the connection detaches from its terminal (without killing it) and
  // ends on its own thread.
  ~Connection();

  struct Shared;

 private:
  explicit Connection(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel::core
