#include "ui/markdown/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "base/utf8.h"
#include "markdown/fence.h"
#include "syntax/fence_cache.h"
#include "ui/assets/fonts.h"
#include "ui/widgets/color.h"

namespace quorvel::markdown_view {

using markdown::Node;
using markdown::NodeKind;
using markdown::TagKind;
using markdown::TextBlock;

namespace {

constexpr qreal kGap = 0.5 * kRem;       // between the blocks of a column
constexpr qreal kListGap = 0.25 * kRem;  // between list items
constexpr qreal kMarkerWidth = 22;       // the marker column's minimum
constexpr qreal kQuoteBar = 2;           // a block quote's left border
constexpr qreal kQuotePadding = 0.75 * kRem;
constexpr qreal kCodePadding = 0.75 * kRem;
constexpr qreal kCodeRadius = 0.375 * kRem;
constexpr qreal kCellPaddingX = 0.75 * kRem;
constexpr qreal kCellPaddingY = 0.5 * kRem;

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

QColor qcolor(const theme::Rgba8& c) {
  return QColor(c.r, c.g, c.b, c.a);
}

// Turns ascending byte offsets of one text into UTF-16 indices in a single pass.
class Units {
 public:
  Units(std::string_view text, bool ascii) : text_(text), ascii_(ascii) {}
  int at(std::size_t byte) {
    byte = std::min(byte, text_.size());
    if (ascii_)
      return static_cast<int>(byte);
    if (byte < byte_) {
      byte_ = 0;
      unit_ = 0;
    }
    while (byte_ < byte)
      unit_ += utf8::next(text_, byte_) > 0xffff ? 2 : 1;
    return unit_;
  }

 private:
  std::string_view text_;
  bool ascii_;
  std::size_t byte_ = 0;
  int unit_ = 0;
};

// Latin text skips the shaper (kerning and ligatures only), which is most of a long message's
// layout time; scripts that need shaping still get it.
QFont body_font(int pixels) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixels);
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

QFont mono_font(int pixels) {
  QFont font(assets::mono_family());
  font.setPixelSize(pixels);
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

// The top of a line of `line_height` whose glyphs are centred in it.
qreal line_top(const QTextLine& line, int index, int line_height) {
  return index * line_height + (line_height - (line.ascent() + line.descent())) / 2;
}

}  // namespace

Colors colors(const theme::Palette& palette) {
  using widgets::qcolor;
  Colors c;
  c.text = qcolor(palette.text);
  c.heading = qcolor(palette.text_strong);
  c.muted = qcolor(palette.text_muted);
  c.link = qcolor(palette.accent_text);
  // The palette's own border slots are transparent in every theme; a grid must show.
  c.border = qcolor(palette.text_faint.opacity(0.3f));
  c.quote_bar = qcolor(palette.text_faint.opacity(0.5f));
  c.code_surface = qcolor(palette.surfaces[theme::kButton].opacity(palette.opacity));
  c.code_text = qcolor(palette.code.syntax.plain());
  c.selection = qcolor(palette.selection);
  if (palette.text_override)
    c.selection_text = qcolor(*palette.text_override);
  c.syntax = palette.code.syntax;
  // The palette has no find roles of its own: the warning hue behind the strongest text reads
  // as a marker in every theme.
  c.found = qcolor(palette.warning.opacity(0.35f));
  c.found_text = qcolor(palette.text_strong);
  return c;
}

Metrics::Metrics(int base)
    : text_size(base + 2),
      line_height(static_cast<int>(std::lround((base + 2) * 1.5))),
      code_size(base + 1),
      code_line(static_cast<int>(std::lround((base + 1) * 1.4666667))) {}

int Metrics::heading_size(int level) const {
  static constexpr int kExtra[] = {6, 4, 2};
  return text_size + (level >= 1 && level <= 3 ? kExtra[level - 1] : 0);
}

TextItem::TextItem() = default;
TextItem::TextItem(TextItem&&) noexcept = default;
TextItem& TextItem::operator=(TextItem&&) noexcept = default;
TextItem::~TextItem() = default;

Label::Label() = default;
Label::Label(Label&&) noexcept = default;
Label& Label::operator=(Label&&) noexcept = default;
Label::~Label() = default;

int TextItem::u16(std::size_t b) const {
  return Units(text, ascii).at(b);
}

std::size_t TextItem::byte(int unit) const {
  if (ascii)
    return std::min(static_cast<std::size_t>(std::max(unit, 0)), text.size());
  int units = 0;
  std::size_t at = 0;
  while (at < text.size() && units < unit)
    units += utf8::next(text, at) > 0xffff ? 2 : 1;
  return at;
}

namespace {

// The text as QTextLayout takes it: it breaks lines only at the line separator; all three are
// one UTF-16 unit.
QString layout_text(std::string_view text) {
  QString q = qstring(text);
  q.replace(QLatin1Char('\n'), QChar::LineSeparator);
  q.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
  return q;
}

}  // namespace

// What shaping needs later; the UTF-16 text is made from the item's own then.
struct TextItem::Deferred {
  Deferred(const QFont& f, const QTextOption& o, qreal w) : font(f), option(o), width(w) {}
  QFont font;
  QTextOption option;
  QList<QTextLayout::FormatRange> formats;
  qreal width = 0;
  std::shared_ptr<syntax::FenceCache> fences;  // colours the code when set
  std::string language;
  theme::Syntax syntax;
  // The grammar was still being compiled when the fence was laid out: the code is shaped
  // without colours, and this stays until `MessageLayout::recolour` gives them.
  bool waiting = false;
};

namespace {

// A run of text without a break opportunity longer than this is broken by hand.
constexpr qsizetype kLongRun = 1024;

// Where the runs without a break opportunity that are longer than kLongRun begin and end, in
// UTF-16 units and in order. White space ends a run too: QTextLayout breaks after any space, also
// where the line-break rules would not.
std::vector<std::pair<qsizetype, qsizetype>> long_runs(const QString& text) {
  std::vector<std::pair<qsizetype, qsizetype>> runs;
  if (text.size() <= kLongRun)
    return runs;
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  qsizetype from = 0;
  for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
    for (qsizetype i = from; i < at; ++i) {
      if (text[i].isSpace()) {
        if (i - from > kLongRun)
          runs.emplace_back(from, i);
        from = i + 1;
      }
    }
    if (at - from > kLongRun)
      runs.emplace_back(from, at);
    from = at;
  }
  return runs;
}

// Breaks the layout into lines of `width`, each `line_height` high; gives the widest line.
//
// Breaking at word boundaries, QTextLayout looks for the end of the run of text it is in for every
// line it makes, so one long word costs the square of its length. A line that begins more than
// kLongRun units before the end of its run cannot hold the rest of the run; QTextLayout would
// break it anywhere in the end, so it is broken anywhere from the start. Should such a line reach
// its run's end after all (characters without width), the text is laid out again as QTextLayout
// alone does it.
qreal lay_lines(QTextLayout& layout, qreal width, int line_height) {
  const QTextOption words = layout.textOption();
  const auto runs = words.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere
                        ? long_runs(layout.text())
                        : std::vector<std::pair<qsizetype, qsizetype>>{};
  QTextOption anywhere = words;
  anywhere.setWrapMode(QTextOption::WrapAnywhere);
  for (bool by_hand : {!runs.empty(), false}) {
    qreal widest = 0;
    bool reached_end = false;
    auto run = runs.begin();
    qsizetype at = 0;
    layout.beginLayout();
    for (int count = 0;; ++count) {
      while (run != runs.end() && run->second - kLongRun <= at)
        ++run;
      const bool inside = by_hand && run != runs.end() && run->first <= at;
      if (by_hand)
        layout.setTextOption(inside ? anywhere : words);
      QTextLine line = layout.createLine();
      if (!line.isValid())
        break;
      line.setLineWidth(width);
      line.setPosition(QPointF(0, line_top(line, count, line_height)));
      widest = std::max(widest, line.naturalTextWidth());
      at = line.textStart() + line.textLength();
      if (inside && at >= run->second) {
        reached_end = true;
        break;
      }
    }
    layout.endLayout();
    layout.setTextOption(words);
    if (!reached_end)
      return widest;
  }
  return 0;  // not reached: the second pass lays out as QTextLayout does
}

QList<QTextLayout::FormatRange> fence_formats(std::string_view text, bool ascii,
                                              const std::vector<syntax::Run>& runs) {
  QList<QTextLayout::FormatRange> formats;
  Units units(text, ascii);
  for (const syntax::Run& run : runs) {
    if (run.end <= run.start || run.end > text.size())
      continue;
    QTextLayout::FormatRange f;
    f.start = units.at(run.start);
    f.length = units.at(run.end) - f.start;
    f.format.setForeground(widgets::qcolor(run.style.color));
    if (run.style.bold)
      f.format.setFontWeight(QFont::Bold);
    if (run.style.italic)
      f.format.setFontItalic(true);
    if (run.style.underline)
      f.format.setFontUnderline(true);
    formats.append(f);
  }
  return formats;
}

// The lines QTextLayout makes of unwrapped text: one more than its line breaks.
int line_count(std::string_view text) {
  int lines = 1;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n')
      ++lines;
    else if (text.substr(at, 3) == "\u2028" || text.substr(at, 3) == "\u2029")
      ++lines;
  }
  return lines;
}

}  // namespace

