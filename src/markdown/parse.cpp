#include "markdown/parse.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "markdown/source_map.h"

namespace quorvel::markdown {

namespace {

enum class Kind : std::uint8_t {
  Other,
  Document,
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Task,  // a task-list item
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
  Text,
  Code,
  InlineHtml,
  SoftBreak,
  HardBreak,
  Rule,
};

Kind extension_kind(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  if (std::strcmp(name, "table") == 0)
    return Kind::Table;
  if (std::strcmp(name, "table_header") == 0)
    return Kind::TableHead;
  if (std::strcmp(name, "table_row") == 0)
    return Kind::TableRow;
  if (std::strcmp(name, "table_cell") == 0)
    return Kind::TableCell;
  if (std::strcmp(name, "strikethrough") == 0)
    return Kind::Strikethrough;
  return Kind::Other;
}

TagKind tag_kind(Kind kind) {
  switch (kind) {
    case Kind::Heading:
      return TagKind::Heading;
    case Kind::BlockQuote:
      return TagKind::BlockQuote;
    case Kind::CodeBlock:
      return TagKind::CodeBlock;
    case Kind::HtmlBlock:
      return TagKind::HtmlBlock;
    case Kind::List:
      return TagKind::List;
    case Kind::Item:
    case Kind::Task:
      return TagKind::Item;
    case Kind::Table:
      return TagKind::Table;
    case Kind::TableHead:
      return TagKind::TableHead;
    case Kind::TableRow:
      return TagKind::TableRow;
    case Kind::TableCell:
      return TagKind::TableCell;
    case Kind::Emphasis:
      return TagKind::Emphasis;
    case Kind::Strong:
      return TagKind::Strong;
    case Kind::Strikethrough:
      return TagKind::Strikethrough;
    case Kind::Link:
      return TagKind::Link;
    case Kind::Image:
      return TagKind::Image;
    default:
      return TagKind::Paragraph;
  }
}

bool is_inline(Kind kind) {
  switch (kind) {
    case Kind::Emphasis:
    case Kind::Strong:
    case Kind::Strikethrough:
    case Kind::Link:
    case Kind::Image:
    case Kind::Text:
    case Kind::Code:
    case Kind::InlineHtml:
    case Kind::SoftBreak:
    case Kind::HardBreak:
      return true;
    default:
      return false;
  }
}

std::string_view literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// The library's tree of one text is made of tens of thousands of small blocks that all die
// together with the parser; taking them from a few large chunks and dropping those at once
// saves most of the parse's time in malloc and free. The library's allocator has no context
// argument, so the arena of the parser at work is found through the thread: every call into
// the library from a parser is made inside an `Arena::Use`.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* chunk : chunks_)
      std::free(chunk);
  }

  class Use {
   public:
    explicit Use(Arena& arena) : before_(current_) { current_ = &arena; }
    ~Use() { current_ = before_; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Arena* before_;
  };

  static cmark_mem* mem() {
    static cmark_mem m{&Arena::calloc, &Arena::realloc, &Arena::free};
    return &m;
  }

 private:
  // Each block is preceded by its size, which keeps blocks 16-byte aligned.
  static constexpr std::size_t kHeader = 16;
  // Below the C library's threshold for mapping blocks of their own, so freed chunks are reused.
  static constexpr std::size_t kChunk = 64 * 1024;

  static std::size_t& size_of(void* p) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader);
  }

  void* allocate(std::size_t size) {
    const std::size_t need = kHeader + ((size + 15) & ~std::size_t{15});
    if (need < size)
      std::abort();
    if (need > static_cast<std::size_t>(end_ - at_)) {
      const std::size_t chunk = std::max(kChunk, need);
      char* block = static_cast<char*>(std::malloc(chunk));
      if (block == nullptr)
        std::abort();  // as the library's own allocator does
      chunks_.push_back(block);
      // A block larger than a chunk gets one of its own; the open chunk stays open.
      if (need > kChunk) {
        *reinterpret_cast<std::size_t*>(block) = size;
        return block + kHeader;
      }
      at_ = block;
      end_ = block + chunk;
    }
    char* p = at_;
    at_ += need;
    *reinterpret_cast<std::size_t*>(p) = size;
    last_ = p + kHeader;
    return last_;
  }

  void* grow(void* p, std::size_t size) {
    if (p == nullptr)
      return allocate(size);
    const std::size_t old = size_of(p);
    if (size <= old) {
      size_of(p) = size;
      return p;
    }
    // The newest block grows in place while its chunk has room: buffers the parser appends to.
    if (p == last_) {
      const std::size_t need = (size + 15) & ~std::size_t{15};
      if (need >= size && need <= static_cast<std::size_t>(end_ - static_cast<char*>(p))) {
        at_ = static_cast<char*>(p) + need;
        size_of(p) = size;
        return p;
      }
    }
    void* q = allocate(size);
    std::memcpy(q, p, old);
    return q;
  }

  static Arena& current() {
    if (current_ == nullptr)
      std::abort();  // a call into the library outside a parser's `Use`
    return *current_;
  }
  static void* calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size)
      std::abort();
    void* p = current().allocate(count * size);
    std::memset(p, 0, count * size);
    return p;
  }
  static void* realloc(void* p, std::size_t size) { return current().grow(p, size); }
  // Blocks go with the arena.
  static void free(void*) {}

  static thread_local Arena* current_;
  std::vector<char*> chunks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  void* last_ = nullptr;
};

