#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::layout {

// What a tab shows.
enum class ViewKind : std::uint8_t { Terminal = 0, Agent = 1, Settings = 2 };

// How an agent tab is shown: the chat view or the agent's own terminal.
enum class WorkspaceMode : std::uint8_t { Chat = 0, Terminal = 1 };

// Horizontal: side by side, `first` on the left. Vertical: stacked, `first` on top.
enum class Axis : std::uint8_t { Horizontal = 0, Vertical = 1 };

inline constexpr std::size_t kMaxPanes = 64;
inline constexpr std::size_t kMaxTabs = 256;
// Splits above a pane. Each split nests a pane two JSON levels deeper, the file reader takes
// 128 levels, and a stored workspace's layout already sits four levels down.
inline constexpr std::size_t kMaxSplitDepth = 48;

struct Tab {
  std::uint64_t id = 0;
  ViewKind kind = ViewKind::Terminal;
  std::string name;
  std::string auto_title;
  WorkspaceMode mode = WorkspaceMode::Chat;

  // The user's name when it is not blank, else the automatic title, else the kind's label.
  const std::string& title() const;
  bool operator==(const Tab&) const = default;
};

struct Pane {
  std::uint64_t id = 0;
  std::vector<Tab> tabs;
  std::size_t active = 0;

  const Tab* shown() const { return active < tabs.size() ? &tabs[active] : nullptr; }
  bool operator==(const Pane&) const = default;
};

struct Node;

// Two children sharing their space in equal halves.
struct Split {
  Axis axis = Axis::Horizontal;
  std::unique_ptr<Node> first;
  std::unique_ptr<Node> second;

  Split(Axis axis, Node first, Node second);
  Split(const Split& other);
  Split& operator=(const Split& other);
  Split(Split&&) noexcept = default;
  Split& operator=(Split&&) noexcept = default;
  bool operator==(const Split& other) const;
};

// A tree node: a pane leaf or a split. Copies are deep.
struct Node {
  std::variant<Pane, Split> value;

  Node() : value(Pane{}) {}
  Node(Pane pane) : value(std::move(pane)) {}     // NOLINT: a pane is a node
  Node(Split split) : value(std::move(split)) {}  // NOLINT

  bool is_pane() const { return std::holds_alternative<Pane>(value); }
  Pane* as_pane() { return std::get_if<Pane>(&value); }
  const Pane* as_pane() const { return std::get_if<Pane>(&value); }
  Split* as_split() { return std::get_if<Split>(&value); }
  const Split* as_split() const { return std::get_if<Split>(&value); }

  // Panes depth-first, `first` before `second`; never empty.
  std::vector<Pane*> panes();
  std::vector<const Pane*> panes() const;
  Pane* pane_mut(std::uint64_t id);
  const Pane* pane(std::uint64_t id) const;
  // Removes empty panes from splits, bottom-up.
  void collapse_empty();

  bool operator==(const Node&) const = default;
};

// An older second tree, read only from old files and merged by `validate`.
struct LegacyLayout {
  Node root;
  std::uint64_t active_pane = 0;
  bool operator==(const LegacyLayout&) const = default;
};

// The split-pane tree of one workspace. Main thread only, like everything that holds it.
struct Layout {
  Node root;
  std::uint64_t active_pane = 1;
  std::uint64_t next_id = 2;
  std::optional<WorkspaceMode> mode;
  std::optional<LegacyLayout> inactive;

  // One empty pane with id 1.
  static Layout initial();

  Tab* tab_mut(std::uint64_t id);
  const Tab* tab(std::uint64_t id) const;
  bool contains(std::uint64_t id) const;
  Pane* active();
  const Pane* active() const;
  // The pane holding the tab, or none.
  Pane* pane_of(std::uint64_t tab_id);

  // Appends a tab to the active pane and shows it. Gives the pane, or none when the pane is
  // missing or already holds the most tabs a saved layout may have.
  Pane* add(ViewKind kind);
  // Splits the active pane, putting a new pane with one tab after it. Refused (false) when the
  // layout already has the most panes a saved layout may have, or the pane is nested as deep
  // as its saved form can be read back.
  bool split(Axis axis);
  void close(std::uint64_t pane_id, std::uint64_t tab_id);
  // Moves a tab to the end of the first other pane. False when nothing moved.
  bool park(std::uint64_t pane_id, std::uint64_t tab_id);
  // Drops the dragged tab onto the target tab. False when refused.
  bool move_tab(std::uint64_t dragged, std::uint64_t target);
  // Shows the settings tab, adding one to the active pane when there is none.
  Pane* settings();
  void switch_mode(WorkspaceMode mode);
  // Whether the active pane shows a terminal, or an agent in its terminal.
  bool mode_is_terminal() const;
  // A new layout with one empty pane whose ids continue after this layout's.
  Layout empty_after() const;
  // Checks and repairs a loaded layout; gives the first failure's message.
  std::optional<std::string_view> validate();

  bool operator==(const Layout&) const = default;
};

// A one-line title of at most 48 characters made from `text`.
std::string automatic_title(std::string_view text);

}  // namespace quorvel::layout
