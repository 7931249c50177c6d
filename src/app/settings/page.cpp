/*
 * Lays out the settings tab: a fixed-width navigation column beside a stack of scrollable section
 * pages. Activating an entry becomes a host command, and sync brings the widgets in line with the
 * section, font size and notice that the settings then hold. A section's page is built the first
 * time it is shown and kept from then on. Within sync the body is updated before the styling pass,
 * so widgets it has just created are styled in the same call. That pass covers the pages built so
 * far; the navigation is styled separately.
 */
#include "app/settings/page.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/workspaces/look.h"
#include "preferences/preferences.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::app::settings {

namespace {

constexpr int kNavigationWidth = 220;
constexpr int kIconSize = 16;
constexpr int kContentWidth = 800;

// The navigation column: its right edge is a line in the text colour at 10 %.
class Navigation final : public QWidget {
 public:
  explicit Navigation(QWidget* parent) : QWidget(parent) {}
  void set_palette(const theme::Palette& palette) {
    // Stores and repaints without comparing, since the page calls this just when the palette or
    // text size has changed.
    palette_ = palette;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), widgets::qcolor(palette_.surfaces[theme::kSidebar]));
    QColor line = widgets::qcolor(palette_.text);
    line.setAlphaF(0.1);
    // At a width of 220 the line is the pixel column x = 219.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), line);
  }

 private:
  theme::Palette palette_;
};

// A thin line between two groups of entries.
class Divider final : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-divider"));
    setFixedHeight(1);
  }
  void set_palette(const theme::Palette& palette) {
    palette_ = palette;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor line = widgets::qcolor(palette_.text);
    line.setAlphaF(0.1);
    painter.fillRect(rect(), line);
  }

 private:
  theme::Palette palette_;
};

// The shape every row of the navigation shares: 8 × 12 px padding, radius 8, the icon and text
// 8 px apart.
void paint_entry(QPainter& painter, const widgets::Control& entry, bool selected, icons::Icon icon,
                 int text_px, qreal turn) {
  const theme::Palette& p = entry.palette_in_use();
  // Selection wins over hover. Without focus the border takes the fill's colour, so no outline
  // stands out, and for an idle entry both are transparent.
  QColor fill = selected ? workspaces::selection_fill(p)
                         : (entry.hovered() ? workspaces::hover_fill(p) : QColor(Qt::transparent));
  const QColor border = entry.focus_visible() ? widgets::qcolor(p.accent_text) : fill;
  workspaces::fill_rounded(painter, QRectF(entry.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, fill,
                           border);
  const QColor content = widgets::qcolor(selected ? p.text_strong : p.text);
  const QColor icon_color = selected ? content : widgets::qcolor(p.text_muted);
  // Rendered for the widget's device pixel ratio, so that the icon stays sharp on high-density
  // screens.
  const QPixmap pixmap =
      icons::pixmap(icon, QSize(kIconSize, kIconSize), icon_color, entry.devicePixelRatioF());
  painter.save();
  // The origin moves to the icon's centre, 12 + 8 = 20 px from the left, so that the turn spins
  // the icon in place. The restore afterwards keeps the text below upright and in widget
  // coordinates.
  painter.translate(12 + kIconSize / 2.0, entry.height() / 2.0);
  painter.rotate(turn);
  painter.drawPixmap(QPointF(-kIconSize / 2.0, -kIconSize / 2.0), pixmap);
  painter.restore();
  painter.setFont(
      workspaces::sized_font(&entry, text_px, selected ? QFont::Medium : QFont::Normal));
  painter.setPen(content);
  const int x = 12 + kIconSize + 8;
  // The label drawn is the accessible name, so an entry without one would show no text. In an
  // entry 196 px wide the text starts at 36 and has 148 px; the max keeps the width from going
  // negative in a very narrow one.
  painter.drawText(QRect(x, 0, std::max(0, entry.width() - x - 12), entry.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, entry.accessibleName());
}

}  // namespace

// A navigation entry that is never selected: the chevron pointing left and its text.
class BackButton final : public widgets::Control {
 public:
  explicit BackButton(QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("back-workspace"));
    widgets::set_role(this, QAccessible::Button);
    setAccessibleName(QStringLiteral("Back to workspace"));
    setCursor(Qt::PointingHandCursor);
  }

  void set_text_size(int px) {
    if (px == text_px_)
      return;
    text_px_ = px;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    // The 24 is the column's 12 px margin on both sides, which leaves 196. With 13 px text the
    // height is max(16, 19) + 16 = 35.
    return {kNavigationWidth - 24, std::max(kIconSize, text_px_ + 6) + 16};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_entry(painter, *this, false, icons::Icon::chevron, text_px_, 180);
  }

 private:
  int text_px_ = 13;
};

