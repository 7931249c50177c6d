/*
 * Reads monitors, client windows and pixels from an X server, and turns pixels into scaled images
 * and JPEG files. X11::open makes the connection that screens, windows and both grab methods
 * share, while scaled and write_jpeg work on plain images and need none. Because X errors are
 * ignored for the whole process, the reads go by return values: a window that vanishes midway is
 * skipped, has empty properties or gives no image.
 */
#include "x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace quorvel::meeting_helper {
namespace {

Display* dpy(void* display) {
  return static_cast<Display*>(display);
}

// A window that goes away while it is read must not end the process, which Xlib's default
// handler would.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // The length counts 32-bit units, so at most 65,536 items are read. A property of another type
  // comes back with a count of 0, which gives an empty list.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False,
                         type, &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib returns format 32 items as C longs, which are 64 bits wide on most 64-bit Unix systems;
    // reading them as 32-bit integers would split each in two.
    const auto* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return values;
}

std::string text_property(Display* display, Window window) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1 << 16,
                         False, XInternAtom(display, "UTF8_STRING", False), &actual, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  // Windows without a UTF-8 _NET_WM_NAME fall back to the older WM_NAME, whose bytes are taken
  // unconverted.
  if (text.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
      text = name;
      XFree(name);
    }
  }
  return text;
}

// Copies a rectangle of a window or of the root into packed RGB. Gives nothing for an empty size
// or when XGetImage fails, as it does for a rectangle that reaches outside the screen.
std::optional<Image> image_of(Display* display, Drawable drawable, int x, int y, int width,
                              int height) {
  if (width <= 0 || height <= 0) {
    return std::nullopt;
  }
  XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    return std::nullopt;
  }
  Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  // Counts the zero bits below a channel's mask: 0xFF0000 gives 16 and 0xFF gives 0. The test for
  // a zero mask keeps the loop from running forever.
  const auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift(image->red_mask), gs = shift(image->green_mask),
            bs = shift(image->blue_mask);
  // The common layout is read a whole pixel at a time, which avoids an XGetPixel call for each
  // one. 0x336699 becomes the bytes 0x33, 0x66, 0x99.
  const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                    image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  for (int row = 0; row < height; ++row) {
    std::uint8_t* to = out.rgb.data() + std::size_t(row) * width * 3;
    if (fast) {
      // Rows are found by bytes_per_line, since the server may pad them beyond the pixels they
      // hold.
      const auto* from = reinterpret_cast<const std::uint32_t*>(
          image->data + std::size_t(row) * image->bytes_per_line);
      for (int col = 0; col < width; ++col) {
        const std::uint32_t p = from[col];
        to[3 * col] = std::uint8_t(p >> 16);
        to[3 * col + 1] = std::uint8_t(p >> 8);
        to[3 * col + 2] = std::uint8_t(p);
      }
      continue;
    }
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      to[3 * col] = std::uint8_t((p & image->red_mask) >> rs);
      to[3 * col + 1] = std::uint8_t((p & image->green_mask) >> gs);
      to[3 * col + 2] = std::uint8_t((p & image->blue_mask) >> bs);
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace

std::expected<X11, std::string> X11::open() {
  static std::once_flag once;
  // XInitThreads has to come before other Xlib calls, so it runs ahead of the first XOpenDisplay.
  // The error handler is process-wide and needs setting only once.
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ignore_errors);
  });
  // Read for the error message only; XOpenDisplay looks up DISPLAY itself when given null.
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return std::unexpected(name == nullptr || *name == '\0'
                               ? std::string("DISPLAY isn't set")
                               : "the X display " + std::string(name) + " can't be opened");
  }
  return X11(display);
}

// The source is left with null, so its destructor closes nothing and the connection is closed
// once.
X11::X11(X11&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

X11::~X11() {
  if (display_ != nullptr) {
    XCloseDisplay(dpy(display_));
  }
}

std::vector<ScreenArea> X11::screens() {
  Display* display = dpy(display_);
  int count = 0;
  // True asks for active monitors only. Positions are in root window coordinates, which grab
  // passes straight back to the root.
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  std::vector<ScreenArea> areas;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    char* name = XGetAtomName(display, m.name);
    areas.push_back({static_cast<std::uint32_t>(m.name), name ? name : "", m.primary != 0, m.x, m.y,
                     m.width, m.height});
    if (name != nullptr) {
      XFree(name);
    }
  }
  if (monitors != nullptr) {
    XRRFreeMonitors(monitors);
  }
  return areas;
}

