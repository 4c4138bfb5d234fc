// Preprocessing into the canonical text, and the top-level split into
// functions and global text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "quix/quix_fe.h"

int quix_split_whole;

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
  size_t w = 0;  // characters written to the canonical text
  int line_comment = 0, block_comment = 0, in_string = 0, pending = 0;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)text[i];
    if (in_string) {
      out[w++] = (char)c;
      if (c == '"' && !(w >= 2 && out[w - 2] == '\\')) in_string = 0;
      continue;
    }
    if (line_comment) {
      if (c == '\r' || c == '\n') line_comment = 0, pending = 1;
      continue;
    }
    if (block_comment) {
      if (c == '*' && text[i + 1] == '/') block_comment = 0, i++;
      continue;
    }
    if (c == ' ' || c == '\t') { pending = 1; continue; }
    if (c == '\r' || c == '\n') { pending = 1; continue; }
    if (c == '/' && text[i + 1] == '/') { line_comment = 1; i++; continue; }
    if (c == '/' && text[i + 1] == '*') { block_comment = 1; pending = 1; i++; continue; }
    if (pending) out[w++] = ' ', pending = 0;
    if (c == '#' && strncmp(text + i, "#opt(", 5) == 0) {
      const char *close = strchr(text + i + 5, ')');
      if (!close) break;
      i = (size_t)(close - text);
      continue;
    }
    out[w++] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : (char)c;
    if (c == '"') {
      if (!(w >= 2 && out[w - 2] == '\\')) in_string = 1;
    } else if (c == '\'') {
      // A character literal becomes the decimal code of its one printable character.
      signed char ch = (signed char)text[i + 1];
      if (ch < 32 || text[i + 2] != '\'') {
        quix_error_range((int32_t)i, (int32_t)i + 2, "ERROR: ' used wrong");
        free(buf);
        return nullptr;
      }
      w--;
      w += (size_t)sprintf(out + w, "%d", (int)ch);
      i += 2;
    }
  }
  out[w] = 0;
  return buf;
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

int quix_split_top_level(char *buffer) {
  const char *t = buffer + 2;
  int32_t len = (int32_t)strlen(t);
  quix_split_count = 0;
  quix_split_whole = 0;
  int in_string = 0, braces = 0, brackets = 0, functions = 0;
  int32_t prev_end = 0;
  for (int32_t p = 0; p < len; p++) {
    char c = t[p];
    if (c == '"' && !(p > 0 && t[p - 1] == '\\')) in_string = !in_string;
    if (in_string || c == '"') continue;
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
        if (t[b] == '{') depth++;
        else if (t[b] == '}' && --depth == 0) break;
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
