/*
 * Shows the profile editor as two views in one widget, the profile form and the photo crop, plus a
 * dialog that frames it. Both views are built once in the constructor; sync then reads the host's
 * editor state, shows the view that fits it and refreshes texts, colours and enabled states. Input
 * flows the other way: typing, drags and crop keys go to the host, and buttons run commands. The
 * edited values live with the host, so sync has to follow a change for the widgets to match it.
 */
#include "app/profile/form.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/profile/profile.h"
#include "app/workspaces/fields.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/label.h"

namespace quorvel::app::profile {

namespace {

constexpr int kFormAvatar = 64;

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

using widgets::text_label;

void set_look(QLabel* label, const theme::Color& color, int px, int weight = QFont::Normal) {
  widgets::set_text_look(label, widgets::qcolor(color), px, weight);
}

// sync passes the same texts again and again; skipping equal ones spares the label a new layout.
void set_text(QLabel* label, const QString& text) {
  if (label->text() != text)
    label->setText(text);
}

widgets::TextButton* text_button(FormHost& host, QWidget* parent, const char* id, const char* label,
                                 Command command) {
  auto* button = new widgets::TextButton(QString::fromLatin1(id), QString::fromUtf8(label), parent);
  button->setObjectName(QString::fromLatin1(id));
  host.host().on_activate(button, std::move(command));
  return button;
}

Command crop_command(CropAction action, float delta = 0) {
  return Command::AvatarCrop{static_cast<std::uint32_t>(action), delta};
}

QString initials_of(const std::string& name) {
  return q(quorvel::profile::Profile{name, std::nullopt}.initials());
}

}  // namespace

// The circular 256-point preview of the crop; presses start a drag, arrows move the photo.
class CropPreview final : public QWidget {
 public:
  CropPreview(FormHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("avatar-crop-preview"));
    setAccessibleName(QStringLiteral("Photo crop. Use arrow keys to move the photo."));
    setFixedSize(static_cast<int>(crop::kPreviewSide), static_cast<int>(crop::kPreviewSide));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
  }

  void set_background(const theme::Color& color) { background_ = widgets::qcolor(color); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const std::optional<ProfileEditor>& editor = host_.editor();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    // Filled before the photo, so it shows through where the photo is transparent, and it is all
    // that is drawn when no crop is open.
    painter.fillPath(circle, background_);
    if (!editor || !editor->crop)
      return;
    const PhotoCrop& crop = *editor->crop;
    // The square fills the preview; the 1024-pixel copy is stretched to the photo's proportions.
    const double s = crop::kPreviewSide / crop.region.side();
    // The offsets are negated because the region's x and y name the photo point that lands in the
    // preview's top-left corner. With a side of 512 the scale is 256 / 512 = 0.5, so x 100, y 40
    // and a region 1024 wide and 768 high give a target at (-50, -20) sized 512 by 384.
    const QRectF target(-crop.region.x * s, -crop.region.y * s, crop.region.width * s,
                        crop.region.height * s);
    painter.setClipPath(circle);
    painter.drawImage(target, crop.preview);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton)
      return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    host_.press_crop(event->globalPosition());
    event->accept();
  }
  // The press grabs the pointer, so its moves and its release come here even outside the window.
  void mouseMoveEvent(QMouseEvent* event) override {
    // Mouse tracking is off, so moves arrive only while some button is held; the flag tells the
    // host whether the left one is among them.
    host_.move_crop(event->globalPosition(), event->buttons().testFlag(Qt::LeftButton));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Sends the last position too, so the final stretch of the drag is not lost, with false
    // because the drag is over.
    host_.move_crop(event->globalPosition(), false);
  }
  // Keys the host does not take go to the base class, which ignores them, and Qt then offers them
  // to the parent. Escape can reach ProfileForm that way.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->modifiers() == Qt::NoModifier && host_.crop_key(event->key()))
      return event->accept();
    QWidget::keyPressEvent(event);
  }

 private:
  FormHost& host_;
  QColor background_;
};

