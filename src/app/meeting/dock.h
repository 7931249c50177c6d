#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/meeting/action.h"
#include "app/meeting/menus.h"
#include "app/meeting/neighbours.h"
#include "icons/icon.h"
#include "preferences/preferences.h"
#include "theme/palette.h"
#include "ui/glass/glass.h"

class QLabel;

namespace quorvel::app {
class Host;
}

namespace quorvel::app::meeting {

struct Meeting;
class Chevron;
class DockButton;

// What the recording dock shows of the open meeting.
struct DockView {
  const Meeting* meeting = nullptr;
  std::optional<preferences::MeetingMicrophone> microphone;
  std::vector<PlanCandidate> plan;
  theme::Palette palette;
  int font_size = 14;
  std::int64_t now_ms = 0;
  // The wallpaper's frames the bar and its menus are glass over (drawn in `palette`).
  glass::Surfaces surfaces;
};

// The colours of a dock button.
enum class Tone : std::uint8_t { Plain, Primary, Record };

// One round button of the dock: its label is also its element id.
struct DockButtonLook {
  icons::Icon icon = icons::Icon::record;
  std::string label;
  Tone tone = Tone::Plain;
  bool active = false;
  MeetingAction action;
  bool operator==(const DockButtonLook&) const = default;
};

// One control of the dock bar.
struct DockControl {
  enum class Kind : std::uint8_t { Button, Split, Plan, Divider, Status, Clock };
  Kind kind = Kind::Button;
  // A button's and the plan button's look, and a split's main button when it has one.
  std::optional<DockButtonLook> button;
  MeetingAction::Picker picker = MeetingAction::Picker::Microphone;
  // The status text, or the clock's elapsed time.
  std::string text;
  bool operator==(const DockControl&) const = default;
};

// The dock's controls for the meeting's phase, left to right, at the window clock's `now_ms`.
std::vector<DockControl> dock_controls(const Meeting& meeting, std::int64_t now_ms);

// The chevrons' labels: "Microphone: {}" with the name the capture reports while live, else the
// chosen microphone's, else "system default"; "Screenshots: off" or "Screenshots of {}".
std::string microphone_label(const Meeting* meeting,
                             const std::optional<preferences::MeetingMicrophone>& chosen);
std::string screen_label(const Meeting* meeting);

// The floating control bar at the foot of the meeting page: its controls by phase, the source
// pickers and the plan menu. Every control runs one meeting action through the host. The menus
// float over the dock's window above the control that opens them. Main thread only.
class Dock final : public QWidget {
  Q_OBJECT
 public:
  Dock(Host& host, QWidget* parent);
  ~Dock() override;

  void sync(const DockView& view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Slot {
    DockControl control;
    QWidget* widget = nullptr;
    DockButton* main = nullptr;
    Chevron* chevron = nullptr;
    QLabel* text = nullptr;
  };

  void rebuild(const std::vector<DockControl>& controls);
  void update_slot(Slot& slot, const DockControl& control);
  // Builds the open menus from the view; shows them while the dock shows.
  void sync_menus();
  void show_menus();
  void place_menus();
  void chain_tabs(const DockMenu& menu, QWidget* opener, QWidget* slot_widget);
  // Closes the picker a press outside its menu found open, unless that press changed it.
  void close_after_press(MeetingAction::Picker picker);
  QWidget* split_of(MeetingAction::Picker picker) const;
  QWidget* plan_button() const;

  Host& host_;
  DockView view_;
  std::vector<Slot> slots_;
  // The look the controls were built with; another one builds them again.
  std::optional<MenuLook> built_;
  std::optional<MeetingAction::Picker> picker_;
  bool plan_open_ = false;
  QPointer<PickerMenu> picker_menu_;
  QPointer<PlanMenu> plan_menu_;
  Outline* outline_;
  bool watching_ = false;
  bool check_pending_ = false;
};

}  // namespace quorvel::app::meeting
