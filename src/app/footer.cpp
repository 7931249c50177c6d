/*
 * Builds the footer's controls once and then refreshes them from the host. The constructor fills
 * the bar that Frame already holds and binds each control's command or tooltip; sync() later pulls
 * the current state and sets texts, colours and visibility. FooterButton computes its own width
 * from its label, so its icon, avatar and trailing icon have to be set before the label. Tooltips
 * with coloured lines are built by callbacks rather than by sync(), though the error one reads the
 * text sync() stored.
 */
#include <algorithm>

#include <fmt/format.h>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

#include "app/frame.h"
#include "app/regions.h"
#include "base/utf8.h"
#include "layout/layout.h"
#include "profile/profile.h"
#include "project/project.h"
#include "ui/icons/icons.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app {

namespace {

constexpr int kLabelWidth = 180;  // longer names, folders and branches end in an ellipsis

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Leaves the command to the caller, because the Board button needs one built at click time while
// the other two take a fixed one.
widgets::LabelButton* mode_button(FooterHost& host, QWidget* parent, const char* id,
                                  icons::Icon icon, const char* label, const char* tooltip) {
  auto* button = new widgets::LabelButton(QString::fromLatin1(id), icon, QString::fromUtf8(label),
                                          QString::fromUtf8(tooltip), parent);
  host.tooltip(button, QString::fromUtf8(tooltip));
  return button;
}

}  // namespace

QString project_name(const std::optional<std::filesystem::path>& project) {
  if (!project)
    return QStringLiteral("Open project");
  std::filesystem::path folder = *project;
  // A path with a trailing slash has no filename: "/work/demo/" becomes "/work/demo" and yields
  // "demo". The root "/" stays without a name and ends in the fallback text.
  if (!folder.has_filename())
    folder = folder.parent_path();
  const std::string last = folder.filename().string();
  if (last.empty() || last == "/")
    return QStringLiteral("Open project");
  return q(utf8::lossy(last));
}

// A footer control: a leading icon or the avatar, a label cut with an ellipsis, and an optional
// trailing icon. It highlights on hover and shows keyboard focus.
class FooterButton final : public widgets::Control {
 public:
  FooterButton(const char* id, std::optional<icons::Icon> icon, int icon_size, QWidget* parent)
      : Control(parent), icon_(icon), icon_size_(icon_size) {
    setObjectName(QString::fromLatin1(id));
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click does not focus it, so clicking in the footer leaves the
    // keyboard where it was.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(28);
  }

  // Once called, the avatar takes the icon's place for good. It does not repaint or resize: call
  // it before show_label(), which reserves the avatar's room.
  void set_avatar(const std::optional<QImage>& photo, const QString& initials) {
    avatar_ = true;
    photo_ = photo;
    initials_ = initials;
  }
  void set_trailing(icons::Icon icon) { trailing_ = icon; }
  void set_label_colour(std::optional<theme::Color> colour) { label_colour_ = colour; }
  // Cuts the label to kLabelWidth and fixes the button's width around it. With a 16 pixel icon, no
  // trailing icon and 60 pixels of text that is 8 + 22 + 60 + 8 = 98.
  void show_label(const QString& label, int px) {
    QFont font;
    font.setPixelSize(px);
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(label, Qt::ElideRight, kLabelWidth);
    const int lead = avatar_ || icon_ ? icon_size_ + 6 : 0;
    const int trail = trailing_ ? 12 + 4 : 0;
    // sync() passes the label every time, so an unchanged text and size must not cause another
    // layout and repaint. The comparison uses the cut text, which is what the width depends on.
    if (shown != shown_ || px != px_) {
      shown_ = shown;
      px_ = px;
      setFixedWidth(8 + lead + metrics.horizontalAdvance(shown) + trail + 8);
      update();
    }
    label_ = label;
  }
  const QString& label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered() || focus_visible()) {
      // Hover and keyboard focus share the fill; only focus adds the accent outline.
      painter.setPen(focus_visible() ? QPen(widgets::qcolor(p.accent), 1) : Qt::NoPen);
      painter.setBrush(widgets::qcolor(p.surfaces[theme::kHover]));
      // The half pixel inset centres the one pixel outline on whole pixels, so it stays sharp and
      // inside the widget.
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    const QColor text = widgets::qcolor(label_colour_.value_or(p.text_secondary));
    // From here the positions repeat the sums in show_label(): 8 of margin, the icon plus 6, the
    // text, then 4 and a 12 pixel trailing icon. Change both together, or the content no longer
    // fits the fixed width.
    int x = 8;
    // Centres the picture vertically: in a height of 28, a 22 pixel avatar starts at 3 and a 16
    // pixel icon at 6.
    const int top = (height() - icon_size_) / 2;
    if (avatar_) {
      widgets::paint_avatar(painter, QRectF(x, top, icon_size_, icon_size_),
                            photo_ ? &*photo_ : nullptr, initials_, p);
      x += icon_size_ + 6;
    } else if (icon_) {
      painter.drawPixmap(
          x, top, icons::pixmap(*icon_, {icon_size_, icon_size_}, text, devicePixelRatioF()));
      x += icon_size_ + 6;
    }
    QFont font = painter.font();
    font.setPixelSize(px_);
    painter.setFont(font);
    painter.setPen(text);
    const int width = QFontMetrics(font).horizontalAdvance(shown_);
    painter.drawText(QRect(x, 0, width + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown_);
    if (trailing_)
      painter.drawPixmap(x + width + 4, (height() - 12) / 2,
                         icons::pixmap(*trailing_, {12, 12}, text, devicePixelRatioF()));
  }

 private:
  std::optional<icons::Icon> icon_;
  int icon_size_;
  std::optional<icons::Icon> trailing_;
  bool avatar_ = false;
  std::optional<QImage> photo_;
  QString initials_;
  // While empty, the label and icons use the palette's secondary text colour.
  std::optional<theme::Color> label_colour_;
  // The full text; shown_ is the cut one that gets painted.
  QString label_;
  QString shown_;
  // Zero until the first show_label(), which therefore sets a width even for an empty label.
  int px_ = 0;
};

