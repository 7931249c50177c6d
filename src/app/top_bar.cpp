/*
 * Builds the buttons of the top bar inside layouts that the frame already owns, and brings their
 * look up to date on demand. The constructor places the widgets once and wires each button to a
 * command on the host. After that, sync pulls the state from the host and the colours from the
 * palette, and writes texts, styles and the border colour only where they differ.
 */
#include <QHBoxLayout>
#include <QLabel>

#include "app/frame.h"
#include "app/regions.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app {

namespace {

// The id serves both as the button's own id and as its Qt object name. The parent owns the button,
// so the returned pointer is only borrowed.
widgets::IconButton* icon_button(TopBarHost& host, QWidget* parent, const char* id,
                                 icons::Icon icon, const char* tooltip, Command command) {
  const QString text = QString::fromUtf8(tooltip);
  auto* button = new widgets::IconButton(QString::fromLatin1(id), 0, icon, text, parent);
  button->setObjectName(QString::fromLatin1(id));
  host.on_activate(button, std::move(command));
  host.tooltip(button, text);
  return button;
}

}  // namespace

TopBar::TopBar(TopBarHost& host, Frame& frame) : host_(host), frame_(frame) {
  // The cast is unchecked: the frame must have given this widget a QHBoxLayout before the bar is
  // built.
  auto* left = static_cast<QHBoxLayout*>(frame.top_left->layout());
  // After the brand, before the stretch that closes the row.
  const int at = left->indexOf(frame.brand) + 1;
  sidebar_ = icon_button(host, frame.top_left, "sidebar", icons::Icon::sidebar, "Toggle sidebar",
                         Command::ToggleSidebar{});
  search_ = icon_button(host, frame.top_left, "search", icons::Icon::search,
                        "Search chats, tabs and commands", Command::ShowSearch{});
  // With the brand at index 0, `at` is 1, so the sidebar button lands at 1 and the search button
  // at 2, and the stretch moves behind both.
  left->insertWidget(at, sidebar_);
  left->insertWidget(at + 1, search_);
  left_border_ = new QWidget(frame.top_left);
  left_border_->setObjectName(QStringLiteral("top-bar-left-border"));
  left_border_->setFixedWidth(1);
  // A plain QWidget paints its palette's Window colour only with this on; sync relies on it to
  // colour the line.
  left_border_->setAutoFillBackground(true);
  left->addWidget(left_border_);

  auto* toolbar = static_cast<QHBoxLayout*>(frame.chat_toolbar->layout());
  tasks_ = icon_button(host, frame.chat_toolbar, "tasks", icons::Icon::plan, "Tasks",
                       Command::ToggleInspectorView{Panel::Tasks});
  files_ = icon_button(host, frame.chat_toolbar, "files", icons::Icon::folder, "Files",
                       Command::ToggleInspectorView{Panel::Files});
  changes_ = icon_button(host, frame.chat_toolbar, "git-diff", icons::Icon::git, "Git Diff",
                         Command::ToggleInspectorView{Panel::Changes});
  for (QWidget* button : {tasks_, files_, changes_})
    toolbar->addWidget(button);
}

void TopBar::sync(const theme::Palette& palette) {
  for (widgets::IconButton* button : {sidebar_, search_, tasks_, files_, changes_})
    button->set_palette(palette);
  sidebar_->set_active(host_.sidebar_shown());
  search_->set_active(host_.search_open());
  left_border_->setVisible(host_.sidebar_shown());
  // Setting a palette triggers a change event and a repaint, so an unchanged colour is left alone.
  if (const QColor line = widgets::qcolor(palette.overlay_2);
      left_border_->palette().color(QPalette::Window) != line) {
    QPalette colours = left_border_->palette();
    colours.setColor(QPalette::Window, line);
    left_border_->setPalette(colours);
  }

  // Without a shown view the optional is empty and equals no panel, so all three buttons turn
  // inactive.
  const std::optional<Panel> view = host_.inspector_view();
  tasks_->setVisible(host_.tasks_offered());
  tasks_->set_active(view == Panel::Tasks);
  files_->set_active(view == Panel::Files);
  changes_->set_active(view == Panel::Changes);

  // What the main column shows.
  const QString title = QString::fromStdString(host_.title());
  QLabel* label = frame_.toolbar_title;
  // The title is cut to the label's present width but never to less than 40 pixels: a label 12
  // pixels wide still gets text elided for 40.
  const QString shown =
      label->fontMetrics().elidedText(title, Qt::ElideRight, std::max(40, label->width()));
  // The accessible name keeps the whole title even when the visible text is elided.
  label->setAccessibleName(title);
  if (label->text() != shown)
    label->setText(shown);
  // HexArgb writes the alpha channel too, so a translucent text colour survives the trip through
  // the style sheet.
  const QString style = QStringLiteral("color: %1; font-weight: 500;")
                            .arg(widgets::qcolor(palette.text_strong).name(QColor::HexArgb));
  if (label->styleSheet() != style)
    label->setStyleSheet(style);
  // The label may shrink below the width of its text. Otherwise a long title would hold the
  // toolbar open, and the elision above, which follows the label's width, could not shorten it.
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  const QString name_style = QStringLiteral("color: %1; font-weight: 600;")
                                 .arg(widgets::qcolor(palette.text_strong).name(QColor::HexArgb));
  if (frame_.product_name->styleSheet() != name_style)
    frame_.product_name->setStyleSheet(name_style);
}

}  // namespace quorvel::app
