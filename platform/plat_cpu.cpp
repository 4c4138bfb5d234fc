// Processor feature word from CPUID.
#include "platform/platform.h"
#include <cstring>

uint32_t cpu_feature_flags = 0;

int plat_cpuid_available(void) {
  // The ID bit (21) of EFLAGS can be toggled only where CPUID exists.
  uint32_t before, after;
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after) : : "cc");
  return ((before ^ after) & 0x200000) != 0;
}

void plat_cpuid(uint32_t leaf, uint32_t regs[4]) {
  uint32_t a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
  regs[0] = a; regs[1] = b; regs[2] = c; regs[3] = d;
}

uint32_t plat_cpu_flags_from(int has_cpuid, uint32_t max_leaf, uint32_t leaf1_edx,
                             const char vendor[12], uint32_t max_ext_leaf,
                             uint32_t ext_edx) {
  if (!has_cpuid || max_leaf == 0) return 0;
  uint32_t f = leaf1_edx & 0x3FBFFFFFu;
  if (max_ext_leaf > 0x80000000u) {
    f |= ext_edx & 0x80000000u;
    if (memcmp(vendor, "AuthenticAMD", 12) == 0) f |= ext_edx & 0x40400000u;
  }
  if (f & PLAT_CPU_SSE) f |= PLAT_CPU_MMXEXT;
  return f;
}

void plat_cpu_init(void) {
  if (!plat_cpuid_available()) { cpu_feature_flags = 0; return; }
  uint32_t r[4];
  plat_cpuid(0, r);
  uint32_t max_leaf = r[0];
  char vendor[12];
  memcpy(vendor, &r[1], 4);      // EBX, EDX, ECX spell the vendor
  memcpy(vendor + 4, &r[3], 4);
  memcpy(vendor + 8, &r[2], 4);
  if (max_leaf == 0) { cpu_feature_flags = 0; return; }
  plat_cpuid(1, r);
  uint32_t edx1 = r[3];
  plat_cpuid(0x80000000u, r);
  uint32_t max_ext = r[0], ext_edx = 0;
  if (max_ext > 0x80000000u) {
    plat_cpuid(0x80000001u, r);
    ext_edx = r[3];
  }
  cpu_feature_flags = plat_cpu_flags_from(1, max_leaf, edx1, vendor, max_ext, ext_edx);
}

void plat_cpu_override(uint32_t flags) { cpu_feature_flags = flags; }
