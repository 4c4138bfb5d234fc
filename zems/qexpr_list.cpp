// The pseudo-assembly listing of the intermediate code (debug windows).
#include <cstdio>

#include "zems/zems_int.h"

namespace {

// Indexed directly by opcode, so the order must match the ZIR_ values and a new opcode needs its
// entry at the same position. Repeated mnemonics belong to separate operand forms of one
// operation, such as add from memory and add from a register.
const char *const kMnemonics[64] = {
    "--", "; End of code", "\n; Func start:", "; Func end:", "ret", "", "cmp", "jmp", "jb", "jbe",
    "ja", "jae", "jz", "jnz", "cmovb", "cmovbe", "cmova", "cmovae", "cmovz", "cmovnz",
    "mov", "mov", "mov", "add", "add", "sub", "sub", "mul", "mul", "div",
    "div", "min", "max", "fabs", "int", "floor", "ceil", "near", "fadd", "fsub",
    "fmul", "fdiv", "", "call", "push", "push", "push", "push_fpu", "push_fpu", "pop",
    "pop", "idxset", "idxset", "idxadd", "idxadd", "idxins", "idxins", "idxend", "idxadj", "idxpoke",
    "push idx", "pop idx", "memcpy", "opt"};

// A bounded writer over the caller's buffer. pos stays at or below size - 1, the last byte being
// kept for the terminator.
struct out {
  char *buf;
  int size, pos;
  bool full() const { return pos >= size - 1; }
};

void add(out &o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add(out &o, const char *fmt, ...) {
  if (o.full()) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(o.buf + o.pos, (size_t)(o.size - o.pos), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not what fitted. With size 10 and pos 6, a text of 7
  // characters stores 3 and the terminator, and pos becomes 9, which makes full() true and turns
  // later calls into no-ops.
  o.pos = n >= o.size - o.pos ? o.size - 1 : o.pos + n;
}

// The name of a definition as the script wrote it ('_' for the stored '`').
const char *def_name(zems_state *z, int32_t d, char *tmp, size_t n) {
  if (d < 0 || d >= z->ndefs) return nullptr;
  const char *s = zems_name_by_id(z, z->defs[d].sym);
  if (!s) return nullptr;
  size_t i = 0;
  // Names longer than n - 1 characters are cut. The result lives in tmp, so a second lookup with
  // the same buffer overwrites the first.
  for (; s[i] && i + 1 < n; i++) tmp[i] = s[i] == '`' ? '_' : s[i];
  tmp[i] = 0;
  return tmp;
}

// Type 2 follows the push-float flag as it stands when the listing is made, not as it stood when
// the instruction was emitted.
char type_letter(zems_state *z, int type) {
  if (type == 0) return 'd';
  if (type == 1) return 'f';
  return (z->flags & ZF_PUSH_FLOAT) ? 'f' : 'd';
}

void operand(out &o, zems_state *z, uint8_t kind, int32_t value, int type) {
  char tmp[256];
  const char *name;
  switch (kind) {
    case ZK_CONSTV: add(o, "%g", zems_constant_by_id(z, value)); break;
    case ZK_STRV: add(o, "$(%d)", value); break;
    case ZK_SYM: name = def_name(z, value, tmp, sizeof tmp); add(o, "%s", name ? name : "???"); break;
    case ZI_LABEL: add(o, "#%d", value); break;
    case ZI_STRELEM: name = def_name(z, value, tmp, sizeof tmp); add(o, "str(%s)[idx]", name ? name : "???"); break;
    case ZI_REG: add(o, "reg%d", value); break;
    case ZI_ELEM: name = def_name(z, value, tmp, sizeof tmp); add(o, "%s[idx]", name ? name : "???"); break;
    case ZI_INT: add(o, "%d", value); break;
    case ZI_HEX: add(o, "0x%x", (unsigned)value); break;
    case ZI_STACK: add(o, "%s%c", value ? "FPU" : "stack", type_letter(z, type)); break;
    default: add(o, "???"); break;
  }
}

}  // namespace

char *zems_format_listing(zems_context *c, char *buf, int size) {
  if (!c || !buf || size <= 0) return nullptr;
  buf[0] = 0;
  zems_state *z = c->z;
  if (!z || z->nir == 0) return buf;
  out o{buf, size, 0};
  add(o, "Optimized: %s\n", z->listing_optimised ? "Yes" : "No");
  for (int32_t k = 0; k < z->nir && !o.full(); k++) {
    const zems_ir_insn &i = z->ir[k];
    if (i.type > 2) {
      // A broken instruction: the listing stops here.
      zems_show_crash_box("Crash: Line 2523, File zems/qexpr\n\nPlease send the script that caused this to the maker of the compiler.");
      break;
    }
    if (i.op == ZIR_NOP) {
      add(o, "--\n");
      continue;
    }
    // Must come before the mnemonic lookup below, since the table has 64 entries and an opcode
    // byte can reach 255.
    if (i.op >= 64) {
      add(o, "unknown\n");
      continue;
    }
    if (i.op == ZIR_LABEL) {
      add(o, "#%d:\n", i.value1);
      continue;
    }
    if (i.op == ZIR_OPT && i.value1 == ZO_POP_FPU) {
      add(o, "     pop fpu\n");
      continue;
    }
    if (i.op == ZIR_PUSHADDR && i.kind1 == ZI_INT) {
      add(o, "   align stack\n");
      continue;
    }
    if (i.op == ZIR_IDXEND) continue;
    if (i.op == ZIR_CALL) {
      char tmp[256];
      const char *name = def_name(z, i.value1, tmp, sizeof tmp);
      add(o, "    call %s ", name ? name : "???");
      // The function name has already been printed, so tmp can be reused for the destination.
      const char *dest = (i.kind2 == ZK_SYM || i.kind2 == ZI_ELEM || i.kind2 == ZI_STRELEM)
                             ? def_name(z, i.value2, tmp, sizeof tmp) : nullptr;
      switch (i.kind2) {
        case ZI_REG: add(o, "-> reg%d\n", i.value2); break;
        case ZI_STACK: add(o, "-> %s%c\n", i.value2 ? "FPU" : "stack", i.value2 ? ' ' : type_letter(z, i.type)); break;
        case ZK_SYM: add(o, "-> %s\n", dest ? dest : "ret"); break;
        case ZI_ELEM: add(o, "-> %s[idx]\n", dest ? dest : "ret"); break;
        case ZI_STRELEM: add(o, "-> str(%s)[idx]\n", dest ? dest : "ret"); break;
        default: add(o, "\n"); break;
      }
      // The argument cleanup after a call is printed as part of it and skipped by the extra k++.
      // Values 2 and 1 give "2*4 + 1*8", that is 16 bytes.
      if (k + 1 < z->nir && z->ir[k + 1].op == ZIR_POPARGS) {
        add(o, "     pop stack, %d*4 + %d*8\n", z->ir[k + 1].value1, z->ir[k + 1].value2);
        k++;
      }
      continue;
    }
    if (i.op == ZIR_PUSHR || i.op == ZIR_PUSHM) add(o, "   push%c ", type_letter(z, i.type));
    else add(o, "%8s ", kMnemonics[i.op]);
    if (i.op == ZIR_END) break;
    if (i.kind1) {
      if (i.op == ZIR_PUSHADDR) add(o, "offset ");
      operand(o, z, i.kind1, i.value1, i.type);
      if (i.kind2) {
        // Operand 2 of the unary operations is their destination, hence the arrow.
        add(o, (i.op >= ZIR_FABS && i.op <= ZIR_NEAR) ? " -> " : ", ");
        operand(o, z, i.kind2, i.value2, i.type);
      }
    }
    add(o, "\n");
  }
  // Points at the terminator, not at the start of the text, so the caller can append there or
  // subtract buf to get the length.
  return buf + o.pos;
}
