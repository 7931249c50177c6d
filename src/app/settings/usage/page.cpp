/*
 * Builds the widgets of the usage page once and afterwards brings them up to date from a Frame,
 * which carries the look, the plan readings and the token scan. UsagePage::sync hands the same
 * frame to the limits card, then to the token card, then to the savings card. Each of these works
 * out its numbers afresh and passes finished texts, colours and Breakdown values down to small
 * widgets that know nothing of the scan. The small widgets compare before they change anything, so
 * syncing again with the same data costs little and leaves open hover cards alone. Apart from the
 * plan bars, which follow the number of windows, widgets are shown or hidden and not created or
 * deleted. Fonts and colours are set in sync, so a page that has not been synced yet is unstyled.
 */
#include "app/settings/usage/page.h"

#include <algorithm>
#include <compare>
#include <ctime>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "agent_records/provider.h"
#include "app/settings/kit.h"
#include "app/workspaces/look.h"
#include "base/utf8.h"
#include "limits/resets.h"
#include "token_usage/figures.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"
#include "ui/widgets/hint.h"

namespace quorvel::app::settings::usage {

namespace {

using agent::Provider;
using token_usage::compact;
using token_usage::dollars;
using token_usage::saturating_add;

// The agents whose tokens are counted, in the page's order.
constexpr std::array<Provider, 3> kTokenOrder = {Provider::Codex, Provider::Claude,
                                                 Provider::Antigravity};
// The bars sit in a 30 × 144 area, but a full month reaches 140: the 4 pixels left over are the
// two gaps of 2 between three stacked segments.
constexpr int kBarWidth = 30;
constexpr int kBarHeight = 144;
constexpr int kBarReach = 140;
constexpr int kSegmentGap = 2;
// The least height of a segment with a count above zero, so that a small share is still seen and
// can be hovered.
constexpr int kSegmentLeast = 2;
constexpr std::size_t kModelsListed = 4;

// Passes the length along, so the view need not end in a null character.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString key_of(Provider agent) {
  return q(workspaces::provider_key(agent));
}

QString name_of(Provider agent) {
  return q(agent::display_name(agent));
}

// Falls back to workspace accent 1 for an agent that has no accent of its own.
theme::Color colour_of(const theme::Palette& palette, Provider agent) {
  return palette.workspace(theme::provider_accent(json::name(agent)).value_or(1));
}

// The sizes of the page, from the font-size setting.
struct Sizes {
  // Must stay the first member: members are initialised in the order of declaration, and the four
  // others are computed from it.
  int base;
  int small;
  int tiny;
  int headline;
  int tile;
  // A base of 13 gives small 12, tiny 11, headline 28 and tile 21. At a base of 12 small and tiny
  // are both 11, the floor for the two.
  explicit Sizes(std::uint8_t font_size)
      : base(text_size(font_size)),
        small(std::max(base - 1, 11)),
        tiny(std::max(base - 2, 11)),
        headline(base + 15),
        tile(base + 8) {}
};

// Starts from the label's own font and palette and changes just the size, the weight and the text
// colour, so family and other roles stay as inherited. Each setter is skipped when nothing
// differs, because sync runs this for its labels each time and a font change makes the layout
// measure again.
void restyle_label(QLabel* label, int px, int weight, const QColor& colour) {
  QFont font = label->font();
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  if (font != label->font())
    label->setFont(font);
  QPalette look = label->palette();
  if (look.color(QPalette::WindowText) != colour) {
    look.setColor(QPalette::WindowText, colour);
    label->setPalette(look);
  }
}

void set_text(QLabel* label, const QString& text) {
  if (label->text() != text)
    label->setText(text);
}

// Plain text is forced because QLabel would otherwise guess the format: a model name or an error
// message that looks like markup would be rendered as such instead of being shown as written.
QLabel* make_label(QWidget* parent, const QString& id = {}) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  if (!id.isEmpty())
    label->setObjectName(id);
  return label;
}

// Gives the local time as hours and minutes, or an empty string when the time can't be converted
// or formatted. Callers test for empty and then leave out the whole "Updated" phrase.
QString local_clock(std::int64_t ms) {
  const auto local = local_time(ms);
  if (!local)
    return {};
  char text[16];
  // A result of 0 means nothing usable was written, so the buffer must not be read.
  if (std::strftime(text, sizeof text, "%H:%M", &*local) == 0)
    return {};
  return QString::fromLatin1(text);
}

// A std::tm counts years from 1900 and months from 0, so 125, 0 and 5 become "2025-01-05". The
// zero padding makes the order of the texts the order of the dates.
std::string day_of(const std::tm& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
}

// input + output of every model of one agent in one month.
std::uint64_t agent_count(const std::map<std::string, token_usage::Tokens>& models) {
  std::uint64_t sum = 0;
  for (const auto& [model, tokens] : models)
    sum = saturating_add(sum, saturating_add(tokens.input, tokens.output));
  return sum;
}

}  // namespace

// Takes the texts by value and moves them into the card, and adds the glass, palette, hint size
// and viewport of this look. Since the look is part of the value, a theme change makes a new card
// even when the texts are the same. The designated initialisers have to keep the order of
// Breakdown's fields.
Breakdown Look::breakdown(QString title, QString total, std::vector<Breakdown::Row> rows) const {
  return Breakdown{.rows = std::move(rows),
                   .title = std::move(title),
                   .total = std::move(total),
                   .glass = glass,
                   .palette = palette,
                   .text_size = widgets::hint_text_size(font_size),
                   .viewport = viewport};
}

// A rounded box in one colour; `top_only` rounds only its top corners.
class Block final : public QWidget {
 public:
  explicit Block(QWidget* parent) : QWidget(parent) {}
  // Repaints only when something changed. The size is not part of this: it comes from the geometry
  // the owner sets, and resizing repaints by itself.
  void set(const theme::Color& colour, qreal radius, bool top_only) {
    if (colour == colour_ && radius == radius_ && top_only == top_only_)
      return;
    colour_ = colour;
    radius_ = radius;
    top_only_ = top_only;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::qcolor(colour_));
    // A radius can't exceed half the shorter side. A segment 2 pixels high with a radius of 4 is
    // drawn with a radius of 1.
    const qreal radius = std::min<qreal>(radius_, std::min(width(), height()) / 2.0);
    QPainterPath path;
    // With top_only_ the path holds two overlapping shapes. The default odd-even rule would leave
    // their overlap empty; the winding rule fills it.
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(QRectF(rect()), radius, radius);
    // Covers everything below the top corners and so squares the bottom ones. For a block 40 high
    // with a radius of 4 the rectangle runs from 4 down to 40.
    if (top_only_)
      path.addRect(QRectF(0, radius, width(), height() - radius));
    painter.drawPath(path);
  }

 private:
  theme::Color colour_;
  qreal radius_ = 0;
  bool top_only_ = false;
};