// One section's entry: its icon and title, filled with the selection colour while shown.
class NavEntry final : public widgets::Control {
 public:
  NavEntry(const SectionInfo& section, QWidget* parent)
      : widgets::Control(parent), icon_(section.icon) {
    setObjectName(q(section.title));
    setAccessibleName(q(section.title));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
  }

  // Called for each entry on every page sync, so nothing is laid out or repainted unless a value
  // differs. The geometry is refreshed because the entry's height follows the text size.
  void sync(const theme::Palette& palette, bool selected, int text_px) {
    if (palette != palette_in_use())
      set_palette(palette);
    if (selected != selected_ || text_px != text_px_) {
      selected_ = selected;
      text_px_ = text_px;
      updateGeometry();
      update();
    }
  }
  bool selected() const { return selected_; }
  QSize sizeHint() const override {
    return {kNavigationWidth - 24, std::max(kIconSize, text_px_ + 6) + 16};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_entry(painter, *this, selected_, icon_, text_px_, 0);
  }

 private:
  icons::Icon icon_;
  bool selected_ = false;
  int text_px_ = 13;
};

// Builds the whole navigation at once, while the stack starts empty and is filled by content_for.
// No palette is applied here, so the page needs a sync before it has its colours and a section to
// show.
SettingsPage::SettingsPage(Host& host, Settings& settings, QWidget* parent)
    : QWidget(parent), context_{host, settings} {
  auto* row = row_layout(this, 0);
  auto* navigation_area = new QScrollArea(this);
  navigation_area->setFrameShape(QFrame::NoFrame);
  navigation_area->setWidgetResizable(true);
  navigation_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  navigation_area->setFixedWidth(kNavigationWidth);
  navigation_area->viewport()->setAutoFillBackground(false);
  navigation_ = new Navigation(navigation_area);
  navigation_->setObjectName(QStringLiteral("settings-navigation"));
  navigation_area->setWidget(navigation_);
  auto* column = column_layout(navigation_, 8, 12);
  back_ = new BackButton(navigation_);
  column->addWidget(back_);
  heading_ = new Text(QStringLiteral("Settings"), {.offset = 8, .weight = 600}, navigation_);
  heading_->setContentsMargins(8, 16, 8, 16);
  column->addWidget(heading_);
  // kSections must not be empty, and the sections of one group must stand together: a divider goes
  // in wherever the group number changes. Groups 0, 0, 1, 1 get one divider, while 0, 1, 0 would
  // get two.
  std::uint8_t group = kSections.front().group;
  for (const SectionInfo& section : kSections) {
    if (section.group != group) {
      dividers_.push_back(new Divider(navigation_));
      column->addWidget(dividers_.back());
    }
    group = section.group;
    auto* entry = new NavEntry(section, navigation_);
    // Indexed by the enum's value and not by display order, as contents_ is too.
    entries_[static_cast<std::size_t>(section.section)] = entry;
    column->addWidget(entry);
    host.on_activate(entry, Command::SelectSettingsPage{section.section});
  }
  column->addStretch(1);
  row->addWidget(navigation_area);

  stack_ = new QStackedWidget(this);
  row->addWidget(stack_, 1);

  host.on_activate(back_, Command::CloseSettingsTab{});
}

