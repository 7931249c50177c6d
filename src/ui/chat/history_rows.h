#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "agent_records/provider.h"
#include "theme/palette.h"
#include "ui/chat/state.h"
#include "ui/widgets/control.h"
#include "ui/widgets/fit_scroll.h"

class QLabel;

namespace quorvel::markdown_view {
class SelectionOwner;
}

// The rows of a chat's history as the reader meets them: a prompt in its bubble, an agent's
// answer in Markdown with its actions, a command run from the chat with its output, and a run of
// agent activity behind its toggle. Each row is built from its `Row` and keeps no state of its
// own; what the user does goes to `RowActions`. Main thread only.
namespace quorvel::chat_ui {

struct RowActions {
  // A message's Markdown: "Run in terminal", a file link or look-up place, Quote, Look Up.
  std::function<void(const std::string& command)> run;
  std::function<void(const std::string& path)> open;
  std::function<void(const std::string& selection)> quote;
  std::function<void(const std::string& selection)> look_up;
  // An activity toggle: its key ("activity-group-…", "activity-item-…").
  std::function<void(const std::string& key)> toggle;
  std::function<void(const std::string& item)> edit;
  std::function<void(const std::filesystem::path& image)> preview;
  std::function<void()> show_terminal;
  // A prompt card folded or unfolded by the user: its row changes height.
  std::function<void(const std::string& item, bool unfolded)> fold;
};

struct RowLook {
  std::uint64_t chat = 0;
  theme::Palette palette;
  int size = 14;                                       // the chat's text size, 11…20
  agent::Provider provider = agent::Provider::Codex;   // whose mark an answer carries
  markdown_view::SelectionOwner* selection = nullptr;  // shared by the history's messages
  bool unfolded = false;                               // the prompt card shows all of itself
  // The matches to mark: the row holds the message a search revealed.
  std::shared_ptr<const markdown::SearchQuery> found;
  const QImage* avatar = nullptr;  // the user's photo, else the initials
};

// The widget of a message, command or activity row.
QWidget* history_row(const Row& row, const RowLook& look, const RowActions& actions,
                     QWidget* parent);
// Brings a row's widget built from `was` up to `row` when only an answer's text or a command's
// output changed; false when it has to be built again.
bool update_history_row(QWidget& widget, const Row& was, const Row& row);

// A place in a row for a widget the history keeps across rebuilds of the row (the question card
// inside the answer it was found in, the tail's cards): it gives the widget back to its owner,
// hidden, when the row goes, so the widget and what is typed into it outlive the row.
class Holder final : public QWidget {
 public:
  explicit Holder(const QString& id, QWidget* parent = nullptr);
  ~Holder() override;
  void hold(QWidget* widget, QWidget* owner);

 private:
  QPointer<QWidget> held_;
  QPointer<QWidget> owner_;
};

// A disclosure toggle: its label on one line and a chevron turned down while open. The element
// id is its key; a click, Enter or Space runs its command.
class ActivityToggle final : public widgets::Control {
  Q_OBJECT
 public:
  ActivityToggle(const std::string& key, const std::string& label, bool open, int size,
                 QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool open_;
};

// Output in a small box of its own: as high as its text up to `limit`, scrolling beyond.
class OutputBox final : public widgets::FitScroll {
  Q_OBJECT
 public:
  OutputBox(const QString& id, int limit, QMargins padding, QWidget* parent);
  void set_text(const QString& text, const QFont& font, const QColor& colour);
  void set_fill(const QColor& fill);
  QLabel* label() const { return label_; }

  QSize minimumSizeHint() const override;

 private:
  QLabel* label_;
  int limit_;
  QMargins padding_;
};

// A strip of pictures: 112 × 80 thumbnails that wrap with 8 px between them; a click asks for
// the picture's preview. With `remove` (the composer's draft pictures) each thumbnail carries a
// "×" that asks for its picture's removal instead.
class ImageStrip final : public QWidget {
  Q_OBJECT
 public:
  using PathAction = std::function<void(const std::filesystem::path&)>;
  ImageStrip(std::uint64_t chat, const std::vector<std::filesystem::path>& images,
             const theme::Palette& palette, const PathAction& preview, const PathAction& remove,
             QWidget* parent);

  const theme::Palette& palette() const { return palette_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  theme::Palette palette_;
  std::vector<QWidget*> thumbnails_;
};

}  // namespace quorvel::chat_ui
