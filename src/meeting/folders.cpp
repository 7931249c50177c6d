/*
 * Keeps meetings as plain folders with no index beside them, so the disk is the one state these
 * functions share and the list is rebuilt from it at each call. New folders go through
 * reserve_named, which checks the name and claims it with mkdir; archive and unarchive work out a
 * target and hand it to move_meeting. For the list, saved_in takes each notes.md through file_time
 * and read_header, which looks for the lines that markdown() writes.
 */
#include "meeting/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "base/boost_process.h"
#include "base/folders.h"
#include "base/process.h"
#include "base/utf8.h"
#include "environment/environment.h"
#include "markdown/preview.h"
#include "meeting/files.h"
#include "updater/installed.h"

namespace quorvel::meeting {

namespace {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as a taken name.
bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Plain components only: the path's parent as written, or none for a lone name or the root.
std::optional<fs::path> parent_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path)
    return std::nullopt;
  return parent;
}

// "%Y-%m-%d %H:%M" as a local time that exists (a time skipped by a clock change does not).
std::optional<LocalTime> parse_started(std::string_view text) {
  // Takes the digits up to the separator off the front of the text, so the calls below must stay
  // in the order of the fields: "2025-03-05 09:30" gives 2025, 3, 5, 9 and 30. A separator of 0
  // takes all that is left, and a field of more than four characters gives none.
  const auto field = [&](char separator) -> std::optional<int> {
    const auto end = separator ? text.find(separator) : text.size();
    if (end == std::string_view::npos || end == 0 || end > 4)
      return std::nullopt;
    auto value = digits_value<int>(text.substr(0, end));
    text.remove_prefix(separator ? end + 1 : end);
    return value;
  };
  const auto year = field('-'), month = field('-'), day = field(' '), hour = field(':'),
             minute = field(0);
  if (!year || !month || !day || !hour || !minute || *month < 1 || *month > 12 || *day < 1 ||
      *hour > 23 || *minute > 59)
    return std::nullopt;
  struct tm parts {};
  parts.tm_year = *year - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_isdst = -1;
  const time_t moment = mktime(&parts);
  if (moment == -1)
    return std::nullopt;
  // mktime moves a date that does not exist to one that does, so 2025-02-30 comes back as 2 March.
  // Only a time that survives the way there and back unchanged is accepted.
  const LocalTime back = local_time(std::chrono::system_clock::from_time_t(moment));
  const LocalTime wanted{*year, *month, *day, *hour, *minute, 0};
  if (back != wanted)
    return std::nullopt;
  return wanted;
}

std::optional<std::uint64_t> parse_length(std::string_view line) {
  constexpr std::string_view prefix = "- Length: ", suffix = " min";
  // The size check keeps prefix and suffix from sharing the one space in "- Length: min", where
  // the count for substr would wrap below zero.
  if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) ||
      !line.ends_with(suffix))
    return std::nullopt;
  auto middle = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  if (middle.starts_with('+'))
    middle.remove_prefix(1);
  return digits_value<std::uint64_t>(middle);
}

