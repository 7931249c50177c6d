/*
 * Hands out the version string that the build defines as `QUORVEL_VERSION`.
 */
#include "version/version.h"

namespace quorvel::version {

std::string_view application() {
  return QUORVEL_VERSION;
}

}  // namespace quorvel::version
