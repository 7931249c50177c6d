#pragma once

#include <memory>
#include <string>

// What the desktop opens for the application: web and mail addresses, in the user's browser or
// mail program.
namespace quorvel::desktop {

// Hands an address to the desktop. One serves the whole process: the application sets it when it
// starts, and every widget that opens an address goes through it. Main thread only.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual void open_url(const std::string& url) = 0;
};

// The desktop's own handler (QDesktopServices: xdg-open on Linux, Launch Services on macOS).
class SystemOpener final : public Opener {
 public:
  void open_url(const std::string& url) override;
};

// The opener in use: the one last set, else the system's.
Opener& opener();
// Makes `opener` the process's; none puts the system's back.
void set_opener(std::shared_ptr<Opener> opener);

}  // namespace quorvel::desktop
