// The close signals (SIGTERM, SIGINT, SIGHUP): requests to end, taken where
// the program's loops look for one, and forced by a thread of their own when
// the program does not look in time (it waits in a system call, in SDL's
// box, or it hangs).
//
// They stay blocked on every thread for the whole run, so no handler ever
// returns on a thread of the program: under qemu-user a handler's return
// reloads the thread-pointer segment from the one descriptor table all
// threads share, and the main thread would come back with the thread
// storage of whichever pool thread's suspension wrote it last (it would then
// take that thread for itself and skip resuming it when the pool stops).
// The watch thread takes them with sigwait instead, which runs no handler.
#include "platform/platform.h"
#include "platform/plat_internal.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

// Our handler stays installed only so that a close signal is never
// discarded by an inherited "ignore" (a job started in the background by a
// script has SIGINT ignored), and still counts should some thread have it
// unblocked: it hands the signal on to the watch thread. SIGHUP ignored at
// start (nohup) is left ignored: the user asked for that.
static volatile sig_atomic_t close_signalled;
static bool close_signals_held;
static bool hup_ignored, hup_checked;
static pthread_t watch_thread;
static pid_t watch_pid;  // the process whose watch thread runs (a forked child has none)

static void on_close_signal(int sig) {
  if (watch_pid == getpid()) pthread_kill(watch_thread, sig);
  else close_signalled = sig;
}

// An ignored SIGHUP stays out of the set: blocked, Linux would keep it
// pending for sigwait instead of discarding it.
void plat_close_signal_set(sigset_t* s) {
  sigemptyset(s);
  sigaddset(s, SIGTERM);
  sigaddset(s, SIGINT);
  if (!hup_ignored) sigaddset(s, SIGHUP);
}

void plat_close_signals_action(void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (!hup_ignored) sigaction(SIGHUP, &sa, nullptr);
}

// ---- the watch ----------------------------------------------------------------
// A signal the watch thread took waits in close_request until a loop takes
// it. Each look of a loop counts in close_looks; one that keeps the signal
// for later (an open box) looks without taking it. When no loop has looked
// for `patience` ms since the signal came (or since the last look), and no
// step that must finish is under way, the signal ends the program by its
// default action. Where work counts, a main thread that has run meanwhile
// counts as looking too: it computes (a start-up on a slow machine) and
// will look when it is done; one that has hardly used the processor waits.
static std::atomic<int> close_request;
static std::atomic<unsigned> close_looks;
static std::atomic<int> close_defers;
static std::atomic<int> close_patience{PLAT_CLOSE_PATIENCE_MS};
static std::atomic<bool> close_work_counts;
static sem_t close_taken;  // posted when a loop takes the watch thread's signal
static clockid_t main_cpu_clock;
static bool main_cpu_known;

static int64_t monotonic_ms(void) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The main thread's processor time in ns; -1 when it cannot be told.
static int64_t main_cpu_ns(void) {
  timespec t;
  if (!main_cpu_known || clock_gettime(main_cpu_clock, &t) != 0) return -1;
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void watch_until_taken(int sig) {
  unsigned seen = close_looks.load();
  int64_t ran = main_cpu_ns();
  int64_t deadline = monotonic_ms() + close_patience.load();
  while (close_request.load()) {
    timespec at = {(time_t)(deadline / 1000), (long)(deadline % 1000) * 1000000};
    sem_clockwait(&close_taken, CLOCK_MONOTONIC, &at);  // taken, timed out or interrupted: looked at below
    if (!close_request.load()) return;
    int64_t now = monotonic_ms();
    if (now < deadline) continue;
    unsigned looks = close_looks.load();
    // Computing is running for a twentieth of the time at least (a loaded
    // machine gives it far more); a step that ends just as the wait
    // begins is not.
    int64_t cpu = main_cpu_ns();
    bool worked = close_work_counts.load() && cpu >= 0 && ran >= 0 &&
                  cpu - ran >= (int64_t)close_patience.load() * 1000000 / 20;
    ran = cpu;
    if (close_defers.load() > 0) {
      deadline = now + 20;  // the step is short; the end comes right after it
    } else if (looks != seen || worked) {
      seen = looks;  // a loop still looks and keeps the signal for later, or the program computes
      deadline = now + close_patience.load();
    } else {
      plat_close_signal_end(sig);
    }
  }
}

static void* watch_main(void*) {
  sigset_t s;
  plat_close_signal_set(&s);
  for (;;) {
    int sig = 0;
    if (sigwait(&s, &sig) != 0 || sig <= 0) continue;
    close_request.store(sig);
    watch_until_taken(sig);
  }
  return nullptr;
}

// Started once per process, with every signal blocked on it: nothing but the
// close signals, which it waits for, ever comes to it.
static void watch_start(void) {
  if (watch_pid == getpid()) return;
  sem_init(&close_taken, 0, 0);
  close_request.store(0);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  if (pthread_create(&watch_thread, &attr, watch_main, nullptr) == 0) watch_pid = getpid();
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void plat_close_signals_hold(void) {
  if (!hup_checked) {
    struct sigaction was = {};
    hup_ignored = sigaction(SIGHUP, nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
    hup_checked = true;
  }
  plat_close_signals_action(on_close_signal);
  sigset_t s;
  plat_close_signal_set(&s);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  close_signals_held = true;
  main_cpu_known = pthread_getcpuclockid(pthread_self(), &main_cpu_clock) == 0;
  watch_start();
}

void plat_close_signals_patience(int ms, bool work_counts) {
  close_patience.store(ms > 0 ? ms : 1);
  close_work_counts.store(work_counts);
}

int plat_close_signal_taken(void) {
  if (!close_signals_held) return 0;
  close_looks.fetch_add(1);
  // One sent to this thread itself waits here; one sent to the process
  // goes to the watch thread, or comes here first.
  sigset_t s;
  plat_close_signal_set(&s);
  timespec zero = {0, 0};
  int taken = 0;
  for (int sig; (sig = sigtimedwait(&s, nullptr, &zero)) > 0;) taken = sig;
  if (int sig = close_request.exchange(0)) {
    taken = sig;
    sem_post(&close_taken);
  }
  if (close_signalled) {
    taken = close_signalled;
    close_signalled = 0;
  }
  return taken;
}

void plat_close_signal_kept(void) {
  if (close_signals_held) close_looks.fetch_add(1);
}

void plat_close_defer_begin(void) { close_defers.fetch_add(1); }
void plat_close_defer_end(void) { close_defers.fetch_sub(1); }

// Standard output and error are flushed unless another thread holds one
// (it may be stuck writing to a full pipe): the end must not wait for it.
static void flush_if_free(FILE* f) {
  if (ftrylockfile(f) != 0) return;
  fflush_unlocked(f);
  funlockfile(f);
}

void plat_close_signal_end(int sig) {
  flush_if_free(stdout);
  flush_if_free(stderr);
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  _exit(128 + sig);  // not reached: the default action has ended the process
}
