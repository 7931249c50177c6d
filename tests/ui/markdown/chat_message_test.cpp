/*
 * Drives chat message views with synthetic mouse events and checks what they copy, run, open,
 * select and paint. Most tests build a Column, which shows one view per text in a real window,
 * ties the views to one selection owner and records the chat callbacks in vectors. A test then
 * turns a block and text offset into a pixel through the current layout, sends events there, lets
 * the event loop settle and compares the records, child widgets or pixels. The feedback for
 * copying lives in a process-wide instance, so tests that shorten its duration set it to 1500 ms
 * before they end.
 */
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include "markdown/find.h"
#include "markdown/selection.h"
#include "support/recording_opener.h"
#include "support/screenshot.h"
#include "syntax/fence_cache.h"
#include "syntax/highlight.h"
#include "ui/assets/fonts.h"
#include "ui/markdown/buttons.h"
#include "ui/markdown/copy.h"
#include "ui/markdown/message_view.h"
#include "ui/markdown/selection_bar.h"
#include "ui/markdown/selection_owner.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::markdown_view {
namespace {

using markdown::Point;
using namespace std::chrono_literals;

// Tests rely on the order and wording here. The fences cover a one-line shell command with a
// prompt, one line of another language and a two-line shell script, and a selection from the first
// paragraph to the list runs through the bash fence.
constexpr std::string_view kChat = R"(Run this first, then read the **notes** below.

```bash
$ ls -la
```

- one item
- two items

```python
def hi(): return "hi"
```

```sh
make
make test
```

A [web link](https://example.com/a) and a file `/tmp/quorvel-notes.txt` to open.

Last words here.
)";

// One column of chat messages sharing a selection owner, as the history holds them.
struct Column {
  // The callbacks capture this, so a Column has to stay where it was built. The unique_ptr and the
  // declared destructor already leave it neither copyable nor movable.
  explicit Column(theme::Theme theme = theme::Theme::Dark,
                  std::vector<std::string> texts = {std::string(kChat)}) {
    // Fonts come first because the heights measured below depend on them.
    assets::register_fonts();
    palette = theme::palette(theme);
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, widgets::qcolor(palette.surfaces[theme::kReading]));
    window->setPalette(pal);
    links.serve(window.get());
    int height = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto* view = new MessageView(window.get());
      view->set_palette(palette);
      view->set_selection_owner(&owner);
      ChatContext chat;
      // The id prefixes the object names of the view's children, as in m0-copy-7 for the copy
      // button of block 7 in the first message.
      chat.id = "m" + std::to_string(i);
      chat.run = [this](const std::string& command) { runs.push_back(command); };
      chat.open = [this](const std::string& path) { opened.push_back(path); };
      chat.quote = [this](const std::string& text) { quoted.push_back(text); };
      chat.look_up = [this](const std::string& text) { looked_up.push_back(text); };
      view->set_chat(chat);
      view->set_text(texts[i]);
      layout->addWidget(view);
      views.push_back(view);
      // Measured at 640, the width the window gets below; with no margins the views keep that
      // width and wrap as measured. Two messages 30 high give 2 * 38 + 40 = 116.
      height += view->heightForWidth(640) + 8;
    }
    layout->addStretch();
    window->resize(640, height + 40);
    window->show();
    // An EXPECT, since gtest's fatal assertions return from the function in a way a constructor
    // does not allow. If the window is not exposed, the failure is recorded and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
  }
  // Members die in reverse order, which would take the links and the recording vectors before the
  // window. Resetting the window here destroys the views while everything they call into still
  // exists; the raw pointers are dropped first.
  ~Column() {
    views.clear();
    window.reset();
  }

  // Several passes, because work handled in one can queue more for the next, such as placing
  // buttons after a layout.
  static void settle() {
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }
  // Searches the whole window by object name and gives null when nothing matches, which tests use
  // to check that a widget is absent.
  template <typename T>
  T* find(const QString& name) const {
    return window->findChild<T*>(name);
  }
  const MessageLayout& layout(std::size_t view = 0) const { return views[view]->current_layout(); }
  // Returns the first block in layout order whose shown text, without markup, has this prefix. A
  // miss records a failure but does not stop the caller, and the 0 it returns is also a real block
  // id: it is the sole paragraph of a one-paragraph message.
  std::uint64_t block_of(std::string_view starts, std::size_t view = 0) const {
    for (const TextItem& t : layout(view).texts())
      if (t.text.starts_with(starts))
        return t.block;
    ADD_FAILURE() << "no block starts with " << starts;
    return 0;
  }
  // The offset counts in the block's std::string, while QTextLayout counts in UTF-16, hence u16.
  // The point is one pixel right of the cursor position, to fall on the character after it, and
  // halfway down its line: on the second line of a block with 20 pixel lines, y is 20 + 10 = 30
  // below the origin.
  QPoint at(std::uint64_t block, std::size_t offset, std::size_t view = 0) const {
    const TextItem& t = *layout(view).item(block);
    const QTextLine line = t.shaped().lineForTextPosition(t.u16(offset));
    const qreal x = line.cursorToX(t.u16(offset));
    return (t.origin + QPointF(x + 1, line.lineNumber() * t.line_height + t.line_height / 2.0))
        .toPoint();
  }
  // Follows Qt's convention: a move names no button of its own but still reports those held, and a
  // release names the left button while the held set is already empty. Sending straight to the
  // view skips hit testing, so the point may lie outside it.
  void mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons, std::size_t view = 0) {
    QMouseEvent event(type, point, views[view]->mapToGlobal(point),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(views[view], &event);
  }
  // With equal ends this is a plain click on the text, which is how the link test uses it.
  void drag(QPoint from, QPoint to, std::size_t view = 0) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, view);
    mouse(QEvent::MouseMove, to, Qt::LeftButton, view);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton, view);
    settle();
  }
  // The assertion leaves this helper only, so after a null widget the test itself carries on with
  // its next line.
  static void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }

  theme::Palette palette;
  // Declared before the window, so it outlives the views that hold its address.
  SelectionOwner owner;
  std::unique_ptr<QWidget> window;
  std::vector<MessageView*> views;
  std::vector<std::string> runs, opened, quoted, looked_up;
  testing::RecordedUrls links;
};

