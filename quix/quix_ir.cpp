// Module arrays of the intermediate code, their growth, errors and helpers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "quix/quix_ir.h"

// Holds the compiler's module-level arrays and scalars, and grows each array with realloc, so a
// pointer into one may go stale at the next growth. quix_ir_create_arrays gives the arrays their
// first capacities, and quix_ir_free_arrays empties them so that they can be created again. An
// allocation that fails goes through quix_error and comes back as -1. The error functions share
// one text buffer and one flag, and the op table is expanded here and checked at compile time.
char compile_error_text[256];
int32_t compile_error_range[2] = {-1, -1};
int quix_enable_opts = 1;

quix_op *quix_ops;
int32_t quix_op_count;
double *quix_consts;
int32_t quix_const_count;
int32_t *quix_chain_op;
int32_t *quix_chain_next;
int32_t quix_op_capacity;

char *quix_strings;
int32_t quix_string_length, quix_string_capacity;
quix_symbol *quix_symbols;
int32_t quix_symbol_count, quix_symbol_capacity;
char *quix_names;
int32_t quix_names_length, quix_names_capacity;
int32_t quix_hash[256];
quix_operand *quix_more_operands;
int32_t quix_more_count, quix_more_capacity;

int32_t *quix_label_of_name;
int32_t *quix_label_pos;
int32_t *quix_jump_refs;
int32_t *quix_label_op;
int32_t quix_label_capacity;
int32_t quix_label_count;
char *quix_label_names;
int32_t quix_label_names_length, quix_label_names_capacity;
int32_t quix_named_label_count;

quix_fixup *quix_fixups;
int32_t quix_fixup_count, quix_fixup_capacity;
quix_jump_site *quix_jump_sites;
int32_t quix_jump_site_count, quix_jump_site_capacity;

quix_static_init *quix_static_inits;
int32_t quix_static_init_count, quix_static_init_capacity;
int32_t quix_static_size;

char *quix_enum_names;
int32_t quix_enum_names_length, quix_enum_names_capacity;
double *quix_enum_values;
int32_t quix_enum_count, quix_enum_capacity;

quix_split_record *quix_split_list;
int32_t quix_split_count, quix_split_capacity;

int32_t quix_temp_count;
uint8_t quix_precedence[64];

host_table_entry *quix_func_table;
int32_t quix_func_count;
host_table_entry *quix_host_table;
int32_t quix_host_count;

int32_t quix_stack_temps;
int32_t quix_param_first;
int32_t quix_param_end = -1;
int32_t quix_body_symbols;

quix_error_state quix_err;

void quix_error_reset() {
  quix_err.failed = 0;
  // quix_error never touches the range, so one left from an earlier compile would otherwise seem
  // to belong to a plain error.
  compile_error_range[0] = compile_error_range[1] = -1;
}

// Cuts the message to the buffer, then flattens line ends in all of it, whichever argument they
// came from.
static void quix_error_write(const char *fmt, va_list ap) {
  vsnprintf(compile_error_text, sizeof compile_error_text, fmt, ap);
  // One line: a quoted piece of script (a string literal) may hold line ends.
  for (char *p = compile_error_text; *p; p++)
    if (*p == '\r' || *p == '\n') *p = ' ';
  // Set here for all three reporters, so quix_error_replace also marks the compile as failed when
  // nothing had failed before.
  quix_err.failed = 1;
}

void quix_error(const char *fmt, ...) {
  if (quix_err.failed) return;
  va_list ap;
  va_start(ap, fmt);
  quix_error_write(fmt, ap);
  va_end(ap);
}

void quix_error_range(int32_t start, int32_t end, const char *fmt, ...) {
  if (quix_err.failed) return;
  // Written only after the test above, so the range and the text belong to the same failure.
  compile_error_range[0] = start;
  compile_error_range[1] = end;
  va_list ap;
  va_start(ap, fmt);
  quix_error_write(fmt, ap);
  va_end(ap);
}

// Has no test of the flag and keeps the range already set. No argument may point into
// compile_error_text, because the formatting writes over that buffer.
void quix_error_replace(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  quix_error_write(fmt, ap);
  va_end(ap);
}

// Empties the text as well, which quix_error_reset does not.
void quix_error_clear() {
  quix_err.failed = 0;
  compile_error_text[0] = 0;
}

