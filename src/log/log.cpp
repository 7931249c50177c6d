/*
 * Reads an agent's conversation log piece by piece and turns its lines into items and session
 * state. Each pull opens the file anew, reads on from `offset` up to a byte limit and hands every
 * parsed line to record, which picks the provider's parser; item and result then add or update
 * entries, found by id through `index_`. A first read starts near the end of the file and widens
 * its window until it has enough items. A file that was replaced or cut short is read again from
 * the start after reset. `index_` holds positions in `items`, so code that shifts items must
 * rebuild it.
 */
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "log/fields.h"

namespace quorvel::log {

namespace {

constexpr std::string_view kUnreadable = "Could not read this agent's conversation log";
constexpr std::size_t kBuffer = 8192;

}  // namespace

// Owns one file descriptor and closes it once: a moved-from File holds -1, which the destructor
// passes over. It stands outside the unnamed namespaces because the member function Log::pull_head
// takes it as a parameter.
class File final {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

// The log opened for reading, with what fstat says of it.
Result<File> open_log(const std::filesystem::path& path, struct stat& info) {
  // Without O_NONBLOCK a pipe in the log's place would hold this thread until a writer came.
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0)
    return fail(Error::from_errno(errno, kUnreadable));
  // Asks about the open descriptor, not the path, so size and identity belong to the file being
  // read even if another one takes its name meanwhile.
  if (::fstat(file.fd(), &info) != 0)
    return fail(Error::from_errno(errno));
  if (!S_ISREG(info.st_mode))
    return fail(Error("It is not a regular file").context(std::string(kUnreadable)));
  return file;
}

// Where the first line that starts at or after `from` begins; the file's size when none does.
Result<std::uint64_t> line_start_from(const File& file, std::uint64_t from, std::uint64_t size) {
  if (from == 0)
    return 0;
  char buffer[kBuffer];
  // Starts one byte early so that a line beginning exactly at `from` is found. In "ab\ncd\n", from
  // 3 sees the line feed at 2 and gives 3, while from 4 finds the one at 5 and gives 6, the size.
  for (std::uint64_t at = from - 1; at < size;) {
    const ssize_t got = ::pread(file.fd(), buffer, kBuffer, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return fail(Error::from_errno(errno));
    if (got == 0)
      break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    if (const auto feed = chunk.find('\n'); feed != std::string_view::npos)
      return at + feed + 1;
    at += static_cast<std::uint64_t>(got);
  }
  return size;
}

// The kinds that trim spares while they are running.
bool background(const agent::Item& item) {
  return item.kind == "backgroundTask" || item.kind == "backgroundShell";
}

}  // namespace

namespace fields {

std::optional<std::int64_t> time(json::Value value) {
  switch (value.kind()) {
    case json::Kind::Signed:
      return value.signed_integer();
    case json::Kind::Unsigned:
      // Larger values do not fit the signed result and read as absent.
      if (value.unsigned_integer() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
      return static_cast<std::int64_t>(value.unsigned_integer());
    case json::Kind::String:
      return agent::parse_rfc3339(value.string());
    default:
      return std::nullopt;
  }
}

std::string_view trim(std::string_view text) {
  return utf8::trim(text);
}

std::string_view trim_start(std::string_view text) {
  return utf8::trim_start(text);
}

}  // namespace fields

Log::Log(const agent::SavedSession& session) : path(session.log), thread_id(session.thread_id) {}

Result<bool> Log::pull(agent::Provider provider) {
  if (!path)
    return false;
  struct stat info {};
  auto opened = open_log(*path, info);
  if (!opened)
    return fail(std::move(opened.error()));
  const File& file = *opened;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::pair<std::uint64_t, std::uint64_t> identity{info.st_dev, info.st_ino};
  // A file shorter than `offset` was cut, and another device and inode pair means it was replaced;
  // either way the old offset points into unrelated text. Plain growth passes, and so does the
  // first pull, which has no identity yet.
  if (size < offset || (identity_ && *identity_ != identity))
    reset();
  identity_ = identity;

  // `line` holds the bytes from `offset` to `at` while a line spans reads; a line that lies
  // within one read is parsed where it stands.
  const std::uint64_t limit = offset + kPullLimit;
  std::uint64_t at = offset;
  std::string line;
  char buffer[kBuffer];
  bool parsed = false;
  while (at < limit) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, limit - at));
    const ssize_t got = ::pread(file.fd(), buffer, wanted, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return fail(Error::from_errno(errno));
    }
    if (got == 0)
      break;
    at += static_cast<std::uint64_t>(got);
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (;;) {
      const std::size_t feed = chunk.find('\n', start);
      if (feed == std::string_view::npos) {
        // An unfinished line is not parsed. `line` is local and `offset` stays at the line's
        // start, so the next pull reads it again from there; only while skipping are the bytes
        // counted as done.
        if (skipping_)
          offset += chunk.size() - start;
        else
          line.append(chunk.substr(start));
        break;
      }
      const std::uint64_t line_start = offset;
      std::string_view text = chunk.substr(start, feed - start);
      if (!line.empty()) {
        line.append(text);
        text = line;
      }
      // Bytes gathered in `line` were not counted before, so the joined text is added whole, plus
      // one for the line feed: a 20-byte line at 100 moves `offset` to 121.
      offset += text.size() + 1;
      start = feed + 1;
      if (skipping_) {
        // The end of an over-long line: reading goes on after it.
        skipping_ = false;
        line.clear();
        continue;
      }
      auto document = json::Document::parse_borrowed(text);
      line.clear();
      // `offset` is already past the line, so one that is not JSON is passed over and does not
      // block those after it.
      if (!document)
        continue;
      const json::Value value = document->root();
      record(provider, value, line_start);
      parsed = true;
      // Grok Build may replace the line that ends a turn, so while it is the last line it is
      // read again by the next pull. Once more follows it, the file simply grew past it.
      if (provider == agent::Provider::Cursor && fields::equals(value, {"type"}, "turn_ended") &&
          start == chunk.size() && at >= size) {
        offset = line_start;
        // The offset has just gone back, so a `behind_` left true by an earlier pull would make
        // pull_while_behind read this same line over and over.
        behind_ = false;
        trim();
        return parsed;
      }
    }
  }
  if (!skipping_ && line.size() >= kPullLimit) {
    // No line feed within a whole pull: the line can never be read whole, so it is dropped up
    // to its line feed instead of holding the reader in front of it for ever.
    skipping_ = true;
    offset += line.size();
    // `offset` has already moved past the dropped bytes; the subtraction gives back where the line
    // began.
    notices_.push_back(
        fmt::format("Skipped a line longer than {} MiB in this agent's conversation log at byte {}",
                    kPullLimit / (1024 * 1024), offset - line.size()));
  }
  // True only when the byte limit ended the pull. An unfinished line at the end of the file does
  // not count, or callers would spin on it until the agent wrote more.
  behind_ = at >= limit && at < size;
  trim();
  return parsed;
}

