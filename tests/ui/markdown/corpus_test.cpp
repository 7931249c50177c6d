#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "app/chat/board_ui.h"
#include "base/utf8.h"
#include "markdown/blocks.h"
#include "markdown/dump.h"
#include "markdown/find.h"
#include "markdown/inline.h"
#include "markdown/json.h"
#include "markdown/parse.h"
#include "ui/assets/fonts.h"
#include "ui/board/card.h"
#include "ui/markdown/message_view.h"

namespace quorvel::markdown_view {
namespace {

using markdown::Node;
using markdown::NodeKind;
using markdown::testing::escaped;

// Markdown of every kind a chat shows, and messages that once broke it.
constexpr std::string_view kSeeds[] = {
    "Run this:\\\n`npm test`",
    "> - a\\\n>   `c` d\\\r\n>   [l](u \"t\n> t\") `e`",
    "a\nb",
    "a  \nb",
    "- [x] ticked\n- [ ] open",
    "See https://example.com/docs.",
    "`https://example.com/x` and [docs](https://example.com/y) and `/tmp/notes.txt:12`",
    "[a link](not-a-web-link) keeps its text",
    "![the alt text](https://example.com/image.png)",
    "<div>\n<b>not bold</b>\n</div>\n\nafter",
    "a\n\n---\n\nb",
    "---",
    "**[a bold link](https://example.com)** and [`code` in a link](https://example.com/c)",
    "| Left | Centre | Right |\n|:--|:-:|--:|\n| a | **b** | `c` |\n| longer cell | 2 | 3.50 |",
    "**A bold sentence.** Then plain text.",
    "# A heading\n\nA paragraph under it.\n\nTitle\n=====",
    "- one\n- two\n  - nested\n    1. deeper\n\n  still two\n\n3. three",
    "```\nlet x = 1;\n    indented\n```",
    "```sh\nnpm test\n```\n\n```python\ndef greet(name):\n    return \"hi \" + name\n```",
    "   \n\n  Leading and trailing white space  \n\n   ",
    "Emoji \xF0\x9F\x98\x80 beyond the plane \xF0\x9F\x8E\x89, é ü 日本語 \xE2\x80\xA6",
    "Data: {\"a\": [1, 2],\n\n\"b\": {\"c\": true}} and `{\"kept\": 1}`",
    "```json\n{\"k\":1,\"v\":[true,null]}\n```\n\n    {\"indented\": 2}",
    "> A quoted line with a link https://example.org.\n>\n> ### Quoted heading\nlazy line",
    "a <span>b</span> c <http://auto.link> <me@x.y> &amp; \\* ~~gone~~ and ~one~",
    "[b][r] [r][] [r]\n\n[r]: http://r.org \"T\"",
    "> > > > deep `code` *em **strong***",
    "Line one\r\nline two\\\r\n`code`\r\n\r\n- item\r\n",
    "x `multi\nline` <span\na=\"1\">y\\\n`z`",
    std::string_view("nul \0 in a line\\\n`c`", 20),
};

// A paragraph of exactly the board's preview length, and a longer one.
std::string long_paragraph(std::size_t chars) {
  std::string out;
  while (out.size() < chars)
    out += "word ";
  out.resize(chars);
  return out;
}

// The same texts on every run: mutations come from a fixed seed, and the numbers are taken from
// the engine directly, whose sequence the standard fixes.
class Corpus {
 public:
  Corpus() {
    std::vector<std::string> seeds(std::begin(kSeeds), std::end(kSeeds));
    seeds.push_back(long_paragraph(240));
    seeds.push_back(long_paragraph(241));
    for (const std::string& seed : seeds) {
      texts_.push_back(seed);
      // Cut at every few bytes, from either end: unclosed markup, split lines and characters.
      for (std::size_t at = 1; at < seed.size(); at += 1 + pick(4)) {
        texts_.push_back(seed.substr(0, at));
        texts_.push_back(seed.substr(at));
      }
      texts_.push_back(seed + seed + seed);
      texts_.push_back(seed + "\n" + seed);
    }
    // Every ordered pair spliced at random places.
    for (const std::string& a : seeds)
      for (const std::string& b : seeds)
        for (int i = 0; i < 3; ++i)
          texts_.push_back(a.substr(0, pick(a.size() + 1)) + b.substr(pick(b.size() + 1)));
    // Answers as they stream in: each seed, and a few spliced texts, growing in random steps.
    for (const std::string& seed : seeds)
      streams_.push_back(prefixes(seed + "\n\n" + seed));
    for (const std::string& a : seeds)
      for (int i = 0; i < 3; ++i) {
        const std::string& b = seeds[pick(seeds.size())];
        streams_.push_back(prefixes(a + b.substr(pick(b.size() + 1))));
      }
  }

  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<std::vector<std::string>>& streams() const { return streams_; }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  std::vector<std::string> prefixes(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 1 + pick(8); at < text.size(); at += 1 + pick(12))
      out.push_back(text.substr(0, at));
    out.push_back(text);
    return out;
  }

