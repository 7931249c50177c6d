#include <chrono>

#include "app/quorvel.h"

namespace quorvel::app {

namespace {
constexpr std::chrono::milliseconds kDraftDelay{350};
}

bool Quorvel::persist_workspace() {
  pending_save.reset();
  if (!core)
    return true;
  return true;
}

void Quorvel::save_draft_later() {
  pending_save = environment_.timers->after(kDraftDelay, [weak = QPointer<Quorvel>(this)] {
    if (!weak)
      return;
    if (!weak->persist_workspace())
      weak->notify();
  });
}

void Quorvel::save_preferences() {
  if (!core)
    return;
}

void Quorvel::set_notice(std::string text) {
  notice = std::move(text);
}

}  // namespace quorvel::app
