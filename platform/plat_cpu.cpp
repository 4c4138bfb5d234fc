// The processor feature word from CPUID (plat_cpuid.cpp), built by one rule
// for the start-up word, the map engine's copy and the QUIX compiler's word.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include <cstring>

uint32_t cpu_feature_flags = 0;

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

uint32_t plat_cpu_probe(uint32_t *leaf1_ecx) {
  if (leaf1_ecx) *leaf1_ecx = 0;
  if (!plat_cpuid_available()) return 0;
  uint32_t r[4];
  plat_cpuid(0, r);
  uint32_t max_leaf = r[0];
  char vendor[12];
  memcpy(vendor, &r[1], 4);      // EBX, EDX, ECX spell the vendor
  memcpy(vendor + 4, &r[3], 4);
  memcpy(vendor + 8, &r[2], 4);
  if (max_leaf == 0) return 0;
  plat_cpuid(1, r);
  uint32_t edx1 = r[3];
  if (leaf1_ecx) *leaf1_ecx = r[2];
  plat_cpuid(0x80000000u, r);
  uint32_t max_ext = r[0], ext_edx = 0;
  if (max_ext > 0x80000000u) {
    plat_cpuid(0x80000001u, r);
    ext_edx = r[3];
  }
  return plat_cpu_flags_from(1, max_leaf, edx1, vendor, max_ext, ext_edx);
}

void plat_cpu_init(void) { cpu_feature_flags = plat_cpu_probe(nullptr); }

void plat_cpu_override(uint32_t flags) { cpu_feature_flags = flags; }
