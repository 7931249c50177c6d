/*
 * Holds at most one selection, tagged with the id of its message, and one look-up. A drag runs
 * through start(), drag() and release(), while set() places a finished selection in one step. The
 * message's text is stored along with the points, so selected_text() needs no view.
 */
#include "ui/markdown/selection_owner.h"

#include <algorithm>

namespace quorvel::markdown_view {

SelectionOwner::SelectionOwner(QObject* parent) : QObject(parent) {}

std::optional<std::pair<markdown::Point, markdown::Point>> SelectionOwner::range(
    std::string_view id) const {
  if (!selection_ || selection_->id != id || selection_->anchor == selection_->head)
    return std::nullopt;
  // Puts a backward drag, whose head lies before its anchor, into document order.
  return std::minmax(selection_->anchor, selection_->head);
}

void SelectionOwner::start(std::string id, std::string text, markdown::Point at) {
  selection_ = Selection{std::move(id), std::move(text), at, at, true};
  emit changed();
}

void SelectionOwner::drag(std::string_view id, markdown::Point at) {
  // Ignores moves from another message, and moves that leave the head in place, which would signal
  // a change for nothing.
  if (!selection_ || !selection_->dragging || selection_->id != id || selection_->head == at)
    return;
  selection_->head = at;
  emit changed();
}

void SelectionOwner::release() {
  if (!selection_ || !selection_->dragging)
    return;
  selection_->dragging = false;
  emit changed();
}

void SelectionOwner::set(std::string id, std::string text, markdown::Point anchor,
                         markdown::Point head) {
  selection_ = Selection{std::move(id), std::move(text), anchor, head, false};
  emit changed();
}

void SelectionOwner::clear() {
  if (!selection_)
    return;
  selection_.reset();
  emit changed();
}

std::optional<std::string> SelectionOwner::selected_text() const {
  if (!selection_)
    return std::nullopt;
  return markdown::selected_text(selection_->text, selection_->anchor, selection_->head);
}

std::uint64_t SelectionOwner::begin_lookup(std::string_view text,
                                           std::optional<std::string> definition, bool loading) {
  // Replaces any earlier look-up. The caller hands the returned generation back to finish_lookup()
  // with the places found.
  lookup_ = markdown::begin_lookup(text, selection_ ? selection_->id : std::string(),
                                   std::move(definition), loading);
  emit changed();
  return lookup_->generation;
}

void SelectionOwner::finish_lookup(std::uint64_t generation, std::vector<lookup::Place> places) {
  if (markdown::finish_lookup(lookup_, generation, std::move(places)))
    emit changed();
}

}  // namespace quorvel::markdown_view
