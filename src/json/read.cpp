/*
 * Turns parsed JSON values into C++ values and words the errors for those that do not fit. The
 * scalar overloads check the kind of a Value before taking its content, while read_integer and
 * read_variant do the untemplated part of the header's integer and enumeration readers.
 * ObjectReader matches each member to a declared field, calls that field's stored read function
 * and marks the field in a bit mask, which reveals duplicates and missing fields. The first
 * failure ends a read, and fields read before it keep their new values.
 */
#include "json/read.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace quorvel::json {

namespace {

// The wording depends on the count: names a and b give "expected `a` or `b`", while a, b and c
// give "expected one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("expected `{}`", names[0]);
    case 2:
      return fmt::format("expected `{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
          out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

}  // namespace

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found.unexpected(), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found.unexpected(), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  return fmt::format("unknown field `{}`, {}", key, one_of(expected));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  return fmt::format("unknown variant `{}`, {}", name, one_of(expected));
}

Result<> read(Value value, std::string& out) {
  if (!value.is_string())
    return fail(value.error(invalid_type(value, "a string")));
  out.assign(value.string());
  return {};
}

Result<> read(Value value, bool& out) {
  if (value.kind() != Kind::Boolean)
    return fail(value.error(invalid_type(value, "a boolean")));
  out = value.boolean();
  return {};
}

// Whole numbers are accepted too, so 3 reads as 3.0. Beyond 2^53 they may be rounded:
// 9007199254740993 becomes 9007199254740992.
Result<> read(Value value, double& out) {
  switch (value.kind()) {
    case Kind::Fractional:
      out = value.fractional();
      return {};
    case Kind::Signed:
      out = static_cast<double>(value.signed_integer());
      return {};
    case Kind::Unsigned:
      out = static_cast<double>(value.unsigned_integer());
      return {};
    default:
      return fail(value.error(invalid_type(value, "f64")));
  }
}

Result<> read(Value value, std::filesystem::path& out) {
  if (!value.is_string())
    return fail(value.error(invalid_type(value, "path string")));
  out = std::filesystem::path(value.string());
  return {};
}

Result<> read(Value value, Dynamic& out) {
  out = value.to_dynamic();
  return {};
}

namespace detail {

// Sets both outputs on success, so one function serves all integer types and the template picks
// the output that matches its signedness. On failure neither is touched.
Result<> read_integer(Value value, std::int64_t minimum, std::uint64_t maximum,
                      std::string_view name, std::int64_t& as_signed, std::uint64_t& as_unsigned) {
  switch (value.kind()) {
    case Kind::Signed: {
      const std::int64_t number = value.signed_integer();
      // Unsigned types pass a minimum of 0, so a negative number fails here. For i8 the minimum is
      // -128, so -129 fails.
      if (number < minimum)
        return fail(value.error(invalid_value(value, name)));
      as_signed = number;
      as_unsigned = static_cast<std::uint64_t>(number);
      return {};
    }
    case Kind::Unsigned: {
      const std::uint64_t number = value.unsigned_integer();
      // For signed types the maximum is at most that of int64, so the cast below keeps the value.
      // For u64 a larger number does not fit as_signed, but the caller then takes as_unsigned.
      if (number > maximum)
        return fail(value.error(invalid_value(value, name)));
      as_signed = static_cast<std::int64_t>(number);
      as_unsigned = number;
      return {};
    }
    default:
      return fail(value.error(invalid_type(value, name)));
  }
}

// Gives a position in `names`, which the caller casts straight to the enum, so the order of the
// names must match the enumerators.
Result<std::size_t> read_variant(Value value, std::span<const std::string_view> names,
                                 std::string_view type, bool one_key_form,
                                 std::string_view expected) {
  const auto lookup = [&](Value name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name.string())
        return i;
    }
    return fail(name.error(unknown_variant(name.string(), names)));
  };
  if (value.is_string())
    return lookup(value);
  if (value.is_object() && one_key_form) {
    // Must come before the first member is taken below, since an empty object has none.
    if (value.size() != 1)
      return fail(value.error(invalid_value(value, "map with a single key")));
    const Member member = *value.members().begin();
    auto index = lookup(member.key());
    if (!index)
      return index;
    // The name is looked up first, so {"x": 1} with an unknown x reports the variant and not the
    // 1.
    if (!member.value().is_null())
      return fail(member.value().error(invalid_type(member.value(), "unit variant")));
    return index;
  }
  if (!expected.empty())
    return fail(value.error(invalid_type(value, expected)));
  return fail(value.error(invalid_type(value, fmt::format("enum {}", type))));
}

}  // namespace detail

