/*
 * Shows one setting of a record as a button with a drop-down menu of choices. ChooserView::sync
 * rereads the record and its choices from Settings, then brings the button and, if open, the menu
 * in line with them. Widgets here never change a setting themselves: a press issues a command
 * through Host, and whether a menu is open is read back from open_chooser in the settings state.
 * Menu rows send only their index, so their order has to stay "Default" first, then the entries as
 * skill_choices returns them.
 */
#include "app/settings/chooser.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "agent_records/model.h"
#include "app/host.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/shell.h"
#include "app/workspaces/look.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/color.h"

namespace quorvel::app::settings {

namespace {

using agent::Provider;
using Kind = Chooser::Kind;

QString caption_of(Kind kind) {
  switch (kind) {
    case Kind::Agent:
      return QStringLiteral("Agent");
    case Kind::Model:
      return QStringLiteral("Model");
    case Kind::Reasoning:
      return QStringLiteral("Reasoning");
    case Kind::Permission:
      return QStringLiteral("Permission");
  }
  return {};
}

// The button and a press outside the menu both send this command, so the target and kind must name
// the same chooser that sync compares with open_chooser. The last slot, which carries the row
// index in ChooseRow, stays 0.
Command toggle(Chooser chooser) {
  return Command::RunSettingsAction{{SettingsAction::Code::ToggleChooser, chooser.target,
                                     static_cast<std::uint8_t>(chooser.kind), 0}};
}

// The shown value of the record for the kind; "Default" for an unset one.
QString value_of(const Settings& settings, const skills::Record& record, Kind kind) {
  const QString fallback = QStringLiteral("Default");
  switch (kind) {
    case Kind::Agent:
      return record.provider ? q(agent::display_name(*record.provider)) : fallback;
    case Kind::Model: {
      // A model is looked up within its provider, so a record without a provider shows the
      // fallback even if it holds a model id.
      if (!record.provider || record.model.empty())
        return fallback;
      const agent::Model* model = settings.skill_model(*record.provider, record.model);
      // An id that the lookup does not find is shown as stored, so the button still tells what the
      // record holds.
      return q(model ? model->display_name : record.model);
    }
    case Kind::Reasoning:
      return record.effort.empty() ? fallback
                                   : q(settings.neighbours().effort_label(record.effort));
    case Kind::Permission:
      // The wording of a permission depends on the provider, so both must be set.
      return record.provider && record.permissions
                 ? q(agent::name(*record.permissions, *record.provider))
                 : fallback;
  }
  return fallback;
}

QString default_detail(const skills::Record& record, Chooser chooser) {
  switch (chooser.kind) {
    case Kind::Agent:
      return QStringLiteral("The agent that starts the skill.");
    case Kind::Model:
      return QStringLiteral("%1\u2019s default model.")
          .arg(record.provider ? q(agent::display_name(*record.provider)) : QString());
    case Kind::Reasoning:
      return QStringLiteral("The model\u2019s default effort.");
    case Kind::Permission:
      return chooser.target == Chooser::kSkill
                 ? QStringLiteral("Quorvel\u2019s usual permission for this skill.")
                 : QStringLiteral("Quorvel\u2019s usual permission.");
  }
  return {};
}

// Each kind of choice is compared with its own field of the record. An unset optional field equals
// no choice, so only the "Default" row is then marked.
bool matches(const skills::Choice& choice, const skills::Record& record) {
  if (const auto* provider = std::get_if<Provider>(&choice))
    return record.provider == *provider;
  // For Cursor the stored model may carry a bracketed suffix that the choice's id lacks, so the
  // part before '[' is compared as well: "abc[x]" matches the id "abc". Without a bracket, find
  // returns npos and substr keeps the whole string.
  if (const auto* model = std::get_if<skills::ModelId>(&choice))
    return model->id == record.model ||
           (record.provider == Provider::Cursor &&
            model->id == std::string_view(record.model).substr(0, record.model.find('[')));
  if (const auto* effort = std::get_if<skills::EffortName>(&choice))
    return effort->name == record.effort;
  // std::get throws for any other alternative, so a type added to skills::Choice needs its own
  // branch above this line.
  return record.permissions == std::get<agent::Permissions>(choice);
}

}  // namespace

// ChooserView builds element ids from this word, so a changed caption changes the ids too.
QString kind_word(Kind kind) {
  return caption_of(kind).toLower();
}

// The 32 px button that shows the current value and opens the menu.
class ChooserButton final : public widgets::Control {
 public:
  explicit ChooserButton(QWidget* parent) : widgets::Control(parent) {
    widgets::set_role(this, QAccessible::Button);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(32);
    setMinimumWidth(140);
  }
  // Takes everything paintEvent needs and schedules a repaint. An empty mark leaves no gap, and
  // the text then starts at the left padding.
  void set(const QString& value, std::optional<Provider> mark, bool open, bool enabled, int px) {
    value_ = value;
    mark_ = mark;
    open_ = open;
    px_ = px;
    set_active_enabled(enabled);
    update();
  }
  const QString& value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    // Set before any drawing, so the fill, mark, text and chevron all fade together when the
    // button is disabled.
    painter.setOpacity(active_enabled() ? 1.0 : 0.5);
    QColor border = widgets::qcolor(p.text);
    border.setAlphaF(0.14);
    // A one pixel outline centred on this inset edge covers whole pixels and stays inside the
    // widget. Hover counts only while the button is enabled, and keyboard focus replaces the faint
    // border with the accent colour.
    workspaces::fill_rounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6,
                             workspaces::state_fill(p, open_, hovered() && active_enabled()),
                             focus_visible() ? widgets::qcolor(p.accent_text) : border);
    // Text starts at 10, or at 32 after a mark: 10 of padding, 16 of mark and 6 of gap.
    int x = 10;
    if (mark_) {
      painter.drawPixmap(
          QPointF(x, (height() - 16) / 2.0),
          workspaces::provider_mark(*mark_, widgets::qcolor(p.text), 16, devicePixelRatioF()));
      x += 22;
    }
    painter.setFont(workspaces::sized_font(this, px_));
    painter.setPen(widgets::qcolor(p.text));
    // The 26 px kept free on the right hold the chevron, which is centred 16 px from the edge and
    // reaches 21.5 px in. At the minimum width of 140 with a mark, 140 - 32 - 26 leaves 82 px
    // before the text is elided.
    painter.drawText(QRect(x, 0, width() - x - 26, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(value_, Qt::ElideRight, width() - x - 26));
    const QPixmap chevron = icons::pixmap(icons::Icon::chevron, QSize(11, 11),
                                          widgets::qcolor(p.text_muted), devicePixelRatioF());
    // Moving the origin to the chevron's centre makes the quarter turn spin it in place. The
    // transform stays on the painter, so this has to remain the last thing drawn.
    painter.translate(width() - 16, height() / 2.0);
    painter.rotate(90);
    painter.drawPixmap(QPointF(-5.5, -5.5), chevron);
  }