thread_local Arena* Arena::current_ = nullptr;

}  // namespace

struct Parser::Impl {
  Arena arena;  // first: it outlives everything the library made from it
  std::string_view text;
  SourceMap map;
  cmark_parser* parser = nullptr;
  cmark_node* root = nullptr;
  cmark_iter* iter = nullptr;
  std::vector<Event> queue;  // events of the current step, from `head` on
  std::size_t head = 0;
  cmark_node* last_start = nullptr;
  cmark_node* task_paragraph = nullptr;  // the first paragraph of a loose task item
  // Extension node types are numbered when the extensions register; they are looked up by name
  // once per parser.
  std::vector<std::pair<cmark_node_type, Kind>> extension_types;
  std::size_t last_end = 0;

  // The paragraph, heading or cell whose inline content is being walked. The parser counts
  // columns of a continuation line from where it took the line into the block, as if that were
  // where the block's first line starts; for a lazy line that is before its indentation. The
  // first node after each line break starts at the line's first character after its quote
  // markers and white space, which tells how far that line's columns are off. And it counts
  // only the lines it breaks itself (soft and hard breaks, line endings in code spans and inline
  // HTML): after a line ended by a backslash, or one inside a link's destination or title, it
  // reports the next line as more columns of the one before.
  struct Inlines {
    int line = 0;  // the block's first and last line
    int last = 0;
    int column = 0;
    int quotes = 0;  // block quotes around the block, whose markers start its lines
    // Per line after the first: where its content starts, 0 until computed, and how much white
    // space before that the parser took into the block (a lazy line's indentation).
    struct Line {
      int content = 0;
      int lead = 0;
    };
    std::vector<Line> lines;
    // Where the parser's columns from `from` on of one of its lines lie: on `line` of the text,
    // `shift` columns further.
    struct Piece {
      int from = INT_MIN;
      int line = 0;
      int shift = 0;
    };
    // Per line as the parser numbers them, from the block's first: its pieces in column order,
    // found as far as places were asked for (empty when no node starts on it). Places are asked
    // for in document order, so a long run of lines the parser did not count is walked once.
    std::vector<std::vector<Piece>> counted;
  } inlines;
  int quotes = 0;

  Impl(std::string_view source, Extensions extensions) : text(source), map(source) {
    const Arena::Use use(arena);
    parser = cmark_parser_new_with_mem(CMARK_OPT_SOURCEPOS, Arena::mem());
    if (extensions == Extensions::Gfm) {
      cmark_gfm_core_extensions_ensure_registered();
      for (const char* name : {"table", "strikethrough", "tasklist"})
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
          cmark_parser_attach_syntax_extension(parser, ext);
    }
    cmark_parser_feed(parser, source.data(), source.size());
    root = cmark_parser_finish(parser);
    iter = cmark_iter_new(root);
  }

  ~Impl() {
    // The tree, the extensions' data in it included, is all in the arena, which takes it back
    // whole: walking it to free each node would only cost time.
    const Arena::Use use(arena);
    cmark_iter_free(iter);
    cmark_parser_free(parser);
  }

