#pragma once

// Boost.Process v2 for the whole program: its process handles, pipes and stream options. Children
// are started with `process::start` (base/process.h), never with Boost's own launchers.
#include <boost/process/v2.hpp>