// A month of one of the bar charts: its figure on top, the agents' segments stacked from the
// bottom of a 30 × 144 area, and the short month name.
class MonthColumn final : public widgets::Control {
 public:
  // What one agent adds to a month: its count decides the height of the segment, and its breakdown
  // is the hover card of that segment.
  struct Part {
    Provider agent;
    std::uint64_t count;
    Breakdown breakdown;
  };

  // A selectable column behaves as a button for the keyboard, the pointer and assistive tools. The
  // savings card passes false and gets a plain display with the same layout.
  MonthColumn(const QString& id, const QString& segment_prefix, bool selectable, QWidget* parent)
      : widgets::Control(parent), prefix_(segment_prefix), selectable_(selectable) {
    setObjectName(id);
    if (selectable_) {
      widgets::set_role(this, QAccessible::Button);
      setFocusPolicy(Qt::StrongFocus);
      setCursor(Qt::PointingHandCursor);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(6);
    figure_ = make_label(this, id + QStringLiteral("-figure"));
    figure_->setAlignment(Qt::AlignCenter);
    bars_ = new QWidget(this);
    bars_->setFixedSize(kBarWidth, kBarHeight);
    name_ = make_label(this, id + QStringLiteral("-name"));
    name_->setAlignment(Qt::AlignCenter);
    column->addWidget(figure_);
    column->addWidget(bars_, 0, Qt::AlignHCenter);
    column->addWidget(name_);
    // The segments are made once, hidden, in the order of kTokenOrder. sync relies on this:
    // segments_[i] belongs to kTokenOrder[i].
    for (const Provider agent : kTokenOrder) {
      auto* segment = new Block(bars_);
      segment->setObjectName(segment_prefix + key_of(agent));
      segment->hide();
      segments_.push_back(segment);
    }
  }

  // Expects a scale that is at least 1 and not below the sum of the parts, as both callers provide
  // by taking the largest month's total. A smaller scale would push segments out of the top of the
  // bar area. The parts may come in any order and may leave agents out.
  void sync(const Look& look, const Sizes& sizes, const QString& figure, const QString& name,
            bool chosen, const std::vector<Part>& parts, std::uint64_t scale) {
    set_palette(look.palette);
    const theme::Palette& p = look.palette;
    set_text(figure_, figure);
    restyle_label(figure_, sizes.tiny, QFont::Normal, widgets::qcolor(p.text_muted));
    set_text(name_, name);
    restyle_label(name_, sizes.small, chosen ? QFont::DemiBold : QFont::Normal,
                  widgets::qcolor(chosen ? p.text : p.text_muted));
    if (chosen != chosen_) {
      chosen_ = chosen;
      update();
    }
    // Stacks upwards from the bottom edge, so y falls as segments are added. With counts of 50 and
    // 25 at a scale of 100, the first is 70 high and sits at y 74; after the gap of 2 the second
    // is 35 high and sits at y 37.
    int bottom = kBarHeight;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < kTokenOrder.size(); ++i) {
      const auto part = std::find_if(parts.begin(), parts.end(), [&](const Part& each) {
        return each.agent == kTokenOrder[i];
      });
      Block* segment = segments_[i];
      // An agent without tokens takes neither height nor gap. It must be hidden explicitly, since
      // the segment may still be showing from an earlier sync.
      if (part == parts.end() || part->count == 0) {
        segment->hide();
        continue;
      }
      const double share = static_cast<double>(part->count) / static_cast<double>(scale);
      // The cast truncates, so a share below 1/140 would give 0 pixels and vanish without the
      // minimum.
      const int height = std::max(static_cast<int>(share * kBarReach), kSegmentLeast);
      // The gap goes between segments, so the lowest one shown starts right at the bottom edge,
      // whichever agent it belongs to.
      if (shown > 0)
        bottom -= kSegmentGap;
      bottom -= height;
      segment->setGeometry(0, bottom, kBarWidth, height);
      ++shown;
      set_breakdown(segment, part->breakdown);
      segment->show();
    }
    // Only the topmost segment has rounded corners.
    bool top = true;
    // Walks from the last agent down, because later agents lie higher in the stack and the first
    // one found showing is the top. The test with the decrement inside lets the unsigned index run
    // 2, 1, 0 and stop without wrapping.
    for (std::size_t i = kTokenOrder.size(); i-- > 0;) {
      Block* segment = segments_[i];
      // isHidden() asks about the segment's own state. isVisible() would also be false while the
      // page itself is not on screen, and then no segment would get its colour.
      if (segment->isHidden())
        continue;
      // Lower segments get radius 0 each time, since the one that was on top before may now have
      // another above it.
      segment->set(colour_of(p, kTokenOrder[i]), top ? 4 : 0, true);
      top = false;
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    QColor fill(Qt::transparent);
    // The chosen month keeps its selection fill under the pointer; hovering matters just for the
    // other months, and not at all in a column that can't be chosen.
    if (chosen_)
      fill = workspaces::selection_fill(p);
    else if (selectable_ && hovered())
      fill = workspaces::hover_fill(p);
    workspaces::fill_rounded(
        painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, fill,
        focus_visible() ? widgets::qcolor(p.accent_text) : QColor(Qt::transparent));
  }
  // The base class handles the event first, and the repaint is asked for here because paintEvent
  // picks the fill by hovered(). leaveEvent mirrors this.
  void enterEvent(QEnterEvent* event) override {
    widgets::Control::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    widgets::Control::leaveEvent(event);
    update();
  }

 private:
  QString prefix_;
  bool selectable_;
  bool chosen_ = false;
  QLabel* figure_;
  QWidget* bars_;
  QLabel* name_;
  std::vector<Block*> segments_;
};

// One of the four tokens-saved figures.
class Tile final : public QWidget {
 public:
  Tile(const QString& label, QWidget* parent) : QWidget(parent) {
    // The name comes from the label: "This week" gives "mivok-saved-this-week". It has to be set
    // before the child labels are made, because their names are built from objectName().
    setObjectName(QStringLiteral("mivok-saved-") + label.toLower().replace(u' ', u'-'));
    auto* column = column_layout(this, 4);
    label_ = make_label(this);
    label_->setText(label);
    figure_ = make_label(this, objectName() + QStringLiteral("-figure"));
    worth_ = make_label(this, objectName() + QStringLiteral("-worth"));
    column->addWidget(label_);
    column->addWidget(figure_);
    column->addWidget(worth_);
  }

