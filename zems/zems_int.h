// Zemscript compiler internals shared by its modules: qslib (tables, errors,
// preprocessor, macros, declarations, statements, compile entry), qexpr
// (expression trees, folding, intermediate code, listing) and qasm/qasm_sse2
// (code generator, run-time routines, loop breaker).
//
// Everything a compile builds lives in one zems_state on its private heap.
// Records refer to each other by index, never by pointer, so every table may
// move when it grows. Script errors leave a compile through one resume point
// (zems_raise_error never returns).
#pragma once
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zems/zems.h"

// ---- token stream ----------------------------------------------------------
enum {
  ZT_END = 0,        // end of a #define body or enum block; the stream ends with four
  ZT_LINE = 1,       // one per line break of the script: errors are reported by these
  ZT_INCLUDED_LINE = 2,  // a line break of an #include'd file: the same white space, no script line
  ZT_OTHER = 3,      // source bytes that would collide with the codes here
  ZT_STRPREFIX = 4,  // the '$' of a string declaration
  ZT_DEFINE = 5,     // + u32 symbol id, then the parameters and body up to ZT_END
  ZT_ENUM = 6,       // an enum block up to ZT_END
  ZT_OPT = 15,       // + one byte: the option value
  ZT_CONST = '#',    // + u32 constant id
  ZT_STRING = '$',   // + u32 string id
  ZT_NAME = '@',     // + u32 symbol id
  ZT_KEYWORD = 0x80, // + keyword number
};

// Keywords and built-ins: their symbol ids are fixed by zems_reset_symbols.
enum {
  ZK_IF, ZK_ELSE, ZK_FOR, ZK_WHILE, ZK_DO, ZK_GOTO, ZK_BREAK, ZK_CONTINUE, ZK_RETURN,
  ZK_STATIC, ZK_AUTO, ZK_STRUCT, ZK_ENUM, ZK_DOUBLE,
  ZS_PI = 14,
  ZS_SIN, ZS_COS, ZS_TAN, ZS_ASIN, ZS_ACOS, ZS_ATAN, ZS_ATAN2, ZS_SQRT, ZS_LOG, ZS_LOG2,
  ZS_EXP, ZS_POW, ZS_FMOD, ZS_FMODI, ZS_ABS, ZS_SGN, ZS_UNIT, ZS_RND, ZS_INT, ZS_CEIL,
  ZS_FLOOR, ZS_NEAR, ZS_NRND, ZS_SRAND, ZS_NOISE, ZS_FACT, ZS_MIN, ZS_MAX, ZS_RGB, ZS_FADD,
  ZS_FSUB, ZS_FMUL, ZS_FDIV, ZS_FABS, ZS_NOISE3D, ZS_SIZEOF,
  ZS_FIXED_COUNT  // 51
};
enum { ZK_COUNT = 14 };

// Option values of #opt.
enum {
  ZO_BASE_ESP = 0, ZO_BASE_EBP = 1, ZO_PRECOMP_ON = 2, ZO_PRECOMP_OFF = 3, ZO_INT3 = 4,
  ZO_FASTNOISE_ON = 5, ZO_FASTNOISE_OFF = 6, ZO_UNDEFBUG_ON = 7, ZO_UNDEFBUG_OFF = 8,
  ZO_CHECKRND = 9, ZO_POP_FPU = 125, ZO_PUSH = 126, ZO_POP = 127,
};

// Option bits of the flags word.
enum {
  ZF_PRECOMP_OFF = 1,
  ZF_FASTNOISE = 2,
  ZF_UNDEFBUG = 4,
  ZF_PUSH_FLOAT = 0x10000000,
};

