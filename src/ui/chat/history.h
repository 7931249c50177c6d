#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "chat/history.h"
#include "ui/chat/history_rows.h"
#include "ui/chat/state.h"
#include "ui/widgets/virtual_list.h"
#include "virtual_list/list_state.h"

class QVBoxLayout;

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
  // Stops following the tail and puts the row at the top of the view.
  void scroll_to_row(std::size_t row);

  // What a click on an activity toggle and on "Load earlier messages" asks for.
  void set_actions(std::function<void(const std::string& key)> toggle,
                   std::function<void()> earlier) {
    on_toggle_ = std::move(toggle);
    on_earlier_ = std::move(earlier);
  }

  // What the last row shows, in order: the welcome screen, the front question's card, the agent
  // controls and the command panel. Its owner adds them and shows or hides each; the view keeps
  // the box across rebuilds of the row, so typing into a card is never interrupted.
  QVBoxLayout* tail() const { return tail_layout_; }
  // The question card to show inside the answer it was found in (its item id), or none. While
  // embedded the view shows the card in that answer's row and hides it while the row is not built.
  void embed(QWidget* card, std::optional<std::string> item);
  // What the rows' buttons, selections and pictures ask for.
  void set_row_actions(RowActions actions) { row_actions_ = std::move(actions); }
  // The one selection of the history's messages, and its look-up panel.
  markdown_view::SelectionOwner& selection_owner() const { return *selection_; }
  // Shown on top of the list's right edge while the chat has two turns or more.
  TurnNavigator* navigator() const { return navigator_; }

  widgets::VirtualList* list() const { return list_; }
  virtual_list::ListState& list_state() { return state_; }
  // The rows shown, the tail excluded.
  std::size_t shown_rows() const { return shown_ ? shown_->rows.size() : 0; }
  const Row& shown(std::size_t row) const { return *shown_->rows[row]; }
  // The keys and hashes applied last, the tail included.
  std::span<const quorvel::chat::RowKey> rows() const {
    return shown_ ? std::span<const quorvel::chat::RowKey>(shown_->keys) : tail_only_;
  }

 private:
  std::unique_ptr<QWidget> build(std::size_t row) override;
  // Brings the built widget of a row whose content changed up to date, when it can take the
  // change in place (a streamed answer, a command's output); false when it has to be rebuilt.
  bool update_in_place(std::size_t row);
  QMargins padding(std::size_t row) const;
  void move_first(std::span<const quorvel::chat::RowKey> old,
                  std::span<const quorvel::chat::RowKey> now);
  // Takes a new snapshot of the rows: the chat's history entity's, or one made from a state's.
  void apply(const ColumnState& state, std::shared_ptr<const HistoryRows> next);
  // Takes a widget a row held back, hidden until a row holds it again.
  void keep(QWidget* widget);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // `same_rows`: how many rows at the start the new rows share with the ones shown before.
  void sync_turns(std::size_t same_rows);
  void fold(const std::string& item, bool unfolded);

  std::uint64_t chat_;
  std::function<void(const std::string&)> run_;
  virtual_list::ListState state_{virtual_list::Align::Top, 200};
  std::shared_ptr<const HistoryRows> shown_;
  static constexpr quorvel::chat::RowKey tail_only_[] = {{"tail", 0}};
  theme::Palette palette_;
  std::optional<QImage> avatar_;
  int size_ = 0;
  agent::Provider provider_ = agent::Provider::Codex;
  std::shared_ptr<const markdown::SearchQuery> found_;
  bool synced_ = false;
  std::function<void(const std::string&)> on_toggle_;
  std::function<void()> on_earlier_;
  QWidget* tail_box_ = nullptr;
  QPointer<QWidget> embedded_card_;
  std::optional<std::string> embedded_in_;
  // Puts the embedded card into its answer's row when that row is built.
  void place_embedded(QWidget* row);
  QVBoxLayout* tail_layout_ = nullptr;
  bool remeasuring_tail_ = false;
  widgets::VirtualList* list_;
  RowActions row_actions_;
  markdown_view::SelectionOwner* selection_;
  TurnNavigator* navigator_;
  bool navigating_ = false;  // the navigator is shown
  // The prompts' rows the navigator was last given, and its palette then.
  std::vector<std::pair<std::size_t, const Row*>> turn_rows_;
  theme::Palette turns_palette_;
  // Prompt cards the reader unfolded, by item id: a rebuilt row keeps them open.
  std::set<std::string> unfolded_;
};

}  // namespace quorvel::chat_ui
