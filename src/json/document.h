#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace quorvel::json {

// Records that other programs read keep their member order.
using Dynamic = nlohmann::ordered_json;

// Signed: a whole number below zero; Unsigned: a whole number from zero up; Fractional: a number
// with a fraction or an exponent, or a whole number too large for 64 bits.
enum class Kind : std::uint8_t {
  Null,
  Boolean,
  Signed,
  Unsigned,
  Fractional,
  String,
  Array,
  Object
};

// Objects may nest at most this deep; the next level is refused.
inline constexpr std::size_t kMaxDepth = 128;

// One-based line and column (in characters) of a place in the text.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

namespace detail {
inline constexpr std::uint32_t kNoOffset = UINT32_MAX;

// The document is one flat list of nodes in document order: a container is followed by its
// contents, an object member by its key node and then its value.
struct Node {
  Kind kind;
  bool in_source;       // a string without escapes is read straight from the source text
  std::uint32_t begin;  // byte offset of the value's first character in the text
  union {
    bool boolean;
    std::int64_t signed_integer;
    std::uint64_t unsigned_integer;
    double fractional;
    struct {
      // A string's offset in Storage::source or Storage::strings; a container's index past its
      // contents.
      std::uint32_t where;
      // A string's bytes, an array's elements, an object's members.
      std::uint32_t size;
    } range;
  };
};

static_assert(sizeof(Node) == 16);

// A double as JSON text: the shortest digits that read back, in positional notation for
// moderate magnitudes and with ".0" when they would look whole (1.7e12 is "1700000000000.0").
std::string format_fractional(double value);

struct Storage {
  std::vector<Node> nodes;
  std::string strings;  // strings that differ from their source text
  std::string owned;    // the text, when the document holds it
  std::string_view source;
};
}  // namespace detail

class Value;

// One member of an object. Repeated keys are kept, each where it stood.
struct Member {
  Member() = default;
  Member(const detail::Storage* in, std::uint32_t key) : storage(in), key_index(key) {}
  inline Value key() const;
  inline Value value() const;
  const detail::Storage* storage = nullptr;
  std::uint32_t key_index = 0;
};

template <typename T>
class Children;

// A read-only view of one value of a Document. Valid as long as the document lives.
class Value {
 public:
  Kind kind() const { return node().kind; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Each accessor is only for values of its own kind.
  bool boolean() const { return node().boolean; }
  std::int64_t signed_integer() const { return node().signed_integer; }
  std::uint64_t unsigned_integer() const { return node().unsigned_integer; }
  double fractional() const { return node().fractional; }
  std::string_view string() const {
    const auto& n = node();
    return {(n.in_source ? storage_->source.data() : storage_->strings.data()) + n.range.where,
            n.range.size};
  }
  // Elements of an array or members of an object.
  std::size_t size() const { return node().range.size; }

  Children<Value> elements() const;
  Children<Member> members() const;
  // The first member named `key`, for readers that look one member up.
  std::optional<Value> find(std::string_view key) const;

  // Where the value starts; none for a value that did not come from text.
  std::optional<Position> position() const;
  // Where an array or object closes.
  std::optional<Position> end_position() const;

  // `description` followed by " at line L column C" of this value (or of its closing bracket).
  Error error(std::string description) const;
  Error error_at_end(std::string description) const;

  // How the value reads in an error text: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string unexpected() const;

  // A copy as a dynamic value; of repeated keys the last value stays, in the first one's place.
  Dynamic to_dynamic() const;

  // For the document's own use: the node at `index`.
  Value(const detail::Storage* storage, std::uint32_t index) : storage_(storage), index_(index) {}
  // The index of the value after this one and its contents.
  std::uint32_t next_index() const {
    const auto& n = node();
    return n.kind == Kind::Array || n.kind == Kind::Object ? n.range.where : index_ + 1;
  }

 private:
  const detail::Node& node() const { return storage_->nodes[index_]; }

  const detail::Storage* storage_;
  std::uint32_t index_;
};

// The elements (T = Value) or members (T = Member) of a container, in document order.
template <typename T>
class Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;
    iterator(const detail::Storage* storage, std::uint32_t index)
        : storage_(storage), index_(index) {}
    T operator*() const { return T(storage_, index_); }
    iterator& operator++() {
      // A member is its key node followed by its value.
      constexpr std::uint32_t kValueAt = std::is_same_v<T, Member> ? 1 : 0;
      index_ = Value(storage_, index_ + kValueAt).next_index();
      return *this;
    }
    iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    const detail::Storage* storage_;
    std::uint32_t index_;
  };

  Children(const detail::Storage* storage, std::uint32_t first, std::uint32_t after)
      : storage_(storage), first_(first), after_(after) {}
  iterator begin() const { return {storage_, first_}; }
  iterator end() const { return {storage_, after_}; }

 private:
  const detail::Storage* storage_;
  std::uint32_t first_;
  std::uint32_t after_;
};

// A parsed JSON text, or a dynamic value taken over for reading. The parser is strict RFC 8259
// (the library's own lexer is several times too slow for the workspace's transcripts); it accepts
// what nlohmann::json accepts, except numbers beyond the range of a double and nesting deeper than
// kMaxDepth. Keeps every member in document
// order, repeated keys included, and where each value stands in the text. Movable; the values
// handed out stay valid across a move.
// What a string escape holding half of a surrogate pair stands for.
enum class LoneSurrogates : std::uint8_t {
  Refuse,
  // U+FFFD: other programs write such strings (a cut emoji), and refusing the whole text would
  // lose the rest of it.
  Replace,
};

class Document {
 public:
  // Strict JSON: one value, nothing but white space after it, at most kMaxDepth levels. A
  // syntax error reads as the parser's description followed by " at line L column C".
  static Result<Document> parse(std::string text,
                                LoneSurrogates surrogates = LoneSurrogates::Refuse);
  // The same without a copy of the text, which must outlive the document: for readers that are
  // done with the document before they return.
  static Result<Document> parse_borrowed(std::string_view text);
  // A document without positions: errors found in it carry none.
  static Document from(const Dynamic& value);
  static Document from(const nlohmann::json& value);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const;

 private:
  Document();
  std::unique_ptr<detail::Storage> storage_;
};

inline Value Member::key() const {
  return Value(storage, key_index);
}
inline Value Member::value() const {
  return Value(storage, key_index + 1);
}

inline Children<Value> Value::elements() const {
  return {storage_, index_ + 1, next_index()};
}
inline Children<Member> Value::members() const {
  return {storage_, index_ + 1, next_index()};
}

// The line and column of byte `offset` of `text`.
Position locate(std::string_view text, std::size_t offset);

// The member `key` of an object; none when it is missing or `value` is none or no object.
const Dynamic* member(const Dynamic* value, std::string_view key);
// The text of a string value; none for any other value.
std::optional<std::string> text(const Dynamic* value);

}  // namespace quorvel::json
