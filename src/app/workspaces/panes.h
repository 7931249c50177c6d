#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "layout/layout.h"
#include "theme/palette.h"

namespace quorvel::app::workspaces {

class PaneHost;
class PaneView;

// The active workspace's split tree in the central area ("pane-tree"): every split gives its two
// children equal halves with a 1-pixel divider between them; a pane shows its shown tab, or the
// welcome panel when it has none. A left press anywhere in a pane makes it the active pane.
// Panes are reused by id; the split containers are rebuilt only when the tree's shape changes.
// Main thread only.
class PaneTree final : public QWidget {
  Q_OBJECT
 public:
  PaneTree(PaneHost& host, QWidget* parent);
  ~PaneTree() override;

  void sync(const theme::Palette& palette);
  PaneView* pane(std::uint64_t id) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* build(const layout::Node& node, QWidget* parent);

  PaneHost& host_;
  std::string shape_;
  QWidget* top_ = nullptr;
  std::map<std::uint64_t, PaneView*> panes_;
  std::vector<QWidget*> dividers_;
};

}  // namespace quorvel::app::workspaces
