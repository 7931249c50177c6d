/*
 * Checks the Markdown message widget at three depths: the pixels it paints, the geometry its
 * layout reports, and its answers to mouse, keyboard and wheel input. Widget tests build a Window,
 * which shows one message; block_of turns the start of a block's text into a block number, and
 * item and at turn that number into geometry or a point to click. Other tests parse the text
 * themselves and build a MessageLayout for a chosen width, with no widget. Expected values come
 * from fixed pixel sizes, from the parsed model, or from Qt's own layout of the same text.
 */
#include "ui/markdown/message_view.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "markdown/blocks.h"
#include "markdown/json.h"
#include "markdown/selection.h"
#include "support/growth.h"
#include "support/recording_opener.h"
#include "support/screenshot.h"
#include "syntax/fence_cache.h"
#include "ui/assets/fonts.h"
#include "ui/widgets/color.h"

namespace quorvel::markdown_view {
namespace {

using markdown::Point;

// Every block kind once; block numbers in the comments.
constexpr std::string_view kMessage = R"(# Heading one

A paragraph with **bold**, *italic*, `code`, ~~struck~~ and a [link](https://example.com/docs).

## Heading two

- first item
- second item
  - nested item
  - [x] done task
  - [ ] open task

1. one
2. two

> A quoted line with a link https://example.org.
>
> ### Quoted heading

| Left | Centre | Right |
|:-----|:------:|------:|
| a | b | c |
| longer cell text | 2 | 3.50 |

```python
def greet(name):
    return "hello " + name  # a comment
```

---

Last paragraph.
)";

// A window the width of a chat column holding one message on the reading surface.
struct Window {
  // The view's height follows from its width, so the window gets a provisional 200 px first and is
  // resized once the view can answer heightForWidth. Palette, options and text go in before that
  // question, or the height would be that of a different message from the one shown.
  explicit Window(theme::Theme theme, std::string_view message = kMessage, int width = 640) {
    assets::register_fonts();
    palette = theme::palette(theme);
    window = std::make_unique<QWidget>();
    window->resize(width, 200);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new MessageView(window.get());
    view->set_palette(palette);
    view->set_options({.fences = std::make_shared<syntax::FenceCache>()});
    view->set_text(message);
    layout->addWidget(view);
    layout->addStretch();
    window->setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, widgets::qcolor(palette.surfaces[theme::kReading]));
    window->setPalette(pal);
    window->resize(width, view->heightForWidth(width) + 20);
    window->show();
    // A constructor cannot use the ASSERT macros, because they return a value expression, so a
    // window that is never exposed is recorded as a failure here and the test runs on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::processEvents();
    // Finding the view again by its object name makes that name part of the contract: if it
    // changed, findChild would give null and `view` with it.
    view = window->findChild<MessageView*>(QStringLiteral("markdown-message"));
  }

