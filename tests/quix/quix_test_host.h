// A small host table for the front-end tests, and helpers that run the
// front end over a script and return its op lines or its error.
#pragma once
#include <string>
#include "quix/quix_fe.h"

namespace quixtest {

// Installs the test host table (SETCOL, READMOUSE, PRINTF, XRES, MOUSX,
// KEYSTATUS[256], REFRESH, GLOB[32], SND, a media entry "a.wav", ...).
void install_host_table();

// Runs the front end with optimisation on or off. Returns the op lines of
// the first function, or "<error text>" prefixed with "!" when it fails.
std::string front(const char *script, int opts);

}  // namespace quixtest
