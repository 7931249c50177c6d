// Boost 1.81 leaves process_environment::on_setup out of Boost.Process v2's header-only build;
// this one translation unit supplies it for the whole program.
#include "base/boost_process.h"

#include <boost/process/v2/impl/environment.ipp>
