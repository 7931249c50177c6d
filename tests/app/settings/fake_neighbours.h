/*
 * Stands in for the window around the settings page, so that code using the Neighbours interface
 * can be tested without one. Tests write the public fields directly, and the overrides read them
 * on each call, so a change shows at the next query. The remaining answers are fixed.
 */
#pragma once

#include <cstdlib>
#include <map>

#include "agent_records/model.h"
#include "app/settings/neighbours.h"
#include "layout/layout.h"

namespace quorvel::testing {

// The rest of the window as the settings see it: a layout, model catalogues and agent states
// the test sets.
class FakeSettingsNeighbours final : public app::settings::Neighbours {
 public:
  // Changes the same layout that pane_layout hands out, so a test can see the tab that was opened.
  void open_settings_tab() override { layout.settings(); }
  const layout::Layout& pane_layout() const override { return layout; }
  const std::optional<std::string>& window_notice() const override { return notice; }
  bool archive_done_agents(std::int64_t) override { return false; }
  // Null means that the test set no catalogue for the provider, which differs from an empty list.
  // The pointer leads into the map and ends with its entry.
  const std::vector<agent::Model>* catalogue(agent::Provider provider) const override {
    const auto found = catalogues.find(provider);
    return found == catalogues.end() ? nullptr : &found->second;
  }
  std::pair<std::string, std::optional<std::string>> agent_status(
      agent::Provider provider) const override {
    const auto found = statuses.find(provider);
    return found == statuses.end()
               ? std::pair<std::string, std::optional<std::string>>{"Not connected", std::nullopt}
               : found->second;
  }
  bool workspace_present() const override { return present; }
  std::string setup_command(agent::Provider provider, bool sign_in) const override {
    return std::string(agent::display_name(provider)) + (sign_in ? " sign-in" : " install");
  }
  std::string effort_label(std::string_view effort) const override {
    // "xhigh" becomes "Extra high"; other values, such as "high", come back unchanged.
    return effort == "xhigh" ? "Extra high" : std::string(effort);
  }
  std::pair<std::string, bool> fennow_status() const override {
    return {"Fennow is ready.", false};
  }
  // There is no backdrop to refer to, so a test that gets here ends the process.
  const background::Backdrop& backdrop() const override { std::abort(); }
  void set_slider(widgets::Slider, std::uint8_t) override {}
  bool wallpaper_shown() const override { return false; }
  bool profile_editor_open() const override { return false; }
  QWidget* profile_form(QWidget* parent) const override { return new QWidget(parent); }
  std::string core_status() const override { return "Connected"; }
  bool meeting_notes_supported() const override { return false; }
  bool meeting_busy() const override { return false; }

  layout::Layout layout;
  std::optional<std::string> notice;
  std::map<agent::Provider, std::vector<agent::Model>> catalogues;
  std::map<agent::Provider, std::pair<std::string, std::optional<std::string>>> statuses;
  bool present = true;
};

}  // namespace quorvel::testing
