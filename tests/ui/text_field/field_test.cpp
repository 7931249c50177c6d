#include "ui/text_field/field_widget.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QVBoxLayout>

#include "spellcheck/dictionary.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/assets/fonts.h"
#include "ui/widgets/color.h"

namespace quorvel::text_field {
namespace {

// A window holding one field the size of the chat composer.
struct Window {
  // `bottom` puts the field at the window's bottom, where the composer sits.
  explicit Window(Modes modes, int width = 480, int height = 200, bool bottom = false) {
    assets::register_fonts();
    window = std::make_unique<QWidget>();
    window->resize(width, height);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(10, 10, 10, 10);
    auto* w = new FieldWidget(modes, window.get());
    if (bottom)
      layout->addStretch();
    w->set_palette(theme::palette(theme::Theme::Dark));
    w->set_font_size(16);
    layout->addWidget(w);
    if (!modes.editor && !bottom)
      layout->addStretch();
    window->setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, widgets::qcolor(theme::palette(theme::Theme::Dark).background));
    window->setPalette(pal);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field = window->findChild<FieldWidget*>(QStringLiteral("text-field"));
    field->setFocus();
    QApplication::processEvents();
  }
  TextField& model() { return field->field(); }
  QImage image() { return field->grab().toImage(); }

  std::unique_ptr<QWidget> window;
  FieldWidget* field = nullptr;
};

// Whether any pixel of the rectangle is close to the colour.
bool has_colour(const QImage& image, QRect box, QColor colour) {
  box = box.intersected(image.rect());
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
          std::abs(c.blue() - colour.blue()) < 12)
        return true;
    }
  return false;
}

const theme::Palette& dark() {
  static const theme::Palette p = theme::palette(theme::Theme::Dark);
  return p;
}

TEST(FieldWidget, TypingSelectionAndScreenshot) {
  Window w({.multiline = true});
  QTest::keyClicks(w.field, QStringLiteral("Hello wonderful world"));
  EXPECT_EQ(w.model().text(), "Hello wonderful world");
  QTest::keyClick(w.field, Qt::Key_Left, Qt::ControlModifier);
  QTest::keyClick(w.field, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(w.model().selection(), (Range{6, 16}));
  QApplication::processEvents();
  const QImage image = w.image();
  testing::save_screenshot(w.window.get(), "text_field_selection");
  // A row of one line: the field is one line high.
  EXPECT_EQ(w.field->height(), static_cast<int>(std::ceil(24 * 1 + 4)));
  const QRectF cursor = w.field->cursor_rect();
  EXPECT_TRUE(has_colour(image, QRect(static_cast<int>(cursor.left()) + 8, 6, 20, 10),
                         widgets::qcolor(dark().selection)));
  EXPECT_TRUE(has_colour(image, cursor.toRect(), widgets::qcolor(dark().accent)));

  // Accessibility: an editable text whose value is the text and whose name is the placeholder.
  w.model().set_placeholder("Message");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.field);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::EditableText);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Message"));
  EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("Hello wonderful world"));
  ASSERT_TRUE(a->textInterface());
  EXPECT_EQ(a->textInterface()->cursorPosition(), 6);
}

