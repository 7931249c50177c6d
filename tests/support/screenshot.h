#pragma once

#include <filesystem>
#include <string_view>

class QWidget;

namespace quorvel::testing {

// Saves a picture of `widget` as <build>/test-output/<name>.png for review; gives the path.
std::filesystem::path save_screenshot(QWidget* widget, std::string_view name);

}  // namespace quorvel::testing
