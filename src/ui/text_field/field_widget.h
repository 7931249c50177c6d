#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "text_field/text_field.h"
#include "theme/palette.h"

class QTextLayout;

namespace quorvel::text_field {

class SpellMenuWidget;
class SystemClipboard;

// One visual row of the last layout: where it starts in the text and its shaped line.
struct RowRef {
  std::size_t line = 0;  // logical line
  int sub = 0;           // row within the line
};

// The text field's element: lays the model's text out with QTextLayout (shaped rows cached per
// logical line, a long line in chunks of whole rows, only visible lines shaped when rows do not
// wrap), paints it, and feeds keys, input-method events and the pointer to the model. Element id
// "text-field", which an owner may replace with its own. Owners that react to focus may derive
// from it. Main thread only.
class FieldWidget : public QWidget, private FieldHost {
  Q_OBJECT
 public:
  // A field with a model of its own.
  explicit FieldWidget(Modes modes, QWidget* parent = nullptr);
  // A view of a model owned elsewhere (a chat's composer), which outlives the view.
  explicit FieldWidget(std::shared_ptr<TextField> model, QWidget* parent = nullptr);
  ~FieldWidget() override;

  TextField& field() { return field_; }
  const TextField& field() const { return field_; }
  const std::shared_ptr<TextField>& model() const { return model_; }

  void set_palette(const theme::Palette& palette);
  const theme::Palette& colours() const { return palette_; }
  // The window's text size in pixels.
  void set_font_size(float px);
  float font_size() const { return font_size_; }
  // The pause between the last edit and a spell check (300 ms); tests shorten it.
  void set_spell_delay(std::chrono::milliseconds delay);
  // Opens a link on Ctrl-click; the default hands it to the desktop's opener.
  void set_url_opener(std::function<void(const std::string&)> opener);

  // The last layout.
  float line_height() const { return line_height_; }
  float inset() const { return inset_; }
  float scroll_x() const { return scroll_x_; }
  float scroll_y() const { return scroll_y_; }
  std::size_t row_count() const;
  std::size_t row_start(std::size_t row) const;
  QRectF text_area() const;
  // The offset under a point in widget coordinates.
  std::size_t mouse_index(QPointF point);
  // The caret's rectangle in widget coordinates.
  QRectF cursor_rect();
  bool pointer_over_link() const { return over_link_; }
  // Bytes held by the layout cache, for measurements.
  std::size_t cache_bytes() const;
  // Shaped lines currently cached.
  std::size_t shaped_lines() const;
  // UTF-16 units handed to QTextLayout to shape since the field was made, for measurements.
  std::size_t shaped_units() const { return shaped_units_; }
  // Runs the layout pass now, as a paint would.
  void layout_now();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Chunk;
  struct Line;
  struct Place;

  // FieldHost.
  void redraw() override;
  void text_replacing(std::size_t start, std::string_view removed,
                      std::string_view inserted) override;
  void text_edited(std::size_t start, std::size_t removed, std::size_t inserted) override;
  void hint_changed() override;
  void start_spellcheck(std::uint64_t generation) override;
  void cancel_spellcheck() override;
  std::optional<std::size_t> row_neighbour(std::size_t cursor, bool down) const override;

