// The opcode maps, groups and operand forms of the disassembler. Each map is
// sorted by its records' first key; a record covers up to eight keys.
#include "disasm/disasm_local.h"

// Holds the constant data that turns opcode bytes into mnemonics and operand lists. A key selects
// a record whose first is at most seven below it; the difference indexes both kind and name, and
// the kind then indexes this table for the operand types. A name such as "gr5" leads on to the
// group records, where the ModRM reg field picks the mnemonic. The rows here and the K_ constants
// grow from the same DISASM_FORMS list, so they keep the same order. Operands a form doesn't give
// become 0, which is O_NONE. Nothing here changes at run time.
const uint8_t disasm_forms[K_COUNT][DISASM_FORM_OPERANDS] = {
#define DISASM_FORM_ROW(name, ...) {__VA_ARGS__},
    DISASM_FORMS(DISASM_FORM_ROW)
#undef DISASM_FORM_ROW
};

// The argument is the bare form name, as K_ is pasted in front of it. A row may use this even when
// some of its keys are unassigned: an empty name marks such a key, whatever kind stands beside it.
#define ALL8(k) {K_##k, K_##k, K_##k, K_##k, K_##k, K_##k, K_##k, K_##k}
// Empty strings have to be written out. Names left off the end of an initializer would become null
// pointers, not "".
#define N8 {"", "", "", "", "", "", "", ""}
// The table must be the array itself, since sizeof on a pointer would give a wrong count. The maps
// get external linkage from their extern declarations in disasm_local.h; a const defined here
// without one would be local to this source file.
#define MAP(name, table) const disasm_map name = {table, (int)(sizeof table / sizeof table[0])}

// An ALU row: the six forms of one operation, then two others.
#define ALU_KINDS(k6, k7) {K_EbGb, K_EvGv, K_GbEb, K_GvEv, K_ALIb, K_AZIz, K_##k6, K_##k7}
// Pairs with ALU_KINDS slot by slot. In the row at 0x00, keys 0x00 to 0x05 are the six forms of
// add, while 0x06 and 0x07 are push and pop of the segment register that the opcode bits name.
#define ALU_NAMES(op, n6, n7) {op, op, op, op, op, op, n6, n7}