  std::mt19937 rng_{20250611};
  std::vector<std::string> texts_;
  std::vector<std::vector<std::string>> streams_;
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// Every node stands inside the text, and an inline node's range starts and ends with its own
// markup: what guards a code span from the JSON payload finder is the span itself.
void check_sources(std::string_view text, std::span<const Node> nodes) {
  for (const Node& n : nodes) {
    ASSERT_LE(n.source.start, n.source.end) << escaped(text);
    ASSERT_LE(n.source.end, text.size()) << escaped(text);
    const std::string_view s = text.substr(n.source.start, n.source.size());
    if (n.kind == NodeKind::Code) {
      EXPECT_TRUE(s.starts_with('`') && s.ends_with('`')) << escaped(s) << " in " << escaped(text);
    } else if (n.is(markdown::TagKind::Link)) {
      EXPECT_TRUE(s.starts_with('[') || s.starts_with('<'))
          << escaped(s) << " in " << escaped(text);
    } else if (n.is(markdown::TagKind::Image)) {
      EXPECT_TRUE(s.starts_with("![")) << escaped(s) << " in " << escaped(text);
    }
    if (!n.is(markdown::TagKind::CodeBlock) && !n.is(markdown::TagKind::HtmlBlock))
      check_sources(text, n.children);
  }
}

TEST(MarkdownCorpus, MutatedMessagesParseWithTheirSourceRanges) {
  for (const std::string& text : corpus().texts()) {
    check_sources(text, markdown::parse::document(text));
    check_sources(text, markdown::parse::document(text, markdown::Extensions::None));
    const markdown::json::Document chat = markdown::json::parse_chat_document(text);
    check_sources(chat.source, chat.nodes);
    markdown::text_blocks(chat.nodes, true);
    markdown::searchable_blocks(text);
    if (HasFailure())
      return;
  }
}

// One agent message in a chat column, as the history shows it: with its chat context, the
// user's find query, laid out at the column's width and painted offscreen.
struct Message {
  static constexpr int kWidth = 420;

  Message() {
    assets::register_fonts();
    view = std::make_unique<MessageView>();
    view->set_palette(theme::palette(theme::Theme::Dark));
    view->set_options({.font_size = 14, .width_percent = 80});
    ChatContext chat;
    chat.id = "corpus";
    chat.run = [](const std::string&) {};
    chat.open = [](const std::string&) {};
    chat.quote = [](const std::string&) {};
    chat.look_up = [](const std::string&) {};
    view->set_chat(std::move(chat));
    view->set_search(std::make_shared<markdown::SearchQuery>("e"));
  }

  // Lays the text out, paints all of it and selects it whole by dragging across it.
  void show(std::string_view text) {
    view->set_text(text);
    const int height = view->heightForWidth(kWidth);
    ASSERT_GE(height, 0) << escaped(text);
    view->resize(kWidth, height);
    for (int y = 0; y < height; y += image.height()) {
      image.fill(Qt::black);
      view->render(&image, QPoint(), QRegion(0, y, kWidth, image.height()));
    }
    const std::vector<TextItem>& items = view->current_layout().texts();
    if (!items.empty()) {
      const QPoint from = (items.front().origin + QPointF(1, 1)).toPoint();
      const QPoint to = (items.back().origin + items.back().box.bottomRight()).toPoint();
      mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
      mouse(QEvent::MouseMove, to, Qt::LeftButton);
      mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
      view->selected_text();
      view->clear_selection();
    }
    // Buttons and the selection bar are placed on the next turn of the event loop.
    QApplication::processEvents();
  }

  void mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
    QMouseEvent event(type, point, view->mapToGlobal(point),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view.get(), &event);
  }

  std::vector<std::pair<std::uint64_t, std::string>> texts() const {
    return view->current_layout().block_texts();
  }

  std::unique_ptr<MessageView> view;
  QImage image{Message::kWidth, 256, QImage::Format_ARGB32_Premultiplied};
};

TEST(MarkdownCorpus, MutatedMessagesLayOutAndPaintInTheHistory) {
  Message message;
  for (const std::string& text : corpus().texts()) {
    // One view shows every text in turn, as a history row does when its message is replaced;
    // cleared first, it parses each text whole instead of as a growth of the one before.
    message.view->set_text("");
    message.show(text);
    if (HasFailure())
      return;
  }
}

// A streamed answer grows in its view, parsed and laid out again only from where it changed;
// when it is complete it shows what the same text shows when the chat is opened again.
TEST(MarkdownCorpus, StreamedAnswersEndAsTheirWholeText) {
  for (const std::vector<std::string>& stream : corpus().streams()) {
    Message streamed;
    for (const std::string& prefix : stream) {
      streamed.show(prefix);
      if (HasFailure())
        return;
    }
    Message whole;
    whole.show(stream.back());
    EXPECT_TRUE(streamed.view->nodes() == whole.view->nodes()) << escaped(stream.back());
    EXPECT_EQ(streamed.texts(), whole.texts()) << escaped(stream.back());
    EXPECT_EQ(streamed.view->heightForWidth(Message::kWidth),
              whole.view->heightForWidth(Message::kWidth))
        << escaped(stream.back());
    if (HasFailure())
      return;
  }
}

// The board's card of a chat whose last message is the text: its preview is at most the
// board's length in characters plus the ellipsis, its runs cover it in order, and the card
// paints it.
TEST(MarkdownCorpus, MutatedMessagesPreviewOnTheBoardCard) {
  assets::register_fonts();
  app::chat::board_ui::EntryCache cache;
  board::CardModel model{.id = 1, .title = "Agent", .model = "model", .placeholder = "No messages"};
  board::Card card(model, 0);
  card.restyle(theme::palette(theme::Theme::Light));
  card.resize(260, card.card_height());
  QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
  for (const std::string& text : corpus().texts()) {
    const markdown::preview::PreviewText& preview = cache.preview(1, text);
    EXPECT_LE(utf8::length(preview.text), app::chat::board_ui::kPreviewLimit + 1) << escaped(text);
    std::size_t end = 0;
    for (const markdown::Span& span : preview.spans) {
      EXPECT_EQ(span.range.start, end) << escaped(text);
      end = span.range.end;
    }
    EXPECT_EQ(end, preview.text.size()) << escaped(text);
    model.preview = preview.text;
    card.set_model(model);
    image.fill(Qt::white);
    card.render(&image);
    if (HasFailure())
      return;
  }
}

}  // namespace
}  // namespace quorvel::markdown_view
