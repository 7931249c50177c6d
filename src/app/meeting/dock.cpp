#include "app/meeting/dock.h"

#include "app/host.h"
#include "app/meeting/meeting.h"

namespace quorvel::app::meeting {

Dock::Dock(Host& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("meeting-dock"));
}

Dock::~Dock() = default;

void Dock::sync(const DockView&) {}

}  // namespace quorvel::app::meeting