// For the bytes 83 EC 08, key 0x83 is slot 3 of the row at 0x80: form EvPIbs and name "gr1". Reg
// field 5 of ModRM 0xEC then picks "sub" from group 1, giving sub esp, 8. Names that end in a
// colon are prefixes, so they don't finish an instruction. The bytes 0x0F, 0x66, 0x67 and 0xD8 to
// 0xDF have empty names and must be handled before an empty name is taken as a decoding error.
static const disasm_record one_byte[] = {
    {0x00, ALU_KINDS(SEG, SEG), ALU_NAMES("add", "push", "pop")},
    {0x08, ALU_KINDS(SEG, NONE), ALU_NAMES("or", "push", "")},
    {0x10, ALU_KINDS(SEG, SEG), ALU_NAMES("adc", "push", "pop")},
    {0x18, ALU_KINDS(SEG, SEG), ALU_NAMES("sbb", "push", "pop")},
    {0x20, ALU_KINDS(NONE, NONE), ALU_NAMES("and", "es:", "daa")},
    {0x28, ALU_KINDS(NONE, NONE), ALU_NAMES("sub", "cs:", "das")},
    {0x30, ALU_KINDS(NONE, NONE), ALU_NAMES("xor", "ss:", "aaa")},
    {0x38, ALU_KINDS(NONE, NONE), ALU_NAMES("cmp", "ds:", "aas")},
    {0x40, ALL8(Zv), {"inc", "inc", "inc", "inc", "inc", "inc", "inc", "inc"}},
    {0x48, ALL8(Zv), {"dec", "dec", "dec", "dec", "dec", "dec", "dec", "dec"}},
    {0x50, ALL8(Zv), {"push", "push", "push", "push", "push", "push", "push", "push"}},
    {0x58, ALL8(Zv), {"pop", "pop", "pop", "pop", "pop", "pop", "pop", "pop"}},
    {0x60, {K_NONE, K_NONE, K_GvM, K_EwGw, K_NONE, K_NONE, K_NONE, K_NONE},
     {"pusha", "popa", "bound", "arpl", "fs:", "gs:", "", ""}},
    {0x68, {K_Iz, K_GvEvIz, K_Ibs, K_GvEvIbs, K_STR, K_STR, K_STR, K_STR},
     {"push", "imul", "push", "imul", "ins", "ins", "outs", "outs"}},
    {0x70, ALL8(Jb), {"jo", "jno", "jb", "jae", "je", "jne", "jbe", "ja"}},
    {0x78, ALL8(Jb), {"js", "jns", "jp", "jnp", "jl", "jge", "jle", "jg"}},
    {0x80, {K_EbPIb, K_EvPIz, K_EbPIb, K_EvPIbs, K_EbGb, K_EvGv, K_EbGb, K_EvGv},
     {"gr1", "gr1", "gr1", "gr1", "test", "test", "xchg", "xchg"}},
    {0x88, {K_EbGb, K_EvGv, K_GbEb, K_GvEv, K_EwSw, K_GvM, K_SwEw, K_EvP},
     {"mov", "mov", "mov", "mov", "mov", "lea", "mov", "gr10"}},
    {0x90, {K_NONE, K_ZvAZ, K_ZvAZ, K_ZvAZ, K_ZvAZ, K_ZvAZ, K_ZvAZ, K_ZvAZ},
     {"nop", "xchg", "xchg", "xchg", "xchg", "xchg", "xchg", "xchg"}},
    {0x98, {K_NONE, K_NONE, K_Ap, K_NONE, K_DSUF, K_DSUF, K_NONE, K_NONE},
     {"cbw", "cwd", "call", "fwait", "pushf", "popf", "sahf", "lahf"}},
    {0xA0, {K_ALOb, K_AZOb, K_ObAL, K_ObAZ, K_STR, K_STR, K_STR, K_STR},
     {"mov", "mov", "mov", "mov", "movs", "movs", "cmps", "cmps"}},
    {0xA8, {K_ALIb, K_AZIz, K_STR, K_STR, K_STR, K_STR, K_STR, K_STR},
     {"test", "test", "stos", "stos", "lods", "lods", "scas", "scas"}},
    {0xB0, ALL8(ZbIb), {"mov", "mov", "mov", "mov", "mov", "mov", "mov", "mov"}},
    {0xB8, ALL8(ZvIz), {"mov", "mov", "mov", "mov", "mov", "mov", "mov", "mov"}},
    {0xC0, {K_EbPIb, K_EvPIb, K_Iw, K_NONE, K_GvM, K_GvM, K_EbP, K_EvP},
     {"gr2", "gr2", "ret", "ret", "les", "lds", "gr12", "gr12"}},
    {0xC8, {K_IwIb, K_NONE, K_FarIw, K_Far, K_NONE, K_Ib, K_NONE, K_DSUF},
     {"enter", "leave", "ret", "ret", "int3", "int", "into", "iret"}},
    {0xD0, {K_EbP1, K_EvP1, K_EbPCL, K_EvPCL, K_Ib, K_Ib, K_NONE, K_NONE},
     {"gr2", "gr2", "gr2", "gr2", "aam", "aad", "", "xlat"}},
    {0xD8, ALL8(NONE), N8},  // the x87 escapes have maps of their own
    {0xE0, {K_Jb, K_Jb, K_Jb, K_Jb, K_ALIb, K_AZIb, K_IbAL, K_IbAZ},
     {"loopne", "loope", "loop", "jecxz", "in", "in", "out", "out"}},
    {0xE8, {K_Jz, K_Jz, K_Ap, K_Jb, K_ALDX, K_AZDX, K_DXAL, K_DXAZ},
     {"call", "jmp", "jmp", "jmp", "in", "in", "out", "out"}},
    {0xF0, {K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_EbP, K_EvP},
     {"lock:", "int1", "repne:", "rep:", "hlt", "cmc", "gr3", "gr3"}},
    {0xF8, {K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_EbP, K_EvP},
     {"clc", "stc", "cli", "sti", "cld", "std", "gr4", "gr5"}},
};
// The 32 records follow each other without a gap, so each of the 256 byte values falls in a
// record. That holds for no other opcode map here.
MAP(disasm_map_one, one_byte);

// Supplies both the kind list and the name list of a record. Adjacent string literals join, so
// "cmov" and "ae" become "cmovae". The suffixes must stay in condition-code order, because the low
// three opcode bits select them: 0x8C is slot 4 of the row at 0x88, "j" with "l", or jl.
#define CC8(k, p, a, b, c, d, e, f, g, h) ALL8(k), {p a, p b, p c, p d, p e, p f, p g, p h}

