#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <QWidget>

#include "theme/palette.h"

class QLabel;

namespace quorvel::widgets {
class Control;
class IconButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workspaces {

class ChoiceButton;
class FolderButton;
class PillButton;
class TextLine;
class WorkspaceDialogHost;
struct WorkspaceEditor;

// The create-workspace dialog ("workspace-dialog"): the project folder, the name and an
// optional starting agent. It belongs to the open `WorkspaceEditor` and goes with it. Main
// thread only.
class WorkspaceDialog final : public QWidget {
  Q_OBJECT
 public:
  WorkspaceDialog(WorkspaceDialogHost& host, QWidget* layer);

  TextLine* name_field() const { return name_; }
  void sync(const theme::Palette& palette);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  WorkspaceDialogHost& host_;
  QLabel* title_;
  QLabel* subtitle_;
  widgets::IconButton* close_;
  QWidget* form_;
  std::array<QLabel*, 3> labels_{};
  QLabel* optional_;
  FolderButton* folder_;
  TextLine* name_;
  std::array<ChoiceButton*, 5> choices_{};
  QLabel* note_;
  QLabel* error_;
  QWidget* footer_;
  PillButton* cancel_;
  PillButton* create_;
  QWidget* border_;
};

// The last component of a path as text, invalid UTF-8 replaced: the name a folder suggests.
QString last_component_text(const std::filesystem::path& path);

// Brings the workspace layer (its backdrop and the dialog) in line with the open editor.
void sync_overlay(const std::optional<WorkspaceEditor>& editor, QWidget* layer,
                  const theme::Palette& palette);

}  // namespace quorvel::app::workspaces