const QTextLayout& TextItem::shaped() const {
  if (!layout_) {
    Deferred& d = *deferred_;
    layout_ = std::make_unique<QTextLayout>(layout_text(text), d.font);
    layout_->setTextOption(d.option);
    layout_->setCacheEnabled(true);
    if (d.fences && !d.waiting)
      layout_->setFormats(
          fence_formats(text, ascii, *d.fences->styles(d.language, text, d.syntax)));
    else if (!d.formats.isEmpty())
      layout_->setFormats(d.formats);
    widest_ = lay_lines(*layout_, d.width, line_height);
    if (!d.waiting)
      deferred_.reset();
  }
  return *layout_;
}

bool TextItem::waiting() const {
  return deferred_ && deferred_->waiting;
}

TextItem::Recoloured TextItem::recolour() {
  if (!waiting() || !deferred_->fences->ready(deferred_->language))
    return Recoloured::kNo;
  Deferred& d = *deferred_;
  d.waiting = false;
  if (!layout_)
    return Recoloured::kYes;  // shaped with its colours when first painted
  const int lines = layout_->lineCount();
  layout_->setFormats(fence_formats(text, ascii, *d.fences->styles(d.language, text, d.syntax)));
  widest_ = lay_lines(*layout_, d.width, line_height);
  deferred_.reset();
  return layout_->lineCount() == lines ? Recoloured::kYes : Recoloured::kResized;
}

qreal TextItem::widest() const {
  shaped();
  return widest_;
}

std::size_t TextItem::offset_at(QPointF point) const {
  const QTextLayout& layout = shaped();
  const int count = layout.lineCount();
  if (count == 0)
    return 0;
  const QPointF local = point - origin;
  const int index = std::clamp(static_cast<int>(std::floor(local.y() / line_height)), 0, count - 1);
  const QTextLine line = layout.lineAt(index);
  return std::min(byte(line.xToCursor(local.x(), QTextLine::CursorBetweenCharacters)), text.size());
}

