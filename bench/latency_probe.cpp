// Key press to painted glyph, read back from the X server: presses a key through XTest and polls
// the changed region of the window with XGetImage until its pixels change. Also times an exec to
// the first mapped window and reads the process's resident memory. Used by bench/latency.sh
// under Xvfb; never run by CI.
//
//   latency_probe keys WINDOW COUNT       typing latency in WINDOW (its id, decimal or 0x hex)
//   latency_probe start SETTLE_MS PROGRAM [ARGS...]
//                                         exec to first map and to the first painted top of the
//                                         window, then VmRSS after SETTLE_MS
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// libXtst has no development package on this machine: its one call is looked up at run time.
using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

FakeKey fake_key() {
  void* lib = dlopen("libXtst.so.6", RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "libXtst.so.6: %s\n", dlerror());
    std::exit(2);
  }
  return reinterpret_cast<FakeKey>(dlsym(lib, "XTestFakeKeyEvent"));
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

std::vector<std::uint32_t> grab(Display* display, Window window, const Rect& r) {
  XImage* image = XGetImage(display, window, r.x, r.y, static_cast<unsigned>(r.w),
                            static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  std::vector<std::uint32_t> pixels;
  if (!image)
    return pixels;
  pixels.reserve(static_cast<std::size_t>(r.w) * r.h);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x)
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
  XDestroyImage(image);
  return pixels;
}

// The bounding box of the pixels that differ between two grabs of `r`.
std::optional<Rect> changed(const std::vector<std::uint32_t>& a,
                            const std::vector<std::uint32_t>& b, const Rect& r) {
  int x0 = r.w, y0 = r.h, x1 = -1, y1 = -1;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x)
      if (a[static_cast<std::size_t>(y) * r.w + x] != b[static_cast<std::size_t>(y) * r.w + x]) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0)
    return std::nullopt;
  return Rect{r.x + x0, r.y + y0, x1 - x0 + 1, y1 - y0 + 1};
}

void tap(Display* display, FakeKey key, unsigned code) {
  key(display, code, True, CurrentTime);
  key(display, code, False, CurrentTime);
  XFlush(display);
}

// Waits until `r` differs from `before` (or equals it, with `until_equal`); the time it took.
std::optional<double> wait_for(Display* display, Window window, const Rect& r,
                               const std::vector<std::uint32_t>& before, bool until_equal,
                               Clock::time_point start, std::chrono::milliseconds limit) {
  while (Clock::now() - start < limit) {
    const bool same = grab(display, window, r) == before;
    if (same == until_equal)
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  return std::nullopt;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t at =
      std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

int keys(Window window, int count) {
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 2;
  const FakeKey key = fake_key();
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  const Rect whole{0, 0, attributes.width, attributes.height};
  const unsigned x_key = XKeysymToKeycode(display, XK_x);
  const unsigned back = XKeysymToKeycode(display, XK_BackSpace);

  // Where the glyph lands: the difference a typed key makes to the whole window.
  const auto before = grab(display, window, whole);
  tap(display, key, x_key);
  std::this_thread::sleep_for(500ms);
  const auto after = grab(display, window, whole);
  tap(display, key, back);
  std::this_thread::sleep_for(500ms);
  const std::optional<Rect> cell = changed(before, after, whole);
  if (!cell) {
    std::fprintf(stderr, "a typed key changed nothing in the window\n");
    return 1;
  }
  std::fprintf(stderr, "glyph region %dx%d at %d,%d\n", cell->w, cell->h, cell->x, cell->y);

  std::vector<double> times;
  int lost = 0;
  for (int i = 0; i < count; ++i) {
    const auto empty = grab(display, window, *cell);
    const Clock::time_point start = Clock::now();
    key(display, x_key, True, CurrentTime);
    XFlush(display);
    const std::optional<double> shown = wait_for(display, window, *cell, empty, false, start, 1s);
    key(display, x_key, False, CurrentTime);
    XFlush(display);
    if (shown)
      times.push_back(*shown);
    else
      ++lost;
    tap(display, key, back);
    wait_for(display, window, *cell, empty, true, Clock::now(), 1s);
    // Off any frame or blink rhythm of the program under test.
    std::this_thread::sleep_for(std::chrono::microseconds(15'000 + (std::rand() % 10'000)));
  }
  if (times.empty())
    return 1;
  std::printf(
      "samples %zu lost %d median %.2f ms p90 %.2f ms p99 %.2f ms min %.2f ms max %.2f ms\n",
      times.size(), lost, percentile(times, 0.5), percentile(times, 0.9), percentile(times, 0.99),
      percentile(times, 0), percentile(times, 1));
  XCloseDisplay(display);
  return 0;
}

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:"))
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Until the top 48 rows of `window` hold two colours, at most 20 s; ms since `began`.
std::optional<double> first_painted(Display* display, Window window, Clock::time_point began) {
  // A window not yet viewable answers XGetImage with an error: that is only "not yet".
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<double> painted;
  while (!painted && Clock::now() - began < 20s) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      const unsigned height = static_cast<unsigned>(std::min(attributes.height, 48));
      if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                    height, AllPlanes, ZPixmap)) {
        const unsigned long first = XGetPixel(image, 0, 0);
        for (int y = 0; y < image->height && !painted; ++y)
          for (int x = 0; x < image->width; ++x)
            if (XGetPixel(image, x, y) != first) {
              painted = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
              break;
            }
        XDestroyImage(image);
      }
    }
    if (!painted)
      std::this_thread::sleep_for(200us);
  }
  XSetErrorHandler(nullptr);
  return painted;
}

int start(int settle_ms, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return 2;
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  const Clock::time_point began = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // Not the caller's output: a script reading it would wait for the program to end.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  // The first top-level window mapped after the exec; with a reparenting window manager that is
  // its frame, mapped right after the client asked for it.
  std::optional<double> mapped;
  Window window = 0;
  while (!mapped && Clock::now() - began < 20s) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect) {
        mapped = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        window = event.xmap.window;
        break;
      }
    }
    if (!mapped)
      std::this_thread::sleep_for(100us);
  }
  if (!mapped) {
    std::fprintf(stderr, "no window was mapped\n");
    kill(child, SIGTERM);
    return 1;
  }
  // Painted: the top of the window (a title bar, a prompt) shows more than one colour. Without a
  // window manager the mapped window is the program's own.
  const std::optional<double> painted = first_painted(display, window, began);
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  std::printf("pid %d first window %.1f ms painted %.1f ms rss %.1f MB after %d ms\n", child,
              *mapped, painted.value_or(-1), static_cast<double>(rss_kb(child)) / 1024.0,
              settle_ms);
  std::fflush(stdout);
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "keys") == 0)
    return keys(static_cast<Window>(std::strtoul(argv[2], nullptr, 0)), std::atoi(argv[3]));
  if (argc >= 4 && std::strcmp(argv[1], "start") == 0)
    return start(std::atoi(argv[2]), argv + 3);
  std::fprintf(
      stderr,
      "usage: latency_probe keys WINDOW COUNT | latency_probe start SETTLE_MS PROGRAM...\n");
  return 2;
}
