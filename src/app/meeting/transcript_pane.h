#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QObject>
#include <QWidget>

#include "app/meeting/transcript_rows.h"
#include "theme/palette.h"
#include "ui/widgets/virtual_list.h"
#include "virtual_list/list_state.h"

class QLabel;
class QStackedLayout;

namespace quorvel::app::meeting {

// The meeting page's text sizes from the font size setting.
struct TextSizes {
  int base = 14;
  int small = 13;
  int smaller = 12;
  int title = 17;
};
TextSizes text_sizes(int font_size);

// Decoded screenshots by path: a picture is decoded once on the background pool and kept, so a
// row built again draws at once. Main thread only.
class Pictures final : public QObject {
  Q_OBJECT
 public:
  // The picture; none while it decodes, or when it is missing or cannot be decoded.
  const QImage* get(const std::string& path);
  bool decoding() const { return !pending_.empty(); }

 signals:
  void decoded();

 private:
  std::map<std::string, std::optional<QImage>> done_;
  std::set<std::string> pending_;
};

// One screenshot: the picture fitted into a 170 px box over "Screenshot · {time}". A click opens
// the picture when it is one inside the meeting's screenshots folder.
std::unique_ptr<QWidget> screenshot_card(const std::string& time, const std::string& path,
                                         Pictures& pictures, const theme::Palette& palette,
                                         const TextSizes& sizes,
                                         const std::filesystem::path& meeting_folder);

// The widget of one drawn row: a speech line, a screenshot card or a paragraph.
std::unique_ptr<QWidget> transcript_row(const Entry& entry, Pictures& pictures,
                                        const theme::Palette& palette, const TextSizes& sizes,
                                        const std::filesystem::path& meeting_folder);

// What the live transcript card shows of the open meeting.
struct TranscriptView {
  // Starting, Recording or Finishing: the empty state listens.
  bool listening = false;
  // Recording: the header shows "Live".
  bool recording = false;
  std::vector<Row> rows;
  theme::Palette palette;
  int font_size = 14;
  // The open meeting's folder, where screenshots may be opened from; empty when none.
  std::filesystem::path folder;
};

// The live transcript card: "Transcript" over the rows of the virtual list "meeting-transcript",
// which keeps each row's widget by its key and lays out again only rows whose hash changed, and
// follows the end while the reader is within 24 px of it. Main thread only.
class TranscriptCard final : public QWidget, private widgets::VirtualList::Rows {
  Q_OBJECT
 public:
  explicit TranscriptCard(QWidget* parent = nullptr);
  ~TranscriptCard() override;

  void sync(TranscriptView view);

  widgets::VirtualList* list() const { return list_; }
  virtual_list::ListState& list_state() { return state_; }
  const std::vector<Entry>& entries() const { return entries_.entries(); }
  Pictures& pictures() { return pictures_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<QWidget> build(std::size_t row) override;
  std::optional<std::uint64_t> key(std::size_t row) const override;
  bool update(std::size_t row, QWidget& widget) override;

  virtual_list::ListState state_{virtual_list::Align::Top, 200};
  TranscriptEntries entries_;
  // The list's key of each entry's widget, by the entry's place.
  std::vector<std::uint64_t> ids_;
  std::uint64_t next_key_ = 1;
  theme::Palette palette_;
  TextSizes sizes_;
  std::filesystem::path folder_;
  Pictures pictures_;
  QLabel* title_;
  QWidget* live_;
  QLabel* live_label_;
  QWidget* empty_;
  QLabel* empty_title_;
  QLabel* empty_text_;
  QStackedLayout* stack_;
  widgets::VirtualList* list_;
};

}  // namespace quorvel::app::meeting
