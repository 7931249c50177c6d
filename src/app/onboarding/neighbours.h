#pragma once

#include <optional>
#include <string>

class QWidget;

namespace quorvel::profile {
struct Profile;
}
namespace quorvel::app {
class Host;
}

namespace quorvel::app::onboarding {

// What the first run asks of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // What the guide's screen is wired with: commands, activation, tooltips and the text size.
  virtual Host& host() = 0;
  // The window's notice line, which a settings save that failed fills.
  virtual std::optional<std::string> notice() const = 0;
  // The window holds no workspace yet: the active one is not present and there is no other.
  virtual bool no_workspaces() const = 0;
  // The user's profile and its form, which the workbench keeps; the guide shows the form inside
  // its profile step.
  virtual const profile::Profile& profile() const = 0;
  virtual void take_profile(profile::Profile profile) = 0;
  virtual void open_profile_inline() = 0;
  virtual void close_profile_inline() = 0;
  virtual void show_profile_error(std::string text) = 0;
  virtual std::optional<std::string> profile_error() const = 0;
  // The form's name field is the guide's own; false when it was already.
  virtual bool set_profile_name_field(QWidget* field) = 0;
};

}  // namespace quorvel::app::onboarding
