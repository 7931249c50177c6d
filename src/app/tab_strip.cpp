/*
 * Builds and paints a row of tabs: one for the active layout tab, one for the meeting while there
 * is one, one per open document, and then a file count. TabStrip::sync reads the host afresh,
 * fills a Look for each tab and hands it to the tab's own sync, which measures it and asks for a
 * repaint. Activation goes the other way, as commands registered with or executed by the host.
 * File tabs match documents by position, so their commands carry an index. A close button must be
 * added or dropped before its tab is synced, because the width counts it.
 */
#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "agent_records/saved_chat.h"
#include "app/meeting/meeting.h"
#include "app/regions.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/look.h"
#include "file_icons/file_icons.h"
#include "meeting/notes_file.h"
#include "ui/file_icons/element.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app {

using widgets::qcolor;
namespace ws = workspaces;

namespace {

// The widest a tab gets; painting elides what does not fit. A 200 px label with a close button
// would need 274 px, gets 220, and is cut to 150.
constexpr int kMaxTabWidth = 220;
// Only the total in the count text, as in "3 of 5 files"; sync makes a tab for each open document
// whatever this says.
constexpr int kFileLimit = 5;

// The small square close button of a tab.
class CloseButton final : public widgets::Control {
 public:
  explicit CloseButton(QWidget* parent) : widgets::Control(parent) {
    widgets::set_role(this, QAccessible::Button);
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    ws::fill_rounded(painter, QRectF(rect()), 0.375 * widgets::kRem,
                     hovered() ? ws::hover_fill(p) : QColor(Qt::transparent),
                     focus_visible() ? qcolor(p.accent_text) : QColor(Qt::transparent));
    // A 14 px icon in the 22 px button leaves 4 px on each side.
    painter.drawPixmap(QPointF(4, 4), icons::pixmap(icons::Icon::close, QSize(14, 14),
                                                    qcolor(p.text_secondary), devicePixelRatioF()));
  }
};

}  // namespace

// One tab of the strip: an icon, the label and its marks, and an optional close button.
class StripTab final : public widgets::Control {
 public:
  // What one sync says about a tab. Painting takes the first that is set of mark, icon and
  // file_icon, and a warning hides the unsaved dot.
  struct Look {
    std::optional<icons::Icon> icon;
    std::optional<agent::Provider> mark;
    QString file_icon;  // a file-type icon name
    QString label;
    bool active = false;
    bool recording = false;
    bool diff = false;
    bool warning = false;
    bool unsaved = false;
  };

  StripTab(QWidget* parent, const QString& id) : widgets::Control(parent) {
    setObjectName(id);
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
  }

  // Keeps the look for later paints and fixes the tab's width from it. The font has to be set
  // before the label is measured, and the width before the close button is placed against the
  // right edge.
  void sync(const Look& look, const theme::Palette& palette, int text_px) {
    look_ = look;
    setAccessibleName(look.label);
    set_palette(palette);
    setFont(ws::sized_font(this, text_px));
    if (close_)
      close_->set_palette(palette);
    // Left margin, icon, gap, label, slack and right margin, so the label starts at 32. These sums
    // must match the steps paintEvent takes from the right. A 60 px label with an unsaved dot and
    // a close button gives 48 + 60 + 18 + 26 = 152.
    int width = 12 + 14 + 6 + fontMetrics().horizontalAdvance(look.label) + 4 + 12;
    if (look.diff)
      width += fontMetrics().horizontalAdvance(QStringLiteral("Diff")) + 14;
    if (look.warning || look.unsaved)
      width += 18;
    if (close_)
      width += 26;
    setFixedWidth(std::min(width, kMaxTabWidth));
    if (close_)
      close_->move(this->width() - 26, (height() - 22) / 2);
    update();
  }

