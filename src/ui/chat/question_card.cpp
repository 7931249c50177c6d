/*
 * Builds and refreshes the two cards that answer a chat's pending request: one with a section per
 * question, the other with a title, details and two buttons. Each `sync` pushes the request's
 * present state into the widgets. The question card first rebuilds its sections when the request's
 * shape has changed, then updates them in place. User actions leave through `RequestHost`, and
 * typed text is written into the question's own text field, so the next `sync` reads it back from
 * there. Both cards keep just the palette for their paint events, which run later than `sync`.
 */
#include "ui/chat/question_card.h"

#include <algorithm>

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "chat/answers.h"
#include "text_field/text_field.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"
#include "ui/widgets/fit_scroll.h"

namespace quorvel::chat_view {

namespace {

using widgets::qcolor;

// The length is passed along, so a view that isn't null-terminated converts correctly.
QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Truncates before clamping: 13.9 gives 13, 9 gives 11 and 24 gives 20.
int base_size(float font_size) {
  return std::clamp(static_cast<int>(font_size), 11, 20);
}

// Sizes are in pixels, not points, because row heights and text boxes below are computed from the
// same numbers.
QFont sized(int px, bool bold = false) {
  QFont font;
  font.setPixelSize(px);
  font.setBold(bold);
  return font;
}

// Plain text is forced because QLabel otherwise guesses the format, and text from an agent that
// looks like HTML would be rendered instead of shown as written.
QLabel* plain_label(const QString& id, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(id);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Changes only the role QLabel draws its text with and keeps the rest of the label's palette.
void colour(QLabel* label, const theme::Color& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, qcolor(color));
  label->setPalette(palette);
}

// The fill is never more transparent than 0.92, which keeps the text readable over what lies
// behind. The half-pixel inset centres the 1 px pen on pixel centres, so the border stays sharp
// and inside the widget.
void paint_card(QWidget* widget, const theme::Palette& p) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(qcolor(p.overlay_2), 1));
  painter.setBrush(qcolor(p.surfaces[theme::kReading].opacity(std::max(p.opacity, 0.92f))));
  painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// One offered answer: its marker, label, "Recommended" badge and description.
class OptionRow final : public widgets::Control {
 public:
  OptionRow(const QString& id, QWidget* parent) : Control(parent) {
    setObjectName(id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }

  // Copies everything the paint event needs, so a row never reads the request after this call.
  // `inert` is set while the answer is being sent.
  void sync(const quorvel::chat::AnswerOption& option, bool multi, bool picked, bool inert,
            int size) {
    option_ = option;
    multi_ = multi;
    picked_ = picked;
    size_ = size;
    set_active_enabled(!inert);
    setCursor(inert ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // The name spells out what is otherwise only painted, such as "Blue, recommended, selected"
    // for the badge and the marker.
    QString name = qstring(option.label);
    if (option.recommended)
      name += QStringLiteral(", recommended");
    if (picked)
      name += QStringLiteral(", selected");
    setAccessibleName(name);
    // Must agree with the text boxes in `paintEvent`: 6 px above and below, and `size + 6` per
    // line. At size 14 a row is 32 px high, or 52 px with a description.
    const int lines = option.description.empty() ? 1 : 2;
    setFixedHeight(12 + lines * (size + 6));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus overrides the border of a picked row, so the focused row can be told apart
    // even among picked ones.
    QColor border = qcolor(picked_ ? p.selection : p.overlay_2);
    if (active_enabled() && focus_visible())
      border = qcolor(p.accent_text);
    // A picked row keeps its fill under the pointer; the hover fill is only for rows that aren't
    // picked.
    QColor fill = picked_ ? qcolor(p.selection.opacity(0.35f)) : Qt::transparent;
    if (!picked_ && active_enabled() && hovered())
      fill = qcolor(widgets::row_hover_fill(p));
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    // Squares mark questions that take several answers, circles those that take one.
    const QString marker = multi_ ? (picked_ ? QStringLiteral("\u2611") : QStringLiteral("\u25A1"))
                                  : (picked_ ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"));
    const int line = size_ + 6;
    painter.setFont(sized(size_));
    painter.setPen(qcolor(picked_ ? p.accent_text : p.text_muted));
    painter.drawText(QRect(10, 6, 20, line), Qt::AlignVCenter | Qt::AlignLeft, marker);
    painter.setPen(qcolor(p.text_strong));
    const QString label = qstring(option_.label);
    painter.drawText(QRect(34, 6, width() - 44, line), Qt::AlignVCenter | Qt::AlignLeft, label);
    if (option_.recommended) {
      const int small = std::max(11, size_ - 2);
      QFont badge_font = sized(small);
      // The badge follows the label, so the label is measured in the font it was drawn with. A
      // label 60 px wide puts the badge at 34 + 60 + 8 = 102.
      const int left = 34 + QFontMetrics(sized(size_)).horizontalAdvance(label) + 8;
      const QString badge = QStringLiteral("Recommended");
      // Centres the badge on the label's line: at size 14 the line is 20 px and the badge 18 px
      // high, so its top is at 7.
      const QRectF box(left, 6 + (line - small - 6) / 2.0,
                       QFontMetrics(badge_font).horizontalAdvance(badge) + 12, small + 6);
      painter.setPen(Qt::NoPen);
      painter.setBrush(qcolor(p.accent.opacity(0.12f)));
      painter.drawRoundedRect(box, 4, 4);
      painter.setFont(badge_font);
      painter.setPen(qcolor(p.accent_text));
      painter.drawText(box, Qt::AlignCenter, badge);
    }
    if (!option_.description.empty()) {
      painter.setFont(sized(std::max(11, size_ - 1)));
      painter.setPen(qcolor(p.text_secondary));
      // The second line starts right below the first, at y 26 for size 14, in the space `sync`
      // added for a description.
      painter.drawText(QRect(34, 6 + line, width() - 44, line), Qt::AlignVCenter | Qt::AlignLeft,
                       qstring(option_.description));
    }
  }

 private:
  quorvel::chat::AnswerOption option_;
  bool multi_ = false;
  bool picked_ = false;
  int size_ = 14;
};

// The bordered box around a question's free-text field.
class FieldBox final : public QWidget {
 public:
  explicit FieldBox(QWidget* parent) : QWidget(parent) {}
  // Assigned by `QuestionCard::sync` before the repaint it asks for at its end.
  theme::Palette palette;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(palette.overlay_2), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
};

}  // namespace

// The widgets of one question. `widget` is the parent of all the others, so deleting it deletes
// them too, while the struct itself is owned by `built_`. `rows[k]` belongs to option `k` of the
// question.
struct QuestionCard::Section {
  QWidget* widget = nullptr;
  QLabel* header = nullptr;
  QLabel* question = nullptr;
  QLabel* hint = nullptr;
  std::vector<OptionRow*> rows;
  FieldBox* box = nullptr;
  text_field::FieldWidget* field = nullptr;
  text_field::Subscription edits;
  // The question's own field, which holds the typed answer across redraws.
  std::weak_ptr<text_field::TextField> target;
};

// The sections get a layout of their own above the footer, so sections added by a later `rebuild`
// still land above the buttons and the note. The host is kept by reference and must outlive the
// card.
QuestionCard::QuestionCard(std::uint64_t chat, RequestHost& host, QWidget* parent)
    : QWidget(parent), chat_(chat), host_(host) {
  setObjectName(QStringLiteral("question-card-%1").arg(chat));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);
  sections_ = new QVBoxLayout;
  sections_->setSpacing(16);
  column->addLayout(sections_);
  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  submit_ =
      new widgets::TextButton(QStringLiteral("submit-answer"), QStringLiteral("Send answer"), this);
  submit_->setAccessibleName(QStringLiteral("Send answer"));
  stop_ = new widgets::TextButton(QStringLiteral("stop-question"), QStringLiteral("Stop"), this);
  stop_->setAccessibleName(QStringLiteral("Stop question"));
  footer->addWidget(submit_);
  footer->addWidget(stop_);
  footer->addStretch(1);
  column->addLayout(footer);
  note_ = plain_label(QStringLiteral("question-note"), this);
  column->addWidget(note_);

  submit_->set_command([this] { host_.answer_request(chat_, true); });
  stop_->set_command([this] { host_.answer_request(chat_, false); });
}

QuestionCard::~QuestionCard() {
  // The sections' widgets go with this card's children; their bookkeeping goes here.
  for (Section* section : built_)
    delete section;
}

// Replaces all sections. This destroys the field widgets along with their keyboard focus, so
// `sync` calls it only when the shape of the request changed, not on each redraw.
void QuestionCard::rebuild(const quorvel::chat::Request& request) {
  for (Section* section : built_) {
    // Takes the labels, rows and field with it, which leaves the struct's pointers dangling until
    // the struct is deleted next.
    delete section->widget;
    delete section;
  }
  built_.clear();
  for (std::size_t q = 0; q < request.questions.size(); ++q) {
    const auto& question = request.questions[q];
    auto* section = new Section;
    section->widget = new QWidget(this);
    auto* rows = new QVBoxLayout(section->widget);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    section->header = plain_label(QStringLiteral("question-header-%1").arg(q), section->widget);
    section->question = plain_label(QStringLiteral("question-text-%1").arg(q), section->widget);
    section->hint = plain_label(QStringLiteral("question-hint-%1").arg(q), section->widget);
    section->hint->setText(QStringLiteral("Select all that apply"));
    rows->addWidget(section->header);
    rows->addWidget(section->question);
    rows->addWidget(section->hint);
    for (std::size_t k = 0; k < question.options.size(); ++k) {
      auto* row = new OptionRow(QStringLiteral("answer-%1-%2-%3").arg(chat_).arg(q).arg(k),
                                section->widget);
      // Captures indices rather than the option itself, since the request passed in is only
      // borrowed for this call.
      row->set_command([this, q, k] {
        host_.pick_option(chat_, static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(k));
      });
      section->rows.push_back(row);
      rows->addWidget(row);
    }
    section->box = new FieldBox(section->widget);
    auto* inside = new QVBoxLayout(section->box);
    inside->setContentsMargins(8, 6, 8, 6);
    section->field = new text_field::FieldWidget(text_field::Modes{}, section->box);
    section->field->setObjectName(QStringLiteral("question-field-%1").arg(q));
    section->field->field().set_placeholder("Your answer\u2026");
    inside->addWidget(section->field);
    rows->addWidget(section->box);
    // A weak reference: the card doesn't keep a question's field alive, and typing after that
    // field is gone is dropped.
    section->target = question.custom;
    // Restores text typed before a rebuild, which survived in the question's own field.
    if (question.custom)
      section->field->field().set_value(question.custom->text());
    // One half of a two-way copy: edits go to the question's field here, and `sync` copies that
    // field back. Both sides compare the texts first, which keeps them from echoing each other. If
    // the widget holds "ab" and the target "a", the target's one character is replaced by "ab",
    // and the next `sync` finds nothing to do.
    section->edits =
        section->field->field().subscribe([this, section](const text_field::FieldEvent& event) {
          // Submitting from one field answers the whole request, not just that question.
          if (event.kind == text_field::FieldEvent::Kind::Submit) {
            host_.answer_request(chat_, true);
            return;
          }
          if (event.kind != text_field::FieldEvent::Kind::Changed)
            return;
          // Typing goes into the question's own field; its change event drops a single pick.
          if (auto target = section->target.lock();
              target && target->text() != section->field->field().text())
            target->replace(0, target->text().size(), section->field->field().text());
        });
    sections_->addWidget(section->widget);
    // Kept in question order, since `sync` and `field` look sections up by question index.
    built_.push_back(section);
  }
}

// Safe to call every frame with the same request: widgets are rebuilt only for a new shape and
// otherwise just updated.
void QuestionCard::sync(const quorvel::chat::Request& request, const CardLook& look) {
  palette_ = look.palette;
  // The shape covers what decides which widgets exist: the request, its questions and their option
  // counts. Id 7 with method "m" and questions "a" (3 options) and "b" (none) gives "7m/a:3/b:0".
  // Changed wording leaves it alone and is handled by the loop below. The dumped id is never
  // empty, so the first call always differs from the initial `shape_`.
  std::string shape = request.id.dump() + request.method;
  for (const auto& question : request.questions)
    shape += fmt::format("/{}:{}", question.id, question.options.size());
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild(request);
  }
  const int size = base_size(look.font_size);
  const int small = std::max(11, size - 2);
  const std::size_t n = request.questions.size();
  // Stays true only while connected, not already sending, and with an answer to each question; one
  // unanswered question is enough to disable the button.
  bool ready = !request.answering && look.connected;
  for (std::size_t q = 0; q < n && q < built_.size(); ++q) {
    const auto& question = request.questions[q];
    Section& section = *built_[q];
    ready = ready && !question.answers().empty();
    QString header;
    // With several questions the header starts with a position such as "2 / 3", so it is shown
    // even when the question has no header text.
    if (n >= 2)
      header = QStringLiteral("%1 / %2  ").arg(q + 1).arg(n);
    header += qstring(question.header);
    section.header->setText(header);
    section.header->setVisible(!question.header.empty() || n >= 2);
    section.header->setFont(sized(small, true));
    colour(section.header, look.palette.text_muted);
    section.question->setText(qstring(question.question));
    section.question->setFont(sized(size, true));
    colour(section.question, look.palette.text_strong);
    section.hint->setVisible(question.multi_select);
    section.hint->setFont(sized(small));
    colour(section.hint, look.palette.text_muted);
    for (std::size_t k = 0; k < section.rows.size() && k < question.options.size(); ++k) {
      section.rows[k]->set_palette(look.palette);
      section.rows[k]->sync(question.options[k], question.multi_select,
                            question.selected.contains(k), request.answering, size);
    }
    section.box->setVisible(question.allow_custom);
    section.box->palette = look.palette;
    section.field->set_palette(look.palette);
    section.field->set_font_size(static_cast<float>(size));
    // Picks up changes made to the question's field elsewhere. Text typed here is already equal
    // and isn't set again.
    if (question.custom && question.custom->text() != section.field->field().text())
      section.field->field().set_value(question.custom->text());
  }
  submit_->set_label(request.answering ? QStringLiteral("Sending\u2026")
                                       : QStringLiteral("Send answer"));
  submit_->set_primary(ready);
  submit_->set_button_enabled(ready);
  submit_->set_palette(look.palette);
  submit_->set_text_size(static_cast<float>(std::max(11, size - 1)));
  // Stop is not offered for a `kMessageQuestion` request, nor once the answer is on its way.
  stop_->setVisible(request.method != quorvel::chat::kMessageQuestion && !request.answering);
  stop_->set_palette(look.palette);
  stop_->set_text_size(static_cast<float>(std::max(11, size - 1)));
  note_->setVisible(request.note.has_value());
  // Without a note the text is cleared as well, so an old one doesn't linger in the hidden label.
  note_->setText(qstring(request.note.value_or("")));
  note_->setFont(sized(std::max(11, size - 1)));
  colour(note_, look.palette.danger);
  update();
}

// The pointer holds only until the next rebuild or the end of the card, so fetch it again rather
// than store it.
text_field::FieldWidget* QuestionCard::field(std::size_t question) const {
  return question < built_.size() ? built_[question]->field : nullptr;
}

void QuestionCard::paintEvent(QPaintEvent*) {
  paint_card(this, palette_);
}

// Picks the wording from the request's method in three cases: a question, a known approval, and
// anything else.
RequestTexts request_texts(const quorvel::chat::Request& request) {
  RequestTexts out;
  // Gives a parameter only when it is present and a string; a number under "cwd" counts as absent.
  const auto string = [&](const char* key) -> std::optional<std::string> {
    if (!request.params.is_object())
      return std::nullopt;
    const auto found = request.params.find(key);
    if (found == request.params.end() || !found->is_string())
      return std::nullopt;
    return found->get<std::string>();
  };
  const bool question = request.method == quorvel::chat::kUserInput;
  const bool approval = request.method == quorvel::chat::kCommandApproval ||
                        request.method == quorvel::chat::kFileChangeApproval;
  out.folder = string("cwd").value_or("");
  if (question) {
    out.title = "Your agent has a question";
    out.allow = "Continue";
    out.decline = "Stop";
    out.label = string("reason").value_or("");
    return out;
  }
  out.allow = "Allow once";
  out.decline = "Decline";
  out.monospace = true;
  if (!approval) {
    // A request of a kind this card does not know is shown for what it is.
    out.title = request.method;
    out.label = request.params.dump(2);
    return out;
  }
  out.title = "Approval needed";
  // With a command, the command is the label and the reason gets its own line. Without one, the
  // reason becomes the label and `reason` stays empty, so it isn't shown twice.
  if (auto command = string("command")) {
    out.label = *command;
    out.reason = string("reason").value_or("");
  } else {
    out.label =
        string("reason").value_or("Your agent wants to apply the file changes shown above.");
  }
  return out;
}

RequestCard::RequestCard(std::uint64_t chat, RequestHost& host, QWidget* parent)
    : QWidget(parent), chat_(chat) {
  setObjectName(QStringLiteral("agent-request-%1").arg(chat));
  setMaximumHeight(280);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  // Only the body gives way when the card is at its height. A word wider than the card (a long
  // path or address) is read by scrolling sideways.
  body_ = new widgets::FitScroll(QWIDGETSIZE_MAX, this);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  auto* texts = new QVBoxLayout(content);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(8);
  title_ = plain_label(QStringLiteral("agent-request-title"), content);
  label_ = plain_label(QStringLiteral("agent-request-label"), content);
  folder_ = plain_label(QStringLiteral("agent-request-folder"), content);
  reason_ = plain_label(QStringLiteral("agent-request-reason"), content);
  for (QLabel* label : {title_, label_, folder_, reason_})
    texts->addWidget(label);
  // Takes up spare height, so short texts stay together at the top.
  texts->addStretch(1);
  body_->set_content(content);
  column->addWidget(body_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  allow_ =
      new widgets::TextButton(QStringLiteral("allow-agent"), QStringLiteral("Allow once"), this);
  decline_ =
      new widgets::TextButton(QStringLiteral("decline-agent"), QStringLiteral("Decline"), this);
  buttons->addWidget(allow_);
  buttons->addWidget(decline_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  // The host is captured by reference and not stored in the card, so it must outlive the buttons.
  allow_->set_command([this, &host] { host.answer_request(chat_, true); });
  decline_->set_command([this, &host] { host.answer_request(chat_, false); });
}

void RequestCard::sync(const quorvel::chat::Request& request, const CardLook& look) {
  sync(request_texts(request), look);
}

void RequestCard::sync(const RequestTexts& texts, const CardLook& look) {
  palette_ = look.palette;
  const int size = base_size(look.font_size);
  title_->setText(qstring(texts.title));
  title_->setFont(sized(size, true));
  colour(title_, look.palette.text_strong);
  label_->setText(qstring(texts.label));
  // Empty texts are hidden, not just blank, because a visible empty label would still take up
  // layout spacing.
  label_->setVisible(!texts.label.empty());
  QFont label_font = sized(std::max(11, size - 1));
  if (texts.monospace)
    label_font.setFamilies(
        {QStringLiteral("JetBrainsMonoNL Nerd Font"), QStringLiteral("JetBrains Mono")});
  label_->setFont(label_font);
  colour(label_, look.palette.text);
  folder_->setText(qstring(texts.folder));
  folder_->setVisible(!texts.folder.empty());
  folder_->setFont(sized(std::max(11, size - 2)));
  colour(folder_, look.palette.text_muted);
  reason_->setText(qstring(texts.reason));
  reason_->setVisible(!texts.reason.empty());
  reason_->setFont(sized(size));
  colour(reason_, look.palette.text);
  allow_->set_label(qstring(texts.allow));
  decline_->set_label(qstring(texts.decline));
  allow_->set_primary(true);
  for (auto* button : {allow_, decline_}) {
    button->set_palette(look.palette);
    button->set_text_size(static_cast<float>(std::max(11, size - 1)));
  }
  // New texts can change the height the body wants, so the layout is told to ask for it again.
  body_->updateGeometry();
  update();
}

void RequestCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const theme::Color& card = palette_.surfaces[theme::kButton];
  // Here the floor applies to the colour's own alpha: 0.5 is raised to 0.92, while 0.97 stays.
  painter.setBrush(qcolor(card.opacity(std::max(card.a, 0.92f))));
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

}  // namespace quorvel::chat_view
