/*
 * Builds the widgets of the work area once and then, at each sync, sets them from the document
 * selected in the inspector. sync fills the header and the conflict notice, then goes down a list
 * of cases and gives the first that fits to show_body, which hides the other bodies. Documents are
 * not changed here: the buttons hand commands to the host, and the editor widget is made around a
 * field the document shares with it. The two sides of a diff and their scrollbar work from one
 * scroll handle of the document.
 */
#include "app/workbench/document_view.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/workbench/diff_view.h"
#include "ui/assets/fonts.h"
#include "ui/markdown/message_view.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/change_row.h"
#include "ui/widgets/color.h"

namespace quorvel::app::workbench {

namespace {

namespace fs = std::filesystem;

void set_text(QLabel* label, const QString& text) {
  if (label->text() != text)
    label->setText(text);
}

void colour(QWidget* widget, const theme::Color& c) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::WindowText, widgets::qcolor(c));
  widget->setPalette(colours);
}

// Ignores the case of the extension: "README.MD" gives ".md" and counts. A diff never counts, even
// of a Markdown file, so sync sends it on to the diff lists.
bool is_markdown(const Document& document) {
  if (document.change)
    return false;
  std::string extension = document.path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".md" || extension == ".markdown";
}

// The body's font: the Nerd Font's unligatured JetBrains Mono where it is installed, else the
// embedded one.
QFont body_font(int pixels) {
  QFont font;
  font.setFamilies({QStringLiteral("JetBrainsMonoNL Nerd Font"), assets::mono_family()});
  font.setPixelSize(pixels);
  return font;
}

// The longest line of the diff in bytes, for the side-by-side content width.
std::size_t longest(const View::Diff& diff) {
  // Counts bytes, not characters, to match text_width: ten two-byte letters count as 20, so the
  // width is generous there. Header rows are measured with the others, and a diff without lines
  // gives 0.
  std::size_t most = 0;
  for (const project::DiffLine& line : diff.lines)
    most = std::max(most, line.header() ? line.header()->text.size() : line.line()->text.size());
  return most;
}

}  // namespace

// The order of the tests matters. An editor whose save failed or met a conflict is still dirty, so
// testing dirty first would hide both behind "Saving…".
EditorState editor_state(const Editor& editor, const theme::Palette& palette) {
  if (editor.error)
    return {*editor.error, palette.warning};
  if (editor.conflict)
    return {"Changed on disk", palette.warning};
  if (editor.dirty)
    return {"Saving\u2026", palette.text_muted};
  return {"Saved", palette.text_secondary};
}

std::string header_path(const fs::path& path, const std::optional<fs::path>& project) {
  // With the project /work/app, /work/app/src/main.cpp becomes "src  ›  main.cpp"; outside it,
  // /etc/hosts keeps its whole path and becomes "etc  ›  hosts".
  fs::path shown = path;
  if (project && is_inside(path, normal_folder(*project)))
    shown = path.lexically_relative(normal_folder(*project));
  std::string joined;
  for (const fs::path& part : shown) {
    if (part.empty() || part == "/")
      continue;
    if (!joined.empty())
      joined += "  \u203a  ";
    joined += part.string();
  }
  return joined;
}

