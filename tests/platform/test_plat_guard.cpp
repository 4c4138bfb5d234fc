// The fault guard, on machine code generated into executable memory that
// really faults: illegal instructions, bad pointers, division by zero, a
// blown stack; on the main thread and on others.
#include <gtest/gtest.h>
#include "platform/platform.h"
#include <atomic>
#include <cstring>
#include <vector>

struct Code {
  uint8_t *p;
  size_t n = 0;
  Code() { p = (uint8_t *)plat_exec_alloc(256); }
  ~Code() { plat_exec_free(p); }
  Code &b(std::initializer_list<int> bytes) {
    for (int x : bytes) p[n++] = (uint8_t)x;
    return *this;
  }
  Code &d(uint32_t v) {
    memcpy(p + n, &v, 4);
    n += 4;
    return *this;
  }
  uint32_t here() const { return (uint32_t)(uintptr_t)(p + n); }
};

static void call_code(void *code) { ((void (*)(void))code)(); }

static uint16_t control_word_123f = 0x123F;

TEST(FaultGuard, IllegalInstructionWithRegisterDump) {
  Code c;
  c.b({0x55});                          // push ebp
  c.b({0xB8}).d(0x11111111);            // mov eax, ...
  c.b({0xBB}).d(0x22222222);            // mov ebx
  c.b({0xB9}).d(0x33333333);            // mov ecx
  c.b({0xBA}).d(0x44444444);            // mov edx
  c.b({0xBE}).d(0x55555555);            // mov esi
  c.b({0xBF}).d(0x66666666);            // mov edi
  c.b({0xBD}).d(0x77777777);            // mov ebp
  c.b({0xD9, 0x2D}).d((uint32_t)(uintptr_t)&control_word_123f);  // fldcw [cw]
  c.b({0xD9, 0xE8});                    // fld1
  c.b({0xF9});                          // stc
  uint32_t ud2_at = c.here();
  c.b({0x0F, 0x0B});                    // ud2
  c.b({0x5D, 0xC3});                    // (pop ebp; ret: never reached)

  uint16_t cw_before = plat_x87_get_cw();
  plat_fault_info f;
  int r = plat_guarded_call(call_code, c.p, &f);
  ASSERT_EQ(r, PLAT_FAULT_ILLEGAL);
  EXPECT_EQ(f.code, PLAT_FAULT_ILLEGAL);
  EXPECT_EQ(f.signo, SIGILL);
  EXPECT_EQ(f.exception_code, 0xC000001Du);
  EXPECT_EQ(f.eip, ud2_at);
  EXPECT_EQ(f.address, ud2_at);
  EXPECT_EQ(f.eax, 0x11111111u);
  EXPECT_EQ(f.ebx, 0x22222222u);
  EXPECT_EQ(f.ecx, 0x33333333u);
  EXPECT_EQ(f.edx, 0x44444444u);
  EXPECT_EQ(f.esi, 0x55555555u);
  EXPECT_EQ(f.edi, 0x66666666u);
  EXPECT_EQ(f.ebp, 0x77777777u);
  EXPECT_EQ(f.eflags & 1, 1u);          // carry set by stc
  EXPECT_NE(f.esp, 0u);
  EXPECT_EQ(f.fpu_cw & PLAT_X87_CW_DEFINED, 0x123F);
  // ST(0) = 1.0 in 80-bit form: significand 0x8000000000000000, exponent 0x3FFF.
  const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(memcmp(f.fpu_st[0], one, 10), 0);

  // The caller's x87 state is back and the register stack is empty.
  EXPECT_EQ(plat_x87_get_cw(), cw_before);
  uint16_t env[14];
  __asm__ volatile("fnstenv %0" : "=m"(env));
  EXPECT_EQ(env[4], 0xFFFF);            // tag word: all empty
  EXPECT_EQ(plat_x87_round(2.5), 2);    // and it still computes
}

TEST(FaultGuard, BadPointersAndDivisionByZero) {
  Code rd;
  rd.b({0x31, 0xC0});                   // xor eax, eax
  uint32_t rd_at = rd.here();
  rd.b({0x8B, 0x00, 0xC3});             // mov eax, [eax]; ret
  Code wr;
  wr.b({0xB8}).d(0x10);                 // mov eax, 0x10
  wr.b({0x89, 0x00, 0xC3});             // mov [eax], eax; ret
  Code dv;
  dv.b({0x31, 0xC9, 0x31, 0xD2});       // xor ecx, ecx; xor edx, edx
  dv.b({0xB8}).d(1);                    // mov eax, 1
  uint32_t dv_at = dv.here();
  dv.b({0xF7, 0xF1, 0xC3});             // div ecx; ret
  struct { Code *c; int code; uint32_t exc; uint32_t address; uint32_t eip; } cases[] = {
      {&rd, PLAT_FAULT_ACCESS, 0xC0000005, 0, rd_at},
      {&wr, PLAT_FAULT_ACCESS, 0xC0000005, 0x10, 0},
      {&dv, PLAT_FAULT_INT_DIVIDE, 0xC0000094, dv_at, dv_at},
  };
  for (int round = 0; round < 3; round++) {
    for (auto &k : cases) {
      plat_fault_info f;
      ASSERT_EQ(plat_guarded_call(call_code, k.c->p, &f), k.code);
      EXPECT_EQ(f.exception_code, k.exc);
      EXPECT_EQ(f.address, k.address);
      if (k.eip) { EXPECT_EQ(f.eip, k.eip); }
    }
  }
  // A normal call runs normally after all that.
  Code ok;
  ok.b({0xC3});
  plat_fault_info f;
  f.code = 99;
  EXPECT_EQ(plat_guarded_call(call_code, ok.p, &f), PLAT_FAULT_NONE);
  EXPECT_EQ(f.code, PLAT_FAULT_NONE);
  EXPECT_EQ(plat_guarded_call(call_code, ok.p, nullptr), PLAT_FAULT_NONE);
}

