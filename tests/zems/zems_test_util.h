// Helpers of the Zemscript front-end tests: the token stream, a tree and the
// listing of a script in readable form, and the error line of a compile.
#pragma once
#include <string>

#include "zems/zems.h"

// A fresh context per test (freed by zt_reset or at the end of the program).
zems_context *zt_context();
void zt_reset();

// The preprocessed (and, with expand, macro-expanded) token stream:
// tokens separated by blanks, a line break of the script as "\n" and of an
// included file as <nl>, constants as #value, strings as $"text", names as
// @name, keywords as [kw], #opt as <opt N>, #define as <define name>, enum
// blocks as <enum>, ZT_END as <0>.
// Returns "ERROR (line): text" when the stage fails.
std::string zt_tokens(const char *text, bool expand = false);

// The folded tree of one expression (after preprocessing), as nested
// prefix forms such as "(+ a (* b c))"; errors as above.
std::string zt_tree(const char *text);

// Front end of a whole script (flags as zems_compile's); "" on success,
// else "ERROR (line): text", "ERROR: bad function mode" for no entry.
std::string zt_compile(const char *text, unsigned flags = ZEMS_FLAG_LENIENT);

// The listing of the last compile.
std::string zt_listing();
// The listing without its header and function framing: one line per
// instruction of the first function's body, trimmed.
std::string zt_body(const char *text, unsigned flags = ZEMS_FLAG_LENIENT);