TEST(FieldWidget, HeightFollowsRowsUpToSix) {
  Window w({.multiline = true});
  const int one = w.field->height();
  w.model().replace(0, 0, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  QApplication::processEvents();
  w.field->repaint();
  QApplication::processEvents();
  // The height follows the row count one frame later.
  w.field->repaint();
  EXPECT_EQ(w.field->row_count(), 10u);
  EXPECT_EQ(w.field->height(), static_cast<int>(std::ceil(24 * 6 + 4)));
  EXPECT_GT(w.field->height(), one);
  // The cursor's row stays in view.
  EXPECT_EQ(w.field->scroll_y(), 24 * 10 - (w.field->height() - 4));
}

TEST(FieldWidget, WrapsAtSpacesAndMovesByVisualRow) {
  Window w({.multiline = true}, 240);
  // Every row but the first starts with a word: spaces stay at the end of the upper row. Letters
  // that the font draws as one glyph (fi, ffl) and emoji break nowhere else.
  for (const char* text : {"office affluent flow fine 😀😀 waffle shuffle final fjord",
                           "alpha beta gamma delta epsilon zeta eta theta iota kappa"}) {
    w.model().set_value(text);
    w.field->repaint();
    ASSERT_GT(w.field->row_count(), 1u);
    for (std::size_t r = 1; r < w.field->row_count(); ++r) {
      const std::size_t s = w.field->row_start(r);
      EXPECT_EQ(w.model().text()[s - 1], ' ') << text << ", row " << r;
      EXPECT_NE(w.model().text()[s], ' ') << text << ", row " << r;
    }
  }
  w.model().move_cursor(2, false);
  QTest::keyClick(w.field, Qt::Key_Down);
  EXPECT_GE(w.model().cursor(), w.field->row_start(1));
  QTest::keyClick(w.field, Qt::Key_Up);
  // Back in the first row, at the offset nearest the x it had in the second.
  EXPECT_LE(w.model().cursor(), 3u);
  EXPECT_GE(w.model().cursor(), 1u);
}

TEST(FieldWidget, PreeditIsUnderlinedThenCommitted) {
  Window w({.multiline = true});
  QTest::keyClicks(w.field, QStringLiteral("Say "));
  QInputMethodEvent preedit(QStringLiteral("nihao"),
                            {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 5, 1)});
  QApplication::sendEvent(w.field, &preedit);
  EXPECT_EQ(w.model().text(), "Say nihao");
  EXPECT_EQ(w.model().marked(), (Range{4, 9}));
  QApplication::processEvents();
  const QImage image = w.image();
  testing::save_screenshot(w.window.get(), "text_field_preedit");
  // The underline sits on the last pixel row of the line, under the composition only.
  const int bottom = 2 + 24 - 1;
  const QRectF caret = w.field->cursor_rect();
  EXPECT_TRUE(has_colour(image, QRect(static_cast<int>(caret.left()) - 20, bottom, 10, 1),
                         widgets::qcolor(dark().accent)));
  EXPECT_FALSE(has_colour(image, QRect(2, bottom, 10, 1), widgets::qcolor(dark().accent)));

  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QApplication::sendEvent(w.field, &commit);
  EXPECT_EQ(w.model().text(), "Say 你好");
  EXPECT_FALSE(w.model().marked());
  EXPECT_EQ(w.field->inputMethodQuery(Qt::ImCursorPosition).toInt(), 6);
}

TEST(FieldWidget, PointerPlacesExtendsDragsAndOpensLinks) {
  Window w({.multiline = true});
  std::vector<std::string> opened;
  w.field->set_url_opener([&](const std::string& url) { opened.push_back(url); });
  w.model().set_value("visit https://example.com/docs today");
  w.field->repaint();
  const auto point_at = [&](std::size_t offset) {
    w.model().move_cursor(offset, false);
    return w.field->cursor_rect().center().toPoint() + QPoint(1, 0);
  };
  const QPoint link = point_at(12);
  const QPoint start = point_at(2);
  QTest::mouseClick(w.field, Qt::LeftButton, {}, start);
  EXPECT_EQ(w.model().cursor(), 2u);
  QTest::mouseClick(w.field, Qt::LeftButton, Qt::ControlModifier, link);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/docs"});
  EXPECT_EQ(w.model().cursor(), 2u);
  QTest::mouseClick(w.field, Qt::LeftButton, Qt::ShiftModifier, link);
  EXPECT_EQ(w.model().selection(), (Range{2, 12}));
  // A click below the last row lands in the last row.
  QTest::mouseClick(w.field, Qt::LeftButton, {}, QPoint(1, w.field->height() - 1));
  EXPECT_EQ(w.model().cursor(), 0u);
}