  const MessageLayout& layout() const { return view->current_layout(); }
  const TextItem& item(std::uint64_t block) const {
    const TextItem* found = layout().item(block);
    EXPECT_NE(found, nullptr) << "block " << block;
    return *found;
  }
  // Where byte `offset` of a block is drawn, in the view's coordinates, half a line down.
  QPoint at(std::uint64_t block, std::size_t offset) const {
    // Blocks are addressed in UTF-8 bytes, Qt's text layout in UTF-16 units, so u16 converts
    // first. In "☑ done" the box takes three bytes but one unit, so byte 4, the "d", is position
    // 2.
    const TextItem& t = item(block);
    const QTextLine line = t.shaped().lineForTextPosition(t.u16(offset));
    const qreal x = line.cursorToX(t.u16(offset));
    // The extra pixel keeps the rounded point right of the character's left edge, so it cannot
    // fall on the character before. On the second line of a 24 px block, y is 1 × 24 + 12 = 36
    // below the origin.
    return (t.origin + QPointF(x + 1, line.lineNumber() * t.line_height + t.line_height / 2.0))
        .toPoint();
  }
  void mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons) const {
    // Qt reports a move with no button of its own; the held ones travel in `buttons`, which is
    // what separates a drag from a hover.
    QMouseEvent event(type, point, view->mapToGlobal(point),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &event);
  }
  void drag(QPoint from, QPoint to) const {
    // The halfway move gives the view a position between the ends, and the release lists no held
    // buttons because the released one is already gone from that set. Since click passes the same
    // point twice, a click here includes two moves that go nowhere.
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  void click(QPoint point) const { drag(point, point); }
  QImage image() const { return view->grab().toImage(); }

  theme::Palette palette;
  std::unique_ptr<QWidget> window;
  MessageView* view = nullptr;
};

std::uint64_t block_of(const Window& w, std::string_view starts) {
  // The first match in layout order wins, so the prefix has to be distinctive. The 0 returned on
  // failure is also a real block's number, so only the recorded failure tells the two apart.
  for (const TextItem& t : w.layout().texts())
    if (t.text.starts_with(starts))
      return t.block;
  ADD_FAILURE() << "no block starts with " << starts;
  return 0;
}

// Rows of `box` in which something other than `background` is painted.
int ink_rows(const QImage& image, QRect box, QColor background) {
  int rows = 0;
  // QRect's bottom and right are inclusive, hence <=: a 24 px box starting at row 8 ends at row
  // 31. Leaving the inner loop at the first differing pixel counts a row once, however many
  // letters cross it.
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (!testing::colour_near(image.pixelColor(x, y), background, 60)) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

// Pixels of `box` within 2 of `colour`.
int pixels(const QImage& image, QRect box, QColor colour) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      n += testing::colour_near(image.pixelColor(x, y), colour, 2) ? 1 : 0;
  return n;
}

// The theme is the parameter, so the palette, the expected colours and the screenshot's name all
// change with it.
class MessageScreenshot : public ::testing::TestWithParam<theme::Theme> {};

TEST_P(MessageScreenshot, DrawsEveryBlockKind) {
  Window w(GetParam());
  const std::string name = std::string("markdown_message_") + std::string(theme::key(GetParam()));
  testing::save_screenshot(w.view, name);
  const QImage image = w.image();
  const QColor reading = widgets::qcolor(w.palette.surfaces[theme::kReading]);

  // The fence's padding shows the code surface inside its frame.
  const TextItem& code = w.item(block_of(w, "def greet"));
  EXPECT_TRUE(code.code);
  // Four pixels in from the clip's corner is still padding, clear of the letters. The later sample
  // 8 px higher is 4 px above the clip's top edge.
  const QPoint padding = (code.clip.topLeft() + QPointF(4, 4)).toPoint();
  EXPECT_TRUE(testing::colour_near(image.pixelColor(padding),
                                   widgets::qcolor(w.palette.surfaces[theme::kButton])));
  // Outside the frame the reading surface shows through.
  EXPECT_TRUE(testing::colour_near(image.pixelColor(padding - QPoint(0, 8)), reading));
  // The keyword is coloured by the fence cache.
  EXPECT_TRUE(testing::shows_colour(w.view, widgets::qcolor(w.palette.code.syntax.keyword()),
                                    code.box.toRect()));

  // Headings: 22 px and 20 px type on the 24 px message line; body text 16 px.
  const TextItem& h1 = w.item(block_of(w, "Heading one"));
  const TextItem& h2 = w.item(block_of(w, "Heading two"));
  const TextItem& body = w.item(block_of(w, "A paragraph"));
  EXPECT_EQ(h1.shaped().font().pixelSize(), 22);
  EXPECT_EQ(h2.shaped().font().pixelSize(), 20);
  EXPECT_EQ(body.shaped().font().pixelSize(), 16);
  EXPECT_EQ(h1.box.height(), 24);
  EXPECT_EQ(body.box.height(), 24);
  // Painted, the heading's letters stand taller than the paragraph's.
  const int heading_ink = ink_rows(image, h1.box.toRect(), reading);
  const int body_ink = ink_rows(image, body.box.toRect(), reading);
  // Both boxes are 24 px high, so only painted rows can show the difference in type size. Asking
  // for at least three extra rows keeps a single smoothed row at a glyph's edge from deciding it.
  EXPECT_GT(heading_ink, body_ink + 2) << heading_ink << " vs " << body_ink;
  // The heading is drawn in the heading colour, below its 0.5 rem margin.
  EXPECT_TRUE(
      testing::shows_colour(w.view, widgets::qcolor(w.palette.text_strong), h1.box.toRect(), 40));
  EXPECT_EQ(h1.box.top(), 8);
}

// GoogleTest would number the instances; the lambda names them by theme key instead, so a failure
// says which theme broke. Such names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Themes, MessageScreenshot, ::testing::ValuesIn(theme::kThemes),
                         [](const auto& p) { return std::string(theme::key(p.param)); });

