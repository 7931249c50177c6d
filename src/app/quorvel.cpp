#include "app/quorvel.h"

#include <chrono>

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QScreen>

#include "app/appearance.h"
#include "app/chat/hub.h"
#include "app/frame.h"
#include "app/meeting/meeting.h"
#include "app/meeting/neighbours.h"
#include "app/onboarding/neighbours.h"
#include "app/onboarding/onboarding.h"
#include "app/orchestration/neighbours.h"
#include "app/orchestration/orchestration.h"
#include "app/profile/neighbours.h"
#include "app/profile/profile.h"
#include "app/regions.h"
#include "app/search/neighbours.h"
#include "app/search/search.h"
#include "app/settings/neighbours.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/spelling.h"
#include "app/terminals/neighbours.h"
#include "app/terminals/terminals.h"
#include "app/timers.h"
#include "app/wiring/chat.h"
#include "app/wiring/wiring.h"
#include "app/workbench/neighbours.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/host.h"
#include "app/workspaces/neighbours.h"
#include "app/workspaces/workspaces.h"
#include "base/threads.h"
#include "ui/background/backdrop.h"
#include "ui/desktop/opener.h"
#include "workspace/folder.h"
#include "workspace/workspace.h"

namespace quorvel::app {

// What the wallpaper reads and writes of the root view.
class Quorvel::BackdropHost final : public background::Host {
 public:
  explicit BackdropHost(Quorvel& root) : root_(root) {}

  background::Settings& background_settings() override { return root_.preferences_.background; }
  void save_preferences() override { root_.save_preferences(); }
  void redraw() override { root_.notify(); }
  Result<std::filesystem::path> data_folder() override {
    return preferences::Preferences::folder();
  }

 private:
  Quorvel& root_;
};

// The root view's own duties, as the subsystems reach them when no test stands in.
class Quorvel::OwnShell final : public Shell {
 public:
  explicit OwnShell(Quorvel& root) : root_(root) {}

  void notify() override { root_.notify(); }
  void notify_page() override { root_.notify_page(); }
  void focus_active() override { root_.apply_focus(); }
  bool persist_workspace() override { return root_.write_workspace(); }
  void save_draft_later() override { root_.save_draft_later(); }
  void save_preferences() override { root_.write_preferences(); }
  void set_notice(std::string text) override { root_.set_notice(std::move(text)); }
  std::int64_t now() const override { return root_.now(); }
  Timers& timers() const override { return root_.timers(); }
  const preferences::Preferences& preferences() const override { return root_.preferences(); }
  preferences::Preferences& edit_preferences() override { return root_.preferences(); }
  theme::Palette palette() const override { return root_.frame_palette().second; }
  QWidget* window() const override { return &root_; }
  const Dialogs& dialogs() const override { return root_.environment_.dialogs; }

 private:
  Quorvel& root_;
};

namespace {

// Where a subsystem's operations are reached: the test's stand-in made around the real ones,
// else the real ones.
template <typename Interface>
Interface* reach(Interface& real, const Quorvel::StandIn<Interface>& stand_in, Quorvel& root,
                 std::vector<std::shared_ptr<void>>& kept) {
  if (!stand_in)
    return &real;
  std::shared_ptr<Interface> made = stand_in(real, root);
  kept.push_back(made);
  return made.get();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Quorvel::Quorvel(QWidget* window) : Quorvel(window, Environment{}) {}

Quorvel::Quorvel(QWidget* window, Environment environment)
    : QWidget(window), environment_(std::move(environment)) {
  if (!environment_.timers)
    environment_.timers = event_loop_timers();
  if (!environment_.now)
    environment_.now = unix_now;
  environment_.dialogs = with_real_dialogs(std::move(environment_.dialogs));
  setObjectName(QStringLiteral("workbench"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Every link and address a widget of the window opens goes here.
  if (!environment_.opener)
    environment_.opener = std::make_shared<desktop::SystemOpener>();
  desktop::provide(window ? window->window() : this, environment_.opener);
  make_subsystems();
  build_frame();

  // Candidate notices, the first present wins.
  std::optional<Error> settings_failure;
  std::optional<Error> workspace_failure;
  std::optional<Error> workspace_warning;
  std::optional<Error> writer_failure;
  std::optional<Error> profile_failure;

  // The settings record and the window appearance of its theme.
  if (auto loaded = preferences::Preferences::load())
    preferences_ = std::move(*loaded);
  else
    settings_failure = loaded.error().context("Could not load settings");
  set_window_appearance(theme::is_light(preferences_.theme) ? Appearance::Light : Appearance::Dark);

  // The workspace; an unreadable file was set aside by the load, so later saves lose nothing.
  workspace::Workspace loaded;
  if (auto read = workspace::Workspace::load()) {
    loaded = std::move(*read);
    if (loaded.warning)
      workspace_warning = Error(std::move(*loaded.warning));
  } else {
    workspace_failure = read.error().context("Could not load workspace");
  }

  // The writer, and the relay of its failures to the notice line. The wake-up runs on the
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
      store_.emplace(std::move(*created));
    else
      writer_failure = created.error().context("Could not save workspace");
  } else {
    writer_failure = folder.error().context("Could not save workspace");
  }

  // The view's own focus handle.
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);

  // The display the window shows on sizes the blurred wallpaper.
  screen_extent_ = 1440;
  if (QWidget* top = window ? window->window() : nullptr; top && top->screen()) {
    const QSize size = top->screen()->size();
    screen_extent_ = static_cast<float>(std::max(size.width(), size.height()));
  }

  // The window's activation: the project is refreshed when it comes back.
  if (window) {
    window->window()->installEventFilter(this);
    window_active_ = window->window()->isActiveWindow();
  }

  // The profile, the chats, the inspector and the runtime configuration.
  if (auto read = quorvel::profile::Profile::load())
    profiles_->take_profile(std::move(*read));
  else
    profile_failure = read.error().context("Could not load profile");
  hub_->restore(std::move(loaded.agents));
  terminals_->set_core(core::Config::defaults());

  // One notice.
  for (auto* candidate : {&settings_failure, &workspace_failure, &workspace_warning,
                          &writer_failure, &profile_failure})
    if (*candidate) {
      notice_ = (*candidate)->text();
      break;
    }

  // The loaded workspace becomes the view's.
  workspaces_->restore(std::move(loaded.info), std::move(loaded.layout), std::move(loaded.inactive),
                       std::move(loaded.project));
  terminals_->restore(std::move(loaded.terminals));

  // The wallpaper.
  backdrop_host_ = std::make_unique<BackdropHost>(*this);
  backdrop_ = std::make_unique<background::Backdrop>(*backdrop_host_, screen_extent_);
  backdrop_->load_backdrop();

  // Meetings.
  if (preferences_.meetings && meetings_->meeting_notes_supported()) {
    meetings_->refresh_meetings();
    if (workspaces_->workspace().meetings)
      meetings_->request_page();
  } else {
    meetings_->leave_hidden_meetings();
  }

  // The quit handler, for the application's whole life; it holds only a weak handle.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   QCoreApplication::instance(), [weak = QPointer<Quorvel>(this)] {
                     if (weak)
                       weak->on_quit();
                   });

