/*
 * Turns JSON text, or an in-memory nlohmann value, into one flat list of nodes and reads values
 * back out of it. The parser walks the text once by recursive descent and appends a node for each
 * key and value, a container ahead of its contents; take_over builds the same layout from a
 * dynamic value, without text offsets. A Value is an index plus a pointer to the shared Storage,
 * and it steps over a container through the end index kept in that container's node. Lines and
 * columns are not stored: a node keeps a byte offset, and locate counts from the start of the text
 * when a position is wanted. Closing brackets are found again by rescanning the source, so the
 * text has to stay unchanged while the document is in use.
 */
#include "json/document.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"
#include "json/scan.h"

namespace quorvel::json {

namespace {

using detail::kNoOffset;
using detail::Node;
using detail::Storage;

// Narrows an offset to the 32 bits a node has room for; one that does not fit becomes kNoOffset,
// which readers take as having no position.
std::uint32_t offset_of(std::size_t offset) {
  return offset < kNoOffset ? static_cast<std::uint32_t>(offset) : kNoOffset;
}

// These four are the white space JSON allows; a form feed or a no-break space between tokens is a
// syntax error.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Strict RFC 8259 into the node list. Each failure names what was wrong and where.
class Parser {
 public:
  // The parser keeps pointers into storage.source, so the source must be set before construction
  // and must not be replaced until run() has returned.
  explicit Parser(Storage& storage, LoneSurrogates surrogates = LoneSurrogates::Refuse)
      : surrogates_(surrogates),
        storage_(storage),
        begin_(storage.source.data()),
        p_(begin_),
        end_(begin_ + storage.source.size()) {}

  // Parses the whole text as one value. On failure the nodes added so far stay in the storage, so
  // the caller has to drop the document.
  Result<> run() {
    // Offsets are kept in 32 bits.
    if (storage_.source.size() >= kNoOffset)
      return fail("JSON text is too large");
    // Most documents here are records of short strings; this keeps regrowth rare.
    storage_.nodes.reserve(storage_.source.size() / 16 + 16);
    // A byte order mark is tolerated, as most JSON readers do.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0)
      p_ += 3;
    // The root starts at depth 0, which makes the outermost bracket level 1. A false result means
    // that error_at has filled error_, so dereferencing it is sound.
    if (!value(0))
      return fail(std::move(*error_));
    skip_space();
    // error_at returns false in every case, so this branch is taken whenever something other than
    // white space follows the value, as in "1 2".
    if (p_ != end_ && !error_at(p_, "trailing characters"))
      return fail(std::move(*error_));
    return {};
  }

 private:
  // Records the failure and returns false, so that a parsing method can report and leave in one
  // statement. Finding the line rescans the text from its start, a cost paid once because parsing
  // stops at the first error.
  bool error_at(const char* at, std::string_view what) {
    const auto position = locate(storage_.source, static_cast<std::size_t>(at - begin_));
    error_ = Error(fmt::format("{} at line {} column {}", what, position.line, position.column));
    return false;
  }

  void skip_space() {
    while (p_ != end_ && is_space(*p_))
      ++p_;
  }

  // Appends a node and returns its index, not a reference: nodes added later may regrow the vector
  // and move it. Writing the 64-bit member clears the whole union, so a container reads as empty
  // until close() fills its range.
  std::uint32_t add(Kind kind, const char* at) {
    Node& node = storage_.nodes.emplace_back();
    node.kind = kind;
    node.in_source = false;
    node.begin = offset_of(static_cast<std::size_t>(at - begin_));
    node.unsigned_integer = 0;
    return static_cast<std::uint32_t>(storage_.nodes.size() - 1);
  }

  // Parses one value of whatever kind its first character announces and leaves p_ just past it.
  // White space after the value is left to the caller. The depth is that of the enclosing
  // container.
  bool value(std::size_t depth) {
    skip_space();
    if (p_ == end_)
      return error_at(p_, "EOF while parsing a value");
    switch (*p_) {
      case '{':
        return container(depth + 1, true);
      case '[':
        return container(depth + 1, false);
      case '"':
        return string();
      case 't':
        return literal("true", Kind::Boolean, true);
      case 'f':
        return literal("false", Kind::Boolean, false);
      case 'n':
        return literal("null", Kind::Null, false);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))
          return number();
        return error_at(p_, "expected value");
    }
  }

