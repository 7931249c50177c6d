#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "app/host.h"
#include "app/workbench/inspector.h"
#include "ui/widgets/change_row.h"
#include "ui/widgets/control.h"

namespace quorvel::widgets {
class IconButton;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workbench {

class RowList;

// What the inspector panel reads and runs. Main thread only.
class PanelHost : public Host {
 public:
  virtual const Inspector& inspector() const = 0;
  virtual std::optional<std::filesystem::path> project_folder() const = 0;
  virtual bool has_active_orchestrator() const = 0;
  virtual void sync_tasks_plan(QWidget* area, const theme::Palette& palette) = 0;
  // The document view built the editor widget of a document: its focus handle.
  virtual void attach_editor(std::uint64_t document, QWidget* view) = 0;
};

// The status letter of a change.
std::string_view status_letter(project::ChangeStatus status);
// The panel's header name of a project folder: its last component upper-cased, "OPEN PROJECT"
// without one.
std::string project_header(const std::filesystem::path& project);
// "Working tree · {}  +{} −{}".
std::string changes_header(const project::GitState& git);

// A 22-point row of the file tree: indent, the file-type or folder icon, the name in its
// marker's colour and the marker. Main thread only.
class FileRow final : public widgets::Control {
  Q_OBJECT
 public:
  struct Look {
    TreeRow row;
    bool open = false;      // a folder shown expanded
    bool selected = false;  // the shown document's file
    std::optional<project::ChangeStatus> marker;
    std::uint8_t font_size = 14;
    bool operator==(const Look&) const = default;
  };

  FileRow(std::size_t index, QWidget* parent = nullptr);
  // The row shows another index of the list.
  void set_index(std::size_t index);
  void set_look(const Look& look);
  const Look& look() const { return look_; }
  // The name as drawn, cut to the row's width.
  const QString& shown_name() const { return shown_name_; }
  std::string_view icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void lay_out_text();

  Look look_;
  std::string_view icon_;
  QByteArray icon_document_;
  QPixmap icon_picture_;  // drawn once per icon and pixel ratio
  QFont name_font_;
  QFont small_font_;
  QString shown_name_;
  QString mark_;
  qreal name_width_ = 0;
  qreal mark_width_ = 0;
};

// One task of the Tasks panel's "Earlier work" list.
struct EarlierTask {
  std::string title;
  std::optional<std::string> summary;  // the result's summary, when there is a result
  std::uint8_t status = 0;             // orchestration::Status
};

// The "Earlier work" heading and the row of earlier task `index` ("earlier-task-N"): the title
// and the status label on at most two lines, the summary as tooltip. Main thread only.
QLabel* earlier_work_heading(std::uint8_t font_size, QWidget* parent);
QLabel* earlier_work_row(Host& host, const EarlierTask& task, std::size_t index, QWidget* parent);

// The inspector's column: the open-project prompt, the file list, the change list or the frame
// of the Tasks panel, synced from the inspector every frame. Main thread only.
class InspectorPanel final : public QWidget {
  Q_OBJECT
 public:
  InspectorPanel(PanelHost& host, QWidget* parent);
  void sync(const theme::Palette& palette);

 private:
  QWidget* build_prompt();
  QWidget* build_files();
  QWidget* build_changes();
  QWidget* build_tasks();
  void update_file_row(std::size_t index, QWidget& row);
  void update_change_row(std::size_t index, QWidget& row);
  void style_label(QLabel* label, const theme::Color& colour, float px, bool bold = false);

  PanelHost& host_;
  theme::Palette palette_;
  std::uint8_t font_size_ = 14;
  QWidget* prompt_ = nullptr;
  QWidget* files_ = nullptr;
  QWidget* changes_ = nullptr;
  QWidget* tasks_ = nullptr;
  QLabel* prompt_text_ = nullptr;
  widgets::TextButton* open_project_ = nullptr;
  QLabel* files_header_ = nullptr;
  QLabel* files_status_ = nullptr;
  RowList* file_list_ = nullptr;
  QLabel* changes_header_ = nullptr;
  QLabel* changes_status_ = nullptr;
  RowList* change_list_ = nullptr;
  QLabel* tasks_title_ = nullptr;
  widgets::IconButton* close_tasks_ = nullptr;
  QLabel* tasks_empty_ = nullptr;
  QWidget* tasks_plan_ = nullptr;
  // What each change row was last given, so an unchanged one is not set again.
  std::map<std::size_t, widgets::ChangedFile> shown_changes_;
};

}  // namespace quorvel::app::workbench
