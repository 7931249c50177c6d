#include "markdown/questions.h"

#include "json/document.h"

namespace quorvel::markdown::questions {

std::string to_json(std::span<const ChoiceOption> options) {
  ::quorvel::json::Dynamic list = ::quorvel::json::Dynamic::array();
  for (const ChoiceOption& option : options)
    list.push_back({{"label", option.label}, {"description", option.description}});
  // Invalid UTF-8 from an agent is replaced rather than thrown on.
  return list.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace quorvel::markdown::questions
