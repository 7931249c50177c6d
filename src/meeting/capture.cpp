/*
 * Runs the capture executable as a child process and turns its JSON output lines into typed
 * events. A launch makes two pipes, spawns the child on them and gives the output end to a reader
 * thread, which cuts the bytes into lines, parses them and queues events; commands go the other
 * way as text lines on the child's standard input. The child's wait status can be collected from
 * the system once, so it is stored as soon as it is reaped and later questions are answered from
 * the stored value. The listing takes a shorter path: one child, its whole output gathered on the
 * calling thread, then parsed.
 */
#include "meeting/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "base/folders.h"
#include "base/process.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "json/document.h"

namespace quorvel::json {
// The names stand in the order of the enumerators, Me then Them, so a change to one list needs the
// same change in the other.
template <>
struct Enum<meeting::Source> {
  static constexpr std::string_view type = "Source";
  static constexpr std::array<std::string_view, 2> names = {"me", "them"};
};
}  // namespace quorvel::json

namespace quorvel::meeting {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;

namespace {

constexpr std::string_view kHelperName = "quorvel-meeting";

// Intermediate form of a line that is neither a segment nor a screenshot: `status` picks the Line
// alternative in from_status, the other two fill it.
struct Status {
  std::string status;
  std::string message;
  std::optional<std::string> name;
};

// The required keys serve as the type tag: parse takes a failure here to mean another kind of
// line, so making them optional could let other lines pass as segments.
Result<> read(json::Value value, Segment& out) {
  return json::ObjectReader("Segment")
      .required("source", out.source)
      .required("text", out.text)
      .required("start", out.start)
      .required("end", out.end)
      .required("final", out.final)
      .optional("speaker", out.speaker)
      .read_from(value);
}

Result<> read(json::Value value, Screenshot& out) {
  return json::ObjectReader("Screenshot")
      .required("screenshot", out.screenshot)
      .required("at", out.at)
      .read_from(value);
}

Result<> read(json::Value value, Status& out) {
  return json::ObjectReader("Status")
      .required("status", out.status)
      .optional("message", out.message)
      .optional("name", out.name)
      .read_from(value);
}

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty())
    return std::nullopt;
  return text;
}

// `word` views status.status, which stays untouched while the other two fields are moved out. An
// unknown word gives none, and parse then drops the line.
std::optional<Line::Value> from_status(Status status) {
  const std::string_view word = status.status;
  std::string& message = status.message;
  if (word == "started")
    return Line::Started{};
  if (word == "downloading")
    return Line::Downloading{std::move(message)};
  if (word == "error")
    return Line::Error{std::move(message)};
  if (word == "microphone")
    return Line::Microphone{std::move(status.name), unless_empty(std::move(message))};
  if (word == "computer-audio")
    return Line::ComputerAudio{unless_empty(std::move(message))};
  if (word == "screenshot-error")
    return Line::ScreenshotError{std::move(message)};
  if (word == "screen-off")
    return Line::ScreenOff{std::move(message)};
  if (word == "stopped")
    return Line::Stopped{};
  return std::nullopt;
}

// Leaves -1 behind, so closing twice is harmless: Capture::release can run after close_stdin
// without hitting a descriptor number that has since been reused.
void close_descriptor(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// Writes all of `bytes`, retrying partial and interrupted writes. A reader that went away gives
// EPIPE here instead of a SIGPIPE for the whole application: the signal is held back for the
// write and taken off this thread before the mask is restored.
bool write_all(int fd, std::string_view bytes) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool written = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      written = false;
      break;
    }
    // After a partial write only the rest is sent: "unmute\n" with 3 bytes taken leaves "ute\n".
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // If the caller already had SIGPIPE blocked, restoring the mask delivers nothing and the pending
  // signal may be the caller's own, so it is left alone.
  if (!written && errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
    // A zero timeout takes a pending signal or returns at once, so this cannot hang when none is
    // pending.
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

// Owns both ends. Handing one to another owner means leaving -1 here, as launch does with
// std::exchange; otherwise the destructor would close it under the new owner.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_descriptor(read);
    close_descriptor(write);
  }
};

Result<> make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe(fds) != 0)
    return fail(Error::from_errno(errno));
  pipe.read = fds[0];
  pipe.write = fds[1];
  // Without the flag, programs started later would inherit these ends. A stray copy of a write end
  // keeps the reader on the other side from seeing the end of the stream.
  for (const int fd : fds)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return {};
}

