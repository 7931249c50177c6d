#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "spellcheck/spellcheck.h"

namespace quorvel::spellcheck {

// The system's spell checker through Enchant 2 (Hunspell dictionaries on Linux). "Learn Spelling"
// writes to Enchant's personal word list of the language (under $ENCHANT_CONFIG_DIR, default
// ~/.config/enchant).
Result<std::shared_ptr<Checker>> open_dictionary(const std::string& language = "en_US");

}  // namespace quorvel::spellcheck