// ---- errors ----------------------------------------------------------------
enum {
  ZE_UNKNOWN = 0, ZE_SELF_REF = 2, ZE_CONST_EVAL = 3, ZE_DIM_CONST = 4, ZE_PARSE = 5,
  ZE_DEF_NAME = 6, ZE_ENUM_CONST = 7, ZE_ALREADY = 8, ZE_DIM_BOUNDS = 9, ZE_INCLUDES = 10,
  ZE_OPEN = 11, ZE_UNEXPECTED_CHAR = 12, ZE_ENUM_IN_ENUM = 13, ZE_TOO_MANY = 14,
  ZE_DOUBLE_PREFIX = 15, ZE_POINTER = 16, ZE_EXPECTED = 17, ZE_DIMS = 18, ZE_PARAM_INIT = 19,
  ZE_EOF = 20, ZE_INIT_CONST = 21, ZE_INIT_SIZE = 22, ZE_NO_BODY = 23, ZE_NO_END = 24,
  ZE_NO_WHILE = 25, ZE_ILLEGAL = 26, ZE_GOTO = 27, ZE_NOT_ARRAY = 28, ZE_NOT_FUNCTION = 29,
  ZE_ARRAY_DIMS = 30, ZE_PARAM_COUNT = 31, ZE_OVERLOAD = 32, ZE_NO_VALUE = 33,
  ZE_PREFIXED = 34, ZE_FIXED_DEST = 35, ZE_PREPROC = 36, ZE_UNEXPECTED_NAME = 37,
  ZE_UNEXPECTED_NUMBER = 38, ZE_OPT_OVERFLOW = 39, ZE_OPT_UNDERFLOW = 40, ZE_OPT_PLACE = 41,
  ZE_DEFINE_PLACE = 42, ZE_UNDEFINED = 43, ZE_NEWLINE = 44, ZE_MACRO_OVERFLOW = 45,
  ZE_ENUM_PLACE = 46, ZE_MACRO_PARAMS = 47, ZE_MACRO_FEW = 48, ZE_MACRO_MANY = 49,
  ZE_LOCAL_STRING = 50, ZE_AUTO_GLOBAL = 52, ZE_AUTO_SIZE = 53, ZE_STRUCT_ABUSE = 54,
  ZE_NOT_STRUCT = 55, ZE_EMPTY_STRUCT = 56, ZE_NOT_MEMBER = 57, ZE_STRUCT_NAME = 58,
  ZE_UNDEFINED_TYPE = 59, ZE_TYPE_MISMATCH = 60, ZE_UNDEFINED_LABEL = 61,
  ZE_STRUCT_INDEX = 62, ZE_SIZEOF = 63, ZE_STRING_TYPE = 65,
  ZE_OUT_OF_MEMORY = 66,  // a table could not grow
  ZE_TOO_COMPLEX = 67,    // more than eight values alive in one expression
  ZE_TOO_DEEP = 68,       // brackets, calls and indexes nested past ZEMS_NEST_MAX
  ZE_STACK_FULL = 69,     // an expression too long for the compiling thread's stack
  ZE_MESSAGE_COUNT = 70
};

// ---- definitions -----------------------------------------------------------
enum {
  ZD_MACRO = 1,      // #define macro or enum constant
  ZD_FUNC = 2,       // built-in, host or script function
  ZD_ARRAY = 3,      // array or string variable
  ZD_VAR = 4,        // double variable
  ZD_AUTO = 5,       // implicit or auto scalar of a block
  ZD_AUTO_CLOSED = 6,// the same after its block ended
  ZD_LABEL = 7,      // goto label
  ZD_STRUCT = 8,     // structure type
  ZD_MEMBER = 9,     // structure member (not on any name chain)
};
// Macro states (pcount below 0).
enum { ZM_UNEXAMINED = -3, ZM_TOKENS = -2, ZM_CONSTANT = -1 };

// Brackets, call arguments and indexes nested deeper than this end the
// compile with ZE_TOO_DEEP: every pass over an expression recurses into
// its nesting, and the limit keeps that well inside the smallest stack a
// compiling thread has (1 MB), far beyond what a script writes by hand.
enum { ZEMS_NEST_MAX = 1000 };

// Function flags.
enum {
  ZFN_RESULT = 1, ZFN_PURE = 2, ZFN_VARARGS = 4, ZFN_SCRIPT = 8, ZFN_X87 = 0x10,
  ZFN_ENTRY = 0x40, ZFN_BUILTIN = 0x80,
};
// Storage classes of variables.
enum {
  ZC_AUTO = 0, ZC_STATIC = 1, ZC_PARAM = 2, ZC_REF = 3, ZC_HOST = 4, ZC_STATIC_STRING = 5,
  ZC_STRING_PARAM = 6,
  ZC_VARARG = 7,  // the extra arguments of a "..." function, in place on the stack
};
enum { ZEMS_MAX_DIMS = 8, ZEMS_STRING_DIM = 0xFFFF, ZEMS_OPEN_DIM = 0x40000000 };

