/*
 * Runs a meeting from its draft notes through capture to a saved notes.md, and keeps the list of
 * saved meetings beside it. The capture's wake-up posts drain() through bridge_; drain() feeds
 * each line to apply(), which changes the open Meeting, and the end event goes to
 * end_of_capture(), which saves the meeting or returns it to Ready. The phase decides what a call
 * may do, and started_ms marks that there is something worth saving. Rename and delete hold on to
 * a folder path, not a list index, because refresh_meetings() replaces the list. Pending notes are
 * written out before a save or a rename changes the path they belong to.
 */
#include "app/meeting/meeting.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <QVBoxLayout>

#include "app/command.h"
#include "app/dialogs.h"
#include "app/host.h"
#include "app/meeting/dock.h"
#include "app/meeting/neighbours.h"
#include "app/meeting/page.h"
#include "app/meeting/view_parts.h"
#include "app/shell.h"
#include "app/workspaces/fields.h"
#include "app/workspaces/look.h"
#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "preferences/preferences.h"
#include "ui/background/job.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::app::meeting {

namespace {

namespace fs = std::filesystem;
namespace qm = quorvel::meeting;
using namespace std::chrono_literals;

// Gathers the call operators of several lambdas in one object, so std::visit in apply() picks the
// lambda by the type of the line. A line type that no lambda accepts fails to compile instead of
// being dropped silently.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Takes the time from the shell's clock, as elapsed times do, and not from the system clock
// directly. The value passes through time_t, so it has whole seconds.
qm::LocalTime local_now(const Shell& shell) {
  return qm::local_time(std::chrono::system_clock::from_time_t(shell.now()));
}

// Gives a fixed-width UTC stamp without colons or spaces, for use inside a file name: 0 becomes
// "19700101T000000Z", 16 characters and a terminator in a buffer of 32.
std::string utc_stamp(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return stamp;
}

}  // namespace

std::uint64_t Meeting::elapsed(std::int64_t now_ms) const {
  if (length)
    return *length;
  if (!started_ms)
    return 0;
  // Part seconds are cut off: started at 10000 and now 12999 gives 2999 / 1000 = 2. A clock set
  // back behind the start would give a negative difference, which would become a huge unsigned
  // number without the clamp to 0.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms - *started_ms, 0) / 1000);
}

// An all-clear for one source must not hide trouble with another: a working microphone leaves a
// screen error standing. error_kind keeps its old value, which does no harm while error is empty.
void Meeting::resolve(std::uint8_t kind) {
  if (error_kind == kind)
    error.reset();
}

std::string window_label(const qm::Window& window) {
  // With both parts empty this returns the empty title, so the label can be empty.
  if (window.app.empty())
    return window.title;
  if (window.title.empty())
    return window.app;
  return fmt::format("{}: {}", window.app, window.title);
}

std::optional<ScreenChoice> ScreenChoice::pick(const qm::Sources& sources,
                                               MeetingAction::ScreenList list, std::size_t index) {
  if (list == MeetingAction::ScreenList::Windows && index < sources.windows.size()) {
    const auto& window = sources.windows[index];
    return ScreenChoice{fmt::format("one window: {}", window_label(window)),
                        qm::ScreenSource::window(window.id)};
  }
  if (list == MeetingAction::ScreenList::Displays && index < sources.displays.size()) {
    const auto& display = sources.displays[index];
    return ScreenChoice{fmt::format("the whole {} screen", display.name),
                        qm::ScreenSource::display(display.id)};
  }
  return std::nullopt;
}

// The page's and the dock's view of the window: the window's commands and tooltips, and the
// settings' text size.
class Meetings::PageLink final : public WindowRelay<> {
 public:
  explicit PageLink(Meetings& owner) : owner_(owner) {}
  Host& window_host() const override { return owner_.neighbours_.host(); }
  std::uint8_t font_size() const override { return owner_.shell_.preferences().font_size; }

 private:
  Meetings& owner_;
};

Meetings::Meetings(Shell& shell, Neighbours& neighbours)
    : shell_(shell),
      neighbours_(neighbours),
      bridge_(std::make_unique<QObject>()),
      page_link_(std::make_unique<PageLink>(*this)) {}

// Members are destroyed in reverse order of declaration. alive_ goes first, so a rename field that
// loses focus during teardown finds it expired, and meeting_ with its capture goes before bridge_,
// which the capture's callback posts to. Keep that order when adding members.
Meetings::~Meetings() = default;

