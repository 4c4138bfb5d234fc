// Front-end driver pieces: the top level of a compile (globals, items) and
// the front half of compiling one function (parameters, function-table
// symbols, body, label check, optimisation).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "quix/quix_fe.h"


char *quix_fe_text;
static uint32_t q_compile_serial;  // compiles begun, for the function-table copy

static struct {
  int32_t symbols, names, enum_names, enums;
  int32_t hash[256];
} q_globals;

void quix_fe_save_globals() {
  q_globals.symbols = quix_symbol_count;
  q_globals.names = quix_names_length;
  q_globals.enum_names = quix_enum_names_length;
  q_globals.enums = quix_enum_count;
  memcpy(q_globals.hash, quix_hash, sizeof quix_hash);
}

void quix_fe_restore_globals() {
  quix_symbol_count = q_globals.symbols;
  quix_names_length = q_globals.names;
  quix_enum_names_length = q_globals.enum_names;
  quix_enum_count = q_globals.enums;
  memcpy(quix_hash, q_globals.hash, sizeof quix_hash);
  quix_lookup_reset(q_globals.hash);
}

void quix_fe_end() {
  free(quix_fe_text);
  quix_fe_text = nullptr;
}

static char *q_item_base() { return quix_split_whole ? quix_fe_text : quix_fe_text + 2; }

char *quix_fe_item_text(int k) {
  char *base = q_item_base();
  base[quix_split_list[k].end] = 0;
  return base + quix_split_list[k].open;
}

char *quix_fe_item_signature(int k) {
  const char *base = q_item_base();
  const quix_split_record *r = &quix_split_list[k];
  size_t n = (size_t)(r->header_end - r->name_start);
  char *s = (char *)malloc(n + 1);
  if (!s) {
    quix_error("ERROR: strdup failed");
    return nullptr;
  }
  memcpy(s, base + r->name_start, n);
  s[n] = 0;
  return s;
}

static int q_starts_word(const char *s, const char *word) {
  size_t n = strlen(word);
  return strncmp(s, word, n) == 0 && !quix_is_ident((unsigned char)s[n]);
}

int quix_fe_begin(const char *text) {
  quix_fe_end();
  quix_nesting_begin();
  if (++q_compile_serial == 0) q_compile_serial = 1;
  quix_fe_text = quix_preprocess(text);
  if (!quix_fe_text) return -1;
  if (quix_split_top_level(quix_fe_text) < 0) {
    quix_fe_end();
    return -1;
  }
  if (quix_op_capacity == 0 && quix_ir_create_arrays() < 0) {
    quix_fe_end();
    return -1;
  }
  quix_fixup_count = 0;
  quix_temp_count = 0;
  quix_static_size = 0;
  for (int h = 0; h < 256; h++) quix_hash[h] = -1;
  quix_lookup_reset(nullptr);
  quix_op_count = quix_const_count = quix_string_length = quix_static_init_count = 0;
  quix_symbol_count = quix_names_length = quix_enum_names_length = quix_enum_count = 0;
  quix_table_count = 0;
  quix_more_count = 0;
  quix_chain_op[0] = 0;
  quix_chain_next[0] = 0;

  // Global items: ENUM and STATIC declarations; other text is ignored.
  char *base = q_item_base();
  for (int32_t k = 0; k < quix_split_count; k++) {
    const quix_split_record r = quix_split_list[k];
    if (r.name_start != -1) continue;
    char save = base[r.end];
    base[r.end] = 0;
    for (int32_t p = r.header_end; p < r.end && base[p];) {
      int32_t q = -2;
      if (q_starts_word(base + p, "ENUM")) q = quix_parse_enum(base, p);
      else if (q_starts_word(base + p, "STATIC")) q = quix_parse_static(base, p);
      if (q == -2) {
        p++;
        continue;
      }
      if (q < 0 || quix_failed()) {
        base[r.end] = save;
        quix_fe_end();
        return -1;
      }
      p = q + 1;
    }
    base[r.end] = save;
  }
  int32_t n = 0;
  for (int32_t k = 0; k < quix_split_count; k++)
    if (quix_split_list[k].name_start != -1) quix_split_list[n++] = quix_split_list[k];
  quix_split_count = n;
  quix_fe_save_globals();
  return n;
}

