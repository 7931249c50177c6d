#include "app/workbench/workbench.h"

#include <algorithm>
#include <utility>

#include "app/shell.h"
#include "app/workbench/neighbours.h"

namespace quorvel::app {

namespace workbench {

std::optional<chat::SearchTarget> Messages::target(std::uint64_t of, std::uint64_t hit) const {
  if (of != generation || hit >= hits.size() || !pattern)
    return std::nullopt;
  const Hit& found = hits[static_cast<std::size_t>(hit)];
  return chat::SearchTarget{found.chat, found.group, found.item, *pattern};
}

}  // namespace workbench

workbench::Workbench::Workbench(Shell& shell, Neighbours& neighbours)
    : shell_(shell), neighbours_(neighbours) {}

void workbench::Workbench::show_document(std::optional<std::size_t> index) {
  if (index && *index >= inspector_.documents.size())
    index.reset();
  inspector_.shown = index;
  neighbours_.leave_meeting_page();
  remember_documents();
  shell_.notify();
}

void workbench::Workbench::open_document(const std::filesystem::path& path,
                                         std::optional<std::uint8_t> change) {
  auto open = std::find_if(inspector_.documents.begin(), inspector_.documents.end(),
                           [&](const Document& d) { return d.path == path && d.change == change; });
  if (open == inspector_.documents.end()) {
    inspector_.documents.push_back(Document{path, change, std::nullopt});
    open = std::prev(inspector_.documents.end());
  }
  show_document(static_cast<std::size_t>(open - inspector_.documents.begin()));
}

void workbench::Workbench::open_path(const std::filesystem::path& path) {
  open_document(path, std::nullopt);
}

void workbench::Workbench::set_document_editor(std::size_t index, Editor editor) {
  if (index < inspector_.documents.size())
    inspector_.documents[index].editor = std::move(editor);
}

void workbench::Workbench::leave_document() {
  inspector_.shown.reset();
  document_focus_requested_ = false;
  remember_documents();
  shell_.notify();
}

void workbench::Workbench::forget_documents() {
  const std::optional<InspectorView> view = inspector_.view;
  inspector_ = Inspector{};
  inspector_.view = view;
}

void workbench::Workbench::take_document_focus(bool page_open) {
  if (!std::exchange(document_focus_requested_, false) || page_open)
    return;
  if (const Document* shown = inspector_.shown_document()) {
    if (shown->editor && shown->editor->field)
      shown->editor->field->setFocus(Qt::OtherFocusReason);
    else
      shell_.window()->setFocus(Qt::OtherFocusReason);
  }
}

void workbench::Workbench::open_search(std::optional<std::uint64_t> chat) {
  search_.emplace();
  search_->mode = chat;
  shell_.notify();
}

void workbench::Workbench::set_search_query(QWidget* query) {
  if (search_)
    search_->query = query;
}

void workbench::Workbench::show_results(Messages messages) {
  if (search_)
    search_->messages = std::move(messages);
}

void workbench::Workbench::open_profile() {
  if (!profile_editor_)
    profile_editor_.emplace();
  shell_.notify();
}

void workbench::Workbench::open_profile_inline() {
  open_profile();
  profile_inline_ = true;
}

void workbench::Workbench::close_profile_inline() {
  profile_editor_.reset();
  profile_inline_ = false;
}

void workbench::Workbench::close_profile() {
  profile_editor_.reset();
  shell_.notify();
}

bool workbench::Workbench::set_profile_name_field(QWidget* field) {
  if (!profile_editor_ || profile_editor_->name_field == field)
    return false;
  profile_editor_->name_field = field;
  return true;
}

void workbench::Workbench::show_profile_error(std::string text) {
  if (!profile_editor_)
    profile_editor_.emplace();
  profile_editor_->error = std::move(text);
  shell_.notify();
}

void workbench::Workbench::crop_started() {
  if (profile_editor_)
    profile_editor_->cropping = true;
}

void workbench::Workbench::photo_cropped(Result<std::pair<std::filesystem::path, QImage>> result) {
  if (!profile_editor_) {
    shell_.notify();
    return;
  }
  ProfileEditor& editor = *profile_editor_;
  editor.cropping = false;
  if (result) {
    editor.photo = result->first;
    editor.cropped_file = result->first;
    editor.cropped_image = std::move(result->second);
    editor.crop.clear();
    if (editor.name_field)
      editor.name_field->setFocus(Qt::OtherFocusReason);
  } else {
    editor.error = result.error().context("Could not crop your photo").text();
  }
  shell_.notify();
}

void workbench::Workbench::save_profile() {
  // Inside the first-run guide the save is the guide's profile step; the dialog's own comes with
  // it.
  neighbours_.save_onboarding_profile();
}

// The entry points below wait on the workbench.

void workbench::Workbench::refresh_project() {}
void workbench::Workbench::save_documents() {}
void workbench::Workbench::restyle_documents(bool) {}
void workbench::Workbench::close_document(std::size_t) {}
void workbench::Workbench::remember_documents() {}
void workbench::Workbench::restore_documents() {}
void workbench::Workbench::open_entry(std::size_t) {}
void workbench::Workbench::open_change(std::size_t) {}
void workbench::Workbench::resolve_conflict(std::uint8_t) {}
void workbench::Workbench::reveal_file(const std::filesystem::path&) {}

std::optional<std::uint64_t> workbench::Workbench::searchable_chat() const {
  return std::nullopt;
}

void workbench::Workbench::choose_avatar() {}
void workbench::Workbench::avatar_crop_action(std::uint32_t, float) {}
void workbench::Workbench::load_avatar() {}

}  // namespace quorvel::app
