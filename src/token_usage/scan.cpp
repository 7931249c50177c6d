/*
 * Finds the session logs of Codex, Claude and Antigravity under the home folder and counts in them
 * the tokens used and the tokens saved by look-ups. `Ledger::scan` takes the list from
 * `find_logs`, compares each log's stamp with its records and hands changed logs to `read_passes`.
 * That opens the log at the stored offset and gives each complete line to `count_tokens`,
 * `count_savings` or both. The records carry state from line to line and from scan to scan, so
 * each pass must see every line once and in file order.
 */
#include "token_usage/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <span>
#include <system_error>

#include <zstd.h>
#include <boost/uuid/string_generator.hpp>

#include "agent_records/item.h"
#include "base/utf8.h"
#include "token_usage/ledger.h"

namespace quorvel::token_usage {

namespace fs = std::filesystem;
using agent::Provider;
using json::Kind;
using json::Value;

namespace {

// The size of the line reader's block and of the compressed input buffer.
constexpr std::size_t kBlock = 8 * 1024;

// Owns a descriptor and closes it once; copying is off because two owners would close it twice.
class File final {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A read interrupted by a signal before any data came is no failure and is simply repeated.
std::ptrdiff_t read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR)
      return got;
  }
}

}  // namespace

// Where a `LineReader` gets its bytes. Plain and compressed logs differ only behind this
// interface, so offsets and lines mean the same for both.
class LineReader::Source {
 public:
  virtual ~Source() = default;
  // Bytes read into `into`: 0 at the end, -1 on failure.
  virtual std::ptrdiff_t read(char* into, std::size_t size) = 0;
};

namespace {

// Takes over the descriptor and reads on from wherever it is positioned, so `open` can seek
// beforehand.
class PlainSource final : public LineReader::Source {
 public:
  explicit PlainSource(int fd) : file_(fd) {}
  std::ptrdiff_t read(char* into, std::size_t size) override {
    return read_some(file_.fd(), into, size);
  }

 private:
  File file_;
};

// Decompresses as it reads. `in_` is a window on `input_` that remembers how much of the last
// block has been used, since one block of input may fill many outputs.
class ZstdSource final : public LineReader::Source {
 public:
  explicit ZstdSource(int fd) : file_(fd), stream_(ZSTD_createDStream()), input_(kBlock) {}
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;
  ~ZstdSource() override { ZSTD_freeDStream(stream_); }

  // Also prepares the stream for its first frame, so it has to be called, and give true, before
  // the first `read`.
  bool ready() const { return stream_ != nullptr && !ZSTD_isError(ZSTD_initDStream(stream_)); }

  std::ptrdiff_t read(char* into, std::size_t size) override {
    ZSTD_outBuffer out{into, size, 0};
    // Input can be used up without yielding output, as with a frame header. The loop goes on until
    // there is a byte to give, because returning 0 would mean the end.
    while (out.pos == 0) {
      if (in_.pos == in_.size) {
        if (at_end_)
          return 0;
        const std::ptrdiff_t got = read_some(file_.fd(), input_.data(), input_.size());
        if (got < 0)
          return -1;
        if (got == 0) {
          // A frame cut short (a log still being compressed) ends where its data ends.
          at_end_ = true;
          return 0;
        }
        in_ = ZSTD_inBuffer{input_.data(), static_cast<std::size_t>(got), 0};
      }
      const std::size_t left = ZSTD_decompressStream(stream_, &out, &in_);
      if (ZSTD_isError(left))
        return -1;
    }
    return static_cast<std::ptrdiff_t>(out.pos);
  }

 private:
  File file_;
  ZSTD_DStream* stream_;
  std::vector<char> input_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool at_end_ = false;
};

// Reads `errno`, so it must be called before anything else that may change it, such as `close`.
Error os_error(std::string_view what) {
  return Error::from_errno(errno, what);
}

}  // namespace

LineReader::LineReader(std::unique_ptr<Source> source)
    : source_(std::move(source)), block_(kBlock) {}