int quix_fe_build_global_statics(double **block, int32_t *size) {
  *block = nullptr;
  *size = quix_static_size;
  if (quix_static_size == 0) return 0;
  double *b = (double *)malloc((size_t)quix_static_size);
  if (!b) {
    quix_error("ERROR: malloc failed");
    return -1;
  }
  int32_t next = 0;
  for (int32_t off = 0; off < quix_static_size; off += 8) {
    double v = 0.0;
    if (next < quix_static_init_count && quix_static_inits[next].offset == off) v = quix_static_inits[next++].value;
    b[off / 8] = v;
  }
  for (int32_t s = 0; s < quix_symbol_count; s++)
    if (QUIX_KIND(quix_symbols[s].ref) == QUIX_K_STATIC)
      quix_symbols[s].ref = QUIX_REF(QUIX_K_GSTATIC, QUIX_LOW(quix_symbols[s].ref));
  *block = b;
  return 0;
}

// ---- parameters ----

// Reads the parameter list list[0..len) (followed by the "," that stood for
// its ")"). Returns 0 or -1 with the message written.
static int q_read_params(char *list, int32_t len) {
  if (len == 0) {
    quix_param_end = quix_symbol_count;
    return 0;
  }
  int32_t offset = 0, index = 0;
  int nest = 0, prefix = 0, brackets = 0;
  int32_t marks = -2, count = 0, sym = -1, name_len = 0;
  for (int32_t p = 0; p <= len; p++) {
    char c = list[p];
    if (c != ',' || nest > 0) {
      if (sym < 0) {
        sym = quix_add_symbol(quix_names_length);
        if (sym < 0) return -1;
        marks = -2;
        count = 0;
        brackets = 0;
        name_len = 0;
      }
    }
    if (c == '(') {
      if (prefix && nest == 0) goto bad;
      if (brackets) goto bad;
      nest++;
      marks = marks < 0 ? 0 : marks;
      if (nest == 1) {
        if (quix_add_name("", 0) < 0) return -1;
        quix_symbols[sym].types = quix_names_length;
      }
    } else if (c == ')' || (c == ',' && nest == 1)) {
      if (nest == 0) goto bad;
      if (c == ')') nest--;
      if (nest == 0 || c == ',') {
        char letter = prefix == '&' ? 'D' : prefix == '$' ? 'C' : 'd';
        if (quix_grow_array((void **)&quix_names, &quix_names_capacity, quix_names_length + 1, 1, 1024) < 0)
          return -1;
        quix_names[quix_names_length++] = letter;
        marks++;
        prefix = 0;
      }
    } else if (c == '[') {
      if (prefix || nest) goto bad;
      if (quix_add_name("", 0) < 0) return -1;
      quix_symbols[sym].types = quix_names_length;
      quix_symbols[sym].shape = 0;
      int32_t pos = p;
      count = quix_parse_dimensions(list, &pos, 1);
      if (count <= 0) return -1;
      brackets = 1;
      prefix = '&';
      p = pos - 1;
    } else if (c == '&' || c == '$') {
      if (prefix && (nest == 0 || prefix)) goto bad;
      prefix = c;
    } else if (c == ',') {
      // End of a parameter.
      if (sym < 0 || (name_len == 0 && marks < 0)) goto bad;
      quix_symbol *s = &quix_symbols[sym];
      if (marks >= 0) {
        s->ref = QUIX_REF(QUIX_K_STACK, offset);
        s->count = 0;
        s->shape = marks;
        offset += 4;
      } else if (brackets) {
        s->ref = QUIX_REF(QUIX_K_REFPARAM, offset);
        s->count = count;
        s->shape = ~s->shape;
        offset += 4;
      } else {
        if (quix_add_name("", 0) < 0) return -1;
        s = &quix_symbols[sym];
        s->types = -1;
        s->count = 0;
        s->shape = -2;
        if (prefix) {
          s->ref = QUIX_REF(QUIX_K_REFPARAM, offset);
          offset += 4;
        } else {
          s->ref = QUIX_REF(QUIX_K_STACK, offset);
          offset += 8;
        }
      }
      quix_hash_symbol(sym);
      sym = -1;
      prefix = 0;
      index++;
    } else if (quix_is_ident((unsigned char)c)) {
      if (!brackets) {
        if (quix_grow_array((void **)&quix_names, &quix_names_capacity, quix_names_length + 1, 1, 1024) < 0)
          return -1;
        quix_names[quix_names_length++] = c;
        if (nest == 0) name_len++;
      }
    } else {
      goto bad;
    }
    continue;
  bad:
    quix_error("ERROR: bad syntax, param %d", (int)index);
    return -1;
  }
  quix_param_end = quix_symbol_count;
  return 0;
}

