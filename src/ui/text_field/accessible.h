#pragma once

namespace quorvel::text_field {

// Lets screen readers read text fields: their role, label (the placeholder), value (the text),
// caret and selection. Main thread; installs once.
void install_accessibility();

}  // namespace quorvel::text_field