  // Without a worth the third line is hidden instead of being left blank. The hover card belongs
  // to the whole tile, so it opens over any part of it.
  void sync(const Sizes& sizes, const theme::Palette& p, const QString& figure,
            const std::optional<QString>& worth, const Breakdown& breakdown) {
    restyle_label(label_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
    restyle_label(figure_, sizes.tile, QFont::DemiBold, widgets::qcolor(p.text));
    restyle_label(worth_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
    set_text(figure_, figure);
    worth_->setVisible(worth.has_value());
    if (worth)
      set_text(worth_, *worth);
    set_breakdown(this, breakdown);
  }
  // Lets the page title the tile's hover card with the same words the tile shows.
  QString label() const { return label_->text(); }

 private:
  QLabel* label_;
  QLabel* figure_;
  QLabel* worth_;
};

Legend::Legend(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("agent-legend"));
}

// A change of font size alters the width of the names, so the layout has to ask for sizeHint()
// again; a repaint alone would leave the old width in place.
void Legend::sync(const theme::Palette& palette, int small) {
  if (palette == palette_ && small == px_)
    return;
  palette_ = palette;
  px_ = small;
  updateGeometry();
  update();
}

QSize Legend::sizeHint() const {
  const QFontMetrics metrics(workspaces::sized_font(this, px_));
  int width = 0;
  // Each entry takes a 10 pixel square, a gap of 6, the name and 14 pixels behind it, so a name 40
  // wide needs 70. paintEvent moves along by the same amounts; change the two together or the last
  // name is cut off.
  for (const Provider agent : kTokenOrder)
    width += 10 + 6 + metrics.horizontalAdvance(name_of(agent)) + 14;
  return {width, std::max(metrics.height(), 10)};
}

void Legend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFont font = workspaces::sized_font(this, px_);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  int x = 0;
  for (const Provider agent : kTokenOrder) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgets::qcolor(colour_of(palette_, agent)));
    painter.drawRoundedRect(QRectF(x, (height() - 10) / 2.0, 10, 10), 2, 2);
    // The square's 10 pixels and the gap of 6 that sizeHint() counts.
    x += 16;
    painter.setPen(widgets::qcolor(palette_.text_muted));
    const QString name = name_of(agent);
    // The rectangle is one pixel wider than the measured name, but x moves on by the measured
    // width, which keeps the total equal to sizeHint().
    painter.drawText(QRect(x, 0, metrics.horizontalAdvance(name) + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, name);
    x += metrics.horizontalAdvance(name) + 14;
  }
}

// Turns a plan's identifier into words, or into nothing when it is missing, empty or "unknown".
// The cases are tried in order, and the first match wins: a name that starts with "enterprise" but
// contains "business" reads "Business". Anything else is split at underscores and each piece gets
// a capital, so "team_plus" becomes "Team Plus" and new plans still get a readable label.
std::optional<QString> plan_label(const std::optional<std::string>& plan) {
  if (!plan || plan->empty() || *plan == "unknown")
    return std::nullopt;
  if (*plan == "promax")
    return QStringLiteral("Pro Max");
  if (*plan == "prolite")
    return QStringLiteral("Pro Lite");
  if (plan->find("business") != std::string::npos)
    return QStringLiteral("Business");
  if (plan->starts_with("enterprise") || *plan == "ent26")
    return QStringLiteral("Enterprise");
  std::string out;
  std::string_view rest = *plan;
  // One round per piece. For "team_plus" the first round adds "Team" and drops the piece with its
  // underscore; the second adds a space and "Plus", finds no further underscore and ends the loop.
  for (bool first = true;; first = false) {
    const std::size_t end = rest.find('_');
    const std::string_view piece = rest.substr(0, end);
    if (!first)
      out += ' ';
    // Two underscores in a row, or one at either end, give an empty piece, which has no first
    // character to read.
    if (!piece.empty()) {
      std::size_t at = 0;
      // Reads one whole UTF-8 character and leaves `at` behind it, so a first letter of several
      // bytes is not split; the rest of the piece is copied unchanged.
      utf8::append_upper(out, utf8::next(piece, at));
      out += piece.substr(at);
    }
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return q(out);
}

namespace {

constexpr int kTrackWidth = 30;
constexpr int kTrackHeight = 120;

// A label that keeps its full text and shows as much of it as its width allows, ending in an
// ellipsis. The text to show has to go in through set_full(): anything given to setText() directly
// is replaced at the next resize.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The width is left to the layout. If the text counted, a shortened text would become the new
    // size hint and a long one would widen the whole column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void set_full(const QString& text) {
    if (text == full_)
      return;
    full_ = text;
    setToolTip({});
    refit();
  }
  const QString& full() const { return full_; }

 protected:
  // The width is known only after the layout has run, so the text is fitted again at each resize,
  // always from the full text. A label that grows gets its cut words back.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }

 private:
  void refit() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()));
    // Setting a text can set off a new layout, so an unchanged one is not set again.
    if (shown != text())
      setText(shown);
  }
  QString full_;
};

// One window of an agent's plan: its share over a 30 × 120 track, and its name.
class LimitBar final : public QWidget {
 public:
  LimitBar(const QString& id, QWidget* parent) : QWidget(parent) {
    setObjectName(id);
    auto* column = column_layout(this, 4);
    share_ = make_label(this, id + QStringLiteral("-share"));
    share_->setAlignment(Qt::AlignCenter);
    track_ = new Block(this);
    track_->setFixedSize(kTrackWidth, kTrackHeight);
    // The fill is a child of the track and in no layout: sync places it by hand, in the track's
    // own coordinates.
    fill_ = new Block(track_);
    fill_->setObjectName(id + QStringLiteral("-fill"));
    name_ = new ElidedLabel(this);
    name_->setObjectName(id + QStringLiteral("-name"));
    name_->setAlignment(Qt::AlignCenter);
    column->addWidget(share_);
    column->addWidget(track_, 0, Qt::AlignHCenter);
    column->addWidget(name_);
    // The name asks for no width of its own, so the bar needs this minimum of 46 pixels to stay
    // readable when the columns get narrow.
    setMinimumWidth(kTrackWidth + 16);
  }

  // Shows the rounded share as text and as a fill that rises from the bottom of the track. From 90
  // on the figure turns to the danger colour, while the fill keeps the agent's colour.
  void sync(const Look& look, const Sizes& sizes, const theme::Color& colour,
            const limits::Window& window, const Breakdown& breakdown) {
    const theme::Palette& p = look.palette;
    const bool danger = window.used >= 90;
    set_text(share_, QString::fromStdString(fmt::format("{:.0f}%", window.used)));
    restyle_label(share_, sizes.tiny, QFont::DemiBold,
                  widgets::qcolor(danger ? p.danger : p.text_muted));
    track_->set(p.text.opacity(0.1f), 6, true);
    // Usage outside 0 to 100 must not draw past the track. A reading of 130 fills it completely,
    // and the label still says 130%.
    const double share = std::clamp(window.used / 100.0, 0.0, 1.0);
    // A window at 62.5 gives 75 of the 120 pixels, and the fill then starts at y 45.
    const int height = static_cast<int>(std::lround(kTrackHeight * share));
    fill_->setGeometry(0, kTrackHeight - height, kTrackWidth, height);
    fill_->set(colour, 6, true);
    fill_->setVisible(height > 0);
    name_->set_full(q(window.name));
    restyle_label(name_, sizes.tiny, QFont::Normal, widgets::qcolor(p.text_muted));
    set_breakdown(this, breakdown);
  }

