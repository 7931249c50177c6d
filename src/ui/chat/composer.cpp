/*
 * Builds the input area of a chat and keeps it in step with a ColumnState. The Composer
 * constructor creates the long-lived widgets once and binds the buttons to the ColumnHost; sync
 * then compares the new state with what is shown and restyles or rebuilds the parts that differ.
 * Clicks and keys leave through the host's bindings and composer_key, while the state to show
 * comes in through sync. The gauge and the fast toggle read their values from public fields of
 * Composer, so sync writes those before asking for a repaint. NoticeStack and OptionCard do their
 * own comparison; for the pickers Composer does it.
 */
#include "ui/chat/composer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/chat/history_rows.h"
#include "ui/chat/look.h"
#include "ui/icons/icons.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"
#include "ui/widgets/fit_scroll.h"

namespace quorvel::chat_ui {

namespace {

// Installs the layout on the widget with its margins cleared, because Qt would otherwise take them
// from the style. Callers that want padding, such as NoticeRow, set margins afterwards.
QHBoxLayout* row_layout(QWidget* widget, int gap) {
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  return row;
}

// A notice row: icon, text and at most one button.
class NoticeRow final : public QWidget {
 public:
  // A row is complete once constructed and has no update path: NoticeStack throws rows away and
  // makes new ones when a notice, the palette or the size changes.
  NoticeRow(ColumnHost& host, std::uint64_t chat, const Notice& notice,
            const theme::Palette& palette, int size, QWidget* parent)
      : QWidget(parent), look_(notice.look), fill_(qcolour(palette.warning.opacity(0.1f))) {
    if (!notice.id.empty())
      setObjectName(QString::fromStdString(notice.id));
    auto* row = row_layout(this, 8);
    row->setContentsMargins(8, 4, 8, 4);
    // One step below the text size but not under 11: size 14 gives 13, sizes 12 and below give 11.
    const int px = std::max(size - 1, 11);
    const qreal dpr = devicePixelRatioF();
    // A plain notice gets no icon, so its text starts right at the left margin.
    if (look_ != Notice::Look::Plain) {
      auto* icon = new QLabel(this);
      const bool outputs = look_ == Notice::Look::Outputs;
      icon->setPixmap(
          icons::pixmap(outputs ? icons::Icon::terminal : icons::Icon::warning, QSize(14, 14),
                        qcolour(outputs ? palette.text_secondary : palette.warning), dpr));
      icon->setFixedSize(14, 14);
      icon->setContentsMargins(0, outputs ? 0 : 1, 0, 0);
      // An Outputs row has a single line of text, so its icon is centred on it. A warning may
      // wrap, and there the icon stays at the top beside the first line, 1 px lower.
      row->addWidget(icon, 0, outputs ? Qt::AlignVCenter : Qt::AlignTop);
    }
    auto* text = new QLabel(this);
    text->setWordWrap(look_ != Notice::Look::Outputs);
    text->setMinimumWidth(0);
    // With the horizontal policy Ignored the label's own width hint does not count, so a long
    // notice cannot force the composer wider. The stretch of 1 below gives it the space the icon
    // and buttons leave.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_label(text, QString::fromStdString(notice.text), sized(this, px),
              qcolour(look_ == Notice::Look::Warning ? palette.text : palette.text_secondary));
    row->addWidget(text, 1);
    if (notice.reconnect) {
      auto* button = new widgets::TextButton(QStringLiteral("reconnect-codex"),
                                             QStringLiteral("Reconnect"), this);
      button->set_palette(palette);
      button->set_text_size(static_cast<float>(px));
      host.tooltip(button, QStringLiteral("Reconnect agent"));
      host.bind(button, chat, {Binding::Kind::Reconnect});
      row->addWidget(button, 0, Qt::AlignTop);
    }
    if (look_ == Notice::Look::Outputs) {
      auto* discard =
          new widgets::IconButton(QStringLiteral("discard-outputs"), chat, icons::Icon::close,
                                  QStringLiteral("Don't send the output"), this);
      discard->setObjectName(QStringLiteral("discard-outputs"));
      discard->setFixedSize(22, 22);
      discard->set_palette(palette);
      host.bind(discard, chat, {Binding::Kind::DiscardOutputs});
      row->addWidget(discard);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Only warnings have a tinted background; for the other looks the computed fill_ stays unused.
    if (look_ != Notice::Look::Warning)
      return;
    QPainter painter(this);
    rounded(painter, rect(), 6, fill_);
  }