struct zems_def {
  int32_t kind;
  int32_t link;  // the older definition of the same name, -1
  int32_t sym;
  union {
    // ZD_MACRO: macro tokens at pos (parameters first); an enum or named
    // constant has pcount ZM_CONSTANT and its constant id in pos.
    struct {
      int32_t pos, pcount, in_output, depth;
    } mac;
    // ZD_FUNC
    struct {
      const int32_t *params;  // ended by -1
      int32_t cost, flags, nparams;
      int32_t index;          // script function: index in the function table
      void *impl;             // built-in or host function
    } fn;
    // ZD_ARRAY, ZD_VAR, ZD_AUTO, ZD_AUTO_CLOSED
    struct {
      int32_t slot;   // parameter position; auto scalar: block depth
      int32_t stype;  // structure definition, -1 plain
      int32_t func;   // function index, -1 global
      int32_t dims[ZEMS_MAX_DIMS];
      int32_t ninit, init;  // initial values (constant or string ids) in z->inits
      int32_t storage;
      int32_t offset;       // frame or data offset given by the code generator
      void *addr;           // host variable
    } var;
    struct {
      int32_t func, number, goto_pos;
    } label;
    struct {
      int32_t size, count, first, func;
    } st;
    struct {
      int32_t next, stype, offset;  // offset in bytes
      int32_t dims[ZEMS_MAX_DIMS];
    } mem;
  };
};

// ---- host registrations ----------------------------------------------------
struct zems_host_function {
  zems_host_function *next;
  char *name;          // lower case, '_' as '`'
  int32_t *params;     // null when none
  int32_t cost, flags, nparams;
  void *address;
};
struct zems_host_variable {
  zems_host_variable *next;
  char *name;
  int32_t kind;        // ZD_VAR or ZD_ARRAY
  int32_t dims[7];
  void *address;
};

// ---- functions of a script --------------------------------------------------
struct zems_function {
  int32_t sym;
  int32_t *params;  // freed at the end of the compile
  int32_t nparams;
  int32_t body_start, body_end;  // token positions; end at the closing '}'
  int32_t def;
  int32_t cost;
  int32_t braced;
};

// ---- expression trees -------------------------------------------------------
// Operand kinds.
enum {
  ZK_NONE = 0,
  ZK_BRACKET = 1,  // a bracketed sub-expression (node)
  ZK_TREE = 2,     // an operator sub-tree (node)
  ZK_CALLNODE = 3, // a call, index or member node
  ZK_LIST = 4,     // the head node of a comma list, -1 when empty
  ZK_CONSTV = '#', ZK_STRV = '$', ZK_SYM = '@',
  ZK_VARDEF = 'i',  // resolved variable (definition)
  ZK_MEMBERDEF = '!',
};
// Operator codes (binding strength in zems_op_strength).
enum {
  ZOP_NONE = 0, ZOP_SET = 1, ZOP_EQ = 2, ZOP_ADD = 3, ZOP_ADDSET = 4, ZOP_SUB = 5,
  ZOP_SUBSET = 6, ZOP_MUL = 7, ZOP_MULSET = 8, ZOP_DIV = 9, ZOP_DIVSET = 10, ZOP_MOD = 11,
  ZOP_MODSET = 12, ZOP_POW = 13, ZOP_POWSET = 14, ZOP_LT = 15, ZOP_LE = 16, ZOP_GT = 17,
  ZOP_GE = 18, ZOP_NOT = 19, ZOP_NE = 20, ZOP_BAND = 21, ZOP_ANDSET = 22, ZOP_BOR = 23,
  ZOP_ORSET = 24, ZOP_LAND = 25, ZOP_LOR = 26,
  ZOP_POSTINC = 27, ZOP_POSTDEC = 28,  // x++ and x-- (value before the step)
  ZOP_INC = 29, ZOP_DEC = 30, ZOP_QUEST = 31, ZOP_COLON = 32, ZOP_DOT = 33,
  ZOP_CALL = 34, ZOP_INDEX = 35, ZOP_MEMBER = 36,
  ZOP_WRAP = 37,  // folding's wrapper of an array, string or string literal operand
};

