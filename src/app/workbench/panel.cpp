/*
 * Shows the inspector's state as one of four pages: a prompt to open a project, the file tree, the
 * Git changes or the tasks. The constructor builds all pages once and hides them; sync then picks
 * the visible one and refreshes its texts and list. List rows are made and filled through
 * callbacks handed to RowList, which look their entry up by index and use the stored palette and
 * font size, so sync sets those two before it syncs a list. Input leaves as commands bound through
 * the host, while the inspector is only read here.
 */
#include "app/workbench/panel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/workbench/row_list.h"
#include "base/utf8.h"
#include "file_icons/file_icons.h"
#include "ui/file_icons/element.h"
#include "ui/icons/icons.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::workbench {

namespace {

namespace fs = std::filesystem;

// Both lists use this height at every font size. Row text is capped at 20 pixels by clamped, so a
// change to either value has to consider the other.
constexpr int kRowHeight = 22;
constexpr qreal kGap = 6;

int clamped(std::uint8_t font_size) {
  return std::clamp<int>(font_size, 11, 20);
}

// One pixel below the row text but never under 11: a font size of 14 gives 13, while 11 stays at
// 11 and 30 gives 19.
float small_text(std::uint8_t font_size) {
  return static_cast<float>(std::clamp<int>(font_size - 1, 11, 19));
}

// Works on its own copy of the font. The fraction of px is dropped, and setPixelSize needs a value
// above zero, which the clamped sizes passed in this file provide.
QFont sized(QFont font, qreal px, bool bold = false) {
  font.setPixelSize(static_cast<int>(px));
  font.setBold(bold);
  return font;
}

// The layout must stay a QVBoxLayout, because the build methods cast layout() to that type without
// a check.
QWidget* page(QWidget* parent, const char* id) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(QString::fromLatin1(id));
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return widget;
}

QLabel* label(QWidget* parent, const char* id) {
  auto* made = new QLabel(parent);
  made->setObjectName(QString::fromLatin1(id));
  made->setContentsMargins(12, 6, 12, 6);
  made->setWordWrap(true);
  return made;
}

void set_text(QLabel* label, const QString& text) {
  if (label->text() != text)
    label->setText(text);
}

}  // namespace

// A default palette will do because only the mark is taken; paintEvent asks status_look again with
// the real palette to get the colour.
std::string_view status_letter(project::ChangeStatus status) {
  return widgets::status_look(static_cast<std::uint8_t>(status), theme::Palette{}).mark;
}

std::string project_header(const fs::path& project) {
  // The root folder "/" has no filename even in normal form, so it falls back to the fixed
  // heading.
  const fs::path name = normal_folder(project).filename();
  if (name.empty())
    return "OPEN PROJECT";
  const std::string text = name.string();
  std::string upper;
  // The loop has no step of its own: utf8::next moves `at` past one whole character, so multi-byte
  // letters are not split. "my-app" becomes "MY-APP".
  for (std::size_t at = 0; at < text.size();)
    utf8::append_upper(upper, utf8::next(text, at));
  return upper;
}

// For branch "main" with 12 lines added and 3 removed this gives "Working tree · main  +12 −3".
std::string changes_header(const project::GitState& git) {
  return "Working tree \u00b7 " + git.branch + "  +" + std::to_string(git.added) + " \u2212" +
         std::to_string(git.removed);
}

FileRow::FileRow(std::size_t index, QWidget* parent) : Control(parent) {
  set_index(index);
  setCursor(Qt::PointingHandCursor);
}

void FileRow::set_index(std::size_t index) {
  setObjectName(QStringLiteral("file-entry-%1").arg(index));
}

void FileRow::set_look(const Look& look) {
  // An empty icon_ means nothing has been set up yet, so a first look that equals the default one
  // still has to go through.
  if (look == look_ && !icon_.empty())
    return;
  // The icon depends on the name, the kind and, for folders, the open state. A new marker,
  // selection or font size keeps the rendered picture. This must be worked out before look_ is
  // overwritten.
  const bool other_icon = icon_.empty() || look.row.name != look_.row.name ||
                          look.row.is_dir != look_.row.is_dir || look.open != look_.open;
  look_ = look;
  if (other_icon) {
    icon_ = look.row.is_dir ? file_icons::folder(look.row.name, look.open)
                            : file_icons::file(look.row.name);
    icon_document_ =
        file_icons::svg("icons/material/" + std::string(icon_) + ".svg").value_or(QByteArray());
    // A null picture makes the next paintEvent render the new icon, at the pixel ratio in force by
    // then.
    icon_picture_ = QPixmap();
  }
  lay_out_text();
  setAccessibleName(QString::fromStdString(look.row.name));
  update();
}

