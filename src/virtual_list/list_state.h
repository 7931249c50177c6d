#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel::virtual_list {

// Where a list with fewer rows than fit shows them.
enum class Align : std::uint8_t { Top, Bottom };

// A scroll position that survives rows growing below and rows inserted above: a row and the
// pixels of it that lie above the viewport's top.
struct ScrollTop {
  std::size_t row = 0;
  double offset = 0;
  bool operator==(const ScrollTop&) const = default;
};

// A vertical extent in the list's content coordinates.
struct Bounds {
  double top = 0;
  double height = 0;
  bool operator==(const Bounds&) const = default;
};

// One row placed by a layout, with its top in viewport coordinates.
struct Placed {
  std::size_t row = 0;
  double top = 0;
  double height = 0;
};

// The state of a variable-height virtual list: row count, measured heights, the scroll position
// as a row and an offset, and follow-tail. It never measures a row itself: `layout` asks the
// caller for the heights of the rows it needs (those in view plus the overdraw), and keeps a
// measured height until that row is spliced away or marked for measuring again. Rows not yet
// measured count with an estimate, so scrolling far lands near, then settles on the real heights.
// Main thread only.
class ListState final {
 public:
  // Measures one row at the given width, in pixels.
  using Measure = std::function<double(std::size_t row, double width)>;

  explicit ListState(Align align = Align::Top, double overdraw = 200, double estimate = 48);

  std::size_t row_count() const { return heights_.size(); }
  // Replaces `removed` rows from `start` by `inserted` new rows that are not measured yet.
  void splice(std::size_t start, std::size_t removed, std::size_t inserted);
  // Marks the rows [start, end) for measuring again.
  void remeasure(std::size_t start, std::size_t end);
  void remeasure_all();
  // Marks one row for measuring again but keeps its id, so a view keeps the row's widget (and
  // whatever has focus inside it) and only asks it for its new height.
  void remeasure_in_place(std::size_t row);
  bool measured(std::size_t row) const;
  // An id that stays with a row across splices and changes when the row is marked for measuring
  // again, so a view can keep what it built for the row until its content changes.
  std::uint64_t row_id(std::size_t row) const { return ids_[row]; }

  void scroll_to(ScrollTop top);
  // Scrolls to the end at the next layout, when the heights of the last rows are known.
  void scroll_to_end() { end_pending_ = true; }
  // Moves the viewport by `dy` pixels as the user's wheel does; scrolling up leaves follow-tail,
  // reaching the end again does not switch it back on (the chat decides that).
  void scroll_by(double dy);
  void set_follow_tail(bool on);
  void pause_following() { set_follow_tail(false); }
  bool following() const { return follow_tail_; }
  ScrollTop logical_scroll_top() const { return top_; }

  // Lays the list out in a viewport of the given size, measuring what it needs, and returns the
  // rows in view plus the overdraw, top to bottom.
  std::vector<Placed> layout(double width, double height, const Measure& measure);
  // Valid after a layout: the viewport, and a row's bounds when it was laid out.
  std::optional<Bounds> viewport() const;
  std::optional<Bounds> row_bounds(std::size_t row) const;
  // Every row's height, measured or estimated, and the viewport's top, in content coordinates.
  double content_height() const { return total(); }
  double scroll_offset() const { return offset_of(top_.row) + top_.offset; }

 private:
  double height_of(std::size_t row) const;
  double offset_of(std::size_t row) const;
  double total() const;
  // The row that holds content position `y`, with the pixels of it above `y`.
  ScrollTop at(double y) const;
  void rebuild_sums();
  void add(std::size_t row, double delta);
  void set_height(std::size_t row, std::optional<double> height);
  // Measures the rows above the scroll position that the overdraw reaches.
  void measure_above(const Measure& measure);
  void ensure(std::size_t row, const Measure& measure);

  Align align_;
  double overdraw_;
  double estimate_;
  std::vector<std::optional<double>> heights_;
  // A Fenwick tree over the heights (estimates for rows not measured), for offsets in log time.
  std::vector<double> sums_;
  std::vector<std::uint64_t> ids_;
  std::uint64_t next_id_ = 1;
  ScrollTop top_;
  bool follow_tail_ = false;
  bool end_pending_ = false;
  double width_ = -1;
  std::optional<double> viewport_height_;
  // Rows of the last layout, [first, first + laid.size()).
  std::size_t laid_first_ = 0;
  std::size_t laid_count_ = 0;
  double align_shift_ = 0;
};

}  // namespace quorvel::virtual_list