// ---- function-table symbols ----
static int q_enter_table_symbol(int32_t index, const char *sig) {
  const char *p = sig;
  int amp = 0;
  if (*p == '&') amp = 1, p++;
  if (*p == '$') p++;
  const char *name = p;
  if (*p == '"') {
    p++;
    while (*p && *p != '"') p++;
    if (*p) p++;
  } else {
    while (*p && *p != '(' && *p != '[') p++;
  }
  int32_t nlen = (int32_t)(p - name);
  if (nlen > 0 && name[nlen - 1] == ' ') nlen--;
  int32_t off = quix_add_name(name, nlen);
  if (off < 0) return -1;
  int32_t s = quix_add_symbol(off);
  if (s < 0) return -1;
  quix_symbols[s].ref = QUIX_REF(QUIX_K_FUNC, index);
  quix_symbols[s].shape = -2;
  if (amp) quix_symbols[s].count = 1;
  if (*p == '[') {
    quix_symbols[s].types = quix_names_length;
    quix_symbols[s].shape = 0;
    int32_t pos = (int32_t)(p - sig);
    int32_t n = quix_parse_dimensions((char *)sig, &pos, 1);
    if (n <= 0) {
      quix_error_replace("ERROR: %s has bad dimensions", quix_names + quix_symbols[s].name);
      return -1;
    }
    quix_symbols[s].count = n;
    quix_symbols[s].shape = ~quix_symbols[s].shape;
  } else if (*p == '(') {
    quix_symbols[s].types = quix_names_length;
    int32_t marks = 0;
    p++;
    for (;;) {
      // One mark: up to "," or ")" outside brackets.
      const char *m = p;
      int depth = 0, bracket = 0;
      while (*p && !((*p == ',' || *p == ')') && depth == 0)) {
        if (*p == '(') depth++;
        else if (*p == ')') depth--;
        else if (*p == '[' && depth == 0) {
          bracket = 1;
          int32_t pos = (int32_t)(p - sig);
          if (quix_parse_dimensions((char *)sig, &pos, 0) <= 0) {
            quix_error_replace("ERROR: %s has bad dimensions", quix_names + quix_symbols[s].name);
            return -1;
          }
          p = sig + pos;
          continue;
        }
        p++;
      }
      char letter = 'd';
      if (bracket || *m == '&') letter = 'D';
      else if (*m == '$') letter = 'C';
      else if (*m == '.') letter = 'e';
      if (quix_grow_array((void **)&quix_names, &quix_names_capacity, quix_names_length + 1, 1, 1024) < 0)
        return -1;
      quix_names[quix_names_length++] = letter;
      marks++;
      if (*p != ',') break;
      p++;
    }
    quix_symbols[s].count = 0;
    quix_symbols[s].shape = marks;
  } else {
    quix_symbols[s].types = -1;
  }
  quix_hash_symbol(s);
  return 0;
}