std::optional<std::size_t> TextItem::character_at(QPointF point) const {
  const QPointF local = point - origin;
  if (local.y() < 0)
    return std::nullopt;
  const QTextLayout& layout = shaped();
  const int index = static_cast<int>(std::floor(local.y() / line_height));
  if (index >= layout.lineCount())
    return std::nullopt;
  const QTextLine line = layout.lineAt(index);
  const QRectF natural = line.naturalTextRect();
  if (local.x() < natural.left() || local.x() >= natural.right())
    return std::nullopt;
  return std::min(byte(line.xToCursor(local.x(), QTextLine::CursorOnCharacter)), text.size());
}

// The walk over the tree. It visits text blocks in the order `markdown::text_blocks` numbers
// them, so the model's numbers and texts are taken over one by one.
class Builder {
 public:
  Builder(MessageLayout& out, std::span<const TextBlock> blocks, const Options& options,
          const Colors& colors, Chrome chrome)
      : out_(out),
        blocks_(blocks),
        options_(options),
        colors_(colors),
        chrome_(chrome),
        m_(options.font_size) {}

  struct Frame {
    qreal x = 0;
    qreal width = 0;
    QColor color;
  };

  // The top level, from node `from` on (the layout of the nodes before it kept), noting where
  // each node begins.
  qreal document(std::span<const Node> nodes, const Frame& f, std::size_t from) {
    qreal h = 0;
    if (from > 0) {
      const MessageLayout::Mark& m = out_.marks_[from];
      h = m.y;
      next_ = m.blocks;
      out_.texts_.erase(out_.texts_.begin() + static_cast<std::ptrdiff_t>(m.texts),
                        out_.texts_.end());
      out_.fills_.resize(m.fills);
      out_.labels_.erase(out_.labels_.begin() + static_cast<std::ptrdiff_t>(m.labels),
                         out_.labels_.end());
      out_.fences_.resize(m.fences);
    } else {
      out_.texts_.clear();
      out_.fills_.clear();
      out_.labels_.clear();
      out_.fences_.clear();
    }
    out_.marks_.resize(from);
    out_.marks_.reserve(nodes.size());
    if (from == 0)
      out_.texts_.reserve(blocks_.size());  // one item per text block
    for (std::size_t i = from; i < nodes.size();) {
      const MessageLayout::Mark mark{h,
                                     out_.texts_.size(),
                                     out_.fills_.size(),
                                     out_.labels_.size(),
                                     out_.fences_.size(),
                                     next_,
                                     true};
      out_.marks_.push_back(mark);
      if (i > 0)
        h += kGap;
      if (nodes[i].is_inline()) {
        std::size_t end = i;
        while (end < nodes.size() && nodes[end].is_inline())
          ++end;
        for (std::size_t j = i + 1; j < end; ++j)
          out_.marks_.push_back({.resumable = false});
        h += paragraph(&nodes[i], f, h, body(m_.text_size), f.color);
        i = end;
      } else {
        h += block(nodes[i], f, h);
        ++i;
      }
    }
    return h;
  }

  qreal column(std::span<const Node> nodes, const Frame& f, qreal y) {
    qreal h = 0;
    bool first = true;
    for (std::size_t i = 0; i < nodes.size();) {
      if (!first)
        h += kGap;
      first = false;
      if (nodes[i].is_inline()) {
        std::size_t end = i;
        while (end < nodes.size() && nodes[end].is_inline())
          ++end;
        h += paragraph(&nodes[i], f, y + h, body(m_.text_size), f.color);
        i = end;
      } else {
        h += block(nodes[i], f, y + h);
        ++i;
      }
    }
    return h;
  }

 private:
  struct Look {
    const QFont* font = nullptr;  // one of the builder's fonts
    QColor color;
    int line_height = 0;
    Qt::Alignment align = Qt::AlignLeft;
    bool wrap = true;
    bool code = false;
  };

  qreal block(const Node& node, const Frame& f, qreal y) {
    if (node.kind != NodeKind::Element) {
      out_.fills_.push_back({QRectF(f.x, y + kGap, f.width, 1), colors_.border});
      return kGap + 1 + kGap;
    }
    switch (node.tag.kind) {
      case TagKind::Paragraph:
        return paragraph(&node, f, y, body(m_.text_size), f.color);
      case TagKind::Heading:
        return kGap + paragraph(&node, f, y + kGap, body(m_.heading_size(node.tag.level), true),
                                colors_.heading);
      case TagKind::BlockQuote: {
        const Frame inner{f.x + kQuoteBar + kQuotePadding, f.width - kQuoteBar - kQuotePadding,
                          colors_.muted};
        const qreal h = column(node.children, inner, y);
        out_.fills_.push_back({QRectF(f.x, y, kQuoteBar, h), colors_.quote_bar});
        return h;
      }
      case TagKind::CodeBlock:
        return code_block(node, f, y);
      case TagKind::List:
        return list(node, f, y);
      case TagKind::Table:
        return table(node, f, y);
      case TagKind::TableCell:
        return text(take(&node), f.x, y, f.width, plain_look(body(m_.text_size), f.color));
      default:
        return column(node.children, f, y);
    }
  }

  Look plain_look(const QFont& font, QColor color) const {
    return Look{&font, std::move(color), m_.line_height};
  }

