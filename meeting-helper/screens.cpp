/*
 * Takes screenshots of one window or monitor through X11, saves them as JPEG files and reports
 * results and errors as output lines. A choice goes through `replace`, which retires the current
 * target and hands out a generation, then `resolve`, which builds a Screen and installs it if that
 * generation is still the latest. Requests reach the Screen's worker thread as a flag under its
 * lock, and the worker grabs, scales, names and writes the image. A target found gone reports back
 * through `lose`.
 */
#include "screens.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "channel.h"
#include "clock.h"
#include "devices.h"

namespace quorvel::meeting_helper {
namespace {

const char* const window_closed = "That window has closed. Choose another in Screenshots.";
const char* const screen_missing = "That screen isn't connected. Choose another in Screenshots.";

// `id` stays empty when the part after the colon is absent or not a whole 32-bit number.
struct Spec {
  std::string kind;
  std::optional<std::uint32_t> id;
};

// "window:42" gives kind "window" and id 42; "main" has no colon, so all of it becomes the kind.
Spec parse(const std::string& spec) {
  Spec parsed;
  const auto colon = spec.find(':');
  parsed.kind = spec.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string text = spec.substr(colon + 1);
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The number must fill the whole text: "12x" stops before the end and 4294967296 overflows, so
    // both leave the id empty.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
      parsed.id = id;
    }
  }
  return parsed;
}

// The parent counts as own too, so `list_sources` leaves out the windows of the process that
// started this one.
bool own(pid_t pid) {
  return pid != 0 && (pid == ::getpid() || pid == ::getppid());
}

void screen_off(const std::string& message) {
  write_line(Object{{"message", message}, {"status", "screen-off"}});
}

void screenshot_error(const std::string& message) {
  write_line(Object{{"message", message}, {"status", "screenshot-error"}});
}

}  // namespace

const std::string& screen_access() {
  static const std::string text =
      "run " + app() + " in an X11 session, then quit and reopen " + app();
  return text;
}

// A monitor shot is 1600 wide, a window shot twice the window's width but at most 1600. So a 1920
// by 1080 monitor gives 1600 by 900, and a 500 by 300 window gives 1000 by 600.
std::pair<int, int> shot_size(double width, double height, bool window) {
  int w = 1600;
  if (window) {
    const auto e = static_cast<std::int64_t>(2 * width);
    w = e >= 1 ? static_cast<int>(std::min<std::int64_t>(1600, e)) : 1;
  }
  // The lower bound of 1 on the width avoids a division by zero, and the one on the height keeps
  // very flat targets from rounding to no rows.
  const double h = std::round(height * w / std::max(width, 1.0));
  return {w, std::max(1, static_cast<int>(h))};
}

// Drops the fraction and counts negative times as zero: 3725.9 becomes 3725, which is 1 hour, 62 -
// 60 = 2 minutes and 5 seconds, so "01.02.05".
std::string shot_name(double seconds) {
  const auto s = static_cast<std::int64_t>(std::max(seconds, 0.0));
  return fmt::format("{:02}.{:02}.{:02}", s / 3600, s / 60 - (s / 3600) * 60, s % 60);
}

std::expected<std::pair<std::filesystem::path, int>, std::string> create_shot_file(
    const std::filesystem::path& folder, const std::string& base) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected(error.message());
  }
  // Created exclusively: the screenshot of a target just replaced may be taking the same name.
  for (int n = 1;; ++n) {
    auto path = folder / (n == 1 ? base + ".jpg" : fmt::format("{} {}.jpg", base, n));
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
      return std::make_pair(std::move(path), descriptor);
    }
    // Only a taken name moves on to the next number. Another error, such as a missing permission,
    // could repeat for each name and keep the loop going.
    if (errno != EEXIST) {
      return std::unexpected("Couldn't create " + path.string() + ".");
    }
  }
}

