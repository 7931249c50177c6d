/*
 * Draws one clickable chat card and keeps its retire button in step with the model. set_model
 * compares the new model with the old one; apply_model then renames the widget, rebuilds the
 * button where needed and repaints. The vertical layout is worked out twice from the same
 * constants and text sizes, in card_height for the layout and the button, and in paintEvent while
 * drawing, so a change to one needs the same change in the other. In archive form there is no
 * button and the card fills the height it is given.
 */
#include "ui/board/card.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "ui/icons/icons.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::board {

namespace {

constexpr int kPadding = 12;
constexpr int kGap = 6;
constexpr int kHeader = 22;
constexpr int kFooter = 24;

QColor with_alpha(const theme::Color& color, double alpha) {
  QColor out = widgets::qcolor(color);
  out.setAlphaF(static_cast<float>(alpha));
  return out;
}

QFont font_of(int px, int weight = QFont::Normal, bool italic = false) {
  QFont font;
  font.setPixelSize(px);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setItalic(italic);
  return font;
}

bool blank(const std::string& text) {
  // Empty text counts as blank. Read as unsigned, the bytes of multi-byte UTF-8 characters lie
  // above the tested range, so they are not taken for white space.
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The card's retire button: an icon and a label on the control fill.
class ActionButton final : public widgets::Control {
 public:
  ActionButton(bool archives, int text_px, QWidget* parent)
      : Control(parent), archives_(archives), text_px_(text_px) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }
  QString label() const {
    return archives_ ? QStringLiteral("Archive") : QStringLiteral("Mark done");
  }
  QSize sizeHint() const override {
    // Margin 8, icon 14, gap 6, the label and margin 8 again; paintEvent starts the label at the
    // same 28. The height equals kFooter.
    return {8 + 14 + 6 + QFontMetrics(font_of(text_px_)).horizontalAdvance(label()) + 8, 24};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(focus_visible() ? widgets::qcolor(p.accent) : widgets::qcolor(p.overlay_3), 1));
    painter.setBrush(widgets::qcolor(widgets::control_fill(p, hovered())));
    // Half a pixel inward puts the 1-pixel outline on whole pixels and keeps it inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QPixmap icon =
        icons::pixmap(archives_ ? icons::Icon::archive : icons::Icon::check, {14, 14},
                      widgets::qcolor(p.text_secondary), devicePixelRatioF());
    painter.drawPixmap(8, (height() - 14) / 2, icon);
    painter.setFont(font_of(text_px_));
    painter.setPen(widgets::qcolor(p.text));
    painter.drawText(QRect(8 + 14 + 6, 0, width() - 28, height()), Qt::AlignVCenter, label());
  }

 private:
  bool archives_;
  int text_px_;
};

}  // namespace

Card::Card(CardModel model, int inset, QWidget* parent)
    : Control(parent), model_(std::move(model)), inset_(inset) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setMinimumWidth(0);
  apply_model(true);
}

void Card::set_model(CardModel model) {
  // The Board hands its kept cards their model on every render; most of the time nothing moved.
  if (model == model_)
    return;
  // Compared before the move below overwrites model_. These fields decide whether the button
  // exists, and its name, label and text size.
  const bool rebuild = model.id != model_.id || model.action_archives != model_.action_archives ||
                       model.archive_form != model_.archive_form ||
                       model.font_size != model_.font_size;
  // Covers what card_height reads: a worker line coming or going, the preview turning blank or
  // not, and the font size. Longer text is cut to fit and leaves the height alone.
  const bool resized = model.worker_line.has_value() != model_.worker_line.has_value() ||
                       blank(model.preview) != blank(model_.preview) || rebuild;
  model_ = std::move(model);
  apply_model(rebuild);
  if (resized)
    updateGeometry();
}

void Card::restyle(const theme::Palette& palette) {
  set_palette(palette);
  if (action_)
    action_->set_palette(palette);
}

void Card::apply_model(bool rebuild) {
  setObjectName(QStringLiteral("board-card-%1").arg(model_.id));
  setAccessibleName(QStringLiteral("Open chat: ") + QString::fromStdString(model_.title));
  if (rebuild) {
    // A command given through set_action goes with the old button, so the caller has to set it
    // again after a rebuild.
    delete action_;
    action_ = nullptr;
    // action_archives has three states: empty means no button, true means Archive and false means
    // Mark done.
    if (model_.action_archives && !model_.archive_form) {
      action_ = new ActionButton(*model_.action_archives, text_px(1), this);
      action_->setObjectName(QStringLiteral("board-action-%1").arg(model_.id));
      action_->set_palette(palette_in_use());
      // A child created after its parent is on screen stays hidden until it is shown.
      action_->show();
    }
  }
  place_action();
  update();
}

void Card::set_action(std::function<void()> action) {
  // Without a button the command is dropped, so set it after the model that creates one.
  if (action_)
    action_->set_command(std::move(action));
}

int Card::text_px(int minus) const {
  // The setting is held to 11..20 first, then the result to at least 11: 14 with minus 2 gives 12,
  // 11 stays 11, and 30 gives 18.
  return std::max(std::clamp(model_.font_size, 11, 20) - minus, 11);
}

// At font size 14 with a preview and no worker line, this adds 12 + 22 + 6, two lines of 20, then
// 6 + 24 + 12, which makes 122. A worker line adds 18 + 6.
int Card::card_height() const {
  int h = kPadding + kHeader + kGap;
  if (model_.worker_line)
    h += static_cast<int>(std::ceil(text_px(2) * 1.5)) + kGap;
  const int line = static_cast<int>(std::ceil(text_px(1) * 1.5));
  h += blank(model_.preview) ? line : 2 * line;
  return h + kGap + kFooter + kPadding;
}

