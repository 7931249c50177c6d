#pragma once

#include <QString>

namespace quorvel::assets {

// Registers the two embedded JetBrains Mono weights from memory; stops the program when that
// fails, which a sound installation cannot reach. Main thread only.
void register_fonts();

// The family of the embedded fonts, once registered.
const QString& mono_family();

}  // namespace quorvel::assets
