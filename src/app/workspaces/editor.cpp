/*
 * Builds the create-workspace dialog once and then keeps it in line with the open
 * `WorkspaceEditor`. The constructor makes the controls and binds them to host commands; `sync`
 * copies palette, font sizes and editor state into them, and each custom control paints from what
 * its own `sync` stored. Edits in the name field go the other way: they change the editor through
 * the host, then call `notify`. `sync_overlay` drives the refresh and places the dialog
 * afterwards, because its height depends on the texts and on which lines are visible.
 */
#include "app/workspaces/editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/workspaces/fields.h"
#include "app/workspaces/flow.h"
#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/workspaces.h"
#include "base/utf8.h"
#include "ui/glass/glass.h"
#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"
#include "workspace_list/actions.h"

namespace quorvel::app::workspaces {

using widgets::kRem;
using widgets::qcolor;

namespace {

constexpr int kDialogWidth = 464;

}  // namespace

QString last_component_text(const std::filesystem::path& path) {
  std::filesystem::path last = path.filename();
  // A trailing slash leaves the filename empty: "/home/me/app/" has none, but its parent path
  // "/home/me/app" ends in "app". The root "/" gives an empty text both ways, so callers must be
  // ready for that.
  if (last.empty())
    last = path.parent_path().filename();
  const std::string& bytes = last.native();
  std::string clean;
  // The loop has no step of its own: `utf8::next` moves `at` past the bytes it decoded. Building a
  // clean copy first means the conversion to QString sees only valid UTF-8.
  for (std::size_t at = 0; at < bytes.size();)
    utf8::append(clean, utf8::next(bytes, at));
  return QString::fromStdString(clean);
}

// The 36-point pill buttons of the footer.
class PillButton final : public widgets::Control {
 public:
  PillButton(QWidget* parent, const QString& id, const QString& label, bool primary)
      : widgets::Control(parent), label_(label), primary_(primary) {
    setObjectName(id);
    setAccessibleName(label);
    widgets::set_role(this, QAccessible::Button);
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
  }
  // The font has to be set before the width, since the width is measured with it: the label, one
  // rem on each side and 2 points for the outline. A new text size therefore resizes the button
  // too.
  void sync(const theme::Palette& palette, bool enabled, int text_px) {
    set_palette(palette);
    set_active_enabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFont(sized_font(this, text_px, QFont::Medium));
    setFixedWidth(fontMetrics().horizontalAdvance(label_) + 2 * static_cast<int>(kRem) + 2);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    const bool on = active_enabled();
    QColor fill = Qt::transparent;
    QColor border = qcolor(p.overlay_2);
    QColor text = qcolor(p.text);
    if (primary_) {
      // Hover counts only while the button is enabled, so a disabled one does not react to the
      // pointer.
      fill = qcolor(on && hovered() ? p.accent_soft : p.accent);
      border = Qt::transparent;
      text = qcolor(p.on_accent);
      if (!on) {
        // Scales the palette's own alpha instead of replacing it: an accent at 0.8 is drawn at
        // 0.36 while disabled.
        fill.setAlphaF(fill.alphaF() * 0.45);
      }
    } else if (on && hovered()) {
      fill = hover_fill(p);
    }
    // Comes after the fill and border are chosen, so keyboard focus also outlines the primary
    // button, whose border is otherwise transparent.
    if (on && focus_visible())
      border = qcolor(p.accent_text);
    fill_rounded(painter, QRectF(rect()), height() / 2.0, fill, border);
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
  bool primary_;
};

// The folder button: the icon, the folder's name (or what to do) and the action word.
class FolderButton final : public widgets::Control {
 public:
  explicit FolderButton(QWidget* parent) : widgets::Control(parent) {
    setObjectName(QStringLiteral("workspace-folder"));
    setAccessibleName(QStringLiteral("Choose project folder"));
    widgets::set_role(this, QAccessible::Button);
    setFixedHeight(40);
    setCursor(Qt::PointingHandCursor);
  }
  // Stores both texts for the next paint. The width is left to the layout, so `paintEvent` has to
  // shorten a long folder name to fit.
  void sync(const theme::Palette& palette, const QString& text, const QString& action,
            int text_px) {
    text_ = text;
    action_ = action;
    set_palette(palette);
    setFont(sized_font(this, text_px));
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    // At rest the surface is at least 0.8 opaque, however transparent the palette is.
    const QColor fill = hovered()
                            ? hover_fill(p)
                            : qcolor(p.surfaces[theme::kButton].opacity(std::max(p.opacity, 0.8f)));
    fill_rounded(painter, QRectF(rect()), 0.5 * kRem, fill,
                 qcolor(focus_visible() ? p.accent_text : p.overlay_2));
    painter.drawPixmap(QPointF(12, (height() - 16) / 2.0),
                       icons::pixmap(icons::Icon::folder_open, QSize(16, 16), qcolor(p.accent_text),
                                     devicePixelRatioF()));
    // The action word is measured first and keeps its full width; the folder text gets what is
    // left.
    const int action_width = fontMetrics().horizontalAdvance(action_);
    painter.setPen(qcolor(p.accent_text));
    painter.drawText(QRect(width() - 12 - action_width, 0, action_width, height()),
                     Qt::AlignVCenter | Qt::AlignRight, action_);
    painter.setPen(qcolor(p.text));
    // In a button 300 wide with an action of 60, the text runs from 36 to 216 and the action
    // starts at 228, which leaves a gap of 12. The lower bound of 0 keeps the box from a negative
    // width in a very narrow button.
    const QRect box(36, 0, std::max(0, width() - 36 - 24 - action_width), height());
    painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text_, Qt::ElideRight, box.width()));
  }

