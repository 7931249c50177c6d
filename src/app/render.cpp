/*
 * Builds the window's widget tree and, frame by frame, brings it in line with the state the
 * subsystems hold. A change calls `notify()`, which queues one `render()`; that settles palette
 * and theme, lets the subsystems take their steps, then hands over to `sync_frame()`, which shows,
 * sizes and fills the regions. The queries in between (`settings_shown()`, `inspector_visible()`,
 * `sidebar_widths()`, `frame_palette()`) derive their answer from that state at each call, so that
 * nothing has to be invalidated. `Frame` holds the widgets and the last values applied to them,
 * and expensive restyling is skipped while those values still match. `build_frame()` has to run
 * before a render, a resize or a paint, since they use `frame_` unchecked.
 */
#include <algorithm>
#include <chrono>
#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/chat/board_view.h"
#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/frame.h"
#include "app/hosts.h"
#include "app/meeting/board.h"
#include "app/meeting/meeting.h"
#include "app/meeting/sidebar_section.h"
#include "app/onboarding/onboarding.h"
#include "app/orchestration/orchestration.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/regions.h"
#include "app/search/search.h"
#include "app/settings/page.h"
#include "app/settings/settings.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/editor.h"
#include "app/workspaces/fields.h"
#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/panes.h"
#include "app/workspaces/sidebar.h"
#include "app/workspaces/workspaces.h"
#include "ui/background/backdrop.h"
#include "ui/background/wallpaper.h"
#include "ui/glass/glass.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/color.h"
#include "ui/widgets/slider_model.h"
#include "workspace_list/actions.h"

namespace quorvel::app {

namespace {

// The parent owns the widget, so the pointers kept in `Frame` are not deleted by hand. The object
// name is what style sheets and `findChild` can look it up by.
QWidget* region(QWidget* parent, const char* id) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(QString::fromLatin1(id));
  return widget;
}

// Installs the layout on `widget` itself, with Qt's default margins and spacing removed so that
// regions meet edge to edge. Callers that want gaps set them afterwards, as the brand, the toolbar
// and the footer do.
QHBoxLayout* row(QWidget* widget) {
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

QVBoxLayout* column(QWidget* widget) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// A 1 px line between regions, drawn while no wallpaper shows.
QWidget* divider(QWidget* parent, const char* id, Qt::Orientation along) {
  QWidget* line = region(parent, id);
  line->setAttribute(Qt::WA_StyledBackground);
  // The thickness is fixed here and the length comes from the enclosing layout. The colour follows
  // in `sync_frame()`, whenever the palette changes.
  if (along == Qt::Horizontal)
    line->setFixedHeight(1);
  else
    line->setFixedWidth(1);
  return line;
}

void set_fill(QWidget* widget, const theme::Color& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, widgets::qcolor(color));
  widget->setPalette(palette);
  // A child widget does not paint its Window colour by itself; without this flag the new palette
  // would have no visible effect.
  widget->setAutoFillBackground(true);
}

void set_text(QLabel* label, const QString& text) {
  if (label->text() != text)
    label->setText(text);
}

// Limits a size to 11 to 20 pixels: a stored 9 reads as 11 and a stored 30 as 20. The slider and
// the frame both go through it, so a stored value outside the range is drawn and compared as its
// nearest limit.
std::uint8_t clamped_font_size(std::uint8_t size) {
  return std::clamp<std::uint8_t>(size, 11, 20);
}

}  // namespace

BackdropView::BackdropView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("backdrop"));
  // Clicks pass through the picture to what lies behind it, so it cannot swallow input meant for
  // the window.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BackdropView::set_image(const std::optional<QImage>& image) {
  // Called every frame, so pictures are compared by cache key and not by pixels. Copies of one
  // QImage share the key and a changed image gets a new one; 0 stands for no picture. Equal keys
  // keep the scaled copy and cause no repaint.
  const qint64 before = image_ ? image_->cacheKey() : 0;
  const qint64 after = image ? image->cacheKey() : 0;
  if (before == after)
    return;
  image_ = image;
  // The scaled copy belongs to the old picture. A null pixmap makes the next paint build a new
  // one.
  scaled_ = QPixmap();
  update();
}

