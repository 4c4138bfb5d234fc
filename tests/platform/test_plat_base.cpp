#include <gtest/gtest.h>
#include "platform/platform.h"
#include "platform/plat_test.h"
#include <chrono>
#include <cstring>
#include <vector>

// ---- executable memory ----

// mov eax, imm32; ret
static void emit_return_const(uint8_t *p, uint32_t v) {
  p[0] = 0xB8;
  memcpy(p + 1, &v, 4);
  p[5] = 0xC3;
}

TEST(ExecMemory, RunsWrittenCodeAndReusesFreedBlocks) {
  uint8_t *code = (uint8_t *)plat_exec_alloc(64);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ((uintptr_t)code % 16, 0u);
  EXPECT_GE(plat_exec_block_size(code), 64u);
  emit_return_const(code, 0x12345678);
  EXPECT_EQ(((uint32_t(*)(void))code)(), 0x12345678u);
  // Code stays writable while it is live: patch and run again.
  emit_return_const(code, 77);
  EXPECT_EQ(((uint32_t(*)(void))code)(), 77u);
  plat_exec_free(code);
  EXPECT_EQ(plat_exec_block_size(code), 0u);
  // A compile loop: the same size allocated after a free lands in the same block.
  uint8_t *again = (uint8_t *)plat_exec_alloc(64);
  EXPECT_EQ(again, code);
  plat_exec_free(again);
}

TEST(ExecMemory, FreedNeighboursMergeAndManyCompilesStayInOneArena) {
  // Three neighbours freed in a shuffled order merge into one block that can
  // hold all three again.
  void *a = plat_exec_alloc(1000), *b = plat_exec_alloc(1000), *c = plat_exec_alloc(1000);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ((char *)b, (char *)a + plat_exec_block_size(a) + 16);
  plat_exec_free(a);
  plat_exec_free(c);
  plat_exec_free(b);
  void *big = plat_exec_alloc(3000);
  EXPECT_EQ(big, a);
  plat_exec_free(big);

  // Thousands of alloc/free cycles of varying sizes do not grow the heap: the
  // addresses stay within a small window.
  uintptr_t lo = ~(uintptr_t)0, hi = 0;
  std::vector<void *> live;
  for (int i = 0; i < 5000; i++) {
    void *p = plat_exec_alloc(100 + (i * 37) % 4000);
    ASSERT_NE(p, nullptr);
    lo = std::min(lo, (uintptr_t)p);
    hi = std::max(hi, (uintptr_t)p);
    live.push_back(p);
    if (live.size() > 8) {
      plat_exec_free(live.front());
      live.erase(live.begin());
    }
  }
  for (void *p : live) plat_exec_free(p);
  EXPECT_LT(hi - lo, (uintptr_t)(1u << 20));
}

TEST(ExecMemory, BigBlocksZeroSizeAndBadFrees) {
  uint8_t *big = (uint8_t *)plat_exec_alloc(3u << 20);
  ASSERT_NE(big, nullptr);
  EXPECT_GE(plat_exec_block_size(big), 3u << 20);
  emit_return_const(big + (3u << 20) - 8, 99);  // the far end is mapped and executable
  EXPECT_EQ(((uint32_t(*)(void))(big + (3u << 20) - 8))(), 99u);
  plat_exec_free(big);
  plat_exec_free(big);  // a second free of an unmapped block is ignored, no crash
  EXPECT_EQ(plat_exec_block_size(big), 0u);

  void *z = plat_exec_alloc(0);
  ASSERT_NE(z, nullptr);
  EXPECT_GE(plat_exec_block_size(z), 1u);
  plat_exec_free(z);
  plat_exec_free(z);  // double free ignored
  plat_exec_free(nullptr);
  static char foreign[64] alignas(16);
  plat_exec_free(foreign + 16);  // not ours: ignored
  EXPECT_EQ(plat_exec_alloc((size_t)-1), nullptr);
  EXPECT_EQ(plat_exec_alloc(0xFFFFFFF0u), nullptr);
  // The allocator still works after all that.
  void *p = plat_exec_alloc(16), *q = plat_exec_alloc(16);
  EXPECT_NE(p, q);
  plat_exec_free(p);
  plat_exec_free(q);
}

// ---- x87 ----

// The word as read back, reserved bits left out (bit 6 reads as 1 on real
// processors, as loaded under emulation).
static int cw_in_force(void) { return plat_x87_get_cw() & PLAT_X87_CW_DEFINED; }

TEST(X87, RoundsWithTheControlWordInForce) {
  uint16_t saved = plat_x87_get_cw();
  plat_x87_load_cw(0x123F);
  EXPECT_EQ(cw_in_force(), 0x123F);
  struct { double v; int32_t nearest, down; } cases[] = {
      {2.5, 2, 2}, {3.5, 4, 3}, {-2.5, -2, -3}, {-0.5, 0, -1}, {0.49, 0, 0},
      {-3.7, -4, -4}, {1e10, (int32_t)0x80000000, (int32_t)0x80000000},
  };
  for (auto &c : cases) EXPECT_EQ(plat_x87_round(c.v), c.nearest) << c.v;
  plat_x87_load_cw(0x163F);
  for (auto &c : cases) EXPECT_EQ(plat_x87_round(c.v), c.down) << c.v;
  plat_x87_load_cw(saved);
}