// A tree node: an operator with two operands, or (op 0) one operand in l.
// Call, index and member nodes (ZOP_CALL, ZOP_INDEX, ZOP_MEMBER) hold their
// definition in lv (a symbol id until resolved) and their argument, index or
// member-step list in rv (kind ZK_LIST, -1 for none); a member node keeps the
// base's own index list in aux, and each member step is a node with the
// member in lv and its index list in rv.
struct zems_node {
  int32_t lv, rv;     // operand values by kind
  uint8_t lk, rk;     // operand kinds
  uint8_t op;
  uint8_t pad;
  int32_t next;       // next element of a comma list, -1
  int32_t aux;
  int32_t pos;        // token position (errors)
};

// ---- intermediate code --------------------------------------------------------
struct zems_ir_insn {
  uint8_t op, kind1, kind2, type;
  int32_t value1, value2;
};
// Operand kinds of instructions (besides ZK_CONSTV '#', ZK_STRV '$', ZK_SYM '@').
enum {
  ZI_LABEL = 'L', ZI_STRELEM = 'S', ZI_REG = 'V', ZI_ELEM = 'a', ZI_INT = 'i', ZI_HEX = 'x',
  ZI_STACK = 's',
};
enum {
  ZIR_NOP = 0, ZIR_END = 1, ZIR_FSTART = 2, ZIR_FEND = 3, ZIR_RET = 4, ZIR_LABEL = 5,
  ZIR_CMP = 6, ZIR_JMP = 7, ZIR_JB = 8, ZIR_JBE = 9, ZIR_JA = 10, ZIR_JAE = 11, ZIR_JZ = 12,
  ZIR_JNZ = 13, ZIR_CMOVB = 14, ZIR_CMOVNZ = 19, ZIR_LOAD = 20, ZIR_MOVRR = 21,
  ZIR_STORE = 22, ZIR_ADD = 23, ZIR_ADDR = 24, ZIR_SUB = 25, ZIR_SUBR = 26, ZIR_MUL = 27,
  ZIR_MULR = 28, ZIR_DIV = 29, ZIR_DIVR = 30, ZIR_MIN = 31, ZIR_MAX = 32, ZIR_FABS = 33,
  ZIR_INT = 34, ZIR_FLOOR = 35, ZIR_CEIL = 36, ZIR_NEAR = 37, ZIR_FADD = 38, ZIR_FSUB = 39,
  ZIR_FMUL = 40, ZIR_FDIV = 41, ZIR_MOVE = 42, ZIR_CALL = 43, ZIR_PUSHR = 44,
  ZIR_PUSHM = 45, ZIR_PUSHADDR = 46, ZIR_FPUR = 47, ZIR_FPUM = 48, ZIR_POPARGS = 49,
  ZIR_POPR = 50, ZIR_IDXSET = 51, ZIR_IDXSETC = 52, ZIR_IDXADD = 53, ZIR_IDXADDC = 54,
  ZIR_IDXINS = 55, ZIR_IDXINSC = 56, ZIR_IDXEND = 57, ZIR_IDXADJ = 58, ZIR_IDXPOKE = 59,
  ZIR_PUSHIDX = 60, ZIR_POPIDX = 61, ZIR_MEMCPY = 62, ZIR_OPT = 63,
};

// Destinations of expression code generation (0..7 a virtual register).
enum {
  ZG_NONE = -1, ZG_JFALSE = -2, ZG_JTRUE = -3, ZG_STACK_ANY = -4, ZG_FPU = -5,
  ZG_ADDRESS = -6, ZG_STACK_FLOAT = -7, ZG_STACK_DOUBLE = -8,
};

struct zems_known {
  int32_t epoch, cid, gen;
};

struct zems_reg_desc {
  uint8_t kind;   // 0 nothing known, else an operand kind
  int32_t value;
};

// ---- interned texts ---------------------------------------------------------
struct zems_text_entry {
  int32_t offset, hash, length, id;
};
struct zems_text_table {
  zems_text_entry *index;  // sorted by hash
  int32_t count, index_cap;
  char *pool;
  int32_t pool_used, pool_cap;
  int32_t *by_id;          // pool offset of each id
  int32_t by_id_cap;
};
struct zems_const_entry {
  double value;
  int32_t id;
};