// False means the command is of another kind. How the action itself went is not passed back.
bool Meetings::run_command(const Command& command) {
  if (const auto* c = command.get<Command::RunMeetingAction>()) {
    meeting_action(c->action);
    return true;
  }
  return false;
}

void Meetings::take_listing(std::vector<Saved> saved) {
  saved_ = std::move(saved);
}

bool Meetings::page_shown() const {
  return neighbours_.meetings_workspace_active() && meeting_ && meeting_page_;
}

void Meetings::open_requested_page() {
  // The flag is cleared before the action runs, so a request made during the action stays for the
  // next call.
  if (std::exchange(meeting_open_requested_, false))
    meeting_action({MeetingAction::Code::Open});
}

// The request stays pending until a widget has really been given the focus. sync_page() calls this
// after each update, so a field that does not exist yet is tried again with a later one.
void Meetings::focus_requested_field() {
  if (!meeting_ || !meeting_page_ || !meeting_focus_requested_)
    return;
  if (meeting_->phase == Phase::Ready) {
    // The page builds its field with the frame after the one that opened it.
    if (meeting_->name_field) {
      meeting_focus_requested_ = false;
      meeting_->name_field->setFocus(Qt::OtherFocusReason);
    }
  } else if (meeting_->phase == Phase::Saved && !meeting_->editing) {
    // A saved meeting waits until its notes are edited.
  } else if (meeting_->notes_editor) {
    meeting_focus_requested_ = false;
    meeting_->notes_editor->setFocus(Qt::OtherFocusReason);
  }
}

void Meetings::build_page(QWidget* region) {
  // The region owns the page as its Qt parent, and page_ is a QPointer, so it turns null when the
  // region is destroyed; sync_page() checks for that.
  page_ = new Page(*page_link_, region);
  if (!region->layout()) {
    auto* column = new QVBoxLayout(region);
    column->setContentsMargins(0, 0, 0, 0);
  }
  region->layout()->addWidget(page_);
}

void Meetings::sync_page(const theme::Palette& palette) {
  if (!page_ || !meeting_)
    return;
  const auto& prefs = shell_.preferences();
  const std::int64_t now = shell_.now_ms();
  PageView view{&*meeting_, saved_, palette, neighbours_.surfaces(palette), prefs.font_size, now};
  DockView dock{&*meeting_,   prefs.meeting_microphone, neighbours_.plan_candidates(),
                palette,      prefs.font_size,          now,
                view.surfaces};
  // The page must be synced first, since this can create or remove the name field and the notes
  // editor. The pointers are copied afterwards, and only then can the focus request find its
  // target.
  page_->sync(view, dock);
  meeting_->name_field = page_->name_field();
  meeting_->notes_editor = page_->notes_editor();
  if (meeting_->notes.editor)
    meeting_->notes.editor->view = meeting_->notes_editor;
  focus_requested_field();
}

// Enter and Escape hand the focus back to the active view. Losing the focus goes straight to
// finish_meeting_rename() instead, because the focus has already moved elsewhere and must not be
// pulled back.
void Meetings::meeting_rename_ended(bool commit) {
  finish_meeting_rename(commit);
  shell_.focus_active();
}

// The source gives up its field, so its destructor leaves the widget alone and just one
// MeetingRename disposes of it. finish_meeting_rename() relies on this when it moves the rename
// out and resets the original.
MeetingRename::MeetingRename(MeetingRename&& other) noexcept
    : folder(std::move(other.folder)),
      in_sidebar(other.in_sidebar),
      focus_pending(other.focus_pending),
      field(std::exchange(other.field, nullptr)) {}

MeetingRename::~MeetingRename() {
  // After the current event: the field's own key or focus handler may be what ends it.
  if (field) {
    // Deletion waits for the event loop, so the field is hidden now to disappear at once.
    field->hide();
    field->deleteLater();
  }
}

void Meetings::leave_hidden_meetings() {
  if (shell_.preferences().meetings && meeting_notes_supported())
    return;
  if (!neighbours_.meetings_workspace_active())
    return;
  // With no listed workspace to go to, the Meetings workspace stays active.
  if (const auto first = neighbours_.first_listed_workspace()) {
    neighbours_.switch_workspace(*first);
    shell_.persist_workspace();
  }
}