// The creation time of the file, else its modification time.
std::optional<std::chrono::system_clock::time_point> file_time(const fs::path& file) {
  const auto from = [](std::int64_t seconds, std::int64_t nanoseconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
  };
#if defined(__linux__)
  struct statx info {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
    return std::nullopt;
  // The mask tells which times the file system really filled in; not every one records a creation
  // time.
  if (info.stx_mask & STATX_BTIME)
    return from(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
  if (info.stx_mask & STATX_MTIME)
    return from(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  return std::nullopt;
#elif defined(__APPLE__)
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0)
    return std::nullopt;
  return from(info.st_birthtimespec.tv_sec, info.st_birthtimespec.tv_nsec);
#else
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0)
    return std::nullopt;
  return from(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
#endif
}

// What the notes header gives: the start, the length and the first lines of the user's notes.
struct Header {
  std::optional<LocalTime> started;
  std::optional<std::uint64_t> length;
  std::vector<std::string> kept;
};

// Reads line by line and remembers whether it is inside the user's notes, so a "- Started: " line
// typed there counts as a note and leaves the header alone. Reading stops at the transcript, whose
// length therefore costs the list nothing. A file that can't be opened gives an empty header.
Header read_header(const fs::path& file) {
  Header header;
  std::ifstream in(file, std::ios::binary);
  bool in_notes = false;
  std::string raw;
  while (in && std::getline(in, raw)) {
    const std::string_view line = utf8::trim(raw);
    if (line == "## Transcript")
      break;
    if (line == "## My notes") {
      in_notes = true;
    } else if (line.starts_with("## ")) {
      in_notes = false;
    } else if (in_notes) {
      // markdown() writes "_No notes._" for empty notes, and that must not show up as a preview.
      // At most four lines that are not blank are kept.
      if (!line.empty() && line != "_No notes._" && header.kept.size() < 4)
        header.kept.emplace_back(line);
    } else if (line.starts_with("- Started: ")) {
      header.started = parse_started(line.substr(11));
    } else if (line.starts_with("- Length: ")) {
      header.length = parse_length(line);
    }
  }
  return header;
}

}  // namespace

Result<> validate_name(std::string_view name) {
  if (name.empty() || name.starts_with('.') ||
      name.find_first_of(std::string_view("/:\0", 3)) != std::string_view::npos)
    return fail("Use a name without slashes, colons or a leading dot.");
  // Only ASCII letters are folded, so "ARCHIVED" is refused too; a file system that ignores case
  // would take both for one folder.
  const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (std::ranges::equal(name, std::string_view("archived"), {}, folded))
    return fail("Archived is reserved for the meeting archive.");
  return {};
}

Result<fs::path> reserve(const fs::path& meetings_folder, const LocalTime& start) {
  // The time is written with a dot, 09.30, because validate_name refuses a colon.
  return reserve_named(meetings_folder,
                       fmt::format("{:04}-{:02}-{:02} {:02}.{:02} Meeting", start.year, start.month,
                                   start.day, start.hour, start.minute));
}

Result<fs::path> reserve_named(const fs::path& meetings_folder, std::string_view name) {
  name = utf8::trim(name);
  if (auto valid = validate_name(name); !valid)
    return std::unexpected(std::move(valid.error()));
  if (auto made = create_folder(meetings_folder); !made)
    return std::unexpected(std::move(made.error()));
  for (std::uint64_t n = 1;; ++n) {
    fs::path folder =
        meetings_folder / (n == 1 ? std::string(name) : fmt::format("{} {}", name, n));
    // mkdir tests and claims the name in one step, so two callers can't be given the same folder.
    // With "Standup" taken, n = 2 tries "Standup 2". Errors other than EEXIST end the loop, since
    // another number would not help.
    if (::mkdir(folder.c_str(), 0777) == 0)
      return folder;
    if (errno != EEXIST)
      return fail(Error::from_errno(errno, fmt::format("Couldn't create {}", folder.string())));
  }
}

Result<fs::path> rename(const fs::path& meeting, std::string_view name) {
  name = utf8::trim(name);
  if (auto valid = validate_name(name); !valid)
    return std::unexpected(std::move(valid.error()));
  fs::path target = meeting.parent_path() / std::string(name);
  // Keeping the same name is a success; the check below would find the meeting itself and refuse.
  if (std::ranges::equal(target, meeting))
    return target;
  // rename on POSIX systems silently replaces an empty folder, so a taken name has to be noticed
  // beforehand.
  if (exists_at(target))
    return fail(fmt::format("Another meeting is called {}.", name));
  std::error_code error;
  fs::rename(meeting, target, error);
  if (error)
    return fail(Error::from_code(error, fmt::format("Couldn't rename {}", meeting.string())));
  return target;
}

Result<fs::path> move_meeting(const fs::path& meeting, const fs::path& target) {
  if (exists_at(target))
    return fail(
        fmt::format("Another meeting is called {}.", utf8::lossy(target.filename().native())));
  std::error_code error;
  fs::rename(meeting, target, error);
  if (error)
    return fail(Error::from_code(error, fmt::format("Couldn't move {}", meeting.string())));
  return target;
}

Result<fs::path> archive(const fs::path& meeting) {
  const auto parent = parent_of(meeting);
  // A path ending in a slash has an empty file name, and its parent is the meeting itself, so
  // Archived would be created inside the meeting.
  if (!parent || meeting.filename().empty())
    return fail(fmt::format("Couldn't archive {}.", meeting.string()));
  const fs::path archived = *parent / "Archived";
  // A notes.md directly in Archived makes it a meeting of its own, and others must not be moved
  // into it.
  if (exists_at(archived / "notes.md"))
    return fail("A meeting is called Archived. Rename it to archive meetings.");
  if (auto made = create_folder(archived); !made)
    return std::unexpected(std::move(made.error()));
  return move_meeting(meeting, archived / meeting.filename());
}

// Goes up two levels, /m/Archived/Standup to /m/Standup, without looking at the middle folder's
// name, so the caller must pass a meeting from the archive.
Result<fs::path> unarchive(const fs::path& meeting) {
  const auto parent = parent_of(meeting);
  const auto grandparent = parent ? parent_of(*parent) : std::nullopt;
  if (!grandparent || meeting.filename().empty())
    return fail(fmt::format("Couldn't unarchive {}.", meeting.string()));
  return move_meeting(meeting, *grandparent / meeting.filename());
}

Result<> trash(const fs::path& meeting, std::optional<std::string> search_path) {
  constexpr std::string_view failure = "Couldn't move the meeting to the Trash";
  auto gio = search_path ? environment::find_program("gio", *search_path)
                         : environment::find_program("gio");
  if (!gio)
    return fail(std::move(gio.error()).context(std::string(failure)));
  std::string errors;
  int status = -1;
  try {
    boost::asio::io_context context;
    boost::asio::readable_pipe err(context);
    boost::system::error_code ec;
    // "--": a meeting folder's name cannot become an option of the tool.
    bp::process child =
        process::start(context.get_executor(), ec, gio->string(), {"trash", "--", meeting.string()},
                       bp::process_stdio{nullptr, nullptr, err});
    if (ec)
      return fail(Error::from_code(std::error_code(ec.value(), std::system_category()), failure));
    // Read to the end before waiting: a tool that fills the pipe would otherwise block on its
    // output while this thread waits for it to exit.
    boost::asio::read(err, boost::asio::dynamic_buffer(errors), ec);
    // The read ends with end of file, which is its success.
    ec.clear();
    status = child.wait(ec);
    if (ec)
      return fail(Error::from_code(std::error_code(ec.value(), std::system_category()), failure));
  } catch (const std::exception& error) {
    return fail(Error(error.what()).context(std::string(failure)));
  }
  // A status of 0 is not enough; the folder must also be gone from its place.
  if (status == 0 && !exists_at(meeting))
    return {};
  return fail(fmt::format("Couldn't move {} to the Trash. {}", meeting.string(),
                          utf8::trim(utf8::lossy(errors))));
}

std::vector<Saved> list(const fs::path& meetings_folder) {
  auto saved = saved_in(meetings_folder, false);
  auto archived = saved_in(meetings_folder / "Archived", true);
  saved.insert(saved.end(), std::make_move_iterator(archived.begin()),
               std::make_move_iterator(archived.end()));
  return saved;
}

std::vector<Saved> saved_in(const fs::path& folder, bool archived) {
  std::vector<Saved> saved;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error)
    return saved;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error)
      break;
    const fs::path path = it->path();
    const fs::path notes = path / "notes.md";
    // An entry without a notes.md has no time here and is passed over, which also leaves out an
    // Archived folder that holds only meetings.
    const auto time = file_time(notes);
    if (!time)
      continue;
    Header header = read_header(notes);
    Saved meeting;
    meeting.name = utf8::lossy(path.filename().native());
    meeting.path = path;
    meeting.length = header.length;
    meeting.archived = archived;
    std::error_code ignored;
    meeting.enhanced = fs::is_regular_file(path / "enhanced.md", ignored);
    meeting.file_time = *time;
    meeting.time = header.started ? *header.started : local_time(*time);
    if (!header.kept.empty()) {
      std::string joined;
      for (const auto& line : header.kept) {
        if (!joined.empty())
          joined += '\n';
        joined += line;
      }
      meeting.preview = markdown::preview::PreviewText(joined, 240).text;
    }
    saved.push_back(std::move(meeting));
  }
  std::ranges::stable_sort(saved, [](const Saved& a, const Saved& b) {
    // Started times carry no seconds, so two meetings begun in the same minute tie, and the file
    // times decide.
    if (a.time != b.time)
      return a.time > b.time;
    return a.file_time > b.file_time;
  });
  return saved;
}