DocumentView::DocumentView(PanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("document"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("document-header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(8);
  path_ = new QLabel(header);
  path_->setObjectName(QStringLiteral("document-path"));
  marker_ = new QLabel(header);
  marker_->setObjectName(QStringLiteral("document-marker"));
  save_state_ = new QLabel(header);
  save_state_->setObjectName(QStringLiteral("file-save-state"));
  row->addWidget(path_, 1);
  row->addWidget(marker_);
  row->addWidget(save_state_);
  // Makes a header button with a fixed width: the label's advance at 13 pixels plus 40. The
  // command is bound once, so a choice between two modes needs two buttons.
  const auto button = [&](const char* id, icons::Icon icon, const char* label, Command command) {
    auto* made = new widgets::LabelButton(QString::fromLatin1(id), icon, QString::fromUtf8(label),
                                          QString::fromUtf8(label), header);
    host_.on_activate(made, std::move(command));
    QFont font;
    font.setPixelSize(13);
    made->setFixedWidth(QFontMetrics(font).horizontalAdvance(QString::fromUtf8(label)) + 40);
    row->addWidget(made);
    return made;
  };
  preview_ =
      button("markdown-preview", icons::Icon::eye, "Preview", Command::SetMarkdownSource{false});
  // Edit and Source share an id and a command. sync shows Edit when the document has an editor and
  // Source when it has none, so at most one of them is visible.
  edit_ = button("markdown-source", icons::Icon::pencil, "Edit", Command::SetMarkdownSource{true});
  source_ =
      button("markdown-source", icons::Icon::file, "Source", Command::SetMarkdownSource{true});
  inline_ = button("diff-inline", icons::Icon::diff_inline, "Inline", Command::SetInlineDiff{true});
  split_ = button("diff-side-by-side", icons::Icon::diff_split, "Side by side",
                  Command::SetInlineDiff{false});
  reveal_ = button("reveal-file", icons::Icon::folder, "Reveal file", Command::RevealFile{});
  column->addWidget(header);

  notice_ = new QWidget(this);
  notice_->setObjectName(QStringLiteral("file-conflict"));
  auto* notice_row = new QHBoxLayout(notice_);
  notice_row->setContentsMargins(12, 4, 12, 4);
  notice_text_ = new QLabel(
      QStringLiteral("This file changed on disk while you were editing it. Your edits aren't "
                     "saved yet."),
      notice_);
  notice_text_->setWordWrap(true);
  notice_row->addWidget(notice_text_, 1);
  reload_ =
      new widgets::TextButton(QStringLiteral("reload-file"), QStringLiteral("Reload"), notice_);
  keep_ =
      new widgets::TextButton(QStringLiteral("keep-file"), QStringLiteral("Keep mine"), notice_);
  keep_->set_primary(true);
  // 0 takes the text from disk and 1 keeps the edits, as resolve_conflict reads its keep_mine
  // argument.
  host_.on_activate(reload_, Command::ResolveConflict{0});
  host_.on_activate(keep_, Command::ResolveConflict{1});
  notice_row->addWidget(reload_);
  notice_row->addWidget(keep_);
  column->addWidget(notice_);

  editor_box_ = new QWidget(this);
  editor_box_->setObjectName(QStringLiteral("file-editor"));
  // A frame that keeps its place among the bodies while sync swaps the field widget inside it from
  // document to document.
  new QVBoxLayout(editor_box_);
  editor_box_->layout()->setContentsMargins(0, 0, 0, 0);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("document-message"));
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setContentsMargins(16, 16, 16, 16);
  message_->setWordWrap(true);
  markdown_ = new QScrollArea(this);
  markdown_->setObjectName(QStringLiteral("markdown-scroll"));
  markdown_->setFrameShape(QFrame::NoFrame);
  markdown_->setWidgetResizable(true);
  markdown_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(markdown_);
  page->setAutoFillBackground(false);
  auto* page_column = new QVBoxLayout(page);
  page_column->setContentsMargins(24, 20, 24, 20);
  auto* page_row = new QHBoxLayout;
  rendered_ = new markdown_view::MessageView(page);
  rendered_->setObjectName(QStringLiteral("markdown-document"));
  rendered_->setMaximumWidth(kMarkdownWidth);
  // Centred: the text takes the width up to its limit, the margins what is left.
  page_row->addStretch(1);
  // With 1000 against 1 and 1, the text gets nearly the whole width until it reaches
  // kMarkdownWidth. At 1152 pixels it stops at 860 and the other 292 go to the margins, 146 each.
  page_row->addWidget(rendered_, 1000);
  page_row->addStretch(1);
  page_column->addLayout(page_row);
  page_column->addStretch(1);
  markdown_->setWidget(page);
  markdown_->viewport()->setAutoFillBackground(false);
  code_ = new PaintedRows(QStringLiteral("code-view"), PaintedRows::Kind::Code, this);
  inline_rows_ = new PaintedRows(QStringLiteral("diff-inline"), PaintedRows::Kind::Inline, this);
  split_box_ = new QWidget(this);
  split_box_->setObjectName(QStringLiteral("diff-split"));
  auto* split_column = new QVBoxLayout(split_box_);
  split_column->setContentsMargins(0, 0, 0, 0);
  split_column->setSpacing(0);
  auto* sides = new QHBoxLayout;
  sides->setSpacing(0);
  old_ = new PaintedRows(QStringLiteral("diff-old"), PaintedRows::Kind::Old, split_box_);
  new_ = new PaintedRows(QStringLiteral("diff-new"), PaintedRows::Kind::New, split_box_);
  auto* divider = new QWidget(split_box_);
  divider->setFixedWidth(1);
  divider->setAutoFillBackground(true);
  sides->addWidget(old_, 1);
  sides->addWidget(divider);
  sides->addWidget(new_, 1);
  split_column->addLayout(sides, 1);
  scrollbar_ = new DiffScrollbar(split_box_);
  split_column->addWidget(scrollbar_);
  // Both sides follow the shared position, whichever moved it.
  connect(new_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { old_->sync_scroll(); });
  scrollbar_->set_on_scroll([this] {
    old_->sync_scroll();
    new_->sync_scroll();
  });
  for (QWidget* body : bodies()) {
    body->hide();
    column->addWidget(body, 1);
  }
}

// The constructor and show_body both work from this list, so a new body has to be added here, and
// the array size raised, or it would be neither laid out nor hidden.
std::array<QWidget*, 6> DocumentView::bodies() const {
  return {editor_box_, message_, markdown_, code_, inline_rows_, split_box_};
}

void DocumentView::show_markdown(std::string_view text, const theme::Palette& palette) {
  rendered_->set_palette(palette);
  markdown_view::Options options = rendered_->options();
  options.font_size = std::clamp<int>(host_.font_size(), 11, 20);
  rendered_->set_options(options);
  rendered_->set_text(text);
  show_body(markdown_);
}

void DocumentView::show_body(QWidget* body) {
  for (QWidget* child : bodies())
    child->setVisible(child == body);
}

// Returns at once without a shown document and leaves the widgets as they were. Otherwise it
// derives everything from the document's present state, so a load, an edit or a mode change needs
// just another call.
void DocumentView::sync(const theme::Palette& palette) {
  const Inspector& inspector = host_.inspector();
  const Document* document = inspector.shown_document();
  if (!document)
    return;
  const std::uint8_t size = host_.font_size();
  const std::optional<fs::path> project = host_.project_folder();
  set_text(path_, QString::fromStdString(header_path(document->path, project)));
  colour(path_, palette.text_muted);

  // A diff carries its own status. A plain file is looked up in the inspector's markers by its
  // native path, and without an entry there the marker is hidden.
  std::optional<project::ChangeStatus> status;
  if (document->change)
    status = document->change->status;
  else if (const auto found = inspector.markers.find(document->path.native());
           found != inspector.markers.end())
    status = found->second;
  marker_->setVisible(status.has_value());
  if (status) {
    const widgets::StatusLook look =
        widgets::status_look(static_cast<std::uint8_t>(*status), palette);
    set_text(marker_, QString::fromLatin1(look.mark));
    colour(marker_, look.color);
  }

  // The first case that holds gives the label. A plain file that is still loading, or whose
  // content is an error, matches none and shows no save state.
  std::optional<EditorState> state;
  if (document->editor)
    state = editor_state(*document->editor, palette);
  else if (document->change)
    state = EditorState{"Working Tree", palette.text_secondary};
  else if (document->content && !document->content->error)
    state = EditorState{"Read only", palette.text_secondary};
  save_state_->setVisible(state.has_value());
  if (state) {
    set_text(save_state_, QString::fromStdString(state->label));
    colour(save_state_, state->colour);
  }

  const bool markdown = is_markdown(*document);
  const bool preview = markdown && !inspector.markdown_source;
  preview_->setVisible(markdown);
  edit_->setVisible(markdown && document->editor);
  source_->setVisible(markdown && !document->editor);
  preview_->set_active(preview);
  edit_->set_active(!preview);
  source_->set_active(!preview);
  inline_->setVisible(document->change.has_value());
  split_->setVisible(document->change.has_value());
  inline_->set_active(inspector.inline_mode);
  split_->set_active(!inspector.inline_mode);
  for (widgets::Control* control : std::initializer_list<widgets::Control*>{
           preview_, edit_, source_, inline_, split_, reveal_, reload_, keep_})
    control->set_palette(palette);

  notice_->setVisible(document->editor && document->editor->conflict);
  message_->setFont(body_font(std::clamp<int>(size, 11, 20) + 1));

  // The preview renders the field's present text, not the saved one, so unsaved edits appear in
  // it. It has to be tested before the editor's own case, which would otherwise take the document.
  if (document->editor && document->editor->field && preview) {
    show_markdown(document->editor->field->text(), palette);
    return;
  }
  if (document->editor && document->editor->field) {
    // A field widget belongs to one document, so another id means a new widget, while the same id
    // keeps the widget and its state across syncs. editor_ is a QPointer: it reads as null once
    // the widget is destroyed, and deleting null does nothing.
    if (!editor_ || editor_document_ != document->id) {
      delete editor_;
      editor_ = new text_field::FieldWidget(document->editor->field, editor_box_);
      editor_->setObjectName(QStringLiteral("file-editor-field"));
      editor_box_->layout()->addWidget(editor_);
      editor_document_ = document->id;
      host_.attach_editor(document->id, editor_);
    }
    editor_->set_palette(palette);
    editor_->set_font_size(static_cast<float>(std::clamp<int>(size, 11, 20) + 1));
    show_body(editor_box_);
    return;
  }
  // After a failed load the content's text is the error message, so it goes to the label and must
  // not reach the Markdown or code bodies.
  if (document->content && document->content->error) {
    set_text(message_, QString::fromStdString(document->content->text));
    show_body(message_);
    return;
  }
  if (document->content && preview) {
    show_markdown(document->content->text, palette);
    return;
  }
  // A readable document gets its content and view together in arrive. A restyle drops the view and
  // keeps the content, so this also covers the wait for new colours.
  if (!document->view) {
    set_text(message_, QStringLiteral("Loading\u2026"));
    show_body(message_);
    return;
  }
  if (document->view->text()) {
    code_->set_view(document->view, document->scroll, size, palette, 0);
    show_body(code_);
    return;
  }
  if (document->view->diff()->rows.empty()) {
    set_text(message_, QStringLiteral("No text changes to show. The file may be binary."));
    show_body(message_);
    return;
  }
  sync_diff(*document, palette);
}

void DocumentView::sync_diff(const Document& document, const theme::Palette& palette) {
  const std::uint8_t size = host_.font_size();
  const View::Diff& diff = *document.view->diff();
  const double gutter = gutter_width(diff.lines.size(), size);
  const double text = text_width(longest(diff), size);
  if (host_.inspector().inline_mode) {
    // The inline list leaves room for two gutters: with a gutter of 40 and text of 840 the content
    // is 80 + 16 + 840 + 24 = 960 wide. Its scroll handle belongs to this view, not to the
    // document.
    inline_rows_->set_view(document.view, inline_scroll_, size, palette,
                           2 * gutter + 16 + text + 24);
    show_body(inline_rows_);
    return;
  }
  // One side has a single gutter, so the same numbers give 40 + 840 + 24 = 904. Both sides get the
  // width of the longest line of either, which gives them one common range of offsets.
  const double content = gutter + text + 24;
  old_->set_view(document.view, document.scroll, size, palette, content);
  new_->set_view(document.view, document.scroll, size, palette, content);
  // The new side stands for both, as the two have equal stretch. With 904 of content and 600
  // visible the furthest offset is 304; it is zero or less when the text fits.
  const double visible = new_->viewport()->width();
  scrollbar_->set_state(document.scroll, document.pan, visible, content - visible, palette);
  show_body(split_box_);
}

}  // namespace quorvel::app::workbench
