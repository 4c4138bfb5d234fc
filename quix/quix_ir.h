// Intermediate code of the QUIX compiler: op records over tagged reference
// words, and the module arrays that the front end fills and the back end reads.
// The compiler is not re-entrant: all of this is module state.
#pragma once
#include <cstdint>
#include "quix/quix.h"

// The op table: one row per op code, in code order. Columns: the enum name
// (QUIX_OP_<name>), the code, the listing name (also used in messages), the
// number of sources (-1: as many as the call has arguments), whether the op
// writes its destination, the listing line ("%d", "%a", "%b" and "%c" are
// the destination and operands 1 to 3, "%%" a percent sign) and the code
// generator's entry (quix_gen.cpp). Adding an op means adding its row and its
// generator; the optimiser folds only the ops it knows.
#define QUIX_OP_TABLE(X)                                                  \
  X(NUL, 0, "NUL", 0, 0, "%d:", quix_gen_nul)                             \
  X(GOTO, 1, "GOTO", 1, 0, "GOTO %a", quix_gen_goto)                      \
  X(RETURN, 2, "RETURN", 1, 0, "RETURN %a", quix_gen_return)              \
  X(RND, 3, "RND", 0, 1, "%d = RND()", quix_gen_rnd)                      \
  X(NRND, 4, "NRND", 0, 1, "%d = NRND()", quix_gen_nrnd)                  \
  /* nothing produces NOP: the parser's state for "no pending function" */ \
  X(NOP, 5, "NOP", 0, 0, "%d = ", quix_gen_nop)                           \
  X(MOV, 6, "MOV", 1, 1, "%d = %a", quix_gen_mov)                         \
  X(NEGMOV, 7, "NEGMOV", 1, 1, "%d = -%a", quix_gen_negmov)               \
  X(NEQU0, 8, "NEQU0", 1, 1, "%d = %a != 0", quix_gen_nequ0)              \
  X(IF0, 9, "IF0", 2, 0, "IF !(%b) GOTO %a", quix_gen_if0)                \
  X(IF1, 10, "IF1", 2, 0, "IF (%b) GOTO %a", quix_gen_if1)                \
  X(FABS, 11, "FABS", 1, 1, "%d = FABS(%a)", quix_gen_fabs)               \
  X(SGN, 12, "SGN", 1, 1, "%d = SGN(%a)", quix_gen_sgn)                   \
  X(UNIT, 13, "UNIT", 1, 1, "%d = UNIT(%a)", quix_gen_unit)               \
  X(FLOOR, 14, "FLOOR", 1, 1, "%d = FLOOR(%a)", quix_gen_floor)           \
  X(CEIL, 15, "CEIL", 1, 1, "%d = CEIL(%a)", quix_gen_ceil)               \
  /* made for INT */                                                      \
  X(ROUND0, 16, "ROUND0", 1, 1, "%d = ROUND0(%a)", quix_gen_round0)       \
  /* made for the leading indexes of a multi-index element */             \
  X(ROUND0_IDX, 17, "ROUND0", 1, 1, "%d = ROUND0(%a)", quix_gen_round0)   \
  X(SIN, 18, "SIN", 1, 1, "%d = SIN(%a)", quix_gen_sin)                   \
  X(COS, 19, "COS", 1, 1, "%d = COS(%a)", quix_gen_cos)                   \
  X(TAN, 20, "TAN", 1, 1, "%d = TAN(%a)", quix_gen_tan)                   \
  X(ASIN, 21, "ASIN", 1, 1, "%d = ASIN(%a)", quix_gen_asin)               \
  X(ACOS, 22, "ACOS", 1, 1, "%d = ACOS(%a)", quix_gen_acos)               \
  X(ATAN, 23, "ATAN", 1, 1, "%d = ATAN(%a)", quix_gen_atan)               \
  X(SQRT, 24, "SQRT", 1, 1, "%d = SQRT(%a)", quix_gen_sqrt)               \
  X(EXP, 25, "EXP", 1, 1, "%d = EXP(%a)", quix_gen_exp)                   \
  X(FACT, 26, "FACT", 1, 1, "%d = FACT(%a)", quix_gen_fact)               \
  X(LOG, 27, "LOG", 1, 1, "%d = LOG(%a)", quix_gen_log)                   \
  X(MUL, 28, "*", 2, 1, "%d = %a * %b", quix_gen_commutative)            \
  X(DIV, 29, "/", 2, 1, "%d = %a / %b", quix_gen_ordered)                \
  X(MOD, 30, "%%", 2, 1, "%d = %a %% %b", quix_gen_mod)                   \
  X(ADD, 31, "+", 2, 1, "%d = %a + %b", quix_gen_commutative)            \
  X(SUB, 32, "-", 2, 1, "%d = %a - %b", quix_gen_ordered)                \
  X(LT, 33, "<", 2, 1, "%d = %a < %b", quix_gen_lt)                       \
  X(LE, 34, "<=", 2, 1, "%d = %a <= %b", quix_gen_le)                     \
  X(GT, 35, ">", 2, 1, "%d = %a > %b", quix_gen_gt)                       \
  X(GE, 36, ">=", 2, 1, "%d = %a >= %b", quix_gen_ge)                     \
  X(EQ, 37, "==", 2, 1, "%d = %a == %b", quix_gen_eq)                     \
  X(NE, 38, "!=", 2, 1, "%d = %a != %b", quix_gen_ne)                     \
  X(AND, 39, "&&", 2, 1, "%d = %a && %b", quix_gen_logic)                 \
  X(OR, 40, "||", 2, 1, "%d = %a || %b", quix_gen_logic)                  \
  X(POW, 41, "POW", 2, 1, "%d = POW(%a,%b)", quix_gen_pow)                \
  X(MIN, 42, "MIN", 2, 1, "%d = MIN(%a,%b)", quix_gen_min)                \
  X(MAX, 43, "MAX", 2, 1, "%d = MAX(%a,%b)", quix_gen_max)                \
  /* a + b, never folded or rewritten by the optimiser */                 \
  X(FADD, 44, "FADD", 2, 1, "%d = FADD(%a,%b)", quix_gen_commutative)    \
  X(FMOD, 45, "FMOD", 2, 1, "%d = FMOD(%a,%b)", quix_gen_fmod)            \
  X(ATAN2, 46, "ATAN2", 2, 1, "%d = ATAN2(%a,%b)", quix_gen_atan2)        \
  X(LOGB, 47, "LOGB", 2, 1, "%d = LOGB(%a,%b)", quix_gen_logb)            \
  /* dst = src1[src2]; the parser makes dst the index temporary */        \
  X(PEEK, 48, "PEEK", 2, 1, "%d = PEEK(%a,%b)", quix_gen_element)         \
  /* no op has code 49: the generator refuses it as an unknown op */      \
  X(UNUSED_49, 49, "", 0, 0, "%d = ", quix_gen_unknown)                   \
  X(POKE, 50, "POKE", 3, 0, "%d = POKE(%a,%b,%c)", quix_gen_element)      \
  X(POKETIMES, 51, "POKETIMES", 3, 0, "%d = POKETIMES(%a,%b,%c)", quix_gen_element) \
  X(POKESLASH, 52, "POKESLASH", 3, 0, "%d = POKESLASH(%a,%b,%c)", quix_gen_element) \
  X(POKEPERC, 53, "POKEPERC", 3, 0, "%d = POKEPERC(%a,%b,%c)", quix_gen_element)    \
  X(POKEPLUS, 54, "POKEPLUS", 3, 0, "%d = POKEPLUS(%a,%b,%c)", quix_gen_element)    \
  X(POKEMINUS, 55, "POKEMINUS", 3, 0, "%d = POKEMINUS(%a,%b,%c)", quix_gen_element) \
  /* the listing and messages name a call by its callee */                \
  X(CALL, 56, "", -1, 1, "", quix_gen_call)

