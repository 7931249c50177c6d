#pragma once

#include <string_view>

namespace quorvel {

// Names the calling thread for debuggers and process listings, cut to what the platform keeps
// (15 bytes on Linux).
void name_this_thread(std::string_view name);

}  // namespace quorvel