// Starts `helper` with `arguments`, its standard input from `input` (-1: nothing) and its
// standard output into `output`; its error output is discarded.
Result<Child> spawn(const fs::path& helper, const std::vector<std::string>& arguments, int input,
                    int output) {
  // Only supplies the executor the process object asks for and is never run; waiting is done with
  // waitpid in Child.
  boost::asio::io_context context;
  boost::system::error_code error;
  auto stdio = input >= 0 ? bp::process_stdio{input, output, nullptr}
                          : bp::process_stdio{nullptr, output, nullptr};
  bp::process child =
      process::start(context.get_executor(), error, bp::filesystem::path(helper.string()),
                     arguments, std::move(stdio), process::UnblockBrokenPipe{});
  if (error) {
    return fail(Error::from_code(std::error_code(error.value(), std::system_category()))
                    .context(fmt::format("Couldn't start {}", helper.string())));
  }
  // Taken before the detach, which makes the process object give up the child. Without the detach
  // its destructor would terminate the child on return.
  const pid_t pid = child.id();
  // From here on the child is ours to reap by its id.
  child.detach();
  return Child(pid);
}

// Goes by the constants because the numbers differ between systems: SIGUSR1 is 10 on common Linux
// machines and 30 on macOS. An empty result makes stopped_message show the number alone.
std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
    default:
      return {};
  }
}

}  // namespace

// Tries the three shapes in turn: {"status":"started"} lacks the keys of a segment and of a
// screenshot, then reads as a status and becomes Started. Broken JSON, other shapes and unknown
// words all give none, which read_events skips without ending the stream.
std::optional<Line> parse(std::string_view text) {
  auto document = json::Document::parse_borrowed(utf8::trim(text));
  if (!document)
    return std::nullopt;
  const json::Value root = document->root();
  // Each attempt fills an object of its own, so whatever a failed read left behind cannot reach
  // the next one.
  if (Segment segment; read(root, segment))
    return Line{std::move(segment)};
  if (Screenshot screenshot; read(root, screenshot))
    return Line{std::move(screenshot)};
  Status status;
  if (!read(root, status))
    return std::nullopt;
  auto value = from_status(std::move(status));
  if (!value)
    return std::nullopt;
  return Line{std::move(*value)};
}

Result<> read(json::Value value, Input& out) {
  return json::ObjectReader("Input")
      .required("uid", out.uid)
      .required("name", out.name)
      .optional("default", out.default_)
      .read_from(value);
}

Result<> read(json::Value value, Display& out) {
  return json::ObjectReader("Display")
      .required("id", out.id)
      .required("name", out.name)
      .required("width", out.width)
      .required("height", out.height)
      .optional("main", out.main)
      .read_from(value);
}

Result<> read(json::Value value, Window& out) {
  return json::ObjectReader("Window")
      .required("id", out.id)
      .required("app", out.app)
      .required("title", out.title)
      .read_from(value);
}

// All keys are optional, so a listing that leaves some out is still accepted.
Result<> read(json::Value value, Sources& out) {
  return json::ObjectReader("Sources")
      .optional("inputs", out.inputs)
      .optional("displays", out.displays)
      .optional("windows", out.windows)
      .optional("screen_error", out.screen_error)
      .read_from(value);
}

// The same text serves the --screen argument and the "screen" command; display 3 gives
// "display:3". For Main the id is ignored.
std::string ScreenSource::arg() const {
  switch (kind) {
    case Kind::Display:
      return fmt::format("display:{}", id);
    case Kind::Window:
      return fmt::format("window:{}", id);
    case Kind::Main:
      break;
  }
  return "main";
}

// "26.1" is cut to "26" and passes, "15.6" gives 15 and fails; without a dot the whole text is
// taken. An absent version, an empty number, trailing characters as in "26b" and a number too
// large for 32 bits all count as unsupported.
bool supported_version(std::optional<std::string_view> version) {
  if (!version)
    return false;
  std::string_view major = version->substr(0, version->find('.'));
  // std::from_chars does not accept a plus sign, so one is removed first; in "++26" the second
  // still makes the parse fail.
  if (major.starts_with('+'))
    major.remove_prefix(1);
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), number);
  if (major.empty() || ec != std::errc() || end != major.data() + major.size())
    return false;
  return number >= 26;
}

