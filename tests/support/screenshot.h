#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>
#include <QColor>
#include <QPoint>
#include <QRect>

class QWidget;

namespace quorvel::testing {

// Saves a picture of `widget` as <build>/test-output/<name>.png for review; gives the path.
std::filesystem::path save_screenshot(QWidget* widget, std::string_view name);

// The colour the window shows at `point` of `widget` (in the widget's coordinates), with what
// its parents paint beneath it.
QColor colour_at(const QWidget* widget, QPoint point);
// ... at the widget's centre.
QColor colour_at_centre(const QWidget* widget);

// Whether the window shows, somewhere inside `area` of `widget` (its whole rectangle when empty),
// a colour further than `tolerance` from `background`: that text or an icon was painted there.
bool paints_over(const QWidget* widget, const QColor& background, QRect area = {},
                 int tolerance = 40);

// Whether the window shows `colour` (within `tolerance`) somewhere inside `area` of `widget` (its
// whole rectangle when empty): that text or an icon was painted in that colour.
bool shows_colour(const QWidget* widget, const QColor& colour, QRect area = {}, int tolerance = 24);

// Whether each of red, green and blue of `actual` is within `tolerance` of `expected`.
::testing::AssertionResult colour_near(const QColor& actual, const QColor& expected,
                                       int tolerance = 6);

}  // namespace quorvel::testing
