/*
 * Draws the page of processor, memory and disk gauges. A sync reads the health state from the
 * settings: an empty state hides both blocks, a string shows the error card, and a Health record
 * is turned by three free functions into Gauge values, which the cards take in. A card writes the
 * percentage and the detail line and hands the same fraction to its bar. No measuring happens
 * here; the code formats what the state holds, so sync must run again before new figures appear.
 */
#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/settings/kit.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/workspaces/look.h"
#include "base/folders.h"
#include "base/utf8.h"
#include "ui/widgets/color.h"

namespace quorvel::app::settings {

namespace {

// What one gauge shows: its fraction (none: "—") and the line under it.
struct Gauge {
  std::optional<double> fraction;
  std::string detail;
};

// A 6 px track with a fill up to the fraction; the fill turns to the alert colour from 0.9.
class Bar final : public QWidget {
 public:
  explicit Bar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("health-bar"));
    setFixedHeight(6);
  }
  void set(std::optional<double> fraction, const theme::Palette& palette) {
    // A missing fraction becomes 0 and leaves just the track; anything above 1 fills the bar and
    // no more.
    fraction_ = std::clamp(fraction.value_or(0.0), 0.0, 1.0);
    palette_ = palette;
    update();
  }
  double fraction() const { return fraction_; }
  // Compared as float, so a fraction of exactly 0.9 counts as an alert, while 0.89 does not.
  bool alert() const { return static_cast<float>(fraction_) >= 0.9f; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor track = widgets::qcolor(palette_.text);
    track.setAlphaF(0.12);
    workspaces::fill_rounded(painter, QRectF(rect()), 3, track);
    if (fraction_ > 0) {
      const QColor fill = widgets::qcolor(alert() ? palette_.danger : palette_.accent);
      // At a width of 200 px, a fraction of 0.45 fills 90 px from the left.
      workspaces::fill_rounded(painter, QRectF(0, 0, width() * fraction_, height()), 3, fill);
    }
  }

 private:
  double fraction_ = 0;
  theme::Palette palette_;
};

class GaugeCard final : public QWidget {
 public:
  GaugeCard(const QString& id, const QString& label, QWidget* parent) : QWidget(parent) {
    setObjectName(id);
    setMinimumWidth(200);
    auto* column = column_layout(this, 12, 20);
    column->addWidget(new Text(label, {.tone = Text::Tone::Muted}, this));
    value_ = new Text(QString(), {.offset = 15, .weight = 600}, this);
    value_->setObjectName(QStringLiteral("health-value"));
    column->addWidget(value_);
    bar_ = new Bar(this);
    column->addWidget(bar_);
    detail_ = new Text(QString(), {.offset = -1, .tone = Text::Tone::Muted}, this);
    detail_->setObjectName(QStringLiteral("health-detail"));
    column->addWidget(detail_);
  }

  // Runs whenever the page syncs with a record, so unchanged parts cost little: set_text skips an
  // equal string, and the card repaints itself just for a new palette. The percentage is rounded
  // to a whole number, so 0.456 reads 46%.
  void sync(const Gauge& gauge, const theme::Palette& palette) {
    value_->set_text(gauge.fraction
                         ? QString::fromStdString(fmt::format("{:.0f}%", *gauge.fraction * 100))
                         : QStringLiteral("\u2014"));
    detail_->set_text(QString::fromStdString(gauge.detail));
    bar_->set(gauge.fraction, palette);
    if (palette != palette_) {
      palette_ = palette;
      update();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor fill = widgets::qcolor(palette_.surfaces[theme::kReading]);
    // Raises the opacity to at least 0.92, so that a translucent surface colour still gives the
    // text a nearly solid ground.
    fill.setAlphaF(std::max<float>(fill.alphaF(), 0.92f));
    QColor border = widgets::qcolor(palette_.text);
    border.setAlphaF(0.1);
    workspaces::fill_rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, fill,
                             border);
  }

 private:
  Text* value_;
  Bar* bar_;
  Text* detail_;
  theme::Palette palette_;
};

