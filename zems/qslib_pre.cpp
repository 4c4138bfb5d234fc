// Preprocessor and tokenizer: one pass over the script text that writes the
// token stream. Directives (#include, #define, #undef, #if and its family,
// #opt) act as they are met; comments and blanks vanish; names are lower-cased
// and interned; literals become constant and string ids; enum blocks become
// named constants. Every source line leaves one line-break code, so errors
// can be reported by line: the script's lines ZT_LINE, the lines of an
// included file (and of the files it includes) ZT_INCLUDED_LINE, which every
// stage reads as a line break but which is no line of the script, so that an
// error in an included file is reported at its #include line and the
// script's lines after it keep their numbers.
#include <cmath>

#include "vfs/vfs.h"
#include "zems/zems_int.h"

uint8_t zems_class[256];

void zems_init_classes(void) {
  if (zems_class['a']) return;
  for (int c = 0; c < 256; c++) zems_class[c] = (uint8_t)c;
  // Control bytes would collide with the stream's own codes.
  for (int c = 1; c < 32; c++) zems_class[c] = ZT_OTHER;
  zems_class[0] = zems_class[' '] = zems_class['\t'] = 0;
  zems_class['\v'] = zems_class['\f'] = 0;
  zems_class['\r'] = zems_class['\n'] = ZT_LINE;
  zems_class['@'] = ZT_OTHER;
  zems_class['$'] = ZT_STRPREFIX;
  for (int c = 'A'; c <= 'Z'; c++) zems_class[c] = (uint8_t)(c + 32);
  zems_class['_'] = '`';
  zems_class['`'] = '_';
}

static bool is_name_start(uint8_t c) { return zems_class[c] >= 0x60 && zems_class[c] <= 'z' && c < 0x80; }
static bool is_name_char(uint8_t c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

struct zems_include {
  char *text;          // the included file, read whole
  const char *resume;  // where the including text goes on
};

// ---- skipping ------------------------------------------------------------------

// At "/" of a comment: returns the line breaks inside; the cursor ends on the
// comment's last byte ("//" stops before its line break) or on the text's end.
int32_t zems_skip_comment(const char **cursor) {
  const char *p = *cursor;
  int32_t lines = 0;
  if (p[1] == '/') {
    p += 2;
    while (*p && *p != '\r' && *p != '\n') p++;
    *cursor = p - 1;
    return 0;
  }
  p += 2;
  for (;;) {
    if (!*p) {
      *cursor = p;
      return lines;
    }
    if (p[0] == '*' && p[1] == '/') break;
    if (*p == '\r' || *p == '\n') {
      if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) p++;
      lines++;
    }
    p++;
  }
  *cursor = p + 1;
  return lines;
}

// Steps over one line break (a CR LF or LF CR pair counts once).
static const char *past_line_break(const char *p) {
  if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) return p + 2;
  return p + 1;
}

// To the next '#' or the end; comments are skipped whole.
int32_t zems_skip_inactive(const char **cursor) {
  const char *p = *cursor;
  int32_t lines = 0;
  while (*p && *p != '#') {
    if (*p == '/' && (p[1] == '/' || p[1] == '*')) {
      lines += zems_skip_comment(&p);
      if (*p) p++;
    } else if (*p == '\r' || *p == '\n') {
      p = past_line_break(p);
      lines++;
    } else {
      p++;
    }
  }
  *cursor = p;
  return lines;
}

// Blanks, line breaks and comments.
int32_t zems_skip_blanks(const char **cursor) {
  const char *p = *cursor;
  int32_t lines = 0;
  for (;;) {
    if (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') {
      p++;
    } else if (*p == '\r' || *p == '\n') {
      p = past_line_break(p);
      lines++;
    } else if (*p == '/' && (p[1] == '/' || p[1] == '*')) {
      lines += zems_skip_comment(&p);
      if (*p) p++;
    } else {
      break;
    }
  }
  *cursor = p;
  return lines;
}

static const char *skip_spaces(const char *p) {
  while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') p++;
  return p;
}

// ---- the pass -------------------------------------------------------------------

