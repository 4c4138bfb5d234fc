// Walking the token stream: token sizes, line breaks, skipped blocks and the
// line of a position.
#include "zems/zems_int.h"

int32_t zems_tok_size(const uint8_t *t, int32_t p) {
  switch (t[p]) {
    case ZT_CONST: case ZT_STRING: case ZT_NAME: case ZT_DEFINE: return 5;
    case ZT_OPT: return 2;
    default: return 1;
  }
}

int32_t zems_skip_lines(const uint8_t *t, int32_t p) {
  while (zems_is_line(t[p])) p++;
  return p;
}

// A #define body or an enum block runs to its ZT_END; ids inside are skipped
// whole (they may hold zero bytes).
int32_t zems_skip_block(const uint8_t *t, int32_t p) {
  p += zems_tok_size(t, p);
  while (t[p] != ZT_END) p += zems_tok_size(t, p);
  return p + 1;
}

// Only the script's own line breaks count: an error anywhere in an included
// file is at the #include line that brought the file in.
int32_t zems_line_of(zems_state *z, int32_t pos) {
  if (!z->tok) return 1;
  if (pos > z->tok_cap - 8) pos = z->tok_cap - 8;
  int32_t line = 1;
  for (int32_t p = 0; p < pos; p += zems_tok_size(z->tok, p))
    if (z->tok[p] == ZT_LINE) line++;
  return line;
}
