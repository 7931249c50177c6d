#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "project/diff.h"
#include "project/project.h"
#include "syntax/highlight.h"
#include "theme/code.h"

namespace quorvel::app::workbench {

// The prepared, read-only content of a document tab, shared by the document and its views.
struct View {
  struct Text {
    std::vector<syntax::Line> lines;
  };
  struct Diff {
    std::vector<project::DiffLine> lines;
    // At the index of every context and removed line, that line as part of the old file.
    std::vector<std::optional<syntax::Line>> old;
    // At the index of every context and added line, that line as part of the new file.
    std::vector<std::optional<syntax::Line>> new_;
    std::vector<project::DiffRow> rows;
  };
  std::variant<Text, Diff> value;

  const Text* text() const { return std::get_if<Text>(&value); }
  const Diff* diff() const { return std::get_if<Diff>(&value); }
};

// What one background load of a document gives: an editable text with its time, or read-only
// content with its prepared view (none for error content).
struct Loaded {
  std::optional<project::Editable> editable;
  std::string text;
  bool error = false;
  std::shared_ptr<const View> view;
};

// A plain text's lines highlighted in one call, or a diff with each side highlighted in one call
// as consecutive lines of one file. Any thread; the loader runs it off the main thread.
std::shared_ptr<const View> prepare(const std::filesystem::path& path, std::string_view text,
                                    bool diff, const theme::Code& code);

}  // namespace quorvel::app::workbench