void Meetings::start_meeting_rename(std::size_t index, bool in_sidebar) {
  if (index >= saved_.size() || meeting_recording_into(saved_[index].path))
    return;
  auto* field = new workspaces::TextLine(shell_.window(), true);
  field->hide();
  field->setObjectName(QStringLiteral("meeting-rename-field"));
  field->setAccessibleName(QStringLiteral("Name"));
  field->field().set_value(saved_[index].name);
  field->set_look(shell_.palette(), workspaces::text_size(shell_.preferences().font_size, 1));
  // Each ending checks that this field is still the one renaming.
  const auto still = [this, alive = std::weak_ptr<bool>(alive_), self = QPointer<QWidget>(field)] {
    // alive is tested first, because the later tests read members through this. The last one turns
    // away a field whose rename has ended or been replaced by another.
    return !alive.expired() && self && meeting_rename_ && meeting_rename_->field == self;
  };
  field->on_submit = [this, still] {
    if (still())
      meeting_rename_ended(true);
  };
  field->on_cancel = [this, still] {
    if (still())
      meeting_rename_ended(false);
  };
  // Clicking elsewhere keeps the typed name, just as Enter does.
  field->on_focus_lost = [this, still] {
    if (still())
      finish_meeting_rename(true);
  };
  // A rename in progress is dropped, not committed.
  meeting_rename_.reset();
  meeting_rename_.emplace();
  meeting_rename_->folder = saved_[index].path;
  meeting_rename_->in_sidebar = in_sidebar;
  meeting_rename_->field = field;
  shell_.notify();
}

void Meetings::finish_meeting_rename(bool commit) {
  if (!meeting_rename_)
    return;
  // The rename leaves the member before anything else happens. The field lives until ended goes
  // out of scope, so its text can still be read below, and the focus loss caused by hiding it then
  // finds no rename to end a second time.
  const MeetingRename ended = std::move(*meeting_rename_);
  meeting_rename_.reset();
  // The meeting is found by its folder: the list may have been re-sorted meanwhile.
  const auto listed = std::ranges::find_if(
      saved_, [&](const Saved& saved) { return same_path(saved.path, ended.folder); });
  const auto* field = qobject_cast<const text_field::FieldWidget*>(ended.field.data());
  // A cancelled rename, a folder that has left the list and a field already destroyed all end here
  // with the folder untouched. The redraw removes the field from view.
  if (listed == saved_.end() || !commit || !field) {
    shell_.notify();
    return;
  }
  const std::string text(utf8::trim(field->field().text()));
  if (text == listed->name) {
    shell_.notify();
    return;
  }
  const fs::path from = listed->path;
  const bool open_here = meeting_ && meeting_->folder && same_path(*meeting_->folder, from);
  // Edits still in the editor are written while the old path exists. After the rename, the open
  // document would point into a folder that is gone.
  if (open_here)
    notes_to_disk();
  const auto renamed = qm::rename(from, text);
  if (!renamed) {
    shell_.set_notice(renamed.error().text());
    shell_.notify();
    return;
  }
  // Marks and links are keyed by the folder's path, so they must follow it or the meeting would
  // lose its expanded or closed state and its links.
  move_meeting_sidebar_state(from, *renamed);
  neighbours_.move_meeting_links(from, *renamed);
  if (open_here) {
    // The open meeting still holds three things built from the old path: folder, notes_path and
    // the document. They are replaced together, then the documents are loaded from the new place.
    meeting_->folder = *renamed;
    meeting_->notes_path = *renamed / "notes.md";
    meeting_->notes = workbench::Document::notes(*meeting_->notes_path);
    neighbours_.load_documents();
  }
  refresh_meetings();
  shell_.persist_workspace();
  shell_.notify();
}

void Meetings::confirm_meeting_delete(std::size_t index) {
  if (index >= saved_.size() || meeting_recording_into(saved_[index].path))
    return;
  // The answer acts on the folder asked about, wherever the list has moved it meanwhile.
  const fs::path folder = saved_[index].path;
  ButtonRequest request;
  request.tone = ButtonRequest::Tone::Warning;
  request.title = QStringLiteral("Quorvel");
  request.text = QStringLiteral("Delete %1?").arg(qtext(saved_[index].name));
  request.details = QStringLiteral("Its notes, transcript and screenshots move to the Trash.");
  request.object_name = QStringLiteral("meeting-delete-prompt");
  request.buttons = {{QStringLiteral("Delete"), QStringLiteral("meeting-delete-prompt-delete"),
                      ButtonRequest::Role::Destructive},
                     {QStringLiteral("Cancel"), QStringLiteral("meeting-delete-prompt-cancel"),
                      ButtonRequest::Role::Reject}};
  request.default_button = 1;
  shell_.dialogs().buttons->ask(
      shell_.window(), request,
      [this, alive = std::weak_ptr<bool>(alive_), folder](const QString& button) {
        // The answer arrives as the button's label, so this text must stay equal to the one given
        // in request.buttons.
        if (!alive.expired() && button == QStringLiteral("Delete"))
          delete_meeting(folder);
      });
}