// The reading is a percentage, so 37.5 becomes the fraction 0.375. Until there is one, the gauge
// has no fraction and says that it is measuring.
Gauge cpu_gauge(const health::Health& health) {
  if (!health.cpu)
    return {std::nullopt, "Measuring\u2026"};
  // The count is the number of entries in the list; the name comes from the first entry and is
  // left out when it is blank after trimming.
  const auto& processors = health.machine.processors();
  const std::string_view brand =
      processors.empty() ? std::string_view() : utf8::trim(processors.front());
  return {*health.cpu / 100.0, brand.empty()
                                   ? fmt::format("{} cores", processors.size())
                                   : fmt::format("{} cores · {}", processors.size(), brand)};
}

Gauge memory_gauge(const health::Health& health) {
  const quorvel::health::Memory& memory = health.machine.memory();
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  // A total of zero yields no fraction, which avoids dividing by it. With 8 of 16 GiB in use the
  // fraction is 0.5 and the line reads "8.0 of 16.0 GB used".
  return {
      memory.total ? std::optional(static_cast<double>(memory.used) / memory.total) : std::nullopt,
      fmt::format("{:.1f} of {:.1f} GB used", memory.used / kGiB, memory.total / kGiB)};
}

Gauge disk_gauge(const health::Health& health) {
  const auto home = folders::home().value_or("/");
  const quorvel::health::Disk* disk = quorvel::health::home_disk(health.machine.disks(), home);
  if (!disk)
    return {std::nullopt, "No disk found for your home folder"};
  // The counts are unsigned, so available is capped at total: without the cap, a larger value
  // would wrap round to a huge used figure. For 500e9 bytes with 120e9 available, used is 380e9
  // and the fraction 0.76.
  const std::uint64_t used = disk->total - std::min(disk->available, disk->total);
  return {disk->total ? std::optional(static_cast<double>(used) / disk->total) : std::nullopt,
          fmt::format("{:.0f} of {:.0f} GB used · {}", used / 1e9, disk->total / 1e9,
                      utf8::lossy(disk->name))};
}

class HealthSettings final : public SectionBody {
 public:
  HealthSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    auto* column = column_layout(this, 16);
    error_card_ = settings_card(this);
    error_ = new Text(QString(), {.tone = Text::Tone::Muted}, error_card_);
    error_->setObjectName(QStringLiteral("health-error"));
    error_card_->column()->addWidget(error_);
    column->addWidget(error_card_);
    gauges_ = new QWidget(this);
    auto* gauge_column = column_layout(gauges_, 16);
    auto* cards = new QWidget(gauges_);
    auto* row = row_layout(cards, 16);
    cpu_ = new GaugeCard(QStringLiteral("health-cpu"), QStringLiteral("CPU"), cards);
    memory_ = new GaugeCard(QStringLiteral("health-memory"), QStringLiteral("Memory"), cards);
    disk_ = new GaugeCard(QStringLiteral("health-disk"), QStringLiteral("Disk"), cards);
    for (GaugeCard* card : {cpu_, memory_, disk_})
      row->addWidget(card, 1);
    gauge_column->addWidget(cards);
    gauge_column->addWidget(
        new Text(QStringLiteral("Updates every 2 seconds while this page is open."),
                 {.offset = -1, .tone = Text::Tone::Muted}, gauges_));
    column->addWidget(gauges_);
  }

  // The error and the record are alternatives of one variant, so at most one of the pointers is
  // set, and both are null while the optional is empty. On an error the hidden gauges keep their
  // old figures until the next record overwrites them.
  void sync(const theme::Palette& palette) override {
    const auto& health = context().settings.state().health;
    const auto* record = health ? std::get_if<health::Health>(&*health) : nullptr;
    const auto* error = health ? std::get_if<std::string>(&*health) : nullptr;
    error_card_->setVisible(error != nullptr);
    gauges_->setVisible(record != nullptr);
    if (error)
      error_->set_text(QString::fromStdString(*error));
    if (!record)
      return;
    cpu_->sync(cpu_gauge(*record), palette);
    memory_->sync(memory_gauge(*record), palette);
    disk_->sync(disk_gauge(*record), palette);
  }

 private:
  // Plain pointers: the Qt parent chain owns these widgets and deletes them with the page.
  Card* error_card_;
  Text* error_;
  QWidget* gauges_;
  GaugeCard* cpu_;
  GaugeCard* memory_;
  GaugeCard* disk_;
};

}  // namespace

SectionBody* health_settings(const PageContext& context, QWidget* parent) {
  return new HealthSettings(context, parent);
}

}  // namespace quorvel::app::settings
