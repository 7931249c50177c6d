#include "ui/desktop/opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace quorvel::desktop {

namespace {

std::shared_ptr<Opener>& current() {
  static std::shared_ptr<Opener> opener = std::make_shared<SystemOpener>();
  return opener;
}

}  // namespace

void SystemOpener::open_url(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

Opener& opener() {
  return *current();
}

void set_opener(std::shared_ptr<Opener> opener) {
  current() = opener ? std::move(opener) : std::make_shared<SystemOpener>();
}

}  // namespace quorvel::desktop
