#include "app/hosts.h"

#include "app/chat/hub.h"
#include "app/meeting/meeting.h"
#include "app/orchestration/plans.h"
#include "app/quorvel.h"
#include "app/regions.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

// What every region's host passes to the root view.
template <typename Region>
class RootHost : public Region {
 public:
  explicit RootHost(Quorvel& root) : root_(root) {}

  void execute(const Command& command) override { root_.execute(command); }
  void on_activate(widgets::Control* control, Command command) override {
    root_.on_activate(control, std::move(command));
  }
  void on_activate(QWidget* element, Command command) override {
    root_.on_activate(element, std::move(command));
  }
  void tooltip(QWidget* anchor, const QString& text) override { root_.tooltip(anchor, text); }
  std::uint8_t font_size() const override { return root_.preferences().font_size; }

 protected:
  // The meetings workspace is active and shows its meeting's page.
  bool meeting_page_shown() const {
    return root_.workspaces().workspace().meetings && root_.meetings().meeting() &&
           root_.meetings().meeting_page();
  }

  Quorvel& root_;
};

class TopBarLink final : public RootHost<TopBarHost> {
 public:
  using RootHost::RootHost;

  bool sidebar_shown() const override { return root_.preferences().sidebar; }
  bool search_open() const override { return root_.workbench().search().has_value(); }
  std::optional<InspectorView> inspector_view() const override {
    return root_.workbench().inspector().view;
  }
  bool tasks_offered() const override {
    return !root_.hub().workspace_page() && root_.plans().active_orchestrator().has_value();
  }
  std::string title() const override {
    if (const auto& page = root_.hub().workspace_page()) {
      const workspaces::Workspaces& w = root_.workspaces();
      return w.workspace().label(w.project()) + " · " +
             (page->kind == PageKind::Board ? "Board" : "Archive");
    }
    if (meeting_page_shown())
      return "Meeting notes";
    if (const layout::Tab* tab = root_.active_tab())
      return tab->title();
    return "Quorvel";
  }
};

class TabStripLink final : public RootHost<TabStripHost> {
 public:
  using RootHost::RootHost;

  const layout::Tab* active_tab() const override { return root_.active_tab(); }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    return root_.hub().record(chat);
  }
  const meeting::Meeting* meeting() const override {
    const auto& meeting = root_.meetings().meeting();
    return root_.workspaces().workspace().meetings && meeting ? &*meeting : nullptr;
  }
  bool meeting_shown() const override { return meeting_page_shown(); }
  const workbench::Inspector& inspector() const override { return root_.workbench().inspector(); }
};

}  // namespace

std::unique_ptr<Host> root_host(Quorvel& root) {
  return std::make_unique<RootHost<Host>>(root);
}

std::unique_ptr<TopBarHost> top_bar_host(Quorvel& root) {
  return std::make_unique<TopBarLink>(root);
}

std::unique_ptr<TabStripHost> tab_strip_host(Quorvel& root) {
  return std::make_unique<TabStripLink>(root);
}

}  // namespace quorvel::app