// The function-table symbols are the same for every function of a compile:
// the first function reads the signatures, the others copy its symbols and
// names. Reading thousands of host signatures per function would otherwise
// dominate the compile of a many-function script.
//
// A copied table costs no work per entry: its names are placed where every
// function starts its names (before the parameters' own), so that the
// copied symbols need no moving, and its symbols stay out of the hash
// buckets: lookups search them apart, in the buckets' order (quix_table_*,
// built once per copy), after the body's own symbols and before the
// parameters and globals.
//
// Reading a dimension ("KEYSTATUS[256]") parses and reduces it at the end of
// the op list, which leaves its constant in the pool and touches the operand
// chains above the current temporary. The copy keeps that end state too and
// is used only when a function starts from the same state (the constants of
// its parameters' dimensions, the temporary count) and nothing else moved.
static struct {
  uint32_t compile;          // quix_fe_begin count the copy was made in (0: none)
  host_table_entry *table;   // and the table and count it was made from
  int32_t count;
  int32_t names_base;        // quix_names_length where functions start: the copy's names go there
  int placed;                // the current function's names begin with the copy's
  int names_kept;            // the names stand at names_base from an earlier function
  int32_t symbols_at;        // the copy's symbols stand there from an earlier function (-1: not)
  int early;                 // the current function's table symbols come before its parameters
  int linked;                // quix_table_head and quix_table_next are built
  quix_symbol *symbols;      // names and types as at names_base
  int32_t symbol_count, symbol_capacity, next_capacity;
  char *names;
  int32_t names_length, names_capacity;
  double *consts;            // constants before (first) and after (then)
  int32_t consts_before, consts_after, const_capacity;
  int32_t temps;             // temporary count at the start
  int32_t *chains;           // chain_op then chain_next over [temps, temps + window)
  int32_t window, chain_capacity;
} q_table_copy;

int32_t quix_table_first, quix_table_count;
int32_t quix_table_head[256];
int32_t *quix_table_next;

// Counters that reading the table must leave alone for the copy to stand in.
static void q_table_counters(int32_t *c) {
  c[0] = quix_more_count;
  c[1] = quix_string_length;
  c[2] = quix_static_init_count;
  c[3] = quix_static_size;
  c[4] = quix_label_count;
  c[5] = quix_named_label_count;
  c[6] = quix_label_names_length;
  c[7] = quix_enum_count;
  c[8] = quix_enum_names_length;
  c[9] = quix_op_count;
}

// Is there a copy of this compile's table?
static int q_table_copy_made() {
  return q_table_copy.compile == q_compile_serial && q_table_copy.table == quix_func_table &&
         q_table_copy.count == quix_func_count;
}

// At the start of a function: the copy's names first, where its symbols
// expect them.
// (They stay there from one function to the next: a function's own names
// all come after them; only the names of a function before the copy was
// made stand there instead.)
static void q_place_table_names() {
  q_table_copy.placed = 0;
  if (!q_table_copy_made() || quix_names_length != q_table_copy.names_base) return;
  if (quix_grow_array((void **)&quix_names, &quix_names_capacity, quix_names_length + q_table_copy.names_length, 1,
                      1024) < 0) {
    quix_error_clear();  // the table is read instead
    return;
  }
  if (!q_table_copy.names_kept)
    memcpy(quix_names + quix_names_length, q_table_copy.names, (size_t)q_table_copy.names_length);
  q_table_copy.names_kept = 1;
  quix_names_length += q_table_copy.names_length;
  q_table_copy.placed = 1;
}

static int q_table_copy_fits() {
  if (!q_table_copy_made() || !q_table_copy.placed || q_table_copy.temps != quix_temp_count ||
      q_table_copy.consts_before != quix_const_count)
    return 0;
  return memcmp(q_table_copy.consts, quix_consts, (size_t)quix_const_count * sizeof(double)) == 0;
}