void BackdropView::paintEvent(QPaintEvent* event) {
  if (!image_ || image_->isNull())
    return;
  // The picture is scaled once per size: a repaint of a few rows above it copies those rows.
  const qreal ratio = devicePixelRatioF();
  // A pixmap's size is in device pixels and the widget's in points: 800 x 600 points at ratio 2
  // needs a pixmap of 1600 x 1200. A resize, or a move to a screen with another ratio, makes the
  // two differ and triggers a rescale.
  if (scaled_.isNull() || scaled_.size() != size() * ratio) {
    scaled_ = QPixmap(size() * ratio);
    scaled_.setDevicePixelRatio(ratio);
    scaled_.fill(Qt::transparent);
    QPainter painter(&scaled_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Cover the window, keeping the picture's proportions.
    const QSizeF size =
        QSizeF(image_->size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatioByExpanding);
    // Centres the enlarged picture, so the surplus is cut evenly. A 1000 x 500 picture in an 800 x
    // 600 window scales to 1200 x 600 and starts at x = (800 - 1200) / 2 = -200, losing 200 points
    // on each side.
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                        size);
    painter.drawImage(target, *image_);
  }
  QPainter painter(this);
  const QRect exposed = event->rect();
  // The target is in points but the source in the pixmap's device pixels. At ratio 2, an exposed
  // area at (10, 20) of 100 x 50 is copied from (20, 40), 200 x 100.
  painter.drawPixmap(exposed, scaled_,
                     QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
}

// Creates every region once and leaves the optional ones hidden; from then on `sync_frame()`
// changes visibility, widths and contents and does not rebuild the regions themselves. The widgets
// belong to their Qt parents, while the two bars and the footer's host belong to the frame.
void Quorvel::build_frame() {
  frame_ = std::make_unique<Frame>();
  Frame& f = *frame_;
  // Comes before the widgets, because the settings page is handed `*host_` while the tree is being
  // built.
  host_ = root_host(*this);

  f.backdrop = new BackdropView(this);
  f.backdrop->hide();
  // The picture is in no layout: it lies under its siblings and gets its geometry from
  // `resizeEvent()`.
  f.backdrop->lower();

  f.body = region(this, "body");
  column(this)->addWidget(f.body);
  QVBoxLayout* body = column(f.body);

  // The first-run screen; filled by the first-run guide.
  f.onboarding = region(f.body, "onboarding");
  // This region and the workspace share one column. `sync_frame()` shows exactly one of them,
  // which then fills the window.
  f.onboarding->hide();
  body->addWidget(f.onboarding);

  f.workspace_ui = region(f.body, "workspace-ui");
  body->addWidget(f.workspace_ui);
  QVBoxLayout* ui = column(f.workspace_ui);

  // Top bar: the left part above the sidebar, then the chat toolbar above the main column.
  f.top_bar = region(f.workspace_ui, "top-bar");
  f.top_bar->setFixedHeight(kTopBarHeight);
  ui->addWidget(f.top_bar);
  QHBoxLayout* top = row(f.top_bar);
  f.top_left = region(f.top_bar, "top-bar-left");
  top->addWidget(f.top_left);
  QHBoxLayout* left = row(f.top_left);
  f.traffic_lights = region(f.top_left, "traffic-lights");
  f.traffic_lights->setFixedWidth(kTrafficLightSpacer);
  left->addWidget(f.traffic_lights);
  f.brand = region(f.top_left, "quorvel-brand");
  f.brand->setAccessibleName(QStringLiteral("Quorvel"));
  QHBoxLayout* brand = row(f.brand);
  brand->setSpacing(6);
  f.logo = new QLabel(f.brand);
  f.logo->setObjectName(QStringLiteral("quorvel-logo"));
  f.logo->setFixedSize(kLogoSize, kLogoSize);
  f.logo->setScaledContents(true);
  f.logo->setPixmap(QPixmap::fromImage(background::logo()));
  brand->addWidget(f.logo);
  f.product_name = new QLabel(QStringLiteral("Quorvel"), f.brand);
  f.product_name->setObjectName(QStringLiteral("quorvel-name"));
  brand->addWidget(f.product_name);
  left->addWidget(f.brand);
  left->addStretch(1);

  f.chat_toolbar = region(f.top_bar, "chat-toolbar");
  // The toolbar takes the width that is left over. The part before it gets a fixed width each
  // frame, so that it lines up with the sidebar below.
  top->addWidget(f.chat_toolbar, 1);
  QHBoxLayout* toolbar = row(f.chat_toolbar);
  toolbar->setContentsMargins(12, 0, 12, 0);
  toolbar->setSpacing(8);
  f.toolbar_title = new QLabel(f.chat_toolbar);
  f.toolbar_title->setObjectName(QStringLiteral("chat-toolbar-title"));
  toolbar->addWidget(f.toolbar_title, 1);
  f.pill = new QLabel(f.chat_toolbar);
  f.pill->setObjectName(QStringLiteral("orchestrator-status"));
  f.pill->hide();
  toolbar->addWidget(f.pill);
  toolbar->addStretch(0);

  f.top_divider = divider(f.workspace_ui, "top-bar-border", Qt::Horizontal);
  ui->addWidget(f.top_divider);

  // The main row: the settings page, or the sidebar, the main column and the inspector.
  f.main_row = region(f.workspace_ui, "main-row");
  ui->addWidget(f.main_row, 1);
  QHBoxLayout* main = row(f.main_row);
  f.settings_page = region(f.main_row, "settings-page");
  f.settings_page->hide();
  main->addWidget(f.settings_page, 1);
  f.settings_view = new settings::SettingsPage(*host_, settings(), f.settings_page);
  column(f.settings_page)->addWidget(f.settings_view);

  f.left_sidebar = region(f.main_row, "workspace-sidebar");
  main->addWidget(f.left_sidebar);
  // The callbacks are stored in the resize handles. The guarded pointer turns null once the view
  // is gone, and each callback checks it before use.
  QPointer<Quorvel> weak(this);
  // Gives both handles the same behaviour, differing only in `side`: report the width, apply a
  // requested one, finish. The reported width is the one laid out for the current window, not the
  // stored preference, so a drag starts from what the user sees.
  auto handle_actions = [weak](sidebars::Side side) {
    return sidebars::ResizeHandle::Actions{
        [weak, side] {
          if (!weak)
            return 0.0f;
          const sidebars::Widths widths = weak->sidebar_widths();
          return side == sidebars::Side::Workspace ? widths.sidebar : widths.inspector;
        },
        [weak, side](float requested) {
          if (!weak)
            return;
          const Frame& shown = weak->frame();
          const sidebars::ResizeHandle* handle =
              side == sidebars::Side::Workspace ? shown.sidebar_handle : shown.inspector_handle;
          // A request can come from a key press as well as a drag. Only a drag sets
          // `sidebar_drag_`, which makes the next frame show the drag layer with its resize cursor
          // over the whole window.
          if (handle && handle->dragging())
            weak->sidebar_drag() = SidebarDrag{side};
          // Changes the settings record in memory only. Saving waits for the end of the drag, so
          // mouse moves do not each write the settings.
          weak->resize_sidebar(side, requested);
          weak->notify();
        },
        [weak] {
          if (!weak)
            return;
          // The end of a drag, or a key press: the widths are saved at once.
          weak->sidebar_drag().reset();
          weak->save_preferences();
          weak->notify();
        }};
  };
  f.sidebar_view = new workspaces::Sidebar(workspaces_->sidebar_host(), f.left_sidebar);
  QVBoxLayout* sidebar_column = column(f.left_sidebar);
  sidebar_column->addWidget(f.sidebar_view);
  // Above the workspaces, though made after them: their row menu stays the window's first.
  f.meetings_section =
      new meeting::SidebarSection(meetings(), workspaces_->sidebar_host(), f.left_sidebar);
  sidebar_column->insertWidget(0, f.meetings_section);
  f.sidebar_handle = new sidebars::ResizeHandle(sidebars::Side::Workspace, f.left_sidebar,
                                                handle_actions(sidebars::Side::Workspace));
  f.sidebar_divider = divider(f.main_row, "workspace-sidebar-border", Qt::Vertical);
  main->addWidget(f.sidebar_divider);

  f.main_column = region(f.main_row, "main-column");
  main->addWidget(f.main_column, 1);
  QVBoxLayout* main_column = column(f.main_column);
  f.tab_strip = region(f.main_column, "file-tabs");
  f.tab_strip->setFixedHeight(kTabStripHeight);
  f.tab_strip->hide();
  main_column->addWidget(f.tab_strip);
  f.content = region(f.main_column, "content-area");
  f.content->setMinimumHeight(0);
  main_column->addWidget(f.content, 1);
  QVBoxLayout* content = column(f.content);
  f.workspace_page = region(f.content, "workspace-page");
  f.meeting_view = region(f.content, "meeting-view");
  f.document_view = region(f.content, "document-view");
  f.pane_tree = region(f.content, "pane-tree");
  // All four children have the same stretch in one column and start hidden. `sync_frame()` shows
  // one at a time, and that one gets the whole content area.
  for (QWidget* child : {f.workspace_page, f.meeting_view, f.document_view, f.pane_tree}) {
    child->hide();
    content->addWidget(child, 1);
  }
  f.board = new chat::BoardView(hub().board_host(), f.workspace_page);
  column(f.workspace_page)->addWidget(f.board);
  f.meetings_board = new meeting::MeetingsBoard;
  f.board->set_meetings_board(f.meetings_board);
  // The board's clicks become commands, so they pass the same gates and closing of transient UI as
  // a command from any other source.
  f.meetings_board->set_actions(
      [this] { execute(Command::RunMeetingAction{{meeting::MeetingAction::Code::Show}}); },
      [this](std::size_t index) {
        execute(Command::RunMeetingAction{{meeting::MeetingAction::Code::OpenSaved, index}});
      });
  pane_host_ = pane_host(*this);
  f.panes = new workspaces::PaneTree(*pane_host_, f.pane_tree);
  column(f.pane_tree)->addWidget(f.panes);
  f.strip = new TabStrip(workspaces_->tab_strip_host(), f.tab_strip);
  column(f.tab_strip)->addWidget(f.strip);
  f.dock = region(f.main_column, "terminal-dock");
  f.dock->setFixedHeight(kDockHeight);
  f.dock->hide();
  main_column->addWidget(f.dock);
  terminals().build_dock(f.dock);

  f.inspector_divider = divider(f.main_row, "inspector-border", Qt::Vertical);
  main->addWidget(f.inspector_divider);
  f.inspector = region(f.main_row, "inspector");
  main->addWidget(f.inspector);
  workbench().build_panel(f.inspector);
  workbench().build_document_view(f.document_view);
  meetings().build_page(f.meeting_view);
  f.inspector_handle = new sidebars::ResizeHandle(sidebars::Side::Inspector, f.inspector,
                                                  handle_actions(sidebars::Side::Inspector));

  // The footer bar, with the window's one notice line until the footer brings its controls.
  f.footer = region(f.workspace_ui, "footer");
  f.footer->setFixedHeight(kFooterHeight);
  ui->addWidget(f.footer);
  QHBoxLayout* footer = row(f.footer);
  footer->setContentsMargins(12, 0, 12, 0);
  f.notice = new QLabel(f.footer);
  f.notice->setObjectName(QStringLiteral("notice"));
  f.notice->hide();
  footer->addWidget(f.notice, 1);

  // The layers above the body, later ones on top.
  const std::array<const char*, 4> layers{"sidebar-drag-layer", "search-layer",
                                          "workspace-backdrop", "profile-dialog"};
  // The position in the array is the numeric value of `Layer`, used as the index into `f.layers`
  // everywhere. A new layer needs its place in the enum, in these names and in the flags of
  // `sync_frame()` alike. Siblings made later stack above earlier ones.
  for (std::size_t at = 0; at < layers.size(); ++at) {
    QWidget* layer = region(this, layers[at]);
    layer->hide();
    // Layers are outside the layouts so that they can cover the body. Their geometry is therefore
    // set by hand here, on each resize and when a layer is shown.
    layer->setGeometry(rect());
    f.layers[at] = layer;
  }
  f.layers[static_cast<std::size_t>(Layer::Drag)]->setCursor(Qt::SizeHorCursor);
  finder_->build_dialog(f.layers[static_cast<std::size_t>(Layer::Search)]);
  f.top = std::make_unique<TopBar>(workspaces_->top_bar_host(), f);
  // The footer keeps a reference to its host, so the host is made first and stored in the frame
  // beside it.
  f.footer_host = footer_host(*this);
  f.footer_bar = std::make_unique<Footer>(*f.footer_host, f);
}

QWidget* Quorvel::frame_layer(Layer layer) const {
  return frame_->layers[static_cast<std::size_t>(layer)];
}

void Quorvel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  frame_->backdrop->setGeometry(rect());
  for (QWidget* layer : frame_->layers)
    layer->setGeometry(rect());
  // The side panels' widths depend on the window's width.
  notify();
}