// add() calls this before it would write past fields_. It ends the program because add() returns
// the reader itself and has no Result to carry an error.
void ObjectReader::too_many_fields() {
  std::fputs("A record reader declares more fields than it can hold.\n", stderr);
  std::abort();
}

std::size_t ObjectReader::find(std::string_view key) {
  // Keys are short: comparing in place beats calling memcmp.
  const auto matches = [&](const Field& field) {
    if (field.key_size != key.size())
      return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (field.key[i] != key[i])
        return false;
    }
    return true;
  };
  // Members mostly come in declared order, as this code writes them.
  if (next_ < count_ && matches(fields_[next_]))
    return next_++;
  // A key out of order is searched from the start, and the cursor then moves behind the match.
  // With fields a, b, c and members b, c, a, this loop finds b, the cursor finds c, and the loop
  // finds a.
  for (std::size_t i = 0; i < count_; ++i) {
    if (matches(fields_[i])) {
      next_ = i + 1;
      return i;
    }
  }
  // count_ is not a valid index and means "not a field". The cursor stays put, so an unknown
  // member does not disturb the expected order.
  return count_;
}

Result<> ObjectReader::read_member(const Member& member, std::uint64_t& seen) {
  const Value key = member.key();
  const std::size_t index = find(key.string());
  if (index == count_) {
    switch (unknown_) {
      case Unknown::Skip:
        return {};
      case Unknown::Keep:
        // rest_ is set here because keep_unknown assigns it together with the mode. Unknown keys
        // have no bit in `seen`, so repeated ones are all kept.
        rest_->push_back(member);
        return {};
      case Unknown::Refuse: {
        std::vector<std::string_view> keys;
        for (std::size_t i = 0; i < count_; ++i)
          keys.emplace_back(fields_[i].key, fields_[i].key_size);
        return fail(key.error(unknown_field(key.string(), keys)));
      }
    }
  }
  // Field 3 has the mask 8. A reader holds at most 48 fields, so the shift stays within 64 bits.
  const std::uint64_t bit = std::uint64_t{1} << index;
  if (seen & bit)
    return fail(key.error(duplicate_field(key.string())));
  seen |= bit;
  const Field& field = fields_[index];
  return field.call(field.storage, member.value());
}

Result<> ObjectReader::check_required(std::uint64_t seen, Value owner) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (fields_[i].required && !(seen & (std::uint64_t{1} << i)))
      return fail(owner.error_at_end(missing_field({fields_[i].key, fields_[i].key_size})));
  }
  return {};
}

Result<> ObjectReader::read_positional(Value value) {
  std::size_t least = least_;
  if (least == kUpToLastRequired) {
    least = 0;
    // With four fields of which the first and third are required, `least` becomes 3: only the
    // fourth may be left out, even if the second is optional.
    for (std::size_t i = 0; i < count_; ++i) {
      if (fields_[i].required)
        least = i + 1;
    }
  }
  std::size_t index = 0;
  for (const Value element : value.elements()) {
    // The surplus is noticed after all declared fields have been read, so a bad value among them
    // is reported first.
    if (index == count_)
      return fail(element.error(invalid_length(value.size(), "fewer elements in array")));
    const Field& field = fields_[index++];
    if (auto done = field.call(field.storage, element); !done)
      return done;
  }
  if (index < least) {
    return fail(value.error_at_end(
        invalid_length(index, fmt::format("struct {} with {} elements", record_, count_))));
  }
  return {};
}

Result<> ObjectReader::read_from(Value value) {
  // Without positional(), an array goes on to the object check and fails there as an invalid type.
  if (value.is_array() && positional_)
    return read_positional(value);
  if (!value.is_object())
    return fail(value.error(invalid_type(value, fmt::format("struct {}", record_))));
  std::uint64_t seen = 0;
  for (const Member member : value.members()) {
    if (auto done = read_member(member, seen); !done)
      return done;
  }
  return check_required(seen, value);
}

// The mask starts empty, so a duplicate is noticed only within `members`, not against fields
// filled by an earlier read.
Result<> ObjectReader::read_from(std::span<const Member> members, Value owner) {
  std::uint64_t seen = 0;
  for (const Member& member : members) {
    if (auto done = read_member(member, seen); !done)
      return done;
  }
  return check_required(seen, owner);
}

}  // namespace quorvel::json
