#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "app/sidebars/handle.h"
#include "theme/palette.h"

namespace quorvel::app::settings {
class SettingsPage;
}

namespace quorvel::app::chat {
class BoardView;
}

namespace quorvel::app::meeting {
class MeetingsBoard;
}

namespace quorvel::app::workspaces {
class PaneTree;
class Sidebar;
}  // namespace quorvel::app::workspaces

namespace quorvel::app::meeting {
class SidebarSection;
}

namespace quorvel::app {

class TabStrip;
class TopBar;
class Footer;
class FooterHost;

// The wallpaper behind everything, scaled to cover the window.
class BackdropView final : public QWidget {
 public:
  explicit BackdropView(QWidget* parent);
  void set_image(const std::optional<QImage>& image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QImage> image_;
  QPixmap scaled_;  // the picture at the view's size
};

// The persistent widgets of the window's regions. The render pass shows, hides, sizes and
// fills them from the root view's state; a region whose own content comes later is an empty
// container of the right size with its element id.
struct Frame {
  BackdropView* backdrop = nullptr;
  QWidget* body = nullptr;
  QWidget* onboarding = nullptr;
  QWidget* workspace_ui = nullptr;

  QWidget* top_bar = nullptr;
  QWidget* top_divider = nullptr;
  QWidget* top_left = nullptr;
  QWidget* traffic_lights = nullptr;  // the spacer that leaves room for the window buttons
  QWidget* brand = nullptr;
  QLabel* logo = nullptr;
  QLabel* product_name = nullptr;
  QWidget* chat_toolbar = nullptr;
  QLabel* toolbar_title = nullptr;
  QLabel* pill = nullptr;

  QWidget* main_row = nullptr;
  QWidget* settings_page = nullptr;
  settings::SettingsPage* settings_view = nullptr;
  QWidget* left_sidebar = nullptr;
  QWidget* sidebar_divider = nullptr;
  sidebars::ResizeHandle* sidebar_handle = nullptr;
  QWidget* main_column = nullptr;
  QWidget* tab_strip = nullptr;
  QWidget* content = nullptr;
  QWidget* workspace_page = nullptr;
  chat::BoardView* board = nullptr;
  meeting::MeetingsBoard* meetings_board = nullptr;
  QWidget* meeting_view = nullptr;
  QWidget* document_view = nullptr;
  QWidget* pane_tree = nullptr;
  QWidget* dock = nullptr;
  QWidget* inspector_divider = nullptr;
  QWidget* inspector = nullptr;
  sidebars::ResizeHandle* inspector_handle = nullptr;

  QWidget* footer = nullptr;
  QLabel* notice = nullptr;

  std::array<QWidget*, 4> layers{};

  // The regions' own contents.
  std::unique_ptr<TopBar> top;
  std::unique_ptr<FooterHost> footer_host;
  std::unique_ptr<Footer> footer_bar;
  TabStrip* strip = nullptr;
  workspaces::Sidebar* sidebar_view = nullptr;
  meeting::SidebarSection* meetings_section = nullptr;
  workspaces::PaneTree* panes = nullptr;

  // What the glass surfaces were last painted with, so that an unchanged frame repaints none.
  struct Surfaces {
    theme::Palette palette;
    qint64 full = 0;
    qint64 glass = 0;
    bool shown = false;
    bool active = false;
    bool operator==(const Surfaces&) const = default;
  };
  std::optional<Surfaces> surfaces;
  std::optional<theme::Palette> palette;
  int font_size = 0;
};

inline constexpr int kTopBarHeight = 40;
inline constexpr int kTabStripHeight = 34;
inline constexpr int kDockHeight = 180;
inline constexpr int kFooterHeight = 32;
inline constexpr int kTrafficLightSpacer = 72;
inline constexpr int kLogoSize = 30;

}  // namespace quorvel::app
