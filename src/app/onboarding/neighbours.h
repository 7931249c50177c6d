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
  // The user's profile and its editor, which the profile keeps; the guide shows the editor's
  // form inside its profile step (a new one under `parent`).
  virtual const quorvel::profile::Profile& profile() const = 0;
  virtual void open_profile_inline() = 0;
  virtual QWidget* profile_form(QWidget* parent) = 0;
};

}  // namespace quorvel::app::onboarding
