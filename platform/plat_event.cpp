// Auto-reset events over a futex word. No lock is held at any point, so a
// thread parked by a suspension in the middle of an event call cannot block
// another thread, and set is safe inside signal handlers.
#include "platform/platform.h"
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static int futex_wait(volatile int32_t *word, int32_t expect, const timespec *rel) {
  return (int)syscall(SYS_futex, (int32_t *)word, FUTEX_WAIT_PRIVATE, expect, rel, nullptr, 0);
}

static void futex_wake(volatile int32_t *word, int n) {
  syscall(SYS_futex, (int32_t *)word, FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

static int64_t monotonic_ns(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void plat_event_create(plat_event *e) { e->state = 0; }
void plat_event_destroy(plat_event *e) { e->state = 0; }
void plat_event_reset(plat_event *e) { __atomic_store_n(&e->state, 0, __ATOMIC_SEQ_CST); }

void plat_event_set(plat_event *e) {
  // Only the 0 -> 1 transition can have sleepers: a waiter sleeps only while
  // the word reads 0, and the kernel re-checks it when it goes to sleep.
  if (__atomic_exchange_n(&e->state, 1, __ATOMIC_SEQ_CST) == 0) futex_wake(&e->state, 1);
}

int plat_event_wait(plat_event *e, int32_t timeout_ms) {
  int64_t deadline = timeout_ms >= 0 ? monotonic_ns() + (int64_t)timeout_ms * 1000000 : 0;
  for (;;) {
    int32_t one = 1;
    if (__atomic_compare_exchange_n(&e->state, &one, 0, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
      return 1;
    timespec rel, *relp = nullptr;
    if (timeout_ms >= 0) {
      int64_t left = deadline - monotonic_ns();
      if (left <= 0) return 0;
      rel.tv_sec = (time_t)(left / 1000000000);
      rel.tv_nsec = (long)(left % 1000000000);
      relp = &rel;
    }
    // EINTR (a signal, a suspension) and EAGAIN (set meanwhile) both just
    // loop: the word and the deadline decide.
    futex_wait(&e->state, 0, relp);
  }
}
