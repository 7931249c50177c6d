#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "json/document.h"

// Typed reading of strict JSON records. A record type T gets
//   Result<> read(json::Value value, T& out);
// in its own namespace (found by argument-dependent lookup); it sets every field of `out`. The
// overloads here cover texts, booleans, whole numbers, paths, optionals (null reads as none),
// lists, maps, dynamic values and enumerations that specialise json::Enum.

namespace quorvel::json {

// Texts of the reader's errors; each reads as the record readers of this code base report them.
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

Result<> read(Value value, std::string& out);
Result<> read(Value value, bool& out);
Result<> read(Value value, double& out);
Result<> read(Value value, std::filesystem::path& out);
// Any value, kept as it is.
Result<> read(Value value, Dynamic& out);

namespace detail {
template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else
    return "u64";
}
Result<> read_integer(Value value, std::int64_t minimum, std::uint64_t maximum,
                      std::string_view name, std::int64_t& as_signed, std::uint64_t& as_unsigned);
}  // namespace detail

// Whole numbers must fit the type: a fraction is an invalid type, a number outside the range an
// invalid value.
template <std::integral T>
requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) Result<> read(Value value, T& out) {
  std::int64_t as_signed = 0;
  std::uint64_t as_unsigned = 0;
  auto done = detail::read_integer(value, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                   static_cast<std::uint64_t>(std::numeric_limits<T>::max()),
                                   detail::integer_name<T>(), as_signed, as_unsigned);
  if (done)
    out = std::is_signed_v<T> ? static_cast<T>(as_signed) : static_cast<T>(as_unsigned);
  return done;
}

template <typename T>
Result<> read(Value value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return read(value, out.emplace());
}

template <typename T>
Result<> read(Value value, std::vector<T>& out) {
  if (!value.is_array())
    return fail(value.error(invalid_type(value, "a sequence")));
  out.clear();
  out.reserve(value.size());
  for (const Value element : value.elements()) {
    if (auto done = read(element, out.emplace_back()); !done)
      return done;
  }
  return {};
}

// An array whose elements read as T; an element given again is taken once.
template <typename T>
Result<> read(Value value, std::set<T>& out) {
  if (!value.is_array())
    return fail(value.error(invalid_type(value, "a sequence")));
  out.clear();
  for (const Value element : value.elements()) {
    T entry{};
    if (auto done = read(element, entry); !done)
      return done;
    out.insert(std::move(entry));
  }
  return {};
}

namespace detail {
// A map key: whole numbers are written in decimal, everything else reads as itself.
template <typename K>
Result<> read_key(Value key, K& out) {
  if constexpr (std::is_integral_v<K> && !std::is_same_v<K, bool>) {
    const std::string_view text = key.string();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      return fail(key.error(invalid_type(key, integer_name<K>())));
    return {};
  } else {
    return read(key, out);
  }
}

template <typename K, typename V>
Result<> read_map(Value value, std::map<K, V>& out, bool refuse_repeated) {
  if (!value.is_object())
    return fail(value.error(invalid_type(value, "a map")));
  out.clear();
  for (const Member member : value.members()) {
    K key{};
    if (auto done = read_key(member.key(), key); !done)
      return done;
    V entry{};
    if (auto done = read(member.value(), entry); !done)
      return done;
    if (refuse_repeated && out.contains(key))
      return fail(member.key().error(duplicate_field(member.key().string())));
    out.insert_or_assign(std::move(key), std::move(entry));
  }
  return {};
}
}  // namespace detail

// An object whose keys read as K; a key given twice keeps its later value.
template <typename K, typename V>
Result<> read(Value value, std::map<K, V>& out) {
  return detail::read_map(value, out, false);
}

// The same, but a key given twice fails the read.
template <typename K, typename V>
Result<> read_unique_keys(Value value, std::map<K, V>& out) {
  return detail::read_map(value, out, true);
}

// Enumerations written as their variant names. Specialise for each enum E with values 0..N-1:
//   template <> struct json::Enum<E> {
//     static constexpr std::string_view type = "E";
//     static constexpr std::array<std::string_view, N> names = {...};
//     static constexpr bool one_key_form = true;  // also {"name": null}
//     static constexpr std::string_view expected = "variant identifier";  // else "enum E"
//   };
// `expected` is what an error names when the value is of the wrong JSON type.
template <typename E>
struct Enum;

template <typename E>
concept Enumeration = std::is_enum_v<E> && requires {
  { Enum<E>::names.size() } -> std::convertible_to<std::size_t>;
};

template <Enumeration E>
constexpr std::string_view name(E value) {
  return Enum<E>::names[static_cast<std::size_t>(value)];
}

namespace detail {
// An empty `expected` names the type: "enum E".
Result<std::size_t> read_variant(Value value, std::span<const std::string_view> names,
                                 std::string_view type, bool one_key_form,
                                 std::string_view expected);
}  // namespace detail

