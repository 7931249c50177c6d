#pragma once

namespace quorvel::app::workbench {

// What the workbench asks of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // A document takes the main area from the meeting page.
  virtual void leave_meeting_page() = 0;
  // The profile form's save while the first-run guide shows it: the guide's own profile step.
  virtual void save_onboarding_profile() = 0;
};

}  // namespace quorvel::app::workbench
