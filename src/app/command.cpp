#include "app/command.h"

#include <array>
#include <type_traits>

namespace quorvel::app {

// The discriminant and the variant must name the same command at every position.
// clang-format off
#define QUORVEL_COMMAND_CHECK(name)                                                            \
  static_assert(                                                                               \
      std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Command::Kind::name), \
                                                Command::Value>,                               \
                     Command::name>);
QUORVEL_COMMANDS(QUORVEL_COMMAND_CHECK)
#undef QUORVEL_COMMAND_CHECK
// clang-format on

std::string_view name(Command::Kind kind) {
#define QUORVEL_COMMAND_NAME(name) #name,
  static constexpr std::array<std::string_view, kCommandCount> names{
      QUORVEL_COMMANDS(QUORVEL_COMMAND_NAME)};
#undef QUORVEL_COMMAND_NAME
  const auto at = static_cast<std::size_t>(kind);
  return at < names.size() ? names[at] : std::string_view();
}

}  // namespace quorvel::app
