#pragma once

#include <functional>

#include <QLabel>
#include <QString>

#include "app/command.h"
#include "theme/palette.h"
#include "ui/widgets/control.h"

class QVBoxLayout;
class QHBoxLayout;

namespace quorvel::app {
class Host;
}

// The pieces every settings section is built of: texts sized from the font-size setting, cards,
// labels and pills. Each takes the palette and size of the frame through `restyle`. Main thread
// only.
namespace quorvel::app::settings {

// s: the font-size setting clamped to 11..20.
int text_size(std::uint8_t font_size);

// A text in one of the palette's text colours at s + `offset` px (kept within `min`..`max`).
class Text final : public QLabel {
  Q_OBJECT
 public:
  enum class Tone : std::uint8_t { Normal, Muted, Strong, Danger };
  struct Look {
    int offset = 0;
    int weight = 400;
    Tone tone = Tone::Normal;
    int min = 11;
    int max = 1000;
    bool mono = false;
  };
  Text(const QString& text, Look look, QWidget* parent);

  void set_text(const QString& text);
  void restyle(const theme::Palette& palette, int s);

 private:
  Look look_;
};

// The card of one block of a section: a rounded panel, 20 px padding and 20 px between children.
class Card final : public QWidget {
  Q_OBJECT
 public:
  explicit Card(QWidget* parent);
  QVBoxLayout* column() const { return column_; }
  void restyle(const theme::Palette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  theme::Palette palette_;
};

// One choice of a row of choices, filled with the selection colour while selected.
class Pill final : public widgets::Control {
  Q_OBJECT
 public:
  Pill(const QString& id, const QString& label, QWidget* parent);
  void set_selected(bool selected);
  bool selected() const { return selected_; }
  void set_label(const QString& label);
  void set_text_size(int px);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  int px_ = 13;
  bool selected_ = false;
};

// A floating panel of a section (the theme menu, a chooser's menu): drawn on the card fill with
// a border; a mouse press elsewhere in its window, other than on `owner`, runs `outside`.
class Popup : public QWidget {
  Q_OBJECT
 public:
  Popup(QWidget* owner, std::function<void()> outside, QWidget* parent);
  void set_palette(const theme::Palette& palette);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  theme::Palette palette_;

 private:
  QWidget* owner_;
  std::function<void()> outside_;
};

// Text for the widgets from UTF-8.
QString q(std::string_view text);

// `settings_card`: a card in `parent`.
Card* settings_card(QWidget* parent);
// `settings_label`: a title in weight 500 over a muted description, taking the free width.
QWidget* settings_label(const QString& title, const QString& description, QWidget* parent);
// `settings_pill`: a pill that runs `command` when activated.
Pill* settings_pill(Host& host, const QString& id, const QString& label, bool selected,
                    Command command, QWidget* parent);

// Brings every text, card and control under `root` to the palette and size of the frame.
void restyle(QWidget* root, const theme::Palette& palette, int s);

// A row layout without margins, `gap` px between its items.
QHBoxLayout* row_layout(QWidget* owner, int gap);
QVBoxLayout* column_layout(QWidget* owner, int gap, int margin = 0);

}  // namespace quorvel::app::settings
