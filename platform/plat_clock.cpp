// Program clock and the time-stamp counter.
#include "platform/platform.h"
#include <cerrno>
#include <ctime>
#include <sched.h>

static double monotonic_now(void) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The start is taken on first use, at the latest while the program starts
// (the initialiser below), so even a static constructor elsewhere that reads
// the clock sees a time since start-up.
static double clock_start(void) {
  static const double start = monotonic_now();
  return start;
}
static const double clock_started = clock_start();

double plat_seconds(void) { return monotonic_now() - clock_start(); }

uint64_t plat_rdtsc(void) {
  uint32_t lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return ((uint64_t)hi << 32) | lo;
}

void plat_sleep_ms(uint32_t ms) {
  timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void plat_yield(void) { sched_yield(); }