// The copy's symbols at index `base` (already there when an earlier function
// put them there: the table's symbols are never changed): 0, or -1.
static int q_put_table_symbols(int32_t base) {
  int32_t n = q_table_copy.symbol_count;
  if (quix_grow_array((void **)&quix_symbols, &quix_symbol_capacity, base + n, (int32_t)sizeof(quix_symbol), 256) < 0)
    return -1;
  if (q_table_copy.symbols_at != base)
    memcpy(quix_symbols + base, q_table_copy.symbols, (size_t)n * sizeof(quix_symbol));
  q_table_copy.symbols_at = base;
  quix_symbol_count = base + n;
  return 0;
}

// Before the parameters are read: a function whose parameters have no
// dimensions starts from the state the copy fits (reading them adds only
// symbols and names), so the copy's symbols can stand before its
// parameters, at the same place in every such function: no function then
// copies them. (A function that reads the table puts its own symbols there.)
static int q_place_table_early(const char *text) {
  q_table_copy.early = 0;
  // The parameter list: from the "(" the text begins with to its ")".
  int depth = 0, dims = 0;
  const char *c = text;
  for (; *c; c++) {
    if (*c == '[') dims = 1;
    else if (*c == '(') depth++;
    else if (*c == ')' && --depth == 0) break;
  }
  if (!*c || dims || !q_table_copy_fits()) {
    q_table_copy.symbols_at = -1;
    return 0;
  }
  if (q_put_table_symbols(quix_symbol_count) < 0) return -1;
  q_table_copy.early = 1;
  return 0;
}