void Quorvel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Until the first frame has chosen a palette, a default colour is painted. The picture, being a
  // child widget, is drawn over this fill.
  const theme::Color fill = frame_->palette ? frame_->palette->background : theme::Color{};
  painter.fillRect(rect(), widgets::qcolor(fill));
}

const layout::Tab* Quorvel::active_tab() const {
  const layout::Pane* pane = workspaces().layout().active();
  // Null both when no pane is active and when the active pane shows no tab, so callers check one
  // pointer for both cases.
  return pane ? pane->shown() : nullptr;
}

bool Quorvel::settings_shown() const {
  const layout::Tab* tab = active_tab();
  return !hub().workspace_page() && tab && tab->kind == layout::ViewKind::Settings;
}

bool Quorvel::dock_visible() const {
  return !hub().workspace_page() && active_tab() && workspaces().layout().mode_is_terminal() &&
         preferences_.dock;
}

bool Quorvel::inspector_visible() const {
  const layout::Tab* tab = active_tab();
  const bool settings_tab = tab && tab->kind == layout::ViewKind::Settings;
  const bool tasks = workbench().inspector().panel == Panel::Tasks;
  // The last argument is true only when the Tasks panel is chosen and an orchestrator is active.
  // The `tasks &&` in front skips the orchestrator lookup for the other panels.
  return sidebars::inspector_shown(hub().workspace_page().has_value(), settings_tab,
                                   workbench().inspector().panel != Panel::Hidden, tasks,
                                   tasks && orchestration().active_orchestrator().has_value());
}