void Meetings::delete_meeting(const fs::path& folder) {
  // Checked again after the prompt, since a recording may have begun while the question was open.
  if (meeting_recording_into(folder))
    return;
  // The job's lambda holds just a copy of the path and touches no member, because it runs off the
  // main thread. The result comes back through bridge_ to deleted().
  background::run_job(
      bridge_.get(), [folder] { return qm::trash(folder); },
      [this, folder](Result<> trashed) { deleted(folder, trashed); });
}

void Meetings::deleted(const fs::path& folder, const Result<>& trashed) {
  if (!trashed) {
    shell_.set_notice(trashed.error().text());
    shell_.notify();
    return;
  }
  // The open meeting may have changed while the job ran. It is replaced only if it is still the
  // one from this folder; otherwise the list alone is refreshed.
  if (meeting_ && !meeting_->live() && meeting_->folder && same_path(*meeting_->folder, folder)) {
    // The user stays on the view they were looking at: the meeting page becomes a fresh
    // meeting, a board or another workspace stays where it is.
    const bool page = page_shown() && !neighbours_.workspace_page_open();
    if (page) {
      new_meeting();
    } else {
      notes_to_disk();
      reset_to_draft();
      meeting_page_ = false;
      neighbours_.load_documents();
    }
  }
  refresh_meetings();
  shell_.notify();
}

bool Meetings::section_shown() const {
  return shell_.preferences().meetings && meeting_notes_supported();
}

const std::set<fs::path>& Meetings::expanded_meetings() const {
  return shell_.preferences().expanded_meetings;
}

const std::set<fs::path>& Meetings::closed_meetings() const {
  return shell_.preferences().closed_meetings;
}

bool Meetings::take_rename_focus() {
  return meeting_rename_ && std::exchange(meeting_rename_->focus_pending, false);
}

std::int64_t Meetings::now_ms() const {
  return shell_.now_ms();
}

bool Meetings::meeting_notes_supported() const {
  return qm::supported();
}

// Replaces the whole list, so an index taken before this call may name another meeting or none
// afterwards. Without a chosen folder the list becomes empty.
void Meetings::refresh_meetings() {
  const auto& folder = shell_.preferences().meetings_folder;
  saved_ = folder ? qm::list(*folder) : std::vector<Saved>{};
  neighbours_.sync_chat_titles();
}

bool Meetings::meeting_recording_into(const fs::path& folder) const {
  return meeting_ && meeting_->live() && meeting_->folder && same_path(*meeting_->folder, folder);
}

// Returns positions in saved_, not in the sidebar: of four meetings with the second archived and
// the third closed, the result is {0, 3}. The indexes hold until saved_ is next replaced.
std::vector<std::size_t> Meetings::sidebar_meetings() const {
  const auto& closed = shell_.preferences().closed_meetings;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < saved_.size(); ++i) {
    const auto& saved = saved_[i];
    if (!saved.archived && !closed.contains(saved.path) && !meeting_recording_into(saved.path))
      out.push_back(i);
  }
  return out;
}

