#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>

#include "markdown/blocks.h"
#include "markdown/node.h"
#include "markdown/selection.h"
#include "theme/palette.h"

class QPainter;
class QTextLayout;

namespace quorvel::syntax {
class FenceCache;
}

namespace quorvel::markdown_view {

// How one message is drawn, besides its colours.
struct Options {
  int font_size = 14;       // the base size b; message text is b + 2 px
  int width_percent = 100;  // reading width of paragraphs; 100 sets no limit
  bool files = false;       // inline code and link destinations may become file links
  // Colours code fences by language; without it fences are drawn in the text colour.
  std::shared_ptr<syntax::FenceCache> fences;
  bool operator==(const Options&) const = default;
};

// The palette's colours by the role the message gives them.
struct Colors {
  QColor text;
  QColor heading;
  QColor muted;
  QColor link;
  QColor border;
  QColor quote_bar;
  QColor code_surface;  // code blocks, inline code, table heads
  QColor code_text;     // highlighted fences
  QColor selection;
  std::optional<QColor> selection_text;
  QColor found;  // find-in-chat matches
  QColor found_text;
  theme::Syntax syntax;
};
Colors colors(const theme::Palette& palette);

// Sizes in pixels for the base size b.
struct Metrics {
  explicit Metrics(int base);
  int text_size;    // b + 2
  int line_height;  // (b + 2) x 1.5, rounded
  int code_size;    // b + 1
  int code_line;    // (b + 1) x 1.4666667, rounded
  int heading_size(int level) const;
};

inline constexpr qreal kRem = 16;

// One text block as laid out: a paragraph, a heading's text, a table cell, a loose inline run or
// a code block's content. `block` is the model's block number.
struct TextItem {
  std::uint64_t block = 0;
  std::string text;  // plain text, what a selection copies
  bool ascii = true;
  bool code = false;
  QPointF origin;  // of the layout, in message coordinates
  QRectF box;      // the laid-out lines
  QRectF clip;     // what may be painted: the code area for unwrapped code
  QColor color;    // text without a colour of its own
  int line_height = 0;
  struct Link {
    markdown::Range range;  // bytes of `text`
    std::string target;
  };
  std::vector<Link> links;

  TextItem();
  TextItem(TextItem&&) noexcept;
  TextItem& operator=(TextItem&&) noexcept;
  ~TextItem();

  // The shaped lines. Code that keeps its lines is measured by counting them and shaped (and
  // coloured) only when it is first painted or hit.
  const QTextLayout& shaped() const;
  // The longest line, once shaped.
  qreal widest() const;
  // Code whose grammar was not compiled yet when it was laid out, drawn without colours.
  bool waiting() const;
  // Colours waiting code whose grammar is compiled now; kResized when its lines changed.
  enum class Recoloured { kNo, kYes, kResized };
  Recoloured recolour();

  int u16(std::size_t byte) const;
  std::size_t byte(int u16) const;
  // The byte offset nearest to a point in message coordinates.
  std::size_t offset_at(QPointF point) const;
  // The byte offset of the character under the point, none beside the text.
  std::optional<std::size_t> character_at(QPointF point) const;

 private:
  friend class Builder;
  struct Deferred;
  mutable std::unique_ptr<QTextLayout> layout_;
  mutable std::unique_ptr<Deferred> deferred_;
  mutable qreal widest_ = 0;
};

// A filled or framed rectangle: rules, quote bars, code frames, table grid and heads.
struct Fill {
  QRectF rect;
  QColor color;
  qreal radius = 0;
  QColor frame;  // a 1 px outline when valid
};

// A list marker ("•", "3."): drawn, not selectable.
struct Label {
  std::shared_ptr<const QTextLayout> layout;  // shared by the labels of one text
  QPointF origin;
  QColor color;
  Label();
  Label(Label&&) noexcept;
  Label& operator=(Label&&) noexcept;
  ~Label();
};

// What a chat message adds to its code blocks: a column of buttons beside the code.
struct Chrome {
  bool buttons = false;  // Copy on every code block
  bool run = false;      // and Run on those that hold a one-line command
  bool operator==(const Chrome&) const = default;
};

// A code block as laid out, for its buttons.
struct FenceBox {
  std::uint64_t block = 0;
  QRectF frame;
  QPointF buttons;  // the top left of the button column
  std::string code;
  std::optional<std::string> command;  // what Run types, when Run is offered
};

// A link under the pointer: which text item, which of its links.
struct LinkHit {
  std::size_t item = 0;
  std::size_t link = 0;
  bool operator==(const LinkHit&) const = default;
};

// A message laid out at one width. Built once per (text, width, palette, options); painting and
// hit-testing only read it. Main thread only (QTextLayout).
class MessageLayout final {
 public:
  // `blocks` are `markdown::text_blocks(nodes, options.files)`.
  MessageLayout(std::span<const markdown::Node> nodes, std::span<const markdown::TextBlock> blocks,
                const Options& options, const Colors& colors, qreal width, Chrome chrome = {});
  ~MessageLayout();
  MessageLayout(const MessageLayout&) = delete;
  MessageLayout& operator=(const MessageLayout&) = delete;

