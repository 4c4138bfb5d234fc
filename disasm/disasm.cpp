// The decoder: prefixes, map choice, record lookup, groups, operands and the
// few renames that depend on prefixes and operands.
#include "disasm/disasm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
#include "disasm/disasm_local.h"

static const char *const reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
static const char *const reg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
static const char *const reg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
static const char *const sreg[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?", "?"};
static const char *const predicates[8] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};

static int register_name(char *text, int size, int r) {
  switch (size) {
    case 1: snprintf(text, DISASM_TEXT_SIZE, "%s", reg8[r]); return 1;
    case 2: snprintf(text, DISASM_TEXT_SIZE, "%s", reg16[r]); return 1;
    case 4: snprintf(text, DISASM_TEXT_SIZE, "%s", reg32[r]); return 1;
    case 8: snprintf(text, DISASM_TEXT_SIZE, "mm%d", r); return 1;
    case 16: snprintf(text, DISASM_TEXT_SIZE, "xmm%d", r); return 1;
  }
  text[0] = 0;
  return 0;
}

int disasm_modrm_operand(const uint8_t *modrm, char *text, int size) {
  int mod = modrm[0] >> 6, rm = modrm[0] & 7;
  if (mod == 3) return register_name(text, size, rm);
  if (mod == 0 && rm == 5) {
    snprintf(text, DISASM_TEXT_SIZE, "[0x%x]", bytes_u32le(modrm + 1));
    return 5;
  }
  int len = 1, base = rm, index = -1, scale = 1;
  if (rm == 4) {
    int sib = modrm[1];
    len = 2;
    base = sib & 7;
    if (((sib >> 3) & 7) != 4) index = (sib >> 3) & 7;
    scale = 1 << (sib >> 6);
    if (base == 5 && mod == 0) base = -1;  // no base: a 32-bit displacement
  }
  int32_t disp = 0;
  int has_disp = 1;
  if (mod == 1) disp = (int8_t)modrm[len], len += 1;
  else if (mod == 2 || base < 0) disp = bytes_i32le(modrm + len), len += 4;
  else has_disp = 0;
  // A SIB byte without base and index leaves the displacement alone: "[+8192]".
  int n = snprintf(text, DISASM_TEXT_SIZE, "[%s", base >= 0 ? reg32[base] : "");
  if (index >= 0) {
    n += snprintf(text + n, DISASM_TEXT_SIZE - n, "%s%s", base >= 0 ? "+" : "", reg32[index]);
    if (scale > 1) n += snprintf(text + n, DISASM_TEXT_SIZE - n, "*%d", scale);
  }
  if (has_disp) snprintf(text + n, DISASM_TEXT_SIZE - n, "%+d]", disp);
  else snprintf(text + n, DISASM_TEXT_SIZE - n, "]");
  return len;
}

// ---- lookup -------------------------------------------------------------------

// The entry of key in map: 1 with its form and mnemonic, 0 when no record
// holds the key or its entry is unassigned.
static int map_lookup(const disasm_map &m, int key, uint8_t *kind, const char **name) {
  for (int i = m.count - 1; i >= 0; i--) {
    const disasm_record &r = m.records[i];
    if (r.first > key) continue;
    int e = key - r.first;
    if (e >= 8 || !r.name[e][0]) return 0;
    *kind = r.kind[e];
    *name = r.name[e];
    return 1;
  }
  return 0;
}

static int x87_lookup(int escape, int modrm, uint8_t *kind, const char **name) {
  const disasm_map &m = disasm_map_x87[escape - 0xD8];
  if (modrm < 0xC0) {
    const disasm_record &r = m.records[0];
    int e = (modrm >> 3) & 7;
    if (!r.name[e][0]) return 0;
    *kind = r.kind[e];
    *name = r.name[e];
    return 1;
  }
  return map_lookup(m, modrm, kind, name);
}

// ---- operands -------------------------------------------------------------------

struct decoder {
  const uint8_t *code;
  int opsize;      // 2 or 4
  int sse66;       // the 0x66 map was chosen: shift groups name XMM registers
  uint8_t opcode;  // the byte whose low bits name Zv, SEG, Iop
  int modrm;       // offset of the ModRM byte, -1 without one
  int imm;         // offset of the next immediate byte
  int group;       // the group the mnemonic came from, 0 none
};

