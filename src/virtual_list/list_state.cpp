/*
 * Keeps a scrolled list steady while its row heights are still being learned. Heights, measured or
 * estimated, feed a tree of partial sums that turns a row into a content offset and back, so a
 * changed height goes through `set_height` or is followed by `rebuild_sums`. Splices, scrolling
 * and marks only change this state; the next `layout` measures the rows it needs, settles the
 * position on real heights and places the rows. `heights_`, `sums_` and `ids_` keep one entry per
 * row.
 */
#include "virtual_list/list_state.h"

#include <algorithm>
#include <bit>

namespace quorvel::virtual_list {

ListState::ListState(Align align, double overdraw, double estimate)
    : align_(align), overdraw_(overdraw), estimate_(estimate) {}

double ListState::height_of(std::size_t row) const {
  return heights_[row].value_or(estimate_);
}

// With i counted from 1, `sums_[i - 1]` covers as many rows, ending at row i - 1, as the lowest
// set bit of i. Clearing that bit leads to the rows not counted yet: for row 6 it adds `sums_[5]`
// (rows 4 and 5) and `sums_[3]` (rows 0 to 3).
double ListState::offset_of(std::size_t row) const {
  double sum = 0;
  for (std::size_t i = std::min(row, sums_.size()); i > 0; i &= i - 1)
    sum += sums_[i - 1];
  return sum;
}

double ListState::total() const {
  return offset_of(heights_.size());
}

ScrollTop ListState::at(double y) const {
  const std::size_t n = heights_.size();
  if (n == 0)
    return {};
  if (y <= 0)
    return {0, 0};
  // Descends the tree for the last prefix not past `y`.
  std::size_t pos = 0;
  double rest = y;
  for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
    // `<=` gives a boundary to the row below it: with heights 10, 20 and 30, y = 10 gives row 1 at
    // offset 0 and y = 35 gives row 2 at offset 5.
    if (pos + step <= n && sums_[pos + step - 1] <= rest) {
      pos += step;
      rest -= sums_[pos - 1];
    }
  }
  if (pos >= n)
    return {n - 1, height_of(n - 1)};
  return {pos, rest};
}

void ListState::rebuild_sums() {
  const std::size_t n = heights_.size();
  sums_.assign(n, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    sums_[i - 1] += height_of(i - 1);
    // Each entry passes its finished sum to the next one that covers it, which takes linear time.
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= n)
      sums_[parent - 1] += sums_[i - 1];
  }
}

void ListState::add(std::size_t row, double delta) {
  for (std::size_t i = row + 1; i <= sums_.size(); i += i & (~i + 1))
    sums_[i - 1] += delta;
}

void ListState::set_height(std::size_t row, std::optional<double> height) {
  const double before = height_of(row);
  heights_[row] = height;
  add(row, height_of(row) - before);
}

bool ListState::measured(std::size_t row) const {
  return row < heights_.size() && heights_[row].has_value();
}

void ListState::splice(std::size_t start, std::size_t removed, std::size_t inserted) {
  const bool was_empty = heights_.empty();
  start = std::min(start, heights_.size());
  removed = std::min(removed, heights_.size() - start);
  const auto at_start = heights_.begin() + static_cast<std::ptrdiff_t>(start);
  heights_.erase(at_start, at_start + static_cast<std::ptrdiff_t>(removed));
  heights_.insert(heights_.begin() + static_cast<std::ptrdiff_t>(start), inserted, std::nullopt);
  const auto ids_start = ids_.begin() + static_cast<std::ptrdiff_t>(start);
  ids_.erase(ids_start, ids_start + static_cast<std::ptrdiff_t>(removed));
  std::vector<std::uint64_t> fresh(inserted);
  for (auto& id : fresh)
    id = next_id_++;
  ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(start), fresh.begin(), fresh.end());
  rebuild_sums();
  // The reader's row keeps its place when rows change above it; a removed row gives way to the
  // first row that took its place.
  if (was_empty) {
    // Without this, five rows put into an empty list would push the position from row 0 to 5, and
    // the clamp below would leave it on the last row.
    top_ = {};
  } else if (top_.row >= start + removed) {
    // Rows inserted right before the reader's row count as above it too. With the position on row
    // 5, replacing row 2 by three rows moves it to row 7.
    top_.row = top_.row - removed + inserted;
  } else if (top_.row >= start) {
    top_ = {start, 0};
  }
  if (heights_.empty()) {
    top_ = {};
  } else if (top_.row >= heights_.size()) {
    top_ = {heights_.size() - 1, 0};
  }
  // The last layout's row numbers no longer hold, so `row_bounds` gives nothing until the next
  // one.
  laid_count_ = 0;
}