TEST(ChatMessage, FencesOfferCopyAndRunOnlyForOneLineCommands) {
  Column c;
  const std::uint64_t bash = c.block_of("$ ls -la");
  const std::uint64_t python = c.block_of("def hi");
  const std::uint64_t two_lines = c.block_of("make\nmake test");
  for (std::uint64_t block : {bash, python, two_lines})
    EXPECT_NE(c.find<widgets::IconButton>(QStringLiteral("m0-copy-%1").arg(block)), nullptr)
        << block;
  // Neither other fence gets a run button: one is not shell, the other has two lines.
  EXPECT_EQ(c.find<widgets::IconButton>(QStringLiteral("m0-run-%1").arg(python)), nullptr);
  EXPECT_EQ(c.find<widgets::IconButton>(QStringLiteral("m0-run-%1").arg(two_lines)), nullptr);

  auto* run = c.find<widgets::IconButton>(QStringLiteral("m0-run-%1").arg(bash));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->accessibleName(), QStringLiteral("Run in terminal"));
  // The prompt is stripped from the command: "$ ls -la" is offered, and later run, as "ls -la",
  // while copying keeps the "$ ".
  EXPECT_EQ(run->accessibleDescription(), QStringLiteral("ls -la"));
  // The buttons sit in their own column inside the frame, beside the code.
  const TextItem& code = *c.layout().item(bash);
  EXPECT_GE(run->geometry().left(), code.clip.right());
  EXPECT_LE(run->geometry().right(), c.views[0]->width());
  Column::click(run);
  EXPECT_EQ(c.runs, std::vector<std::string>{"ls -la"});

  // Copy takes the fence's text, prompt and all, and acknowledges it until the time is up.
  Copied::instance().set_duration(80ms);
  auto* copy = c.find<widgets::IconButton>(QStringLiteral("m0-copy-%1").arg(bash));
  // Emptied first so that text left by an earlier test cannot satisfy the check.
  QApplication::clipboard()->clear();
  Column::click(copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("$ ls -la"));
  EXPECT_EQ(copy->icon(), icons::Icon::check);
  auto* other = c.find<widgets::IconButton>(QStringLiteral("m0-copy-%1").arg(python));
  Column::click(other);
  EXPECT_EQ(copy->icon(), icons::Icon::copy) << "a newer copy takes the feedback over";
  EXPECT_EQ(other->icon(), icons::Icon::check);
  QTest::qWait(150);
  EXPECT_EQ(other->icon(), icons::Icon::copy);
  Copied::instance().set_duration(1500ms);
}