namespace {

struct pre {
  zems_state *z;
  const char *p;         // read cursor in the current text
  int32_t w;             // write position
  int32_t last;          // start of the last token written, -1
  int32_t depth;         // brace depth
  int32_t estimate;      // "{" at depth 0 right after ")"
  bool define_open;      // a #define body runs to the end of the line
  int32_t cond_start;    // >= 0: a #if or #elif condition starts here
  int32_t enum_pos;      // >= 0: an enum was met here
  bool elif_armed;       // the skip stopped before this #elif
};

void room(pre &s, int32_t n) {
  zems_state *z = s.z;
  if (s.w + n + 8 > z->tok_cap) zems_reserve(z, z->tok, z->tok_cap, s.w + n + 8, 4096);
}

void put(pre &s, uint8_t b) {
  room(s, 1);
  s.last = s.w;
  s.z->tok[s.w++] = b;
}

void put_id(pre &s, uint8_t code, int32_t id) {
  room(s, 5);
  s.last = s.w;
  s.z->tok[s.w] = code;
  zems_put_id(s.z->tok, s.w + 1, id);
  s.w += 5;
}

// The code of a line break at the read cursor: the script's, or an
// included file's.
uint8_t line_code(const pre &s) { return s.z->nincl > 0 ? ZT_INCLUDED_LINE : ZT_LINE; }

void put_lines(pre &s, int32_t n) {
  for (int32_t i = 0; i < n; i++) put(s, line_code(s));
}

[[noreturn]] void fail(pre &s, int n) { zems_raise_error(s.z, s.w, n); }
[[noreturn]] void fail_c(pre &s, int n, int c) { zems_raise_error(s.z, s.w, n, c); }
[[noreturn]] void fail_s(pre &s, int n, const char *t) { zems_raise_error(s.z, s.w, n, t); }

void sbuf_room(zems_state *z, int32_t n) { zems_reserve(z, z->sbuf, z->sbuf_cap, n + 1, 4096); }

// A name at the cursor in stored form (class values); returns its symbol id.
int32_t read_name(pre &s) {
  zems_state *z = s.z;
  int32_t n = 0;
  while (is_name_char((uint8_t)*s.p)) {
    sbuf_room(z, n + 1);
    z->sbuf[n++] = (char)zems_class[(uint8_t)*s.p++];
  }
  return zems_intern_symbol(z, z->sbuf, n, 1);
}

// One character of a literal, with the escapes \" \' \\ \n \r \t.
int read_literal_char(pre &s) {
  uint8_t c = (uint8_t)*s.p;
  if (c == '\\') {
    switch (s.p[1]) {
      case '"': s.p += 2; return '"';
      case '\'': s.p += 2; return '\'';
      case '\\': s.p += 2; return '\\';
      case 'n': s.p += 2; return '\n';
      case 'r': s.p += 2; return '\r';
      case 't': s.p += 2; return '\t';
      default: break;
    }
  }
  s.p++;
  return c;
}

void string_literal(pre &s) {
  zems_state *z = s.z;
  int32_t n = 0, lines = 0;
  s.p++;
  for (;;) {
    uint8_t c = (uint8_t)*s.p;
    if (c == 0) fail(s, ZE_EOF);
    if (c == '\r' || c == '\n') fail(s, ZE_NEWLINE);
    if (c == '"') {
      // A literal that follows (across blanks, lines and comments) joins this one.
      const char *q = s.p + 1;
      int32_t crossed = zems_skip_blanks(&q);
      if (*q != '"') {
        s.p++;
        break;
      }
      lines += crossed;
      s.p = q + 1;
      continue;
    }
    int ch = read_literal_char(s);
    sbuf_room(z, n + 1);
    z->sbuf[n++] = (char)ch;
  }
  put_id(s, ZT_STRING, zems_intern_string(z, z->sbuf, n));
  put_lines(s, lines);
}

void char_literal(pre &s) {
  s.p++;
  uint8_t c = (uint8_t)*s.p;
  if (c == '\r' || c == '\n') fail(s, ZE_NEWLINE);
  if (c == 0) fail_c(s, ZE_EXPECTED, '\'');
  int ch = read_literal_char(s);
  if (*s.p == '\r' || *s.p == '\n') fail(s, ZE_NEWLINE);
  if (*s.p != '\'') fail_c(s, ZE_EXPECTED, '\'');
  s.p++;
  put_id(s, ZT_CONST, zems_intern_constant(s.z, (double)(uint8_t)ch));
}

// Drops the enum constants defined deeper than the brace depth d.
void drop_enum_constants(zems_state *z, int32_t d) {
  int32_t k = 0;
  for (int32_t i = 0; i < z->enum_live_count; i++) {
    int32_t e = z->enum_live[i];
    if (z->defs[e].mac.depth <= d) {
      z->enum_live[k++] = e;
      continue;
    }
    // Unlink e from its name's chain (it is normally the head).
    int32_t sym = z->defs[e].sym;
    if (z->def_head[sym] == e) {
      z->def_head[sym] = z->defs[e].link;
    } else {
      for (int32_t t = z->def_head[sym]; t >= 0; t = z->defs[t].link)
        if (z->defs[t].link == e) {
          z->defs[t].link = z->defs[e].link;
          break;
        }
    }
  }
  z->enum_live_count = k;
}

bool is_enum_constant(const zems_def *d) { return d && d->kind == ZD_MACRO && d->mac.pcount == ZM_CONSTANT; }

// At the '}' of an enum block: its elements become named constants.
void convert_enum(pre &s) {
  zems_state *z = s.z;
  uint8_t *t = z->tok;
  int32_t q = zems_skip_lines(t, s.enum_pos);
  if (q >= s.w || t[q] != '{') fail_c(s, ZE_EXPECTED, '{');
  t = z->tok;
  t[q] = ZT_ENUM;
  double value = -1;
  int32_t a = q + 1;
  while (a <= s.w) {
    // One element: up to a comma outside parentheses.
    int32_t b = a, paren = 0;
    while (b < s.w && !(t[b] == ',' && paren == 0)) {
      if (t[b] == '(') paren++;
      if (t[b] == ')' && --paren < 0) fail(s, ZE_PARSE);
      b += zems_tok_size(t, b);
    }
    if (paren != 0) fail(s, ZE_PARSE);
    int32_t e = zems_skip_lines(t, a);
    if (e >= b || t[e] != ZT_NAME) fail(s, ZE_DEF_NAME);
    int32_t sym = zems_tok_id(t, e);
    e = zems_skip_lines(t, e + 5);
    if (e < b && t[e] == '=') {
      // Constants of this block named in the value are constants by now.
      for (int32_t k = e + 1; k < b; k += zems_tok_size(t, k))
        if (t[k] == ZT_NAME && is_enum_constant(zems_head_def(z, zems_tok_id(t, k)))) {
          int32_t cid = zems_head_def(z, zems_tok_id(t, k))->mac.pos;
          t[k] = ZT_CONST;
          zems_put_id(t, k + 1, cid);
        }
      int32_t cid;
      if (!zems_const_expr_value(z, e + 1, b - (e + 1), &cid)) fail(s, ZE_ENUM_CONST);
      t = z->tok;
      value = zems_constant_by_id(z, cid);
    } else if (e < b) {
      fail(s, ZE_ENUM_CONST);
    } else {
      value += 1;
    }
    if (z->def_head[sym] >= 0) fail_s(s, ZE_ALREADY, zems_name_by_id(z, sym));
    int32_t d = zems_new_def(z, ZD_MACRO, sym);
    z->defs[d].mac.pos = zems_intern_constant(z, value);
    z->defs[d].mac.pcount = ZM_CONSTANT;
    z->defs[d].mac.depth = s.depth;
    zems_reserve(z, z->enum_live, z->enum_live_cap, z->enum_live_count + 1, 32);
    z->enum_live[z->enum_live_count++] = d;
    t = z->tok;
    a = b + 1;
  }
  for (int32_t k = q + 1; k < s.w; k++)
    if (t[k] == 0) t[k] = ZT_OTHER;
  put(s, ZT_END);
  s.enum_pos = -1;
  const char *r = skip_spaces(s.p);
  if (*r == ';') s.p = r + 1;
}

// The condition of a #if or #elif, at the end of its line.
bool evaluate_condition(pre &s) {
  zems_state *z = s.z;
  int32_t start = s.cond_start, id;
  s.cond_start = -1;
  if (!zems_const_expr_value(z, start, s.w - start, &id)) fail(s, ZE_CONST_EVAL);
  s.w = start;
  s.last = -1;
  return zems_constant_by_id(z, id) != 0;
}

// The directive word: up to seven bytes through the class table.
void directive_word(const char *p, char out[8]) {
  int n = 0;
  for (; n < 7 && p[n]; n++) out[n] = (char)zems_class[(uint8_t)p[n]];
  out[n] = 0;
}

bool word_is(const char *w, const char *kw) { return strncmp(w, kw, strlen(kw)) == 0; }

// Skips an inactive branch. to_endif: ignore #else and #elif of this level.
void skip_branch(pre &s, bool to_endif) {
  int32_t level = 0, lines = 0;
  for (;;) {
    lines += zems_skip_inactive(&s.p);
    if (!*s.p) break;
    char w[8];
    directive_word(s.p + 1, w);
    if (word_is(w, "if")) {
      level++;
      s.p += 3;
    } else if (word_is(w, "endif")) {
      s.p += 6;
      if (level-- == 0) break;
    } else if (level == 0 && !to_endif && word_is(w, "else")) {
      s.p += 5;
      break;
    } else if (level == 0 && !to_endif && word_is(w, "elif")) {
      s.elif_armed = true;
      break;
    } else {
      s.p++;
    }
  }
  put_lines(s, lines);
}

int32_t directive_name(pre &s) {
  s.p = skip_spaces(s.p);
  if (!is_name_start((uint8_t)*s.p)) fail(s, ZE_DEF_NAME);
  return read_name(s);
}

void include_file(pre &s) {
  zems_state *z = s.z;
  s.p = skip_spaces(s.p);
  if (*s.p != '"') fail_c(s, ZE_EXPECTED, '"');
  const char *name = ++s.p;
  while (*s.p && *s.p != '"' && *s.p != '\r' && *s.p != '\n') s.p++;
  if (*s.p != '"') fail_c(s, ZE_EXPECTED, '"');
  int32_t n = (int32_t)(s.p - name);
  s.p++;
  sbuf_room(z, n);
  memcpy(z->sbuf, name, (size_t)n);
  z->sbuf[n] = 0;
  if (z->nincl >= 256) fail(s, ZE_INCLUDES);
  char *text = nullptr;
  if (n > 0 && vfs_open(z->sbuf)) {
    int len = vfs_length();
    text = (char *)zems_alloc_try(z, (size_t)len + 1);
    int got = text ? vfs_read(text, len) : -1;
    vfs_close();
    if (got != len) {
      zems_free(z, text);
      text = nullptr;
    } else {
      text[len] = 0;
    }
  }
  if (!text) fail_s(s, ZE_OPEN, z->sbuf);
  zems_reserve(z, z->incl, z->incl_cap, z->nincl + 1, 8);
  z->incl[z->nincl++] = zems_include{text, s.p};
  s.p = text;
}

void define_macro(pre &s) {
  zems_state *z = s.z;
  int32_t sym = directive_name(s);
  put_id(s, ZT_DEFINE, sym);
  if (z->def_head[sym] >= 0) fail_s(s, ZE_ALREADY, zems_name_by_id(z, sym));
  int32_t d = zems_new_def(z, ZD_MACRO, sym);
  z->defs[d].mac.pos = s.w;
  z->defs[d].mac.pcount = ZM_UNEXAMINED;
  z->defs[d].mac.depth = -1;
  z->macros_used = 1;  // uses before the #define expand as well
  if (*s.p == '(') {
    s.p++;
    int32_t count = 0;
    for (;;) {
      s.p = skip_spaces(s.p);
      if (*s.p == ')' && count == 0) break;
      if (!is_name_start((uint8_t)*s.p)) fail_c(s, ZE_UNEXPECTED_CHAR, zems_class[(uint8_t)*s.p]);
      put_id(s, ZT_NAME, read_name(s));
      count++;
      s.p = skip_spaces(s.p);
      if (*s.p == ',') {
        s.p++;
        continue;
      }
      if (*s.p == ')') break;
      fail_c(s, ZE_UNEXPECTED_CHAR, zems_class[(uint8_t)*s.p]);
    }
    s.p++;
    z->defs[d].mac.pcount = count;
  }
  s.define_open = true;
}

void option_list(pre &s) {
  static const struct {
    const char *name;
    uint8_t value;
  } options[] = {{"base`esp", ZO_BASE_ESP},         {"base`ebp", ZO_BASE_EBP},
                 {"precomp`on", ZO_PRECOMP_ON},     {"precomp`off", ZO_PRECOMP_OFF},
                 {"int3", ZO_INT3},                 {"fastnoise`on", ZO_FASTNOISE_ON},
                 {"fastnoise`off", ZO_FASTNOISE_OFF}, {"undefbug`on", ZO_UNDEFBUG_ON},
                 {"undefbug`off", ZO_UNDEFBUG_OFF}, {"checkrnd", ZO_CHECKRND},
                 {"push", ZO_PUSH},                 {"pop", ZO_POP}};
  zems_state *z = s.z;
  s.p = skip_spaces(s.p);
  if (*s.p != '(') fail_c(s, ZE_EXPECTED, '(');
  s.p++;
  for (;;) {
    s.p = skip_spaces(s.p);
    int32_t n = 0;
    while (is_name_char((uint8_t)*s.p)) {
      sbuf_room(z, n + 1);
      z->sbuf[n++] = (char)zems_class[(uint8_t)*s.p++];
    }
    int value = -1;
    for (const auto &o : options)
      if ((int32_t)strlen(o.name) == n && memcmp(o.name, z->sbuf, (size_t)n) == 0) value = o.value;
    if (value < 0) fail(s, ZE_PREPROC);
    room(s, 2);
    s.last = s.w;
    z->tok[s.w++] = ZT_OPT;
    z->tok[s.w++] = (uint8_t)value;
    s.p = skip_spaces(s.p);
    if (*s.p == ',') {
      s.p++;
      continue;
    }
    if (*s.p != ')') fail_c(s, ZE_EXPECTED, ')');
    s.p++;
    break;
  }
}

void directive(pre &s) {
  zems_state *z = s.z;
  // A directive inside a #define body or a #if condition has no meaning.
  if (s.define_open || s.cond_start >= 0) fail(s, ZE_PREPROC);
  char w[8];
  directive_word(s.p + 1, w);
  bool armed = s.elif_armed;
  s.elif_armed = false;
  if (word_is(w, "include")) {
    s.p += 8;
    include_file(s);
  } else if (word_is(w, "define")) {
    s.p += 7;
    // A #define inside an enum block would end the block early.
    if (s.enum_pos >= 0) fail(s, ZE_DEFINE_PLACE);
    define_macro(s);
  } else if (word_is(w, "else")) {
    s.p += 5;
    skip_branch(s, true);
  } else if (word_is(w, "ifdef") || word_is(w, "ifndef")) {
    bool negate = w[2] == 'n';
    s.p += negate ? 7 : 6;
    const zems_def *d = zems_head_def(z, directive_name(s));
    bool defined = d && d->kind == ZD_MACRO;
    if (defined == negate) skip_branch(s, false);
  } else if (word_is(w, "elif") || word_is(w, "if")) {
    bool elif = w[1] == 'l';
    s.p += elif ? 5 : 3;
    if (elif && !armed) skip_branch(s, true);
    else s.cond_start = s.w;
  } else if (word_is(w, "undef")) {
    s.p += 6;
    int32_t sym = directive_name(s);
    const zems_def *d = zems_head_def(z, sym);
    if (d && d->kind == ZD_MACRO) zems_pop_def(z, sym);
  } else if (word_is(w, "endif")) {
    s.p += 6;
  } else if (word_is(w, "opt")) {
    s.p += 4;
    option_list(s);
  } else {
    fail(s, ZE_PREPROC);
  }
}

void line_break(pre &s) {
  s.p = past_line_break(s.p);
  zems_state *z = s.z;
  if (s.last >= 0 && s.last == s.w - 1 && z->tok[s.last] == '\\') {
    z->tok[s.last] = line_code(s);  // a continuation line
    s.last = -1;
    return;
  }
  bool skip = false;
  if (s.define_open) {
    put(s, ZT_END);
    s.define_open = false;
  } else if (s.cond_start >= 0) {
    skip = !evaluate_condition(s);
  }
  put_lines(s, 1);
  if (skip) skip_branch(s, false);
}

void name_token(pre &s) {
  zems_state *z = s.z;
  int32_t sym = read_name(s);
  if (sym == ZK_ENUM) {
    if (s.enum_pos >= 0) fail(s, ZE_ENUM_IN_ENUM);
    // An enum block inside a #define body would end the body early.
    if (s.define_open) fail(s, ZE_ENUM_PLACE);
    s.enum_pos = s.w;
    return;
  }
  if (sym < ZK_COUNT) {
    put(s, (uint8_t)(ZT_KEYWORD + sym));
    return;
  }
  if (sym == ZS_PI) {
    put_id(s, ZT_CONST, zems_intern_constant(z, 3.141592653589793));
    return;
  }
  const zems_def *d = zems_head_def(z, sym);
  if (is_enum_constant(d)) {
    put_id(s, ZT_CONST, d->mac.pos);
    return;
  }
  if (d && d->kind == ZD_MACRO) z->macros_used = 1;
  put_id(s, ZT_NAME, sym);
  if ((sym == ZS_RND || sym == ZS_NRND) && *skip_spaces(s.p) != '(') {
    put(s, '(');
    put(s, ')');
  }
}

void end_of_text(pre &s) {
  if (s.define_open) {
    put(s, ZT_END);
    s.define_open = false;
  }
  if (s.cond_start >= 0 && !evaluate_condition(s)) skip_branch(s, false);
  if (s.enum_pos >= 0) fail_c(s, ZE_EXPECTED, '}');
  if (s.depth > 0) fail_c(s, ZE_TOO_MANY, '{');
  if (s.depth < 0) fail_c(s, ZE_TOO_MANY, '}');
}

}  // namespace

