#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/meeting/meeting.h"
#include "theme/palette.h"
#include "ui/glass/glass.h"

class QLabel;
class QStackedLayout;

namespace quorvel::app {
class Host;
}
namespace quorvel::text_field {
class FieldWidget;
}
namespace quorvel::widgets {
class IconButton;
class VirtualList;
}  // namespace quorvel::widgets
namespace quorvel::icons {
class IconView;
}

namespace quorvel::app::meeting {

class DetailLine;
class Dock;
class Hairline;
class ElidedLabel;
class StatusChipView;
class TranscriptCard;
struct DockView;

// The page's title: the meeting folder's name, "Meeting, 3 Mar, 09:05" once capture started
// without a folder, else "New meeting".
std::string meeting_title(const Meeting& meeting);
// The line under the title: guidance by phase, or a saved meeting's date and length.
std::string meeting_detail(const Meeting& meeting, std::span<const Saved> saved);

// The chip beside the title.
struct StatusChip {
  enum class Tone : std::uint8_t { Text, Danger, Success };
  std::string label;
  Tone tone = Tone::Text;
  bool dot = false;
  bool operator==(const StatusChip&) const = default;
};
// None in the Ready phase; `elapsed` in whole seconds.
std::optional<StatusChip> status_chip(Phase phase, std::uint64_t elapsed);

// What the meeting page shows of the open meeting.
struct PageView {
  const Meeting* meeting = nullptr;
  std::span<const Saved> saved;
  theme::Palette palette;
  glass::Surfaces surfaces;
  int font_size = 14;
  std::int64_t now_ms = 0;
};

// The open meeting's page "meeting": the name field or the title, the detail line and the chip;
// a saved meeting's preview "meeting-preview", or the notes card beside the live transcript; the
// error notice; and the dock floating at its foot. Every control runs a meeting action through
// the host. Main thread only.
class Page final : public QWidget {
  Q_OBJECT
 public:
  Page(Host& host, QWidget* parent);
  ~Page() override;

  void sync(const PageView& view, const DockView& dock);

  Dock* dock() const { return dock_; }
  TranscriptCard* transcript() const { return transcript_; }
  // The fields the frame's focus request goes to; null while not shown.
  QWidget* name_field() const;
  QWidget* notes_editor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Preview;

  void sync_header(const Meeting& meeting, const PageView& view);
  void sync_notes(const Meeting& meeting, const PageView& view);
  void sync_error(const Meeting& meeting, const PageView& view);
  // The floating parts: the error notice and the dock, over the page.
  void place_layers();

  Host& host_;
  theme::Palette palette_;
  bool glass_shown_ = false;
  std::optional<qint64> glass_key_;

  QWidget* name_block_;
  QLabel* name_label_;
  QPointer<text_field::FieldWidget> name_;
  ElidedLabel* title_;
  DetailLine* detail_;
  StatusChipView* chip_;

  QStackedLayout* body_;
  QLabel* preview_message_;
  std::unique_ptr<Preview> preview_;
  QWidget* notes_row_;
  QWidget* notes_card_;
  icons::IconView* pencil_;
  QLabel* notes_title_;
  QLabel* notes_state_;
  QStackedLayout* notes_area_;
  QWidget* notes_box_;
  QLabel* notes_message_;
  QPointer<text_field::FieldWidget> notes_;
  TranscriptCard* transcript_;

  QWidget* error_;
  icons::IconView* warning_;
  QLabel* error_text_;
  widgets::IconButton* dismiss_;
  Hairline* hairline_;
  Dock* dock_;
};

}  // namespace quorvel::app::meeting