enum {
#define QUIX_OP_ENUM(name, code, listing, nsrc, writes, line, gen) QUIX_OP_##name = code,
  QUIX_OP_TABLE(QUIX_OP_ENUM)
#undef QUIX_OP_ENUM
  QUIX_OP_COUNT
};

// What the rest of the compiler reads of the op table.
struct quix_op_info {
  const char *listing;  // listing name
  int8_t nsrc;          // sources, -1 for CALL
  int8_t writes_dst;    // 1 when the op writes its destination
  const char *line;     // listing line
};
extern const quix_op_info quix_op_infos[QUIX_OP_COUNT];
// The op codes that write their destination, one bit each (asked for
// nearly every op the passes and the code generator look at).
inline constexpr uint64_t quix_op_writes_mask = 0
#define QUIX_OP_WRITES_BIT(name, code, listing, nsrc, writes, line, gen) | ((uint64_t)(writes) << (code))
    QUIX_OP_TABLE(QUIX_OP_WRITES_BIT)
#undef QUIX_OP_WRITES_BIT
    ;
static_assert(QUIX_OP_COUNT <= 64, "one bit per op code");
// Does an op of this code write its destination? Unknown codes do not.
inline int quix_op_writes_dst(int32_t code) {
  return (uint32_t)code < (uint32_t)QUIX_OP_COUNT && ((quix_op_writes_mask >> code) & 1);
}