  Kind kind(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT:
        return Kind::Document;
      case CMARK_NODE_PARAGRAPH:
        return Kind::Paragraph;
      case CMARK_NODE_HEADING:
        return Kind::Heading;
      case CMARK_NODE_BLOCK_QUOTE:
        return Kind::BlockQuote;
      case CMARK_NODE_CODE_BLOCK:
        return Kind::CodeBlock;
      case CMARK_NODE_HTML_BLOCK:
        return Kind::HtmlBlock;
      case CMARK_NODE_LIST:
        return Kind::List;
      case CMARK_NODE_ITEM:
        return std::strcmp(cmark_node_get_type_string(node), "tasklist") == 0 ? Kind::Task
                                                                              : Kind::Item;
      case CMARK_NODE_THEMATIC_BREAK:
        return Kind::Rule;
      case CMARK_NODE_TEXT:
        return Kind::Text;
      case CMARK_NODE_CODE:
        return Kind::Code;
      case CMARK_NODE_HTML_INLINE:
        return Kind::InlineHtml;
      case CMARK_NODE_SOFTBREAK:
        return Kind::SoftBreak;
      case CMARK_NODE_LINEBREAK:
        return Kind::HardBreak;
      case CMARK_NODE_EMPH:
        return Kind::Emphasis;
      case CMARK_NODE_STRONG:
        return Kind::Strong;
      case CMARK_NODE_LINK:
        return Kind::Link;
      case CMARK_NODE_IMAGE:
        return Kind::Image;
      default:
        break;
    }
    const cmark_node_type type = cmark_node_get_type(node);
    for (const auto& [known, k] : extension_types)
      if (known == type)
        return row(node, k);
    Kind k = extension_kind(node);
    extension_types.emplace_back(type, k);
    return row(node, k);
  }

  // Header and body rows share one node type.
  static Kind row(cmark_node* node, Kind k) {
    if (k != Kind::TableHead && k != Kind::TableRow)
      return k;
    return cmark_gfm_extensions_get_table_row_is_header(node) != 0 ? Kind::TableHead
                                                                   : Kind::TableRow;
  }

  // A paragraph of a tight list item is not an element of its own.
  bool hidden_paragraph(cmark_node* node) {
    cmark_node* parent = cmark_node_parent(node);
    if (parent == nullptr || cmark_node_get_type(parent) != CMARK_NODE_ITEM)
      return false;
    cmark_node* list = cmark_node_parent(parent);
    return list != nullptr && cmark_node_get_list_tight(list) != 0;
  }

  // Where the content of a line of the block starts: after its quote markers and white space.
  // The first line's starts at the block.
  int content_column(int line) {
    if (line <= inlines.line)
      return inlines.column;
    const auto index = static_cast<std::size_t>(line - inlines.line - 1);
    if (index >= inlines.lines.size())
      inlines.lines.resize(index + 1);
    int& column = inlines.lines[index].content;
    if (column == 0) {
      const std::size_t start = map.line_start(line);
      std::size_t at = start;
      int quotes_left = inlines.quotes;
      for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
          ++at;
        if (quotes_left > 0 && at < text.size() && text[at] == '>') {
          ++at;
          --quotes_left;
          continue;
        }
        break;
      }
      column = static_cast<int>(at - start) + 1;
    }
    return column;
  }

  // Where the parser took a line after the first into the block from: its content, or the white
  // space before that of a lazy line.
  int taken_from(int line) {
    const int content = content_column(line);
    if (line <= inlines.line)
      return content;
    return content - inlines.lines[static_cast<std::size_t>(line - inlines.line - 1)].lead;
  }

  // The line and column of the text at the parser's (line, column) of an inline node. Column 0
  // stands for the ending of the line before.
  std::pair<int, int> locate(int line, int column) {
    if (line < inlines.line)
      return {line, column};
    const auto index = static_cast<std::size_t>(line - inlines.line);
    if (index >= inlines.counted.size() || inlines.counted[index].empty()) {
      if (index == 0 || column < 1)
        return {line, column};
      return {line, column + content_column(line) - inlines.column};
    }
    std::vector<Inlines::Piece>& pieces = inlines.counted[index];
    if (column < 1)
      return {pieces.front().line, column};
    // Columns past a line's ending go on into the next line's content.
    for (;;) {
      const Inlines::Piece last = pieces.back();
      if (column < last.from || last.line >= inlines.last)
        break;
      const int ending = map.width(last.line) + 1;
      if (column + last.shift <= ending)
        break;
      pieces.push_back({ending - last.shift + 1, last.line + 1,
                        last.shift + taken_from(last.line + 1) - ending - 1});
    }
    const auto after =
        std::upper_bound(pieces.begin(), pieces.end(), column,
                         [](int c, const Inlines::Piece& piece) { return c < piece.from; });
    const Inlines::Piece& piece = after == pieces.begin() ? pieces.front() : *std::prev(after);
    return {piece.line, column + piece.shift};
  }

  // Finds the line each line the parser counted stands for, and its shift, from the first node
  // after each line break.
  void measure_lines(cmark_node* block) {
    const int first = first_content_line(block);
    inlines.counted.assign(
        1, {{INT_MIN, first, first == inlines.line ? 0 : content_column(first) - inlines.column}});
    int counted = inlines.line;  // the last node's line as the parser counts it
    int at = first;              // and the line of the text it is on
    const auto reach = [&](int line, int shift_at_content) {
      if (line <= counted)
        return;
      const int in_text = at + (line - counted);
      const auto index = static_cast<std::size_t>(line - inlines.line);
      if (index >= inlines.counted.size())
        inlines.counted.resize(index + 1);
      inlines.counted[index] = {{INT_MIN, in_text, content_column(in_text) - shift_at_content}};
      counted = line;
      at = in_text;
    };
    bool after_break = false;
    cmark_node* node = cmark_node_first_child(block);
    while (node != nullptr) {
      const cmark_node_type type = cmark_node_get_type(node);
      if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
        after_break = true;
      } else if (cmark_node_get_start_line(node) != 0) {
        // A link's own start is unreliable; its text starts right after "[", "![" or "<".
        cmark_node* probe = node;
        int opener = 0;
        if ((type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) &&
            cmark_node_first_child(node) != nullptr &&
            cmark_node_get_start_line(cmark_node_first_child(node)) != 0) {
          probe = cmark_node_first_child(node);
          opener = type == CMARK_NODE_IMAGE ? 2 : 1;
        }
        const int line = cmark_node_get_start_line(probe);
        const int column = cmark_node_get_start_column(probe);
        const bool counted_break = after_break && line > counted;
        if (counted_break) {
          if (type == CMARK_NODE_CODE || unmatched_ticks(node)) {
            // A code span is reported from after its opening backticks, and so is text that
            // starts with backticks no code span took.
            const int content = content_column(at + (line - counted));
            std::size_t tick =
                map.line_start(at + (line - counted)) + static_cast<std::size_t>(content) - 1;
            while (tick < text.size() && text[tick] == '`') {
              ++opener;
              ++tick;
            }
          }
          reach(line, column - opener);
        } else {
          // A line counted inside a code span or inline HTML: its columns are off like those of
          // a line whose first node starts at the block's column.
          reach(line, inlines.column);
        }
        const int was_at = at;
        at = locate(line, column).first;
        // Text right after a backslash's line break starts where the parser took the next line
        // from: its leading white space is the lazy line's indentation.
        if (after_break && !counted_break && at > was_at && type == CMARK_NODE_TEXT) {
          const std::string_view t = literal(node);
          const int lead =
              std::min(static_cast<int>(std::min(t.find_first_not_of(" \t"), t.size())),
                       content_column(at) - 1);
          if (lead > 0) {
            inlines.lines[static_cast<std::size_t>(at - inlines.line - 1)].lead = lead;
            // The line's piece was found without it.
            std::erase_if(inlines.counted[static_cast<std::size_t>(line - inlines.line)],
                          [at](const Inlines::Piece& piece) { return piece.line >= at; });
          }
        }
        after_break = false;
      }
      // Depth-first through the inline tree. A node's end is where the next one goes on from: a
      // link's destination or title may take a line.
      if (cmark_node* child = cmark_node_first_child(node)) {
        node = child;
        continue;
      }
      while (node != block) {
        if (cmark_node_get_end_line(node) != 0 && !autolink(node)) {
          reach(cmark_node_get_end_line(node), inlines.column);
          at = locate(cmark_node_get_end_line(node), end_column(node)).first;
        }
        if (cmark_node_next(node) != nullptr)
          break;
        node = cmark_node_parent(node);
      }
      node = node == block ? nullptr : cmark_node_next(node);
    }
  }

  static bool unmatched_ticks(cmark_node* node) {
    return cmark_node_get_type(node) == CMARK_NODE_TEXT && literal(node).starts_with('`');
  }

  // An autolink's own columns count from the block's start, not its line's; it never spans a
  // line, so its text tells where it is.
  bool autolink(cmark_node* node) {
    if (cmark_node_get_type(node) != CMARK_NODE_LINK)
      return false;
    cmark_node* first = cmark_node_first_child(node);
    if (first == nullptr || cmark_node_get_start_line(first) == 0)
      return false;
    const auto [line, column] =
        locate(cmark_node_get_start_line(first), cmark_node_get_start_column(first));
    const std::size_t at = map.offset(line, column);
    return at > 0 && text[at - 1] == '<';
  }

  // The parser gives a code span or inline HTML that ends on a later line than it starts the
  // columns of its end from that line's content, not in the block's columns like all others.
  int end_column(cmark_node* node) {
    const int column = cmark_node_get_end_column(node);
    const cmark_node_type type = cmark_node_get_type(node);
    if ((type != CMARK_NODE_CODE && type != CMARK_NODE_HTML_INLINE) ||
        cmark_node_get_end_line(node) == cmark_node_get_start_line(node))
      return column;
    return column + inlines.column - 1 + (type == CMARK_NODE_HTML_INLINE ? 1 : 0);
  }

  Range raw_range(cmark_node* node) {
    return map.range(cmark_node_get_start_line(node), cmark_node_get_start_column(node),
                     cmark_node_get_end_line(node), cmark_node_get_end_column(node));
  }

  Range inline_range(cmark_node* node, Kind k) {
    const int start_line = cmark_node_get_start_line(node);
    if (start_line == 0)
      return {last_end, last_end};
    const int end_line = cmark_node_get_end_line(node);
    // Start and end apart: a link's reported start may lie after its end.
    const auto [first_line, first_column] = locate(start_line, cmark_node_get_start_column(node));
    const auto [last_line, last_column] = locate(end_line, end_column(node));
    Range r{map.offset(first_line, first_column),
            map.range(last_line, last_column, last_line, last_column).end};
    if (k == Kind::Code) {
      // The parser reports the content between the backtick runs.
      while (r.start > 0 && text[r.start - 1] == '`')
        --r.start;
      while (r.end < text.size() && text[r.end] == '`')
        ++r.end;
    } else if (k == Kind::Text) {
      // Backticks that open no code span are reported as a text after them, one column long.
      const std::string_view t = literal(node);
      for (std::size_t n = t.find_first_not_of('`');
           n > 0 && r.start > 0 && text[r.start - 1] == '`'; --n)
        --r.start;
      if (t.ends_with('`') && r.end >= r.start + 2 && text[r.end - 1] != '`' &&
          text[r.end - 2] == '`')
        --r.end;
    } else if (k == Kind::Link || k == Kind::Image) {
      // A link that spans lines is reported as starting on its last line; its text begins right
      // after the opening bracket.
      if (cmark_node* first = cmark_node_first_child(node);
          first != nullptr && cmark_node_get_start_line(first) != 0) {
        const std::size_t opener = k == Kind::Image ? 2 : 1;
        const Range inner = inline_range(first, kind(first));
        if (inner.start >= opener)
          r.start = inner.start - opener;
        // An autolink's end is as unreliable as its start; its text is its whole content.
        if (k == Kind::Link && r.start < text.size() && text[r.start] == '<' &&
            cmark_node_first_child(node) == cmark_node_last_child(node) &&
            inner.end < text.size() && text[inner.end] == '>')
          r.end = inner.end + 1;
      }
    }
    r.end = std::max(r.start, r.end);
    return r;
  }

  Range range(cmark_node* node, Kind k) {
    return is_inline(k) ? inline_range(node, k) : raw_range(node);
  }

  // Reference definitions at the start of a paragraph leave its content, but the parser goes on
  // counting its lines from the paragraph's first. The content is then the paragraph's last
  // lines, or a setext heading's last lines before its underline (the heading's reported end is
  // not to be trusted).
  int first_content_line(cmark_node* block) {
    const cmark_node_type type = cmark_node_get_type(block);
    if (type != CMARK_NODE_PARAGRAPH && type != CMARK_NODE_HEADING)
      return inlines.line;
    const char* content = cmark_node_get_string_content(block);
    if (content == nullptr)
      return inlines.line;
    const std::string_view rest(content);
    const auto lines = static_cast<int>(std::count(rest.begin(), rest.end(), '\n'));
    if (lines == 0 || text.substr(map.offset(inlines.line, inlines.column))
                          .starts_with(rest.substr(0, rest.find('\n'))))
      return inlines.line;
    if (type == CMARK_NODE_PARAGRAPH)
      return inlines.line + std::max(0, inlines.last - inlines.line + 1 - lines);
    for (int line = inlines.line + 1 + lines; line <= static_cast<int>(map.lines()); ++line)
      if (underline(line))
        return line - lines;
    return inlines.line;
  }

  bool underline(int line) {
    const std::size_t start =
        map.line_start(line) + static_cast<std::size_t>(content_column(line)) - 1;
    const std::size_t end = map.line_end(line);
    if (start >= end || (text[start] != '=' && text[start] != '-'))
      return false;
    std::size_t at = start;
    while (at < end && text[at] == text[start])
      ++at;
    while (at < end && (text[at] == ' ' || text[at] == '\t'))
      ++at;
    return at == end;
  }

  void enter_inlines(cmark_node* node) {
    inlines.line = cmark_node_get_start_line(node);
    // A block that ends at column 0 ends with the line before.
    inlines.last = std::max(inlines.line, cmark_node_get_end_line(node) -
                                              (cmark_node_get_end_column(node) == 0 ? 1 : 0));
    inlines.column = cmark_node_get_start_column(node);
    inlines.quotes = quotes;
    inlines.lines.clear();
    inlines.counted.clear();
    if (inlines.last > inlines.line)
      measure_lines(node);
  }

  void push(EventKind kind, Kind k, Range r, std::string_view t = {}, bool checked = false) {
    queue.push_back(Event{kind, tag_kind(k), t, r, checked});
    if (is_inline(k) || kind == EventKind::Text)
      last_end = kind == EventKind::Start ? r.start : r.end;
  }

  // Turns one step of the library's walk into events; false at the end.
  bool step() {
    const cmark_event_type ev = cmark_iter_next(iter);
    if (ev == CMARK_EVENT_DONE || ev == CMARK_EVENT_NONE)
      return false;
    cmark_node* node = cmark_iter_get_node(iter);
    const Kind k = kind(node);
    const bool enter = ev == CMARK_EVENT_ENTER;
    switch (k) {
      case Kind::Document:
      case Kind::Other:
        return true;
      case Kind::Text:
        push(EventKind::Text, k, inline_range(node, k), literal(node));
        return true;
      case Kind::Code:
        push(EventKind::Code, k, inline_range(node, k), literal(node));
        return true;
      case Kind::InlineHtml:
        push(EventKind::InlineHtml, k, inline_range(node, k), literal(node));
        return true;
      case Kind::SoftBreak:
      case Kind::HardBreak: {
        const Range r = inline_range(node, k);
        push(k == Kind::SoftBreak ? EventKind::SoftBreak : EventKind::HardBreak, k, r);
        return true;
      }
      case Kind::Rule:
        push(EventKind::Rule, k, raw_range(node));
        return true;
      case Kind::CodeBlock: {
        const Range r = raw_range(node);
        const bool kept = depth < parse::kMaxNesting;
        last_start = node;
        if (kept)
          push(EventKind::Start, k, r);
        push(EventKind::Text, Kind::Text, r, literal(node));
        if (kept)
          push(EventKind::End, k, r);
        return true;
      }
      case Kind::HtmlBlock: {
        const Range r = raw_range(node);
        const bool kept = depth < parse::kMaxNesting;
        last_start = node;
        if (kept)
          push(EventKind::Start, k, r);
        std::string_view body = literal(node);
        int line = cmark_node_get_start_line(node);
        while (!body.empty()) {
          const std::size_t cut = body.find('\n');
          const std::size_t n = cut == std::string_view::npos ? body.size() : cut + 1;
          const Range lr{map.line_start(line),
                         std::max(map.line_start(line), map.line_start(line + 1))};
          push(EventKind::Html, Kind::Other, lr, body.substr(0, n));
          body.remove_prefix(n);
          ++line;
        }
        if (kept)
          push(EventKind::End, k, r);
        return true;
      }
      default:
        break;
    }
    // Containers.
    if (k == Kind::Paragraph && hidden_paragraph(node)) {
      if (enter)
        enter_inlines(node);
      return true;
    }
    if (enter && depth >= parse::kMaxNesting) {
      // Deeper elements give their content to the deepest one kept.
      ++flattened;
      if (k == Kind::BlockQuote)
        ++quotes;
      if (k == Kind::Paragraph || k == Kind::Heading || k == Kind::TableCell)
        enter_inlines(node);
      return true;
    }
    if (!enter && flattened > 0) {
      --flattened;
      if (k == Kind::BlockQuote)
        --quotes;
      return true;
    }
    const Range r = range(node, k);
    if (enter) {
      if (k == Kind::BlockQuote)
        ++quotes;
      if (k == Kind::Paragraph || k == Kind::Heading || k == Kind::TableCell)
        enter_inlines(node);
      last_start = node;
      ++depth;
      push(EventKind::Start, k, r);
      if (k == Kind::Task) {
        const bool checked = cmark_gfm_extensions_get_tasklist_item_checked(node);
        cmark_node* first = cmark_node_first_child(node);
        if (first != nullptr && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH &&
            !hidden_paragraph(first)) {
          task_paragraph = first;
          task_checked = checked;
        } else {
          push(EventKind::TaskMarker, Kind::Other, {r.start, r.start}, {}, checked);
        }
      } else if (node == task_paragraph) {
        task_paragraph = nullptr;
        push(EventKind::TaskMarker, Kind::Other, {r.start, r.start}, {}, task_checked);
      }
    } else {
      if (k == Kind::BlockQuote)
        --quotes;
      --depth;
      push(EventKind::End, k, r);
    }
    return true;
  }
  bool task_checked = false;
  mutable std::vector<Alignment> alignments;  // of the last table's tag
  mutable TagText tag_text;                   // of the last tag
  int depth = 0;                              // elements open
  int flattened = 0;                          // elements entered beyond the deepest kept

  Tag tag() const {
    Tag tag;
    if (last_start == nullptr)
      return tag;
    tag_text = {};
    switch (cmark_node_get_type(last_start)) {
      case CMARK_NODE_HEADING:
        tag.kind = TagKind::Heading;
        tag.level = static_cast<std::uint8_t>(cmark_node_get_heading_level(last_start));
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        tag.kind = TagKind::BlockQuote;
        break;
      case CMARK_NODE_CODE_BLOCK: {
        tag.kind = TagKind::CodeBlock;
        int length = 0, offset = 0;
        char fence = 0;
        tag.fenced = cmark_node_get_fenced(last_start, &length, &offset, &fence) != 0;
        if (tag.fenced)
          if (const char* info = cmark_node_get_fence_info(last_start))
            tag_text.info = info;
        tag.text = &tag_text;
        break;
      }
      case CMARK_NODE_HTML_BLOCK:
        tag.kind = TagKind::HtmlBlock;
        break;
      case CMARK_NODE_LIST:
        tag.kind = TagKind::List;
        if (cmark_node_get_list_type(last_start) == CMARK_ORDERED_LIST)
          tag.start =
              static_cast<std::uint64_t>(std::max(0, cmark_node_get_list_start(last_start)));
        break;
      case CMARK_NODE_ITEM:
        tag.kind = TagKind::Item;
        break;
      case CMARK_NODE_EMPH:
        tag.kind = TagKind::Emphasis;
        break;
      case CMARK_NODE_STRONG:
        tag.kind = TagKind::Strong;
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        link_tag(tag);
        break;
      case CMARK_NODE_PARAGRAPH:
        tag.kind = TagKind::Paragraph;
        break;
      default: {
        const Kind k = const_cast<Impl*>(this)->kind(last_start);
        tag.kind = tag_kind(k);
        if (k == Kind::Table) {
          const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(last_start);
          const std::uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(last_start);
          alignments.clear();
          for (std::uint16_t i = 0; i < columns && aligns != nullptr; ++i)
            alignments.push_back(aligns[i] == 'l'   ? Alignment::Left
                                 : aligns[i] == 'c' ? Alignment::Center
                                 : aligns[i] == 'r' ? Alignment::Right
                                                    : Alignment::None);
          tag_text.alignments = alignments;
          tag.text = &tag_text;
        }
        break;
      }
    }
    return tag;
  }

  void link_tag(Tag& tag) const {
    tag.kind = cmark_node_get_type(last_start) == CMARK_NODE_IMAGE ? TagKind::Image : TagKind::Link;
    tag.text = &tag_text;
    if (const char* url = cmark_node_get_url(last_start))
      tag_text.destination = url;
    if (const char* title = cmark_node_get_title(last_start))
      tag_text.title = title;
    // The library keeps no record of how the link was written; its source tells.
    const Range r = const_cast<Impl*>(this)->inline_range(
        last_start, tag.kind == TagKind::Image ? Kind::Image : Kind::Link);
    const std::string_view source = text.substr(r.start, r.size());
    if (source.starts_with('<')) {
      tag.link_kind =
          tag_text.destination.starts_with("mailto:") && !source.substr(1).starts_with("mailto:")
              ? LinkKind::Email
              : LinkKind::Autolink;
    } else if (source.ends_with(')')) {
      tag.link_kind = LinkKind::Inline;
    } else if (source.ends_with("[]")) {
      tag.link_kind = LinkKind::Collapsed;
    } else if (source.ends_with(']')) {
      // "[text][label]" or "[text]": a label follows when the source ends with a second bracket
      // pair after the text's closing bracket.
      const std::size_t open = source.rfind('[');
      if (open != std::string_view::npos && open > 0 && source[open - 1] == ']') {
        tag.link_kind = LinkKind::Reference;
        tag_text.id = source.substr(open + 1, source.size() - open - 2);
      } else {
        tag.link_kind = LinkKind::Shortcut;
      }
    }
  }
};

