#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QWidget>

#include "app/host.h"
#include "theme/palette.h"

class QHBoxLayout;
class QLabel;

namespace quorvel::widgets {
class IconButton;
class LabelButton;
}  // namespace quorvel::widgets

namespace quorvel::agent {
struct SavedChat;
}
namespace quorvel::profile {
struct Profile;
}
namespace quorvel::project {
struct GitState;
}
namespace quorvel::layout {
struct Tab;
}
namespace quorvel::app::meeting {
struct Meeting;
}
namespace quorvel::app::workbench {
struct Inspector;
}

namespace quorvel::app {

struct Frame;

// What the top bar reads of the window.
class TopBarHost : public Host {
 public:
  virtual bool sidebar_shown() const = 0;
  virtual bool search_open() const = 0;
  virtual std::optional<Panel> inspector_view() const = 0;
  // The Tasks button is offered: no workspace page is open and an orchestrator is active.
  virtual bool tasks_offered() const = 0;
  // What the main column shows: a workspace page, the meeting notes or the active tab.
  virtual std::string title() const = 0;
};

// What the tab strip reads of the window.
class TabStripHost : public Host {
 public:
  virtual const layout::Tab* active_tab() const = 0;
  // The record of a live or retired chat.
  virtual const agent::SavedChat* record(std::uint64_t chat) const = 0;
  // The meeting of the meetings workspace, when that is the active one.
  virtual const meeting::Meeting* meeting() const = 0;
  // The meeting page fills the main column.
  virtual bool meeting_shown() const = 0;
  virtual const workbench::Inspector& inspector() const = 0;
  // The clock, in Unix milliseconds.
  virtual std::int64_t now_ms() const = 0;
};

// What the footer reads of the window.
class FooterHost : public Host {
 public:
  virtual const layout::Tab* active_tab() const = 0;
  // The Board or the Archive fills the main column.
  virtual bool page_open() const = 0;
  virtual std::uint64_t workspace() const = 0;
  // The user's profile and its photo, once loaded.
  virtual const quorvel::profile::Profile& profile() const = 0;
  virtual const std::optional<QImage>& avatar() const = 0;
  // The workspace's project folder and the inspector's Git state of it.
  virtual std::optional<std::filesystem::path> project() const = 0;
  virtual const project::GitState& git() const = 0;
  // The version of a downloaded, staged update.
  virtual std::optional<std::string> staged_update() const = 0;
  // How many chats of the workspace are offline.
  virtual std::size_t offline_chats() const = 0;
  // Why the profile photo could not be shown, else why the wallpaper could not.
  virtual std::optional<std::string> image_error() const = 0;
  // A tooltip of coloured parts, built as it shows.
  virtual void colored_tooltip(
      QWidget* anchor, std::function<std::vector<std::pair<QString, theme::Color>>()> lines) = 0;
};

// The project button's label: the folder's last component, decoded leniently, or "Open project".
QString project_name(const std::optional<std::filesystem::path>& project);

class FooterButton;

// The footer bar: who the user is, the project and its branch, the switch between the active
// agent tab's chat, its agent's own terminal and the workspace's Board, and the notices of a
// staged update, offline chats and a picture that failed to load. Main thread only.
class Footer final {
 public:
  Footer(FooterHost& host, Frame& frame);
  void sync(const theme::Palette& palette);

 private:
  FooterHost& host_;
  FooterButton* profile_;
  widgets::LabelButton* settings_;
  FooterButton* project_;
  FooterButton* git_;
  QWidget* modes_;
  widgets::LabelButton* chat_;
  widgets::LabelButton* terminal_;
  widgets::LabelButton* board_;
  FooterButton* update_;
  FooterButton* offline_;
  widgets::IconButton* error_;
  std::optional<std::string> error_text_;
};

// The buttons and title of the top bar: the sidebar and search buttons of its left part, the
// chat toolbar's title and the inspector's view buttons. Main thread only.
class TopBar final {
 public:
  TopBar(TopBarHost& host, Frame& frame);
  void sync(const theme::Palette& palette);

 private:
  TopBarHost& host_;
  Frame& frame_;
  widgets::IconButton* sidebar_;
  widgets::IconButton* search_;
  QWidget* left_border_;
  widgets::IconButton* tasks_;
  widgets::IconButton* files_;
  widgets::IconButton* changes_;
};

class StripTab;

// The tab strip at the top of the main column ("file-tabs"): the chat tab, the meeting tab and
// one tab per open document, then the count of open documents. Main thread only.
class TabStrip final : public QWidget {
  Q_OBJECT
 public:
  TabStrip(TabStripHost& host, QWidget* region);
  void sync(const theme::Palette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TabStripHost& host_;
  QHBoxLayout* row_;
  StripTab* chat_;
  StripTab* meeting_;
  std::vector<StripTab*> files_;
  QLabel* count_;
  theme::Palette palette_;
};

}  // namespace quorvel::app