sidebars::Widths Quorvel::sidebar_widths() const {
  // The stored widths are what the user asked for, and the result is what suits this window. They
  // are not written back, so shrinking the window does not lose the preference.
  const sidebars::Panels panels{preferences_.sidebar, preferences_.sidebar_width,
                                preferences_.inspector_width};
  return sidebars::sidebar_widths(static_cast<float>(width()), panels, inspector_visible());
}

void Quorvel::resize_sidebar(sidebars::Side side, float requested) {
  const sidebars::Panels panels{preferences_.sidebar, preferences_.sidebar_width,
                                preferences_.inspector_width};
  const sidebars::Panels resized = sidebars::resize_sidebar(side, static_cast<float>(width()),
                                                            requested, panels, inspector_visible());
  // Just the two widths are copied back; the switch that hides the sidebar stays as it was. Saving
  // and asking for a frame are left to the caller.
  preferences_.sidebar_width = resized.sidebar_width;
  preferences_.inspector_width = resized.inspector_width;
}

void Quorvel::set_slider(widgets::Slider slider, std::uint8_t value) {
  // A value that clamps to what the setting already reads changes nothing, not even the frame.
  const auto change = [&](std::uint8_t& field, auto clamp) {
    const auto clamped = clamp(value);
    // Both sides are clamped, so a stored value out of range counts as its limit. With a stored
    // transparency of 150, a request for 120 or 100 compares 100 with 100 and leaves the 150 in
    // place; a request for 90 stores 90.
    if (clamped == clamp(field))
      return false;
    field = clamped;
    return true;
  };
  const auto at_most = [](std::uint8_t limit) {
    return [limit](std::uint8_t v) { return std::min(v, limit); };
  };
  switch (slider) {
    case widgets::kTransparency:
      if (!change(preferences_.background.transparency, at_most(100)))
        return;
      break;
    case widgets::kBlur:
      if (!change(preferences_.background.blur, at_most(24)))
        return;
      // Blur is worked into a prepared picture, which has to be made again once the new value is
      // stored. Transparency needs no such step, as `frame_palette()` reads it anew for each
      // frame.
      backdrop_->render_backdrop();
      break;
    case widgets::kSize:
      if (!change(preferences_.font_size, clamped_font_size))
        return;
      break;
    case widgets::kComfortableWidth:
      if (!change(preferences_.comfortable_width_percent,
                  [](std::uint8_t v) { return std::clamp<std::uint8_t>(v, 50, 100); }))
        return;
      break;
    default:
      return;
  }
  // Reached only after a real change. The new value is in the record in memory; nothing here
  // writes it to disk.
  notify();
}