// The name is cut to the row's width, so each new width needs a new layout even when the look is
// unchanged.
void FileRow::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  lay_out_text();
}

// Measures and cuts the text once per look or size and keeps the results, so that paintEvent only
// draws. It reads look_, which must be set first.
void FileRow::lay_out_text() {
  name_font_ = sized(font(), clamped(look_.font_size));
  small_font_ = sized(font(), small_text(look_.font_size));
  const QFontMetricsF name_metrics(name_font_);
  const QFontMetricsF small_metrics(small_font_);
  mark_ = look_.marker ? (look_.row.is_dir ? QString(QChar(0x25CF))
                                           : QString::fromLatin1(status_letter(*look_.marker)))
                       : QString();
  mark_width_ = look_.marker ? small_metrics.horizontalAdvance(mark_) : 0;
  // The same offset that paintEvent reaches after the icon; change them together. At depth 2 the
  // name starts at 8 + 16 + 16 + 6 = 46, so a 240-pixel row with a 9-pixel mark leaves 240 - 12 -
  // 46 - 15 = 167 for it. A row too narrow for that gets 0, not a negative width.
  const qreal x = 8 + 8.0 * look_.row.depth + 16 + kGap;
  name_width_ = std::max<qreal>(0, width() - 12 - x - (look_.marker ? mark_width_ + kGap : 0));
  shown_name_ =
      name_metrics.elidedText(QString::fromStdString(look_.row.name), Qt::ElideRight, name_width_);
}

void FileRow::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  QPainter painter(this);
  const QRectF area(rect());
  std::optional<theme::Color> fill;
  // The last match wins: hover replaces the selection fill, and visible keyboard focus replaces
  // both.
  if (look_.selected)
    fill = widgets::row_focus_fill(p);
  if (hovered())
    fill = widgets::row_hover_fill(p);
  if (focus_visible())
    fill = widgets::row_focus_fill(p);
  if (fill)
    painter.fillRect(area, widgets::qcolor(*fill));

  // Rendered on first use, after an icon change, and when the widget's pixel ratio differs from
  // the picture's, as after a move to another screen.
  if (icon_picture_.isNull() || icon_picture_.devicePixelRatio() != devicePixelRatioF())
    icon_picture_ = icons::render(icon_document_, QSize(16, 16), std::nullopt, devicePixelRatioF());

  const qreal mid = area.height() / 2;
  qreal x = 8 + 8.0 * look_.row.depth;
  painter.drawPixmap(QPointF(x, mid - 8), icon_picture_);
  x += 16 + kGap;
  const theme::Color colour =
      look_.marker ? widgets::status_look(static_cast<std::uint8_t>(*look_.marker), p).color
                   : p.text;
  painter.setFont(name_font_);
  painter.setPen(widgets::qcolor(colour));
  painter.drawText(QRectF(x, 0, name_width_, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   shown_name_);
  if (look_.marker) {
    painter.setFont(small_font_);
    painter.drawText(QRectF(width() - 12 - mark_width_, 0, mark_width_, area.height()),
                     Qt::AlignRight | Qt::AlignVCenter, mark_);
  }
}

QLabel* earlier_work_heading(std::uint8_t font_size, QWidget* parent) {
  auto* heading = new QLabel(QStringLiteral("Earlier work"), parent);
  QFont font = heading->font();
  // Two pixels below the clamped size with a floor of 11: 14 gives 12, and 12 gives 11. The rows
  // under the heading use the same rule.
  font.setPixelSize(std::max(clamped(font_size) - 2, 11));
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  heading->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return heading;
}