 private:
  QLabel* share_;
  Block* track_;
  Block* fill_;
  ElidedLabel* name_;
};

// An agent whose plan has windows: its header and one bar per window.
class ChartColumn final : public QWidget {
 public:
  // Builds the header and an empty holder for the bars. Their number is not known before sync()
  // sees the plan's windows.
  ChartColumn(Provider agent, QWidget* parent) : QWidget(parent), agent_(agent) {
    setObjectName(QStringLiteral("usage-") + key_of(agent));
    auto* column = column_layout(this, 10);
    auto* header = new QWidget(this);
    auto* row = row_layout(header, 6);
    dot_ = new Block(header);
    dot_->setFixedSize(10, 10);
    name_ = make_label(header, objectName() + QStringLiteral("-name"));
    name_->setText(name_of(agent));
    plan_ = new ElidedLabel(header);
    plan_->setObjectName(objectName() + QStringLiteral("-plan"));
    plan_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(dot_);
    row->addWidget(name_);
    // The plan's name takes the space left in the header and is shortened if needed, so the
    // agent's name stays whole.
    row->addWidget(plan_, 1);
    column->addWidget(header);
    bars_holder_ = new QWidget(this);
    bars_ = row_layout(bars_holder_, 8);
    column->addWidget(bars_holder_);
  }

  void sync(const Look& look, const Sizes& sizes, const limits::Limits& limits, std::int64_t now) {
    const theme::Palette& p = look.palette;
    const theme::Color colour = colour_of(p, agent_);
    dot_->set(colour, 0.125 * widgets::kRem, false);
    restyle_label(name_, sizes.small, QFont::DemiBold, widgets::qcolor(p.text));
    const auto label = plan_label(limits.plan);
    plan_->set_full(label.value_or(QString()));
    restyle_label(plan_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
    // Matches the number of bars to the number of windows by working at the end, so the bars that
    // stay keep their widgets and their hover cards. Deleting a widget also takes it out of its
    // parent and layout, which leaves just the pointer to drop.
    while (bars.size() > limits.windows.size()) {
      delete bars.back();
      bars.pop_back();
    }
    while (bars.size() < limits.windows.size()) {
      // The bar's index at the time it is added goes into its name, and since bars are removed
      // from the end, names and positions keep matching.
      bars.push_back(
          new LimitBar(objectName() + QStringLiteral("-%1").arg(bars.size()), bars_holder_));
      bars_->addWidget(bars.back());
    }
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const limits::Window& window = limits.windows[i];
      std::vector<Breakdown::Row> rows;
      // A window without a reset time gets a card with title and total and no rows.
      if (window.resets_at)
        rows.push_back({std::nullopt, q(limits::resets(*window.resets_at, now)), QString()});
      bars[i]->sync(look, sizes, colour, window,
                    look.breakdown(name_of(agent_) + QStringLiteral(" · ") + q(window.name),
                                   QString::fromStdString(fmt::format("{:.0f}% used", window.used)),
                                   std::move(rows)));
    }
  }

  // One bar per window, in the order of the windows in the last sync. The widgets belong to
  // bars_holder_; these are plain pointers.
  std::vector<LimitBar*> bars;

 private:
  Provider agent_;
  Block* dot_;
  QLabel* name_;
  ElidedLabel* plan_;
  QWidget* bars_holder_;
  QHBoxLayout* bars_;
};

// Why an agent has no column.
class StatusRow final : public QWidget {
 public:
  // Bears the same object name as the ChartColumn of the same agent. LimitsCard shows one of the
  // two at a time.
  StatusRow(Provider agent, QWidget* parent) : QWidget(parent), agent_(agent) {
    setObjectName(QStringLiteral("usage-") + key_of(agent));
    auto* row = row_layout(this, 8);
    mark_ = new QLabel(this);
    mark_->setFixedSize(16, 16);
    name_ = make_label(this, objectName() + QStringLiteral("-name"));
    name_->setText(name_of(agent));
    message_ = make_label(this, objectName() + QStringLiteral("-message"));
    message_->setWordWrap(true);
    // The message accepts whatever width the row has left and wraps there, instead of asking for
    // the length of its text.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addWidget(message_, 1, Qt::AlignVCenter);
  }

  void sync(const theme::Palette& p, const Sizes& sizes, const QString& message, bool failed) {
    // The mark depends on the agent, which is fixed, and on the palette's muted text colour, so it
    // is not drawn again while the palette stays the same.
    if (p != palette_) {
      palette_ = p;
      mark_->setPixmap(workspaces::provider_mark(agent_, widgets::qcolor(p.text_muted), 16,
                                                 devicePixelRatioF()));
    }
    restyle_label(name_, sizes.base, QFont::DemiBold, widgets::qcolor(p.text));
    set_text(message_, message);
    restyle_label(message_, sizes.base, QFont::Normal,
                  widgets::qcolor(failed ? p.danger : p.text_muted));
  }

 private:
  Provider agent_;
  theme::Palette palette_;
  QLabel* mark_;
  QLabel* name_;
  QLabel* message_;
};

// The status row's words for a reading without windows; none for one that has a column.
std::optional<std::pair<QString, bool>> status_of(const Fetch* fetch) {
  // The reading is an optional inside an optional. The outer one is empty until an answer has
  // come; the inner one is empty when the answer was that the agent is not installed. The order of
  // the tests matters, as the second looks into the first.
  if (fetch == nullptr || !fetch->reading)
    return std::pair(QStringLiteral("Reading…"), false);
  if (!*fetch->reading)
    return std::pair(QStringLiteral("Not installed on this computer."), false);
  return std::visit(
      [](const auto& reading) -> std::optional<std::pair<QString, bool>> {
        using T = std::decay_t<decltype(reading)>;
        if constexpr (std::is_same_v<T, limits::Limits>) {
          // Windows to show are the one case that yields nothing. LimitsCard::sync counts on this
          // when it takes the Limits out of the reading.
          if (!reading.windows.empty())
            return std::nullopt;
          return std::pair(QStringLiteral("No plan limits reported."), false);
        } else if constexpr (std::is_same_v<T, limits::SignedOut>) {
          return std::pair(QStringLiteral("Sign-in unavailable to Quorvel. Check your account in "
                                          "the agent’s CLI, then refresh."),
                           false);
        } else if constexpr (std::is_same_v<T, limits::ApiKey>) {
          return std::pair(QStringLiteral("No plan limits: signed in without a subscription."),
                           false);
        } else if constexpr (std::is_same_v<T, limits::Unavailable>) {
          return std::pair(q(reading.text), false);
        } else {
          // The remaining alternative is a failure: the flag true makes StatusRow use the danger
          // colour. The other cases are ordinary states and stay muted.
          return std::pair(q(reading.text), true);
        }
      },
      **fetch->reading);
}

}  // namespace

