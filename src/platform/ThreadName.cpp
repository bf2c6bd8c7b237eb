/*
 * Cuts the calling thread's name to 15 bytes, because pthread_setname_np rejects a longer one
 * outright.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace halvex {

void SetCurrentThreadName(const char* name) {
  std::string n(name ? name : "");
  if (n.size() > 15) n.resize(15);
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace halvex
