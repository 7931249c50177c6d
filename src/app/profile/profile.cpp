/*
 * Takes the user through editing a profile: pick a photo, cut it to a square, type a name, save.
 * Decoding, cropping and saving run as background jobs whose results come back through
 * photo_loaded, cropped and saved_profile. Those handlers compare a serial with the open editor's,
 * so a result meant for an earlier opening is dropped. While the photo picker or a job is pending,
 * the busy flag turns away picking, cropping, saving and close_profile. The methods change the
 * editor's state and notify the shell, while sync_dialog and sync_forms bring the widgets and the
 * keyboard focus in line with that state.
 */
#include "app/profile/profile.h"

#include <utility>

#include <fmt/format.h>
#include <QDir>
#include <QTemporaryFile>

#include "app/dialogs.h"
#include "app/profile/form.h"
#include "app/profile/neighbours.h"
#include "app/shell.h"
#include "base/utf8.h"
#include "preferences/preferences.h"
#include "ui/background/decode.h"
#include "ui/background/job.h"
#include "ui/glass/glass.h"
#include "ui/widgets/color.h"

namespace quorvel::app::profile {

namespace {

constexpr int kPreviewPixels = 1024;
constexpr std::size_t kMaxName = 80;

// Fits background::import to the callback that Profile::save takes: the decoded image is dropped
// and just success or the error is passed on.
Result<> import_photo(const std::filesystem::path& source, const std::filesystem::path& target,
                      int bound) {
  Result<QImage> imported = background::import(source, target, bound);
  if (!imported)
    return std::unexpected(imported.error());
  return {};
}

}  // namespace

Result<std::pair<std::shared_ptr<QTemporaryFile>, QImage>> write_crop(
    const crop::CropRegion& region, const QImage& image) {
  const crop::Rgba pixels = region.pixels(crop::RgbaView{
      image.constBits(), static_cast<std::uint32_t>(image.width()),
      static_cast<std::uint32_t>(image.height()), static_cast<std::size_t>(image.bytesPerLine())});
  // This QImage constructor borrows the buffer of `pixels`, which dies at the end of the function,
  // so copy() is needed to give the result its own memory. Rows are tightly packed at four bytes a
  // pixel: a width of 256 gives a stride of 1024.
  QImage result =
      QImage(pixels.pixels.data(), static_cast<int>(pixels.width), static_cast<int>(pixels.height),
             static_cast<int>(pixels.width) * 4, QImage::Format_RGBA8888)
          .copy();
  auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() +
                                               QStringLiteral("/quorvel-avatar-XXXXXX.png"));
  if (!file->open())
    return std::unexpected(Error(file->errorString().toStdString()));
  // The flush pushes buffered bytes out while an error can still be reported; otherwise a full
  // disk might go unnoticed until the close.
  if (!result.save(file.get(), "PNG") || !file->flush())
    return std::unexpected(
        Error(fmt::format("Could not write {}: {}", file->fileName().toStdString(),
                          file->errorString().toStdString())));
  // Closing keeps the file on disk, since QTemporaryFile removes it when the object is destroyed.
  // The save later reads it by its path.
  file->close();
  return std::pair{std::move(file), std::move(result)};
}

Profiles::Profiles(Shell& shell, Neighbours& neighbours)
    : shell_(shell), neighbours_(neighbours), alive_(std::make_unique<QObject>()) {}

Profiles::~Profiles() = default;

bool Profiles::run_command(const Command& command) {
  using K = Command::Kind;
  switch (command.kind()) {
    case K::ChooseAvatar:
      choose_avatar();
      return true;
    // The action number is cast unchecked; a value outside CropAction matches no case in
    // avatar_crop_action, which then just notifies.
    case K::AvatarCrop: {
      const auto& c = std::get<Command::AvatarCrop>(command.value);
      avatar_crop_action(static_cast<CropAction>(c.action), c.value);
      return true;
    }
    case K::SaveProfile:
      save_profile();
      return true;
    case K::CloseProfile:
      close_profile();
      return true;
    default:
      return false;
  }
}

void Profiles::take_profile(quorvel::profile::Profile profile) {
  profile_ = std::move(profile);
  // A stored profile always has a name.
  saved_ = !profile_.name.empty();
}

// Opening twice keeps the current editor, with its typed text and crop, and just asks for the name
// field's focus again. A new editor starts from the stored photo's path, so changing the name
// alone saves the same photo.
void Profiles::open_profile() {
  neighbours_.close_search();
  if (editor_) {
    focus_name();
    return;
  }
  ProfileEditor& editor = editor_.emplace();
  editor.name = profile_.name;
  editor.photo = profile_.image;
  editor.preview = avatar_;
  editor.embedded = neighbours_.settings_tab_active();
  // A fresh serial for this opening makes the results of jobs started under an earlier one
  // recognisably stale.
  editor.serial = ++openings_;
  focus_name();
  shell_.notify();
}

