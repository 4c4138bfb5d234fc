// Macro expansion: rewrites the token stream with every use of a #define name
// replaced by a constant (a body that reduces to one), by the body's tokens,
// or by the body with the use's arguments substituted. It works on tokens:
// the stream is copied aside and written again from its start.
//
// Line numbers: line breaks inside bodies are dropped (their #define keeps
// them), and a use whose argument list spans lines emits those line breaks
// once after its expansion, so the lines after it keep their numbers.
#include "zems/zems_int.h"

#include <algorithm>

namespace {

enum { SRC_SCRATCH = 0, SRC_OUTPUT = 1 };

struct frame {
  int8_t buf;
  int32_t pos, end;     // end -1: the frame runs to a ZT_END byte
  int32_t macro;        // the macro whose parameters names here stand for, -1 for none
  int32_t args;         // that macro use's arguments in the span list
  int32_t spans_mark;   // the span list's fill before this use
  // Line breaks of the use's argument list, written after it: the script's
  // and an included file's (read as white space alike, counted apart).
  int32_t lines_after, included_lines_after;
};

struct expander {
  zems_state *z;
  int32_t w;
  int32_t limit;        // bound of the output's length and of the steps taken
  int32_t steps;
  frame stack[258];
  int32_t depth;        // frames above the top level
  int32_t nspans;       // argument spans in z->mspans: {buffer, start, end, macro, args}
};

uint8_t *buffer(expander &e, int8_t buf) { return buf == SRC_SCRATCH ? e.z->scratch : e.z->tok; }

[[noreturn]] void fail(expander &e, int n) { zems_raise_error(e.z, e.w, n); }

void room(expander &e, int32_t n) {
  if (e.w + n > e.limit) fail(e, ZE_MACRO_OVERFLOW);
  if (e.w + n + 8 > e.z->tok_cap) zems_reserve(e.z, e.z->tok, e.z->tok_cap, e.w + n + 8, 4096);
}

// Copies n bytes at p of a source buffer, which may be the output itself
// (behind the write position).
void copy_token(expander &e, int8_t buf, int32_t p, int32_t n) {
  room(e, n);
  memmove(e.z->tok + e.w, buffer(e, buf) + p, (size_t)n);
  e.w += n;
}

void put(expander &e, uint8_t b) {
  room(e, 1);
  e.z->tok[e.w++] = b;
}

void put_id(expander &e, uint8_t code, int32_t id) {
  room(e, 5);
  e.z->tok[e.w] = code;
  zems_put_id(e.z->tok, e.w + 1, id);
  e.w += 5;
}

frame &push(expander &e) {
  if (e.depth >= 256) fail(e, ZE_MACRO_OVERFLOW);
  return e.stack[++e.depth];
}

bool at_end(const frame &f, const uint8_t *t) {
  return f.end >= 0 ? f.pos >= f.end : t[f.pos] == ZT_END;
}

// Whether a parameterless body reduces to a constant: evaluated on a copy
// behind the write position, where a failed parse leaves nothing behind.
bool body_constant(expander &e, const zems_def &m, int32_t *cid) {
  zems_state *z = e.z;
  const uint8_t *t = buffer(e, (int8_t)(m.mac.in_output ? SRC_OUTPUT : SRC_SCRATCH));
  int32_t a = m.mac.pos, b = a;
  while (t[b] != ZT_END) b += zems_tok_size(t, b);
  int32_t n = b - a, at = e.w + 16;
  zems_reserve(z, z->tok, z->tok_cap, at + n + 16, 4096);
  t = buffer(e, (int8_t)(m.mac.in_output ? SRC_OUTPUT : SRC_SCRATCH));
  memmove(z->tok + at, t + a, (size_t)n);
  memset(z->tok + at + n, 0, 8);
  jmp_buf jb;
  jmp_buf *saved = z->resume;
  int32_t saved_fixed = z->error_pos_fixed;
  z->resume = &jb;
  z->error_pos_fixed = e.w;
  volatile int ok = 0;
  if (setjmp(jb) == 0) {
    ok = zems_const_expr_value(z, at, n, cid);
  } else {
    z->result = 0;  // not a constant after all: the macro stays tokens
  }
  z->resume = saved;
  z->error_pos_fixed = saved_fixed;
  return ok;
}

enum { SPAN_WORDS = 5 };

// An argument span with the context it was written in: the macro whose body
// holds the use and that macro's own arguments (-1: the top level or another
// argument without parameters), so that an argument naming a parameter of
// the enclosing macro reads as that macro's argument.
void add_span(expander &e, const frame &f, int32_t start, int32_t end) {
  zems_state *z = e.z;
  zems_reserve(z, z->mspans, z->mspans_cap, SPAN_WORDS * (e.nspans + 1), 80);
  int32_t *w = z->mspans + SPAN_WORDS * e.nspans;
  w[0] = f.buf;
  w[1] = start;
  w[2] = end;
  w[3] = f.macro;
  w[4] = f.args;
  e.nspans++;
}

// Reads the argument list of a use, starting at "(" in frame f: the arguments
// are the token runs between commas outside inner parentheses. Returns the
// position after ")"; lines[0] and lines[1] count the script's and an
// included file's line breaks in the list.
int32_t read_arguments(expander &e, frame &f, int32_t *count, int32_t lines[2]) {
  const uint8_t *t = buffer(e, f.buf);
  int32_t p = f.pos + 1, start = p, level = 0;
  *count = 0;
  lines[0] = lines[1] = 0;
  bool seen = false;  // anything but line breaks in the list so far
  for (;;) {
    if ((f.end >= 0 && p >= f.end) || t[p] == ZT_END) zems_raise_error(e.z, e.w, ZE_EXPECTED, ')');
    uint8_t c = t[p];
    if (zems_is_line(c)) {
      lines[c == ZT_INCLUDED_LINE]++;
    } else if (level == 0 && (c == ',' || c == ')')) {
      if (c == ')' && *count == 0 && !seen) return p + 1;  // "()": no arguments
      add_span(e, f, start, p);
      (*count)++;
      if (c == ')') return p + 1;
      start = p + 1;
      seen = true;
    } else {
      seen = true;
      if (c == '(') level++;
      if (c == ')') level--;
    }
    p += zems_tok_size(t, p);
  }
}

// Index of sym among macro m's parameters, -1 when it is none.
int32_t parameter_index(expander &e, const zems_def &m, int32_t sym) {
  const uint8_t *t = buffer(e, (int8_t)(m.mac.in_output ? SRC_OUTPUT : SRC_SCRATCH));
  for (int32_t i = 0; i < m.mac.pcount; i++)
    if (zems_tok_id(t, m.mac.pos + 5 * i) == sym) return i;
  return -1;
}

void name(expander &e, frame &f, int32_t sym) {
  zems_state *z = e.z;
  // A parameter of the macro being read: its argument, read in the context
  // of the use that wrote it.
  if (f.macro >= 0 && z->defs[f.macro].mac.pcount > 0) {
    int32_t i = parameter_index(e, z->defs[f.macro], sym);
    if (i >= 0) {
      f.pos += 5;
      const int32_t *a = z->mspans + SPAN_WORDS * (f.args + i);
      frame &n = push(e);
      n = frame{(int8_t)a[0], a[1], a[2], a[3], a[4], e.nspans, 0, 0};
      return;
    }
  }
  zems_def *d = zems_head_def(z, sym);
  if (!d || d->kind != ZD_MACRO) {
    copy_token(e, f.buf, f.pos, 5);
    f.pos += 5;
    return;
  }
  int32_t di = (int32_t)(d - z->defs);
  if (d->mac.pcount == ZM_UNEXAMINED) {
    int32_t cid;
    d->mac.pcount = ZM_TOKENS;
    if (body_constant(e, *d, &cid)) {
      d = &z->defs[di];
      d->mac.pcount = ZM_CONSTANT;
      d->mac.pos = cid;
    }
    d = &z->defs[di];
  }
  if (d->mac.pcount == ZM_CONSTANT) {
    put_id(e, ZT_CONST, d->mac.pos);
    f.pos += 5;
    return;
  }
  if (d->mac.pcount == ZM_TOKENS) {
    f.pos += 5;
    int8_t buf = (int8_t)(d->mac.in_output ? SRC_OUTPUT : SRC_SCRATCH);
    frame &n = push(e);
    n = frame{buf, d->mac.pos, -1, di, 0, e.nspans, 0, 0};
    return;
  }
  // A macro with parameters: "(" must follow.
  f.pos += 5;
  const uint8_t *t = buffer(e, f.buf);
  if (at_end(f, t) || t[f.pos] != '(') fail(e, ZE_MACRO_PARAMS);
  int32_t first = e.nspans, count, lines[2];
  f.pos = read_arguments(e, f, &count, lines);
  d = &z->defs[di];
  if (count < d->mac.pcount) zems_raise_error(z, e.w, ZE_MACRO_FEW, zems_name_by_id(z, sym));
  if (count > d->mac.pcount) zems_raise_error(z, e.w, ZE_MACRO_MANY, zems_name_by_id(z, sym));
  int8_t buf = (int8_t)(d->mac.in_output ? SRC_OUTPUT : SRC_SCRATCH);
  bool top = e.depth == 0;
  frame &n = push(e);
  n = frame{buf, d->mac.pos + 5 * d->mac.pcount, -1, di, first, first, top ? lines[0] : 0, top ? lines[1] : 0};
}

// A #define met in the stream: copied whole; its macro now reads its tokens
// from the copy.
void copy_define(expander &e, frame &f) {
  zems_state *z = e.z;
  const uint8_t *t = buffer(e, f.buf);
  int32_t sym = zems_tok_id(t, f.pos);
  int32_t body = f.pos + 5, end = zems_skip_block(t, f.pos);
  zems_def *d = zems_head_def(z, sym);
  int32_t out_body = e.w + 5;
  copy_token(e, f.buf, f.pos, end - f.pos);
  if (d && d->kind == ZD_MACRO && d->mac.pcount != ZM_CONSTANT && !d->mac.in_output &&
      f.buf == SRC_SCRATCH && d->mac.pos == body) {
    d->mac.pos = out_body;
    d->mac.in_output = 1;
  }
  f.pos = end;
}

}  // namespace