bool Meetings::open_meeting() {
  const auto data = neighbours_.data_folder();
  if (!data) {
    shell_.set_notice("Meeting notes: " + data.error().text());
    return false;
  }
  const fs::path draft_folder = *data / "meetings";
  const fs::path draft = draft_folder / "notes.md";
  const auto prepare = [&]() -> Result<> {
    if (auto made = create_private_folder(draft_folder); !made)
      return made;
    // The draft lives in the data folder, so it is the owner's only; an existing one is kept.
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
      return fail(Error::from_errno(errno));
    ::close(fd);
    return {};
  };
  if (auto prepared = prepare(); !prepared) {
    shell_.set_notice(
        fmt::format("Couldn't create {}: {}", draft.string(), prepared.error().text()));
    return false;
  }
  const auto& prefs = shell_.preferences();
  // Built as a local and moved into meeting_ at the very end, so a failure above leaves the
  // meeting that was open as it was. The provider is that of the active chat, else the connected
  // one, else the first of the connected set, else the field's default.
  Meeting meeting;
  meeting.draft_folder = draft_folder;
  meeting.notes = workbench::Document::notes(draft);
  if (auto provider = neighbours_.active_chat_provider())
    meeting.provider = *provider;
  else if (prefs.connected_provider)
    meeting.provider = *prefs.connected_provider;
  else if (!prefs.connected_providers.empty())
    meeting.provider = *prefs.connected_providers.begin();
  if (prefs.meeting_screenshots)
    meeting.screen = ScreenChoice{"your main display", qm::ScreenSource::main()};
  // The draft name follows every edit, so a name typed before the meeting starts survives a
  // restart, and the start reads it from the settings.
  meeting.name = std::make_shared<text_field::TextField>(text_field::Modes{});
  // The stored name is set before the subscription below exists, so loading it does not count as
  // an edit and write the settings again.
  meeting.name->set_value(prefs.meeting_draft_name);
  meeting.name->set_placeholder("Meeting name (optional)");
  // The callback keeps a plain pointer to the field. The field is on the heap, so the pointer
  // stays valid when the Meeting around it is moved into meeting_.
  meeting.name_subscription =
      meeting.name->subscribe([this, field = meeting.name.get()](const text_field::FieldEvent& e) {
        if (e.kind != text_field::FieldEvent::Kind::Changed)
          return;
        shell_.edit_preferences().meeting_draft_name = field->text();
        shell_.save_preferences();
      });
  meeting_ = std::move(meeting);
  return true;
}

void Meeting::show_notes(Phase shown, std::optional<std::filesystem::path> meeting_folder) {
  phase = shown;
  editing = false;
  transcript = {};
  screenshots.clear();
  error.reset();
  status.reset();
  started_ms.reset();
  length.reset();
  plan_menu = false;
  // The path is worked out here because folder takes over meeting_folder further down. A null
  // notes_path makes the last line fall back to the draft's notes.md.
  if (meeting_folder)
    notes_path = *meeting_folder / "notes.md";
  else
    notes_path.reset();
  folder = std::move(meeting_folder);
  notes = workbench::Document::notes(notes_path ? *notes_path : draft_folder / "notes.md");
}

// Needs an open meeting; callers check meeting_ first.
void Meetings::reset_to_draft() {
  meeting_->show_notes(Phase::Ready, std::nullopt);
  if (meeting_->name)
    meeting_->name->set_value(shell_.preferences().meeting_draft_name);
}

void Meetings::start_meeting() {
  const auto& prefs = shell_.preferences();
  if (!prefs.meetings_folder || !meeting_ || meeting_->live())
    return;
  // A saved meeting's notes document is its own notes.md: the new meeting starts from the draft,
  // so the save after it never copies or empties another meeting's notes.
  if (meeting_->phase == Phase::Saved)
    reset_to_draft();
  Meeting& m = *meeting_;
  m.error.reset();
  m.picker.reset();
  // Used for failures before the capture runs. The phase has not been changed by then, so the user
  // can correct the cause and start again from the same page.
  const auto fail_with = [&](std::string text) {
    m.error = std::move(text);
    m.error_kind = kGeneralError;
    shell_.notify();
  };
  std::optional<qm::ScreenSource> screen;
  if (m.screen)
    screen = m.screen->source;
  const auto helper = neighbours_.capture_helper();
  if (!helper) {
#ifdef __APPLE__
    return fail_with(
        "This build has no quorvel-meeting helper. Build the app with scripts/bundle-macos.sh.");
#else
    return fail_with("This build has no quorvel-meeting helper.");
#endif
  }
  // The name comes from the settings, which follow the field. One made of spaces trims to nothing,
  // and the folder is then reserved from the local time instead.
  const std::string name(utf8::trim(prefs.meeting_draft_name));
  auto folder = name.empty() ? qm::reserve(*prefs.meetings_folder, local_now(shell_))
                             : qm::reserve_named(*prefs.meetings_folder, name);
  if (!folder)
    return fail_with(folder.error().text());
  std::optional<std::string> input;
  if (prefs.meeting_microphone)
    input = prefs.meeting_microphone->uid;
  // The wake-up comes from the capture's reader thread, so it does no work itself: it hands
  // drain() to the main thread through the bridge. The QPointer lets it notice that the bridge is
  // gone.
  QPointer<QObject> bridge(bridge_.get());
  auto capture =
      qm::Capture::start(*helper, *folder / "screenshots", screen, input,
                         [this, bridge] { background::deliver(bridge, [this] { drain(); }); });
  if (!capture) {
    std::error_code ignored;
    // fs::remove deletes a directory only when it is empty, so nothing the helper may already have
    // written is lost. Its own error is ignored in favour of the capture's.
    fs::remove(*folder, ignored);
    return fail_with(capture.error().text());
  }
  m.capture.reset();
  m.capture.emplace(std::move(*capture));
  m.corrections.emplace(*prefs.meetings_folder / "corrections.txt");
  // From here the capture is running and the previous meeting's state has to go. A leftover length
  // would freeze elapsed(), a leftover stopped_reported would make end_of_capture() discard a real
  // exit message, and a leftover timed_out would make it skip sorting out the error.
  m.phase = Phase::Starting;
  meeting_focus_requested_ = true;
  m.transcript = {};
  m.status.reset();
  m.started_ms.reset();
  m.length.reset();
  m.folder = std::move(*folder);
  m.plan_menu = false;
  m.muted = false;
  m.last_screenshot_ms.reset();
  m.stopped_reported = false;
  m.timed_out = false;
  m.microphone.reset();
  m.screenshots.clear();
  shell_.notify();
}

