// Names, string literals and constants as small ids: each text table is an
// index sorted by hash plus a text pool; constants are sorted by value. The
// reset at the start of every compile empties them and seeds the keywords
// and the built-in functions, whose ids and definitions are fixed.
#include <cmath>
#include <cstdlib>

#include "zems/zems_int.h"
#include "zems/qasm_rt.h"

// ---- hashing and the text tables --------------------------------------------

int32_t zems_hash(const char *s, int32_t n) {
  // Rotate left by 13, then xor the next byte. For "if", 'i' gives 0x69, which shifts to 0xD2000,
  // and 'f' makes it 0xD2066. The uint8_t cast keeps bytes from 0x80 up from being sign-extended
  // over the upper bits.
  uint32_t h = 0;
  for (int32_t i = 0; i < n; i++) h = ((h << 13) | (h >> 19)) ^ (uint8_t)s[i];
  return (int32_t)h;
}

// First index entry whose hash is not below h.
static int32_t text_lower_bound(const zems_text_table *t, int32_t h) {
  // Entries before lo have a smaller hash, entries from hi on do not. The compare is signed,
  // matching the int32_t that zems_hash returns. An empty table gives 0.
  int32_t lo = 0, hi = t->count;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (t->index[mid].hash < h) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Returns the id, or -1 with *insert_at set; on a hit *insert_at is left alone.
static int32_t text_find(const zems_text_table *t, const char *s, int32_t n, int32_t h,
                         int32_t *insert_at) {
  int32_t i = text_lower_bound(t, h);
  for (; i < t->count && t->index[i].hash == h; i++) {
    const zems_text_entry &e = t->index[i];
    // The hash only narrows the search, so length and bytes decide. memcmp also compares past zero
    // bytes inside a text.
    if (e.length == n && memcmp(t->pool + e.offset, s, (size_t)n) == 0) return e.id;
  }
  *insert_at = i;  // after the entries of the same hash
  return -1;
}

// at must be the position text_find gave for the same text and hash, with no insertion in between,
// or the index loses its order.
static int32_t text_add(zems_state *z, zems_text_table *t, const char *s, int32_t n, int32_t h,
                        int32_t at) {
  zems_reserve(z, t->pool, t->pool_cap, (int64_t)t->pool_used + n + 8, 256);
  zems_reserve(z, t->index, t->index_cap, t->count + 1, 16);
  zems_reserve(z, t->by_id, t->by_id_cap, t->count + 1, 64);
  // The id is the old count, so ids follow the order of first insertion and never change, while
  // positions in the index shift.
  int32_t id = t->count++;
  memcpy(t->pool + t->pool_used, s, (size_t)n);
  t->pool[t->pool_used + n] = 0;
  // count is already raised, so id - at is the number of entries behind the gap. The ranges
  // overlap, hence memmove.
  memmove(t->index + at + 1, t->index + at, sizeof(zems_text_entry) * (size_t)(id - at));
  t->index[at] = zems_text_entry{t->pool_used, h, n, id};
  // An offset, not an address, so it stays right if the pool moves when it grows.
  t->by_id[id] = t->pool_used;
  t->pool_used += n + 1;
  return id;
}

int32_t zems_intern_string(zems_state *z, const char *s, int32_t n) {
  int32_t h = zems_hash(s, n), at = 0;
  int32_t id = text_find(&z->strings, s, n, h, &at);
  return id >= 0 ? id : text_add(z, &z->strings, s, n, h, at);
}

// With add 0 an unknown name gives -1 and nothing is stored.
int32_t zems_intern_symbol(zems_state *z, const char *s, int32_t n, int add) {
  int32_t h = zems_hash(s, n), at = 0;
  int32_t id = text_find(&z->symbols, s, n, h, &at);
  if (id >= 0 || !add) return id;
  id = text_add(z, &z->symbols, s, n, h, at);
  // def_head and known are indexed by symbol id, so they must grow with the symbol table; -1 marks
  // a name without definitions.
  zems_reserve(z, z->def_head, z->def_head_cap, id + 1, 64);
  zems_reserve(z, z->known, z->known_cap, id + 1, 64);
  z->def_head[id] = -1;
  z->known[id] = zems_known{0, 0, 0};
  return id;
}

// The address points into the pool, so keep the id rather than the pointer across calls that may
// add strings.
const char *zems_data_address_by_id(zems_state *z, int32_t id) {
  if (id < 0 || id >= z->strings.count) return nullptr;
  return z->strings.pool + z->strings.by_id[id];
}

// Counts up to the first zero byte. An id out of range gives 0, as an empty string does.
int32_t zems_string_length(zems_state *z, int32_t id) {
  const char *s = zems_data_address_by_id(z, id);
  return s ? (int32_t)strlen(s) : 0;
}

const char *zems_name_by_id(zems_state *z, int32_t id) {
  if (id < 0 || id >= z->symbols.count) return nullptr;
  return z->symbols.pool + z->symbols.by_id[id];
}

// ---- constants ----------------------------------------------------------------

// Total order of the table: -0.0 sorts before 0.0 (each keeps its sign: 1/-0
// is -inf), every NaN sorts last and all NaNs share one entry (an unordered
// compare would match any entry).
static int const_cmp(double a, double b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  // -0.0 == 0.0 holds, so only the sign bit can tell the two zeros apart.
  if (a == b && std::signbit(a) != std::signbit(b)) return std::signbit(a) ? -1 : 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// When the search misses, lo is the place that keeps consts sorted.
int32_t zems_intern_constant(zems_state *z, double v) {
  int32_t lo = 0, hi = z->nconsts;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    int c = const_cmp(z->consts[mid].value, v);
    if (c == 0) return z->consts[mid].id;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  zems_reserve(z, z->consts, z->consts_cap, z->nconsts + 1, 32);
  zems_reserve(z, z->const_values, z->const_values_cap, z->nconsts + 1, 32);
  int32_t id = z->nconsts++;
  memmove(z->consts + lo + 1, z->consts + lo, sizeof(zems_const_entry) * (size_t)(id - lo));
  z->consts[lo] = zems_const_entry{v, id};
  // consts shifts on insertion; const_values is indexed by id and gives the value without a
  // search.
  z->const_values[id] = v;
  return id;
}

double zems_constant_by_id(zems_state *z, int32_t id) {
  // -1.0 can also be a stored constant, so this result alone does not reveal a bad id.
  if (id < 0 || id >= z->nconsts) return -1.0;
  return z->const_values[id];
}

// ---- numeric literals ----------------------------------------------------------

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves *cursor past the characters used. A sign is not read: "-5" gives 0 and leaves the cursor
// in place.
double zems_parse_number(const char **cursor) {
  const char *s = *cursor;
  // Needs a hex digit after the x; otherwise "0x" reads as 0 and the cursor stops at the x.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit(s[2]) >= 0) {
    long double v = 0;
    s += 2;
    for (int d; (d = hex_digit(*s)) >= 0; s++) v = v * 16 + d;
    *cursor = s;
    return (double)v;
  }
  // Short cut for a lone digit. A following digit, point or e needs the full path below.
  if (is_digit(s[0]) && !is_digit(s[1]) && s[1] != '.' && s[1] != 'e' && s[1] != 'E') {
    *cursor = s + 1;
    return s[0] - '0';
  }
  long double v = 0;
  for (; is_digit(*s); s++) v = v * 10 + (*s - '0');
  if (*s == '.') {
    s++;
    long double frac = 0, scale = 1;
    // Digits after the fifteenth are passed over without counting. ".25" gives frac 25 and scale
    // 100.
    for (int n = 0; is_digit(*s); s++, n++)
      if (n < 15) {
        frac = frac * 10 + (*s - '0');
        scale *= 10;
      }
    v += frac / scale;
  }
  // e runs ahead while s stays put, so an e without digits is not consumed: "2em" gives 2 with the
  // cursor at the e.
  const char *e = s;
  if (*e == 'e' || *e == 'E') {
    e++;
    bool neg = false;
    if (*e == '+' || *e == '-') neg = *e++ == '-';
    if (is_digit(*e)) {
      int32_t x = 0;
      // The limit prevents overflow: the largest x let through is 214748363, which becomes at most
      // 2147483639. Further digits are still skipped.
      for (; is_digit(*e); e++)
        if (x < 214748364) x = x * 10 + (*e - '0');
      s = e;
      if (x >= 512) {
        // Beyond any double: infinity, or 0 for a negative exponent (and 0
        // stays 0 rather than becoming 0 times infinity).
        v = (neg || v == 0) ? 0 : INFINITY;
      } else {
        static const long double pow10[9] = {1e1L, 1e2L, 1e4L, 1e8L, 1e16L,
                                             1e32L, 1e64L, 1e128L, 1e256L};
        // x is below 512, so its nine bits select the powers to multiply. For 2.5e3, x = 3 = 1 +
        // 2, f = 10 * 100 and the result is 2500.
        long double f = 1;
        for (int b = 0; b < 9; b++)
          if (x & (1 << b)) f *= pow10[b];
        // Dividing by a positive power avoids factors such as 0.1, which have no exact binary
        // form.
        v = neg ? v / f : v * f;
      }
    }
  }
  *cursor = s;
  return (double)v;
}

// ---- definitions ---------------------------------------------------------------

int32_t zems_new_record(zems_state *z, int32_t kind) {
  // Returns an index because defs may move as it grows; don't hold a pointer or reference to a
  // record across this call.
  zems_reserve(z, z->defs, z->defs_cap, z->ndefs + 1, 64);
  int32_t d = z->ndefs++;
  memset(&z->defs[d], 0, sizeof(zems_def));
  z->defs[d].kind = kind;
  // Zero is a valid record and symbol index, so the cleared fields need -1 for "none".
  z->defs[d].link = -1;
  z->defs[d].sym = -1;
  return d;
}

// Pushes the record at the head of the name's chain, so it hides earlier definitions until
// zems_pop_def.
int32_t zems_new_def(zems_state *z, int32_t kind, int32_t sym) {
  int32_t d = zems_new_record(z, kind);
  z->defs[d].sym = sym;
  z->defs[d].link = z->def_head[sym];
  z->def_head[sym] = d;
  return d;
}

// Only unlinks the newest definition; the record stays in defs and its index remains usable. A
// name without definitions is left as it is.
void zems_pop_def(zems_state *z, int32_t sym) {
  int32_t d = z->def_head[sym];
  if (d >= 0) z->def_head[sym] = z->defs[d].link;
}

// The first call for a name within a function creates the label, whether pos is negative or not,
// so forward references get their number early. Labels of the same name in other functions are
// separate.
int32_t zems_get_label(zems_state *z, int32_t sym, int32_t func, int32_t pos) {
  int32_t d = z->def_head[sym];
  for (; d >= 0; d = z->defs[d].link)
    if (z->defs[d].kind == ZD_LABEL && z->defs[d].label.func == func) break;
  if (d < 0) {
    d = zems_new_def(z, ZD_LABEL, sym);
    z->defs[d].label.func = func;
    // The counter restarts only in zems_reset_symbols, so numbers are unique across all functions
    // of a compile.
    z->defs[d].label.number = z->label_counter++;
    z->defs[d].label.goto_pos = pos;
  }
  // goto_pos keeps the position of the creating call until a call with negative pos sets it to -1;
  // later calls do not set it back.
  if (pos < 0) z->defs[d].label.goto_pos = -1;
  return z->defs[d].label.number;
}

// ---- the reset of every compile ------------------------------------------------

static const char *const kFixedNames[ZS_FIXED_COUNT] = {
    "if", "else", "for", "while", "do", "goto", "break", "continue", "return", "static",
    "auto", "struct", "enum", "double", "pi", "sin", "cos", "tan", "asin", "acos", "atan",
    "atan2", "sqrt", "log", "log2", "exp", "pow", "fmod", "fmodi", "abs", "sgn", "unit",
    "rnd", "int", "ceil", "floor", "near", "nrnd", "srand", "noise", "fact", "min", "max",
    "rgb", "fadd", "fsub", "fmul", "fdiv", "fabs", "noise3d", "sizeof"};

// One list serves every built-in: four doubles and the end mark, entered at 4 - nparams. Two
// parameters start at index 2 and read 8, 8, -1.
const int32_t zems_builtin_params[5] = {8, 8, 8, 8, -1};

struct builtin_row {
  int32_t sym, nparams, flags;
  void *impl;
};

// The typed pointer selects the double version of a function that <cmath> may overload; a direct
// cast to void * could not choose.
static double (*const c_sin)(double) = ::sin;
static double (*const c_cos)(double) = ::cos;
static double (*const c_tan)(double) = ::tan;
static double (*const c_asin)(double) = ::asin;
static double (*const c_acos)(double) = ::acos;
static double (*const c_atan)(double) = ::atan;
static double (*const c_sqrt)(double) = ::sqrt;
static double (*const c_exp)(double) = ::exp;
static double (*const c_fabs)(double) = ::fabs;
static double (*const c_fmod)(double, double) = ::fmod;
static double (*const c_ceil)(double) = ::ceil;
static double (*const c_floor)(double) = ::floor;

// The first definition of every built-in, in id order; a null address marks
// the forms the code generator expands inline.
static const builtin_row kBuiltins[] = {
    {ZS_SIN, 1, 0x92, (void *)c_sin},         {ZS_COS, 1, 0x92, (void *)c_cos},
    {ZS_TAN, 1, 0x92, (void *)c_tan},         {ZS_ASIN, 1, 0x92, (void *)c_asin},
    {ZS_ACOS, 1, 0x92, (void *)c_acos},       {ZS_ATAN, 1, 0x92, (void *)c_atan},
    {ZS_ATAN2, 2, 0x92, (void *)zems_rt_atan2}, {ZS_SQRT, 1, 0x92, (void *)c_sqrt},
    {ZS_LOG, 1, 0x92, (void *)zems_rt_log},   {ZS_LOG2, 1, 0x92, (void *)zems_rt_log2},
    {ZS_EXP, 1, 0x92, (void *)c_exp},         {ZS_POW, 2, 0x92, (void *)zems_rt_pow_c},
    {ZS_FMOD, 2, 0x92, (void *)c_fmod},       {ZS_FMODI, 2, 0x92, (void *)zems_rt_fmodi},
    {ZS_ABS, 1, 0x92, (void *)c_fabs},        {ZS_SGN, 1, 0x92, (void *)zems_rt_sgn},
    {ZS_UNIT, 1, 0x92, (void *)zems_rt_unit}, {ZS_RND, 0, 0x91, nullptr},
    {ZS_INT, 1, 0x92, (void *)zems_rt_int},   {ZS_CEIL, 1, 0x92, (void *)c_ceil},
    {ZS_FLOOR, 1, 0x92, (void *)c_floor},     {ZS_NEAR, 1, 0x92, (void *)zems_rt_near},
    {ZS_NRND, 0, 0x91, nullptr},              {ZS_SRAND, 1, 0x90, nullptr},
    {ZS_NOISE, 1, 0x81, (void *)zems_rt_noise_fixed},
    {ZS_FACT, 1, 0x92, (void *)zems_rt_fact}, {ZS_MIN, 2, 0x92, (void *)zems_rt_min},
    {ZS_MAX, 2, 0x92, (void *)zems_rt_max},   {ZS_RGB, 3, 0x92, (void *)zems_rt_rgb},
    {ZS_FADD, 2, 0x91, nullptr},              {ZS_FSUB, 2, 0x91, nullptr},
    {ZS_FMUL, 2, 0x91, nullptr},              {ZS_FDIV, 2, 0x91, nullptr},
    {ZS_FABS, 1, 0x92, (void *)c_fabs},       {ZS_NOISE3D, 3, 0x81, nullptr},
    {ZS_SIZEOF, 1, 0x01, nullptr},
};
// Further forms behind the first one of the same name.
static const builtin_row kOverloads[] = {
    {ZS_LOG, 2, 0x92, (void *)zems_rt_logb},
    {ZS_SGN, 2, 0x92, (void *)zems_rt_sgn2},
    {ZS_UNIT, 2, 0x92, (void *)zems_rt_unit2},
    {ZS_NOISE, 2, 0x81, (void *)zems_rt_noise2_fixed},
    {ZS_NOISE, 3, 0x81, (void *)zems_rt_noise3_fixed},
};

// With overload set, the name must already have a definition, since the walk starts at its head
// record.
static void add_builtin(zems_state *z, const builtin_row &b, bool overload) {
  int32_t d;
  if (!overload) {
    d = zems_new_def(z, ZD_FUNC, b.sym);
  } else {
    // Linked behind the last definition of the name.
    d = zems_new_record(z, ZD_FUNC);
    z->defs[d].sym = b.sym;
    // Appending leaves the first form at the head: noise is chained as one, two, then three
    // parameters.
    int32_t t = z->def_head[b.sym];
    while (z->defs[t].link >= 0) t = z->defs[t].link;
    z->defs[t].link = d;
  }
  // Taken only after the record exists, as creating it may move defs.
  zems_def &f = z->defs[d];
  f.fn.params = zems_builtin_params + (4 - b.nparams);
  f.fn.nparams = b.nparams;
  f.fn.cost = b.nparams;
  f.fn.flags = b.flags;
  f.fn.index = -1;
  f.fn.impl = b.impl;
}

// Sets counts to zero but keeps the buffers for the next compile. This must come before the
// seeding, because ids are handed out from the counts.
void zems_reset_symbols(zems_state *z) {
  z->symbols.count = z->symbols.pool_used = 0;
  z->strings.count = z->strings.pool_used = 0;
  z->nconsts = 0;
  z->ndefs = 0;
  z->ninits = 0;
  z->label_counter = 0;
  z->nfuncs = 0;
  z->enum_live_count = 0;
  zems_free(z, z->error_text);
  z->error_text = nullptr;
  zems_reserve(z, z->symbols.index, z->symbols.index_cap, 22, 0);
  zems_reserve(z, z->def_head, z->def_head_cap, 22, 0);
  zems_reserve(z, z->symbols.pool, z->symbols.pool_cap, 256, 0);
  zems_reserve(z, z->strings.pool, z->strings.pool_cap, 256, 0);
  zems_reserve(z, z->strings.index, z->strings.index_cap, 8, 0);
  zems_reserve(z, z->consts, z->consts_cap, 32, 0);
  // With the table empty, each name's id is its position in kFixedNames, "if" being 0. The order
  // there must therefore match the ZS_ ids used in the built-in rows.
  for (int i = 0; i < ZS_FIXED_COUNT; i++)
    zems_intern_symbol(z, kFixedNames[i], (int32_t)strlen(kFixedNames[i]), 1);
  zems_reserve(z, z->defs, z->defs_cap, 48, 0);
  // First forms go in before overloads, which need a chain to join. Record indices follow the row
  // order, starting with sin at 0.
  for (const builtin_row &b : kBuiltins) add_builtin(z, b, false);
  for (const builtin_row &b : kOverloads) add_builtin(z, b, true);
}