QLabel* earlier_work_row(Host& host, const EarlierTask& task, std::size_t index, QWidget* parent) {
  static constexpr std::array<const char*, 6> kLabels{"Queued",    "Working",   "Needs you",
                                                      "Completed", "Cancelled", "Superseded"};
  // A status beyond the table gives an empty word instead of an index past its end.
  const char* status = task.status < kLabels.size() ? kLabels[task.status] : "";
  const QString text =
      QString::fromStdString(task.title) + QStringLiteral(" \u00b7 ") + QString::fromLatin1(status);
  auto* row = new QLabel(parent);
  row->setObjectName(QStringLiteral("earlier-task-%1").arg(index));
  QFont font = row->font();
  font.setPixelSize(std::max(clamped(host.font_size()) - 2, 11));
  row->setFont(font);
  row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->setWordWrap(true);
  // At most two lines: the text is cut to what two lines of the row's width hold.
  const QFontMetricsF metrics(font);
  // The 24 pixels are taken off the parent's width as it is now; the text is not cut again if the
  // parent is resized later. Without a parent 240 is assumed, and the result is at least 1.
  const qreal width = std::max(1, parent ? parent->width() - 24 : 240);
  QString shown = text;
  // Measures the text as one long line against two row widths. Two average characters are held
  // back because wrapping at words leaves line ends unfilled: at width 240 and 6 pixels a
  // character, the text is cut to 468.
  if (metrics.horizontalAdvance(text) > 2 * width)
    shown = metrics.elidedText(text, Qt::ElideRight, 2 * width - metrics.averageCharWidth() * 2);
  row->setText(shown);
  // Caps the height at two lines, so a text that still wraps onto a third does not make the row
  // taller.
  row->setMaximumHeight(static_cast<int>(std::ceil(metrics.lineSpacing() * 2)));
  if (task.summary)
    host.tooltip(row, QString::fromStdString(*task.summary));
  return row;
}

InspectorPanel::InspectorPanel(PanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("inspector-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The braced list is evaluated from left to right, so each member is set before the loop body
  // runs. All pages have stretch 1, and hidden ones take no space, so the page that sync shows
  // fills the panel.
  for (QWidget* built : {prompt_ = build_prompt(), files_ = build_files(),
                        changes_ = build_changes(), tasks_ = build_tasks()}) {
    built->hide();
    column->addWidget(built, 1);
  }
}

QWidget* InspectorPanel::build_prompt() {
  QWidget* made = page(this, "inspector-prompt");
  auto* column = static_cast<QVBoxLayout*>(made->layout());
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  prompt_text_ = label(made, "inspector-prompt-text");
  prompt_text_->setContentsMargins(0, 0, 0, 0);
  prompt_text_->setText(QStringLiteral("Open a project to browse files and changes."));
  column->addWidget(prompt_text_);
  open_project_ = new widgets::TextButton(QStringLiteral("inspector-open-project"),
                                          QStringLiteral("Open project\u2026"), made);
  host_.on_activate(open_project_, Command::OpenProject{});
  column->addWidget(open_project_, 0, Qt::AlignLeft);
  column->addStretch(1);
  return made;
}

QWidget* InspectorPanel::build_files() {
  QWidget* made = page(this, "files-content");
  files_header_ = label(made, "files-header");
  files_header_->setWordWrap(false);
  files_header_->setFixedHeight(28);
  files_status_ = label(made, "files-status");
  // The callbacks make a row, fill it, and move it to another index. They capture this, so the
  // panel must outlive any call the list makes to them.
  file_list_ = new RowList(
      QStringLiteral("file-list"), kRowHeight,
      [this](std::size_t index, QWidget* parent) -> QWidget* {
        auto* row = new FileRow(index, parent);
        host_.on_activate(row, Command::OpenEntry{index});
        return row;
      },
      [this](std::size_t index, QWidget& row) { update_file_row(index, row); },
      [this](std::size_t index, QWidget& row) {
        // The object name and the command both carry the index. Both have to follow the move, or
        // activating the row would open the entry at its former position.
        static_cast<FileRow&>(row).set_index(index);
        host_.on_activate(static_cast<FileRow*>(&row), Command::OpenEntry{index});
      },
      made);
  made->layout()->addWidget(files_header_);
  made->layout()->addWidget(files_status_);
  static_cast<QVBoxLayout*>(made->layout())->addWidget(file_list_, 1);
  return made;
}

QWidget* InspectorPanel::build_changes() {
  QWidget* made = page(this, "changes-content");
  changes_header_ = label(made, "changes-header");
  changes_header_->setWordWrap(false);
  changes_header_->setFixedHeight(28);
  changes_status_ = label(made, "changes-status");
  change_list_ = new RowList(
      QStringLiteral("change-list"), kRowHeight,
      [this](std::size_t index, QWidget* parent) -> QWidget* {
        auto* row = new widgets::ChangeRow(index, {}, parent);
        host_.on_activate(row, Command::OpenChange{index});
        // A new widget starts with an empty change. Forgetting what this index showed before makes
        // update_change_row fill it, even when the same file was shown there by an earlier widget.
        shown_changes_.erase(index);
        return row;
      },
      [this](std::size_t index, QWidget& row) { update_change_row(index, row); }, {}, made);
  made->layout()->addWidget(changes_header_);
  made->layout()->addWidget(changes_status_);
  static_cast<QVBoxLayout*>(made->layout())->addWidget(change_list_, 1);
  return made;
}

QWidget* InspectorPanel::build_tasks() {
  QWidget* made = page(this, "tasks-panel");
  auto* header = new QWidget(made);
  header->setObjectName(QStringLiteral("tasks-header"));
  header->setFixedHeight(40);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 8, 0);
  tasks_title_ = new QLabel(QStringLiteral("Tasks"), header);
  tasks_title_->setObjectName(QStringLiteral("tasks-title"));
  row->addWidget(tasks_title_, 1);
  close_tasks_ = new widgets::IconButton(QStringLiteral("close-tasks"), icons::Icon::close,
                                         QStringLiteral("Close Tasks"),
                                         widgets::IconButton::Size::Small, header);
  host_.on_activate(close_tasks_, Command::ToggleInspectorView{Panel::Tasks});
  host_.tooltip(close_tasks_, QStringLiteral("Close Tasks"));
  row->addWidget(close_tasks_);
  made->layout()->addWidget(header);
  tasks_empty_ = label(made, "tasks-empty");
  tasks_empty_->setText(
      QStringLiteral("Select an orchestrator or one of its workers to see its tasks."));
  made->layout()->addWidget(tasks_empty_);
  // Left empty here; the host fills it through sync_tasks_plan when there is an active
  // orchestrator.
  tasks_plan_ = page(made, "tasks-plan");
  static_cast<QVBoxLayout*>(made->layout())->addWidget(tasks_plan_, 1);
  // Takes up the spare height while the plan is hidden, which keeps the header and the hint at the
  // top.
  static_cast<QVBoxLayout*>(made->layout())->addStretch(0);
  return made;
}

