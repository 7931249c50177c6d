/*
 * Runs Git as a child process and turns its output into the project's change list and per-file
 * diffs. git() is the single way in: it fixes the configuration, bounds the output and decodes it.
 * git_state() settles the branch and the base to compare with, runs its listings in parallel, and
 * merges them by path only once all have finished. file_diff() uses the same base for tracked
 * files and builds the diff text itself for untracked ones.
 */
#include "project/git.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "base/boost_process.h"
#include "base/process.h"
#include "base/utf8.h"
#include "environment/environment.h"

namespace quorvel::project {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
namespace fs = std::filesystem;

// Git's name for a tree without files. Where HEAD has no commit yet, comparing with it makes the
// tracked files show as added.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
constexpr std::string_view kNotRepository = "This folder is not a Git repository.";

// Decodes output cut at an arbitrary byte: a character the cut split becomes one U+FFFD.
std::string decode_cut(std::string_view bytes) {
  std::size_t start = bytes.size();
  // Looks back over at most three bytes for one that is not a continuation byte. If all three are
  // continuations, the last character is either a complete four-byte one or invalid, and the plain
  // lossy decoding handles both.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xc0) != 0x80) {
      start = bytes.size() - back;
      break;
    }
  }
  if (start < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[start]);
    const std::size_t needed = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    // With a tail of E2 82 the lead byte asks for three bytes and only two are there, so both are
    // dropped for a single U+FFFD.
    if (lead >= 0xc0 && lead < 0xf8 && bytes.size() - start < needed) {
      std::string text = utf8::lossy(bytes.substr(0, start));
      utf8::append(text, 0xfffd);
      return text;
    }
  }
  return utf8::lossy(bytes);
}

// A terminated list ends in an empty piece: "a\0b\0" gives "a", "b" and "". Callers have to skip
// that piece. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_nul(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t nul = text.find('\0');
    pieces.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos)
      return pieces;
    text.remove_prefix(nul + 1);
  }
}

std::uint64_t count_of(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything but a complete number counts as 0, including the "-" that Git prints for binary
  // files.
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : 0;
}

ChangeStatus status_of(std::string_view letter) {
  if (letter.size() != 1)
    return ChangeStatus::Modified;
  switch (letter[0]) {
    case 'A':
      return ChangeStatus::Added;
    case 'D':
      return ChangeStatus::Deleted;
    case 'U':
      return ChangeStatus::Conflicted;
    default:
      return ChangeStatus::Modified;
  }
}

GitState failed(std::string sentence) {
  GitState state;
  state.error = std::move(sentence);
  return state;
}

// Runs the jobs on threads of their own and returns when all are done; one that cannot get a
// thread runs on the caller's.
void side_by_side(std::vector<std::function<void()>> jobs) {
  // The jthread destructors join when this vector goes out of scope, which is what makes the
  // function wait. Jobs may therefore capture the caller's locals by reference, but must not share
  // data they write.
  std::vector<std::jthread> threads;
  for (std::function<void()>& job : jobs) {
    try {
      // The thread gets a copy of the job, so the original is still intact for the fallback below.
      threads.emplace_back(job);
    } catch (const std::system_error&) {
      job();
    }
  }
}

std::string base_of(const fs::path& project) {
  // The verification exits with a failure when HEAD names no commit, as in a new repository; git()
  // reports that as an error.
  return git(project, {"rev-parse", "--verify", "HEAD"}) ? std::string("HEAD")
                                                         : std::string(kEmptyTree);
}

}  // namespace