 private:
  QString text_;
  QString action_;
};

// One choice of the starting agent; its element id is its label.
class ChoiceButton final : public widgets::Control {
 public:
  // An empty `provider` stands for the choice without an agent and is drawn with the close icon in
  // place of a provider mark.
  ChoiceButton(QWidget* parent, const QString& label, std::optional<agent::Provider> provider)
      : widgets::Control(parent), label_(label), provider_(provider) {
    setObjectName(label);
    setAccessibleName(label);
    widgets::set_role(this, QAccessible::Button);
    setFixedHeight(32);
    setCursor(Qt::PointingHandCursor);
  }
  void sync(const theme::Palette& palette, bool selected, int text_px) {
    selected_ = selected;
    widgets::set_checked(this, selected);
    set_palette(palette);
    setFont(sized_font(this, text_px));
    // Icon 16, gap 6 and 10 at each end. A label of 70 gives a button of 112; its text starts at
    // 32, after the left end, icon and gap, so these numbers must change together with those in
    // `paintEvent`.
    setFixedWidth(fontMetrics().horizontalAdvance(label_) + 16 + 6 + 20);
    update();
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    const QColor fill = state_fill(p, selected_, hovered());
    // The outline is the same for focus and selection; a selected choice is told apart by its fill
    // and its content colour.
    fill_rounded(painter, QRectF(rect()), height() / 2.0, fill,
                 qcolor(focus_visible() ? p.accent_text
                        : selected_     ? p.accent_text
                                        : p.overlay_2));
    const QColor content = qcolor(selected_ ? p.accent_text : p.text);
    const qreal dpr = devicePixelRatioF();
    const QPointF at(10, (height() - 16) / 2.0);
    if (provider_)
      painter.drawPixmap(at, provider_mark(*provider_, content, 16, dpr));
    else
      painter.drawPixmap(at, icons::pixmap(icons::Icon::close, QSize(16, 16), content, dpr));
    painter.setPen(content);
    painter.drawText(QRect(32, 0, width() - 36, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     label_);
  }

 private:
  QString label_;
  std::optional<agent::Provider> provider_;
  bool selected_ = false;
};

namespace {

// The footer's surface, with rounded bottom corners and a top rule.
class Footer final : public QWidget {
 public:
  explicit Footer(QWidget* parent) : QWidget(parent) {}
  // Written directly by `WorkspaceDialog::sync`, which must call `update` afterwards, as a plain
  // field triggers no repaint.
  theme::Palette palette;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal r = 0.75 * kRem;
    const QRectF box(rect());
    QPainterPath path;
    // The top corners stay square because the footer meets the form there; just the bottom two are
    // curved, to follow the dialog's outline.
    path.moveTo(box.topLeft());
    path.lineTo(box.topRight());
    path.lineTo(box.right(), box.bottom() - r);
    path.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
    path.lineTo(box.left() + r, box.bottom());
    path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r));
    path.closeSubpath();
    painter.fillPath(path, qcolor(palette.surfaces[1].opacity(palette.opacity)));
    painter.fillRect(QRectF(0, 0, width(), 1), qcolor(palette.overlay_1));
  }
};

