/*
 * Shows the skills that can be chosen as a floating card with a title and a scrolling list. `sync`
 * compares its input with what was last shown and, on a difference, recreates all rows, sizes the
 * list and the card, and scrolls to the selected row. The selection comes in with the menu and
 * isn't changed here; pressing a row only reports the skill to the host.
 */
#include "ui/chat/skill_menu.h"

#include <algorithm>

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "ui/chat/look.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/control.h"

namespace quorvel::chat_ui {

namespace {

// Rows have exactly this height, and `sync` computes the list's height and scroll positions from
// it.
constexpr int kRowHeight = 36;
constexpr int kListHeight = 200;

class SkillRow final : public widgets::Control {
 public:
  SkillRow(const SkillMenu::Skill& skill, bool selected, const theme::Palette& palette, int size,
           QWidget* parent)
      : widgets::Control(parent), skill_(skill), selected_(selected), size_(size) {
    // Named by the skill's catalogue index, not its position in the list, so the name stays with
    // the skill as the list is filtered.
    setObjectName(QStringLiteral("chat-skill-%1").arg(skill.index));
    widgets::set_role(this, QAccessible::Button);
    setAccessibleName(QStringLiteral("/") + QString::fromStdString(skill.command));
    if (selected)
      setAccessibleDescription(QStringLiteral("Selected"));
    set_palette(palette);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kRowHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::Palette& palette = palette_in_use();
    // Selection wins over hover, and its fill is at least 0.8 opaque.
    if (selected_)
      rounded(painter, rect(), 6,
              qcolour(palette.selection.opacity(std::max(palette.selection.a, 0.8f))));
    else if (hovered())
      rounded(painter, rect(), 6, qcolour(palette.surfaces[theme::kHover]));
    const QColor text = qcolour(selected_ ? palette.text_strong : palette.text);
    painter.drawPixmap(8, (height() - 16) / 2,
                       icons::pixmap(icons::Icon::agent, QSize(16, 16), text, devicePixelRatioF()));
    const QFont small = sized(this, std::max(size_ - 1, 11));
    const QString label = QString::fromStdString(skill_.label);
    const int label_width = QFontMetrics(small).horizontalAdvance(label);
    const QRect line = rect().adjusted(32, 0, -8, 0);
    painter.setFont(sized(this, size_));
    painter.setPen(text);
    // Keeps the command clear of the label at the right. In a 344 px row `line` is 304 px wide, so
    // an 80 px label leaves 216 px for the command.
    painter.drawText(line.adjusted(0, 0, -label_width - 8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("/") + QString::fromStdString(skill_.command));
    painter.setFont(small);
    painter.setPen(qcolour(selected_ ? palette.text_strong : palette.text_muted));
    painter.drawText(line, Qt::AlignVCenter | Qt::AlignRight, label);
  }

 private:
  SkillMenu::Skill skill_;
  bool selected_;
  int size_;
};

}  // namespace

SkillMenuCard::SkillMenuCard(ColumnHost& host, std::uint64_t chat, QWidget* parent)
    : QWidget(parent), host_(host), chat_(chat) {
  setObjectName(element_id("chat-skills", chat));
  setFixedWidth(360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(4);
  title_ = new QLabel(this);
  title_->setContentsMargins(8, 4, 8, 4);
  layout->addWidget(title_);
  list_ = new QScrollArea(this);
  list_->setObjectName(element_id("chat-skill-list", chat));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Neither the viewport nor the row container fills its background, so the card painted behind
  // them shows through.
  list_->viewport()->setAutoFillBackground(false);
  rows_ = new QWidget(list_);
  rows_->setAutoFillBackground(false);
  rows_layout_ = new QVBoxLayout(rows_);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(0);
  list_->setWidget(rows_);
  layout->addWidget(list_);
}

void SkillMenuCard::sync(const SkillMenu& menu, const theme::Palette& palette, int size) {
  // `built_` forces the first pass, when the input could equal the default members.
  if (built_ && menu == menu_ && palette == palette_ && size == size_)
    return;
  built_ = true;
  menu_ = menu;
  palette_ = palette;
  size_ = size;
  set_label(title_, QStringLiteral("Fennow skills"), sized(this, std::max(size - 1, 11)),
            qcolour(palette.text_muted));
  // `takeAt` hands over the layout item but doesn't delete its widget, so both are deleted here.
  while (QLayoutItem* item = rows_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (std::size_t i = 0; i < menu.skills.size(); ++i) {
    auto* row = new SkillRow(menu.skills[i], i == menu.selected, palette, size, rows_);
    // Captures the catalogue index by value, since the host expects that and not the row's
    // position.
    row->set_command([this, skill = menu.skills[i].index] { host_.choose_skill(chat_, skill); });
    rows_layout_->addWidget(row);
  }
  const int rows = static_cast<int>(menu.skills.size()) * kRowHeight;
  // Three skills give 108 px and no scrolling; eight give 288 px, of which 200 show.
  const int shown = std::min(rows, kListHeight);
  list_->setFixedHeight(shown);
  // The scroll area doesn't resize its content, so the container is sized by hand; 16 is the
  // card's left and right margins.
  rows_->resize(width() - 16, rows);
  setFixedHeight(layout()->sizeHint().height());
  // Applies the new sizes now, because the scroll bar limits `setValue` to its current range.
  layout()->activate();
  // Keyboard selection keeps its row in view.
  QScrollBar* bar = list_->verticalScrollBar();
  // Scrolls just far enough. With eight rows and the bar at 0, selecting the last gives a top of
  // 252 and a bottom of 288, so the bar moves to 88.
  const int top = static_cast<int>(menu.selected) * kRowHeight;
  if (top < bar->value())
    bar->setValue(top);
  else if (top + kRowHeight > bar->value() + shown)
    bar->setValue(top + kRowHeight - shown);
  update();
}

void SkillMenuCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_menu_card(painter, rect(), palette_);
}

}  // namespace quorvel::chat_ui
