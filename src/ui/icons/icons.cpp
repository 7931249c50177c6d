/*
 * Turns SVG documents compiled into the executable into pixmaps. A path is first checked against
 * the known icon names, then read from the Qt resources; the bytes go through render, which draws
 * and optionally tints them. The pixmap functions put QPixmapCache in front of that, with keys
 * naming what changes the picture.
 */
#include "ui/icons/icons.h"

#include <QPainter>
#include <QPixmapCache>
#include <QResource>
#include <QSvgRenderer>

#include "file_icons/file_icons.h"

namespace quorvel::icons {

namespace {

// Resource paths are the asset paths with the resource root in front.
std::optional<QByteArray> resource(const QString& path) {
  QResource file(QStringLiteral(":/") + path);
  // Compressed data has to be unpacked into a buffer of its own; only uncompressed data can be
  // used in place.
  if (!file.isValid() || file.compressionAlgorithm() != QResource::NoCompression) {
    if (!file.isValid())
      return std::nullopt;
    return file.uncompressedData();
  }
  // Wraps the bytes without copying, which holds because resource data in the executable stays
  // put.
  return QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()),
                                 static_cast<qsizetype>(file.size()));
}

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<QByteArray> Icons::load(std::string_view path) {
  if (find(path))
    return resource(qt_text(path));
  if (file_icons::name_of_path(path))
    return resource(qt_text(path));
  return std::nullopt;
}

std::vector<QString> Icons::list(std::string_view prefix) {
  std::vector<QString> out;
  for (std::string_view path : listed_paths(prefix))
    out.push_back(qt_text(path));
  return out;
}

QByteArray document(Icon icon) {
  // A missing document becomes an empty one, which renders as a fully transparent picture.
  return Icons::load(path(icon)).value_or(QByteArray());
}

QByteArray logo_document() {
  return resource(QStringLiteral("marks/logo.svg")).value_or(QByteArray());
}

QPixmap render(const QByteArray& svg, QSize size, std::optional<QColor> tint, qreal dpr) {
  // Physical pixels: 18 by 18 at a ratio of 1.5 gives 27 by 27.
  QSize pixels = (QSizeF(size) * dpr).toSize();
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(svg);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    if (tint) {
      // SourceIn replaces the colour but multiplies by the alpha already there, so antialiased
      // edges stay soft.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(image.rect(), *tint);
    }
  }
  // Set only after drawing, because the painter above works in physical pixels and a ratio would
  // scale it again.
  image.setDevicePixelRatio(dpr);
  return QPixmap::fromImage(std::move(image));
}

QPixmap pixmap(Icon icon, QSize size, const QColor& color, qreal dpr) {
  // The colour goes in as hex with its alpha, so two opacities of one colour get separate entries.
  QString key = QStringLiteral("icon:%1:%2x%3:%4:%5")
                    .arg(static_cast<int>(icon))
                    .arg(size.width())
                    .arg(size.height())
                    .arg(color.rgba(), 0, 16)
                    .arg(dpr);
  QPixmap out;
  if (QPixmapCache::find(key, &out))
    return out;
  out = render(document(icon), size, color, dpr);
  QPixmapCache::insert(key, out);
  return out;
}

bool is_provider(Icon icon) {
  return icon == Icon::codex || icon == Icon::claude || icon == Icon::grok ||
         icon == Icon::antigravity;
}

QPixmap provider_mark(Icon provider, const QColor& color, int size, qreal dpr) {
  if (provider == Icon::codex) {
    // The key has no colour because this mark ignores the `color` argument.
    QString key = QStringLiteral("mark:codex:%1:%2").arg(size).arg(dpr);
    QPixmap out;
    if (QPixmapCache::find(key, &out))
      return out;
    out = render(resource(QStringLiteral("marks/codex-color.svg")).value_or(QByteArray()),
                 QSize(size, size), std::nullopt, dpr);
    QPixmapCache::insert(key, out);
    return out;
  }
  return pixmap(provider, QSize(size, size), color, dpr);
}

}  // namespace quorvel::icons