// These members are defaulted here because the `unique_ptr` needs the complete `Source` to destroy
// it.
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;
LineReader::~LineReader() = default;

// Overwrites the block, so it may run only once all of it is used, and it ends the life of views
// into it. False means the end or a failure; `failed_` tells them apart.
bool LineReader::fill() {
  const std::ptrdiff_t got = source_->read(block_.data(), block_.size());
  if (got < 0) {
    failed_ = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  return got > 0;
}

// Reads and throws away bytes, since a compressed log cannot be entered in the middle. With full
// blocks, 20,000 bytes go as 8192, 8192 and 3616. False means the data ended or failed before
// that.
bool LineReader::skip(std::uint64_t count) {
  while (count > 0) {
    if (begin_ == end_ && !fill())
      return false;
    const std::size_t taken = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(end_ - begin_)));
    begin_ += taken;
    count -= taken;
  }
  return true;
}

// Gives the next line with its line feed, as a view that holds until the next call. A last line
// without a line feed is not given; its bytes stay out of the offset, and a later scan reads it
// once it is complete.
std::optional<std::string_view> LineReader::next() {
  line_.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = block_.data() + begin_;
      const auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      if (feed != nullptr) {
        const std::size_t length = static_cast<std::size_t>(feed - start) + 1;
        begin_ += length;
        // A line that lies within one block is given straight from it, without a copy.
        if (line_.empty())
          return std::string_view(start, length);
        line_.append(start, length);
        return std::string_view(line_);
      }
      // The start of a line that runs past the block is saved here before `fill` overwrites it.
      line_.append(start, end_ - begin_);
      begin_ = end_;
    }
    if (!fill())
      return std::nullopt;
  }
}

Result<std::variant<LineReader, Shorter>> open(const fs::path& path, std::uint64_t offset) {
  // Non-blocking, so that a pipe in a log's place is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return fail(os_error("Could not open the log"));
  struct stat info {};
  // Looks at the open descriptor and not at the path, so the file checked is the file read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("The log is not a regular file");
  }
  if (path.extension() == ".zst") {
    // From here on the source owns the descriptor, so the returns below must not close it.
    auto source = std::make_unique<ZstdSource>(fd);
    if (!source->ready())
      return fail("Could not start decompressing the log");
    LineReader reader(std::move(source));
    // The offset counts decompressed bytes, so the file size says nothing about it; only reading
    // shows whether the log is long enough.
    if (!reader.skip(offset)) {
      if (reader.failed())
        return fail("Could not decompress the log");
      return Shorter{};
    }
    return reader;
  }
  // A size equal to the offset is fine and gives a reader without new lines.
  if (static_cast<std::uint64_t>(info.st_size) < offset) {
    ::close(fd);
    return Shorter{};
  }
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    // The error is made before `close`, which could replace `errno`.
    Error error = os_error("Could not position the log");
    ::close(fd);
    return fail(std::move(error));
  }
  return LineReader(std::make_unique<PlainSource>(fd));
}

// Accepts 32 bare digits, 36 characters with hyphens, or 38 with braces as well. The generator
// throws on malformed text, which counts as no.
bool is_uuid(std::string_view name) {
  // The generator takes what comes before stray characters, so the length is checked first.
  if (name.size() != 32 && name.size() != 36 && name.size() != 38)
    return false;
  try {
    boost::uuids::string_generator()(name.begin(), name.end());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Whole milliseconds, as the records store them: 1 s and 500,000,000 ns give 1500. A time before
// the epoch leaves `modified` at its default.
Stamp stamp_from(const struct stat& info) {
  Stamp stamp{.size = static_cast<std::uint64_t>(info.st_size)};
  if (info.st_mtim.tv_sec >= 0)
    stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1'000'000;
  return stamp;
}

std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  return stamp_from(info);
}

}  // namespace