// Returns the section's page and builds it on first use. A non-null area marks a page as built, so
// later calls return at once and the page keeps its widgets and scroll position while another is
// shown.
SettingsPage::Content& SettingsPage::content_for(Section section) {
  Content& content = contents_[static_cast<std::size_t>(section)];
  if (content.area)
    return content;
  const SectionInfo& about = info(section);
  content.area = new QScrollArea(stack_);
  content.area->setObjectName(QStringLiteral("settings-content-%1").arg(static_cast<int>(section)));
  content.area->setFrameShape(QFrame::NoFrame);
  content.area->setWidgetResizable(true);
  content.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content.area->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget(content.area);
  inner->setAutoFillBackground(false);
  // Centred by stretches rather than by alignment, so that the wrapped texts' heights are
  // measured at the width the column gets.
  auto* outer = row_layout(inner, 0);
  outer->setContentsMargins(24, 24, 24, 24);
  auto* holder = new QWidget(inner);
  holder->setMaximumWidth(kContentWidth);
  holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  outer->addStretch(1);
  // In a narrow window the stretch of 1000 against 1 gives the holder nearly the full width; past
  // 800 px its maximum stops it and the side stretches share the rest. An inner width of 1200
  // leaves 1152 between the margins: 800 for the holder and 176 on either side.
  outer->addWidget(holder, 1000);
  outer->addStretch(1);
  auto* column = column_layout(holder, 24);
  auto* head = new QWidget(holder);
  auto* head_column = column_layout(head, 8);
  content.title = new Text(q(about.title), {.offset = 15, .weight = 600}, head);
  content.description = new Text(q(about.description), {.tone = Text::Tone::Muted}, head);
  head_column->addWidget(content.title);
  head_column->addWidget(content.description);
  column->addWidget(head);
  content.body = make_section_body(section, context_, holder);
  // A section may have no body; its head and notice are still shown, and sync makes the same test.
  if (content.body)
    column->addWidget(content.body);
  content.notice = new Text(QString(), {}, holder);
  content.notice->setObjectName(QStringLiteral("settings-notice"));
  column->addWidget(content.notice);
  column->addStretch(1);
  content.area->setWidget(inner);
  stack_->addWidget(content.area);
  return content;
}

// Null until the section has been shown for the first time, since this does not build the page.
QScrollArea* SettingsPage::content(Section section) const {
  return contents_[static_cast<std::size_t>(section)].area;
}

void SettingsPage::sync(const theme::Palette& palette) {
  Settings& settings = context_.settings;
  const int s = text_size(settings.shell().preferences().font_size);
  const Section shown = settings.section();
  for (const SectionInfo& section : kSections)
    entries_[static_cast<std::size_t>(section.section)]->sync(palette, section.section == shown, s);
  back_->set_text_size(s);
  // Must come before setCurrentWidget, which needs the area to be in the stack already.
  Content& content = content_for(shown);
  stack_->setCurrentWidget(content.area);
  if (content.body)
    content.body->sync(palette);
  // The notice is written just to the page on show; another page catches up when it is selected.
  const auto& notice = settings.neighbours().window_notice();
  content.notice->set_text(notice ? QString::fromStdString(*notice) : QString());
  content.notice->setVisible(notice.has_value());

  // Compared with the values of the last styling, so that a sync without changes skips the walk
  // through the widget trees.
  const bool restyled = styled_palette_ != palette || styled_size_ != s;
  if (restyled) {
    styled_palette_ = palette;
    styled_size_ = s;
    // The navigation lies outside the section pages, so the loop below does not reach these
    // widgets.
    static_cast<Navigation*>(navigation_)->set_palette(palette);
    for (QWidget* divider : dividers_)
      static_cast<Divider*>(divider)->set_palette(palette);
    back_->set_palette(palette);
    heading_->restyle(palette, s);
  }
  // Hidden pages are included because restyled is true for just one sync after a change; a page
  // left out now would still have the old colours when shown later.
  for (Content& each : contents_) {
    if (!each.area)
      continue;
    // A page not styled yet needs the pass in any case, so its body is not asked. Otherwise the
    // body is asked even when restyled is true, and before the pass, which then covers its new
    // widgets.
    const bool fresh = !each.styled || (each.body && each.body->take_new_widgets());
    if (restyled || fresh) {
      restyle(each.area, palette, s);
      each.styled = true;
    }
  }
}

}  // namespace quorvel::app::settings