 private:
  Notice::Look look_;
  QColor fill_;
};

// One line that ends in an ellipsis when it does not fit, at whatever width it gets.
class ElidedLine final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Replaces QLabel's drawing altogether, so font, text colour and alignment have to be taken from
  // the widget here. The text is elided at paint time from the current width, so a resize needs no
  // extra handling, and text() keeps the full string.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(contentsRect(), static_cast<int>(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
  }
};

// The picker's clickable face.
class PickerFace final : public widgets::Control {
 public:
  explicit PickerFace(QWidget* parent) : widgets::Control(parent) {
    widgets::set_role(this, QAccessible::Button);
    setFixedHeight(30);
  }
  // Copies everything paintEvent needs and fixes the width from it. The face has no link to the
  // state afterwards, so any change to the button, palette or size has to come through here.
  void sync(const PickerButton& button, const theme::Palette& palette, int size) {
    button_ = button;
    setObjectName(QString::fromStdString(button.id));
    setAccessibleName(QString::fromStdString(button.tooltip));
    set_palette(palette);
    set_active_enabled(button.enabled);
    setCursor(button.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    font_ = sized(this, std::max(size - 1, 11));
    // Measured with the same font_ that paintEvent draws with; with a different font the width and
    // the eliding would disagree.
    const QFontMetrics metrics(font_);
    if (button.square) {
      setFixedWidth(30);
    } else {
      // Left pad, icon, gap, text, right pad. A value 60 px wide gives 4 + 16 + 4 + 60 + 8 = 92.
      // From 180 on the width is capped, and paintEvent elides what does not fit.
      const int want =
          4 + 16 + 4 + metrics.horizontalAdvance(QString::fromStdString(button.value)) + 8;
      width_ = std::min(want, 180);
      setFixedWidth(width_);
    }
    update();
  }
  // Matches the fixed size set in sync; width_ is meaningful only for a face that is not square.
  QSize sizeHint() const override { return {button_.square ? 30 : width_, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::Palette& palette = palette_in_use();
    if (hovered() && active_enabled())
      rounded(painter, rect(), 6, qcolour(palette.surfaces[theme::kHover]));
    const qreal dpr = devicePixelRatioF();
    // A square face centres the icon, 7 + 16 + 7 = 30; one with text starts it at the left pad of
    // 4.
    const int x = button_.square ? 7 : 4;
    const QRect icon(x, 7, 16, 16);
    if (button_.provider_mark) {
      // The provider is derived from the icon alone, and any icon not tested here falls through to
      // Codex. A further provider needs a case both here and in OptionRow.
      const auto provider = button_.icon == icons::Icon::grok     ? agent::Provider::Cursor
                            : button_.icon == icons::Icon::claude ? agent::Provider::Claude
                            : button_.icon == icons::Icon::antigravity
                                ? agent::Provider::Antigravity
                                : agent::Provider::Codex;
      painter.drawPixmap(icon.topLeft(),
                         provider_mark_at(provider, qcolour(palette.text_secondary), 16, dpr));
    } else {
      // The accent tint needs an enabled button; a disabled one is faint even when marked as
      // accent.
      const QColor tint = button_.accent && active_enabled() ? qcolour(palette.accent_text)
                                                             : qcolour(palette.text_faint);
      painter.drawPixmap(icon.topLeft(), icons::pixmap(button_.icon, QSize(16, 16), tint, dpr));
    }
    if (button_.square)
      return;
    painter.setFont(font_);
    painter.setPen(qcolour(palette.text_secondary));
    // The text begins 4 px after the icon and ends 4 px before the right edge. At the capped width
    // of 180 that leaves 180 - 4 - 24 = 152 px before the value is elided.
    const QRect text(x + 20, 0, width() - x - 24, height());
    const QString elided = QFontMetrics(font_).elidedText(QString::fromStdString(button_.value),
                                                          Qt::ElideRight, text.width());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, elided);
  }

 private:
  PickerButton button_;
  QFont font_;
  int width_ = 30;
};

// One row of the option list ("agent-option", index).
class OptionRow final : public widgets::Control {
 public:
  OptionRow(const Option& option, std::size_t index, const theme::Palette& palette, int size,
            QWidget* parent)
      : widgets::Control(parent), option_(option) {
    setObjectName(QStringLiteral("agent-option-%1").arg(index));
    setAccessibleName(QString::fromStdString(option.label));
    widgets::set_role(this, QAccessible::Button);
    set_palette(palette);
    // An option that cannot be selected is still listed, but disabled here, painted dimmed and, in
    // OptionCard::sync, left without a binding.
    set_active_enabled(option.selectable);
    if (option.selectable)
      setCursor(Qt::PointingHandCursor);
    label_font_ = sized(this, size);
    detail_font_ = sized(this, std::max(size - 2, 11));
    // As high as its description needs at the width the list gives it, which a scroll bar
    // narrows; never squeezed below that.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag on the policy, layouts would not ask heightForWidth and a wrapped
    // description would be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  // Sums 8 px padding above and below, the label line, and, if there is a description, a 2 px gap
  // and its wrapped height. With a label line of 18, an icon and a width of 314, the description
  // wraps at 314 - 16 - 24 = 274; if it takes 30 px, the row is 16 + 18 + 2 + 30 = 66 high. The
  // paddings must stay equal to those in paintEvent.
  int heightForWidth(int width) const override {
    const int line = QFontMetrics(label_font_).height();
    if (option_.description.empty())
      return 16 + line;
    const int left = option_.icon ? 24 : 0;
    // The lower bound of 1 keeps the wrapping rectangle valid when a layout asks about a width
    // smaller than the paddings.
    return 16 + line + 2 +
           QFontMetrics(detail_font_)
               .boundingRect(QRect(0, 0, std::max(1, width - 16 - left), 1000), Qt::TextWordWrap,
                             QString::fromStdString(option_.description))
               .height();
  }
  QSize sizeHint() const override { return {314, heightForWidth(314)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::Palette& palette = palette_in_use();
    // The opacity stays on the painter, so it dims the highlight, icon, label and description
    // alike.
    if (!option_.selectable)
      painter.setOpacity(0.55);
    // The current option keeps its highlight under the mouse, since hover is only tested after it.
    // Its alpha is raised to at least 0.8, so a faint selection colour still stands out.
    if (option_.current)
      rounded(painter, rect(), 6,
              qcolour(palette.selection.opacity(std::max(palette.selection.a, 0.8f))));
    else if (hovered() && option_.selectable)
      rounded(painter, rect(), 6, qcolour(palette.surfaces[theme::kHover]));
    int x = 8;
    const qreal dpr = devicePixelRatioF();
    const int line = QFontMetrics(label_font_).height();
    if (option_.icon) {
      // Centres the 16 px icon on the label line: with a line of 20 it starts at y 8 + 2 = 10.
      const QPoint at(x, 8 + (line - 16) / 2);
      if (option_.mark) {
        const auto provider = *option_.icon == icons::Icon::grok     ? agent::Provider::Cursor
                              : *option_.icon == icons::Icon::claude ? agent::Provider::Claude
                              : *option_.icon == icons::Icon::antigravity
                                  ? agent::Provider::Antigravity
                                  : agent::Provider::Codex;
        painter.drawPixmap(at, provider_mark_at(provider, qcolour(palette.text), 16, dpr));
      } else {
        painter.drawPixmap(
            at, icons::pixmap(*option_.icon, QSize(16, 16),
                              qcolour(option_.current ? palette.accent_text : palette.text_faint),
                              dpr));
      }
      // Must equal the 24 px that heightForWidth subtracts for an icon, or the description would
      // wrap differently from how it was measured.
      x += 24;
    }
    painter.setFont(label_font_);
    painter.setPen(qcolour(palette.text));
    painter.drawText(QRect(x, 8, width() - x - 8, line), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(option_.label));
    if (!option_.description.empty()) {
      painter.setFont(detail_font_);
      painter.setPen(qcolour(palette.text_secondary));
      // Uses the same wrap width as heightForWidth, so the lines break in the same places. In the
      // 66 px example the text starts at 8 + 18 + 2 = 28 and gets 66 - 18 - 10 = 38 px, the last 8
      // being the bottom padding.
      painter.drawText(QRect(x, 8 + line + 2, width() - x - 8, height() - line - 10),
                       Qt::TextWordWrap, QString::fromStdString(option_.description));
    }
  }

 private:
  Option option_;
  QFont label_font_;
  QFont detail_font_;
};

}  // namespace

// The context-usage ring ("context-usage").
class Gauge final : public QWidget {
 public:
  explicit Gauge(Composer& composer) : QWidget(&composer), composer_(composer) {
    setObjectName(QStringLiteral("context-usage"));
    setFixedSize(30, 30);
    widgets::set_role(this, QAccessible::StaticText);
  }
  theme::Palette palette;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF canvas(6, 6, 18, 18);
    // Half of the 18 px canvas less half of the 2 px stroke, so the outer edge of the ring just
    // touches the canvas instead of spilling over it.
    const qreal radius = 9 - 1;
    const QRectF ring(canvas.center().x() - radius, canvas.center().y() - radius, 2 * radius,
                      2 * radius);
    QPen track(qcolour(palette.text_muted.opacity(0.25f)), 2);
    // Without usage data the track is dashed and no arc is drawn, which tells unknown usage apart
    // from a known usage of zero.
    if (!composer_.usage)
      track.setDashPattern({1.0, 1.0});  // 2 px dash, 2 px gap at a 2 px stroke
    painter.setPen(track);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    if (composer_.usage) {
      // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise. A
      // fraction of 0.25 sweeps -1440 from the start at 1440, a quarter turn from the top;
      // anything above 1 is held at a full circle, -5760. The flat cap makes the arc end exactly
      // at its angle, where a round or square one would reach past it.
      painter.setPen(QPen(qcolour(palette.accent_text), 2, Qt::SolidLine, Qt::FlatCap));
      // From the top, clockwise.
      painter.drawArc(
          ring, 90 * 16,
          -static_cast<int>(std::round(std::min(composer_.usage_fraction, 1.0) * 360 * 16)));
    }
  }

