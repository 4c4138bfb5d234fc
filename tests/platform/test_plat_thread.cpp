// Events, threads and suspension, exercised on real threads; the suspended
// code is machine code generated into executable memory, as compiled scripts are.
#include <gtest/gtest.h>
#include "platform/platform.h"
#include <atomic>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Waits until done() holds. The limit is generous: it only turns a hang into
// a failure, and a loaded machine may keep a thread off the processor a while.
template <class F>
static bool wait_until(F done, double seconds = 60.0) {
  double give_up = plat_seconds() + seconds;
  while (!done()) {
    if (plat_seconds() > give_up) return false;
    plat_sleep_ms(1);
  }
  return true;
}

// ---- events ----

TEST(Event, AutoResetAndTimeouts) {
  plat_event e;
  plat_event_create(&e);
  EXPECT_EQ(plat_event_wait(&e, 0), 0);
  plat_event_set(&e);
  plat_event_set(&e);  // setting a set event adds nothing
  EXPECT_EQ(plat_event_wait(&e, 0), 1);
  EXPECT_EQ(plat_event_wait(&e, 0), 0);  // reset by the wait
  plat_event_set(&e);
  plat_event_reset(&e);
  EXPECT_EQ(plat_event_wait(&e, 0), 0);
  double t0 = plat_seconds();
  EXPECT_EQ(plat_event_wait(&e, 60), 0);
  EXPECT_GE(plat_seconds() - t0, 0.059);
  plat_event_destroy(&e);
}

struct Waiters {
  plat_event ev;
  std::atomic<int> woken{0};
  int timeout_ms = PLAT_WAIT_FOREVER;
};

static int waiter_main(void *p) {
  Waiters *w = (Waiters *)p;
  int r = plat_event_wait(&w->ev, w->timeout_ms);
  if (r) w->woken++;
  return r;
}

TEST(Event, OneSetReleasesOneWaiter) {
  Waiters w;
  plat_event_create(&w.ev);
  plat_thread *a = plat_thread_create(waiter_main, &w, 0);
  plat_thread *b = plat_thread_create(waiter_main, &w, 0);
  ASSERT_TRUE(a && b);
  plat_sleep_ms(100);  // both (most likely) asleep in the wait; if not, the set waits for one
  plat_event_set(&w.ev);
  ASSERT_TRUE(wait_until([&] { return w.woken.load() != 0; }));
  plat_sleep_ms(100);  // time for a wrongly released second waiter to show
  EXPECT_EQ(w.woken.load(), 1);  // one set, one waiter released
  plat_event_set(&w.ev);
  int ra = plat_thread_join(a), rb = plat_thread_join(b);
  EXPECT_EQ(ra + rb, 2);
  EXPECT_EQ(w.woken.load(), 2);
}

static void noop_handler(int) {}
// (Under qemu-user a thread returning from a foreign handler can come back
// with another thread's TLS; the waiter below is the newest thread, whose
// descriptor is the one reloaded, so it is safe there too.)

TEST(Event, SignalsDoNotEndAWait) {
  // A handler without SA_RESTART: every signal interrupts the futex wait.
  struct sigaction sa = {}, old;
  sa.sa_handler = noop_handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, &old);
  Waiters w;
  plat_event_create(&w.ev);
  w.timeout_ms = 400;
  // pthread_kill needs the pthread: take it from inside the thread.
  static std::atomic<pthread_t> tid;
  auto fn = [](void *p) -> int {
    tid = pthread_self();
    return waiter_main(p);
  };
  tid = 0;
  double t0 = plat_seconds();
  plat_thread *t = plat_thread_create(fn, &w, 0);
  while (!tid.load()) plat_sleep_ms(1);
  for (int i = 0; i < 20; i++) {
    pthread_kill(tid.load(), SIGUSR1);
    plat_sleep_ms(5);
  }
  EXPECT_EQ(plat_thread_join(t), 0);  // timed out, not ended early by EINTR
  EXPECT_GE(plat_seconds() - t0, 0.399);

  // And a set after the signals still arrives.
  w.timeout_ms = PLAT_WAIT_FOREVER;
  tid = 0;
  t = plat_thread_create(fn, &w, 0);
  while (!tid.load()) plat_sleep_ms(1);
  for (int i = 0; i < 10; i++) {
    pthread_kill(tid.load(), SIGUSR1);
    plat_sleep_ms(3);
  }
  plat_event_set(&w.ev);
  EXPECT_EQ(plat_thread_join(t), 1);
  sigaction(SIGUSR1, &old, nullptr);
}