Result<bool> Log::read_to_end(agent::Provider provider) {
  // Only a reader that has read nothing may jump to the end, since read_end throws away what was
  // gathered; otherwise reading goes on from `offset`. The path is checked here because read_end
  // dereferences it.
  if (path && offset == 0 && items.empty())
    return read_end(provider);
  return pull_while_behind(provider);
}

Result<bool> Log::pull_while_behind(agent::Provider provider) {
  bool parsed = false;
  do {
    auto more = pull(provider);
    if (!more)
      return more;
    // The loop ends because each pull that stays behind moves `offset`, past a line or into a
    // skipped one.
    parsed = parsed || *more;
  } while (behind_);
  return parsed;
}

Result<bool> Log::read_end(agent::Provider provider) {
  struct stat info {};
  auto file = open_log(*path, info);
  if (!file)
    return fail(std::move(file.error()));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::size_t notices = notices_.size();
  for (std::uint64_t window = kPullLimit;; window *= 4) {
    // The window grows from one pull limit to 4, then 16 of them; once it covers the file, `from`
    // is 0 and everything is read.
    const std::uint64_t from = window >= size ? 0 : size - window;
    // Each wider window covers the smaller one again, so its items are dropped first. reset leaves
    // notices alone, so those of the last try are cut off separately, keeping the ones from before
    // this call.
    reset();
    notices_.resize(notices);
    if (from > 0) {
      // The first line names the session (Codex's session_meta); its items are too old to show.
      if (auto head = pull_head(*file, provider); !head)
        return fail(std::move(head.error()));
      auto start = line_start_from(*file, from, size);
      if (!start)
        return fail(std::move(start.error()));
      offset = *start;
    }
    auto parsed = pull_while_behind(provider);
    if (!parsed || from == 0 || items.size() >= kItemLimit)
      return parsed;
  }
}

