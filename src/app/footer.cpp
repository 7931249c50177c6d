#include <QHBoxLayout>

#include "app/frame.h"
#include "app/regions.h"
#include "layout/layout.h"
#include "ui/widgets/buttons.h"

namespace quorvel::app {

namespace {

widgets::LabelButton* mode_button(FooterHost& host, QWidget* parent, const char* id,
                                  icons::Icon icon, const char* label, const char* tooltip) {
  auto* button = new widgets::LabelButton(QString::fromLatin1(id), icon, QString::fromUtf8(label),
                                          QString::fromUtf8(tooltip), parent);
  host.tooltip(button, QString::fromUtf8(tooltip));
  return button;
}

}  // namespace

Footer::Footer(FooterHost& host, Frame& frame) : host_(host) {
  modes_ = new QWidget(frame.footer);
  modes_->setObjectName(QStringLiteral("workspace-mode"));
  auto* row = new QHBoxLayout(modes_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  chat_ = mode_button(host, modes_, "chat-mode", icons::Icon::chat, "Chat", "Show the chat");
  terminal_ = mode_button(host, modes_, "terminal-mode", icons::Icon::terminal, "CLI",
                          "Show the agent's own terminal");
  board_ = mode_button(host, modes_, "board-mode", icons::Icon::board, "Board",
                       "Show the workspace's Board");
  host.on_activate(chat_, Command::SetTabMode{layout::WorkspaceMode::Chat});
  // Switching to the terminal hands the composer's draft over (the dispatcher does it).
  host.on_activate(terminal_, Command::SetTabMode{layout::WorkspaceMode::Terminal});
  board_->set_command([this] {
    host_.execute(Command::OpenWorkspacePage{host_.workspace(), PageKind::Board});
  });
  for (QWidget* button : {chat_, terminal_, board_})
    row->addWidget(button);
  static_cast<QHBoxLayout*>(frame.footer->layout())->insertWidget(0, modes_, 0, Qt::AlignLeft);
}

void Footer::sync(const theme::Palette& palette) {
  const layout::Tab* tab = host_.active_tab();
  const bool page = host_.page_open();
  modes_->setVisible(page || !tab || tab->kind != layout::ViewKind::Settings);
  const bool terminal = tab && (tab->kind == layout::ViewKind::Terminal ||
                                tab->mode == layout::WorkspaceMode::Terminal);
  const int px = std::max<int>(host_.font_size() - 2, 11);
  for (widgets::LabelButton* button : {chat_, terminal_, board_}) {
    button->set_palette(palette);
    button->set_text_size(px);
  }
  chat_->set_active(!page && !terminal);
  terminal_->set_active(!page && terminal);
  board_->set_active(page);
}

}  // namespace quorvel::app
