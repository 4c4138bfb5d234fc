// Events, threads and suspension, exercised on real threads; the suspended
// code is machine code generated into executable memory, as compiled scripts are.
#include <gtest/gtest.h>
#include "platform/platform.h"
#include <atomic>
#include <cstring>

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
  w.timeout_ms = 3000;
  plat_thread *a = plat_thread_create(waiter_main, &w, 0);
  plat_thread *b = plat_thread_create(waiter_main, &w, 0);
  ASSERT_TRUE(a && b);
  plat_sleep_ms(100);  // both (most likely) asleep in the wait
  plat_event_set(&w.ev);
  for (int i = 0; i < 5000 && w.woken.load() == 0; i++) plat_sleep_ms(1);
  plat_sleep_ms(100);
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
  EXPECT_EQ(plat_thread_wait_suspended(t, 2000), 1);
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
  for (int i = 0; i < 5000 && s->count == from; i++) plat_sleep_ms(1);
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
    for (int i = N - 1; i >= 0; i--) ASSERT_EQ(plat_thread_wait_suspended(t[i], 10000), 1);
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
    for (int i = 0; i < N; i++) ASSERT_EQ(plat_thread_wait_suspended(t[i], 10000), 1);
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
  int section_ms = 0;                 // length of each section
};

static int busy_main(void *p) {
  Busy *b = (Busy *)p;
  while (!b->stop.load()) {
    plat_busy_enter();
    b->in_section = 1;
    if (b->section_ms) {
      double end = plat_seconds() + b->section_ms / 1000.0;
      while (plat_seconds() < end) {
      }
    } else {
      for (volatile int i = 0; i < 2000;) {
        i = i + 1;
      }
    }
    b->sections++;
    b->in_section = 0;
    plat_busy_leave();
    for (volatile int i = 0; i < 500;) {
      i = i + 1;
    }
    b->outside++;
  }
  return 1;
}

TEST(Busy, SuspensionWaitsForTheSafePoint) {
  Busy b;
  b.section_ms = 150;
  plat_thread *t = plat_thread_create(busy_main, &b, 0);
  while (!b.in_section.load()) plat_sleep_ms(1);
  uint32_t done = b.sections;
  plat_thread_suspend(t);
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
  b.section_ms = 2;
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
  while (v == 0) plat_sleep_ms(1);
  plat_sleep_ms(20);
  plat_thread_suspend(t);  // must not hang
  EXPECT_EQ(plat_thread_parked_at(t), PLAT_PARKED_ENDED);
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