std::pair<theme::Theme, theme::Palette> Quorvel::frame_palette() const {
  const background::Brightness tones = backdrop_->brightness();
  if (preferences_.background.enabled && backdrop_->full()) {
    // Transparency is the opposite of opacity: 30 gives 1 - 30 / 100 = 0.7. A stored value above
    // 100 counts as 100, so the opacity cannot become negative.
    const float opacity = 1.0f - std::min<float>(preferences_.background.transparency, 100) / 100;
    theme::Adapted adapted =
        theme::on_wallpaper(preferences_.theme, tones.low, tones.high, opacity);
    // The adapted theme is returned with its palette and can differ from the one in the settings.
    // Code that styles by theme should take this one, as `render()` does.
    return {adapted.theme, adapted.palette};
  }
  return {preferences_.theme, theme::palette(preferences_.theme)};
}

std::optional<std::string> Quorvel::status_pill() const {
  if (hub().workspace_page())
    return std::nullopt;
  const layout::Tab* tab = active_tab();
  if (!tab || tab->kind != layout::ViewKind::Agent)
    return std::nullopt;
  const auto chat = hub().chats().find(tab->id);
  if (chat == hub().chats().end() || chat->second.retired())
    return std::nullopt;
  const orchestration::Orchestrator* plan = orchestrator_of(chat->second.saved);
  // No pill is shown while the orchestrator's own agent is working, whatever state its tasks are
  // in.
  if (!plan || hub().agent_working(tab->id))
    return std::nullopt;
  using orchestration::Status;
  const auto any = [&](Status status) {
    return std::any_of(plan->tasks.begin(), plan->tasks.end(),
                       [&](const orchestration::Task& task) { return task.status == status; });
  };
  // The checks from here on run from most to least urgent and the first match wins. A plan with an
  // error that is also paused reads "Needs your input", and a paused plan whose tasks are all done
  // reads "Tasks completed".
  if (plan->error || any(Status::NeedsYou))
    return "Needs your input";
  if (!plan->approved && !plan->tasks.empty())
    return "Approval needed";
  // The test for an empty list is needed because `all_of` is true for no elements; an approved
  // plan without tasks would otherwise count as completed.
  if (plan->approved && !plan->tasks.empty() &&
      std::all_of(plan->tasks.begin(), plan->tasks.end(),
                  [](const orchestration::Task& task) { return task.status == Status::Completed; }))
    return "Tasks completed";
  if (plan->paused)
    return "Workers paused";
  // What remains: a plan that has no tasks yet, or an approved one still in progress.
  return "Orchestrator";
}

void Quorvel::notify() {
  // Cleared before the early return on purpose. If a page-only frame is already waiting, a full
  // request must widen it, or the sidebar would miss the change.
  page_only_ = false;
  if (render_scheduled_)
    return;
  render_scheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A direct call of `render()` may have drawn the frame in the meantime and cleared the
        // flag; the queued call then does nothing. Since `this` is the call's context, Qt drops it
        // if the view is destroyed first.
        if (render_scheduled_)
          render();
      },
      Qt::QueuedConnection);
}

void Quorvel::notify_page() {
  // A waiting frame already covers the page. It keeps its kind: a full one must not be narrowed to
  // the page.
  if (render_scheduled_)
    return;
  notify();
  // Set after `notify()`, which clears it.
  page_only_ = true;
}

