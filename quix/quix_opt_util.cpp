// The optimiser's shared helpers that are not inline: growing the key map,
// inserting and deleting ops, and folding an op's value as generated code
// computes it.
#include <cmath>
#include "quix/quix_opt_local.h"

// Sets key to value: 0, or -1 when the map cannot grow.
int q_pos_set(q_pos_map *m, uint64_t key, int32_t value) {
  if (2 * (m->count + 1) > m->capacity) {
    // Twice the size, the current entries carried over.
    int32_t cap = m->capacity ? 2 * m->capacity : 256;
    uint64_t *keys = (uint64_t *)malloc((size_t)cap * 8);
    int32_t *values = (int32_t *)malloc((size_t)cap * 4);
    uint32_t *gens = (uint32_t *)calloc((size_t)cap, 4);
    if (!keys || !values || !gens) {
      free(keys), free(values), free(gens);
      quix_error("ERROR: malloc failed");
      return -1;
    }
    for (int32_t k = 0; k < m->capacity; k++) {
      if (m->gens[k] != m->gen) continue;
      uint32_t h = q_pos_hash(m->keys[k], cap);
      while (gens[h]) h = (h + 1) & (uint32_t)(cap - 1);
      keys[h] = m->keys[k], values[h] = m->values[k], gens[h] = 1;
    }
    free(m->keys), free(m->values), free(m->gens);
    m->keys = keys, m->values = values, m->gens = gens;
    m->capacity = cap;
    m->gen = 1;
  }
  uint32_t h = q_pos_hash(key, m->capacity);
  while (m->gens[h] == m->gen && m->keys[h] != key) h = (h + 1) & (uint32_t)(m->capacity - 1);
  if (m->gens[h] != m->gen) m->gens[h] = m->gen, m->keys[h] = key, m->count++;
  m->values[h] = value;
  return 0;
}

