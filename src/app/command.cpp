#include "app/command.h"

#include <type_traits>

namespace quorvel::app {

// The discriminant and the variant must name the same command at every position.
// clang-format off
#define QUORVEL_COMMAND_CHECK(name, ending, owner, flags)                                                          \
  static_assert(                                                                               \
      std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Command::Kind::name), \
                                                Command::Value>,                               \
                     Command::name>);
QUORVEL_COMMANDS(QUORVEL_COMMAND_CHECK)
#undef QUORVEL_COMMAND_CHECK
// clang-format on

}  // namespace quorvel::app
