#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QWidget>

#include "markdown/blocks.h"
#include "markdown/node.h"
#include "markdown/selection.h"
#include "theme/palette.h"
#include "ui/markdown/layout.h"

namespace quorvel::markdown_view {

// One chat message drawn from its Markdown: parsed once per text, laid out with QTextLayout at
// the widget's width (kept per width, so an unchanged message repaints without a new layout),
// painted from the palette. The user selects text by dragging across blocks and copies it as the
// model's plain text; a click on a link goes to the owner's handler and opens nothing by itself.
// Element id "markdown-message" unless the owner names it. Main thread only.
class MessageView final : public QWidget {
  Q_OBJECT
 public:
  explicit MessageView(QWidget* parent = nullptr);
  ~MessageView() override;

  // An unchanged text costs nothing; a new one is parsed as a chat message.
  void set_text(std::string_view text);
  const std::string& text() const { return text_; }
  void set_palette(const theme::Palette& palette);
  void set_options(Options options);
  const Options& options() const { return options_; }
  // Receives the target of a clicked link (a web, mail or file URL).
  void set_link_handler(std::function<void(const std::string&)> handler);

  // The selection in document order; none when nothing is selected.
  std::optional<std::pair<markdown::Point, markdown::Point>> selection() const;
  std::optional<std::string> selected_text() const;
  void select(markdown::Point anchor, markdown::Point head);
  void clear_selection();
  bool dragging() const { return dragging_; }

  // The layout at the widget's current width.
  const MessageLayout& current_layout() const { return layout_for(width()); }
  // How many layouts were built, for tests and measurements.
  std::size_t layouts_built() const { return built_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  const MessageLayout& layout_for(int width) const;
  void relayout();

  std::string text_;
  std::vector<markdown::Node> nodes_;
  std::vector<markdown::TextBlock> blocks_;  // point into nodes_
  theme::Palette palette_;
  Colors colors_;
  Options options_;
  std::function<void(const std::string&)> open_link_;

  // The last two widths laid out, newest last: a layout's probe at another width does not throw
  // away the one in use.
  mutable std::vector<std::unique_ptr<MessageLayout>> layouts_;
  mutable std::size_t built_ = 0;

  std::optional<markdown::Point> anchor_;
  std::optional<markdown::Point> head_;
  bool dragging_ = false;
  std::optional<LinkHit> pressed_link_;
};

}  // namespace quorvel::markdown_view
