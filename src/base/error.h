#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel {

// A failure as the user reads it: one sentence, with the sentences of its causes behind it.
// The outermost sentence comes first; context added later goes in front.
class Error final {
 public:
  explicit Error(std::string sentence);
  static Error from_errno(int code, std::string_view sentence = {});
  static Error from_code(const std::error_code& code, std::string_view sentence = {});

  // Puts `sentence` in front of this error, so the current text becomes its cause.
  [[nodiscard]] Error context(std::string sentence) &&;
  [[nodiscard]] Error context(std::string sentence) const&;

  // The outermost sentence, without its causes.
  const std::string& message() const { return chain_.front(); }
  // Every sentence, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The whole chain joined by ": ".
  std::string text() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string sentence) {
  return std::unexpected(Error(std::move(sentence)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace quorvel