// Each row keeps four of the table's seven columns. Indexing by op code is valid only because of
// the two assertions below.
const quix_op_info quix_op_infos[QUIX_OP_COUNT] = {
#define QUIX_OP_INFO(name, code, listing, nsrc, writes, line, gen) {listing, nsrc, writes, line},
    QUIX_OP_TABLE(QUIX_OP_INFO)
#undef QUIX_OP_INFO
};
// The rows stand in code order: row k describes op code k.
static constexpr int32_t quix_op_codes[] = {
#define QUIX_OP_CODE(name, code, listing, nsrc, writes, line, gen) code,
    QUIX_OP_TABLE(QUIX_OP_CODE)
#undef QUIX_OP_CODE
};
// The count is the last code plus one: CALL is 56, so 57 rows are needed, and even the unused code
// 49 must have one.
static_assert(sizeof quix_op_codes / sizeof quix_op_codes[0] == QUIX_OP_COUNT, "one row per op code");
// The row count alone would not notice two rows that had changed places.
static constexpr bool quix_op_rows_in_order() {
  for (int32_t k = 0; k < QUIX_OP_COUNT; k++)
    if (quix_op_codes[k] != k) return false;
  return true;
}
static_assert(quix_op_rows_in_order(), "the op table's rows must stand in code order");

// Returns the first capacity in the series that is greater than n, since n is an index and not a
// count. From 256 with n = 400 the steps are 320, 400, 500: 400 itself would not hold index 400.
static int32_t quix_next_capacity(int32_t cap, int32_t n) {
  while (cap <= n) {
    int32_t grown = cap + cap / 4;
    // Below 4 a quarter rounds down to 0 and the loop would never end.
    if (grown <= cap) grown = cap + 1;  // tiny capacities still advance
    cap = grown;
  }
  return cap;
}

// Keeps the old elements and leaves the new ones uninitialised. The caller's pointer and capacity
// change only after realloc succeeds, so on failure the old array stays usable.
int quix_grow_array_to(void **array, int32_t *cap, int32_t n, int32_t size, int32_t first) {
  if (n < 0) return 0;
  if (*cap > n && *array) return 0;
  int32_t c = *cap > 0 ? *cap : first;
  c = quix_next_capacity(c, n);
  void *p = realloc(*array, (size_t)c * (size_t)size);
  if (!p) {
    quix_error("ERROR: malloc failed");
    return -1;
  }
  *array = p;
  *cap = c;
  return 0;
}

// One capacity serves four arrays. Each new pointer is stored at once because realloc may have
// released the old block, while the capacity waits until all four have grown. After a failure
// partway some arrays are larger than recorded, and the old capacity still holds for each.
int quix_grow_op_arrays_to(int32_t n) {
  if (quix_op_capacity > n && quix_ops) return 0;
  int32_t c = quix_op_capacity > 0 ? quix_op_capacity : 1024;
  c = quix_next_capacity(c, n);
  void *a = realloc(quix_ops, (size_t)c * sizeof(quix_op));
  if (a) quix_ops = (quix_op *)a;
  // Once one step fails the later ones are skipped, so a non-null e means that all four succeeded.
  void *b = a ? realloc(quix_consts, (size_t)c * sizeof(double)) : nullptr;
  if (b) quix_consts = (double *)b;
  void *d = b ? realloc(quix_chain_op, (size_t)c * 4) : nullptr;
  if (d) quix_chain_op = (int32_t *)d;
  void *e = d ? realloc(quix_chain_next, (size_t)c * 4) : nullptr;
  if (e) quix_chain_next = (int32_t *)e;
  if (!e) {
    quix_error("ERROR: malloc failed");
    return -1;
  }
  quix_op_capacity = c;
  return 0;
}

int quix_grow_label_arrays_to(int32_t n) {
  if (quix_label_capacity > n && quix_label_op) return 0;
  int32_t c = quix_label_capacity > 0 ? quix_label_capacity : 256;
  c = quix_next_capacity(c, n);
  // Addresses of the globals, so that the loop can store each moved block back in its own
  // variable.
  int32_t **arrays[4] = {&quix_label_of_name, &quix_label_pos, &quix_jump_refs, &quix_label_op};
  for (int k = 0; k < 4; k++) {
    void *p = realloc(*arrays[k], (size_t)c * 4);
    if (!p) {
      quix_error("ERROR: malloc failed");
      return -1;
    }
    *arrays[k] = (int32_t *)p;
  }
  quix_label_capacity = c;
  return 0;
}

