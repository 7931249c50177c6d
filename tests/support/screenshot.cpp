#include "support/screenshot.h"

#include <cstdlib>

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace quorvel::testing {

std::filesystem::path save_screenshot(QWidget* widget, std::string_view name) {
  std::filesystem::path folder = QUORVEL_TEST_OUTPUT;
  std::filesystem::create_directories(folder);
  auto path = folder / (std::string(name) + ".png");
  widget->grab().save(QString::fromStdString(path.string()));
  return path;
}

}  // namespace quorvel::testing
