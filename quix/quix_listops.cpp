// Naming of ops and operands, and the op lines of the listing.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "quix/quix_ir.h"

// Turns ops and their reference words into text, reading the module arrays without changing them.
// quix_list_op_lines walks the op list, has the operands formatted into 64-byte buffers and fits
// them into the op's line from the table. The kind bits of a reference choose between a number, a
// quoted string and a symbol found by linear search. A reference that matches nothing is shown as
// marked hex instead of stopping the listing. A call takes its callee's name through aux, or
// USERFUNC when that index is out of range.
void quix_op_name(const quix_op *op, char *text) {
  text[0] = 0;
  if (op->code == QUIX_OP_CALL) {
    if (op->aux < 0 || op->aux >= quix_symbol_count || !quix_names)
      snprintf(text, 64, "USERFUNC");
    else
      snprintf(text, 64, "%s", quix_names + quix_symbols[op->aux].name);
    return;
  }
  if (op->code >= 0 && op->code < QUIX_OP_COUNT) snprintf(text, 64, "%s", quix_op_infos[op->code].listing);
}

// The symbol among the first `limit` whose ref equals `ref`, or -1.
static int32_t q_symbol_by_ref(int32_t ref, int32_t limit, int from_last) {
  if (limit > quix_symbol_count) limit = quix_symbol_count;
  // The direction decides which symbol wins when several share a ref: the one added last, or the
  // first.
  if (from_last) {
    for (int32_t s = limit - 1; s >= 0; s--)
      if (quix_symbols[s].ref == ref) return s;
  } else {
    for (int32_t s = 0; s < limit; s++)
      if (quix_symbols[s].ref == ref) return s;
  }
  return -1;
}

// Rounds the string length up to a multiple of 8: 13 gives 16, and 16 stays 16.
static int32_t q_padded_strings() { return (quix_string_length + 7) & ~7; }

// The data part holds constants, then strings padded to 8, then statics. With 2 constants and 13
// string bytes, statics start at 16 + 16 = 32, so offset 40 is static offset 8.
static void q_format_data(int32_t off, int32_t elem, int32_t word, char *text) {
  int32_t nconst = 8 * quix_const_count;
  if (off < nconst) {
    snprintf(text, 64, "%g", quix_consts[off / 8]);
  } else if (off < nconst + quix_string_length) {
    snprintf(text, 64, "\"%s\"", quix_strings + (off - nconst));
  } else {
    // Symbols carry static refs, so the data offset is turned back into one. Only a symbol's exact
    // start matches; the element comes from the operand.
    int32_t s = q_symbol_by_ref(QUIX_REF(QUIX_K_STATIC, off - nconst - q_padded_strings()),
                                quix_symbol_count, 1);
    if (s < 0) snprintf(text, 64, "??0x%08x??", (unsigned)word);
    else snprintf(text, 64, "%s[%d]", quix_names + quix_symbols[s].name, (int)elem);
  }
}

void quix_format_operand(const quix_operand *o, char *text) {
  int32_t w = o->ref;
  int32_t low = QUIX_LOW(w);
  text[0] = 0;
  // Must precede the switch: its kind is QUIX_K_DATA, and offset 1 would be shown as constant 0.
  if (w == QUIX_NO_OPERAND) { snprintf(text, 64, "?"); return; }
  switch (QUIX_KIND(w)) {
    case QUIX_K_TEMP: snprintf(text, 64, "m%d", (int)(low / 8)); return;
    case QUIX_K_REG: snprintf(text, 64, "r%d", (int)(low / 8)); return;
    case QUIX_K_LABEL: snprintf(text, 64, "l%d", (int)low); return;
    case QUIX_K_DATA: q_format_data(low, o->elem, w, text); return;
    case QUIX_K_STRING:
      if (low < quix_string_length) snprintf(text, 64, "\"%s\"", quix_strings + low);
      else snprintf(text, 64, "??0x%08x??", (unsigned)w);
      return;
    case QUIX_K_STATIC: {
      int32_t s = q_symbol_by_ref(w, quix_symbol_count, 1);
      if (s < 0) snprintf(text, 64, "??0x%08x??", (unsigned)w);
      else snprintf(text, 64, "%s[%d]", quix_names + quix_symbols[s].name, (int)o->elem);
      return;
    }
    case QUIX_K_STACK:
    case QUIX_K_REFPARAM:
      // Temporaries take the lowest stack slots. With 3 of them, offset 16 is m2, while 24 goes on
      // to the symbol search.
      if (low / 8 < quix_stack_temps) { snprintf(text, 64, "m%d", (int)(low / 8)); return; }
      [[fallthrough]];
    case QUIX_K_FUNC:
    case QUIX_K_GSTATIC: {
      int32_t s = q_symbol_by_ref(w, quix_body_symbols, 0);
      if (s < 0) { snprintf(text, 64, "??0x%08x??", (unsigned)w); return; }
      const quix_symbol *sy = &quix_symbols[s];
      // A reference parameter gets an index even when its count is 0.
      if (sy->count > 0 || QUIX_KIND(w) == QUIX_K_REFPARAM)
        snprintf(text, 64, "%s[%d]", quix_names + sy->name, (int)o->elem);
      else
        snprintf(text, 64, "%s", quix_names + sy->name);
      return;
    }
  }
  // Reached by kinds without a case, such as 0; the marks differ from those of a failed lookup.
  snprintf(text, 64, "?!0x%08x!?", (unsigned)w);
}

