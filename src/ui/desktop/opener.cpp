/*
 * Hands addresses to the desktop and finds which opener a widget should use. provide() hangs a
 * holder on a window as a child object, and opener_for() climbs from a widget through its parents
 * to the nearest holder, or falls back to one shared SystemOpener. show_items() calls the file
 * manager over D-Bus and runs its fallback if that fails.
 */
#include "ui/desktop/opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace quorvel::desktop {

namespace {

// Keeps a window's opener; it goes with the window.
class Provided final : public QObject {
 public:
  Provided(QWidget* window, std::shared_ptr<Opener> opener)
      : QObject(window), opener_(std::move(opener)) {}
  Opener& opener() const { return *opener_; }

 private:
  std::shared_ptr<Opener> opener_;
};

Provided* provided_to(const QWidget* widget) {
  // Direct children only. Provided has no Q_OBJECT, so qobject_cast would not work here.
  for (QObject* child : widget->children())
    if (auto* found = dynamic_cast<Provided*>(child))
      return found;
  return nullptr;
}

}  // namespace

void SystemOpener::open_url(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void SystemOpener::reveal(const std::string& url, const std::string& folder) {
  // The folder is copied, as the fallback may run after reveal() has returned.
  show_items(url, [folder] { QDesktopServices::openUrl(QUrl(QString::fromStdString(folder))); });
}

void show_items(const std::string& url, std::function<void()> otherwise) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    otherwise();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup id, which is left empty.
  call << QStringList{QString::fromStdString(url)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [otherwise = std::move(otherwise)](QDBusPendingCallWatcher* done) {
                     if (done->isError())
                       otherwise();
                     // Deleted later, not at once, because the watcher is still emitting this
                     // signal. It has no parent, so nothing else frees it.
                     done->deleteLater();
                   });
}

void provide(QWidget* window, std::shared_ptr<Opener> opener) {
  // Removing the old holder first leaves at most one per window.
  delete provided_to(window);
  if (opener)
    new Provided(window, std::move(opener));
}

// The reference is good only as long as the opener lives, so look it up for each use instead of
// keeping it across a provide().
Opener& opener_for(const QWidget* widget) {
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget())
    if (const Provided* found = provided_to(at))
      return found->opener();
  // Never destroyed: it holds nothing, and a widget may still ask for it while the process exits.
  static auto& system = *new SystemOpener;
  return system;
}

}  // namespace quorvel::desktop
