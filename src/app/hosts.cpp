/*
 * Connects the interfaces that the window's regions depend on to the root view. RootHost forwards
 * what every region needs, and PaneLink and FooterLink add the reads of the panes and the footer,
 * drawn from several parts of the application. The adapters keep no state besides a reference to
 * the root, so each answer is current when asked. Callers get them from the functions at the end,
 * as interface pointers, and never see the concrete classes.
 */
#include "app/hosts.h"

#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/meeting/meeting.h"
#include "app/orchestration/orchestration.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/regions.h"
#include "app/settings/settings.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/host.h"
#include "app/workspaces/workspaces.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

// What every region's host passes to the root view.
template <typename Region>
class RootHost : public Region {
 public:
  // Keeps only a reference, so the root view must outlive each host made from it.
  explicit RootHost(Quorvel& root) : root_(root) {}

  void execute(const Command& command) override { root_.execute(command); }
  // Both overloads are overridden together: declaring just one here would hide the other from
  // calls made through this class.
  void on_activate(widgets::Control* control, Command command) override {
    root_.on_activate(control, std::move(command));
  }
  void on_activate(QWidget* element, Command command) override {
    root_.on_activate(element, std::move(command));
  }
  void tooltip(QWidget* anchor, const QString& text) override { root_.tooltip(anchor, text); }
  std::uint8_t font_size() const override { return root_.preferences().font_size; }

 protected:
  Quorvel& root_;
};

class PaneLink final : public RootHost<workspaces::PaneHost> {
 public:
  using RootHost::RootHost;

  QWidget* view() const override { return &root_; }
  const layout::Layout& layout() const override { return root_.workspaces().layout(); }
  std::uint64_t workspace_id() const override { return root_.workspaces().workspace().id; }
  // Presence is not stored with the workspace; it is worked out from the current layout and
  // project.
  bool workspace_present() const override {
    const workspaces::Workspaces& w = root_.workspaces();
    return w.workspace().is_present(w.layout(), w.project());
  }
  void activate_pane(std::uint64_t pane) override { root_.workspaces().activate_pane(pane); }
  QWidget* terminal_view(std::uint64_t tab) const override { return root_.terminals().view(tab); }
  QWidget* place_terminal(std::uint64_t tab, QWidget* host) override {
    return root_.terminals().place_terminal(tab, host);
  }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    return root_.hub().record(chat);
  }
  std::optional<std::string> chat_notice(std::uint64_t chat) const override {
    // A chat the hub doesn't hold gives no notice, the same answer as a chat without one.
    const auto found = root_.hub().chats().find(chat);
    return found != root_.hub().chats().end() ? found->second.notice : std::nullopt;
  }
  const quorvel::profile::Profile& profile() const override { return root_.profiles().profile(); }
  const std::optional<QImage>& profile_photo() const override { return root_.profiles().avatar(); }
  void place_chat(std::uint64_t chat, QWidget* host, bool focused) override {
    root_.hub().columns().place(chat, host, focused);
  }
};

// The footer reads across the window: the profile, the project and its Git state, the update,
// the chats and the pictures.
class FooterLink final : public RootHost<FooterHost> {
 public:
  using RootHost::RootHost;

  // May be null when no tab is active; Footer::sync() checks for that.
  const layout::Tab* active_tab() const override { return root_.active_tab(); }
  bool page_open() const override { return root_.hub().workspace_page().has_value(); }
  std::uint64_t workspace() const override { return root_.workspaces().workspace().id; }
  const quorvel::profile::Profile& profile() const override { return root_.profiles().profile(); }
  const std::optional<QImage>& avatar() const override { return root_.profiles().avatar(); }
  std::optional<std::filesystem::path> project() const override {
    return root_.workspaces().project();
  }
  // Hands out the inspector's own record by reference, so the footer's counts and branch are those
  // the inspector holds.
  const project::GitState& git() const override { return root_.workbench().inspector().git; }
  std::optional<std::string> staged_update() const override {
    // Only the Ready state carries a staged version. For any other install state get_if gives
    // null, the result is empty and the footer hides its update button.
    const auto* ready = std::get_if<settings::updates::Ready>(&root_.settings().state().install);
    return ready ? std::optional(ready->staged.version) : std::nullopt;
  }
  std::size_t offline_chats() const override { return root_.hub().offline_chats().size(); }
  // The footer has room for one message, so a profile photo error comes before the backdrop's
  // notice. With both present, the notice appears only once the photo error is gone.
  std::optional<std::string> image_error() const override {
    if (root_.profiles().photo_error())
      return root_.profiles().photo_error();
    return root_.backdrop().notice();
  }
  void colored_tooltip(
      QWidget* anchor,
      std::function<std::vector<std::pair<QString, theme::Color>>()> lines) override {
    root_.colored_tooltip(anchor, std::move(lines));
  }
};

}  // namespace

// The caller owns the result and must drop it before the root view goes.
std::unique_ptr<FooterHost> footer_host(Quorvel& root) {
  return std::make_unique<FooterLink>(root);
}

std::unique_ptr<workspaces::PaneHost> pane_host(Quorvel& root) {
  return std::make_unique<PaneLink>(root);
}

// RootHost already implements every pure method of Host, so it serves here without a subclass.
std::unique_ptr<Host> root_host(Quorvel& root) {
  return std::make_unique<RootHost<Host>>(root);
}

}  // namespace quorvel::app