bool has_screenshots(const fs::path& meeting) {
  std::error_code error;
  fs::directory_iterator entries(meeting / "screenshots", error);
  return !error && entries != fs::directory_iterator();
}

bool is_picture(const fs::path& path) {
  // ".png" alone has no extension and "photo." has just the dot, so neither counts as a picture.
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !utf8::valid(extension))
    return false;
  std::string lowered = extension.substr(1);
  for (char& c : lowered)
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return lowered == "jpg" || lowered == "jpeg" || lowered == "png";
}

std::optional<fs::path> openable_screenshot(const fs::path& screenshot, const fs::path& meeting) {
  std::error_code error;
  const fs::path file = fs::canonical(screenshot, error);
  if (error)
    return std::nullopt;
  const fs::path folder = fs::canonical(meeting / "screenshots", error);
  if (error)
    return std::nullopt;
  // Compared by whole components: for /m/screenshots and /m/screenshots/a.png the first runs out
  // while the second still has a.png, but /m/screenshots-old/a.png already differs at the folder's
  // name.
  const auto [rest, inside] = std::ranges::mismatch(folder, file);
  if (rest != folder.end() || inside == file.end())
    return std::nullopt;
  // The resolved file is tested, so a link called a.png that leads to b.txt is refused.
  if (!fs::is_regular_file(file, error) || !is_picture(file))
    return std::nullopt;
  return file;
}

std::string app_name(std::optional<fs::path> executable) {
  if (!executable)
    executable = folders::executable();
  if (executable) {
    if (const auto bundle = updater::bundle_of(*executable))
      return utf8::lossy(bundle->stem().native());
  }
  return "Quorvel";
}

}  // namespace quorvel::meeting
