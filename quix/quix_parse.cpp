// Statement and expression parser: reads one text and appends ops. There is
// no tokenizer and no tree: each operand goes into a fresh temporary, binary
// operators are recorded between consecutive temporaries of a chain, and the
// chain is reduced by precedence level when the text ends.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include "platform/platform.h"
#include "quix/quix_fe.h"

static quix_operand q_none() { return {QUIX_NO_OPERAND, 0, 0}; }
static quix_operand q_temp(int32_t t) { return {QUIX_REF(QUIX_K_TEMP, 8 * t), 0, 0}; }
static quix_operand q_label(int32_t l) { return {QUIX_REF(QUIX_K_LABEL, l), 0, 0}; }

// Appends an op (as quix_new_op, written whole instead of cleared first): 0,
// or -1 after an error. The op is quix_ops[quix_op_count - 1]; the answer is
// no index, so that the callers' tests of it fold away.
static inline int q_emit(int32_t code, quix_operand dst, quix_operand s1, quix_operand s2, int32_t nsrc) {
  if (quix_grow_op_arrays(quix_op_count + 1) < 0) return -1;
  quix_ops[quix_op_count++] = quix_op{code, 0, nsrc, dst, s1, s2, 0, 0};
  return 0;
}

int32_t quix_temp_high;

// The precedence levels (bit k for level k) that the operator codes on the
// chain of the text being parsed can have, or Q_LEVELS_UNKNOWN. A code on a
// chain was written by q_parse_binary after the chain began (the chain runs
// over temporaries allocated since then, and allocating a temporary clears
// the code of the next one): by this text, which notes the level, or by a
// sub-text, after which the levels are unknown, since the chain may run on
// over the sub-text's temporaries, unless it is linked past them
// (q_arguments) or a new chain begins.
#define Q_LEVELS_UNKNOWN 0x80000000u
static unsigned q_chain_levels;

// A new operand temporary linked to the next one of its chain (inline: nearly
// every operand takes one).
__attribute__((always_inline)) static inline int32_t q_operand_temp() {
  int32_t t = quix_temp_count;
  if (quix_grow_op_arrays(t + 2) < 0) return -1;
  quix_temp_count = t + 1;
  if (t + 1 > quix_temp_high) quix_temp_high = t + 1;
  quix_chain_next[t] = t + 1;
  quix_chain_op[t + 1] = 0;
  return t;
}

static int32_t q_label_new() {
  if (quix_grow_label_arrays(quix_label_count + 1) < 0) return -1;
  return quix_label_count++;
}

// Does the text at s begin with the keyword, not followed by an identifier
// character? The keyword's length is known where it is written; the text
// is compared character by character, so that it is never read past its end.
static inline int q_starts_word_n(const char *s, const char *word, size_t n) {
  for (size_t k = 0; k < n; k++)
    if (s[k] != word[k]) return 0;
  return !quix_is_ident((unsigned char)s[n]);
}
#define q_starts_word(s, word) q_starts_word_n((s), word, sizeof(word) - 1)

// Is symbol s named name[0..len)? The names are compared by character: a
// shorter stored name ends at its NUL.
static inline int q_name_is(int32_t s, const char *name, int32_t len) {
  const char *n = quix_names + quix_symbols[s].name;
  int32_t k = 0;
  while (k < len && n[k] == name[k]) k++;
  return k == len && n[len] == 0;
}

// Each identifier character upper-cased, 0 for every other character: a
// name's length and its hash bucket (quix_hash_name's) are found in one pass.
struct q_fold_table {
  uint8_t of[256];
};
static constexpr q_fold_table q_make_name_fold() {
  q_fold_table t{};
  for (int c = 0; c < 256; c++)
    if (quix_ident_chars.is[c]) t.of[c] = (uint8_t)(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}
static constexpr q_fold_table q_name_fold = q_make_name_fold();

// ---- many symbols ----
// With thousands of symbols (the locals of a long generated function) the
// 256 buckets' chains grow long. Past Q_NAMES_CHAINED symbols hashed since
// the symbols were last reset (a compile's start, a function's restored
// globals), the ones hashed since are found through a table by the whole
// name instead: per name key the newest hashed, and per symbol the one
// hashed before it under its key, which is the buckets' order among the
// symbols of one name. The ones hashed before the reset stay in their
// buckets, below the heads saved then.
#define Q_NAMES_CHAINED 256
static int q_names_on;
static int32_t q_names_hashed;
static const int32_t *q_names_base;  // the bucket heads at the reset, or null (none)
static uint64_t *q_name_keys;
static int32_t *q_name_heads, *q_name_next;
static uint32_t *q_name_gens;
static int32_t q_name_capacity, q_name_count, q_name_next_capacity;
static uint32_t q_name_gen = 1;

static inline uint64_t q_name_key(const char *name, int32_t len) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t k = 0; k < len; k++) h = (h ^ (unsigned char)name[k]) * 1099511628211ull;
  return h;
}
// The slot of the key in the table (free or its own).
static inline uint32_t q_name_slot(uint64_t key) {
  const uint32_t mask = (uint32_t)q_name_capacity - 1;
  uint32_t h = (uint32_t)(key ^ key >> 29) & mask;
  while (q_name_gens[h] == q_name_gen && q_name_keys[h] != key) h = (h + 1) & mask;
  return h;
}
static void q_names_off() { q_names_on = 0; }
// Symbol s joins the table as the newest of its name: 0, or -1 (the
// table is then given up: the buckets still hold every symbol).
static int q_name_add(int32_t s) {
  if (2 * (q_name_count + 1) > q_name_capacity) {
    // Twice the size, the entries carried over.
    int32_t cap = q_name_capacity ? 2 * q_name_capacity : 1024;
    uint64_t *keys = (uint64_t *)malloc((size_t)cap * 8);
    int32_t *heads = (int32_t *)malloc((size_t)cap * 4);
    uint32_t *gens = (uint32_t *)calloc((size_t)cap, 4);
    if (!keys || !heads || !gens) {
      free(keys), free(heads), free(gens);
      return -1;
    }
    for (int32_t k = 0; k < q_name_capacity; k++) {
      if (q_name_gens[k] != q_name_gen) continue;
      uint32_t h = (uint32_t)(q_name_keys[k] ^ q_name_keys[k] >> 29) & (uint32_t)(cap - 1);
      while (gens[h]) h = (h + 1) & (uint32_t)(cap - 1);
      keys[h] = q_name_keys[k], heads[h] = q_name_heads[k], gens[h] = 1;
    }
    free(q_name_keys), free(q_name_heads), free(q_name_gens);
    q_name_keys = keys, q_name_heads = heads, q_name_gens = gens;
    q_name_capacity = cap;
    q_name_gen = 1;
  }
  if (s >= q_name_next_capacity) {
    int32_t cap = q_name_next_capacity ? q_name_next_capacity : 1024;
    while (cap <= s) cap += cap / 4;
    void *p = realloc(q_name_next, (size_t)cap * 4);
    if (!p) return -1;
    q_name_next = (int32_t *)p;
    q_name_next_capacity = cap;
  }
  const char *name = quix_names + quix_symbols[s].name;
  const uint64_t key = q_name_key(name, (int32_t)strlen(name));
  const uint32_t h = q_name_slot(key);
  if (q_name_gens[h] == q_name_gen) {
    q_name_next[s] = q_name_heads[h];
  } else {
    q_name_gens[h] = q_name_gen, q_name_keys[h] = key, q_name_next[s] = -1;
    q_name_count++;
  }
  q_name_heads[h] = s;
  return 0;
}
// The symbols hashed since the reset, each bucket's oldest first.
static void q_names_build() {
  if (++q_name_gen == 0) {
    if (q_name_gens) memset(q_name_gens, 0, (size_t)q_name_capacity * 4);
    q_name_gen = 1;
  }
  q_name_count = 0;
  static int32_t *chain;
  static int32_t chain_cap;
  for (int h = 0; h < 256; h++) {
    const int32_t base = q_names_base ? q_names_base[h] : -1;
    int32_t n = 0;
    for (int32_t s = quix_hash[h]; s >= 0 && s != base; s = quix_symbols[s].next) {
      if (n >= chain_cap) {
        int32_t cap = chain_cap ? 2 * chain_cap : 1024;
        void *p = realloc(chain, (size_t)cap * 4);
        if (!p) return;
        chain = (int32_t *)p, chain_cap = cap;
      }
      chain[n++] = s;
    }
    while (n > 0)
      if (q_name_add(chain[--n]) < 0) return;
  }
  q_names_on = 1;
}

static int32_t q_enum_indexed;  // ENUM names in the table (q_enums_index)
static void q_enums_back_to(int32_t n);
void quix_lookup_reset(const int32_t *base_heads) {
  // A new compile starts with no ENUM names; a function's start goes back
  // to the global ones, a prefix of the table's (see q_enums_index).
  if (!base_heads) q_enum_indexed = 0;
  else q_enums_back_to(quix_enum_count);
  q_names_off();
  q_names_hashed = 0;
  q_names_base = base_heads;
}

// The lookup through the table (see q_lookup_in for the order).
static int32_t q_lookup_named(uint8_t h, const char *name, int32_t len) {
  const uint32_t slot = q_name_slot(q_name_key(name, len));
  int32_t s = q_name_gens[slot] == q_name_gen ? q_name_heads[slot] : -1;
  if (quix_table_count) {
    for (; s >= quix_body_symbols; s = q_name_next[s])
      if (q_name_is(s, name, len)) return s;
    for (int32_t k = quix_table_head[h]; k >= 0; k = quix_table_next[k])
      if (q_name_is(quix_table_first + k, name, len)) return quix_table_first + k;
  }
  for (; s >= 0; s = q_name_next[s])
    if (q_name_is(s, name, len)) return s;
  for (s = q_names_base ? q_names_base[h] : -1; s >= 0; s = quix_symbols[s].next)
    if (q_name_is(s, name, len)) return s;
  return -1;
}

// quix_lookup_symbol of a name whose hash bucket is h, inline where the
// parser reads a name.
__attribute__((always_inline)) static inline int32_t q_lookup_in(uint8_t h, const char *name, int32_t len) {
  if (q_names_on) return q_lookup_named(h, name, len);
  int32_t s = quix_hash[h];
  if (quix_table_count) {
    // The body's own symbols, then the function table's.
    for (; s >= quix_body_symbols; s = quix_symbols[s].next)
      if (q_name_is(s, name, len)) return s;
    for (int32_t k = quix_table_head[h]; k >= 0; k = quix_table_next[k])
      if (q_name_is(quix_table_first + k, name, len)) return quix_table_first + k;
  }
  for (; s >= 0; s = quix_symbols[s].next)
    if (q_name_is(s, name, len)) return s;
  return -1;
}

// The symbol after s in the lookup order of its bucket h, or -1.
static int32_t q_bucket_next(uint8_t h, int32_t s) {
  if (!quix_table_count) return quix_symbols[s].next;
  if (s >= quix_table_first && s < quix_table_first + quix_table_count) {
    int32_t k = quix_table_next[s - quix_table_first];
    if (k >= 0) return quix_table_first + k;
    // After the table: the bucket's symbols below the body's.
    for (s = quix_hash[h]; s >= quix_body_symbols;) s = quix_symbols[s].next;
    return s;
  }
  int32_t n = quix_symbols[s].next;
  if (s >= quix_body_symbols && n < quix_body_symbols && quix_table_head[h] >= 0)
    return quix_table_first + quix_table_head[h];
  return n;
}

int32_t quix_lookup_symbol(const char *name, int32_t len) {
  uint8_t h = 0;
  for (int32_t k = 0; k < len; k++) {
    int c = (unsigned char)name[k];
    if (c >= 'a' && c <= 'z') c -= 32;
    h = (uint8_t)(c - 3 * h);
  }
  return q_lookup_in(h, name, len);
}

// Index of the ENUM name, newest first, or -1.
// Beyond Q_ENUMS_LISTED names (a generated table), they are found through
// a table by name: per name the newest entry, per entry the one before it
// of its name. The names only grow at the end, and go back to a shorter
// list (the global ones) at a function's start: the entries past it are
// then taken out newest first, which leaves the table as it was before
// they came (open addressing undone in reverse order).
#define Q_ENUMS_LISTED 32
static int32_t *q_enum_offs, *q_enum_prev, *q_enum_slot_of;
static uint32_t *q_enum_tags;
static int32_t q_enum_offs_cap, q_enum_prev_cap, q_enum_slot_cap, q_enum_length;
static uint32_t q_enum_tag;

