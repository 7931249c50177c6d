#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "meeting/folders.h"
#include "meeting/notes_file.h"
#include "theme/palette.h"
#include "ui/widgets/virtual_list.h"
#include "virtual_list/list_state.h"

namespace quorvel::app::meeting {

// How far a live meeting is, as the board's banner names it.
enum class LiveStage : std::uint8_t { Starting, Recording, Finishing };

// What the meetings board shows besides the meetings list.
struct BoardView {
  // The archive page rather than the board page.
  bool archive = false;
  // The workspace page's search text, as the page holds it.
  std::string search;
  // The live meeting's stage and seconds recorded; none when no meeting is live.
  std::optional<LiveStage> live;
  std::uint64_t elapsed = 0;
  // The local date the groups count back from.
  quorvel::meeting::LocalTime today;
};

struct Meeting;

// What the board shows of the workspace page (the archive page or the board page, and its search
// text as the page holds it) and of the open meeting, counting its groups back from `today`.
BoardView board_view(bool archive, std::string search, const Meeting* open, std::int64_t now_ms,
                     const quorvel::meeting::LocalTime& today);

// One line of the board below its header: a group heading or the card of a meeting, by its index
// in the meetings list.
struct BoardItem {
  std::optional<std::string> heading;
  std::size_t index = 0;
};

struct Board {
  std::string title;
  // The meetings of the page, whatever the search.
  std::size_t count = 0;
  // The live banner's status text.
  std::optional<std::string> banner;
  std::vector<BoardItem> items;
  // What shows when no card does.
  std::optional<std::string> empty;
};

// The board of the meetings list (newest first): the page's meetings that the search finds in
// their lower-cased name or preview, under "Today", "This week" and "Earlier".
Board meetings_board(std::span<const quorvel::meeting::Saved> meetings, const BoardView& view);
// "Today", "This week" or "Earlier": how many days the meeting's date lies before today.
std::string age_group(const quorvel::meeting::LocalTime& time,
                      const quorvel::meeting::LocalTime& today);
// "3 Mar, 09:05", with English month names.
std::string day_and_time(const quorvel::meeting::LocalTime& time);
// The card's meta text: the day and time, and " · {} min" when the length is known.
std::string card_meta(const quorvel::meeting::Saved& meeting);
// "Recording 01:05", "Saving…" or "Starting…".
std::string live_status(LiveStage stage, std::uint64_t elapsed);

// What the cards show of their meetings' actions: the field of a rename started on the board, in
// place of that meeting's name, and the actions trigger "meeting-actions-{index}", whose press
// toggles the card's menu.
struct CardActions {
  std::optional<std::filesystem::path> renaming;
  QPointer<QWidget> rename_field;
  std::optional<std::size_t> menu_open;
  std::function<void(std::size_t)> toggle_menu;
};

// The meetings board "meetings-board": the header with the count, the live banner
// "meeting-live", and the cards "meeting-card-{index}" under their headings, on a virtual list
// that builds only the lines in view. Main thread only.
class MeetingsBoard final : public QWidget, private widgets::VirtualList::Rows {
  Q_OBJECT
 public:
  explicit MeetingsBoard(QWidget* parent = nullptr);
  ~MeetingsBoard() override;

  // What the banner and a card run: back to the live meeting, and open the meeting at an index.
  void set_actions(std::function<void()> show, std::function<void(std::size_t)> open_saved) {
    show_ = std::move(show);
    open_saved_ = std::move(open_saved);
  }
  // Taken by the cards of the next `sync`.
  void set_card_actions(CardActions actions) { card_actions_ = std::move(actions); }
  void sync(std::span<const quorvel::meeting::Saved> meetings, const BoardView& view,
            const theme::Palette& palette, int font_size);

  widgets::VirtualList* list() const { return list_; }

 private:
  // The header, the banner, a heading, a card (by its item) or the empty text.
  struct Line {
    enum class Kind : std::uint8_t { Header, Banner, Heading, Card, Empty };
    Kind kind;
    std::size_t item = 0;
  };

  std::unique_ptr<QWidget> build(std::size_t row) override;
  std::optional<std::uint64_t> key(std::size_t row) const override;
  // A line's widget is kept while it would be built the same.
  bool update(std::size_t row, QWidget& widget) override;
  std::unique_ptr<QWidget> build_line(const Line& line);
  // A digest of what a line shows and how.
  std::uint64_t look(const Line& line) const;

  std::function<void()> show_;
  std::function<void(std::size_t)> open_saved_;
  CardActions card_actions_;
  std::vector<quorvel::meeting::Saved> meetings_;
  Board board_;
  std::vector<Line> lines_;
  theme::Palette palette_;
  int font_size_ = 14;
  // Counts the palettes and font sizes the board was drawn with.
  std::uint64_t style_ = 0;
  virtual_list::ListState state_{virtual_list::Align::Top, 200, 72};
  widgets::VirtualList* list_;
};

}  // namespace quorvel::app::meeting
