// Script errors and internal failures. Every error of a compile goes through
// zems_raise_error, which records the message and its line and leaves the
// compile at its resume point; an internal failure shows the "Crash!" box
// first and leaves the same way with the result ZEMS_CRASH.
#include <cstdio>

#include "zems/zems_int.h"

// Reports the overflow as an ordinary script error at pos, so like zems_raise_error it does not
// return.
void zems_stack_full(zems_state *z, int32_t pos) { zems_raise_error(z, pos, ZE_STACK_FULL); }

// Indexed by the ZE_ codes, so the order here must follow them. The conversions in an entry fix
// the extra arguments its raiser has to pass: the "takes %d params" text needs a string, then an
// int.
const char *const zems_messages[ZE_MESSAGE_COUNT] = {
    "???",
    "Macro expasion stack overflow",
    "Reference to self (infinite loop)",
    "Cannot evaluate constant",
    "Array dimension not constant",
    "Parsing error",
    "Parsing error: expected def name",
    "Enum value not constant",
    "Already defined: '%s'",
    "Invalid array dimension (out of bounds)",
    "Too many include files",
    "Cannot open file: '%s'",
    "Unexpected: '%c'",
    "Cannot use enum inside enum",
    "Too many '%c'",
    "Cannot do a double prefix",
    "Pointers supported only as function params",
    "Expected '%c'",
    "Array has too many dimensions",
    "Init syntax not supported by function params",
    "Unexpected EOF while parsing",
    "Syntax error; init element does not resolve to constant",
    "Init list exceeds element size",
    "Missing function body",
    "Missing function end",
    "Missing while after do",
    "Illegal '%s'",
    "Invalid goto syntax",
    "Not an array: '%s'",
    "Not a function: '%s'",
    "Too many dimensions for array '%s'",
    "No function called '%s' takes %d params",
    "No function called '%s' has correct overloaded params",
    "Function %s does not return a value",
    "Variable cannot be prefixed",
    "Assignment requires fixed destination",
    "Unsupported preprocessor command",
    "Unexpected: '%s'",
    "Unexpected: '%g'",
    "Option stack overflow",
    "Option stack underflow",
    "Invalid placing of #opt",
    "Invalid placing of #define",
    "Undefined: '%s'",
    "New line in constant",
    "Macro expansion overflow",
    "Invalid placing of enum",
    "Macro missing parameter list",
    "Too few parameters for macro: '%s'",
    "Too many parameters for macro: '%s'",
    "Strings cannot be local",
    "Init syntax not supported for local vars",
    "Auto cannot be used globally",
    "Auto var size limit exceeded",
    "Structure abuse",
    "Not a structure: '%s'",
    "Cannot define empty structure",
    "Not a structure element: '%s'",
    "Missing structure name",
    "Undefined type: '%s'",
    "Type mismatch",
    "Undefined label: '%s'",
    "Structure array '%s' requires index",
    "Invalid parameter for 'sizeof'",
    "Writing to '%s' not allowed",
    "String cannot have a type prefix",
    "Out of memory",
    "Expression too complex (more than 8 values at once)",
    "Expression nested too deeply (more than %d levels)",
    "Expression too long to compile",
};

// Returns vsnprintf's count, the length of the full text, which is n or more when out was cut
// short.
int zems_format(char *out, size_t n, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintf(out, n, fmt, ap);
  va_end(ap);
  return r;
}

// The names stand in ZK_ order because the caller passes the token byte less ZT_KEYWORD; a byte
// past the last keyword yields "?".
static const char *keyword_name(int k) {
  static const char *const names[ZK_COUNT] = {"if", "else", "for", "while", "do",
                                              "goto", "break", "continue", "return", "static",
                                              "auto", "struct", "enum", "double"};
  return k >= 0 && k < ZK_COUNT ? names[k] : "?";
}

[[noreturn]] static void leave(zems_state *z) {
  if (!z->resume) __builtin_trap();  // an error outside any compile: a bug of the caller
  // The jump runs no destructors, so code between the resume point and here must not hold objects
  // that need them. The target is whichever point was set last: body_constant in the macro
  // expander swaps in its own to survive a failed evaluation.
  longjmp(*z->resume, 1);
}