 private:
  QString value_;
  std::optional<Provider> mark_;
  bool open_ = false;
  int px_ = 13;
};

// One row of the open menu ("skill-option-<index>"): its label over its detail.
class MenuRow final : public widgets::Control {
 public:
  MenuRow(std::size_t index, QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("skill-option-%1").arg(index));
    widgets::set_role(this, QAccessible::ListItem);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  // Fixes the row's height from its text, which ChooserMenu::sync reads right after this call to
  // size the list.
  void set(const QString& label, const QString& detail, bool selected, int px) {
    label_ = label;
    detail_ = detail;
    selected_ = selected;
    px_ = px;
    setAccessibleName(label);
    const QFontMetrics main(workspaces::sized_font(this, px));
    // The detail is 2 px smaller than the label but stays within 11 to 18: 13 gives 11, and 12
    // also gives 11. paintEvent must use the same formula, or the measured height no longer fits
    // the drawn text.
    const QFontMetrics small(workspaces::sized_font(this, std::clamp(px - 2, 11, 18)));
    // Wrapping is measured at 240 px while paintEvent wraps at width() - 20, so the height is
    // meant for rows at least 260 px wide.
    const int lines =
        detail.isEmpty()
            ? 0
            : small.boundingRect(QRect(0, 0, 240, 1000), Qt::TextWordWrap, detail).height();
    // The 14 px are 7 above the label and 7 below the detail; paintEvent starts the label at 7 to
    // match.
    setFixedHeight(main.height() + lines + 14);
    update();
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    workspaces::fill_rounded(painter, QRectF(rect()), 6,
                             workspaces::state_fill(p, selected_, hovered()),
                             focus_visible() ? widgets::qcolor(p.accent_text) : Qt::transparent);
    const QFont main = workspaces::sized_font(this, px_);
    painter.setFont(main);
    painter.setPen(widgets::qcolor(p.text));
    const int line = QFontMetrics(main).height();
    painter.drawText(QRect(10, 7, width() - 20, line), Qt::AlignLeft | Qt::AlignVCenter, label_);
    if (!detail_.isEmpty()) {
      painter.setFont(workspaces::sized_font(this, std::clamp(px_ - 2, 11, 18)));
      painter.setPen(widgets::qcolor(p.text_secondary));
      painter.drawText(QRect(10, 7 + line, width() - 20, height() - line - 7), Qt::TextWordWrap,
                       detail_);
    }
  }

 private:
  QString label_;
  QString detail_;
  bool selected_ = false;
  int px_ = 13;
};

// The open menu: a 280 px panel with the list "skill-menu", at most 318 px high. A press
// outside it closes it.
class ChooserMenu final : public Popup {
 public:
  // Closing goes through the toggle command instead of hiding the popup directly, which keeps
  // open_chooser and the screen in step. The callback holds Host by reference, so Host must
  // outlive the menu.
  ChooserMenu(Host& host, Chooser chooser, QWidget* button, QWidget* parent)
      : Popup(
            button, [&host, chooser] { host.execute(toggle(chooser)); }, parent),
        host_(host) {
    setFixedWidth(280);
    auto* column = column_layout(this, 0, 6);
    area_ = new QScrollArea(this);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget(area_);
    list_->setObjectName(QStringLiteral("skill-menu"));
    rows_layout_ = column_layout(list_, 2);
    area_->setWidget(list_);
    column->addWidget(area_);
  }