TEST(X87, FloorLoadsDownwardThenRestores) {
  uint16_t saved = plat_x87_get_cw();
  plat_x87_load_cw(0x123F);
  EXPECT_EQ(plat_x87_floor(2.5, 0x123F), 2);
  EXPECT_EQ(plat_x87_floor(-2.5, 0x123F), -3);
  EXPECT_EQ(plat_x87_floor(-0.0001, 0x123F), -1);
  EXPECT_EQ(cw_in_force(), 0x123F);
  EXPECT_EQ(plat_x87_floor(7.99, 0x027F), 7);
  EXPECT_EQ(cw_in_force(), 0x027F & PLAT_X87_CW_DEFINED);
  EXPECT_EQ(plat_x87_round(3.5), 4);  // nearest again after the restore
  plat_x87_init();
  EXPECT_EQ(cw_in_force(), 0x037F & PLAT_X87_CW_DEFINED);
  plat_x87_load_cw(saved);
}

// ---- processor features ----

TEST(CpuFlags, RuleTable) {
  const char intel[] = "GenuineIntel", amd[] = "AuthenticAMD";
  struct { int has; uint32_t max, edx, maxext, extedx; const char *vendor; uint32_t want; } cases[] = {
      {0, 5, 0xFFFFFFFF, 0x80000008, 0xFFFFFFFF, intel, 0},           // no CPUID
      {1, 0, 0xFFFFFFFF, 0x80000008, 0xFFFFFFFF, intel, 0},           // no standard leaves
      {1, 1, 0xFFFFFFFF, 0, 0, intel, 0x3FFFFFFF},                    // 22 back through SSE
      {1, 1, 0xFFFFFFFF & ~PLAT_CPU_SSE, 0, 0, intel, 0x3DBFFFFF},    // 22, 30, 31 masked
      {1, 1, PLAT_CPU_MMX, 0x80000000, 0xFFFFFFFF, amd, PLAT_CPU_MMX},  // no extended leaf above
      {1, 1, PLAT_CPU_MMX, 0x80000001, 0xFFFFFFFF, intel, PLAT_CPU_MMX | PLAT_CPU_3DNOW},
      {1, 1, PLAT_CPU_MMX, 0x80000001, 0xFFFFFFFF, amd,
       PLAT_CPU_MMX | PLAT_CPU_3DNOW | PLAT_CPU_3DNOWEXT | PLAT_CPU_MMXEXT},
      {1, 1, PLAT_CPU_MMX, 0x80000001, PLAT_CPU_3DNOWEXT, amd, PLAT_CPU_MMX | PLAT_CPU_3DNOWEXT},
      {1, 2, 0x0383FBFF, 0x80000004, 0, intel, 0x03C3FBFF},           // a Pentium III-like word
  };
  for (auto &c : cases)
    EXPECT_EQ(plat_cpu_flags_from(c.has, c.max, c.edx, c.vendor, c.maxext, c.extedx), c.want)
        << std::hex << c.edx << " " << c.vendor;
}

TEST(CpuFlags, ThisProcessorAndOverride) {
  ASSERT_TRUE(plat_cpuid_available());
  plat_cpu_init();
  uint32_t r[4];
  plat_cpuid(0, r);
  EXPECT_GT(r[0], 0u);
  // The program is built for SSE2, so the processor running it has it.
  EXPECT_TRUE(cpu_feature_flags & PLAT_CPU_SSE2);
  EXPECT_TRUE(cpu_feature_flags & PLAT_CPU_SSE);
  EXPECT_TRUE(cpu_feature_flags & PLAT_CPU_MMX);
  EXPECT_TRUE(cpu_feature_flags & PLAT_CPU_MMXEXT);
  plat_cpuid(1, r);
  EXPECT_EQ(cpu_feature_flags & 0x3FBFFFFF, r[3] & 0x3FBFFFFF);
  uint32_t real = cpu_feature_flags;
  plat_cpu_override(PLAT_CPU_MMX);
  EXPECT_EQ(cpu_feature_flags, (uint32_t)PLAT_CPU_MMX);
  plat_cpu_override(0);
  EXPECT_EQ(cpu_feature_flags, 0u);
  plat_cpu_init();
  EXPECT_EQ(cpu_feature_flags, real);
}

// ---- clock ----

// When this program started (its static initialisers run at start-up, as
// the clock's own start does).
static const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();

TEST(Clock, CountsSecondsFromStartAndTicks) {
  double t0 = plat_seconds();
  double since_start =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - program_start).count();
  EXPECT_GE(t0, 0.0);
  EXPECT_LT(t0, since_start + 1.0);  // measured from the start of this program
  uint64_t c0 = plat_rdtsc();
  plat_sleep_ms(50);
  double t1 = plat_seconds();
  uint64_t c1 = plat_rdtsc();
  EXPECT_GE(t1 - t0, 0.049);
  EXPECT_LT(t1 - t0, 5.0);
  EXPECT_GT(c1, c0);
}