static int q_enum_is(int32_t k, const char *name, int32_t len) {
  const char *n = quix_enum_names + q_enum_offs[k];
  int32_t m = 0;
  while (m < len && n[m] == name[m]) m++;
  return m == len && n[m] == 0;
}
static uint32_t q_enum_hash(const char *name, int32_t len) {
  uint32_t h = 2166136261u;
  for (int32_t k = 0; k < len; k++) h = (h ^ (unsigned char)name[k]) * 16777619u;
  return h;
}
// The slot of the name (its newest entry's, or a free one).
static uint32_t q_enum_slot(const char *name, int32_t len) {
  const uint32_t mask = (uint32_t)q_enum_slot_cap - 1;
  uint32_t h = q_enum_hash(name, len) & mask;
  while (q_enum_tags[h] == q_enum_tag && !q_enum_is(q_enum_slot_of[h], name, len)) h = (h + 1) & mask;
  return h;
}
// Takes the entries of names n and later out, newest first, while their
// text is still there (before names after the first n are added again).
static void q_enums_back_to(int32_t n) {
  if (q_enum_indexed <= n) return;
  for (int32_t k = q_enum_indexed - 1; k >= n; k--) {
    const char *name = quix_enum_names + q_enum_offs[k];
    const uint32_t h = q_enum_slot(name, (int32_t)strlen(name));
    if (q_enum_prev[k] >= 0) q_enum_slot_of[h] = q_enum_prev[k];
    else q_enum_tags[h] = q_enum_tag - 1;
  }
  q_enum_length = q_enum_offs[n];
  q_enum_indexed = n;
}

// The table holds every ENUM name: 0, or -1 when it cannot grow (the
// names are then searched one by one).
static int q_enums_index() {
  const int32_t n = quix_enum_count;
  if (q_enum_indexed > n) q_enum_indexed = 0;  // (not after quix_lookup_reset)
  if (2 * n > q_enum_slot_cap) {
    int32_t cap = q_enum_slot_cap ? 2 * q_enum_slot_cap : 256;
    while (2 * n > cap) cap *= 2;
    int32_t *slots = (int32_t *)realloc(q_enum_slot_of, (size_t)cap * 4);
    if (slots) q_enum_slot_of = slots;
    uint32_t *tags = slots ? (uint32_t *)realloc(q_enum_tags, (size_t)cap * 4) : nullptr;
    if (!tags) return -1;
    q_enum_tags = tags;
    memset(tags, 0, (size_t)cap * 4);
    q_enum_slot_cap = cap;
    q_enum_indexed = 0;
  }
  if (quix_grow_array((void **)&q_enum_offs, &q_enum_offs_cap, n, 4, 256) < 0 ||
      quix_grow_array((void **)&q_enum_prev, &q_enum_prev_cap, n, 4, 256) < 0) {
    quix_error_clear();
    return -1;
  }
  if (q_enum_indexed == 0) {
    if (++q_enum_tag == 0) {
      memset(q_enum_tags, 0, (size_t)q_enum_slot_cap * 4);
      q_enum_tag = 1;
    }
    q_enum_length = 0;
  }
  for (int32_t k = q_enum_indexed; k < n; k++) {
    const char *name = quix_enum_names + q_enum_length;
    const int32_t len = (int32_t)strlen(name);
    q_enum_offs[k] = q_enum_length;
    const uint32_t h = q_enum_slot(name, len);
    q_enum_prev[k] = q_enum_tags[h] == q_enum_tag ? q_enum_slot_of[h] : -1;
    q_enum_slot_of[h] = k;
    q_enum_tags[h] = q_enum_tag;
    q_enum_length += len + 1;
  }
  q_enum_indexed = n;
  return 0;
}

static int32_t q_find_enum(const char *name, int32_t len) {
  if (quix_enum_count > Q_ENUMS_LISTED && q_enums_index() == 0) {
    const uint32_t h = q_enum_slot(name, len);
    return q_enum_tags[h] == q_enum_tag ? q_enum_slot_of[h] : -1;
  }
  int32_t found = -1, off = 0;
  for (int32_t k = 0; k < quix_enum_count; k++) {
    const char *n = quix_enum_names + off;
    int32_t l = (int32_t)strlen(n);
    if (l == len && memcmp(n, name, (size_t)len) == 0) found = k;
    off += l + 1;
  }
  return found;
}

int32_t quix_add_name(const char *name, int32_t len) {
  int32_t off = quix_names_length;
  if (quix_grow_array((void **)&quix_names, &quix_names_capacity, off + len + 1, 1, 1024) < 0) return -1;
  char *n = quix_names + off;
  for (int32_t k = 0; k < len; k++) n[k] = name[k];  // (names are short: no call)
  n[len] = 0;
  quix_names_length = off + len + 1;
  return off;
}

int32_t quix_add_symbol(int32_t name_off) {
  int32_t s = quix_symbol_count;
  if (quix_grow_array((void **)&quix_symbols, &quix_symbol_capacity, s + 1,
                      (int32_t)sizeof(quix_symbol), 256) < 0)
    return -1;
  quix_symbol *sym = &quix_symbols[s];
  sym->ref = 0;
  sym->count = 0;
  sym->shape = -1;
  sym->types = -1;
  sym->name = name_off;
  sym->next = -1;
  quix_symbol_count = s + 1;
  return s;
}

void quix_hash_symbol(int32_t s) {
  uint8_t h = quix_hash_name(quix_names + quix_symbols[s].name);
  quix_symbols[s].next = quix_hash[h];
  quix_hash[h] = s;
  if (q_names_on) {
    if (q_name_add(s) < 0) q_names_off();
  } else if (++q_names_hashed == Q_NAMES_CHAINED) {
    q_names_build();
  }
}

// A media entry of the host ("a.wav"): it names the host's own records.
static int q_is_media(int32_t s) { return quix_names[quix_symbols[s].name] == '"'; }

// The characters at which the scans for the end of a value, a group or an
// index act; every other one they pass over, in a string or not.
enum { Q_STOP_PAREN = 1, Q_STOP_BRACKET = 2 };
struct q_stop_table {
  uint8_t at[256];
};
static constexpr q_stop_table q_make_stops() {
  q_stop_table t{};
  const char paren[] = "\"(),;", bracket[] = "\"[]";
  for (const char *c = paren; *c; c++) t.at[(unsigned char)*c] |= Q_STOP_PAREN;
  for (const char *c = bracket; *c; c++) t.at[(unsigned char)*c] |= Q_STOP_BRACKET;
  t.at[0] = Q_STOP_PAREN | Q_STOP_BRACKET;  // the end of the text
  return t;
}
static constexpr q_stop_table q_stops = q_make_stops();

// The characters among t[0..16) that the value and group scans act on
// ('"', "(", ")", ",", ";" and NUL), as bit k for t[k]. The sixteen lie in
// the text or its slack when the text's end is not before t.
static inline unsigned q_paren_stops(const char *t) {
  const __m128i v = _mm_loadu_si128((const __m128i *)t);
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('(')));
  hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(')')), _mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
  hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), _mm_cmpeq_epi8(v, _mm_setzero_si128())));
  return (unsigned)_mm_movemask_epi8(hit);
}

// Steps a scan's string state over the character at p: 1 when it stands
// outside every string and is no quote, 0 when it opens, lies in or closes a
// string (a quote after a backslash stays inside).
static inline int q_code_char(const char *t, int32_t p, int *str) {
  const char c = t[p];
  if (*str) {
    if (c == '"' && t[p - 1] != '\\') *str = 0;
    return 0;
  }
  if (c == '"') {
    *str = 1;
    return 0;
  }
  return 1;
}

// Position of the "," or ";" that ends an assigned value (parenthesis depth 1,
// strings recognised), or -1 when the text ends first. Inline in its callers.
__attribute__((always_inline)) static inline int32_t q_value_end(const char *t, int32_t p) {
  int depth = 1, str = 0;
  for (;; p += 16) {
    for (unsigned m = q_paren_stops(t + p); m; m &= m - 1) {
      int32_t q = p + __builtin_ctz(m);
      char c = t[q];
      if (!c) return -1;
      if (!q_code_char(t, q, &str)) continue;
      if (c == '(') depth++;
      else if (c == ')') depth--;
      else if ((c == ',' || c == ';') && depth == 1) return q;
    }
  }
}

// Parses t[a..b) in place as a sub-text into the next free temporary.
// The NUL that ends the text being read: a sub-text's end put into the text
// around it, or (null) the outermost text's own.
static const char *q_text_end;
static int32_t q_parse_sub(char *t, int32_t a, int32_t b, int32_t brk, int32_t cont) {
  int32_t v = quix_temp_count;
  char save = t[b];
  t[b] = 0;
  const char *outer_end = q_text_end;
  q_text_end = t + b;
  quix_parse_code(t + a, brk, cont);
  q_text_end = outer_end;
  t[b] = save;
  return v;
}

// Operands read by q_parse_rest so far (all texts).
static uint32_t q_operands_read;

// A sub-text whose value is read (an argument, a condition). A text of
// blanks, single "&" and separators only ("&", "& ;") writes no value, yet
// its reader takes the temporary for one: it reads as the empty text, 0.
static int32_t q_parse_value(char *t, int32_t a, int32_t b, int32_t brk, int32_t cont) {
  uint32_t before = q_operands_read;
  int32_t v = q_parse_sub(t, a, b, brk, cont);
  if (q_operands_read == before && !quix_failed()) {
    static char zero_text[2 + QUIX_TEXT_SLACK] = "0";
    quix_parse_code(zero_text, brk, cont);
  }
  return v;
}

// Length of an assignment operator at s, or 0 (inline: asked after nearly
// every name read).
__attribute__((always_inline)) static inline int q_assign_op(const char *s, int32_t *code) {
  if (s[0] == '=' && s[1] != '=') { *code = QUIX_OP_MOV; return 1; }
  if (s[0] && s[1] == '=') {  // at the end of the text s[1] lies beyond it
    switch (s[0]) {
      case '*': *code = QUIX_OP_MUL; return 2;
      case '/': *code = QUIX_OP_DIV; return 2;
      case '%': *code = QUIX_OP_MOD; return 2;
      case '+': *code = QUIX_OP_ADD; return 2;
      case '-': *code = QUIX_OP_SUB; return 2;
    }
  }
  if (s[0] == '+' && s[1] == '+') { *code = -QUIX_OP_ADD; return 2; }
  if (s[0] == '-' && s[1] == '-') { *code = -QUIX_OP_SUB; return 2; }
  return 0;
}

// Binary operator at s: returns its length and sets *code, or 0.
static int q_binary_op(const char *s, int32_t *code) {
  switch (s[0]) {
    case '^': *code = QUIX_OP_POW; return 1;
    case '*': *code = QUIX_OP_MUL; return 1;
    case '/': *code = QUIX_OP_DIV; return 1;
    case '%': *code = QUIX_OP_MOD; return 1;
    case '+': *code = QUIX_OP_ADD; return 1;
    case '-': *code = QUIX_OP_SUB; return 1;
    case '<': if (s[1] == '=') { *code = QUIX_OP_LE; return 2; } *code = QUIX_OP_LT; return 1;
    case '>': if (s[1] == '=') { *code = QUIX_OP_GE; return 2; } *code = QUIX_OP_GT; return 1;
    case '=': if (s[1] == '=') { *code = QUIX_OP_EQ; return 2; } return 0;
    case '!': if (s[1] == '=') { *code = QUIX_OP_NE; return 2; } return 0;
    case '&': if (s[1] == '&') { *code = QUIX_OP_AND; return 2; } return 0;
    case '|': if (s[1] == '|') { *code = QUIX_OP_OR; return 2; } return 0;
  }
  return 0;
}