TEST(ChatMessage, FencesAreColouredInChatsWithoutACacheOfTheirOwn) {
  Column c;
  const TextItem& python = *c.layout().item(c.block_of("def hi"));
  const QColor keyword = widgets::qcolor(c.palette.code.syntax.keyword());
  // Polls because the colours arrive after a background compile; qWaitFor keeps the event loop
  // turning meanwhile.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return testing::shows_colour(c.views[0], keyword, python.box.toRect()); }, 5000));
}

// Counts the paints a widget gets that show no code waiting for its grammar.
struct ColouredPaints : QObject {
  // The filter sees a paint before the view handles it, so the layout is judged as it stands when
  // that paint begins. The watched view must outlive this object.
  explicit ColouredPaints(MessageView& watched) : view(watched) { view.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    // Returning false below lets the event go on to the view, so counting does not suppress the
    // paint.
    if (event->type() == QEvent::Paint && !view.current_layout().waiting())
      ++count;
    return false;
  }
  MessageView& view;
  int count = 0;
};

// A grammar compiles in tens of milliseconds on its first use: the first frame that shows its
// fence does not wait for it, and the fence is painted again with its colours when it is done.
TEST(ChatMessage, AFenceIsPaintedBeforeItsGrammarIsCompiledAndColouredAfter) {
  const syntax::Definition* go = syntax::fence_language("go");
  ASSERT_NE(go, nullptr);
  // A compiled grammar stays ready for the rest of the process, so this test needs to be the first
  // to use Go.
  ASSERT_FALSE(syntax::grammar_ready(*go)) << "run alone: another test compiled the grammar";
  assets::register_fonts();
  const theme::Palette palette = theme::palette(theme::Theme::Dark);
  MessageView view;
  view.set_palette(palette);
  view.set_chat(ChatContext{.id = "go"});
  view.set_text("Before.\n\n```go\nfunc main() {\n\treturn\n}\n```\n");
  view.resize(640, view.heightForWidth(640));
  const TextItem* code = nullptr;
  for (const TextItem& item : view.current_layout().texts())
    if (item.code)
      code = &item;
  ASSERT_NE(code, nullptr);
  // Copied out of the layout, so the later checks do not depend on the item pointer staying valid.
  const QRect box = code->box.toRect();
  const QColor keyword = widgets::qcolor(palette.code.syntax.keyword());
  const QColor plain = widgets::qcolor(palette.code.syntax.plain());

  // Painted at once, before the event loop could hand back any result of the compile.
  EXPECT_TRUE(testing::shows_colour(&view, plain, box));
  EXPECT_FALSE(testing::shows_colour(&view, keyword, box));
  // Installed before the view is shown, so the first coloured paint cannot slip by uncounted.
  ColouredPaints paints(view);
  view.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 5000));
  EXPECT_TRUE(syntax::grammar_ready(*go));
  EXPECT_TRUE(testing::shows_colour(&view, keyword, box));
}