TEST(MessageView, BlocksAreTheModelsTextBlocksInOrder) {
  Window w(theme::Theme::Dark);
  const markdown::Tree nodes = markdown::json::parse_chat(kMessage);
  const std::vector<markdown::TextBlock> blocks = markdown::text_blocks(nodes);
  const auto& texts = w.layout().texts();
  // The loop indexes both lists with one counter, so unequal counts stop the test here.
  ASSERT_EQ(texts.size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(texts[i].block, blocks[i].number);
    EXPECT_EQ(texts[i].text, blocks[i].content.text);
    EXPECT_LE(texts[i].box.right(), w.view->width()) << texts[i].text;
    // Equal tops are allowed, because the cells of one table row, such as "a", "b" and "c", start
    // at the same height. Only a step upwards fails.
    if (i > 0 && texts[i].box.top() < texts[i - 1].box.top())
      ADD_FAILURE() << texts[i].text << " is drawn above the block before it";
  }
}

TEST(MessageView, ListsIndentPerLevelAndTablesShareTheWidth) {
  Window w(theme::Theme::Dark);
  const TextItem& outer = w.item(block_of(w, "first item"));
  const TextItem& nested = w.item(block_of(w, "nested item"));
  // Padding, marker column and gap: at least 8 + 22 + 8 per level.
  EXPECT_EQ(outer.box.left(), 38);
  EXPECT_GE(nested.box.left() - outer.box.left(), 38);
  // The task box is part of the block's text, as the character U+2611, so it belongs in the prefix
  // searched for. It does not push the block's left edge away from that of a plain item on the
  // same level.
  EXPECT_TRUE(w.item(block_of(w, "\u2611 done")).box.left() == nested.box.left());

  // Three columns of (640 - 1) / 3 px, 12 px padding inside each.
  const TextItem& left = w.item(block_of(w, "Left"));
  const TextItem& centre = w.item(block_of(w, "Centre"));
  const TextItem& right = w.item(block_of(w, "Right"));
  // This comes to 213 px. A cell's text box is 25 px narrower, the two paddings of 12 and 1 px
  // more, which leaves 188.
  const qreal column = (640 - 1) / 3.0;
  EXPECT_NEAR(centre.box.left() - left.box.left(), column, 0.01);
  EXPECT_NEAR(right.box.left() - centre.box.left(), column, 0.01);
  EXPECT_NEAR(left.box.width(), column - 25, 0.01);
  // Alignment: the right column's text ends at its padding, the centre one is centred.
  const QRectF r = right.shaped().lineAt(0).naturalTextRect().translated(right.origin);
  // naturalTextRect covers just the extent of the text, in the layout's own coordinates until
  // origin shifts it into the view's. Comparing boxes alone would not show how the text is aligned
  // inside them.
  EXPECT_NEAR(r.right(), right.box.right(), 1);
  const QRectF c = centre.shaped().lineAt(0).naturalTextRect().translated(centre.origin);
  EXPECT_NEAR(c.center().x(), centre.box.center().x(), 1);
  const QRectF l = left.shaped().lineAt(0).naturalTextRect().translated(left.origin);
  EXPECT_NEAR(l.left(), left.box.left(), 1);
}