template <Enumeration E>
Result<> read(Value value, E& out) {
  constexpr bool one_key_form = [] {
    if constexpr (requires { Enum<E>::one_key_form; })
      return Enum<E>::one_key_form;
    else
      return false;
  }();
  constexpr std::string_view expected = [] {
    if constexpr (requires { Enum<E>::expected; })
      return std::string_view(Enum<E>::expected);
    else
      return std::string_view();
  }();
  auto index = detail::read_variant(value, Enum<E>::names, Enum<E>::type, one_key_form, expected);
  if (!index)
    return fail(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

// Walks an object's members for one record: each known key is read into its field as it comes, a
// known key given twice fails, and after the last member the first required key not seen (in
// declaration order) is reported missing. Unknown keys are skipped, refused or handed back.
// Fields are declared in the record's order, which is also the order of its positional (array)
// form when that is allowed.
//
//   return json::ObjectReader("Item")
//       .required("id", item.id)
//       .optional("timestamp", item.timestamp)
//       .positional()
//       .read_from(value);
//
// The reader keeps references to the fields and copies of the read functions; use it within
// the record's read function.
class ObjectReader {
 public:
  // `record` names the record in errors: "expected struct Item".
  explicit ObjectReader(std::string_view record) : record_(record) {}
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  template <typename T>
  ObjectReader& required(std::string_view key, T& field) {
    return add(key, true, [&field](Value value) { return read(value, field); });
  }
  template <typename T>
  ObjectReader& optional(std::string_view key, T& field) {
    return add(key, false, [&field](Value value) { return read(value, field); });
  }
  // A field with a read function of its own: Result<>(Value).
  template <typename F>
  requires std::is_invocable_r_v < Result<>,
  const F&, Value > ObjectReader& required_with(std::string_view key, F read_field) {
    return add(key, true, std::move(read_field));
  }
  template <typename F>
  requires std::is_invocable_r_v < Result<>,
  const F&, Value > ObjectReader& optional_with(std::string_view key, F read_field) {
    return add(key, false, std::move(read_field));
  }

  // Also accept a JSON array of the values in field order. At least `least` values must be
  // given (by default up to the last required field); missing trailing values keep their
  // defaults; more values than fields fail.
  ObjectReader& positional(std::size_t least = kUpToLastRequired) {
    positional_ = true;
    least_ = least;
    return *this;
  }
  // A key that is not a field fails the read.
  ObjectReader& refuse_unknown() {
    unknown_ = Unknown::Refuse;
    return *this;
  }
  // Members with keys that are not fields are appended to `rest`, in document order.
  ObjectReader& keep_unknown(std::vector<Member>& rest) {
    unknown_ = Unknown::Keep;
    rest_ = &rest;
    return *this;
  }

  Result<> read_from(Value value);
  // Reads the fields from members gathered elsewhere (another record's left-overs); `owner` is
  // the object they came from, where a missing field is reported.
  Result<> read_from(std::span<const Member> members, Value owner);

 private:
  static constexpr std::size_t kMaxFields = 48;
  static constexpr std::size_t kUpToLastRequired = static_cast<std::size_t>(-1);
  static constexpr std::size_t kStorage = 4 * sizeof(void*);
  enum class Unknown : std::uint8_t { Skip, Refuse, Keep };

  // Trivial, so that a reader's unused fields cost nothing to construct.
  struct Field {
    const char* key;
    std::size_t key_size;
    bool required;
    Result<> (*call)(const void* storage, Value value);
    alignas(void*) unsigned char storage[kStorage];
  };

  template <typename F>
  ObjectReader& add(std::string_view key, bool required, F read_field) {
    static_assert(sizeof(F) <= kStorage && alignof(F) <= alignof(void*) &&
                      std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                  "a field's read function captures a few references at most");
    if (count_ == kMaxFields)
      too_many_fields();
    Field& field = fields_[count_++];
    field.key = key.data();
    field.key_size = key.size();
    field.required = required;
    ::new (static_cast<void*>(field.storage)) F(std::move(read_field));
    field.call = [](const void* storage, Value value) -> Result<> {
      return (*std::launder(static_cast<const F*>(storage)))(value);
    };
    return *this;
  }

  [[noreturn]] static void too_many_fields();
  std::size_t find(std::string_view key) const;
  Result<> read_member(const Member& member, std::uint64_t& seen);
  Result<> check_required(std::uint64_t seen, Value owner) const;
  Result<> read_positional(Value value);

  std::string_view record_;
  Field fields_[kMaxFields];
  std::size_t count_ = 0;
  bool positional_ = false;
  std::size_t least_ = 0;
  Unknown unknown_ = Unknown::Skip;
  std::vector<Member>* rest_ = nullptr;
};

// Reads a whole JSON text as T.
template <typename T>
Result<T> parse_as(std::string text) {
  auto document = Document::parse(std::move(text));
  if (!document)
    return std::unexpected(std::move(document.error()));
  T out{};
  if (auto done = read(document->root(), out); !done)
    return std::unexpected(std::move(done.error()));
  return out;
}

// Reads a dynamic value (an agent protocol message, say) as T. Errors carry no position.
template <typename T, typename BasicJson>
requires std::is_same_v<BasicJson, Dynamic> || std::is_same_v<BasicJson, nlohmann::json> Result<T>
from_dynamic(const BasicJson& value) {
  const auto document = Document::from(value);
  T out{};
  if (auto done = read(document.root(), out); !done)
    return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace quorvel::json