// Smaller levels bind tighter, from POW at 0 to OR at 6. Two-source ops such as MIN and FADD keep
// 0xFF.
static void quix_fill_precedence() {
  memset(quix_precedence, 0xFF, sizeof quix_precedence);
  quix_precedence[QUIX_OP_POW] = 0;
  quix_precedence[QUIX_OP_MUL] = quix_precedence[QUIX_OP_DIV] = quix_precedence[QUIX_OP_MOD] = 1;
  quix_precedence[QUIX_OP_ADD] = quix_precedence[QUIX_OP_SUB] = 2;
  // Relies on LT, LE, GT and GE having consecutive codes, 33 to 36.
  for (int c = QUIX_OP_LT; c <= QUIX_OP_GE; c++) quix_precedence[c] = 3;
  quix_precedence[QUIX_OP_EQ] = quix_precedence[QUIX_OP_NE] = 4;
  quix_precedence[QUIX_OP_AND] = 5;
  quix_precedence[QUIX_OP_OR] = 6;
}

// Asks for index 0, so an empty array gets exactly its first capacity and an existing one is left
// alone.
#define GROW(arr, cap, first) \
  quix_grow_array((void **)&(arr), &(cap), 0, (int32_t)sizeof(*(arr)), first)

// Stops at the first failure and leaves the arrays made so far allocated; quix_ir_free_arrays can
// release such a partial set, since free accepts null.
int quix_ir_create_arrays() {
  quix_fill_precedence();
  if (quix_grow_op_arrays(0) < 0) return -1;
  if (quix_grow_label_arrays(0) < 0) return -1;
  if (GROW(quix_strings, quix_string_capacity, 1024) < 0) return -1;
  if (GROW(quix_static_inits, quix_static_init_capacity, 256) < 0) return -1;
  if (GROW(quix_more_operands, quix_more_capacity, 256) < 0) return -1;
  if (GROW(quix_enum_values, quix_enum_capacity, 256) < 0) return -1;
  if (GROW(quix_enum_names, quix_enum_names_capacity, 1024) < 0) return -1;
  if (GROW(quix_symbols, quix_symbol_capacity, 256) < 0) return -1;
  if (GROW(quix_names, quix_names_capacity, 1024) < 0) return -1;
  if (GROW(quix_label_names, quix_label_names_capacity, 1024) < 0) return -1;
  if (GROW(quix_jump_sites, quix_jump_site_capacity, 256) < 0) return -1;
  if (GROW(quix_fixups, quix_fixup_capacity, 256) < 0) return -1;
  if (GROW(quix_split_list, quix_split_capacity, 64) < 0) return -1;
  return 0;
}

#define FREE(arr, cap) (free(arr), (arr) = nullptr, (cap) = 0)

void quix_ir_free_arrays() {
  free(quix_ops); quix_ops = nullptr;
  free(quix_consts); quix_consts = nullptr;
  free(quix_chain_op); quix_chain_op = nullptr;
  free(quix_chain_next); quix_chain_next = nullptr;
  // The inline growth test looks at the capacity alone, so a stale value here would let
  // quix_new_op write through a null pointer.
  quix_op_capacity = 0;
  quix_op_count = quix_const_count = 0;
  free(quix_label_of_name); quix_label_of_name = nullptr;
  free(quix_label_pos); quix_label_pos = nullptr;
  free(quix_jump_refs); quix_jump_refs = nullptr;
  free(quix_label_op); quix_label_op = nullptr;
  quix_label_capacity = 0;
  FREE(quix_strings, quix_string_capacity);
  FREE(quix_static_inits, quix_static_init_capacity);
  FREE(quix_more_operands, quix_more_capacity);
  FREE(quix_enum_values, quix_enum_capacity);
  FREE(quix_enum_names, quix_enum_names_capacity);
  FREE(quix_symbols, quix_symbol_capacity);
  FREE(quix_names, quix_names_capacity);
  FREE(quix_label_names, quix_label_names_capacity);
  FREE(quix_jump_sites, quix_jump_site_capacity);
  FREE(quix_fixups, quix_fixup_capacity);
  FREE(quix_split_list, quix_split_capacity);
  // These index the freed arrays, so they must return to 0 together with them.
  quix_string_length = quix_static_init_count = quix_more_count = 0;
  quix_enum_count = quix_enum_names_length = quix_symbol_count = 0;
  quix_names_length = quix_label_names_length = quix_named_label_count = 0;
  quix_jump_site_count = quix_fixup_count = quix_split_count = 0;
}

// Folds a-z to capitals, so names that differ only in ASCII case get the same value, and keeps the
// low 8 bits to fit the 256 entries of quix_hash. For "ab": 65, then 66 - 195 = -129, which wraps
// to 127. An empty name gives 0.
uint8_t quix_hash_name(const char *name) {
  uint8_t h = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    int c = *p;
    if (c >= 'a' && c <= 'z') c -= 32;
    h = (uint8_t)(c - 3 * h);
  }
  return h;
}
