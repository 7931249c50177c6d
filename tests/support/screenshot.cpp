/*
 * Turns widgets into images and judges the pixels, so tests can check what was really painted. The
 * colour checks grab the whole window rather than the widget alone, which brings in what the
 * parents paint beneath it, and then map widget coordinates to image pixels. Single points and
 * searched areas both end in the same comparison by tolerance.
 */
#include "support/screenshot.h"

#include <cstdlib>

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace quorvel::testing {

std::filesystem::path save_screenshot(QWidget* widget, std::string_view name) {
  std::filesystem::path folder = QUORVEL_TEST_OUTPUT;
  // The folder is made first because saving a pixmap does not create missing folders.
  std::filesystem::create_directories(folder);
  auto path = folder / (std::string(name) + ".png");
  widget->grab().save(QString::fromStdString(path.string()));
  return path;
}

QColor colour_at(const QWidget* widget, QPoint point) {
  QWidget* window = widget->window();
  const QImage image = window->grab().toImage();
  // The grab is in device pixels while the point is in logical ones: at a ratio of 2, the window's
  // point (10, 5) is read at (20, 10).
  const QPoint at = widget->mapTo(window, point) * image.devicePixelRatio();
  // A point outside the picture gives an invalid colour, which `colour_near` rejects as "no
  // colour".
  if (!image.rect().contains(at))
    return {};
  return image.pixelColor(at);
}

QColor colour_at_centre(const QWidget* widget) {
  return colour_at(widget, widget->rect().center());
}

namespace {

// Whether any pixel the window shows inside `area` of `widget` passes `test`.
template <typename Test>
bool any_pixel(const QWidget* widget, QRect area, Test test) {
  QWidget* window = widget->window();
  const QImage image = window->grab().toImage();
  if (area.isEmpty())
    area = widget->rect();
  const qreal ratio = image.devicePixelRatio();
  // Clipped to the picture so that no pixel outside it is read. If nothing is left, the loops do
  // not run and the answer is false.
  const QRect box = QRect(widget->mapTo(window, area.topLeft()) * ratio, area.size() * ratio)
                        .intersected(image.rect());
  // QRect's bottom and right are the last pixels inside it, hence `<=`.
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if (test(image.pixelColor(x, y)))
        return true;
  return false;
}

}  // namespace

bool paints_over(const QWidget* widget, const QColor& background, QRect area, int tolerance) {
  return any_pixel(widget, area,
                   [&](const QColor& c) { return !colour_near(c, background, tolerance); });
}

bool shows_colour(const QWidget* widget, const QColor& colour, QRect area, int tolerance) {
  return any_pixel(widget, area,
                   [&](const QColor& c) { return bool(colour_near(c, colour, tolerance)); });
}

::testing::AssertionResult colour_near(const QColor& actual, const QColor& expected,
                                       int tolerance) {
  const auto name = [](const QColor& c) {
    return c.isValid() ? c.name(QColor::HexArgb).toStdString() : std::string("no colour");
  };
  // The limit is inclusive and holds per channel: with 6, a red of 100 matches 94 to 106. Alpha is
  // not compared. Validity is tested first because an invalid QColor has the channels of black.
  if (actual.isValid() && std::abs(actual.red() - expected.red()) <= tolerance &&
      std::abs(actual.green() - expected.green()) <= tolerance &&
      std::abs(actual.blue() - expected.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << name(actual) << " is not within " << tolerance << " of " << name(expected);
}

}  // namespace quorvel::testing