void InspectorPanel::style_label(QLabel* target, const theme::Color& colour, float px, bool bold) {
  // Starts from the label's own palette so that only the text colour changes and the other roles
  // are kept.
  QPalette colours = target->palette();
  colours.setColor(QPalette::WindowText, widgets::qcolor(colour));
  target->setPalette(colours);
  target->setFont(sized(target->font(), px, bold));
}

void InspectorPanel::update_file_row(std::size_t index, QWidget& widget) {
  const Inspector& inspector = host_.inspector();
  // The rows can shrink between the making of a widget and its update, so an index past the end is
  // left alone.
  if (index >= inspector.rows.size())
    return;
  auto& row = static_cast<FileRow&>(widget);
  FileRow::Look look;
  look.row = inspector.rows[index];
  look.open = look.row.is_dir && inspector.expanded.contains(look.row.path);
  const Document* shown = inspector.shown_document();
  // Only paths are compared, so an open diff marks its file's row just as an open editor does.
  look.selected = shown && shown->path == look.row.path;
  // Markers are keyed by the full native path that decorate builds, so the lookup works only if
  // the row's path is spelled the same way.
  if (const auto marker = inspector.markers.find(look.row.path.native());
      marker != inspector.markers.end())
    look.marker = marker->second;
  look.font_size = font_size_;
  row.set_palette(palette_);
  row.set_look(look);
}