// ---- the compiler's state ------------------------------------------------------
struct zems_heap_block;

struct zems_state {
  // Private heap (every table below) and its figures.
  zems_heap_block *heap;
  int64_t heap_bytes, heap_peak_bytes;
  int32_t heap_blocks, heap_peak_blocks;
  int64_t heap_limit;  // tests: bytes beyond which growth fails (0: none)

  // Token stream and the macro expander's copy of it.
  uint8_t *tok;
  int32_t tok_len, tok_cap;
  uint8_t *scratch;
  int32_t scratch_cap;
  int32_t *mspans;      // argument spans of macro uses being expanded
  int32_t mspans_cap;
  uintptr_t stack_floor;  // the recursive passes stop above this address (0: no check)
  void *stmt_stack;     // the statement compiler's control stack, kept for the next compile
  int32_t stmt_stack_cap;
  int32_t stmt_start;   // start of the expression or function being compiled
  const char *source;   // script text of the compile

  zems_text_table strings, symbols;
  int32_t *def_head;    // newest definition per symbol id, -1
  int32_t def_head_cap;
  zems_def *defs;
  int32_t ndefs, defs_cap;
  int32_t *inits;       // initial values of declarations
  int32_t ninits, inits_cap;

  zems_const_entry *consts;  // sorted by value
  double *const_values;      // by id
  int32_t nconsts, consts_cap, const_values_cap;

  zems_function *funcs;
  int32_t nfuncs, funcs_cap;

  zems_node *nodes;
  int32_t nnodes, nodes_cap;

  zems_ir_insn *ir;
  int32_t nir, ir_cap;
  zems_reg_desc regs[8];
  uint8_t known_cmp;       // 0xFF none, bit 0 less, bit 1 equal
  int32_t epoch;
  zems_known *known;       // per symbol id: the value known at an epoch
  int32_t known_cap;
  int32_t shared_gen;       // stores through pointers so far (globals may alias them)
  int32_t indirect_gen;     // stores to globals so far (pointers may alias them)
  int32_t idx_depth;
  int32_t dead;            // after an unconditional jump, until the next label
  int32_t opt_stack[8];
  int32_t opt_depth;

  zems_host_function *host_funcs;
  zems_host_variable *host_vars;
  zems_header_fn header_cb;
  zems_string_fn string_cb;

  // Statement compiler and expression generator.
  int32_t label_counter;
  int32_t true_label, false_label;
  int32_t block_depth;
  int32_t scope_flag;      // an implicit local was created in this block
  int32_t cur_func;
  int32_t header_bits;     // bit 2: the parameter list ends in "..."
  uint8_t reg_used[8];
  uint32_t reg_seq[8];     // when each register in use was taken (oldest lends first)
  uint32_t reg_clock;
  struct zems_lend { int32_t reg; uint32_t seq, borrower; } *lends;  // registers lent to a deeper value
  int32_t nlends, lends_cap;
  int32_t *lend_defs;      // the current function's locals that keep lent values
  int32_t nlend_defs, lend_defs_cap, lend_func;
  char *ptext;             // parameter text of the header being read
  int32_t ptext_len, ptext_cap;
  int32_t *param_list;     // parameter entries of the header being read
  int32_t nparam_list, param_list_cap;
  int32_t func_defs_start; // first definition made by the current function's body

  uint32_t flags;
  int32_t macros_used;
  char *sbuf;               // scratch text: literals and names being read
  int32_t sbuf_cap;
  struct zems_include *incl;  // include stack of the preprocessor
  int32_t nincl, incl_cap;
  int32_t enum_live_count;
  int32_t *enum_live, enum_live_cap;  // enum constants that a '}' may drop

  // Errors: the active resume point, the last message and line.
  jmp_buf *resume;
  int32_t result;
  char *error_text;
  int32_t error_line;
  int32_t error_pos_fixed;  // >= 0: report errors at this stream position
  int32_t listing_optimised; // the last compile asked for optimisations
  int32_t crash_line;
  uint32_t crash_address;   // where the failed internal check was made
};

