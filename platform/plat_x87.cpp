// x87 control word and the conversions that follow the rounding in force.
// Host code is compiled for SSE, so these go through the x87 unit explicitly.
#include "platform/platform.h"

void plat_x87_load_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

uint16_t plat_x87_get_cw(void) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void plat_x87_init(void) { __asm__ volatile("fninit"); }

plat_fpu_state plat_fpu_state_get(void) {
  plat_fpu_state s;
  __asm__ volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(s.cw), "=m"(s.mxcsr));
  return s;
}

void plat_fpu_state_load(const plat_fpu_state* s) {
  __asm__ volatile("fldcw %0\n\tldmxcsr %1" : : "m"(s->cw), "m"(s->mxcsr));
}

int32_t plat_x87_round(double v) {
  int32_t r;
  __asm__ volatile("fldl %1\n\tfistpl %0" : "=m"(r) : "m"(v));
  return r;
}

int32_t plat_x87_floor(double v, uint16_t restore_cw) {
  static const uint16_t floor_cw = 0x163F;
  int32_t r;
  __asm__ volatile("fldcw %2\n\tfldl %1\n\tfistpl %0\n\tfldcw %3"
                   : "=m"(r) : "m"(v), "m"(floor_cw), "m"(restore_cw));
  return r;
}
