/*
 * Wraps an Enchant broker and one of its dictionaries as a Checker. open_dictionary obtains both
 * and hands them to an EnchantChecker, which owns them from then on. misspelled splits the text
 * itself, asking the dictionary which characters belong to words, while guesses and learn pass
 * their word straight on. Words reach Enchant as pointer and length, so the views need no
 * terminator.
 */
#include "spellcheck/dictionary.h"

#include <mutex>

#include <enchant.h>

#include "base/utf8.h"

namespace quorvel::spellcheck {

namespace {

// Enchant's broker and dictionaries are not thread-safe, and checks run on background threads:
// every call goes through the one mutex of the dictionary.
class EnchantChecker final : public Checker {
 public:
  EnchantChecker(EnchantBroker* broker, EnchantDict* dict) : broker_(broker), dict_(dict) {}
  ~EnchantChecker() override {
    // The dictionary belongs to the broker and has to be released first.
    enchant_broker_free_dict(broker_, dict_);
    enchant_broker_free(broker_);
  }

  std::vector<Range> misspelled(std::string_view text) const override {
    std::lock_guard lock(mutex_);
    std::vector<Range> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t start = at;
      // next moves at past the character even when no word starts there, which keeps the loop
      // advancing.
      const char32_t first = utf8::next(text, at);
      if (!word_character(first, 0))
        continue;
      // A run of word characters, cut after the last one that may end a word (an apostrophe
      // may not).
      std::size_t end = word_character(first, 2) ? at : start;
      while (at < text.size()) {
        // Looks ahead with a copy, so a character that breaks the run is left for the outer loop
        // to test as a word start.
        std::size_t next = at;
        const char32_t c = utf8::next(text, next);
        if (!word_character(c, 1))
          break;
        // For "dogs'" at reaches 5 while end stays at 4, so "dogs" is checked without its
        // apostrophe.
        if (word_character(c, 2))
          end = next;
        at = next;
      }
      // Enchant answers 0 for a known word, a positive number for an unknown one and a negative
      // number on error, so a failed check flags nothing. end equals start when no character of
      // the run may end a word.
      if (end > start &&
          enchant_dict_check(dict_, text.data() + start, static_cast<ssize_t>(end - start)) > 0)
        out.push_back({start, end});
    }
    return out;
  }

  std::vector<std::string> guesses(std::string_view word) const override {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    char** list =
        enchant_dict_suggest(dict_, word.data(), static_cast<ssize_t>(word.size()), &count);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
      out.emplace_back(list[i]);
    // The strings were copied above; the list itself is Enchant's and goes back to it. It is null
    // when there are no suggestions.
    if (list)
      enchant_dict_free_string_list(dict_, list);
    return out;
  }

  void learn(std::string_view word) override {
    std::lock_guard lock(mutex_);
    enchant_dict_add(dict_, word.data(), static_cast<ssize_t>(word.size()));
  }

  std::optional<std::string> replacement(std::string_view) const override { return std::nullopt; }

 private:
  // position is 0 for the start of a word, 1 for its middle and 2 for its end.
  bool word_character(char32_t c, std::size_t position) const {
    return enchant_dict_is_word_character(dict_, c, position) != 0;
  }

  // Mutable so that the const checks can lock it.
  mutable std::mutex mutex_;
  EnchantBroker* broker_;
  EnchantDict* dict_;
};

}  // namespace

Result<std::shared_ptr<Checker>> open_dictionary(const std::string& language) {
  EnchantBroker* broker = enchant_broker_init();
  if (!broker)
    return fail("The spell checker could not be started.");
  EnchantDict* dict = enchant_broker_request_dict(broker, language.c_str());
  if (!dict) {
    // The message belongs to the broker, so it is copied into the error before the broker is
    // freed.
    const char* why = enchant_broker_get_error(broker);
    Error error(why ? why : "no dictionary for " + language);
    enchant_broker_free(broker);
    return fail(
        std::move(error).context("No spelling dictionary is installed for " + language + "."));
  }
  return std::shared_ptr<Checker>(std::make_shared<EnchantChecker>(broker, dict));
}

}  // namespace quorvel::spellcheck
