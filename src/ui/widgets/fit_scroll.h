#pragma once

#include <QScrollArea>

namespace quorvel::widgets {

// A scroll area as high as its content is at the width it gets, up to `limit` px; what goes
// beyond scrolls. The content fills the width and shows through: the area draws no frame and no
// background of its own. Main thread only.
class FitScroll : public QScrollArea {
  Q_OBJECT
 public:
  FitScroll(int limit, QWidget* parent = nullptr);

  // Takes `content`, owned from here on.
  void set_content(QWidget* content);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int limit_;
};

}  // namespace quorvel::widgets
