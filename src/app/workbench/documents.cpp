/*
 * Opens, loads, edits, saves, watches and closes the inspector's documents, and does the loading
 * and saving for the notes too. A document starts as a path and an id; load_documents reads it in
 * a background job and arrive turns the result into an editor or a read-only view. From then on an
 * edit goes through document_edited to a delayed save_document, while check_documents compares the
 * file with the text last known to be on disk. Jobs work on copies and come back with an id that
 * is looked up again, since the document may have closed or moved meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "app/shell.h"
#include "app/timers.h"
#include "app/workbench/neighbours.h"
#include "app/workbench/view.h"
#include "app/workbench/workbench.h"
#include "preferences/preferences.h"
#include "project/git.h"
#include "ui/background/job.h"
#include "ui/desktop/opener.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::app {

namespace {

namespace fs = std::filesystem;
using workbench::Document;

constexpr std::size_t kMostDocuments = 5;
constexpr std::chrono::milliseconds kAutosave{800};
constexpr std::chrono::milliseconds kRehighlight{150};
constexpr std::chrono::milliseconds kDiskCheck{1500};

bool same_path(const fs::path& a, const fs::path& b) {
  return workbench::normal_folder(a) == workbench::normal_folder(b);
}

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(Error::from_errno(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return fail(Error::from_errno(errno));
  return text;
}

std::optional<fs::file_time_type> time_of(const fs::path& path) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(path, error);
  return error ? std::nullopt : std::optional(time);
}

bool is_html(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".htm" || extension == ".html";
}

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string file_url(const fs::path& path) {
  // After the prefix, "/a b.txt" becomes "/a%20b.txt" and a two-byte "é" becomes "%C3%A9". The
  // loop variable is unsigned so that such a byte formats as C3 and not as a negative number.
  std::string url = "file://";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
      url += static_cast<char>(c);
    else
      url += fmt::format("%{:02X}", c);
  }
  return url;
}

// Writes `text` into a new file of the data folder's "recovered" folder; gives its path.
Result<fs::path> keep_copy(const fs::path& file, const std::string& text) {
  const Result<fs::path> data = preferences::Preferences::folder();
  if (!data)
    return fail(data.error());
  const fs::path folder = *data / "recovered";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return fail(Error::from_code(error));
  fs::permissions(folder, fs::perms::owner_all, error);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = attempt == 0 ? std::string() : fmt::format("-{}", attempt);
    // The stamp counts whole seconds, so two copies of one file can ask for the same name:
    // "notes.md" gets STAMP-notes.md first, then STAMP-1-notes.md, and so on up to 99.
    const fs::path target = folder / (std::string(stamp) + suffix + "-" + file.filename().string());
    // O_EXCL makes the call fail when the name exists, so an earlier copy is not overwritten. Mode
    // 0600 gives access to the owner alone.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return fail(Error::from_errno(errno));
    }
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        // close may change errno, so the code of the failed write is saved first.
        const int code = errno;
        ::close(fd);
        return fail(Error::from_errno(code));
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return target;
  }
  return fail(Error::from_errno(EEXIST));
}

// An editor made by the loader; one set from outside may have no field yet.
bool editing(const Document* open) {
  return open && open->editor && open->editor->field;
}

}  // namespace

// Finds a document of the inspector or the notes, and gives null for one that has closed. The
// pointer goes into the list itself, so it must not be kept while documents open or close; keep
// the id instead.
Document* workbench::Workbench::document(std::uint64_t id) {
  for (Document& open : inspector_.documents)
    if (open.id == id)
      return &open;
  if (Document* notes = neighbours_.notes_document(); notes && notes->id == id)
    return notes;
  return nullptr;
}

std::vector<Document*> workbench::Workbench::every_document() {
  std::vector<Document*> all;
  for (Document& open : inspector_.documents)
    all.push_back(&open);
  if (Document* notes = neighbours_.notes_document())
    all.push_back(notes);
  return all;
}

void workbench::Workbench::open_document(const fs::path& path,
                                         std::optional<project::Change> change) {
  auto found = std::find_if(
      inspector_.documents.begin(), inspector_.documents.end(), [&](const Document& d) {
        // A file and its diff count as two documents, so both can be open at once.
        return same_path(d.path, path) && d.change.has_value() == change.has_value();
      });
  if (found != inspector_.documents.end()) {
    if (change) {
      // Dropping the content, view and load makes load_documents read the new change. With the
      // load number gone, a result still under way for the old change no longer matches in arrive
      // and is discarded.
      found->change = std::move(change);
      found->content.reset();
      found->view.reset();
      found->load.reset();
    }
    const auto index = static_cast<std::size_t>(found - inspector_.documents.begin());
    show_document(index);
    load_documents();
    return;
  }
  if (inspector_.documents.size() >= kMostDocuments)
    close_document(0);
  Document opened;
  opened.id = ++inspector_.next_document;
  opened.path = path;
  opened.change = std::move(change);
  inspector_.documents.push_back(std::move(opened));
  show_document(inspector_.documents.size() - 1);
  load_documents();
  watch_documents();
}

void workbench::Workbench::open_path(const fs::path& path) {
  if (is_html(path)) {
    desktop::opener_for(shell_.window()).open_url(file_url(fs::absolute(path)));
    return;
  }
  open_document(path, std::nullopt);
}

void workbench::Workbench::reveal_file(const fs::path& path) {
  const fs::path file = fs::absolute(path);
  desktop::opener_for(shell_.window()).reveal(file_url(file), file_url(file.parent_path()));
}

void workbench::Workbench::load_documents() {
  const std::optional<fs::path> root = neighbours_.project_folder();
  const theme::Code code = shell_.palette().code;
  for (Document* each : every_document()) {
    Document& open = *each;
    // An editor, a view or a load number means the document is done or under way. The number stays
    // after arrival, so a document that could not be read is not tried again at each call.
    if (open.editor || open.view || open.load)
      continue;
    const std::uint64_t load = ++loads_;
    open.load = load;
    background::run_job(
        alive_.get(),
        [path = open.path, content = open.content, change = open.change, root, code] {
          Loaded loaded;
          // Content without a view is what restyle_documents leaves behind: the text is styled
          // again without reading the file.
          if (content) {
            loaded.text = content->text;
            loaded.error = content->error;
          } else {
            if (!change) {
              // A plain file is tried as editable text first, and the early return skips the view
              // because make_editor takes over. When that fails, the preview below makes a
              // read-only document.
              if (Result<project::Editable> text = project::editable(path)) {
                loaded.editable = std::move(*text);
                return loaded;
              }
            }
            const Result<std::string> read =
                change && root ? project::file_diff(*root, *change) : project::preview(path);
            loaded.error = !read;
            loaded.text = read ? *read : read.error().message();
          }
          if (!loaded.error)
            loaded.view = prepare(path, loaded.text, change.has_value(), code);
          return loaded;
        },
        [this, id = open.id, load](Loaded loaded) { arrive(id, load, std::move(loaded)); });
  }
}

void workbench::Workbench::arrive(std::uint64_t id, std::uint64_t load, Loaded loaded) {
  Document* open = document(id);
  // If load 4 is running when the change is replaced and load 5 starts, the document says 5 when 4
  // arrives, and the old text is discarded.
  if (!open || open->load != load)
    return;
  if (const Document* shown = inspector_.shown_document(); shown && shown->id == id)
    inspector_.focus_document = true;
  if (loaded.editable) {
    make_editor(*open, std::move(loaded.editable->text), loaded.editable->modified);
    highlight_document(id, std::chrono::milliseconds(0));
  } else {
    open->content = Content{std::move(loaded.text), loaded.error};
    open->view = std::move(loaded.view);
  }
  shell_.notify();
}

void workbench::Workbench::make_editor(Document& open, std::string text,
                                       std::optional<fs::file_time_type> modified) {
  const bool notes = open.id == workbench::kNotesDocument;
  Editor editor;
  editor.field = std::make_shared<text_field::TextField>(
      text_field::Modes{.multiline = true, .editor = true, .prose = notes, .spell_check = notes});
  if (notes)
    neighbours_.check_spelling(*editor.field);
  // The value and the cursor are set before the subscription below, so filling the field is not
  // taken for an edit.
  editor.field->set_value(text);
  editor.field->move_cursor(0, false);
  editor.field->set_placeholder(notes ? "Capture ideas, decisions, and next steps\u2026"
                                      : "This file is empty.");
  editor.subscription =
      editor.field->subscribe([this, id = open.id](const text_field::FieldEvent& event) {
        if (event.kind == text_field::FieldEvent::Kind::Changed)
          document_edited(id);
        else if (event.kind == text_field::FieldEvent::Kind::Submit)
          save_document(id);
      });
  // The text last known to be on disk: whether the document is dirty, in conflict or changed
  // outside is measured against it.
  editor.saved = std::move(text);
  editor.modified = modified;
  open.editor = std::move(editor);
}

void workbench::Workbench::document_edited(std::uint64_t id) {
  Document* open = document(id);
  if (!editing(open))
    return;
  Editor& editor = *open->editor;
  editor.error.reset();
  const bool was_dirty = editor.dirty;
  // Compares the texts, so typing a letter and deleting it again leaves the document clean and
  // cancels the waiting save.
  editor.dirty = editor.field->text() != editor.saved;
  // Each edit replaces the waiting timer, so the save comes 800 ms after the last edit and not
  // after the first.
  if (editor.dirty)
    editor.save = shell_.timers().after(kAutosave, [this, id] { save_document(id); });
  else
    editor.save.reset();
  if (editor.dirty != was_dirty)
    shell_.notify();
  highlight_document(id, kRehighlight);
}

// Writes when the field differs from the saved text, no conflict stands and the file, if it
// exists, still holds the saved text. In the other cases the edits stay in the field. A file that
// is missing skips the comparison and is created by the write.
void workbench::Workbench::save_document(std::uint64_t id) {
  Document* open = document(id);
  if (!editing(open))
    return;
  Editor& editor = *open->editor;
  editor.save.reset();
  const std::string text = editor.field->text();
  if (text == editor.saved) {
    editor.dirty = false;
    return;
  }
  if (editor.conflict)
    return;
  std::error_code missing;
  if (fs::exists(open->path, missing)) {
    // Another program may have changed the file since the last timed check, so it is read again
    // right before writing. Contents are compared, not times, so a file that was touched but not
    // altered is no conflict.
    const Result<std::string> disk = read_text(open->path);
    if (!disk) {
      editor.error = "Couldn't save: " + disk.error().message();
      shell_.notify();
      return;
    }
    if (*disk != editor.saved) {
      editor.conflict = true;
      shell_.notify();
      return;
    }
  }
  {
    // The end of this block closes the stream and flushes it before time_of reads the file's time
    // below. Read earlier, the time could be older than the final write, and the next check would
    // read the file again for nothing.
    std::ofstream out(open->path, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      editor.error = "Couldn't save: " + Error::from_errno(errno).message();
      shell_.notify();
      return;
    }
  }
  editor.saved = text;
  editor.dirty = false;
  editor.error.reset();
  editor.modified = time_of(open->path);
  shell_.notify();
}

void workbench::Workbench::save_documents() {
  std::vector<std::uint64_t> ids;
  for (const Document* open : every_document())
    ids.push_back(open->id);
  for (const std::uint64_t id : ids)
    save_document(id);
}

void workbench::Workbench::keep_unsaved(const Document& open, bool tell) {
  // Meant to run after save_document: text that still differs by then could not be written or is
  // held back by a conflict.
  if (!editing(&open) || open.editor->field->text() == open.editor->saved)
    return;
  const Result<fs::path> kept = keep_copy(open.path, open.editor->field->text());
  if (!tell)
    return;
  if (kept)
    shell_.set_notice(
        fmt::format("Unsaved edits to {} were kept in {}.", open.path.string(), kept->string()));
  else
    shell_.set_notice(kept.error().context("Could not keep unsaved edits").text());
}

void workbench::Workbench::drop_documents(bool tell) {
  save_documents();
  for (const Document& open : inspector_.documents)
    keep_unsaved(open, tell);
}

void workbench::Workbench::close_document(std::size_t index) {
  if (index >= inspector_.documents.size())
    return;
  // The order matters: save, then copy what could not be saved, then erase, as the erase drops the
  // document's editor and its hold on the text.
  save_document(inspector_.documents[index].id);
  keep_unsaved(inspector_.documents[index], true);
  inspector_.documents.erase(inspector_.documents.begin() + static_cast<std::ptrdiff_t>(index));
  if (inspector_.selected) {
    // Closing document 2 while it is selected selects 1. Closing 1 while 3 is selected moves the
    // selection to 2, which is the same document in its new place.
    if (*inspector_.selected == index)
      inspector_.selected = index == 0 ? std::nullopt : std::optional<std::size_t>(index - 1);
    else if (index < *inspector_.selected)
      --*inspector_.selected;
  }
  if (inspector_.documents.empty())
    inspector_.watch.reset();
  remember_documents();
  shell_.notify();
}

void workbench::Workbench::watch_documents() {
  if (inspector_.watch)
    return;
  inspector_.watch = shell_.timers().after(kDiskCheck, [this] {
    // The timer fires once. Its handle has to be cleared first, because watch_documents does
    // nothing while one is set and the checks would end after the first.
    inspector_.watch.reset();
    check_documents();
    if (!inspector_.documents.empty())
      watch_documents();
  });
}

void workbench::Workbench::check_documents() {
  struct Seen {
    std::uint64_t id;
    std::optional<fs::file_time_type> modified;
    std::optional<std::string> text;  // read only when the time changed
  };
  std::vector<std::pair<std::uint64_t, std::optional<fs::file_time_type>>> asked;
  for (const Document* open : every_document())
    if (editing(open))
      asked.emplace_back(open->id, open->editor->modified);
  if (asked.empty())
    return;
  std::vector<fs::path> paths;
  for (const auto& [id, known] : asked)
    paths.push_back(document(id)->path);
  background::run_job(
      alive_.get(),
      [asked, paths] {
        std::vector<Seen> seen;
        for (std::size_t i = 0; i < asked.size(); ++i) {
          // The time is taken before the text, so a write between the two leaves a newer time on
          // disk and the next check reads the file again. A file without a readable time is passed
          // over.
          const std::optional<fs::file_time_type> now = time_of(paths[i]);
          if (!now || (asked[i].second && *asked[i].second == *now))
            continue;
          Result<std::string> text = read_text(paths[i]);
          seen.push_back(
              {asked[i].first, now, text ? std::optional(std::move(*text)) : std::nullopt});
        }
        return seen;
      },
      [this](std::vector<Seen> seen) {
        bool changed = false;
        for (Seen& file : seen) {
          Document* open = document(file.id);
          if (!editing(open))
            continue;
          Editor& editor = *open->editor;
          editor.modified = file.modified;
          if (!file.text || *file.text == editor.saved)
            continue;
          changed = true;
          // When the file already holds what the field holds, there is nothing to choose between.
          // Otherwise unsaved edits turn the change into a conflict for the user to settle, and a
          // field without any takes the new text.
          if (editor.field->text() == *file.text) {
            editor.saved = std::move(*file.text);
            editor.dirty = false;
          } else if (editor.dirty) {
            editor.conflict = true;
          } else {
            editor.field->set_value(*file.text);
            editor.saved = std::move(*file.text);
            highlight_document(file.id, std::chrono::milliseconds(0));
          }
        }
        if (changed)
          shell_.notify();
      });
}

void workbench::Workbench::resolve_conflict(std::uint8_t keep_mine) {
  if (!inspector_.selected || *inspector_.selected >= inspector_.documents.size())
    return;
  Document& open = inspector_.documents[*inspector_.selected];
  if (!editing(&open))
    return;
  Editor& editor = *open.editor;
  const Result<std::string> disk = read_text(open.path);
  if (!disk) {
    editor.error = "Couldn't read this file: " + disk.error().message();
    shell_.notify();
    return;
  }
  // Has to come before the save below, since save_document returns early while a conflict stands.
  editor.conflict = false;
  editor.modified = time_of(open.path);
  if (keep_mine) {
    // Taking the disk's text as the saved one makes the comparison in save_document succeed, so
    // the edits then overwrite what the other program wrote.
    editor.saved = *disk;
    save_document(open.id);
  } else {
    // The saved text, the dirty mark and the timer are set after the value, so an edit event
    // raised by set_value leaves no pending save behind.
    editor.field->set_value(*disk);
    editor.saved = *disk;
    editor.dirty = false;
    editor.save.reset();
    highlight_document(open.id, std::chrono::milliseconds(0));
  }
  shell_.notify();
}

void workbench::Workbench::highlight_document(std::uint64_t id, std::chrono::milliseconds delay) {
  Document* open = document(id);
  // Notes are prose: nothing to colour.
  if (!editing(open) || id == kNotesDocument)
    return;
  // Reads the text and the colours when it runs, not when it was asked for, so a delayed pass
  // works on the latest edit. The document may have closed during the delay, hence the second
  // look-up.
  auto run = [this, id] {
    Document* now = document(id);
    if (!editing(now))
      return;
    background::run_job(
        alive_.get(),
        [path = now->path, text = now->editor->field->text(), code = shell_.palette().code] {
          std::vector<text_field::Highlights::Line> lines;
          for (syntax::Styled& line : syntax::highlight_source(path, text, code.syntax)) {
            std::vector<text_field::StyleSpan> spans;
            for (const syntax::Run& piece : line.runs)
              spans.push_back({piece.start, piece.end, piece.style.color, piece.style.bold,
                               piece.style.italic, piece.style.underline});
            lines.push_back({std::move(line.source), std::move(spans)});
          }
          return std::make_shared<const text_field::Highlights>(std::move(lines));
        },
        [this, id](std::shared_ptr<const text_field::Highlights> highlights) {
          if (Document* done = document(id); editing(done))
            done->editor->field->set_highlights(std::move(highlights));
        });
  };
  // A delay of zero cancels a waiting pass and runs at once. Any other delay replaces the waiting
  // timer, so steady typing is coloured after a pause and not at each key.
  if (delay.count() == 0) {
    open->editor->highlight.reset();
    run();
  } else {
    open->editor->highlight = shell_.timers().after(delay, run);
  }
}

// Without `full`, just the editor widgets get the new palette. With it the syntax colours are
// redone too: editors by a new highlighting pass, read-only views by the load_documents call at
// the end.
void workbench::Workbench::restyle_documents(bool full) {
  const theme::Palette palette = shell_.palette();
  for (Document* open : every_document()) {
    if (open->editor) {
      if (auto* shown = qobject_cast<text_field::FieldWidget*>(open->editor->view.data()))
        shown->set_palette(palette);
      if (full)
        highlight_document(open->id, std::chrono::milliseconds(0));
    } else if (full && open->view) {
      // The prepared view holds the old theme's syntax colours; the kept content builds it anew.
      open->view.reset();
      // Needed along with the view, or load_documents would take the document for one already
      // under way.
      open->load.reset();
    }
  }
  load_documents();
}

void workbench::Workbench::remember_documents() {
  // Diffs are left out of the list, and a diff in view leaves the remembered selection empty.
  std::vector<fs::path> files;
  for (const Document& open : inspector_.documents)
    if (!open.change)
      files.push_back(open.path);
  std::optional<fs::path> file;
  if (const Document* shown = inspector_.shown_document(); shown && !shown->change)
    file = shown->path;
  const std::vector<fs::path> before = neighbours_.remembered_files();
  const std::optional<fs::path> before_file = neighbours_.remembered_file();
  // The order counts as well: the same files in another order are stored anew. When nothing
  // differs, the workspace is not written.
  const bool same_files =
      std::equal(files.begin(), files.end(), before.begin(), before.end(), same_path);
  const bool same_file =
      file.has_value() == before_file.has_value() && (!file || same_path(*file, *before_file));
  if (same_files && same_file)
    return;
  neighbours_.remember_files(std::move(files), std::move(file));
  shell_.persist_workspace();
}

void workbench::Workbench::restore_documents() {
  const std::optional<fs::path> file = neighbours_.remembered_file();
  for (const fs::path& path : neighbours_.remembered_files()) {
    if (inspector_.documents.size() >= kMostDocuments)
      break;
    // A remembered path that is gone or is no regular file is skipped without a message. If it was
    // the selected one, no document is selected below.
    std::error_code error;
    if (!fs::is_regular_file(path, error))
      continue;
    Document restored;
    restored.id = ++inspector_.next_document;
    restored.path = path;
    inspector_.documents.push_back(std::move(restored));
  }
  inspector_.selected.reset();
  if (file)
    for (std::size_t i = 0; i < inspector_.documents.size(); ++i)
      if (same_path(inspector_.documents[i].path, *file))
        inspector_.selected = i;
  if (!inspector_.documents.empty()) {
    load_documents();
    watch_documents();
  }
}

}  // namespace quorvel::app
