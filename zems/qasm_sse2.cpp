// The SSE2 code generator: lays out the script's data, translates the whole
// intermediate-code array into 32-bit x86 code in one forward pass, and packs
// code, function tables, data and the backward-jump lists into one block.
//
// Virtual registers are XMM0..XMM7; built-ins run on the x87 stack; ESI holds
// the globals base; EDI is the element index. Stack slots are addressed from
// ESP with a displacement tracked here (or from EBX under #opt(base_ebp)).
// Nothing is ever kept below ESP: a signal (the suspension of the graph
// threads, its trampoline under emulation) may write there at any time, so
// every push moves ESP as it writes, and temporaries go to a scratch slot in
// the frame. Only encodings that the loop breaker's walk knows are emitted.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "zems/qasm_rt.h"
#include "zems/zems_int.h"

namespace {

enum { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };

// Where a variable lives.
enum { LOC_GLOBAL = 1, LOC_HOST, LOC_FRAME, LOC_PARAM, LOC_POINTER };

struct location {
  int kind;
  int32_t offset;  // data offset from ESI, frame or parameter offset
  void *address;   // host variable
};

struct index_state {
  int32_t offset;  // constant element offset
  int32_t mult;    // pending multiplier of EDI
  bool live;       // EDI holds a run-time part
};

struct fixup {
  int32_t at;      // position of a rel32 field
  int32_t target;  // label number or function index
};

struct jump_entry {
  int32_t at;
  uint32_t value;
};

struct gen {
  zems_state *z;
  std::vector<uint8_t> code;
  std::vector<int32_t> func_offset;  // code offset per function, -1 before placement
  std::vector<fixup> calls;          // calls to functions not yet placed
  std::vector<fixup> jumps;          // jumps to labels not yet placed
  std::vector<int32_t> label_at;     // code offset per label, -1 before placement
  std::vector<jump_entry> backward;  // jump-list entries, sorted by position at the end
  std::vector<int32_t> const_slot;   // constant id -> data slot, -1 unused
  std::vector<int32_t> const_ids;    // slot -> constant id
  std::vector<int32_t> string_off;   // string id -> offset from ESI
  std::vector<location> loc;         // per definition
  int32_t strings_end, vars_start, rnd_offset, data_end;
  int32_t empty_string;
  std::vector<int32_t> label_disp;   // stack displacement where a label is jumped to or placed
  // Per function.
  int32_t func;
  bool ebx_frame, uses_edi;
  int32_t locals;      // bytes of the locals area (scratch first, then the index saves)
  int32_t index_slots; // 4-byte slots for EDI of nested element indexes
  int32_t disp;        // bytes ESP moved down since the body began
  int32_t cached_eax;  // definition whose pointer EAX holds, -1
  int32_t varargnum;   // definition of varargnum, -1
  std::vector<index_state> idx;
  bool fastnoise;
  std::vector<bool> fast_stack;
  int next_frame;      // 0 esp, 1 ebx: the frame of the next function
};

// The site codes of this generator's checks, which the "Crash!" box shows as
// its "Line" (the numbers every build has shown for them). They are not
// lines of this file: each names a kind of broken invariant.
enum {
  CRASH_OPERAND = 85,         // an operand the instruction cannot take, a symbol without a definition
  CRASH_RETURN_STACK = 386,   // a return with the stack displacement not back to zero
  CRASH_BUILTIN = 528,        // an unrecognised built-in, or one with a wrong count
  CRASH_JUMP_STACK = 696,     // a conditional jump meeting a pending stack adjustment
  CRASH_JUMP_TARGET = 704,    // a backward jump whose target is not before it, a jump left open
  CRASH_INDEX = 869,          // an index operation out of step (an idxpoke without its idxadj ...)
  CRASH_DATA_SIZE = 1062,     // a data size that differs between preparation and finish
};

[[noreturn]] void crash(gen &g, int site) { zems_crash(g.z, "qasm_sse2", site); }

// ---- bytes ----

void b1(gen &g, int v) { g.code.push_back((uint8_t)v); }
void b4(gen &g, uint32_t v) {
  for (int i = 0; i < 4; i++) g.code.push_back((uint8_t)(v >> (8 * i)));
}
void put32(gen &g, int32_t at, int32_t v) { memcpy(&g.code[(size_t)at], &v, 4); }
int32_t pos(const gen &g) { return (int32_t)g.code.size(); }

void pad16(gen &g) {
  while (g.code.size() % 16) b1(g, 0x90);
}

bool fits8(int32_t v) { return v >= -128 && v <= 127; }

// ModRM (+SIB, displacement) of [base + disp].
void modrm_base(gen &g, int reg, int base, int32_t disp) {
  int mod = disp == 0 && base != EBP ? 0 : (fits8(disp) ? 1 : 2);
  b1(g, (mod << 6) | (reg << 3) | (base == ESP ? 4 : base));
  if (base == ESP) b1(g, 0x24);
  if (mod == 1) b1(g, disp & 0xFF);
  if (mod == 2) b4(g, (uint32_t)disp);
}

// [base + index*8 + disp] (base -1: no base).
void modrm_indexed(gen &g, int reg, int base, int32_t disp) {
  if (base < 0) {
    b1(g, (0 << 6) | (reg << 3) | 4);
    b1(g, (3 << 6) | (EDI << 3) | 5);
    b4(g, (uint32_t)disp);
    return;
  }
  int mod = disp == 0 && base != EBP ? 0 : (fits8(disp) ? 1 : 2);
  b1(g, (mod << 6) | (reg << 3) | 4);
  b1(g, (3 << 6) | (EDI << 3) | base);
  if (mod == 1) b1(g, disp & 0xFF);
  if (mod == 2) b4(g, (uint32_t)disp);
}

void esp_adjust(gen &g, int32_t n) {
  // n > 0: release (add esp), n < 0: reserve (sub esp).
  if (n == 0) return;
  int32_t m = n > 0 ? n : -n;
  int ext = n > 0 ? 0 : 5;
  if (m < 128) {
    b1(g, 0x83);
    b1(g, 0xC0 | (ext << 3) | ESP);
    b1(g, m);
  } else {
    b1(g, 0x81);
    b1(g, 0xC0 | (ext << 3) | ESP);
    b4(g, (uint32_t)m);
  }
  g.disp -= n;
}

// ---- data ----

int32_t const_slot(gen &g, int32_t cid) {
  if (cid < 0 || cid >= (int32_t)g.const_slot.size() || g.const_slot[(size_t)cid] < 0) crash(g, CRASH_OPERAND);
  return g.const_slot[(size_t)cid];
}

double cval(gen &g, int32_t cid) { return zems_constant_by_id(g.z, cid); }

// ---- operands ----

// The frame's scratch slot: temporaries of one instruction sequence.
void scratch(gen &g, int reg, int32_t extra = 0) {
  if (g.ebx_frame) modrm_base(g, reg, EBX, -4 - g.locals + extra);
  else modrm_base(g, reg, ESP, g.disp + extra);
}

// The frame slot that keeps EDI while nesting level k indexes another element.
void index_slot(gen &g, int reg, int32_t k) {
  if (k >= g.index_slots) crash(g, CRASH_INDEX);
  scratch(g, reg, 8 + 4 * k);
}

// The bytes that load EAX with a pointer parameter's value (when EAX does not
// hold it already), written before the instruction that uses [EAX].
void load_pointer(gen &g, int32_t def) {
  if (g.cached_eax == def) return;
  const location &l = g.loc[(size_t)def];
  b1(g, 0x8B);
  if (g.ebx_frame) modrm_base(g, EAX, EBX, 8 + l.offset);
  else modrm_base(g, EAX, ESP, g.locals + 8 + l.offset + g.disp);
  g.cached_eax = def;
}

// Bytes before the instruction (pointer loads), then its ModRM for operand
// (kind, value); extra is added to the address (the high half of a double).
struct operand_ref {
  uint8_t kind;
  int32_t value;
};

void prepare(gen &g, operand_ref o) {
  if (o.kind != ZK_SYM && o.kind != ZI_ELEM && o.kind != ZI_STRELEM) return;
  if (g.loc[(size_t)o.value].kind == LOC_POINTER) load_pointer(g, o.value);
}

void modrm(gen &g, int reg, operand_ref o, int32_t extra = 0) {
  zems_state *z = g.z;
  switch (o.kind) {
    case ZI_REG:
      b1(g, 0xC0 | (reg << 3) | o.value);
      return;
    case ZK_CONSTV:
      modrm_base(g, reg, ESI, 8 * const_slot(g, o.value) + extra);
      return;
    case ZK_STRV:
      modrm_base(g, reg, ESI, g.string_off[(size_t)o.value] + extra);
      return;
    case ZK_SYM:
    case ZI_ELEM:
    case ZI_STRELEM: {
      const location &l = g.loc[(size_t)o.value];
      bool elem = o.kind != ZK_SYM;
      const index_state &s = g.idx.back();
      bool indexed = elem && s.live;
      int32_t add = extra + (elem ? 8 * s.offset : 0);
      switch (l.kind) {
        case LOC_GLOBAL:
          if (indexed) modrm_indexed(g, reg, ESI, l.offset + add);
          else modrm_base(g, reg, ESI, l.offset + add);
          return;
        case LOC_HOST: {
          int32_t a = (int32_t)(uintptr_t)l.address + add;
          if (indexed) {
            modrm_indexed(g, reg, -1, a);
          } else {
            b1(g, (reg << 3) | 5);
            b4(g, (uint32_t)a);
          }
          return;
        }
        case LOC_FRAME: {
          int32_t off = l.offset + add;
          int base = g.ebx_frame ? EBX : ESP;
          int32_t d = g.ebx_frame ? -4 - g.locals + off : off + g.disp;
          if (indexed) modrm_indexed(g, reg, base, d);
          else modrm_base(g, reg, base, d);
          return;
        }
        case LOC_PARAM: {
          int32_t off = l.offset + add;
          int base = g.ebx_frame ? EBX : ESP;
          int32_t d = g.ebx_frame ? 8 + off : g.locals + 8 + off + g.disp;
          if (indexed) modrm_indexed(g, reg, base, d);
          else modrm_base(g, reg, base, d);
          return;
        }
        case LOC_POINTER:
          if (indexed) modrm_indexed(g, reg, EAX, add);
          else modrm_base(g, reg, EAX, add);
          return;
        default:
          fprintf(stderr, "%s\n", zems_name_by_id(z, z->defs[o.value].sym));
          crash(g, CRASH_OPERAND);
      }
    }
    default:
      crash(g, CRASH_OPERAND);
  }
}

// An SSE instruction: prefix, 0F, opcode, operand.
void sse(gen &g, int prefix, int op, int xmm, operand_ref o) {
  prepare(g, o);
  if (prefix) b1(g, prefix);
  b1(g, 0x0F);
  b1(g, op);
  modrm(g, xmm, o);
}

void x87_mem(gen &g, int op, int ext, operand_ref o, int32_t extra = 0) {
  prepare(g, o);
  b1(g, op);
  modrm(g, ext, o, extra);
}

void x87(gen &g, int a, int b) {
  b1(g, a);
  b1(g, b);
}

// movsd xmm, operand (0.0 as xorps).
void load_xmm(gen &g, int xmm, operand_ref o) {
  if (o.kind == ZK_CONSTV && cval(g, o.value) == 0 && !std::signbit(cval(g, o.value))) {
    b1(g, 0x0F);
    b1(g, 0x57);
    b1(g, 0xC0 | (xmm << 3) | xmm);
    return;
  }
  if (o.kind == ZI_REG) {
    if (o.value == xmm) return;
    b1(g, 0x0F);
    b1(g, 0x28);
    b1(g, 0xC0 | (xmm << 3) | o.value);
    return;
  }
  sse(g, 0xF2, 0x10, xmm, o);
}

// fld qword of an operand (fldz and fld1 for 0 and 1).
void fld(gen &g, operand_ref o) {
  if (o.kind == ZK_CONSTV && cval(g, o.value) == 0 && !std::signbit(cval(g, o.value))) return x87(g, 0xD9, 0xEE);
  if (o.kind == ZK_CONSTV && cval(g, o.value) == 1) return x87(g, 0xD9, 0xE8);
  if (o.kind == ZI_REG) {
    // Through the frame's scratch slot.
    b1(g, 0xF2);
    b1(g, 0x0F);
    b1(g, 0x11);
    scratch(g, o.value);
    b1(g, 0xDD);
    scratch(g, 0);
    return;
  }
  x87_mem(g, 0xDD, 0, o);
}

// The x87 top into a destination (instruction operand 2 of a call) and off the stack.
void store_x87(gen &g, uint8_t kind, int32_t value, int type) {
  switch (kind) {
    case ZI_REG:
      b1(g, 0xDD);
      scratch(g, 3);  // fstp qword [scratch]
      b1(g, 0xF2);
      b1(g, 0x0F);
      b1(g, 0x10);
      scratch(g, value);
      return;
    case ZI_STACK:
      if (value) return;  // stays on the x87 stack
      esp_adjust(g, type == 1 ? -4 : -8);
      b1(g, type == 1 ? 0xD9 : 0xDD);
      b1(g, 0x1C);
      b1(g, 0x24);  // fstp [esp]
      return;
    case ZK_SYM:
    case ZI_ELEM:
    case ZI_STRELEM:
      x87_mem(g, 0xDD, 3, operand_ref{kind, value});
      return;
    default:
      x87(g, 0xDD, 0xD8);  // fstp st0
  }
}

// ---- jumps ----

// Every jump to a label and the label itself must see one stack displacement.
void check_disp(gen &g, int32_t label) {
  if (label >= (int32_t)g.label_disp.size()) g.label_disp.resize((size_t)label + 1, INT32_MIN);
  int32_t &d = g.label_disp[(size_t)label];
  if (d == INT32_MIN) d = g.disp;
  else if (d != g.disp) crash(g, CRASH_JUMP_STACK);
}

// op2: 0 for jmp, else the second byte of 0F 8x.
void jump_to(gen &g, int op2, int32_t label) {
  check_disp(g, label);
  int32_t target = label < (int32_t)g.label_at.size() ? g.label_at[(size_t)label] : -1;
  // The field of a backward jump is 4-byte aligned, so that the loop
  // breaker's store of it is one aligned write.
  if (target >= 0)
    while ((pos(g) + (op2 ? 2 : 1)) % 4) b1(g, 0x90);
  if (op2) {
    b1(g, 0x0F);
    b1(g, op2);
  } else {
    b1(g, 0xE9);
  }
  int32_t field = pos(g);
  b4(g, 0);
  if (target >= 0) {
    int32_t d = target - (field + 4);
    if (d > 0) crash(g, CRASH_JUMP_TARGET);
    put32(g, field, d);
    g.backward.push_back(jump_entry{field, (uint32_t)-d});
  } else {
    g.jumps.push_back(fixup{field, label});
  }
}

void place_label(gen &g, int32_t label) {
  check_disp(g, label);
  if (label >= (int32_t)g.label_at.size()) g.label_at.resize((size_t)label + 1, -1);
  g.label_at[(size_t)label] = pos(g);
  for (size_t i = 0; i < g.jumps.size();) {
    if (g.jumps[i].target == label) {
      int32_t d = pos(g) - (g.jumps[i].at + 4);
      put32(g, g.jumps[i].at, d);
      if (d == 0) g.backward.push_back(jump_entry{g.jumps[i].at, 0});
      g.jumps[i] = g.jumps.back();
      g.jumps.pop_back();
    } else {
      i++;
    }
  }
}

// ---- element index ----

bool pow2(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// The run-time rule for a constant index: truncated, wrapped in a power-of-two
// dimension, 0 when out of range otherwise.
int32_t bounded_constant(double c, int32_t n) {
  int32_t i = std::fabs(c) < 2147483648.0 ? (int32_t)c : (int32_t)0x80000000;
  if (n == ZEMS_OPEN_DIM) return i < 0 ? 0 : i;
  if (pow2(n)) return i & (n - 1);
  return (uint32_t)i < (uint32_t)n ? i : 0;
}

// cvttsd2si reg, operand, then bounded by the dimension.
void bounded_index(gen &g, int reg, operand_ref o, int32_t n) {
  sse(g, 0xF2, 0x2C, reg, o);
  if (n == ZEMS_OPEN_DIM) {
    // The extra arguments of a "..." function: bounded by their count.
    if (g.varargnum < 0) crash(g, CRASH_INDEX);
    sse(g, 0xF2, 0x2C, EDX, operand_ref{ZK_SYM, g.varargnum});
    b1(g, 0x39);
    b1(g, 0xC0 | (EDX << 3) | reg);  // cmp reg, edx
    b1(g, 0x72);
    b1(g, 2);  // jb over
    b1(g, 0x31);
    b1(g, 0xC0 | (reg << 3) | reg);  // xor reg, reg
    return;
  }
  if (pow2(n)) {
    if (n - 1 < 128) {
      b1(g, 0x83);
      b1(g, 0xE0 | reg);
      b1(g, n - 1);
    } else {
      b1(g, 0x81);
      b1(g, 0xE0 | reg);
      b4(g, (uint32_t)(n - 1));
    }
    return;
  }
  if (n - 1 < 128) {
    b1(g, 0x83);
    b1(g, 0xF8 | reg);
    b1(g, n - 1);
  } else {
    b1(g, 0x81);
    b1(g, 0xF8 | reg);
    b4(g, (uint32_t)(n - 1));
  }
  b1(g, 0x76);
  b1(g, 2);  // jbe over
  b1(g, 0x31);
  b1(g, 0xC0 | (reg << 3) | reg);
}

// reg *= m (imul, or shl for a power of two).
void scale(gen &g, int reg, int32_t m) {
  if (m == 1) return;
  if (pow2(m)) {
    int k = __builtin_ctz((unsigned)m);
    b1(g, 0xC1);
    b1(g, 0xE0 | reg);
    b1(g, k);
  } else {
    b1(g, 0x69);
    b1(g, 0xC0 | (reg << 3) | reg);
    b4(g, (uint32_t)m);
  }
}

// EDI = EDI*mult + ECX.
void combine(gen &g, int32_t mult) {
  if (mult == 1) {
    b1(g, 0x03);
    b1(g, 0xC0 | (EDI << 3) | ECX);  // add edi, ecx
  } else if (mult == 2 || mult == 4 || mult == 8) {
    int k = mult == 2 ? 1 : (mult == 4 ? 2 : 3);
    b1(g, 0x8D);
    b1(g, 0x04 | (EDI << 3));
    b1(g, (k << 6) | (EDI << 3) | ECX);  // lea edi, [ecx + edi*2^k]
  } else {
    scale(g, EDI, mult);
    b1(g, 0x03);
    b1(g, 0xC0 | (EDI << 3) | ECX);
  }
}

void index_op(gen &g, const zems_ir_insn &i, const zems_ir_insn *next) {
  index_state &s = g.idx.back();
  operand_ref o{i.kind1, i.value1};
  int32_t n = i.value2;
  switch (i.op) {
    case ZIR_IDXSETC:
      s = index_state{bounded_constant(cval(g, i.value1), n), 1, false};
      return;
    case ZIR_IDXSET:
      bounded_index(g, EDI, o, n);
      s = index_state{0, 1, true};
      g.uses_edi = true;
      return;
    case ZIR_IDXADDC:
      s.offset = s.offset * n + bounded_constant(cval(g, i.value1), n);
      if (s.live) s.mult *= n;
      return;
    case ZIR_IDXADD:
      s.offset *= n;
      if (!s.live) {
        bounded_index(g, EDI, o, n);
        s.live = true;
        s.mult = 1;
      } else {
        s.mult *= n;
        bounded_index(g, ECX, o, n);
        combine(g, s.mult);
        s.mult = 1;
      }
      g.uses_edi = true;
      return;
    case ZIR_IDXPOKE: {
      if (!next || next->op != ZIR_IDXADJ) crash(g, CRASH_INDEX);
      int32_t stride = next->value2 ? next->value2 : 1;
      if (!s.live) {
        bounded_index(g, EDI, o, n);
        scale(g, EDI, stride);
        s.live = true;
        s.mult = 1;
      } else {
        bounded_index(g, ECX, o, n);
        scale(g, ECX, stride);
        combine(g, s.mult);
        s.mult = 1;
      }
      g.uses_edi = true;
      return;
    }
    case ZIR_IDXADJ:
      s.offset += i.value1;
      return;
    case ZIR_IDXEND:
      if (s.live && s.mult > 1) scale(g, EDI, s.mult);
      s.mult = 1;
      return;
    case ZIR_PUSHIDX:
      // EDI goes to the frame slot of this nesting level, not onto the
      // stack: the arguments a call pushes in between stay where they are.
      if (s.live) {
        b1(g, 0x89);
        index_slot(g, EDI, (int32_t)g.idx.size() - 1);  // mov [slot], edi
      }
      g.idx.push_back(index_state{0, 1, false});
      return;
    case ZIR_POPIDX:
      if (g.idx.size() < 2) crash(g, CRASH_INDEX);
      g.idx.pop_back();
      if (g.idx.back().live) {
        b1(g, 0x8B);
        index_slot(g, EDI, (int32_t)g.idx.size() - 1);  // mov edi, [slot]
      }
      return;
    default:
      crash(g, CRASH_INDEX);
  }
}

// ---- calls and built-ins ----

int32_t released_bytes(const zems_ir_insn *pop) {
  if (!pop || pop->op != ZIR_POPARGS) return 0;
  int32_t n = pop->value2 * 8 + pop->value1 * 4;
  return (n + 7) & ~7;
}

void call_address(gen &g, int reg, void *fn) {
  b1(g, 0xB8 + reg);
  b4(g, (uint32_t)(uintptr_t)fn);
  b1(g, 0xFF);
  b1(g, 0xD0 | reg);  // call reg
  if (reg == EAX) g.cached_eax = -1;
}

void prem_loop(gen &g) {
  // fprem until the reduction is complete (C2 clear).
  x87(g, 0xD9, 0xF8);           // fprem
  x87(g, 0xDF, 0xE0);           // fnstsw ax
  b1(g, 0x80); b1(g, 0xE4); b1(g, 0x04);  // and ah, 4
  b1(g, 0x75); b1(g, (uint8_t)-9);        // jnz back to fprem
  g.cached_eax = -1;
}

// fsin, fcos and fptan leave an operand beyond 2^63 as it was (C2 set): the
// result is NaN then, not the operand. For fptan, which pushes 1.0 when it
// works, a second NaN stands in for that.
void out_of_range_nan(gen &g, bool tan) {
  x87(g, 0xDF, 0xE0);                      // fnstsw ax
  b1(g, 0x80); b1(g, 0xE4); b1(g, 0x04);   // and ah, 4
  b1(g, 0x74); b1(g, tan ? 6 : 4);         // jz over
  x87(g, 0xD8, 0xE0);                      // fsub st0, st0
  x87(g, 0xD8, 0xF0);                      // fdiv st0, st0
  if (tan) x87(g, 0xD9, 0xC0);             // fld st0
  g.cached_eax = -1;
}

// sgn and unit: compares on the x87 stack, the result as a float through EAX.
void sign_like(gen &g, bool unit, bool two) {
  if (!two) x87(g, 0xD9, 0xEE);  // fldz
  b1(g, 0x31); b1(g, 0xC0);      // xor eax, eax
  float one = 1.0f, minus = -1.0f, half = 0.5f;
  uint32_t w;
  memcpy(&w, &one, 4);
  b1(g, 0xB9); b4(g, w);         // mov ecx, 1.0f
  x87(g, 0xDF, 0xF1);            // fcomip st, st1
  b1(g, 0x0F); b1(g, 0x42); b1(g, 0xC1);  // cmovb eax, ecx
  memcpy(&w, unit ? &half : &minus, 4);
  b1(g, 0xB9); b4(g, w);
  x87(g, 0xDD, 0xD8);            // fstp st0
  b1(g, 0x0F); b1(g, unit ? 0x44 : 0x47); b1(g, 0xC1);  // cmovz / cmova eax, ecx
  b1(g, 0x89);
  scratch(g, EAX);               // mov [scratch], eax
  b1(g, 0xD9);
  scratch(g, 0);                 // fld dword [scratch]
  g.cached_eax = -1;
}

void builtin(gen &g, const zems_def &f, uint8_t dk, int32_t dv, int type, int32_t nargs_machine) {
  int32_t sym = f.sym;
  switch (sym) {
    case ZS_SIN: x87(g, 0xD9, 0xFE); out_of_range_nan(g, false); break;
    case ZS_COS: x87(g, 0xD9, 0xFF); out_of_range_nan(g, false); break;
    case ZS_SQRT: x87(g, 0xD9, 0xFA); break;
    case ZS_TAN: x87(g, 0xD9, 0xF2); out_of_range_nan(g, true); x87(g, 0xDD, 0xD8); break;
    case ZS_ASIN:
    case ZS_ACOS:
      x87(g, 0xD9, 0xE8);  // fld1
      x87(g, 0xD9, 0xC1);  // fld st1
      x87(g, 0xD8, 0xC8);  // fmul st0, st0
      x87(g, 0xDE, 0xE9);  // fsubp
      x87(g, 0xD9, 0xFA);  // fsqrt
      if (sym == ZS_ACOS) x87(g, 0xD9, 0xC9);  // fxch
      x87(g, 0xD9, 0xF3);  // fpatan
      break;
    case ZS_ATAN: x87(g, 0xD9, 0xE8); x87(g, 0xD9, 0xF3); break;
    case ZS_ATAN2: x87(g, 0xD9, 0xF3); break;
    case ZS_LOG:
      if (f.fn.nparams == 2) {
        x87(g, 0xD9, 0xE8); x87(g, 0xD9, 0xC9); x87(g, 0xD9, 0xF1);  // log2(x)
        x87(g, 0xD9, 0xC9);                                          // b on top
        x87(g, 0xD9, 0xE8); x87(g, 0xD9, 0xC9); x87(g, 0xD9, 0xF1);  // log2(b)
        x87(g, 0xDE, 0xF9);                                          // fdivp: log2(x)/log2(b)
      } else {
        x87(g, 0xD9, 0xED); x87(g, 0xD9, 0xC9); x87(g, 0xD9, 0xF1);  // ln2 * log2(x)
      }
      break;
    case ZS_LOG2: x87(g, 0xD9, 0xE8); x87(g, 0xD9, 0xC9); x87(g, 0xD9, 0xF1); break;
    case ZS_FMOD: prem_loop(g); x87(g, 0xDD, 0xD9); break;
    case ZS_FMODI:
      prem_loop(g);
      x87(g, 0xD9, 0xE4);                      // ftst
      x87(g, 0xDF, 0xE0);                      // fnstsw ax
      b1(g, 0x80); b1(g, 0xE4); b1(g, 0x01);   // and ah, 1
      b1(g, 0x74); b1(g, 6);                   // jz over
      x87(g, 0xD9, 0xC1);                      // fld st1
      x87(g, 0xD9, 0xE1);                      // fabs
      x87(g, 0xDE, 0xC1);                      // faddp
      x87(g, 0xDD, 0xD9);                      // fstp st1
      break;
    case ZS_SGN: sign_like(g, false, f.fn.nparams == 2); break;
    case ZS_UNIT: sign_like(g, true, f.fn.nparams == 2); break;
    case ZS_FLOOR: x87(g, 0xD9, 0xFC); break;  // frndint rounds down in script mode
    case ZS_CEIL: x87(g, 0xD9, 0xE0); x87(g, 0xD9, 0xFC); x87(g, 0xD9, 0xE0); break;
    case ZS_EXP: call_address(g, EDX, (void *)zems_rt_exp); break;
    case ZS_POW: call_address(g, EDX, (void *)zems_rt_pow); break;
    case ZS_FACT: call_address(g, EDX, (void *)zems_rt_fact_fpu); break;
    case ZS_RGB: call_address(g, EDX, (void *)zems_rt_rgb_fpu); break;
    case ZS_RND:
    case ZS_NRND:
      b1(g, 0xB9); b4(g, (uint32_t)g.rnd_offset);  // mov ecx, record offset
      call_address(g, EDX, sym == ZS_RND ? (void *)zems_rt_rnd : (void *)zems_rt_nrnd);
      break;
    case ZS_SRAND:
      // The seed (rounded down) is the state; the noise tables follow it.
      b1(g, 0xDB); modrm_base(g, 2, ESI, g.rnd_offset + 8);     // fist dword
      b1(g, 0xC6); modrm_base(g, 0, ESI, g.rnd_offset + 12); b1(g, 0);  // mov byte, 0
      esp_adjust(g, -4);
      b1(g, 0xDB); b1(g, 0x1C); b1(g, 0x24);                     // fistp dword [esp]
      call_address(g, EAX, (void *)zems_rt_noise_init_stub);
      esp_adjust(g, 4);
      return;  // no result
    case ZS_NOISE:
    case ZS_NOISE3D: {
      static void (*const fixed[3])(void) = {zems_rt_noise1_fixed_stub, zems_rt_noise2_fixed_stub,
                                             zems_rt_noise3_fixed_stub};
      static void (*const flt[3])(void) = {zems_rt_noise1_float_stub, zems_rt_noise2_float_stub,
                                           zems_rt_noise3_float_stub};
      int k = nargs_machine - 1;
      if (k < 0 || k > 2) crash(g, CRASH_BUILTIN);
      call_address(g, EAX, (void *)(g.fastnoise ? fixed[k] : flt[k]));
      break;
    }
    default:
      crash(g, CRASH_BUILTIN);
  }
  (void)dk, (void)dv, (void)type;
}

// ---- functions ----

bool function_uses_edi(zems_state *z, int32_t start) {
  for (int32_t k = start; k < z->nir && z->ir[k].op != ZIR_FEND; k++) {
    int op = z->ir[k].op;
    if (op == ZIR_IDXSET || op == ZIR_IDXADD || op == ZIR_IDXPOKE) return true;
  }
  return false;
}

void prologue(gen &g) {
  if (g.ebx_frame) {
    b1(g, 0x53);        // push ebx
    b1(g, 0x8B); b1(g, 0xDC);  // mov ebx, esp
  }
  if (g.uses_edi) {
    b1(g, 0x57);
    esp_adjust(g, -g.locals);
  } else {
    esp_adjust(g, -(g.locals + 4));
  }
  g.disp = 0;
}

void epilogue(gen &g) {
  if (g.disp != 0) crash(g, CRASH_RETURN_STACK);
  int32_t n = g.locals + (g.uses_edi ? 0 : 4);
  esp_adjust(g, n);
  if (g.uses_edi) b1(g, 0x5F);
  if (g.ebx_frame) b1(g, 0x5B);
  b1(g, 0xC3);
  g.disp = 0;
}

// Frame layout of function f: the scratch slot, then every local the body
// made (scalars, auto arrays and structures); parameter offsets.
// The deepest nesting of index saves in the function whose start is at k.
int32_t index_save_depth(zems_state *z, int32_t start) {
  int32_t depth = 0, most = 0;
  for (int32_t k = start; k < z->nir && z->ir[k].op != ZIR_FEND; k++) {
    if (z->ir[k].op == ZIR_PUSHIDX) most = std::max(most, ++depth);
    else if (z->ir[k].op == ZIR_POPIDX) depth--;
  }
  return most;
}

void lay_out_function(gen &g, int32_t f, int32_t start) {
  zems_state *z = g.z;
  g.index_slots = index_save_depth(z, start);
  int32_t off = 8 + ((4 * g.index_slots + 7) & ~7);  // the scratch slot and the index saves
  g.varargnum = -1;
  const zems_def &fd = z->defs[z->funcs[f].def];
  for (int32_t d = 0; d < z->ndefs; d++) {
    const zems_def &e = z->defs[d];
    if (e.kind < ZD_ARRAY || e.kind > ZD_AUTO_CLOSED || e.var.func != f) continue;
    if (e.var.storage == ZC_AUTO) {
      int32_t size = e.kind >= ZD_AUTO ? 8 : zems_def_size(z, &e, 0);
      g.loc[(size_t)d] = location{LOC_FRAME, off, nullptr};
      off += (size + 7) & ~7;
    }
  }
  g.locals = off;
  // Parameters: 8 bytes a double, 4 an address, in order; varargnum and the
  // extra values after them.
  std::vector<int32_t> poff;
  int32_t p = 0;
  for (int32_t k = 0; k < fd.fn.nparams; k++) {
    poff.push_back(p);
    p += fd.fn.params[k] == ZEMS_PARAM_DOUBLE ? 8 : 4;
  }
  int32_t after = p;
  for (int32_t d = 0; d < z->ndefs; d++) {
    const zems_def &e = z->defs[d];
    if (e.kind < ZD_ARRAY || e.kind > ZD_VAR || e.var.func != f) continue;
    int st = e.var.storage;
    if (st == ZC_PARAM || st == ZC_REF || st == ZC_STRING_PARAM || st == ZC_VARARG) {
      int32_t k = e.var.slot;
      int32_t o = k < (int32_t)poff.size() ? poff[(size_t)k] : (k == fd.fn.nparams ? after : after + 8);
      bool pointer = st == ZC_REF || (st == ZC_PARAM && e.kind == ZD_ARRAY);
      g.loc[(size_t)d] = location{pointer ? LOC_POINTER : LOC_PARAM, o, nullptr};
      if (st == ZC_PARAM && e.kind == ZD_VAR && k == fd.fn.nparams) g.varargnum = d;
    }
  }
}

// ---- the pass ----

void translate(gen &g) {
  zems_state *z = g.z;
  for (int32_t k = 0; k < z->nir; k++) {
    const zems_ir_insn &i = z->ir[k];
    const zems_ir_insn *next = k + 1 < z->nir ? &z->ir[k + 1] : nullptr;
    operand_ref a{i.kind1, i.value1}, b{i.kind2, i.value2};
    switch (i.op) {
      case ZIR_NOP:
        break;
      case ZIR_END:
        return;
      case ZIR_FSTART: {
        pad16(g);
        int32_t f = z->defs[i.value1].fn.index;
        g.func = f;
        z->cur_func = f;
        g.func_offset[(size_t)f] = pos(g);
        for (size_t c = 0; c < g.calls.size();) {
          if (g.calls[c].target == f) {
            put32(g, g.calls[c].at, pos(g) - (g.calls[c].at + 4));
            g.calls[c] = g.calls.back();
            g.calls.pop_back();
          } else {
            c++;
          }
        }
        g.ebx_frame = g.next_frame == 1;
        g.next_frame = 0;
        g.uses_edi = function_uses_edi(z, k);
        g.cached_eax = -1;
        g.idx.assign(1, index_state{0, 1, false});
        lay_out_function(g, f, k);
        prologue(g);
        break;
      }
      case ZIR_FEND:
        b1(g, 0x0F); b1(g, 0x0B); b1(g, 0x0F); b1(g, 0x0B);  // ud2 ud2
        pad16(g);
        break;
      case ZIR_RET:
        epilogue(g);
        break;
      case ZIR_LABEL:
        place_label(g, i.value1);
        g.cached_eax = -1;
        break;
      case ZIR_CMP:
        sse(g, 0x66, 0x2E, i.value1, b);  // ucomisd
        break;
      case ZIR_JMP:
        jump_to(g, 0, i.value1);
        break;
      case ZIR_JB: case ZIR_JBE: case ZIR_JA: case ZIR_JAE: case ZIR_JZ: case ZIR_JNZ: {
        static const uint8_t cc[6] = {0x82, 0x86, 0x87, 0x83, 0x84, 0x85};
        jump_to(g, cc[i.op - ZIR_JB], i.value1);
        break;
      }
      case ZIR_CMOVB: case ZIR_CMOVB + 1: case ZIR_CMOVB + 2: case ZIR_CMOVB + 3: case ZIR_CMOVB + 4: case ZIR_CMOVNZ: {
        // A short jump on the opposite condition over the load.
        static const uint8_t opposite[6] = {0x73, 0x77, 0x76, 0x72, 0x75, 0x74};
        prepare(g, b);  // a pointer load goes before the jump
        b1(g, opposite[i.op - ZIR_CMOVB]);
        int32_t at = pos(g);
        b1(g, 0);
        load_xmm(g, i.value1, b);
        g.code[(size_t)at] = (uint8_t)(pos(g) - (at + 1));
        break;
      }
      case ZIR_LOAD:
      case ZIR_MOVRR:
        load_xmm(g, i.value1, b);
        break;
      case ZIR_STORE:
        if (i.kind1 == ZI_REG) {
          load_xmm(g, i.value1, b);
        } else {
          sse(g, 0xF2, 0x11, i.value2, a);
        }
        break;
      case ZIR_ADD: case ZIR_ADDR: case ZIR_FADD: sse(g, 0xF2, 0x58, i.value1, b); break;
      case ZIR_SUB: case ZIR_SUBR: case ZIR_FSUB: sse(g, 0xF2, 0x5C, i.value1, b); break;
      case ZIR_MUL: case ZIR_MULR: case ZIR_FMUL:
        if (i.op == ZIR_MUL && b.kind == ZK_CONSTV && cval(g, b.value) == -1.0) {
          b1(g, 0x0F); b1(g, 0x57); modrm_base(g, i.value1, ESI, -16);  // xorps with the sign mask
        } else {
          sse(g, 0xF2, 0x59, i.value1, b);
        }
        break;
      case ZIR_DIV: case ZIR_DIVR: case ZIR_FDIV: sse(g, 0xF2, 0x5E, i.value1, b); break;
      case ZIR_MIN: sse(g, 0xF2, 0x5D, i.value1, b); break;
      case ZIR_MAX: sse(g, 0xF2, 0x5F, i.value1, b); break;
      case ZIR_FABS: {
        if (a.kind != ZI_REG) crash(g, CRASH_OPERAND);
        b1(g, 0x0F); b1(g, 0x54); modrm_base(g, a.value, ESI, -32);  // andps with the abs mask
        if (b.kind == ZI_REG && b.value != a.value) load_xmm(g, b.value, a);
        else if (b.kind != ZI_REG && b.kind) sse(g, 0xF2, 0x11, a.value, b);
        break;
      }
      case ZIR_INT:
      case ZIR_NEAR: {
        if (a.kind != ZI_REG) crash(g, CRASH_OPERAND);
        b1(g, 0xF2); b1(g, 0x0F); b1(g, i.op == ZIR_INT ? 0x2C : 0x2D); b1(g, 0xC0 | (ECX << 3) | a.value);
        int to = b.kind == ZI_REG ? b.value : 7;
        b1(g, 0xF2); b1(g, 0x0F); b1(g, 0x2A); b1(g, 0xC0 | (to << 3) | ECX);  // cvtsi2sd
        if (b.kind != ZI_REG && b.kind) sse(g, 0xF2, 0x11, 7, b);
        break;
      }
      case ZIR_CALL: {
        const zems_def &f = z->defs[i.value1];
        g.cached_eax = -1;
        int32_t nmachine = next && next->op == ZIR_POPARGS ? next->value2 : 0;
        if (f.fn.flags & ZFN_BUILTIN) {
          builtin(g, f, i.kind2, i.value2, i.type, nmachine);
        } else if (f.fn.flags & ZFN_SCRIPT) {
          b1(g, 0xE8);
          int32_t field = pos(g);
          b4(g, 0);
          int32_t target = g.func_offset[(size_t)f.fn.index];
          if (target >= 0) put32(g, field, target - (field + 4));
          else g.calls.push_back(fixup{field, f.fn.index});
        } else {
          call_address(g, EAX, f.fn.impl);
        }
        if (next && next->op == ZIR_POPARGS) {
          esp_adjust(g, released_bytes(next));
          k++;
        }
        bool result = (f.fn.flags & (ZFN_RESULT | ZFN_PURE)) != 0;
        if (result) store_x87(g, i.kind2, i.value2, i.type);
        break;
      }
      case ZIR_PUSHR:
        if (i.type == 2) crash(g, CRASH_OPERAND);
        esp_adjust(g, -8);
        b1(g, 0xF2); b1(g, 0x0F); b1(g, 0x11); b1(g, 0x04 | (i.value1 << 3)); b1(g, 0x24);  // movsd [esp], xmm
        break;
      case ZIR_PUSHM:
        if (a.kind == ZK_CONSTV) {
          uint64_t bits;
          double v = cval(g, a.value);
          memcpy(&bits, &v, 8);
          b1(g, 0x68); b4(g, (uint32_t)(bits >> 32));
          g.disp += 4;
          b1(g, 0x68); b4(g, (uint32_t)bits);
          g.disp += 4;
        } else if (i.type == 2) {
          prepare(g, a);
          b1(g, 0xFF); modrm(g, 6, a);  // push dword (a text's address)
          g.disp += 4;
        } else {
          prepare(g, a);
          b1(g, 0xFF); modrm(g, 6, a, 4);  // the high half first
          g.disp += 4;
          b1(g, 0xFF); modrm(g, 6, a, 0);
          g.disp += 4;
        }
        break;
      case ZIR_PUSHADDR:
        if (a.kind == ZI_INT) {
          esp_adjust(g, -a.value);
        } else {
          prepare(g, a);
          b1(g, 0x8D); modrm(g, ECX, a);  // lea ecx, operand
          b1(g, 0x51);                    // push ecx
          g.disp += 4;
        }
        break;
      case ZIR_FPUR:
      case ZIR_FPUM:
        fld(g, a);
        break;
      case ZIR_POPARGS:
        esp_adjust(g, released_bytes(&i));
        break;
      case ZIR_POPR:
        b1(g, 0xF2); b1(g, 0x0F); b1(g, 0x10); b1(g, 0x04 | (i.value1 << 3)); b1(g, 0x24);  // movsd xmm, [esp]
        esp_adjust(g, 8);
        break;
      case ZIR_IDXSET: case ZIR_IDXSETC: case ZIR_IDXADD: case ZIR_IDXADDC: case ZIR_IDXEND:
      case ZIR_IDXADJ: case ZIR_IDXPOKE: case ZIR_PUSHIDX: case ZIR_POPIDX:
        index_op(g, i, next);
        break;
      case ZIR_IDXINS: case ZIR_IDXINSC:
        crash(g, CRASH_INDEX);
      case ZIR_MEMCPY: {
        int32_t n = i.value1;
        int src = i.value2 ? EDX : EAX, dst = i.value2 ? EAX : EDX;
        b1(g, 0x8B); b1(g, 0x04 | (src << 3)); b1(g, 0x24);              // mov src, [esp]
        b1(g, 0x8B); b1(g, 0x44 | (dst << 3)); b1(g, 0x24); b1(g, 4);    // mov dst, [esp+4]
        b1(g, 0xB9); b4(g, (uint32_t)-n);                                // mov ecx, -n
        b1(g, 0x29); b1(g, 0xC8);                                        // sub eax, ecx
        b1(g, 0x29); b1(g, 0xCA);                                        // sub edx, ecx
        int32_t loop = pos(g);
        b1(g, 0xF2); b1(g, 0x0F); b1(g, 0x10); b1(g, 0x3C); b1(g, 0x01);  // movsd xmm7, [ecx+eax]
        b1(g, 0xF2); b1(g, 0x0F); b1(g, 0x11); b1(g, 0x3C); b1(g, 0x0A);  // movsd [edx+ecx], xmm7
        b1(g, 0x83); b1(g, 0xC1); b1(g, 8);                              // add ecx, 8
        b1(g, 0x7C); b1(g, (uint8_t)(loop - (pos(g) + 1)));              // jl loop
        esp_adjust(g, 8);
        g.cached_eax = -1;
        break;
      }
      case ZIR_OPT:
        switch (i.value1) {
          case ZO_BASE_ESP: g.next_frame = 0; break;
          case ZO_BASE_EBP: g.next_frame = 1; break;
          case ZO_INT3: b1(g, 0xCC); break;
          case ZO_FASTNOISE_ON: g.fastnoise = true; break;
          case ZO_FASTNOISE_OFF: g.fastnoise = false; break;
          case ZO_POP_FPU: x87(g, 0xDD, 0xD8); break;
          case ZO_PUSH: g.fast_stack.push_back(g.fastnoise); break;
          case ZO_POP:
            if (!g.fast_stack.empty()) {
              g.fastnoise = g.fast_stack.back();
              g.fast_stack.pop_back();
            }
            break;
          case ZO_CHECKRND: {
            // A break when SSE does not round to nearest or the x87 unit is
            // not at 53 bits rounding down.
            b1(g, 0x0F); b1(g, 0xAE); scratch(g, 3);                        // stmxcsr
            b1(g, 0x81); scratch(g, 4); b4(g, 0x6000);                      // and
            b1(g, 0x75); int32_t j1 = pos(g); b1(g, 0);                     // jnz to int3
            b1(g, 0xD9); scratch(g, 7);                                     // fnstcw
            b1(g, 0x81); scratch(g, 4); b4(g, 0xF00);                       // and
            b1(g, 0x81); scratch(g, 7); b4(g, 0x600);                       // cmp
            b1(g, 0x74); b1(g, 1);                                          // jz past int3
            g.code[(size_t)j1] = (uint8_t)(pos(g) - (j1 + 1));
            b1(g, 0xCC);
            break;
          }
          default: break;
        }
        break;
      default:
        crash(g, CRASH_OPERAND);
    }
  }
}

// ---- layout of the data ----

// Constants that instructions use, plus the fixed ones, numbered in table order.
void number_constants(gen &g) {
  zems_state *z = g.z;
  int32_t fixed[4];
  int n = 0;
  for (double v : {-1.0, 0.5, 1.0, 0.9999995231628418}) fixed[n++] = zems_intern_constant(z, v);
  std::vector<bool> used((size_t)z->nconsts, false);
  for (int32_t id : fixed) used[(size_t)id] = true;
  for (int32_t k = 0; k < z->nir; k++) {
    const zems_ir_insn &i = z->ir[k];
    if (i.kind1 == ZK_CONSTV && i.value1 >= 0 && i.value1 < z->nconsts) used[(size_t)i.value1] = true;
    if (i.kind2 == ZK_CONSTV && i.value2 >= 0 && i.value2 < z->nconsts) used[(size_t)i.value2] = true;
  }
  g.const_slot.assign((size_t)z->nconsts, -1);
  g.const_ids.clear();
  for (int32_t s = 0; s < z->nconsts; s++) {
    int32_t id = z->consts[s].id;
    if (used[(size_t)id]) {
      g.const_slot[(size_t)id] = (int32_t)g.const_ids.size();
      g.const_ids.push_back(id);
    }
  }
}

// Globals and statics from V: plain variables first, then arrays, in symbol
// order and chain order; then the RND record.
void lay_out_data(gen &g) {
  zems_state *z = g.z;
  int32_t off = 8 * (int32_t)g.const_ids.size();
  g.string_off.assign((size_t)z->strings.count, 0);
  for (int32_t s = 0; s < z->strings.count; s++) {
    g.string_off[(size_t)s] = off;
    off += zems_string_length(z, s) + 1;
  }
  g.strings_end = off;
  g.vars_start = ((off + 1024) / 64) * 64;
  // Offsets are 32-bit displacements from the globals base: a data area
  // that does not fit below 2 GiB cannot be allocated.
  int64_t v = g.vars_start;
  for (int pass = 0; pass < 2; pass++)
    for (int32_t sym = 0; sym < z->symbols.count; sym++)
      for (int32_t d = z->def_head[sym]; d >= 0; d = z->defs[d].link) {
        const zems_def &e = z->defs[d];
        if (e.kind != (pass == 0 ? ZD_VAR : ZD_ARRAY)) continue;
        if (e.var.storage != ZC_STATIC && e.var.storage != ZC_STATIC_STRING) continue;
        g.loc[(size_t)d] = location{LOC_GLOBAL, (int32_t)v, nullptr};
        v += ((int64_t)zems_def_size(z, &e, 0) + 7) & ~(int64_t)7;
        if (v > 0x7FFFFFFF - 13) zems_raise_error(z, -1, ZE_OUT_OF_MEMORY);
      }
  g.rnd_offset = (int32_t)v;
  g.data_end = (int32_t)v + 13;
  // Host variables: at their addresses.
  for (int32_t d = 0; d < z->ndefs; d++)
    if ((z->defs[d].kind == ZD_VAR || z->defs[d].kind == ZD_ARRAY) && z->defs[d].var.storage == ZC_HOST)
      g.loc[(size_t)d] = location{LOC_HOST, 0, z->defs[d].var.addr};
}

// Initial values into the data area at base (the globals base).
void fill_data(gen &g, uint8_t *base) {
  zems_state *z = g.z;
  for (size_t s = 0; s < g.const_ids.size(); s++) {
    double c = cval(g, g.const_ids[s]);
    memcpy(base + 8 * s, &c, 8);
  }
  for (int32_t s = 0; s < z->strings.count; s++) {
    const char *t = zems_data_address_by_id(z, s);
    memcpy(base + g.string_off[(size_t)s], t, strlen(t) + 1);
  }
  for (int32_t d = 0; d < z->ndefs; d++) {
    const zems_def &e = z->defs[d];
    if ((e.kind != ZD_VAR && e.kind != ZD_ARRAY) || g.loc[(size_t)d].kind != LOC_GLOBAL) continue;
    uint8_t *at = base + g.loc[(size_t)d].offset;
    for (int32_t k = 0; k < e.var.ninit; k++) {
      int32_t id = z->inits[e.var.init + k];
      if (e.var.storage == ZC_STATIC_STRING) {
        uint32_t p = (uint32_t)(uintptr_t)(base + g.string_off[(size_t)id]);
        memcpy(at + 8 * k, &p, 4);
      } else {
        double c = zems_constant_by_id(z, id);
        memcpy(at + 8 * k, &c, 8);
      }
    }
    // A string without an initial value holds the empty text.
    if (e.var.storage == ZC_STATIC_STRING) {
      uint32_t empty = (uint32_t)(uintptr_t)(base + g.string_off[(size_t)g.empty_string]);
      for (int32_t k = e.var.ninit; k < zems_def_size(z, &e, 0) / 8; k++) memcpy(at + 8 * k, &empty, 4);
    }
  }
  int32_t state = plat_rand();
  memcpy(base + g.rnd_offset + 8, &state, 4);
}

}  // namespace

void zems_generate_code(zems_state *z, zems_program *p) {
  gen g{};
  g.z = z;
  g.loc.assign((size_t)z->ndefs + 1, location{0, 0, nullptr});
  g.func_offset.assign((size_t)z->nfuncs, -1);
  // Strings of the string table (a static string's empty text among them).
  g.empty_string = zems_intern_string(z, "", 0);
  number_constants(g);
  lay_out_data(g);
  g.code.reserve(4096);
  translate(g);
  if (!g.calls.empty() || !g.jumps.empty()) crash(g, CRASH_JUMP_TARGET);
  // The jump list in code order, in two parts around the mark 0x80 0x00.
  std::sort(g.backward.begin(), g.backward.end(), [](const jump_entry &a, const jump_entry &b) { return a.at < b.at; });
  std::vector<uint8_t> list;
  list.reserve(g.backward.size() * 2 + 4);
  for (const jump_entry &e : g.backward) {
    uint8_t tmp[4];
    uint8_t *end = zems_write_varint(tmp, e.value);
    list.insert(list.end(), tmp, end);
  }
  // Tables: entry, name and parameter pointers, then each function's
  // parameter sizes, -1, name and 0.
  int32_t n = z->nfuncs;
  size_t info = 0;
  for (int32_t f = 0; f < n; f++) {
    const zems_def &d = z->defs[z->funcs[f].def];
    int32_t words = 0;
    while (d.fn.params[words] != -1) words++;
    info += 4 * (size_t)(words + 1) + strlen(zems_name_by_id(z, d.sym)) + 1;
  }
  size_t tables = 12 * (size_t)n + info;
  size_t code_at = (tables + 63) & ~(size_t)63;
  size_t code_end = code_at + g.code.size();
  // The data area lies on pages of its own (the allocation has a page of
  // room on either side of it): a script's stores to its variables never
  // land in a page whose code other threads are running, where each store
  // would count as a code modification for those processors.
  const size_t page = 4096;
  size_t list1_room = (size_t)std::max<int32_t>(0, g.vars_start - g.strings_end - 8);
  size_t list1 = std::min(list.size(), list1_room);
  // List 1 ends on an entry boundary.
  {
    size_t k = 0, used = 0;
    for (const jump_entry &e : g.backward) {
      uint8_t tmp[4];
      size_t len = (size_t)(zems_write_varint(tmp, e.value) - tmp);
      if (used + len > list1) break;
      used += len;
      k++;
    }
    list1 = used;
  }
  size_t list2 = list.size() - list1;
  size_t total = code_end + page + 48 + (size_t)g.data_end + 16 + list2 + 1072 + page;
  uint8_t *block = (uint8_t *)plat_exec_alloc(total);
  if (!block) zems_raise_error(z, -1, ZE_OUT_OF_MEMORY);
  uintptr_t data_page = ((uintptr_t)block + code_end + page - 1) & ~(uintptr_t)(page - 1);
  size_t base_at = (size_t)(data_page - (uintptr_t)block) + 48;  // the globals base, 16-aligned
  size_t list2_at = base_at + (size_t)g.data_end + 16;
  memset(block, 0, total);
  uint8_t *code = block + code_at;
  memcpy(code, g.code.data(), g.code.size());
  uint8_t *base = block + base_at;
  zems_rt_store_ln2(base - 48);
  const uint32_t absmask[4] = {0xFFFFFFFF, 0x7FFFFFFF, 0, 0}, signmask[4] = {0, 0x80000000, 0, 0};
  memcpy(base - 32, absmask, 16);
  memcpy(base - 16, signmask, 16);
  fill_data(g, base);
  uint8_t *l1 = base + g.strings_end;
  memcpy(l1, list.data(), list1);
  l1[list1] = 0x80;
  l1[list1 + 1] = 0x00;
  memcpy(block + list2_at, list.data() + list1, list2);
  // Tables.
  void **entries = (void **)block;
  const char **names = (const char **)(block + 4 * (size_t)n);
  const int32_t **params = (const int32_t **)(block + 8 * (size_t)n);
  uint8_t *w = block + 12 * (size_t)n;
  for (int32_t f = 0; f < n; f++) {
    const zems_def &d = z->defs[z->funcs[f].def];
    entries[f] = code + g.func_offset[(size_t)f];
    params[f] = (const int32_t *)w;
    for (int32_t words = 0; d.fn.params[words] != -1; words++) {
      memcpy(w, &d.fn.params[words], 4);
      w += 4;
    }
    int32_t end = -1;
    memcpy(w, &end, 4);
    w += 4;
    names[f] = (const char *)w;
    const char *nm = zems_name_by_id(z, d.sym);
    memcpy(w, nm, strlen(nm) + 1);
    w += strlen(nm) + 1;
  }
  if (g.rnd_offset + 13 != g.data_end) crash(g, CRASH_DATA_SIZE);
  p->entry = entries;
  p->function_count = n;
  p->names = names;
  p->params = params;
  p->block = block;
  p->fpu_setup = fpu_set_script_mode;
  p->globals = base;
  p->flags = 1;
  p->jumps1 = l1;
  p->jumps2 = list2 ? block + list2_at : nullptr;
  p->code_length = (int32_t)g.code.size();
  p->data_size = g.data_end + 48;
  p->bytes_used = (int32_t)list2_at;
}
