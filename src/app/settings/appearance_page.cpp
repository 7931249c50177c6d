/*
 * Builds the settings page for theme, text size, reply width and wallpaper, and draws its
 * miniature previews by hand. The page's constructor creates the widget tree once, and sync() then
 * pushes the palette, saved preferences and wallpaper state into it, so texts, selection and
 * visibility are right only after a sync. Button, pill and menu presses leave as commands through
 * the host, while sliders read and write through Settings callbacks. The custom-painted widgets
 * keep what their last set() gave them and paint from that, so a change shows up through another
 * sync rather than by itself.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/host.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/workspaces/look.h"
#include "preferences/preferences.h"
#include "ui/background/backdrop.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/slider.h"

namespace quorvel::app::settings {

namespace {

using theme::Theme;

// Mixes two palettes on purpose: the square and its dot come from the theme being offered, while
// the outline comes from the palette in use, so a swatch whose background matches the surface
// around it can still be made out. Callers turn the outline off while the wallpaper is shown.
void paint_swatch(QPainter& painter, QPointF at, Theme theme, const theme::Palette& in_use,
                  bool border) {
  const theme::Palette own = theme::palette(theme);
  workspaces::fill_rounded(painter, QRectF(at, QSizeF(16, 16)), 4,
                           widgets::qcolor(own.background),
                           border ? [&] {
                             QColor c = widgets::qcolor(in_use.text);
                             c.setAlphaF(0.4);
                             return c;
                           }()
                                  : QColor(Qt::transparent));
  painter.setPen(Qt::NoPen);
  painter.setBrush(widgets::qcolor(own.accent));
  // The dot is centred in the 16-pixel square: 5 + 6 + 5 = 16.
  painter.drawEllipse(QRectF(at + QPointF(5, 5), QSizeF(6, 6)));
}

// The trigger of the theme menu: the current theme's swatch and label, and a chevron.
class ThemeTrigger final : public widgets::Control {
 public:
  explicit ThemeTrigger(QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("theme-menu"));
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(240, 32);
  }
  // The accessible name includes the theme's label, so it has to be rebuilt here along with the
  // painted state; otherwise a screen reader would go on announcing the previous theme.
  void set(Theme theme, bool open, bool wallpaper) {
    theme_ = theme;
    open_ = open;
    wallpaper_ = wallpaper;
    setAccessibleName(QStringLiteral("Theme ") + q(theme::label(theme)));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = widgets::qcolor(p.text);
    border.setAlphaF(0.14);
    // An open menu takes precedence over hover, so the trigger keeps its selected look while the
    // pointer is over the options.
    const QColor fill = open_ ? workspaces::selection_fill(p)
                              : widgets::qcolor(widgets::control_fill(p, hovered()));
    // The half-pixel inset puts a one-pixel outline on pixel centres, which keeps it crisp and
    // inside the widget. Visible keyboard focus replaces the faint border colour instead of adding
    // a second ring.
    workspaces::fill_rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, fill,
                             focus_visible() ? widgets::qcolor(p.accent_text) : border);
    paint_swatch(painter, QPointF(8, 8), theme_, p, !wallpaper_);
    painter.setFont(workspaces::sized_font(this, 13));
    painter.setPen(widgets::qcolor(p.text));
    // Text starts at 32, after an 8-pixel margin, the 16-pixel swatch and an 8-pixel gap. At the
    // fixed width of 240 it is 184 wide and ends at 216, just short of the chevron, which covers
    // 218.5 to 229.5.
    painter.drawText(QRect(32, 0, width() - 56, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     q(theme::label(theme_)));
    const QPixmap chevron = icons::pixmap(icons::Icon::chevron, QSize(11, 11),
                                          widgets::qcolor(p.text_muted), devicePixelRatioF());
    // Moves the origin to the chevron's centre before turning, so that drawing the 11-pixel pixmap
    // at -5.5 rotates it about its own middle. The transform stays on the painter, so anything
    // drawn after this point would be shifted and turned too.
    painter.translate(width() - 16, height() / 2.0);
    painter.rotate(90);
    painter.drawPixmap(QPointF(-5.5, -5.5), chevron);
  }

 private:
  Theme theme_ = Theme::Dark;
  bool open_ = false;
  bool wallpaper_ = false;
};

// One theme of the open menu; its id is the theme's label.
class ThemeRow final : public widgets::Control {
 public:
  ThemeRow(Theme theme, QWidget* parent) : widgets::Control(parent), theme_(theme) {
    setObjectName(q(theme::label(theme)));
    setAccessibleName(q(theme::label(theme)) + QStringLiteral(" theme"));
    widgets::set_role(this, QAccessible::ListItem);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
  }
  // Both flags affect painting alone: current selects the row fill and the check mark, wallpaper
  // drops the swatch outline. The palette arrives separately through set_palette.
  void set(bool current, bool wallpaper) {
    current_ = current;
    wallpaper_ = wallpaper;
    update();
  }
  bool current() const { return current_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    workspaces::fill_rounded(painter, QRectF(rect()), 6,
                             workspaces::state_fill(p, current_, hovered()));
    paint_swatch(painter, QPointF(8, 7), theme_, p, !wallpaper_);
    painter.setFont(workspaces::sized_font(this, 13));
    painter.setPen(widgets::qcolor(p.text));
    // The label ends 28 pixels before the right edge, 4 pixels short of the check mark at width -
    // 24. That space stays reserved on rows without a mark, so labels are laid out alike whichever
    // theme is current.
    painter.drawText(QRect(32, 0, width() - 60, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     q(theme::label(theme_)));
    if (current_)
      painter.drawPixmap(QPointF(width() - 24, 8),
                         icons::pixmap(icons::Icon::check, QSize(14, 14),
                                       widgets::qcolor(p.accent_text), devicePixelRatioF()));
  }

 private:
  Theme theme_;
  bool current_ = false;
  bool wallpaper_ = false;
};

// The open theme menu ("theme-options"); a press outside it closes it.
class ThemeMenu final : public Popup {
 public:
  // The callback given to Popup issues the same toggle command as the trigger instead of hiding
  // the widget, so the open state stays in Settings and the page's sync applies it. The lambda
  // keeps a reference to host, which must therefore outlive the menu.
  ThemeMenu(Host& host, QWidget* trigger, QWidget* parent)
      : Popup(
            trigger,
            [&host] {
              host.execute(
                  Command::RunSettingsAction{{SettingsAction::Code::ToggleThemeMenu, 0, 0, 0}});
            },
            parent) {
    setObjectName(QStringLiteral("theme-options"));
    setFixedWidth(240);
    auto* column = column_layout(this, 2, 4);
    // Rows are appended in the order of kThemes, and sync() depends on that: rows_[i] stands for
    // kThemes[i]. Sorting or skipping entries here would put the check mark on the wrong row.
    for (Theme theme : theme::kThemes) {
      rows_.push_back(new ThemeRow(theme, this));
      host.on_activate(rows_.back(), Command::SetTheme{theme});
      column->addWidget(rows_.back());
    }
  }
  void sync(Theme current, const theme::Palette& palette, bool wallpaper) {
    set_palette(palette);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      rows_[i]->set_palette(palette);
      rows_[i]->set(theme::kThemes[i] == current, wallpaper);
    }
    // The menu is not part of the page's layout, so nothing else sizes it. With the width fixed at
    // 240, this fits the height to the rows.
    adjustSize();
  }

 private:
  std::vector<ThemeRow*> rows_;
};

// A miniature of a workspace window in the palette in use.
class ThemePreview final : public QWidget {
 public:
  explicit ThemePreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("theme-preview"));
    setFixedSize(200, 112);
  }
  // Copies the palette but only borrows the image. The pointer is read later, in paintEvent, so
  // the image must stay alive until the next set() replaces it; null means no wallpaper.
  void set(const theme::Palette& palette, const QImage* wallpaper) {
    palette_ = palette;
    wallpaper_ = wallpaper;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    // Everything up to setClipping(false) is cut to the rounded outline, which lets the square
    // fills below ignore the corners.
    painter.setClipPath(clip);
    painter.fillRect(rect(), widgets::qcolor(p.background));
    // Stretches the picture to the whole 200 by 112 area without keeping its proportions.
    if (wallpaper_)
      painter.drawImage(QRectF(rect()), *wallpaper_);
    const float v = p.opacity;
    QColor sidebar = widgets::qcolor(p.surfaces[theme::kSidebar]);
    // With a wallpaper, the palette's opacity is squeezed into the range 0.1 to 1, so the sidebar
    // never vanishes completely: 0 gives 0.1, 0.5 gives 0.55 and 1 stays 1. Without one, the
    // opacity is used as it is. The main area below does the same with a floor of 0.08.
    sidebar.setAlphaF(wallpaper_ ? v * 0.9 + 0.1 : v);
    painter.fillRect(QRectF(0, 0, 52, height()), sidebar);
    // Draws one line of pretend text, 3 pixels high with fully round ends. It leaves NoPen and its
    // own brush on the painter, so code after it inherits the missing outline but has to set its
    // own colour.
    auto bar = [&](qreal x, qreal y, qreal w, const theme::Color& color) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(widgets::qcolor(color));
      painter.drawRoundedRect(QRectF(x, y, w, 3), 1.5, 1.5);
    };
    bar(8, 10, 52 * 0.55 - 8, p.text);
    const theme::Color dots[] = {p.accent, p.success, p.warning, p.info};
    // Four sidebar entries, 10 pixels apart. Dot and bar share a centre line: in the first row the
    // dot spans 22 to 26 and the bar 22.5 to 25.5, both centred on 24.
    for (int i = 0; i < 4; ++i) {
      painter.setBrush(widgets::qcolor(dots[i]));
      painter.drawEllipse(QRectF(8, 22 + i * 10, 4, 4));
      bar(15, 22.5 + i * 10, 36 * 0.6, p.text_muted);
    }
    QColor main = widgets::qcolor(p.surfaces[theme::kReading]);
    main.setAlphaF(wallpaper_ ? v * 0.92 + 0.08 : v);
    const QRectF area(52, 0, width() - 52, height());
    painter.fillRect(area, main);
    // The main area is 148 wide, so w is 124 after a 12-pixel margin on either side. The bars
    // below are fractions of it. The third line is made of three pieces, ending at 0.15, 0.43 and
    // 0.76 of w, with gaps of 0.03 between them.
    const qreal w = area.width() - 24;
    bar(area.left() + 12, 10, w * 0.45, p.text);
    bar(area.left() + 12, 20, w * 0.8, p.text_muted);
    bar(area.left() + 12, 30, w * 0.15, p.accent);
    bar(area.left() + 12 + w * 0.18, 30, w * 0.25, p.text_muted);
    bar(area.left() + 12 + w * 0.46, 30, w * 0.3, p.text_muted);
    const QRectF composer(area.left() + 12, height() - 26, w, 16);
    workspaces::fill_rounded(painter, composer, 4, widgets::qcolor(p.overlay_1));
    painter.setBrush(widgets::qcolor(p.accent));
    // The accent button sits 3 pixels in from the composer's right, top and bottom edges: 3 + 10 +
    // 3 fills its height of 16.
    painter.drawRoundedRect(QRectF(composer.right() - 23, composer.top() + 3, 20, 10), 5, 5);
    // The clip has to be lifted before the border is stroked along the same rounded edge, or it
    // would shave the line's outer side at the corners.
    painter.setClipping(false);
    if (!wallpaper_) {
      QColor border = widgets::qcolor(p.text);
      border.setAlphaF(0.2);
      painter.setPen(border);
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
  }

 private:
  theme::Palette palette_;
  const QImage* wallpaper_ = nullptr;
};

// The wallpaper preview ("backdrop-preview"): the picture, dimmed while the wallpaper is off,
// with a sample glass panel.
class BackdropPreview final : public QWidget {
 public:
  explicit BackdropPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("backdrop-preview"));
    setFixedSize(256, 144);
  }
  // Picture and glass are borrowed like the image in ThemePreview and must stay valid until the
  // next call. Either may be null: without a picture the plain reading surface shows, and without
  // glass the panel is filled with the sidebar colour.
  void set(const theme::Palette& palette, const QImage* picture, const QImage* glass, bool on) {
    palette_ = palette;
    picture_ = picture;
    glass_ = glass;
    on_ = on;
    update();
  }
  qreal picture_opacity() const { return on_ ? 1.0 : 0.35; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(rect(), widgets::qcolor(palette_.surfaces[theme::kReading]));
    if (picture_) {
      // The opacity applies to all later drawing, so it is put back to 1 straight after the
      // picture; otherwise the sample panel and its lines would be dimmed as well.
      painter.setOpacity(picture_opacity());
      painter.drawImage(QRectF(rect()), *picture_);
      painter.setOpacity(1);
    }
    const QRectF panel(16, 16, 132, height() - 32);
    QPainterPath shape;
    shape.addRoundedRect(panel, 6, 6);
    if (on_ && glass_) {
      painter.save();
      // This replaces the outer rounded clip rather than adding to it, and the save and restore
      // around the block bring the outer one back.
      painter.setClipPath(shape);
      // The glass image stands for the whole preview at its own resolution, so the panel's
      // rectangle is scaled into its pixels and the glass lines up with the picture behind it. For
      // a 512 by 288 glass image both factors are 2, and the panel at (16, 16) sized 132 by 112
      // reads from (32, 32) sized 264 by 224.
      const qreal sx = static_cast<qreal>(glass_->width()) / width();
      const qreal sy = static_cast<qreal>(glass_->height()) / height();
      painter.drawImage(
          panel, *glass_,
          QRectF(panel.left() * sx, panel.top() * sy, panel.width() * sx, panel.height() * sy));
      QColor tint = widgets::qcolor(palette_.surfaces[theme::kGlassTint]);
      painter.fillPath(shape, tint);
      painter.restore();
    } else {
      painter.fillPath(shape, widgets::qcolor(palette_.surfaces[theme::kSidebar]));
    }
    QColor line = widgets::qcolor(palette_.text);
    for (const auto& [y, f] : {std::pair{28.0, 0.5}, std::pair{40.0, 0.9}, std::pair{52.0, 0.7}}) {
      line.setAlphaF(0.5);
      painter.fillRect(QRectF(panel.left() + 12, y, (panel.width() - 24) * f, 5), line);
    }
    painter.setClipping(false);
    QColor border = widgets::qcolor(palette_.text);
    border.setAlphaF(0.14);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  theme::Palette palette_;
  const QImage* picture_ = nullptr;
  const QImage* glass_ = nullptr;
  bool on_ = false;
};

// Returns a heading that is parented but not yet placed; the caller adds it to its group's layout.
QWidget* group_head(const QString& title, const QString& description, QWidget* parent) {
  auto* head = new QWidget(parent);
  auto* column = column_layout(head, 4);
  column->addWidget(new Text(title, {.offset = 3, .weight = 600}, head));
  column->addWidget(new Text(description, {.tone = Text::Tone::Muted}, head));
  return head;
}

// Connects a slider row to the preferences through callbacks, so the value is looked up at the
// time of asking and the row needs no copy pushed into it. Applying a value and saving the
// preferences are separate actions. The callbacks hold a reference to settings, which must outlive
// the row.
widgets::SliderRow* slider(Settings& settings, widgets::Slider kind, QWidget* parent) {
  widgets::SliderRow::Actions actions;
  actions.value = [&settings, kind]() -> std::uint8_t {
    const preferences::Preferences& p = settings.shell().preferences();
    switch (kind) {
      case widgets::kTransparency:
        return p.background.transparency;
      case widgets::kBlur:
        return p.background.blur;
      case widgets::kSize:
        return p.font_size;
      case widgets::kComfortableWidth:
        return p.comfortable_width_percent;
    }
    // Reached for a slider kind that has no case above. A new kind needs a case there, or its row
    // will read 0.
    return 0;
  };
  actions.set = [&settings, kind](std::uint8_t value) { settings.set_slider(kind, value); };
  actions.save = [&settings] { settings.shell().save_preferences(); };
  return new widgets::SliderRow(kind, std::move(actions), parent);
}

class AppearanceSettings final : public SectionBody {
 public:
  // Creates the groups from top to bottom and stores pointers to the widgets that sync() updates
  // later. The theme menu is left out, since it is made on first opening. Texts created empty
  // here, such as the picture's name and the notice, are filled by sync().
  AppearanceSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    Host& host = context.host;
    Settings& settings = context.settings;
    auto* column = column_layout(this, 32);

    auto* theme_group = new QWidget(this);
    auto* theme_column = column_layout(theme_group, 12);
    theme_column->addWidget(group_head(QStringLiteral("Theme"),
                                       QStringLiteral("Choose the colors for your workspace."),
                                       theme_group));
    auto* theme_row = new QWidget(theme_group);
    auto* theme_layout = row_layout(theme_row, 16);
    trigger_ = new ThemeTrigger(theme_row);
    host.on_activate(trigger_,
                     Command::RunSettingsAction{{SettingsAction::Code::ToggleThemeMenu, 0, 0, 0}});
    theme_layout->addWidget(trigger_, 0, Qt::AlignVCenter);
    preview_ = new ThemePreview(theme_row);
    theme_layout->addWidget(preview_);
    theme_layout->addStretch(1);
    theme_column->addWidget(theme_row);
    column->addWidget(theme_group);

    auto* size_group = new QWidget(this);
    auto* size_column = column_layout(size_group, 12);
    size_column->addWidget(group_head(QStringLiteral("Text size"),
                                      QStringLiteral("Applies to the interface and your chats."),
                                      size_group));
    Card* size_card = settings_card(size_group);
    auto* size_row = new QWidget(size_card);
    auto* size_layout = row_layout(size_row, 16);
    sliders_.push_back(slider(settings, widgets::kSize, size_row));
    size_layout->addWidget(sliders_.back(), 1);
    reset_font_ = new widgets::TextButton(QStringLiteral("font-reset"),
                                          QStringLiteral("Use default"), size_row);
    // The 14 here must match the one sync() compares with, which disables this button when the
    // size is already the default.
    host.on_activate(reset_font_, Command::SetFontSize{14});
    size_layout->addWidget(reset_font_);
    size_card->column()->addWidget(size_row);
    auto* sample = new QWidget(size_card);
    sample->setObjectName(QStringLiteral("text-size-preview"));
    auto* sample_column = column_layout(sample, 12, 16);
    sample_column->addWidget(
        new Text(QStringLiteral("Can you tidy up the settings page?"), {.offset = 2}, sample));
    sample_column->addWidget(
        new Text(QStringLiteral("Done. Related controls are grouped, and every "
                                "preview updates as you change it."),
                 {.offset = 2}, sample));
    sample_column->addWidget(new Text(QStringLiteral("$ ctest --test-dir build   139 passed"),
                                      {.offset = 1, .mono = true}, sample));
    size_card->column()->addWidget(sample);
    size_column->addWidget(size_card);
    column->addWidget(size_group);

    auto* width_group = new QWidget(this);
    auto* width_column = column_layout(width_group, 12);
    width_column->addWidget(group_head(
        QStringLiteral("Reply width"),
        QStringLiteral("Adjust the line length of replies in wide chat panes. Code and tables use "
                       "the full width."),
        width_group));
    auto* pills = new QWidget(width_group);
    auto* pill_row = row_layout(pills, 4);
    // Both pills start unselected; sync() marks one of them from the saved reading width.
    comfortable_ =
        settings_pill(host, QStringLiteral("Comfortable"), QStringLiteral("Comfortable"), false,
                      Command::SetReadingWidth{preferences::ReadingWidth::Comfortable}, pills);
    full_ = settings_pill(host, QStringLiteral("Full width"), QStringLiteral("Full width"), false,
                          Command::SetReadingWidth{preferences::ReadingWidth::Full}, pills);
    pill_row->addWidget(comfortable_);
    pill_row->addWidget(full_);
    pill_row->addStretch(1);
    width_column->addWidget(pills);
    width_slider_ = slider(settings, widgets::kComfortableWidth, width_group);
    width_slider_->setMaximumWidth(400);
    // The width slider is kept twice: in sliders_ for the shared palette and text size update, and
    // in width_slider_ because it alone is hidden when full width is chosen.
    sliders_.push_back(width_slider_);
    width_column->addWidget(width_slider_);
    wide_ = new QWidget(width_group);
    wide_->setObjectName(QStringLiteral("wide-chat-preview"));
    auto* wide_column = column_layout(wide_, 8, 12);
    wide_column->addWidget(new Text(QStringLiteral("Wide chat preview"),
                                    {.offset = -2, .tone = Text::Tone::Muted}, wide_));
    wide_reply_ = new Text(
        QStringLiteral("I traced the delay to the file list. Opening a folder used to scan every "
                       "file before the first row appeared. The list now shows the first few "
                       "entries immediately and fills in the rest as you scroll. I tried it with "
                       "a small project and again with a folder containing thousands of files. In "
                       "both cases, I could open a file while the remaining entries were still "
                       "loading."),
        {.offset = 2}, wide_);
    // Holds the reply to the left edge. Without an alignment Qt would centre a widget narrower
    // than its cell, and the sample would drift as the percentage changes.
    wide_column->addWidget(wide_reply_, 0, Qt::AlignLeft);
    width_column->addWidget(wide_);
    column->addWidget(width_group);

    auto* background_group = new QWidget(this);
    auto* background_column = column_layout(background_group, 12);
    background_column->addWidget(
        group_head(QStringLiteral("Background"),
                   QStringLiteral("Show your wallpaper through glass panels."), background_group));
    Card* background = settings_card(background_group);
    auto* switch_row = new QWidget(background);
    auto* switch_layout = row_layout(switch_row, 16);
    switch_layout->addWidget(
        settings_label(QStringLiteral("Show background"),
                       QStringLiteral("Panels let the picture show through as much as you choose."),
                       switch_row),
        1);
    wallpaper_switch_ = new widgets::Switch(QStringLiteral("backdrop-switch"),
                                            QStringLiteral("Show background image"), switch_row);
    host.on_activate(wallpaper_switch_, Command::ToggleBackground{});
    switch_layout->addWidget(wallpaper_switch_);
    background->column()->addWidget(switch_row);
    auto* picture_row = new QWidget(background);
    auto* picture_layout = row_layout(picture_row, 20);
    backdrop_ = new BackdropPreview(picture_row);
    picture_layout->addWidget(backdrop_, 0, Qt::AlignTop);
    auto* picture_column = new QWidget(picture_row);
    picture_column->setMinimumWidth(260);
    auto* picture_items = column_layout(picture_column, 12);
    picture_name_ = new Text(QString(), {.weight = 500}, picture_column);
    picture_name_->setObjectName(QStringLiteral("backdrop-name"));
    picture_items->addWidget(picture_name_);
    picture_note_ = new Text(QString(), {.offset = -1, .tone = Text::Tone::Muted}, picture_column);
    picture_items->addWidget(picture_note_);
    auto* buttons = new QWidget(picture_column);
    auto* button_row = row_layout(buttons, 8);
    auto* choose = new widgets::TextButton(QStringLiteral("choose-backdrop"),
                                           QStringLiteral("Choose image\u2026"), buttons);
    host.on_activate(choose, Command::ChooseBackgroundImage{});
    remove_ = new widgets::TextButton(QStringLiteral("remove-backdrop"),
                                      QStringLiteral("Use default image"), buttons);
    host.on_activate(remove_, Command::RemoveBackgroundImage{});
    button_row->addWidget(choose);
    button_row->addWidget(remove_);
    button_row->addStretch(1);
    picture_items->addWidget(buttons);
    sliders_.push_back(slider(settings, widgets::kTransparency, picture_column));
    picture_items->addWidget(sliders_.back());
    sliders_.push_back(slider(settings, widgets::kBlur, picture_column));
    picture_items->addWidget(sliders_.back());
    picture_layout->addWidget(picture_column, 1);
    background->column()->addWidget(picture_row);
    preparing_ =
        new Text(QStringLiteral("Preparing image\u2026"), {.tone = Text::Tone::Muted}, background);
    background->column()->addWidget(preparing_);
    backdrop_notice_ = new Text(QString(), {.tone = Text::Tone::Danger}, background);
    backdrop_notice_->setObjectName(QStringLiteral("backdrop-notice"));
    background->column()->addWidget(backdrop_notice_);
    background_column->addWidget(background);
    column->addWidget(background_group);
  }

  // Brings the whole page in line with the current state and can be repeated freely, since it sets
  // values outright. The theme widgets and theme preview follow wallpaper_shown(), whereas the
  // switch and backdrop preview follow the saved enabled preference.
  void sync(const theme::Palette& palette) override {
    const Settings& settings = context().settings;
    const preferences::Preferences& prefs = settings.shell().preferences();
    const background::Backdrop& wallpaper = settings.neighbours().backdrop();
    const bool shown = settings.neighbours().wallpaper_shown();
    const int s = text_size(prefs.font_size);
    const bool open = settings.state().theme_menu_open;
    trigger_->set_palette(palette);
    trigger_->set(prefs.theme, open, shown);
    // The menu is built the first time it is opened and then kept; later calls just show or hide
    // it. A closed menu is not updated, so opening it also refreshes its palette, check mark and
    // position.
    if (open && !menu_) {
      menu_ = new ThemeMenu(context().host, trigger_, this);
    }
    if (menu_) {
      menu_->setVisible(open);
      if (open) {
        menu_->sync(prefs.theme, palette, shown);
        // The trigger is nested in other widgets, so its corner goes through global coordinates to
        // reach the page's own. With a height of 32 the menu lands 38 pixels below the trigger's
        // top, a gap of 6, and raise() then puts it above the groups it overlaps.
        menu_->move(mapFromGlobal(trigger_->mapToGlobal(QPoint(-1, trigger_->height() + 6))));
        menu_->raise();
      }
    }
    // Hands over the address of the held image rather than a copy, or null when the wallpaper is
    // not shown or no full image is available.
    preview_->set(palette, shown && wallpaper.full() ? &*wallpaper.full() : nullptr);
    for (widgets::SliderRow* row : sliders_)
      row->sync(palette, static_cast<float>(s));
    reset_font_->set_button_enabled(prefs.font_size != 14);
    const bool comfortable = prefs.reading_width == preferences::ReadingWidth::Comfortable;
    comfortable_->set_selected(comfortable);
    full_->set_selected(!comfortable);
    width_slider_->setVisible(comfortable);
    wide_->setVisible(comfortable);
    // Limits the percentage to 50 to 100 for the preview, whatever is stored. The 24 removes the
    // sample's side margins: with wide_ at 624 and 80 percent, the reply becomes 600 * 80 / 100 =
    // 480 wide. Below 24 the product is negative, which max() turns into 0.
    const int percent = std::clamp<int>(prefs.comfortable_width_percent, 50, 100);
    wide_reply_->setFixedWidth(std::max(0, (wide_->width() - 24) * percent / 100));
    wallpaper_switch_->set_on(prefs.background.enabled);
    backdrop_->set(palette, wallpaper.full() ? &*wallpaper.full() : nullptr,
                   wallpaper.glass() ? &*wallpaper.glass() : nullptr, prefs.background.enabled);
    // Whether the preferences hold an image decides the name, the note and the remove button
    // together, so they cannot disagree. With the default picture there is nothing to remove and
    // the button is disabled.
    const bool own = prefs.background.image.has_value();
    picture_name_->set_text(own ? QStringLiteral("Your image")
                                : QStringLiteral("Midnight Forest Dawn"));
    picture_note_->set_text(
        own ? QStringLiteral("A copy is kept in Quorvel\u2019s settings folder.")
            : QStringLiteral("Quorvel\u2019s default picture."));
    remove_->set_button_enabled(own);
    preparing_->setVisible(wallpaper.loading());
    backdrop_notice_->setVisible(wallpaper.notice().has_value());
    // The text is replaced only when there is a notice; otherwise the old text stays in the hidden
    // label.
    if (wallpaper.notice())
      backdrop_notice_->set_text(QString::fromStdString(*wallpaper.notice()));
  }

 private:
  ThemeTrigger* trigger_;
  // Null until the menu is first opened. Like the other widgets here, it belongs to its Qt parent,
  // so these pointers are never deleted by hand.
  ThemeMenu* menu_ = nullptr;
  ThemePreview* preview_;
  std::vector<widgets::SliderRow*> sliders_;
  widgets::TextButton* reset_font_;
  Pill* comfortable_;
  Pill* full_;
  widgets::SliderRow* width_slider_;
  QWidget* wide_;
  Text* wide_reply_;
  widgets::Switch* wallpaper_switch_;
  BackdropPreview* backdrop_;
  Text* picture_name_;
  Text* picture_note_;
  widgets::TextButton* remove_;
  Text* preparing_;
  Text* backdrop_notice_;
};

}  // namespace

// The sole way to create the page from outside, since its class is local to this source. The
// caller gets the base type and updates it through the virtual sync(); the parent passed in owns
// the widget.
SectionBody* appearance_settings(const PageContext& context, QWidget* parent) {
  return new AppearanceSettings(context, parent);
}

}  // namespace quorvel::app::settings
