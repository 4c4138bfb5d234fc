// parallel_for: a range of indices run on the calling thread and a pool of
// worker threads that is created lazily, grows to the largest thread count
// asked for and lives until the process exits.
//
// A call hands out its indices through one shared counter (fetch-and-add).
// A new call generation wakes the workers; a worker joins the call only
// while it is open, and the caller closes it once the indices run out and
// waits for the workers that joined. A worker that was slow to wake (a
// loaded machine) finds the call closed and goes back to sleep, so it never
// holds the caller up. Both sides spin for a few microseconds before they
// sleep, so back-to-back calls (one per polygon) do not pay a sleep and a
// wake-up each.
#include <pthread.h>
#include <xmmintrin.h>

#include <atomic>
#include <mutex>

#include "render/render.h"

namespace {

enum { MAX_WORKERS = 63, SPIN = 4000 };
constexpr int CLOSED = 0x40000000;

// Never destroyed: workers may still wait while the process runs its exit
// handlers.
struct worker_pool_t {
  int worker_count;
  pthread_t threads[MAX_WORKERS];
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t start_cv = PTHREAD_COND_INITIALIZER, done_cv = PTHREAD_COND_INITIALIZER;
  // Each contended word on a cache line of its own.
  alignas(64) std::atomic<unsigned> generation{0};
  alignas(64) std::atomic<int> joined{CLOSED};  // workers in the open call; CLOSED once shut
  alignas(64) std::atomic<int> left{0};         // workers of the call that have finished
  alignas(64) std::atomic<int> caller_sleeps{0};
  alignas(64) std::atomic<int> next_index{0};
  alignas(64) int participants;  // workers 0 .. participants - 1 may join
  void (*job)(int);
  int end_index;
  int chunk;  // indices taken per fetch-and-add
  std::mutex busy;  // one call on the pool at a time
};
worker_pool_t &pool() {
  static worker_pool_t *p = new worker_pool_t();
  return *p;
}

// Takes indices in chunks (small against the range, so uneven costs still
// balance) until the range is used up.
void run_jobs(worker_pool_t &wp, void (*job)(int), int end, int chunk) {
  for (;;) {
    int i = wp.next_index.fetch_add(chunk, std::memory_order_relaxed);
    if (i >= end) break;
    int e = end - i < chunk ? end : i + chunk;
    for (; i < e; i++) job(i);
  }
}

// Joins the open call; false when it is closed or full.
bool join(worker_pool_t &wp, int k) {
  int s = wp.joined.load();
  for (;;) {
    if (s & CLOSED) return false;
    if (!wp.joined.compare_exchange_weak(s, s + 1)) continue;
    if (k < wp.participants) return true;
    // Joined a call this worker is not part of: leave at once.
    wp.left.fetch_add(1);
    if (wp.caller_sleeps.load()) {
      pthread_mutex_lock(&wp.m);
      pthread_cond_broadcast(&wp.done_cv);
      pthread_mutex_unlock(&wp.m);
    }
    return false;
  }
}

void *worker_main(void *arg) {
  const int k = (int)(intptr_t)arg;
  worker_pool_t &wp = pool();
  unsigned seen = 0;
  for (;;) {
    unsigned g;
    for (int spin = 0;; spin++) {
      g = wp.generation.load();
      if (g != seen) break;
      if (spin < SPIN) {
        _mm_pause();
        continue;
      }
      pthread_mutex_lock(&wp.m);
      while (wp.generation.load() == seen) pthread_cond_wait(&wp.start_cv, &wp.m);
      pthread_mutex_unlock(&wp.m);
    }
    seen = g;
    if (k >= wp.participants || !join(wp, k)) continue;
    run_jobs(wp, wp.job, wp.end_index, wp.chunk);
    wp.left.fetch_add(1);
    if (wp.caller_sleeps.load()) {
      pthread_mutex_lock(&wp.m);
      pthread_cond_broadcast(&wp.done_cv);
      pthread_mutex_unlock(&wp.m);
    }
  }
  return nullptr;
}

}  // namespace

int parallel_for_worker_count(void) { return pool().worker_count; }

void parallel_for(void (*job)(int), int first, int last, int nthreads) {
  worker_pool_t &wp = pool();
  if (nthreads > 1 && !wp.busy.try_lock()) nthreads = 1;  // pool in use: run alone
  if (nthreads <= 1) {
    for (int i = first; i < last; i++) job(i);
    return;
  }
  if (nthreads > 64) nthreads = 64;
  int workers = nthreads - 1;
  while (wp.worker_count < workers) {
    int k = wp.worker_count;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);  // fillers need little stack
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&wp.threads[k], &attr, worker_main, (void *)(intptr_t)k);
    pthread_attr_destroy(&attr);
    if (rc != 0) break;  // fewer workers: the calling thread does the rest
    wp.worker_count++;
  }
  if (workers > wp.worker_count) workers = wp.worker_count;
  // Publish the call, open it, then wake the workers.
  wp.job = job;
  wp.end_index = last;
  wp.participants = workers;
  int chunk = (int)(((int64_t)last - first) / ((int64_t)nthreads * 16));
  wp.chunk = chunk < 1 ? 1 : chunk;
  wp.next_index.store(first);
  wp.left.store(0);
  wp.joined.store(0);
  wp.generation.fetch_add(1);
  pthread_mutex_lock(&wp.m);
  pthread_cond_broadcast(&wp.start_cv);
  pthread_mutex_unlock(&wp.m);
  run_jobs(wp, job, last, wp.chunk);
  // Shut the call and wait for the workers that joined it.
  int n = wp.joined.fetch_or(CLOSED) & ~CLOSED;
  for (int spin = 0; wp.left.load() != n; spin++) {
    if (spin < SPIN) {
      _mm_pause();
      continue;
    }
    pthread_mutex_lock(&wp.m);
    wp.caller_sleeps.store(1);
    while (wp.left.load() != n) pthread_cond_wait(&wp.done_cv, &wp.m);
    wp.caller_sleeps.store(0);
    pthread_mutex_unlock(&wp.m);
    break;
  }
  wp.busy.unlock();
}