// Reference-word kinds (bits 28..31); the low 28 bits are an offset or number.
enum {
  QUIX_K_TEMP = 0x1,     // 8 x temporary number
  QUIX_K_DATA = 0x2,     // byte offset in the data part (constants at 8 x index)
  QUIX_K_STACK = 0x4,    // byte offset from ESP: by-value parameter or stack temporary
  QUIX_K_LABEL = 0x8,    // label number
  QUIX_K_REG = 0x9,      // 8 x x87 register number
  QUIX_K_REFPARAM = 0xA, // stack slot holding the address of a double or array
  QUIX_K_FUNC = 0xB,     // index in quix_func_table
  QUIX_K_STRING = 0xC,   // byte offset in quix_strings
  QUIX_K_STATIC = 0xD,   // byte offset in the static area
  QUIX_K_GSTATIC = 0xE,  // byte offset in the global static block
};
#define QUIX_REF(kind, low) ((int32_t)(((uint32_t)(kind) << 28) + (uint32_t)(low)))
#define QUIX_KIND(ref) ((int)((uint32_t)(ref) >> 28))
#define QUIX_LOW(ref) ((int32_t)((uint32_t)(ref) & 0x0FFFFFFFu))
// Kind 2 with an odd offset, which no constant can have: no operand.
#define QUIX_NO_OPERAND ((int32_t)0x20000001)
#define QUIX_CHAIN_END 0x7FFFFFFF

struct quix_operand {
  int32_t ref;   // reference word
  int32_t elem;  // element index for a constant-index array element, else 0
  int32_t sym;   // index in quix_symbols of the named variable or array
};

struct quix_op {
  int32_t code;  // op code 0..56
  int32_t aux;   // CALL: callee's symbol index
  int32_t nsrc;  // number of source operands
  quix_operand dst;   // operand 0
  quix_operand src1;  // operand 1
  quix_operand src2;  // operand 2
  int32_t more;  // operand k >= 3 is quix_more_operands[more + k - 3]
  uint32_t stamp;  // the optimiser's change count when it last changed the op
};

struct quix_symbol {
  int32_t ref;    // storage (kinds 1, 4, 0xA, 0xB, 0xD, 0xE)
  int32_t count;  // elements of an array, 0 for a scalar
  int32_t shape;  // >= 1: function with this many parameters; < 0: ~shape indexes
  int32_t types;  // -1 or quix_names offset of type letters / dimension list
  int32_t name;   // quix_names offset of the NUL-terminated name
  int32_t next;   // next symbol in the same hash bucket, -1 at the end
};

// One top-level item of the split: a function or global text.
struct quix_split_record {
  int32_t name_start;  // function: name (or "(") offset; global: -1
  int32_t open;        // function: "(" offset; global: 0
  int32_t header_end;  // function: after ")"; global: first character
  int32_t end;         // after "}" or end of text; global: after its text
};

