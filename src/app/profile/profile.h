#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include "app/command.h"
#include "base/error.h"
#include "crop/crop_region.h"
#include "profile/profile.h"

class QTemporaryFile;

namespace quorvel::theme {
struct Palette;
}

namespace quorvel::app {
class Host;
class Shell;
}  // namespace quorvel::app

// The user's profile in the window: the stored name and photo, the avatar drawn from it, and the
// editor that changes them with its photo crop. Main thread only.
namespace quorvel::app::profile {

class Neighbours;
class ProfileDialog;

// The cut of `image` (8-bit RGBA) as a 256-pixel PNG in a new temporary file of the system's
// (created exclusively, owner-only, deleted with its last handle), and the picture. Any thread.
Result<std::pair<std::shared_ptr<QTemporaryFile>, QImage>> write_crop(
    const crop::CropRegion& region, const QImage& image);

// The crop view's buttons.
enum class CropAction : std::uint32_t { Zoom = 0, Reset = 1, Apply = 2, Cancel = 3 };

// A chosen photo being cut to a square.
struct PhotoCrop {
  QPointer<QWidget> focus;              // the preview, which takes the arrow keys
  std::shared_ptr<const QImage> image;  // the photo at full size, 8-bit RGBA
  QImage preview;                       // 1024 × 1024, drawn at the photo's proportions
  crop::CropRegion region;
  std::optional<QPointF> drag;  // the pointer at the last drag step, window coordinates
};

// The open profile editor.
struct ProfileEditor {
  std::string name;  // the name field's text
  QPointer<QWidget> name_field;
  std::optional<std::filesystem::path> photo;  // what becomes the avatar on saving
  // The last applied crop's file, deleted with its last handle.
  std::shared_ptr<QTemporaryFile> cropped;
  std::optional<QImage> preview;  // the form's avatar
  std::optional<PhotoCrop> crop;
  std::optional<std::string> error;
  bool busy = false;
  bool embedded = false;     // opened on the Settings tab, which draws the form itself
  bool in_guide = false;     // shown inside the first-run guide's profile step
  std::uint64_t serial = 0;  // which opening of the editor a background job belongs to
};

// What the form's view asks of the editor.
class FormHost {
 public:
  virtual ~FormHost() = default;
  virtual Host& host() = 0;
  virtual const std::optional<ProfileEditor>& editor() const = 0;
  virtual bool saved() const = 0;
  virtual void type_name(std::string name) = 0;
  virtual void set_name_field(QWidget* field) = 0;
  virtual void set_crop_focus(QWidget* preview) = 0;
  // The preview's own input: a press of the left button at a window position, an arrow key.
  virtual void press_crop(QPointF window_position) = 0;
  virtual bool move_crop(QPointF window_position, bool left_pressed) = 0;
  virtual bool crop_key(int key) = 0;
};

class Profiles final : public FormHost {
 public:
  Profiles(Shell& shell, Neighbours& neighbours);
  ~Profiles() override;

  // Runs a command of the profile's own; false when it stopped early.
  bool run_command(const Command& command);

  // The profile read at start, and whether there was a stored one.
  void take_profile(quorvel::profile::Profile profile);
  void open_profile();
  // The editor inside the first-run guide's profile step, never as the dialog.
  void open_in_guide();
  void close_profile();
  // The editor goes without its closing rules: the first-run guide that showed it has ended.
  void drop_editor() { editor_.reset(); }
  void choose_avatar();
  void save_profile();
  // Loads the stored photo in the background; main thread.
  void load_avatar();
  void avatar_crop_action(CropAction action, float delta);
  // A mouse move of the window while a crop drag may run: true when the crop took it.
  bool move_crop(QPointF window_position, bool left_pressed) override;

  // The form (or the crop view while a crop is open), for the guide's step, the dialog and the
  // settings page; it follows the editor until it is deleted.
  QWidget* profile_form(QWidget* parent, bool closable);
  // The modal "profile-dialog" on its layer, while the editor is open and not embedded.
  void sync_dialog(QWidget* layer, const theme::Palette& palette);
  // Brings every open form up to date.
  void sync_forms(const theme::Palette& palette);

  const quorvel::profile::Profile& profile() const { return profile_; }
  const std::optional<QImage>& avatar() const { return avatar_; }
  bool saved() const override { return saved_; }
  const std::optional<ProfileEditor>& editor() const override { return editor_; }
  // The editor shows as the modal dialog: open, neither embedded nor in the guide.
  bool dialog_shown() const { return editor_ && !editor_->embedded && !editor_->in_guide; }
  // The widget that should hold the focus while the editor is open.
  QWidget* focus_target() const;
  // Why the stored photo could not be shown, until a photo is shown.
  const std::optional<std::string>& photo_error() const { return photo_error_; }

  Host& host() override;
  void type_name(std::string name) override;
  void set_name_field(QWidget* field) override;
  void set_crop_focus(QWidget* preview) override;
  void press_crop(QPointF window_position) override;
  bool crop_key(int key) override;

 private:
  void photo_loaded(std::uint64_t serial, Result<std::pair<QImage, QImage>> loaded);
  void cropped(std::uint64_t serial, Result<std::pair<std::shared_ptr<QTemporaryFile>, QImage>>);
  void saved_profile(std::uint64_t serial, Result<quorvel::profile::Profile> stored);
  void focus_name();
  enum class Focus : std::uint8_t { None, Name, Crop };

  Shell& shell_;
  Neighbours& neighbours_;
  // The weak handle of background results.
  std::unique_ptr<QObject> alive_;
  quorvel::profile::Profile profile_;
  std::optional<QImage> avatar_;
  bool saved_ = false;
  std::optional<std::string> photo_error_;
  std::optional<ProfileEditor> editor_;
  // Where the focus goes once the next frame has built it.
  Focus focus_wanted_ = Focus::None;
  std::uint64_t openings_ = 0;
  std::vector<QPointer<QWidget>> forms_;
  ProfileDialog* dialog_ = nullptr;
};

}  // namespace quorvel::app::profile