TEST(MessageView, HeadingSizesFollowTheBaseSize) {
  struct Case {
    int base;
    int level;
    int pixels;
  };
  // The expected sizes are the base plus a step that shrinks with the level: 8, 6 and 4 px for
  // levels 1 to 3, and 2 px for levels 4 and 6. So base 20 at level 1 gives 28, and base 11 at
  // level 3 gives 15.
  for (const Case& c : {Case{14, 1, 22}, Case{14, 2, 20}, Case{14, 3, 18}, Case{14, 4, 16},
                        Case{14, 6, 16}, Case{20, 1, 28}, Case{11, 3, 15}}) {
    const std::string text = std::string(static_cast<std::size_t>(c.level), '#') + " Title";
    markdown::Tree nodes = markdown::json::parse_chat(text);
    std::vector<markdown::TextBlock> blocks = markdown::text_blocks(nodes);
    const MessageLayout layout(nodes, blocks, {.font_size = c.base},
                               colors(theme::palette(theme::Theme::Dark)), 400);
    ASSERT_EQ(layout.texts().size(), 1u);
    EXPECT_EQ(layout.texts()[0].shaped().font().pixelSize(), c.pixels)
        << "base " << c.base << " level " << c.level;
    // Line height goes by the base size and not by the level: at base 14, a 22 px heading and a 16
    // px one both sit on 24 px lines.
    EXPECT_EQ(layout.texts()[0].line_height, Metrics(c.base).line_height);
  }
  EXPECT_EQ(Metrics(14).line_height, 24);
  EXPECT_EQ(Metrics(14).code_line, 22);
  EXPECT_EQ(Metrics(11).line_height, 20);
  EXPECT_EQ(Metrics(20).line_height, 33);
}

TEST(MessageView, RepaintsAnUnchangedMessageWithoutLayingItOutAgain) {
  Window w(theme::Theme::Dark);
  // The counter keeps running and showing the window has already moved it, so the checks compare
  // with its value from here. Equal text, equal colours and a height asked at the present width
  // must all leave it alone.
  const std::size_t built = w.view->layouts_built();
  w.view->repaint();
  w.view->set_text(kMessage);
  w.view->set_palette(w.palette);
  (void)w.view->heightForWidth(w.view->width());
  w.view->repaint();
  EXPECT_EQ(w.view->layouts_built(), built);

  // A probe at another width keeps the layout in use.
  (void)w.view->heightForWidth(300);
  // The probe at 300 px builds one layout of its own. Had it replaced the 640 px one, this repaint
  // would need another and the count would reach built + 2.
  w.view->repaint();
  EXPECT_EQ(w.view->layouts_built(), built + 1);

  w.view->set_text("changed");
  w.view->repaint();
  EXPECT_EQ(w.view->layouts_built(), built + 2);
}

TEST(MessageView, CodeKeepsItsLinesUnlessItIsACommand) {
  const std::string long_line(300, 'x');
  // The fence has four lines: the 300 x's, the tabbed "short", then "line" and "split", which
  // U+2028 separates although the source has no newline there. At 22 px each that makes 88 px. The
  // second fence holds a single shell command, the case that may wrap.
  Window w(theme::Theme::Dark, "```\n" + long_line +
                                   "\n\tshort\nline\u2028split\n```\n\n```bash\n$ echo " +
                                   long_line + "\n```\n");
  // Measured before it is shaped; the shaped lines agree.
  const TextItem& code = w.item(0);
  EXPECT_EQ(code.box.height(), 4 * 22);
  EXPECT_EQ(code.shaped().lineCount(), 4);
  EXPECT_GT(code.origin.x() + code.widest(), code.clip.right());
  // A one-line command wraps inside the frame.
  const TextItem& command = w.item(1);
  EXPECT_GT(command.shaped().lineCount(), 1);
  EXPECT_EQ(command.box.height(), command.shaped().lineCount() * 22);
  // The spare pixel allows for fractional glyph widths.
  EXPECT_LE(command.widest(), command.box.width() + 1);
}

