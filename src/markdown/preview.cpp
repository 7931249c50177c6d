/*
 * Walks the parser's events once and appends their text to the PreviewText under construction
 * until the character budget runs out. A stack of styles follows the Start and End events, so a
 * piece of text takes the style of the elements around it. White space and the ends of blocks are
 * only remembered, and become one space when the next visible character arrives. The result
 * therefore neither starts nor ends with a space.
 */
#include "markdown/preview.h"

#include <vector>

#include "base/utf8.h"
#include "markdown/parse.h"

namespace quorvel::markdown::preview {

namespace {

class Builder {
 public:
  Builder(Inline& out, std::size_t limit) : out_(out), budget_(limit) {}

  // Appends one piece as one run; false once the preview is cut.
  bool append(std::string_view piece, const Style& style) {
    std::string run;
    std::size_t at = 0;
    while (at < piece.size()) {
      const std::size_t start = at;
      const char32_t c = utf8::next(piece, at);
      if (utf8::is_whitespace(c)) {
        pending_ = true;
        continue;
      }
      // No space is written while both the preview and the current run are empty, so leading white
      // space vanishes.
      const bool space = pending_ && (!out_.text.empty() || !run.empty());
      // The space is paid for together with the character after it. With a limit of 2, "a b" gives
      // "a…", since the space and "b" need 2 and only 1 is left.
      const std::size_t needed = space ? 2 : 1;
      if (budget_ < needed) {
        out_.append(run, style);
        // The ellipsis is not counted in the budget. White space at the end of a text that just
        // fits never gets here, so it causes no ellipsis.
        out_.append("\u2026", Style{});
        return false;
      }
      if (space)
        run.push_back(' ');
      run.append(piece.substr(start, at - start));
      budget_ -= needed;
      pending_ = false;
    }
    out_.append(run, style);
    return true;
  }

  void separate() { pending_ = true; }

 private:
  Inline& out_;
  std::size_t budget_;
  bool pending_ = false;
};

// Ends of these elements leave the text joined: "**a**b" becomes "ab", while the end of another
// element separates.
bool flows(TagKind kind) {
  return kind == TagKind::Emphasis || kind == TagKind::Strong || kind == TagKind::Strikethrough ||
         kind == TagKind::Link || kind == TagKind::Image;
}

}  // namespace

PreviewText::PreviewText(std::string_view markdown, std::size_t limit) {
  Builder builder(*this, limit);
  std::vector<Style> styles{Style{}};
  Parser parser(markdown, Extensions::Gfm);
  while (std::optional<Event> e = parser.next()) {
    switch (e->kind) {
      case EventKind::Start: {
        Style style = styles.back();
        switch (e->tag) {
          case TagKind::Heading:
          case TagKind::Strong:
            style.bold = true;
            break;
          case TagKind::Emphasis:
            style.italic = true;
            break;
          case TagKind::Strikethrough:
            style.strikethrough = true;
            break;
          case TagKind::CodeBlock:
            style.code = true;
            break;
          default:
            break;
        }
        styles.push_back(style);
        break;
      }
      case EventKind::End:
        // Each Start pushes a style, even an unchanged one, so that each End can pop. The bottom
        // entry stays, which keeps back() valid.
        if (styles.size() > 1)
          styles.pop_back();
        if (!flows(e->tag))
          builder.separate();
        break;
      case EventKind::SoftBreak:
      case EventKind::HardBreak:
      case EventKind::Rule:
        builder.separate();
        break;
      case EventKind::Text:
        if (!builder.append(e->text, styles.back()))
          return;
        break;
      case EventKind::Code: {
        Style code = styles.back();
        code.code = true;
        if (!builder.append(e->text, code))
          return;
        break;
      }
      case EventKind::Html:
      case EventKind::InlineHtml:
      case EventKind::TaskMarker:
        break;
    }
  }
}

}  // namespace quorvel::markdown::preview