// ---- list editing ----
void q_delete_op(int32_t i) {
  q_list_version++;
  memmove(&quix_ops[i], &quix_ops[i + 1], sizeof(quix_op) * (size_t)(quix_op_count - i - 1));
  quix_op_count--;
  q_changed = 1;
}
int q_insert_op(int32_t i) {
  q_list_version++;
  if (quix_grow_op_arrays(quix_op_count + 1) < 0) return -1;
  memmove(&quix_ops[i + 1], &quix_ops[i], sizeof(quix_op) * (size_t)(quix_op_count - i));
  memset(&quix_ops[i], 0, sizeof(quix_op));
  q_stamp(&quix_ops[i]);
  quix_op_count++;
  q_changed = 1;
  return 0;
}
uint32_t q_consts_added;  // constants the passes have appended
// ---- folding ----
static double q_x87(int code, double a, double b) {
  double r = 0;
#if defined(__i386__)
  uint16_t saved, cw = 0x123F;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  __asm__ volatile("fldcw %0" : : "m"(cw));
  switch (code) {
    case QUIX_OP_SIN: __asm__("fsin" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_COS: __asm__("fcos" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_TAN:
      // FPTAN pushes nothing for |a| >= 2^63; generated code gives NaN there.
      if (!(fabs(a) < 9223372036854775808.0)) r = NAN;
      else __asm__("fptan\n\tfstp %%st(0)" : "=t"(r) : "0"(a));
      break;
    case QUIX_OP_ATAN: __asm__("fld1\n\tfpatan" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_ATAN2: __asm__("fpatan" : "=t"(r) : "0"(b), "u"(a) : "st(1)"); break;
    case QUIX_OP_SQRT: __asm__("fsqrt" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_LOG: __asm__("fldln2\n\tfxch\n\tfyl2x" : "=t"(r) : "0"(a)); break;
    case QUIX_OP_EXP:
      // The sequence of generated code: an infinite or NaN t = a x log2(e)
      // gives 1 scaled by t.
      __asm__(
          "fldl2e\n\tfmulp\n\t"
          "fxam\n\tfnstsw %%ax\n\tfld1\n\t"
          "testb $1, %%ah\n\tjne 1f\n\t"
          "fstp %%st(0)\n\t"
          "fld %%st(0)\n\tfrndint\n\t"
          ".byte 0xDC, 0xE9\n\tfxch\n\t"
          "f2xm1\n\tfld1\n\tfaddp\n"
          "1:\tfscale\n\tfstp %%st(1)"
          : "=t"(r)
          : "0"(a)
          : "eax");
      break;
  }
  __asm__ volatile("fldcw %0" : : "m"(saved));
#else
  switch (code) {
    case QUIX_OP_SIN: r = sin(a); break;
    case QUIX_OP_COS: r = cos(a); break;
    case QUIX_OP_TAN: r = tan(a); break;
    case QUIX_OP_ATAN: r = atan(a); break;
    case QUIX_OP_ATAN2: r = atan2(a, b); break;
    case QUIX_OP_SQRT: r = sqrt(a); break;
    case QUIX_OP_LOG: r = log(a); break;
    case QUIX_OP_EXP: r = exp(a); break;
  }
#endif
  return r;
}

double q_fold(int32_t code, double a, double b) {
  switch (code) {
    case QUIX_OP_NEQU0: return a != 0 ? 1 : 0;
    case QUIX_OP_FABS: return fabs(a);
    case QUIX_OP_SGN: return a > 0 ? 1 : a < 0 ? -1 : 0;
    case QUIX_OP_UNIT: return a < 0 ? 0 : a == 0 ? 0.5 : a > 0 ? 1 : 0;
    case QUIX_OP_FLOOR: return floor(a);
    case QUIX_OP_CEIL: return ceil(a);
    case QUIX_OP_ROUND0:
    case QUIX_OP_ROUND0_IDX: return trunc(a);
    case QUIX_OP_SIN: case QUIX_OP_COS: case QUIX_OP_TAN: case QUIX_OP_ATAN:
    case QUIX_OP_SQRT: case QUIX_OP_EXP: case QUIX_OP_LOG: case QUIX_OP_ATAN2:
      return q_x87(code, a, b);
    case QUIX_OP_ASIN: return asin(a);
    case QUIX_OP_ACOS: return acos(a);
    case QUIX_OP_FACT: {
      // The run-time routine, under the precision generated code runs with.
#if defined(__i386__)
      uint16_t saved, cw = 0x123F;
      __asm__ volatile("fnstcw %0" : "=m"(saved));
      __asm__ volatile("fldcw %0" : : "m"(cw));
      double r = quix_rt_fact(a);
      __asm__ volatile("fldcw %0" : : "m"(saved));
      return r;
#else
      return quix_rt_fact(a);
#endif
    }
    case QUIX_OP_MUL: return a * b;
    case QUIX_OP_DIV: return a / b;
    case QUIX_OP_MOD: {
      // a - abs(b) x floor(a / abs(b)) as generated code computes it: the
      // exact remainder, plus abs(b) when it is negative.
      double r = fmod(a, b);
      return r < 0 ? r + fabs(b) : r;
    }
    case QUIX_OP_ADD: return a + b;
    case QUIX_OP_SUB: return a - b;
    case QUIX_OP_LT: return a < b;
    case QUIX_OP_LE: return a <= b;
    case QUIX_OP_GT: return a > b;
    case QUIX_OP_GE: return a >= b;
    case QUIX_OP_EQ: return a == b;
    case QUIX_OP_NE: return a != b;
    case QUIX_OP_AND: return a != 0 && b != 0;
    case QUIX_OP_OR: return a != 0 || b != 0;
    case QUIX_OP_POW: return pow(a, b);
    case QUIX_OP_MIN: return b < a ? b : a;
    case QUIX_OP_MAX: return b > a ? b : a;
    case QUIX_OP_FMOD: return fmod(a, b);
    case QUIX_OP_LOGB: return q_x87(QUIX_OP_LOG, a, 0) / q_x87(QUIX_OP_LOG, b, 0);
  }
  return 0;
}
