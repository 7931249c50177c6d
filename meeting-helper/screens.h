#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "output.h"
#include "x11.h"

namespace quorvel::meeting_helper {

// How to let this program see the screen, for the "Screenshots are off" texts.
const std::string& screen_access();

// Pixel size of a screenshot of a target of `width` by `height` points (pixels on X11).
std::pair<int, int> shot_size(double width, double height, bool window);

// "hh.mm.ss" of the seconds since the session began.
std::string shot_name(double seconds);

// Creates "{base}.jpg" in `folder`, or "{base} 2.jpg" and so on when the name is taken, never
// opening a file that exists; gives the path and an open descriptor.
std::expected<std::pair<std::filesystem::path, int>, std::string> create_shot_file(
    const std::filesystem::path& folder, const std::string& base);

// One resolved target, taking its screenshots one after another on a thread of its own.
class Screen final : public std::enable_shared_from_this<Screen> {
 public:
  static std::expected<std::shared_ptr<Screen>, Failure> make(
      std::filesystem::path folder, std::function<double()> started, const std::string& spec,
      std::function<void(const std::string&)> lost);
  ~Screen();

  void start();
  // Requests collapse into at most one more while a screenshot is being taken.
  void ask();
  // Ends the thread after the screenshot under way, if any.
  void finish();

 private:
  Screen() = default;
  void serve();
  void shoot();

  std::filesystem::path folder_;
  std::function<double()> started_;
  std::function<void(const std::string&)> lost_;
  std::optional<ScreenArea> display_;
  std::optional<std::uint32_t> window_;
  std::mutex lock_;
  std::condition_variable woken_;
  bool asked_ = false;
  bool finished_ = false;
  std::thread thread_;
};

// The one current screenshot target of a meeting, switched by generation so that a late result
// of an earlier choice never replaces a later one.
class Screens final : public std::enable_shared_from_this<Screens> {
 public:
  static std::shared_ptr<Screens> make(std::filesystem::path folder,
                                       std::function<double()> started, bool choosing);

  void choose(const std::string& spec);
  // Chooses on a thread of its own; the caller returns at once.
  void choose_later(const std::string& spec);
  void request();
  // At the end of the meeting.
  void stop() { replace(false); }

 private:
  Screens(std::filesystem::path folder, std::function<double()> started, bool choosing);
  std::uint64_t replace(bool choosing);
  void resolve(const std::string& spec, std::uint64_t generation);
  void lose(std::uint64_t generation, const std::string& message);

  std::filesystem::path folder_;
  std::function<double()> started_;
  std::mutex lock_;
  std::shared_ptr<Screen> current_;
  std::uint64_t generation_ = 0;
  bool choosing_ = false;
  bool waiting_ = false;
};

}  // namespace quorvel::meeting_helper