// ---- heap (qslib_heap) ----
// Allocation failure inside a compile raises "Out of memory"; the _try forms
// return null instead (registrations outside a compile).
void *zems_alloc(zems_state *z, size_t n);
void *zems_alloc_try(zems_state *z, size_t n);
void *zems_realloc(zems_state *z, void *p, size_t n);
void zems_free(zems_state *z, void *p);
void zems_heap_destroy(zems_state *z);
// Makes *p hold at least need elements of size elem, growing to need+slack.
void zems_reserve_bytes(zems_state *z, void **p, int32_t *cap, int64_t need, int32_t slack,
                        size_t elem);
template <class T>
inline void zems_reserve(zems_state *z, T *&p, int32_t &cap, int64_t need, int32_t slack) {
  if (need > cap) zems_reserve_bytes(z, (void **)&p, &cap, need, slack, sizeof(T));
}

// ---- tables (qslib_tables) ----
int32_t zems_hash(const char *s, int32_t n);
int32_t zems_intern_string(zems_state *z, const char *s, int32_t n);
int32_t zems_intern_symbol(zems_state *z, const char *s, int32_t n, int add);
int32_t zems_intern_constant(zems_state *z, double v);
const char *zems_data_address_by_id(zems_state *z, int32_t id);
const char *zems_name_by_id(zems_state *z, int32_t id);
int32_t zems_string_length(zems_state *z, int32_t id);
double zems_constant_by_id(zems_state *z, int32_t id);
double zems_parse_number(const char **cursor);
int32_t zems_get_label(zems_state *z, int32_t sym, int32_t func, int32_t pos);
void zems_reset_symbols(zems_state *z);
int32_t zems_new_def(zems_state *z, int32_t kind, int32_t sym);  // pushed on sym's chain
int32_t zems_new_record(zems_state *z, int32_t kind);            // on no chain
void zems_pop_def(zems_state *z, int32_t sym);
inline zems_def *zems_head_def(zems_state *z, int32_t sym) {
  int32_t d = z->def_head[sym];
  return d >= 0 ? &z->defs[d] : nullptr;
}
extern const int32_t zems_builtin_params[5];  // four doubles, ended

// ---- errors (qslib_error) ----
extern const char *const zems_messages[ZE_MESSAGE_COUNT];
[[noreturn]] void zems_raise_error(zems_state *z, int32_t pos, int n, ...);
// Long operator chains (a+b+c+...) make trees as deep as they are long, and
// the passes over a tree recurse into it: each pass checks at every level
// that the thread's stack still has ZEMS_STACK_MARGIN left, and the compile
// ends with ZE_STACK_FULL instead of overflowing it.
enum { ZEMS_STACK_MARGIN = 256 * 1024 };
[[noreturn]] void zems_stack_full(zems_state *z, int32_t pos);
inline void zems_check_stack(zems_state *z, int32_t pos) {
  if ((uintptr_t)__builtin_frame_address(0) < z->stack_floor) zems_stack_full(z, pos);
}
// An internal check failed: the "Crash!" box names the module and, as its
// "Line", the check's site code (a fixed number per check, not a line of
// this source), and the compile ends.
[[noreturn]] void zems_crash(zems_state *z, const char *module, int line);
// The line of a stream position: 1 + the script's line breaks before it (an
// included file's do not count, so all of it is at its #include line).
int32_t zems_line_of(zems_state *z, int32_t pos);
// The "Crash!" box; the platform build shows a message box.
void zems_show_crash_box(const char *text);
// Bounded formatting helpers.
int zems_format(char *out, size_t n, const char *fmt, ...);

// ---- tokens ----
inline int32_t zems_tok_id(const uint8_t *t, int32_t p) {
  int32_t v;
  memcpy(&v, t + p + 1, 4);
  return v;
}
inline void zems_put_id(uint8_t *t, int32_t p, int32_t id) { memcpy(t + p, &id, 4); }
// Length of the token at p (5 for ids, 2 for #opt, 1 otherwise).
int32_t zems_tok_size(const uint8_t *t, int32_t p);
// Position after the #define body or enum block that starts at p.
int32_t zems_skip_block(const uint8_t *t, int32_t p);
int32_t zems_skip_lines(const uint8_t *t, int32_t p);
// A line break of the script or of an included file: every stage reads
// both alike; only the script's own count for the line of an error.
inline bool zems_is_line(uint8_t c) { return c == ZT_LINE || c == ZT_INCLUDED_LINE; }