// Visits the regular files in `folder` and in up to `depth` levels of folders below it; at 0 it
// enters none. A folder that cannot be opened is passed over. One directory handle stays open per
// level.
void walk(const fs::path& folder, int depth, std::vector<Log>& list, const Visit& visit) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr)
    return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    // The entry's own type, links not followed. A folder is known from the listing; a file is
    // looked at beside its folder, which also gives its stamp without a lookup of its path.
    if (entry->d_type == DT_DIR) {
      if (depth > 0)
        walk(folder / name, depth - 1, list, visit);
      continue;
    }
    // Some file systems do not tell the type in the listing, so an unknown one goes on to the
    // look-up below. Links, pipes and the like are dropped.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
      continue;
    struct stat info {};
    // A file can vanish between the listing and this look; it is then skipped.
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth > 0)
        walk(folder / name, depth - 1, list, visit);
    } else if (S_ISREG(info.st_mode)) {
      visit(list, folder / name, stamp_from(info));
    }
  }
  ::closedir(listing);
}

std::vector<Log> find_logs(const fs::path& home) {
  constexpr int kDepth = 4;
  std::vector<Log> list;
  // The key is the bare file name without ".zst". A log that is compressed or moved to the archive
  // therefore keeps its record, and its offset still fits because it counts decompressed bytes.
  const auto codex = [](std::vector<Log>& out, const fs::path& file, std::optional<Stamp> stamp) {
    std::string name = file.filename().string();
    if (!utf8::valid(name))
      return;
    if (name.ends_with(".zst"))
      name.resize(name.size() - 4);
    if (name.size() > 7 && name.starts_with("rollout-") && name.ends_with(".jsonl"))
      out.push_back({Provider::Codex, "codex/" + name, file, stamp});
  };
  walk(home / ".codex" / "sessions", kDepth, list, codex);
  walk(home / ".codex" / "archived_sessions", kDepth, list, codex);

  const fs::path projects = home / ".claude" / "projects";
  walk(projects, kDepth, list,
       [&projects](std::vector<Log>& out, const fs::path& file, std::optional<Stamp> stamp) {
         if (file.extension() != ".jsonl")
           return;
         // The walk builds every path from `projects` on, so the rest of it is the relative path.
         const std::string& whole = file.native();
         // The extra 1 drops the slash after the folder: a file p/s.jsonl below `projects` gets
         // the key "claude/p/s.jsonl".
         out.push_back(
             {Provider::Claude,
              "claude/" + utf8::lossy(std::string_view(whole).substr(projects.native().size() + 1)),
              file, stamp});
       });

  std::error_code error;
  // With an error code a missing folder gives no logs instead of an exception.
  fs::directory_iterator brain(home / ".gemini" / "antigravity-cli" / "brain", error);
  if (!error) {
    for (const fs::directory_entry& entry : brain) {
      const std::string name = utf8::lossy(entry.path().filename().string());
      if (!is_uuid(name))
        continue;
      fs::path transcript = entry.path() / ".system_generated" / "logs" / "transcript.jsonl";
      if (fs::is_regular_file(transcript, error)) {
        // Taken before the push, which moves the path away.
        auto stamp = stamp_of(transcript);
        list.push_back(
            {Provider::Antigravity, "antigravity/" + name, std::move(transcript), stamp});
      }
    }
  }
  return list;
}