// The packed-integer rows use MMX forms here and XMM forms in the 0x66 map, mostly under the same
// names. movzx and movsx use EbP and EwP because the destination register doesn't tell how wide a
// memory source is, so a size word has to be printed. In forms such as EvGv the register already
// shows the width. Opcodes 0x19 to 0x1F all go to group 18, whose eight names are equal, so the
// reg field makes no difference there.
static const disasm_record map_0f[] = {
    {0x00, {K_EwP, K_M, K_GvEv, K_GvEv, K_NONE, K_NONE, K_NONE, K_NONE},
     {"gr6", "gr7", "lar", "lsl", "", "syscall", "clts", "sysret"}},
    {0x08, {K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE},
     {"invd", "wbinvd", "", "ud2", "", "", "", ""}},
    {0x10, {K_V_W, K_W_V, K_V_W, K_MqP_V, K_V_W, K_V_W, K_V_W, K_MqP_V},
     {"movups", "movups", "movlps", "movlps", "unpcklps", "unpckhps", "movhps", "movhps"}},
    {0x18, ALL8(Ev),
     {"gr17", "gr18", "gr18", "gr18", "gr18", "gr18", "gr18", "gr18"}},
    {0x20, {K_RdCd, K_RdDd, K_CdRd, K_DdRd, K_RdTd, K_NONE, K_TdRd, K_NONE},
     {"mov", "mov", "mov", "mov", "mov", "", "mov", ""}},
    {0x28, {K_V_W, K_W_V, K_V_Q, K_M_V, K_P_W, K_P_W, K_V_W, K_V_W},
     {"movaps", "movaps", "cvtpi2ps", "movntps", "cvttps2pi", "cvtps2pi", "ucomiss", "comiss"}},
    {0x30, ALL8(NONE), {"wrmsr", "rdtsc", "rdmsr", "rdpmc", "sysenter", "sysexit", "", "getsec"}},
    {0x40, CC8(GvEv, "cmov", "o", "no", "b", "ae", "e", "ne", "be", "a")},
    {0x48, CC8(GvEv, "cmov", "s", "ns", "p", "np", "l", "ge", "le", "g")},
    {0x50, {K_Gd_U, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W},
     {"movmskps", "sqrtps", "rsqrtps", "rcpps", "andps", "andnps", "orps", "xorps"}},
    {0x58, ALL8(V_W), {"addps", "mulps", "cvtps2pd", "cvtdq2ps", "subps", "minps", "divps", "maxps"}},
    {0x60, ALL8(P_Q),
     {"punpcklbw", "punpcklwd", "punpckldq", "packsswb", "pcmpgtb", "pcmpgtw", "pcmpgtd", "packuswb"}},
    {0x68, {K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_NONE, K_NONE, K_P_Ed, K_P_Q},
     {"punpckhbw", "punpckhwd", "punpckhdq", "packssdw", "", "", "movd", "movq"}},
    {0x70, {K_P_Q_Ib, K_NU, K_NU, K_NU, K_P_Q, K_P_Q, K_P_Q, K_NONE},
     {"pshufw", "gr13", "gr14", "gr15", "pcmpeqb", "pcmpeqw", "pcmpeqd", "emms"}},
    {0x78, {K_EdGd, K_GvEv, K_NONE, K_NONE, K_NONE, K_NONE, K_Ed_P, K_Q_P},
     {"vmread", "vmwrite", "", "", "", "", "movd", "movq"}},
    {0x80, CC8(Jz, "j", "o", "no", "b", "ae", "e", "ne", "be", "a")},
    {0x88, CC8(Jz, "j", "s", "ns", "p", "np", "l", "ge", "le", "g")},
    {0x90, CC8(EbP, "set", "o", "no", "b", "ae", "e", "ne", "be", "a")},
    {0x98, CC8(EbP, "set", "s", "ns", "p", "np", "l", "ge", "le", "g")},
    {0xA0, {K_SEG, K_SEG, K_NONE, K_EvGv, K_EvGvIb, K_EvGvCL, K_NONE, K_NONE},
     {"push", "pop", "cpuid", "bt", "shld", "shld", "", ""}},
    {0xA8, {K_SEG, K_SEG, K_NONE, K_EvGv, K_EvGvIb, K_EvGvCL, K_M, K_GvEv},
     {"push", "pop", "rsm", "bts", "shrd", "shrd", "gr16", "imul"}},
    {0xB0, {K_EbGb, K_EvGv, K_GvM, K_EvGv, K_GvM, K_GvM, K_GvEbP, K_GvEwP},
     {"cmpxchg", "cmpxchg", "lss", "btr", "lfs", "lgs", "movzx", "movzx"}},
    {0xB8, {K_NONE, K_GvEv, K_EvP, K_EvGv, K_GvEv, K_GvEv, K_GvEbP, K_GvEwP},
     {"", "gr11", "gr8", "btc", "bsf", "bsr", "movsx", "movsx"}},
    {0xC0, {K_EbGb, K_EvGv, K_V_W_Ib, K_EdGd, K_P_Ed_Ib, K_Gd_N_Ib, K_V_W_Ib, K_MqP},
     {"xadd", "xadd", "cmpccps", "movnti", "pinsrw", "pextrw", "shufps", "gr9"}},
    {0xC8, ALL8(Zd), {"bswap", "bswap", "bswap", "bswap", "bswap", "bswap", "bswap", "bswap"}},
    {0xD0, {K_NONE, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_NONE, K_Gd_N},
     {"", "psrlw", "psrld", "psrlq", "paddq", "pmullw", "", "pmovmskb"}},
    {0xD8, ALL8(P_Q), {"psubusb", "psubusw", "pminub", "pand", "paddusb", "paddusw", "pmaxub", "pandn"}},
    {0xE0, {K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_NONE, K_M_P},
     {"pavgb", "psraw", "psrad", "pavgw", "pmulhuw", "pmulhw", "", "movntq"}},
    {0xE8, ALL8(P_Q), {"psubsb", "psubsw", "pminsw", "por", "paddsb", "paddsw", "pmaxsw", "pxor"}},
    {0xF0, {K_NONE, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_N},
     {"", "psllw", "pslld", "psllq", "pmuludq", "pmaddwd", "psadbw", "maskmovq"}},
    {0xF8, {K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_P_Q, K_NONE},
     {"psubb", "psubw", "psubd", "psubq", "paddb", "paddw", "paddd", ""}},
};
// There are 31 records: the range 0x38 to 0x3F is left out, as 0x38 and 0x3A are escapes to maps
// of their own, keyed by the third opcode byte.
MAP(disasm_map_0f, map_0f);