struct quix_static_init {
  int32_t offset;  // byte offset in the static area
  double value;    // initial value (never 0)
};

// Link records of the code generator (one program at a time).
struct quix_fixup {
  int32_t *field;  // a 32-bit absolute field in a code part
  int32_t target;  // reference word: kind 0xB = func-table index, else a static offset
};
struct quix_jump_site {
  int32_t *field;  // rel32 field of a jump
  int32_t saved;   // saved rel32 value
};

// ---- module arrays (first capacities and growth rule: grow by a quarter) ----
extern quix_op *quix_ops;
extern int32_t quix_op_count;
extern double *quix_consts;
extern int32_t quix_const_count;
extern int32_t *quix_chain_op;
extern int32_t *quix_chain_next;
extern int32_t quix_op_capacity;      // shared by ops, consts and both chain arrays

extern char *quix_strings;
extern int32_t quix_string_length, quix_string_capacity;
extern quix_symbol *quix_symbols;
extern int32_t quix_symbol_count, quix_symbol_capacity;
extern char *quix_names;
extern int32_t quix_names_length, quix_names_capacity;
extern int32_t quix_hash[256];
extern quix_operand *quix_more_operands;
extern int32_t quix_more_count, quix_more_capacity;

extern int32_t *quix_label_of_name;   // named label -> number (top bit: only referenced)
extern int32_t *quix_label_pos;       // label number -> code offset (back end)
extern int32_t *quix_jump_refs;       // rel32 fields waiting for labels (back end)
extern int32_t *quix_label_op;        // label number -> index of its NUL op
extern int32_t quix_label_capacity;
extern int32_t quix_label_count;      // next label number (label 0 = entry)
extern char *quix_label_names;        // NUL-separated, searched linearly
extern int32_t quix_label_names_length, quix_label_names_capacity;
extern int32_t quix_named_label_count;

extern quix_fixup *quix_fixups;
extern int32_t quix_fixup_count, quix_fixup_capacity;
extern quix_jump_site *quix_jump_sites;
extern int32_t quix_jump_site_count, quix_jump_site_capacity;

extern quix_static_init *quix_static_inits;
extern int32_t quix_static_init_count, quix_static_init_capacity;
extern int32_t quix_static_size;      // bytes of STATIC storage (global or function)

extern char *quix_enum_names;         // NUL-separated, in declaration order
extern int32_t quix_enum_names_length, quix_enum_names_capacity;
extern double *quix_enum_values;
extern int32_t quix_enum_count, quix_enum_capacity;

extern quix_split_record *quix_split_list;
extern int32_t quix_split_count, quix_split_capacity;

// Temporaries allocated in the current function.
extern int32_t quix_temp_count;

// The error state of a compile. The first failure sets it, with its message
// in compile_error_text (and, for a bad character literal, the range in
// compile_error_range); every stage checks quix_failed() where it must stop
// and returns through every level. quix_error_reset starts a compile.
struct quix_error_state {
  int failed;  // 1 after the first failure of this compile
};
extern quix_error_state quix_err;
inline int quix_failed() { return quix_err.failed; }
void quix_error_reset();  // no failure, range (-1, -1); the text stays
// Binary operator levels by op code (0xFF = never reduced).
extern uint8_t quix_precedence[64];

// The function table of the compile: host entries, then the user functions.
extern host_table_entry *quix_func_table;
extern int32_t quix_func_count;       // entries that have symbols
extern host_table_entry *quix_host_table;
extern int32_t quix_host_count;

// Per-function state shared with the back end and the listing.
extern int32_t quix_stack_temps;      // temporaries in stack slots
extern int32_t quix_param_first;      // the first parameter symbol
// The function table's symbols when copied (the back end passes over them),
// else count 0: read after the parameters, up to quix_body_symbols.
extern int32_t quix_table_first, quix_table_count;
extern int32_t quix_param_end;        // symbols after the parameters (-1 while reading them)
extern int32_t quix_body_symbols;     // symbols after the function-table symbols
extern int32_t quix_code_length;      // bytes emitted so far (back end; after a link, L)