static void nested_outer(void *p) {
  int *inner = (int *)p;
  Code bad;
  bad.b({0x0F, 0x0B});
  *inner = plat_guarded_call(call_code, bad.p, nullptr);
  // Still guarded by the outer call after the inner one caught its fault.
  Code bad2;
  bad2.b({0x31, 0xC0, 0x8B, 0x00, 0xC3});
  call_code(bad2.p);
}

TEST(FaultGuard, NestsAndRestoresTheBusyMark) {
  int inner = -1;
  EXPECT_EQ(plat_guarded_call(nested_outer, &inner, nullptr), PLAT_FAULT_ACCESS);
  EXPECT_EQ(inner, PLAT_FAULT_ILLEGAL);

  // A fault inside a busy section never reaches its leave step; the guard
  // puts the mark back as it was at the call.
  auto busy_then_fault = [](void *code) {
    plat_busy_enter();
    call_code(code);
    plat_busy_leave();
  };
  Code bad;
  bad.b({0x0F, 0x0B});
  EXPECT_EQ(plat_guarded_call(busy_then_fault, bad.p, nullptr), PLAT_FAULT_ILLEGAL);
  EXPECT_FALSE(plat_busy_is_set());
}

// Endless recursion: call self until the stack runs out. The handler runs on
// the alternate stack, so even this is caught.
static Code *recurse_code;
static int overflow_thread(void *) {
  plat_fault_info f;
  int r = plat_guarded_call(call_code, recurse_code->p, &f);
  if (r != PLAT_FAULT_ACCESS) return 1;
  // The thread goes on: a second overflow, then normal work.
  r = plat_guarded_call(call_code, recurse_code->p, &f);
  if (r != PLAT_FAULT_ACCESS) return 2;
  Code ok;
  ok.b({0xB8}).d(5).b({0xC3});
  return ((int (*)(void))ok.p)() == 5 ? 0 : 3;
}

TEST(FaultGuard, StackOverflowOnASecondThread) {
  Code c;
  c.b({0xE8}).d((uint32_t)-5);           // call self
  recurse_code = &c;
  plat_thread *t = plat_thread_create(overflow_thread, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(plat_thread_join(t), 0);
}

// Several threads fault over and over at the same time; each gets its own
// registers back.
struct Faulter {
  uint32_t tag;
  std::atomic<int> caught{0};
  std::atomic<int> wrong{0};
};
static int faulter_main(void *p) {
  Faulter *fa = (Faulter *)p;
  Code c;
  c.b({0xB8}).d(fa->tag);                 // mov eax, tag
  c.b({0x0F, 0x0B});                      // ud2
  for (int i = 0; i < 300; i++) {
    plat_fault_info f;
    if (plat_guarded_call(call_code, c.p, &f) == PLAT_FAULT_ILLEGAL && f.eax == fa->tag)
      fa->caught++;
    else
      fa->wrong++;
  }
  return 0;
}

TEST(FaultGuard, ConcurrentFaultsOnManyThreads) {
  enum { N = 4 };
  Faulter fa[N];
  plat_thread *t[N];
  for (int i = 0; i < N; i++) {
    fa[i].tag = 0xA0000000u + i;
    t[i] = plat_thread_create(faulter_main, &fa[i], 0);
  }
  for (int i = 0; i < N; i++) {
    plat_thread_join(t[i]);
    EXPECT_EQ(fa[i].caught.load(), 300);
    EXPECT_EQ(fa[i].wrong.load(), 0);
  }
}

TEST(FaultGuard, SuspendedWhileGuarded) {
  // A guarded thread spinning in generated code is suspended and resumed,
  // then faults: the guard still catches it.
  static volatile uint32_t stop;
  static volatile uint32_t count;
  stop = 0;
  count = 0;
  static Code c;
  c.n = 0;
  c.b({0xFF, 0x05}).d((uint32_t)(uintptr_t)&count);   // l: inc dword [count]
  c.b({0x83, 0x3D}).d((uint32_t)(uintptr_t)&stop).b({0x00});  // cmp dword [stop], 0
  c.b({0x74, 0xF1});                                   // je l
  c.b({0x0F, 0x0B});                                   // ud2
  auto fn = [](void *) -> int { return plat_guarded_call(call_code, c.p, nullptr); };
  plat_thread *t = plat_thread_create(fn, nullptr, 0);
  while (count == 0) plat_sleep_ms(1);
  for (int i = 0; i < 20; i++) {
    plat_thread_suspend(t);
    uint32_t frozen = count;
    plat_sleep_ms(2);
    ASSERT_EQ(count, frozen);
    plat_thread_resume(t);
    while (count == frozen) {
    }
  }
  stop = 1;
  EXPECT_EQ(plat_thread_join(t), PLAT_FAULT_ILLEGAL);
}

TEST(FaultGuardDeathTest, UnguardedFaultStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Code c;
  c.b({0x0F, 0x0B});
  plat_guarded_call(call_code, c.p, nullptr);  // handlers installed
  EXPECT_EXIT(call_code(c.p), testing::KilledBySignal(SIGILL), "");
}