TEST(FieldWidget, SpellUnderlinesMenuAndIgnore) {
  testing::TempHome home;
  ::setenv("ENCHANT_CONFIG_DIR", (home.home() / "enchant").c_str(), 1);
  Window w({.multiline = true, .spell_check = true}, 480, 300, true);
  auto checker = spellcheck::open_dictionary("en_US");
  ASSERT_TRUE(checker);
  w.model().set_checker(*checker);
  w.field->set_spell_delay(std::chrono::milliseconds(0));
  QTest::keyClicks(w.field, QStringLiteral("teh my_varible is fine"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model().misspelled().empty(); }, 5000));
  EXPECT_EQ(w.model().misspelled(), (std::vector<Range>{{0, 3}}));
  w.field->clearFocus();
  QApplication::processEvents();
  const QImage image = w.image();
  testing::save_screenshot(w.window.get(), "text_field_spelling");
  const int underline = 2 + 24 - 2;
  EXPECT_TRUE(has_colour(image, QRect(2, underline, 20, 1), widgets::qcolor(dark().danger)));
  w.model().move_cursor(14, false);
  const QRectF code_like = w.field->cursor_rect();
  EXPECT_FALSE(has_colour(image, QRect(40, underline, static_cast<int>(code_like.left()) - 40, 1),
                          widgets::qcolor(dark().danger)));

  // A click on the word opens the menu above it; "Ignore" takes the underline away.
  w.model().move_cursor(1, false);
  QTest::mouseClick(w.field, Qt::LeftButton, {}, w.field->cursor_rect().center().toPoint());
  QApplication::processEvents();
  auto* menu = w.window->findChild<QWidget*>(QStringLiteral("spell-menu"));
  ASSERT_TRUE(menu);
  EXPECT_TRUE(w.window->findChild<QWidget*>(QStringLiteral("spell-guess-0")));
  EXPECT_EQ(menu->width(), 220);
  EXPECT_LT(menu->mapTo(w.window.get(), QPoint(0, menu->height())).y(),
            w.field->mapTo(w.window.get(), QPoint(0, 2)).y());
  testing::save_screenshot(w.window.get(), "text_field_spell_menu");
  auto* ignore = w.window->findChild<QWidget*>(QStringLiteral("spell-ignore"));
  ASSERT_TRUE(ignore);
  QTest::mouseClick(ignore, Qt::LeftButton);
  EXPECT_TRUE(w.model().misspelled().empty());
  EXPECT_FALSE(w.model().spell_menu());
}

TEST(FieldWidget, EditorGutterLineNumbersAndWheel) {
  Window w({.editor = true}, 480, 160);
  std::string text;
  for (int i = 1; i <= 40; ++i)
    text += "line " + std::to_string(i) + (i % 3 ? "\tindented\n" : "\n");
  w.model().set_value(text);
  w.model().move_cursor(0, false);
  w.field->repaint();
  const QFontMetricsF metrics([] {
    QFont f(assets::mono_family());
    f.setPixelSize(16);
    return f;
  }());
  EXPECT_FLOAT_EQ(w.field->inset(),
                  static_cast<float>(metrics.horizontalAdvance(QLatin1Char('0')) * 3 + 28));
  EXPECT_EQ(w.field->line_height(), 23.0f);
  const QImage image = w.image();
  testing::save_screenshot(w.window.get(), "text_field_line_numbers");
  // The numbers are drawn in the gutter, right-aligned 16 px before the text.
  const int gutter_right = static_cast<int>(w.field->inset()) - 16;
  EXPECT_TRUE(has_colour(image, QRect(gutter_right - 12, 6, 12, 23), widgets::qcolor(dark().text)));
  // The wheel scrolls and typing nothing keeps it there.
  QWheelEvent wheel(QPointF(50, 50), w.field->mapToGlobal(QPointF(50, 50)), QPoint(0, -92),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w.field, &wheel);
  w.field->repaint();
  EXPECT_EQ(w.field->scroll_y(), 92.0f);
  // Only visible lines were shaped.
  EXPECT_LT(w.field->shaped_lines(), 12u);
}

