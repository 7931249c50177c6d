#include "app/spelling.h"

#include <atomic>
#include <mutex>

#include "spellcheck/dictionary.h"
#include "text_field/text_field.h"

namespace quorvel::app {

namespace {

using spellcheck::Checker;
using spellcheck::Range;

// Stands in for the dictionary until a check opens it.
class OnFirstCheck final : public Checker {
 public:
  explicit OnFirstCheck(Spelling::Open open) : open_(std::move(open)) {}

  std::vector<Range> misspelled(std::string_view text) const override {
    std::call_once(once_, [this] {
      if (auto opened = open_())
        dictionary_ = std::move(*opened);
      ready_.store(true, std::memory_order_release);
    });
    return dictionary_ ? dictionary_->misspelled(text) : std::vector<Range>{};
  }

  // Asked on the main thread, which does not wait for the dictionary: a word gets guesses only
  // once a check found it, and so after the dictionary was opened.
  std::vector<std::string> guesses(std::string_view word) const override {
    const Checker* dictionary = opened();
    return dictionary ? dictionary->guesses(word) : std::vector<std::string>{};
  }
  void learn(std::string_view word) override {
    if (Checker* dictionary = opened())
      dictionary->learn(word);
  }
  std::optional<std::string> replacement(std::string_view word) const override {
    const Checker* dictionary = opened();
    return dictionary ? dictionary->replacement(word) : std::nullopt;
  }

 private:
  Checker* opened() const {
    return ready_.load(std::memory_order_acquire) ? dictionary_.get() : nullptr;
  }

  Spelling::Open open_;
  mutable std::once_flag once_;
  mutable std::atomic<bool> ready_ = false;
  mutable std::shared_ptr<Checker> dictionary_;
};

}  // namespace

Spelling::Spelling(Open open)
    : checker_(std::make_shared<OnFirstCheck>(
          open ? std::move(open) : [] { return spellcheck::open_dictionary(); })) {}

void Spelling::check(text_field::TextField& field) const {
  if (field.modes().spell_check)
    field.set_checker(checker_);
}

}  // namespace quorvel::app