  // Gives the tab its close button, running `command` on activation.
  CloseButton* close_button(const QString& id) {
    if (!close_) {
      close_ = new CloseButton(this);
      // Qt leaves a child added to an already visible parent hidden until it is shown explicitly.
      close_->show();
    }
    close_->setObjectName(id);
    return close_;
  }
  // Does nothing when there is no button, since deleting null is harmless.
  void drop_close_button() {
    delete close_;
    close_ = nullptr;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    QColor fill = Qt::transparent;
    if (look_.active)
      fill = ws::selection_fill(p);
    else if (hovered())
      fill = ws::hover_fill(p);
    painter.fillRect(rect(), fill);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), qcolor(p.overlay_2));
    if (focus_visible()) {
      painter.setPen(qcolor(p.accent_text));
      // One pixel less each way for the pen, and one more on the right to keep clear of the
      // divider in the last column.
      painter.drawRect(rect().adjusted(0, 0, -2, -1));
    }
    // Recording wins over active, so a recording tab keeps the danger colour when it is selected.
    const QColor content = qcolor(look_.recording ? p.danger
                                  : look_.active  ? p.text_strong
                                                  : p.text);
    const qreal dpr = devicePixelRatioF();
    const QPointF icon_at(12, (height() - 14) / 2.0);
    if (look_.mark)
      painter.drawPixmap(icon_at, ws::provider_mark(*look_.mark, content, 14, dpr));
    else if (look_.icon)
      painter.drawPixmap(icon_at, icons::pixmap(*look_.icon, QSize(14, 14), content, dpr));
    else if (!look_.file_icon.isEmpty())
      if (const auto svg = file_icons::svg(
              QString(QStringLiteral("icons/material/") + look_.file_icon + QStringLiteral(".svg"))
                  .toStdString()))
        painter.drawPixmap(icon_at, icons::render(*svg, QSize(14, 14), std::nullopt, dpr));
    // The right edge still free; each mark is drawn against it and moves it left. In the 152 px
    // example it starts at 114, the dot takes it to 96, and the label gets 64 px: its own 60 and
    // the 4 of slack.
    int right = width() - 12 - (close_ ? 26 : 0);
    if (look_.warning) {
      painter.drawPixmap(
          QPointF(right - 12, (height() - 12) / 2.0),
          icons::pixmap(icons::Icon::warning, QSize(12, 12), qcolor(p.warning), dpr));
      right -= 18;
    } else if (look_.unsaved) {
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(qcolor(p.text_secondary));
      painter.drawEllipse(QRectF(right - 6, (height() - 6) / 2.0, 6, 6));
      right -= 18;
    }
    if (look_.diff) {
      const QString badge = QStringLiteral("Diff");
      const int w = fontMetrics().horizontalAdvance(badge) + 8;
      const QRectF box(right - w, (height() - 16) / 2.0, w, 16);
      ws::fill_rounded(painter, box, 4, ws::selection_fill(p));
      painter.setPen(qcolor(p.text_secondary));
      painter.drawText(box, Qt::AlignCenter, badge);
      right -= w + 6;
    }
    // The dot and the badge leave their own pen behind, so the label sets its colour again.
    painter.setPen(content);
    const QRect text_box(32, 0, std::max(0, right - 32), height());
    painter.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(look_.label, Qt::ElideRight, text_box.width()));
  }

 private:
  Look look_;
  CloseButton* close_ = nullptr;
};

// The row's order is fixed here: chat at 0, meeting at 1, then the stretch and the count. File
// tabs go in later from position 2, ahead of the stretch.
TabStrip::TabStrip(TabStripHost& host, QWidget* region) : QWidget(region), host_(host) {
  setObjectName(QStringLiteral("file-tabs-row"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 8, 0);
  row_->setSpacing(0);
  chat_ = new StripTab(this, QStringLiteral("chat-tab"));
  host_.on_activate(chat_, Command::ShowDocument{std::nullopt});
  row_->addWidget(chat_);
  meeting_ = new StripTab(this, QStringLiteral("meeting-tab"));
  host_.on_activate(meeting_, Command::RunMeetingAction{meeting::Action::ShowLive});
  row_->addWidget(meeting_);
  row_->addStretch(1);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("file-tabs-count"));
  row_->addWidget(count_);
}