// Looks the target up in what X11 lists now, so one that is already gone fails here instead of at
// the first screenshot. No thread runs until `start`.
std::expected<std::shared_ptr<Screen>, Failure> Screen::make(
    std::filesystem::path folder, std::function<double()> started, const std::string& spec,
    std::function<void(const std::string&)> lost) {
  auto x = X11::open();
  if (!x) {
    return std::unexpected(
        Failure{"Screenshots are off: " + screen_access() + ". (" + x.error() + ")"});
  }
  // The constructor is private, which `std::make_shared` could not call.
  std::shared_ptr<Screen> screen(new Screen());
  screen->folder_ = std::move(folder);
  screen->started_ = std::move(started);
  screen->lost_ = std::move(lost);
  const Spec parsed = parse(spec);
  if (parsed.kind == "window") {
    const auto windows = x->windows();
    // A missing or malformed id matches no window, so it ends in the same message as a closed one.
    const auto found = std::ranges::find_if(
        windows, [&](const ClientWindow& w) { return parsed.id && w.id == *parsed.id; });
    if (found == windows.end()) {
      return std::unexpected(Failure{window_closed});
    }
    screen->window_ = found->id;
  } else if (parsed.kind == "display" || parsed.kind == "main") {
    const auto screens = x->screens();
    auto found = screens.end();
    if (parsed.kind == "display") {
      found = std::ranges::find_if(
          screens, [&](const ScreenArea& s) { return parsed.id && s.id == *parsed.id; });
    } else {
      found = std::ranges::find_if(screens, &ScreenArea::main);
      if (found == screens.end()) {
        found = screens.begin();
      }
    }
    // With an empty list, begin equals end, so "main" can fail here too.
    if (found == screens.end()) {
      return std::unexpected(Failure{screen_missing});
    }
    // A Screen that `make` returns has exactly one of `window_` and `display_` set; `shoot` relies
    // on this when it dereferences them.
    screen->display_ = *found;
  } else {
    return std::unexpected(Failure{"Unknown screen " + spec + "."});
  }
  return screen;
}

