#pragma once

#include <QAbstractScrollArea>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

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
    // What a row shows, when the rows name it themselves (a chat id): the widget built for a key
    // stays with that key across splices and re-measures and is handed to `update` instead of
    // being built again. Either every row has a key or none.
    virtual std::optional<std::uint64_t> key(std::size_t) const { return std::nullopt; }
    // Brings a kept widget up to date for the row it now shows; false builds a new one.
    virtual bool update(std::size_t, QWidget&) { return false; }
  };

  VirtualList(virtual_list::ListState& state, Rows& rows, QWidget* parent = nullptr);
  ~VirtualList() override;

  // Lays the rows out again after the state changed.
  void refresh();
  // The built widget of a row in view, if any.
  QWidget* row_widget(std::size_t row) const;
  virtual_list::ListState& state() { return state_; }
  // The colour of the scroll bar's thumb.
  void set_bar_colour(const QColor& colour);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Built {
    std::unique_ptr<QWidget> widget;
    // The state's row id the widget was last built or updated for.
    std::uint64_t row_id = 0;
  };
  std::uint64_t key_of(std::size_t row) const;
  QWidget& widget_for(std::size_t row);
  double measure(std::size_t row, double width);
  void sync_scroll_bar();

  virtual_list::ListState& state_;
  Rows& rows_;
  // By the rows' keys, else by the state's row ids.
  std::map<std::uint64_t, Built> built_;
  bool syncing_ = false;
};

}  // namespace quorvel::widgets
