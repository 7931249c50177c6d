#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/chat/board_ui.h"
#include "app/command.h"
#include "text_field/text_field.h"
#include "ui/text_field/field_widget.h"
#include "virtual_list/list_state.h"

// The open Board or Archive page of a workspace. The hub keeps its display flags
// (`page_archive`, `page_search_open`, `archive_stale`) beside it.
namespace quorvel::app::chat {

// Tells the pages apart: a new page brings new list states, and the view its new lanes.
inline std::uint64_t next_page_serial() {
  static std::uint64_t serial = 0;
  return ++serial;
}

inline std::shared_ptr<virtual_list::ListState> board_list_state() {
  return std::make_shared<virtual_list::ListState>(virtual_list::Align::Top, 300);
}

struct WorkspacePage {
  std::uint64_t serial = next_page_serial();
  PageKind kind = PageKind::Board;
  std::uint64_t workspace = 0;
  std::string query;  // trimmed and lower-cased
  std::vector<board_ui::Entry> archived;
  std::vector<std::size_t> shown;
  // The search field; the page view hosts it while the search is open.
  std::unique_ptr<quorvel::text_field::FieldWidget> search;
  quorvel::text_field::Subscription subscription;
  // The search field's focus handle.
  QPointer<QWidget> search_field;
  // Shared with the lists that show them, which an event can reach after the page is gone.
  std::shared_ptr<virtual_list::ListState> archive_scroll = board_list_state();
  std::array<std::shared_ptr<virtual_list::ListState>, board_ui::kLaneCount> lanes{
      board_list_state(), board_list_state(), board_list_state(), board_list_state()};
  // Set by a search edit: the lanes and the grid scroll back to their first row.
  bool scroll_reset = false;
  // Set when the search opens: the field takes the focus once it is shown.
  bool focus_search = false;
};

}  // namespace quorvel::app::chat
