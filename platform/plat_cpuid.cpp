// The CPUID instruction, the one place the system asks the processor what it
// has; plat_cpu.cpp makes the feature words of it.
#include "platform/platform.h"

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
