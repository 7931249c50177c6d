// A plain X client for the capture tests: one window of the given size, colour and title, its
// XID on standard output once it is mapped; it lives until it is ended. A fifth argument is the
// process id the window claims to belong to.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 5) {
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const unsigned long colour = std::strtoul(argv[3], nullptr, 16);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return 1;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 50,
                                            unsigned(width), unsigned(height), 0, 0, colour);
  XStoreName(display, window, argv[4]);
  XClassHint hint{const_cast<char*>("testclient"), const_cast<char*>("TestClient")};
  XSetClassHint(display, window, &hint);
  XSizeHints size{};
  size.flags = PMinSize | PMaxSize;
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  XSetWMNormalHints(display, window, &size);
  const unsigned long pid =
      argc > 5 ? std::strtoul(argv[5], nullptr, 10) : static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(display, window, ExposureMask | StructureNotifyMask);
  XMapWindow(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      std::printf("%lu\n", window);
      std::fflush(stdout);
    }
  }
}
