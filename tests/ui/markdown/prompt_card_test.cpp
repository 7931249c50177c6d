/*
 * Checks how a prompt card folds long text, when it offers its toggle, and how a search opens it.
 * Card builds a shown PromptCard 480 px wide and reaches its parts by object names derived from
 * the id "c7". The tests compare the clip's height, which is what the user sees, with the full
 * height the inner view reports for the same width.
 */
#include "ui/markdown/prompt_card.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include "markdown/find.h"
#include "ui/assets/fonts.h"
#include "ui/markdown/buttons.h"
#include "ui/markdown/message_view.h"

namespace quorvel::markdown_view {
namespace {

struct Card {
  explicit Card(std::string_view text) {
    assets::register_fonts();
    card = std::make_unique<PromptCard>(QStringLiteral("c7"));
    card->set_palette(theme::palette(theme::Theme::Dark));
    card->set_font_size(14);
    card->set_text(text);
    card->resize(480, card->heightForWidth(480));
    card->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(card.get()));
  }
  QWidget* clip() const { return card->findChild<QWidget*>(QStringLiteral("c7-prompt")); }
  BarButton* toggle() const { return card->findChild<BarButton*>(QStringLiteral("c7-toggle")); }
  // No parent layout follows the card's new height, so the test resizes it by hand after each
  // click, then lets pending events settle the children's geometry.
  void click_toggle() {
    QTest::mouseClick(toggle(), Qt::LeftButton, {}, toggle()->rect().center());
    card->resize(480, card->heightForWidth(480));
    QApplication::processEvents();
  }
  std::unique_ptr<PromptCard> card;
};

TEST(PromptCard, FoldsALongPromptToThreeLinesUntilShown) {
  Card c("one\n\ntwo\n\nthree\n\nfour\n\nfive");
  ASSERT_NE(c.clip(), nullptr);
  ASSERT_NE(c.toggle(), nullptr);
  const int full = c.card->view().heightForWidth(480);
  EXPECT_GT(full, 72 + 1);
  EXPECT_EQ(c.clip()->height(), 72);  // 3 × 24
  EXPECT_TRUE(c.toggle()->isVisible());
  EXPECT_EQ(c.toggle()->label(), QStringLiteral("Show more"));
  c.click_toggle();
  EXPECT_EQ(c.clip()->height(), full);
  EXPECT_EQ(c.toggle()->label(), QStringLiteral("Show less"));
  c.click_toggle();
  EXPECT_EQ(c.clip()->height(), 72);
}

TEST(PromptCard, AShortPromptHasNoToggle) {
  Card c("A single line that fits.");
  EXPECT_FALSE(c.toggle()->isVisible());
  EXPECT_EQ(c.clip()->height(), c.card->view().heightForWidth(480));
  // An empty optional would not equal this, so the card must have measured the text and found that
  // it fits.
  EXPECT_EQ(c.card->state().overflows, std::optional<bool>(false));
}

TEST(PromptCard, ACodePromptFoldsWithItsFrameAndAFindOpensIt) {
  Card c("```\n1\n2\n3\n4\n5\n6\n```");
  // Three of the six code lines show, 66 px, plus 13 px more: 79 in all.
  EXPECT_EQ(c.clip()->height(), 13 + 3 * 22);
  // The match is on the fifth line, below the fold, so the card has to expand by itself; nothing
  // clicks the toggle.
  c.card->set_search(std::make_shared<markdown::SearchQuery>("5"));
  EXPECT_TRUE(c.card->state().expanded);
  EXPECT_EQ(c.clip()->height(), c.card->view().heightForWidth(480));
}

}  // namespace
}  // namespace quorvel::markdown_view