int Card::heightForWidth(int) const {
  // The width plays no part, because text is elided and does not wrap past its reserved lines. The
  // inset is room left free below the card.
  return card_height() + inset_;
}

QSize Card::sizeHint() const {
  return {240, heightForWidth(240)};
}

void Card::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  place_action();
}

void Card::place_action() {
  if (!action_)
    return;
  const QSize hint = action_->sizeHint();
  const int right = width() - inset_ - kPadding;
  // Measured from card_height, not height(), so the button stays on the painted footer when the
  // widget is given more room.
  const int bottom = card_height() - kPadding;
  action_->setGeometry(right - hint.width(), bottom - kFooter, hint.width(), kFooter);
}

void Card::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int card_h = model_.archive_form ? height() - inset_ : card_height();
  const QRectF box(inset_, 0, width() - 2 * inset_, card_h);
  painter.setPen(focus_visible() ? QPen(widgets::qcolor(p.accent), 1) : Qt::NoPen);
  painter.setBrush(with_alpha(p.text, hovered() ? 0.09 : 0.05));
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

  const int left = inset_ + kPadding;
  const int inner = std::max(static_cast<int>(box.width()) - 2 * kPadding, 0);
  int y = kPadding;

  // Header: the title, then the icon box at the end.
  const bool icon_shown = !(model_.archive_form && hovered());
  // In archive form the icon gives way while the pointer is over the card. title_w below reserves
  // its box either way, so the title does not shift.
  if (icon_shown) {
    const QColor icon_colour = widgets::qcolor(p.text_secondary);
    const QPixmap icon =
        icons::is_provider(model_.icon)
            ? icons::provider_mark(model_.icon, icon_colour, 16, devicePixelRatioF())
            : icons::pixmap(model_.icon, {16, 16}, icon_colour, devicePixelRatioF());
    painter.drawPixmap(left + inner - 16 - 3, y + (kHeader - 16) / 2, icon);
  }
  const QFont title_font = font_of(text_px(0), 600);
  painter.setFont(title_font);
  painter.setPen(widgets::qcolor(p.text));
  const int title_w = std::max(inner - 22 - 4, 0);
  painter.drawText(QRect(left, y, title_w, kHeader), Qt::AlignVCenter,
                   QFontMetrics(title_font)
                       .elidedText(QString::fromStdString(model_.title), Qt::ElideRight, title_w));
  y += kHeader + kGap;

  if (model_.worker_line) {
    const QFont font = font_of(text_px(2));
    const int line = static_cast<int>(std::ceil(text_px(2) * 1.5));
    painter.setFont(font);
    painter.setPen(widgets::qcolor(p.text_secondary));
    painter.drawText(QRect(left, y, inner, line), Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(
                         QStringLiteral("↳ ") + QString::fromStdString(*model_.worker_line),
                         Qt::ElideRight, inner));
    y += line + kGap;
  }

  const int line = static_cast<int>(std::ceil(text_px(1) * 1.5));
  if (blank(model_.preview)) {
    const QFont font = font_of(text_px(1), QFont::Normal, true);
    painter.setFont(font);
    painter.setPen(widgets::qcolor(p.text_muted));
    painter.drawText(QRect(left, y, inner, line), Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(QString::fromStdString(model_.placeholder),
                                                   Qt::ElideRight, inner));
    y += line;
  } else {
    // Two wrapped lines, the second cut with an ellipsis when the text goes on.
    const QFont font = font_of(text_px(1));
    const QFontMetrics metrics(font);
    const QString text = QString::fromStdString(model_.preview).trimmed();
    // Only the first line is laid out, to learn where it breaks; the remainder is drawn as one
    // string that elidedText can shorten.
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // If no line can be made, the whole text counts as the first and nothing is left for the
    // second.
    int second_start = text.size();
    if (first.isValid()) {
      first.setLineWidth(inner);
      second_start = first.textStart() + first.textLength();
    }
    layout.endLayout();
    painter.setFont(font);
    painter.setPen(widgets::qcolor(p.text_secondary));
    painter.drawText(QRect(left, y, inner, line), Qt::AlignVCenter,
                     text.left(second_start).trimmed());
    const QString rest = text.mid(second_start).trimmed();
    if (!rest.isEmpty())
      painter.drawText(QRect(left, y + line, inner, line), Qt::AlignVCenter,
                       metrics.elidedText(rest, Qt::ElideRight, inner));
    // Both lines are used up even when the text fits in one, as card_height counts them; otherwise
    // the model name would sit higher than the button.
    y += 2 * line;
  }
  y += kGap;

  // Footer: the model at the start; the retire button sits at the end.
  if (model_.archive_form)
    y = card_h - kPadding - kFooter;
  const QFont model_font = font_of(text_px(2));
  painter.setFont(model_font);
  painter.setPen(widgets::qcolor(p.text_muted));
  // Keeps 8 pixels clear before the button, so a long model name is cut short and does not run
  // under it.
  const int model_w = std::max(inner - (action_ ? action_->sizeHint().width() + 8 : 0), 0);
  painter.drawText(QRect(left, y, model_w, kFooter), Qt::AlignVCenter,
                   QFontMetrics(model_font)
                       .elidedText(QString::fromStdString(model_.model), Qt::ElideRight, model_w));
}

}  // namespace quorvel::board
