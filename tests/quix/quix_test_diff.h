// Differential testing of the optimiser: the same script compiled with
// `enableopts` on and off, both programs run on the same arguments, results
// compared. Uses the whole compiler (quix_compile) with a host table of real
// functions.
#pragma once
#include <string>
#include <vector>

namespace quixdiff {

// Host variables the run table exposes (MOUSX is changed by REFRESH()).
extern double mousx, glob[32];

struct pair {
  void *on = nullptr, *off = nullptr;  // entries, with the optimiser on and off
  std::string listing_on, listing_off; // op lines of the first function
};

// Installs the run table: SETCOL(), REFRESH() (adds 1 to MOUSX), READMOUSE(&,&),
// MOUSX, GLOB[32], TWICE() (2x), SUM3(,,).
void install_run_table();
// Compiles `script` twice. Returns "" or the first compile error.
std::string compile_both(const char *script, pair *p);
void free_both(pair *p);
// Calls an entry with n (0..7) doubles under the QUIX control word 0x123F,
// after resetting the host variables (MOUSX = 10, GLOB = 0).
double call(void *entry, const std::vector<double> &args);
// Runs both programs on every argument list; returns "" when every pair of
// results agrees (bit for bit, or within `tolerance` relative when it is not
// 0), else a description of the first difference.
std::string compare(const char *script, const std::vector<std::vector<double>> &arg_lists,
                    double tolerance = 0);

}  // namespace quixdiff
