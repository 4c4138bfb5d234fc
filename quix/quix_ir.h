// Intermediate code of the QUIX compiler: op records over tagged reference
// words, and the module arrays that the front end fills and the back end reads.
// The compiler is not re-entrant: all of this is module state.
#pragma once
#include <cstdint>
#include "quix/quix.h"

// Op codes. The listing names are those of quix_op_name.
enum {
  QUIX_OP_NUL = 0, QUIX_OP_GOTO = 1, QUIX_OP_RETURN = 2, QUIX_OP_RND = 3,
  QUIX_OP_NRND = 4, QUIX_OP_NOP = 5, QUIX_OP_MOV = 6, QUIX_OP_NEGMOV = 7,
  QUIX_OP_NEQU0 = 8, QUIX_OP_IF0 = 9, QUIX_OP_IF1 = 10, QUIX_OP_FABS = 11,
  QUIX_OP_SGN = 12, QUIX_OP_UNIT = 13, QUIX_OP_FLOOR = 14, QUIX_OP_CEIL = 15,
  QUIX_OP_ROUND0 = 16,      // made for INT
  QUIX_OP_ROUND0_IDX = 17,  // made for leading indexes of a multi-index element
  QUIX_OP_SIN = 18, QUIX_OP_COS = 19, QUIX_OP_TAN = 20, QUIX_OP_ASIN = 21,
  QUIX_OP_ACOS = 22, QUIX_OP_ATAN = 23, QUIX_OP_SQRT = 24, QUIX_OP_EXP = 25,
  QUIX_OP_FACT = 26, QUIX_OP_LOG = 27,
  QUIX_OP_MUL = 28, QUIX_OP_DIV = 29, QUIX_OP_MOD = 30, QUIX_OP_ADD = 31,
  QUIX_OP_SUB = 32, QUIX_OP_LT = 33, QUIX_OP_LE = 34, QUIX_OP_GT = 35,
  QUIX_OP_GE = 36, QUIX_OP_EQ = 37, QUIX_OP_NE = 38, QUIX_OP_AND = 39,
  QUIX_OP_OR = 40, QUIX_OP_POW = 41, QUIX_OP_MIN = 42, QUIX_OP_MAX = 43,
  QUIX_OP_FADD = 44, QUIX_OP_FMOD = 45, QUIX_OP_ATAN2 = 46, QUIX_OP_LOGB = 47,
  QUIX_OP_PEEK = 48,
  // 49: no op has this code
  QUIX_OP_POKE = 50, QUIX_OP_POKETIMES = 51, QUIX_OP_POKESLASH = 52,
  QUIX_OP_POKEPERC = 53, QUIX_OP_POKEPLUS = 54, QUIX_OP_POKEMINUS = 55,
  QUIX_OP_CALL = 56,
};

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

// Temporaries allocated in the current function; -1 after any error.
extern int32_t quix_temp_count;
// Binary operator levels by op code (0xFF = never reduced).
extern uint8_t quix_precedence[64];

// The function table of the compile: host entries, then the user functions.
extern host_table_entry *quix_func_table;
extern int32_t quix_func_count;       // entries that have symbols
extern host_table_entry *quix_host_table;
extern int32_t quix_host_count;

// Per-function state shared with the back end and the listing.
extern int32_t quix_stack_temps;      // temporaries in stack slots
extern int32_t quix_param_end;        // symbols after the parameters (-1 while reading them)
extern int32_t quix_body_symbols;     // symbols after the function-table symbols
extern int32_t quix_code_length;      // bytes emitted so far (back end; after a link, L)

// ---- helpers ----
// Writes one "ERROR: ..." line (bounded to 255 characters; fmt is always a
// constant of the compiler, script text only ever goes in as %s arguments)
// and sets quix_temp_count to -1.
void quix_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int quix_grow_op_arrays(int32_t n);     // 0, or -1 after "ERROR: malloc failed"
int quix_grow_label_arrays(int32_t n);
// Grows *array of element size `size` so that index n fits (first capacity
// `first` when *cap is 0). 0, or -1 after "ERROR: malloc failed".
int quix_grow_array(void **array, int32_t *cap, int32_t n, int32_t size, int32_t first);
int quix_ir_create_arrays();            // first capacities; -1 on failure
void quix_ir_free_arrays();             // frees all and sets capacities to 0
uint8_t quix_hash_name(const char *name);
int quix_is_ident(int c);               // A-Z a-z 0-9 _
int32_t quix_new_const(double v);       // appends a constant, returns its ref or -1
int32_t quix_new_op();                  // appends a cleared op, returns its index or -1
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
