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

}  // namespace quorvel::app::workbench