void ListState::remeasure(std::size_t start, std::size_t end) {
  end = std::min(end, heights_.size());
  for (std::size_t row = start; row < end; ++row) {
    set_height(row, std::nullopt);
    ids_[row] = next_id_++;
  }
}

void ListState::remeasure_in_place(std::size_t row) {
  if (row < heights_.size())
    set_height(row, std::nullopt);
}

void ListState::remeasure_all() {
  std::fill(heights_.begin(), heights_.end(), std::nullopt);
  for (auto& id : ids_)
    id = next_id_++;
  rebuild_sums();
}

void ListState::scroll_to(ScrollTop top) {
  if (heights_.empty()) {
    top_ = {};
    return;
  }
  top_.row = std::min(top.row, heights_.size() - 1);
  top_.offset = std::max(0.0, top.offset);
}

void ListState::scroll_by(double dy) {
  if (dy < 0)
    follow_tail_ = false;
  if (follow_tail_ || heights_.empty())
    return;
  const double limit = std::max(0.0, total() - viewport_height_.value_or(0));
  const double target = scroll_offset() + dy;
  // Past the end lands on the end, whatever the estimates of rows not measured yet said.
  if (target >= limit)
    end_pending_ = true;
  top_ = at(std::clamp(target, 0.0, limit));
}

void ListState::set_follow_tail(bool on) {
  follow_tail_ = on;
}

void ListState::ensure(std::size_t row, const Measure& measure) {
  // A negative answer becomes 0, because `at` relies on sums that do not decrease.
  if (!heights_[row])
    set_height(row, std::max(0.0, measure(row, width_)));
}

void ListState::measure_above(const Measure& measure) {
  double covered = top_.offset;
  for (std::size_t row = top_.row; row > 0 && covered < overdraw_;) {
    --row;
    ensure(row, measure);
    covered += height_of(row);
  }
}

std::vector<Placed> ListState::layout(double width, double height, const Measure& measure) {
  if (width != width_) {
    // Heights depend on the width. Before the first layout `width_` is -1 and nothing has been
    // measured, so the ids can stay.
    if (width_ >= 0)
      remeasure_all();
    width_ = width;
  }
  viewport_height_ = height;
  laid_count_ = 0;
  align_shift_ = 0;
  const std::size_t n = heights_.size();
  if (n == 0) {
    top_ = {};
    end_pending_ = false;
    return {};
  }

  if (follow_tail_ || end_pending_) {
    end_pending_ = false;
    double covered = 0;
    // Measuring upwards from the end makes the bottom exact before the position is set from it: a
    // 400 px viewport with 200 px of overdraw asks for rows until 600 px are covered.
    for (std::size_t row = n; row > 0 && covered < height + overdraw_;) {
      --row;
      ensure(row, measure);
      covered += height_of(row);
    }
    top_ = at(std::max(0.0, total() - height));
  } else {
    // Rows measured above the scroll position move nothing in view: the position is a row.
    for (int pass = 0; pass < 3; ++pass) {
      ensure(top_.row, measure);
      top_.offset = std::min(top_.offset, height_of(top_.row));
      measure_above(measure);
      double y = height_of(top_.row) - top_.offset;
      for (std::size_t row = top_.row + 1; row < n && y < height + overdraw_; ++row) {
        ensure(row, measure);
        y += height_of(row);
      }
      // Real heights can shorten the list so that the position lies past its end. It then moves to
      // the limit, perhaps onto rows not measured yet, hence another pass, three at most.
      const double limit = std::max(0.0, total() - height);
      if (scroll_offset() <= limit + 0.5)
        break;
      top_ = at(limit);
    }
  }
  // The last pass may have moved the position. This comes before `view_top` is read, because
  // heights measured above the top row change that offset.
  measure_above(measure);

  const double view_top = scroll_offset();
  const double content = total();
  // Three rows of 40 px in a 400 px viewport move down by 280.
  if (align_ == Align::Bottom && content < height)
    align_shift_ = height - content;
  std::vector<Placed> placed;
  const ScrollTop first = at(std::max(0.0, view_top - overdraw_));
  double y = offset_of(first.row);
  for (std::size_t row = first.row; row < n && y < view_top + height + overdraw_; ++row) {
    ensure(row, measure);
    placed.push_back({row, y - view_top + align_shift_, height_of(row)});
    y += height_of(row);
  }
  laid_first_ = first.row;
  laid_count_ = placed.size();
  return placed;
}

std::optional<Bounds> ListState::viewport() const {
  if (!viewport_height_)
    return std::nullopt;
  return Bounds{scroll_offset(), *viewport_height_};
}

std::optional<Bounds> ListState::row_bounds(std::size_t row) const {
  if (row < laid_first_ || row >= laid_first_ + laid_count_ || !measured(row))
    return std::nullopt;
  return Bounds{offset_of(row) + align_shift_, height_of(row)};
}

}  // namespace quorvel::virtual_list