std::vector<ClientWindow> X11::windows() {
  Display* display = dpy(display_);
  const Window root = DefaultRootWindow(display);
  auto stacking = cardinals(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // Without a stacking order, the plain client list is used. It starts with the oldest window, so
  // the reversed walk below then gives the newest first.
  if (stacking.empty()) {
    stacking = cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  }
  const Atom normal_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  std::vector<ClientWindow> windows;
  // The stacking list runs bottom to top.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const Window w = *it;
    XWindowAttributes attributes{};
    // The window may have closed since the list was read.
    if (!XGetWindowAttributes(display, w, &attributes)) {
      continue;
    }
    ClientWindow window{static_cast<std::uint32_t>(w), "", text_property(display, w),
                        attributes.width, attributes.height};
    // Xlib allocates both strings for the caller, so the name is freed as well although only the
    // class is kept.
    XClassHint hint{};
    if (XGetClassHint(display, w, &hint)) {
      window.app = hint.res_class ? hint.res_class : "";
      if (hint.res_name)
        XFree(hint.res_name);
      if (hint.res_class)
        XFree(hint.res_class);
    }
    if (auto pid = cardinals(display, w, "_NET_WM_PID", XA_CARDINAL); !pid.empty()) {
      window.pid = static_cast<pid_t>(pid[0]);
    }
    // A window without this property stays normal, the field's default; one that lists several
    // types needs the normal type just once.
    if (auto types = cardinals(display, w, "_NET_WM_WINDOW_TYPE", XA_ATOM); !types.empty()) {
      window.normal = std::ranges::find(types, normal_type) != types.end();
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<Image> X11::grab(const ScreenArea& area) {
  Display* display = dpy(display_);
  return image_of(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height);
}

std::optional<Image> X11::grab(std::uint32_t window) {
  Display* display = dpy(display_);
  XWindowAttributes attributes{};
  // XGetImage fails on a window that isn't viewable, so minimized and unmapped ones are turned
  // away first.
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  return image_of(display, window, 0, 0, attributes.width, attributes.height);
}

// Averages, for each target pixel, the box of source pixels it covers. Neighbouring boxes share
// their bound, so nothing is skipped or counted twice when shrinking: 5 columns scaled to 2 are
// split into 0-1 and 2-4.
Image scaled(const Image& image, int width, int height) {
  Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    // The product is taken in 64 bits because a row times the image height could overflow an int.
    const int y0 = int(std::int64_t(y) * image.height / height);
    // Keeps at least one row in the box, so n below is never 0. Scaling 2 rows to 4 reads rows 0,
    // 0, 1, 1.
    const int y1 = std::max(y0 + 1, int(std::int64_t(y + 1) * image.height / height));
    for (int x = 0; x < width; ++x) {
      const int x0 = int(std::int64_t(x) * image.width / width);
      const int x1 = std::max(x0 + 1, int(std::int64_t(x + 1) * image.width / width));
      unsigned sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = image.rgb.data() + (std::size_t(sy) * image.width + x0) * 3;
        for (int sx = x0; sx < x1; ++sx, row += 3) {
          sum[0] += row[0];
          sum[1] += row[1];
          sum[2] += row[2];
        }
      }
      const unsigned n = unsigned((y1 - y0) * (x1 - x0));
      std::uint8_t* to = out.rgb.data() + (std::size_t(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        // Adding half of n rounds to nearest: a sum of 7 over 4 pixels gives 2, where plain
        // division gives 1.
        to[c] = std::uint8_t((sum[c] + n / 2) / n);
      }
    }
  }
  return out;
}

namespace {

// libjpeg's own handler ends the process; a full disk must only fail the one screenshot.
struct JpegErrors {
  // Has to stay the first member, since jpeg_failed casts libjpeg's pointer to it back to the
  // whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

// libjpeg requires that error_exit doesn't return, so this jumps back to the setjmp in write_jpeg.
[[noreturn]] void jpeg_failed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1);
}

}  // namespace

// Once fdopen succeeds the stream owns the descriptor, and it is closed on success and failure
// alike. If fdopen fails, the descriptor stays open and remains the caller's.
bool write_jpeg(const Image& image, int descriptor) {
  FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    return false;
  }
  jpeg_compress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  // Set before jpeg_create_compress, which can already report an error. info starts zeroed, so
  // destroying it works even if creation got nowhere.
  if (setjmp(errors.back)) {
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg's interface takes a non-const row but only reads it here. Each write advances
    // next_scanline, which ends the loop.
    JSAMPROW row =
        const_cast<JSAMPROW>(image.rgb.data() + std::size_t(info.next_scanline) * image.width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Read before fclose, after which the stream can't be used. fclose flushes the last bytes, so a
  // full disk may show only in its result; it stands first in the return so that the file is
  // closed either way.
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace quorvel::meeting_helper
