#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "json/read.h"

// The application's side of the capture executable `quorvel-meeting`: starting it for a meeting or
// a dictation, its commands, its output lines read on a thread of their own, and its listing.
namespace quorvel::meeting {

enum class Source : std::uint8_t { Me, Them };

// One transcript piece; times are seconds from the start of the capture session.
struct Segment {
  Source source = Source::Me;
  std::string text;
  double start = 0;
  double end = 0;
  // False while the piece may still change.
  bool final = false;
  std::optional<std::uint32_t> speaker;
  bool operator==(const Segment&) const = default;
};

struct Screenshot {
  std::string screenshot;
  double at = 0;
  bool operator==(const Screenshot&) const = default;
};

// One understood output line of the capture process.
struct Line {
  struct Started {
    bool operator==(const Started&) const = default;
  };
  struct Downloading {
    std::string message;
    bool operator==(const Downloading&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct Microphone {
    std::optional<std::string> name;
    std::optional<std::string> message;
    bool operator==(const Microphone&) const = default;
  };
  struct ComputerAudio {
    std::optional<std::string> message;
    bool operator==(const ComputerAudio&) const = default;
  };
  struct ScreenshotError {
    std::string message;
    bool operator==(const ScreenshotError&) const = default;
  };
  struct ScreenOff {
    std::string message;
    bool operator==(const ScreenOff&) const = default;
  };
  struct Stopped {
    bool operator==(const Stopped&) const = default;
  };
  using Value = std::variant<Segment, Screenshot, Started, Downloading, Error, Microphone,
                             ComputerAudio, ScreenshotError, ScreenOff, Stopped>;

  Value value;
  bool operator==(const Line&) const = default;
};

// What the reader thread hands over: a line, or the end of the output (always its last event).
struct Event {
  struct Ended {
    bool operator==(const Ended&) const = default;
  };
  std::variant<Line, Ended> value;
  bool operator==(const Event&) const = default;
};

using Events = Channel<Event>;

// Reads one output line; none for a line it does not recognise.
std::optional<Line> parse(std::string_view line);

struct Input {
  std::string uid;
  std::string name;
  bool default_ = false;
};
struct Display {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool main = false;
};
struct Window {
  std::uint32_t id = 0;
  std::string app;
  std::string title;
};

// What the listing found.
struct Sources {
  std::vector<Input> inputs;
  std::vector<Display> displays;
  std::vector<Window> windows;
  // Present when the screen's contents could not be read.
  std::optional<std::string> screen_error;
};

Result<> read(json::Value value, Input& out);
Result<> read(json::Value value, Display& out);
Result<> read(json::Value value, Window& out);
Result<> read(json::Value value, Sources& out);

// The screenshot target; an absent one means no screenshots.
struct ScreenSource {
  enum class Kind : std::uint8_t { Main, Display, Window };
  Kind kind = Kind::Main;
  std::uint32_t id = 0;

  static ScreenSource main() { return {}; }
  static ScreenSource display(std::uint32_t id) { return {Kind::Display, id}; }
  static ScreenSource window(std::uint32_t id) { return {Kind::Window, id}; }
  // "main", "display:<id>" or "window:<id>".
  std::string arg() const;
  bool operator==(const ScreenSource&) const = default;
};

// Whether a product version (the text before the first "." read as a number) is one that runs
// the capture executable: 26 or later.
bool supported_version(std::optional<std::string_view> version);
// Whether this system can run the capture executable; decided once per run. Any thread.
bool supported();

// The capture executable beside the running one, when that file exists.
std::optional<std::filesystem::path> helper();
// `quorvel-meeting` in `folder`, when it is a regular file there.
std::optional<std::filesystem::path> helper_in(const std::filesystem::path& folder);

// Starts the reader thread on the output descriptor `output` (which it owns and closes) and
// gives the receiving end. `wake` runs on the reader thread after each event is queued.
std::shared_ptr<Events> read_events(int output, std::function<void()> wake);

// A started child process, known by its id.
class Child final {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  // Kills and reaps the child unless it already exited.
  ~Child();

  // Asks without waiting whether it exited; false also when the question failed.
  bool exited();
  // Kills it (a failure ignored) and waits; false when waiting failed.
  bool kill_and_wait();
  // The wait status, once it exited.
  std::optional<int> status() const { return status_; }
  pid_t id() const { return pid_; }

 private:
  void end();
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// One running capture process for a meeting. Dropping it kills the process unless it exited.
// Commands and `finish` on the main thread.
class Capture final {
 public:
  // Starts `helper` with the meeting's screenshots folder, the screen source (none: no
  // screenshots) and the microphone (none: the system default). `wake` is the events' wake-up.
  static Result<Capture> start(const std::filesystem::path& helper,
                               const std::filesystem::path& screenshots,
                               const std::optional<ScreenSource>& screen,
                               const std::optional<std::string>& input, std::function<void()> wake);

  void screenshot();
  void mute(bool muted);
  void input(const std::optional<std::string>& uid);
  void screen(const std::optional<ScreenSource>& source);
  // Closing it asks the process to finish; every command then writes nothing.
  void close_stdin();
  bool stdin_open() const { return stdin_ >= 0; }
  // Reaps the process once its output ended (killing it if it still runs); a message for the user
  // when it ended badly.
  std::optional<std::string> finish();

  Events& events() const { return *events_; }
  pid_t id() const { return child_.id(); }

  Capture(Capture&& other) noexcept;
  Capture& operator=(Capture&& other) noexcept;
  ~Capture();

 private:
  Capture(Child child, int stdin, std::shared_ptr<Events> events);
  // Starts `helper` with `arguments`, its standard streams piped and its error output discarded.
  static Result<Capture> launch(const std::filesystem::path& helper,
                                const std::vector<std::string>& arguments,
                                std::function<void()> wake);
  void write(std::string_view bytes);
  void release();

  Child child_;
  int stdin_ = -1;
  std::shared_ptr<Events> events_;

  friend class Dictate;
};

// One running capture process in dictation mode; the same rules as `Capture`.
class Dictate final {
 public:
  static Result<Dictate> start(const std::filesystem::path& helper,
                               const std::optional<std::string>& input, std::function<void()> wake);

  void close_stdin() { capture_.close_stdin(); }
  bool stdin_open() const { return capture_.stdin_open(); }
  Events& events() const { return capture_.events(); }
  pid_t id() const { return capture_.id(); }

 private:
  explicit Dictate(Capture capture) : capture_(std::move(capture)) {}
  Capture capture_;
};

// The message `finish` gives for a wait status; none for a clean exit.
std::optional<std::string> stopped_message(int status);

// Runs the listing and waits for it, so call it off the main thread. A stop requested meanwhile
// (the task waiting for it was dropped) kills the listing's child and fails the listing.
Result<Sources> sources(const std::filesystem::path& helper, std::stop_token stop = {});
// Reads a listing's output.
Result<Sources> read_sources(std::string_view output);

}  // namespace quorvel::meeting
