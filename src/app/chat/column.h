#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "agent_records/item.h"
#include "agent_records/permissions.h"
#include "agent_records/provider.h"
#include "app/chat/chat.h"
#include "app/chat/neighbours.h"
#include "chat/chat_history.h"
#include "eta/eta.h"
#include "lookup/dictionary.h"
#include "ui/chat/state.h"

class QWidget;

namespace quorvel::text_field {
class FieldWidget;
}
namespace quorvel::chat_ui {
class ColumnView;
}

namespace quorvel::app {
class Shell;
}
namespace quorvel::chat {
enum class Scroll : std::uint8_t;
}

namespace quorvel::app::chat {

class Hub;

// "xhigh" → "Extra high", empty → "Reasoning", else the first character in upper case.
std::string effort_label(std::string_view effort);
// The current model's context windows; empty without a current model.
std::vector<std::string> context_windows(const Chat& chat);
// The current model descriptor: the catalogue entry of the session's model id.
const agent::Model* current_model(const Chat& chat);

// The permission modes a provider offers, in menu order, with their icons and descriptions.
struct PermissionRow {
  agent::Permissions mode = agent::Permissions::Ask;
  std::string_view label;
  icons::Icon icon = icons::Icon::shield;
  std::string_view description;
};
const std::vector<PermissionRow>& permission_rows(agent::Provider provider);

// What decides the key hint.
struct HintInput {
  std::string_view text;
  bool suggestion = false;
  std::optional<std::string> replacement;
  std::size_t images = 0;
  bool undo_open = false;  // an undo record whose deadline is ahead and whose item is still there
  bool running = false;
};
std::string composer_hint(const HintInput& input);

// "2 shells running · 1 background task running"; empty without running background items.
std::string background_summary(const std::vector<agent::Item>& items);
// "Good morning, Ada": the part of day of `hour` (local, 0…23) and the name's first word.
std::string greeting(int hour, std::string_view display_name);
// The icon of a chat in tabs, rows and cards: the coordinator's, else its provider's (live
// record first, then the saved one); Codex's for a chat found nowhere.
icons::Icon agent_icon(const Hub& hub, std::uint64_t chat);
// Whether the chat's agent works now: a turn runs (or its plan does), it is not stopping and
// no request waits.
bool working(const Chat& chat, bool plan_running);

// The chat columns of the window: one column widget per live chat, placed into the pane that
// shows its tab, synced from the hub every frame, and the composer's keys, pastes and drops
// answered. Owned by the panes' host. Main thread only.
class Columns final : public chat_ui::ColumnHost {
 public:
  Columns(Shell& shell, Neighbours& neighbours, Hub& hub);
  ~Columns() override;

  // Shows the chat's column in `host`, synced to the chat's state; `focused` when the pane
  // is the active one.
  void place(std::uint64_t chat, QWidget* host, bool focused);
  // The column state of one chat, as `place` would sync it.
  chat_ui::ColumnState state(std::uint64_t chat, bool focused) const;
  chat_ui::ColumnView* column(std::uint64_t chat) const;
  // The chat's history entity, once a frame of its column was computed.
  const quorvel::chat::ChatHistory* history(std::uint64_t chat) const {
    const auto found = histories_.find(chat);
    return found == histories_.end() ? nullptr : &found->second;
  }
  // Takes the history to its end as an event or a sent message asks, reading where the reader
  // is before the new rows are shown.
  void follow_history(std::uint64_t chat, quorvel::chat::Scroll scroll);

  // ColumnHost.
  void bind(widgets::Control* control, std::uint64_t chat, chat_ui::Binding binding) override;
  void tooltip(QWidget* anchor, const QString& text) override;
  bool composer_key(std::uint64_t chat, const QKeyEvent& event) override;
  void choose_skill(std::uint64_t chat, std::size_t skill) override;
  void drop_files(std::uint64_t chat, const std::vector<std::filesystem::path>& paths) override;
  void remove_image(std::uint64_t chat, const std::filesystem::path& path) override;
  void preview_image(std::uint64_t chat, const std::optional<std::filesystem::path>& path) override;
  void close_options(std::uint64_t chat) override;
  void toggle_activity(std::uint64_t chat, const std::string& key) override;
  void load_earlier(std::uint64_t chat) override;
  void answer_request(std::uint64_t chat, bool accept) override;
  void pick_option(std::uint64_t chat, std::uint32_t question, std::uint32_t option) override;
  void run_command(std::uint64_t chat, const std::string& command) override;
  void quote(std::uint64_t chat, const std::string& selection) override;
  void look_up(std::uint64_t chat, const std::string& selection) override;
  void open_path(const std::string& path) override;
  void edit_message(std::uint64_t chat, const std::string& item) override;
  void show_run_terminal(std::uint64_t chat) override;
  bool place_terminal(std::uint64_t terminal, QWidget* box) override;

  // The field of the chat's composer on screen, if its column was built.
  text_field::FieldWidget* composer_widget(std::uint64_t chat) const;
  // Gives the chat's composer the keyboard.
  void focus_composer(std::uint64_t chat);
  // Scrolls the history to the answer that asks the pending question and gives its typed
  // answer the keyboard; without one, to the end, with the keyboard in the composer.
  void reveal_agent_input(std::uint64_t chat);

 private:
  std::optional<std::string> estimate(std::uint64_t chat, const Chat& live) const;
  // Builds the history's rows when its signature changed; scrolls to a pending revealed message.
  std::shared_ptr<const quorvel::chat::HistoryRows> render_history(
      std::uint64_t id, const Chat& chat, const theme::Palette& palette) const;

  Shell& shell_;
  Neighbours& near_;
  Hub& hub_;
  std::map<std::uint64_t, QPointer<chat_ui::ColumnView>> columns_;
  // One history entity per chat whose column was computed; dropped once the chat is gone.
  mutable std::map<std::uint64_t, quorvel::chat::ChatHistory> histories_;
  // Past work, built once on the first strip that needs an estimate; and each chat's running
  // turn as the estimates follow it.
  mutable std::optional<eta::History> history_;
  mutable std::map<std::uint64_t, eta::Live> live_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The dictionary of "Look Up", found on the first look-up.
  std::optional<std::unique_ptr<lookup::Dictionary>> dictionary_;
};

}  // namespace quorvel::app::chat
