#pragma once

#include <optional>

#include <QImage>
#include <QString>
#include <QWidget>

#include "theme/palette.h"

class QPainter;

// The user's circular avatar: the photo, else the initials on a disc. Main thread only.
namespace quorvel::widgets {

// Paints the avatar into `box` (a square): the same disc colour for every user, at an opacity of
// at least 0.8, under the photo or the initials at 0.38 of the side.
void paint_avatar(QPainter& painter, const QRectF& box, const QImage* photo,
                  const QString& initials, const theme::Palette& palette);

// The avatar as an element of `size` × `size` points.
class Avatar final : public QWidget {
 public:
  Avatar(int size, QWidget* parent);

  void set(const std::optional<QImage>& photo, const QString& initials,
           const theme::Palette& palette);
  bool has_photo() const { return photo_.has_value(); }
  const QString& initials() const { return initials_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QImage> photo_;
  QString initials_;
  theme::Palette palette_;
};

// The one builder of the avatar: a new `Avatar` of `size` points showing `image` or `initials`.
Avatar* avatar_image(const std::optional<QImage>& image, const QString& initials, int size,
                     const theme::Palette& palette, QWidget* parent);

}  // namespace quorvel::widgets