// Builds both views under one layout, the crop view hidden. Error and zoom labels start empty and
// colours are not set until sync runs, so sync belongs before the first show.
ProfileForm::ProfileForm(FormHost& host, bool closable, QWidget* parent)
    : QWidget(parent), host_(host), closable_(closable) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  form_ = new QWidget(this);
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = new QHBoxLayout();
  title_ = text_label(form_, QStringLiteral("Your profile"));
  close_ = new widgets::IconButton(QStringLiteral("close-profile"), 0, icons::Icon::close,
                                   QStringLiteral("Close profile"), form_);
  close_->setObjectName(QStringLiteral("close-profile"));
  host.host().on_activate(close_, Command::CloseProfile{});
  host.host().tooltip(close_, QStringLiteral("Close profile"));
  heading->addWidget(title_, 1);
  heading->addWidget(close_, 0, Qt::AlignTop);
  column->addLayout(heading);
  line_ = text_label(form_, QStringLiteral("Choose how you appear in your workspace and chats."));
  column->addWidget(line_);

  auto* photo_row = new QHBoxLayout();
  photo_row->setSpacing(12);
  avatar_ = new widgets::Avatar(kFormAvatar, form_);
  avatar_->setObjectName(QStringLiteral("profile-avatar"));
  choose_ = text_button(host, form_, "choose-avatar", "Choose photo…", Command::ChooseAvatar{});
  choose_hint_ = text_label(form_, QStringLiteral("Optional · PNG, JPG, WebP or GIF"));
  auto* choose_column = new QVBoxLayout();
  choose_column->setSpacing(4);
  choose_column->addWidget(choose_, 0, Qt::AlignLeft);
  choose_column->addWidget(choose_hint_);
  photo_row->addWidget(avatar_, 0, Qt::AlignVCenter);
  photo_row->addLayout(choose_column, 1);
  column->addLayout(photo_row);

  name_label_ = text_label(form_, QStringLiteral("Name"));
  name_ = new workspaces::TextLine(form_);
  name_->setObjectName(QStringLiteral("profile-name"));
  name_->field().set_placeholder("Your name");
  name_->setMinimumHeight(36);
  // The save command below carries no name, so it relies on each edit having reached the host
  // through here.
  name_->on_edit = [this] { host_.type_name(name_->field().text()); };
  name_->on_submit = [this] { host_.host().execute(Command::SaveProfile{}); };
  name_->on_cancel = [this] { host_.host().execute(Command::CloseProfile{}); };
  name_hint_ = text_label(
      form_, QStringLiteral("Your name and a copy of your photo are saved only on this device."));
  error_ = text_label(form_);
  error_->setObjectName(QStringLiteral("profile-error"));
  save_ = text_button(host, form_, "save-profile", "Save profile", Command::SaveProfile{});
  save_->set_primary(true);
  for (QWidget* part : std::initializer_list<QWidget*>{name_label_, name_, name_hint_, error_})
    column->addWidget(part);
  column->addWidget(save_, 0, Qt::AlignLeft);
  stack->addWidget(form_);

  crop_ = new QWidget(this);
  crop_->setObjectName(QStringLiteral("avatar-crop"));
  auto* crop_column = new QVBoxLayout(crop_);
  crop_column->setContentsMargins(0, 0, 0, 0);
  crop_column->setSpacing(8);
  crop_title_ = text_label(crop_, QStringLiteral("Crop your photo"));
  crop_line_ =
      text_label(crop_, QStringLiteral("Drag to position your photo, then adjust the zoom."));
  preview_ = new CropPreview(host, crop_);
  crop_error_ = text_label(crop_);
  crop_error_->setObjectName(QStringLiteral("crop-error"));
  crop_column->addWidget(crop_title_);
  crop_column->addWidget(crop_line_);
  crop_column->addWidget(preview_, 0, Qt::AlignHCenter);
  crop_column->addWidget(crop_error_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  // The zoom buttons send a change of a quarter, not a target value; the current zoom stays with
  // the host.
  zoom_out_ =
      text_button(host, crop_, "crop-zoom-out", "Zoom out", crop_command(CropAction::Zoom, -0.25f));
  zoom_ = text_label(crop_);
  zoom_->setObjectName(QStringLiteral("crop-zoom"));
  zoom_->setWordWrap(false);
  zoom_in_ =
      text_button(host, crop_, "crop-zoom-in", "Zoom in", crop_command(CropAction::Zoom, 0.25f));
  reset_ = text_button(host, crop_, "crop-reset", "Reset", crop_command(CropAction::Reset));
  cancel_ = text_button(host, crop_, "crop-cancel", "Cancel", crop_command(CropAction::Cancel));
  apply_ = text_button(host, crop_, "crop-apply", "Use photo", crop_command(CropAction::Apply));
  apply_->set_primary(true);
  for (QWidget* part : std::initializer_list<QWidget*>{zoom_out_, zoom_, zoom_in_, reset_})
    buttons->addWidget(part);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(apply_);
  crop_column->addLayout(buttons);
  // A hidden widget takes no room in the layout, so the two views can share one column.
  crop_->hide();
  stack->addWidget(crop_);
}