  // A text block limited to the reading width.
  qreal paragraph(const Node* node, const Frame& f, qreal y, const QFont& font, QColor color) {
    qreal width = f.width;
    if (options_.width_percent < 100) {
      const qreal preferred = m_.text_size * 37.5;
      const qreal least = f.width * options_.width_percent / 100.0;
      width = std::min(std::max(preferred, least), f.width);
    }
    return text(take(node), f.x, y, width, plain_look(font, std::move(color)));
  }

  qreal code_block(const Node& node, const Frame& f, qreal y) {
    const TextBlock& b = take(&node);
    const markdown::Fence fence = b.fence ? *b.fence : markdown::fence(node);
    const std::size_t fill = out_.fills_.size();
    out_.fills_.push_back({});  // the frame, sized once the code is laid out

    Look look{&mono(), QColor(), m_.code_line};
    look.code = true;
    // One-line commands wrap; other code keeps its lines and is clipped at the frame.
    std::optional<std::string> command = markdown::run_command(fence.code, fence.language);
    look.wrap = command.has_value();
    const bool coloured = options_.fences && fence.language;
    look.color = coloured ? colors_.code_text : f.color;

    // The button column: 0.25 rem padding, 24 px buttons 0.125 rem apart.
    const bool run = chrome_.run && command;
    const qreal group = !chrome_.buttons ? 0 : run ? 4 + 24 + 2 + 24 + 4 : 4 + 24 + 4;
    const qreal inner_x = f.x + 1 + kCodePadding;
    const qreal inner_width = std::max<qreal>(1, f.width - 2 - 2 * kCodePadding - group);
    const qreal h = text(b, inner_x, y + 1 + kCodePadding, inner_width, look,
                         coloured ? &*fence.language : nullptr);
    const qreal total = 2 + 2 * kCodePadding + h;
    TextItem& item = out_.texts_.back();
    item.clip = QRectF(f.x + 1, y + 1, f.width - 2, total - 2);
    out_.fills_[fill] = {QRectF(f.x, y, f.width, total), colors_.code_surface, kCodeRadius,
                         colors_.border};
    if (chrome_.buttons) {
      item.clip.setRight(f.x + f.width - 1 - group);
      out_.fences_.push_back({b.number, QRectF(f.x, y, f.width, total),
                              QPointF(f.x + f.width - 1 - group + 4, y + 1 + 4), fence.code,
                              run ? std::move(command) : std::nullopt});
    }
    return total;
  }

  qreal list(const Node& node, const Frame& f, qreal y) {
    const qreal x = f.x + kGap;
    const qreal width = f.width - kGap;
    const bool ordered = node.tag.start.has_value();
    const std::uint64_t first = node.tag.start.value_or(0);
    const QFont& font = body(m_.text_size);
    qreal h = 0;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0)
        h += kListGap;
      std::uint64_t number = first;
      if (number > std::numeric_limits<std::uint64_t>::max() - i)
        number = std::numeric_limits<std::uint64_t>::max();
      else
        number += i;
      const QString marker =
          ordered ? QString::number(number) + QLatin1Char('.') : QStringLiteral("\u2022");
      Label label;
      label.layout = marker_layout(marker, font);
      const qreal marker_width =
          std::max(kMarkerWidth, std::ceil(label.layout->lineAt(0).naturalTextWidth()));
      label.origin = QPointF(x, y + h);
      label.color = f.color;
      out_.labels_.push_back(std::move(label));

