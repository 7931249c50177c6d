#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QObject>

#include "base/error.h"
#include "preferences/preferences.h"
#include "ui/background/wallpaper.h"

class QScreen;

namespace quorvel::background {

// The wallpaper part of the settings record.
using Settings = preferences::Background;

// The blur the frames are rendered with.
inline std::uint8_t effective_blur(const Settings& settings) {
  return std::min<std::uint8_t>(settings.blur, 24);
}

// What the backdrop needs of the view that holds it.
class Host {
 public:
  virtual ~Host() = default;
  virtual Settings& background_settings() = 0;
  // Writes the settings record now.
  virtual void save_preferences() = 0;
  virtual void redraw() = 0;
  virtual Result<std::filesystem::path> data_folder() = 0;
};

// A picture to import as the wallpaper, and the bound it is scaled into.
struct Import {
  std::filesystem::path source;
  int bound = 3840;
};

// The wallpaper state of the root view: the picture in use, its two frames and tones, the notice
// for wallpaper problems, and at most one load and one render job. Main thread only.
class Backdrop final : public QObject {
  Q_OBJECT
 public:
  Backdrop(Host& host, float display_extent, QObject* parent = nullptr);

  const std::shared_ptr<const QImage>& source() const { return source_; }
  const std::optional<QImage>& full() const { return full_; }
  const std::optional<QImage>& glass() const { return glass_; }
  Brightness brightness() const { return brightness_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool loading() const { return load_running_; }
  bool rendering() const { return render_running_; }
  // How many renders have finished and been kept or dropped; for tests.
  int renders_finished() const { return renders_finished_; }

  // The wallpaper shows when it is enabled and its full frame exists.
  bool shown() const;

  // Starts loading the stored image, the built-in wallpaper when none is stored, or the import.
  // A load still running is superseded: only the newest completes. The built-in wallpaper waits
  // until the wallpaper is turned on: generated, it holds two 4K pictures.
  void load_backdrop(std::optional<Import> import = std::nullopt);
  // Starts the load that waited, once the wallpaper is on. Called on every frame.
  void sync();
  // Renders the frames of the current picture unless a render runs; a render that finishes for
  // an older picture or blur starts one more with the current ones.
  void render_backdrop();

 private:
  Host& host_;
  float display_extent_;
  std::shared_ptr<const QImage> source_;
  std::optional<QImage> full_;
  std::optional<QImage> glass_;
  Brightness brightness_;
  std::optional<std::string> notice_;
  std::uint64_t load_generation_ = 0;
  bool load_running_ = false;
  bool render_running_ = false;
  bool deferred_ = false;
  int renders_finished_ = 0;
};

// The appearance page's wallpaper commands. Each takes the settings and gives them back changed;
// the caller saves them.

// Turns the wallpaper on or off; the frames stay loaded.
Settings toggle_wallpaper(Settings settings);

struct Removal {
  Settings settings;
  bool removed = false;               // an image was set; load the built-in wallpaper next
  std::optional<std::string> notice;  // for the general notice
};
// Forgets the stored image and deletes its file, but only a file inside `data_folder` (the copy
// that an import wrote there); a file already gone is no failure.
Removal remove_image(Settings settings, const std::filesystem::path& data_folder);

// The import bound for the window's display: its longer side in pixels, at most 3840; 3840 when
// the window has no display.
int image_bound(const QScreen* screen);

// The notice texts for a chosen picture's failures.
std::string pick_failed_notice(const Error& error);

}  // namespace quorvel::background