  bool code_editor() const { return field_.modes().editor && !field_.modes().prose; }
  bool wraps() const;
  bool links_styled() const;
  const std::string& display() const;
  void rebuild_lines();
  std::size_t line_of(std::size_t offset) const;
  std::size_t line_end(std::size_t line) const;
  std::string_view line_text(std::size_t line) const;
  // The line's cache entry with all its rows known; chunks are shaped as their rows are asked for.
  Line& shaped(std::size_t line) const;
  std::unique_ptr<Line> make_line(std::size_t line) const;
  // The line's links and syntax spans, which its chunks are styled from.
  void style_line(std::size_t line, Line& l) const;
  // Appends the chunks of whole rows that the bytes from..to of a long line make.
  void cut(const Line& l, std::string_view line, std::size_t from, std::size_t to,
           std::vector<Chunk>& out) const;
  // Shapes bytes from..to of a line as one unwrapped line, styled from the line's ranges.
  std::unique_ptr<QTextLayout> shape(const Line& l, std::string_view line, std::size_t from,
                                     std::size_t to) const;
  // Finds a chunk's rows; gives the layout they were measured with.
  std::unique_ptr<QTextLayout> measure_chunk(const Line& l, std::string_view line, Chunk& c) const;
  // Finds a chunk's rows, keeping the layout when the chunk is one row.
  void wrap_chunk(const Line& l, std::string_view line, Chunk& c) const;
  // Shapes each row of a chunk, wrapping it first when its rows are not known yet.
  void shape_chunk(const Line& l, std::string_view line, Chunk& c) const;
  // An edit inside a long line: the chunks it touched are cut again, the others move.
  void patch_line(std::size_t line, std::size_t at, std::size_t removed, std::size_t inserted);
  void measure_font();
  // Drops the shaped text; the rows stay, as they do not change with colours or line height.
  void drop_shaped() const;
  // Drops the rows as well, when the text's widths or the wrap width change.
  void drop_rows() const;
  void forget_layouts(Line& l, std::size_t keep_from, std::size_t keep_to) const;
  // Whether the line is surely one row, told without shaping it.
  bool fits_one_row(std::size_t line) const;
  std::size_t rows_in(std::size_t line) const;
  // Drops shaped lines far from the visible ones once many are kept.
  void trim_cache(std::size_t first_line, std::size_t last_line) const;
  void layout_pass();
  void sync_row_index() const;
  RowRef row_ref(std::size_t row) const;
  // Where a row's chunk holds it, shaping the chunk when asked to.
  Place place(const RowRef& ref, bool shape) const;
  std::size_t row_of(std::size_t offset) const;
  float row_x(const RowRef& ref, std::size_t offset) const;
  std::size_t row_index_at(const RowRef& ref, float x) const;
  std::size_t row_end(const RowRef& ref) const;
  void sync_menu();
  void run_spellcheck(std::uint64_t generation);
  void announce_edit();
  void announce_cursor();
  // The change just made, for assistive tools, in UTF-16 as they count.
  struct AccessibleEdit {
    int position = 0;
    QString removed;
    QString inserted;
  };
  std::optional<AccessibleEdit> accessible_edit_;
  std::optional<std::size_t> accessible_cursor_;
  std::optional<KeyPress> translate(const QKeyEvent* event) const;

  std::shared_ptr<TextField> model_;
  TextField& field_;
  std::unique_ptr<SystemClipboard> clipboard_;
  std::shared_ptr<const Segmenter> segmenter_;
  theme::Palette palette_;
  float font_size_ = 14;
  QFont font_;
  std::function<void(const std::string&)> open_url_;

  // Cache per logical line of the displayed text.
  mutable std::vector<std::size_t> line_starts_;
  mutable std::vector<std::unique_ptr<Line>> lines_;
  mutable std::vector<std::size_t> first_row_;  // wrapping only: first visual row of each line
  mutable std::vector<std::uint32_t> counts_;   // rows of each line, 0 while not known
  mutable std::size_t total_rows_ = 0;
  mutable std::size_t shaped_count_ = 0;  // at least the lines shaped; exact after a trim
  mutable std::size_t shaped_units_ = 0;
  static constexpr std::size_t kShapedKept = 2048;
  static constexpr std::size_t kShapedMargin = 256;
  mutable bool rows_dirty_ = true;   // every line's first row to be counted again
  mutable bool rows_stale_ = false;  // only those from stale_from_ to stale_to_
  std::size_t stale_from_ = 0;
  std::size_t stale_to_ = 0;
  std::shared_ptr<const Highlights> highlights_seen_;
  float tab_width_ = 0;
  float digit_width_ = 0;
  float widest_ascii_ = 0;
  bool showing_text_ = true;
  mutable float widest_ = 0;
  float wrap_width_ = -1;
  std::size_t last_row_count_ = 0;
  bool laid_out_ = false;

  float line_height_ = 0;
  float inset_ = 0;
  float scroll_x_ = 0;
  float scroll_y_ = 0;
  std::size_t cursor_line_ = 1;
  bool focused_ = false;
  bool pressed_ = false;
  bool over_link_ = false;

  QTimer spell_timer_;
  std::uint64_t pending_generation_ = 0;
  QPointer<SpellMenuWidget> menu_;
};

}  // namespace quorvel::text_field
