/*
 * Keeps undo and redo as two chains of text differences. A pushed entry starts equal to the
 * current text; each later edit is folded into the top entry of both lists, while deeper entries
 * depend only on the entry above them and stay untouched. Taking an entry back turns it into a
 * replacement for the caller and pushes its inverse onto the other list.
 */
#include "text_field/history.h"

#include <algorithm>

namespace quorvel::text_field {

void History::push_undo(std::string_view, std::size_t cursor) {
  // The oldest entry can go because no other entry is expressed relative to it.
  if (undo_.size() >= kLimit)
    undo_.pop_front();
  undo_.push_back(Delta{.cursor = cursor});
}

void History::merge(Delta& d, std::string_view before, std::size_t start, std::size_t end,
                    std::size_t inserted) {
  (void)inserted;
  const std::size_t n = before.size();
  if (d.identity) {
    d = Delta{.prefix = start,
              .suffix = n - end,
              .middle = std::string(before.substr(start, end - start)),
              .cursor = d.cursor,
              .identity = false};
    return;
  }
  // Only text that both the entry and this edit leave alone may stay shared, so the middle grows
  // to cover both. With before "abcd", prefix 2, suffix 2 and middle "X", deleting 0..1 gives
  // prefix 0, suffix 2 and middle "abX".
  const std::size_t prefix = std::min(d.prefix, start);
  const std::size_t suffix = std::min(d.suffix, n - end);
  std::string middle;
  middle.reserve((d.prefix - prefix) + d.middle.size() + (d.suffix - suffix));
  middle.append(before.substr(prefix, d.prefix - prefix));
  middle.append(d.middle);
  middle.append(before.substr(n - d.suffix, d.suffix - suffix));
  d.prefix = prefix;
  d.suffix = suffix;
  d.middle = std::move(middle);
}

void History::edited(std::string_view before, std::size_t start, std::size_t end,
                     std::size_t inserted) {
  if (!undo_.empty())
    merge(undo_.back(), before, start, end, inserted);
  if (!redo_.empty())
    merge(redo_.back(), before, start, end, inserted);
}

std::optional<History::Restored> History::restore(bool redo, std::string_view text,
                                                  std::size_t cursor) {
  auto& from = redo ? redo_ : undo_;
  auto& to = redo ? undo_ : redo_;
  if (from.empty())
    return std::nullopt;
  Delta d = std::move(from.back());
  from.pop_back();
  Restored out;
  Delta back{.cursor = cursor};
  if (!d.identity) {
    const std::size_t n = text.size();
    out.start = d.prefix;
    out.end = n - d.suffix;
    out.text = std::move(d.middle);
    // The inverse shares the same prefix and suffix, and its middle is the text about to be
    // replaced.
    back = Delta{.prefix = d.prefix,
                 .suffix = d.suffix,
                 .middle = std::string(text.substr(out.start, out.end - out.start)),
                 .cursor = cursor,
                 .identity = false};
  }
  out.cursor = d.cursor;
  if (to.size() >= kLimit)
    to.pop_front();
  to.push_back(std::move(back));
  return out;
}

std::size_t History::bytes() const {
  std::size_t total = 0;
  for (const auto* list : {&undo_, &redo_})
    for (const Delta& d : *list)
      total += sizeof(Delta) + d.middle.capacity();
  return total;
}

}  // namespace quorvel::text_field