  // Matches the word one character at a time, so that a text cut short ("tru") is told apart from
  // a wrong letter ("trap"). What follows the word is not checked here: in "truex" the caller
  // trips over the x.
  bool literal(std::string_view word, Kind kind, bool truth) {
    const char* at = p_;
    for (char c : word) {
      if (p_ == end_)
        return error_at(p_, "EOF while parsing a value");
      if (*p_ != c)
        return error_at(p_, "expected value");
      ++p_;
    }
    storage_.nodes[add(kind, at)].boolean = truth;
    return true;
  }

  // Parses an array or object from its opening bracket. The depth check comes before any
  // recursion, which bounds the stack use: the 128th nested level is accepted and the 129th
  // refused.
  bool container(std::size_t depth, bool object) {
    if (depth > kMaxDepth)
      return error_at(p_, "recursion limit exceeded");
    const char closer = object ? '}' : ']';
    const std::string_view eof =
        object ? "EOF while parsing an object" : "EOF while parsing a list";
    // The container's node goes in before its children so that they follow it directly. Its range
    // is not known until the closing bracket, hence the index kept for close().
    const std::uint32_t index = add(object ? Kind::Object : Kind::Array, p_);
    ++p_;
    skip_space();
    std::uint32_t entries = 0;
    if (p_ != end_ && *p_ == closer)
      return close(index, entries);
    while (true) {
      skip_space();
      // An empty container has already returned above, so a closing bracket here can only come
      // after a comma, as in "[1,]".
      if (p_ != end_ && *p_ == closer)
        return error_at(p_, "trailing comma");
      if (object && !key(eof))
        return false;
      if (!value(depth))
        return false;
      ++entries;
      skip_space();
      if (p_ == end_)
        return error_at(p_, eof);
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != closer)
        return error_at(p_, object ? "expected `,` or `}`" : "expected `,` or `]`");
      return close(index, entries);
    }
  }

  // A member's key and the colon after it.
  bool key(std::string_view eof) {
    if (p_ == end_)
      return error_at(p_, eof);
    if (*p_ != '"')
      return error_at(p_, "key must be a string");
    if (!string())
      return false;
    skip_space();
    if (p_ == end_)
      return error_at(p_, eof);
    if (*p_ != ':')
      return error_at(p_, "expected `:`");
    ++p_;
    return true;
  }

  // Completes a container once its contents are in the list: the current node count is the index
  // just past its last descendant. For "[1,[2]]" the nodes are 0 to 3; both arrays end at 4, the
  // outer with size 2 and the inner with size 1. Calling this earlier would cut children off.
  bool close(std::uint32_t index, std::uint32_t entries) {
    Node& node = storage_.nodes[index];
    node.range.size = entries;
    node.range.where = static_cast<std::uint32_t>(storage_.nodes.size());
    ++p_;
    return true;
  }

  // Parses a string from its opening quote. One without escapes is not copied: its node points at
  // the bytes between the quotes in the source.
  bool string() {
    const char* at = p_;
    const char* start = ++p_;
    if (!skip_plain())
      return false;
    if (p_ != end_ && *p_ == '"') {
      Node& node = storage_.nodes[add(Kind::String, at)];
      node.in_source = true;
      node.range.where = static_cast<std::uint32_t>(start - begin_);
      node.range.size = static_cast<std::uint32_t>(p_ - start);
      ++p_;
      return true;
    }
    // Reached at a backslash, but also when the text ends before the closing quote; escaped_string
    // reports that case as its first check.
    return escaped_string(at, start);
  }

  // Moves past characters that stand for themselves, up to a quote, a backslash or the end.
  bool skip_plain() {
    while (true) {
      p_ += detail::plain_run(p_, end_);
      if (p_ == end_ || *p_ == '"' || *p_ == '\\')
        return true;
      // What the fast scan leaves and is not one of the three stops above is checked one character
      // at a time, and the scan then resumes behind it.
      const std::size_t length = character();
      if (length == 0)
        return false;
      p_ += length;
    }
  }

  // The length of the character at p_ inside a string, or 0 after an error for a control
  // character or bytes that are not UTF-8.
  std::size_t character() {
    const auto c = static_cast<unsigned char>(*p_);
    if (c < 0x20) {
      error_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
      return 0;
    }
    if (c < 0x80)
      return 1;
    const std::size_t length =
        utf8::sequence_length(storage_.source, static_cast<std::size_t>(p_ - begin_));
    if (length == 0)
      error_at(p_, "invalid UTF-8 in string");
    return length;
  }

  // The rest of a string that holds escapes, from its first backslash at p_: it is unescaped
  // into Storage::strings.
  bool escaped_string(const char* at, const char* start) {
    // The result is kept as an offset and a size, not as a pointer, since appending later strings
    // may move the buffer. No other string is written until this one is complete, so its bytes are
    // contiguous.
    std::string& out = storage_.strings;
    const std::size_t offset = out.size();
    // The text before the first backslash has been checked by skip_plain already and is copied in
    // one piece. For "ab\\nc" that is "ab"; the loop then adds the line feed and the run "c".
    out.append(start, p_);
    while (true) {
      if (p_ == end_)
        return error_at(p_, "EOF while parsing a string");
      if (*p_ == '"')
        break;
      // At the top of each round p_ stands on the end, a quote or a backslash, as skip_plain
      // leaves it. With the first two handled, this steps over the backslash.
      ++p_;
      if (p_ == end_)
        return error_at(p_, "EOF while parsing a string");
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(unit))
            return false;
          const bool replace = surrogates_ == LoneSurrogates::Replace;
          // A trailing half that arrives here has no leading half before it, because a valid pair
          // is consumed whole by the branch below.
          if (unit >= 0xdc00 && unit <= 0xdfff) {
            if (!replace)
              return error_at(p_ - 1, "lone trailing surrogate in hex escape");
            unit = 0xfffd;
          } else if (unit >= 0xd800 && unit <= 0xdbff) {
            if (replace && !low_surrogate_follows()) {
              // What follows the lone half is read on its own.
              unit = 0xfffd;
            } else {
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return error_at(p_, "lone leading surrogate in hex escape");
              p_ += 2;
              char32_t low = 0;
              if (!hex4(low))
                return false;
              // hex4 has moved past the four digits, so p_ - 1 points the error at the last digit
              // of the escape.
              if (low < 0xdc00 || low > 0xdfff)
                return error_at(p_ - 1, "lone leading surrogate in hex escape");
              unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            }
          }
          utf8::append(out, unit);
          break;
        }
        default:
          return error_at(p_ - 1, "invalid escape");
      }
      const char* run = p_;
      if (!skip_plain())
        return false;
      out.append(run, p_);
    }
    // The node is added after unescaping, when the size is known. Strings add no nodes of their
    // own, so document order is kept. Since add() leaves in_source false, readers look in
    // Storage::strings.
    Node& node = storage_.nodes[add(Kind::String, at)];
    node.range.where = static_cast<std::uint32_t>(offset);
    node.range.size = static_cast<std::uint32_t>(out.size() - offset);
    ++p_;
    return true;
  }

  // Whether a \\u escape of a trailing surrogate comes next.
  bool low_surrogate_follows() const {
    // Six bytes make a full escape: the backslash, the u and four digits. Malformed digits give
    // false, and the main loop then reports them when it reaches that escape.
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u')
      return false;
    char32_t low = 0;
    for (int i = 2; i < 6; ++i) {
      const char c = p_[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0)
        return false;
      low = (low << 4) | static_cast<char32_t>(digit);
    }
    return low >= 0xdc00 && low <= 0xdfff;
  }

  // Reads four hex digits of either case and shifts them into unit, which the caller must have set
  // to zero. On success p_ is past the last digit.
  bool hex4(char32_t& unit) {
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_)
        return error_at(p_, "EOF while parsing a string");
      const char c = *p_;
      unit <<= 4;
      if (c >= '0' && c <= '9')
        unit |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        unit |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        unit |= static_cast<char32_t>(c - 'A' + 10);
      else
        return error_at(p_, "invalid escape");
      ++p_;
    }
    return true;
  }

  // Takes a run of digits and demands at least one, which refuses "1." and "1e+".
  bool digits() {
    if (p_ == end_ || *p_ < '0' || *p_ > '9')
      return error_at(p_, "invalid number");
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
      ++p_;
    return true;
  }

  // Checks the grammar by hand while gathering the integer part, then stores a 64-bit integer
  // where the number is whole and fits, and otherwise lets from_chars convert the token to a
  // double.
  bool number() {
    const char* at = p_;
    const bool negative = *p_ == '-';
    if (negative)
      ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9')
      return error_at(p_, "invalid number");
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const char* integer_start = p_;
    if (*p_ == '0') {
      ++p_;
      // JSON forbids leading zeros, so "0" and "0.5" pass while "012" is refused.
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9')
        return error_at(p_, "invalid number");
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        // Tests before multiplying whether the next digit still fits. With magnitude
        // 1844674407370955161, a last digit of 5 gives exactly UINT64_MAX and passes, while 6 sets
        // the flag. The scan goes on after an overflow, because the number may still be read as a
        // double.
        if (magnitude > (UINT64_MAX - digit) / 10)
          overflow = true;
        magnitude = magnitude * 10 + digit;
        ++p_;
      }
    }
    const auto integer_digits = static_cast<std::int64_t>(p_ - integer_start);
    bool whole = true;
    std::int64_t leading_fraction_zeros = 0;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      const char* fraction = p_;
      if (!digits())
        return false;
      // These zeros serve the range decision further down, where they tell how far below one a
      // number like 0.001 starts.
      while (fraction < p_ && *fraction == '0')
        ++fraction, ++leading_fraction_zeros;
    }
    std::int64_t exponent = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      bool negative_exponent = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
        negative_exponent = *p_++ == '-';
      const char* exponent_start = p_;
      if (!digits())
        return false;
      // Stops adding digits once the exponent reaches 100000, so a very long exponent cannot
      // overflow; p_ has already passed all of its digits.
      for (const char* d = exponent_start; d < p_ && exponent < 100000; ++d)
        exponent = exponent * 10 + (*d - '0');
      if (negative_exponent)
        exponent = -exponent;
    }
    if (whole && !overflow) {
      if (!negative) {
        storage_.nodes[add(Kind::Unsigned, at)].unsigned_integer = magnitude;
        return true;
      }
      // The negative side reaches one further than INT64_MAX. Negating in unsigned arithmetic
      // keeps -9223372036854775808 well defined, since its magnitude does not fit a signed
      // integer.
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        storage_.nodes[add(Kind::Signed, at)].signed_integer =
            static_cast<std::int64_t>(0 - magnitude);
        return true;
      }
    }
    double fractional = 0;
    const auto [end, ec] = std::from_chars(at, p_, fractional);
    // from_chars reports overflow and underflow with the same code and leaves the value untouched,
    // so the two are told apart by where the first significant digit stands. "1e400" gives 1 + 400
    // = 401 and is refused; "1e-400" gives 1 - 400 = -399 and reads as zero; "0.001e400" gives 400
    // - 2 = 398 and is refused.
    if (ec == std::errc::result_out_of_range) {
      // Too small to tell from zero reads as zero; too large is refused.
      const bool zero_integer = integer_digits == 1 && *integer_start == '0';
      const std::int64_t magnitude_digits =
          zero_integer ? exponent - leading_fraction_zeros : integer_digits + exponent;
      if (magnitude_digits > 0)
        return error_at(at, "number out of range");
      fractional = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != p_) {
      return error_at(at, "invalid number");
    }
    storage_.nodes[add(Kind::Fractional, at)].fractional = fractional;
    return true;
  }

  LoneSurrogates surrogates_;
  Storage& storage_;
  // Declared ahead of p_ and end_ because both are initialized from it, and members are
  // initialized in the order of their declaration. Node offsets are measured from here.
  const char* begin_;
  const char* p_;
  const char* end_;
  // Set by error_at and moved out by run(); it holds a value exactly when a parsing step has
  // failed.
  std::optional<Error> error_;
};