// Keywords, built-in names and built-in functions: the word, the character
// that must follow it (0: any that is no identifier character) and what it
// is. No two entries match the same text, so the order of the table does not
// matter; it is kept by first letter and length for the lookup.
enum {
  Q_W_PI, Q_W_RND, Q_W_NRND, Q_W_IF, Q_W_WHILE, Q_W_DO, Q_W_FOR, Q_W_BREAK, Q_W_CONTINUE,
  Q_W_GOTO, Q_W_RETURN, Q_W_ENUM, Q_W_STATIC, Q_W_BUILTIN
};
struct q_word {
  const char *name;
  int32_t length;
  char follow;
  int8_t kind;
  int32_t op;      // the op of a built-in function
  uint64_t bytes;  // the name's characters, the first in the lowest byte
};
// The characters of a name of at most eight as one little-endian word.
static constexpr uint64_t q_word_bytes(const char *name) {
  uint64_t b = 0;
  for (int k = 0; k < 8 && name[k]; k++) b |= (uint64_t)(unsigned char)name[k] << (8 * k);
  return b;
}
#define Q_WORD(text, follow, kind, op) {text, (int32_t)sizeof(text) - 1, follow, kind, op, q_word_bytes(text)}
#define Q_FUNC(text, op) Q_WORD(text, '(', Q_W_BUILTIN, op)
static constexpr q_word q_words[] = {
    Q_FUNC("ABS", QUIX_OP_FABS), Q_FUNC("ATN", QUIX_OP_ATAN),
    Q_FUNC("ACOS", QUIX_OP_ACOS), Q_FUNC("ASIN", QUIX_OP_ASIN), Q_FUNC("ATAN", QUIX_OP_ATAN),
    Q_FUNC("ATAN2", QUIX_OP_ATAN2),
    Q_WORD("BREAK", ';', Q_W_BREAK, 0),
    Q_FUNC("COS", QUIX_OP_COS), Q_FUNC("CEIL", QUIX_OP_CEIL), Q_WORD("CONTINUE", ';', Q_W_CONTINUE, 0),
    Q_WORD("DO", 0, Q_W_DO, 0),
    Q_FUNC("EXP", QUIX_OP_EXP), Q_WORD("ENUM", 0, Q_W_ENUM, 0),
    Q_WORD("FOR", '(', Q_W_FOR, 0),
    Q_FUNC("FABS", QUIX_OP_FABS), Q_FUNC("FACT", QUIX_OP_FACT), Q_FUNC("FADD", QUIX_OP_FADD),
    Q_FUNC("FMOD", QUIX_OP_FMOD), Q_FUNC("FLOOR", QUIX_OP_FLOOR),
    Q_WORD("GOTO", ' ', Q_W_GOTO, 0),
    Q_WORD("IF", 0, Q_W_IF, 0), Q_FUNC("INT", QUIX_OP_ROUND0),
    Q_FUNC("LOG", QUIX_OP_LOG),
    Q_FUNC("MAX", QUIX_OP_MAX), Q_FUNC("MIN", QUIX_OP_MIN),
    Q_WORD("NRND", 0, Q_W_NRND, 0),
    Q_WORD("PI", 0, Q_W_PI, 0), Q_FUNC("POW", QUIX_OP_POW),
    Q_WORD("RND", 0, Q_W_RND, 0), Q_WORD("RETURN", 0, Q_W_RETURN, 0),
    Q_FUNC("SGN", QUIX_OP_SGN), Q_FUNC("SIN", QUIX_OP_SIN), Q_FUNC("SQRT", QUIX_OP_SQRT),
    Q_WORD("STATIC", 0, Q_W_STATIC, 0),
    Q_FUNC("TAN", QUIX_OP_TAN),
    Q_FUNC("UNIT", QUIX_OP_UNIT),
    Q_WORD("WHILE", 0, Q_W_WHILE, 0),
};
#undef Q_FUNC
#undef Q_WORD
#define Q_WORD_COUNT ((int)(sizeof q_words / sizeof q_words[0]))

// A word's key: its first letter and its length, 2 to Q_WORD_LONGEST.
#define Q_WORD_LONGEST 8
static constexpr int q_word_key(int letter, int length) { return (Q_WORD_LONGEST + 1) * letter + length; }
#define Q_WORD_KEYS (26 * (Q_WORD_LONGEST + 1))

// q_words[first[k] .. first[k + 1]) are the words of key k.
struct q_word_index {
  int8_t first[Q_WORD_KEYS + 1];
  int ordered;  // the table stands in the order of the keys
};
static constexpr q_word_index q_make_word_index() {
  q_word_index ix{};
  ix.ordered = 1;
  int e = 0;
  for (int k = 0; k < Q_WORD_KEYS; k++) {
    ix.first[k] = (int8_t)e;
    while (e < Q_WORD_COUNT && q_word_key(q_words[e].name[0] - 'A', q_words[e].length) == k) e++;
  }
  ix.first[Q_WORD_KEYS] = (int8_t)e;
  if (e != Q_WORD_COUNT) ix.ordered = 0;
  for (int w = 0; w < Q_WORD_COUNT; w++)
    if (q_words[w].length < 2 || q_words[w].length > Q_WORD_LONGEST) ix.ordered = 0;
  return ix;
}
static constexpr q_word_index q_word_first = q_make_word_index();
static_assert(q_word_first.ordered, "q_words stands in order of first letter and length, 2 to 8 letters");

// The entry of the word s[0..n) (n identifier characters, s[n] the next
// character), or null. The word's characters are compared as one 64-bit
// word: eight characters from s lie inside the text and its slack.
static const q_word *q_find_word(const char *s, int32_t n) {
  int c = (unsigned char)s[0] - 'A';
  if (c < 0 || c >= 26 || n < 2 || n > Q_WORD_LONGEST) return nullptr;
  int key = q_word_key(c, n);
  int e = q_word_first.first[key], last = q_word_first.first[key + 1];
  if (e == last) return nullptr;
  uint64_t text;
  memcpy(&text, s, 8);
  if (n < 8) text &= ((uint64_t)1 << (8 * n)) - 1;
  for (; e < last; e++) {
    const q_word *w = &q_words[e];
    if (w->bytes == text && (w->follow == 0 || s[n] == w->follow)) return w;
  }
  return nullptr;
}

static int q_case_equal(const char *a, const char *b) {
  for (;; a++, b++) {
    int x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return 0;
    if (!x) return 1;
  }
}

// ---- pairs noted ----
// A block's "}", an index's "]" and an argument list's ")" are found by a
// scan over everything between, and a nested text is read level by level:
// scanning each level anew made nesting cost its depth times its length.
// Each such scan notes the closing character of every pair it passes over
// (and of its own), in the outermost text of the parse, and passes over a
// pair noted before at once. A note holds while its pair lies before the
// NUL that ends the text being read (the end of the innermost sub-text): the
// characters of the outermost text change only by those NULs, put at a
// sub-text's end and taken back after it.
static int32_t *q_notes;             // per offset in the outermost text: the offset that closes it, or -1
static int32_t q_notes_capacity;
static const char *q_notes_base, *q_notes_top;  // the outermost text (none: null) and its NUL
static int32_t *q_open;              // the pairs a scan has opened and not yet closed
static int32_t q_open_count, q_open_capacity;

// The outermost text of a parse begins: no pair noted.
// Grows a note array so that index n fits: 0, or -1 (the scans then go
// without notes: nothing fails).
static int q_notes_grow(int32_t **a, int32_t *cap, int32_t n) {
  if (n < *cap) return 0;
  int32_t c = *cap ? *cap : 1024;
  while (c <= n) c += c / 4;
  void *p = realloc(*a, (size_t)c * 4);
  if (!p) return -1;
  *a = (int32_t *)p;
  *cap = c;
  return 0;
}
// Notes are taken only below Q_NOTES_DEPTH levels (shallower, a scan goes
// over a text at most that many times), from the first scan there on.
#define Q_NOTES_DEPTH 16
static const char *q_notes_text;  // the outermost text, its notes not yet cleared
static int q_nesting;
static void q_notes_begin(const char *text) {
  q_notes_base = q_notes_top = nullptr;
  q_notes_text = text;
  q_text_end = nullptr;  // the outermost text's own NUL (found with the notes)
  q_open_count = 0;
}
static void q_notes_end() {
  q_notes_base = q_notes_top = q_notes_text = nullptr;
  q_open_count = 0;
}
// Do the scans take notes (at this depth)?
static inline int q_notes_on() {
  if (q_nesting <= Q_NOTES_DEPTH) return 0;
  if (q_notes_text) {
    // The first scan this deep: no pair noted yet.
    const char *text = q_notes_text;
    int32_t len = (int32_t)strlen(text);
    q_notes_text = nullptr;
    if (q_notes_grow(&q_notes, &q_notes_capacity, len) < 0) return 0;
    memset(q_notes, 0xFF, (size_t)(len + 1) * 4);
    q_notes_base = text;
    q_notes_top = text + len;
  }
  return q_notes_base != nullptr;
}

// The closing character noted for the opening one at `at`, or null.
static inline const char *q_noted(const char *at) {
  if (at < q_notes_base || at >= q_notes_top) return nullptr;
  const int32_t m = q_notes[at - q_notes_base];
  return m >= 0 && q_notes_base + m < (q_text_end ? q_text_end : q_notes_top) ? q_notes_base + m : nullptr;
}
static inline void q_note(const char *open, const char *close) {
  if (open >= q_notes_base && open < q_notes_top) q_notes[open - q_notes_base] = (int32_t)(close - q_notes_base);
}
// A scan opens a pair at `at` (nested in its own), and closes the last one
// opened.
static inline void q_open_pair(const char *at) {
  if (at < q_notes_base || at >= q_notes_top) return;
  if (q_notes_grow(&q_open, &q_open_capacity, q_open_count) < 0) {
    q_notes_end();  // no more notes for this parse
    return;
  }
  q_open[q_open_count++] = (int32_t)(at - q_notes_base);
}
static inline void q_close_pair(int32_t floor, const char *at) {
  if (q_open_count > floor && q_notes_base) q_notes[q_open[--q_open_count]] = (int32_t)(at - q_notes_base);
}

// Finds the matching ")" of the "(" at p (strings recognised), or -1.
static int32_t q_match_paren(const char *t, int32_t p) {
  int depth = 0, str = 0;
  for (; t[p]; p++) {
    char c = t[p];
    if (!(q_stops.at[(unsigned char)c] & Q_STOP_PAREN)) continue;  // none of the characters below
    if (!q_code_char(t, p, &str)) continue;
    if (c == '(') depth++;
    else if (c == ')' && --depth == 0) return p;
  }
  return -1;
}

// Ends of the arguments of the lists being read, innermost last.
static int32_t *q_arg_ends;
static int32_t q_arg_end_count, q_arg_end_capacity;

static int q_push_arg_end(int32_t q) {
  if (quix_grow_array((void **)&q_arg_ends, &q_arg_end_capacity, q_arg_end_count, 4, 256) < 0) return -1;
  q_arg_ends[q_arg_end_count++] = q;
  return 0;
}

// The CLOSE that matches the OPEN at p ("]" of "[", ")" of "("), counting
// depth with strings recognised, so that an index or an argument may hold
// pairs and calls; -1 when the text ends first. The scan acts only on the
// characters of its STOP set and passes over every other one. Pairs noted
// before are passed at once, and the pair scanned is noted. With COMMAS the
// commas at depth 1 go onto q_arg_ends as they are met (a pair found noted
// at p would skip them, so it is not taken); -2 when that fails.
template <char OPEN, char CLOSE, int STOP, bool COMMAS>
static inline int32_t q_scan_pair(const char *t, int32_t p) {
  const int notes = q_notes_on();
  if (!COMMAS && notes)
    if (const char *m = q_noted(t + p)) return (int32_t)(m - t);
  const int32_t open = p, floor = q_open_count;
  int depth = 0, str = 0;
  for (;; p++) {
    while (!(q_stops.at[(unsigned char)t[p]] & STOP)) p++;  // to one of the characters below
    char c = t[p];
    if (!c) break;
    if (!q_code_char(t, p, &str)) continue;
    if (c == OPEN) {
      if (depth > 0 && notes) {
        // A nested pair: passed at once when noted.
        if (const char *m = q_noted(t + p)) {
          p = (int32_t)(m - t);
          continue;
        }
        q_open_pair(t + p);
      }
      depth++;
    } else if (c == CLOSE) {
      if (--depth == 0) {
        q_open_count = floor;
        if (notes) q_note(t + open, t + p);
        return p;
      }
      if (notes) q_close_pair(floor, t + p);
    } else if (COMMAS && c == ',' && depth == 1 && q_push_arg_end(p) < 0) {
      q_open_count = floor;
      return -2;
    }
  }
  q_open_count = floor;
  return -1;
}

