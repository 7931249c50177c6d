#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/chat/chat.h"
#include "app/command.h"
#include "app/workbench/tools.h"
#include "profile/profile.h"

namespace quorvel::app {
class Quorvel;
class Shell;
}  // namespace quorvel::app

// The workbench state as far as the shell reads it: the inspector with its documents, the
// message-search dialog and the profile dialog. The workbench brings their views and loaders.
namespace quorvel::app::workbench {

struct Editor {
  QPointer<QWidget> field;  // the editor's focus handle
  bool unsaved = false;
  bool changed_on_disk = false;
  bool saving = false;
  std::optional<std::string> save_error;
};

struct Document {
  std::filesystem::path path;
  std::optional<std::uint8_t> change;  // the change kind of a diff
  std::optional<Editor> editor;
};

struct Inspector {
  std::optional<std::size_t> shown;
  std::vector<Document> documents;
  std::map<std::filesystem::path, std::uint8_t> changes;
  bool inline_diff = false;
  bool markdown_source = false;
  std::optional<InspectorView> view;
  std::set<std::pair<std::uint64_t, std::uint64_t>> expanded;

  // The shown document, when its index is in range.
  const Document* shown_document() const {
    return shown && *shown < documents.size() ? &documents[*shown] : nullptr;
  }
};

// The current result list of a message search.
struct Messages {
  struct Hit {
    std::uint64_t chat = 0;
    std::optional<std::string> group;
    std::optional<std::string> item;
  };
  std::uint64_t generation = 0;
  std::vector<Hit> hits;
  std::optional<std::string> pattern;  // the compiled query

  // The target of a hit of the current list; none for another generation, an index out of
  // range or no compiled pattern.
  std::optional<chat::SearchTarget> target(std::uint64_t generation, std::uint64_t hit) const;
};

// The search dialog, present while it is open.
struct Search {
  std::optional<std::uint64_t> mode;  // the chat of "Find in this chat"
  QPointer<QWidget> query;            // the query field's focus handle
  Messages messages;
};

// The profile dialog, present while it is open.
struct ProfileEditor {
  QPointer<QWidget> name_field;
  QPointer<QWidget> crop;  // the photo-crop view's focus handle, while the crop is shown
  bool cropping = false;   // a crop job runs
  bool saving = false;
  std::optional<std::filesystem::path> photo;  // the chosen photo
  std::optional<std::filesystem::path> cropped_file;
  std::optional<QImage> cropped_image;
  std::optional<std::string> error;
};

// The workbench: the inspector with its documents, the search dialog and the profile with its
// dialog. Its operations are reached through `Quorvel::tools()`, so that a test's stand-in sees
// every call. Main thread only.
class Workbench final : public Tools {
 public:
  explicit Workbench(Quorvel& root);

  // Runs a command of the workbench's own; false when it stopped early.
  bool run_command(const Command& command);
  // The inspector shows `view`, or closes when it shows it already; the project is refreshed
  // for a file or change list.
  void toggle_inspector_view(InspectorView view);

  // The user's profile, its decoded photo and the open profile dialog.
  profile::Profile& profile() { return profile_; }
  const profile::Profile& profile() const { return profile_; }
  std::optional<QImage>& profile_photo() { return profile_photo_; }
  const std::optional<QImage>& profile_photo() const { return profile_photo_; }
  std::optional<ProfileEditor>& profile_editor() { return profile_editor_; }
  const std::optional<ProfileEditor>& profile_editor() const { return profile_editor_; }
  // The open search dialog; the inspector; one-shot focus of the shown document; the profile
  // dialog shown inside the first-run guide.
  std::optional<Search>& search() { return search_; }
  const std::optional<Search>& search() const { return search_; }
  Inspector& inspector() { return inspector_; }
  const Inspector& inspector() const { return inspector_; }
  bool& document_focus_requested() { return document_focus_requested_; }
  const bool& document_focus_requested() const { return document_focus_requested_; }
  bool& profile_inline() { return profile_inline_; }
  const bool& profile_inline() const { return profile_inline_; }

 private:
  void refresh_project() override;
  void save_documents() override;
  void restyle_documents(bool theme_changed) override;
  void show_document(std::optional<std::size_t> index) override;
  void close_document(std::size_t index) override;
  void remember_documents() override;
  void restore_documents() override;
  void open_entry(std::size_t index) override;
  void open_change(std::size_t index) override;
  void resolve_conflict(std::uint8_t choice) override;
  void reveal_file(const std::filesystem::path& path) override;
  void open_path(const std::filesystem::path& path) override;
  void open_search(std::optional<std::uint64_t> chat) override;
  std::optional<std::uint64_t> searchable_chat() const override;
  void open_profile() override;
  void close_profile() override;
  void choose_avatar() override;
  void avatar_crop_action(std::uint32_t action, float value) override;
  void save_profile() override;
  void load_avatar() override;

  Quorvel& root_;
  Shell& shell_;
  profile::Profile profile_;
  std::optional<QImage> profile_photo_;
  std::optional<ProfileEditor> profile_editor_;
  std::optional<Search> search_;
  Inspector inspector_;
  bool document_focus_requested_ = false;
  bool profile_inline_ = false;
};

}  // namespace quorvel::app::workbench
