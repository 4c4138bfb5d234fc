// ENUM and STATIC declarations and array dimensions. Every initialiser and
// dimension is an ordinary expression that must reduce to one constant.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "quix/quix_fe.h"

// Largest array and static area: 2^24 elements (128 MiB of doubles). Static
// offsets live in the 28 low bits of a reference word, and the counts and
// sizes are 32-bit, so anything larger would wrap.
#define QUIX_MAX_ELEMENTS (1 << 24)
// Eight bytes per double make 8 * 2^24 = 2^27 = 134217728, which fits an int32_t and stays below
// the 2^28 that the offset bits can hold.
#define QUIX_MAX_STATIC_BYTES (8 * QUIX_MAX_ELEMENTS)

// Parses and reduces text[0..len) at the end of the op list. Returns 1 and
// sets *value when it is one constant, 0 when not, -1 after an error.
static int q_constant(const char *text, int32_t len, double *value) {
  // The expression ends in the middle of the caller's text, so the parser gets a private copy
  // closed by zero bytes, slack included.
  char *buf = (char *)malloc((size_t)len + 1 + QUIX_TEXT_SLACK);
  if (!buf) {
    quix_error("ERROR: malloc failed");
    return -1;
  }
  memcpy(buf, text, (size_t)len);
  memset(buf + len, 0, 1 + QUIX_TEXT_SLACK);
  int32_t ops = quix_op_count, temps = quix_temp_count;
  quix_parse_code(buf, -1, -1);
  free(buf);
  if (quix_failed()) return -1;
  if (quix_optimize(ops, 1) < 0) return -1;
  int result = 0;
  // A constant reduces to exactly one new op, a MOV from an aligned slot of the constant pool.
  // Slots are 8 bytes apart, so offset 24 reads quix_consts[3].
  if (quix_op_count == ops + 1) {
    const quix_op *op = &quix_ops[ops];
    int32_t r = op->src1.ref;
    if (op->code == QUIX_OP_MOV && QUIX_KIND(r) == QUIX_K_DATA && !(QUIX_LOW(r) & 7) &&
        QUIX_LOW(r) / 8 < quix_const_count) {
      *value = quix_consts[QUIX_LOW(r) / 8];
      result = 1;
    }
  }
  // The value is copied out by now. Dropping the trial ops and temporaries keeps the declaration
  // from leaving code in the op list, whether or not it was constant.
  quix_op_count = ops;
  quix_temp_count = temps;
  quix_chain_next[temps] = QUIX_CHAIN_END;
  return result;
}

// Returns the product of all dimensions, 1 when no '[' follows, or 0 after an error: "[2][3]"
// gives 6. *position moves just past the last ']' accepted. With record set, the symbol being
// declared must be the last one added, because its shape counts the dimensions.
int32_t quix_parse_dimensions(char *text, int32_t *position, int record) {
  int32_t p = *position;
  if (text[p] == ' ') p++;
  if (text[p] != '[') return 1;
  int64_t product = 1;
  for (;;) {
    int32_t a = p + 1, b = a;
    while (text[b] && text[b] != ']') b++;
    if (!text[b]) {
      quix_error("ERROR: missing ]");
      return 0;
    }
    double v = 0;
    int r = q_constant(text + a, b - a, &v);
    if (r < 0) return 0;
    if (r == 0) {
      quix_error("ERROR: could not simplify dimension (%.*s) to constant", (int)(b - a), text + a);
      return 0;
    }
    // Fractions round up, so 2.5 declares 3 elements. The negated test below also rejects NaN,
    // which compares false with everything.
    double c = ceil(v);
    if (!(c > 0)) {
      quix_error("ERROR: invalid dimensions");
      return 0;
    }
    // The first test keeps a huge or infinite c away from the integer cast. Both factors are then
    // at most 2^24, so the 64-bit product cannot overflow.
    if (c > QUIX_MAX_ELEMENTS || product * (int64_t)c > QUIX_MAX_ELEMENTS) {
      quix_error("ERROR: array too large (more than %d elements)", QUIX_MAX_ELEMENTS);
      return 0;
    }
    int32_t d = (int32_t)c;
    product *= d;
    if (record) {
      if (quix_grow_array((void **)&quix_names, &quix_names_capacity, quix_names_length + 4, 1, 1024) < 0)
        return 0;
      // Each dimension is appended to the name buffer as four raw bytes, possibly unaligned, hence
      // memcpy in place of an int32_t store.
      memcpy(quix_names + quix_names_length, &d, 4);
      quix_names_length += 4;
      quix_symbols[quix_symbol_count - 1].shape++;
    }
    p = b + 1;
    *position = p;
    int32_t q = p;
    if (text[q] == ' ') q++;
    if (text[q] != '[') break;
    p = q;
  }
  return (int32_t)product;
}