// The prefix is part of the opcode here, not a repeat. Key 0xBC is tzcnt in this map but bsf in
// the unprefixed one, and 0xBD is lzcnt instead of bsr. Key 0xD6 shows how far the maps differ: it
// is movq2dq here, movq under 0x66, movdq2q under 0xF2 and unassigned without a prefix.
static const disasm_record map_0f_f3[] = {
    {0x10, {K_V_W, K_W_V, K_V_W, K_NONE, K_NONE, K_NONE, K_V_W, K_NONE},
     {"movss", "movss", "movsldup", "", "", "", "movshdup", ""}},
    {0x28, {K_NONE, K_NONE, K_V_Ed, K_M_V, K_Gd_W, K_Gd_W, K_NONE, K_NONE},
     {"", "", "cvtsi2ss", "movntss", "cvttss2si", "cvtss2si", "", ""}},
    {0x50, ALL8(V_W), {"", "sqrtss", "rsqrtss", "rcpss", "", "", "", ""}},
    {0x58, ALL8(V_W), {"addss", "mulss", "cvtss2sd", "cvttps2dq", "subss", "minss", "divss", "maxss"}},
    {0x68, ALL8(V_W), {"", "", "", "", "", "", "", "movdqu"}},
    {0x70, ALL8(V_W_Ib), {"pshufhw", "", "", "", "", "", "", ""}},
    {0x78, {K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_V_W, K_W_V},
     {"", "", "", "", "", "", "movq", "movdqu"}},
    {0xB8, ALL8(GvEv), {"popcnt", "", "", "", "tzcnt", "lzcnt", "", ""}},
    {0xC0, ALL8(V_W_Ib), {"", "", "cmpccss", "", "", "", "", ""}},
    {0xD0, ALL8(V_N), {"", "", "", "", "", "", "movq2dq", ""}},
    {0xE0, ALL8(V_W), {"", "", "", "", "", "", "cvtdq2pd", ""}},
};
// The map has wide gaps, for example from 0x80 to 0xB7. Finding the last record whose first is not
// above the key is therefore not enough; the key must also lie less than eight beyond it. Key 0x90
// would otherwise index slot 24 of the row at 0x78.
MAP(disasm_map_0f_f3, map_0f_f3);

// The form decides the register file, so rows copied from the unprefixed map need their P and Q
// operands changed to V and W. The conversions at 0x2A, 0x2C and 0x2D keep one MMX operand on
// purpose. Keys 0x6C and 0x6D exist only with this prefix, and 0x52 and 0x53 stay empty because
// the reciprocal estimates have no double-precision form.
static const disasm_record map_0f_66[] = {
    {0x10, {K_V_W, K_W_V, K_V_M, K_MqP_V, K_V_W, K_V_W, K_V_M, K_MqP_V},
     {"movupd", "movupd", "movlpd", "movlpd", "unpcklpd", "unpckhpd", "movhpd", "movhpd"}},
    {0x28, {K_V_W, K_W_V, K_V_Q, K_M_V, K_P_W, K_P_W, K_V_W, K_V_W},
     {"movapd", "movapd", "cvtpi2pd", "movntpd", "cvttpd2pi", "cvtpd2pi", "ucomisd", "comisd"}},
    {0x50, {K_Gd_U, K_V_W, K_NONE, K_NONE, K_V_W, K_V_W, K_V_W, K_V_W},
     {"movmskpd", "sqrtpd", "", "", "andpd", "andnpd", "orpd", "xorpd"}},
    {0x58, ALL8(V_W), {"addpd", "mulpd", "cvtpd2ps", "cvtps2dq", "subpd", "minpd", "divpd", "maxpd"}},
    {0x60, ALL8(V_W),
     {"punpcklbw", "punpcklwd", "punpckldq", "packsswb", "pcmpgtb", "pcmpgtw", "pcmpgtd", "packuswb"}},
    {0x68, {K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_Ed, K_V_W},
     {"punpckhbw", "punpckhwd", "punpckhdq", "packssdw", "punpcklqdq", "punpckhqdq", "movd", "movdqa"}},
    {0x70, {K_V_W_Ib, K_NU, K_NU, K_NU, K_V_W, K_V_W, K_V_W, K_NONE},
     {"pshufd", "gr13", "gr14", "gr15", "pcmpeqb", "pcmpeqw", "pcmpeqd", ""}},
    {0x78, {K_U_Ib_Ib, K_V_U, K_NONE, K_NONE, K_V_W, K_V_W, K_Ed_V, K_W_V},
     {"extrq", "extrq", "", "", "haddpd", "hsubpd", "movd", "movdqa"}},
    {0xC0, {K_NONE, K_NONE, K_V_W_Ib, K_NONE, K_V_Ed_Ib, K_Gd_U_Ib, K_V_W_Ib, K_NONE},
     {"", "", "cmpccpd", "", "pinsrw", "pextrw", "shufpd", ""}},
    {0xD0, {K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_WqP_V, K_Gd_U},
     {"addsubpd", "psrlw", "psrld", "psrlq", "paddq", "pmullw", "movq", "pmovmskb"}},
    {0xD8, ALL8(V_W), {"psubusb", "psubusw", "pminub", "pand", "paddusb", "paddusw", "pmaxub", "pandn"}},
    {0xE0, {K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_M_V},
     {"pavgb", "psraw", "psrad", "pavgw", "pmulhuw", "pmulhw", "cvttpd2dq", "movntdq"}},
    {0xE8, ALL8(V_W), {"psubsb", "psubsw", "pminsw", "por", "paddsb", "paddsw", "pmaxsw", "pxor"}},
    {0xF0, {K_NONE, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_W, K_V_U},
     {"", "psllw", "pslld", "psllq", "pmuludq", "pmaddwd", "psadbw", "maskmovdqu"}},
    {0xF8, ALL8(V_W), {"psubb", "psubw", "psubd", "psubq", "paddb", "paddw", "paddd", ""}},
};
// Keys 0x71 to 0x73 name groups 13 to 15, the same as in the unprefixed map. One set of group
// records serves both, with the NU form standing for the register operand in either case.
MAP(disasm_map_0f_66, map_0f_66);