void Quorvel::render() {
  // Cleared first, so that a `notify()` made by a step of this frame queues another one instead of
  // being taken for this one.
  render_scheduled_ = false;
  ++renders_;
  // Pane and tab ids stay unique across all workspaces.
  quorvel::workspace_list::raise_next_id(workspaces().layout(), workspaces().inactive_workspaces(),
                                         {});

  // Before the palette, because `frame_palette()` reads the picture and its brightness from the
  // backdrop.
  backdrop_->sync();
  // Palette, and the restyle when it changed.
  const auto [theme, palette] = frame_palette();
  const bool first = !previous_palette_;
  const bool theme_changed = first || previous_palette_->first != theme;
  // On the first frame there is no previous palette; `theme_changed` is then true and the `||`
  // stops before the pointer is read.
  if (theme_changed || previous_palette_->second != palette) {
    ++restyles_;
    restyle_text_fields(palette);
    workbench().restyle_documents(theme_changed);
    if (theme_changed) {
      // Qt's own dialogs (folder pickers, prompts) in the theme's colours, not Qt's light ones.
      QApplication::setPalette(widgets::dialog_palette(theme::palette(theme)), "QDialog");
      // Terminals depend on the theme alone. Dragging the transparency slider over a wallpaper can
      // change the palette many times, and as long as the theme holds they are left untouched.
      ++terminal_restyles_;
      terminals().set_theme(theme);
    }
    previous_palette_ = {theme, palette};
  }

  orchestration().orchestration_step();
  hub().refresh_archive();
  terminals().sync_terminals();
  // The last step that may still change state before the widgets are synced, so that its effects
  // show in this frame and not one later.
  frame_duties();
  // Rebuilding a region (the pane tree after a split closed) may hide what holds the focus for
  // a moment, and Qt hands the focus on to the next element in the chain meanwhile.
  const QPointer<QWidget> focused = held_focus();
  sync_frame(theme, palette);
  // Cleared once `sync_frame()` has used it. A page-only request made during the sync therefore
  // leads to a full frame next time.
  page_only_ = false;
  keep_focus(focused);
  // The flag is consumed in any case, but focus is placed only when nothing in the application
  // holds it or the root view itself does. Focus that the user has meanwhile put elsewhere is not
  // taken away.
  if (std::exchange(focus_after_frame_, false) &&
      (!QApplication::focusWidget() || QApplication::focusWidget() == this))
    apply_focus();
}

void Quorvel::restyle_text_fields(const theme::Palette& palette) {
  // The composers and answer fields of the chats, the profile name field, the page's search
  // field, the search query, the meeting rename and the connector form wait on the text field
  // of the messages and text input. The dialog's name field is styled with its dialog.
  if (workspaces().rename())
    if (auto* field = qobject_cast<workspaces::TextLine*>(workspaces().rename()->field.get()))
      field->set_look(palette, workspaces::text_size(preferences_.font_size, 1));
  // The cast gives null for a missing field or one of another type, which is then left unstyled.
  // The same holds for the workspace rename above.
  if (meetings().meeting_rename())
    if (auto* field = qobject_cast<workspaces::TextLine*>(meetings().meeting_rename()->field))
      field->set_look(palette, workspaces::text_size(preferences_.font_size, 1));
}

void Quorvel::frame_duties() {
  const layout::Tab* tab = active_tab();
  // Focus hand-overs between an agent chat's composer and its terminals.
  if (!hub().workspace_page() && tab && tab->kind == layout::ViewKind::Agent &&
      tab->mode == layout::WorkspaceMode::Chat) {
    hub().hand_over_focus(tab->id);
  }

  workbench().take_document_focus(hub().workspace_page().has_value());

  meetings().open_requested_page();
  meetings().focus_requested_field();

  // Read again, because the calls since the first read can open a page or change the tabs, and the
  // earlier pointer may no longer be the active tab.
  tab = active_tab();
  if (tab && tab->kind == layout::ViewKind::Agent)
    hub().sync_chat_suggestion(tab->id);
}

void Quorvel::sync_meetings_board(const theme::Palette& palette) {
  const auto& page = hub().workspace_page();
  if (!page)
    return;
  const auto& open = meetings().meeting();
  // Today comes from the view's own clock, the same one passed as `now_ms()` below, so day and
  // time agree even when a test supplies the clock.
  const auto today = quorvel::meeting::local_time(std::chrono::system_clock::from_time_t(now()));
  // The cards' rename field and menus, as the meeting notes and the row menu hold them.
  meeting::CardActions actions;
  // A rename started in the sidebar has its field in the sidebar row. Handing that field to a card
  // as well would give one widget two places.
  if (const auto& rename = meetings().meeting_rename(); rename && !rename->in_sidebar) {
    actions.renaming = rename->folder;
    actions.rename_field = rename->field;
  }
  // One row menu serves several kinds of rows. Its target is read as a card's index only for this
  // kind; for another it would mark the wrong card.
  if (const auto& menu = workspaces().row_menu();
      menu && menu->kind == workspaces::MenuKind::BoardMeeting)
    actions.menu_open = static_cast<std::size_t>(menu->target);
  actions.toggle_menu = [this](std::size_t index) {
    workspaces().toggle_row_menu(index, workspaces::MenuKind::BoardMeeting);
  };
  // The actions go in before the sync, which lays out the cards with the rename field and open
  // menu they describe.
  frame_->meetings_board->set_card_actions(std::move(actions));
  frame_->meetings_board->sync(meetings().saved(),
                               meeting::board_view(hub().page_archive(), page->query,
                                                   open ? &*open : nullptr, now_ms(), today),
                               palette, preferences_.font_size);
}