      const Frame content{x + marker_width + kGap, std::max<qreal>(1, width - marker_width - kGap),
                          f.color};
      const qreal row = block(node.children[i], content, y + h);
      h += std::max<qreal>(row, m_.line_height);
    }
    return h;
  }

  // Fonts are made once per message: every layout of one font then shares its engine.
  const QFont& body(int pixels, bool bold = false) {
    QFont& font = fonts_[{pixels, bold}];
    if (font.pixelSize() != pixels) {
      font = body_font(pixels);
      if (bold)
        font.setWeight(QFont::Bold);
    }
    return font;
  }
  const QFont& head_font() {
    if (!head_) {
      head_ = body_font(m_.text_size);
      head_->setWeight(QFont::DemiBold);
    }
    return *head_;
  }
  const QFont& mono() {
    if (!mono_)
      mono_ = mono_font(m_.code_size);
    return *mono_;
  }
  qreal tab_stop() {
    if (!tab_)
      tab_ = 4 * QFontMetricsF(mono()).horizontalAdvance(QLatin1Char(' '));
    return *tab_;
  }

  // Advances and right bearings of the printable ASCII characters in one font, measured once per
  // message. `additive`: the widths of a run are the sum of its advances, as with no kerning.
  struct Advances {
    std::array<qreal, 95> width{};
    std::array<qreal, 95> right{};
    bool additive = false;
  };
  const Advances& advances(const QFont& font, bool bold, bool italic, bool code) {
    const auto key = std::make_tuple(font.pixelSize(), font.weight(), bold, italic, code);
    auto it = advances_.find(key);
    if (it == advances_.end()) {
      QFont f = code ? mono_font(font.pixelSize()) : font;
      if (bold)
        f.setWeight(QFont::Bold);
      if (italic)
        f.setItalic(true);
      it = advances_.emplace(key, measured(f)).first;
    }
    return it->second;
  }

  // A font's advances stay what they are, and measuring them is thousands of calls into the
  // font engine: they are kept for the process (main thread only, as every layout is). Never
  // destroyed: fonts must not go after the application that made them.
  static Advances measured(const QFont& font) {
    static auto& known = *new std::vector<std::pair<QFont, Advances>>;
    for (const auto& [f, a] : known)
      if (f == font)
        return a;
    if (known.size() >= 64)
      known.clear();  // font size settings tried one after another
    Advances a{};
    const QFontMetricsF metrics(font);
    for (int c = 0; c < 95; ++c) {
      a.width[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QLatin1Char(char(32 + c)));
      a.right[static_cast<std::size_t>(c)] = metrics.rightBearing(QLatin1Char(char(32 + c)));
    }
    // Pairs that fonts kern; unshaped text of a font that kerns them is measured by shaping.
    static constexpr std::string_view kPairs = "AVAWATAYAvLTLVLYPAToTaTeVaWaYoFAr.y,f.";
    qreal sum = 0;
    for (const char c : kPairs)
      sum += a.width[static_cast<std::size_t>(c - 32)];
    a.additive =
        metrics.horizontalAdvance(QLatin1String(kPairs.data(), qsizetype(kPairs.size()))) == sum;
    known.emplace_back(font, a);
    return a;
  }

  // Whether printable ASCII text surely fits on one line of `width`: the sum of its advances,
  // with room to spare for kerning, stays inside. Anything else is laid out to find out.
  bool fits_one_line(const markdown::Inline& content, bool ascii, const QFont& font, qreal width) {
    const std::string& text = content.text;
    if (!ascii || text.empty() || text.size() > 512)
      return false;
    qreal sum = 0;
    for (const markdown::Span& span : content.spans) {
      const markdown::Style& st = span.style;
      if (st.highlight)
        return false;
      const Advances& a = advances(font, st.bold, st.italic, st.code);
      for (std::size_t i = span.range.start; i < span.range.end && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126)
          return false;
        sum += a.width[c - 32];
      }
    }
    std::size_t covered = 0;
    for (const markdown::Span& span : content.spans)
      covered += span.range.size();
    if (covered != text.size())
      return false;
    return sum * 1.02 + 2 <= width;
  }

  // How many lines QTextLayout makes of wrapped printable ASCII text at `width`, when the
  // advances tell: lines break where the line-break rules allow, a word that does not fit starts
  // the next line and leaves the spaces before it behind, and a word counts with the overhang
  // of its last glyph. None when a line would end too close to its width to call, a word is
  // wider than a line (it would be broken anywhere), or the font's widths do not simply add up.
  std::optional<int> surely_lines(const markdown::Inline& content, bool ascii, const QFont& font,
                                  qreal width) {
    const std::string& text = content.text;
    if (!ascii || text.empty() || text.size() > 4096)
      return std::nullopt;
    widths_.assign(text.size(), 0);
    rights_.assign(text.size(), 0);
    std::size_t covered = 0;
    for (const markdown::Span& span : content.spans) {
      const markdown::Style& st = span.style;
      if (st.highlight || span.range.end > text.size())
        return std::nullopt;
      const Advances& a = advances(font, st.bold, st.italic, st.code);
      if (!a.additive)
        return std::nullopt;
      for (std::size_t i = span.range.start; i < span.range.end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126)
          return std::nullopt;
        widths_[i] = a.width[c - 32];
        rights_[i] = a.right[c - 32];
      }
      covered += span.range.size();
    }
    if (covered != text.size())
      return std::nullopt;
    // Rounding of the line width and of the advances stays well inside this.
    constexpr qreal kMargin = 1.5;
    const QString q = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, q);
    int lines = 1;
    qreal filled = 0;   // the line so far, without the spaces after its last word
    qreal spaces = 0;   // the spaces after it
    bool empty = true;  // nothing on the line yet
    std::size_t at = 0;
    while (at < text.size()) {
      const qsizetype boundary = breaks.toNextBoundary();
      const std::size_t next =
          boundary < 0 ? text.size() : std::min(static_cast<std::size_t>(boundary), text.size());
      if (next <= at)
        return std::nullopt;
      std::size_t word_end = next;
      while (word_end > at && text[word_end - 1] == ' ')
        --word_end;
      // A space inside a piece that may not break there: the layout may still break at it.
      if (text.substr(at, word_end - at).find(' ') != std::string::npos)
        return std::nullopt;
      qreal word = 0, trailing = 0;
      for (std::size_t i = at; i < word_end; ++i)
        word += widths_[i];
      for (std::size_t i = word_end; i < next; ++i)
        trailing += widths_[i];
      if (word_end > at) {
        word += std::max<qreal>(0, -rights_[word_end - 1]);
        if (word > width - kMargin)
          return std::nullopt;
        const qreal need = filled + spaces + word;
        if (empty) {
          filled = need;
          empty = false;
        } else if (std::abs(need - width) <= kMargin) {
          return std::nullopt;
        } else if (need > width) {
          ++lines;
          filled = word;
        } else {
          filled = need;
        }
        // The overhang counts only while the word is the line's last.
        filled -= std::max<qreal>(0, -rights_[word_end - 1]);
        spaces = trailing;
      } else {
        spaces += trailing;
      }
      if (spaces > width - kMargin)
        return std::nullopt;  // a run of spaces wider than a line ends it
      at = next;
    }
    return lines;
  }

  // Markers repeat ("•" on every item): each text is shaped once per message.
  std::shared_ptr<const QTextLayout> marker_layout(const QString& marker, const QFont& font) {
    auto& slot = markers_[marker];
    if (!slot) {
      auto layout = std::make_shared<QTextLayout>(marker, font);
      layout->setCacheEnabled(true);
      layout->beginLayout();
      QTextLine line = layout->createLine();
      line.setNumColumns(static_cast<int>(marker.size()));
      line.setPosition(QPointF(0, line_top(line, 0, m_.line_height)));
      layout->endLayout();
      slot = std::move(layout);
    }
    return slot;
  }

  qreal table(const Node& node, const Frame& f, qreal y) {
    const std::span<const markdown::Alignment> alignments = node.tag.alignments();
    const qreal inner = f.width - 1;
    qreal h = 1;  // the top border
    for (const Node& row : node.children) {
      const bool head = row.is(TagKind::TableHead);
      const std::size_t head_fill = out_.fills_.size();
      if (head)
        out_.fills_.push_back({});
      const std::size_t cells = row.children.size();
      const qreal cell_width = cells == 0 ? inner : inner / static_cast<qreal>(cells);
      qreal tallest = 0;
      for (std::size_t j = 0; j < cells; ++j) {
        const Node& cell = row.children[j];
        const qreal cx = f.x + 1 + static_cast<qreal>(j) * cell_width;
        Look look = plain_look(head ? head_font() : body(m_.text_size), f.color);
        if (j < alignments.size()) {
          if (alignments[j] == markdown::Alignment::Center)
            look.align = Qt::AlignHCenter;
          else if (alignments[j] == markdown::Alignment::Right)
            look.align = Qt::AlignRight;
        }
        const qreal content_width = std::max<qreal>(1, cell_width - 2 * kCellPaddingX - 1);
        qreal ch = 0;
        if (cell.is(TagKind::TableCell))
          ch = text(take(&cell), cx + kCellPaddingX, y + h + kCellPaddingY, content_width, look);
        else
          ch =
              block(cell, Frame{cx + kCellPaddingX, content_width, f.color}, y + h + kCellPaddingY);
        tallest = std::max(tallest, ch);
      }
      const qreal row_height = tallest + 2 * kCellPaddingY;
      if (head)
        out_.fills_[head_fill] = {QRectF(f.x + 1, y + h, inner, row_height), colors_.code_surface};
      for (std::size_t j = 0; j < cells; ++j) {
        const qreal right = f.x + 1 + static_cast<qreal>(j + 1) * cell_width;
        out_.fills_.push_back({QRectF(right - 1, y + h, 1, row_height), colors_.border});
      }
      out_.fills_.push_back({QRectF(f.x + 1, y + h + row_height, inner, 1), colors_.border});
      h += row_height + 1;
    }
    out_.fills_.push_back({QRectF(f.x, y, f.width, 1), colors_.border});
    out_.fills_.push_back({QRectF(f.x, y, 1, h), colors_.border});
    return h;
  }

  const TextBlock& take(const Node* node) {
    // The walks agree by construction; a mismatch would mean they no longer do.
    Q_ASSERT(next_ < blocks_.size() && blocks_[next_].node == node);
    if (next_ >= blocks_.size()) {
      static const TextBlock kEmpty;
      return kEmpty;
    }
    return blocks_[next_++];
  }

  qreal text(const TextBlock& b, qreal x, qreal y, qreal width, const Look& look,
             const std::string* language = nullptr) {
    TextItem item;
    item.block = b.number;
    item.text = b.content.text;
    item.ascii = is_ascii(item.text);
    item.code = look.code;
    item.color = look.color;
    item.line_height = look.line_height;

    QTextOption option;
    option.setWrapMode(look.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                 : QTextOption::ManualWrap);
    option.setAlignment(look.align);
    if (look.code)
      option.setTabStopDistance(tab_stop());

    for (const markdown::Span& span : b.content.spans) {
      if (!span.style.link)
        continue;
      // Pieces of one link (a bold word inside it) click as one.
      if (!item.links.empty() && item.links.back().range.end == span.range.start &&
          item.links.back().target == *span.style.link)
        item.links.back().range.end = span.range.end;
      else
        item.links.push_back({span.range, *span.style.link});
    }

    int lines = 0;
    std::optional<int> counted;
    if (!look.code && fits_one_line(b.content, item.ascii, *look.font, width))
      counted = 1;
    else if (!look.code && look.wrap)
      counted = surely_lines(b.content, item.ascii, *look.font, width);
    if (counted) {
      // Shaped when first painted or hit, like code: most blocks of a long message are never
      // on screen, and lines that the advances surely tell need no shaping to be measured.
      lines = *counted;
      item.deferred_ = std::make_unique<TextItem::Deferred>(*look.font, option, width);
      TextItem::Deferred& d = *item.deferred_;
      d.formats = formats(b.content, item.text, item.ascii);
    } else if (look.code && !look.wrap) {
      // A long message is mostly code: its height needs no shaping, only its visible part does.
      lines = line_count(item.text);
      item.deferred_ = std::make_unique<TextItem::Deferred>(*look.font, option, width);
      TextItem::Deferred& d = *item.deferred_;
      if (language) {
        d.fences = options_.fences;
        d.language = *language;
        d.syntax = colors_.syntax;
        d.waiting = !d.fences->ready(d.language);
      }
    } else {
      item.layout_ = std::make_unique<QTextLayout>(layout_text(item.text), *look.font);
      item.layout_->setTextOption(option);
      item.layout_->setCacheEnabled(true);
      if (language && !options_.fences->ready(*language)) {
        item.deferred_ = std::make_unique<TextItem::Deferred>(*look.font, option, width);
        TextItem::Deferred& d = *item.deferred_;
        d.fences = options_.fences;
        d.language = *language;
        d.syntax = colors_.syntax;
        d.waiting = true;
      } else if (language)
        item.layout_->setFormats(fence_formats(
            item.text, item.ascii, *options_.fences->styles(*language, item.text, colors_.syntax)));
      else if (!look.code)
        item.layout_->setFormats(formats(b.content, item.text, item.ascii));
      item.widest_ = lay_lines(*item.layout_, width, look.line_height);
      lines = std::max(item.layout_->lineCount(), 1);
    }
    const qreal h = static_cast<qreal>(lines) * look.line_height;
    item.origin = QPointF(x, y);
    item.box = QRectF(x, y, width, h);
    item.clip = item.box;
    out_.texts_.push_back(std::move(item));
    return h;
  }

  // The format of a span without syntax colours, made once per message for each mix of flags:
  // the formats share their data, which spares thousands of small allocations.
  const QTextCharFormat& span_format(const markdown::Style& s) {
    const std::size_t key = (s.link ? 1u : 0u) | (s.code ? 2u : 0u) | (s.bold ? 4u : 0u) |
                            (s.italic ? 8u : 0u) | (s.strikethrough ? 16u : 0u);
    std::optional<QTextCharFormat>& slot = span_formats_[key];
    if (!slot) {
      QTextCharFormat format;
      if (s.link) {
        format.setForeground(colors_.link);
        format.setFontUnderline(true);
        format.setUnderlineColor(colors_.link);
      }
      if (s.code) {
        format.setBackground(colors_.code_surface);
        format.setFontFamilies({assets::mono_family()});
      }
      if (s.bold)
        format.setFontWeight(QFont::Bold);
      if (s.italic)
        format.setFontItalic(true);
      if (s.strikethrough)
        format.setFontStrikeOut(true);
      slot = std::move(format);
    }
    return *slot;
  }

  QList<QTextLayout::FormatRange> formats(const markdown::Inline& content, std::string_view text,
                                          bool ascii) {
    QList<QTextLayout::FormatRange> out;
    Units units(text, ascii);
    for (const markdown::Span& span : content.spans) {
      const markdown::Style& s = span.style;
      if (!s.link && !s.highlight && !s.bold && !s.italic && !s.strikethrough && !s.code)
        continue;
      QTextLayout::FormatRange f;
      f.start = units.at(span.range.start);
      f.length = units.at(span.range.end) - f.start;
      if (s.highlight) {
        f.format.setForeground(qcolor(s.highlight->foreground));
        if (s.highlight->font_style.bold)
          f.format.setFontWeight(QFont::Bold);
        if (s.highlight->font_style.italic)
          f.format.setFontItalic(true);
        if (s.highlight->font_style.underline)
          f.format.setFontUnderline(true);
      } else {
        f.format = span_format(s);
      }
      out.append(f);
    }
    return out;
  }

  MessageLayout& out_;
  std::span<const TextBlock> blocks_;
  std::size_t next_ = 0;
  const Options& options_;
  const Colors& colors_;
  Chrome chrome_;
  Metrics m_;
  std::map<QString, std::shared_ptr<const QTextLayout>> markers_;
  std::map<std::pair<int, bool>, QFont> fonts_;
  std::optional<QFont> head_;
  std::optional<QFont> mono_;
  std::optional<qreal> tab_;
  std::map<std::tuple<int, int, bool, bool, bool>, Advances> advances_;
  std::array<std::optional<QTextCharFormat>, 32> span_formats_;
  std::vector<qreal> widths_, rights_;  // per byte of the text being measured
};

