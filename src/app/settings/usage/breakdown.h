#pragma once

#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "theme/palette.h"
#include "ui/glass/glass.h"

// The hover card behind every figure of the usage page: a title, a total and rows, on glass.
// Main thread only.
namespace quorvel::app::settings::usage {

struct Breakdown {
  struct Row {
    // No colour: no dot and no room for one.
    std::optional<theme::Color> colour;
    QString label;
    QString value;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  QString title;
  QString total;
  // The look of the moment the value was built: the glass behind the page, its palette and the
  // hint text size.
  std::optional<glass::Pane> glass;
  theme::Palette palette;
  float text_size = 13;
  QPointer<QWidget> viewport;

  // The same texts, colours and look.
  bool same_as(const Breakdown& other) const;
};

// Lays the card out in a hint's panel: the header row, then one line per row. The panel is
// "token-breakdown".
void render(const Breakdown& breakdown, QWidget* panel);

// Each time the pointer rests on `anchor`, a new card shows a copy of `breakdown`. Setting the
// same value again keeps the card that shows.
void set_breakdown(QWidget* anchor, const Breakdown& breakdown);

}  // namespace quorvel::app::settings::usage
