#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/onboarding/guide.h"
#include "app/timers.h"

namespace quorvel::app {
class Quorvel;
}

// The first-run guide's state as far as the shell reads it; the guide brings the rest.
namespace quorvel::app::onboarding {

enum class Step : std::uint8_t { Profile = 0, Connect = 1, Tour = 2 };

struct Onboarding {
  Step step = Step::Connect;
};

// The skills-bundle setup: running, ready, or failed with a text.
struct Running {};
struct Ready {};
struct Failed {
  std::string text;
};
using FennowSetup = std::variant<Running, Ready, Failed>;

// A running agent setup check.
struct ProviderCheck {};

// The first run: the guide while it runs, the skills-bundle setup and a running agent check.
// Its operations are reached through `Quorvel::guide()`, so that a test's stand-in sees every
// call. Main thread only.
class FirstRun final : public Guide {
 public:
  explicit FirstRun(Quorvel& root);

  // The first-run guide; absent once it has finished.
  std::optional<Onboarding>& onboarding() { return onboarding_; }
  const std::optional<Onboarding>& onboarding() const { return onboarding_; }
  FennowSetup& fennow_setup() { return fennow_setup_; }
  const FennowSetup& fennow_setup() const { return fennow_setup_; }
  std::unique_ptr<Task>& fennow_setup_task() { return fennow_setup_task_; }
  const std::unique_ptr<Task>& fennow_setup_task() const { return fennow_setup_task_; }
  std::optional<ProviderCheck>& provider_check() { return provider_check_; }
  const std::optional<ProviderCheck>& provider_check() const { return provider_check_; }

 private:
  void onboarding_action(onboarding::Action action, std::uint8_t argument) override;
  void setup_fennow() override;
  void replay_guide() override;

  Quorvel& root_;
  std::optional<Onboarding> onboarding_;
  FennowSetup fennow_setup_ = Running{};
  std::unique_ptr<Task> fennow_setup_task_;
  std::optional<ProviderCheck> provider_check_;
};

}  // namespace quorvel::app::onboarding