// The dialog's 1-point outline, over everything it holds.
class Outline final : public QWidget {
 public:
  explicit Outline(QWidget* parent) : QWidget(parent) {
    // The outline covers the whole dialog, so without this it would take the clicks meant for the
    // controls below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Set from outside like the footer's palette, and likewise needs an `update` call to show.
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fill_rounded(painter, QRectF(rect()), 0.75 * kRem, Qt::transparent, color);
  }
};

QLabel* label(QWidget* parent, const QString& text) {
  auto* out = new QLabel(text, parent);
  out->setAttribute(Qt::WA_TranslucentBackground);
  return out;
}

}  // namespace

WorkspaceDialog::WorkspaceDialog(WorkspaceDialogHost& host, QWidget* layer)
    : QWidget(layer), host_(host) {
  setObjectName(QStringLiteral("workspace-dialog"));
  // Lets the dialog itself hold the focus, beside the controls inside it.
  setFocusPolicy(Qt::StrongFocus);
  setFixedWidth(kDialogWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(static_cast<int>(1.5 * kRem), static_cast<int>(1.25 * kRem),
                                 static_cast<int>(1 * kRem), static_cast<int>(0.5 * kRem));
  auto* heading = new QVBoxLayout();
  heading->setSpacing(4);
  title_ = label(header, QStringLiteral("Create workspace"));
  title_->setObjectName(QStringLiteral("workspace-dialog-title"));
  subtitle_ = label(header, QStringLiteral("A project folder and its agents, in one place."));
  heading->addWidget(title_);
  heading->addWidget(subtitle_);
  header_row->addLayout(heading, 1);
  close_ = new widgets::IconButton(QStringLiteral("close-workspace-dialog"), 0, icons::Icon::close,
                                   QStringLiteral("Close workspace dialog"), header);
  close_->setObjectName(QStringLiteral("close-workspace-dialog"));
  // The close button and Cancel send the same command, so both ways out take one path through the
  // host.
  host_.on_activate(close_, Command::CloseWorkspaceEditor{});
  host_.tooltip(close_, QStringLiteral("Close workspace dialog"));
  header_row->addWidget(close_, 0, Qt::AlignTop);
  column->addWidget(header);

  form_ = new QWidget(this);
  form_->setObjectName(QStringLiteral("workspace-form"));
  auto* form = new QVBoxLayout(form_);
  form->setContentsMargins(static_cast<int>(1.5 * kRem), static_cast<int>(0.5 * kRem),
                           static_cast<int>(1.5 * kRem), static_cast<int>(1.25 * kRem));
  form->setSpacing(6);
  labels_[0] = label(form_, QStringLiteral("Project folder"));
  form->addWidget(labels_[0]);
  folder_ = new FolderButton(form_);
  host_.on_activate(folder_, Command::ChooseWorkspaceFolder{});
  form->addWidget(folder_);
  form->addSpacing(6);
  labels_[1] = label(form_, QStringLiteral("Workspace name"));
  form->addWidget(labels_[1]);
  name_ = new TextLine(form_);
  name_->setObjectName(QStringLiteral("workspace-name"));
  name_->field().set_placeholder("Suggested from your folder");
  form->addWidget(name_);
  form->addSpacing(6);
  auto* agent_row = new QHBoxLayout();
  labels_[2] = label(form_, QStringLiteral("Starting agent"));
  optional_ = label(form_, QStringLiteral("Optional"));
  agent_row->addWidget(labels_[2]);
  agent_row->addWidget(optional_);
  agent_row->addStretch(1);
  form->addLayout(agent_row);
  auto* choices_box = new QWidget(form_);
  choices_box->setObjectName(QStringLiteral("workspace-agent-choices"));
  auto* choices = new FlowLayout(choices_box, 6, false);
  // Slots below the provider count hold one provider each, and the slot after them holds no agent.
  // The array's five places thus rely on `kProviders` having four entries, as do the fixed indexes
  // used for the layout below.
  for (std::uint8_t i = 0; i < choices_.size(); ++i) {
    const std::optional<agent::Provider> provider =
        i < agent::kProviders.size() ? std::optional(agent::kProviders[i]) : std::nullopt;
    const QString text = provider ? provider_name(*provider) : QStringLiteral("Add later");
    choices_[i] = new ChoiceButton(choices_box, text, provider);
    // The command carries the provider itself, or nothing for "Add later", so the choice does not
    // depend on the button's position.
    host_.on_activate(choices_[i], Command::SetWorkspaceEditorAgent{provider});
  }
  // "Add later" first, then the providers in their order.
  choices->addWidget(choices_[4]);
  for (std::size_t i = 0; i < 4; ++i)
    choices->addWidget(choices_[i]);
  form->addWidget(choices_box);
  note_ =
      label(form_, QStringLiteral("Start empty. Add an agent, orchestrator, or terminal later."));
  note_->setObjectName(QStringLiteral("workspace-agent-note"));
  note_->setWordWrap(true);
  form->addWidget(note_);
  error_ = label(form_, QString());
  error_->setObjectName(QStringLiteral("workspace-error"));
  error_->setWordWrap(true);
  form->addWidget(error_);
  column->addWidget(form_);

  auto* footer = new Footer(this);
  // The member is a plain QWidget pointer because `Footer` is local to this source; `sync` casts
  // it back, so nothing but a `Footer` may be stored here.
  footer_ = footer;
  auto* buttons = new QHBoxLayout(footer_);
  buttons->setContentsMargins(static_cast<int>(1.5 * kRem), static_cast<int>(kRem),
                              static_cast<int>(1.5 * kRem), static_cast<int>(kRem));
  buttons->setSpacing(static_cast<int>(0.5 * kRem));
  buttons->addStretch(1);
  cancel_ = new PillButton(footer_, QStringLiteral("cancel-workspace-button"),
                           QStringLiteral("Cancel"), false);
  host_.on_activate(cancel_, Command::CloseWorkspaceEditor{});
  create_ = new PillButton(footer_, QStringLiteral("create-workspace"),
                           QStringLiteral("Create workspace"), true);
  host_.on_activate(create_, Command::CreateWorkspace{});
  buttons->addWidget(cancel_);
  buttons->addWidget(create_);
  column->addWidget(footer_);

  // Not added to the column, since it has to lie over the other children; `resizeEvent` gives it
  // its size.
  border_ = new Outline(this);

  // The field is the dialog's own: these run only while the dialog, and so its host, is there.
  name_->on_edit = [this] {
    // An edit clears the last error, and `notify` lets the next refresh hide the message and judge
    // the new name for the create button.
    if (host_.workspace_editor()) {
      host_.workspace_editor()->error.reset();
      host_.notify();
    }
  };
  name_->on_submit = [this] { host_.create_workspace(); };
  name_->on_cancel = [this] {
    if (host_.workspace_editor()) {
      host_.workspace_editor().reset();
      host_.focus_active();
      host_.notify();
    }
  };
}

// The outline is outside the layout, so it must follow the dialog's size by hand, and is raised to
// stay above its siblings.
void WorkspaceDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  border_->setGeometry(rect());
  border_->raise();
}

