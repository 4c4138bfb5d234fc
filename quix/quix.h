// QUIX compiler: turns an Orv-C script into one block of x87 machine code.
// Public interface shared by the host (recompile step, IDE, start-up).
#pragma once
#include <cstdint>

// One built-in as the host table holds it: a signature text ("SETCOL(,,)",
// "READMOUSE(&,&)", "XRES", "KEYSTATUS[256]", a quoted media name) and the
// address of the function, double, array or record it names.
struct host_table_entry {
  const char *signature;
  void *address;
};

// The one compile error line shared by both compilers and the editor: at most
// 255 characters plus NUL. The range marks a bad character literal in the
// script as given; (-1, -1) otherwise.
extern char compile_error_text[256];
extern int32_t compile_error_range[2];

// Optimisation flag of the QUIX compiler (the `enableopts` setting), 1 = on.
extern int quix_enable_opts;

// ---- compiling and running ----
// Remembers the host's table (at most 4096 entries, not copied) for the
// following compiles. Call before the first compile and whenever it changes.
void quix_set_host_table(host_table_entry *entries, int32_t count);
// Compiles a whole script. Returns the entry of a new program (cdecl, the
// mode's doubles by value, result in ST(0); run it with the x87 control word
// 0x123F), or null with the message in compile_error_text.
void *quix_compile(const char *text);
// After a successful compile: bytes from the entry to the jump table (code,
// NOP gap and data), the length the listing dumps.
extern int32_t quix_code_length;
// Frees a program and its global static block; null does nothing.
void quix_free_program(void *entry);
// From a supervising thread: mode 0 makes every backward jump fall through
// so a running call leaves its loops; mode 1, after the call has returned,
// restores every jump. Other modes change nothing.
void quix_break_loops(void *entry, int mode);
// Frees the compiler's working arrays (at exit); a later compile makes them again.
void quix_free_buffers(void);
// Offset of the script's mode header "(" in the raw text, or -1 when there is
// none or a name precedes it (then the script is a "()" program).
int32_t quix_find_header_paren(const char *text);
// Listing of the last compile into buffer (size bytes, always NUL-terminated):
// flag 1 the intermediate ops of the first function, flag 2 a hex dump of
// the last linked program.
void quix_list_program(int flags, char *buffer, int32_t size);