Footer::Footer(FooterHost& host, Frame& frame) : host_(host) {
  QWidget* bar = frame.footer;
  // The cast is unchecked: the bar must already have a QHBoxLayout when the footer is built.
  auto* row = static_cast<QHBoxLayout*>(bar->layout());
  // The bar never holds the window wider than it is: on a narrow window its end is cut.
  bar->setSizePolicy(QSizePolicy::Ignored, bar->sizePolicy().verticalPolicy());
  row->setSizeConstraint(QLayout::SetNoConstraint);
  // Counts up from 0 so the left-hand controls go in front of whatever the row already holds;
  // those on the right are appended after the stretch.
  int at = 0;
  auto place = [&](QWidget* widget) {
    row->insertWidget(at++, widget, 0, Qt::AlignLeft | Qt::AlignVCenter);
  };

  profile_ = new FooterButton("footer-profile", std::nullopt, 22, bar);
  profile_->set_trailing(icons::Icon::chevron);
  host.tooltip(profile_, QStringLiteral("Your profile"));
  host.on_activate(profile_, Command::EditProfile{});
  place(profile_);

  settings_ = new widgets::LabelButton(QStringLiteral("settings"), icons::Icon::settings,
                                       QStringLiteral("Settings"), QStringLiteral("Settings"), bar);
  host.on_activate(settings_, Command::ShowSettings{});
  place(settings_);

  project_ = new FooterButton("footer-project", icons::Icon::folder, 16, bar);
  host.tooltip(project_, QStringLiteral("Open project"));
  host.on_activate(project_, Command::OpenProject{});
  place(project_);

  git_ = new FooterButton("footer-git", icons::Icon::git, 14, bar);
  host.on_activate(git_, Command::ToggleInspectorView{Panel::Changes});
  // "Open Git Diff" and the working tree's coloured line counts, as they are when it shows.
  host.colored_tooltip(git_, [this]() -> std::vector<std::pair<QString, theme::Color>> {
    // Palette and counts are read when the callback runs, so the tooltip does not depend on the
    // last sync().
    const theme::Palette p = git_->palette_in_use();
    const project::GitState& git = host_.git();
    return {{QStringLiteral("Open Git Diff"), p.text},
            {QStringLiteral(" +%1").arg(git.added), p.success},
            {QStringLiteral(" \u2212%1").arg(git.removed), p.danger}};
  });
  place(git_);

  modes_ = new QWidget(bar);
  modes_->setObjectName(QStringLiteral("workspace-mode"));
  auto* modes = new QHBoxLayout(modes_);
  modes->setContentsMargins(0, 0, 0, 0);
  modes->setSpacing(4);
  chat_ = mode_button(host, modes_, "chat-mode", icons::Icon::chat, "Chat", "Show the chat");
  terminal_ = mode_button(host, modes_, "terminal-mode", icons::Icon::terminal, "CLI",
                          "Show the agent's own terminal");
  board_ = mode_button(host, modes_, "board-mode", icons::Icon::board, "Board",
                       "Show the workspace's Board");
  host.on_activate(chat_, Command::SetTabMode{layout::WorkspaceMode::Chat});
  // Switching to the terminal hands the composer's draft over (the dispatcher does it).
  host.on_activate(terminal_, Command::SetTabMode{layout::WorkspaceMode::Terminal});
  // The workspace can change after construction, so its id is read when the command is needed and
  // not stored here.
  board_->set_command([this] {
    host_.execute(Command::OpenWorkspacePage{host_.workspace(), PageKind::Board});
  });
  for (QWidget* button : {chat_, terminal_, board_})
    modes->addWidget(button);
  place(modes_);

  // After the window's notice line, on the right.
  row->addStretch(1);
  update_ = new FooterButton("update-notice", icons::Icon::download, 14, bar);
  host.on_activate(update_,
                   Command::RunSettingsAction{{settings::SettingsAction::Code::RestartToUpdate}});
  row->addWidget(update_, 0, Qt::AlignVCenter);
  offline_ = new FooterButton("offline-notice", icons::Icon::connection, 14, bar);
  host.on_activate(offline_, Command::ReconnectOffline{});
  row->addWidget(offline_, 0, Qt::AlignVCenter);
  error_ = new widgets::IconButton(QStringLiteral("error"), 0, icons::Icon::warning, {}, bar);
  error_->setObjectName(QStringLiteral("error"));
  error_->setFixedSize(28, 28);
  host.colored_tooltip(error_, [this]() -> std::vector<std::pair<QString, theme::Color>> {
    if (!error_text_)
      return {};
    return {{q(*error_text_), error_->palette_in_use().text}};
  });
  row->addWidget(error_, 0, Qt::AlignVCenter);
}