// Used by both drain() and the quit loop, so that late segments get the same corrections as
// earlier ones. Without a corrections file the text passes unchanged.
qm::Segment Meetings::corrected(qm::Segment segment) {
  if (meeting_->corrections)
    segment.text = meeting_->corrections->current().apply(segment.text);
  return segment;
}

void Meetings::drain() {
  bool any = false;
  // The condition is tested again on each turn because handling an event can drop the capture.
  // Events are taken until the queue is empty, and one redraw covers the whole batch.
  while (meeting_ && meeting_->capture) {
    auto event = meeting_->capture->events().try_receive();
    if (!event)
      break;
    any = true;
    if (std::holds_alternative<qm::Event::Ended>(event->value)) {
      end_of_capture();
      // end_of_capture() has destroyed the channel being read and has already asked for a redraw.
      return;
    }
    apply(std::get<qm::Line>(std::move(event->value)));
  }
  if (any)
    shell_.notify();
}

void Meetings::apply(qm::Line line) {
  Meeting& m = *meeting_;
  const auto set_error = [&](std::string message, std::uint8_t kind) {
    m.error = std::move(message);
    m.error_kind = kind;
  };
  std::visit(
      Overloaded{
          [&](qm::Segment& segment) { m.transcript.add(corrected(std::move(segment))); },
          [&](qm::Line::Started&) {
            m.status.reset();
            m.started_at = local_now(shell_);
            // From now on the meeting counts as recorded: end_of_capture() and save_meeting() keep
            // its folder and write notes instead of dropping it.
            m.started_ms = shell_.now_ms();
            // Stopped while it was getting ready: it stays finishing, under the minute's limit.
            if (m.phase == Phase::Finishing)
              return;
            m.phase = Phase::Recording;
            m.timer_task = shell_.timers().after(1s, [this] { tick(); });
          },
          [&](qm::Line::Downloading& l) { m.status = std::move(l.message); },
          [&](qm::Line::Error& l) { set_error(std::move(l.message), kGeneralError); },
          [&](qm::Line::Microphone& l) {
            // The name is stored even when a message comes with it; the message decides whether
            // the microphone error is set or cleared.
            m.microphone = std::move(l.name);
            if (l.message)
              set_error(std::move(*l.message), kMicrophoneError);
            else
              m.resolve(kMicrophoneError);
          },
          [&](qm::Line::ComputerAudio& l) {
            if (l.message)
              set_error(std::move(*l.message), kComputerAudioError);
            else
              m.resolve(kComputerAudioError);
          },
          [&](qm::Screenshot& shot) {
            if (m.error_kind == kScreenError)
              m.error.reset();
            m.last_screenshot_ms = shell_.now_ms();
            // The dock's screenshot mark ends with this redraw.
            m.screenshot_mark = shell_.timers().after(1500ms, [this] { shell_.notify(); });
            m.screenshots.push_back(std::move(shot));
          },
          [&](qm::Line::ScreenshotError& l) { set_error(std::move(l.message), kScreenError); },
          [&](qm::Line::ScreenOff& l) {
            // The choice itself is dropped, so the next start from this meeting passes no screen
            // unless one is picked again.
            m.screen.reset();
            set_error(std::move(l.message), kScreenError);
          },
          [&](qm::Line::Stopped&) { m.stopped_reported = true; },
      },
      line.value);
}

