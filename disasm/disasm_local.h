// disasm's own declarations: operand types, operand forms, opcode records
// and the maps the decoder searches.
#pragma once
#include <cstdint>

// One operand as the decoder prints it. E* G* M* and the MMX/SSE letters
// follow the usual opcode-map notation: E r/m, G the ModRM reg field, M
// memory only, P/N an MMX register (reg/rm field), Q MMX or 64-bit memory,
// V/U an XMM register (reg/rm field), W XMM or memory; b, w, d, v the size
// (v: 16 or 32 bits by the 0x66 prefix). A trailing P prints a size word
// ("byte ptr " ...) before a memory operand.
enum : uint8_t {
  O_NONE,
  // r/m operands (ModRM rm field)
  O_Eb, O_Ew, O_Ev, O_Ed, O_EbP, O_EwP, O_EvP, O_EdP,
  O_M, O_MwP, O_MdP, O_MqP, O_MtP, O_MbcdP, O_MfP,
  O_Q, O_W, O_N, O_U, O_NU, O_WqP, O_Rd, O_STi,
  // ModRM reg field
  O_Gb, O_Gw, O_Gv, O_Gd, O_Sw, O_Cd, O_Dd, O_Td, O_C8, O_P, O_V,
  // the opcode's own bits
  O_Zb, O_Zv, O_Zd, O_SEG,
  // immediates and displacements
  O_Ib, O_Ibs, O_Iz, O_Iw, O_Iop, O_Jb, O_Jz, O_Ap, O_Ob, O_FarIw, O_Far,
  // fixed operands
  O_AL, O_AZ, O_CL, O_DX, O_ONE, O_AX, O_ST0,
  O_COUNT
};

