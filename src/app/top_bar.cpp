#include <QHBoxLayout>
#include <QLabel>

#include "app/chat/hub.h"
#include "app/frame.h"
#include "app/meeting/meeting.h"
#include "app/orchestration/plans.h"
#include "app/quorvel.h"
#include "app/regions.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app {

namespace {

widgets::IconButton* icon_button(Quorvel& root, QWidget* parent, const char* id, icons::Icon icon,
                                 const char* tooltip, Command command) {
  const QString text = QString::fromUtf8(tooltip);
  auto* button = new widgets::IconButton(QString::fromLatin1(id), 0, icon, text, parent);
  button->setObjectName(QString::fromLatin1(id));
  root.on_activate(button, std::move(command));
  root.tooltip(button, text);
  return button;
}

}  // namespace

TopBar::TopBar(Quorvel& root, Frame& frame) : root_(root), frame_(frame) {
  auto* left = static_cast<QHBoxLayout*>(frame.top_left->layout());
  // After the brand, before the stretch that closes the row.
  const int at = left->indexOf(frame.brand) + 1;
  sidebar_ = icon_button(root, frame.top_left, "sidebar", icons::Icon::sidebar, "Toggle sidebar",
                         Command::ToggleSidebar{});
  search_ = icon_button(root, frame.top_left, "search", icons::Icon::search,
                        "Search chats, tabs and commands", Command::ShowSearch{});
  left->insertWidget(at, sidebar_);
  left->insertWidget(at + 1, search_);
  left_border_ = new QWidget(frame.top_left);
  left_border_->setObjectName(QStringLiteral("top-bar-left-border"));
  left_border_->setFixedWidth(1);
  left_border_->setAutoFillBackground(true);
  left->addWidget(left_border_);

  auto* toolbar = static_cast<QHBoxLayout*>(frame.chat_toolbar->layout());
  tasks_ = icon_button(root, frame.chat_toolbar, "tasks", icons::Icon::plan, "Tasks",
                       Command::ToggleInspectorView{InspectorView::Tasks});
  files_ = icon_button(root, frame.chat_toolbar, "files", icons::Icon::folder, "Files",
                       Command::ToggleInspectorView{InspectorView::Files});
  changes_ = icon_button(root, frame.chat_toolbar, "git-diff", icons::Icon::git, "Git Diff",
                         Command::ToggleInspectorView{InspectorView::Changes});
  for (QWidget* button : {tasks_, files_, changes_})
    toolbar->addWidget(button);
}

void TopBar::sync(const theme::Palette& palette) {
  Quorvel& r = root_;
  for (widgets::IconButton* button : {sidebar_, search_, tasks_, files_, changes_})
    button->set_palette(palette);
  sidebar_->set_active(r.preferences().sidebar);
  search_->set_active(r.workbench().search().has_value());
  left_border_->setVisible(r.preferences().sidebar);
  if (const QColor line = widgets::qcolor(palette.overlay_2);
      left_border_->palette().color(QPalette::Window) != line) {
    QPalette colours = left_border_->palette();
    colours.setColor(QPalette::Window, line);
    left_border_->setPalette(colours);
  }

  const std::optional<InspectorView> view = r.workbench().inspector().view;
  tasks_->setVisible(!r.hub().workspace_page() && r.plans().active_orchestrator().has_value());
  tasks_->set_active(view == InspectorView::Tasks);
  files_->set_active(view == InspectorView::Files);
  changes_->set_active(view == InspectorView::Changes);

  // What the main column shows.
  QString title = QStringLiteral("Quorvel");
  if (r.hub().workspace_page()) {
    title = QStringLiteral("%1 · %2").arg(
        QString::fromStdString(r.workspaces().workspace().label(r.workspaces().project())),
        r.hub().workspace_page()->kind == PageKind::Board ? QStringLiteral("Board")
                                                          : QStringLiteral("Archive"));
  } else if (r.workspaces().workspace().meetings && r.meetings().meeting() &&
             r.meetings().meeting_page()) {
    title = QStringLiteral("Meeting notes");
  } else if (const layout::Tab* tab = r.active_tab()) {
    title = QString::fromStdString(tab->title());
  }
  QLabel* label = frame_.toolbar_title;
  const QString shown =
      label->fontMetrics().elidedText(title, Qt::ElideRight, std::max(40, label->width()));
  label->setAccessibleName(title);
  if (label->text() != shown)
    label->setText(shown);
  const QString style = QStringLiteral("color: %1; font-weight: 500;")
                            .arg(widgets::qcolor(palette.text_strong).name(QColor::HexArgb));
  if (label->styleSheet() != style)
    label->setStyleSheet(style);
  label->setMinimumWidth(0);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  const QString name_style = QStringLiteral("color: %1; font-weight: 600;")
                                 .arg(widgets::qcolor(palette.text_strong).name(QColor::HexArgb));
  if (frame_.product_name->styleSheet() != name_style)
    frame_.product_name->setStyleSheet(name_style);
}

}  // namespace quorvel::app
