#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/meeting/neighbours.h"
#include "preferences/preferences.h"
#include "theme/palette.h"

namespace quorvel::app {
class Host;
}

namespace quorvel::app::meeting {

struct Meeting;

// What the recording dock shows of the open meeting.
struct DockView {
  const Meeting* meeting = nullptr;
  std::optional<preferences::MeetingMicrophone> microphone;
  std::vector<PlanCandidate> plan;
  theme::Palette palette;
  int font_size = 14;
  std::int64_t now_ms = 0;
};

// The floating control bar at the foot of the meeting page: its controls by phase, the source
// pickers and the plan menu. Every control runs one meeting action through the host. Main thread
// only.
class Dock final : public QWidget {
  Q_OBJECT
 public:
  Dock(Host& host, QWidget* parent);
  ~Dock() override;

  void sync(const DockView& view);

 private:
  Host& host_;
};

}  // namespace quorvel::app::meeting
