#include "app/workbench/workbench.h"

#include "app/quorvel.h"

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

void Quorvel::refresh_project() {}
void Quorvel::save_documents() {}
void Quorvel::restyle_documents(bool) {}

void Quorvel::show_document(std::optional<std::size_t> index) {
  if (index && *index >= inspector.documents.size())
    index.reset();
  inspector.shown = index;
  if (meeting)
    meeting_page = false;
  remember_documents();
  notify();
}

void Quorvel::close_document(std::size_t) {}
void Quorvel::remember_documents() {}
void Quorvel::restore_documents() {}
void Quorvel::open_entry(std::size_t) {}
void Quorvel::open_change(std::size_t) {}
void Quorvel::resolve_conflict(std::uint8_t) {}
void Quorvel::reveal_file(const std::filesystem::path&) {}
void Quorvel::open_search(std::optional<std::uint64_t>) {}

std::optional<std::uint64_t> Quorvel::searchable_chat() const {
  return std::nullopt;
}

void Quorvel::open_profile() {}
void Quorvel::close_profile() {}
void Quorvel::choose_avatar() {}
void Quorvel::avatar_crop_action(std::uint32_t, float) {}
void Quorvel::save_profile() {}
void Quorvel::load_avatar() {}

}  // namespace quorvel::app