// Appends a value and its contents in the layout the parser produces, so that readers need not
// know where a document came from. It is a template because nlohmann::json and Dynamic are
// different types with the same interface.
template <typename BasicJson>
void take_over(Storage& storage, const BasicJson& value) {
  Node& node = storage.nodes.emplace_back();
  node.in_source = false;
  node.begin = kNoOffset;
  node.unsigned_integer = 0;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    // Binary and discarded values have no counterpart in JSON text and read as null.
    case nlohmann::json::value_t::binary:
      node.kind = Kind::Null;
      return;
    case nlohmann::json::value_t::boolean:
      node.kind = Kind::Boolean;
      node.boolean = value.template get<bool>();
      return;
    case nlohmann::json::value_t::number_integer:
      // The kind follows the value and not nlohmann's storage type: a 5 held as a signed integer
      // becomes Unsigned, just as it does when parsed from text.
      node.kind = value.template get<std::int64_t>() < 0 ? Kind::Signed : Kind::Unsigned;
      node.signed_integer = value.template get<std::int64_t>();
      return;
    case nlohmann::json::value_t::number_unsigned:
      node.kind = Kind::Unsigned;
      node.unsigned_integer = value.template get<std::uint64_t>();
      return;
    case nlohmann::json::value_t::number_float:
      node.kind = Kind::Fractional;
      node.fractional = value.template get<double>();
      return;
    case nlohmann::json::value_t::string: {
      const auto& text = value.template get_ref<const std::string&>();
      node.kind = Kind::String;
      node.range.where = static_cast<std::uint32_t>(storage.strings.size());
      node.range.size = static_cast<std::uint32_t>(text.size());
      storage.strings.append(text);
      return;
    }
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      break;
  }
  // From here on the node is reached by index, because the recursive calls add nodes and may move
  // the vector, leaving the reference above dangling.
  const std::size_t index = storage.nodes.size() - 1;
  const bool object = value.is_object();
  storage.nodes[index].kind = object ? Kind::Object : Kind::Array;
  storage.nodes[index].range.size = static_cast<std::uint32_t>(value.size());
  if (object) {
    for (const auto& [key, member] : value.items()) {
      // The key node must come directly before its value, since Member::value() looks at the key's
      // index plus one. The key is filled in completely before the recursion for the same reason
      // of moving nodes.
      Node& key_node = storage.nodes.emplace_back();
      key_node.kind = Kind::String;
      key_node.in_source = false;
      key_node.begin = kNoOffset;
      key_node.range.where = static_cast<std::uint32_t>(storage.strings.size());
      key_node.range.size = static_cast<std::uint32_t>(key.size());
      storage.strings.append(key);
      take_over(storage, member);
    }
  } else {
    for (const auto& element : value)
      take_over(storage, element);
  }
  // The end index can be taken only after the contents are in.
  storage.nodes[index].range.where = static_cast<std::uint32_t>(storage.nodes.size());
}