// Lines told to be one row without shaping, lines that wrap, tabs and text that is not ASCII
// all stack as shaping them would: the end of each line sits one row above the next line's start.
TEST(FieldWidget, WrappedRowsCountedWithoutShapingAgreeWithShaping) {
  Window w({.multiline = true}, 300, 400);
  std::string text;
  for (std::size_t n = 2; n <= 40; n += 2)
    text += std::string(n, 'W') + "\n" + std::string(3 * n, 'i') + "\n";
  text += "tab\tbetween\twords\tthat\tgo\ton\tand\ton\tand\ton\n";
  text += "naïve café ünïcödé words that wrap past the edge of the field\nend";
  w.model().set_value(text);
  w.field->repaint();
  const auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    const std::string& t = w.model().text();
    std::vector<std::size_t> starts{0};
    for (std::size_t at = t.find('\n'); at != std::string::npos; at = t.find('\n', at + 1))
      starts.push_back(at + 1);
    const auto top = [&](std::size_t offset) {
      w.model().move_cursor(offset, false);
      return w.field->cursor_rect().top();
    };
    bool some_wrap = false;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      const double last = top(starts[i + 1] - 1);
      some_wrap = some_wrap || last > top(starts[i]);
      EXPECT_DOUBLE_EQ(top(starts[i + 1]), last + w.field->line_height()) << "line " << i;
    }
    EXPECT_TRUE(some_wrap);
    EXPECT_DOUBLE_EQ(top(t.size()) + w.field->line_height(),
                     w.field->line_height() * static_cast<double>(w.field->row_count()) + 2 -
                         w.field->scroll_y());
  };
  check("set");
  // Edits between layouts: a short line typed past the edge, a line split and one joined.
  w.model().move_cursor(2, false);
  for (int i = 0; i < 30; ++i)
    w.model().type_text("W");
  w.field->repaint();
  check("typing");
  w.model().move_cursor(text.find("iiii"), false);
  QTest::keyClick(w.field, Qt::Key_Return, Qt::ShiftModifier);
  w.field->repaint();
  check("a line split");
  w.model().move_cursor(w.model().text().find("\nend"), false);
  QTest::keyClick(w.field, Qt::Key_Delete);
  QTest::keyClick(w.field, Qt::Key_X);
  w.field->repaint();
  check("a line joined");
}

// Scrolling through a long document keeps only the lines near the view shaped.
TEST(FieldWidget, ShapedLinesStayNearTheView) {
  Window w({.editor = true}, 480, 160);
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "line " + std::to_string(i) + "\n";
  w.model().set_value(text);
  for (std::size_t at = 0; at < text.size(); at += text.size() / 40) {
    w.model().move_cursor(at, false);
    w.field->repaint();
  }
  EXPECT_LE(w.field->shaped_lines(), 2048u + 600u);
  EXPECT_GT(w.field->shaped_lines(), 0u);
}

// Highlights computed in the background colour lines that were painted before they arrived.
TEST(FieldWidget, HighlightsArrivingLaterRecolourPaintedLines) {
  Window w({.editor = true}, 480, 160);
  w.model().set_value("keyword rest\nsecond");
  w.field->repaint();
  const QColor red(230, 20, 20);
  const QRect first_line(static_cast<int>(w.field->inset()), 6, 100, 23);
  EXPECT_FALSE(has_colour(w.image(), first_line, red));
  std::vector<Highlights::Line> lines{
      {"keyword rest", {StyleSpan{.start = 0, .end = 7, .color = theme::rgb(0xe61414)}}},
      {"second", {}}};
  w.model().set_highlights(std::make_shared<const Highlights>(std::move(lines)));
  QApplication::processEvents();
  EXPECT_TRUE(has_colour(w.image(), first_line, red));
}