TEST(ChatMessage, CopiedFeedbackKeepsToItsOwnTimer) {
  Copied& copied = Copied::instance();
  // Timeline: a is shown at 0 ms and b at 60. At 120, a's timer has run out at 100 but b remains;
  // b ends at 160, and the check at 200 finds nothing.
  copied.set_duration(100ms);
  copied.show(QStringLiteral("a"));
  QTest::qWait(60);
  copied.show(QStringLiteral("b"));
  EXPECT_TRUE(copied.is(QStringLiteral("b")));
  EXPECT_FALSE(copied.is(QStringLiteral("a")));
  QTest::qWait(60);  // a's timer fired and left b alone
  EXPECT_TRUE(copied.is(QStringLiteral("b")));
  QTest::qWait(80);
  EXPECT_FALSE(copied.id());

  // The same id twice: the first timer ends the feedback.
  copied.show(QStringLiteral("a"));
  // Shown at 0 and again at 60, the id is gone at 120 because the first timer ends it at 100; a
  // restarted timer would have kept it until 160.
  QTest::qWait(60);
  copied.show(QStringLiteral("a"));
  QTest::qWait(60);
  EXPECT_FALSE(copied.id());
  copied.set_duration(1500ms);
}

TEST(ChatMessage, SelectionBarFollowsTheSelectionsEndAndActsOnItsText) {
  Column c;
  const std::uint64_t first = c.block_of("Run this first");
  const std::uint64_t item = c.block_of("two items");
  // While the button is held there is no bar.
  c.mouse(QEvent::MouseButtonPress, c.at(first, 4), Qt::LeftButton);
  c.mouse(QEvent::MouseMove, c.at(item, 3), Qt::LeftButton);
  Column::settle();
  EXPECT_TRUE(c.views[0]->dragging());
  auto* bar = c.find<SelectionBar>(QStringLiteral("selection-bar-%1").arg(item));
  // Either state will do: the bar may not have been created yet, or may exist hidden.
  EXPECT_TRUE(!bar || !bar->isVisible());
  c.mouse(QEvent::MouseButtonRelease, c.at(item, 3), Qt::NoButton);
  Column::settle();
  // Looked up again because the release may have created it. Its name carries the block in which
  // the selection ends.
  bar = c.find<SelectionBar>(QStringLiteral("selection-bar-%1").arg(item));
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  {
    // Once shown, the bar and the message under it settle: nothing repaints while idle.
    struct Paints : QObject {
      int count = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        count += e->type() == QEvent::Paint ? 1 : 0;
        return false;
      }
    } paints;
    // A fence's colours land once its grammar is compiled in the background: that paint is not
    // an idle one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.layout().waiting(); }, 10000));
    Column::settle();
    c.views[0]->installEventFilter(&paints);
    QTest::qWait(150);
    c.views[0]->removeEventFilter(&paints);
    EXPECT_LE(paints.count, 1);
  }
  // Over the message, near the start of the block that holds the end.
  const QPoint block_top =
      c.views[0]->mapTo(c.window.get(), c.layout().item(item)->origin.toPoint());
  // With the block's top at 100, the bar's top may lie anywhere from 88 to 104.
  EXPECT_LE(std::abs(bar->geometry().top() - (block_top.y() - 4)), 8);

  // Worked out from the Markdown source without the view, as an independent answer to compare
  // with. Offset 4 skips "Run " and offset 3 keeps "two"; the fence contributes its prompt, the
  // list items lose their bullets.
  const std::optional<std::string> expected =
      markdown::selected_text(kChat, Point{first, 4}, Point{item, 3});
  ASSERT_TRUE(expected);
  EXPECT_TRUE(expected->starts_with("this first")) << *expected;
  EXPECT_TRUE(expected->ends_with("\n$ ls -la\none item\ntwo")) << *expected;
  EXPECT_EQ(c.owner.selected_text(), expected);

  Column::click(c.find<BarButton>(QStringLiteral("m0-quote")));
  Column::click(c.find<BarButton>(QStringLiteral("m0-lookup")));
  EXPECT_EQ(c.quoted, std::vector<std::string>{*expected});
  EXPECT_EQ(c.looked_up, std::vector<std::string>{*expected});
  auto* copy = c.find<BarButton>(QStringLiteral("m0-copy"));
  Column::click(copy);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *expected);
  EXPECT_EQ(copy->label(), QStringLiteral("Copied"));
  EXPECT_TRUE(c.views[0]->selection()) << "acting on it keeps the selection";

  // A selection that ends at the very start of a block shows no bar.
  c.views[0]->select(Point{first, 2}, Point{item, 0});
  Column::settle();
  EXPECT_FALSE(bar->isVisible());
  c.views[0]->clear_selection();
  Column::settle();
  EXPECT_FALSE(bar->isVisible());
  // The copy above left its feedback showing in the shared instance, where a later test would find
  // it.
  Copied::instance().clear();
}