// The "limits" card: the window closest to its limit, the update status, the chart and the
// status rows.
class LimitsCard final : public QWidget {
 public:
  explicit LimitsCard(QWidget* parent) : QWidget(parent) {
    auto* outer = column_layout(this, 0);
    card_ = settings_card(this);
    card_->setObjectName(QStringLiteral("limits"));
    outer->addWidget(card_);
    auto* top = new QWidget(card_);
    auto* top_row = row_layout(top, 16);
    closest_block_ = new QWidget(top);
    auto* closest_column = column_layout(closest_block_, 2);
    closest_label_ = make_label(closest_block_);
    closest_label_->setText(QStringLiteral("Closest to its limit"));
    closest_ = make_label(closest_block_, QStringLiteral("limits-closest"));
    closest_what_ = make_label(closest_block_, QStringLiteral("limits-closest-window"));
    closest_column->addWidget(closest_label_);
    closest_column->addWidget(closest_);
    closest_column->addWidget(closest_what_);
    top_row->addWidget(closest_block_);
    top_row->addStretch(1);
    status_ = make_label(top, QStringLiteral("limits-status"));
    top_row->addWidget(status_, 0, Qt::AlignTop);
    card_->column()->addWidget(top);
    chart_ = new QWidget(card_);
    auto* chart_row = row_layout(chart_, 24);
    // Each agent gets both a column and a status row, at the same index of kLimitOrder, and sync()
    // switches between the two.
    for (std::size_t i = 0; i < kLimitOrder.size(); ++i) {
      columns_[i] = new ChartColumn(kLimitOrder[i], chart_);
      chart_row->addWidget(columns_[i], 1, Qt::AlignTop);
    }
    card_->column()->addWidget(chart_);
    auto* rows = new QWidget(card_);
    auto* rows_column = column_layout(rows, 8);
    for (std::size_t i = 0; i < kLimitOrder.size(); ++i) {
      rows_[i] = new StatusRow(kLimitOrder[i], rows);
      rows_column->addWidget(rows_[i]);
    }
    card_->column()->addWidget(rows);
  }

