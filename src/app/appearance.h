#pragma once

#include <cstdint>

namespace quorvel::app {

enum class Appearance : std::uint8_t { Light, Dark };

// Sets the application's window appearance (the title bar and the system's own controls), where
// the platform lets Qt choose it. Main thread only.
void set_window_appearance(Appearance appearance);
// The appearance last set.
Appearance window_appearance();

}  // namespace quorvel::app
