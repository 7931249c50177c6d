/*
 * Bridges the field's clipboard interface to Qt's: reading gathers an image, then local file
 * paths, then plain text from a single clipboard state, and writing puts UTF-8 text there.
 */
#include "ui/text_field/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace quorvel::text_field {

ClipboardContents SystemClipboard::read() const {
  ClipboardContents out;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // Without clipboard data the result stays empty, with no entries and no text.
  if (!data)
    return out;
  if (data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull()) {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      out.entries.push_back({.kind = PasteEntry::Kind::Image, .png = png.toStdString()});
    }
  }
  if (data->hasUrls()) {
    PasteEntry files{.kind = PasteEntry::Kind::Paths};
    for (const QUrl& url : data->urls())
      if (url.isLocalFile())
        files.paths.push_back(url.toLocalFile().toStdString());
    // Web addresses were skipped above, so a list without a single local file adds no entry.
    if (!files.paths.empty())
      out.entries.push_back(std::move(files));
  }
  if (data->hasText())
    out.text = data->text().toStdString();
  return out;
}

void SystemClipboard::write_text(std::string_view text) {
  QGuiApplication::clipboard()->setText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace quorvel::text_field