// The "]" that closes the "[" at p, or -1.
static int32_t q_match_bracket(const char *t, int32_t p) {
  return q_scan_pair<'[', ']', Q_STOP_BRACKET, false>(t, p);
}

// Argument list or group at the "(" at p, for the pending function pf.
// Returns the position after ")", or -1.
static int32_t q_arguments(char *t, int32_t p, int32_t pf, int32_t callee, int sign,
                           int32_t brk, int32_t cont) {
  // One scan finds the matching ")" and the ends of the arguments: the
  // commas at depth 1 and the ")"; they are kept on the stack q_arg_ends
  // above the entries of the enclosing lists (the commas of nested pairs lie
  // deeper).
  int32_t base = q_arg_end_count;
  int32_t close = q_scan_pair<'(', ')', Q_STOP_PAREN, true>(t, p);
  if (close == -2) {
    q_arg_end_count = base;
    return -1;
  }
  if (close < 0 || q_push_arg_end(close) < 0) {
    q_arg_end_count = base;
    quix_error("ERROR: missing )");
    return -1;
  }
  int32_t a = quix_temp_count, n = 0;
  int32_t start = p + 1;
  unsigned chain_levels = q_chain_levels;
  for (int32_t k = base; k < q_arg_end_count; k++) {
    int32_t e = q_arg_ends[k];  // the stack may move while an argument is parsed
    q_parse_value(t, start, e, brk, cont);
    if (quix_failed()) {
      q_arg_end_count = base;
      return -1;
    }
    n++;
    start = e + 1;
  }
  q_arg_end_count = base;
  if (pf == QUIX_OP_LOG && n == 2) pf = QUIX_OP_LOGB;
  int32_t expected;
  if (pf == QUIX_OP_NOP || (pf >= 11 && pf <= 27)) expected = 1;
  else if (pf >= 28 && pf <= 48) expected = 2;
  else expected = quix_symbols[callee].shape;
  if (n != expected) {
    int ok = 0;
    if (pf == QUIX_OP_CALL) {
      quix_symbol *cs = &quix_symbols[callee];
      if (cs->types >= 0 && cs->shape > 0 && quix_names[cs->types + cs->shape - 1] == 'e') ok = 1;
      uint8_t h = quix_hash_name(quix_names + cs->name);
      for (int32_t s = q_bucket_next(h, callee); !ok && s >= 0; s = q_bucket_next(h, s)) {
        if (quix_symbols[s].shape == n &&
            q_case_equal(quix_names + quix_symbols[s].name, quix_names + cs->name)) {
          callee = s;
          ok = 1;
        }
      }
    }
    if (!ok) {
      char name[64];
      quix_op probe = {};
      probe.code = pf;
      probe.aux = callee;
      quix_op_name(&probe, name);
      quix_error("ERROR: %s doesn't take %d param%s", name, (int)n, n == 1 ? "" : "s");
      return -1;
    }
  }
  if (pf >= 11 && pf <= 48) {
    quix_operand s2 = pf > 27 ? q_temp(quix_chain_next[a]) : quix_operand{0, 0, 0};
    if (q_emit(pf, q_temp(a), q_temp(a), s2, pf > 27 ? 2 : 1) < 0) return -1;
  } else if (pf == QUIX_OP_CALL) {
    if (q_emit(QUIX_OP_CALL, q_temp(a), quix_operand{0, 0, 0}, quix_operand{0, 0, 0}, n) < 0) return -1;
    int32_t i = quix_op_count - 1;
    if (n > 2) {
      if (quix_grow_array((void **)&quix_more_operands, &quix_more_capacity,
                          quix_more_count + n - 2, (int32_t)sizeof(quix_operand), 256) < 0)
        return -1;
      quix_ops[i].more = quix_more_count;
      quix_more_count += n - 2;
    }
    quix_ops[i].aux = callee;
    const quix_symbol *cs = &quix_symbols[callee];
    int plain = 0;
    int32_t arg = a;
    for (int32_t k = 1; k <= n; k++) {
      quix_operand *o = quix_op_operand(i, k);
      *o = q_temp(arg);
      char letter = 'd';
      if (!plain && k - 1 < cs->shape && cs->types >= 0) letter = quix_names[cs->types + k - 1];
      if (letter == 'e') plain = 1;
      if (!plain && (letter == 'D' || letter == 'C')) {
        // A by-address argument must be a named thing: take the source of
        // the MOV that loaded the argument's temporary.
        int32_t w = i - 1;
        while (w >= 0 && !(quix_ops[w].dst.ref == o->ref && quix_ops[w].code != QUIX_OP_NUL &&
                           quix_ops[w].code != QUIX_OP_GOTO && quix_ops[w].code != QUIX_OP_RETURN &&
                           quix_ops[w].code != QUIX_OP_IF0 && quix_ops[w].code != QUIX_OP_IF1 &&
                           !(quix_ops[w].code >= QUIX_OP_POKE && quix_ops[w].code <= QUIX_OP_POKEMINUS)))
          w--;
        if (w < 0 || quix_ops[w].code != QUIX_OP_MOV) {
          quix_error("ERROR: %s param %d: pointer invalid", quix_names + cs->name, (int)k);
          return -1;
        }
        *o = quix_ops[w].src1;
        // Only the host's own functions may receive a media record by address.
        int32_t hs = o->sym;
        int host_callee = QUIX_KIND(cs->ref) == QUIX_K_FUNC && QUIX_LOW(cs->ref) < quix_host_count;
        if (QUIX_KIND(o->ref) == QUIX_K_FUNC && hs >= 0 && hs < quix_symbol_count && q_is_media(hs) &&
            !host_callee) {
          quix_error("ERROR: %s param %d: %s is read-only", quix_names + cs->name, (int)k,
                     quix_names + quix_symbols[hs].name);
          return -1;
        }
      }
      arg = quix_chain_next[arg];
    }
  }
  if (quix_grow_op_arrays(quix_temp_count + 1) < 0) return -1;
  quix_chain_next[a] = quix_temp_count;
  // The chain goes on past the arguments' temporaries: of their operators,
  // only a code left at the next temporary can still be on it.
  int32_t left = quix_chain_op[quix_temp_count];
  q_chain_levels = chain_levels | (left ? 1u << quix_precedence[left] : 0);
  if (sign < 0 && q_emit(QUIX_OP_NEGMOV, q_temp(a), q_temp(a), quix_operand{0, 0, 0}, 1) < 0) return -1;
  return close + 1;
}

// Named labels beyond the first few are found through a table: per named
// label its name's offset in quix_label_names, and slots of label indices
// by the names' hash (open addressing), each tagged with the fill it
// belongs to (the label list starts empty in every function; a fill takes
// the labels in list order and goes on as labels are added).
#define Q_LABELS_LISTED 16
static int32_t *q_label_offs, *q_label_slots;
static uint32_t *q_label_slot_tags;
static int32_t q_label_offs_cap, q_label_slot_cap, q_label_indexed;
static uint32_t q_label_tag;

static uint32_t q_label_hash(const char *name, int32_t len) {
  uint32_t h = 2166136261u;
  for (int32_t k = 0; k < len; k++) h = (h ^ (unsigned char)name[k]) * 16777619u;
  return h;
}
// Is named label k called name[0..len)?
static int q_label_is(int32_t k, const char *name, int32_t len) {
  const char *n = quix_label_names + q_label_offs[k];
  int32_t m = 0;
  while (m < len && n[m] == name[m]) m++;
  return m == len && n[m] == 0;
}
// The slot of the name: its label's, or the free one it would take.
static int32_t q_label_slot(const char *name, int32_t len) {
  const uint32_t mask = (uint32_t)q_label_slot_cap - 1;
  for (uint32_t h = q_label_hash(name, len) & mask;; h = (h + 1) & mask)
    if (q_label_slot_tags[h] != q_label_tag || q_label_is(q_label_slots[h], name, len)) return (int32_t)h;
}
// The table holds the first n named labels: 0, or -1 after an error.
static int q_label_index(int32_t n) {
  if (2 * n > q_label_slot_cap) {
    // A larger table, filled again.
    int32_t cap = q_label_slot_cap ? 2 * q_label_slot_cap : 64;
    while (2 * n > cap) cap *= 2;
    int32_t *slots = (int32_t *)realloc(q_label_slots, (size_t)cap * 4);
    if (slots) q_label_slots = slots;
    uint32_t *tags = slots ? (uint32_t *)realloc(q_label_slot_tags, (size_t)cap * 4) : nullptr;
    if (!tags) {
      quix_error("ERROR: malloc failed");
      return -1;
    }
    q_label_slot_tags = tags;
    memset(tags, 0, (size_t)cap * 4);
    q_label_slot_cap = cap;
    q_label_indexed = 0;
  }
  if (q_label_indexed == 0 && ++q_label_tag == 0) {
    memset(q_label_slot_tags, 0, (size_t)q_label_slot_cap * 4);
    q_label_tag = 1;
  }
  for (; q_label_indexed < n; q_label_indexed++) {
    const char *name = quix_label_names + q_label_offs[q_label_indexed];
    int32_t h = q_label_slot(name, (int32_t)strlen(name));
    q_label_slots[h] = q_label_indexed;
    q_label_slot_tags[h] = q_label_tag;
  }
  return 0;
}

// Label number of a named label; adds it (as only referenced when `forward`).
static int32_t q_named_label(const char *name, int32_t len, int define) {
  int32_t found = -1;
  if (quix_named_label_count <= Q_LABELS_LISTED) {
    for (int32_t k = 0; k < quix_named_label_count && found < 0; k++)
      if (q_label_is(k, name, len)) found = k;
  } else {
    if (q_label_index(quix_named_label_count) < 0) return -1;
    int32_t h = q_label_slot(name, len);
    if (q_label_slot_tags[h] == q_label_tag) found = q_label_slots[h];
  }
  if (found >= 0) {
    if (define) quix_label_of_name[found] &= 0x7FFFFFFF;
    return quix_label_of_name[found] & 0x7FFFFFFF;
  }
  int32_t num = q_label_new();
  if (num < 0) return -1;
  int32_t k = quix_named_label_count;
  if (quix_grow_label_arrays(k + 1) < 0) return -1;
  if (quix_grow_array((void **)&quix_label_names, &quix_label_names_capacity,
                      quix_label_names_length + len + 1, 1, 1024) < 0 ||
      quix_grow_array((void **)&q_label_offs, &q_label_offs_cap, k, 4, 256) < 0)
    return -1;
  // A function's first label starts a new fill of the table.
  if (k == 0) q_label_indexed = 0;
  q_label_offs[k] = quix_label_names_length;
  memcpy(quix_label_names + quix_label_names_length, name, (size_t)len);
  quix_label_names[quix_label_names_length + len] = 0;
  quix_label_names_length += len + 1;
  quix_label_of_name[k] = define ? num : (int32_t)((uint32_t)num | 0x80000000u);
  quix_named_label_count = k + 1;
  return num;
}

// ---- nesting ----
// The parser recurses over nested texts (blocks, statements, groups,
// arguments, indexes, initialisers: every sub-text goes through
// quix_parse_code), and the statement skipper over nested statements. Both
// count one nesting level per call, bounded by QUIX_MAX_NESTING (far beyond
// any script; an ELSE IF chain is no nesting) and by the stack of the thread
// that compiles: a level is refused when the stack left below it is less
// than QUIX_STACK_RESERVE, whatever the thread's stack size and whatever a
// level's frames take (more in a sanitizer's build).
#define QUIX_MAX_NESTING 5000
#define QUIX_STACK_RESERVE (64 * 1024)
static const char *q_stack_floor;

void quix_nesting_begin() {
  q_nesting = 0;
  const char *here = (const char *)__builtin_frame_address(0);
  // Unknown bounds: the levels may take 512 KiB below the compile's start.
  const char *low = plat_stack_floor() ? (const char *)plat_stack_floor() : here - 512 * 1024;
  q_stack_floor = here - low > 2 * QUIX_STACK_RESERVE ? low + QUIX_STACK_RESERVE : low + (here - low) / 2;
}

