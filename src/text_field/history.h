#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::text_field {

// The undo and redo lists. Each entry stands for a full copy of the text and the cursor, but is
// kept as the difference to the text above it (the next entry's, or the current text for the
// top), so a document of megabytes costs its edits, not a copy per step.
class History {
 public:
  static constexpr std::size_t kLimit = 100;

  // The change that takes the current text to the entry's: replace start..end with text.
  struct Restored {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
    std::size_t cursor = 0;
  };

  // Pushes the current text and cursor onto undo, dropping the oldest entry past the limit.
  void push_undo(std::string_view text, std::size_t cursor);
  void clear_redo() { redo_.clear(); }
  void clear() {
    undo_.clear();
    redo_.clear();
  }
  // Every change of the text, given the text before it, whether or not it pushed an entry.
  void edited(std::string_view before, std::size_t start, std::size_t end, std::size_t inserted);
  // Undo (redo false) or redo: the change back to the entry taken, after pushing the current text
  // and cursor onto the other list; nothing when the list is empty. The caller applies the change
  // without reporting it through `edited`.
  std::optional<Restored> restore(bool redo, std::string_view text, std::size_t cursor);

  std::size_t undo_size() const { return undo_.size(); }
  std::size_t redo_size() const { return redo_.size(); }
  // Bytes held by the entries' differences.
  std::size_t bytes() const;

 private:
  // Entry text = current[0, prefix) + middle + current[size - suffix, size).
  struct Delta {
    std::size_t prefix = 0;
    std::size_t suffix = 0;
    std::string middle;
    std::size_t cursor = 0;
    bool identity = true;
  };
  static void merge(Delta& delta, std::string_view before, std::size_t start, std::size_t end,
                    std::size_t inserted);

  std::deque<Delta> undo_;
  std::deque<Delta> redo_;
};

}  // namespace quorvel::text_field
