#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

// What the desktop opens for the application: web and mail addresses, in the user's browser or
// mail program, and files, in its file manager.
namespace quorvel::desktop {

// Hands an address to the desktop. A window is provided with one (the root view provides its
// window's), and every widget that opens an address finds it through its window. Main thread only.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual void open_url(const std::string& url) = 0;
  // Shows the file at `url` selected in the file manager; opens `folder`, the address of the
  // file's folder, when no file manager answers.
  virtual void reveal(const std::string& url, const std::string& folder) = 0;
};

// The desktop's own handler (QDesktopServices: xdg-open on Linux, Launch Services on macOS).
class SystemOpener final : public Opener {
 public:
  void open_url(const std::string& url) override;
  void reveal(const std::string& url, const std::string& folder) override;
};

// Asks the file manager on the session bus (the FreeDesktop FileManager1 `ShowItems`) to show
// the file at `url`; `otherwise` runs on the main thread when there is no bus or the call fails.
// Never waits for the answer.
void show_items(const std::string& url, std::function<void()> otherwise);

// Makes `opener` the one that `window` and the widgets inside it find, for as long as the window
// lives; none takes it away again.
void provide(QWidget* window, std::shared_ptr<Opener> opener);
// The opener provided to the nearest of `widget` and its ancestors; the system's when none was.
Opener& opener_for(const QWidget* widget);

}  // namespace quorvel::desktop
