/*
 * Decides whether the inspector shows and how wide both side panels are. sidebar_widths fits the
 * saved widths into the window without changing them; resize_sidebar starts from that result and
 * returns the new widths to save.
 */
#include "sidebars/widths.h"

#include <algorithm>
#include <cmath>

namespace quorvel::sidebars {

bool inspector_shown(bool workspace_page_open, bool settings_tab_active, bool view_selected,
                     bool tasks_view, bool has_coordinator) {
  if (workspace_page_open || settings_tab_active || !view_selected)
    return false;
  return !tasks_view || has_coordinator;
}

Widths sidebar_widths(float viewport_width, const Panels& panels, bool inspector_visible) {
  const float smin = panels.sidebar ? kWorkspaceLimits.minimum : 0;
  const float imin = inspector_visible ? kInspectorLimits.minimum : 0;
  float s = panels.sidebar ? std::clamp(static_cast<float>(panels.sidebar_width),
                                        kWorkspaceLimits.minimum, kWorkspaceLimits.maximum)
                           : 0;
  float i = inspector_visible ? std::clamp(static_cast<float>(panels.inspector_width),
                                           kInspectorLimits.minimum, kInspectorLimits.maximum)
                              : 0;
  // Never less than the two minimums together, so the scale below stays between 0 and 1 and its
  // divisor is positive.
  const float available = std::max(viewport_width - kContentMinimum, smin + imin);
  if (s + i > available) {
    // Only the parts above the minimums shrink, by the same factor. With minimums of 200 and 240,
    // widths of 300 and 340 and 540 available, k is 0.5 and the result is 250 and 290.
    const float k = (available - smin - imin) / (s + i - smin - imin);
    s = smin + (s - smin) * k;
    i = imin + (i - imin) * k;
  }
  return {s, i};
}

Panels resize_sidebar(Side side, float viewport_width, float requested, const Panels& panels,
                      bool inspector_visible) {
  const Widths widths = sidebar_widths(viewport_width, panels, inspector_visible);
  const bool workspace = side == Side::Workspace;
  const Limits limits = workspace ? kWorkspaceLimits : kInspectorLimits;
  const float other_width = workspace ? widths.inspector : widths.sidebar;
  const float other = std::floor(other_width);
  // The maximum is raised to the minimum first, so a narrow window pins the minimum.
  const float hi = std::floor(
      std::max(std::min(viewport_width - other - kContentMinimum, limits.maximum), limits.minimum));
  const float width = std::clamp(std::round(requested), limits.minimum, hi);
  const auto stored = static_cast<std::uint16_t>(std::min(std::trunc(width), 65535.0f));
  Panels out = panels;
  (workspace ? out.sidebar_width : out.inspector_width) = stored;
  // The other panel's shown width is saved as well, even if squeezed; a hidden panel has width 0
  // and keeps its saved value.
  if (other_width > 0)
    (workspace ? out.inspector_width : out.sidebar_width) =
        static_cast<std::uint16_t>(std::min(std::floor(other_width), 65535.0f));
  return out;
}

float keyboard_width(Side side, float current, bool right) {
  // Moving right widens the workspace panel and narrows the inspector. No limits apply here.
  const float step = (side == Side::Workspace) == right ? 10 : -10;
  return current + step;
}

}  // namespace quorvel::sidebars
