#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "updater/installed.h"
#include "updater/release.h"

namespace quorvel::app::settings::updates {

using updater::Release;

struct NotChecked {};
struct Checking {};
struct UpToDate {
  std::optional<std::string> latest;  // the feed's version; none while nothing is published
};
struct Available {
  Release release;
};
struct Failed {
  std::shared_ptr<const std::string> text;
};
// The release check of this run.
using Check = std::variant<NotChecked, Checking, UpToDate, Available, Failed>;

struct Idle {};
struct Unavailable {
  std::shared_ptr<const std::string> text;
};
struct Preparing {};
struct Ready {
  updater::Staged staged;
};
struct Installing {};
struct InstallFailed {
  std::shared_ptr<const std::string> text;
};
// Where this run's update stands.
using Install = std::variant<Idle, Unavailable, Preparing, Ready, Installing, InstallFailed>;

}  // namespace quorvel::app::settings::updates
