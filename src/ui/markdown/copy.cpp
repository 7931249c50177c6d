/*
 * Puts text on the clipboard, then publishes the id of the button that asked, until a timer or a
 * newer copy replaces it.
 */
#include "ui/markdown/copy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace quorvel::markdown_view {

Copied& Copied::instance() {
  static Copied* copied = new Copied;  // lives as long as the application's event loop
  return *copied;
}

void Copied::show(const QString& id) {
  id_ = id;
  emit changed();
  QTimer::singleShot(duration_, this, [this, id] {
    if (id_ && *id_ == id)
      clear();
  });
}

void Copied::clear() {
  if (!id_)
    return;
  // Reset before the signal, so slots that query the id already see it gone.
  id_.reset();
  emit changed();
}

void copy(std::string_view text, const QString& id) {
  QGuiApplication::clipboard()->setText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  Copied::instance().show(id);
}

}  // namespace quorvel::markdown_view
