#pragma once

#include <memory>

namespace quorvel::app {

class Host;
class Quorvel;
class TabStripHost;
class FooterHost;
class TopBarHost;
namespace workspaces {
class PaneHost;
class SidebarHost;
class WorkspaceDialogHost;
}  // namespace workspaces

// The root view's answers to the regions' hosts. Main thread only.
// What every region asks of the window, for widgets that need no more.
std::unique_ptr<Host> root_host(Quorvel& root);
std::unique_ptr<TopBarHost> top_bar_host(Quorvel& root);
std::unique_ptr<TabStripHost> tab_strip_host(Quorvel& root);
std::unique_ptr<FooterHost> footer_host(Quorvel& root);
std::unique_ptr<workspaces::SidebarHost> sidebar_host(Quorvel& root);
std::unique_ptr<workspaces::PaneHost> pane_host(Quorvel& root);
std::unique_ptr<workspaces::WorkspaceDialogHost> workspace_dialog_host(Quorvel& root);

}  // namespace quorvel::app
