#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "chat/history.h"
#include "ui/chat/history_rows.h"
#include "ui/chat/state.h"
#include "ui/widgets/virtual_list.h"
#include "virtual_list/list_state.h"

namespace quorvel::markdown_view {
class SelectionOwner;
}

namespace quorvel::chat_ui {

class TurnNavigator;

// The history list of one chat ("chat-history", chat id): the chat's rows in a virtual list
// that builds only the rows in view, keeps a row's measured height until its hash changes and
// follows the tail while the reader is at the end. The last row ("tail") is the place of the
// pending question card. Main thread only.
class HistoryView final : public QWidget, private widgets::VirtualList::Rows {
  Q_OBJECT
 public:
  HistoryView(std::uint64_t chat, QWidget* parent);
  ~HistoryView() override;

  void sync(const ColumnState& state);
  // Where a message's "Run in terminal" sends its command.
  void set_run(std::function<void(const std::string&)> run) { run_ = std::move(run); }
  // Switches follow-tail on and scrolls to the end.
  void scroll_to_bottom();

  // What a click on an activity toggle and on "Load earlier messages" asks for.
  void set_actions(std::function<void(const std::string& key)> toggle,
                   std::function<void()> earlier) {
    on_toggle_ = std::move(toggle);
    on_earlier_ = std::move(earlier);
  }

  // What the rows' buttons, selections and pictures ask for.
  void set_row_actions(RowActions actions) { row_actions_ = std::move(actions); }
  // The one selection of the history's messages, and its look-up panel.
  markdown_view::SelectionOwner& selection_owner() const { return *selection_; }
  // Shown on top of the list's right edge while the chat has two turns or more.
  TurnNavigator* navigator() const { return navigator_; }

  widgets::VirtualList* list() const { return list_; }
  virtual_list::ListState& list_state() { return state_; }
  const std::vector<quorvel::chat::HistoryRow>& rows() const { return rows_; }

 private:
  std::unique_ptr<QWidget> build(std::size_t row) override;
  void resizeEvent(QResizeEvent* event) override;
  void sync_turns();
  void fold(const std::string& item, bool unfolded);

  std::uint64_t chat_;
  std::function<void(const std::string&)> run_;
  virtual_list::ListState state_{virtual_list::Align::Top, 200};
  std::vector<quorvel::chat::HistoryRow> rows_;
  std::vector<Row> shown_;
  theme::Palette palette_;
  int size_ = 0;
  agent::Provider provider_ = agent::Provider::Codex;
  bool synced_ = false;
  std::function<void(const std::string&)> on_toggle_;
  std::function<void()> on_earlier_;
  widgets::VirtualList* list_;
  RowActions row_actions_;
  markdown_view::SelectionOwner* selection_;
  TurnNavigator* navigator_;
  bool navigating_ = false;  // the navigator is shown
  // Prompt cards the reader unfolded, by item id: a rebuilt row keeps them open.
  std::set<std::string> unfolded_;
};

}  // namespace quorvel::chat_ui
