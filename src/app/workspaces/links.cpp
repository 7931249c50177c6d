/*
 * Connects the regions that the workspaces draw to the rest of the window. Each link class answers
 * one region's host interface by forwarding the question to the owning Workspaces, its shell or
 * its neighbours. The links add no state beyond a reference to that owner, so a region gets the
 * present state at each call, and a change made through a returned reference lands in the owner's
 * own field. RegionLink holds what the links share and MenuLink adds the menus' answers for the
 * sidebar. The constructor stands after the link classes because make_unique needs their complete
 * types.
 */
#include "app/regions.h"
#include "app/shell.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/host.h"
#include "app/workspaces/neighbours.h"
#include "app/workspaces/workspaces.h"
#include "preferences/preferences.h"

namespace quorvel::app {

using workspaces::Workspaces;

// What every region the workspaces draw passes on to the window.
template <typename Region>
class Workspaces::RegionLink : public WindowRelay<Region> {
 public:
  // Runs while the owner itself is still being constructed, so it may bind the reference but must
  // not read the owner's members.
  explicit RegionLink(Workspaces& owner) : owner_(owner) {}

  Host& window_host() const override { return owner_.neighbours_.host(); }
  // Passes the raw preference on; font_size() and text_size() of the workspace views clamp it
  // where a size is worked out.
  std::uint8_t font_size() const override { return owner_.shell_.preferences().font_size; }

 protected:
  Workspaces& owner_;
};

// The menus' answers, shared by the sidebar that holds them.
template <typename Region>
class Workspaces::MenuLink : public Workspaces::RegionLink<Region> {
 public:
  using RegionLink<Region>::RegionLink;

  // The base depends on the template parameter, so its members are not found by plain name lookup:
  // `owner_` needs `this->` throughout this class. The links further down have concrete bases and
  // do without it.
  QWidget* view() const override { return this->owner_.shell_.window(); }
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return this->owner_.neighbours_.surfaces(palette);
  }
  void choose_agent_kind(std::uint64_t workspace, std::uint8_t kind) override {
    this->owner_.choose_agent_kind(workspace, kind);
  }
  void create_workspace_agent(std::uint64_t workspace, bool orchestrator,
                              agent::Provider provider) override {
    this->owner_.create_workspace_agent(workspace, orchestrator, provider);
  }
  // Gives the owner's own optional, not a copy: the row menu resets it through this reference to
  // close itself.
  std::optional<workspaces::RowMenu>& row_menu() override { return this->owner_.row_menu_; }
  std::optional<workspaces::AddAgentMenu>& add_agent_menu() override {
    return this->owner_.add_agent_menu_;
  }
  // A toggle, not an open: with the target and kind already shown it closes the menu.
  void toggle_row_menu(std::uint64_t target, workspaces::MenuKind kind) override {
    this->owner_.toggle_row_menu(target, kind);
  }
  std::vector<agent::Provider> connected_providers() const override {
    return this->owner_.connected_providers();
  }
  std::optional<agent::Provider> last_provider() const override {
    return this->owner_.sidebar_.last_provider;
  }
  void focus_active() override { this->owner_.shell_.focus_active(); }
  void notify() override { this->owner_.shell_.notify(); }
};

// Answers from two places: layout, project, sidebar and rename state are fields of the owner,
// while records, statuses, decisions and details of chats are asked of the neighbours.
class Workspaces::SidebarLink final : public Workspaces::MenuLink<workspaces::SidebarHost> {
 public:
  using MenuLink::MenuLink;

  const workspace::WorkspaceInfo& workspace() const override { return owner_.workspace_; }
  const layout::Layout& layout() const override { return owner_.layout_; }
  const std::optional<std::filesystem::path>& project() const override { return owner_.project_; }
  const std::vector<workspace::WorkspaceState>& inactive_workspaces() const override {
    return owner_.inactive_workspaces_;
  }
  const workspaces::SidebarState& sidebar() const override { return owner_.sidebar_; }
  std::optional<workspaces::Rename>& rename() override { return owner_.rename_; }
  const layout::Tab* active_tab() const override { return owner_.active_tab(); }
  bool workspace_page_open() const override { return owner_.neighbours_.workspace_page_open(); }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    return owner_.neighbours_.record(chat);
  }
  chat::AgentStatus agent_status(std::uint64_t chat) const override {
    return owner_.neighbours_.agent_status(chat);
  }
  std::optional<chat::Decision> decision(std::uint64_t chat) const override {
    return owner_.neighbours_.decision(chat);
  }
  chat::AgentDetails agent_details(const layout::Tab& tab) const override {
    return owner_.neighbours_.agent_details(tab);
  }
  std::vector<workspaces::RowMenu::Item> tab_menu_items(const layout::Tab& tab,
                                                        std::uint64_t workspace, std::uint64_t pane,
                                                        std::uint64_t index,
                                                        bool allowed) const override {
    return owner_.tab_menu_items(tab, workspace, pane, index, allowed);
  }
  std::vector<workspaces::RowMenu::Item> workspace_menu_items(
      std::uint64_t workspace) const override {
    return owner_.workspace_menu_items(workspace);
  }
  void move_workspace(std::uint64_t from, std::uint64_t to) override {
    owner_.move_workspace(from, to);
  }
  // The place dropped onto comes first and the dragged tab second. All four ids have one type, so
  // the compiler does not notice a swapped pair.
  void drop_tab(std::uint64_t target_workspace, std::uint64_t target, std::uint64_t workspace,
                std::uint64_t tab) override {
    owner_.neighbours_.drop_tab(target_workspace, target, workspace, tab);
  }
  void name_tooltip(QWidget* anchor) override { owner_.neighbours_.name_tooltip(anchor); }
  std::int64_t now_ms() const override { return owner_.shell_.now_ms(); }
};

