#include "app/workbench/workbench.h"

#include "app/meeting/meeting.h"
#include "app/onboarding/onboarding.h"
#include "app/quorvel.h"
#include "app/shell.h"
#include "app/workbench/tools.h"

namespace quorvel::app {

namespace workbench {

std::optional<chat::SearchTarget> Messages::target(std::uint64_t of, std::uint64_t hit) const {
  if (of != generation || hit >= hits.size() || !pattern)
    return std::nullopt;
  const Hit& found = hits[static_cast<std::size_t>(hit)];
  return chat::SearchTarget{found.chat, found.group, found.item, *pattern};
}

}  // namespace workbench

// The entry points below wait on the workbench.

workbench::Workbench::Workbench(Quorvel& root) : root_(root), shell_(root.shell()) {}

void workbench::Workbench::refresh_project() {}
void workbench::Workbench::save_documents() {}
void workbench::Workbench::restyle_documents(bool) {}

void workbench::Workbench::show_document(std::optional<std::size_t> index) {
  if (index && *index >= inspector_.documents.size())
    index.reset();
  inspector_.shown = index;
  if (root_.meetings().meeting())
    root_.meetings().hide_page();
  root_.tools().remember_documents();
  root_.notify();
}

void workbench::Workbench::close_document(std::size_t) {}
void workbench::Workbench::remember_documents() {}
void workbench::Workbench::restore_documents() {}
void workbench::Workbench::open_entry(std::size_t) {}
void workbench::Workbench::open_change(std::size_t) {}
void workbench::Workbench::resolve_conflict(std::uint8_t) {}
void workbench::Workbench::reveal_file(const std::filesystem::path&) {}
void workbench::Workbench::open_path(const std::filesystem::path&) {}
void workbench::Workbench::open_search(std::optional<std::uint64_t>) {}

std::optional<std::uint64_t> workbench::Workbench::searchable_chat() const {
  return std::nullopt;
}

void workbench::Workbench::open_profile() {}
void workbench::Workbench::close_profile() {
  profile_editor_.reset();
  shell_.notify();
}
void workbench::Workbench::choose_avatar() {}
void workbench::Workbench::avatar_crop_action(std::uint32_t, float) {}
void workbench::Workbench::save_profile() {
  // Inside the first-run guide the save is the guide's profile step; the dialog's own comes with
  // it.
  root_.first_run().save_onboarding_profile();
}
void workbench::Workbench::load_avatar() {}

}  // namespace quorvel::app