void WorkspaceDialog::sync(const theme::Palette& palette) {
  // Needs an open editor, as the optional is read unchecked; `sync_overlay` returns early when
  // there is none.
  const WorkspaceEditor& editor = *host_.workspace_editor();
  const std::uint8_t setting = host_.font_size();
  const int f = font_size(setting);
  const int small = text_size(setting, 2);
  setFont(sized_font(this, f));

  // Each label gets a transparent background with its colour, so the dialog's surface shows
  // through behind the text.
  const auto colour = [](const theme::Color& c) {
    return QStringLiteral("color: %1; background: transparent;").arg(css(c));
  };
  title_->setFont(sized_font(this, f + 8, QFont::DemiBold));
  set_style(title_, colour(palette.text_strong));
  subtitle_->setFont(sized_font(this, text_size(setting, 1)));
  set_style(subtitle_, colour(palette.text_secondary));
  close_->set_palette(palette);
  for (QLabel* line : labels_) {
    line->setFont(sized_font(this, f, QFont::Medium));
    set_style(line, colour(palette.text));
  }
  optional_->setFont(sized_font(this, small));
  set_style(optional_, colour(palette.text_muted));

  QString folder_text = QStringLiteral("Choose a project folder");
  // Picking wins over a folder already chosen, while the action word looks at the folder alone:
  // choosing again shows "Choosing folder…" beside "Change…".
  if (editor.picking)
    folder_text = QStringLiteral("Choosing folder…");
  else if (editor.folder)
    folder_text = last_component_text(*editor.folder);
  folder_->sync(palette, folder_text,
                editor.folder ? QStringLiteral("Change…") : QStringLiteral("Browse…"), f);
  name_->set_look(palette, f);
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    // The last choice is "Add later": no agent.
    const bool chosen =
        i < agent::kProviders.size() ? editor.agent == agent::kProviders[i] : !editor.agent;
    choices_[i]->sync(palette, chosen, text_size(setting, 1));
  }
  // The note speaks of starting empty, so it shows just while no agent is chosen. A hidden line
  // takes no room in the column, which is why the dialog's height changes with it.
  note_->setVisible(!editor.agent.has_value());
  note_->setFont(sized_font(this, small));
  set_style(note_, colour(palette.text_muted));
  error_->setVisible(editor.error.has_value());
  error_->setText(editor.error ? QString::fromStdString(*editor.error) : QString());
  error_->setFont(sized_font(this, text_size(setting, 1)));
  set_style(error_, colour(palette.danger));

  // The footer paints from its own copy of the palette, so a theme change must be handed over
  // before the repaint.
  static_cast<Footer*>(footer_)->palette = palette;
  footer_->update();
  // Creating needs a folder, no folder prompt in progress and a name that `name_fits` accepts. The
  // text is read from the field, as the field holds what was typed.
  const bool can_create =
      editor.folder && !editor.picking && quorvel::workspace_list::name_fits(name_->field().text());
  cancel_->sync(palette, true, f);
  create_->sync(palette, can_create, f);

  glass::on_glass(host_.surfaces(palette), this, 12, window());
  glass::set_shadow(this, glass::Shadow{theme::rgba(0x00000029), QPointF(0, 16), 40});
  static_cast<Outline*>(border_)->color = qcolor(palette.overlay_1);
  border_->update();
  border_->raise();
  // Comes last, once texts, fonts and visibility are final, because each of them can change the
  // height.
  adjustSize();
}