// Macros that use each other can double the text at every level, and uses
// that expand to nothing can still take exponential time: the expansion ends
// with "Macro expansion overflow" once its output or its steps pass what no
// real script reaches, 16 MB or 64 times the script (at most 256 MB).
constexpr int64_t EXPAND_LIMIT_MIN = 16 << 20, EXPAND_LIMIT_MAX = 256 << 20, EXPAND_LIMIT_FACTOR = 64;

void zems_expand_macros(zems_state *z) {
  int32_t len = z->tok_len + 4;
  zems_reserve(z, z->scratch, z->scratch_cap, len + 64, 0);
  memcpy(z->scratch, z->tok, (size_t)len);
  memset(z->scratch + len, 0, 8);
  zems_reserve(z, z->tok, z->tok_cap, len + 5120, 0);
  expander e{};
  e.z = z;
  e.limit = (int32_t)std::clamp(z->tok_len * EXPAND_LIMIT_FACTOR, EXPAND_LIMIT_MIN, EXPAND_LIMIT_MAX);
  e.stack[0] = frame{SRC_SCRATCH, 0, z->tok_len, -1, 0, 0, 0, 0};
  z->error_pos_fixed = -1;
  for (;;) {
    if (++e.steps > e.limit) fail(e, ZE_MACRO_OVERFLOW);
    frame &f = e.stack[e.depth];
    const uint8_t *t = buffer(e, f.buf);
    if (at_end(f, t)) {
      if (e.depth == 0) break;
      for (int32_t i = 0; i < f.lines_after; i++) put(e, ZT_LINE);
      for (int32_t i = 0; i < f.included_lines_after; i++) put(e, ZT_INCLUDED_LINE);
      e.nspans = f.spans_mark;
      e.depth--;
      continue;
    }
    uint8_t c = t[f.pos];
    if (zems_is_line(c)) {
      // Lines count at the top level only; bodies and arguments drop theirs.
      if (e.depth == 0) put(e, c);
      f.pos++;
    } else if (c == ZT_DEFINE) {
      copy_define(e, f);
    } else if (c == ZT_ENUM) {
      int32_t end = zems_skip_block(t, f.pos);
      copy_token(e, f.buf, f.pos, end - f.pos);
      f.pos = end;
    } else if (c == ZT_NAME) {
      name(e, f, zems_tok_id(t, f.pos));
    } else {
      int32_t n = zems_tok_size(t, f.pos);
      copy_token(e, f.buf, f.pos, n);
      f.pos += n;
    }
  }
  room(e, 4);
  memset(z->tok + e.w, 0, 8);
  z->tok_len = e.w;
}