// Where the token of the node at `index` ends in the source: closing brackets are not kept, so
// an error that points at one finds it again from the container's last child.
std::size_t token_end(const Storage& storage, std::uint32_t index);

// Finds the closing bracket of a container by going to the end of its last child and over the
// white space behind it. In "[1, 2 ]" the last child ends at offset 5 and the bracket is at 6. An
// empty container starts the search right after its opening bracket.
std::uint32_t closing_offset(const Storage& storage, std::uint32_t index) {
  const Node& node = storage.nodes[index];
  if (node.begin == kNoOffset)
    return kNoOffset;
  std::size_t at = node.begin + 1;
  if (node.range.where != index + 1) {
    // The last child: for an object the value of its last member.
    std::uint32_t child = index + 1;
    std::uint32_t last = child;
    const bool object = node.kind == Kind::Object;
    // Hops from child to child through next_index(), so nested contents are stepped over and not
    // visited. For an object the hop starts at the value, which sits one past the key.
    while (child < node.range.where) {
      last = object ? child + 1 : child;
      child = Value(&storage, last).next_index();
    }
    at = token_end(storage, last);
  }
  const std::string_view text = storage.source;
  while (at < text.size() && is_space(text[at]))
    ++at;
  return offset_of(at);
}

// Gives the offset just past a value's last character. It and closing_offset call each other, one
// round for each nested container that is a last child. It relies on text the parser has accepted
// and does not check it again.
std::size_t token_end(const Storage& storage, std::uint32_t index) {
  const Node& node = storage.nodes[index];
  const std::string_view text = storage.source;
  std::size_t at = node.begin;
  switch (node.kind) {
    case Kind::Array:
    case Kind::Object:
      return closing_offset(storage, index) + 1;
    case Kind::String:
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        // Skipping the character after a backslash keeps an escaped quote from ending the string.
        if (text[at] == '\\')
          ++at;
      }
      return at + 1;
    default:
      // Numbers and literals have no end mark of their own, so they run up to white space, a
      // comma, a closing bracket or the end of the text.
      while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != ']' &&
             text[at] != '}')
        ++at;
      return at;
  }
}

