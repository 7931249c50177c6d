/*
 * Answers the questions the settings tab has about chats, agents, meetings, the profile and the
 * backdrop, and passes its few actions on. Calls go through a borrowed root reference. Several
 * answers reduce a subsystem's richer state to a text or a flag that the tab can show directly,
 * and they are worked out afresh on each call.
 */
#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/meeting/meeting.h"
#include "app/onboarding/onboarding.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/settings/neighbours.h"
#include "app/terminals/terminals.h"
#include "app/wiring/wiring.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

class SettingsWiring final : public settings::Neighbours {
 public:
  explicit SettingsWiring(Quorvel& root) : root_(root) {}

  void open_settings_tab() override { root_.workspaces().open_settings_tab(); }
  const layout::Layout& pane_layout() const override { return root_.workspaces().layout(); }
  const std::optional<std::string>& window_notice() const override { return root_.notice(); }
  bool archive_done_agents(std::int64_t now) override {
    return root_.hub().archive_done_agents(now);
  }
  // Model lists belong to chat connections, so this borrows the first non-empty one among live
  // chats of the provider. Null means no such chat has a list yet. The pointer leads into that
  // chat and must not outlive it.
  const std::vector<agent::Model>* catalogue(agent::Provider provider) const override {
    for (const auto& [id, chat] : root_.hub().chats())
      if (chat.saved.provider == provider && !chat.connection.models.empty())
        return &chat.connection.models;
    return nullptr;
  }
  std::pair<std::string, std::optional<std::string>> agent_status(
      agent::Provider provider) const override {
    return root_.hub().settings_agent_status(provider);
  }
  // Asks about the open workspace alone; inactive workspaces do not count here, unlike in the
  // onboarding check.
  bool workspace_present() const override {
    const workspaces::Workspaces& spaces = root_.workspaces();
    return spaces.workspace().is_present(spaces.layout(), spaces.project());
  }
  // The flag picks between two commands: true gives the sign-in one, false the install one. The
  // hub's function is static, so no chat is involved.
  std::string setup_command(agent::Provider provider, bool sign_in) const override {
    return chat::Hub::setup_command(provider, sign_in ? Setup::SignIn : Setup::Install);
  }
  std::string effort_label(std::string_view effort) const override {
    return chat::effort_label(effort);
  }
  // The text describes the setup state and the flag is true when that state is a failure, so the
  // caller need not inspect the variant.
  std::pair<std::string, bool> fennow_status() const override {
    const onboarding::FennowSetup& setup = root_.first_run().fennow_setup();
    return {onboarding::fennow_status_text(setup),
            std::holds_alternative<onboarding::Failed>(setup)};
  }
  const background::Backdrop& backdrop() const override { return root_.backdrop(); }
  void set_slider(widgets::Slider slider, std::uint8_t value) override {
    root_.set_slider(slider, value);
  }
  bool wallpaper_shown() const override { return root_.backdrop().shown(); }
  // An editor that is open but not embedded counts as closed here.
  bool profile_editor_open() const override {
    const auto& editor = root_.profiles().editor();
    return editor && editor->embedded;
  }
  QWidget* profile_form(QWidget* parent) const override {
    return root_.profiles().profile_form(parent, false);
  }
  // A missing status is turned into a text here, so the caller always has something to show.
  std::string core_status() const override {
    return root_.terminals().core_status().value_or("Not connected");
  }
  bool meeting_notes_supported() const override {
    return root_.meetings().meeting_notes_supported();
  }
  // A meeting that exists but is no longer live does not count as busy.
  bool meeting_busy() const override {
    const auto& meeting = root_.meetings().meeting();
    return meeting && meeting->live();
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<settings::Neighbours> settings_neighbours(Quorvel& root) {
  return std::make_unique<SettingsWiring>(root);
}

}  // namespace quorvel::app
