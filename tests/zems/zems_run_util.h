// Compiling and running whole Zemscript programs in the tests: the test host
// table of tests/script_run.h, the entry stub called in script mode.
#pragma once
#include <string>

#include "zems/zems.h"

// The test host table in QUIX's form (same functions and variables).
struct host_table_entry;
extern host_table_entry *zr_quix_table;
extern int zr_quix_table_count;

// Registers the test host table (once per context).
void zr_register(zems_context *c);
// Compiles with the lenient form (plus flags); "" or the error line.
std::string zr_compile(zems_context *c, zems_program *p, const char *text, unsigned flags = 0);
// Calls function n of p with up to three doubles in script mode.
double zr_call(const zems_program *p, int nargs, const double *a, int n = 0);
// Compile, call with the arguments, free; NaN and the error in *error on failure.
double zr_run(zems_context *c, const char *text, int nargs, const double *a, std::string *error = nullptr,
              unsigned flags = 0);
