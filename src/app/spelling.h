#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "spellcheck/spellcheck.h"

namespace quorvel::text_field {
class TextField;
}

namespace quorvel::app {

// The application's spell checking: one dictionary for every field that asks for it, opened by
// the first check on the background thread that runs it, so the main thread never waits for it.
// Without a dictionary, fields stay unchecked and nothing is said. Main thread only.
class Spelling final {
 public:
  // Opens the dictionary; called once, on a background thread.
  using Open = std::function<Result<std::shared_ptr<spellcheck::Checker>>()>;
  // With no `open`, the system's English dictionary.
  explicit Spelling(Open open = nullptr);

  // Gives a field made to be spell checked the application's checker; others are left alone.
  void check(text_field::TextField& field) const;

 private:
  std::shared_ptr<spellcheck::Checker> checker_;
};

}  // namespace quorvel::app
