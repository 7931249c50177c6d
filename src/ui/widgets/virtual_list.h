#pragma once

#include <QAbstractScrollArea>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "virtual_list/list_state.h"

namespace quorvel::widgets {

// A variable-height virtual list over a `virtual_list::ListState` that its owner keeps (the chat
// record, the board, the transcript): only the rows in view and the overdraw have widgets, a row's
// widget is built when it comes into view or its content changed, and measured heights are kept
// in the state. After changing the state the owner calls `refresh`. Main thread only.
class VirtualList final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  class Rows {
   public:
    virtual ~Rows() = default;
    // The widget that shows one row; its height for the list's width is the row's height.
    virtual std::unique_ptr<QWidget> build(std::size_t row) = 0;
  };

  VirtualList(virtual_list::ListState& state, Rows& rows, QWidget* parent = nullptr);
  ~VirtualList() override;

  // Lays the rows out again after the state changed.
  void refresh();
  // The built widget of a row in view, if any.
  QWidget* row_widget(std::size_t row) const;
  virtual_list::ListState& state() { return state_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  double measure(std::size_t row, double width);
  void sync_scroll_bar();

  virtual_list::ListState& state_;
  Rows& rows_;
  std::map<std::uint64_t, std::unique_ptr<QWidget>> built_;
  bool syncing_ = false;
};

}  // namespace quorvel::widgets