// Enters one more level: 0, or -1 with the error written.
static inline int q_nest_in() {
  if (q_nesting >= QUIX_MAX_NESTING || (const char *)__builtin_frame_address(0) < q_stack_floor) {
    quix_error("ERROR: nested too deep (more than %d levels)", q_nesting);
    return -1;
  }
  q_nesting++;
  return 0;
}

static int32_t q_skip_statement(const char *t, int32_t p, int32_t *start, int32_t *end);

int32_t quix_skip_statement(const char *t, int32_t p, int32_t *start, int32_t *end) {
  if (q_nest_in() < 0) return -1;
  int32_t r = q_skip_statement(t, p, start, end);
  q_nesting--;
  return r;
}

// Position of the first "{", "}" or NUL at or after t[q], sixteen characters
// at a time (the text's slack lies after its NUL). Inline, not strcspn:
// nested bodies are scanned once per level, and a text of braces only would
// pay a call per character.
static inline int32_t q_next_brace(const char *t, int32_t q) {
  const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), nul = _mm_setzero_si128();
  for (;; q += 16) {
    __m128i v = _mm_loadu_si128((const __m128i *)(t + q));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                               _mm_cmpeq_epi8(v, nul));
    int m = _mm_movemask_epi8(hit);
    if (m) return q + __builtin_ctz((unsigned)m);
  }
}

static int32_t q_skip_statement(const char *t, int32_t p, int32_t *start, int32_t *end) {
  if (t[p] == '{') {
    int32_t q = p;
    const int notes = q_notes_on();
    if (const char *m = notes ? q_noted(t + p) : nullptr) {
      q = (int32_t)(m - t);
    } else {
      const int32_t floor = q_open_count;
      int depth = 0;
      for (;; q++) {
        q = q_next_brace(t, q);
        if (!t[q]) {
          q_open_count = floor;
          return -1;
        }
        if (t[q] == '{') {
          if (depth > 0 && notes) {
            if (const char *m = q_noted(t + q)) {
              q = (int32_t)(m - t);
              continue;
            }
            q_open_pair(t + q);
          }
          depth++;
        } else if (--depth == 0) {
          break;
        } else if (notes) {
          q_close_pair(floor, t + q);
        }
      }
      q_open_count = floor;
      if (notes) q_note(t + p, t + q);
    }
    *start = p + 1;
    *end = q;
    return q + 1;
  }
  *start = p;
  if (q_starts_word(t + p, "IF")) {
    // IF (...) statement [ELSE statement]; an ELSE IF goes on in this loop,
    // so a long chain takes no depth.
    int32_t q = p;
    for (;;) {
      int32_t open = q + 2;
      while (t[open] && t[open] != '(') open++;
      if (!t[open]) return -1;
      int32_t close = q_match_paren(t, open);
      if (close < 0) return -1;
      int32_t s, e;
      q = quix_skip_statement(t, close + 1, &s, &e);
      if (q < 0) return -1;
      if (!q_starts_word(t + q, "ELSE")) break;
      q += 4;
      if (t[q] == ' ') q++;
      if (t[q] == '{' || !q_starts_word(t + q, "IF")) {
        q = quix_skip_statement(t, q, &s, &e);
        if (q < 0) return -1;
        break;
      }
    }
    *end = q;
    return q;
  }
  if (q_starts_word(t + p, "DO")) {
    int32_t s, e;
    int32_t q = p + 2;
    if (t[q] == ' ') q++;
    q = quix_skip_statement(t, q, &s, &e);
    if (q < 0 || !q_starts_word(t + q, "WHILE")) return -1;
    int32_t open = q + 5;
    if (t[open] != '(') return -1;
    int32_t close = q_match_paren(t, open);
    if (close < 0) return -1;
    q = close + 1;
    if (t[q] == ';') q++;
    *end = q;
    return q;
  }
  if (q_starts_word(t + p, "WHILE") || q_starts_word(t + p, "FOR")) {
    int32_t open = p + (t[p] == 'W' ? 5 : 3);
    if (t[open] != '(') return -1;
    int32_t close = q_match_paren(t, open);
    if (close < 0) return -1;
    int32_t s, e;
    int32_t q = quix_skip_statement(t, close + 1, &s, &e);
    if (q < 0) return -1;
    *end = q;
    return q;
  }
  for (int32_t q = p; t[q]; q++) {
    if (t[q] == ';') {
      *end = q + 1;
      return q + 1;
    }
  }
  return -1;
}

// Condition of IF/WHILE/DO at the "(" at p: returns the ")" position or -1
// with the error written.
static int32_t q_condition(const char *t, int32_t p, const char *comma_err, const char *close_err,
                           int semicolon_invalid) {
  if (t[p] != '(') { quix_error("%s", close_err); return -1; }
  int depth = 0, str = 0;
  for (int32_t q = p; t[q]; q++) {
    char c = t[q];
    if (!(q_stops.at[(unsigned char)c] & Q_STOP_PAREN)) continue;  // none of the characters below
    if (!q_code_char(t, q, &str)) continue;
    if (c == '(') depth++;
    else if (c == ')' && --depth == 0) return q;
    else if ((c == ',' && depth == 1) || (semicolon_invalid && c == ';')) {
      quix_error("%s", comma_err);
      return -1;
    }
  }
  quix_error("%s", close_err);
  return -1;
}

// Reduces the chain from cs, level by level, each level left to right. Only
// the levels that occur in the chain are swept (most chains hold one operand
// or one level): a sweep over a level that no operator has emits nothing.
//
// A reduced chain holds no operator after its first temporary. The chain of
// a text often runs on over the chain of a sub-text reduced just before (an
// ELSE IF chain's levels end from the last back): while no temporary has been
// taken since, the walk stops at that chain's first temporary, past which it
// would find nothing (a long chain is walked once, not once per level).
static int32_t q_clean_from = -1, q_clean_temps = -1;
static void q_reduce(int32_t cs) {
  const int32_t clean = quix_temp_count == q_clean_temps ? q_clean_from : -1;
  unsigned levels = q_chain_levels;
  if (levels & Q_LEVELS_UNKNOWN) {
    levels = 0;
    for (int32_t a = cs;;) {
      int32_t b = quix_chain_next[a];
      if (b == QUIX_CHAIN_END || b < 0 || b >= quix_temp_count) break;
      int32_t code = quix_chain_op[b];
      if (code > 0 && code < 64 && quix_precedence[code] <= 6) levels |= 1u << quix_precedence[code];
      if (b == clean) break;
      a = b;
    }
  }
  for (; levels; levels &= levels - 1) {
    int level = __builtin_ctz(levels);  // the lowest level left
    int32_t a = cs;
    for (;;) {
      int32_t b = quix_chain_next[a];
      if (b == QUIX_CHAIN_END || b < 0 || b >= quix_temp_count) break;
      int32_t code = quix_chain_op[b];
      if (code > 0 && code < 64 && quix_precedence[code] == level) {
        if (q_emit(code, q_temp(a), q_temp(a), q_temp(b), 2) < 0) return;
        quix_chain_next[a] = quix_chain_next[b];
      } else {
        a = b;
      }
      if (b == clean) break;
    }
  }
  q_clean_from = cs;
  q_clean_temps = quix_temp_count;
}

// ---- one text --------------------------------------------------------------
// The state of the text being parsed: where the parser stands, the labels
// that BREAK and CONTINUE jump to (-1 outside loops), the first temporary of
// the current chain, whether an operand was just read (a "+" or "-" after it
// is binary) and the sign read before the operand at hand.
struct q_text {
  char *t;
  int32_t p;
  int32_t brk, cont;
  int32_t cs;
  int after_operand;
  int sign;
};

// An empty op source or destination. (The label and jump emitters stand
// inline where they are used: as calls they cost the statement loop more.)
static quix_operand q_zero() { return quix_operand{0, 0, 0}; }
__attribute__((always_inline)) static inline int q_emit_label(int32_t l) {
  return q_emit(QUIX_OP_NUL, q_label(l), q_zero(), q_zero(), 0) < 0 ? -1 : 0;
}
__attribute__((always_inline)) static inline int q_emit_goto(int32_t l) {
  return q_emit(QUIX_OP_GOTO, q_none(), q_label(l), q_zero(), 1) < 0 ? -1 : 0;
}

// An assignment, declaration, array store or STATIC ends the chain: a new
// one starts at the next free temporary.
static int q_new_chain(q_text *x) {
  x->after_operand = 0;
  x->cs = quix_temp_count;
  q_chain_levels = 0;
  if (quix_grow_op_arrays(x->cs + 2) < 0) return -1;
  quix_chain_next[x->cs] = QUIX_CHAIN_END;
  return 0;
}

// A constant operand: MOV t, v.
static int q_operand_const(double v) {
  int32_t tt = q_operand_temp();
  int32_t k = quix_new_const(v);
  if (tt < 0 || k < 0) return -1;
  return q_emit(QUIX_OP_MOV, q_temp(tt), quix_operand{k, 0, 0}, q_zero(), 1) < 0 ? -1 : 0;
}

// A binary operator at the position: its code goes into the chain slot of
// the next temporary (a second one overwrites the first). A "+" or "-" that
// follows no operand is a sign, except at the start of the text, where a 0
// is put before it. Returns 1 when an operator was read.
static int q_parse_binary(q_text *x) {
  char *t = x->t;
  char c = t[x->p];
  int32_t code;
  int oplen = q_binary_op(t + x->p, &code);
  if (!oplen || !(x->after_operand || x->p == 0 || (c != '+' && c != '-'))) return 0;
  if (x->p == 0 && (c == '+' || c == '-') && q_operand_const(0.0) < 0) return -1;
  if (quix_grow_op_arrays(quix_temp_count + 1) < 0) return -1;
  quix_chain_op[quix_temp_count] = code;
  q_chain_levels |= 1u << quix_precedence[code];  // (every operator's level is 0 to 6)
  x->after_operand = 0;
  x->p += oplen;
  return 1;
}

// Reads the plain decimal at s (digits, optionally a point and digits) when
// its value needs no more than one correctly rounded division: at most 19
// digits, a mantissa M <= 2^53 and k <= 22 digits after the point, so that
// M and 10^k are exact doubles and M / 10^k, rounded to nearest, is the
// double that strtod reads. Sets *v and *end and returns 1; returns 0 for
// anything else (exponents, a letter or a second point after the digits,
// long mantissas, a rounding mode other than to nearest), which strtod reads.
static int q_read_decimal(const char *s, const char **end, double *v) {
  static const double pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  uint64_t m = 0;
  int digits = 0, after_point = 0;
  const char *p = s;
  for (; *p >= '0' && *p <= '9'; p++, digits++) m = m * 10 + (uint64_t)(*p - '0');
  if (*p == '.') {
    for (p++; *p >= '0' && *p <= '9'; p++, digits++, after_point++) m = m * 10 + (uint64_t)(*p - '0');
  }
  if (digits == 0 || digits > 19 || *p == '.' || quix_is_ident((unsigned char)*p)) return 0;
  if (m > ((uint64_t)1 << 53) || after_point > 22) return 0;
  if (after_point == 0) {
    *v = (double)m;  // exact
  } else {
#if FLT_EVAL_METHOD == 0
    // strtod rounds by the x87 control word's mode, a division by MXCSR's.
    if (fegetround() != FE_TONEAREST || (_mm_getcsr() & 0x6000) != 0) return 0;
    *v = (double)m / pow10[after_point];
#else
    return 0;  // a division in extended precision would round twice
#endif
  }
  *end = p;
  return 1;
}

// A decimal or hexadecimal number, times the sign.
static int q_parse_number(q_text *x) {
  const char *s = x->t + x->p;
  double v;
  char *e;
  const char *fast_end;
  if (s[0] == '0' && s[1] == 'X') {
    unsigned long u = strtoul(s, &e, 0);
    v = (double)(uint32_t)u;
    if (v >= 2147483648.0) v -= 4294967296.0;
  } else if (q_read_decimal(s, &fast_end, &v)) {
    e = (char *)fast_end;
  } else {
    v = strtod(s, &e);
  }
  if (e == s) e = (char *)s + 1;
  if (q_operand_const(v * x->sign) < 0) return -1;
  x->p = (int32_t)(e - x->t);
  return 0;
}