  // Goes through the agents once, and in that pass fills each one's column or status row while
  // collecting what the top of the card needs: whether a fetch is running, the latest reading's
  // time and the fullest window.
  void sync(const Frame& frame) {
    const Sizes sizes(frame.look.font_size);
    const theme::Palette& p = frame.look.palette;
    card_->restyle(p);

    bool busy = false;
    std::optional<std::int64_t> updated;
    // Points into the frame's readings, which outlive this call; it must not be kept beyond it.
    const limits::Window* closest = nullptr;
    Provider closest_agent = Provider::Codex;
    bool any_column = false;
    for (std::size_t i = 0; i < kLimitOrder.size(); ++i) {
      const auto found = frame.fetches.find(kLimitOrder[i]);
      const Fetch* fetch = found == frame.fetches.end() ? nullptr : &found->second;
      if (fetch != nullptr) {
        busy = busy || fetch->busy;
        if (fetch->reading)
          updated = std::max(updated.value_or(fetch->at), fetch->at);
      }
      const auto status = status_of(fetch);
      rows_[i]->setVisible(status.has_value());
      columns_[i]->setVisible(!status.has_value());
      if (status) {
        rows_[i]->sync(p, sizes, status->first, status->second);
        continue;
      }
      any_column = true;
      // Both dereferences and the get rely on status_of() having returned nothing, which it does
      // just for a present reading of type Limits with at least one window. A new case there that
      // returns nothing would break this line.
      const auto& limits = std::get<limits::Limits>(**fetch->reading);
      columns_[i]->sync(frame.look, sizes, limits, frame.now_ms);
      for (const limits::Window& window : limits.windows) {
        // Later windows win ties.
        if (closest == nullptr || std::strong_order(window.used, closest->used) >= 0) {
          closest = &window;
          closest_agent = kLimitOrder[i];
        }
      }
    }
    chart_->setVisible(any_column);
    closest_block_->setVisible(closest != nullptr);
    // Without any window the block is hidden, and its labels simply keep their old texts.
    if (closest != nullptr) {
      restyle_label(closest_label_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
      set_text(closest_, QString::fromStdString(fmt::format("{:.0f}%", closest->used)));
      restyle_label(closest_, sizes.headline, QFont::DemiBold,
                    widgets::qcolor(closest->used >= 90 ? p.danger : p.text));
      QString what = name_of(closest_agent) + QStringLiteral(" ") + q(closest->name);
      // Lower case because the phrase follows the agent and window names on the same line.
      if (closest->resets_at)
        what +=
            QStringLiteral(" · ") + q(limits::resets(*closest->resets_at, frame.now_ms)).toLower();
      set_text(closest_what_, what);
      restyle_label(closest_what_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
    }
    QString status;
    // A running fetch wins over the time of the last one. With neither, or with a time that can't
    // be formatted, the status is empty.
    if (busy)
      status = QStringLiteral("Updating…");
    else if (updated)
      if (const QString clock = local_clock(*updated); !clock.isEmpty())
        status = QStringLiteral("Updated ") + clock;
    set_text(status_, status);
    restyle_label(status_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
  }

 private:
  Card* card_;
  QWidget* closest_block_;
  QLabel* closest_label_;
  QLabel* closest_;
  QLabel* closest_what_;
  QLabel* status_;
  QWidget* chart_;
  std::array<ChartColumn*, 4> columns_{};
  std::array<StatusRow*, 4> rows_{};
};

namespace {

// A card with its title and description at the top.
Card* make_card(QWidget* parent, const QString& id, const QString& title, const QString& text,
                QLabel*& heading, QLabel*& description) {
  // The heading and the description are handed back through the two references, because the page
  // has to restyle them at each sync; the card owns them through its child widgets.
  Card* card = settings_card(parent);
  card->setObjectName(id);
  auto* head = new QWidget(card);
  auto* head_column = column_layout(head, 4);
  heading = make_label(head);
  heading->setText(title);
  description = make_label(head);
  description->setWordWrap(true);
  description->setText(text);
  head_column->addWidget(heading);
  head_column->addWidget(description);
  card->column()->addWidget(head);
  return card;
}

// What a card shows in place of its figures: "Reading…" or the scan's failure.
QLabel* make_message(Card* card, const QString& id) {
  QLabel* message = make_label(card, id);
  message->setWordWrap(true);
  card->column()->addWidget(message);
  return message;
}

// Shows the message while the scan has no figures; true when it has them.
bool sync_message(QLabel* message, const TokenScan& scan, const Sizes& sizes,
                  const theme::Palette& p) {
  // Three states meet here: no result yet, a failure text, or a summary. Just the last counts as
  // figures, and callers may take the Summary out of the result only after this returned true.
  const bool figures = scan.result && std::holds_alternative<token_usage::Summary>(*scan.result);
  message->setVisible(!figures);
  restyle_label(message, sizes.base, QFont::Normal, widgets::qcolor(p.text_muted));
  // Reached with either no result or the other alternative of the result, the failure text, so the
  // string can be taken without a further test.
  if (!figures)
    set_text(message,
             !scan.result ? QStringLiteral("Reading…") : q(std::get<std::string>(*scan.result)));
  return figures;
}

}  // namespace

// Creates the widgets with their fixed texts and names. Numbers, colours and visibility all wait
// for sync().
UsagePage::UsagePage(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("usage-settings"));
  auto* column = column_layout(this, 24);

  auto* header = new QWidget(this);
  auto* header_row = row_layout(header, 16);
  auto* heading = new QWidget(header);
  auto* heading_column = column_layout(heading, 4);
  title_ = make_label(heading);
  title_->setText(QStringLiteral("Plan limits"));
  description_ = make_label(heading);
  description_->setWordWrap(true);
  description_->setText(QStringLiteral(
      "How much of each plan you’ve used, read from each agent’s own sign-in on this computer. "
      "Hover a column for when it resets."));
  heading_column->addWidget(title_);
  heading_column->addWidget(description_);
  header_row->addWidget(heading, 1);
  refresh_ =
      new widgets::TextButton(QStringLiteral("refresh-usage"), QStringLiteral("Refresh"), header);
  refresh_->set_command([this] {
    // The actions may be left empty by the owner; calling an empty one would throw.
    if (actions_.refresh)
      actions_.refresh();
  });
  header_row->addWidget(refresh_, 0, Qt::AlignTop);
  column->addWidget(header);

  limits_place_ = new QWidget(this);
  limits_place_->setObjectName(QStringLiteral("limits-place"));
  column_layout(limits_place_, 0);
  limits_ = new LimitsCard(limits_place_);
  limits_place_->layout()->addWidget(limits_);
  column->addWidget(limits_place_);

  // Tokens.
  tokens_card_ = make_card(this, QStringLiteral("tokens"), QStringLiteral("Tokens"),
                           QStringLiteral("Input and output tokens of every Codex, Claude and "
                                          "Antigravity session on this computer, by local month. "
                                          "Hover for each agent and model."),
                           tokens_heading_, tokens_text_);
  tokens_message_ = make_message(tokens_card_, QStringLiteral("tokens-message"));
  tokens_figures_ = new QWidget(tokens_card_);
  auto* figures_column = column_layout(tokens_figures_, 16);
  auto* summary_row_holder = new QWidget(tokens_figures_);
  auto* summary_row = row_layout(summary_row_holder, 16);
  auto* summary = new QWidget(summary_row_holder);
  auto* summary_column = column_layout(summary, 2);
  month_name_ = make_label(summary, QStringLiteral("tokens-month-name"));
  total_ = make_label(summary, QStringLiteral("tokens-total"));
  total_words_ = make_label(summary);
  total_words_->setText(QStringLiteral("tokens across all agents"));
  summary_column->addWidget(month_name_);
  // Aligned left so that the label is no wider than its figure. The hover card set on it in
  // sync_tokens then opens over the number and not over the empty space beside it.
  summary_column->addWidget(total_, 0, Qt::AlignLeft);
  summary_column->addWidget(total_words_);
  summary_row->addWidget(summary);
  summary_row->addStretch(1);
  tokens_legend_ = new Legend(summary_row_holder);
  summary_row->addWidget(tokens_legend_, 0, Qt::AlignTop);
  figures_column->addWidget(summary_row_holder);
  auto* months_holder = new QWidget(tokens_figures_);
  auto* months_row = row_layout(months_holder, 8);
  for (std::size_t i = 0; i < months_.size(); ++i) {
    months_[i] = new MonthColumn(QStringLiteral("tokens-month-%1").arg(i),
                                 QStringLiteral("tokens-%1-").arg(i), true, months_holder);
    // Each column reports its index, which refers to the list of months of the latest sync. The
    // page doesn't mark the column itself: the choice shows once a frame comes back with that
    // month.
    months_[i]->set_command([this, i] {
      if (actions_.choose_month)
        actions_.choose_month(i);
    });
    months_row->addWidget(months_[i], 1);
  }
  figures_column->addWidget(months_holder);
  tokens_card_->column()->addWidget(tokens_figures_);
  column->addWidget(tokens_card_);
  footer_ = make_label(this, QStringLiteral("tokens-footer"));
  footer_->setWordWrap(true);
  column->addWidget(footer_);

  // Tokens saved.
  savings_card_ =
      make_card(this, QStringLiteral("mivok-savings"), QStringLiteral("Tokens saved"),
                QStringLiteral("Mivok lookups instead of whole-file reads on this "
                               "computer, as Mivok estimates them. Hover for each agent."),
                savings_heading_, savings_text_);
  savings_message_ = make_message(savings_card_, QStringLiteral("mivok-message"));
  savings_figures_ = new QWidget(savings_card_);
  auto* savings_column = column_layout(savings_figures_, 16);
  auto* tiles_holder = new QWidget(savings_figures_);
  auto* tiles_row = row_layout(tiles_holder, 16);
  // The order matters: sync_savings pairs these labels by index with the first days it computes.
  const std::array<QString, 4> labels = {QStringLiteral("Today"), QStringLiteral("This week"),
                                         QStringLiteral("This month"), QStringLiteral("All time")};
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    tiles_[i] = new Tile(labels[i], tiles_holder);
    tiles_row->addWidget(tiles_[i], 1);
  }
  savings_column->addWidget(tiles_holder);
  auto* saving_months_holder = new QWidget(savings_figures_);
  auto* saving_months_row = row_layout(saving_months_holder, 8);
  for (std::size_t i = 0; i < saving_months_.size(); ++i) {
    // These columns use the same widget as the token chart but can't be chosen, so they get no
    // command.
    saving_months_[i] =
        new MonthColumn(QStringLiteral("mivok-month-%1").arg(i), QStringLiteral("mivok-%1-").arg(i),
                        false, saving_months_holder);
    saving_months_row->addWidget(saving_months_[i], 1);
  }
  savings_column->addWidget(saving_months_holder);
  savings_legend_ = new Legend(savings_figures_);
  savings_column->addWidget(savings_legend_);
  no_lookups_ = make_label(savings_figures_, QStringLiteral("mivok-empty"));
  no_lookups_->setText(QStringLiteral("No Mivok lookups in these logs yet."));
  savings_column->addWidget(no_lookups_);
  price_note_ = make_label(savings_figures_, QStringLiteral("mivok-price-note"));
  price_note_->setWordWrap(true);
  savings_column->addWidget(price_note_);
  savings_card_->column()->addWidget(savings_figures_);
  column->addWidget(savings_card_);
}

// The single entry for new data and for a new look alike. It restyles what the cards share and
// then passes the frame on; the three parts don't depend on one another's results.
void UsagePage::sync(const Frame& frame) {
  const Sizes sizes(frame.look.font_size);
  const theme::Palette& p = frame.look.palette;
  restyle_label(title_, sizes.base, QFont::Medium, widgets::qcolor(p.text));
  restyle_label(description_, sizes.base, QFont::Normal, widgets::qcolor(p.text_muted));
  refresh_->set_palette(p);
  refresh_->set_text_size(static_cast<float>(sizes.base));
  refresh_->set_label(frame.loading ? QStringLiteral("Reading…") : QStringLiteral("Refresh"));
  // Disabled while loading, so that a second refresh can't be started from here during the first.
  refresh_->set_button_enabled(!frame.loading);
  for (Card* card : {tokens_card_, savings_card_})
    card->restyle(p);
  for (QLabel* heading : {tokens_heading_, savings_heading_})
    restyle_label(heading, sizes.base, QFont::Medium, widgets::qcolor(p.text));
  for (QLabel* text : {tokens_text_, savings_text_})
    restyle_label(text, sizes.base, QFont::Normal, widgets::qcolor(p.text_muted));
  limits_->sync(frame);
  sync_tokens(frame);
  sync_savings(frame);
}

void UsagePage::sync_tokens(const Frame& frame) {
  const Sizes sizes(frame.look.font_size);
  const theme::Palette& p = frame.look.palette;
  const TokenScan& scan = frame.tokens;

  // The footer lies outside the card and is set before the early return below, so it also appears
  // while there are no figures.
  QString footer = QStringLiteral("Quorvel doesn’t count Grok Build’s token usage yet.");
  if (scan.busy)
    footer += QStringLiteral(" Reading logs…");
  else if (scan.result)
    if (const QString clock = local_clock(scan.at); !clock.isEmpty())
      footer += QStringLiteral(" Updated ") + clock;
  set_text(footer_, footer);
  restyle_label(footer_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));