struct q_out { char *buf; int size, len; };

static void q_put(q_out *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void q_put(q_out *o, const char *fmt, ...) {
  if (o->len >= o->size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(o->buf + o->len, (size_t)(o->size - o->len), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  o->len += n;
  // vsnprintf returns the length it wanted, not what it wrote. With size 10 and length 6, an
  // 8-character text gives 14, cut back to 9.
  if (o->len > o->size - 1) o->len = o->size - 1;
}

int quix_list_op_lines(char *buffer, int size) {
  if (size < 1) return 0;
  buffer[0] = 0;
  q_out out = {buffer, size, 0};
  // A label leaves its line open, so the next op follows on it without indentation.
  int after_label = 0;
  for (int32_t i = 0; i < quix_op_count; i++) {
    const quix_op *op = &quix_ops[i];
    char d[64], a[64], b[64], c[64], name[64];
    // Formatted whether used or not; the listing line picks the ones it needs.
    quix_format_operand(&op->dst, d);
    quix_format_operand(&op->src1, a);
    quix_format_operand(&op->src2, b);
    c[0] = 0;
    if (op->nsrc >= 3 && op->code != QUIX_OP_CALL) {
      quix_operand *o3 = &quix_more_operands[op->more];
      quix_format_operand(o3, c);
    }
    quix_op_name(op, name);
    if (op->code == QUIX_OP_NUL) {
      q_put(&out, "%s:", d);
      after_label = 1;
      continue;
    }
    if (!after_label) q_put(&out, "   ");
    after_label = 0;
    if (op->code == QUIX_OP_CALL) {
      q_put(&out, "%s = %s(", d, name);
      const quix_symbol *cs = (op->aux >= 0 && op->aux < quix_symbol_count) ? &quix_symbols[op->aux] : nullptr;
      int plain = 0;
      for (int k = 1; k <= op->nsrc; k++) {
        char arg[64];
        quix_format_operand(quix_op_operand(i, k), arg);
        char letter = 'd';
        // Arguments beyond the declared parameters, or without type letters, count as 'd'.
        if (cs && !plain && k - 1 < cs->shape && cs->types >= 0) letter = quix_names[cs->types + k - 1];
        // From an 'e' on, no argument is marked: letters "dDe" with four arguments give
        // "m1,&m2,m3,m4".
        if (letter == 'e') plain = 1;
        const char *mark = plain ? "" : letter == 'D' ? "&" : letter == 'C' ? "$" : "";
        q_put(&out, "%s%s%s", k > 1 ? "," : "", mark, arg);
      }
      q_put(&out, ")");
    } else if (op->code >= 0 && op->code < QUIX_OP_COUNT) {
      // The op's listing line, its operand texts filled in.
      char line[320];
      int w = 0;
      for (const char *f = quix_op_infos[op->code].line; *f && w < (int)sizeof line - 1; f++) {
        const char *part = nullptr;
        // "%%" yields one percent sign, so "%d = %a %% %b" becomes "m0 = m1 % 2".
        if (*f == '%' && f[1]) {
          f++;
          part = *f == 'd' ? d : *f == 'a' ? a : *f == 'b' ? b : *f == 'c' ? c : "%";
        }
        if (!part) {
          line[w++] = *f;
          continue;
        }
        for (; *part && w < (int)sizeof line - 1; part++) line[w++] = *part;
      }
      line[w] = 0;
      // Passed as an argument because the finished line may itself contain a percent sign.
      q_put(&out, "%s", line);
    } else {
      q_put(&out, "%s = ", d);
    }
    q_put(&out, "\n");
  }
  // Ends the line that a final label left open.
  if (after_label) q_put(&out, "\n");
  return out.len;
}