Screen::~Screen() {
  finish();
  if (thread_.joinable()) {
    // The worker holds a reference to this object, so the last one may be dropped on the worker
    // itself, where a join would wait for its own thread.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

// The thread's own shared pointer keeps the Screen alive until `serve` returns, so dropping the
// other references does not end it; `finish` must be called.
void Screen::start() {
  thread_ = std::thread([self = shared_from_this()] { self->serve(); });
}

void Screen::ask() {
  {
    std::lock_guard hold(lock_);
    asked_ = true;
  }
  woken_.notify_one();
}

// Only sets the flag and does not wait, so `shoot` can call it on the worker thread.
void Screen::finish() {
  {
    std::lock_guard hold(lock_);
    finished_ = true;
  }
  woken_.notify_one();
}

void Screen::serve() {
  for (;;) {
    {
      std::unique_lock hold(lock_);
      // The flags are tested under the lock before sleeping, so a request made before the thread
      // got here is not lost.
      woken_.wait(hold, [&] { return asked_ || finished_; });
      // Finishing wins over a request that is still pending, which is then dropped.
      if (finished_) {
        return;
      }
      // Cleared before the shot, so a request that arrives during it leads to another one.
      asked_ = false;
    }
    shoot();
  }
}

void Screen::shoot() {
  // Read before the grab, so the file name and `at` don't include the time spent grabbing and
  // scaling.
  const double now = system_clock().now();
  auto x = X11::open();
  std::optional<Image> image;
  double width = 0, height = 0;
  if (window_) {
    if (x) {
      const auto windows = x->windows();
      // A closed window ends this target for good, while a failed grab of a listed one is only
      // reported and later requests try again.
      if (std::ranges::find(windows, *window_, &ClientWindow::id) == windows.end()) {
        finish();
        lost_("The window you chose has closed. Choose another in Screenshots.");
        return;
      }
      image = x->grab(*window_);
    }
  } else if (x) {
    image = x->grab(*display_);
  }
  if (!image) {
    // The monitor list is consulted only after a failed grab. Without an X11 connection nothing
    // shows that the monitor is gone, so the target is kept.
    if (display_ && x) {
      const auto screens = x->screens();
      if (std::ranges::find(screens, display_->id, &ScreenArea::id) == screens.end()) {
        finish();
        lost_("The screen you chose was disconnected. Choose another in Screenshots.");
        return;
      }
    }
    screenshot_error(
        "Couldn't take a screenshot just now. Is the window minimized or on another desktop?");
    return;
  }
  width = image->width;
  height = image->height;
  const auto [w, h] = shot_size(width, height, window_.has_value());
  const Image shot = scaled(*image, w, h);

  const double t = now - started_();
  const std::string base = shot_name(t);
  auto file = create_shot_file(folder_, base);
  if (!file) {
    screenshot_error("Couldn't save a screenshot: " + file.error());
    return;
  }
  const auto& [path, descriptor] = *file;
  if (!write_jpeg(shot, descriptor)) {
    screenshot_error("Couldn't save a screenshot: Couldn't write " + path.string() + ".");
    return;
  }
  write_line(Object{{"at", rounded(t)}, {"screenshot", std::filesystem::absolute(path).string()}});
}

std::shared_ptr<Screens> Screens::make(std::filesystem::path folder,
                                       std::function<double()> started, bool choosing) {
  return std::shared_ptr<Screens>(new Screens(std::move(folder), std::move(started), choosing));
}

Screens::Screens(std::filesystem::path folder, std::function<double()> started, bool choosing)
    : folder_(std::move(folder)), started_(std::move(started)), choosing_(choosing) {}

// Raising the generation makes earlier choices stale for both `resolve` and `lose`. A waiting
// request survives a switch to another target but is dropped when screenshots go off.
std::uint64_t Screens::replace(bool choosing) {
  std::shared_ptr<Screen> taken;
  std::uint64_t generation = 0;
  {
    std::lock_guard hold(lock_);
    generation = ++generation_;
    taken = std::exchange(current_, nullptr);
    choosing_ = choosing;
    if (!choosing) {
      waiting_ = false;
    }
  }
  // Done after `lock_` is released, so the Screen's own lock is not taken inside it here.
  if (taken) {
    taken->finish();
  }
  return generation;
}

void Screens::lose(std::uint64_t generation, const std::string& message) {
  {
    std::lock_guard hold(lock_);
    // If choice 3 fails after choice 4 began, 3 differs from 4, so the newer target stays and no
    // message is written.
    if (generation != generation_) {
      return;
    }
    current_.reset();
    choosing_ = false;
    waiting_ = false;
  }
  screen_off(message);
}

void Screens::choose(const std::string& spec) {
  if (spec == "off") {
    replace(false);
    return;
  }
  resolve(spec, replace(true));
}

void Screens::choose_later(const std::string& spec) {
  if (spec == "off") {
    replace(false);
    return;
  }
  // Choosing from here on, so a screenshot asked for right after the command waits for the
  // target instead of being dropped.
  const std::uint64_t generation = replace(true);
  // Nothing joins this thread, so it holds its own reference to the Screens. The generation was
  // taken on the caller's thread, so the latest call wins whichever lookup ends first.
  std::thread([self = shared_from_this(), spec, generation] {
    self->resolve(spec, generation);
  }).detach();
}

void Screens::resolve(const std::string& spec, std::uint64_t generation) {
  // The Screens owns the Screen, which stores this callback; a shared pointer in it would close a
  // cycle.
  std::weak_ptr<Screens> weak = weak_from_this();
  auto screen =
      Screen::make(folder_, started_, spec, [weak, generation](const std::string& message) {
        if (auto screens = weak.lock()) {
          screens->lose(generation, message);
        }
      });
  if (!screen) {
    lose(generation, screen.error().description);
    return;
  }
  bool waiting = false;
  {
    std::lock_guard hold(lock_);
    // A newer choice came during the lookup; this Screen is dropped before its thread was started.
    if (generation != generation_) {
      return;
    }
    current_ = *screen;
    choosing_ = false;
    // Takes over a request made while choosing. If `replace` runs before `start` below, the Screen
    // is already marked finished and its thread returns at once.
    waiting = std::exchange(waiting_, false);
  }
  (*screen)->start();
  if (waiting) {
    (*screen)->ask();
  }
}

void Screens::request() {
  std::shared_ptr<Screen> current;
  {
    std::lock_guard hold(lock_);
    current = current_;
    // With no target and none being chosen, the request is dropped.
    if (!current && choosing_) {
      waiting_ = true;
    }
  }
  if (current) {
    current->ask();
  }
}

void list_sources() {
  Value::Array inputs;
  const auto fallback = pulse_devices().default_input();
  for (const InputDevice& device : pulse_devices().input_devices()) {
    inputs.push_back(Object{{"default", fallback && fallback->id == device.id},
                            {"name", device.name},
                            {"uid", device.uid}});
  }
  auto x = X11::open();
  // Without X11 the microphones are still listed, with the reason in place of displays and
  // windows.
  if (!x) {
    write_line(Object{{"inputs", inputs},
                      {"screen_error", "Screenshots are off: " + screen_access() + "."}});
    return;
  }
  Value::Array displays;
  const auto areas = x->screens();
  // The primary monitor, or the first when none is.
  const bool primary = std::ranges::any_of(areas, &ScreenArea::main);
  // Must iterate by reference, since the fallback for `main` compares addresses to recognise the
  // first element.
  for (const ScreenArea& area : areas) {
    displays.push_back(
        Object{{"height", area.height},
               {"id", area.id},
               {"main", primary ? area.main : &area == &areas.front()},
               {"name", area.name.empty() ? fmt::format("Display {}", area.id) : area.name},
               {"width", area.width}});
  }
  Value::Array windows;
  for (const ClientWindow& window : x->windows()) {
    if (!window.normal || own(window.pid) || window.width < 200 || window.height < 150) {
      continue;
    }
    windows.push_back(Object{{"app", window.app}, {"id", window.id}, {"title", window.title}});
  }
  write_line(Object{{"displays", displays}, {"inputs", inputs}, {"windows", windows}});
}

}  // namespace quorvel::meeting_helper
