#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/desktop/opener.h"

namespace quorvel::testing {

// Stands in for the desktop: keeps the addresses handed to it instead of opening them.
class RecordingOpener final : public desktop::Opener {
 public:
  void open_url(const std::string& url) override { urls.push_back(url); }
  void reveal(const std::string& url, const std::string& folder) override {
    reveals.emplace_back(url, folder);
  }
  std::vector<std::string> urls;
  std::vector<std::pair<std::string, std::string>> reveals;  // the file and its folder
};

// A recording opener provided to the window of a test without an application.
class RecordedUrls final {
 public:
  RecordedUrls() = default;
  explicit RecordedUrls(QWidget* window) { serve(window); }
  RecordedUrls(const RecordedUrls&) = delete;
  RecordedUrls& operator=(const RecordedUrls&) = delete;
  void serve(QWidget* window) { desktop::provide(window, opener_); }
  const std::vector<std::string>& urls() const { return opener_->urls; }
  const std::vector<std::pair<std::string, std::string>>& reveals() const {
    return opener_->reveals;
  }

 private:
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
};

}  // namespace quorvel::testing
