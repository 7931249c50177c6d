#pragma once

#include <memory>

namespace quorvel::app {

class FooterHost;
class Host;
class Quorvel;
namespace workspaces {
class PaneHost;
}  // namespace workspaces

// The root view's answers to the regions' hosts. Main thread only.
// What every region asks of the window, for widgets that need no more.
std::unique_ptr<Host> root_host(Quorvel& root);
std::unique_ptr<workspaces::PaneHost> pane_host(Quorvel& root);
std::unique_ptr<FooterHost> footer_host(Quorvel& root);

}  // namespace quorvel::app
