#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QColor>
#include <QImage>

#include "agent_records/provider.h"
#include "chat/chat_history.h"
#include "chat/history.h"
#include "chat/record.h"
#include "icons/icon.h"
#include "text_field/text_field.h"
#include "theme/palette.h"
#include "ui/chat/question_card.h"

class QKeyEvent;
class QWidget;

namespace quorvel::markdown {
class SearchQuery;
}
namespace quorvel::widgets {
class Control;
}

// What one chat column shows, computed by its owner from the chat every frame: the widgets only
// sync from it and paint, and report what the user did through `ColumnHost`.
namespace quorvel::chat_ui {

// What a control of the column runs; the owner maps each to one command of the window.
struct Binding {
  enum class Kind : std::uint8_t {
    Allow,
    Decline,
    Resume,
    ShowControls,
    AttachFiles,
    AgentControls,
    Send,
    Stop,
    Reconnect,
    DiscardOutputs,
    TogglePicker,  // index: the picker kind
    PickOption,    // index: the option row
    ToggleFast,
    UseIdea,  // index: the idea
    HideCommand,
    ShowTerminal,  // index: the card (0 the agent controls, 1 the command panel)
    Dictate,
  };
  Kind kind = Kind::Send;
  std::uint32_t index = 0;
  bool operator==(const Binding&) const = default;
};

// The history's rows are the core's (`quorvel::chat::ChatHistory` builds them).
using quorvel::chat::HistoryRows;
using quorvel::chat::Row;
using quorvel::chat::RunState;
using quorvel::chat::Step;

// A card under the history that embeds a live terminal: the agent-controls card or the command
// panel.
struct TerminalCard {
  std::string title;
  std::string note;
  bool restart = false;  // "Restart agent"
  bool hide = false;     // "Hide controls" or "Hide"
  // The terminal tab shown inside; when its terminal is already on screen elsewhere the card
  // offers "Open terminal" instead.
  std::uint64_t terminal = 0;
  bool elsewhere = false;
  bool view = false;  // the tab has a terminal view yet
  bool operator==(const TerminalCard&) const = default;
};

struct Notice {
  enum class Look : std::uint8_t { Warning, Plain, Outputs };
  Look look = Look::Plain;
  std::string id;  // element id, empty when the row has none
  std::string text;
  bool reconnect = false;
  bool operator==(const Notice&) const = default;
};

struct RequestCard {
  bool question = false;
  std::string title;
  std::optional<std::string> label;  // monospace, approvals only
  std::optional<std::string> cwd;
  std::optional<std::string> reason;
  std::string allow;
  std::string decline;
  bool operator==(const RequestCard&) const = default;
};

struct Activity {
  std::string summary;
  bool show_controls = false;
  std::vector<std::string> lines;
  bool operator==(const Activity&) const = default;
};

struct Strip {
  std::string title;  // "Agent Working" or "Orchestrator Working"
  std::optional<std::string> estimate;
  std::string accessible;
  bool operator==(const Strip&) const = default;
};

struct PickerButton {
  std::string id;
  std::uint8_t kind = 0;  // the picker kind the button toggles
  icons::Icon icon = icons::Icon::model;
  bool provider_mark = false;  // the icon is a provider mark
  bool accent = false;         // the icon in the accent colour
  bool square = false;         // icon only
  std::string value;
  std::string tooltip;
  bool enabled = true;
  bool operator==(const PickerButton&) const = default;
};

struct Option {
  std::string label;
  std::string description;
  std::optional<icons::Icon> icon;
  bool mark = false;  // the icon is a provider mark
  bool current = false;
  bool selectable = true;
  bool operator==(const Option&) const = default;
};

struct OptionList {
  std::uint8_t kind = 0;  // the picker it belongs to
  std::string title;
  std::vector<Option> options;
  bool operator==(const OptionList&) const = default;
};

// The skill menu the composer offers while its text starts a skill command.
struct SkillMenu {
  struct Skill {
    std::size_t index = 0;  // in the skill catalogue
    std::string command;
    std::string label;
    bool operator==(const Skill&) const = default;
  };
  std::vector<Skill> skills;
  std::size_t selected = 0;  // a position in `skills`
  bool operator==(const SkillMenu&) const = default;
};

struct Fast {
  bool on = false;
  bool enabled = true;
  bool operator==(const Fast&) const = default;
};

struct Idea {
  icons::Icon icon = icons::Icon::plan;
  std::string title;
  std::string description;
  bool operator==(const Idea&) const = default;
};

struct Welcome {
  std::string greeting;
  std::string status;
  QColor dot;
  bool ideas = true;
  bool operator==(const Welcome&) const = default;
};

struct ColumnState {
  std::uint64_t chat = 0;
  bool live = false;  // false: "Preparing chat…" and nothing else
  bool focused = false;
  bool retired = false;
  theme::Palette palette;
  int size = 14;  // S: the font size setting clamped to 11…20
  agent::Provider provider = agent::Provider::Codex;
  QColor agent_colour;
  std::optional<QImage> avatar;  // the user's photo beside their messages

