#pragma once

#include <QWidget>

#include "theme/palette.h"

namespace quorvel::app {
class Host;
}

namespace quorvel::app::settings {

class BackButton;

// The frame of the settings page ("settings-page"): its navigation column
// ("settings-navigation") with the way back, "Back to workspace" ("back-workspace"). The sections
// come with the settings pages. Main thread only.
class SettingsPage final : public QWidget {
  Q_OBJECT
 public:
  SettingsPage(Host& host, QWidget* parent);

  void sync(const theme::Palette& palette);

 private:
  Host& host_;
  QWidget* navigation_;
  BackButton* back_;
};

}  // namespace quorvel::app::settings
