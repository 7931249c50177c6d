#pragma once

#include <QPointer>
#include <QWidget>

#include "app/command.h"

// The Board and Archive pages of a workspace as far as the shell reads them; the board views
// bring their lanes, entries and search.
namespace quorvel::app::chat {

struct WorkspacePage {
  PageKind kind = PageKind::Board;
  // The search field's focus handle.
  QPointer<QWidget> search_field;
};

}  // namespace quorvel::app::chat