TEST(ChatMessage, LookUpPanelShowsItsOwnGenerationOnly) {
  Column c;
  const std::uint64_t last = c.block_of("Last words");
  c.drag(c.at(last, 0), c.at(last, 4));  // "Last"
  ASSERT_EQ(c.views[0]->selected_text(), std::optional<std::string>("Last"));
  // The padded text still belongs to the selection "Last", so the panel appears with the
  // definition at once and a pending mark for the places.
  const std::uint64_t first =
      c.owner.begin_lookup("  Last ", "final, coming after all others", true);
  Column::settle();
  ASSERT_NE(c.find<QWidget>(QStringLiteral("m0-lookup-result")), nullptr);
  EXPECT_NE(c.find<QWidget>(QStringLiteral("m0-lookup-definition")), nullptr);
  EXPECT_NE(c.find<QWidget>(QStringLiteral("m0-lookup-pending")), nullptr);

  const std::uint64_t second = c.owner.begin_lookup("Last", std::nullopt, true);
  EXPECT_GT(second, first);
  // Results are matched by the number begin_lookup returned. The second lookup has replaced the
  // first, so this answer is dropped though the searched word is the same.
  c.owner.finish_lookup(first, {{"/src/stale.rs", "src/stale.rs:3", 3}});
  Column::settle();
  EXPECT_EQ(c.find<QWidget>(QStringLiteral("m0-lookup-0")), nullptr) << "a stale result";
  c.owner.finish_lookup(second, {{"/src/last.rs", "src/last.rs:12", 12}});
  Column::settle();
  auto* place = c.find<BarButton>(QStringLiteral("m0-lookup-0"));
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->accessibleName(), QStringLiteral("Open src/last.rs:12"));
  EXPECT_EQ(c.find<QWidget>(QStringLiteral("m0-lookup-pending")), nullptr);
  Column::click(place);
  // The label carries the line number, but the chat's callback receives the bare path.
  EXPECT_EQ(c.opened, std::vector<std::string>{"/src/last.rs"});

  // Selecting other text hides the panel without clearing it.
  c.drag(c.at(last, 5), c.at(last, 10));
  EXPECT_EQ(c.find<QWidget>(QStringLiteral("m0-lookup-result")), nullptr);
  EXPECT_TRUE(c.owner.lookup());
}

TEST(ChatMessage, OneSelectionAmongTheMessagesOfAColumn) {
  Column c(theme::Theme::Dark,
           {std::string("First message, first words."), std::string("Second message text.")});
  // Block 0 is the single paragraph of each message here.
  c.drag(c.at(0, 0), c.at(0, 5), 0);
  EXPECT_EQ(c.views[0]->selected_text(), std::optional<std::string>("First"));
  // A drag that leaves its message keeps to it.
  c.mouse(QEvent::MouseButtonPress, c.at(0, 6), Qt::LeftButton, 0);
  // Takes a point in the second view to window coordinates and back into the first view's, where
  // it lies below the first view's own area. The event still goes to the first view, as Qt does
  // while a button is held.
  const QPoint over_second =
      c.views[0]->mapFrom(c.window.get(), c.views[1]->mapTo(c.window.get(), c.at(0, 6, 1)));
  c.mouse(QEvent::MouseMove, over_second, Qt::LeftButton, 0);
  c.mouse(QEvent::MouseButtonRelease, c.at(0, 6), Qt::NoButton, 0);
  EXPECT_FALSE(c.views[1]->selection());
  // A press in the second message takes the selection over.
  c.drag(c.at(0, 0, 1), c.at(0, 6, 1), 1);
  EXPECT_EQ(c.views[1]->selected_text(), std::optional<std::string>("Second"));
  EXPECT_FALSE(c.views[0]->selection());
  // The owner tells messages apart by chat id, which is why giving both the same text next does
  // not make the first one selected.
  EXPECT_EQ(c.owner.selection()->id, "m1");
  // Equal texts in two messages do not share a selection.
  c.views[1]->set_text(c.views[0]->text());
  EXPECT_FALSE(c.views[0]->selection());
}