void zems_raise_error(zems_state *z, int32_t pos, int n, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, n);
  if (n == ZE_UNEXPECTED_CHAR) {
    // The offending token byte decides the message.
    int c = va_arg(ap, int) & 0xFF;
    // Keywords take the top token codes, so one comparison finds them: ZT_KEYWORD + 2 gives
    // "Unexpected: 'for'". In this and the next branches n changes along with the text, so that
    // the result code matches the message.
    if (c >= ZT_KEYWORD) {
      n = ZE_UNEXPECTED_NAME;
      zems_format(msg, sizeof msg, zems_messages[n], keyword_name(c - ZT_KEYWORD));
    } else if (c == ZT_OPT) {
      zems_format(msg, sizeof msg, "%s", zems_messages[n = ZE_OPT_PLACE]);
    } else if (c == ZT_DEFINE) {
      zems_format(msg, sizeof msg, "%s", zems_messages[n = ZE_DEFINE_PLACE]);
    } else if (c == ZT_ENUM) {
      zems_format(msg, sizeof msg, "%s", zems_messages[n = ZE_ENUM_PLACE]);
    } else if (c == ZT_END) {
      zems_format(msg, sizeof msg, "%s", zems_messages[n = ZE_EOF]);
    } else {
      // Code 3 stands for the source bytes '@', 5 and 15: '@' is the one typed.
      if (c == ZT_OTHER) c = '@';
      // A line break token has no printable form and reads as white space, so it is shown as a
      // blank.
      if (zems_is_line((uint8_t)c)) c = ' ';
      else if (c == ZT_STRPREFIX) c = '$';
      zems_format(msg, sizeof msg, zems_messages[n], c);
    }
  } else {
    vsnprintf(msg, sizeof msg, n >= 0 && n < ZE_MESSAGE_COUNT ? zems_messages[n] : "???", ap);
  }
  va_end(ap);
  // Names are stored with '_' as '`'; the message turns them back into what the script wrote.
  for (char *s = msg; *s; s++)
    if (*s == '`') *s = '_';
  // A fixed position wins over the caller's: while a macro body is evaluated on a temporary copy,
  // pos would refer to that copy. If the position is still negative, as with the heap's -1,
  // z->stmt_start is used.
  if (z->error_pos_fixed >= 0) pos = z->error_pos_fixed;
  if (pos < 0) pos = z->stmt_start;
  z->result = ZEMS_ERROR_BASE + n;
  z->error_line = zems_line_of(z, pos);
  zems_free(z, z->error_text);
  size_t len = strlen(msg);
  // zems_alloc would raise an error itself when memory is short and so come back here without end.
  // With the try form a failed copy just leaves error_text null, which zems_error_text turns into
  // an empty string.
  z->error_text = (char *)zems_alloc_try(z, len + 64);
  if (z->error_text) memcpy(z->error_text, msg, len + 1);
  leave(z);
}

void zems_crash(zems_state *z, const char *module, int line) {
  char text[256];
  zems_format(text, sizeof text,
              "Crash: Line %d, File zems/%s\n\nPlease send the script that caused this to the "
              "maker of the compiler.",
              line, module);
  zems_show_crash_box(text);
  z->result = ZEMS_CRASH;
  z->crash_line = line;
  // The return address lies in the function that called zems_crash; only its low 32 bits are kept.
  z->crash_address = (uint32_t)(uintptr_t)__builtin_return_address(0);
  zems_free(z, z->error_text);
  size_t len = strlen(text);
  z->error_text = (char *)zems_alloc_try(z, len + 1);
  if (z->error_text) memcpy(z->error_text, text, len + 1);
  z->error_line = 0;
  leave(z);
}

// The text lives in the state's heap. The next error or crash frees it, and so does freeing the
// context, so a caller that wants to keep it must copy it.
const char *zems_error_text(zems_context *c) {
  return c && c->z && c->z->error_text ? c->z->error_text : "";
}

int zems_error_line(zems_context *c) { return c && c->z ? c->z->error_line : 0; }

// The code is the same constant in every case, crash or not; without a state the address is 0.
// Both pointers must be valid.
void zems_crash_info(zems_context *c, uint32_t *code, uint32_t *address) {
  *code = ZEMS_CRASH_EXCEPTION;
  *address = c && c->z ? c->z->crash_address : 0;
}
