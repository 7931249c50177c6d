#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/settings/section.h"
#include "app/settings/sections.h"
#include "theme/palette.h"

class QScrollArea;
class QStackedWidget;

namespace quorvel::app {
class Host;
}

namespace quorvel::app::settings {

class BackButton;
class NavEntry;
class Settings;
class Text;

// The settings page: its navigation column ("settings-navigation") with the way back
// ("back-workspace") and one entry per section (its id is the section's title), and the content
// of the shown section ("settings-content-<section>", each with its own scroll position) under
// its title and description, with the window's notice at its foot. Main thread only.
class SettingsPage final : public QWidget {
  Q_OBJECT
 public:
  SettingsPage(Host& host, Settings& settings, QWidget* parent);

  void sync(const theme::Palette& palette);

  // The content area of a section, once it was shown.
  QScrollArea* content(Section section) const;

 private:
  struct Content {
    QScrollArea* area = nullptr;
    Text* title = nullptr;
    Text* description = nullptr;
    SectionBody* body = nullptr;
    Text* notice = nullptr;
    bool styled = false;
  };
  Content& content_for(Section section);

  PageContext context_;
  QWidget* navigation_;
  BackButton* back_;
  Text* heading_;
  std::vector<QWidget*> dividers_;
  std::array<NavEntry*, kSections.size()> entries_{};
  QStackedWidget* stack_;
  std::array<Content, kSections.size()> contents_{};
  std::optional<theme::Palette> styled_palette_;
  int styled_size_ = 0;
};

}  // namespace quorvel::app::settings
