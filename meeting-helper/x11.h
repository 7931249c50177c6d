#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::meeting_helper {

// A RandR monitor; its id is the atom of its name.
struct ScreenArea {
  std::uint32_t id = 0;
  std::string name;
  bool main = false;
  int x = 0, y = 0, width = 0, height = 0;
};

// An EWMH client window.
struct ClientWindow {
  std::uint32_t id = 0;
  std::string app;
  std::string title;
  int width = 0, height = 0;
  pid_t pid = 0;
  bool normal = true;
};

// 8-bit RGB, rows top to bottom.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// One connection to the X server of DISPLAY, for one thread at a time.
class X11 final {
 public:
  // Fails with the reason the display can't be opened.
  static std::expected<X11, std::string> open();
  X11(X11&& other) noexcept;
  X11& operator=(X11&&) = delete;
  ~X11();

  std::vector<ScreenArea> screens();
  // Every client window (on screen or not), front-most first.
  std::vector<ClientWindow> windows();
  std::optional<Image> grab(const ScreenArea& area);
  std::optional<Image> grab(std::uint32_t window);

 private:
  explicit X11(void* display) : display_(display) {}
  void* display_;
};

// An area-average scale; upscaling repeats pixels.
Image scaled(const Image& image, int width, int height);

// Writes a JPEG of quality 75 to an open descriptor; false when it could not be written.
bool write_jpeg(const Image& image, int descriptor);

}  // namespace quorvel::meeting_helper