Result<std::string> git(const fs::path& folder, const std::vector<std::string>& arguments) {
  const char* own_path = std::getenv("PATH");
  const Result<fs::path> program = environment::find_program("git", own_path ? own_path : "");
  if (!program)
    return fail(Error(program.error()).context(std::string(kGitNotStarted)));

  // Neither the user's nor the repository's configuration may change what is parsed or run:
  // an empty context line printed as an empty line would end its hunk, and an fsmonitor hook
  // would run on every refresh.
  std::vector<std::string> full{"--no-pager",
                                "-c",
                                "core.quotepath=false",
                                "-c",
                                "diff.suppressBlankEmpty=false",
                                "-c",
                                "core.fsmonitor=false"};
  full.insert(full.end(), arguments.begin(), arguments.end());

  asio::io_context context;
  asio::readable_pipe out(context);
  boost::system::error_code error;
  // The child gets its own process group so that end_group() can also stop helpers Git has
  // started. Its input and error streams are discarded; only standard output is read.
  bp::process child =
      process::start(context.get_executor(), error, bp::filesystem::path(program->string()), full,
                     bp::process_stdio{nullptr, out, nullptr},
                     bp::process_start_dir(folder.string()), process::NewProcessGroup{});
  if (error)
    return fail(Error::from_code(error).context(std::string(kGitNotStarted)));

  std::string bytes;
  bytes.reserve(64 * 1024);
  char chunk[65536];
  boost::system::error_code read_error;
  // Reads up to one byte beyond the limit, so that output of exactly the limit is not taken for
  // cut. Reading comes before waiting, because a child blocked on a full pipe would never exit.
  while (bytes.size() <= kOutputLimit) {
    const std::size_t room = std::min(sizeof chunk, kOutputLimit + 1 - bytes.size());
    const std::size_t got = out.read_some(asio::buffer(chunk, room), read_error);
    // Appended before the error is looked at, so bytes that arrive together with one are kept.
    bytes.append(chunk, got);
    if (read_error)
      break;
  }
  boost::system::error_code ignored;
  out.close(ignored);
  const bool cut = bytes.size() > kOutputLimit;
  // End of file is the normal way for the loop to stop; any other read error fails the call after
  // the group is ended.
  if (cut || (read_error && read_error != asio::error::eof)) {
    // Killed rather than drained: a cut output is not looked at further.
    process::end_group(child);
    if (!cut)
      return fail(Error::from_code(read_error));
  } else {
    const int status = child.wait(error);
    if (error)
      return fail(Error::from_code(error));
    // Only complete output has its exit status judged. A plain `git diff` exits with 0 even when
    // there are differences.
    if (status != 0)
      return fail("Git could not read this repository.");
  }
  std::string text = decode_cut(std::string_view(bytes).substr(0, kOutputLimit));
  // The note starts with "[", which parse_diff() keeps as a header line.
  if (cut)
    text += "\n[Diff limited to 512 KB]\n";
  return text;
}

