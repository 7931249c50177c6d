#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "markdown/blocks.h"
#include "markdown/json.h"
#include "markdown/node.h"
#include "markdown/selection.h"
#include "theme/palette.h"
#include "ui/markdown/layout.h"

namespace quorvel::markdown {
class SearchQuery;
}

namespace quorvel::widgets {
class IconButton;
}

namespace quorvel::markdown_view {

class SelectionBar;
class SelectionOwner;

// What a chat gives one of its messages. Without it a message is a document: selectable, but
// with no buttons, no selection bar, no syntax colours and no file links.
struct ChatContext {
  std::string id;  // unique in the window; names the message's buttons ("<id>-copy-<n>" ...)
  // "Run in terminal" of a one-line shell fence: receives the command exactly as shown, to be
  // typed only after the user saw it. No Run button without it.
  std::function<void(const std::string& command)> run;
  // Opens a file: the path of a clicked file link or the target of a look-up place. File links
  // exist only with it.
  std::function<void(const std::string& path)> open;
  std::function<void(const std::string& text)> quote;    // the bar's Quote
  std::function<void(const std::string& text)> look_up;  // the bar's Look Up
  std::function<void()> focus;  // what a press on the text focuses; the view itself without it
};

// One chat message drawn from its Markdown: parsed once per text, laid out with QTextLayout at
// the widget's width (kept per width, so an unchanged message repaints without a new layout),
// painted from the palette. The user selects text by dragging across blocks and copies it as the
// model's plain text; a click on a web or mail link hands it to the desktop, a click on a file
// link to the chat, and nothing else opens.
// Element id "markdown-message" unless the owner names it. Main thread only.
class MessageView final : public QWidget {
  Q_OBJECT
 public:
  explicit MessageView(QWidget* parent = nullptr);
  ~MessageView() override;

  // An unchanged text costs nothing; a new one is parsed as a chat message.
  void set_text(std::string_view text);
  const std::string& text() const { return text_; }
  // The parsed message, as shown.
  const markdown::Tree& nodes() const { return nodes_; }
  void set_palette(const theme::Palette& palette);
  void set_options(Options options);
  const Options& options() const { return options_; }

  // Makes the view a chat message: code blocks get Copy (and Run) buttons and syntax colours
  // (from a shared fence cache when the options name none), a selection gets the bar.
  void set_chat(std::optional<ChatContext> chat);
  const std::optional<ChatContext>& chat() const { return chat_; }
  // The message's id: the chat context's, or one of its own.
  const std::string& id() const;
  // Shares the selection with the other messages of a history (not owned; it must outlive the
  // view or be reset first). Without one the view keeps a selection of its own.
  void set_selection_owner(SelectionOwner* owner);
  SelectionOwner& selection_owner() const { return *owner_; }
  // Find in chat: every match painted in the find colours; none clears.
  void set_search(std::shared_ptr<const markdown::SearchQuery> query);
  // The first match, one line high, in the view's coordinates: what a find scrolls to.
  std::optional<QRect> first_match() const;

  // The selection in document order; none when nothing is selected.
  std::optional<std::pair<markdown::Point, markdown::Point>> selection() const;
  std::optional<std::string> selected_text() const;
  void select(markdown::Point anchor, markdown::Point head);
  void clear_selection();
  bool dragging() const;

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
  void moveEvent(QMoveEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  const MessageLayout& layout_for(int width) const;
  MessageLayout& current();
  void relayout();
  Chrome chrome() const;
  // Whether inline code and link destinations may become file links.
  bool files() const;
  // Buttons of the code blocks that meet `area`, made on first sight; the rest moved or dropped.
  void sync_buttons(const QRect& area);
  void sync_copy_icons();
  // Shows, moves or hides the selection bar.
  void sync_bar();
  void open_target(const std::string& target);
  void make_blocks();
  static const std::shared_ptr<syntax::FenceCache>& shared_fences();
  // Code drawn without colours gets them once its grammar is compiled: the views that wait are
  // told then.
  static void recolour_waiting();
  void recolour();
  void enlist() const;

  std::string text_;
  markdown::Tree nodes_;
  std::vector<markdown::TextBlock> blocks_;  // point into nodes_
  std::vector<std::size_t> block_starts_;    // the first of blocks_ of each node of nodes_
  markdown::json::ChatState chat_state_;
  // The kept layouts hold the first this many top-level nodes of nodes_; the rest is laid out
  // again when one is next asked for. None: they hold the whole tree.
  mutable std::optional<std::size_t> stale_from_;
  theme::Palette palette_;
  Colors colors_;
  Options options_;
  std::optional<ChatContext> chat_;
  std::string own_id_;
  SelectionOwner* owner_ = nullptr;
  SelectionOwner* own_owner_ = nullptr;  // a child; used without a shared owner
  std::shared_ptr<const markdown::SearchQuery> search_;
  struct FenceButtons {
    std::uint64_t block = 0;
    widgets::IconButton* run = nullptr;
    widgets::IconButton* copy = nullptr;
  };
  std::vector<FenceButtons> buttons_;
  const MessageLayout* buttons_layout_ = nullptr;  // the layout the buttons were placed for
  QPointer<SelectionBar> bar_;

  // The last two widths laid out, newest last: a layout's probe at another width does not throw
  // away the one in use.
  mutable std::vector<std::unique_ptr<MessageLayout>> layouts_;
  // Layouts replaced by a new text, released on the next turn of the event loop: freeing tens
  // of thousands of shaped glyph runs is no part of showing the new text.
  struct Retired {
    std::vector<std::unique_ptr<MessageLayout>> layouts;
    std::vector<markdown::Tree> nodes;
    std::vector<std::vector<markdown::TextBlock>> blocks;
  };
  Retired retired_;
  void retire_later();
  mutable std::size_t built_ = 0;
  mutable bool enlisted_ = false;  // among the views told when a grammar is compiled

  bool dragging_ = false;
  std::optional<LinkHit> pressed_link_;
  std::optional<std::uint64_t> pressed_code_;  // the wide code block the arrow keys scroll
};

}  // namespace quorvel::markdown_view
