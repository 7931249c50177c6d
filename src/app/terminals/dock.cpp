#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/frame.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "ui/icons/icon_view.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/hint.h"

namespace quorvel::app {

namespace {

constexpr int kDockHeaderHeight = 32;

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
void Quorvel::build_dock() {
  Frame& f = *frame_;
  auto* column = new QVBoxLayout(f.dock);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(line(f.dock, "dock-top-border"));

  auto* header = new QWidget(f.dock);
  header->setObjectName(QStringLiteral("dock-header"));
  header->setFixedHeight(kDockHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(0);
  f.dock_label = new QWidget(header);
  f.dock_label->setObjectName(QStringLiteral("dock-label"));
  f.dock_label->setFixedSize(28, 28);
  auto* centred = new QHBoxLayout(f.dock_label);
  centred->setContentsMargins(0, 0, 0, 0);
  auto* icon = new icons::IconView(icons::Icon::terminal, f.dock_label);
  icon->setObjectName(QStringLiteral("dock-label-icon"));
  icon->set_size(QSize(16, 16));
  centred->addWidget(icon, 0, Qt::AlignCenter);
  row->addWidget(f.dock_label);
  row->addStretch(1);
  auto* close = new widgets::IconButton(QStringLiteral("close-dock"), 0, icons::Icon::close,
                                        QStringLiteral("Close terminal dock"), header);
  close->setObjectName(QStringLiteral("close-dock"));
  on_activate(close, Command::ToggleDock{});
  f.close_dock = close;
  row->addWidget(close);
  column->addWidget(header);
  column->addWidget(line(f.dock, "dock-header-border"));

  f.dock_body = new QWidget(f.dock);
  f.dock_body->setObjectName(QStringLiteral("dock-body"));
  f.dock_body->setMinimumHeight(0);
  column->addWidget(f.dock_body, 1);

  widgets::set_tooltip(close, [this] {
    const auto [theme, palette] = frame_palette();
    return widgets::HintContent{{{QStringLiteral("Close terminal dock"), palette.text}},
                                std::nullopt,
                                palette,
                                widgets::hint_text_size(preferences_.font_size),
                                this};
  });
  widgets::set_tooltip(f.dock_label, [this] {
    const auto [theme, palette] = frame_palette();
    const QString title =
        QString::fromStdString(terminals().views().contains(0) && terminals().views()[0]
                                   ? terminals().views()[0]->auto_title()
                                   : "Terminal");
    return widgets::HintContent{{{title, palette.text}},
                                std::nullopt,
                                palette,
                                widgets::hint_text_size(preferences_.font_size),
                                this};
  });
}

void Quorvel::sync_dock(const theme::Palette& palette) {
  Frame& f = *frame_;
  if (!f.dock->isVisibleTo(this)) {
    // The dock terminal stays where it is, hidden with the dock.
    return;
  }
  const auto found = terminals().views().find(0);
  terminal::TerminalView* view =
      found != terminals().views().end() ? found->second.data() : nullptr;
  const QString title =
      view ? QString::fromStdString(view->auto_title()) : QStringLiteral("Terminal");
  if (f.dock_label->accessibleName() != title)
    f.dock_label->setAccessibleName(title);
  if (f.dock_palette != palette) {
    f.dock_palette = palette;
    fill(f.dock, palette.surfaces[theme::kSidebar]);
    for (auto* border : f.dock->findChildren<QWidget*>(QStringLiteral("dock-top-border")))
      fill(border, palette.overlay_2);
    for (auto* border : f.dock->findChildren<QWidget*>(QStringLiteral("dock-header-border")))
      fill(border, palette.overlay_2);
    f.dock_label->findChild<icons::IconView*>()->set_color(widgets::qcolor(palette.text_secondary));
    static_cast<widgets::IconButton*>(f.close_dock)->set_palette(palette);
  }
  terminals().place_terminal(0, f.dock_body);
}

}  // namespace quorvel::app