void TabStrip::sync(const theme::Palette& palette) {
  // Kept because paintEvent runs later, without a palette of its own.
  palette_ = palette;
  TabStripHost& r = host_;
  const int text_px = ws::text_size(r.font_size(), 1);
  const bool meeting_shown = r.meeting_shown();
  const bool document_shown = r.inspector().shown_document() != nullptr;

  StripTab::Look chat;
  const layout::Tab* tab = r.active_tab();
  chat.label = tab ? QString::fromStdString(tab->title()) : QStringLiteral("Chat");
  if (!tab) {
    chat.icon = icons::Icon::chat;
  } else if (tab->kind == layout::ViewKind::Terminal) {
    chat.icon = icons::Icon::terminal;
  } else if (tab->kind == layout::ViewKind::Agent) {
    // There may be no record for the tab; it then shows a default provider's mark. Only one of
    // icon and mark is set, as a mark would cover the icon.
    const agent::SavedChat* record = r.record(tab->id);
    if (record && record->orchestrator)
      chat.icon = icons::Icon::orchestrator;
    else
      chat.mark = record ? record->provider : agent::Provider::Codex;
  } else {
    chat.icon = icons::Icon::settings;
  }
  // The meeting view comes before a shown document, and the chat tab is active only when neither
  // shows.
  chat.active = !meeting_shown && !document_shown;
  chat_->sync(chat, palette, text_px);

  const meeting::Meeting* meeting = r.meeting();
  const bool meeting_tab = meeting != nullptr;
  meeting_->setVisible(meeting_tab);
  if (meeting_tab) {
    StripTab::Look look;
    look.icon = icons::Icon::microphone;
    look.recording = meeting->state == meeting::State::Recording;
    if (look.recording)
      look.label = QStringLiteral("Recording %1")
                       .arg(QString::fromStdString(quorvel::meeting::timestamp(
                           static_cast<double>(meeting->elapsed(r.now_ms())))));
    else if (meeting->folder)
      look.label = QString::fromStdString(meeting->folder->filename().string());
    else
      look.label = QStringLiteral("New meeting");
    look.active = meeting_shown;
    // A live meeting has no close button. This runs before the tab's sync so that the width is
    // right for either case.
    if (!meeting->live()) {
      widgets::Control* close = meeting_->close_button(QStringLiteral("close-meeting"));
      r.on_activate(close, Command::RunMeetingAction{meeting::Action::Close});
      r.tooltip(close, QStringLiteral("Close meeting notes"));
    } else {
      meeting_->drop_close_button();
    }
    meeting_->sync(look, palette, text_px);
  }

  const auto& documents = r.inspector().documents;
  // Tabs are added and removed only at the end, and the loop below relabels the rest. When
  // document 0 of three closes, the third tab is deleted and the first two take over the remaining
  // documents, so the indices in their commands still hold.
  while (files_.size() < documents.size()) {
    const std::size_t index = files_.size();
    auto* file = new StripTab(this, ws::element_id("file-tab", index));
    file->set_command([this, index] { host_.execute(Command::ShowDocument{index}); });
    widgets::Control* close = file->close_button(ws::element_id("close-file", index));
    r.on_activate(close, Command::CloseDocument{index});
    // Past the chat and meeting tabs, which keep their places even while the meeting tab is
    // hidden.
    row_->insertWidget(2 + static_cast<int>(index), file);
    files_.push_back(file);
  }
  while (files_.size() > documents.size()) {
    delete files_.back();
    files_.pop_back();
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const workbench::Document& document = documents[i];
    StripTab::Look look;
    const std::string name = document.path.filename().string();
    look.label = QString::fromStdString(name);
    look.file_icon = QString::fromUtf8(file_icons::file(name).data());
    look.active = r.inspector().selected == i && !meeting_shown;
    look.diff = document.change.has_value();
    if (document.editor) {
      // A conflict or an error warns. An editor that is dirty with an error sets both flags, but
      // the tab measures and draws only the warning.
      look.warning = document.editor->conflict || document.editor->error.has_value();
      look.unsaved = document.editor->dirty && !document.editor->conflict;
    }
    StripTab* file = files_[i];
    file->sync(look, palette, text_px);
    // The same button may now stand for another document, so its name and tooltip are renewed, but
    // only when the label has changed.
    auto* close = file->findChild<widgets::Control*>(ws::element_id("close-file", i));
    if (close && close->accessibleName() != QStringLiteral("Close %1").arg(look.label)) {
      close->setAccessibleName(QStringLiteral("Close %1").arg(look.label));
      r.tooltip(close, QStringLiteral("Close %1").arg(look.label));
    }
  }

  count_->setVisible(!documents.empty());
  count_->setText(QStringLiteral("%1 of %2 files").arg(documents.size()).arg(kFileLimit));
  count_->setFont(ws::sized_font(this, text_px));
  ws::set_style(
      count_,
      QStringLiteral("color: %1; background: transparent;").arg(ws::css(palette.text_muted)));
  update();
}

void TabStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(palette_.surfaces[theme::kSidebar].opacity(palette_.opacity)));
  painter.fillRect(QRect(0, height() - 1, width(), 1), qcolor(palette_.overlay_2));
}

}  // namespace quorvel::app
