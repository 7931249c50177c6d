#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvel::app::workbench {

// The workbench operations the rest of the window calls: the project, the documents, the
// search dialog and the profile. `Workbench` implements them; a test hands in a stand-in
// through `Quorvel::Environment`. Main thread only.
class Tools {
 public:
  virtual ~Tools() = default;

  virtual void refresh_project() = 0;
  virtual void save_documents() = 0;
  virtual void restyle_documents(bool theme_changed) = 0;
  virtual void show_document(std::optional<std::size_t> index) = 0;
  virtual void close_document(std::size_t index) = 0;
  virtual void remember_documents() = 0;
  virtual void restore_documents() = 0;
  virtual void open_entry(std::size_t index) = 0;
  virtual void open_change(std::size_t index) = 0;
  virtual void resolve_conflict(std::uint8_t choice) = 0;
  virtual void reveal_file(const std::filesystem::path& path) = 0;
  // Opens a file as a document: a file link or look-up place of a chat message.
  virtual void open_path(const std::filesystem::path& path) = 0;
  virtual void open_search(std::optional<std::uint64_t> chat) = 0;
  virtual std::optional<std::uint64_t> searchable_chat() const = 0;
  virtual void open_profile() = 0;
  virtual void close_profile() = 0;
  virtual void choose_avatar() = 0;
  virtual void avatar_crop_action(std::uint32_t action, float value) = 0;
  virtual void save_profile() = 0;
  virtual void load_avatar() = 0;
};

}  // namespace quorvel::app::workbench