static int uses_modrm(uint8_t t) { return (t >= O_Eb && t <= O_STi) || (t >= O_Gb && t <= O_V); }

static const char *size_word(uint8_t t, int opsize) {
  switch (t) {
    case O_EbP: return "byte ptr ";
    case O_EwP: case O_MwP: return "word ptr ";
    case O_EvP: return opsize == 2 ? "word ptr " : "dword ptr ";
    case O_EdP: case O_MdP: return "dword ptr ";
    case O_MqP: case O_WqP: return "qword ptr ";
    case O_MtP: return "tbyte ptr ";
    case O_MbcdP: return "pkbcd ptr ";
    case O_MfP: return opsize == 2 ? "dword ptr " : "fword ptr ";  // 16:32 or 16:16
  }
  return "";
}

static int rm_size(uint8_t t, const decoder &d) {
  switch (t) {
    case O_Eb: case O_EbP: return 1;
    case O_Ew: case O_EwP: return 2;
    case O_Ev: case O_EvP: return d.opsize;
    case O_Q: case O_N: return 8;
    case O_W: case O_U: case O_WqP: return 16;
    case O_NU: return d.sse66 ? 16 : 8;
  }
  return 4;
}

// Operand texts: a size word and a ModRM operand of up to DISASM_TEXT_SIZE.
enum { OPERAND_SIZE = 2 * DISASM_TEXT_SIZE };