 private:
  Composer& composer_;
};

// The fast-mode toggle ("fast-mode").
class FastToggle final : public widgets::Control {
 public:
  explicit FastToggle(Composer& composer) : widgets::Control(&composer), composer_(composer) {
    setObjectName(QStringLiteral("fast-mode"));
    widgets::set_role(this, QAccessible::Button);
    setFixedSize(30, 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const theme::Palette& palette = palette_in_use();
    if (!composer_.fast_enabled)
      painter.setOpacity(0.4);
    // The on state hides the hover fill, and hover shows only while the toggle is enabled.
    if (composer_.fast_on)
      rounded(painter, rect(), 6, qcolour(palette.surfaces[theme::kSelected]),
              qcolour(palette.surfaces[theme::kSelected]));
    else if (hovered() && composer_.fast_enabled)
      rounded(painter, rect(), 6, qcolour(palette.surfaces[theme::kHover]));
    // Drawn after the background and with a transparent fill, so the focus outline appears on top
    // of either state.
    if (focus_visible())
      rounded(painter, rect(), 6, Qt::transparent, qcolour(palette.accent));
    painter.drawPixmap(
        7, 7,
        icons::pixmap(composer_.fast_on ? icons::Icon::fast_on : icons::Icon::fast, QSize(16, 16),
                      qcolour(palette.text_faint), devicePixelRatioF()));
  }

 private:
  Composer& composer_;
};

NoticeStack::NoticeStack(ColumnHost& host, std::uint64_t chat, QWidget* parent)
    : QWidget(parent), host_(host), chat_(chat) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
  // Qt layouts skip hidden widgets, so a stack without notices takes no height and leaves no gap
  // in the box.
  hide();
}

void NoticeStack::sync(const std::vector<Notice>& notices, const theme::Palette& palette,
                       int size) {
  // All three inputs are compared because the rows bake them in at construction; leaving one out
  // would keep stale rows on screen.
  if (notices == shown_ && palette == palette_ && size == size_)
    return;
  shown_ = notices;
  palette_ = palette;
  size_ = size;
  // takeAt hands over the layout item but not the widget it points to, so both have to be deleted.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Notice& notice : notices)
    layout_->addWidget(new NoticeRow(host_, chat_, notice, palette, size, this));
  setVisible(!notices.empty());
}

Picker::Picker(QWidget* parent) : QWidget(parent) {
  auto* row = row_layout(this, 0);
  // Kept as a plain Control pointer because PickerFace is local to this source file. The
  // constructor is the only place that sets it, which is what makes the static_cast in sync valid.
  control_ = new PickerFace(this);
  row->addWidget(control_);
}

// Does not check for changes itself; Composer::sync_pickers calls it only when the button or the
// palette differs.
void Picker::sync(const PickerButton& button, const theme::Palette& palette, int size) {
  button_ = button;
  static_cast<PickerFace*>(control_)->sync(button, palette, size);
}

OptionCard::OptionCard(ColumnHost& host, std::uint64_t chat, QWidget* parent)
    : QWidget(parent), host_(host), chat_(chat) {
  setObjectName(QStringLiteral("agent-picker"));
  setFixedWidth(330);
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(1, 1, 1, 1);
  list_view_ = new widgets::FitScroll(358, this);
  frame->addWidget(list_view_);
}

void OptionCard::sync(const OptionList& list, const theme::Palette& palette, int size) {
  // built_ forces the first build: an empty list with a default palette would otherwise equal the
  // initial members and the card would stay without content.
  if (built_ && list == list_ && palette == palette_)
    return;
  built_ = true;
  list_ = list;
  palette_ = palette;
  // The rows go with their list; the new list starts at its top.
  auto* rows = new QWidget;
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(0);
  auto* title = new QLabel(rows);
  title->setContentsMargins(8, 8, 8, 8);
  set_label(title, QString::fromStdString(list.title), sized(this, size, QFont::DemiBold),
            qcolour(palette.text_strong));
  column->addWidget(title);
  for (std::size_t i = 0; i < list.options.size(); ++i) {
    auto* row = new OptionRow(list.options[i], i, palette, size, rows);
    // The bound number is the position in list.options, so it is only meaningful against the list
    // given to this sync. Unselectable options keep their number but get no binding.
    if (list.options[i].selectable)
      host_.bind(row, chat_, {Binding::Kind::PickOption, static_cast<std::uint32_t>(i)});
    column->addWidget(row);
  }
  list_view_->set_content(rows);
  // The 2 px on both axes are the frame's margin of 1 on each side: the list is measured at 330 -
  // 2 = 328, and its height is then padded by 2. This has to follow set_content, since the height
  // depends on the new rows.
  setFixedHeight(list_view_->heightForWidth(width() - 2) + 2);
  update();
}

void OptionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_menu_card(painter, rect(), palette_);
}