// ---- preprocessor and macros (qslib_pre, qslib_macro) ----
int32_t zems_preprocess(zems_state *z, const char *text);
void zems_free_includes(zems_state *z);
int32_t zems_skip_comment(const char **cursor);
int32_t zems_skip_inactive(const char **cursor);
int32_t zems_skip_blanks(const char **cursor);
int zems_const_expr_value(zems_state *z, int32_t start, int32_t len, int32_t *id);
void zems_expand_macros(zems_state *z);
extern uint8_t zems_class[256];
void zems_init_classes(void);

// ---- declarations, statements, compile (qslib_decl, qslib_stmt) ----
int32_t zems_parse_declaration(zems_state *z, int32_t pos, int32_t func, int mode);
int32_t zems_parse_struct(zems_state *z, int32_t pos, int32_t func);
// The code generator's part of a compile (absent in a front-end-only run).
struct zems_codegen {
  void (*generate)(zems_state *z, zems_program *p);
  void (*empty)(zems_state *z, zems_program *p);
  void (*discard)(zems_program *p);
};
int zems_compile_stages(zems_context *c, zems_program *p, uint32_t flags, const char *text,
                        const zems_codegen *gen);
// The front end alone (no machine code); the result as zems_compile's.
int zems_compile_front(zems_context *c, uint32_t flags, const char *text);
zems_state *zems_state_for(zems_context *c);
void zems_find_functions(zems_state *z);
void zems_compile_functions(zems_state *z);
void zems_ptext_add(zems_state *z, const char *s);

// ---- expressions (qexpr_*) ----
extern const int8_t zems_op_strength[40];
int32_t zems_new_node(zems_state *z);
int32_t zems_parse_expression(zems_state *z, int32_t pos, int32_t *root);
// One element of an initialiser list (up to ',', '}' or ';'), built and folded.
int32_t zems_parse_element(zems_state *z, int32_t pos, int32_t *stop);
int32_t zems_find_definition(zems_state *z, int32_t sym, int32_t func);
enum { ZEMS_NOT_VARIABLE = -2 };
int32_t zems_operand_size(zems_state *z, uint8_t kind, int32_t value);
int32_t zems_def_size(zems_state *z, const zems_def *d, int32_t nindex);
void zems_fold_expr_tree(zems_state *z, int32_t node);
// 1/c into *r when it is exact (c a power of two with a normal reciprocal).
bool zems_exact_reciprocal(double c, double *r);
bool zems_call_at_compile_time(zems_state *z, const zems_def *f, int32_t first_arg, long double *result);
void zems_close_scope(zems_state *z, bool function_end);
void zems_gen_expression(zems_state *z, int dest, int32_t root);
// Auto initial values: a scalar definition from a tree; the element at the
// running index of an array (root -1: 0.0), then the index moves on.
void zems_gen_store(zems_state *z, int32_t def, int32_t root);
void zems_gen_store_element(zems_state *z, int32_t def, int32_t root, int32_t *width);
int zems_check_defined(zems_state *z, int32_t sym, int written);
void zems_emit_ir(zems_state *z, int op, int kind1, int kind2, int type, int32_t v1, int32_t v2);
void zems_ir_reset(zems_state *z);
// Pushes the definitions of host functions and variables the script names.
void zems_bind_host(zems_state *z);

// ---- code generator (qasm_sse2) ----
void zems_generate_code(zems_state *z, zems_program *p);
uint8_t *zems_write_varint(uint8_t *d, uint32_t v);
uint32_t zems_read_varint(const uint8_t **cursor);
const uint8_t *zems_skip_modrm(const uint8_t *p);
// The loop breaker's view of one instruction: its length (0 for a byte it
// does not know) and the displacement field of a 32-bit jump.
int32_t zems_insn_length(const uint8_t *p, const uint8_t **field);

// ---- run-time routines (qasm_rt) ----
void zems_noise_init(int32_t seed);
int32_t zems_noise_permutation(int32_t *table, int32_t n);
extern int32_t zems_noise_perm[768];
extern int32_t zems_noise_fade[2048];