void Profiles::open_in_guide() {
  open_profile();
  // The dereference holds because open_profile returns with an editor in either of its branches.
  editor_->in_guide = true;
}

void Profiles::close_profile() {
  if (!editor_)
    return;
  // Closing goes back one level at a time: with a crop open, the first call returns to the form
  // and the next one closes the editor.
  if (editor_->crop) {
    avatar_crop_action(CropAction::Cancel, 0);
    return;
  }
  // The first profile cannot be dismissed.
  if (!saved_ || editor_->busy)
    return;
  editor_.reset();
  shell_.focus_active();
  shell_.notify();
}

void Profiles::choose_avatar() {
  if (!editor_ || editor_->busy)
    return;
  // Set before the picker opens, so a second request cannot start another one. It stays set
  // through the decoding until photo_loaded clears it.
  editor_->busy = true;
  shell_.notify();
  QPointer<QObject> alive(alive_.get());
  const std::uint64_t serial = editor_->serial;
  shell_.dialogs().pictures->ask(
      shell_.window(), QStringLiteral("Choose your photo"),
      [this, alive, serial](PictureAnswer answer) {
        // `alive` is tested first because reading editor_ already touches this object, which may
        // be gone by the time the picker answers.
        if (!alive || !editor_ || editor_->serial != serial)
          return;
        // An empty answer just clears busy, while a failed one also leaves a message in the form.
        if (!answer || !*answer) {
          editor_->busy = false;
          if (!answer)
            editor_->error = "Could not use that photo: " + answer.error().text();
          shell_.notify();
          return;
        }
        background::run_job(
            alive_.get(),
            [path = **answer]() -> Result<std::pair<QImage, QImage>> {
              Result<QImage> image = background::load(path);
              if (!image)
                return std::unexpected(image.error());
              // Stretched to a fixed square whatever the photo's shape: 4000 × 3000 also becomes
              // 1024 × 1024. The view has to restore the proportions when drawing.
              QImage preview = image->scaled(kPreviewPixels, kPreviewPixels, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
              return std::pair{std::move(*image), std::move(preview)};
            },
            [this, serial](Result<std::pair<QImage, QImage>> loaded) {
              photo_loaded(serial, std::move(loaded));
            });
      });
}

void Profiles::photo_loaded(std::uint64_t serial, Result<std::pair<QImage, QImage>> loaded) {
  if (!editor_ || editor_->serial != serial)
    return;
  ProfileEditor& editor = *editor_;
  editor.busy = false;
  if (!loaded) {
    editor.error = "Could not use that photo: " + loaded.error().text();
  } else {
    const QImage& image = loaded->first;
    // Replaces a crop that is already open; a failed load leaves that crop as it was.
    PhotoCrop& crop = editor.crop.emplace();
    // Must run before the move below, because `image` refers to loaded->first and would then have
    // lost its size.
    crop.region = crop::CropRegion::start(static_cast<std::uint32_t>(image.width()),
                                          static_cast<std::uint32_t>(image.height()));
    crop.image = std::make_shared<const QImage>(std::move(loaded->first));
    crop.preview = std::move(loaded->second);
    editor.error.reset();
    focus_wanted_ = Focus::Crop;
  }
  shell_.notify();
}

void Profiles::avatar_crop_action(CropAction action, float delta) {
  if (!editor_ || editor_->busy || !editor_->crop)
    return;
  ProfileEditor& editor = *editor_;
  PhotoCrop& crop = *editor.crop;
  switch (action) {
    case CropAction::Zoom:
      crop.region.zoom_by(delta);
      break;
    case CropAction::Reset:
      // The region carries the photo's size itself, so the starting cut can be rebuilt without the
      // image.
      crop.region = crop::CropRegion::start(crop.region.width, crop.region.height);
      break;
    case CropAction::Cancel:
      editor.crop.reset();
      editor.error.reset();
      focus_name();
      break;
    case CropAction::Apply: {
      editor.busy = true;
      editor.error.reset();
      const std::uint64_t serial = editor.serial;
      // The job takes a copy of the region and a share of the image, so the pixels outlive the
      // editor if it is dropped meanwhile. The busy flag holds until cropped() clears it.
      background::run_job(
          alive_.get(),
          [region = crop.region, image = crop.image] { return write_crop(region, *image); },
          [this, serial](Result<std::pair<std::shared_ptr<QTemporaryFile>, QImage>> result) {
            cropped(serial, std::move(result));
          });
      break;
    }
  }
  shell_.notify();
}

void Profiles::cropped(std::uint64_t serial,
                       Result<std::pair<std::shared_ptr<QTemporaryFile>, QImage>> result) {
  // A result for an editor that has gone takes its file with it.
  if (!editor_ || editor_->serial != serial)
    return;
  ProfileEditor& editor = *editor_;
  editor.busy = false;
  // A failure leaves the crop open with its region, so Apply can be tried again.
  if (!result) {
    editor.error = "Could not crop your photo: " + result.error().text();
  } else {
    editor.photo = std::filesystem::path(result->first->fileName().toStdString());
    // The handle must stay with the editor, because `photo` is just a path and the file vanishes
    // with its last handle. Assigning it releases the editor's hold on the previous crop's file.
    editor.cropped = std::move(result->first);
    editor.preview = std::move(result->second);
    editor.crop.reset();
    focus_name();
  }
  shell_.notify();
}

void Profiles::save_profile() {
  if (!editor_ || editor_->busy || editor_->crop)
    return;
  ProfileEditor& editor = *editor_;
  // Limits apply to the trimmed name, which is also what gets stored: "  Ann  " counts as 3, and a
  // name of spaces alone is refused as empty.
  const std::string name(utf8::trim(editor.name));
  if (name.empty() || utf8::length(name) > kMaxName) {
    editor.error = "Enter a name between 1 and 80 characters.";
    shell_.notify();
    return;
  }
  // The settings go first, so that a later start resumes the first-run guide.
  if (!saved_) {
    // Returning here, before busy is set, leaves the form usable for another try.
    if (Result<> stored = shell_.preferences().save(); !stored) {
      editor.error = fmt::format("Could not save setup: {}. Try again.", stored.error().text());
      shell_.notify();
      return;
    }
  }
  editor.busy = true;
  const std::uint64_t serial = editor.serial;
  background::run_job(
      alive_.get(),
      // The crop's file is held until the save has read it.
      [name, photo = editor.photo, keep = editor.cropped] {
        return quorvel::profile::Profile::save(name, photo, import_photo);
      },
      [this, serial](Result<quorvel::profile::Profile> stored) {
        saved_profile(serial, std::move(stored));
      });
  shell_.notify();
}

void Profiles::saved_profile(std::uint64_t serial, Result<quorvel::profile::Profile> stored) {
  if (!editor_ || editor_->serial != serial)
    return;
  // The editor stays open with its name and photo, so the user can save again without redoing
  // them.
  if (!stored) {
    editor_->busy = false;
    editor_->error = "Could not save your profile: " + stored.error().text();
    shell_.notify();
    return;
  }
  profile_ = std::move(*stored);
  // Taken out before the reset destroys the editor. It becomes the avatar without decoding the
  // stored file again, unless the stored profile has no image.
  std::optional<QImage> preview = std::move(editor_->preview);
  editor_.reset();
  avatar_ = profile_.image ? std::move(preview) : std::nullopt;
  photo_error_.reset();
  if (!saved_) {
    saved_ = true;
    neighbours_.first_profile_saved();
    shell_.focus_active();
  } else if (neighbours_.settings_profile_shown()) {
    // The settings page shows the form permanently, so it needs a new editor at once. This works
    // because editor_ was reset above, and the new editor picks up the profile_ and avatar_ just
    // assigned.
    open_profile();
  } else {
    shell_.focus_active();
  }
  shell_.notify();
}

void Profiles::load_avatar() {
  if (!profile_.image)
    return;
  // No serial is needed here: the result belongs to the stored photo, not to an opening of the
  // editor.
  background::run_job(
      alive_.get(), [path = *profile_.image] { return background::load(path); },
      [this](Result<QImage> image) {
        if (image) {
          avatar_ = std::move(*image);
          photo_error_.reset();
        } else {
          photo_error_ = "Could not load your photo: " + image.error().text();
          shell_.set_notice(*photo_error_);
        }
        shell_.notify();
      });
}

bool Profiles::move_crop(QPointF window_position, bool left_pressed) {
  if (!editor_ || editor_->busy || !editor_->crop)
    return false;
  PhotoCrop& crop = *editor_->crop;
  // Taking the last position out ends the drag unless this move renews it. After a press at (100,
  // 50), a move to (104, 47) shifts the photo by (4, -3) and stores the new point; a move without
  // the button leaves the drag empty.
  const std::optional<QPointF> last = std::exchange(crop.drag, std::nullopt);
  if (!last || !left_pressed)
    return false;
  const QPointF moved = window_position - *last;
  crop.region.move_photo(static_cast<float>(moved.x()), static_cast<float>(moved.y()));
  crop.drag = window_position;
  shell_.notify();
  return true;
}

void Profiles::press_crop(QPointF window_position) {
  if (!editor_ || editor_->busy || !editor_->crop)
    return;
  editor_->crop->drag = window_position;
}

// Returns true when the key moved the photo, by 10 in the same units and directions as a pointer
// drag. Other keys, a busy editor or no open crop give false.
bool Profiles::crop_key(int key) {
  if (!editor_ || editor_->busy || !editor_->crop)
    return false;
  constexpr float kStep = 10;
  crop::CropRegion& region = editor_->crop->region;
  switch (key) {
    case Qt::Key_Left:
      region.move_photo(-kStep, 0);
      break;
    case Qt::Key_Right:
      region.move_photo(kStep, 0);
      break;
    case Qt::Key_Up:
      region.move_photo(0, -kStep);
      break;
    case Qt::Key_Down:
      region.move_photo(0, kStep);
      break;
    default:
      return false;
  }
  shell_.notify();
  return true;
}

Host& Profiles::host() {
  return neighbours_.host();
}

void Profiles::type_name(std::string name) {
  if (editor_)
    editor_->name = std::move(name);
  shell_.notify();
}

void Profiles::set_name_field(QWidget* field) {
  if (editor_)
    editor_->name_field = field;
}

void Profiles::set_crop_focus(QWidget* preview) {
  if (editor_ && editor_->crop)
    editor_->crop->focus = preview;
}

// Just records the wish, as the field may not be built yet; sync_forms carries it out.
void Profiles::focus_name() {
  focus_wanted_ = Focus::Name;
}

QWidget* Profiles::focus_target() const {
  if (!editor_)
    return nullptr;
  if (editor_->crop && editor_->crop->focus)
    return editor_->crop->focus;
  return editor_->name_field;
}

}  // namespace quorvel::app::profile