static void format_operand(decoder &d, uint8_t t, char *out) {
  const uint8_t *c = d.code;
  int m = d.modrm >= 0 ? c[d.modrm] : 0, reg = (m >> 3) & 7, rm = m & 7;
  out[0] = 0;
  if (t >= O_Eb && t <= O_WqP) {
    char body[DISASM_TEXT_SIZE];
    disasm_modrm_operand(c + d.modrm, body, rm_size(t, d));
    snprintf(out, OPERAND_SIZE, "%s%s", m < 0xC0 ? size_word(t, d.opsize) : "", body);
    return;
  }
  switch (t) {
    case O_Rd: snprintf(out, DISASM_TEXT_SIZE, "%s", reg32[rm]); return;
    case O_STi: snprintf(out, DISASM_TEXT_SIZE, "st(%d)", rm); return;
    case O_Gb: snprintf(out, DISASM_TEXT_SIZE, "%s", reg8[reg]); return;
    case O_Gw: snprintf(out, DISASM_TEXT_SIZE, "%s", reg16[reg]); return;
    case O_Gv: snprintf(out, DISASM_TEXT_SIZE, "%s", d.opsize == 2 ? reg16[reg] : reg32[reg]); return;
    case O_Gd: snprintf(out, DISASM_TEXT_SIZE, "%s", reg32[reg]); return;
    case O_Sw: snprintf(out, DISASM_TEXT_SIZE, "%s", sreg[reg]); return;
    case O_Cd: snprintf(out, DISASM_TEXT_SIZE, "cr%d", reg); return;
    case O_C8: snprintf(out, DISASM_TEXT_SIZE, "cr%d", reg + 8); return;
    case O_Dd: snprintf(out, DISASM_TEXT_SIZE, "dr%d", reg); return;
    case O_Td: snprintf(out, DISASM_TEXT_SIZE, "tr%d", reg); return;
    case O_P: snprintf(out, DISASM_TEXT_SIZE, "mm%d", reg); return;
    case O_V: snprintf(out, DISASM_TEXT_SIZE, "xmm%d", reg); return;
    case O_Zb: snprintf(out, DISASM_TEXT_SIZE, "%s", reg8[d.opcode & 7]); return;
    case O_Zv:
      snprintf(out, DISASM_TEXT_SIZE, "%s", d.opsize == 2 ? reg16[d.opcode & 7] : reg32[d.opcode & 7]);
      return;
    case O_Zd: snprintf(out, DISASM_TEXT_SIZE, "%s", reg32[d.opcode & 7]); return;
    case O_SEG: snprintf(out, DISASM_TEXT_SIZE, "%s", sreg[(d.opcode >> 3) & 7]); return;
    case O_Ib: snprintf(out, DISASM_TEXT_SIZE, "%d", c[d.imm]), d.imm += 1; return;
    case O_Ibs: snprintf(out, DISASM_TEXT_SIZE, "%d", (int8_t)c[d.imm]), d.imm += 1; return;
    case O_Iw: snprintf(out, DISASM_TEXT_SIZE, "%d", bytes_u16le(c + d.imm)), d.imm += 2; return;
    case O_FarIw: snprintf(out, DISASM_TEXT_SIZE, "far %d", bytes_u16le(c + d.imm)), d.imm += 2; return;
    case O_Far: snprintf(out, DISASM_TEXT_SIZE, "far"); return;
    case O_Iop:
      if (!(d.opcode & 1)) {
        snprintf(out, DISASM_TEXT_SIZE, "%d", c[d.imm]), d.imm += 1;
        return;
      }
      [[fallthrough]];
    case O_Iz:
      if (d.opsize == 2) snprintf(out, DISASM_TEXT_SIZE, "%d", bytes_i16le(c + d.imm)), d.imm += 2;
      else snprintf(out, DISASM_TEXT_SIZE, "%d", bytes_i32le(c + d.imm)), d.imm += 4;
      return;
    case O_Jb: snprintf(out, DISASM_TEXT_SIZE, "%+d", (int8_t)c[d.imm]), d.imm += 1; return;
    case O_Jz:
      if (d.opsize == 2) snprintf(out, DISASM_TEXT_SIZE, "%+d", bytes_i16le(c + d.imm)), d.imm += 2;
      else snprintf(out, DISASM_TEXT_SIZE, "%+d", bytes_i32le(c + d.imm)), d.imm += 4;
      return;
    case O_Ap: {
      int n = d.opsize == 2 ? 2 : 4;
      uint32_t offset = n == 2 ? bytes_u16le(c + d.imm) : bytes_u32le(c + d.imm);
      snprintf(out, DISASM_TEXT_SIZE, "0x%x:0x%x", bytes_u16le(c + d.imm + n), offset);
      d.imm += n + 2;
      return;
    }
    case O_Ob: snprintf(out, DISASM_TEXT_SIZE, "[0x%x]", bytes_u32le(c + d.imm)), d.imm += 4; return;
    case O_AL: snprintf(out, DISASM_TEXT_SIZE, "al"); return;
    case O_AZ: snprintf(out, DISASM_TEXT_SIZE, "%s", d.opsize == 2 ? "ax" : "eax"); return;
    case O_CL: snprintf(out, DISASM_TEXT_SIZE, "cl"); return;
    case O_DX: snprintf(out, DISASM_TEXT_SIZE, "dx"); return;
    case O_ONE: snprintf(out, DISASM_TEXT_SIZE, "1"); return;
    case O_AX: snprintf(out, DISASM_TEXT_SIZE, "ax"); return;
    case O_ST0: snprintf(out, DISASM_TEXT_SIZE, "st"); return;
  }
}

static int decoding_error(char *text) {
  snprintf(text, DISASM_TEXT_SIZE, "Decoding error!");
  return 1;
}

// ---- one instruction ----------------------------------------------------------------

