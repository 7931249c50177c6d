#pragma once

#include <cstddef>
#include <functional>
#include <map>

#include <QAbstractScrollArea>

#include "app/workbench/inspector.h"

namespace quorvel::app::workbench {

// A virtual list of rows of one height: only the rows in view have widgets, each built once for
// its index and brought up to date on every sync. The scroll position lives in a shared handle
// that outlives the list. Main thread only.
class RowList final : public QAbstractScrollArea {
  Q_OBJECT
 public:
  using Build = std::function<QWidget*(std::size_t index, QWidget* parent)>;
  using Update = std::function<void(std::size_t index, QWidget& row)>;

  // `rebind`, when given, gives a row widget that left the view to another index (its element
  // id and command), so that scrolling reuses widgets instead of making new ones.
  RowList(const QString& id, int row_height, Build build, Update update, Update rebind = {},
          QWidget* parent = nullptr);

  // The rows now: their number, the scroll handle, and every row in view updated.
  void sync(std::size_t count, const ScrollHandle& scroll);
  void set_row_height(int height);
  QWidget* row(std::size_t index) const;
  std::size_t count() const { return count_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void lay_out();

  int row_height_;
  Build build_;
  Update update_;
  Update rebind_;
  std::size_t count_ = 0;
  ScrollHandle scroll_;
  std::map<std::size_t, QWidget*> built_;
  bool laying_out_ = false;
};

}  // namespace quorvel::app::workbench