  // The first-run guide, while the first run is not complete.
  if (environment_.first_run.value_or(true))
    first_run_->start_at_launch();

  // The skills bundle, the update watch, the archive.
  first_run().setup_fennow();
  if (terminals_->core())
    settings().watch_updates();
  if (hub_->archive_done_agents(environment_.now()))
    persist_workspace();
  arm_archive_sweep();

  // The first frame's state.
  terminals_->sync_terminals();
  hub_->sync_agents();
  focus_active();
  profiles_->load_avatar();
  workbench().refresh_project();
  workbench().restore_documents();
  // The first frame, so that the window never shows unstyled regions.
  render();
}

void Quorvel::make_subsystems() {
  const Environment& e = environment_;
  own_shell_ = std::make_unique<OwnShell>(*this);
  shell_ = reach<Shell>(*own_shell_, e.shell, *this, stand_ins_);
  spelling_ = std::make_unique<Spelling>(environment_.dictionary);
  chat_neighbours_ = chat_neighbours(*this);
  hub_ = std::make_unique<chat::Hub>(*shell_, *chat_neighbours_);
  if (environment_.headless_agents)
    hub_->connect_headless();
  workbench_neighbours_ = workbench_neighbours(*this);
  workbench_ = std::make_unique<workbench::Workbench>(shell(), *workbench_neighbours_);
  profile_neighbours_ = profile_neighbours(*this);
  profiles_ = std::make_unique<profile::Profiles>(shell(), *profile_neighbours_);
  onboarding_neighbours_ = onboarding_neighbours(*this);
  first_run_ = std::make_unique<onboarding::FirstRun>(shell(), *onboarding_neighbours_);
  if (e.install_skills)
    first_run_->set_installer(e.install_skills);
  if (e.open_guide)
    first_run_->set_url_opener(e.open_guide);
  settings_neighbours_ = settings_neighbours(*this);
  settings_ = std::make_unique<settings::Settings>(shell(), *settings_neighbours_);
  hub_->set_sound_player([settings = settings_.get()](bool completed) {
    settings->play_sound(completed ? sounds::SoundEvent::Completed : sounds::SoundEvent::NeedsYou);
  });
  workspaces_neighbours_ = workspaces_neighbours(*this);
  workspaces_ = std::make_unique<workspaces::Workspaces>(shell(), *workspaces_neighbours_);
  meeting_neighbours_ = meeting_neighbours(*this);
  meetings_ = std::make_unique<meeting::Meetings>(shell(), *meeting_neighbours_);
  terminals_neighbours_ = terminals_neighbours();
  terminals_ = std::make_unique<terminals::Terminals>(shell(), *terminals_neighbours_);
  orchestration_neighbours_ = orchestration_neighbours(*this);
  orchestration_ = std::make_unique<Orchestration>(shell(), *orchestration_neighbours_);
  search_neighbours_ = search_neighbours(*this);
  finder_ = std::make_unique<search::Finder>(shell(), *search_neighbours_);
}

Quorvel::~Quorvel() {
  // The release hook, for a view dropped without a quit; after a quit it only flushes again.
  if (pending_save_)
    persist_workspace();
  if (store_)
    store_->flush();
  if (writer_errors_)
    writer_errors_->stop_waking();
  // The backdrop refers to its host, which goes first among the members.
  backdrop_.reset();
}

void Quorvel::on_quit() {
  settings().hand_off_update(false);
  workbench().save_documents();
  meetings().save_meeting_on_quit();
  // Without a pending save the workspace is not written again; the flush still waits for what
  // is queued, at most its 10 s.
  if (pending_save_)
    persist_workspace();
  if (store_)
    store_->flush();
  // Nothing of the writer is posted once quitting began; then the worker threads end.
  if (writer_errors_)
    writer_errors_->stop_waking();
  drain_threads(kQuitDrainLimit);
}

bool Quorvel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ActivationChange && watched == window()) {
    window_active_ = window()->isActiveWindow();
    if (window_active_)
      workbench().refresh_project();
    notify();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel::app
