#include "app/quorvel.h"

namespace quorvel::app {

// Waits on the terminal views of the layouts, which create, attach and drop them.
void Quorvel::sync_terminals() {}

}  // namespace quorvel::app