// Operand forms: the kind byte of an opcode record. Each names up to four
// operand types, printed in order with ", " between them. STR and DSUF are
// markers: the string instructions (size letter and repeat prefix added to
// the mnemonic) and pushf/popf/iret ("d" added with 32-bit operands).
#define DISASM_FORMS(X)                                                        \
  X(NONE, O_NONE, O_NONE, O_NONE)                                              \
  X(STR, O_NONE, O_NONE, O_NONE)                                               \
  X(DSUF, O_NONE, O_NONE, O_NONE)                                              \
  X(Zv, O_Zv, O_NONE, O_NONE)                                                  \
  X(Zd, O_Zd, O_NONE, O_NONE)                                                  \
  X(ZvAZ, O_Zv, O_AZ, O_NONE)                                                  \
  X(ZvIz, O_Zv, O_Iz, O_NONE)                                                  \
  X(ZbIb, O_Zb, O_Ib, O_NONE)                                                  \
  X(EbGb, O_Eb, O_Gb, O_NONE)                                                  \
  X(EvGv, O_Ev, O_Gv, O_NONE)                                                  \
  X(GbEb, O_Gb, O_Eb, O_NONE)                                                  \
  X(GvEv, O_Gv, O_Ev, O_NONE)                                                  \
  X(GdEb, O_Gd, O_EbP, O_NONE)                                                 \
  X(GdEv, O_Gd, O_EvP, O_NONE)                                                 \
  X(EdGd, O_Ed, O_Gd, O_NONE)                                                  \
  X(ALIb, O_AL, O_Ib, O_NONE)                                                  \
  X(AZIz, O_AZ, O_Iz, O_NONE)                                                  \
  X(AZIb, O_AZ, O_Ib, O_NONE)                                                  \
  X(IbAL, O_Ib, O_AL, O_NONE)                                                  \
  X(IbAZ, O_Ib, O_AZ, O_NONE)                                                  \
  X(ALDX, O_AL, O_DX, O_NONE)                                                  \
  X(AZDX, O_AZ, O_DX, O_NONE)                                                  \
  X(DXAL, O_DX, O_AL, O_NONE)                                                  \
  X(DXAZ, O_DX, O_AZ, O_NONE)                                                  \
  X(ALOb, O_AL, O_Ob, O_NONE)                                                  \
  X(AZOb, O_AZ, O_Ob, O_NONE)                                                  \
  X(ObAL, O_Ob, O_AL, O_NONE)                                                  \
  X(ObAZ, O_Ob, O_AZ, O_NONE)                                                  \
  X(EwGw, O_Ew, O_Gw, O_NONE)                                                  \
  X(GvM, O_Gv, O_M, O_NONE)                                                    \
  X(EwSw, O_Ew, O_Sw, O_NONE)                                                  \
  X(SwEw, O_Sw, O_Ew, O_NONE)                                                  \
  X(SEG, O_SEG, O_NONE, O_NONE)                                                \
  X(Ib, O_Ib, O_NONE, O_NONE)                                                  \
  X(Ibs, O_Ibs, O_NONE, O_NONE)                                                \
  X(Iz, O_Iz, O_NONE, O_NONE)                                                  \
  X(Iw, O_Iw, O_NONE, O_NONE)                                                  \
  X(FarIw, O_FarIw, O_NONE, O_NONE)                                            \
  X(Far, O_Far, O_NONE, O_NONE)                                                \
  X(Iop, O_Iop, O_NONE, O_NONE)                                                \
  X(IwIb, O_Iw, O_Ib, O_NONE)                                                  \
  X(Jb, O_Jb, O_NONE, O_NONE)                                                  \
  X(Jz, O_Jz, O_NONE, O_NONE)                                                  \
  X(Ap, O_Ap, O_NONE, O_NONE)                                                  \
  X(GvEvIz, O_Gv, O_Ev, O_Iz)                                                  \
  X(GvEvIbs, O_Gv, O_Ev, O_Ibs)                                                \
  X(EvGvIb, O_Ev, O_Gv, O_Ib)                                                  \
  X(EvGvCL, O_Ev, O_Gv, O_CL)                                                  \
  X(GvEbP, O_Gv, O_EbP, O_NONE)                                                \
  X(GvEwP, O_Gv, O_EwP, O_NONE)                                                \
  X(EbP, O_EbP, O_NONE, O_NONE)                                                \
  X(EwP, O_EwP, O_NONE, O_NONE)                                                \
  X(EvP, O_EvP, O_NONE, O_NONE)                                                \
  X(Ev, O_Ev, O_NONE, O_NONE)                                                  \
  X(EbPIb, O_EbP, O_Ib, O_NONE)                                                \
  X(EvPIb, O_EvP, O_Ib, O_NONE)                                                \
  X(EvPIz, O_EvP, O_Iz, O_NONE)                                                \
  X(EvPIbs, O_EvP, O_Ibs, O_NONE)                                              \
  X(EbP1, O_EbP, O_ONE, O_NONE)                                                \
  X(EvP1, O_EvP, O_ONE, O_NONE)                                                \
  X(EbPCL, O_EbP, O_CL, O_NONE)                                                \
  X(EvPCL, O_EvP, O_CL, O_NONE)                                                \
  X(M, O_M, O_NONE, O_NONE)                                                    \
  X(MwP, O_MwP, O_NONE, O_NONE)                                                \
  X(MdP, O_MdP, O_NONE, O_NONE)                                                \
  X(MqP, O_MqP, O_NONE, O_NONE)                                                \
  X(MtP, O_MtP, O_NONE, O_NONE)                                                \
  X(MbcdP, O_MbcdP, O_NONE, O_NONE)                                            \
  X(STi, O_STi, O_NONE, O_NONE)                                                \
  X(ST0STi, O_ST0, O_STi, O_NONE)                                              \
  X(STiST0, O_STi, O_ST0, O_NONE)                                              \
  X(AX, O_AX, O_NONE, O_NONE)                                                  \
  X(RdCd, O_Rd, O_Cd, O_NONE)                                                  \
  X(CdRd, O_Cd, O_Rd, O_NONE)                                                  \
  X(RdDd, O_Rd, O_Dd, O_NONE)                                                  \
  X(DdRd, O_Dd, O_Rd, O_NONE)                                                  \
  X(RdTd, O_Rd, O_Td, O_NONE)                                                  \
  X(TdRd, O_Td, O_Rd, O_NONE)                                                  \
  X(RdC8, O_Rd, O_C8, O_NONE)                                                  \
  X(C8Rd, O_C8, O_Rd, O_NONE)                                                  \
  X(P_Q, O_P, O_Q, O_NONE)                                                     \
  X(Q_P, O_Q, O_P, O_NONE)                                                     \
  X(P_Ed, O_P, O_Ed, O_NONE)                                                   \
  X(Ed_P, O_Ed, O_P, O_NONE)                                                   \
  X(P_W, O_P, O_W, O_NONE)                                                     \
  X(P_N, O_P, O_N, O_NONE)                                                     \
  X(P_U, O_P, O_U, O_NONE)                                                     \
  X(M_P, O_M, O_P, O_NONE)                                                     \
  X(P_Q_Ib, O_P, O_Q, O_Ib)                                                    \
  X(P_Ed_Ib, O_P, O_Ed, O_Ib)                                                  \
  X(Gd_N_Ib, O_Gd, O_N, O_Ib)                                                  \
  X(Gd_N, O_Gd, O_N, O_NONE)                                                   \
  X(V_W, O_V, O_W, O_NONE)                                                     \
  X(W_V, O_W, O_V, O_NONE)                                                     \
  X(V_Q, O_V, O_Q, O_NONE)                                                     \
  X(V_M, O_V, O_M, O_NONE)                                                     \
  X(M_V, O_M, O_V, O_NONE)                                                     \
  X(MqP_V, O_MqP, O_V, O_NONE)                                                 \
  X(WqP_V, O_WqP, O_V, O_NONE)                                                 \
  X(V_Ed, O_V, O_Ed, O_NONE)                                                   \
  X(Ed_V, O_Ed, O_V, O_NONE)                                                   \
  X(V_N, O_V, O_N, O_NONE)                                                     \
  X(V_U, O_V, O_U, O_NONE)                                                     \
  X(Gd_U, O_Gd, O_U, O_NONE)                                                   \
  X(Gd_W, O_Gd, O_W, O_NONE)                                                   \
  X(V_W_Ib, O_V, O_W, O_Ib)                                                    \
  X(V_Ed_Ib, O_V, O_Ed, O_Ib)                                                  \
  X(Ed_V_Ib, O_Ed, O_V, O_Ib)                                                  \
  X(Gd_U_Ib, O_Gd, O_U, O_Ib)                                                  \
  X(U_Ib_Ib, O_U, O_Ib, O_Ib)                                                  \
  X(V_U_Ib_Ib, O_V, O_U, O_Ib, O_Ib)                                           \
  X(NU, O_NU, O_NONE, O_NONE)