// Repeats a few answers of MenuLink because WorkspaceDialogHost is not a MenuHost, so MenuLink's
// overrides would have nothing to override.
class Workspaces::DialogLink final
    : public Workspaces::RegionLink<workspaces::WorkspaceDialogHost> {
 public:
  using RegionLink::RegionLink;

  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return owner_.neighbours_.surfaces(palette);
  }
  void create_workspace() override { owner_.create_workspace(); }
  std::optional<workspaces::WorkspaceEditor>& workspace_editor() override {
    return owner_.workspace_editor_;
  }
  void focus_active() override { owner_.shell_.focus_active(); }
  void notify() override { owner_.shell_.notify(); }
};

class Workspaces::TopBarLink final : public Workspaces::RegionLink<TopBarHost> {
 public:
  using RegionLink::RegionLink;

  bool sidebar_shown() const override { return owner_.shell_.preferences().sidebar; }
  bool search_open() const override { return owner_.neighbours_.search_open(); }
  // Turns the Hidden panel into an empty optional, so the top bar can test for a value instead of
  // knowing that special case.
  std::optional<Panel> inspector_view() const override {
    const Panel panel = owner_.neighbours_.inspector().panel;
    return panel == Panel::Hidden ? std::nullopt : std::optional(panel);
  }
  // An open workspace page rules tasks out before the neighbours are asked.
  bool tasks_offered() const override {
    return !owner_.neighbours_.workspace_page_open() && owner_.neighbours_.tasks_offered();
  }
  // The first match wins: workspace page, meeting notes, active tab, then the application's name.
  // With the board open in a workspace labelled "Demo" the title is "Demo · Board", even when that
  // workspace has an active tab.
  std::string title() const override {
    if (owner_.neighbours_.workspace_page_open())
      return owner_.workspace_.label(owner_.project_) + " · " +
             (owner_.neighbours_.workspace_page_kind() == PageKind::Board ? "Board" : "Archive");
    if (owner_.neighbours_.meeting_page_shown())
      return "Meeting notes";
    if (const layout::Tab* tab = owner_.active_tab())
      return tab->title();
    return "Quorvel";
  }
};

class Workspaces::TabStripLink final : public Workspaces::RegionLink<TabStripHost> {
 public:
  using RegionLink::RegionLink;

  const layout::Tab* active_tab() const override { return owner_.active_tab(); }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    return owner_.neighbours_.record(chat);
  }
  // The workspace's own `meetings` setting is tested first; when it is off the tab strip gets
  // null, whatever meeting the neighbours hold.
  const meeting::Meeting* meeting() const override {
    return owner_.workspace_.meetings ? owner_.neighbours_.meeting() : nullptr;
  }
  bool meeting_shown() const override { return owner_.neighbours_.meeting_page_shown(); }
  const workbench::Inspector& inspector() const override { return owner_.neighbours_.inspector(); }
  std::int64_t now_ms() const override { return owner_.shell_.now_ms(); }
};

// Hands `*this` to the links before construction is finished, which works because their inherited
// constructor does no more than keep the reference.
workspaces::Workspaces::Workspaces(Shell& shell, Neighbours& neighbours)
    : shell_(shell),
      neighbours_(neighbours),
      dialog_host_(std::make_unique<DialogLink>(*this)),
      sidebar_host_(std::make_unique<SidebarLink>(*this)),
      top_bar_host_(std::make_unique<TopBarLink>(*this)),
      tab_strip_host_(std::make_unique<TabStripLink>(*this)) {}

}  // namespace quorvel::app
