#pragma once

#include <vector>

#include <QWidget>

#include "theme/palette.h"

class QHBoxLayout;
class QLabel;

namespace quorvel::widgets {
class IconButton;
}

namespace quorvel::app {

class Quorvel;
struct Frame;

// The buttons and title of the top bar: the sidebar and search buttons of its left part, the
// chat toolbar's title and the inspector's view buttons. Main thread only.
class TopBar final {
 public:
  TopBar(Quorvel& root, Frame& frame);
  void sync(const theme::Palette& palette);

 private:
  Quorvel& root_;
  Frame& frame_;
  widgets::IconButton* sidebar_;
  widgets::IconButton* search_;
  QWidget* left_border_;
  widgets::IconButton* tasks_;
  widgets::IconButton* files_;
  widgets::IconButton* changes_;
};

class StripTab;

// The tab strip at the top of the main column ("file-tabs"): the chat tab, the meeting tab and
// one tab per open document, then the count of open documents. Main thread only.
class TabStrip final : public QWidget {
  Q_OBJECT
 public:
  TabStrip(Quorvel& root, QWidget* region);
  void sync(const theme::Palette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Quorvel& root_;
  QHBoxLayout* row_;
  StripTab* chat_;
  StripTab* meeting_;
  std::vector<StripTab*> files_;
  QLabel* count_;
  theme::Palette palette_;
};

}  // namespace quorvel::app
