/*
 * Builds the body of the Keyboard shortcuts section, a read-only list in one card. The constructor
 * makes a row for each binding of the key map, in the order the map gives them, and then three
 * rows of fixed text. Each row keeps a copy of the palette and paints the chip behind its keys and
 * the line under itself. The list is not rebuilt later: sync only hands a changed palette on to
 * the rows.
 */
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/settings/kit.h"
#include "app/settings/sections.h"
#include "app/workspaces/look.h"
#include "shortcuts/shortcuts.h"
#include "ui/widgets/color.h"

namespace quorvel::app::settings {

namespace {

// What the list calls each action of the key map.
QString label(shortcuts::Action action) {
  using A = shortcuts::Action;
  switch (action) {
    case A::ShowSettings:
      return QStringLiteral("Open settings");
    case A::FindInChat:
      return QStringLiteral("Find in this chat");
    case A::ShowSearch:
      return QStringLiteral("Search chats, tabs and commands");
    case A::OpenProject:
      return QStringLiteral("Open project");
    case A::NewAgent:
      return QStringLiteral("New agent chat");
    case A::NewTerminal:
      return QStringLiteral("New terminal");
    case A::CloseTab:
      return QStringLiteral("Close active tab");
    case A::SplitRight:
      return QStringLiteral("Split right");
    case A::SplitDown:
      return QStringLiteral("Split down");
    case A::ToggleSidebar:
      return QStringLiteral("Toggle sidebar");
    case A::ToggleDock:
      return QStringLiteral("Toggle terminal dock");
    case A::ShowFiles:
      return QStringLiteral("Open Files");
    case A::ShowChanges:
      return QStringLiteral("Open Git Diff");
    case A::Quit:
      return QStringLiteral("Quit Quorvel");
  }
  // The switch has no default, so the compiler can warn about an unnamed action; its row would
  // show an empty label.
  return {};
}

// One row: the action at the left, its keys on a chip at the right, a line under it.
class ShortcutRow final : public QWidget {
 public:
  ShortcutRow(const QString& action, const QString& keys, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shortcut-row"));
    auto* row = row_layout(this, 16);
    row->setContentsMargins(0, 12, 0, 12);
    auto* name = new Text(action, {}, this);
    // The label's own width is ignored and it takes the space left over, so a long name does not
    // push the keys out of the row.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    keys_ = new Text(keys, {.offset = -1, .mono = true}, this);
    keys_->setObjectName(QStringLiteral("shortcut-keys"));
    keys_->setWordWrap(false);
    // These margins are the chip's padding, since paintEvent fills the whole geometry of this
    // widget, margins included.
    keys_->setContentsMargins(8, 4, 8, 4);
    row->addWidget(keys_);
  }
  void set_palette(const theme::Palette& palette) {
    palette_ = palette;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor chip = widgets::qcolor(palette_.overlay_1);
    // The opacity scales the colour's own alpha: 0.5 at an opacity of 0.8 is drawn at 0.4. Qt
    // paints a parent before its children, so the chip lies behind the keys.
    chip.setAlphaF(chip.alphaF() * palette_.opacity);
    workspaces::fill_rounded(painter, QRectF(keys_->geometry()), 6, chip);
    QColor line = widgets::qcolor(palette_.text);
    line.setAlphaF(0.1);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
  }

 private:
  Text* keys_;
  theme::Palette palette_;
};

// The rows belong to the card through Qt's parent ownership; the vector here only points at them
// for palette changes.
class ShortcutSettings final : public SectionBody {
 public:
  ShortcutSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    auto* column = column_layout(this, 0);
    Card* card = settings_card(this);
    // With no gap between them, the line at the foot of one row directly borders the next; the
    // rows' own margins give the space.
    card->column()->setSpacing(0);
    column->addWidget(card);
    auto add = [&](const QString& action, const QString& keys) {
      rows_.push_back(new ShortcutRow(action, keys, card));
      card->column()->addWidget(rows_.back());
    };
    for (const shortcuts::Binding& binding : shortcuts::bindings())
      add(label(binding.action), QString::fromStdString(shortcuts::display(binding.keystroke)));
    // These keys are plain text and not read from the bindings, so they have to be kept in step by
    // hand.
    add(QStringLiteral("Send message"), QStringLiteral("Enter"));
    add(QStringLiteral("New line in a message"), QStringLiteral("Shift + Enter"));
    add(QStringLiteral("Move between controls"), QStringLiteral("Tab / Shift + Tab"));
  }

  void sync(const theme::Palette& palette) override {
    // Frames with an unchanged palette stop here and cause no repaint of the rows.
    if (palette == palette_)
      return;
    palette_ = palette;
    for (ShortcutRow* row : rows_)
      row->set_palette(palette);
  }

 private:
  std::vector<ShortcutRow*> rows_;
  theme::Palette palette_;
};

}  // namespace

SectionBody* shortcut_settings(const PageContext& context, QWidget* parent) {
  return new ShortcutSettings(context, parent);
}

}  // namespace quorvel::app::settings
