#pragma once

#include <QWidget>

#include "theme/palette.h"

class QLabel;

namespace quorvel::widgets {
class Avatar;
class IconButton;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workspaces {
class TextLine;
}

namespace quorvel::app::profile {

class FormHost;
class CropPreview;

// The profile form ("Your profile": photo, name, save), or the crop view ("avatar-crop") in its
// place while a photo is being cropped. It shows the open editor and sends its input there.
// Main thread only.
class ProfileForm final : public QWidget {
 public:
  // `closable`: a close button beside the title (never in an embedded editor).
  ProfileForm(FormHost& host, bool closable, QWidget* parent);

  void sync(const theme::Palette& palette);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  FormHost& host_;
  bool closable_;
  QWidget* form_;
  QLabel* title_;
  widgets::IconButton* close_;
  QLabel* line_;
  widgets::Avatar* avatar_;
  widgets::TextButton* choose_;
  QLabel* choose_hint_;
  QLabel* name_label_;
  workspaces::TextLine* name_;
  QLabel* name_hint_;
  QLabel* error_;
  widgets::TextButton* save_;

  QWidget* crop_;
  QLabel* crop_title_;
  QLabel* crop_line_;
  CropPreview* preview_;
  QLabel* crop_error_;
  widgets::TextButton* zoom_out_;
  QLabel* zoom_;
  widgets::TextButton* zoom_in_;
  widgets::TextButton* reset_;
  widgets::TextButton* cancel_;
  widgets::TextButton* apply_;
};

// The modal "profile-dialog": a panel 420 points wide on the dimmed window.
class ProfileDialog final : public QWidget {
 public:
  ProfileDialog(FormHost& host, QWidget* layer);
  ProfileForm* form() const { return form_; }

 private:
  ProfileForm* form_;
};

}  // namespace quorvel::app::profile