  // Rows are kept between calls: missing ones are made, surplus ones are hidden, and the rest get
  // new text.
  void sync(const std::vector<std::tuple<QString, QString, bool>>& rows,
            const theme::Palette& palette, int px) {
    set_palette(palette);
    while (rows_.size() < rows.size()) {
      auto* row = new MenuRow(rows_.size(), list_);
      // The index is read before push_back, so it equals the row's position in rows_. Since rows
      // are never reordered or removed, the command stays right however often the text changes.
      host_.on_activate(
          row, Command::RunSettingsAction{{SettingsAction::Code::ChooseRow, 0, 0, rows_.size()}});
      rows_layout_->addWidget(row);
      rows_.push_back(row);
    }
    int height = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      rows_[i]->setVisible(i < rows.size());
      if (i >= rows.size())
        continue;
      const auto& [label, detail, selected] = rows[i];
      rows_[i]->set_palette(palette);
      rows_[i]->set(label, detail, selected, px);
      // The 2 px stand for the spacing of the list's layout. set must have run first, because it
      // fixes the row's height.
      height += rows_[i]->height() + 2;
    }
    // Short lists shrink the panel and long ones scroll: three rows of 40 px give 126, while ten
    // would give 420 and are held at 318.
    area_->setFixedHeight(std::min(318, height));
    adjustSize();
  }

 private:
  Host& host_;
  QScrollArea* area_;
  QWidget* list_;
  QVBoxLayout* rows_layout_;
  std::vector<MenuRow*> rows_;
};

ChooserView::ChooserView(Host& host, Settings& settings, Chooser chooser, QWidget* parent)
    : QWidget(parent), host_(host), settings_(settings), chooser_(chooser) {
  auto* column = column_layout(this, 4);
  caption_ = new Text(caption_of(chooser.kind),
                      {.offset = -2, .tone = Text::Tone::Muted, .max = 18}, this);
  column->addWidget(caption_);
  button_ = new ChooserButton(this);
  const QString word = kind_word(chooser.kind);
  // Any target other than kSkill is a Provider stored as a number, so the id reads like
  // "skill-agent" or a provider key followed by "-model".
  const QString owner = chooser.target == Chooser::kSkill
                            ? QStringLiteral("skill")
                            : q(workspaces::provider_key(static_cast<Provider>(chooser.target)));
  button_->setObjectName(owner + QLatin1Char('-') + word);
  host.on_activate(button_, toggle(chooser));
  column->addWidget(button_);
}

ChooserView::~ChooserView() {
  // The menu is created under the overlay and not under this view, so Qt would not delete it
  // together with the view. Deleting a null pointer does nothing if it was never opened.
  delete menu_;
}

void ChooserView::sync(const theme::Palette& palette, QWidget* overlay) {
  const skills::Record record = settings_.setup(chooser_.target);
  const auto entries = settings_.skill_choices(record, chooser_.kind);
  const int px = text_size(settings_.shell().preferences().font_size);
  const QString value = value_of(settings_, record, chooser_.kind);
  // A chooser without entries counts as closed even if the state names it, and its button is
  // disabled below.
  const bool open = settings_.state().open_chooser == chooser_ && !entries.empty();
  button_->set_palette(palette);
  button_->set(value, chooser_.kind == Kind::Agent ? record.provider : std::nullopt, open,
               !entries.empty(), px);
  button_->setAccessibleName(caption_of(chooser_.kind) + QLatin1Char(' ') + value);
  if (!open) {
    if (menu_)
      menu_->hide();
    return;
  }
  if (!menu_) {
    // Built on first opening and then reused, so later calls must pass the same overlay for the
    // position below to hold.
    menu_ = new ChooserMenu(host_, chooser_, button_, overlay);
  }
  std::vector<std::tuple<QString, QString, bool>> rows;
  // "Default" is marked exactly when the field behind this kind is unset.
  const bool unset = chooser_.kind == Kind::Agent       ? !record.provider
                     : chooser_.kind == Kind::Model     ? record.model.empty()
                     : chooser_.kind == Kind::Reasoning ? record.effort.empty()
                                                        : !record.permissions;
  rows.emplace_back(QStringLiteral("Default"), default_detail(record, chooser_), unset);
  // Entry n lands in row n + 1, the index its row sends.
  for (const skills::Entry& entry : entries)
    rows.emplace_back(q(entry.label), q(entry.detail), matches(entry.choice, record));
  menu_->sync(rows, palette, px);
  // The button and the menu have different parents, so the point 4 px under the button's lower
  // left corner goes through global coordinates into the overlay's. Rows are synced first, so the
  // menu has its size before it shows.
  menu_->move(overlay->mapFromGlobal(button_->mapToGlobal(QPoint(0, button_->height() + 4))));
  menu_->show();
  menu_->raise();
}

}  // namespace quorvel::app::settings