  const auto now = local_time(frame.now_ms);
  const bool figures = sync_message(tokens_message_, scan, sizes, p);
  // The months are counted back from today, so the figures need a valid local time as well as a
  // summary.
  tokens_figures_->setVisible(figures && now.has_value());
  if (!figures || !now)
    return;
  const auto* summary = &std::get<token_usage::Summary>(*scan.result);

  // From here on index i means the same month in months, counts, totals and months_. The two
  // arrays hold six entries, so the list may not be longer.
  const auto months = token_usage::recent_months(*now);
  // The last month of the list is the default, and it also steps in when the month chosen earlier
  // is no longer in the list.
  std::size_t chosen = months.size() - 1;
  if (scan.month)
    if (const auto at = std::find(months.begin(), months.end(), *scan.month); at != months.end())
      chosen = static_cast<std::size_t>(at - months.begin());

  // Per month: each agent's count and the month's total.
  std::array<std::map<Provider, std::uint64_t>, 6> counts;
  std::array<std::uint64_t, 6> totals{};
  // Starts at 1 so that the divisor of the bar heights is not zero, even when no month has tokens.
  std::uint64_t scale = 1;
  for (std::size_t i = 0; i < months.size(); ++i) {
    if (const auto month = summary->find(months[i]); month != summary->end()) {
      for (const Provider agent : kTokenOrder) {
        if (const auto models = month->second.find(agent); models != month->second.end()) {
          counts[i][agent] = agent_count(models->second);
          totals[i] = saturating_add(totals[i], counts[i][agent]);
        }
      }
    }
    // All columns share the scale of the largest month, which makes their heights comparable: with
    // totals of 200 and 100 the second stack is about half as high.
    scale = std::max(scale, totals[i]);
  }

