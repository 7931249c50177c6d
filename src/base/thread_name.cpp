/*
 * Names the calling thread, cutting the name beforehand because Linux rejects a longer one instead
 * of shortening it.
 */
#include "base/thread_name.h"

#include <pthread.h>
#include <string>

namespace quorvel {

void name_this_thread(std::string_view name) {
#if defined(__APPLE__)
  pthread_setname_np(std::string(name.substr(0, 63)).c_str());
#else
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
#endif
}

}  // namespace quorvel