// ---- helpers ----
// The first failure of a compile: writes one "ERROR: ..." line (bounded to
// 255 characters; fmt is always a constant of the compiler, script text only
// ever goes in as %s arguments) and sets the error state. Later calls of the
// same compile change nothing: the message names the first error met.
void quix_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with the range of script text the error is about.
void quix_error_range(int32_t start, int32_t end, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Replaces the message of a failure already set with a more specific one
// (a host entry whose dimension reader failed is named by its entry).
void quix_error_replace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Takes back a failure that its caller has recovered from (an optional
// cache that could not grow): the compile goes on as if it had not happened.
void quix_error_clear();
// Grows the op, constant and chain arrays so that index n fits: 0, or -1
// after "ERROR: malloc failed". Asked before nearly every op, constant and
// temporary, so the test that they fit is inline.
int quix_grow_op_arrays_to(int32_t n);
// The arrays exist whenever their capacity is above 0 (it is set once all
// four have grown and goes back to 0 when they are freed): one unsigned
// comparison (a negative n goes the long way, which answers as before).
inline int quix_grow_op_arrays(int32_t n) {
  return (uint32_t)n < (uint32_t)quix_op_capacity ? 0 : quix_grow_op_arrays_to(n);
}
// The same for the four label arrays (index n fits when it returns 0).
int quix_grow_label_arrays_to(int32_t n);
inline int quix_grow_label_arrays(int32_t n) {
  return (uint32_t)n < (uint32_t)quix_label_capacity ? 0 : quix_grow_label_arrays_to(n);
}
// Grows *array of element size `size` so that index n fits (first capacity
// `first` when *cap is 0). 0, or -1 after "ERROR: malloc failed".
// The test that index n fits is inline; quix_grow_array_to grows.
int quix_grow_array_to(void **array, int32_t *cap, int32_t n, int32_t size, int32_t first);
inline int quix_grow_array(void **array, int32_t *cap, int32_t n, int32_t size, int32_t first) {
  if (n < 0 || (*cap > n && *array)) return 0;
  return quix_grow_array_to(array, cap, n, size, first);
}
int quix_ir_create_arrays();            // first capacities; -1 on failure
void quix_ir_free_arrays();             // frees all and sets capacities to 0
uint8_t quix_hash_name(const char *name);
// A-Z a-z 0-9 _ (asked for nearly every character the front end reads, so
// answered by a table)
struct quix_ident_table {
  uint8_t is[256];
};
constexpr quix_ident_table quix_make_ident_table() {
  quix_ident_table t{};
  for (int c = 0; c < 256; c++)
    t.is[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  return t;
}
inline constexpr quix_ident_table quix_ident_chars = quix_make_ident_table();
inline int quix_is_ident(int c) { return (unsigned)c < 256 && quix_ident_chars.is[c]; }
// Appends a constant, returns its ref or -1.
inline int32_t quix_new_const(double v) {
  if (quix_grow_op_arrays(quix_const_count + 1) < 0) return -1;
  quix_consts[quix_const_count] = v;
  return QUIX_REF(QUIX_K_DATA, 8 * quix_const_count++);
}
// Appends a cleared op, returns its index or -1.
inline int32_t quix_new_op() {
  if (quix_grow_op_arrays(quix_op_count + 1) < 0) return -1;
  quix_ops[quix_op_count] = quix_op{};
  return quix_op_count++;
}
// Operand k (0 = dst) of op i.
inline quix_operand *quix_op_operand(int32_t i, int k) {
  quix_op *op = &quix_ops[i];
  if (k == 0) return &op->dst;
  if (k == 1) return &op->src1;
  if (k == 2) return &op->src2;
  return &quix_more_operands[op->more + k - 3];
}

// ---- listing ----
void quix_op_name(const quix_op *op, char *text);            // at least 64 bytes
void quix_format_operand(const quix_operand *operand, char *text);  // 64 bytes
// Appends the op lines of the current op list to a buffer of `size` bytes
// (bounded, always NUL-terminated). Returns the length written.
int quix_list_op_lines(char *buffer, int size);
