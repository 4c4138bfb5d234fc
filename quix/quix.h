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