void Quorvel::sync_frame(theme::Theme, const theme::Palette& palette) {
  Frame& f = *frame_;

  // The root: text size and colours.
  const int font_size = clamped_font_size(preferences_.font_size);
  // Setting the font passes it on to the child widgets and lays them out again, so it is done on a
  // change and not on every frame.
  if (f.font_size != font_size) {
    f.font_size = font_size;
    QFont font = QApplication::font();
    font.setPixelSize(font_size);
    setFont(font);
  }
  const bool palette_changed = !f.palette || *f.palette != palette;
  if (palette_changed) {
    f.palette = palette;
    QPalette colours = this->palette();
    colours.setColor(QPalette::WindowText, widgets::qcolor(palette.text));
    colours.setColor(QPalette::Text, widgets::qcolor(palette.text));
    colours.setColor(QPalette::Window, widgets::qcolor(palette.background));
    setPalette(colours);
    for (QWidget* line : {f.top_divider, f.sidebar_divider, f.inspector_divider})
      set_fill(line, palette.overlay_2);
    // `paintEvent()` fills the root from `f.palette`, so a new palette needs a repaint.
    update();
  }

  // The wallpaper.
  const bool wallpaper = preferences_.background.enabled && backdrop_->full().has_value();
  f.backdrop->setVisible(wallpaper);
  f.backdrop->set_image(wallpaper ? backdrop_->full() : std::nullopt);

  // The body: the first-run screen or the workspace.
  f.onboarding->setVisible(first_run().onboarding().has_value());
  f.workspace_ui->setVisible(!first_run().onboarding());
  // Uses the theme's plain palette and not the one adapted to a wallpaper.
  first_run().sync_screen(f.onboarding, theme::palette(preferences_.theme));

  const bool settings_open = settings_shown();
  const bool inspector_drawn = inspector_visible();
  const sidebars::Widths widths = sidebar_widths();
  const bool sidebar_drawn = !settings_open && preferences_.sidebar;

  // Glass, repainted only when what it shows changed.
  const Frame::Surfaces surfaces{palette, backdrop_->full() ? backdrop_->full()->cacheKey() : 0,
                                 backdrop_->glass() ? backdrop_->glass()->cacheKey() : 0,
                                 preferences_.background.enabled, window_active_};
  // The comparison covers everything the glass is made from, pictures by cache key with 0 for
  // none. The window's active state is part of it because the top bar has another fill while
  // inactive. A new input to the glass must join `Frame::Surfaces`, or changes to it will not
  // show.
  if (f.surfaces != surfaces) {
    f.surfaces = surfaces;
    const glass::Surfaces glass =
        glass::Surfaces::of(palette, preferences_.background.enabled, *backdrop_);
    glass::on_chrome(glass, f.top_bar, window_active_ ? theme::kSidebar : theme::kChromeInactive);
    glass::on_chrome(glass, f.footer, theme::kSidebar);
    glass::on_sidebar(glass, f.left_sidebar, theme::kSidebar);
    glass::on_sidebar(glass, f.inspector, theme::kInspector);
  }

  // Top bar.
  const bool full_screen = window() && window()->isFullScreen();
  f.top_divider->setVisible(!wallpaper);
  // With the sidebar hidden there is no column to line up with, so a fixed width keeps the room
  // for the buttons.
  f.top_left->setFixedWidth(preferences_.sidebar ? static_cast<int>(widths.sidebar) : 208);
  f.traffic_lights->setVisible(!full_screen);
  // The name needs space beside the traffic lights. With a 260 point sidebar it is hidden in a
  // normal window but shown in full screen, where the lights are gone; from 280 on it is shown in
  // both.
  f.product_name->setVisible(preferences_.sidebar && (full_screen || widths.sidebar >= 280));
  const std::optional<std::string> pill = status_pill();
  f.pill->setVisible(pill.has_value());
  if (pill) {
    set_text(f.pill, QString::fromStdString(*pill));
    const layout::Tab* tab = active_tab();
    const bool needs_you =
        tab && orchestration().orchestration_status(tab->id) == chat::AgentStatus::NeedsYou;
    const theme::Color& colour = needs_you ? palette.danger : palette.text_secondary;
    // Two pixels smaller than the text but at least 11: a size of 16 gives 14, and 12 gives 11.
    // The finished string is compared with the current sheet, since applying a style sheet makes
    // Qt restyle the label.
    const QString style = QStringLiteral("color: %1; font-weight: 600; font-size: %2px;")
                              .arg(widgets::qcolor(colour).name(QColor::HexArgb))
                              .arg(std::max(font_size - 2, 11));
    if (f.pill->styleSheet() != style)
      f.pill->setStyleSheet(style);
  }

  // Main row.
  f.settings_page->setVisible(settings_open);
  f.left_sidebar->setVisible(sidebar_drawn);
  f.sidebar_divider->setVisible(sidebar_drawn && !wallpaper);
  // The width is converted by cutting off the fraction: 239.8 becomes 239.
  if (sidebar_drawn)
    f.left_sidebar->setFixedWidth(static_cast<int>(widths.sidebar));
  f.main_column->setVisible(!settings_open);
  f.inspector->setVisible(!settings_open && inspector_drawn);
  f.inspector_divider->setVisible(!settings_open && inspector_drawn && !wallpaper);
  if (inspector_drawn)
    f.inspector->setFixedWidth(static_cast<int>(widths.inspector));

  // Main column: the tab strip, one content child, the dock.
  f.tab_strip->setVisible(!hub().workspace_page() &&
                          (!workbench().inspector().documents.empty() || meetings().meeting()));
  // The pane tree is the fallback. A workspace page wins over the meeting page, and that over an
  // open document, so a document opened earlier stays hidden until the other two are closed.
  QWidget* shown = f.pane_tree;
  if (hub().workspace_page())
    shown = f.workspace_page;
  else if (meetings().page_shown())
    shown = f.meeting_view;
  else if (workbench().inspector().shown_document())
    shown = f.document_view;
  for (QWidget* child : {f.workspace_page, f.meeting_view, f.document_view, f.pane_tree})
    child->setVisible(child == shown);
  f.dock->setVisible(dock_visible());
  terminals().sync_dock(palette);

  // The regions' contents.
  f.top->sync(palette);
  // From here on mostly the regions that are drawn get synced. A hidden one may hold old contents;
  // the frame that shows it again also syncs it, because visibility was settled above.
  if (settings_open)
    f.settings_view->sync(palette);
  // A keystroke in the page's search changes nothing the sidebar lists.
  if (sidebar_drawn && !page_only_) {
    f.meetings_section->sync(palette);
    f.sidebar_view->sync(palette);
  }
  // `isVisibleTo(this)` asks whether the widget would show if the root did. It is true before the
  // window first appears, so the first frame is filled in time, and false under a hidden parent,
  // such as the workspace during the first run.
  if (f.tab_strip->isVisibleTo(this))
    f.strip->sync(palette);
  if (f.pane_tree->isVisibleTo(this))
    f.panes->sync(palette);
  if (f.workspace_page->isVisibleTo(this)) {
    // The board is told about a page-only frame too.
    f.board->sync(palette, page_only_);
    if (workspaces().workspace().meetings)
      sync_meetings_board(palette);
  }
  if (!settings_open && inspector_drawn)
    workbench().sync_panel(palette);
  if (f.document_view->isVisibleTo(this))
    workbench().sync_document_view(palette);
  if (f.meeting_view->isVisibleTo(this))
    meetings().sync_page(palette);
  f.meetings_section->sync_after_regions(f.content, palette);
  if (finder().search())
    finder().sync_dialog(palette);
  workspaces::sync_overlay(workspaces().workspace_editor(),
                           f.layers[static_cast<std::size_t>(Layer::Workspace)], palette);

  // Footer.
  f.footer_bar->sync(palette);
  const QString notice_text = notice_ ? QString::fromStdString(*notice_) : QString();
  set_text(f.notice, notice_text);
  f.notice->setVisible(notice_.has_value());

  // Layers.
  const std::array<bool, 4> layers{sidebar_drag_.has_value(), finder().search().has_value(),
                                   workspaces().workspace_editor().has_value(),
                                   profiles().dialog_shown()};
  // The flags stand in the order of `Layer`, as the widgets do.
  for (std::size_t at = 0; at < layers.size(); ++at) {
    QWidget* layer = f.layers[at];
    if (layers[at] && !layer->isVisible()) {
      layer->setGeometry(rect());
      layer->show();
      // Puts a newly opened layer on top, which can break the order when another is open. If the
      // search opens while the workspace editor shows, it lands above the editor; the loop below
      // then raises the search and after it the editor, restoring the order.
      layer->raise();
    } else if (!layers[at] && layer->isVisible()) {
      layer->hide();
    }
  }
  // Keep the layers in their order when several are shown.
  if (std::count(layers.begin(), layers.end(), true) > 1)
    for (std::size_t at = 0; at < layers.size(); ++at)
      if (layers[at])
        f.layers[at]->raise();
  // Runs after the loop, so the layer has its size and visibility by the time the dialog in it is
  // synced.
  profiles().sync_dialog(f.layers[static_cast<std::size_t>(Layer::Profile)], palette);
}

}  // namespace quorvel::app
