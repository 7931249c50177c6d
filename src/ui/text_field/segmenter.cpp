/*
 * Finds grapheme and word boundaries in UTF-8 text with QTextBoundaryFinder, which counts in
 * UTF-16 units. Byte offsets are therefore turned into units on the way in and back into bytes on
 * the way out. Each grapheme step converts the whole text it is given, so its cost grows with that
 * text.
 */
#include "ui/text_field/segmenter.h"

#include <QString>
#include <QTextBoundaryFinder>

#include "base/utf8.h"

namespace quorvel::text_field {

int utf16_index(std::string_view text, std::size_t byte) {
  int units = 0;
  // A byte inside a character counts that character whole; in "a😀b", bytes 2 to 5 all give 3.
  for (std::size_t at = 0; at < byte && at < text.size();)
    units += utf8::next(text, at) > 0xffff ? 2 : 1;
  return units;
}

std::size_t byte_offset(std::string_view text, int index) {
  int units = 0;
  std::size_t at = 0;
  // An index between two surrogates lands after the character, never inside its bytes.
  while (at < text.size() && units < index)
    units += utf8::next(text, at) > 0xffff ? 2 : 1;
  return at;
}

std::size_t QtSegmenter::previous_grapheme(std::string_view text, std::size_t at) const {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  finder.setPosition(utf16_index(text, at));
  const qsizetype p = finder.toPreviousBoundary();
  // The finder gives -1 when no boundary is left, which here means the text's start.
  return p < 0 ? 0 : byte_offset(text, static_cast<int>(p));
}

std::size_t QtSegmenter::next_grapheme(std::string_view text, std::size_t at) const {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  finder.setPosition(utf16_index(text, at));
  const qsizetype p = finder.toNextBoundary();
  return p < 0 ? text.size() : byte_offset(text, static_cast<int>(p));
}

std::vector<Range> QtSegmenter::words(std::string_view text) const {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, s);
  std::vector<Range> out;
  // Walk the boundaries and the bytes together, so a long line is converted once.
  qsizetype previous = 0;
  std::size_t previous_byte = 0;
  std::size_t byte = 0;
  qsizetype unit = 0;
  for (qsizetype b = finder.toNextBoundary(); b >= 0; b = finder.toNextBoundary()) {
    bool letter = false;
    while (unit < b) {
      const char32_t c = utf8::next(text, byte);
      unit += c > 0xffff ? 2 : 1;
      letter = letter || QChar::isLetterOrNumber(c);
    }
    // Runs without a letter or digit are dropped: "hi, yo" gives 0..2 and 4..6.
    if (letter && b > previous)
      out.push_back({previous_byte, byte});
    previous = b;
    previous_byte = byte;
  }
  return out;
}

}  // namespace quorvel::text_field