void Meetings::tick() {
  if (!meeting_ || meeting_->phase != Phase::Recording)
    return;
  // The timer fires once, so each tick arms the next. The chain ends by itself at the first tick
  // outside Recording.
  meeting_->timer_task = shell_.timers().after(1s, [this] { tick(); });
  shell_.notify();
}

void Meetings::end_of_capture() {
  Meeting& m = *meeting_;
  std::optional<std::string> exit;
  if (m.capture) {
    exit = m.capture->finish();
    m.capture.reset();
  }
  // The helper reported that it had stopped, so whatever its exit says is no longer news.
  if (m.stopped_reported)
    exit.reset();
  // After a timeout the message from finishing_limit() stays. Otherwise, a meeting that never
  // started shows an earlier error before the exit text; one that started and ended without exit
  // text loses its error, so a past microphone warning does not remain; one that started and ended
  // with exit text shows the earlier error if there is one, else that text.
  if (!m.timed_out) {
    if (!m.started_ms) {
      if (!m.error)
        m.error = std::move(exit);
    } else if (!exit) {
      m.error.reset();
    } else if (!m.error) {
      m.error = std::move(exit);
    }
  }
  m.timer_task.reset();
  m.status.reset();
  m.transcript.settle();
  if (!m.started_ms) {
    m.phase = Phase::Ready;
    if (auto folder = std::exchange(m.folder, std::nullopt)) {
      std::error_code ignored;
      // The subfolder goes first, since the meeting's folder can be removed only once it is empty.
      // If either holds files, it stays.
      fs::remove(*folder / "screenshots", ignored);
      fs::remove(*folder, ignored);
    }
  } else {
    // A length stored by Stop is kept, so the wait for the transcript is not counted: stopped at
    // 90 s and finished 20 s later, the meeting is 90 s long. A capture that ended by itself is
    // measured now.
    if (!m.length)
      m.length = m.elapsed(shell_.now_ms());
    save_meeting();
  }
  shell_.notify();
}

void Meetings::stop_meeting() {
  if (!meeting_ || !meeting_->capture)
    return;
  Meeting& m = *meeting_;
  m.length = m.elapsed(shell_.now_ms());
  m.phase = Phase::Finishing;
  m.timer_task.reset();
  // Closing its input asks the helper to finish. The capture is kept, because the last words still
  // arrive through drain(). The timer slot that held the tick now holds the limit.
  m.capture->close_stdin();
  m.timer_task = shell_.timers().after(60s, [this] { finishing_limit(); });
  shell_.notify();
}

void Meetings::finishing_limit() {
  // What already arrived counts, the end of the output included.
  drain();
  // If drain() met the end event, the meeting is already finished and the limit has nothing left
  // to do.
  if (!meeting_ || !meeting_->capture)
    return;
  Meeting& m = *meeting_;
  m.capture.reset();
  // Must be set before end_of_capture(). With the capture gone there is no exit text, so a started
  // meeting would otherwise have the message below cleared.
  m.timed_out = true;
  m.error =
      "The transcript took over a minute to finish, so Quorvel stopped it and saved what it had. "
      "Its last words may be missing.";
  m.error_kind = kGeneralError;
  // The dropped capture's channel is closed with it, so its end is taken from here.
  end_of_capture();
}

std::string Meetings::notes_text() const {
  const workbench::Document& notes = meeting_->notes;
  // The editor may hold edits that are not on disk yet, so its text wins over the file.
  if (notes.editor && notes.editor->field)
    return notes.editor->field->text();
  std::ifstream in(notes.path, std::ios::binary);
  std::ostringstream text;
  // An unreadable file and an empty one both give an empty string; streaming zero characters also
  // sets the stream's fail bit.
  if (!in || !(text << in.rdbuf()))
    return {};
  return std::move(text).str();
}

// Needs an open meeting with a folder, since both are dereferenced. When quitting in mid-recording
// no length has been stored yet, and the time elapsed so far is used.
std::string Meetings::rendered_notes() const {
  const Meeting& m = *meeting_;
  const std::uint64_t length = m.length ? *m.length : m.elapsed(shell_.now_ms());
  return qm::markdown(m.started_at, length, notes_text(), m.transcript, m.screenshots, *m.folder);
}