static int q_enter_table_symbols() {
  if (q_table_copy.early || q_table_copy_fits()) {
    int32_t n = q_table_copy.symbol_count;
    int32_t base = q_table_copy.early ? q_table_copy.symbols_at : quix_symbol_count;
    int32_t t0 = q_table_copy.temps, w = q_table_copy.window;
    if (quix_grow_op_arrays(q_table_copy.consts_after > t0 + w ? q_table_copy.consts_after : t0 + w) < 0) return -1;
    if (!q_table_copy.early) {
      if (q_put_table_symbols(base) < 0) return -1;
      // The parameters' place differs from function to function.
      q_table_copy.symbols_at = -1;
    }
    if (!q_table_copy.linked) {
      // Each bucket's table symbols newest first, as the buckets link them
      // (built at the copy's first use: a script of one function needs none).
      for (int h = 0; h < 256; h++) quix_table_head[h] = -1;
      for (int32_t k = 0; k < n; k++) {
        uint8_t h = quix_hash_name(q_table_copy.names + (q_table_copy.symbols[k].name - q_table_copy.names_base));
        quix_table_next[k] = quix_table_head[h];
        quix_table_head[h] = k;
      }
      q_table_copy.linked = 1;
    }
    quix_table_first = base;
    quix_table_count = n;
    quix_const_count = q_table_copy.consts_after;
    memcpy(quix_consts, q_table_copy.consts + q_table_copy.consts_before,
           (size_t)quix_const_count * sizeof(double));
    memcpy(quix_chain_op + t0, q_table_copy.chains, (size_t)w * 4);
    memcpy(quix_chain_next + t0, q_table_copy.chains + w, (size_t)w * 4);
    if (quix_temp_high < t0 + w - 1) quix_temp_high = t0 + w - 1;
    return 0;
  }
  q_table_copy.compile = 0;
  q_table_copy.symbols_at = -1;
  q_table_copy.names_kept = 0;
  int32_t first = quix_symbol_count, names_base = quix_names_length;
  int32_t temps = quix_temp_count, consts = quix_const_count;
  int32_t before[10], after[10];
  q_table_counters(before);
  // Constants before, kept aside in case the copy is made.
  int ok = quix_grow_array((void **)&q_table_copy.consts, &q_table_copy.const_capacity, consts, 8, 256) == 0;
  if (ok) memcpy(q_table_copy.consts, quix_consts, (size_t)consts * sizeof(double));
  quix_temp_high = temps;
  for (int32_t e = 0; e < quix_func_count; e++)
    if (q_enter_table_symbol(e, quix_func_table[e].signature) < 0) return -1;
  q_table_counters(after);
  if (!ok || quix_temp_count != temps || memcmp(before, after, sizeof before) != 0) return 0;
  int32_t n = quix_symbol_count - first, nl = quix_names_length - names_base;
  int32_t window = quix_temp_high - temps + 2;
  // Without room for the copy every function simply reads the table again.
  if (quix_grow_array((void **)&q_table_copy.symbols, &q_table_copy.symbol_capacity, n, (int32_t)sizeof(quix_symbol), 256) < 0 ||
      quix_grow_array((void **)&quix_table_next, &q_table_copy.next_capacity, n, 4, 256) < 0 ||
      quix_grow_array((void **)&q_table_copy.names, &q_table_copy.names_capacity, nl, 1, 1024) < 0 ||
      quix_grow_array((void **)&q_table_copy.consts, &q_table_copy.const_capacity, consts + quix_const_count, 8, 256) < 0 ||
      quix_grow_array((void **)&q_table_copy.chains, &q_table_copy.chain_capacity, 2 * window, 4, 256) < 0 ||
      quix_grow_op_arrays(temps + window) < 0) {
    quix_error_clear();
    return 0;
  }
  // The symbols as they will stand in the later functions: their names at
  // the start of the function's names.
  int32_t moved = q_globals.names - names_base;
  for (int32_t k = 0; k < n; k++) {
    quix_symbol *d = &q_table_copy.symbols[k];
    *d = quix_symbols[first + k];
    d->name += moved;
    if (d->types >= 0) d->types += moved;
    d->next = -1;  // the table's links are quix_table_next
  }
  memcpy(q_table_copy.names, quix_names + names_base, (size_t)nl);
  memcpy(q_table_copy.consts + consts, quix_consts, (size_t)quix_const_count * sizeof(double));
  memcpy(q_table_copy.chains, quix_chain_op + temps, (size_t)window * 4);
  memcpy(q_table_copy.chains + window, quix_chain_next + temps, (size_t)window * 4);
  q_table_copy.symbol_count = n;
  q_table_copy.names_length = nl;
  q_table_copy.names_base = q_globals.names;
  q_table_copy.consts_before = consts;
  q_table_copy.consts_after = quix_const_count;
  q_table_copy.temps = temps;
  q_table_copy.window = window;
  q_table_copy.linked = 0;
  q_table_copy.table = quix_func_table;
  q_table_copy.count = quix_func_count;
  q_table_copy.compile = q_compile_serial;
  return 0;
}

// What the blank-stripping copy of a function's text tells apart.
enum { Q_COPY_PLAIN, Q_COPY_BLANK, Q_COPY_OPEN, Q_COPY_CLOSE, Q_COPY_QUOTE, Q_COPY_END };
struct q_copy_table {
  uint8_t of[256];
};
static constexpr q_copy_table q_make_copy_class() {
  q_copy_table t{};
  t.of[' '] = Q_COPY_BLANK;
  t.of['('] = Q_COPY_OPEN;
  t.of[')'] = Q_COPY_CLOSE;
  t.of['"'] = Q_COPY_QUOTE;
  t.of[0] = Q_COPY_END;
  return t;
}
static constexpr q_copy_table q_copy_class = q_make_copy_class();

