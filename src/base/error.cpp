/*
 * Builds an error as a chain of sentences, outermost first, and joins the chain into one line when
 * asked.
 */
#include "base/error.h"

#include <cstring>

namespace quorvel {

Error::Error(std::string sentence) {
  chain_.push_back(std::move(sentence));
}

Error Error::from_errno(int code, std::string_view sentence) {
  return from_code(std::error_code(code, std::generic_category()), sentence);
}

Error Error::from_code(const std::error_code& code, std::string_view sentence) {
  // The code's own message goes in first, so a given `sentence` lands in front of it, as in "Could
  // not open x: No such file or directory".
  Error error(code.message());
  if (!sentence.empty())
    return std::move(error).context(std::string(sentence));
  return error;
}

Error Error::context(std::string sentence) && {
  chain_.insert(chain_.begin(), std::move(sentence));
  return std::move(*this);
}

Error Error::context(std::string sentence) const& {
  return Error(*this).context(std::move(sentence));
}

std::string Error::text() const {
  std::string out;
  for (const auto& sentence : chain_) {
    if (!out.empty())
      out += ": ";
    out += sentence;
  }
  return out;
}

}  // namespace quorvel