// The insertq form at 0x78 is the only one with four operands, and it is the reason
// DISASM_FORM_OPERANDS is 4. The "movsd" at 0x10 is the scalar double move; the string instruction
// comes from "movs" in the one-byte map, with its size letter added by the decoder. For F2 0F 58
// C1, key 0x58 is slot 0 of its row, addsd with V_W, and ModRM 0xC1 gives xmm0 and xmm1.
static const disasm_record map_0f_f2[] = {
    {0x10, {K_V_W, K_W_V, K_V_W, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE},
     {"movsd", "movsd", "movddup", "", "", "", "", ""}},
    {0x28, {K_NONE, K_NONE, K_V_Ed, K_MqP_V, K_Gd_W, K_Gd_W, K_NONE, K_NONE},
     {"", "", "cvtsi2sd", "movntsd", "cvttsd2si", "cvtsd2si", "", ""}},
    {0x50, ALL8(V_W), {"", "sqrtsd", "", "", "", "", "", ""}},
    {0x58, ALL8(V_W), {"addsd", "mulsd", "cvtsd2ss", "", "subsd", "minsd", "divsd", "maxsd"}},
    {0x70, ALL8(V_W_Ib), {"pshuflw", "", "", "", "", "", "", ""}},
    {0x78, {K_V_U_Ib_Ib, K_V_U, K_NONE, K_NONE, K_V_W, K_V_W, K_NONE, K_NONE},
     {"insertq", "insertq", "", "", "haddps", "hsubps", "", ""}},
    {0xC0, ALL8(V_W_Ib), {"", "", "cmpccsd", "", "", "", "", ""}},
    {0xD0, {K_V_W, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_P_U, K_NONE},
     {"addsubps", "", "", "", "", "", "movdq2q", ""}},
    {0xE0, ALL8(V_W), {"", "", "", "", "", "", "cvtpd2dq", ""}},
    {0xF0, ALL8(V_M), {"lddqu", "", "", "", "", "", "", ""}},
};
// Key 0xE6 is cvtpd2dq here, cvtdq2pd under 0xF3 and cvttpd2dq under 0x66, so choosing the wrong
// prefix map still yields a plausible but false mnemonic.
MAP(disasm_map_0f_f2, map_0f_f2);

// A lock prefix before mov to or from a control register reaches CR8.
static const disasm_record map_0f_f0[] = {
    {0x20, {K_RdC8, K_NONE, K_C8Rd, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE},
     {"mov", "", "mov", "", "", "", "", ""}},
};
// Only 0x20 and 0x22 are named. An ordinary locked instruction such as lock cmpxchg (F0 0F B1) has
// no entry here; its record is in disasm_map_0f.
MAP(disasm_map_0f_f0, map_0f_f0);

// The key is the byte after 0x0F 0x38. movbe takes two slots because the direction is in the
// opcode: 0xF0 loads a register from memory and 0xF1 stores it.
static const disasm_record map_38[] = {
    {0x00, ALL8(P_Q), {"pshufb", "phaddw", "phaddd", "phaddsw", "pmaddubsw", "phsubw", "phsubd", "phsubsw"}},
    {0x08, ALL8(P_Q), {"psignb", "psignw", "psignd", "pmulhrsw", "", "", "", ""}},
    {0x18, ALL8(P_Q), {"", "", "", "", "pabsb", "pabsw", "pabsd", ""}},
    {0xF0, {K_GvM, K_EvGv, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE},
     {"movbe", "movbe", "", "", "", "", "", ""}},
};
MAP(disasm_map_38, map_38);