void sync_overlay(const std::optional<WorkspaceEditor>& editor, QWidget* layer,
                  const theme::Palette& palette) {
  if (!editor)
    return;
  // The selector names the backdrop by its object name; a bare background rule would pass on to
  // the dialog and its children as well.
  set_style(
      layer,
      QStringLiteral("#workspace-backdrop { background: %1; }").arg(css(theme::rgba(0x11141366))));
  // Qt paints a style sheet background on a custom QWidget subclass only with this attribute set.
  layer->setAttribute(Qt::WA_StyledBackground);
  // The cast gives null for an empty pointer as well as for another type of widget, so both end
  // here.
  auto* dialog = qobject_cast<WorkspaceDialog*>(editor->dialog.get());
  if (!dialog)
    return;
  dialog->sync(palette);
  // Must follow `sync`, or the hint would still describe the previous texts. The kDialogWidth
  // minimum stops a narrow hint from shifting the centre.
  const QSize size = dialog->sizeHint().expandedTo(QSize(kDialogWidth, 0));
  // In a layer of 1000 by 700, a hint 464 wide and 420 high puts the dialog at 268, 140. In a
  // layer just 400 high the top is held at 0, so the title and close button stay in view.
  dialog->setGeometry(QRect(QPoint((layer->width() - size.width()) / 2,
                                   std::max(0, (layer->height() - size.height()) / 2)),
                            QSize(kDialogWidth, size.height())));
  // Shown after it is placed, so that a dialog created hidden first appears in its final position.
  dialog->show();
}

}  // namespace quorvel::app::workspaces
