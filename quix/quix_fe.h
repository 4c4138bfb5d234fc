// QUIX front end: what the compile driver and the per-function compiler call.
// Order of use by the driver (see quix_compile):
//   n = quix_fe_begin(text)            preprocess, split, arrays, globals
//   quix_fe_build_global_statics(&blk) the global static block (may be null)
//   for k = n-1 .. 1: entry signature = quix_fe_item_signature(k)
//   for k = n-1 .. 0: quix_fe_restore_globals();
//                     quix_fe_function(quix_fe_item_text(k))   parse + optimise
//                     ... back end lays out and emits ...
//   quix_fe_end()                      frees the preprocessed text
#pragma once
#include <cstdint>
#include "quix/quix_ir.h"

// ---- preprocessing and top-level split ----
// Canonical text: a buffer of strlen(text)+3 bytes, "()" then the canonical
// text, NUL-terminated. Null after an error (message written).
char *quix_preprocess(const char *text);
// Splits the canonical buffer (as returned above) into quix_split_list.
// Returns the number of items, or -1 (message written).
int quix_split_top_level(char *buffer);

// Preprocesses and splits `text`, creates the module arrays when needed,
// resets the per-compile counts, reads the global ENUM and STATIC
// declarations, moves the function items to the front and saves the global
// symbol state. Returns the number n of function items (item 0 is the
// script's first function) or -1 (message written, nothing left allocated).
int quix_fe_begin(const char *text);
// Frees the preprocessed text of quix_fe_begin.
void quix_fe_end();
// The preprocessed buffer of the current compile ("()" + canonical text).
extern char *quix_fe_text;

// Item k's header "NAME(...)" as a new heap string (free with free()), null
// after "ERROR: strdup failed".
char *quix_fe_item_signature(int k);
// Ends item k's text at its end and returns it from its "(".
char *quix_fe_item_text(int k);

// When the global static size is not 0: allocates the global static block
// (quix_static_size bytes), fills it from the initialisers and turns every
// global STATIC symbol from kind 0xD into 0xE. *block is null otherwise.
// 0, or -1 after "ERROR: malloc failed".
int quix_fe_build_global_statics(double **block, int32_t *size);

// Global symbol state saved after the top level.
void quix_fe_save_globals();
void quix_fe_restore_globals();

// Per-function front half, from the text at the "(" of the parameter list to
// the end of the body: resets the per-function state, strips blanks, reads
// the parameters, enters the function-table symbols (quix_func_table,
// quix_func_count), parses the body, checks labels, appends RETURN 0 after a
// final label, pads the strings, and optimises when quix_enable_opts is set.
// The text is read, not written. Returns 0, or -1 with the message written
// (op count 0).
int quix_fe_function(const char *text);

// ---- symbols (quix_parse.cpp) ----
// The symbol of the name text[0..len), newest first, or -1.
int32_t quix_lookup_symbol(const char *name, int32_t len);
// Appends a NUL-terminated name to quix_names; its offset, or -1.
int32_t quix_add_name(const char *name, int32_t len);
// Appends a scalar symbol named at name_off (not yet hashed); its index or -1.
int32_t quix_add_symbol(int32_t name_off);
// Pushes symbol s at the head of its hash bucket.
void quix_hash_symbol(int32_t s);
// The buckets were reset (null: emptied) or restored to these heads: the
// symbols hashed from now on are the ones the lookup's table may hold (and
// the ENUM names were reset or restored with them).
void quix_lookup_reset(const int32_t *base_heads);
// A function's copied function-table symbols stay out of the hash buckets:
// symbols quix_table_first .. quix_table_first + quix_table_count - 1 (none
// while the buckets hold every symbol). A lookup searches them after the
// bucket's symbols from quix_body_symbols on and before the others:
// quix_table_head[h] is the newest of bucket h, quix_table_next[k] the next
// older one of entry k's bucket (offsets from quix_table_first, -1 at the end).
// (quix_table_first and quix_table_count: quix_ir.h.)
extern int32_t quix_table_head[256];
extern int32_t *quix_table_next;
// Highest temporary count the parser reached since it was last reset (the
// function-table copy keeps the operand chains it touched).
extern int32_t quix_temp_high;
// 1 when the split made the whole script one function spanning the buffer
// from its first byte (item offsets then count from there).
extern int quix_split_whole;

// ---- parser, declarations and optimiser ----
// Every text the parser reads ends in a buffer that holds this many more
// bytes after the text's NUL (zeros): the scan for the end of a body reads
// sixteen characters at a time.
#define QUIX_TEXT_SLACK 16
void quix_parse_code(char *text, int32_t break_label, int32_t continue_label);
// Starts the nesting count of a compile on the thread that compiles (its
// stack bounds the levels too).
void quix_nesting_begin();
void quix_parse_free_buffers();  // the parser's own arrays (at exit)
int32_t quix_skip_statement(const char *text, int32_t position, int32_t *start, int32_t *end);
int32_t quix_parse_enum(char *text, int32_t position);
int32_t quix_parse_static(char *text, int32_t position);
int32_t quix_parse_dimensions(char *text, int32_t *position, int record);
int quix_optimize(int32_t first, int mode);
int quix_value_is_live(int32_t start, const quix_operand *operand);
// The same without counting the reads of op `start` itself, for the code
// generator; quix_value_is_live_prepare first, once per function emitted.
void quix_value_is_live_prepare();
int quix_value_is_live_past(int32_t start, const quix_operand *operand);

// Factorial as gamma(x + 1): the run-time routine that generated code calls;
// the optimiser folds FACT of a constant with the same routine.
extern "C" double quix_rt_fact(double x);

// The front end alone over a whole script, with the host table in
// quix_host_table/quix_host_count: every function is parsed and optimised
// (last to first, as a compile does) and no code is made. The op list then
// holds the script's first function. 0, or -1 with the message written.
int quix_fe_compile_front(const char *text);
