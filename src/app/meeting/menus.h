#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QWidget>

#include "app/meeting/action.h"
#include "app/meeting/neighbours.h"
#include "layout/layout.h"
#include "preferences/preferences.h"
#include "theme/palette.h"
#include "ui/glass/glass.h"
#include "workspace/workspace.h"

class QVBoxLayout;

namespace quorvel::app {
class Host;
}

// The dock's menus: the microphone and screenshot pickers and the plan menu.
namespace quorvel::app::meeting {

struct Meeting;

// One row of a source picker: an item to choose, a section heading or a note.
struct PickerRow {
  enum class Kind : std::uint8_t { Item, Heading, Note };
  Kind kind = Kind::Item;
  // An item's element id.
  std::string id;
  std::string text;
  bool selected = false;
  // A heading or note in the danger colour rather than muted.
  bool danger = false;
  MeetingAction action;
  bool operator==(const PickerRow&) const = default;
};

// The rows of a picker for the meeting's listed sources and the chosen microphone.
std::vector<PickerRow> picker_rows(MeetingAction::Picker picker, const Meeting& meeting,
                                   const std::optional<preferences::MeetingMicrophone>& chosen);

// The workspaces a saved meeting can be planned in: the active one, then the stored ones in
// their order, never a closed one or the Meetings workspace, each with its label.
std::vector<PlanCandidate> plan_candidates(const workspace::WorkspaceInfo& active,
                                           const layout::Layout& layout,
                                           const std::optional<std::filesystem::path>& project,
                                           std::span<const workspace::WorkspaceState> stored);

// The look both menus take from the dock.
struct MenuLook {
  theme::Palette palette;
  int text_px = 13;
  glass::Surfaces surfaces;
  // Same colours, size and glass picture.
  bool operator==(const MenuLook& other) const;
};

// The dock's and its menus' look for the view's palette, font size and glass.
MenuLook look_of(const theme::Palette& palette, int font_size, const glass::Surfaces& surfaces);

// The 1 px border of a box on glass: a child over the glass and the box's content, which the
// pointer passes through. Main thread only.
class Outline final : public QWidget {
 public:
  Outline(float radius, QWidget* box);
  void set_colour(const QColor& colour);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  float radius_;
  QColor colour_;
};

// A menu floating over the dock's window: a glass card with a border and a shadow, which keeps
// presses on it from reaching what lies beneath. Main thread only.
class DockMenu : public QWidget {
  Q_OBJECT
 public:
  DockMenu(const QString& id, int width, QWidget* parent);

  // Styles the card; true when the look changed.
  bool set_look(const MenuLook& look);
  // Its first and last item, for the tab order; none without items.
  std::pair<QWidget*, QWidget*> tab_ends() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

  MenuLook look_;
  bool styled_ = false;
  Outline* outline_;
};

// The open picker's menu; its list "meeting-picker-list" holds the rows, at most 380 px high.
class PickerMenu final : public DockMenu {
  Q_OBJECT
 public:
  PickerMenu(Host& host, QWidget* parent);

  // Builds the rows again when they or the look changed.
  void sync(const std::vector<PickerRow>& rows, const MenuLook& look);

 private:
  Host& host_;
  std::vector<PickerRow> rows_;
  QWidget* list_;
  QWidget* content_;
  QVBoxLayout* column_;
};

// The plan menu "meeting-plan-menu": which workspace to plan the meeting in, one row
// "meeting-plan-{id}" per candidate.
class PlanMenu final : public DockMenu {
  Q_OBJECT
 public:
  PlanMenu(Host& host, QWidget* parent);

  void sync(const std::vector<PlanCandidate>& candidates, const MenuLook& look);

 private:
  Host& host_;
  std::vector<PlanCandidate> candidates_;
  bool built_ = false;
  QVBoxLayout* column_;
};

}  // namespace quorvel::app::meeting