// ---- threads ----

static int add_one(void *p) { return ++*(int *)p + 100; }

TEST(Thread, CreateJoinAndCreatedSuspended) {
  int v = 1;
  plat_thread *t = plat_thread_create(add_one, &v, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(plat_thread_join(t), 102);
  EXPECT_EQ(v, 2);

  t = plat_thread_create(add_one, &v, PLAT_THREAD_SUSPENDED);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(plat_thread_wait_suspended(t, 60000), 1);
  EXPECT_EQ(plat_thread_parked_at(t), PLAT_PARKED_AT_START);
  plat_sleep_ms(50);
  EXPECT_EQ(v, 2);  // has not run
  plat_thread_resume(t);
  EXPECT_EQ(plat_thread_join(t), 103);
  EXPECT_EQ(v, 3);

  // A thread still suspended when joined is released, not waited for forever.
  t = plat_thread_create(add_one, &v, PLAT_THREAD_SUSPENDED);
  EXPECT_EQ(plat_thread_join(t), 104);
}

// ---- suspension of generated code ----

// The spinning program: counts in memory and, in parallel, on the x87 stack,
// until told to stop; then stores the x87 sum. Any register or x87 state lost
// across a suspension shows as sum != count.
struct Spin {
  volatile uint32_t count;  // +0
  volatile uint32_t stop;   // +4
  double sum;               // +8
};

static void (*make_spinner(void))(Spin *) {
  static const uint8_t code[] = {
      0x8B, 0x4C, 0x24, 0x04,  // mov ecx, [esp+4]
      0xD9, 0xEE,              // fldz
      // loop:
      0xD9, 0xE8,              // fld1
      0xDE, 0xC1,              // faddp st(1), st
      0xFF, 0x01,              // inc dword [ecx]
      0x83, 0x79, 0x04, 0x00,  // cmp dword [ecx+4], 0
      0x74, 0xF4,              // je loop
      0xDD, 0x59, 0x08,        // fstp qword [ecx+8]
      0xC3,                    // ret
  };
  void *mem = plat_exec_alloc(sizeof code);
  memcpy(mem, code, sizeof code);
  return (void (*)(Spin *))mem;
}

static void (*spinner)(Spin *);
static int spin_main(void *p) {
  plat_x87_load_cw(0x123F);
  spinner((Spin *)p);
  return 7;
}

static uint32_t wait_for_progress(Spin *s, uint32_t from) {
  wait_until([&] { return s->count != from; });
  return s->count;
}

TEST(Suspend, StopsAndResumesGeneratedCode) {
  spinner = make_spinner();
  Spin s = {0, 0, 0.0};
  plat_thread *t = plat_thread_create(spin_main, &s, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(wait_for_progress(&s, 0), 0u);
  for (int round = 0; round < 100; round++) {
    plat_thread_suspend(t);
    ASSERT_EQ(plat_thread_parked_at(t), PLAT_PARKED_IN_HANDLER);
    uint32_t frozen = s.count;
    if (round % 20 == 0) {
      plat_sleep_ms(30);  // really stopped, not merely slow
      ASSERT_EQ(s.count, frozen) << "round " << round;
    }
    // Counted: a second suspension needs a second resume.
    if (round % 10 == 0) {
      plat_thread_suspend(t);
      plat_thread_resume(t);
      plat_sleep_ms(5);
      ASSERT_EQ(s.count, frozen);
    }
    plat_thread_resume(t);
    ASSERT_NE(wait_for_progress(&s, frozen), frozen) << "no progress after resume, round " << round;
  }
  s.stop = 1;
  EXPECT_EQ(plat_thread_join(t), 7);
  EXPECT_EQ(s.sum, (double)s.count);  // x87 stack survived every stop
  plat_exec_free((void *)spinner);
}

TEST(Suspend, ManyThreadsAtOnce) {
  spinner = make_spinner();
  enum { N = 6 };
  Spin s[N] = {};
  plat_thread *t[N];
  for (int i = 0; i < N; i++) t[i] = plat_thread_create(spin_main, &s[i], 0);
  for (int i = 0; i < N; i++) wait_for_progress(&s[i], 0);
  for (int round = 0; round < 20; round++) {
    for (int i = N - 1; i >= 0; i--) plat_thread_suspend_async(t[i]);
    for (int i = N - 1; i >= 0; i--) ASSERT_EQ(plat_thread_wait_suspended(t[i], 60000), 1);
    uint32_t frozen[N];
    for (int i = 0; i < N; i++) frozen[i] = s[i].count;
    plat_sleep_ms(10);
    for (int i = 0; i < N; i++) ASSERT_EQ(s[i].count, frozen[i]);
    for (int i = N - 1; i >= 0; i--) plat_thread_resume(t[i]);
    for (int i = 0; i < N; i++) ASSERT_NE(wait_for_progress(&s[i], frozen[i]), frozen[i]);
  }
  for (int i = 0; i < N; i++) {
    s[i].stop = 1;
    EXPECT_EQ(plat_thread_join(t[i]), 7);
    EXPECT_EQ(s[i].sum, (double)s[i].count);
  }
  plat_exec_free((void *)spinner);
}

static thread_local int tls_id = -1;

struct TlsCheck {
  int id;
  std::atomic<uint32_t> loops{0};
  std::atomic<uint32_t> wrong{0};
  std::atomic<int> stop{0};
};

static int tls_main(void *p) {
  TlsCheck *c = (TlsCheck *)p;
  tls_id = c->id;
  int *mine = &tls_id;
  while (!c->stop.load(std::memory_order_relaxed)) {
    if (tls_id != c->id || &tls_id != mine || plat_thread_self() == nullptr) c->wrong++;
    c->loops++;
  }
  return 0;
}

TEST(Suspend, ThreadLocalStorageSurvives) {
  // Each thread keeps seeing its own thread-locals across many stops.
  enum { N = 4 };
  TlsCheck c[N];
  plat_thread *t[N];
  for (int i = 0; i < N; i++) {
    c[i].id = i;
    t[i] = plat_thread_create(tls_main, &c[i], 0);
  }
  for (int i = 0; i < N; i++)
    while (!c[i].loops.load()) plat_sleep_ms(1);
  for (int round = 0; round < 50; round++) {
    for (int i = 0; i < N; i++) plat_thread_suspend_async(t[i]);
    for (int i = 0; i < N; i++) ASSERT_EQ(plat_thread_wait_suspended(t[i], 60000), 1);
    for (int i = N - 1; i >= 0; i--) plat_thread_resume(t[i]);
    for (int i = 0; i < N; i++) {
      uint32_t l = c[i].loops;
      while (c[i].loops.load() == l) {
      }
    }
  }
  for (int i = 0; i < N; i++) {
    c[i].stop = 1;
    plat_thread_join(t[i]);
    EXPECT_EQ(c[i].wrong.load(), 0u) << "thread " << i;
  }
}

// ---- busy sections ----

struct Busy {
  std::atomic<int> in_section{0};     // inside the non-reentrant work
  std::atomic<uint32_t> sections{0};  // sections completed
  std::atomic<uint32_t> outside{0};   // work done outside sections
  std::atomic<int> stop{0};
  std::atomic<int> hold{0};           // a section lasts while this is set
};

static int busy_main(void *p) {
  Busy *b = (Busy *)p;
  while (!b->stop.load()) {
    plat_busy_enter();
    b->in_section = 1;
    while (b->hold.load()) {
    }
    for (int i = 0; i < 2000; i++) __asm__ volatile("");  // work the compiler keeps
    b->sections++;
    b->in_section = 0;
    plat_busy_leave();
    for (int i = 0; i < 500; i++) __asm__ volatile("");  // work the compiler keeps
    b->outside++;
  }
  return 1;
}

TEST(Busy, SuspensionWaitsForTheSafePoint) {
  Busy b;
  b.hold = 1;  // the first section lasts until we let it end
  plat_thread *t = plat_thread_create(busy_main, &b, 0);
  ASSERT_TRUE(wait_until([&] { return b.in_section.load() != 0; }));
  uint32_t done = b.sections;
  plat_thread_suspend_async(t);
  plat_sleep_ms(30);
  EXPECT_EQ(plat_thread_wait_suspended(t, 0), 0) << "stopped inside its section";
  b.hold = 0;
  ASSERT_EQ(plat_thread_wait_suspended(t, 60000), 1);
  // It ran on to the end of the section and parked in its leave step.
  EXPECT_EQ(plat_thread_parked_at(t), PLAT_PARKED_SAFE_POINT);
  EXPECT_EQ(b.in_section.load(), 0);
  EXPECT_GE(b.sections.load(), done + 1);
  uint32_t out = b.outside;
  plat_sleep_ms(30);
  EXPECT_EQ(b.outside.load(), out);  // parked: runs no more code
  plat_thread_resume(t);
  while (b.outside.load() == out) plat_sleep_ms(1);
  b.stop = 1;
  plat_thread_join(t);
}

TEST(Busy, NeverStoppedInsideASection) {
  // Short sections and short gaps: suspensions land everywhere, in and out of
  // sections; none may leave the thread stopped inside one.
  Busy b;
  plat_thread *t = plat_thread_create(busy_main, &b, 0);
  while (!b.outside.load()) plat_sleep_ms(1);
  int in_handler = 0, at_safe_point = 0;
  for (int round = 0; round < 300; round++) {
    plat_thread_suspend(t);
    ASSERT_EQ(b.in_section.load(), 0) << "round " << round;
    int where = plat_thread_parked_at(t);
    ASSERT_TRUE(where == PLAT_PARKED_IN_HANDLER || where == PLAT_PARKED_SAFE_POINT);
    in_handler += where == PLAT_PARKED_IN_HANDLER;
    at_safe_point += where == PLAT_PARKED_SAFE_POINT;
    uint32_t s = b.sections, o = b.outside;
    plat_thread_resume(t);
    while (b.sections.load() == s && b.outside.load() == o) {
    }
  }
  b.stop = 1;
  plat_thread_join(t);
  // Both paths were taken (the sections are most of the loop).
  EXPECT_GT(at_safe_point, 0);
  EXPECT_GT(in_handler + at_safe_point, 299);
}

TEST(Busy, SuspendedAgainBeforeItWokeFromTheSafePoint) {
  // A resume followed at once by the next suspension finds the thread still
  // parked at its safe point, before it has woken: the new suspension's
  // signal must not strand it there once the last resume has come.
  Busy b;
  plat_thread *t = plat_thread_create(busy_main, &b, 0);
  while (!b.outside.load()) plat_sleep_ms(1);
  for (int round = 0; round < 200; round++) {
    plat_thread_suspend(t);
    ASSERT_EQ(b.in_section.load(), 0) << "round " << round;
    plat_thread_resume(t);
  }
  // It runs on after the last resume (the time limit only catches a hang).
  uint32_t s = b.sections;
  double give_up = plat_seconds() + 30.0;
  while (b.sections.load() == s && plat_seconds() < give_up) plat_sleep_ms(1);
  EXPECT_NE(b.sections.load(), s) << "thread stranded after its last resume";
  b.stop = 1;
  if (b.sections.load() != s) plat_thread_join(t);
}

TEST(Busy, UnsuspendedThreadsNeverPark) {
  // The main thread and other threads nobody suspends pass straight through.
  for (int i = 0; i < 1000; i++) {
    plat_busy_enter();
    EXPECT_TRUE(plat_busy_is_set());
    plat_busy_leave();
  }
  EXPECT_FALSE(plat_busy_is_set());
}

// ---- suspension meets blocking calls and thread ends ----

TEST(Suspend, ThreadBlockedInAWaitOrSleep) {
  Waiters w;
  plat_event_create(&w.ev);
  plat_thread *t = plat_thread_create(waiter_main, &w, 0);
  plat_sleep_ms(30);
  for (int i = 0; i < 20; i++) {
    plat_thread_suspend(t);
    plat_thread_resume(t);
  }
  EXPECT_EQ(w.woken.load(), 0);  // the interrupted wait went on waiting
  plat_event_set(&w.ev);
  EXPECT_EQ(plat_thread_join(t), 1);

  auto sleeper = [](void *) -> int {
    double t0 = plat_seconds();
    plat_sleep_ms(200);
    return plat_seconds() - t0 >= 0.199 ? 1 : 0;
  };
  t = plat_thread_create(sleeper, nullptr, 0);
  for (int i = 0; i < 10; i++) {
    plat_sleep_ms(5);
    plat_thread_suspend(t);
    plat_thread_resume(t);
  }
  EXPECT_EQ(plat_thread_join(t), 1);  // the sleep was not cut short
}

TEST(Suspend, EndedThreadCountsAsStopped) {
  int v = 0;
  plat_thread *t = plat_thread_create(add_one, &v, 0);
  // Until the thread has ended a suspension may still stop it on its way
  // out; from then on every suspension finds it ended (and must not hang).
  int at = PLAT_PARKED_NONE;
  ASSERT_TRUE(wait_until([&] {
    plat_thread_suspend(t);
    at = plat_thread_parked_at(t);
    if (at != PLAT_PARKED_ENDED) plat_thread_resume(t);
    return at == PLAT_PARKED_ENDED;
  }));
  EXPECT_EQ(v, 1);
  plat_thread_resume(t);
  EXPECT_EQ(plat_thread_join(t), 101);
}

TEST(Suspend, AdoptedThreadAndMisuse) {
  plat_thread *self = plat_thread_self();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(plat_thread_self(), self);
  plat_thread_suspend(self);  // a thread cannot stop itself: ignored
  EXPECT_EQ(plat_thread_parked_at(self), PLAT_PARKED_NONE);
  plat_thread_resume(self);
  EXPECT_EQ(plat_thread_join(self), -1);  // not ours to join

  // The main thread, adopted, can be suspended by another thread.
  static plat_thread *main_rec;
  static std::atomic<int> phase;
  main_rec = self;
  phase = 0;
  auto controller = [](void *) -> int {
    while (phase.load() == 0) {
    }
    plat_thread_suspend(main_rec);
    int stopped = plat_thread_parked_at(main_rec) == PLAT_PARKED_IN_HANDLER;
    phase = 2;  // main is parked: it cannot see this until resumed
    plat_sleep_ms(20);
    int ok = stopped && phase.load() == 2;
    plat_thread_resume(main_rec);
    return ok;
  };
  plat_thread *c = plat_thread_create(controller, nullptr, 0);
  phase = 1;
  while (phase.load() != 2) {
  }
  phase = 3;
  EXPECT_EQ(plat_thread_join(c), 1);

  // Resume without suspension and NULL records are ignored.
  plat_thread_resume(nullptr);
  plat_thread_suspend(nullptr);
  EXPECT_EQ(plat_thread_wait_suspended(nullptr, 0), 0);
}

// ---- the two ways the suspension handler returns ----

// Whether this kernel runs i386 programs itself: the dynamic loader, started
// directly (not through the launcher), answers. Where it does, the launcher
// runs the tests directly too, so this program runs on the real kernel.
static bool kernel_runs_i386(void) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execl("/lib/ld-linux.so.2", "/lib/ld-linux.so.2", "--version", (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Generated code that keeps state in every kind of register a script uses:
// a sum on the x87 stack, a sum in XMM0 (added from XMM1), its own x87
// control word and MXCSR (neither the Linux default). When told to stop it
// stores the sums and the two control words as they are then.
struct Regs {
  volatile uint32_t count;  // +0
  volatile uint32_t stop;   // +4
  double x87_sum;           // +8
  uint16_t cw_in, pad0;     // +16
  uint32_t mxcsr_in;        // +20
  double one;               // +24
  double sse_sum;           // +32
  uint16_t cw_out, pad1;    // +40
  uint32_t mxcsr_out;       // +44
};
static_assert(offsetof(Regs, x87_sum) == 8 && offsetof(Regs, cw_in) == 16 &&
                  offsetof(Regs, one) == 24 && offsetof(Regs, sse_sum) == 32 &&
                  offsetof(Regs, mxcsr_out) == 44,
              "the generated code below addresses these offsets");

static void (*make_register_spinner(void))(Regs *) {
  static const uint8_t code[] = {
      0x8B, 0x4C, 0x24, 0x04,        // mov ecx, [esp+4]
      0xD9, 0x69, 0x10,              // fldcw [ecx+16]
      0x0F, 0xAE, 0x51, 0x14,        // ldmxcsr [ecx+20]
      0xD9, 0xEE,                    // fldz
      0x66, 0x0F, 0x57, 0xC0,        // xorpd xmm0, xmm0
      0xF2, 0x0F, 0x10, 0x49, 0x18,  // movsd xmm1, [ecx+24]
      // loop:
      0xD9, 0xE8,                    // fld1
      0xDE, 0xC1,                    // faddp st(1), st
      0xF2, 0x0F, 0x58, 0xC1,        // addsd xmm0, xmm1
      0xFF, 0x01,                    // inc dword [ecx]
      0x83, 0x79, 0x04, 0x00,        // cmp dword [ecx+4], 0
      0x74, 0xF0,                    // je loop
      0xDD, 0x59, 0x08,              // fstp qword [ecx+8]
      0xF2, 0x0F, 0x11, 0x41, 0x20,  // movsd [ecx+32], xmm0
      0xD9, 0x79, 0x28,              // fnstcw [ecx+40]
      0x0F, 0xAE, 0x59, 0x2C,        // stmxcsr [ecx+44]
      0xC3,                          // ret
  };
  void *mem = plat_exec_alloc(sizeof code);
  memcpy(mem, code, sizeof code);
  return (void (*)(Regs *))mem;
}

static void (*register_spinner)(Regs *);
static int register_spin_main(void *p) {
  register_spinner((Regs *)p);
  return 9;
}

// On a kernel that runs i386 code the handler returns plainly and the kernel
// restores every register; under qemu-user it returns through the repairing
// trampoline. Either way the interrupted code goes on exactly where it was,
// with its x87 stack, XMM registers, control word and MXCSR.
TEST(Suspend, InterruptedCodeKeepsEveryRegisterOnThisKernelsReturnPath) {
  int path = plat_thread_signal_return();
  RecordProperty("signal_return", path == PLAT_SIGNAL_RETURN_PLAIN ? "plain" : "repaired");
  if (kernel_runs_i386()) {
    EXPECT_EQ(path, PLAT_SIGNAL_RETURN_PLAIN);
  }
  register_spinner = make_register_spinner();
  enum { N = 3 };
  Regs r[N];
  plat_thread *t[N];
  for (int i = 0; i < N; i++) {
    memset(&r[i], 0, sizeof r[i]);
    r[i].cw_in = 0x0E3F;      // 53 bits, truncating
    r[i].mxcsr_in = 0x7F80;   // all masked, truncating
    r[i].one = 1.0;
    t[i] = plat_thread_create(register_spin_main, &r[i], 0);
    ASSERT_NE(t[i], nullptr);
  }
  for (int i = 0; i < N; i++) ASSERT_TRUE(wait_until([&] { return r[i].count != 0; }));
  for (int round = 0; round < 150; round++) {
    for (int i = N - 1; i >= 0; i--) plat_thread_suspend_async(t[i]);
    for (int i = N - 1; i >= 0; i--) {
      ASSERT_EQ(plat_thread_wait_suspended(t[i], 60000), 1) << "round " << round;
      ASSERT_EQ(plat_thread_parked_at(t[i]), PLAT_PARKED_IN_HANDLER);
    }
    uint32_t frozen[N];
    for (int i = 0; i < N; i++) frozen[i] = r[i].count;
    for (int i = N - 1; i >= 0; i--) plat_thread_resume(t[i]);
    for (int i = 0; i < N; i++)
      ASSERT_TRUE(wait_until([&] { return r[i].count != frozen[i]; })) << "round " << round;
  }
  for (int i = 0; i < N; i++) {
    r[i].stop = 1;
    EXPECT_EQ(plat_thread_join(t[i]), 9);
    EXPECT_EQ(r[i].x87_sum, (double)r[i].count) << "thread " << i;
    EXPECT_EQ(r[i].sse_sum, (double)r[i].count) << "thread " << i;
    EXPECT_EQ(r[i].cw_out & PLAT_X87_CW_DEFINED, 0x0E3F) << "thread " << i;
    EXPECT_EQ(r[i].mxcsr_out & 0xFFFF, 0x7F80u) << "thread " << i;
  }
  plat_exec_free((void *)register_spinner);
}