bool supported() {
#if defined(__APPLE__)
  // The language runs this initialiser once even when several threads arrive together, so no lock
  // is needed.
  static const bool answer = [] {
    char text[64] = {};
    std::size_t size = sizeof text;
    if (::sysctlbyname("kern.osproductversion", text, &size, nullptr, 0) != 0 || size == 0)
      return supported_version(std::nullopt);
    // The reported size includes the terminating NUL. Left in, it would make "26" without a dot
    // fail the check that the number reaches the end of the text.
    return supported_version(std::string_view(text, ::strnlen(text, size)));
  }();
  return answer;
#else
  // The capture executable here is built on PulseAudio, X11 and PocketSphinx: no system version
  // to wait for.
  return true;
#endif
}

std::optional<fs::path> helper_in(const fs::path& folder) {
  const fs::path path = folder / kHelperName;
  // With an error code, a missing folder or a refused lookup gives none instead of an exception.
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    return std::nullopt;
  return path;
}

std::optional<fs::path> helper() {
  const auto folder = folders::executable_folder();
  if (!folder)
    return std::nullopt;
  return helper_in(*folder);
}

namespace {

// The reader's way out of a read that waits on a process still running: quit rings it.
struct Bell {
  Pipe pipe;
  // The byte's value means nothing; the reader only checks that something happened on the read end
  // and never reads it.
  void ring() const {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(pipe.write, &byte, 1);
  }
};

}  // namespace

// The thread's body shares ownership of the channel and the bell, so both outlive this call. The
// quit callback holds them weakly: once reader and receiver are gone it finds nothing and does
// nothing.
std::shared_ptr<Events> read_events(int output, std::function<void()> wake) {
  auto events = std::make_shared<Events>(std::move(wake));
  auto bell = std::make_shared<Bell>();
  // Without a bell the reader still works: poll ignores the -1 entry, and quit can then only close
  // the channel.
  if (!make_pipe(bell->pipe))
    bell.reset();
  auto body = [output, events, bell] {
    // Holds the unfinished end of the last chunk until its newline arrives.
    std::string pending;
    char chunk[8192];
    // A line is taken whole before it is checked: UTF-8 split across reads stays valid.
    const auto deliver = [&](std::string_view line) {
      if (line.ends_with('\r'))
        line.remove_suffix(1);
      // Invalid UTF-8 ends the reading, unlike a valid line that parse does not recognise, which
      // is skipped.
      if (!utf8::valid(line))
        return false;
      if (auto parsed = parse(line)) {
        if (!events->send(Event{std::move(*parsed)}))
          return false;
      }
      return true;
    };
    // True when the receiver is finished with the stream, in which case no Ended is sent.
    bool gone = false;
    for (;;) {
      pollfd ready[2] = {{output, POLLIN, 0}, {bell ? bell->pipe.read : -1, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      // Looked at before the output, so quit takes effect even while the process keeps writing.
      if (ready[1].revents != 0) {
        gone = true;
        break;
      }
      const ssize_t n = ::read(output, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR)
        continue;
      // Zero is the end of the output, negative a failed read; both lead to Ended. A last piece
      // without a newline is not delivered.
      if (n <= 0)
        break;
      pending.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      bool ok = true;
      // With "A\nB\nC" pending, the loop delivers "A" and "B" and leaves start at 4; the single
      // erase afterwards keeps "C" for the next read.
      for (std::size_t end; ok && (end = pending.find('\n', start)) != std::string::npos;
           start = end + 1)
        ok = deliver(std::string_view(pending).substr(start, end - start));
      pending.erase(0, start);
      if (!ok) {
        // A failed delivery has two causes. After invalid UTF-8 the channel is still open and the
        // receiver must get its Ended; if the channel was closed, nobody is left to tell.
        gone = events->closed();
        break;
      }
    }
    ::close(output);
    if (!gone)
      events->send(Event{Event::Ended{}});
  };
  try {
    // Quit ends it as a receiver that went away would, also while the process still runs.
    threads().start("meeting-events", std::move(body),
                    [weak = std::weak_ptr<Events>(events), bell = std::weak_ptr<Bell>(bell)] {
                      if (auto held = weak.lock())
                        held->close();
                      if (auto rung = bell.lock())
                        rung->ring();
                    });
  } catch (const std::system_error&) {
    ::close(output);
    // The body never ran, so its two closing duties are done here, on the calling thread: the
    // descriptor is closed and the receiver sees an ordinary end.
    events->send(Event{Event::Ended{}});
  }
  return events;
}

// A moved-from optional keeps its value, hence the exchange with nullopt. The source ends up with
// no id, so its destructor neither kills nor waits.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  // Assigning an object to itself would otherwise kill its own child. For another object, end()
  // comes first so that the child held so far is not left running without an owner.
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  end();
}

// Asking exited() first reaps a child that already ended, so only a running one gets the signal.
void Child::end() {
  if (pid_ > 0 && !exited())
    kill_and_wait();
  pid_ = -1;
}

// A successful answer also reaps the child, after which the system may give its id to another
// process; from then on the stored status answers.
bool Child::exited() {
  if (status_)
    return true;
  if (pid_ <= 0)
    return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs and -1 on failure; both read as not exited.
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done != pid_)
    return false;
  status_ = status;
  return true;
}