// A string literal into the string pool; the text ends after it.
static int q_parse_string(q_text *x, int32_t close, int32_t end) {
  char *t = x->t;
  int32_t p = x->p;
  int32_t off = quix_string_length;
  if (quix_grow_array((void **)&quix_strings, &quix_string_capacity, off + (end - p) + 1, 1, 1024) < 0)
    return -1;
  int32_t w = off;
  for (int32_t k = p + 1; k < close; k++) {
    if (t[k] == '\\' && t[k + 1] == '"') continue;
    quix_strings[w++] = t[k];
  }
  quix_strings[w++] = 0;
  quix_string_length = w;
  int32_t tt = q_operand_temp();
  if (tt < 0) return -1;
  return q_emit(QUIX_OP_MOV, q_temp(tt), quix_operand{QUIX_REF(QUIX_K_STRING, off), 0, 0}, q_zero(), 1) < 0
             ? -1
             : 0;
}

// One level of an ELSE IF chain. The else part that begins with the chain's
// next IF is read as a text of its own (its own chain start and end), as
// one else part would be, but in the loop of q_parse_if instead of a
// recursion: a chain of any length takes no depth.
struct q_chain_level {
  q_text x;        // the else part as a text
  char *end;       // its end in the enclosing text, NUL while it is read
  char saved;      // the character there
  int32_t lb;      // the label after the ELSE's statement
  int32_t resume;  // where the enclosing text goes on after the else part
  unsigned outer_levels;  // the enclosing text's q_chain_levels
  const char *outer_end;  // the enclosing text's q_text_end
};
static q_chain_level *q_levels;
static int32_t q_level_count, q_level_capacity;

void quix_parse_free_buffers() {
  free(q_enum_offs);
  free(q_enum_prev);
  free(q_enum_slot_of);
  free(q_enum_tags);
  q_enum_offs = q_enum_prev = q_enum_slot_of = nullptr;
  q_enum_tags = nullptr;
  q_enum_offs_cap = q_enum_prev_cap = q_enum_slot_cap = q_enum_indexed = q_enum_length = 0;
  free(q_name_keys);
  free(q_name_heads);
  free(q_name_gens);
  free(q_name_next);
  q_name_keys = nullptr;
  q_name_heads = q_name_next = nullptr;
  q_name_gens = nullptr;
  q_name_capacity = q_name_count = q_name_next_capacity = 0;
  q_names_on = 0;
  free(q_notes);
  free(q_open);
  q_notes = q_open = nullptr;
  q_notes_capacity = q_open_capacity = q_open_count = 0;
  free(q_label_offs);
  free(q_label_slots);
  free(q_label_slot_tags);
  q_label_offs = q_label_slots = nullptr;
  q_label_slot_tags = nullptr;
  q_label_offs_cap = q_label_slot_cap = q_label_indexed = 0;
  free(q_levels);
  q_levels = nullptr;
  q_level_count = q_level_capacity = 0;
  free(q_arg_ends);
  q_arg_ends = nullptr;
  q_arg_end_count = q_arg_end_capacity = 0;
}

static void q_parse_rest(q_text *x);

// IF (condition) statement [ELSE statement]. An ELSE IF chain is one else
// part holding the next IF, whose else part holds the next, and so on. Out
// of line, as GOTO: inside the statement loop they cost every operand it
// reads (the loop's frame and registers grow).
__attribute__((noinline)) static int q_parse_if(q_text *x) {
  int32_t base = q_level_count;
  int32_t cur = -1;  // the text the IF at hand stands in: x (-1) or a level
  int rc = 0;
  const char *scan_start = nullptr, *scan_end = nullptr;  // the last else part's scan
  for (;;) {
    q_text *c = cur < 0 ? x : &q_levels[cur].x;
    char *t = c->t;
    int32_t p = c->p, brk = c->brk, cont = c->cont;
    int32_t la = q_label_new();
    if (la < 0) { rc = -1; break; }
    int32_t close = q_condition(t, p + 2, "ERROR: IF condition invalid", "ERROR: IF missing )", 1);
    if (close < 0) { rc = -1; break; }
    int32_t cnd = q_parse_value(t, p + 3, close, brk, cont);
    if (quix_failed() || q_emit(QUIX_OP_IF0, q_none(), q_label(la), q_temp(cnd), 2) < 0) { rc = -1; break; }
    int32_t st, en;
    int32_t q = quix_skip_statement(t, close + 1, &st, &en);
    if (q < 0) {
      quix_error("ERROR: IF needs statement");
      rc = -1;
      break;
    }
    q_parse_sub(t, st, en, brk, cont);
    if (quix_failed()) { rc = -1; break; }
    c = cur < 0 ? x : &q_levels[cur].x;  // the levels may have moved
    if (!q_starts_word(t + q, "ELSE")) {
      if (q_emit_label(la) < 0) rc = -1;
      c->p = q;
      break;
    }
    int32_t lb = q_label_new();
    if (lb < 0 || q_emit_goto(lb) < 0 || q_emit_label(la) < 0) { rc = -1; break; }
    q += 4;
    if (t[q] == ' ') q++;
    // The else part runs to the first ";" or "}" at brace depth 0 or less
    // that no further ELSE follows. In a chain the scan of the level before
    // went on over this one's start: when the braces between the two starts
    // balance, it goes on from here as this scan would, to the same end (a
    // long chain is scanned once, not once per level).
    int32_t e = -1;
    if (scan_end && scan_start <= t + q && t + q <= scan_end) {
      int depth = 0;
      for (const char *c = scan_start; c < t + q; c++) depth += *c == '{' ? 1 : *c == '}' ? -1 : 0;
      if (depth == 0) e = (int32_t)(scan_end - t);
    }
    if (e < 0) {
      // (A pair of braces noted before is passed at once; the ones met are
      // noted.)
      const int32_t floor = q_open_count;
      const int notes = q_notes_on();
      int depth = 0;
      for (e = q;; e++) {
        char ch = t[e];
        if (!ch) {
          quix_error("ERROR: ELSE needs statement");
          rc = -1;
          break;
        }
        if (ch == '{') {
          if (const char *m = notes ? q_noted(t + e) : nullptr) {
            e = (int32_t)(m - t);
            ch = '}';
          } else {
            if (notes) q_open_pair(t + e);
            depth++;
          }
        } else if (ch == '}') {
          depth--;
          if (notes) q_close_pair(floor, t + e);
        }
        if ((ch == ';' || ch == '}') && depth <= 0 && !q_starts_word(t + e + 1, "ELSE")) break;
      }
      q_open_count = floor;
    }
    if (rc < 0) break;
    scan_start = t + q;
    scan_end = t + e;
    int32_t ps = q, pe = e + 1;
    int braces = t[ps] == '{' && t[e] == '}';
    if (braces) ps++, pe--;
    if (braces || !q_starts_word(t + ps, "IF")) {
      q_parse_sub(t, ps, pe, brk, cont);
      if (quix_failed() || q_emit_label(lb) < 0) { rc = -1; break; }
      c = cur < 0 ? x : &q_levels[cur].x;
      c->p = e + 1;
      break;
    }
    // ELSE IF: the else part becomes the text of the next level.
    if (quix_grow_array((void **)&q_levels, &q_level_capacity, q_level_count, (int32_t)sizeof(q_chain_level),
                        64) < 0 ||
        quix_grow_op_arrays(quix_temp_count + 2) < 0) {
      rc = -1;
      break;
    }
    q_chain_level *l = &q_levels[q_level_count++];
    l->end = t + pe;
    l->saved = *l->end;
    *l->end = 0;
    l->outer_end = q_text_end;
    q_text_end = l->end;
    l->lb = lb;
    l->resume = e + 1;
    l->outer_levels = q_chain_levels;
    q_chain_levels = 0;
    // As at the start of a text: a new chain, and the IF read as its operand.
    l->x = {t + ps, 0, brk, cont, quix_temp_count, 1, 1};
    quix_chain_next[quix_temp_count] = QUIX_CHAIN_END;
    cur = q_level_count - 1;
  }
  // From the last level back: the rest of its else part, the end of that
  // text, the label after the ELSE, and the enclosing text goes on after it.
  while (q_level_count > base) {
    int32_t k = q_level_count - 1;
    if (rc == 0) {
      q_text lx = q_levels[k].x;
      q_parse_rest(&lx);
      if (quix_failed()) rc = -1;
    }
    q_chain_level *l = &q_levels[k];
    q_text_end = l->outer_end;
    *l->end = l->saved;
    q_chain_levels = l->outer_levels | Q_LEVELS_UNKNOWN;
    int32_t lb = l->lb, resume = l->resume;
    q_level_count--;
    if (rc == 0 && q_emit_label(lb) < 0) rc = -1;
    q_text *parent = k - 1 >= base ? &q_levels[k - 1].x : x;
    parent->p = resume;
  }
  return rc;
}

// WHILE (condition) statement: top label A, exit label A+1.
static int q_parse_while(q_text *x) {
  char *t = x->t;
  int32_t p = x->p;
  int32_t la = q_label_new(), lb = q_label_new();
  if (la < 0 || lb < 0) return -1;
  if (q_emit_label(la) < 0) return -1;
  int32_t close = q_condition(t, p + 5, "ERROR: WHILE takes 1 param", "ERROR: WHILE missing )", 0);
  if (close < 0) return -1;
  int32_t cnd = q_parse_value(t, p + 6, close, x->brk, x->cont);
  if (quix_failed()) return -1;
  if (q_emit(QUIX_OP_IF0, q_none(), q_label(lb), q_temp(cnd), 2) < 0) return -1;
  int32_t st, en;
  int32_t q = quix_skip_statement(t, close + 1, &st, &en);
  if (q < 0) {
    quix_error("ERROR: WHILE needs statement");
    return -1;
  }
  q_parse_sub(t, st, en, lb, la);
  if (quix_failed()) return -1;
  if (q_emit_goto(la) < 0 || q_emit_label(lb) < 0) return -1;
  x->p = q;
  return 0;
}

// DO statement WHILE (condition); labels: top A, continue A+1, exit A+2.
static int q_parse_do(q_text *x) {
  char *t = x->t;
  int32_t p = x->p;
  int32_t la = q_label_new(), lb = q_label_new(), lc = q_label_new();
  if (la < 0 || lb < 0 || lc < 0) return -1;
  if (q_emit_label(la) < 0) return -1;
  int32_t q = p + 2;
  if (t[q] == ' ') q++;
  int32_t st, en;
  q = quix_skip_statement(t, q, &st, &en);
  if (q < 0) {
    quix_error("ERROR: DO needs statement");
    return -1;
  }
  q_parse_sub(t, st, en, lc, lb);
  if (quix_failed()) return -1;
  if (q_emit_label(lb) < 0) return -1;
  if (!q_starts_word(t + q, "WHILE")) {
    quix_error("ERROR: DO needs WHILE");
    return -1;
  }
  int32_t close = q_condition(t, q + 5, "ERROR: DO takes 1 param", "ERROR: missing )", 0);
  if (close < 0) return -1;
  if (t[close + 1] != ';') {
    quix_error("ERROR: missing ; after WHILE");
    return -1;
  }
  int32_t cnd = q_parse_value(t, q + 6, close, x->brk, x->cont);
  if (quix_failed()) return -1;
  if (q_emit(QUIX_OP_IF1, q_none(), q_label(la), q_temp(cnd), 2) < 0) return -1;
  if (q_emit_label(lc) < 0) return -1;
  x->p = close + 2;
  return 0;
}

