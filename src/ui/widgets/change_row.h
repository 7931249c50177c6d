#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

#include "ui/widgets/control.h"

namespace quorvel::widgets {

// One changed path of the project's Git state, as the rows show it.
struct ChangedFile {
  std::string path;  // relative to the project
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint8_t status = 0;  // 0 modified, 1 added, 2 deleted, 3 untracked, 4 and above unmerged
};

// The one-letter mark of a status and its colour.
struct StatusLook {
  const char* mark;
  theme::Color color;
};
StatusLook status_look(std::uint8_t status, const theme::Palette& palette);

// The small text size for a font size setting: max(clamp(size, 11, 20) − 1, 11).
float small_text_size(std::uint8_t font_size);

// A 22-point row for one changed file: its file-type icon, its name in the status colour
// (struck through when deleted), its folder, "+added", "−removed" and the status mark. Clicking
// it, or "enter" or "space" while focused, runs its command. Main thread only.
class ChangeRow final : public Control {
  Q_OBJECT
 public:
  ChangeRow(std::size_t index, const ChangedFile& change, QWidget* parent = nullptr);

  void set_change(const ChangedFile& change);
  void set_open(bool open);  // this change's diff is the open one
  void set_font_size(std::uint8_t font_size);

  std::size_t index() const { return index_; }
  const QString& name() const { return name_; }
  const QString& folder() const { return folder_; }
  std::string_view icon() const { return icon_; }
  QSize sizeHint() const override { return {320, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::size_t index_;
  ChangedFile change_;
  QString name_;
  QString folder_;
  std::string_view icon_;
  QByteArray icon_document_;
  bool open_ = false;
  std::uint8_t font_size_ = 14;
};

// The rows for indices start to end − 1 of `changes`; `activate` receives the row's index.
std::vector<ChangeRow*> change_rows(const std::vector<ChangedFile>& changes, std::size_t start,
                                    std::size_t end, const std::optional<std::string>& open_diff,
                                    const theme::Palette& palette, std::uint8_t font_size,
                                    const std::function<void(std::size_t)>& activate,
                                    QWidget* parent);

// The swatch and name of one agent provider for the usage page's legend (the row around it sets
// the text size and colour).
QWidget* legend_item(const theme::Palette& palette, const QString& display_name,
                     std::uint64_t accent_number, QWidget* parent = nullptr);

}  // namespace quorvel::widgets
