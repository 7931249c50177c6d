#pragma once

#include <vector>

#include <QLayout>

namespace quorvel::app::workspaces {

// Lays its items out in rows that wrap onto further lines when narrow, each row centred or
// starting at the left. Main thread only.
class FlowLayout final : public QLayout {
 public:
  FlowLayout(QWidget* parent, int gap, bool centred);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (when `apply`) and gives the height they take.
  int arrange(const QRect& rect, bool apply) const;

  std::vector<QLayoutItem*> items_;
  int gap_;
  bool centred_;
};

}  // namespace quorvel::app::workspaces