TEST(ChatMessage, FindPaintsEveryMatchAndNamesTheFirst) {
  Column c;
  // Upper case here finds the lower-case "item" in the list, so the match ignores case.
  c.views[0]->set_search(std::make_shared<markdown::SearchQuery>("ITEM"));
  const std::optional<QRect> first = c.views[0]->first_match();
  ASSERT_TRUE(first);
  const TextItem& one = *c.layout().item(c.block_of("one item"));
  EXPECT_TRUE(one.box.toRect().contains(first->center()));
  // The marker is translucent over the reading surface.
  const QColor found = colors(c.palette).found;
  const QColor reading = widgets::qcolor(c.palette.surfaces[theme::kReading]);
  // Blends one channel as painting does: at half opacity, 220 over 20 gives 10 + 110 = 120.
  // Looking for the marker's own colour would fail, since it is never painted opaque.
  const auto mix = [&](int under, int over) {
    return static_cast<int>(std::lround(under * (1 - found.alphaF()) + over * found.alphaF()));
  };
  const QColor painted(mix(reading.red(), found.red()), mix(reading.green(), found.green()),
                       mix(reading.blue(), found.blue()));
  const QRect line = one.box.toRect();
  EXPECT_TRUE(testing::shows_colour(c.views[0], painted, line, 6));
  testing::save_screenshot(c.window.get(), "markdown_chat_find");
  c.views[0]->set_search(nullptr);
  EXPECT_FALSE(c.views[0]->first_match());
  EXPECT_FALSE(testing::shows_colour(c.views[0], painted, line, 2));
}

TEST(ChatMessage, LinksOpenOnlyOnClickAndFilesOnlyThroughTheChat) {
  Column c;
  const std::uint64_t block = c.block_of("A web link");
  const std::string& text = c.layout().item(block)->text;
  // Offsets count in the shown text, where the link's brackets are gone: "web" starts at 2, so the
  // click lands at 3, inside the word.
  c.drag(c.at(block, text.find("web") + 1), c.at(block, text.find("web") + 1));
  EXPECT_EQ(c.links.urls(), std::vector<std::string>{"https://example.com/a"});
  c.drag(c.at(block, text.find("quorvel-notes") + 1), c.at(block, text.find("quorvel-notes") + 1));
  EXPECT_EQ(c.opened, std::vector<std::string>{"/tmp/quorvel-notes.txt"});
  EXPECT_EQ(c.links.urls().size(), 1u) << "a file never reaches the system's opener";
}

class ChatScreenshot : public ::testing::TestWithParam<theme::Theme> {};

// A selection from a paragraph through a list into a fence, with the bar over it.
TEST_P(ChatScreenshot, SelectionAcrossParagraphListAndFence) {
  Column c(GetParam());
  const std::uint64_t first = c.block_of("Run this first");
  const std::uint64_t python = c.block_of("def hi");
  // Starts at "first" and ends after "def h", so both ends fall inside a block and the list
  // between them is selected whole.
  c.drag(c.at(first, 9), c.at(python, 5));
  ASSERT_NE(c.find<SelectionBar>(QStringLiteral("selection-bar-%1").arg(python)), nullptr);
  testing::save_screenshot(c.window.get(), std::string("markdown_chat_selection_") +
                                               std::string(theme::key(GetParam())));
  // Neither end of the drag touches this item, so finding the selection colour here shows that
  // blocks in between are painted too.
  const QRect line = c.layout().item(c.block_of("one item"))->box.toRect();
  EXPECT_TRUE(testing::shows_colour(c.views[0], widgets::qcolor(c.palette.selection), line, 4));
}

// The theme's key becomes the test name's suffix, so keys must be unique and hold only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Themes, ChatScreenshot, ::testing::ValuesIn(theme::kThemes),
                         [](const auto& p) { return std::string(theme::key(p.param)); });

}  // namespace
}  // namespace quorvel::markdown_view