namespace {

std::uint64_t saturating_sum(std::initializer_list<std::uint64_t> counts) {
  std::uint64_t sum = 0;
  for (const std::uint64_t count : counts)
    sum = saturating_add(sum, count);
  return sum;
}

// Takes and gives an optional, so look-ups can be chained: once a step is missing or no object,
// the rest yields nothing.
std::optional<Value> member(std::optional<Value> value, std::string_view key) {
  if (!value || !value->is_object())
    return std::nullopt;
  return value->find(key);
}

std::optional<Value> path(Value root, std::initializer_list<std::string_view> keys) {
  std::optional<Value> at = root;
  for (const std::string_view key : keys)
    at = member(at, key);
  return at;
}

// A missing value, another kind and an empty string all come out empty; `is_text` tells the first
// two from the last.
std::string_view text(std::optional<Value> value) {
  return value && value->is_string() ? value->string() : std::string_view();
}

bool is_text(std::optional<Value> value) {
  return value && value->is_string();
}

// Counts are whole numbers from zero up; anything else counts as none.
std::uint64_t count(std::optional<Value> value) {
  return value && value->kind() == Kind::Unsigned ? value->unsigned_integer() : 0;
}

// Milliseconds as they are, or an RFC 3339 text.
std::optional<std::int64_t> time_of(std::optional<Value> value) {
  if (!value)
    return std::nullopt;
  switch (value->kind()) {
    case Kind::Signed:
      return value->signed_integer();
    case Kind::Unsigned:
      // A larger number does not fit the signed result.
      if (value->unsigned_integer() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
      return static_cast<std::int64_t>(value->unsigned_integer());
    case Kind::String:
      return agent::parse_rfc3339(value->string());
    default:
      return std::nullopt;
  }
}

// A plain byte search, used to pass over lines without parsing them.
bool contains(std::string_view line, std::string_view needle) {
  return ::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr;
}

// Parsing keeps a view of the line, so the document must go before the line buffer changes.
std::optional<json::Document> parse(std::string_view line) {
  // A line that does not parse is skipped by the callers, while the offset still moves past it, so
  // it is not tried again.
  auto document = json::Document::parse_borrowed(line);
  if (!document)
    return std::nullopt;
  return std::move(*document);
}

// A fork's first line: events up to a second after it were copied from the parent session.
void note_fork(Value root, Progress& record) {
  // Asks `root` for members directly, so callers must have made sure that it is an object.
  if (text(root.find("type")) != "session_meta" ||
      !is_text(path(root, {"payload", "forked_from_id"})))
    return;
  // Capped so that the added second cannot overflow. A fork stamped 5000 sets 6000: events up to
  // 5999 are left out, one at 6000 counts.
  if (const auto time = time_of(root.find("timestamp")))
    record.copied_until = *time > INT64_MAX - 1000 ? INT64_MAX : *time + 1000;
}

void codex_tokens(std::string_view line, bool first, Progress& record) {
  // The first line is let through without these words because it may tell of a fork.
  if (!first && !contains(line, "\"token_count\"") && !contains(line, "\"turn_context\""))
    return;
  const auto document = parse(line);
  if (!document)
    return;
  const Value root = document->root();
  const std::string_view type = text(member(root, "type"));
  if (type == "event_msg") {
    if (text(path(root, {"payload", "type"})) != "token_count")
      return;
    const auto total = path(root, {"payload", "info", "total_token_usage", "total_tokens"});
    // An unchanged running total means the same usage was reported again, so it is not counted
    // twice.
    if (!total || total->kind() != Kind::Unsigned || total->unsigned_integer() == record.total)
      return;
    // Stored before the time is checked, so that copied events move the total along too and a
    // repeat of the last one is still recognised.
    record.total = total->unsigned_integer();
    const auto time = time_of(root.find("timestamp"));
    if (!time || *time < record.copied_until)
      return;
    // The usage of the latest step, which can be added as it is; the running total serves only to
    // spot repeats.
    const auto last = path(root, {"payload", "info", "last_token_usage"});
    record.add(*time, record.model,
               Tokens{.input = count(member(last, "input_tokens")),
                      .cached = count(member(last, "cached_input_tokens")),
                      .output = count(member(last, "output_tokens")),
                      .reasoning = count(member(last, "reasoning_output_tokens"))});
  } else if (type == "session_meta") {
    if (first)
      note_fork(root, record);
  } else if (type == "turn_context") {
    // Kept in the record, because the token events that follow do not supply the model here, even
    // when they are read in a later scan.
    if (const auto model = path(root, {"payload", "model"}); is_text(model))
      record.model = std::string(model->string());
  }
}

void claude_tokens(std::string_view line, Progress& record) {
  if (!contains(line, "\"usage\""))
    return;
  const auto document = parse(line);
  if (!document)
    return;
  const Value root = document->root();
  if (text(member(root, "type")) != "assistant")
    return;
  const auto message = root.find("message");
  const auto usage = member(message, "usage");
  const auto model = member(message, "model");
  if (!usage || !usage->is_object() || text(model) == "<synthetic>")
    return;
  std::string_view identity = text(member(message, "id"));
  // Without a message id the request id stands in; with neither, the line is always counted.
  if (!is_text(member(message, "id")))
    identity = text(root.find("requestId"));
  // Claude Code writes one line per content block of a message, each with the whole usage.
  if (!identity.empty() && identity == record.message)
    return;
  // Only the latest identity is kept. It is saved with the ledger, so repeats are also recognised
  // when a scan ended between two lines of one message.
  record.message = std::string(identity);
  const auto time = time_of(root.find("timestamp"));
  if (!time)
    return;
  // Cache reads and writes are added to the plain input here: 10 new, 200 written and 3000 read
  // give an input of 3210, of which 3000 are cached.
  const std::uint64_t cache_read = count(usage->find("cache_read_input_tokens"));
  record.add(
      *time, std::string(text(model)),
      Tokens{
          .input = saturating_sum({count(usage->find("input_tokens")),
                                   count(usage->find("cache_creation_input_tokens")), cache_read}),
          .cached = cache_read,
          .output = count(usage->find("output_tokens")),
          .reasoning = count(path(*usage, {"output_tokens_details", "thinking_tokens"}))});
}

void antigravity_tokens(std::string_view line, Progress& record) {
  if (!contains(line, "\"input_tokens\""))
    return;
  const auto document = parse(line);
  if (!document)
    return;
  const Value root = document->root();
  if (text(member(root, "type")) != "PLANNER_RESPONSE")
    return;
  const auto time = time_of(root.find("created_at"));
  const auto model = root.find("model");
  // Both are needed; a response without a readable time or model is left out.
  if (!time || !is_text(model))
    return;
  const std::uint64_t cache_read = count(root.find("cache_read_tokens"));
  // As with Claude, cache reads are added to the input so that `input` covers every input token.
  record.add(*time, std::string(model->string()),
             Tokens{.input = saturating_add(count(root.find("input_tokens")), cache_read),
                    .cached = cache_read,
                    .output = count(root.find("output_tokens")),
                    .reasoning = count(root.find("thinking_tokens"))});
}

void count_tokens(Provider provider, std::string_view line, bool first, Progress& record) {
  switch (provider) {
    case Provider::Codex:
      codex_tokens(line, first, record);
      break;
    case Provider::Claude:
      claude_tokens(line, record);
      break;
    case Provider::Antigravity:
      antigravity_tokens(line, record);
      break;
    case Provider::Cursor:
      break;
  }
}

// Counts the savings reported in tool output, found by the marker. Text elsewhere in a line may
// hold the marker too, so each agent's case picks out the tool output alone.
void count_savings(Provider provider, std::string_view line, bool first, Progress& record) {
  const bool marked = contains(line, kMarker);
  // Only a Codex log's first line matters without a marker: it tells a fork.
  if (!marked && !(first && provider == Provider::Codex))
    return;
  const auto document = parse(line);
  if (!document)
    return;
  const Value root = document->root();
  // The direct `find` calls below need an object.
  if (!root.is_object())
    return;
  const std::string_view type = text(root.find("type"));
  Lookups lookups;
  switch (provider) {
    case Provider::Codex:
      // This pass has its own record and must note the fork itself; the token pass fills only the
      // other one.
      if (first)
        note_fork(root, record);
      // Matched by its ending, so "function_call_output" and other types with that ending all
      // count.
      if (type == "response_item" && text(path(root, {"payload", "type"})).ends_with("call_output"))
        if (const auto output = path(root, {"payload", "output"}))
          lookups.add(*output);
      break;
    case Provider::Claude:
      if (const auto content = path(root, {"message", "content"});
          type == "user" && content && content->is_array()) {
        // Tool results arrive as elements of a user message; what the user typed is not of that
        // type and is passed over.
        for (const Value element : content->elements()) {
          if (text(member(element, "type")) == "tool_result")
            if (const auto result = element.find("content"))
              lookups.add(*result);
        }
      }
      break;
    case Provider::Antigravity:
      if (type != "USER_INPUT" && type != "PLANNER_RESPONSE" &&
          text(root.find("source")) == "MODEL")
        if (const auto content = root.find("content"))
          lookups.add(*content);
      break;
    case Provider::Cursor:
      break;
  }
  const auto created = root.find("created_at");
  const auto time = time_of(created ? created : root.find("timestamp"));
  // Leaving early keeps days without savings out of the map. As for tokens, what a fork copied
  // from its parent is not counted again.
  if (!time || lookups.tokens == 0 || *time < record.copied_until)
    return;
  const auto day = day_key(*time);
  if (!day)
    return;
  auto& saved = record.saved[*day];
  saved = saturating_add(saved, lookups.tokens);
  // The savings are kept by day, but the priced sums only once per log, because the rates are
  // worked out over all days.
  record.priced_tokens = saturating_add(record.priced_tokens, lookups.priced_tokens);
  record.priced_cents = saturating_add(record.priced_cents, lookups.priced_cents);
}

// One of the two passes over a log, on its record.
struct Pass {
  // Points into a map of the ledger. Map entries stay where they are when others are added, so it
  // holds while the log is read.
  Progress* record;
  // True counts tokens used, false counts savings.
  bool tokens;
};

// Relaxed order is enough, since the flag announces no other data.
bool stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Reads the log from the passes' common offset and hands each complete line to every pass.
// Gives whether the ledger changed.
bool read_passes(const Log& log, std::span<Pass> passes, const Stamp& stamp,
                 const std::atomic<bool>* stop) {
  // The reader starts at the first pass's offset, so passes read together must have the same one.
  auto opened = open(log.path, passes.front().record->offset);
  // The records keep their old stamp, so the next scan tries again.
  if (!opened)
    return false;
  bool changed = false;
  if (std::holds_alternative<Shorter>(*opened)) {
    // The log is shorter than what was read, so the stored position no longer fits it. All counts
    // taken from it are dropped and it is read from the start; keeping them would count lines
    // twice.
    for (Pass& pass : passes)
      *pass.record = Progress{.provider = pass.record->provider};
    changed = true;
    opened = open(log.path, 0);
    // Emptying the records was a change already, even if nothing can be read now.
    if (!opened || std::holds_alternative<Shorter>(*opened))
      return changed;
  }
  LineReader& reader = std::get<LineReader>(*opened);
  while (const auto line = reader.next()) {
    // Checked before the offset moves, so the line at hand is not marked as read.
    if (stopped(stop))
      return true;
    for (Pass& pass : passes) {
      Progress& record = *pass.record;
      // Must be taken before the offset grows. It holds for the first line of the log only, not
      // for the first line of a resumed scan.
      const bool first = record.offset == 0;
      // The size includes the line feed, so the offset lands on the start of the next line.
      record.offset += line->size();
      if (pass.tokens)
        count_tokens(log.provider, *line, first, record);
      else
        count_savings(log.provider, *line, first, record);
    }
  }
  // After a failure the old stamp stays, so the log is due again and goes on from its offset. The
  // stamp was taken before reading, so lines added meanwhile make a later stamp differ.
  if (!reader.failed()) {
    for (Pass& pass : passes) {
      pass.record->size = stamp.size;
      pass.record->modified = stamp.modified;
    }
  }
  return true;
}

}  // namespace

// Searches every string in the value at any depth; the keys of objects are not searched.
void Lookups::add(Value value) {
  switch (value.kind()) {
    case Kind::Array:
      for (const Value element : value.elements())
        add(element);
      break;
    case Kind::Object:
      for (const json::Member member : value.members())
        add(member.value());
      break;
    case Kind::String:
      add_text(value.string());
      break;
    default:
      break;
  }
}

// Reads the figures after each marker. A segment runs from one marker to the next one, the end of
// the line or the end of the text, so a price is never taken from another marker's segment.
void Lookups::add_text(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // The run of characters from `at` that `keep` accepts, commas dropped.
  const auto run = [](std::string_view from, auto keep) {
    std::string digits;
    for (const char c : from) {
      if (!keep(c))
        break;
      if (c != ',')
        digits += c;
    }
    return digits;
  };
  std::size_t at = text.find(kMarker);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kMarker.size();
    // Finds the next marker before this one is handled, so that `continue` below goes on with it.
    // When there is none, `npos` is the largest value and drops out of the minimum.
    at = text.find(kMarker, start);
    const std::size_t end = std::min({at, text.find('\n', start), text.size()});
    const std::string_view segment = text.substr(start, end - start);

    // The number must follow the marker directly. "12,345 " gives "12345".
    const std::string digits = run(segment, [&](char c) { return is_digit(c) || c == ','; });
    std::uint64_t saved = 0;
    const auto [past, error] = std::from_chars(digits.data(), digits.data() + digits.size(), saved);
    // No digits or a number too large count as nothing saved.
    if (digits.empty() || error != std::errc() || past != digits.data() + digits.size())
      saved = 0;
    tokens = saturating_add(tokens, saved);

    constexpr std::string_view kWorth = "worth $";
    const std::size_t worth = segment.find(kWorth);
    // Savings without a price still count as tokens but stay out of the priced sums, so they do
    // not lower the rate.
    if (worth == std::string_view::npos || saved == 0)
      continue;
    const std::string price_text = run(segment.substr(worth + kWorth.size()),
                                       [&](char c) { return is_digit(c) || c == ',' || c == '.'; });
    double price = 0;
    const auto read =
        std::from_chars(price_text.data(), price_text.data() + price_text.size(), price);
    // The number need not fill the text: a full stop after the price is picked up by the run, and
    // "0.12." still reads as 0.12.
    if (read.ec != std::errc() || price_text.empty())
      continue;
    // Rounded because the product can fall just short: 0.29 * 100 gives 28.999..., which a plain
    // conversion would cut to 28.
    const double cents = std::round(price * 100.0);
    priced_tokens = saturating_add(priced_tokens, saved);
    priced_cents = saturating_add(priced_cents, cents >= 18446744073709551615.0
                                                    ? UINT64_MAX
                                                    : static_cast<std::uint64_t>(cents));
  }
}