namespace quorvel::app::profile {

QWidget* Profiles::profile_form(QWidget* parent, bool closable) {
  auto* form = new ProfileForm(*this, closable, parent);
  // The list holds weak pointers, so a form may be deleted elsewhere; sync_forms drops its entry
  // on the next pass.
  forms_.emplace_back(form);
  return form;
}

void Profiles::sync_dialog(QWidget* layer, const theme::Palette& palette) {
  if (editor_ && !editor_->embedded && layer->isVisible()) {
    // Built on first need, then hidden and shown again, so its form is registered once.
    if (!dialog_) {
      dialog_ = new ProfileDialog(*this, layer);
      forms_.emplace_back(dialog_->form());
    }
    QColor backdrop = widgets::qcolor(palette.shadow);
    backdrop.setAlphaF(0.3f);
    QPalette colours = layer->palette();
    colours.setColor(QPalette::Window, backdrop);
    layer->setPalette(colours);
    layer->setAutoFillBackground(true);
    glass::on_glass(neighbours_.surfaces(palette), dialog_, 8);
    dialog_->show();
  } else if (dialog_) {
    dialog_->hide();
  }
  // Comes after show(), because sync_forms skips forms that are not visible, and before the sizing
  // below, because new content can change the dialog's height.
  sync_forms(palette);
  if (dialog_ && dialog_->isVisible()) {
    dialog_->adjustSize();
    // Centred on the layer: a 420-wide dialog on a 1000-wide layer sits at x = 290. If the dialog
    // is taller than the layer, the top is held at 0 so that the title stays in view.
    dialog_->move((layer->width() - dialog_->width()) / 2,
                  std::max(0, (layer->height() - dialog_->height()) / 2));
  }
}

void Profiles::sync_forms(const theme::Palette& palette) {
  std::erase_if(forms_, [](const QPointer<QWidget>& form) { return !form; });
  // The cast relies on forms_ holding nothing but ProfileForm widgets, so anything added to the
  // list must be one.
  for (const QPointer<QWidget>& form : forms_)
    if (form->isVisibleTo(shell_.window()))
      static_cast<ProfileForm*>(form.data())->sync(palette);
  if (!editor_ || focus_wanted_ == Focus::None)
    return;
  // A wish for the crop falls back to the name field once the crop is gone. If the target is not
  // built or not visible, the wish is kept for a later pass; once met it is cleared, so later
  // passes do not pull the focus back.
  QWidget* target = focus_wanted_ == Focus::Crop && editor_->crop ? editor_->crop->focus.data()
                                                                  : editor_->name_field.data();
  if (target && target->isVisibleTo(shell_.window())) {
    target->setFocus(Qt::OtherFocusReason);
    focus_wanted_ = Focus::None;
  }
}

}  // namespace quorvel::app::profile