// Documents taken over from a dynamic value have neither offsets nor source text and give no
// position.
std::optional<Position> position_of(const Storage& storage, std::uint32_t offset) {
  if (offset == kNoOffset || storage.source.empty())
    return std::nullopt;
  return locate(storage.source, offset);
}

Error positioned(std::string description, std::optional<Position> at) {
  if (!at)
    return Error(std::move(description));
  return Error(fmt::format("{} at line {} column {}", description, at->line, at->column));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

}  // namespace

namespace detail {

// Writes the shortest scientific form first because its exponent decides the notation. 1.7e12 has
// exponent 12 and is written out in full; 1e15 is past the limit of 14 and stays "1e+15". At the
// small end 0.0001 is positional and 0.00001 becomes "1e-05".
std::string format_fractional(double value) {
  char buffer[400];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific);
  if (ec != std::errc())
    return "null";
  *end = '\0';
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  // atoi needs a terminated string, which is why the conversion above leaves one byte of the
  // buffer free for the null.
  const int exponent = std::atoi(scientific.data() + scientific.find('e') + 1);
  std::string text;
  // The positional form overwrites the same buffer, so the scientific view must not be read after
  // this conversion.
  if (exponent >= -4 && exponent <= 14) {
    auto [fixed_end, fixed_ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    text.assign(buffer, fixed_ec == std::errc() ? fixed_end : buffer);
  } else {
    text.assign(scientific);
  }
  if (text.find_first_of(".e") == std::string::npos)
    text += ".0";
  return text;
}

}  // namespace detail