  // The tree grew: its first `kept` top-level nodes are those laid out before, the rest is new.
  // Their layout stays and only the rest is laid out, with the same options, colours and chrome.
  void extend(std::size_t kept, std::span<const markdown::Node> nodes,
              std::span<const markdown::TextBlock> blocks, const Options& options,
              const Colors& colors, Chrome chrome = {});

  qreal width() const { return width_; }
  qreal height() const { return height_; }
  const std::vector<TextItem>& texts() const { return texts_; }
  const std::vector<Fill>& fills() const { return fills_; }
  const std::vector<FenceBox>& fences() const { return fences_; }

  // The matches of a find, as byte ranges per text item (parallel to `texts()`); painted until
  // the next call. Empty clears them.
  void set_found(std::vector<std::vector<markdown::Range>> found);
  bool has_found() const { return !found_.empty(); }
  // Where the first match begins, one line high, in message coordinates.
  std::optional<QRectF> first_found() const;
  // Wide code scrolls sideways inside its frame. The offset of a code block, how far it can go,
  // and a change of it (clamped); false when nothing moved.
  qreal scroll(std::uint64_t block) const;
  qreal max_scroll(std::uint64_t block) const;
  bool set_scroll(std::uint64_t block, qreal x);
  // The code block whose frame holds a point and whose lines are wider than it.
  std::optional<std::uint64_t> wide_code_at(QPointF point) const;

  // The box of a text offset, one line high: where the selection bar of a block is anchored.
  QRectF caret_box(std::uint64_t block, std::size_t offset) const;

  // Paints what meets `exposed`; `selection` is (start, end) in order.
  void paint(QPainter& painter, const QRectF& exposed,
             std::optional<std::pair<markdown::Point, markdown::Point>> selection) const;

  // The place of the text nearest to a point (none without text).
  std::optional<markdown::Point> point_at(QPointF point) const;
  // The link under a point.
  std::optional<LinkHit> link_at(QPointF point) const;
  // Whether a point lies on a text block.
  bool over_text(QPointF point) const;
  // The text item of a block number.
  const TextItem* item(std::uint64_t block) const;
  // (block, text) of every text block, for `markdown::selected_text`.
  std::vector<std::pair<std::uint64_t, std::string>> block_texts() const;

  // Whether code of the message waits for its grammar, and the colours of code whose grammar has
  // been compiled since (see `TextItem::recolour`).
  bool waiting() const;
  TextItem::Recoloured recolour();

 private:
  friend class Builder;
  qreal width_ = 0;
  qreal height_ = 0;
  std::vector<TextItem> texts_;  // in block order
  std::vector<Fill> fills_;      // in painting order
  std::vector<Label> labels_;
  std::vector<FenceBox> fences_;
  std::vector<std::vector<markdown::Range>> found_;
  std::vector<std::pair<std::uint64_t, qreal>> scrolls_;  // code blocks moved sideways
  // Where each top-level node began: the height above it and the sizes of the lists.
  struct Mark {
    qreal y = 0;
    std::size_t texts = 0, fills = 0, labels = 0, fences = 0, blocks = 0;
    bool resumable = true;  // false inside a run of loose inline nodes
  };
  std::vector<Mark> marks_;
  QColor found_color_;
  QColor found_text_;
  QColor selection_color_;
  std::optional<QColor> selection_text_;
};

}  // namespace quorvel::markdown_view
