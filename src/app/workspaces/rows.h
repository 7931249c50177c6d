#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "agent_records/provider.h"
#include "app/chat/chat.h"
#include "app/workspaces/drag.h"
#include "icons/icon.h"
#include "layout/layout.h"
#include "theme/palette.h"
#include "ui/widgets/control.h"

namespace quorvel::app::workspaces {

// The 12-point status dot of a chat ("<prefix>-status-<id>"). Running turns a spinner
// ("<prefix>-running-<id>") once every 0.9 s; Needs You sends a ring ("<prefix>-needs-you-<id>")
// out of its dot every 1.4 s. Main thread only.
class StatusDot final : public QWidget {
  Q_OBJECT
 public:
  StatusDot(const char* prefix, std::uint64_t id, QWidget* parent = nullptr);

  void sync(chat::AgentStatus status, const theme::Palette& palette);
  chat::AgentStatus status() const { return status_; }
  QSize sizeHint() const override { return {12, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString prefix_;
  std::uint64_t id_;
  chat::AgentStatus status_ = chat::AgentStatus::Ready;
  theme::Palette palette_;
  QWidget* shape_ = nullptr;  // the animated part
};

// A small button of a row or header that opens a menu: a press, or Enter or Space, runs it and
// goes no further. The "more" button is drawn faint until its row is hovered or its menu is
// open.
class MenuTrigger final : public widgets::Control {
  Q_OBJECT
 public:
  MenuTrigger(const QString& id, int size, QWidget* parent = nullptr,
              icons::Icon icon = icons::Icon::more, bool faint = true);

  void sync(const theme::Palette& palette, bool open, bool row_hovered);
  bool open() const { return open_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
  icons::Icon icon_;
  bool faint_;
  bool open_ = false;
  bool row_hovered_ = false;
};

// What one row shows in this frame.
struct RowModel {
  std::uint64_t workspace = 0;
  bool workspace_active = false;
  std::uint64_t pane = 0;
  std::size_t index = 0;
  layout::Tab tab;
  std::string title;
  std::string model;
  chat::AgentStatus status = chat::AgentStatus::Ready;
  bool orchestrator = false;
  std::optional<agent::Provider> provider;  // none: a chat neither live nor retired
  bool selected = false;
  bool worker = false;              // indented under its coordinator
  QWidget* rename_field = nullptr;  // while this tab is renamed
  bool menu_open = false;
  bool drop_highlight = false;
  std::optional<chat::Decision> decision;  // drawn as a decision row
  std::int64_t now_ms = 0;                 // for the waiting time of a decision
  bool operator==(const RowModel&) const = default;
};

class RowLink;
class SidebarHost;

// One tab of a workspace group: a terminal or agent row ("workspace-agent-row-<tab>"), or, under
// the "Needs you" filter, the decision row of a waiting chat ("workspace-decision-<tab>").
class AgentRow final : public QWidget {
  Q_OBJECT
 public:
  AgentRow(SidebarHost& host, DragHost& drags, std::uint64_t tab, QWidget* parent = nullptr);

  void sync(const RowModel& model, const theme::Palette& palette, std::uint8_t font_setting);
  std::uint64_t tab() const { return tab_; }
  std::uint64_t workspace() const { return model_.workspace; }
  const RowModel& model() const { return model_; }
  MenuTrigger* trigger() const { return trigger_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  SidebarHost& host_;
  std::uint64_t tab_;
  RowModel model_;
  theme::Palette palette_;
  std::uint8_t font_setting_ = 0;
  bool synced_ = false;
  RowLink* link_;
  widgets::Control* decision_;
  QWidget* rename_box_;
  MenuTrigger* trigger_;
};

}  // namespace quorvel::app::workspaces