// pblendvb, blendvps and blendvpd also read xmm0 as their mask. The V_W form lists only the two
// encoded operands, so that implied register isn't part of the table.
static const disasm_record map_38_66[] = {
    {0x00, ALL8(V_W), {"pshufb", "phaddw", "phaddd", "phaddsw", "pmaddubsw", "phsubw", "phsubd", "phsubsw"}},
    {0x08, ALL8(V_W), {"psignb", "psignw", "psignd", "pmulhrsw", "", "", "", ""}},
    {0x10, ALL8(V_W), {"pblendvb", "", "", "", "blendvps", "blendvpd", "", "ptest"}},
    {0x18, ALL8(V_W), {"", "", "", "", "pabsb", "pabsw", "pabsd", ""}},
    {0x20, ALL8(V_W),
     {"pmovsxbw", "pmovsxbd", "pmovsxbq", "pmovsxwd", "pmovsxwq", "pmovsxdq", "", ""}},
    {0x28, {K_V_W, K_V_W, K_V_M, K_V_W, K_NONE, K_NONE, K_NONE, K_NONE},
     {"pmuldq", "pcmpeqq", "movntdqa", "packusdw", "", "", "", ""}},
    {0x30, ALL8(V_W),
     {"pmovzxbw", "pmovzxbd", "pmovzxbq", "pmovzxwd", "pmovzxwq", "pmovzxdq", "", "pcmpgtq"}},
    {0x38, ALL8(V_W), {"pminsb", "pminsd", "pminuw", "pminud", "pmaxsb", "pmaxsd", "pmaxuw", "pmaxud"}},
    {0x40, ALL8(V_W), {"pmulld", "phminposuw", "", "", "", "", "", ""}},
    {0xD8, ALL8(V_W), {"", "", "", "aesimc", "aesenc", "aesenclast", "aesdec", "aesdeclast"}},
};
// The row at 0xF0 is absent from this map. movbe is listed only in disasm_map_38 and crc32 only in
// disasm_map_38_f2.
MAP(disasm_map_38_66, map_38_66);

// The destination is Gd for both opcodes, as crc32 accumulates in a 32-bit register whatever the
// source width. The source forms therefore carry a size word: a memory operand would otherwise
// look the same for 0xF0 and 0xF1.
static const disasm_record map_38_f2[] = {
    {0xF0, {K_GdEb, K_GdEv, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE},
     {"crc32", "crc32", "", "", "", "", "", ""}},
};
MAP(disasm_map_38_f2, map_38_f2);

// One instruction still needs a full record. Key 0x0F minus first 0x08 gives slot 7, so palignr
// has to stand last.
static const disasm_record map_3a[] = {
    {0x08, ALL8(P_Q_Ib), {"", "", "", "", "", "", "", "palignr"}},
};
MAP(disasm_map_3a, map_3a);

// Each assigned form ends in an immediate byte, which has to be counted in the instruction length.
// The extracts at 0x14 to 0x17 write to the r/m operand, so it comes first: 66 0F 3A 16 C8 01 has
// reg 1 and rm 0 and reads pextrd eax, xmm1, 1.
static const disasm_record map_3a_66[] = {
    {0x08, ALL8(V_W_Ib),
     {"roundps", "roundpd", "roundss", "roundsd", "blendps", "blendpd", "pblendw", "palignr"}},
    {0x10, ALL8(Ed_V_Ib), {"", "", "", "", "pextrb", "pextrw", "pextrd", "extractps"}},
    {0x20, {K_V_Ed_Ib, K_V_W_Ib, K_V_Ed_Ib, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE},
     {"pinsrb", "insertps", "pinsrd", "", "", "", "", ""}},
    {0x40, ALL8(V_W_Ib), {"dpps", "dppd", "mpsadbw", "", "pclmulqdq", "", "", ""}},
    {0x60, ALL8(V_W_Ib), {"pcmpestrm", "pcmpestri", "pcmpistrm", "pcmpistri", "", "", "", ""}},
    {0xD8, ALL8(V_W_Ib), {"", "", "", "", "", "", "", "aeskeygen-assist"}},
};
MAP(disasm_map_3a_66, map_3a_66);

// ---- x87: first the memory forms (by reg field), then the register rows ----
// The rows D9 D8, DC D0/D8, DD C8, DE D0 and DF C8/D0/D8 are the processor's
// aliases of fstp, fcom, fcomp and fxch, decoded by the names they execute.
#define ST8(k, n) ALL8(k), {n, n, n, n, n, n, n, n}