bool Child::kill_and_wait() {
  // A reaped child must not be signalled, since its id may by now belong to another process.
  if (status_)
    return true;
  // Has to come before the kill: an id of -1 would address every process this user may signal, and
  // 0 the whole process group.
  if (pid_ <= 0)
    return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done != pid_)
    return false;
  status_ = status;
  return true;
}

// Exit code 3 gives "The transcription helper stopped (exit status: 3).", and a crash by signal 11
// puts "signal: 11 (SIGSEGV)" in the brackets.
std::optional<std::string> stopped_message(int status) {
  std::string how;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0)
      return std::nullopt;
    how = fmt::format("exit status: {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const std::string_view name = signal_name(signal);
    how = name.empty() ? fmt::format("signal: {}", signal)
                       : fmt::format("signal: {} ({})", signal, name);
  } else {
    how = fmt::format("wait status: {}", status);
  }
  return fmt::format("The transcription helper stopped ({}).", how);
}

Capture::Capture(Child child, int stdin, std::shared_ptr<Events> events)
    : child_(std::move(child)), stdin_(stdin), events_(std::move(events)) {}

Capture::Capture(Capture&& other) noexcept
    : child_(std::move(other.child_)),
      stdin_(std::exchange(other.stdin_, -1)),
      events_(std::move(other.events_)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    stdin_ = std::exchange(other.stdin_, -1);
    events_ = std::move(other.events_);
  }
  return *this;
}

Capture::~Capture() {
  release();
}

// Shared by the destructor and move assignment. A moved-from capture has a null channel, a -1
// descriptor and an empty Child, so each step passes over it.
void Capture::release() {
  if (events_) {
    // Nothing is woken for a capture that is gone, and its reader ends with its next line.
    events_->stop_waking();
    events_->close();
    events_.reset();
  }
  close_descriptor(stdin_);
  // Assigning an empty Child ends the held one: a process still running is killed and waited for
  // here.
  child_ = Child();
}

Result<Capture> Capture::launch(const fs::path& helper, const std::vector<std::string>& arguments,
                                std::function<void()> wake) {
  const auto cannot_start = [&](Error cause) {
    return fail(std::move(cause).context(fmt::format("Couldn't start {}", helper.string())));
  };
  Pipe input, output;
  if (auto made = make_pipe(input); !made)
    return cannot_start(std::move(made.error()));
  if (auto made = make_pipe(output); !made)
    return cannot_start(std::move(made.error()));
  auto child = spawn(helper, arguments, input.read, output.write);
  // spawn already put "Couldn't start" on its error, so cannot_start would say it twice.
  if (!child)
    return fail(std::move(child.error()));
  // The child has its own copies of these two ends. Keeping output.write open would stop the
  // reader from ever seeing the end of the output; keeping input.read open would stop a write to a
  // dead child from failing.
  close_descriptor(input.read);
  close_descriptor(output.write);
  if (output.read < 0)
    return fail("The helper has no output");
  // The reader thread owns the descriptor from here on, so the Pipe has to let go of it.
  auto events = read_events(std::exchange(output.read, -1), std::move(wake));
  return Capture(std::move(*child), std::exchange(input.write, -1), std::move(events));
}