TEST(MessageView, WideCodeScrollsSidewaysInsideItsFrame) {
  const std::string long_line = "let wide = " + std::string(200, 'x') + ";";
  Window w(theme::Theme::Dark, "```rust\n" + long_line + "\nlet short = 1;\n```\n\nAfter.\n");
  const TextItem& code = w.item(0);
  const qreal most = w.layout().max_scroll(0);
  EXPECT_GT(most, 0);
  const QPoint inside = (code.clip.topLeft() + QPointF(30, 10)).toPoint();
  // Key events carry no position, so the click lands in the fence before the scrolling keys are
  // sent.
  w.click(inside);
  const std::size_t before = code.offset_at(QPointF(inside));
  QTest::keyClick(w.view, Qt::Key_Right);
  EXPECT_EQ(w.layout().scroll(0), 40);
  QTest::keyClick(w.view, Qt::Key_End);
  EXPECT_EQ(w.layout().scroll(0), most);
  QTest::keyClick(w.view, Qt::Key_Right);
  EXPECT_EQ(w.layout().scroll(0), most) << "not past the end";
  // Right at the end must not have stored a position beyond it. With a hidden surplus of 40 px,
  // this Left would only use that up and stay at `most` instead of reaching most - 40.
  QTest::keyClick(w.view, Qt::Key_Left);
  EXPECT_EQ(w.layout().scroll(0), most - 40);
  QTest::keyClick(w.view, Qt::Key_Home);
  EXPECT_EQ(w.layout().scroll(0), 0);

  // A sideways wheel moves it too, and hit-testing follows what is drawn.
  QWheelEvent wheel(QPointF(inside), QPointF(w.view->mapToGlobal(inside)), {}, QPoint(-240, 0),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // An angle of -240 is two wheel notches of 120, and each moves the code by 40 px, so from 0 it
  // arrives at 80.
  QApplication::sendEvent(w.view, &wheel);
  EXPECT_EQ(w.layout().scroll(0), 80);
  const std::optional<Point> hit = w.layout().point_at(QPointF(inside));
  ASSERT_TRUE(hit);
  // `before` was read at this same point with the code unscrolled. After 80 px the point lies over
  // text more than five bytes further along the line.
  EXPECT_GT(hit->offset, before + 5);
  // An upright wheel is the history's.
  QWheelEvent upright(QPointF(inside), QPointF(w.view->mapToGlobal(inside)), {}, QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  upright.setAccepted(false);
  QApplication::sendEvent(w.view, &upright);
  EXPECT_EQ(w.layout().scroll(0), 80);
}

TEST(MessageView, DragSelectsAcrossBlocksAndCopiesTheModelsText) {
  Window w(theme::Theme::Dark);
  const std::uint64_t first = block_of(w, "A paragraph");
  const std::uint64_t code = block_of(w, "def greet");
  const Point from{first, 2};  // "paragraph with ..."
  const Point to{code, 7};     // "def gre"
  w.drag(w.at(from.block, from.offset), w.at(to.block, to.offset));
  ASSERT_TRUE(w.view->selection());
  EXPECT_EQ(w.view->selection()->first, from);
  EXPECT_EQ(w.view->selection()->second, to);
  EXPECT_FALSE(w.view->dragging());
  // The expected text is worked out from the Markdown source by the model. The two checks that
  // follow pin both of its ends by hand, including that "**bold**" comes out as "bold", so an
  // error shared by view and model would still show.
  const std::optional<std::string> expected = markdown::selected_text(kMessage, from, to);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(expected->starts_with("paragraph with bold, italic, code, struck and a link.\n"));
  EXPECT_TRUE(expected->ends_with("\ndef gre"));
  EXPECT_EQ(w.view->selected_text(), expected);

  // Upwards selects the same.
  w.drag(w.at(to.block, to.offset), w.at(from.block, from.offset));
  EXPECT_EQ(w.view->selected_text(), expected);

  // The selection is painted behind the text (glyph edges alone match the colour in places).
  const QColor selection = widgets::qcolor(w.palette.selection);
  const QRect line = w.item(first).box.toRect();
  testing::save_screenshot(w.view, "markdown_message_selection");
  // The line box is 24 rows high, so this asks for more than a third of it in the selection
  // colour, leaving room for the glyphs. Once the click has cleared the selection, less than one
  // row's worth may match.
  EXPECT_GT(pixels(w.image(), line, selection), line.width() * 8);

  // Ctrl+C copies it.
  QApplication::clipboard()->clear();
  QTest::keyClick(w.view, Qt::Key_C, Qt::ControlModifier);
  // The clipboard was emptied just before the key press, so text left over from elsewhere cannot
  // satisfy this.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *expected);

  // A click without movement leaves nothing selected and copies nothing.
  w.click(w.at(first, 5));
  EXPECT_FALSE(w.view->selection());
  EXPECT_FALSE(w.view->selected_text());
  EXPECT_LT(pixels(w.image(), line, selection), line.width());
}

// Blocks measured without shaping (code, lines that surely fit) keep the height the shaper
// gives them once they are painted, at every width.
TEST(MessageView, MeasuredHeightsAgreeWithTheShapedLines) {
  std::string message(kMessage);
  message += "\n| a **bold** cell | `code` cell with more words in it | *italic* |\n|--|--|--|\n";
  // W is among the widest letters and i among the narrowest, so a height guessed from the number
  // of characters would be wrong in opposite directions for these two items.
  message += "| x | y | z |\n\n- WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\n";
  message += "- iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii\n";
  const markdown::Tree nodes = markdown::json::parse_chat(message);
  const std::vector<markdown::TextBlock> blocks = markdown::text_blocks(nodes);
  const Colors c = colors(theme::palette(theme::Theme::Dark));
  for (const qreal width : {180.0, 260.0, 333.0, 480.0, 640.0, 900.0}) {
    const MessageLayout layout(nodes, blocks, {}, c, width);
    for (const TextItem& item : layout.texts()) {
      // A block whose layout has no lines still takes up one, hence the lower bound. The two-line
      // Python fence, for instance, has to measure 2 × 22 = 44 px.
      const int lines = std::max(item.shaped().lineCount(), 1);
      EXPECT_EQ(item.box.height(), lines * item.line_height)
          << "width " << width << ": " << item.text;
    }
  }
}

// Wrapped lines counted from the advances break where the shaper breaks them: long paragraphs
// of every inline style, swept across widths one pixel apart.
TEST(MessageView, CountedLinesAgreeWithTheShapedLinesAtEveryWidth) {
  // No Window does this here, and the glyph advances being compared depend on the font.
  assets::register_fonts();
  const std::string message =
      "The loader in `src/config/load_12.cpp` reads **every** key once, keeps *unknown* ones for "
      "the round trip and reports ~~errors~~ problems with their line, as described in [the "
      "notes](https://example.com/notes/12). Nothing here blocks the main thread; the file is "
      "read on the background executor (see https://example.org/a-b?c=d) and the result arrives "
      "through a weak handle.\n\n"
      "## A heading long enough to wrap when the column gets narrow, with `code` in it too\n\n"
      "Words-with-hyphens and/or slashes, 1,234.56 numbers, (parentheses) [brackets] {braces}, "
      "quotes \"like these\" and 'these', x*y+z=w, 50% of $10, a|b, C++ and C# and "
      "___bold italic___ and **`bold code`** end.  Two  spaces  between  words  here.\n\n"
      "| left **cell** with several words | centred *cell* text here | `right` |\n"
      "|:--|:-:|--:|\n| one two three four five six seven | eight nine ten eleven | twelve |\n\n"
      "> A quoted paragraph of plain words that wraps over more than one line when narrow.\n";
  const markdown::Tree nodes = markdown::json::parse_chat(message);
  const std::vector<markdown::TextBlock> blocks = markdown::text_blocks(nodes);
  const Colors c = colors(theme::palette(theme::Theme::Dark));
  // Size 14 is swept pixel by pixel, 881 widths from 120 to 1000; sizes 11 and 20 go in steps of 3
  // px, 294 widths each, which keeps the run shorter.
  for (const int size : {11, 14, 20})
    for (int width = 120; width <= 1000; width += size == 14 ? 1 : 3) {
      const MessageLayout layout(nodes, blocks, {.font_size = size}, c, width);
      for (const TextItem& item : layout.texts()) {
        const int lines = std::max(item.shaped().lineCount(), 1);
        // ASSERT ends the test at the first mismatch, since one wrong break rule could otherwise
        // fail at hundreds of widths.
        ASSERT_EQ(item.box.height(), lines * item.line_height)
            << "size " << size << ", width " << width << ": " << item.text;
      }
    }
}

TEST(MessageView, ClickOnALinkReportsItsTarget) {
  Window w(theme::Theme::Dark);
  const testing::RecordedUrls links(w.window.get());
  // `opened` refers to the recorder's own list, so it grows with each reported link and need not
  // be fetched again.
  const std::vector<std::string>& opened = links.urls();
  const std::uint64_t paragraph = block_of(w, "A paragraph");
  const std::string& text = w.item(paragraph).text;
  const std::size_t link = text.find("link");
  const std::size_t bold = text.find("bold");

  w.click(w.at(paragraph, link + 1));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://example.com/docs");

  // A bare address in a quote is a link too.
  const std::uint64_t quote = block_of(w, "A quoted line");
  const std::size_t address = w.item(quote).text.find("https://");
  w.click(w.at(quote, address + 3));
  ASSERT_EQ(opened.size(), 2u);
  // The full stop that ends the quoted sentence is not part of the address, and the target gains
  // the root path "/".
  EXPECT_EQ(opened[1], "https://example.org/");

  // Pressed on the link and released elsewhere, or clicked on plain text: nothing.
  w.drag(w.at(paragraph, link + 1), w.at(paragraph, bold));
  w.click(w.at(paragraph, bold + 1));
  EXPECT_EQ(opened.size(), 2u);
}

// The same reply is fed to one long-lived view in growing prefixes and to a new view at each step,
// and both must agree on everything measured. The reply holds text whose meaning changes later:
// "Intro" followed by rows that become a table, an item continued after a blank line, and a link
// whose definition comes further down. Reusing a block too early would show as a difference.
TEST(MessageView, StreamedMessageLaysOutAsTheWholeText) {
  assets::register_fonts();
  // Blocks a later line may change, then blocks it may not, so that both the kept and the whole
  // path are taken.
  const std::string reply = std::string(kMessage) +
                            "\nIntro\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                            "- item\n\n  more of the item\n\n"
                            "See [the docs][d].\n\n[d]: https://example.com/docs\n\n"
                            "Data: {\"a\": [1, 2],\n\n\"b\": true}\n\n"
                            "<div>\nhtml\n</div>\n\n"
                            "```sh\nls -la\n```\n\n" +
                            std::string(kMessage);
  const auto fences = std::make_shared<syntax::FenceCache>();
  ChatContext chat{.id = "streamed", .run = [](const std::string&) {}};
  MessageView streamed;
  streamed.set_options({.fences = fences});
  streamed.set_chat(chat);
  streamed.resize(640, 400);
  // Prefixes grow by 37 bytes, so they end in the middle of words, markers and fences. The clamp
  // makes the last one exactly the whole reply, and the break at that length is the loop's only
  // normal way out. The reply is plain ASCII, so a cut never splits a character.
  for (std::size_t n = 1;; n = std::min(n + 37, reply.size())) {
    const std::string_view text = std::string_view(reply).substr(0, n);
    streamed.set_text(text);
    // Created anew for each prefix, this view has no earlier layout to build on, which makes it
    // the reference.
    MessageView whole;
    whole.set_options({.fences = fences});
    whole.set_chat(ChatContext{.id = "whole", .run = chat.run});
    whole.resize(640, 400);
    whole.set_text(text);

    // Nodes are compared before geometry, so a parsing difference is named as such and does not
    // surface as a puzzling box mismatch.
    ASSERT_EQ(streamed.nodes(), whole.nodes()) << "prefix " << n;
    ASSERT_EQ(streamed.heightForWidth(640), whole.heightForWidth(640)) << "prefix " << n;
    const MessageLayout& got = streamed.current_layout();
    const MessageLayout& want = whole.current_layout();
    ASSERT_EQ(got.texts().size(), want.texts().size()) << "prefix " << n;
    for (std::size_t i = 0; i < got.texts().size(); ++i) {
      EXPECT_EQ(got.texts()[i].block, want.texts()[i].block) << "prefix " << n;
      EXPECT_EQ(got.texts()[i].text, want.texts()[i].text) << "prefix " << n;
      EXPECT_EQ(got.texts()[i].box, want.texts()[i].box) << "prefix " << n << " item " << i;
    }
    ASSERT_EQ(got.fills().size(), want.fills().size()) << "prefix " << n;
    for (std::size_t i = 0; i < got.fills().size(); ++i)
      EXPECT_EQ(got.fills()[i].rect, want.fills()[i].rect) << "prefix " << n << " fill " << i;
    ASSERT_EQ(got.fences().size(), want.fences().size()) << "prefix " << n;
    for (std::size_t i = 0; i < got.fences().size(); ++i) {
      EXPECT_EQ(got.fences()[i].frame, want.fences()[i].frame) << "prefix " << n;
      EXPECT_EQ(got.fences()[i].command, want.fences()[i].command) << "prefix " << n;
    }
    // A resize after the stream lays the grown message out from scratch.
    if (n == reply.size()) {
      streamed.resize(500, 400);
      whole.resize(500, 400);
      EXPECT_EQ(streamed.heightForWidth(500), whole.heightForWidth(500));
      EXPECT_EQ(streamed.current_layout().texts().size(), whole.current_layout().texts().size());
      break;
    }
  }
}

// One long word in a message: four times the word costs about four times as much to lay out,
// and a word of 1 MB about ten times what one of 100 KB costs.
TEST(MessageView, LongWordLaysOutInStepWithItsLength) {
  assets::register_fonts();
  const auto lay_out = [](const std::string& text) {
    // A new view each time means no layout is left over from the previous run, so the whole cost
    // is measured.
    MessageView view;
    view.resize(640, 400);
    view.set_text(text);
    (void)view.heightForWidth(640);
  };
  const auto word = [](std::size_t n) { return std::string(n, 'x'); };
  // Quadratic work would cost about 16 times as much for a word four times as long and about 100
  // times for one ten times as long. The limits of 10 and 25 lie between that and linear growth,
  // with room for timing noise.
  EXPECT_LT(testing::growth(word, lay_out, 50'000), 10.0);
  EXPECT_LT(testing::growth(word, lay_out, 100'000, 3, 10), 25.0);
}

// Lines break where QTextLayout alone breaks them, in runs without a break opportunity that are
// far longer than a line and beside them, down to runs of characters without width.
TEST(MessageView, LongRunsBreakAsTheShaperBreaksThem) {
  assets::register_fonts();
  const std::string run(5000, 'w');
  std::string narrow = "a";
  // Three thousand zero-width joiners after one letter advance the text position without adding
  // width, so counting advances alone finds no place to break among them.
  for (int i = 0; i < 3000; ++i)
    narrow += "\u200d";
  const std::vector<std::string> messages = {
      "Before the run " + run + " and words after it that wrap again at their spaces.",
      "**" + run.substr(0, 2500) + "**" + run.substr(0, 2500) + " `" + run.substr(0, 1500) + "` x",
      "See https://example.com/" + run + "?q=1 for the rest.",
      std::string(1200, 'i') + " " + std::string(3000, 'M') + " " + std::string(1100, '.'),
      "zero " + run.substr(0, 2000) + narrow + " width",
  };
  const Colors c = colors(theme::palette(theme::Theme::Dark));
  for (const std::string& message : messages) {
    const markdown::Tree nodes = markdown::json::parse_chat(message);
    const std::vector<markdown::TextBlock> blocks = markdown::text_blocks(nodes);
    for (const qreal width : {180.0, 333.0, 640.0}) {
      const MessageLayout layout(nodes, blocks, {}, c, width);
      // Each message is a single paragraph, so its text spans the full width and the reference
      // lines can be given the same `width`.
      ASSERT_EQ(layout.texts().size(), 1u);
      const QTextLayout& got = layout.texts()[0].shaped();
      QTextLayout want(got.text(), got.font());
      // Wrap mode and bold or code formats both affect where lines end, so they are copied before
      // beginLayout.
      want.setTextOption(got.textOption());
      want.setFormats(got.formats());
      want.beginLayout();
      // createLine returns an invalid line once the text is used up. Each line needs its width set
      // before the next is created, because that decides where the next one starts.
      for (QTextLine line = want.createLine(); line.isValid(); line = want.createLine())
        line.setLineWidth(width);
      want.endLayout();
      ASSERT_EQ(got.lineCount(), want.lineCount()) << message.substr(0, 40) << ", width " << width;
      for (int i = 0; i < want.lineCount(); ++i)
        ASSERT_EQ(got.lineAt(i).textStart(), want.lineAt(i).textStart())
            << message.substr(0, 40) << ", width " << width << ", line " << i;
    }
  }
}

}  // namespace
}  // namespace quorvel::markdown_view
