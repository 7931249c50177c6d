#include "app/quorvel.h"

#include <chrono>

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>

#include "app/appearance.h"
#include "app/frame.h"
#include "workspace/folder.h"

namespace quorvel::app {

// What the wallpaper reads and writes of the root view. The settings record keeps the wallpaper
// fields itself; the backdrop works on a copy that goes back into the record when it saves.
class Quorvel::BackdropHost final : public background::Host {
 public:
  explicit BackdropHost(Quorvel& root) : root_(root) {}

  background::Settings& background_settings() override {
    const auto& b = root_.preferences.background;
    copy_ = background::Settings{b.image, b.enabled, b.transparency, b.blur};
    return copy_;
  }
  void save_preferences() override {
    auto& b = root_.preferences.background;
    b.image = copy_.image;
    b.enabled = copy_.enabled;
    b.transparency = copy_.transparency;
    b.blur = copy_.blur;
    root_.save_preferences();
  }
  void redraw() override { root_.notify(); }
  Result<std::filesystem::path> data_folder() override { return workspace::folder(); }

 private:
  Quorvel& root_;
  background::Settings copy_;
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
  set_window_appearance(theme::is_light(preferences.theme) ? Appearance::Light : Appearance::Dark);

  // 3–6. The workspace and its writer.
  (void)workspace_failure;
  (void)workspace_warning;
  (void)writer_failure;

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
  (void)profile_failure;
  hub = chat::Hub::make({});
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
  // The release hook, for a view dropped without a quit.
  if (pending_save)
    persist_workspace();
}

void Quorvel::on_quit() {
  hand_off_update();
  save_documents();
  save_meeting_on_quit();
  if (pending_save)
    persist_workspace();
}

bool Quorvel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ActivationChange && watched == window()) {
    window_active_ = window()->isActiveWindow();
    if (window_active_)
      refresh_project();
    notify();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel::app