// One word of 200,000 characters in the composer. A key press shapes about what a few rows hold,
// wherever in the word it falls, and the word still wraps into rows of one length; caret
// movement, clicks, the selection and the accessible text hold all along it.
TEST(FieldWidget, LongWordShapesOnlyNearTheEdit) {
  Window w({.multiline = true}, 480, 300, true);
  const std::size_t n = 200'000;
  w.model().set_value(std::string(n, 'x'));
  w.model().move_cursor(0, false);
  w.field->repaint();
  // Six rows high from the next frame on.
  QApplication::processEvents();
  ASSERT_EQ(w.field->height(), 24 * 6 + 4);
  const std::size_t rows = w.field->row_count();
  ASSERT_GT(rows, 1000u);
  const std::size_t per_row = w.field->row_start(1);
  for (std::size_t r = 1; r + 1 < rows; ++r)
    ASSERT_EQ(w.field->row_start(r + 1) - w.field->row_start(r), per_row) << "row " << r;

  for (const std::size_t at : {n, n / 2}) {
    w.model().move_cursor(at, false);
    w.field->repaint();
    const std::size_t before = w.field->shaped_units();
    QTest::keyClick(w.field, Qt::Key_Y);
    w.field->repaint();
    EXPECT_LT(w.field->shaped_units() - before, n / 8) << "typing at " << at;
  }
  ASSERT_EQ(w.model().text().size(), n + 2);

  // Down walks from row to row in one column, and a click on each row finds that column.
  constexpr std::size_t kRows = 300;
  const std::size_t column = 7;
  w.model().move_cursor(column, false);
  for (std::size_t r = 1; r <= kRows; ++r) {
    QTest::keyClick(w.field, Qt::Key_Down);
    ASSERT_EQ(w.model().cursor(), w.field->row_start(r) + column) << "row " << r;
  }
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w.field);
  ASSERT_TRUE(a && a->textInterface());
  for (std::size_t r = 0; r <= kRows; ++r) {
    const std::size_t target = w.field->row_start(r) + column;
    w.model().move_cursor(target, false);
    w.field->repaint();
    const QPoint point = w.field->cursor_rect().center().toPoint() + QPoint(1, 0);
    w.model().move_cursor(w.field->row_start(r), false);
    QTest::mouseClick(w.field, Qt::LeftButton, {}, point);
    ASSERT_EQ(w.model().cursor(), target) << "row " << r;
    ASSERT_EQ(a->textInterface()->offsetAtPoint(w.field->mapToGlobal(point)),
              static_cast<int>(target));
  }
  EXPECT_EQ(a->textInterface()->characterCount(), static_cast<int>(n + 2));
  EXPECT_EQ(a->textInterface()->text(100, 5000), QString(4900, QLatin1Char('x')));

  // Edits across the middle of the word: rows stay within the width, and a new width wraps
  // the word afresh into rows of one length.
  const std::size_t middle = w.field->row_start(rows / 2);
  w.model().move_cursor(middle, false);
  w.model().move_cursor(middle + 9000, true);
  QTest::keyClick(w.field, Qt::Key_Delete);
  for (int i = 0; i < 50; ++i)
    QTest::keyClick(w.field, Qt::Key_X);
  w.model().move_cursor(middle - 3000, false);
  QTest::keyClick(w.field, Qt::Key_Backspace);
  w.field->repaint();
  const auto row_lengths = [&] {
    std::vector<std::size_t> lengths;
    for (std::size_t r = 0; r + 1 < w.field->row_count(); ++r)
      lengths.push_back(w.field->row_start(r + 1) - w.field->row_start(r));
    return lengths;
  };
  ASSERT_EQ(w.model().text().size(), n + 2 - 9000 + 50 - 1);
  for (const std::size_t length : row_lengths())
    ASSERT_LE(length, per_row);
  w.window->resize(400, 300);
  w.field->repaint();
  w.window->resize(480, 300);
  w.field->repaint();
  for (const std::size_t length : row_lengths())
    ASSERT_EQ(length, per_row);

  // A selection from the start paints every row above the cursor's, wherever the view is.
  const QColor selection = widgets::qcolor(dark().selection);
  w.model().move_cursor(0, false);
  w.field->repaint();
  for (std::size_t r = 10; r <= kRows; r += 10) {
    w.model().move_cursor(0, false);
    w.model().move_cursor(w.field->row_start(r) + column, true);
    w.field->repaint();
    const QImage image = w.image();
    const int bottom = static_cast<int>(w.field->cursor_rect().top());
    for (int top = bottom - 5 * 24; top < bottom; top += 24) {
      EXPECT_TRUE(has_colour(image, QRect(4, top + 4, 8, 16), selection)) << "row " << r;
      EXPECT_TRUE(has_colour(image, QRect(440, top + 4, 8, 16), selection)) << "row " << r;
    }
  }
}

TEST(FieldWidget, SingleLineKeysAndSize) {
  Window w(Modes{});
  std::vector<FieldEvent::Kind> events;
  auto sub = w.model().subscribe([&](const FieldEvent& e) { events.push_back(e.kind); });
  EXPECT_EQ(w.field->height(), 40);
  QTest::keyClicks(w.field, QStringLiteral("rename me"));
  QTest::keyClick(w.field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.model().selection(), (Range{0, 9}));
  QTest::keyClick(w.field, Qt::Key_Return);
  QTest::keyClick(w.field, Qt::Key_Escape);
  EXPECT_EQ(events.back(), FieldEvent::Kind::Cancel);
  EXPECT_NE(std::find(events.begin(), events.end(), FieldEvent::Kind::Submit), events.end());
  // A long text scrolls so the cursor stays 2 px inside the right edge.
  w.model().set_value(std::string(200, 'x'));
  w.field->repaint();
  EXPECT_GT(w.field->scroll_x(), 0.0f);
  EXPECT_NEAR(w.field->cursor_rect().left(), w.field->text_area().right() - 2, 1.0);
  Window compact(Modes{.compact = true});
  EXPECT_EQ(compact.field->height(), 30);
}

}  // namespace
}  // namespace quorvel::text_field
