#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/settings/usage/breakdown.h"
#include "app/settings/usage/usage.h"
#include "theme/palette.h"
#include "ui/glass/glass.h"

class QLabel;
class QStackedWidget;

namespace quorvel::widgets {
class TextButton;
}

namespace quorvel::app::settings {
class Card;
}

namespace quorvel::app::settings::usage {

class MonthColumn;
class Legend;
class Tile;
class LimitsCard;

// The plan label of a plan name: "Pro Max", "Business", "Enterprise", "Team Plus"; none for no
// plan or "unknown".
std::optional<QString> plan_label(const std::optional<std::string>& plan);

// The look a frame draws with, which every hover card records.
struct Look {
  theme::Palette palette;
  std::optional<glass::Pane> glass;
  QPointer<QWidget> viewport;
  std::uint8_t font_size = 14;

  // `Quorvel::breakdown`: a card with this look.
  Breakdown breakdown(QString title, QString total, std::vector<Breakdown::Row> rows) const;
};

// What one frame of the page shows.
struct Frame {
  const TokenScan& tokens;
  const std::map<agent::Provider, Fetch>& fetches;
  // A scan or a read is under way.
  bool loading = false;
  std::int64_t now_ms = 0;
  Look look;
};

// What the page's controls ask for.
struct Actions {
  std::function<void()> refresh;
  std::function<void(std::size_t)> choose_month;
};

// `Quorvel::usage_settings`: the header with "refresh-usage", the place of the plan-limits card,
// the tokens card ("tokens") with its footer and the tokens-saved card ("mivok-savings"). It
// draws what the frame holds and starts nothing. Main thread only.
class UsagePage final : public QWidget {
  Q_OBJECT
 public:
  UsagePage(Actions actions, QWidget* parent);

  void sync(const Frame& frame);
  // Where the plan-limits card goes, above the tokens.
  QWidget* limits_place() const { return limits_place_; }

 private:
  void sync_tokens(const Frame& frame);
  void sync_savings(const Frame& frame);

  Actions actions_;
  QLabel* title_;
  QLabel* description_;
  widgets::TextButton* refresh_;
  QWidget* limits_place_;
  LimitsCard* limits_;

  Card* tokens_card_;
  QLabel* tokens_heading_;
  QLabel* tokens_text_;
  QLabel* tokens_message_;
  QWidget* tokens_figures_;
  QLabel* month_name_;
  QLabel* total_;
  QLabel* total_words_;
  Legend* tokens_legend_;
  std::array<MonthColumn*, 6> months_{};
  QLabel* footer_;

  Card* savings_card_;
  QLabel* savings_heading_;
  QLabel* savings_text_;
  QLabel* savings_message_;
  QWidget* savings_figures_;
  std::array<Tile*, 4> tiles_{};
  std::array<MonthColumn*, 6> saving_months_{};
  Legend* savings_legend_;
  QLabel* no_lookups_;
  QLabel* price_note_;
};

// The legend of the token order (`Quorvel::agent_legend`): a dot in each agent's colour and its
// name.
class Legend final : public QWidget {
  Q_OBJECT
 public:
  explicit Legend(QWidget* parent);
  void sync(const theme::Palette& palette, int small);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  theme::Palette palette_;
  int px_ = 13;
};

}  // namespace quorvel::app::settings::usage
