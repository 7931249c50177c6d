/*
 * Builds the terminal dock once and then keeps it in step with the dock terminal, which is tab 0.
 * build_dock lays out the header and an empty body and keeps pointers to the parts; sync_dock uses
 * them to update the title, the colours and the terminal view. The parts are held in QPointers,
 * which read null once the widgets are destroyed. Colours are set only in sync_dock, so a newly
 * built dock needs a sync.
 */
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/shell.h"
#include "app/terminals/neighbours.h"
#include "app/terminals/terminals.h"
#include "preferences/preferences.h"
#include "ui/icons/icon_view.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/hint.h"

namespace quorvel::app::terminals {

namespace {

constexpr int kDockHeaderHeight = 32;

// A one pixel rule. It gets its colour later, when sync_dock finds it by this object name, so the
// two names must match.
QWidget* line(QWidget* parent, const char* id) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(QString::fromLatin1(id));
  widget->setFixedHeight(1);
  widget->setAutoFillBackground(true);
  return widget;
}

void fill(QWidget* widget, const theme::Color& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, widgets::qcolor(color));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

// The dock: a header with the dock terminal's title and a close button over the terminal.
void Terminals::build_dock(QWidget* dock) {
  dock_ = dock;
  auto* column = new QVBoxLayout(dock);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(line(dock, "dock-top-border"));

  auto* header = new QWidget(dock);
  header->setObjectName(QStringLiteral("dock-header"));
  header->setFixedHeight(kDockHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(0);
  dock_label_ = new QWidget(header);
  dock_label_->setObjectName(QStringLiteral("dock-label"));
  dock_label_->setFixedSize(28, 28);
  auto* centred = new QHBoxLayout(dock_label_);
  centred->setContentsMargins(0, 0, 0, 0);
  auto* icon = new icons::IconView(icons::Icon::terminal, dock_label_);
  icon->setObjectName(QStringLiteral("dock-label-icon"));
  icon->set_size(QSize(16, 16));
  centred->addWidget(icon, 0, Qt::AlignCenter);
  row->addWidget(dock_label_);
  row->addStretch(1);
  auto* close = new widgets::IconButton(QStringLiteral("close-dock"), 0, icons::Icon::close,
                                        QStringLiteral("Close terminal dock"), header);
  close->setObjectName(QStringLiteral("close-dock"));
  // Only passes the request on; the session of tab 0 is not ended here.
  close->set_command([this] { neighbours_.close_dock(); });
  close_dock_ = close;
  row->addWidget(close);
  column->addWidget(header);
  column->addWidget(line(dock, "dock-header-border"));

  dock_body_ = new QWidget(dock);
  dock_body_->setObjectName(QStringLiteral("dock-body"));
  dock_body_->setMinimumHeight(0);
  // The stretch gives the body all the height left by the two rules and the header: a 300 px dock
  // leaves 300 - 1 - 32 - 1 = 266.
  column->addWidget(dock_body_, 1);

  // Run each time a tooltip asks for its content, so palette, font size and title are those of
  // that moment.
  const auto hint = [this](QString text) {
    const theme::Palette palette = shell_.palette();
    return widgets::HintContent{{{std::move(text), palette.text}},
                                std::nullopt,
                                palette,
                                widgets::hint_text_size(shell_.preferences().font_size),
                                shell_.window()};
  };
  widgets::set_tooltip(close, [hint] { return hint(QStringLiteral("Close terminal dock")); });
  widgets::set_tooltip(dock_label_, [this, hint] {
    terminal::Session* dock_terminal = session(0);
    return hint(QString::fromStdString(dock_terminal ? dock_terminal->auto_title() : "Terminal"));
  });
}

void Terminals::sync_dock(const theme::Palette& palette) {
  // isVisibleTo asks whether the dock would show if the window did, so a sync also works before
  // the window is on screen. A palette change skipped here is caught at the next visible sync, as
  // dock_palette_ still holds the old one.
  if (!dock_ || !dock_->isVisibleTo(shell_.window())) {
    // The dock terminal stays where it is, hidden with the dock.
    return;
  }
  terminal::Session* dock_terminal = session(0);
  const QString title = dock_terminal ? QString::fromStdString(dock_terminal->auto_title())
                                      : QStringLiteral("Terminal");
  if (dock_label_->accessibleName() != title)
    dock_label_->setAccessibleName(title);
  // Empty at first, so the first visible sync sets the colours; later ones do so only when the
  // palette changes.
  if (dock_palette_ != palette) {
    dock_palette_ = palette;
    fill(dock_, palette.surfaces[theme::kSidebar]);
    for (auto* border : dock_->findChildren<QWidget*>(QStringLiteral("dock-top-border")))
      fill(border, palette.overlay_2);
    for (auto* border : dock_->findChildren<QWidget*>(QStringLiteral("dock-header-border")))
      fill(border, palette.overlay_2);
    dock_label_->findChild<icons::IconView*>()->set_color(widgets::qcolor(palette.text_secondary));
    // close_dock_ is kept as a plain QWidget; the cast relies on build_dock having stored an
    // IconButton there.
    static_cast<widgets::IconButton*>(close_dock_.data())->set_palette(palette);
  }
  // Runs on every visible sync, so a session or view made since the last one gets into the body.
  place_terminal(0, dock_body_);
}

}  // namespace quorvel::app::terminals