void InspectorPanel::update_change_row(std::size_t index, QWidget& widget) {
  const Inspector& inspector = host_.inspector();
  if (index >= inspector.git.changes.size())
    return;
  auto& row = static_cast<widgets::ChangeRow&>(widget);
  const project::Change& change = inspector.git.changes[index];
  const widgets::ChangedFile file{change.path, change.added, change.removed,
                                  static_cast<std::uint8_t>(change.status)};
  const auto shown_before = shown_changes_.find(index);
  // set_change runs only when the path, the counts or the status differ from what this index last
  // showed. The open state, font size and palette can change on their own and are passed on at
  // every update.
  if (shown_before == shown_changes_.end() || shown_before->second.path != file.path ||
      shown_before->second.added != file.added || shown_before->second.removed != file.removed ||
      shown_before->second.status != file.status) {
    row.set_change(file);
    shown_changes_[index] = file;
  }
  const Document* shown = inspector.shown_document();
  const std::optional<fs::path> project = host_.project_folder();
  // Needs a document that is a diff: the same file open in an editor does not mark its change row.
  // The change's path is relative to the project, the document's is full, hence the join.
  row.set_open(shown && shown->change && project && shown->path == *project / change.path);
  row.set_font_size(font_size_);
  row.set_palette(palette_);
}

void InspectorPanel::sync(const theme::Palette& palette) {
  const Inspector& inspector = host_.inspector();
  const std::optional<fs::path> project = host_.project_folder();
  // Compared before the stored palette and font size are replaced below; the other way round
  // nothing would ever look changed.
  const bool restyle = palette != palette_ || host_.font_size() != font_size_;
  palette_ = palette;
  font_size_ = host_.font_size();
  const float normal = static_cast<float>(clamped(font_size_));
  const float small = small_text(font_size_);

  // Tasks comes first because it needs no project. Without a project the prompt stands in for both
  // files and changes, and every other panel value falls back to the file page, so *project holds
  // a value whenever the file page is chosen.
  QWidget* shown = inspector.panel == Panel::Tasks     ? tasks_
                   : !project                          ? prompt_
                   : inspector.panel == Panel::Changes ? changes_
                                                       : files_;
  for (QWidget* child : {prompt_, files_, changes_, tasks_})
    child->setVisible(child == shown);
  if (restyle) {
    for (QLabel* text : {prompt_text_, files_status_, changes_status_, tasks_empty_})
      style_label(text, palette.text_secondary, normal);
    style_label(files_header_, palette.text, small, true);
    style_label(changes_header_, palette.text, small, true);
    style_label(tasks_title_, palette.text, normal, true);
    open_project_->set_palette(palette);
    close_tasks_->set_palette(palette);
    open_project_->set_text_size(normal);
  }

  if (shown == tasks_) {
    const bool plan = host_.has_active_orchestrator();
    tasks_empty_->setVisible(!plan);
    tasks_plan_->setVisible(plan);
    if (plan)
      host_.sync_tasks_plan(tasks_plan_, palette);
  } else if (shown == files_) {
    set_text(files_header_, QString::fromStdString(project_header(*project)));
    QString status;
    // "Loading" shows only while there are no rows, so refreshing a filled tree causes no flicker.
    // It also goes before an error left from the last pass, since folder_error stays set until the
    // next snapshot is applied.
    if (inspector.refreshing && inspector.rows.empty())
      status = QStringLiteral("Loading\u2026");
    else if (inspector.folder_error)
      status = QString::fromStdString(*inspector.folder_error);
    else if (!inspector.refreshing && inspector.rows.empty())
      status = QStringLiteral("This folder is empty.");
    set_text(files_status_, status);
    files_status_->setVisible(!status.isEmpty());
    // Synced with zero rows too, so that entries of an earlier listing do not stay behind.
    file_list_->sync(inspector.rows.size(), inspector.files_scroll);
  } else if (shown == changes_) {
    set_text(changes_header_, QString::fromStdString(changes_header(inspector.git)));
    QString status;
    // An error hides the list even if changes are present. Known changes stay listed during a
    // refresh, and the loading text appears only when there are none.
    if (inspector.git.error)
      status = QString::fromStdString(*inspector.git.error);
    else if (inspector.git.changes.empty())
      status = inspector.refreshing ? QStringLiteral("Loading changes\u2026")
                                    : QStringLiteral("No local changes.");
    set_text(changes_status_, status);
    changes_status_->setVisible(!status.isEmpty());
    const bool list = !inspector.git.error && !inspector.git.changes.empty();
    change_list_->setVisible(list);
    change_list_->sync(list ? inspector.git.changes.size() : 0, inspector.changes_scroll);
  }
}

}  // namespace quorvel::app::workbench