// FOR(first; condition; step) statement; labels: top A, continue A+1 (the
// step), exit A+2.
static int q_parse_for(q_text *x) {
  char *t = x->t;
  int32_t p = x->p;
  // The three fields end at ";", ";" and ")" at parenthesis depth 1.
  int32_t f[3];
  int32_t q = p + 4;
  int depth = 1;
  for (int field = 0; field < 3; field++) {
    for (;; q++) {
      char c = t[q];
      if (!c) {
        quix_error(field < 2 ? "ERROR: FOR missing ;" : "ERROR: FOR missing )");
        return -1;
      }
      if (c == '(') depth++;
      else if (c == ')') {
        if (--depth == 0) {
          if (field < 2) {
            quix_error("ERROR: FOR needs 3 fields");
            return -1;
          }
          break;
        }
      } else if (c == ';' && depth == 1 && field < 2) break;
    }
    f[field] = q++;
  }
  q_parse_sub(t, p + 4, f[0] + 1, x->brk, x->cont);
  if (quix_failed()) return -1;
  int32_t la = q_label_new(), lb = q_label_new(), lc = q_label_new();
  if (la < 0 || lb < 0 || lc < 0) return -1;
  if (q_emit_label(la) < 0) return -1;
  int32_t cnd = q_parse_value(t, f[0] + 1, f[1], x->brk, x->cont);
  if (quix_failed()) return -1;
  if (q_emit(QUIX_OP_IF0, q_none(), q_label(lc), q_temp(cnd), 2) < 0) return -1;
  int32_t st, en;
  int32_t after = quix_skip_statement(t, f[2] + 1, &st, &en);
  if (after < 0) {
    quix_error("ERROR: FOR needs statement");
    return -1;
  }
  q_parse_sub(t, st, en, lc, lb);
  if (quix_failed()) return -1;
  if (q_emit_label(lb) < 0) return -1;
  // The step is parsed as a statement: a ";" stands for its ")" meanwhile.
  t[f[2]] = ';';
  q_parse_sub(t, f[1] + 1, f[2] + 1, x->brk, x->cont);
  t[f[2]] = ')';
  if (quix_failed()) return -1;
  if (q_emit_goto(la) < 0 || q_emit_label(lc) < 0) return -1;
  x->p = after;
  return 0;
}

// BREAK; and CONTINUE;: a jump to the loop's exit or continue label.
static int q_parse_break(q_text *x, int is_break) {
  int32_t l = is_break ? x->brk : x->cont;
  if (l < 0) {
    quix_error(is_break ? "ERROR: BREAK not allowed outside loop" : "ERROR: CONTINUE not allowed outside loop");
    return -1;
  }
  if (q_emit_goto(l) < 0) return -1;
  x->p += is_break ? 6 : 9;
  return 0;
}

// GOTO name;
__attribute__((noinline)) static int q_parse_goto(q_text *x) {
  char *t = x->t;
  int32_t p = x->p;
  int32_t q = p + 5;
  while (quix_is_ident((unsigned char)t[q])) q++;
  if (q == p + 5) {
    quix_error("ERROR: GOTO needs label");
    return -1;
  }
  int32_t l = q_named_label(t + p + 5, q - p - 5, 0);
  if (l < 0) return -1;
  if (q_emit_goto(l) < 0) return -1;
  x->p = t[q] ? q + 1 : q;
  return 0;
}

// RETURN value; the value runs to the first ";" at parenthesis depth 0.
static int q_parse_return(q_text *x) {
  char *t = x->t;
  int32_t q = x->p + 6;
  if (t[q] == ' ') q++;
  int32_t vs = q;
  int depth = 0, str = 0;
  for (; t[q]; q++) {
    char c = t[q];
    if (!(q_stops.at[(unsigned char)c] & Q_STOP_PAREN)) continue;  // none of the characters below
    if (!q_code_char(t, q, &str)) continue;
    if (c == '(') depth++;
    else if (c == ')') depth--;
    else if (c == ',' && depth == 1) {
      // RETURN takes one expression up to its ";"; a call of two arguments
      // written straight after it needs a pair of parentheses around it.
      quix_error("ERROR: RETURN ',' invalid syntax");
      return -1;
    } else if (c == ';' && depth == 0) break;
  }
  int32_t v = q_parse_sub(t, vs, q, -1, -1);
  if (quix_failed()) return -1;
  if (t[q] != ';') {
    quix_error("ERROR: RETURN missing ;");
    return -1;
  }
  if (q_emit(QUIX_OP_RETURN, q_none(), q_temp(v), q_zero(), 1) < 0) return -1;
  x->p = q + 1;
  return 0;
}

// Keywords, built-in names and built-in functions, which come before the
// symbol table; the word at the position has n identifier characters.
// Returns 1 when one was read, 0 when the word is a name.
static int q_parse_keyword(q_text *x, int32_t n) {
  const char *s = x->t + x->p;
  // Every keyword and built-in name has two letters at least: a name of one
  // letter (the usual variable) is none of them.
  if (n < 2) return 0;
  const q_word *w = q_find_word(s, n);
  if (!w) return 0;
  int r = 0;
  switch (w->kind) {
    case Q_W_PI:
      if (q_operand_const(3.141592653589793 * x->sign) < 0) return -1;
      x->p += 2;
      return 1;
    case Q_W_RND:
    case Q_W_NRND: {
      int32_t tt = q_operand_temp();
      if (tt < 0) return -1;
      if (q_emit(w->kind == Q_W_RND ? QUIX_OP_RND : QUIX_OP_NRND, q_temp(tt), q_zero(), q_zero(), 0) < 0) return -1;
      x->p += n;
      return 1;
    }
    case Q_W_IF: r = q_parse_if(x); break;
    case Q_W_WHILE:
      if (!s[5]) return 0;  // the last word of the text is a name
      r = q_parse_while(x);
      break;
    case Q_W_DO: r = q_parse_do(x); break;
    case Q_W_FOR: r = q_parse_for(x); break;
    case Q_W_BREAK: r = q_parse_break(x, 1); break;
    case Q_W_CONTINUE: r = q_parse_break(x, 0); break;
    case Q_W_GOTO: r = q_parse_goto(x); break;
    case Q_W_RETURN: r = q_parse_return(x); break;
    case Q_W_ENUM: {
      int32_t q = quix_parse_enum(x->t, x->p);
      if (q < 0 || quix_failed()) return -1;
      x->p = q;
      x->after_operand = 0;
      break;
    }
    case Q_W_STATIC: {
      int32_t q = quix_parse_static(x->t, x->p);
      if (q < 0 || quix_failed()) return -1;
      x->p = q;
      if (q_new_chain(x) < 0) return -1;
      break;
    }
    case Q_W_BUILTIN: {
      // The argument list from the "(" after the name.
      int32_t q = q_arguments(x->t, x->p + n, w->op, -1, x->sign, x->brk, x->cont);
      if (q < 0) return -1;
      x->p = q;
      return 1;
    }
  }
  return r < 0 ? -1 : 1;
}

// An unknown name: a declaration (NAME=value), a label (NAME:) or an ENUM
// constant; anything else is undefined.
static int q_parse_unknown_name(q_text *x, int32_t name_len) {
  char *t = x->t;
  const char *s = t + x->p;
  int32_t q = x->p + name_len;
  int nl = name_len < 255 ? (int)name_len : 255;
  if (t[q] == '=' && t[q + 1] != '=') {
    if (q_find_enum(s, name_len) >= 0) {
      quix_error("ERROR: name conflict: %.*s", nl, s);
      return -1;
    }
    int32_t off = quix_add_name(s, name_len);
    if (off < 0) return -1;
    int32_t ns = quix_add_symbol(off);
    if (ns < 0) return -1;
    // The value is computed directly into the variable's own temporary.
    quix_symbols[ns].ref = QUIX_REF(QUIX_K_TEMP, 8 * quix_temp_count);
    quix_hash_symbol(ns);
    int32_t e = q_value_end(t, q + 1);
    if (e < 0) {
      quix_error("ERROR: missing ;");
      return -1;
    }
    if (e == q + 1) {
      quix_error("ERROR: blank function");
      return -1;
    }
    q_parse_sub(t, q + 1, e, x->brk, x->cont);
    if (quix_failed()) return -1;
    x->p = e + 1;
    return q_new_chain(x);
  }
  if (t[q] == ':') {
    int32_t l = q_named_label(s, name_len, 1);
    if (l < 0 || q_emit_label(l) < 0) return -1;
    x->p = q + 1;
    x->after_operand = 0;
    return 0;
  }
  int32_t en = q_find_enum(s, name_len);
  if (en >= 0) {
    if (q_operand_const(quix_enum_values[en] * x->sign) < 0) return -1;
    x->p = q;
    return 0;
  }
  quix_error("ERROR: %.*s undefined", nl, s);
  return -1;
}

// The value of an assignment to `dest` (=, the compound forms, ++ and --)
// whose operator of alen characters stands at q.
static int q_parse_assignment(q_text *x, quix_operand dest, int32_t q, int32_t acode, int alen) {
  int32_t e = q_value_end(x->t, q + alen);
  if (e < 0) {
    quix_error("ERROR: missing ;");
    return -1;
  }
  int32_t v = q_parse_sub(x->t, q + alen, e, x->brk, x->cont);
  if (quix_failed()) return -1;
  if (acode == QUIX_OP_MOV) {
    if (q_emit(QUIX_OP_MOV, dest, q_temp(v), q_zero(), 1) < 0) return -1;
  } else if (acode > 0) {
    if (q_emit(acode, dest, dest, q_temp(v), 2) < 0) return -1;
  } else {
    // ++ and --: the empty value text was parsed as 0 and is not used.
    int32_t kc = quix_new_const(1.0);
    if (kc < 0) return -1;
    if (q_emit(-acode, dest, dest, quix_operand{kc, 0, 0}, 2) < 0) return -1;
  }
  x->p = e + 1;
  return q_new_chain(x);
}

// An element by computed indexes: the flat element number computed into the
// first index temporary x, then a store of the POKE family or a PEEK.
static int q_parse_element(q_text *x, int32_t sym, int32_t name_len, const int32_t *idx_s,
                           const int32_t *idx_e, int k, int32_t r) {
  char *t = x->t;
  const quix_symbol *sy = &quix_symbols[sym];
  const char *name = t + x->p;
  int nl = name_len < 255 ? (int)name_len : 255;
  int dims = ~sy->shape;
  int32_t xt = -1;
  for (int i = 0; i < k; i++) {
    int32_t ti = q_parse_sub(t, idx_s[i], idx_e[i], x->brk, x->cont);
    if (quix_failed()) return -1;
    if (i == 0) xt = ti;
    if (i < k - 1) {
      // Every index but the last: truncated, times the product of the
      // dimensions after it.
      if (q_emit(QUIX_OP_ROUND0_IDX, q_temp(ti), q_temp(ti), q_zero(), 1) < 0) return -1;
      double prod = 1;
      for (int j = i + 1 + dims - k; j <= dims - 1; j++) {
        int32_t d;
        memcpy(&d, quix_names + sy->types + 4 * j, 4);
        prod *= d;
      }
      int32_t kc = quix_new_const(prod);
      if (kc < 0) return -1;
      if (q_emit(QUIX_OP_MUL, q_temp(ti), q_temp(ti), quix_operand{kc, 0, 0}, 2) < 0) return -1;
    }
    if (i > 0 && q_emit(QUIX_OP_ADD, q_temp(xt), q_temp(xt), q_temp(ti), 2) < 0) return -1;
  }
  int32_t acode = 0;
  int alen = q_assign_op(t + r, &acode);
  if (alen) {
    if (q_is_media(sym)) {
      quix_error("ERROR: %.*s is read-only", nl, name);
      return -1;
    }
    int32_t e = q_value_end(t, r + alen);
    if (e < 0) {
      quix_error("ERROR: missing ;");
      return -1;
    }
    int32_t v = q_parse_sub(t, r + alen, e, x->brk, x->cont);
    if (quix_failed()) return -1;
    quix_operand val = q_temp(v);
    int32_t pc = QUIX_OP_POKE;
    switch (acode < 0 ? -acode : acode) {
      case QUIX_OP_MUL: pc = QUIX_OP_POKETIMES; break;
      case QUIX_OP_DIV: pc = QUIX_OP_POKESLASH; break;
      case QUIX_OP_MOD: pc = QUIX_OP_POKEPERC; break;
      case QUIX_OP_ADD: pc = QUIX_OP_POKEPLUS; break;
      case QUIX_OP_SUB: pc = QUIX_OP_POKEMINUS; break;
    }
    if (acode < 0) {
      int32_t kc = quix_new_const(1.0);
      if (kc < 0) return -1;
      val = {kc, 0, 0};
    }
    if (quix_grow_array((void **)&quix_more_operands, &quix_more_capacity, quix_more_count + 1,
                        (int32_t)sizeof(quix_operand), 256) < 0)
      return -1;
    if (q_emit(pc, q_none(), quix_operand{sy->ref, 0, sym}, q_temp(xt), 3) < 0) return -1;
    int32_t i = quix_op_count - 1;
    quix_ops[i].more = quix_more_count;
    quix_more_operands[quix_more_count++] = val;
    x->p = e + 1;
    return q_new_chain(x);
  }
  if (q_emit(QUIX_OP_PEEK, q_temp(xt), quix_operand{sy->ref, 0, sym}, q_temp(xt), 2) < 0) return -1;
  if (quix_grow_op_arrays(quix_temp_count + 1) < 0) return -1;
  quix_chain_next[xt] = quix_temp_count;
  if (x->sign < 0 && q_emit(QUIX_OP_NEGMOV, q_temp(xt), q_temp(xt), q_zero(), 1) < 0) return -1;
  x->p = r;
  return 0;
}