bool Ledger::scan(const fs::path& home, const std::atomic<bool>* stop) {
  return scan(find_logs(home), stop);
}

bool Ledger::scan(const std::vector<Log>& logs, const std::atomic<bool>* stop) {
  bool changed = false;
  // Savings counted under other rules are dropped and all logs are read again for them. The token
  // counts in `files` stay.
  if (mivok_reading != kMivokReading) {
    mivok.clear();
    mivok_reading = kMivokReading;
    changed = true;
  }
  for (const Log& log : logs) {
    // True even if nothing changed yet, so the caller has to look at `stop` before saving.
    if (stopped(stop))
      return true;
    const std::optional<Stamp>& stamp = log.stamp;
    std::array<Pass, 2> due{};
    std::size_t count_due = 0;
    for (const bool tokens : {true, false}) {
      auto& map = tokens ? files : mivok;
      // Gives the existing record or makes an empty one, whose zero size and time make the log
      // due.
      Progress& record = map.try_emplace(log.key, Progress{.provider = log.provider}).first->second;
      // A log without a stamp cannot be compared and is left for a later scan. An equal stamp
      // means it was read to its end and has not changed since.
      if (!stamp || (stamp->size == record.size && stamp->modified == record.modified))
        continue;
      due[count_due++] = Pass{&record, tokens};
    }
    if (count_due == 0)
      continue;
    // Both passes usually start at the same line, and then one read serves them.
    if (count_due == 2 && due[0].record->offset == due[1].record->offset) {
      changed |= read_passes(log, std::span(due.data(), 2), *stamp, stop);
    } else {
      // The offsets differ when, for example, the savings were just dropped. Each pass then reads
      // the log by itself from its own place.
      for (std::size_t i = 0; i < count_due; ++i)
        changed |= read_passes(log, std::span(due.data() + i, 1), *stamp, stop);
    }
  }
  return changed;
}

}  // namespace quorvel::token_usage
