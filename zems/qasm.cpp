// The loop breaker: walks the generated code instruction by instruction and
// sets the displacement of every backward jump to 0, so that every loop falls
// through after its current pass; the same walk puts the displacements back
// from the backward-jump list the generator recorded. It covers exactly the
// encodings the generator emits.
#include <cstdio>

#include "zems/zems_int.h"

uint8_t *zems_write_varint(uint8_t *d, uint32_t v) {
  if (v < 0x80) {
    *d++ = (uint8_t)v;
  } else if (v < 0x4000) {
    *d++ = (uint8_t)(0x80 | (v >> 7));
    *d++ = (uint8_t)(v & 0x7F);
  } else if (v < 0x200000) {
    *d++ = (uint8_t)(0x80 | (v >> 14));
    *d++ = (uint8_t)(0x80 | ((v >> 7) & 0x7F));
    *d++ = (uint8_t)(v & 0x7F);
  } else {
    *d++ = (uint8_t)(0x80 | ((v >> 22) & 0x7F));
    *d++ = (uint8_t)(0x80 | ((v >> 15) & 0x7F));
    *d++ = (uint8_t)(0x80 | ((v >> 8) & 0x7F));
    *d++ = (uint8_t)(v & 0xFF);
  }
  return d;
}

uint32_t zems_read_varint(const uint8_t **cursor) {
  const uint8_t *p = *cursor;
  uint32_t v = *p++;
  if (v & 0x80) {
    v = ((v & 0x7F) << 7) | (*p & 0x7F);
    if (*p++ & 0x80) {
      v = (v << 7) | (*p & 0x7F);
      if (*p++ & 0x80) v = (v << 8) | *p++;
    }
  }
  *cursor = p;
  return v;
}

// Past the memory or register operand whose ModRM byte is at p.
const uint8_t *zems_skip_modrm(const uint8_t *p) {
  uint8_t m = *p++;
  int mod = m >> 6, rm = m & 7;
  if (mod == 3) return p;
  if (rm == 4) {
    uint8_t sib = *p++;
    if (mod == 0 && (sib & 7) == 5) return p + 4;
  }
  if (mod == 0 && rm == 5) return p + 4;
  if (mod == 1) return p + 1;
  if (mod == 2) return p + 4;
  return p;
}

// Length of the instruction at p and, for a jump with a 32-bit displacement,
// where that field is; 0 for a byte the walk does not know.
int32_t zems_insn_length(const uint8_t *p, const uint8_t **field) {
  *field = nullptr;
  const uint8_t *q;
  switch (p[0]) {
    case 0x03: case 0x29: case 0x31: case 0x33: case 0x39: case 0x3B: case 0x89: case 0x8B:
    case 0x8D: case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE:
    case 0xDF: case 0xFF:
      q = zems_skip_modrm(p + 1);
      break;
    case 0x0F:
      if (p[1] >= 0x82 && p[1] <= 0x87) {
        *field = p + 2;
        q = p + 6;
      } else if (p[1] == 0x0B) {
        q = p + 2;
      } else {
        q = zems_skip_modrm(p + 2);
      }
      break;
    case 0x3E: case 0x51: case 0x53: case 0x56: case 0x57: case 0x5B: case 0x5E: case 0x5F:
    case 0x90: case 0xC3: case 0xCC: case 0xFC:
      q = p + 1;
      break;
    case 0x66:
      q = p[1] == 0x0F && p[2] == 0x2E ? zems_skip_modrm(p + 3) : p + 1;
      break;
    case 0x68: case 0xB8: case 0xB9: case 0xBA: case 0xBE: case 0xE8:
      q = p + 5;
      break;
    case 0x69: case 0x81: case 0xC7:
      q = zems_skip_modrm(p + 1) + 4;
      break;
    case 0x6A:
    case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77: case 0x7C:
      q = p + 2;  // short jumps are never touched
      break;
    case 0x80: case 0x83: case 0xC1: case 0xC6:
      q = zems_skip_modrm(p + 1) + 1;
      break;
    case 0xE9:
      *field = p + 1;
      q = p + 5;
      break;
    case 0xF2:
      q = zems_skip_modrm(p + 3);
      break;
    case 0xF3:
      q = p[1] == 0xA5 ? p + 2 : zems_skip_modrm(p + 3);
      break;
    default:
      return 0;
  }
  return (int32_t)(q - p);
}

void zems_break_loops(const zems_program *prog, int mode) {
  if (!prog || !prog->block || !prog->entry || prog->code_length <= 0 || !prog->jumps1) return;
  uint8_t *p = (uint8_t *)prog->entry[0], *end = p + prog->code_length;
  const uint8_t *list = prog->jumps1;
  bool second = false;
  while (p < end) {
    const uint8_t *f;
    int32_t n = zems_insn_length(p, &f);
    if (n == 0) {
      fprintf(stderr, "%cE: %02X - %08X\n", 7, p[0], (unsigned)(uintptr_t)p);
      zems_show_crash_box("Crash: Line 112, File zems/qasm\n\nPlease send the script that caused this to the maker of the compiler.");
      return;
    }
    uint8_t *field = (uint8_t *)f;
    p += n;
    if (!field) continue;
    int32_t d;
    memcpy(&d, field, 4);
    if (d > 0) continue;  // forward jumps have no entry (unless their displacement is 0)
    bool marked = *list != 0;
    uint32_t v = zems_read_varint(&list);
    if (marked && v == 0 && !second && prog->jumps2) {
      list = prog->jumps2;
      second = true;
      v = zems_read_varint(&list);
    }
    int32_t nd = mode == 0 ? 0 : -(int32_t)v;
    // One aligned 32-bit store (the generator aligns the fields of backward
    // jumps): the running thread sees the old or the new field, never half.
    if (((uintptr_t)field & 3) == 0) __atomic_store_n((int32_t *)field, nd, __ATOMIC_SEQ_CST);
    else memcpy(field, &nd, 4);  // a forward jump of displacement 0: unchanged
  }
}
