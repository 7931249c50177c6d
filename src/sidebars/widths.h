#pragma once

#include <cstdint>
#include <utility>

// The two resizable side panels: the workspace sidebar on the left (side 0) and the inspector on
// the right (side 1). Pure functions; any thread.
namespace quorvel::sidebars {

enum class Side : std::uint8_t { Workspace = 0, Inspector = 1 };

struct Limits {
  float minimum;
  float maximum;
};
inline constexpr Limits kWorkspaceLimits{208, 420};
inline constexpr Limits kInspectorLimits{224, 560};
// The content area keeps at least this much between the panels while the window allows.
inline constexpr float kContentMinimum = 288;

// The panel settings.
struct Panels {
  bool sidebar = true;  // the workspace sidebar is shown
  std::uint16_t sidebar_width = 0;
  std::uint16_t inspector_width = 0;
  bool operator==(const Panels&) const = default;
};

// Whether the inspector shows: never while a board or archive page is open or a settings tab is
// active; the tasks view only while the active pane has a coordinator chat; hidden when no view
// is selected.
bool inspector_shown(bool workspace_page_open, bool settings_tab_active, bool view_selected,
                     bool tasks_view, bool has_coordinator);

struct Widths {
  float sidebar = 0;  // 0 when hidden
  float inspector = 0;
};

// The widths for a window `viewport_width` wide: the stored widths clamped to their limits, then
// the parts above the minimums shrunk in proportion until the content area keeps its 288.
Widths sidebar_widths(float viewport_width, const Panels& panels, bool inspector_visible);

// Stores a requested width for one side, clamped to its limits and to what the window leaves
// beside the other panel, and the other side's shown width with it.
Panels resize_sidebar(Side side, float viewport_width, float requested, const Panels& panels,
                      bool inspector_visible);

// The width an arrow key asks for: "right" moves the handle's edge 10 points right, "left" 10
// left (so the inspector narrows on "right").
float keyboard_width(Side side, float current, bool right);

}  // namespace quorvel::sidebars