enum : uint8_t {
#define DISASM_FORM_ENUM(name, ...) K_##name,
  DISASM_FORMS(DISASM_FORM_ENUM)
#undef DISASM_FORM_ENUM
  K_COUNT
};
enum { DISASM_FORM_OPERANDS = 4 };
extern const uint8_t disasm_forms[K_COUNT][DISASM_FORM_OPERANDS];

// One opcode record: up to eight consecutive keys from first on, each with
// its operand form and mnemonic ("" unassigned; "gr1" .. "gr18" send the
// decoder to that group, chosen by the reg field of the following ModRM).
struct disasm_record {
  uint8_t first;
  uint8_t kind[8];
  const char *name[8];
};
struct disasm_map {
  const disasm_record *records;
  int count;
};

extern const disasm_map disasm_map_one;      // one-byte opcodes
extern const disasm_map disasm_map_0f;       // 0x0F xx without mandatory prefix
extern const disasm_map disasm_map_0f_f3;
extern const disasm_map disasm_map_0f_66;
extern const disasm_map disasm_map_0f_f2;
extern const disasm_map disasm_map_0f_f0;
extern const disasm_map disasm_map_38;       // 0x0F 0x38 xx
extern const disasm_map disasm_map_38_66;
extern const disasm_map disasm_map_38_f2;
extern const disasm_map disasm_map_3a;       // 0x0F 0x3A xx
extern const disasm_map disasm_map_3a_66;
extern const disasm_map disasm_map_x87[8];   // 0xD8 .. 0xDF, keyed by the ModRM byte
// Groups 1 .. 18 (record first = group number): the entry for each reg
// field and the form of a second operand list printed after the first.
extern const disasm_map disasm_groups;