void Meetings::notes_to_disk() {
  neighbours_.save_notes_document();
}

void Meetings::save_meeting() {
  notes_to_disk();
  if (!meeting_ || !meeting_->folder || !meeting_->started_ms)
    return;
  Meeting& m = *meeting_;
  auto written = qm::save(*m.folder, rendered_notes());
  if (!written) {
    // The transcript, screenshots and folder stay in memory in this phase, so calling
    // save_meeting() again repeats the attempt with nothing lost.
    m.phase = Phase::SaveFailed;
    m.error = written.error().text();
    m.error_kind = kGeneralError;
    shell_.notify();
    return;
  }
  m.phase = Phase::Saved;
  m.editing = false;
  m.notes_path = *written;
  // Only the draft is emptied for the next meeting, never a saved meeting's notes.
  if (!same_path(m.notes.path, *written) && same_path(m.notes.path, m.draft_folder / "notes.md"))
    (void)::truncate(m.notes.path.c_str(), 0);
  // Comes after the draft check above, which needs the old path. From here edits go to the saved
  // notes.md.
  m.notes = workbench::Document::notes(*written);
  auto& prefs = shell_.edit_preferences();
  // The name has been used for this meeting's folder; left in the settings, it would be offered
  // for the next meeting too.
  prefs.meeting_draft_name.clear();
  prefs.expanded_meetings.insert(*m.folder);
  shell_.save_preferences();
  neighbours_.load_documents();
  refresh_meetings();
  shell_.notify();
}

void Meetings::save_meeting_on_quit() {
  if (!meeting_ || !meeting_->started_ms)
    return;
  Meeting& m = *meeting_;
  if (m.phase == Phase::Recording || m.phase == Phase::Finishing) {
    if (m.capture) {
      // The loop below reads the queue itself on the main thread, so wake-ups that post drain()
      // are switched off first. Closing the input then asks the helper for its last output.
      m.capture->events().stop_waking();
      m.capture->close_stdin();
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
        auto event = m.capture->events().try_receive();
        if (!event) {
          // An empty queue means either that no more will come, or that the helper is still
          // working. In the second case the wait is 20 ms, or less near the end: with 5 ms left,
          // it sleeps 5 ms and the 3 s limit holds.
          if (m.capture->events().closed())
            break;
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
              20ms, deadline - std::chrono::steady_clock::now()));
          continue;
        }
        if (std::holds_alternative<qm::Event::Ended>(event->value))
          break;
        // Just the lines that add to the notes, and the one saying the helper has stopped, matter
        // now. Status and error lines are read and dropped, as no page will show them.
        auto& line = std::get<qm::Line>(event->value).value;
        if (auto* segment = std::get_if<qm::Segment>(&line))
          m.transcript.add(corrected(std::move(*segment)));
        else if (auto* shot = std::get_if<qm::Screenshot>(&line))
          m.screenshots.push_back(std::move(*shot));
        else if (std::holds_alternative<qm::Line::Stopped>(line))
          done = true;
      }
    }
    m.capture.reset();
    // Settled after the last segment is in and before the notes are rendered, the same order as in
    // end_of_capture().
    m.transcript.settle();
    save_meeting();
  } else if (m.phase == Phase::SaveFailed) {
    // The transcript kept for "Save again" would go with the window.
    save_meeting();
  } else {
    return;
  }
  // Reached after either save attempt above. Any phase other than SaveFailed means the notes are
  // in the meeting's folder and no spare copy is needed.
  if (!meeting_ || meeting_->phase != Phase::SaveFailed || !meeting_->folder)
    return;
  // The meeting folder refused the notes a second time: they go into the draft folder, which is
  // owner-only like the rest of the data folder.
  const std::string text = rendered_notes();
  const fs::path kept =
      m.draft_folder / fmt::format("notes-unsaved-{}.md", utc_stamp(shell_.now()));
  if (!create_private_folder(m.draft_folder))
    return;
  // O_EXCL makes the call fail if that name already exists, so an earlier rescued copy is not
  // overwritten. The mode gives access to the owner alone.
  const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0 && errno != EINTR)
      break;
    // write() may accept only part of the text: of 10000 bytes it might take 4096, and the next
    // turn then offers the remaining 5904.
    rest.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
}

}  // namespace quorvel::app::meeting
