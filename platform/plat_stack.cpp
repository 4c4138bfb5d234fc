// The calling thread's stack bounds, from the thread library.
#include "platform/platform.h"

#include <pthread.h>

uintptr_t plat_stack_floor(void) {
  // Asked once per thread: the bounds never change while it lives.
  static thread_local uintptr_t floor_of_thread = 1;
  if (floor_of_thread != 1) return floor_of_thread;
  uintptr_t found = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void *low = nullptr;
    size_t size = 0, guard = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
      pthread_attr_getguardsize(&attr, &guard);
      found = (uintptr_t)low + guard;
    }
    pthread_attr_destroy(&attr);
  }
  floor_of_thread = found;
  return found;
}
