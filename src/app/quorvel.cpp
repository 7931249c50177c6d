#include "app/quorvel.h"

#include <chrono>

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QScreen>

#include "app/appearance.h"
#include "app/frame.h"
#include "app/regions.h"
#include "workspace/folder.h"
#include "workspace/workspace.h"

namespace quorvel::app {

// What the wallpaper reads and writes of the root view.
class Quorvel::BackdropHost final : public background::Host {
 public:
  explicit BackdropHost(Quorvel& root) : root_(root) {}

  background::Settings& background_settings() override { return root_.preferences.background; }
  void save_preferences() override { root_.save_preferences(); }
  void redraw() override { root_.notify(); }
  Result<std::filesystem::path> data_folder() override {
    return preferences::Preferences::folder();
  }

 private:
  Quorvel& root_;
};

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Quorvel::Quorvel(QWidget* window, Environment environment)
    : QWidget(window), environment_(std::move(environment)) {
  if (!environment_.timers)
    environment_.timers = event_loop_timers();
  if (!environment_.now)
    environment_.now = unix_now;
  setObjectName(QStringLiteral("workbench"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  build_frame();

  // Candidate notices, the first present wins.
  std::optional<std::string> settings_failure;
  std::optional<std::string> workspace_failure;
  std::optional<std::string> workspace_warning;
  std::optional<std::string> writer_failure;
  std::optional<std::string> profile_failure;

  // 1–2. The settings record and the window appearance of its theme.
  if (auto loaded = preferences::Preferences::load())
    preferences = std::move(*loaded);
  else
    settings_failure = "Could not load settings: " + loaded.error().text();
  set_window_appearance(theme::is_light(preferences.theme) ? Appearance::Light : Appearance::Dark);

  // 3. The workspace; an unreadable file was set aside by the load, so later saves lose nothing.
  workspace::Workspace loaded;
  if (auto read = workspace::Workspace::load()) {
    loaded = std::move(*read);
    workspace_warning = std::move(loaded.warning);
  } else {
    workspace_failure = "Could not load workspace: " + read.error().text();
  }

  // 4–6. The writer, and the relay of its failures to the notice line. The wake-up runs on the
  // writer thread; it only posts, and the view is looked at on the main thread.
  struct RelayTarget {
    QPointer<Quorvel> view;
  };
  auto relay = std::make_shared<RelayTarget>(RelayTarget{this});
  writer_errors_ = std::make_shared<workspace::Errors>([relay] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [relay] {
          if (relay->view)
            relay->view->drain_writer_errors();
        },
        Qt::QueuedConnection);
  });
  if (auto folder = workspace::folder()) {
    workspace::StoreOptions options;
    options.files = environment_.files;
    if (auto created = workspace::Store::create(*folder, std::move(loaded.saved), writer_errors_,
                                                std::move(options)))
      store.emplace(std::move(*created));
    else
      writer_failure = "Could not save workspace: " + created.error().text();
  } else {
    writer_failure = "Could not save workspace: " + folder.error().text();
  }

  // 7. The view's own focus handle.
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);

  // 8. The display the window shows on sizes the blurred wallpaper.
  screen_extent = 1440;
  if (QWidget* top = window ? window->window() : nullptr; top && top->screen()) {
    const QSize size = top->screen()->size();
    screen_extent = static_cast<float>(std::max(size.width(), size.height()));
  }

  // 9. The window's activation: the project is refreshed when it comes back.
  if (window) {
    window->window()->installEventFilter(this);
    window_active_ = window->window()->isActiveWindow();
  }

  // 10–12. The profile, the chats, the inspector and the runtime configuration.
  if (auto read = profile::Profile::load())
    profile = std::move(*read);
  else
    profile_failure = "Could not load profile: " + read.error().text();
  hub = chat::Hub::make(std::move(loaded.agents));
  inspector = workbench::Inspector{};
  core = core::Config::defaults();
  core_status = "Not connected";

  // 13. One notice.
  for (auto* candidate : {&settings_failure, &workspace_failure, &workspace_warning,
                          &writer_failure, &profile_failure})
    if (*candidate) {
      notice = **candidate;
      break;
    }

  // 14. The loaded workspace becomes the view's.
  workspace = std::move(loaded.info);
  inactive_workspaces = std::move(loaded.inactive);
  layout = std::move(loaded.layout);
  project = std::move(loaded.project);
  terminal_addresses = std::move(loaded.terminals);

  // 15. The wallpaper.
  backdrop_host_ = std::make_unique<BackdropHost>(*this);
  backdrop = std::make_unique<background::Backdrop>(*backdrop_host_, screen_extent);
  backdrop->load_backdrop();

  // 16. Meetings.
  if (preferences.meetings && meeting_notes_supported()) {
    refresh_meetings();
    meeting_open_requested = workspace.meetings;
  } else {
    leave_hidden_meetings();
  }

  // 17. The quit handler, for the application's whole life; it holds only a weak handle.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   QCoreApplication::instance(), [weak = QPointer<Quorvel>(this)] {
                     if (weak)
                       weak->on_quit();
                   });

  // 19. The first-run guide comes with its own screens; until then it never starts.

  // 20–23. The skills bundle, the update watch, the archive.
  setup_fennow();
  if (core)
    watch_updates();
  if (archive_done_agents(environment_.now()))
    persist_workspace();
  arm_archive_sweep();

  // 24–26. The first frame's state.
  sync_terminals();
  sync_agents();
  focus_active();
  if (profile.image)
    load_avatar();
  refresh_project();
  restore_documents();
  // The first frame, so that the window never shows unstyled regions.
  render();
}

Quorvel::~Quorvel() {
  // The release hook, for a view dropped without a quit; after a quit it only flushes again.
  if (pending_save)
    persist_workspace();
  if (store)
    store->flush();
  // The backdrop refers to its host, which goes first among the members.
  backdrop.reset();
}

void Quorvel::on_quit() {
  hand_off_update();
  save_documents();
  save_meeting_on_quit();
  // Without a pending save the workspace is not written again; the flush still waits for what
  // is queued, at most its 10 s.
  if (pending_save)
    persist_workspace();
  if (store)
    store->flush();
}

bool Quorvel::eventFilter(QObject* watched, QEvent* event) {
  // A press anywhere outside the search dialog's panel closes the dialog.
  if (watched == frame_layer(Layer::Search) && event->type() == QEvent::MouseButtonPress) {
    auto* layer = frame_layer(Layer::Search);
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (search && !layer->childAt(at)) {
      search.reset();
      focus_active();
      notify();
      return true;
    }
  }
  if (event->type() == QEvent::ActivationChange && watched == window()) {
    window_active_ = window()->isActiveWindow();
    if (window_active_)
      refresh_project();
    notify();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel::app