void zems_free_includes(zems_state *z) {
  for (int32_t i = 0; i < z->nincl; i++) zems_free(z, z->incl[i].text);
  z->nincl = 0;
}

int32_t zems_preprocess(zems_state *z, const char *text) {
  zems_init_classes();
  zems_free_includes(z);
  z->macros_used = 0;
  pre s{};
  s.z = z;
  s.p = text;
  s.last = -1;
  s.cond_start = -1;
  s.enum_pos = -1;
  int32_t want = (int32_t)(strlen(text) * 3 / 2) + 1024;
  zems_reserve(z, z->tok, z->tok_cap, want, 0);
  for (;;) {
    uint8_t c = (uint8_t)*s.p;
    if (c == 0) {
      if (z->nincl > 0) {
        // The included file ends: back to the text that included it.
        zems_include &top = z->incl[--z->nincl];
        s.p = top.resume;
        zems_free(z, top.text);
        continue;
      }
      break;
    }
    if (c >= 0x80) {
      char what[32];
      zems_format(what, sizeof what, "non-ASCII byte 0x%02X", c);
      fail_s(s, ZE_UNEXPECTED_NAME, what);
    }
    uint8_t k = zems_class[c];
    if (k == 0) {
      s.p++;
    } else if (k == ZT_LINE) {
      line_break(s);
    } else if (c == '"') {
      string_literal(s);
    } else if (c == '\'') {
      char_literal(s);
    } else if (is_digit(c) || (c == '.' && is_digit((uint8_t)s.p[1]))) {
      put_id(s, ZT_CONST, zems_intern_constant(z, zems_parse_number(&s.p)));
    } else if (c == '/' && (s.p[1] == '/' || s.p[1] == '*')) {
      put_lines(s, zems_skip_comment(&s.p));
      if (*s.p) s.p++;
    } else if (is_name_start(c)) {
      name_token(s);
    } else if (c == '{') {
      if (s.depth == 0 && s.last >= 0 && s.last == s.w - 1 && z->tok[s.last] == ')') s.estimate++;
      s.depth++;
      put(s, '{');
      s.p++;
    } else if (c == '}') {
      s.depth--;
      s.p++;
      if (s.enum_pos >= 0) {
        convert_enum(s);
      } else {
        drop_enum_constants(z, s.depth);
        put(s, '}');
      }
    } else if (c == '#') {
      directive(s);
    } else {
      put(s, k);
      s.p++;
    }
  }
  end_of_text(s);
  room(s, 4);
  memset(z->tok + s.w, 0, 8);
  z->tok_len = s.w;
  return s.estimate;
}

// ---- constant expressions ----------------------------------------------------------

int zems_const_expr_value(zems_state *z, int32_t start, int32_t len, int32_t *id) {
  uint8_t *t = z->tok;
  int32_t a = zems_skip_lines(t, start), end = start + len;
  if (a >= end) return 0;
  if (t[a] == ZT_CONST && zems_skip_lines(t, a + 5) >= end) {
    *id = zems_tok_id(t, a);
    return 1;
  }
  if (t[a] == ',' || t[a] == ';' || t[a] == ')' || t[a] == '}') return 0;
  // Parse the range as one expression, ended by a zero byte for the time.
  uint8_t saved = t[end];
  t[end] = ZT_END;
  int32_t root;
  int32_t stop = zems_parse_expression(z, start, &root);
  z->tok[end] = saved;
  const zems_node &r = z->nodes[root];
  int ok = r.op == ZOP_NONE && r.lk == ZK_CONSTV && r.next < 0 &&
           zems_skip_lines(z->tok, stop) >= end;
  if (ok) *id = r.lv;
  return ok;
}