Result<Capture> Capture::start(const fs::path& helper, const fs::path& screenshots,
                               const std::optional<ScreenSource>& screen,
                               const std::optional<std::string>& input,
                               std::function<void()> wake) {
  std::vector<std::string> arguments{"--screenshots", screenshots.string()};
  // Leaving the option out is how "no screenshots" is expressed at the start; later the command
  // "screen off" says the same.
  if (screen) {
    arguments.emplace_back("--screen");
    arguments.push_back(screen->arg());
  }
  if (input) {
    arguments.emplace_back("--input");
    arguments.push_back(*input);
  }
#if defined(__APPLE__)
  // No diarizer runs elsewhere, and its failure line would stand on every meeting page.
  if (auto data = folders::quorvel_data()) {
    arguments.emplace_back("--speakers");
    arguments.push_back((*data / "models").string());
  }
#endif
  return launch(helper, arguments, std::move(wake));
}

// The outcome of the write is dropped: a helper that went away shows up as Ended on the event
// channel instead.
void Capture::write(std::string_view bytes) {
  if (stdin_ >= 0)
    write_all(stdin_, bytes);
}

void Capture::screenshot() {
  write("screenshot\n");
}

void Capture::mute(bool muted) {
  write(muted ? "mute\n" : "unmute\n");
}

// No uid sends "input default", the word for the system's own microphone.
void Capture::input(const std::optional<std::string>& uid) {
  write(fmt::format("input {}\n", uid.value_or("default")));
}

void Capture::screen(const std::optional<ScreenSource>& source) {
  write(fmt::format("screen {}\n", source ? source->arg() : "off"));
}

void Capture::close_stdin() {
  close_descriptor(stdin_);
}

std::optional<std::string> Capture::finish() {
  // The kill is reached only if the child has not exited, for instance when it closed its output
  // but runs on. Past this line the status is set on both paths, so reading it is valid; a failed
  // wait gives none.
  if (!child_.exited() && !child_.kill_and_wait())
    return std::nullopt;
  return stopped_message(*child_.status());
}

Result<Dictate> Dictate::start(const fs::path& helper, const std::optional<std::string>& input,
                               std::function<void()> wake) {
  std::vector<std::string> arguments{"--dictate"};
  if (input) {
    arguments.emplace_back("--input");
    arguments.push_back(*input);
  }
  auto capture = Capture::launch(helper, arguments, std::move(wake));
  if (!capture)
    return fail(std::move(capture.error()));
  return Dictate(std::move(*capture));
}

// Lines that do not begin with "{" are passed over, and the first that does decides the result,
// good or bad; later lines are not looked at.
Result<Sources> read_sources(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    // A last line without a newline leaves the rest empty, which ends the loop.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!utf8::trim_start(line).starts_with('{'))
      continue;
    // Has to precede the Sources read: with all its keys optional, an error line could otherwise
    // pass as an empty listing and its message be lost.
    if (auto parsed = parse(line)) {
      if (auto* error = std::get_if<Line::Error>(&parsed->value))
        return fail(error->message);
    }
    auto read = json::parse_as<Sources>(line);
    if (!read)
      return fail(std::move(read.error()).context("Couldn't read the helper's list"));
    return std::move(*read);
  }
  return fail("The helper listed nothing");
}

Result<Sources> sources(const fs::path& helper, std::stop_token stop) {
  Pipe output;
  if (auto made = make_pipe(output); !made)
    return fail(std::move(made.error()).context(fmt::format("Couldn't start {}", helper.string())));
  auto child = spawn(helper, {"--list"}, -1, output.write);
  if (!child)
    return fail(std::move(child.error()));
  close_descriptor(output.write);
  std::string bytes;
  char chunk[8192];
  for (;;) {
    if (stop.stop_requested()) {
      child->kill_and_wait();
      return fail("The listing was stopped");
    }
    pollfd ready{output.read, POLLIN, 0};
    // The 50 ms limit brings the loop back to the stop check while the helper is silent.
    const int polled = ::poll(&ready, 1, 50);
    if (polled < 0 && errno != EINTR)
      break;
    if (polled <= 0)
      continue;
    const ssize_t n = ::read(output.read, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  // Closed before the wait, so a helper that still writes gets a broken pipe instead of blocking
  // on a full one and never exiting.
  close_descriptor(output.read);
  // The listing wrote everything it will; its status tells nothing more.
  while (!child->exited()) {
    // The wait asks every 10 ms rather than blocking in waitpid, so a stop still works on a helper
    // that closed its output but does not exit.
    if (stop.stop_requested()) {
      child->kill_and_wait();
      return fail("The listing was stopped");
    }
    ::usleep(10'000);
  }
  return read_sources(utf8::lossy(bytes));
}

}  // namespace quorvel::meeting