MessageLayout::MessageLayout(std::span<const Node> nodes, std::span<const TextBlock> blocks,
                             const Options& options, const Colors& colors, qreal width,
                             Chrome chrome)
    : width_(width),
      found_color_(colors.found),
      found_text_(colors.found_text),
      selection_color_(colors.selection),
      selection_text_(colors.selection_text) {
  Builder builder(*this, blocks, options, colors, chrome);
  height_ = std::ceil(builder.document(nodes, Builder::Frame{0, width, colors.text}, 0));
}

void MessageLayout::extend(std::size_t kept, std::span<const Node> nodes,
                           std::span<const TextBlock> blocks, const Options& options,
                           const Colors& colors, Chrome chrome) {
  if (kept >= marks_.size() || kept > nodes.size() || !marks_[kept].resumable)
    kept = 0;
  found_.clear();
  scrolls_.clear();
  Builder builder(*this, blocks, options, colors, chrome);
  height_ = std::ceil(builder.document(nodes, Builder::Frame{0, width_, colors.text}, kept));
}

MessageLayout::~MessageLayout() = default;

bool MessageLayout::waiting() const {
  return std::ranges::any_of(texts_, &TextItem::waiting);
}

TextItem::Recoloured MessageLayout::recolour() {
  TextItem::Recoloured out = TextItem::Recoloured::kNo;
  for (TextItem& item : texts_)
    out = std::max(out, item.recolour());
  return out;
}

