/*
 * Turns a document's text into the shared View that its tab shows. Plain text is highlighted
 * whole; a diff is parsed, each side is highlighted from its own lines alone, and the lines are
 * then paired into rows.
 */
#include "app/workbench/view.h"

#include <string>
#include <thread>
#include <utility>

namespace quorvel::app::workbench {

namespace {

using project::LineKind;

// One side: the lines of the kinds it shows, highlighted together and put back at their indices.
std::vector<std::optional<syntax::Line>> side(const std::filesystem::path& path,
                                              const std::vector<project::DiffLine>& lines,
                                              LineKind other, const theme::Code& code) {
  // For a context, a removed and an added line, the old side takes indices 0 and 1 and the new
  // side 0 and 2. Indices a side doesn't take stay empty, so both results line up with the diff's
  // lines.
  std::vector<std::size_t> at;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const project::DiffLine::Line* line = lines[i].line();
    if (line && line->kind != other) {
      at.push_back(i);
      texts.push_back(line->text);
    }
  }
  std::vector<syntax::Line> highlighted = syntax::highlight(path, texts, code.syntax);
  std::vector<std::optional<syntax::Line>> placed(lines.size());
  for (std::size_t i = 0; i < at.size() && i < highlighted.size(); ++i)
    placed[at[i]] = std::move(highlighted[i]);
  return placed;
}

}  // namespace

std::shared_ptr<const View> prepare(const std::filesystem::path& path, std::string_view text,
                                    bool diff, const theme::Code& code) {
  auto view = std::make_shared<View>();
  if (!diff) {
    view->value = View::Text{syntax::highlight(path, text, code.syntax)};
    return view;
  }
  View::Diff prepared;
  prepared.lines = project::parse_diff(text);
  // The two sides are independent: each parses on its own thread.
  {
    // The jthread joins at the end of this block, so both sides are complete before prepared is
    // moved. The two calls only read the lines and write separate members.
    std::jthread old_side(
        [&] { prepared.old = side(path, prepared.lines, LineKind::Added, code); });
    prepared.new_ = side(path, prepared.lines, LineKind::Removed, code);
  }
  prepared.rows = project::side_by_side(prepared.lines);
  view->value = std::move(prepared);
  return view;
}

}  // namespace quorvel::app::workbench