// The index groups of the name at the position, from the "[" at q: reads a
// non-constant element (returns 0, or -1 after an error) or, for one
// constant index, sets *index and *after (after the last "]") and returns 1.
// Apart from q_parse_symbol, whose plain reads it would slow down.
__attribute__((noinline)) static int q_parse_indexes(q_text *x, int32_t sym, int32_t name_len, int32_t q,
                                                     int32_t *index_out, int32_t *after) {
  char *t = x->t;
  const char *s = t + x->p;
  int nl = name_len < 255 ? (int)name_len : 255;
  const quix_symbol *sy = &quix_symbols[sym];
  // The index groups, each between "[" and "]".
  int32_t idx_s[64], idx_e[64];
  int k = 0;
  int32_t r = q;
  for (;;) {
    int32_t close = q_match_bracket(t, r);
    if (close < 0) {
      quix_error("ERROR: %.*s missing ]", nl, s);
      return -1;
    }
    if (k == 0 && close == r + 1) {
      quix_error("ERROR: Blank param in %.*s[]", nl, s);
      return -1;
    }
    if (k < 64) idx_s[k] = r + 1, idx_e[k] = close;
    k++;
    r = close + 1;
    if (t[r] == ' ' && t[r + 1] == '[') r++;
    if (t[r] != '[') break;
  }
  int dims = ~sy->shape;
  if (sy->shape >= 0 || k > dims || k > 64) {
    quix_error("ERROR: Array (%.*s) too many dimensions", nl, s);
    return -1;
  }
  // One index that is a whole decimal integer or a non-negative ENUM name
  // is a constant: the element is an operand of its own.
  int constant = 0;
  int32_t index = 0;
  if (k == 1) {
    int32_t len = idx_e[0] - idx_s[0];
    int32_t en = quix_is_ident((unsigned char)t[idx_s[0]]) ? q_find_enum(t + idx_s[0], len) : -1;
    int all_ident = en >= 0;  // (looked at only for an ENUM's name: an index text may be long)
    for (int32_t z = idx_s[0]; z < idx_e[0] && all_ident; z++)
      if (!quix_is_ident((unsigned char)t[z])) all_ident = 0;
    if (en >= 0 && all_ident && quix_enum_values[en] >= 0) {
      constant = 1;
      index = (int32_t)quix_enum_values[en];
    } else if (!quix_is_ident((unsigned char)t[idx_s[0]]) ||
               (t[idx_s[0]] >= '0' && t[idx_s[0]] <= '9')) {
      // (strtol reads no number that starts with a letter or "_")
      char save = t[idx_e[0]];
      t[idx_e[0]] = 0;
      char *e;
      long v = strtol(t + idx_s[0], &e, 10);
      t[idx_e[0]] = save;
      if (e == t + idx_e[0]) constant = 1, index = (int32_t)v;
    }
    if (constant && (uint32_t)index >= (uint32_t)sy->count) {
      quix_error("ERROR: array index out of bounds (%.*s)", nl, s);
      return -1;
    }
  }
  if (!constant) return q_parse_element(x, sym, name_len, idx_s, idx_e, k, r);
  *index_out = index;
  *after = r;
  return 1;
}

// "ERROR: NAME what" for the name of name_len characters at the position.
__attribute__((noinline)) static int q_symbol_error(const q_text *x, int32_t name_len, const char *what) {
  quix_error("ERROR: %.*s %s", name_len < 255 ? (int)name_len : 255, x->t + x->p, what);
  return -1;
}

// A known name of name_len characters at the position: a call, an array
// element, an assignment or a read.
__attribute__((always_inline)) static inline int q_parse_symbol(q_text *x, int32_t sym, int32_t name_len) {
  char *t = x->t;
  int32_t q = x->p + name_len;
  quix_symbol *sy = &quix_symbols[sym];
  quix_operand dest = {sy->ref, 0, sym};
  if (t[q] == '(') {
    if (sy->shape < 1) return q_symbol_error(x, name_len, "can't be used as function");
    int32_t r = q_arguments(t, q, QUIX_OP_CALL, sym, x->sign, x->brk, x->cont);
    if (r < 0) return -1;
    x->p = r;
    return 0;
  }
  if (t[q] == '[') {
    int32_t index, after;
    int r = q_parse_indexes(x, sym, name_len, q, &index, &after);
    if (r <= 0) return r;
    dest.elem = index;
    q = after;
  }
  int32_t acode = 0;
  int alen = q_assign_op(t + q, &acode);
  if (alen) {
    if (sy->shape >= 0) return q_symbol_error(x, name_len, "can't be used as variable");
    if (q_is_media(sym)) return q_symbol_error(x, name_len, "is read-only");
    return q_parse_assignment(x, dest, q, acode, alen);
  }
  if (sy->shape > 0) return q_symbol_error(x, name_len, "can't be used as variable");
  int32_t tt = q_operand_temp();
  if (tt < 0) return -1;
  if (q_emit(x->sign < 0 ? QUIX_OP_NEGMOV : QUIX_OP_MOV, q_temp(tt), dest, q_zero(), 1) < 0) return -1;
  x->p = q;
  return 0;
}

// One operand at the position (its sign already read). Returns 0, 1 when the
// text ends here (after a string literal), or -1 after an error.
static int q_parse_operand(q_text *x) {
  char *t = x->t;
  int32_t p = x->p;
  char c = t[p];
  const char *s = t + p;
  if ((c >= '0' && c <= '9') || c == '.') return q_parse_number(x);
  if (c == '"') {
    // A quoted name the host table knows (a media entry), or a string literal.
    int32_t q = p + 1;
    while (t[q] && !(t[q] == '"' && t[q - 1] != '\\')) q++;
    int32_t end = t[q] ? q + 1 : q;
    int32_t sym = quix_lookup_symbol(s, end - p);
    if (sym < 0) return q_parse_string(x, q, end) < 0 ? -1 : 1;
    return q_parse_symbol(x, sym, end - p);
  }
  if (quix_is_ident((unsigned char)c)) {
    uint8_t h = q_name_fold.of[(unsigned char)c];
    int32_t name_len = 1;
    for (uint8_t u; (u = q_name_fold.of[(unsigned char)s[name_len]]) != 0; name_len++) h = (uint8_t)(u - 3 * h);
    int r = q_parse_keyword(x, name_len);
    if (r != 0) return r < 0 ? -1 : 0;
    int32_t sym = q_lookup_in(h, s, name_len);
    if (sym < 0) return q_parse_unknown_name(x, name_len);
    return q_parse_symbol(x, sym, name_len);
  }
  if (c == '(') {
    int32_t q = q_arguments(t, p, QUIX_OP_NOP, -1, x->sign, x->brk, x->cont);
    if (q < 0) return -1;
    x->p = q;
    return 0;
  }
  if (c == '{') {
    int32_t st, en;
    int32_t q = quix_skip_statement(t, p, &st, &en);
    if (q < 0) {
      quix_error("ERROR: missing }");
      return -1;
    }
    q_parse_sub(t, st, en, x->brk, x->cont);
    if (quix_failed()) return -1;
    x->p = q;
    x->after_operand = 0;
    return 0;
  }
  if (c == ':') {
    quix_error("ERROR: : needs label");
    return -1;
  }
  quix_error("ERROR: '=' bad dest (%.32s)", s);
  return -1;
}

// The end of a text: no operator may be pending, and the last chain is
// reduced by precedence.
static void q_end_text(q_text *x) {
  if (quix_failed()) return;
  if (quix_grow_op_arrays(quix_temp_count + 1) < 0) return;
  int32_t pending = quix_chain_op[quix_temp_count];
  if (pending != 0) {
    char name[64];
    quix_op probe = {};
    probe.code = pending;
    quix_op_name(&probe, name);
    quix_error("ERROR: %s missing parameter", name);
    return;
  }
  q_reduce(x->cs);
}

static void q_parse_code(char *text, int32_t brk, int32_t cont);

void quix_parse_code(char *text, int32_t brk, int32_t cont) {
  if (quix_failed() || q_nest_in() < 0) return;
  // The outermost text of a parse (a body, an initialiser at the top level)
  // holds the notes of its pairs.
  const int outermost = q_nesting == 1;
  if (outermost) q_notes_begin(text);
  q_parse_code(text, brk, cont);
  if (outermost) q_notes_end();
  q_nesting--;
}

// What q_parse_rest does at a character: pass over it (a blank; a single
// "&"), end a statement part ("," and ";"), try an operator, or read an
// operand (every other character).
enum { Q_REST_OPERAND, Q_REST_BLANK, Q_REST_AMPERSAND, Q_REST_SEPARATOR, Q_REST_OPERATOR };
struct q_rest_table {
  uint8_t of[256];
};
static constexpr q_rest_table q_make_rest_classes() {
  q_rest_table t{};
  t.of[' '] = Q_REST_BLANK;
  t.of['&'] = Q_REST_AMPERSAND;
  t.of[','] = t.of[';'] = Q_REST_SEPARATOR;
  const char ops[] = "^*/%+-<>=!|";  // the first characters of q_binary_op's operators but "&&"
  for (const char *c = ops; *c; c++) t.of[(unsigned char)*c] = Q_REST_OPERATOR;
  return t;
}
static constexpr q_rest_table q_rest_classes = q_make_rest_classes();

// Operands, operators and statements from left to right, from x->p to the
// end of the text; blanks, a single "&" and the separators "," and ";" are
// skipped. Then the end of the text.
static void q_parse_rest(q_text *x) {
  char *t = x->t;
  for (char c; (c = t[x->p]) != 0;) {
    if (quix_failed()) return;
    int sign = 1;
    switch (q_rest_classes.of[(unsigned char)c]) {
      case Q_REST_BLANK:
        x->p++;
        continue;
      case Q_REST_AMPERSAND:
        if (t[x->p + 1] != '&') {
          x->p++;
          continue;
        }
        [[fallthrough]];
      case Q_REST_OPERATOR: {
        int b = q_parse_binary(x);
        if (b < 0) return;
        if (b) continue;
        // No operator here: an operand after its run of signs (only an
        // operator character can start one).
        int32_t p = x->p;
        for (; t[p] == '+' || t[p] == '-'; p++)
          if (t[p] == '-') sign = -sign;
        x->p = p;
        if (!t[p]) {  // signs at the end of the text
          x->sign = sign;
          goto end;
        }
        break;
      }
      case Q_REST_SEPARATOR:
        x->p++;
        x->after_operand = 0;
        continue;
    }
    x->sign = sign;
    x->after_operand = 1;
    q_operands_read++;
    int r = q_parse_operand(x);
    if (r < 0) return;
    if (r > 0) break;
  }
end:
  q_end_text(x);
}

static void q_parse_code(char *text, int32_t brk, int32_t cont) {
  static char zero_text[2 + QUIX_TEXT_SLACK] = "0";
  if (!text[0]) text = zero_text;
  q_text x = {text, 0, brk, cont, quix_temp_count, 0, 1};
  if (quix_grow_op_arrays(x.cs + 2) < 0) return;
  quix_chain_next[x.cs] = QUIX_CHAIN_END;
  unsigned outer = q_chain_levels;
  q_chain_levels = 0;
  q_parse_rest(&x);
  q_chain_levels = outer | Q_LEVELS_UNKNOWN;
}