// Expects p at the four-letter keyword and returns the index after the closing brace, p itself
// when no '{' follows, or -1 after an error. Names are stored zero-terminated in the same order as
// their values. "{A,B=5,C}" gives 0, 5 and 6.
int32_t quix_parse_enum(char *text, int32_t p) {
  p += 4;
  if (text[p] == ' ') p++;
  if (text[p] != '{') return p;
  p++;
  double next = 0;
  int depth = 1, after_init = 0;
  int32_t name_start = quix_enum_names_length, name_len = 0;
  for (;;) {
    if (!text[p]) {
      quix_error("ERROR: missing }");
      return -1;
    }
    if (text[p] == ' ') p++;
    if (text[p] == '=') {
      int32_t a = p + 1, q = a;
      int d = 0;
      // The initialiser runs to a ',' or ';' outside nested braces, or to the '}' that closes the
      // list. That end character is left for the code below.
      for (;; q++) {
        char c = text[q];
        if (!c) {
          quix_error("ERROR: static init missing , or ;");
          return -1;
        }
        if (c == '{') d++;
        else if (c == '}' && --d < 0) break;
        else if ((c == ',' || c == ';') && d <= 0) break;
      }
      double v;
      int r = q_constant(text + a, q - a, &v);
      if (r < 0) return -1;
      if (r == 0) {
        quix_error("ERROR: could not simplify enum init (%.*s) to constant", (int)(q - a), text + a);
        return -1;
      }
      next = v;
      p = q;
      after_init = 1;
    }
    if (text[p] == ' ') p++;
    char c = text[p];
    // The text ended after a blank or an initialiser; the next round reports the missing brace.
    if (!c) continue;
    if (c == ',' || c == '}') {
      if (quix_grow_array((void **)&quix_enum_names, &quix_enum_names_capacity,
                          name_start + name_len + 1, 1, 1024) < 0 ||
          quix_grow_array((void **)&quix_enum_values, &quix_enum_capacity, quix_enum_count,
                          (int32_t)sizeof(double), 256) < 0)
        return -1;
      // An empty entry is stored as well and uses up a value: in "{A,,B}" B becomes 2.
      quix_enum_names[name_start + name_len] = 0;
      quix_enum_names_length = name_start + name_len + 1;
      quix_enum_values[quix_enum_count++] = next;
      next += 1;
      name_start = quix_enum_names_length;
      name_len = 0;
      after_init = 0;
      p++;
      // A nested '}' ends an entry but just lowers the depth; the one at depth 1 ends the list.
      if (c == '}') {
        if (depth == 1) return p;
        depth--;
      }
      continue;
    }
    // After a value nothing but ',' or '}' may follow, so an initialiser that stopped at ';' fails
    // here.
    if (after_init) {
      quix_error("ERROR: ENUM syntax incorrect");
      return -1;
    }
    if (quix_grow_array((void **)&quix_enum_names, &quix_enum_names_capacity, name_start + name_len + 1, 1,
                        1024) < 0)
      return -1;
    // The name grows past quix_enum_names_length, which moves when the entry is complete.
    quix_enum_names[name_start + name_len++] = c;
    if (c == '{') depth++;
    p++;
  }
}