int disasm_instruction(const uint8_t *code, char *text) {
  decoder d = {code, 4, 0, 0, -1, 0, 0};
  int pos = 0, p66 = 0, rep = 0, lock = 0, wait = 0;
  // Prefixes: at most four; segment overrides and 0x67 are noted only. A
  // wait (0x9B) joins the instruction that follows it: with it, finit,
  // fstcw ... keep their waiting names.
  for (; pos < 4; pos++) {
    uint8_t b = code[pos];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x67) continue;
    if (b == 0x66) { p66 = 1; continue; }
    if (b == 0xF0) { lock = 1; continue; }
    if (b == 0xF2 || b == 0xF3) { rep = b; continue; }
    if (b == 0x9B) { wait = 1; continue; }
    break;
  }
  uint8_t kind = K_NONE;
  const char *name = nullptr;
  int x87 = 0, one_byte = 0;
  uint8_t op = code[pos++];
  d.opcode = op;
  if (op == 0x0F) {
    uint8_t b = code[pos++];
    if (b == 0x38 || b == 0x3A) {
      uint8_t key = code[pos++];
      d.opcode = key;
      int found = 0;
      if (p66) {
        found = map_lookup(b == 0x38 ? disasm_map_38_66 : disasm_map_3a_66, key, &kind, &name);
        if (found) p66 = 0, d.sse66 = 1;
      }
      if (!found && rep == 0xF2 && b == 0x38) found = map_lookup(disasm_map_38_f2, key, &kind, &name);
      if (!found) found = map_lookup(b == 0x38 ? disasm_map_38 : disasm_map_3a, key, &kind, &name);
      if (!found) return decoding_error(text);
    } else {
      d.opcode = b;
      int found = 0;
      // Mandatory prefixes select their map only for the keys it assigns;
      // every other key keeps its plain meaning (66 0F B6 is movzx).
      if (rep == 0xF3 && (found = map_lookup(disasm_map_0f_f3, b, &kind, &name))) rep = 0;
      if (!found && p66 && (found = map_lookup(disasm_map_0f_66, b, &kind, &name))) p66 = 0, d.sse66 = 1;
      if (!found && rep == 0xF2 && (found = map_lookup(disasm_map_0f_f2, b, &kind, &name))) rep = 0;
      if (!found && lock) {
        // A lock prefix before an opcode that the lock map does not hold is a
        // line of its own; the next decode starts after it.
        if (!map_lookup(disasm_map_0f_f0, b, &kind, &name)) {
          snprintf(text, DISASM_TEXT_SIZE, "lock:");
          return 1;
        }
        found = 1;
        lock = 0;
      }
      if (!found && !map_lookup(disasm_map_0f, b, &kind, &name)) return decoding_error(text);
    }
  } else if (op >= 0xD8 && op <= 0xDF) {
    if (!x87_lookup(op, code[pos], &kind, &name)) return decoding_error(text);
    x87 = 1;
  } else {
    if (!map_lookup(disasm_map_one, op, &kind, &name)) return decoding_error(text);
    one_byte = 1;
  }
  d.opsize = p66 ? 2 : 4;

  // Groups: the reg field of the following ModRM byte picks the entry.
  uint8_t second = K_NONE;
  if (name[0] == 'g' && name[1] == 'r' && name[2] >= '0' && name[2] <= '9') {
    d.group = atoi(name + 2);
    int m = code[pos], reg = (m >> 3) & 7, mod3 = m >= 0xC0;
    const disasm_record &g = disasm_groups.records[d.group - 1];
    name = g.name[reg];
    second = g.kind[reg];
    if (d.group == 6 && reg < 2 && mod3) {
      kind = K_Ev;  // sldt and str store a whole register
    } else if (d.group == 7 && reg == 4) {
      kind = K_Ev;  // smsw stores into a register of the operand size or a word
    } else if (d.group == 7 && reg == 6) {
      kind = K_EwP;  // lmsw loads a word
    } else if (d.group == 7 && mod3 && reg != 4 && reg != 6) {
      // The register forms of group 7 are instructions of their own.
      static const struct { uint8_t m; const char *n; } forms7[] = {
          {0xC8, "monitor"}, {0xC9, "mwait"}, {0xD0, "xgetbv"}, {0xD1, "xsetbv"}, {0xF9, "rdtscp"}};
      name = "";
      for (auto &f : forms7)
        if (f.m == m) name = f.n;
      kind = K_NONE;
    } else if (d.group == 16 && mod3) {
      name = reg == 5 ? "lfence" : reg == 6 ? "mfence" : reg == 7 ? "sfence" : "";
      kind = K_NONE;
    } else if (d.group == 17 && mod3) {
      name = "hint_nop";  // prefetches read memory; the register forms are hints
    } else if (d.group == 9 && mod3) {
      name = "";
    } else if (d.group == 15 && (reg == 3 || reg == 7) && !d.sse66) {
      name = "";  // psrldq and pslldq exist on XMM registers only
    }
    if (!name[0]) return decoding_error(text);
  }

  // Operands: those that use the ModRM byte first find where the
  // immediates start.
  const uint8_t *form = disasm_forms[kind];
  const uint8_t *form2 = disasm_forms[second];
  int need_modrm = x87 || d.group, register_only = 0;
  for (int i = 0; i < DISASM_FORM_OPERANDS; i++) {
    need_modrm |= uses_modrm(form[i]) || uses_modrm(form2[i]);
    register_only |= form[i] == O_Rd;
  }
  d.imm = pos;
  if (need_modrm) {
    char scratch[DISASM_TEXT_SIZE];
    d.modrm = pos;
    d.imm = pos + disasm_modrm_operand(code + pos, scratch, 4);
    // mov to and from CR, DR and TR names a register whatever the mod
    // field says: the ModRM byte stands alone.
    if (code[pos] >= 0xC0 || register_only) d.imm = pos + 1;
  }
  uint8_t types[2 * DISASM_FORM_OPERANDS];
  int n = 0;
  for (int i = 0; i < DISASM_FORM_OPERANDS; i++)
    if (form[i] != O_NONE) types[n++] = form[i];
  // The far forms of group 5 take a pointer in memory: 6 bytes, 4 under 0x66.
  if (d.group == 5 && (((code[pos] >> 3) & 7) == 3 || ((code[pos] >> 3) & 7) == 5)) types[0] = O_MfP;
  for (int i = 0; i < DISASM_FORM_OPERANDS; i++)
    if (form2[i] != O_NONE) types[n++] = form2[i];
  char ops[2 * DISASM_FORM_OPERANDS][OPERAND_SIZE];
  for (int i = 0; i < n; i++) format_operand(d, types[i], ops[i]);

  // Renames that depend on prefixes and operands.
  char mnemonic[48];
  snprintf(mnemonic, sizeof mnemonic, "%s", name);
  const char *lead = "";
  if (d.opsize == 4) {
    static const char *const wide[][2] = {{"cbw", "cwde"}, {"cwd", "cdq"}, {"pusha", "pushad"}, {"popa", "popad"}};
    for (auto &w : wide)
      if (one_byte && strcmp(mnemonic, w[0]) == 0) snprintf(mnemonic, sizeof mnemonic, "%s", w[1]);
  }
  if (kind == K_DSUF && d.opsize == 4) strcat(mnemonic, "d");
  if (one_byte && op == 0x90 && rep == 0xF3) snprintf(mnemonic, sizeof mnemonic, "pause");
  if (x87 && !wait) {
    static const char *const nowait[] = {"finit", "fclex", "fstsw", "fstcw", "fstenv", "fsave"};
    for (const char *w : nowait)
      if (strcmp(mnemonic, w) == 0) snprintf(mnemonic, sizeof mnemonic, "fn%s", w + 1);
  }
  if (kind == K_V_W && op == 0x0F && (d.opcode == 0x12 || d.opcode == 0x16) && code[d.modrm] >= 0xC0) {
    if (strcmp(mnemonic, "movlps") == 0) snprintf(mnemonic, sizeof mnemonic, "movhlps");
    else if (strcmp(mnemonic, "movhps") == 0) snprintf(mnemonic, sizeof mnemonic, "movlhps");
  }
  if (strncmp(mnemonic, "cmpcc", 5) == 0) {
    // The low three bits of the immediate pick the predicate (the others
    // are not used by these instructions); the name carries it.
    char named[sizeof mnemonic];
    snprintf(named, sizeof named, "cmp%s%.2s", predicates[code[d.imm - 1] & 7], mnemonic + 5);
    memcpy(mnemonic, named, sizeof named);
    n--;
  }
  if (kind == K_STR) {
    strcat(mnemonic, !(op & 1) ? "b" : d.opsize == 2 ? "w" : "d");
    lead = rep == 0xF3 ? "rep " : rep == 0xF2 ? "repne " : "";
  } else if (lock && one_byte) {
    lead = "lock ";
  }

  int len = snprintf(text, DISASM_TEXT_SIZE, "%s%s", lead, mnemonic);
  for (int i = 0; i < n && len < DISASM_TEXT_SIZE; i++)
    len += snprintf(text + len, DISASM_TEXT_SIZE - len, "%s%s", i ? ", " : " ", ops[i]);
  return d.imm > 15 ? 15 : d.imm;
}