  std::vector<Row> rows;
  // When present, the history shows these rows instead of `rows`.
  std::shared_ptr<const HistoryRows> history;
  // The matches marked in the message a search revealed.
  std::shared_ptr<const markdown::SearchQuery> found;
  std::optional<Welcome> welcome;
  std::optional<RequestCard> request;
  // The front request when it has questions, answered on the question card.
  std::optional<quorvel::chat::Request> question;
  // The agent message the question was found in, which shows it in place of its text.
  std::optional<std::string> question_in;
  std::optional<Activity> activity;
  std::optional<Strip> strip;

  // The retired banner, or the composer.
  std::string banner;
  bool resume = false;
  std::vector<Notice> notices;
  std::vector<std::filesystem::path> images;
  bool adding_image = false;
  bool agent_controls = false;  // the session runs in a terminal
  bool controls_visible = false;
  std::optional<TerminalCard> controls_card;  // "agent-controls-card"
  std::optional<TerminalCard> command_panel;  // "chat-command"
  std::vector<PickerButton> pickers;
  std::optional<Fast> fast;
  // The dictate button, where dictation is offered: whether this chat's dictation listens.
  std::optional<bool> dictating;
  std::optional<OptionList> options;  // the open picker's list
  std::optional<SkillMenu> skills;
  // The chat's composer, which the composer's field shows and edits.
  std::shared_ptr<text_field::TextField> composer;
  std::string hint;
  std::optional<std::string> usage;  // "{}% used"; none: "Usage unavailable"
  double usage_fraction = 0;
  bool running = false;  // the stop button shows
  bool can_send = false;

  std::optional<std::filesystem::path> preview;
};

// What the column's widgets ask of their owner. Main thread only.
class ColumnHost : public chat_view::RequestHost {
 public:
  virtual ~ColumnHost() = default;
  // Makes `control` run the binding's command on a click, Enter or Space.
  virtual void bind(widgets::Control* control, std::uint64_t chat, Binding binding) = 0;
  virtual void tooltip(QWidget* anchor, const QString& text) = 0;
  // A key pressed in the composer, before its text field sees it; true when it was consumed.
  virtual bool composer_key(std::uint64_t chat, const QKeyEvent& event) = 0;
  // A row of the skill menu was pressed.
  virtual void choose_skill(std::uint64_t chat, std::size_t skill) = 0;
  // Files dropped onto the chat view, in drop order.
  virtual void drop_files(std::uint64_t chat, const std::vector<std::filesystem::path>& paths) = 0;
  virtual void remove_image(std::uint64_t chat, const std::filesystem::path& path) = 0;
  virtual void preview_image(std::uint64_t chat,
                             const std::optional<std::filesystem::path>& path) = 0;
  // A press outside the open option list or the skill menu.
  virtual void close_options(std::uint64_t chat) = 0;
  // A click on an activity toggle: "activity-group-" and the group's first item id, or
  // "activity-item-" and the item's.
  virtual void toggle_activity(std::uint64_t chat, const std::string& key) = 0;
  // "Load earlier messages".
  virtual void load_earlier(std::uint64_t chat) = 0;
  // "Run in terminal" on a command of an agent message, as the message shows it.
  virtual void run_command(std::uint64_t /*chat*/, const std::string& /*command*/) {}
  // A message's selection: "Quote" into the composer, "Look Up" in the look-up panel.
  virtual void quote(std::uint64_t /*chat*/, const std::string& /*selection*/) {}
  virtual void look_up(std::uint64_t /*chat*/, const std::string& /*selection*/) {}
  // A file link or a look-up place of a message.
  virtual void open_path(const std::string& /*path*/) {}
  // "Edit message" on a sent message, and "Show terminal" on a command row.
  virtual void edit_message(std::uint64_t /*chat*/, const std::string& /*item*/) {}
  virtual void show_run_terminal(std::uint64_t /*chat*/) {}
  // A card's box for the live view of terminal tab `terminal`; gives whether a view was put in.
  virtual bool place_terminal(std::uint64_t /*terminal*/, QWidget* /*box*/) { return false; }
};

}  // namespace quorvel::chat_ui