Composer::Composer(ColumnHost& host, std::uint64_t chat, QWidget* parent)
    : QWidget(parent), host_(host), chat_(chat) {
  setObjectName(element_id("chat-composer", chat));
  // The height follows the layout's hint, so the composer grows with its notices, images and field
  // rather than with spare room in the column.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 12, 20, 16);
  outer->setSpacing(0);

  box_ = new QWidget(this);
  box_->setObjectName(element_id("chat-composer-box", chat));
  auto* box = new QVBoxLayout(box_);
  box->setContentsMargins(12, 8, 12, 4);
  box->setSpacing(4);
  notices_ = new NoticeStack(host, chat, box_);
  box->addWidget(notices_);

  auto* input = new QHBoxLayout();
  input->setSpacing(12);
  glyph_ = new QLabel(QStringLiteral("❯"), box_);
  glyph_->setAlignment(Qt::AlignCenter);
  // Top alignment keeps the glyph at the upper edge while the column beside it grows with images
  // and text.
  input->addWidget(glyph_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  // Remembered so that show_model can swap the field in place within this layout.
  field_column_ = column;
  column->setSpacing(8);
  images_ = new QWidget(box_);
  images_->setObjectName(element_id("draft-images", chat));
  images_layout_ = row_layout(images_, 6);
  images_layout_->addStretch(1);
  images_->hide();
  column->addWidget(images_);
  adding_ = new QLabel(QStringLiteral("Adding image…"), box_);
  adding_->hide();
  column->addWidget(adding_);
  // Until the chat is live the field shows an empty model of its own.
  field_ = new text_field::FieldWidget(text_field::Modes{.multiline = true}, box_);
  field_->setObjectName(element_id("composer-field", chat));
  // Lets eventFilter see key presses before the field does. The filter belongs to this one widget,
  // so show_model installs it again on each replacement.
  field_->installEventFilter(this);
  column->addWidget(field_);
  input->addLayout(column, 1);
  box->addLayout(input);

  auto* footer = new QHBoxLayout();
  footer->setSpacing(8);
  auto* left = new QHBoxLayout();
  left->setSpacing(4);
  attach_ = new widgets::IconButton(QStringLiteral("attach-files"), chat, icons::Icon::plus,
                                    QStringLiteral("Add files…"), box_);
  attach_->setObjectName(QStringLiteral("attach-files"));
  host.bind(attach_, chat, {Binding::Kind::AttachFiles});
  host.tooltip(attach_, QStringLiteral("Add files…"));
  left->addWidget(attach_);
  controls_ = new widgets::IconButton(QStringLiteral("agent-controls"), chat, icons::Icon::terminal,
                                      QStringLiteral("Agent controls"), box_);
  controls_->setObjectName(QStringLiteral("agent-controls"));
  host.bind(controls_, chat, {Binding::Kind::AgentControls});
  host.tooltip(controls_, QStringLiteral("Agent controls"));
  left->addWidget(controls_);
  picker_row_ = new QWidget(box_);
  picker_row_->setObjectName(element_id("agent-pickers", chat));
  picker_layout_ = row_layout(picker_row_, 4);
  left->addWidget(picker_row_);
  // The toggle takes the Composer because it paints from its fields, but it is laid out within
  // box_, hence the change of parent. The gauge below is handled the same way.
  fast_ = new FastToggle(*this);
  fast_->setParent(box_);
  host.bind(fast_, chat, {Binding::Kind::ToggleFast});
  left->addWidget(fast_);
  footer->addLayout(left);
  hint_ = new ElidedLine(box_);
  hint_->setObjectName(element_id("composer-hint", chat));
  hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  hint_->setMinimumWidth(0);
  // A long hint must not push the buttons apart: its width hint is ignored, the stretch hands it
  // what is left over, and ElidedLine shortens the text to that.
  hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  footer->addWidget(hint_, 1);
  dictate_ = new widgets::IconButton(QStringLiteral("dictate"), chat, icons::Icon::microphone,
                                     QStringLiteral("Dictate"), box_);
  host.bind(dictate_, chat, {Binding::Kind::Dictate});
  host.tooltip(dictate_, QStringLiteral("Dictate"));
  // Stays hidden until a state carries a dictating value.
  dictate_->hide();
  footer->addWidget(dictate_);
  auto* right = new QHBoxLayout();
  right->setSpacing(4);
  auto* gauge = new Gauge(*this);
  gauge->setParent(box_);
  gauge_ = gauge;
  right->addWidget(gauge_);
  send_ = new widgets::IconButton(QStringLiteral("send-agent-message"), chat, icons::Icon::send,
                                  QStringLiteral("Send"), box_);
  send_->setObjectName(QStringLiteral("send-agent-message"));
  host.bind(send_, chat, {Binding::Kind::Send});
  right->addWidget(send_);
  stop_ = new widgets::IconButton(QStringLiteral("stop-agent-response"), chat, icons::Icon::stop,
                                  QStringLiteral("Stop"), box_);
  stop_->setObjectName(QStringLiteral("stop-agent-response"));
  host.bind(stop_, chat, {Binding::Kind::Stop});
  right->addWidget(stop_);
  footer->addLayout(right);
  box->addLayout(footer);
  outer->addWidget(box_);
}

Composer::~Composer() = default;

// Finds the first picker of the kind, square or not, and returns null if there is none. The
// pointer is good only until sync_pickers next rebuilds the row, so ask again rather than keep it.
QWidget* Composer::picker(std::uint8_t kind) const {
  for (Picker* picker : pickers_) {
    if (!picker->button().square || picker->button().kind == kind) {
      if (picker->button().kind == kind)
        return picker;
    }
  }
  return nullptr;
}

bool Composer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    // The chat's key handlers come first; a key they take never reaches the field.
    if (host_.composer_key(chat_, *static_cast<QKeyEvent*>(event))) {
      // Returning true is what stops the event from reaching the field; accepting it also keeps Qt
      // from passing the key on to parent widgets.
      event->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Composer::mousePressEvent(QMouseEvent* event) {
  // A press anywhere in the box puts the caret in the field.
  field_->setFocus(Qt::MouseFocusReason);
  // QWidget's handler ignores the press, so it goes on to the composer's parent as well.
  QWidget::mousePressEvent(event);
}

void Composer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // box_ is a direct child, so its geometry is already in this widget's coordinates. The composer
  // paints the box's background, and the children are drawn over it.
  const QRectF box = box_->geometry();
  QColor fill = qcolour(palette_.surfaces[focused_ ? theme::kButton : theme::kReading]);
  // At least 0.9 opaque, so whatever lies behind a translucent theme surface does not disturb the
  // text.
  fill.setAlphaF(std::max(fill.alphaF(), 0.9f));
  const QColor border = qcolour(widgets::field_border(palette_));
  rounded(painter, box, 12, fill, border);
}

void Composer::sync_images(const ColumnState& state) {
  // The palette is compared with the strip's own because sync has already overwritten palette_ by
  // now, and a test against that would miss every theme change. Without a strip there is nothing
  // to recolour, so unchanged images are enough to return.
  const auto* strip = images_->findChild<ImageStrip*>(QString(), Qt::FindDirectChildrenOnly);
  if (state.images == shown_images_ && (!strip || strip->palette() == state.palette))
    return;
  shown_images_ = state.images;
  // On the first rebuild this also removes the stretch from the constructor, whose widget() is
  // null; deleting null does nothing.
  while (QLayoutItem* item = images_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!state.images.empty())
    images_layout_->addWidget(new ImageStrip(
        chat_, state.images, state.palette,
        [this](const std::filesystem::path& path) { host_.preview_image(chat_, path); },
        [this](const std::filesystem::path& path) { host_.remove_image(chat_, path); }, images_));
  images_->setVisible(!state.images.empty());
}

// Keeps the existing widgets as long as the ids and their order match, so a changed value updates
// a picker in place and pointers from picker() stay good. Only a different set of ids rebuilds the
// row.
void Composer::sync_pickers(const ColumnState& state) {
  bool same = pickers_.size() == state.pickers.size();
  // The size check comes first and same ends the loop, so state.pickers is never indexed past its
  // end.
  for (std::size_t i = 0; same && i < pickers_.size(); ++i)
    same = pickers_[i]->button().id == state.pickers[i].id;
  if (!same) {
    for (Picker* picker : pickers_)
      delete picker;
    pickers_.clear();
    for (const PickerButton& button : state.pickers) {
      auto* picker = new Picker(picker_row_);
      // The kind is bound once, at creation. Since pickers are reused by id, an id has to keep the
      // same kind across states.
      host_.bind(picker->control(), chat_, {Binding::Kind::TogglePicker, button.kind});
      picker_layout_->addWidget(picker);
      pickers_.push_back(picker);
    }
  }
  for (std::size_t i = 0; i < pickers_.size(); ++i) {
    // Relies on palette_ still being the previous palette, which is why sync calls this before
    // storing the new one.
    if (pickers_[i]->button() != state.pickers[i] || palette_ != state.palette) {
      pickers_[i]->sync(state.pickers[i], state.palette, state.size);
      host_.tooltip(pickers_[i]->control(), QString::fromStdString(state.pickers[i].tooltip));
    }
  }
}

void Composer::show_model(const std::shared_ptr<text_field::TextField>& model) {
  // A null model leaves the current field alone, and the same model must not rebuild it, or each
  // sync would replace the widget the user is typing in.
  if (!model || field_->model() == model)
    return;
  // Read before the swap, because deleting the old field takes the focus with it.
  const bool focused = field_->hasFocus();
  auto* field = new text_field::FieldWidget(model, box_);
  field->setObjectName(field_->objectName());
  field->installEventFilter(this);
  // Carries over the look of the old field; a palette or size that changes in the same sync is
  // applied later in sync.
  field->set_palette(palette_);
  field->set_font_size(field_->font_size());
  // replaceWidget returns the old layout item and leaves its deletion to the caller. The old
  // widget is separate and is deleted next, so pointers taken from field() earlier are dead after
  // a swap.
  delete field_column_->replaceWidget(field_, field);
  delete field_;
  field_ = field;
  if (focused)
    field_->setFocus(Qt::OtherFocusReason);
}

void Composer::sync(const ColumnState& state) {
  // Comes first so that the styling below reaches the new field and not the one about to be
  // deleted.
  show_model(state.composer);
  // Has to be worked out before palette_ and focused_ take the new values, or it would always be
  // false.
  const bool restyle = palette_ != state.palette || focused_ != state.focused;
  sync_pickers(state);
  palette_ = state.palette;
  focused_ = state.focused;
  const int small = std::max(state.size - 1, 11);
  const int smaller = std::max(state.size - 2, 11);
  notices_->sync(state.notices, state.palette, state.size);
  sync_images(state);
  if (restyle) {
    field_->set_palette(state.palette);
    attach_->set_palette(state.palette);
    controls_->set_palette(state.palette);
    fast_->set_palette(state.palette);
    send_->set_palette(state.palette);
    stop_->set_palette(state.palette);
    dictate_->set_palette(state.palette);
    static_cast<Gauge*>(gauge_)->palette = state.palette;
    gauge_->update();
    update();
  }
  // Compared with the field's own size, so a field that show_model just created is covered too.
  // The prompt and the field run 2 above the base size.
  if (field_->font_size() != static_cast<float>(state.size + 2))
    field_->set_font_size(static_cast<float>(state.size + 2));
  // One and a half times the font size, rounded: size 13 gives 15 * 1.5 = 22.5 and so 23, size 14
  // gives 24.
  const int line = static_cast<int>(std::round((state.size + 2) * 1.5));
  glyph_->setFixedHeight(line);
  glyph_->setContentsMargins(0, 2, 0, 0);
  QFont mono = sized(this, state.size + 2);
  mono.setFamilies({QStringLiteral("JetBrainsMonoNL Nerd Font"), QStringLiteral("JetBrains Mono")});
  set_label(glyph_, QStringLiteral("❯"), mono,
            qcolour(state.focused ? state.palette.accent_text : state.palette.text_faint));
  adding_->setVisible(state.adding_image);
  if (state.adding_image)
    set_label(adding_, QStringLiteral("Adding image…"), sized(this, smaller),
              qcolour(state.palette.text_muted));
  controls_->setVisible(state.agent_controls);
  controls_->set_active(state.controls_visible);
  fast_->setVisible(state.fast.has_value());
  // Repeats the tooltip, cursor and repaint only on a real change. A state without fast mode hides
  // the toggle but leaves the stored values as they were.
  if (state.fast && (fast_on != state.fast->on || fast_enabled != state.fast->enabled)) {
    fast_on = state.fast->on;
    fast_enabled = state.fast->enabled;
    fast_->set_active_enabled(fast_enabled);
    fast_->setCursor(fast_enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const QString tip =
        fast_on ? QStringLiteral("Fast mode on (higher usage)") : QStringLiteral("Fast mode off");
    fast_->setAccessibleName(tip);
    host_.tooltip(fast_, tip);
    fast_->update();
  }
  const QString hint = QString::fromStdString(state.hint);
  QFont hint_font = sized(this, small);
  const QColor hint_colour =
      qcolour(state.focused ? state.palette.text_muted : state.palette.text_faint);
  set_label(hint_, hint, hint_font, hint_colour);
  // Setting a name notifies assistive tools, so an unchanged hint is not set again on every sync.
  if (hint_->accessibleName() != hint)
    hint_->setAccessibleName(hint);
  // The gauge keeps no copy; it reads these two fields when painted, so they are stored before
  // update is called.
  if (usage != state.usage || usage_fraction != state.usage_fraction) {
    usage = state.usage;
    usage_fraction = state.usage_fraction;
    const QString text = QString::fromStdString(usage.value_or("Usage unavailable"));
    gauge_->setAccessibleName(text);
    host_.tooltip(gauge_, text);
    gauge_->update();
  }
  dictate_->setVisible(state.dictating.has_value());
  // No value means the button is hidden; false and true are idle and dictating. The button's own
  // active flag serves as the record of what was last shown.
  if (state.dictating && dictate_->active() != *state.dictating) {
    const bool on = *state.dictating;
    dictate_->set_active(on);
    dictate_->set_icon(on ? icons::Icon::microphone_off : icons::Icon::microphone);
    const QString tip = on ? QStringLiteral("Stop dictation") : QStringLiteral("Dictate");
    dictate_->setAccessibleName(tip);
    host_.tooltip(dictate_, tip);
  }
  // Send and stop exclude each other and share one place: exactly one is shown after each sync.
  send_->setVisible(!state.running);
  stop_->setVisible(state.running);
  send_->set_active(state.can_send);
}

}  // namespace quorvel::chat_ui