// Safe to repeat: it creates nothing and brings every control in line with what the host reports
// now.
void Footer::sync(const theme::Palette& palette) {
  const layout::Tab* tab = host_.active_tab();
  const bool page = host_.page_open();
  const bool settings_tab = tab && tab->kind == layout::ViewKind::Settings;
  // One pixel below the user's font size, kept within 11 to 19. A size of 14 gives 13, 11 would
  // give 10 and is raised to 11, and 30 is first clamped to 20 and gives 19.
  const int px = std::max(std::min<int>(std::clamp<int>(host_.font_size(), 11, 20) - 1, 19), 11);

  const quorvel::profile::Profile& profile = host_.profile();
  profile_->set_palette(palette);
  profile_->set_avatar(host_.avatar(), q(profile.initials()));
  profile_->set_label_colour(palette.text);
  const QString who = profile.name.empty() ? QStringLiteral("Your profile") : q(profile.name);
  profile_->setAccessibleName(who);
  profile_->show_label(who, px);
  // show_label() repaints only when the text or size changed, so a new photo under the same name
  // needs this call.
  profile_->update();

  settings_->set_palette(palette);
  settings_->set_text_size(px);
  settings_->set_active(settings_tab && !page);

  project_->set_palette(palette);
  const QString where = project_name(host_.project());
  project_->setAccessibleName(where);
  project_->show_label(where, px);

  const project::GitState& git = host_.git();
  // An empty branch name means there is no Git state to show, and the button goes away.
  git_->setVisible(!git.branch.empty());
  git_->set_palette(palette);
  git_->setAccessibleName(q(git.branch));
  git_->show_label(q(git.branch), px);

  // A settings tab has no chat, terminal or board mode, but an open workspace page covers it and
  // brings the switch back.
  modes_->setVisible(page || !settings_tab);
  const bool terminal = tab && (tab->kind == layout::ViewKind::Terminal ||
                                tab->mode == layout::WorkspaceMode::Terminal);
  for (widgets::LabelButton* button : {chat_, terminal_, board_}) {
    button->set_palette(palette);
    button->set_text_size(px);
  }
  // Exactly one of the three is lit: Board while a page is open, otherwise CLI or Chat by the tab.
  // With no tab at all, Chat is lit.
  chat_->set_active(!page && !terminal);
  terminal_->set_active(!page && terminal);
  board_->set_active(page);

  const std::optional<std::string> staged = host_.staged_update();
  update_->setVisible(staged.has_value());
  // While hidden the button keeps its old text, which is replaced before it is shown again.
  if (staged) {
    const QString text = QStringLiteral("Restart to update to %1").arg(q(*staged));
    update_->setAccessibleName(text);
    update_->set_palette(palette);
    update_->set_label_colour(palette.accent_text);
    update_->show_label(text, px);
  }

  const std::size_t offline = host_.offline_chats();
  offline_->setVisible(offline > 0);
  if (offline > 0) {
    const QString count = offline == 1 ? QStringLiteral("1 chat offline")
                                       : QStringLiteral("%1 chats offline").arg(offline);
    // The accessible name separates count and action with a full stop, where the visible label
    // uses two spaces.
    offline_->setAccessibleName(count + QStringLiteral(". Reconnect"));
    offline_->set_palette(palette);
    offline_->set_label_colour(palette.warning);
    offline_->show_label(count + QStringLiteral("  Reconnect"), px);
  }

  // Kept as a copy because the tooltip callback reads it later and should match the accessible
  // name set below.
  error_text_ = host_.image_error();
  error_->setVisible(error_text_.has_value());
  error_->set_palette(palette);
  if (error_text_)
    error_->setAccessibleName(q(*error_text_));
}

}  // namespace quorvel::app