// Expects p at the six-letter keyword, skips one separator and reads comma-separated variables.
// Returns the index after ';', or -1 after an error.
int32_t quix_parse_static(char *text, int32_t p) {
  p += 6;
  if (text[p]) p++;
  for (;;) {
    if (text[p] == ' ') p++;
    unsigned char c = (unsigned char)text[p];
    if (c >= '0' && c <= '9') {
      quix_error("ERROR: bad static init syntax");
      return -1;
    }
    if (!quix_is_ident(c)) {
      quix_error("ERROR: static missing variable");
      return -1;
    }
    int32_t a = p;
    while (quix_is_ident((unsigned char)text[p])) p++;
    int32_t len = p - a;
    if (quix_lookup_symbol(text + a, len) >= 0) {
      quix_error("ERROR: %.*s already defined", (int)len, text + a);
      return -1;
    }
    int32_t off = quix_add_name(text + a, len);
    if (off < 0) return -1;
    int32_t s = quix_add_symbol(off);
    if (s < 0) return -1;
    // The dimensions are about to be appended at this position, so it must be taken after the name
    // is added and before they are parsed.
    quix_symbols[s].types = quix_names_length;
    quix_symbols[s].shape = 0;
    int32_t n = quix_parse_dimensions(text, &p, 1);
    if (n <= 0) return -1;
    // This bound also keeps the 32-bit offset arithmetic below from overflowing.
    if ((int64_t)quix_static_size + 8 * (int64_t)n > QUIX_MAX_STATIC_BYTES) {
      quix_error("ERROR: static storage too large (more than %d bytes)", QUIX_MAX_STATIC_BYTES);
      return -1;
    }
    const char *name = quix_names + quix_symbols[s].name;
    if (text[p] == ' ') p++;
    if (text[p] == '=') {
      p++;
      int depth = 0;
      // k numbers the elements in one flat sequence. Inner braces do not align rows: "{{1},{2}}"
      // on a [2][2] array sets elements 0 and 1.
      int32_t k = 0;
      for (;;) {
        while (text[p] == ' ' || text[p] == '{') {
          if (text[p] == '{') depth++;
          p++;
        }
        int32_t vs = p;
        int d = 0;
        for (;; p++) {
          char x = text[p];
          if (!x) {
            quix_error("ERROR: static init missing , or ;");
            return -1;
          }
          if (x == '{') d++;
          else if (x == '}' && --d < 0) break;
          else if ((x == ',' || x == ';') && d <= 0) break;
        }
        int32_t ve = p;
        while (ve > vs && text[ve - 1] == ' ') ve--;
        // An empty position skips its element, and a trailing comma after the last element is no
        // excess initialiser.
        if (ve > vs) {
          if (k >= n) {
            quix_error("ERROR: too many initializers for %s", name);
            return -1;
          }
          double v;
          int r = q_constant(text + vs, ve - vs, &v);
          // name points into a growable buffer, so it is fetched again after the parser has run.
          name = quix_names + quix_symbols[s].name;
          if (r < 0) return -1;
          if (r == 0) {
            quix_error("ERROR: could not simplify static init (%.*s) to constant", (int)(ve - vs), text + vs);
            return -1;
          }
          // Zeros get no record, the same as elements left out. With 16 static bytes in use, a
          // nonzero element 3 is recorded at offset 40.
          if (v != 0) {
            if (quix_grow_array((void **)&quix_static_inits, &quix_static_init_capacity, quix_static_init_count,
                                (int32_t)sizeof(quix_static_init), 256) < 0)
              return -1;
            quix_static_inits[quix_static_init_count].offset = quix_static_size + 8 * k;
            quix_static_inits[quix_static_init_count].value = v;
            quix_static_init_count++;
          }
        }
        k++;
        // After a value: blanks and closing braces.
        int ended = 0;
        while (text[p] == ' ' || text[p] == '}') {
          if (text[p] == '}' && --depth <= 0) {
            p++;
            ended = 1;
            break;
          }
          p++;
        }
        // Without braces the value ends here, and a ',' then starts the next variable, not another
        // element.
        if (ended || depth <= 0) break;
        if (text[p] == ',') {
          p++;
          continue;
        }
        quix_error("ERROR: bad static init syntax");
        return -1;
      }
    }
    quix_symbol *sy = &quix_symbols[s];
    sy->ref = QUIX_REF(QUIX_K_STATIC, quix_static_size);
    quix_static_size += 8 * n;
    sy->count = n;
    // The complement makes the finished shape negative: two dimensions become -3, a scalar -1. The
    // symbol is hashed after its reference, count and shape are final.
    sy->shape = ~sy->shape;
    quix_hash_symbol(s);
    if (text[p] == ' ') p++;
    if (text[p] == ',') {
      p++;
      continue;
    }
    if (text[p] == ';') return p + 1;
    quix_error("ERROR: bad static init syntax");
    return -1;
  }
}
