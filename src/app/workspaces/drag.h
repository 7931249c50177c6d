#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include <QPoint>
#include <QString>
#include <QWidget>

#include "theme/palette.h"

namespace quorvel::app::workspaces {

// What a dragged workspace header carries.
struct DraggedWorkspace {
  QString label;
  std::uint64_t id = 0;
};

// What a dragged tab row carries.
struct DraggedAgent {
  QString label;
  std::uint64_t workspace = 0;
  std::uint64_t tab = 0;
};

// Either, with what the sidebar asks of both.
struct Dragged {
  std::variant<DraggedWorkspace, DraggedAgent> value;

  const QString& label() const {
    return std::visit([](const auto& v) -> const QString& { return v.label; }, value);
  }
  const DraggedWorkspace* workspace() const { return std::get_if<DraggedWorkspace>(&value); }
  const DraggedAgent* agent() const { return std::get_if<DraggedAgent>(&value); }
  // The workspace the header or row belongs to.
  std::uint64_t home() const { return workspace() ? workspace()->id : agent()->workspace; }
};

// The ghost under the pointer while something is dragged: the label in a small box, drawn with
// the palette of the moment the drag started.
class DragPreview final : public QWidget {
  Q_OBJECT
 public:
  DragPreview(QWidget* parent, QString label, const theme::Palette& palette, float text_size);

  const QString& label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  theme::Palette palette_;
  float text_size_;
};

// Where a drag goes: the sidebar follows the pointer, shows the ghost and applies the drop.
class DragHost {
 public:
  virtual ~DragHost() = default;
  virtual void drag_started(const Dragged& dragged, QPoint global) = 0;
  virtual void drag_moved(QPoint global) = 0;
  virtual void drag_ended(QPoint global, bool dropped) = 0;
};

// Makes `handle` draggable: a press and a move beyond the platform's drag distance start a
// drag of what `begin` gives; the release drops it, and is then not a click.
class DragSource final : public QObject {
  Q_OBJECT
 public:
  DragSource(QWidget* handle, DragHost& host, std::function<std::optional<Dragged>()> begin);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DragHost& host_;
  std::function<std::optional<Dragged>()> begin_;
  std::optional<QPoint> pressed_at_;
  bool dragging_ = false;
};

}  // namespace quorvel::app::workspaces
