// Preprocessing into the canonical text, and the top-level split into
// functions and global text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include "quix/quix_fe.h"

int quix_split_whole;

// Character classes of the canonical pass. A run of plain characters is
// copied in one loop: `plain` holds each plain character upper-cased and 0
// for the others, which end the run.
enum { Q_PLAIN, Q_BLANK, Q_SLASH, Q_HASH, Q_QUOTE, Q_APOSTROPHE, Q_END };
struct q_pre_tables {
  uint8_t cls[256];
  char plain[256];
};
static constexpr q_pre_tables q_make_pre_tables() {
  q_pre_tables t{};
  for (int c = 0; c < 256; c++) t.cls[c] = Q_PLAIN;
  t.cls[' '] = t.cls['\t'] = t.cls['\r'] = t.cls['\n'] = Q_BLANK;
  t.cls['/'] = Q_SLASH;
  t.cls['#'] = Q_HASH;
  t.cls['"'] = Q_QUOTE;
  t.cls['\''] = Q_APOSTROPHE;
  t.cls[0] = Q_END;
  for (int c = 0; c < 256; c++)
    t.plain[c] = t.cls[c] != Q_PLAIN ? 0 : (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}
static constexpr q_pre_tables q_pre = q_make_pre_tables();

char *quix_preprocess(const char *text) {
  // The first stage of every compile starts its error state.
  quix_error_reset();
  size_t len = strlen(text);
  char *buf = (char *)malloc(len + 3);
  if (!buf) {
    quix_error("ERROR: malloc failed");
    return nullptr;
  }
  buf[0] = '(';
  buf[1] = ')';
  char *out = buf + 2;
  char *o = out;              // the next character of the canonical text
  const char *r = text;       // the next character read; text[len] is its NUL
  int pending = 0;            // a blank or comment stands before the next character
  for (;;) {
    unsigned char c = (unsigned char)*r;
    char u = q_pre.plain[c];
    if (u) {
      if (pending) *o++ = ' ', pending = 0;
      size_t k = 0;
      do o[k++] = u;
      while ((u = q_pre.plain[(unsigned char)r[k]]) != 0);
      o += k;
      r += k;
      continue;
    }
    if (q_pre.cls[c] == Q_BLANK) {
      // A run of blanks (a line end and the next line's indent): one blank.
      pending = 1;
      do r++;
      while (q_pre.cls[(unsigned char)*r] == Q_BLANK);
      continue;
    }
    switch (q_pre.cls[c]) {
      case Q_END:
        *o = 0;
        return buf;
      case Q_BLANK:  // (above)
        continue;
      case Q_SLASH:
        if (r[1] == '/') {
          // To the line end, which counts as a blank (none at the text's end).
          r += 2;
          while (*r && *r != '\r' && *r != '\n') r++;
          continue;
        }
        if (r[1] == '*') {
          pending = 1;
          r += 2;
          while (*r && !(r[0] == '*' && r[1] == '/')) r++;
          if (*r) r += 2;
          continue;
        }
        break;
      case Q_HASH:
        if (strncmp(r, "#opt(", 5) == 0) {
          // The blank before it stays; the option itself is dropped.
          if (pending) *o++ = ' ', pending = 0;
          const char *close = strchr(r + 5, ')');
          if (!close) {
            *o = 0;
            return buf;
          }
          r = close + 1;
          continue;
        }
        break;
      case Q_QUOTE:
        if (pending) *o++ = ' ', pending = 0;
        *o++ = '"';
        r++;
        if (o - out >= 2 && o[-2] == '\\') continue;
        // The string as it stands, to the first quote after no backslash.
        while (*r) {
          char d = *r++;
          *o++ = d;
          if (d == '"' && o[-2] != '\\') break;
        }
        continue;
      case Q_APOSTROPHE: {
        // A character literal becomes the decimal code of its one printable character.
        if (pending) *o++ = ' ', pending = 0;
        signed char ch = (signed char)r[1];
        if (ch < 32 || r[2] != '\'') {
          int32_t i = (int32_t)(r - text);
          quix_error_range(i, i + 2, "ERROR: ' used wrong");
          free(buf);
          return nullptr;
        }
        o += sprintf(o, "%d", (int)ch);
        r += 3;
        continue;
      }
    }
    // A "/" or "#" that starts nothing is a plain character.
    if (pending) *o++ = ' ', pending = 0;
    *o++ = (char)c;
    r++;
  }
}

static int quix_add_split(int32_t a, int32_t b, int32_t c, int32_t d) {
  if (quix_grow_array((void **)&quix_split_list, &quix_split_capacity, quix_split_count,
                      (int32_t)sizeof(quix_split_record), 64) < 0)
    return -1;
  quix_split_record *r = &quix_split_list[quix_split_count++];
  r->name_start = a;
  r->open = b;
  r->header_end = c;
  r->end = d;
  return 0;
}

// The script is the body of one "()" function spanning the whole buffer.
static int quix_split_as_whole(int32_t len) {
  quix_split_count = 0;
  quix_split_whole = 1;
  if (quix_add_split(0, 0, 2, len + 2) < 0) return -1;
  return quix_split_count;
}

// The characters the split looks at outside strings.
struct q_split_table {
  uint8_t is[256];
};
static constexpr q_split_table q_make_split_marks() {
  q_split_table t{};
  const char marks[] = "\"{}[](";
  for (const char *m = marks; *m; m++) t.is[(unsigned char)*m] = 1;
  return t;
}
static constexpr q_split_table q_split_marks = q_make_split_marks();

// Position of the first "{" or "}" in t[b..len), or len: sixteen characters
// at a time while sixteen lie before the end (a body is long, its braces
// few), then by character.
static int32_t q_split_next_brace(const char *t, int32_t b, int32_t len) {
  const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (; b + 16 <= len; b += 16) {
    const __m128i v = _mm_loadu_si128((const __m128i *)(t + b));
    int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
    if (m) return b + __builtin_ctz((unsigned)m);
  }
  while (b < len && t[b] != '{' && t[b] != '}') b++;
  return b;
}

int quix_split_top_level(char *buffer) {
  const char *t = buffer + 2;
  int32_t len = (int32_t)strlen(t);
  quix_split_count = 0;
  quix_split_whole = 0;
  int braces = 0, brackets = 0, functions = 0;
  int32_t prev_end = 0;
  for (int32_t p = 0; p < len; p++) {
    char c = t[p];
    if (!q_split_marks.is[(unsigned char)c]) continue;  // nearly every character
    if (c == '"') {
      // A string (a quote after a backslash starts none) to its closing quote.
      if (p > 0 && t[p - 1] == '\\') continue;
      for (p++; p < len && !(t[p] == '"' && t[p - 1] != '\\'); p++) {
      }
      continue;
    }
    if (c == '{') braces++;
    else if (c == '}') {
      if (--braces < 0) { quix_error("ERROR: too many }"); return -1; }
    } else if (c == '[') brackets++;
    else if (c == ']') {
      if (--brackets < 0) { quix_error("ERROR: too many ]"); return -1; }
    } else if (c == '(' && braces == 0 && brackets == 0) {
      int32_t q = p;
      if (p > prev_end && q > 0 && t[q - 1] == ' ') q--;
      int32_t name_start = q;
      while (name_start > 0 && quix_is_ident((unsigned char)t[name_start - 1])) name_start--;
      int named = name_start < q;
      if (!named) name_start = p;
      if (functions == 0 && named) return quix_split_as_whole(len);
      if (name_start > prev_end) {
        int32_t last = name_start - 1;
        if (t[last] == ' ') last--;
        if (last >= prev_end && t[last] != ';' && t[last] != '}') {
          if (functions == 0) return quix_split_as_whole(len);
          quix_error("ERROR: global definition missing ; or }");
          return -1;
        }
        if (name_start - prev_end > 1 && quix_add_split(-1, 0, prev_end, name_start) < 0) return -1;
      }
      int depth = 0;
      int32_t e = p;
      for (; e < len; e++) {
        if (t[e] == '(') depth++;
        else if (t[e] == ')' && --depth == 0) break;
      }
      if (e >= len) { quix_error("ERROR: function definition missing )"); return -1; }
      int32_t header_end = e + 1;
      int32_t b = header_end;
      if (t[b] == ' ') b++;
      functions++;
      if (t[b] != '{') {
        if (quix_add_split(name_start, p, header_end, len) < 0) return -1;
        return quix_split_count;
      }
      depth = 0;
      for (; b < len; b++) {
        b = q_split_next_brace(t, b, len);
        if (b >= len) break;
        if (t[b] == '{') depth++;
        else if (--depth == 0) break;
      }
      if (b >= len) { quix_error("ERROR: function missing } at end"); return -1; }
      if (quix_add_split(name_start, p, header_end, b + 1) < 0) return -1;
      prev_end = b + 1;
      p = b;
      braces = 0;
    }
  }
  if (functions == 0) return quix_split_as_whole(len);
  if (len - prev_end > 1 && quix_add_split(-1, 0, prev_end, len) < 0) return -1;
  return quix_split_count;
}