// The copy at a blank (r at it, o where the copy goes on): the blanks are
// passed over and one is kept only between two identifier characters, but
// not at the start of the copy or of the parameter list.
static inline void q_copy_blank(const char *&r, char *&o, const char *copy, int32_t list_start) {
  do r++;
  while (*r == ' ');
  // (most blanks stand next to an operator: the next character first)
  if (quix_is_ident((unsigned char)*r) && o > copy && o - copy != list_start &&
      quix_is_ident((unsigned char)o[-1]))
    *o++ = ' ';
}

int quix_fe_function(const char *text) {
  quix_temp_count = 0;
  quix_op_count = 0;
  quix_const_count = 0;
  quix_string_length = 0;
  quix_static_init_count = 0;
  quix_static_size = 0;
  quix_more_count = 0;
  quix_stack_temps = 0;
  quix_chain_op[0] = 0;
  quix_chain_next[0] = 0;
  int32_t nul = quix_new_op();
  if (nul < 0) return -1;
  quix_ops[nul].code = QUIX_OP_NUL;
  quix_ops[nul].dst.ref = QUIX_REF(QUIX_K_LABEL, 0);
  quix_label_count = 1;
  quix_param_end = -1;
  quix_named_label_count = 0;
  quix_label_names_length = 0;
  quix_table_count = 0;  // every symbol in the buckets until the table is entered
  q_place_table_names();
  if (q_place_table_early(text) < 0) {
    quix_op_count = 0;
    return -1;
  }
  quix_param_first = quix_symbol_count;

  size_t len = strlen(text);
  char *copy = (char *)malloc(len + 1 + QUIX_TEXT_SLACK);
  if (!copy) {
    quix_error("ERROR: malloc failed");
    quix_op_count = 0;
    return -1;
  }
  // The copy: blanks dropped but between two identifier characters, strings
  // as they stand, the parameter list read where it closes.
  int32_t depth = 0, deepest = 0, list_start = -1, body = -1;
  const char *r = text;  // text[len] is its NUL
  char *o = copy;
  for (;;) {
    unsigned char c = (unsigned char)*r;
    switch (q_copy_class.of[c]) {
      case Q_COPY_PLAIN:
        // A run of plain characters; a blank after it and the next run are
        // taken here too (most runs end at a blank), not through the switch.
        for (;;) {
          size_t k = 0;
          do o[k] = r[k], k++;
          while (q_copy_class.of[(unsigned char)r[k]] == Q_COPY_PLAIN);
          o += k;
          r += k;
          if (*r != ' ') break;
          q_copy_blank(r, o, copy, list_start);
          if (q_copy_class.of[(unsigned char)*r] != Q_COPY_PLAIN) break;
        }
        continue;
      case Q_COPY_BLANK:
        q_copy_blank(r, o, copy, list_start);
        continue;
      case Q_COPY_OPEN:
        r++;
        depth++;
        if (depth > deepest) deepest = depth;
        if (depth == 1 && body < 0 && list_start < 0) {
          list_start = (int32_t)(o - copy);
          continue;
        }
        *o++ = '(';
        continue;
      case Q_COPY_CLOSE:
        depth--;
        if (depth < 0) break;
        r++;
        if (depth == 0 && body < 0 && list_start >= 0) {
          int32_t w = (int32_t)(o - copy);
          copy[w] = ',';
          copy[w + 1] = 0;  // the list ends here for the readers (dimensions)
          if (q_read_params(copy + list_start, w - list_start) < 0) {
            free(copy);
            quix_op_count = 0;
            return -1;
          }
          *o++ = 0;
          body = w + 1;
          continue;
        }
        *o++ = ')';
        continue;
      case Q_COPY_QUOTE:
        // The string as it stands, to the first quote after no backslash.
        *o++ = '"';
        r++;
        while (*r) {
          char d = *r++;
          *o++ = d;
          if (d == '"' && !(o - copy >= 2 && o[-2] == '\\')) break;
        }
        continue;
      case Q_COPY_END:
        break;
    }
    break;  // the end of the text, or one ")" too many
  }
  int32_t w = (int32_t)(o - copy);
  memset(copy + w, 0, 1 + QUIX_TEXT_SLACK);  // the text's NUL and the parser's slack
  const char *err = nullptr;
  if (depth < 0) err = "ERROR: too many )";
  else if (depth > 0) err = "ERROR: not enough )";
  else if (deepest > 16) err = "ERROR: () nested > 16";
  if (err || body < 0) {
    quix_error("%s", err ? err : "ERROR: not enough )");
    free(copy);
    quix_op_count = 0;
    return -1;
  }
  if (quix_param_end < 0) quix_param_end = quix_symbol_count;

  if (q_enter_table_symbols() < 0) {
    free(copy);
    quix_op_count = 0;
    return -1;
  }
  quix_body_symbols = quix_symbol_count;

  quix_parse_code(copy + body, -1, -1);
  free(copy);
  if (quix_failed()) {
    quix_op_count = 0;
    return -1;
  }
  int32_t off = 0;
  for (int32_t k = 0; k < quix_named_label_count; k++) {
    const char *n = quix_label_names + off;
    if (quix_label_of_name[k] & 0x80000000) {
      quix_error("ERROR: label %s not found", n);
      quix_op_count = 0;
      return -1;
    }
    off += (int32_t)strlen(n) + 1;
  }
  if (quix_ops[quix_op_count - 1].code == QUIX_OP_NUL) {
    int32_t k = quix_new_const(0.0);
    int32_t r = k < 0 ? -1 : quix_new_op();
    if (r < 0) {
      quix_op_count = 0;
      return -1;
    }
    quix_ops[r].code = QUIX_OP_RETURN;
    quix_ops[r].nsrc = 1;
    quix_ops[r].dst.ref = QUIX_NO_OPERAND;
    quix_ops[r].src1.ref = k;
  }
  int32_t padded = (quix_string_length + 7) & ~7;
  if (padded > quix_string_length) {
    if (quix_grow_array((void **)&quix_strings, &quix_string_capacity, padded, 1, 1024) < 0) {
      quix_op_count = 0;
      return -1;
    }
    memset(quix_strings + quix_string_length, 0, (size_t)(padded - quix_string_length));
    quix_string_length = padded;
  }
  if (quix_enable_opts && quix_optimize(0, 0) < 0) {
    quix_op_count = 0;
    return -1;
  }
  return 0;
}