void MessageLayout::paint(
    QPainter& painter, const QRectF& exposed,
    std::optional<std::pair<markdown::Point, markdown::Point>> selection) const {
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const Fill& f : fills_) {
    if (!f.rect.intersects(exposed))
      continue;
    if (f.radius > 0) {
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.setPen(f.frame.isValid() ? QPen(f.frame, 1) : QPen(Qt::NoPen));
      painter.setBrush(f.color);
      painter.drawRoundedRect(f.rect.adjusted(0.5, 0.5, -0.5, -0.5), f.radius, f.radius);
      painter.setRenderHint(QPainter::Antialiasing, false);
    } else {
      painter.fillRect(f.rect, f.color);
    }
  }
  for (const Label& l : labels_) {
    if (l.origin.y() > exposed.bottom() || l.origin.y() + 64 < exposed.top())
      continue;
    painter.setPen(l.color);
    l.layout->draw(&painter, l.origin);
  }
  QList<QTextLayout::FormatRange> selections;
  for (std::size_t index = 0; index < texts_.size(); ++index) {
    const TextItem& item = texts_[index];
    if (!item.clip.intersects(exposed))
      continue;
    selections.clear();
    // Matches first: a selection drawn over them wins.
    if (index < found_.size()) {
      for (const markdown::Range& r : found_[index]) {
        QTextLayout::FormatRange f;
        f.start = item.u16(r.start);
        f.length = item.u16(r.end) - f.start;
        f.format.setBackground(found_color_);
        f.format.setForeground(found_text_);
        selections.append(f);
      }
    }
    if (selection && item.block >= selection->first.block &&
        item.block <= selection->second.block) {
      const std::size_t s = item.block == selection->first.block
                                ? std::min(selection->first.offset, item.text.size())
                                : 0;
      const std::size_t e = item.block == selection->second.block
                                ? std::min(selection->second.offset, item.text.size())
                                : item.text.size();
      if (s < e) {
        QTextLayout::FormatRange f;
        f.start = item.u16(s);
        f.length = item.u16(e) - f.start;
        f.format.setBackground(selection_color_);
        if (selection_text_)
          f.format.setForeground(*selection_text_);
        selections.append(f);
      }
    }
    const QTextLayout& layout = item.shaped();
    const qreal sx = scrolls_.empty() ? 0 : scroll(item.block);
    const bool clipped =
        item.code && (sx > 0 || item.origin.x() + item.widest() > item.clip.right());
    if (clipped) {
      painter.save();
      painter.setClipRect(item.clip, Qt::IntersectClip);
    }
    painter.setPen(item.color);
    layout.draw(&painter, item.origin - QPointF(sx, 0), selections, exposed);
    if (clipped)
      painter.restore();
  }
}