GitState git_state(const fs::path& project) {
  // Any failure of this first call, other than Git not starting, is reported as the folder not
  // being a repository.
  if (const auto top = git(project, {"rev-parse", "--show-toplevel"}); !top)
    return failed(top.error().message() == kGitNotStarted ? std::string(kGitNotStarted)
                                                          : std::string(kNotRepository));
  Result<std::string> branch = git(project, {"symbolic-ref", "--short", "HEAD"});
  // A detached HEAD is not a symbolic reference, so the short commit hash serves as the branch
  // name.
  if (!branch)
    branch = git(project, {"rev-parse", "--short", "HEAD"});
  if (!branch)
    return failed(branch.error().message());
  const std::string base = base_of(project);

  // These options shape what is parsed below. Without renames each status has exactly one path, so
  // the records pair up. Relative paths match those of `ls-files` run in the same folder, and -z
  // leaves unusual file names unquoted.
  const std::vector<std::string> diff{"diff",         "--no-ext-diff", "--no-textconv",
                                      "--no-renames", "--relative",    "-z"};
  auto with = [&](std::string_view mode) {
    std::vector<std::string> arguments = diff;
    arguments.emplace_back(mode);
    arguments.push_back(base);
    arguments.emplace_back("--");
    return arguments;
  };
  // The listings read the working tree independently: side by side they cost the slowest one.
  Result<std::string> names, counts, untracked, unmerged;
  // Each job writes only its own results, and nothing reads them until this call returns.
  side_by_side({
      [&] { names = git(project, with("--name-status")); },
      [&] { counts = git(project, with("--numstat")); },
      [&] {
        untracked = git(project, {"ls-files", "--others", "--exclude-standard", "-z", "--"});
        // Compared with a commit, an unmerged path reads "M"; the index knows it is in conflict.
        unmerged = git(project, {"ls-files", "--unmerged", "-z", "--"});
      },
  });
  for (const Result<std::string>* step : {&names, &counts, &untracked, &unmerged})
    if (!*step)
      return failed(step->error().message());

  GitState state;
  state.branch = std::string(utf8::trim(*branch));
  const std::vector<std::string_view> pairs = split_nul(*names);
  // "M\0a.c\0" splits into "M", "a.c" and "", which gives one change; the bound leaves out the
  // empty last piece.
  for (std::size_t at = 0; at + 1 < pairs.size(); at += 2)
    state.changes.push_back(Change{std::string(pairs[at + 1]), 0, 0, status_of(pairs[at])});
  const std::size_t tracked = state.changes.size();
  // Each record is the mode, object and stage, then a tab and the path. A conflicted path can
  // appear once per stage; setting the status again changes nothing.
  for (const std::string_view record : split_nul(*unmerged)) {
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos)
      continue;
    const std::string_view path = record.substr(tab + 1);
    for (Change& change : state.changes)
      if (change.path == path)
        change.status = ChangeStatus::Conflicted;
  }

  // For "3\t1\ta.c" the tabs are at 1 and 3, giving 3 added, 1 removed and the path "a.c". Only
  // the first two tabs split the record, so a path may contain tabs itself.
  for (const std::string_view record : split_nul(*counts)) {
    const std::size_t first = record.find('\t');
    const std::size_t second =
        first == std::string_view::npos ? first : record.find('\t', first + 1);
    if (second == std::string_view::npos)
      continue;
    const std::string_view path = record.substr(second + 1);
    const auto match = std::find_if(state.changes.begin(), state.changes.begin() + tracked,
                                    [&](const Change& c) { return c.path == path; });
    if (match == state.changes.begin() + tracked)
      continue;
    match->added = count_of(record.substr(0, first));
    match->removed = count_of(record.substr(first + 1, second - first - 1));
  }

  std::size_t budget_used = 0;
  for (const std::string_view name : split_nul(*untracked)) {
    if (name.empty())
      continue;
    std::uint64_t lines = 0;
    // Checked before each read, so the total can pass the budget by one preview. Later files are
    // still listed, with 0 lines, as are files that preview() refuses.
    if (budget_used < kUntrackedBudget) {
      if (const Result<std::string> text = preview(project / fs::path(std::string(name)))) {
        lines = line_count(*text);
        budget_used += text->size();
      }
    }
    state.changes.push_back(Change{std::string(name), lines, 0, ChangeStatus::Untracked});
  }

  // Merges the untracked files in among the tracked ones. This has to follow the count matching,
  // which relies on the tracked changes coming first.
  std::ranges::stable_sort(state.changes, {}, &Change::path);
  for (const Change& change : state.changes) {
    state.added += change.added;
    state.removed += change.removed;
  }
  return state;
}

Result<std::string> file_diff(const fs::path& project, const Change& change) {
  if (change.status == ChangeStatus::Untracked) {
    const Result<std::string> text = preview(project / fs::path(change.path));
    if (!text)
      return text;
    // "a\nb" becomes "@@ -0,0 +1,2 @@" followed by "+a" and "+b", so parse_diff() numbers the new
    // side from 1.
    std::string diff = "@@ -0,0 +1," + std::to_string(line_count(*text)) + " @@\n";
    // Two extra bytes per line: the "+" and the line feed.
    diff.reserve(diff.size() + text->size() + line_count(*text) * 2);
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      // A carriage return is removed only as part of a CRLF ending; one at the very end of the
      // text is content.
      if (feed != std::string_view::npos && line.ends_with('\r'))
        line.remove_suffix(1);
      diff += '+';
      diff += line;
      diff += '\n';
    }
    return diff;
  }
  // Literal pathspecs make a file name containing "*" or a leading ":" match only itself. Color is
  // off because escape codes would hide the first character that parse_diff() goes by.
  return git(project, {"--literal-pathspecs", "diff", "--no-ext-diff", "--no-color", "--no-renames",
                       "--relative", base_of(project), "--", change.path});
}

}  // namespace quorvel::project
