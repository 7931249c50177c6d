/*
 * Turns a picture into the frames the view draws, in two chained jobs. A load produces the source
 * picture, and its completion starts a render that fills the frames and brightness. Loads may
 * overlap and are told apart by a generation number, while renders run one at a time and repeat
 * when their input has changed. The free functions work on a settings copy and leave saving to the
 * caller.
 */
#include "ui/background/backdrop.h"

#include <fmt/format.h>
#include <QPointer>
#include <QScreen>

#include "base/paths.h"
#include "ui/background/decode.h"
#include "ui/background/job.h"

namespace quorvel::background {

Backdrop::Backdrop(Host& host, float display_extent, QObject* parent)
    : QObject(parent), host_(host), display_extent_(display_extent) {}

bool Backdrop::shown() const {
  return host_.background_settings().enabled && full_.has_value();
}

void Backdrop::load_backdrop(std::optional<Import> import) {
  struct Loaded {
    Result<QImage> picture;
    std::optional<std::filesystem::path> imported_to;
  };
  std::optional<std::filesystem::path> image = host_.background_settings().image;
  std::optional<std::filesystem::path> target;
  if (import) {
    // Resolved before the generation is bumped, so a failure here leaves a load already running
    // valid.
    auto folder = host_.data_folder();
    if (!folder) {
      // Reported the way the job reports its own failures.
      notice_ = fmt::format("Could not use that image. {}", folder.error().text());
      host_.redraw();
      return;
    }
    target = *folder / "background.png";
  }
  // Recomputed on each call, so a load that does start also clears the wait and sync() does not
  // start it again on the next frame.
  deferred_ = !import && !image && !host_.background_settings().enabled;
  if (deferred_)
    return;
  const std::uint64_t generation = ++load_generation_;
  load_running_ = true;
  run_job(
      this,
      [import, image, target]() -> Loaded {
        if (import)
          return {background::import(import->source, *target, import->bound), target};
        if (image)
          return {load(*image), std::nullopt};
        return {midnight_forest_dawn(), std::nullopt};
      },
      [this, generation](Loaded loaded) {
        // load_running_ stays set here because it now belongs to the newer load.
        if (generation != load_generation_)
          return;  // superseded by a newer load
        load_running_ = false;
        if (loaded.picture) {
          notice_.reset();
          source_ = std::make_shared<const QImage>(std::move(*loaded.picture));
          if (loaded.imported_to) {
            Settings& settings = host_.background_settings();
            settings.image = *loaded.imported_to;
            settings.enabled = true;
            host_.save_preferences();
          }
          // If a render is running this returns at once; that render then finds source_ changed
          // and starts over.
          render_backdrop();
        } else if (loaded.imported_to) {
          // A failed import keeps the current picture and frames, unlike a failed load below,
          // which clears them.
          notice_ = fmt::format("Could not use that image. {}", loaded.picture.error().text());
        } else {
          source_.reset();
          full_.reset();
          glass_.reset();
          notice_ = fmt::format(
              "Could not load the background image. Choose another image or remove it. {}",
              loaded.picture.error().text());
        }
        host_.redraw();
      });
}

void Backdrop::sync() {
  if (deferred_ && host_.background_settings().enabled)
    load_backdrop();
}

void Backdrop::render_backdrop() {
  if (render_running_ || !source_)
    return;
  const std::uint8_t blur = effective_blur(host_.background_settings());
  std::shared_ptr<const QImage> picture = source_;
  render_running_ = true;
  const float extent = display_extent_;
  run_job(
      this,
      [picture, blur, extent] { return wallpaper(*picture, static_cast<float>(blur), extent); },
      [this, picture, blur](Frames frames) {
        render_running_ = false;
        ++renders_finished_;
        // Pictures compare by pointer, so a reload of the same file counts as new. Blur compares
        // after the cap: going from 30 to 40 gives 24 both times, and the frames are kept.
        if (picture == source_ && blur == effective_blur(host_.background_settings())) {
          brightness_ = frames.brightness;
          full_ = std::move(frames.full);
          glass_ = std::move(frames.glass);
          host_.redraw();
        } else {
          // Needs render_running_ cleared above to get past the guard; does nothing if a failed
          // load has reset source_.
          render_backdrop();
        }
      });
}

Settings toggle_wallpaper(Settings settings) {
  settings.enabled = !settings.enabled;
  return settings;
}

Removal remove_image(Settings settings, const std::filesystem::path& data_folder) {
  Removal out{settings, false, std::nullopt};
  if (!settings.image)
    return out;
  std::filesystem::path file = *settings.image;
  out.settings.image.reset();
  out.removed = true;
  // The setting is only a path: never delete a file of the user's outside our own folder.
  if (data_folder.empty() || !is_within(file, data_folder))
    return out;
  std::error_code error;
  std::filesystem::remove(file, error);
  // The image is already forgotten at this point, so a failed deletion only adds a notice and
  // removed stays true.
  if (error && error != std::errc::no_such_file_or_directory)
    out.notice = Error::from_code(error, fmt::format("Could not delete {}", file.string())).text();
  return out;
}

int image_bound(const QScreen* screen) {
  if (!screen)
    return 3840;
  QSize size = screen->size();
  double longer = std::max(size.width(), size.height()) * screen->devicePixelRatio();
  // The product is truncated, then capped: 1920x1080 at ratio 1.25 gives 2400, and 2560x1440 at
  // ratio 2 gives 5120, cut to 3840.
  return std::min(static_cast<int>(longer), 3840);
}

std::string pick_failed_notice(const Error& error) {
  return error.context("Could not open the image").text();
}

}  // namespace quorvel::background