Position locate(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position at{1, 1};
  std::size_t line_start = 0;
  for (const char* p = text.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + offset - p))) != nullptr;) {
    ++at.line;
    ++p;
    line_start = static_cast<std::size_t>(p - text.data());
  }
  for (std::size_t i = line_start; i < offset; ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character of several
    // bytes advances the column by one.
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80)
      ++at.column;
  }
  return at;
}

// Walks the members in order and stops at the first match, so each lookup is linear in the number
// of members. Code that needs many members of a large object does better to iterate once. With
// repeated keys this finds the first value, whereas to_dynamic keeps the last.
std::optional<Value> Value::find(std::string_view key) const {
  if (kind() != Kind::Object)
    return std::nullopt;
  for (const Member member : members()) {
    if (member.key().string() == key)
      return member.value();
  }
  return std::nullopt;
}

std::optional<Position> Value::position() const {
  return position_of(*storage_, node().begin);
}

std::optional<Position> Value::end_position() const {
  // The kind is checked first because closing_offset reads the node's range, which for a number or
  // boolean shares its bytes with the value itself.
  if (kind() != Kind::Array && kind() != Kind::Object)
    return std::nullopt;
  return position_of(*storage_, closing_offset(*storage_, index_));
}

Error Value::error(std::string description) const {
  return positioned(std::move(description), position());
}