Parser::Parser(std::string_view text, Extensions extensions)
    : impl_(std::make_unique<Impl>(text, extensions)) {}

Parser::~Parser() = default;

std::optional<Event> Parser::next() {
  // Reading a literal may copy it out of the parser's buffers.
  const Arena::Use use(impl_->arena);
  while (impl_->head == impl_->queue.size()) {
    impl_->queue.clear();
    impl_->head = 0;
    if (!impl_->step())
      return std::nullopt;
  }
  return impl_->queue[impl_->head++];
}

std::string_view Parser::text() const {
  return impl_->text;
}

Tag Parser::tag() const {
  const Arena::Use use(impl_->arena);
  return impl_->tag();
}

namespace parse {

namespace {

// Memory for the tree of a text of `bytes`, about: a node for every few bytes.
std::size_t expected(std::size_t bytes) {
  return bytes * 8;
}

// Nodes are made in a stack that holds the children of every open element; an element's
// children move into the tree's memory, contiguous, when it ends.
class Builder {
 public:
  Builder(Parser& parser, const std::function<void(const Event&)>* observe)
      : parser_(parser), observe_(observe), tree_(expected(parser.text().size())) {}

  Tree build() {
    std::vector<std::size_t> open;  // where the children of each open element start
    while (std::optional<Event> e = parser_.next()) {
      if (observe_ != nullptr)
        (*observe_)(*e);
      switch (e->kind) {
        case EventKind::Start: {
          Node& n = stack_.emplace_back();
          n.kind = NodeKind::Element;
          n.tag = kept(parser_.tag());
          n.source = e->range;
          open.push_back(stack_.size());
          break;
        }
        case EventKind::End: {
          if (open.empty())
            return finish();
          const std::size_t first = open.back();
          open.pop_back();
          stack_[first - 1].children = tree_.keep(std::span<const Node>(stack_).subspan(first));
          stack_.resize(first);
          break;
        }
        case EventKind::Text:
        case EventKind::Html:
        case EventKind::InlineHtml:
        case EventKind::Code: {
          Node& n = stack_.emplace_back();
          n.kind = e->kind == EventKind::Code ? NodeKind::Code : NodeKind::Text;
          n.text = tree_.keep(e->text);
          n.source = e->range;
          break;
        }
        case EventKind::SoftBreak:
          stack_.push_back(Node::make_text(" ", e->range));
          break;
        case EventKind::HardBreak:
          stack_.push_back(Node::line_break(e->range));
          break;
        case EventKind::Rule:
          stack_.push_back(Node::rule(e->range));
          break;
        case EventKind::TaskMarker:
          stack_.push_back(Node::task(e->checked, e->range));
          break;
      }
    }
    // The document ended inside elements the parser left open: they end with it.
    while (!open.empty()) {
      const std::size_t first = open.back();
      open.pop_back();
      stack_[first - 1].children = tree_.keep(std::span<const Node>(stack_).subspan(first));
      stack_.resize(first);
    }
    return finish();
  }

 private:
  Tag kept(Tag tag) {
    if (tag.text == nullptr)
      return tag;
    const TagText text{tree_.keep(tag.text->info), tree_.keep(tag.text->alignments),
                       tree_.keep(tag.text->destination), tree_.keep(tag.text->title),
                       tree_.keep(tag.text->id)};
    tag.text = tree_.keep(std::span<const TagText>(&text, 1)).data();
    return tag;
  }

  Tree finish() {
    tree_.assign(std::move(stack_));
    return std::move(tree_);
  }

  Parser& parser_;
  const std::function<void(const Event&)>* observe_;
  Tree tree_;
  std::vector<Node> stack_;
};

}  // namespace

Tree collect(Parser& parser) {
  return Builder(parser, nullptr).build();
}

Tree collect(Parser& parser, const std::function<void(const Event&)>& observe) {
  return Builder(parser, &observe).build();
}

Tree document(std::string_view text, Extensions extensions) {
  Parser parser(text, extensions);
  return collect(parser);
}

}  // namespace parse

}  // namespace quorvel::markdown