  const QString chosen_name = q(token_usage::month_name(months[chosen], "%B %Y"));
  set_text(month_name_, chosen_name);
  restyle_label(month_name_, sizes.base, QFont::Normal, widgets::qcolor(p.text_muted));
  set_text(total_, q(compact(totals[chosen])));
  restyle_label(total_, sizes.headline, QFont::DemiBold, widgets::qcolor(p.text));
  restyle_label(total_words_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
  std::vector<Breakdown::Row> agents;
  // Looking up a missing agent in counts adds it with 0, so agents without tokens are listed here
  // with a zero. The loop below skips zero counts and isn't affected.
  for (const Provider agent : kTokenOrder)
    agents.push_back({colour_of(p, agent), name_of(agent), q(compact(counts[chosen][agent]))});
  agents.push_back({std::nullopt, QStringLiteral("Grok Build"), QStringLiteral("Not counted")});
  set_breakdown(total_, frame.look.breakdown(chosen_name, q(compact(totals[chosen])), agents));
  tokens_legend_->sync(p, sizes.small);

  for (std::size_t i = 0; i < months.size(); ++i) {
    const QString long_name = q(token_usage::month_name(months[i], "%B %Y"));
    std::vector<MonthColumn::Part> parts;
    // May be the end iterator. It is followed only for a count above zero, and such a count was
    // found under this very month and agent in the first loop.
    const auto month = summary->find(months[i]);
    for (const Provider agent : kTokenOrder) {
      const std::uint64_t count = counts[i][agent];
      if (count == 0)
        continue;
      // The models with tokens, largest first; equal counts keep their names' order.
      std::vector<std::pair<std::string, std::uint64_t>> models;
      for (const auto& [model, tokens] : month->second.at(agent)) {
        // Models with no tokens are left out before sorting, so they neither take one of the
        // listed places nor count as "more".
        if (const std::uint64_t n = saturating_add(tokens.input, tokens.output); n > 0)
          models.emplace_back(model, n);
      }
      std::stable_sort(models.begin(), models.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      std::vector<Breakdown::Row> rows;
      std::uint64_t rest = 0;
      // The four largest models get a row of their own and the others are summed up. With seven
      // models the last row reads "3 more" and carries the sum of those three.
      for (std::size_t m = 0; m < models.size(); ++m) {
        if (m < kModelsListed)
          rows.push_back(
              {std::nullopt,
               models[m].first.empty() ? QStringLiteral("Unknown model") : q(models[m].first),
               q(compact(models[m].second))});
        else
          rest = saturating_add(rest, models[m].second);
      }
      if (models.size() > kModelsListed)
        rows.push_back({std::nullopt, QStringLiteral("%1 more").arg(models.size() - kModelsListed),
                        q(compact(rest))});
      parts.push_back({agent, count,
                       frame.look.breakdown(name_of(agent) + QStringLiteral(" · ") + long_name,
                                            q(compact(count)), std::move(rows))});
    }
    MonthColumn* column = months_[i];
    // The column draws its figure and its bars as separate children, so assistive tools get the
    // month and its total as one name.
    column->setAccessibleName(long_name + QStringLiteral(": ") + q(compact(totals[i])) +
                              QStringLiteral(" tokens"));
    column->sync(frame.look, sizes, q(compact(totals[i])),
                 q(token_usage::month_name(months[i], "%b")), i == chosen, parts, scale);
  }
}

// Works from the same scan as sync_tokens, so a failed or unfinished scan shows its message in
// both cards. Prices are added just where the scan brought rates.
void UsagePage::sync_savings(const Frame& frame) {
  const Sizes sizes(frame.look.font_size);
  const theme::Palette& p = frame.look.palette;
  const TokenScan& scan = frame.tokens;
  const auto now = local_time(frame.now_ms);
  const bool figures = sync_message(savings_message_, scan, sizes, p);
  savings_figures_->setVisible(figures && now.has_value());
  if (!figures || !now)
    return;

  const bool priced = !scan.rates.empty();
  // The rate is in dollars per token. At 0.000003, two million tokens are worth 6 dollars. An
  // agent without a rate shows its count alone, even when another agent has one.
  const auto agent_value = [&](Provider agent, std::uint64_t n) {
    QString text = q(compact(n));
    if (const auto rate = scan.rates.find(agent); rate != scan.rates.end())
      text += QStringLiteral(" · ") + q(dollars(rate->second * static_cast<double>(n)));
    return text;
  };
  const auto sum_of = [](const std::map<Provider, std::uint64_t>& per_agent) {
    std::uint64_t sum = 0;
    for (const auto& [agent, n] : per_agent)
      sum = saturating_add(sum, n);
    return sum;
  };

  // The first day of each tile, all to today.
  const std::string today = day_of(*now);
  std::tm monday = *now;
  // Steps back to Monday. tm_wday is 0 on Sunday, so Sunday goes back (0 + 6) % 7 = 6 days, Monday
  // 0 and Wednesday 2.
  monday.tm_mday -= (now->tm_wday + 6) % 7;
  // Lets mktime find out whether summer time applies on that Monday. With today's flag a clock
  // change during the week would shift the time by an hour, and near midnight that can mean
  // another day.
  monday.tm_isdst = -1;
  // Called for its side effect: it brings the fields back into range. On Wednesday 1 July the day
  // has become -1, which turns into 29 June; without this day_of() would print an impossible date.
  std::mktime(&monday);
  // In the order of the tile labels set in the constructor; the two lists have to change together.
  const std::array<std::string, 4> firsts = {
      today, day_of(monday), fmt::format("{:04}-{:02}-01", now->tm_year + 1900, now->tm_mon + 1),
      std::string()};
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const auto per_agent = token_usage::saved_between(scan.saved, firsts[i], today);
    const std::uint64_t n = sum_of(per_agent);
    const double worth = token_usage::worth(per_agent, scan.rates);
    QString value = q(compact(n));
    if (priced)
      value += QStringLiteral(" · ") + q(dollars(worth));
    std::vector<Breakdown::Row> rows;
    // All counted agents get a row, with zero where nothing was saved, so the cards of the four
    // tiles have the same shape.
    for (const Provider agent : kTokenOrder) {
      const auto found = per_agent.find(agent);
      rows.push_back({colour_of(p, agent), name_of(agent),
                      agent_value(agent, found == per_agent.end() ? 0 : found->second)});
    }
    tiles_[i]->sync(sizes, p, q(compact(n)),
                    priced ? std::optional(q(dollars(worth))) : std::nullopt,
                    frame.look.breakdown(tiles_[i]->label(), value, std::move(rows)));
  }

  const auto months = token_usage::recent_months(*now);
  std::array<std::map<Provider, std::uint64_t>, 6> per_month;
  std::uint64_t scale = 1;
  for (std::size_t i = 0; i < months.size(); ++i) {
    // Day 31 serves as the end of every month, the shorter ones included: for 2025-02 the range
    // asked for is 2025-02-01 to 2025-02-31.
    per_month[i] = token_usage::saved_between(scan.saved, months[i] + "-01", months[i] + "-31");
    // This scale is separate from the token chart's, so bar heights can't be compared between the
    // two cards.
    scale = std::max(scale, sum_of(per_month[i]));
  }
  for (std::size_t i = 0; i < months.size(); ++i) {
    const QString long_name = q(token_usage::month_name(months[i], "%B %Y"));
    std::vector<MonthColumn::Part> parts;
    for (const Provider agent : kTokenOrder) {
      const auto found = per_month[i].find(agent);
      if (found == per_month[i].end() || found->second == 0)
        continue;
      parts.push_back({agent, found->second,
                       frame.look.breakdown(name_of(agent) + QStringLiteral(" · ") + long_name,
                                            agent_value(agent, found->second), {})});
    }
    // With rates the figure has two lines, the count and its worth. This text is also where the
    // difference between "no price" and "a price" shows in the chart.
    QString figure = q(compact(sum_of(per_month[i])));
    if (priced)
      figure += QStringLiteral("\n") + q(dollars(token_usage::worth(per_month[i], scan.rates)));
    // No month is ever chosen here, hence the constant false.
    saving_months_[i]->sync(frame.look, sizes, figure, q(token_usage::month_name(months[i], "%b")),
                            false, parts, scale);
  }
  savings_legend_->sync(p, sizes.small);

  // Depends on the scan's savings as a whole and not on the six months shown, so it stays hidden
  // when all lookups are older than that.
  no_lookups_->setVisible(scan.saved.empty());
  restyle_label(no_lookups_, sizes.base, QFont::Normal, widgets::qcolor(p.text_muted));
  price_note_->setVisible(priced);
  if (priced) {
    QStringList entries;
    // Rates are kept per token, so they are multiplied by a million for the text: 0.000003 reads
    // "$3.00 per million tokens". With two agents the entries are joined by " and ".
    for (const auto& [agent, rate] : scan.rates)
      entries << QString::fromStdString(fmt::format("${:.2f} per million tokens for {}",
                                                    rate * 1'000'000, agent::display_name(agent)));
    set_text(price_note_, QStringLiteral("Priced at the rate your sessions pay for input, as Mivok "
                                         "reports it: about ") +
                              entries.join(QStringLiteral(" and ")) + QStringLiteral("."));
    restyle_label(price_note_, sizes.small, QFont::Normal, widgets::qcolor(p.text_muted));
  }
}

}  // namespace quorvel::app::settings::usage
