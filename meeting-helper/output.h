#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::meeting_helper {

// Seconds for an output line: two decimals at most, no trailing zeros (3, 12.5, 12.34).
struct Seconds {
  double value = 0;
};

// One value of an output line. Objects keep their keys sorted, which is the order they are
// written in.
struct Value {
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value>;
  std::variant<bool, std::int64_t, Seconds, std::string, Array, Object> held;

  Value(bool b) : held(b) {}
  Value(int i) : held(std::int64_t{i}) {}
  Value(std::int64_t i) : held(i) {}
  Value(std::uint32_t i) : held(std::int64_t{i}) {}
  Value(Seconds s) : held(s) {}
  Value(std::string s) : held(std::move(s)) {}
  Value(const char* s) : held(std::string(s)) {}
  Value(Array a) : held(std::move(a)) {}
  Value(Object o) : held(std::move(o)) {}
};
using Object = Value::Object;

// "%.2f" of the value without trailing zeros; a value that is not finite is 0.
Seconds rounded(double seconds);
std::string format_seconds(Seconds seconds);

// The compact form with sorted keys, "/" written as "\/". Bytes that are not UTF-8 become
// U+FFFD, so a line is never dropped for a path that is not.
std::string encode(const Value& value);

// The one lock every line of standard output is written under.
std::mutex& output();

// Writes the object and a line feed to standard output in one go, under `output`. Any thread.
void write_line(const Object& line);
// Where the lines go; standard output unless a test reads them from elsewhere.
void set_output_descriptor(int descriptor);

// A status line: `status` and, when given, `message`.
void report(std::string_view status, std::optional<std::string> message = std::nullopt);

// An error a user reads: one complete sentence.
struct Failure {
  std::string description;
};

// Nothing for 0; otherwise "Couldn't {what} (error {status})."
std::optional<Failure> check(std::int32_t status, std::string_view what);

// The host application's name in messages.
const std::string& app();

// Writes an `error` line and ends the process with status 1.
[[noreturn]] void fail(const std::string& message);

// Ends the process at once: the standard-input reader may still be blocked in a read, and no
// output is buffered.
[[noreturn]] void exit_now(int status);

}  // namespace quorvel::meeting_helper
