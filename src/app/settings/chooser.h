#pragma once

#include <QWidget>

#include "app/settings/settings.h"
#include "theme/palette.h"

namespace quorvel::app {
class Host;
}

namespace quorvel::app::settings {

class Text;
class ChooserButton;
class ChooserMenu;

// A chooser of a skill's agent or a provider's new-chat defaults: its caption, the button with
// the current value and, while open, the menu under it with "Default" and the choices. Main
// thread only.
class ChooserView final : public QWidget {
  Q_OBJECT
 public:
  ChooserView(Host& host, Settings& settings, Chooser chooser, QWidget* parent);
  ~ChooserView() override;

  // `overlay` holds the open menu, above the section's other rows.
  void sync(const theme::Palette& palette, QWidget* overlay);

 private:
  Host& host_;
  Settings& settings_;
  Chooser chooser_;
  Text* caption_;
  ChooserButton* button_;
  ChooserMenu* menu_ = nullptr;
};

// The element id word of a kind ("agent", "model", "reasoning", "permission").
QString kind_word(Chooser::Kind kind);

}  // namespace quorvel::app::settings