void MessageLayout::set_found(std::vector<std::vector<markdown::Range>> found) {
  found_ = std::move(found);
}

std::optional<QRectF> MessageLayout::first_found() const {
  for (std::size_t i = 0; i < found_.size() && i < texts_.size(); ++i)
    if (!found_[i].empty())
      return caret_box(texts_[i].block, found_[i].front().start);
  return std::nullopt;
}

QRectF MessageLayout::caret_box(std::uint64_t block, std::size_t offset) const {
  const TextItem* it = item(block);
  if (!it)
    return {};
  const QTextLayout& layout = it->shaped();
  const int unit = it->u16(std::min(offset, it->text.size()));
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    if (unit >= line.textStart() + line.textLength() && i + 1 < layout.lineCount())
      continue;
    return QRectF(it->origin.x() - scroll(block) + line.cursorToX(unit),
                  it->origin.y() + i * it->line_height, 1, it->line_height);
  }
  return QRectF(it->origin, QSizeF(1, it->line_height));
}

qreal MessageLayout::scroll(std::uint64_t block) const {
  for (const auto& [b, x] : scrolls_)
    if (b == block)
      return x;
  return 0;
}

qreal MessageLayout::max_scroll(std::uint64_t block) const {
  const TextItem* it = item(block);
  if (!it || !it->code)
    return 0;
  return std::max<qreal>(
      0, std::ceil(it->origin.x() + it->widest() + kCodePadding - it->clip.right()));
}

bool MessageLayout::set_scroll(std::uint64_t block, qreal x) {
  x = std::clamp<qreal>(x, 0, max_scroll(block));
  for (auto& [b, at] : scrolls_) {
    if (b == block) {
      if (at == x)
        return false;
      at = x;
      return true;
    }
  }
  if (x == 0)
    return false;
  scrolls_.emplace_back(block, x);
  return true;
}

std::optional<std::uint64_t> MessageLayout::wide_code_at(QPointF point) const {
  for (const TextItem& item : texts_)
    if (item.code && item.clip.contains(point) && max_scroll(item.block) > 0)
      return item.block;
  return std::nullopt;
}

std::optional<markdown::Point> MessageLayout::point_at(QPointF point) const {
  const TextItem* best = nullptr;
  qreal best_distance = std::numeric_limits<qreal>::max();
  for (const TextItem& item : texts_) {
    const qreal dx = std::max({item.box.left() - point.x(), 0.0, point.x() - item.box.right()});
    const qreal dy = std::max({item.box.top() - point.y(), 0.0, point.y() - item.box.bottom()});
    const qreal distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = &item;
      if (distance == 0)
        break;
    }
  }
  if (!best)
    return std::nullopt;
  return markdown::Point{best->block, best->offset_at(point + QPointF(scroll(best->block), 0))};
}

std::optional<LinkHit> MessageLayout::link_at(QPointF point) const {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const TextItem& item = texts_[i];
    if (item.links.empty() || !item.box.contains(point))
      continue;
    const std::optional<std::size_t> at = item.character_at(point);
    if (!at)
      return std::nullopt;
    for (std::size_t j = 0; j < item.links.size(); ++j)
      if (*at >= item.links[j].range.start && *at < item.links[j].range.end)
        return LinkHit{i, j};
    return std::nullopt;
  }
  return std::nullopt;
}

bool MessageLayout::over_text(QPointF point) const {
  return std::any_of(texts_.begin(), texts_.end(),
                     [&](const TextItem& item) { return item.box.contains(point); });
}

const TextItem* MessageLayout::item(std::uint64_t block) const {
  const auto it = std::lower_bound(texts_.begin(), texts_.end(), block,
                                   [](const TextItem& t, std::uint64_t b) { return t.block < b; });
  return it != texts_.end() && it->block == block ? &*it : nullptr;
}

std::vector<std::pair<std::uint64_t, std::string>> MessageLayout::block_texts() const {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  out.reserve(texts_.size());
  for (const TextItem& item : texts_)
    out.emplace_back(item.block, item.text);
  return out;
}

}  // namespace quorvel::markdown_view
