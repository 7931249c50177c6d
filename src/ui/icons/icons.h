#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include "icons/icon.h"

namespace quorvel::icons {

// The source of every "icons/…" asset path: the interface icons and the file-type icons, all
// compiled into the executable. Any thread (the resource is read-only).
class Icons final {
 public:
  // The document served at `path`, pointing into the executable (no copy); nothing for a path
  // that serves none.
  static std::optional<QByteArray> load(std::string_view path);
  // The listed interface icon paths that begin with `prefix`, in icon order.
  static std::vector<QString> list(std::string_view prefix);
};

// The document of an interface icon.
QByteArray document(Icon icon);
// Our product logo, an SVG document.
QByteArray logo_document();

// Draws an SVG document at `size` (logical pixels, at device pixel ratio `dpr`): in its own
// colours, or with every painted pixel in `tint`, keeping the drawing's coverage. Main thread.
QPixmap render(const QByteArray& svg, QSize size, std::optional<QColor> tint, qreal dpr = 1.0);

// An interface icon tinted in `color`. Cached. Main thread.
QPixmap pixmap(Icon icon, QSize size, const QColor& color, qreal dpr = 1.0);

// The four icons that stand for agent providers (`codex`, `claude`, `grok`, `antigravity`).
bool is_provider(Icon icon);
// A provider's mark: Codex's colour image, or the provider's monochrome icon in `color`.
QPixmap provider_mark(Icon provider, const QColor& color, int size, qreal dpr = 1.0);

}  // namespace quorvel::icons