// A value without a closing bracket falls back to its start; with no position at all the
// description stands alone.
Error Value::error_at_end(std::string description) const {
  auto at = end_position();
  return positioned(std::move(description), at ? at : position());
}

std::string Value::unexpected() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Signed:
      return fmt::format("integer `{}`", signed_integer());
    case Kind::Unsigned:
      return fmt::format("integer `{}`", unsigned_integer());
    case Kind::Fractional:
      // Using the JSON form keeps 5.0 apart from the integer 5 in a message.
      return fmt::format("floating point `{}`", detail::format_fractional(fractional()));
    case Kind::String:
      return "string " + quoted(string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

// Copies recursively, strings included, so the result does not depend on the document's lifetime.
Dynamic Value::to_dynamic() const {
  switch (kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return boolean();
    case Kind::Signed:
      return signed_integer();
    case Kind::Unsigned:
      return unsigned_integer();
    case Kind::Fractional:
      return fractional();
    case Kind::String:
      return std::string(string());
    case Kind::Array: {
      Dynamic out = Dynamic::array();
      for (const Value element : elements())
        out.push_back(element.to_dynamic());
      return out;
    }
    case Kind::Object: {
      Dynamic out = Dynamic::object();
      // Indexing by a key that is already there returns the existing entry, and the assignment
      // replaces its value: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
      for (const Member member : members())
        out[std::string(member.key().string())] = member.value().to_dynamic();
      return out;
    }
  }
  return nullptr;
}

// The storage lives on the heap so that its address survives a move of the document, which the
// Value objects pointing to it rely on. A fresh document has no nodes; the factory functions fill
// it before handing it out.
Document::Document() : storage_(std::make_unique<Storage>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// The root is node 0, as both the parser and take_over add it first. A moved-from document has no
// storage, so its root must not be read.
Value Document::root() const {
  return Value(storage_.get(), 0);
}

Result<Document> Document::parse(std::string text, LoneSurrogates surrogates) {
  Document document;
  document.storage_->owned = std::move(text);
  // The view is taken after the text has reached its final place: a short string keeps its
  // characters inside the object, so a view of the parameter would not follow the move.
  document.storage_->source = document.storage_->owned;
  if (auto parsed = Parser(*document.storage_, surrogates).run(); !parsed)
    return std::unexpected(std::move(parsed.error()));
  return document;
}

// Strings without escapes are views into the caller's text, so they end with that text and not
// with the document. Lone surrogates are refused here, the parser's default.
Result<Document> Document::parse_borrowed(std::string_view text) {
  Document document;
  document.storage_->source = text;
  if (auto parsed = Parser(*document.storage_).run(); !parsed)
    return std::unexpected(std::move(parsed.error()));
  return document;
}

Document Document::from(const Dynamic& value) {
  Document document;
  take_over(*document.storage_, value);
  return document;
}

Document Document::from(const nlohmann::json& value) {
  Document document;
  take_over(*document.storage_, value);
  return document;
}

// Accepts null so that lookups can be chained, as in member(member(v, "a"), "b"), with one check
// at the end. The pointer refers to the object's own entry and lasts only as long as that entry
// does.
const Dynamic* member(const Dynamic* value, std::string_view key) {
  if (value == nullptr || !value->is_object())
    return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

// Takes the result of member() directly: a missing member and one of another type both give
// nothing, while an empty string gives an empty string.
std::optional<std::string> text(const Dynamic* value) {
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

}  // namespace quorvel::json