Result<> Log::pull_head(const File& file, agent::Provider provider) {
  char buffer[kBuffer];
  ssize_t got = 0;
  do {
    got = ::pread(file.fd(), buffer, kBuffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0)
    return fail(Error::from_errno(errno));
  const std::string_view chunk(buffer, static_cast<std::size_t>(got));
  const auto feed = chunk.find('\n');
  if (feed == std::string_view::npos)
    return {};
  if (auto document = json::Document::parse_borrowed(chunk.substr(0, feed)))
    record(provider, document->root(), 0);
  // Only the items go; what the record set elsewhere, such as `thread_id`, stays. A first line
  // that does not end within the buffer was already passed over without an error.
  items.clear();
  index_.clear();
  return {};
}

void Log::reset() {
  offset = 0;
  items.clear();
  index_.clear();
  long_context_models.clear();
  tasks.clear();
  stops.clear();
  pending_question.reset();
  context_usage.reset();
  // Left set, it would make the next pull take its first line for the rest of an over-long one and
  // drop it.
  skipping_ = false;
}

void Log::trim() {
  if (items.size() <= kItemLimit)
    return;
  // Of the oldest items beyond the limit, running background work stays where it is.
  const std::size_t excess = items.size() - kItemLimit;
  // Compacts in place; `kept` never overtakes `i`, so no unread item is overwritten. With three
  // items too many and the second of them running in the background, that one moves to the front
  // and the list ends one above the limit.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i < excess && !(background(items[i]) && items[i].status == "running"))
      continue;
    if (kept != i)
      items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
  // Dropping items shifts the positions of those behind them.
  reindex();
}

void Log::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < items.size(); ++i)
    index_.emplace(items[i].id, i);
}

// The pointer holds only until `items` next grows or is trimmed.
agent::Item* Log::find(std::string_view id) {
  auto found = index_.find(std::string(id));
  return found == index_.end() ? nullptr : &items[found->second];
}

void Log::item(std::string_view id, std::string_view kind, std::string text,
               std::string description, std::optional<std::int64_t> time) {
  if (text.empty() && description.empty())
    return;
  agent::Item made{.id = std::string(id),
                   .kind = std::string(kind),
                   .text = std::move(text),
                   .status = "completed",
                   .description = std::move(description),
                   .timestamp = time};
  // The same merge as agent::upsert, with the position looked up instead of searched for.
  if (auto* old = find(id)) {
    // An update keeps the item's place in the list. Kind, text and status come from the new one;
    // description and time are filled from the old one where missing, and images and completion
    // time are carried over, as this function is given none.
    if (made.description.empty())
      made.description = std::move(old->description);
    made.images = std::move(old->images);
    if (!made.timestamp)
      made.timestamp = old->timestamp;
    made.completed_at = old->completed_at;
    *old = std::move(made);
    return;
  }
  // Comes before push_back: the size is still the new item's position, and made.id has not been
  // moved away.
  index_.emplace(made.id, items.size());
  items.push_back(std::move(made));
}

void Log::result(std::string_view id, std::string output) {
  // Done apart from the item lookup, so the question is cleared even if its call has been trimmed
  // from the list.
  if (pending_question) {
    const auto asked = pending_question->find("id");
    if (asked != pending_question->end() && asked->is_string() &&
        asked->get_ref<const std::string&>() == id)
      pending_question.reset();
  }
  if (auto* call = find(id)) {
    call->text = std::move(output);
    call->status = "completed";
  }
}

std::vector<std::string> Log::take_notices() {
  // Leaves the list empty, so each notice is handed out once.
  return std::exchange(notices_, {});
}

void Log::record(agent::Provider provider, json::Value value, std::uint64_t line_start) {
  switch (provider) {
    case agent::Provider::Codex:
      codex(value, line_start);
      break;
    case agent::Provider::Cursor:
    case agent::Provider::Claude:
      claude(provider, value, line_start);
      break;
    case agent::Provider::Antigravity:
      antigravity(value, line_start);
      break;
  }
}

std::string text_content(json::Value value) {
  if (value.is_string())
    return std::string(value.string());
  std::string out;
  if (!value.is_array())
    return out;
  // A flag rather than a test for empty output, so an empty first text still gets its line feed:
  // the texts "" and "b" give "\nb". Elements without a text add nothing.
  bool first = true;
  for (const json::Value element : value.elements()) {
    const auto text = fields::string(element, {"text"});
    if (!text)
      continue;
    if (!first)
      out += '\n';
    out += *text;
    first = false;
  }
  return out;
}

std::optional<std::string> tag(std::string_view text, std::string_view name) {
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  // Takes the first opening tag and the first closing tag after it: with the name "n", "x<n> hi
  // </n>" gives "hi". A tag with attributes does not match, and blank content counts as none.
  const auto begin = text.find(open);
  if (begin == std::string_view::npos)
    return std::nullopt;
  const auto inside = begin + open.size();
  const auto end = text.find(close, inside);
  if (end == std::string_view::npos)
    return std::nullopt;
  const auto content = fields::trim(text.substr(inside, end - inside));
  if (content.empty())
    return std::nullopt;
  return std::string(content);
}

Result<std::optional<agent::ContextUsage>> saved_claude_usage(const std::filesystem::path& path) {
  agent::SavedSession session;
  session.log = path;
  // A throwaway reader that has read nothing yet, so read_to_end takes the route from the end of
  // the file. The usage is absent when no record that was read set it.
  Log reader(session);
  if (auto read = reader.read_to_end(agent::Provider::Claude); !read)
    return fail(std::move(read.error()));
  return reader.context_usage;
}

}  // namespace quorvel::log