// The two kinds of key can't collide. A memory ModRM byte is below 0xC0 and is reduced to its reg
// field, 0 to 7, while a register form uses the whole byte. D8 4D xx has reg field 1 and finds
// fmul with a dword operand; D8 C9 finds fmul in the row at 0xC8. Compares name only the other
// register, as st0 is implied.
static const disasm_record x87_d8[] = {
    {0x00, ALL8(MdP), {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"}},
    {0xC0, ST8(ST0STi, "fadd")},
    {0xC8, ST8(ST0STi, "fmul")},
    {0xD0, ST8(STi, "fcom")},
    {0xD8, ST8(STi, "fcomp")},
    {0xE0, ST8(ST0STi, "fsub")},
    {0xE8, ST8(ST0STi, "fsubr")},
    {0xF0, ST8(ST0STi, "fdiv")},
    {0xF8, ST8(ST0STi, "fdivr")},
};
// From 0xE0 on, each ModRM value is an instruction of its own without operands, so the rm bits
// choose a name and not a register: 0xE8 is fld1 and 0xEE is fldz. fldenv and fstenv use plain M
// because the environment block has no ordinary size word, while the control word is 16 bits.
static const disasm_record x87_d9[] = {
    {0x00, {K_MdP, K_NONE, K_MdP, K_MdP, K_M, K_MwP, K_M, K_MwP},
     {"fld", "", "fst", "fstp", "fldenv", "fldcw", "fstenv", "fstcw"}},
    {0xC0, ST8(STi, "fld")},
    {0xC8, ST8(STi, "fxch")},
    {0xD0, ALL8(NONE), {"fnop", "", "", "", "", "", "", ""}},
    {0xD8, ST8(STi, "fstp")},
    {0xE0, ALL8(NONE), {"fchs", "fabs", "", "", "ftst", "fxam", "", ""}},
    {0xE8, ALL8(NONE), {"fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz", ""}},
    {0xF0, ALL8(NONE), {"f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp"}},
    {0xF8, ALL8(NONE), {"fprem", "fyl2xp1", "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos"}},
};
// The memory row works on 32-bit integers, whereas the same reg fields under 0xD8 take 32-bit
// floats. In the row at 0xE8 only the exact byte 0xE9 is valid.
static const disasm_record x87_da[] = {
    {0x00, ALL8(MdP), {"fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr"}},
    {0xC0, ST8(ST0STi, "fcmovb")},
    {0xC8, ST8(ST0STi, "fcmove")},
    {0xD0, ST8(ST0STi, "fcmovbe")},
    {0xD8, ST8(ST0STi, "fcmovu")},
    {0xE8, ALL8(NONE), {"", "fucompp", "", "", "", "", "", ""}},
};
// The memory row mixes widths: reg fields 0 to 3 are 32-bit integers, while 5 and 7 are the 80-bit
// load and store. An 80-bit store exists only with a pop, so no plain fst appears.
static const disasm_record x87_db[] = {
    {0x00, {K_MdP, K_MdP, K_MdP, K_MdP, K_NONE, K_MtP, K_NONE, K_MtP},
     {"fild", "fisttp", "fist", "fistp", "", "fld", "", "fstp"}},
    {0xC0, ST8(ST0STi, "fcmovnb")},
    {0xC8, ST8(ST0STi, "fcmovne")},
    {0xD0, ST8(ST0STi, "fcmovnbe")},
    {0xD8, ST8(ST0STi, "fcmovnu")},
    {0xE0, ALL8(NONE), {"", "", "fclex", "finit", "", "", "", ""}},
    {0xE8, ST8(ST0STi, "fucomi")},
    {0xF0, ST8(ST0STi, "fcomi")},
};
// The destination is st(i) here, and the register rows swap the subtract and divide names against
// 0xD8: 0xE0 is fsubr and 0xE8 is fsub. The memory row keeps the usual order, with fsub at reg
// field 4. Making the two tables agree would misname these instructions.
static const disasm_record x87_dc[] = {
    {0x00, ALL8(MqP), {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"}},
    {0xC0, ST8(STiST0, "fadd")},
    {0xC8, ST8(STiST0, "fmul")},
    {0xD0, ST8(STi, "fcom")},
    {0xD8, ST8(STi, "fcomp")},
    {0xE0, ST8(STiST0, "fsubr")},
    {0xE8, ST8(STiST0, "fsub")},
    {0xF0, ST8(STiST0, "fdivr")},
    {0xF8, ST8(STiST0, "fdiv")},
};
// Memory operands of fld, fst and fstp are 64-bit floats, and fisttp stores a 64-bit integer. The
// status word is 16 bits, so fstsw has MwP, while frstor and fsave take the whole state block and
// get no size word.
static const disasm_record x87_dd[] = {
    {0x00, {K_MqP, K_MqP, K_MqP, K_MqP, K_M, K_NONE, K_M, K_MwP},
     {"fld", "fisttp", "fst", "fstp", "frstor", "", "fsave", "fstsw"}},
    {0xC0, ST8(STi, "ffree")},
    {0xC8, ST8(STi, "fxch")},
    {0xD0, ST8(STi, "fst")},
    {0xD8, ST8(STi, "fstp")},
    {0xE0, ST8(STi, "fucom")},
    {0xE8, ST8(STi, "fucomp")},
};
// The popping forms follow the swapped naming of 0xDC, so 0xE0 is fsubrp and 0xE8 is fsubp. The
// memory row takes 16-bit integers and doesn't pop except for ficomp. fcompp is the single byte
// 0xD9, since it always compares st0 with st1.
static const disasm_record x87_de[] = {
    {0x00, ALL8(MwP), {"fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr"}},
    {0xC0, ST8(STiST0, "faddp")},
    {0xC8, ST8(STiST0, "fmulp")},
    {0xD0, ST8(STi, "fcomp")},
    {0xD8, ALL8(NONE), {"", "fcompp", "", "", "", "", "", ""}},
    {0xE0, ST8(STiST0, "fsubrp")},
    {0xE8, ST8(STiST0, "fsubp")},
    {0xF0, ST8(STiST0, "fdivrp")},
    {0xF8, ST8(STiST0, "fdivp")},
};
// fild and fistp each appear twice because the width lies in the reg field: 0 and 3 are 16-bit, 5
// and 7 are 64-bit. Slots 4 and 6 hold the packed decimal load and store. At 0xE0, fstsw writes to
// the AX register instead of memory.
static const disasm_record x87_df[] = {
    {0x00, {K_MwP, K_MwP, K_MwP, K_MwP, K_MbcdP, K_MqP, K_MbcdP, K_MqP},
     {"fild", "fisttp", "fist", "fistp", "fbld", "fild", "fbstp", "fistp"}},
    {0xC0, ST8(STi, "ffreep")},
    {0xC8, ST8(STi, "fxch")},
    {0xD0, ST8(STi, "fstp")},
    {0xD8, ST8(STi, "fstp")},
    {0xE0, ALL8(AX), {"fstsw", "", "", "", "", "", "", ""}},
    {0xE8, ST8(ST0STi, "fucomip")},
    {0xF0, ST8(ST0STi, "fcomip")},
};
// Indexed by opcode minus 0xD8, so the order is fixed: 0xDD takes entry 5, x87_dd. The explicit 8
// matches the header's declaration, and an entry left out would silently become an empty map with
// a null record pointer.
const disasm_map disasm_map_x87[8] = {
#define X87(t) {t, (int)(sizeof t / sizeof t[0])}
    X87(x87_d8), X87(x87_d9), X87(x87_da), X87(x87_db),
    X87(x87_dc), X87(x87_dd), X87(x87_de), X87(x87_df),
#undef X87
};

// ---- groups -----------------------------------------------------------------
static const disasm_record groups[] = {
    {1, ALL8(NONE), {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"}},
    {2, ALL8(NONE), {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"}},
    {3, {K_Iop, K_Iop, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE, K_NONE},
     {"test", "test", "not", "neg", "mul", "imul", "div", "idiv"}},
    {4, ALL8(NONE), {"inc", "dec", "", "", "", "", "", ""}},
    {5, ALL8(NONE), {"inc", "dec", "call", "call", "jmp", "jmp", "push", ""}},
    {6, ALL8(NONE), {"sldt", "str", "lldt", "ltr", "verr", "verw", "jmpe", ""}},
    {7, ALL8(NONE), {"sgdt", "sidt", "lgdt", "lidt", "smsw", "", "lmsw", "invlpg"}},
    {8, ALL8(Ib), {"", "", "", "", "bt", "bts", "btr", "btc"}},
    {9, ALL8(NONE), {"", "cmpxchg8b", "", "", "", "", "", ""}},
    {10, ALL8(NONE), {"pop", "", "", "", "", "", "", ""}},
    {11, ALL8(NONE), {"ud2", "ud2", "ud2", "ud2", "ud2", "ud2", "ud2", "ud2"}},
    {12, ALL8(Iop), {"mov", "", "", "", "", "", "", ""}},
    {13, ALL8(Ib), {"", "", "psrlw", "", "psraw", "", "psllw", ""}},
    {14, ALL8(Ib), {"", "", "psrld", "", "psrad", "", "pslld", ""}},
    {15, ALL8(Ib), {"", "", "psrlq", "psrldq", "", "", "psllq", "pslldq"}},
    {16, ALL8(NONE), {"fxsave", "fxrstor", "ldmxcsr", "stmxcsr", "xsave", "xrstor", "mfence", "clflush"}},
    {17, ALL8(NONE),
     {"prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2", "hint_nop", "hint_nop", "hint_nop", "hint_nop"}},
    {18, ALL8(NONE),
     {"hint_nop", "hint_nop", "hint_nop", "hint_nop", "hint_nop", "hint_nop", "hint_nop", "hint_nop"}},
};
// Unlike the opcode maps, these records are one apart, so the eight-key rule would make them
// overlap; first has to match the group number exactly, and the slot is the reg field. The
// opcode's form prints the first operands and the kind here adds the rest. That lets F7 /0 be test
// with an immediate while F7 /3 is neg without one. Groups 3 and 12 use Iop because both a byte
// opcode and a wider one lead to them. In group 15, psrldq and pslldq exist only for XMM
// registers.
MAP(disasm_groups, groups);
