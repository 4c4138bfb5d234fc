// zems: the Zemscript compiler. Turns a script (preprocessor, structures,
// macros, strings) into one block of 32-bit x86 code that computes in the
// SSE2 registers and runs the mathematical built-ins on the x87 stack.
//
// The host keeps one zeroed zems_context for the compiler (registrations and
// callbacks live in it between compiles) and one zems_program per compiled
// script. Compiles run on one thread at a time; the compiled code and its
// entry stub run on any thread once fpu_set_script_mode has run there.
#pragma once
#include <cstddef>
#include <cstdint>

struct zems_state;

// The compiler's whole state, created on first use and kept until
// zems_free_context. Zero it before first use (a module-level record is).
struct zems_context {
  zems_state *z;
};

// Parameter lists: one word per parameter, ended by -1.
enum {
  ZEMS_PARAM_DOUBLE = 8,               // a double by value
  ZEMS_PARAM_REF = 0x10000000,         // + size: a reference to an operand of that size
  ZEMS_PARAM_PTR = 0x20000000,         // + size: a pointer (array parameter)
  ZEMS_PARAM_STRING = 0x30000000,      // a string
};

// One compiled script. The block holds code, data and the tables below; it
// must be null when zems_compile is called (zems_free_program clears it).
struct zems_program {
  void **entry;                 // code address of each function, in source order
  int32_t function_count;
  const char **names;           // stored names ("@unnamed" for the unnamed one)
  const int32_t **params;       // parameter list of each function
  uint8_t *block;               // the one allocation (executable memory)
  void (*fpu_setup)(void);      // fpu_set_script_mode: run before calling code
  uint8_t *globals;             // the base register value of generated code
  int32_t flags;                // 1 after every compile
  const uint8_t *jumps1, *jumps2;  // backward-jump lists (loop breaker)
  int32_t code_length;          // bytes of code from entry[0]
  int32_t data_size;            // bytes of the data area below and above globals
  int32_t bytes_used;
  uint64_t compile_cycles;      // time-stamp cycles of the last compile
};

// Compile flags.
enum {
  ZEMS_FLAG_OPTIMISE = 0x20000000,  // optimisations requested (listing header)
  ZEMS_FLAG_LENIENT = 0x40000000,   // the script form the workbench accepts
};

// Results of zems_compile besides 0 (success) and ZEMS_ERROR_BASE + n.
enum {
  ZEMS_ERROR_BASE = 0xE00,
  ZEMS_NO_ENTRY = -1,   // the header callback accepted no function
  ZEMS_CRASH = -2,      // an internal check failed (the "Crash!" box was shown)
};

// Host callbacks of one compile. The header callback sees each script
// function (index, stored name, parameter text such as "x,y,&r,&g,&b") and
// returns nonzero to accept it as the entry. The string callback sees each
// string literal with the function whose argument list it stands in (or
// null) and the argument index; it returns null to keep the literal, "\"text"
// for another literal, a number text for a constant, or a name.
typedef int (*zems_header_fn)(int index, const char *name, const char *params);
typedef const char *(*zems_string_fn)(const char *function, int index, const char *text);

// ---- compiling ----
int zems_compile(zems_context *c, zems_program *p, uint32_t flags, const char *text);
// The error of the last failed compile: its text (names with '_') and line.
const char *zems_error_text(zems_context *c);
int zems_error_line(zems_context *c);
// After ZEMS_CRASH: the code of the compiler's internal exception and the
// address of the failed check, for "Compiler exception 0x%08x @ 0x%08x".
enum : uint32_t { ZEMS_CRASH_EXCEPTION = 0xE0000E00u };
void zems_crash_info(zems_context *c, uint32_t *code, uint32_t *address);
// A cdecl stub (doubles and addresses on the stack, result in st(0)) that
// calls function n with the globals base loaded. Free with zems_free_thunk.
void *zems_make_entry_thunk(const zems_program *p, int n);
void zems_free_thunk(void *thunk);
// Frees the program's block and clears the record.
void zems_free_program(zems_program *p);

// ---- host registrations (kept between compiles) ----
// Signature: optional '~' (returns a double) or '<' (pure, may be called at
// compile time), optional '%' (arguments on the x87 stack), the name, and
// "(marks)" with '#' double, '$' string, '&' reference, '*' pointer, "[N]"
// an operand of N bytes, '.' further doubles (last). 1 registered, -1 a
// reserved name, 0 a malformed signature.
int zems_add_host_function(zems_context *c, const char *signature, void *address);
// A double ("XRES") or an array ("KEYSTATUS[256]", up to seven dimensions).
// 1 registered, -1 reserved name.
int zems_add_host_variable(zems_context *c, const char *name, void *address);
int zems_is_reserved_name(const char *text);
void zems_free_host_functions(zems_context *c);
void zems_free_host_variables(zems_context *c);
void zems_free_named_constants(zems_context *c);
void zems_set_header_callback(zems_context *c, zems_header_fn fn);
void zems_set_string_callback(zems_context *c, zems_string_fn fn);
void zems_free_context(zems_context *c);

// Heap figures for the statistics line: bytes and blocks in use and at peak.
struct zems_heap_figures {
  int64_t bytes, peak_bytes;
  int32_t blocks, peak_blocks;
};
void zems_heap_stats(zems_context *c, zems_heap_figures *out);

// Pseudo-assembly listing of the last compile's intermediate code into buf
// (size bytes, NUL-terminated). Returns the end of the text, or null when
// there is no context or buffer.
char *zems_format_listing(zems_context *c, char *buf, int size);

// ---- running ----
// Floating-point state of compiled code (MXCSR 0x9FC0, x87 0x16FF: 53 bits,
// round down) and of the compiler (MXCSR 0x9FC0, x87 0x033F).
void fpu_set_script_mode(void);
void fpu_set_default_mode(void);
// From a supervising thread: mode 0 makes every backward jump fall through,
// mode 1 restores them once the running call has returned.
void zems_break_loops(const zems_program *p, int mode);