// Leaves the widgets as they are when no editor is open. Otherwise one view is shown, chosen by
// whether a crop exists, and only that view is refreshed.
void ProfileForm::sync(const theme::Palette& palette) {
  const std::optional<ProfileEditor>& editor = host_.editor();
  if (!editor)
    return;
  // Sizes outside 11 to 20 are pulled in, so a font size of 24 gives 20 and titles of 28. Hints
  // are one smaller but not below 11: 14 gives 13, and 11 stays 11.
  const int f = std::clamp<int>(host_.host().font_size(), 11, 20);
  const bool cropping = editor->crop.has_value();
  form_->setVisible(!cropping);
  crop_->setVisible(cropping);
  const QString error = editor->error ? q(*editor->error) : QString();

  if (!cropping) {
    host_.set_name_field(name_);
    set_look(title_, palette.text_strong, f + 8, QFont::DemiBold);
    // Both conditions must hold: a form built as not closable keeps the button hidden, and a
    // closable one hides it while embedded.
    close_->setVisible(closable_ && !editor->embedded);
    close_->set_palette(palette);
    set_look(line_, palette.text_secondary, f);
    avatar_->set(editor->preview, initials_of(editor->name), palette);
    choose_->set_palette(palette);
    choose_->set_button_enabled(!editor->busy);
    set_look(choose_hint_, palette.text_muted, std::max(f - 1, 11));
    set_look(name_label_, palette.text, f, QFont::DemiBold);
    name_->set_look(palette, f);
    // After typing, the host and the field already agree and the field is left alone; it is
    // rewritten only when the host's name differs.
    if (name_->field().text() != editor->name)
      name_->field().set_value(editor->name);
    set_look(name_hint_, palette.text_muted, std::max(f - 1, 11));
    set_text(error_, error);
    error_->setVisible(editor->error.has_value());
    set_look(error_, palette.danger, f);
    save_->set_palette(palette);
    save_->set_button_enabled(!editor->busy);
    // Busy is tested first, so the other two labels appear only on an idle form.
    save_->set_label(editor->busy    ? QStringLiteral("Saving…")
                     : host_.saved() ? QStringLiteral("Save profile")
                                     : QStringLiteral("Continue to providers"));
    return;
  }

  const PhotoCrop& crop = *editor->crop;
  host_.set_crop_focus(preview_);
  set_look(crop_title_, palette.text_strong, f + 8, QFont::DemiBold);
  set_look(crop_line_, palette.text_secondary, f);
  preview_->set_background(palette.surfaces[theme::kButton]);
  // The preview reads the crop from the host as it paints, so a moved region shows only once a
  // repaint is asked for.
  preview_->update();
  set_text(crop_error_, error);
  crop_error_->setVisible(editor->error.has_value());
  set_look(crop_error_, palette.danger, f);
  // Rounds to the nearest whole number, so 1.25 reads 125% and 1.996 reads 200%.
  set_text(zoom_, QStringLiteral("%1%").arg(std::lround(crop.region.zoom * 100)));
  set_look(zoom_, palette.text_secondary, f);
  for (widgets::TextButton* button : {zoom_out_, zoom_in_, reset_, cancel_, apply_})
    button->set_palette(palette);
  // The strict comparisons turn each zoom button off right at its limit.
  zoom_out_->set_button_enabled(crop.region.zoom > crop::kMinZoom && !editor->busy);
  zoom_in_->set_button_enabled(crop.region.zoom < crop::kMaxZoom && !editor->busy);
  reset_->set_button_enabled(!editor->busy);
  cancel_->set_button_enabled(!editor->busy);
  apply_->set_button_enabled(!editor->busy);
  apply_->set_label(editor->busy ? QStringLiteral("Applying…") : QStringLiteral("Use photo"));
}

// Gets the keys that the focused child did not accept. In the profile view the crop is hidden, so
// Escape passes on.
void ProfileForm::keyPressEvent(QKeyEvent* event) {
  // Escape anywhere in the crop view cancels the crop.
  if (event->key() == Qt::Key_Escape && crop_->isVisible()) {
    host_.host().execute(crop_command(CropAction::Cancel));
    return event->accept();
  }
  QWidget::keyPressEvent(event);
}

ProfileDialog::ProfileDialog(FormHost& host, QWidget* layer) : QWidget(layer) {
  setObjectName(QStringLiteral("profile-dialog"));
  setAccessibleName(QStringLiteral("Your profile"));
  setFixedWidth(420);
  // A QWidget subclass needs this for a style sheet background to be painted.
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  constexpr int kPadding = 24;
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  // Built as closable, though an embedded editor still hides the button. The form gets 420 - 2 ×
  // 24 = 372 points of width, enough for the 256-point preview.
  form_ = new ProfileForm(host, true, this);
  column->addWidget(form_);
}

}  // namespace quorvel::app::profile