int quix_fe_compile_front(const char *text) {
  quix_error_reset();
  int n = quix_fe_begin(text);
  if (n < 0) return -1;
  int32_t H = quix_host_count;
  host_table_entry *table = (host_table_entry *)calloc((size_t)(H + n), sizeof(host_table_entry));
  char **sigs = (char **)calloc((size_t)n, sizeof(char *));
  int rc = 0;
  if (!table || !sigs) {
    quix_error("ERROR: malloc failed");
    rc = -1;
  }
  double *block = nullptr;
  int32_t size = 0;
  if (rc == 0 && quix_fe_build_global_statics(&block, &size) < 0) rc = -1;
  if (rc == 0) {
    if (H) memcpy(table, quix_host_table, sizeof(host_table_entry) * (size_t)H);
    for (int k = n - 1; k >= 1 && rc == 0; k--) {
      sigs[k] = quix_fe_item_signature(k);
      if (!sigs[k]) rc = -1;
      else table[H + n - 1 - k].signature = sigs[k];
    }
  }
  quix_func_table = table;
  quix_func_count = H + n - 1;
  for (int k = n - 1; k >= 0 && rc == 0; k--) {
    quix_fe_restore_globals();
    if (quix_fe_function(quix_fe_item_text(k)) < 0) rc = -1;
  }
  if (sigs)
    for (int k = 0; k < n; k++) free(sigs[k]);
  free(sigs);
  free(table);
  free(block);
  quix_func_table = quix_host_table;
  quix_func_count = quix_host_count;
  quix_fe_end();
  return rc;
}
