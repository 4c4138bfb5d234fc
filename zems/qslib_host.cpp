// The host's side of the context: its creation on first use, the host
// functions and variables it registers (kept between compiles), the two
// callbacks and the release of everything.
#include <cctype>
#include <strings.h>
#include <cstdlib>

#include "zems/zems_int.h"

// First use of a context: a zeroed state, the noise tables of seed 1.
static zems_state *state_of(zems_context *c) {
  if (!c) return nullptr;
  if (!c->z) {
    // The state lies outside its own heap, which is why zems_free_context releases it separately
    // from the blocks.
    c->z = (zems_state *)calloc(1, sizeof(zems_state));
    if (!c->z) return nullptr;
    // Zero would count as a fixed position, and zems_raise_error would then place each error at
    // position 0.
    c->z->error_pos_fixed = -1;
    zems_noise_init(1);
  }
  return c->z;
}

zems_state *zems_state_for(zems_context *c) { return state_of(c); }

// Skips prefix marks up to the first letter or '_', then compares the whole name without regard to
// case: "%Sin(#)" matches "sin", while "sinus(#)" differs in length and does not.
int zems_is_reserved_name(const char *text) {
  // The bound must equal the number of entries; a larger one leaves null pointers for strlen to
  // read.
  static const char *const reserved[47] = {
      "if", "do", "pi", "for", "sin", "cos", "tan", "log", "exp", "pow", "abs", "sgn",
      "rnd", "int", "min", "max", "rgb", "fadd", "fmul", "fsub", "fdiv", "else", "acos", "goto",
      "atan", "enum", "sqrt", "asin", "log2", "fmod", "unit", "ceil", "even", "nrnd", "fabs",
      "while", "break", "atan2", "fmodi", "floor", "srand", "nseed", "noise", "return", "static",
      "noise3d", "continue"};
  if (!text) return 0;
  while (*text && !isalpha((unsigned char)*text) && *text != '_') text++;
  if (!*text) return 0;
  size_t n = strcspn(text, "([");
  for (const char *r : reserved)
    if (strlen(r) == n && strncasecmp(r, text, n) == 0) return 1;
  return 0;
}

// Stored form of a name: lower case, '_' as '`'.
static char stored_char(char c) {
  if (c == '_') return '`';
  return (char)tolower((unsigned char)c);
}

// Compares up to the closing -1 rather than to nparams, because a varargs list holds one mark more
// than it counts: "(#)" and "(#,.)" both have nparams 1 but differ at index 1.
static bool same_params(const zems_host_function *a, const zems_host_function *b) {
  if (a->nparams != b->nparams) return false;
  if (!a->params || !b->params) return !a->params && !b->params;
  for (int32_t i = 0;; i++) {
    if (a->params[i] != b->params[i]) return false;
    if (a->params[i] == -1) return true;
  }
}

// Returns 1 when registered, -1 for a reserved name and 0 for a bad signature or lack of memory.
// For example, "~foo(#,&,[4])" gets ZFN_RESULT, the marks double, REF + 8, REF + 4 and -1, nparams
// 3 and cost 1 + 256 + 256 = 513.
int zems_add_host_function(zems_context *c, const char *sig, void *address) {
  if (!sig) return 0;
  if (zems_is_reserved_name(sig)) return -1;
  zems_state *z = state_of(c);
  if (!z) return 0;
  size_t len = strlen(sig);
  // Commas plus one bounds the number of parameters; the two slots added below leave room for the
  // varargs mark and the closing -1.
  size_t marks = 1;
  for (const char *s = sig; *s; s++) marks += *s == ',';
  // The record, its name and its parameter list in one block.
  size_t bytes = sizeof(zems_host_function) + len + 1 + (marks + 2) * sizeof(int32_t) + 8;
  zems_host_function *f = (zems_host_function *)zems_alloc_try(z, bytes);
  if (!f) return 0;
  memset(f, 0, sizeof *f);
  int32_t *list = (int32_t *)(f + 1);
  f->name = (char *)(list + marks + 2);
  const char *s = sig;
  // The marks are read in this order only: "%~foo" stops at '~' with an empty name and is refused.
  if (*s == '~') f->flags |= ZFN_RESULT, s++;
  else if (*s == '<') f->flags |= ZFN_PURE, s++;
  if (*s == '%') f->flags |= ZFN_X87, s++;
  size_t n = 0;
  for (; isalnum((unsigned char)*s) || *s == '_'; s++) f->name[n++] = stored_char(*s);
  f->name[n] = 0;
  f->address = address;
  bool ok = n > 0;
  // Without a list, or with "()", params stays null and nparams 0 from the memset.
  if (ok && *s == '(' && s[1] != ')') {
    f->params = list;
    int32_t k = 0;
    // The step of the loop first passes '(' and later each ','; every branch leaves s on the
    // character after its mark.
    for (s++; ok; s++) {
      if (*s == '#') f->params[k++] = ZEMS_PARAM_DOUBLE, f->cost += 1, s++;
      else if (*s == '$') f->params[k++] = ZEMS_PARAM_STRING, f->cost += 256, s++;
      else if (*s == '&') f->params[k++] = ZEMS_PARAM_REF + 8, f->cost += 256, s++;
      else if (*s == '*') f->params[k++] = ZEMS_PARAM_PTR + 8, f->cost += 256, s++;
      else if (*s == '[') {
        char *end;
        long v = strtol(s + 1, &end, 0);
        // "[]" is refused because strtol then stops where it began. Base 0 also takes hexadecimal,
        // so "[0x10]" gives REF + 16, and "[8]" equals '&'.
        if (*end != ']' || end == s + 1 || v < 0 || v > 0x0FFFFFFF) ok = false;
        else f->params[k++] = ZEMS_PARAM_REF + (int32_t)v, f->cost += 256, s = end + 1;
      } else if (*s == '.') {
        // Further doubles: the last mark only, not counted.
        f->params[k] = ZEMS_PARAM_DOUBLE;
        f->params[k + 1] = -1;
        f->flags |= ZFN_VARARGS;
        f->cost += 256;
        s++;
        ok = *s == ')';
        break;
      } else {
        ok = false;
      }
      if (!ok) break;
      if (*s == ')') break;
      if (*s != ',') ok = false;
    }
    // k was not advanced for the varargs mark, so nparams counts just the fixed parameters.
    f->nparams = k;
    if (!(f->flags & ZFN_VARARGS)) f->params[k] = -1;
  }
  // The record is not linked yet, so freeing it leaves the list and any earlier registration
  // untouched.
  if (!ok) {
    zems_free(z, f);
    return 0;
  }
  f->next = z->host_funcs;
  z->host_funcs = f;
  // The search starts behind the new record and drops an older one with the same name and
  // parameters. Overloads with other parameters stay, and one removal is enough since each
  // registration keeps such pairs unique.
  for (zems_host_function **pp = &f->next; *pp; pp = &(*pp)->next) {
    zems_host_function *o = *pp;
    if (strcmp(o->name, f->name) == 0 && same_params(o, f)) {
      *pp = o->next;
      zems_free(z, o);
      break;
    }
  }
  return 1;
}

// Length of a variable name up to '[' or its end.
static size_t var_name_length(const char *s) { return strcspn(s, "["); }

int zems_add_host_variable(zems_context *c, const char *name, void *address) {
  if (!name) return 0;
  zems_state *z = state_of(c);
  if (!z) return 0;
  size_t n = var_name_length(name);
  // A variable is replaced by name alone, whatever its dimensions. The new name is converted while
  // comparing: "My_Var[10]" has n = 6 and matches the stored "my`var".
  for (zems_host_variable **pp = &z->host_vars; *pp; pp = &(*pp)->next) {
    zems_host_variable *v = *pp;
    bool same = strlen(v->name) == n;
    for (size_t i = 0; same && i < n; i++) same = v->name[i] == stored_char(name[i]);
    if (same) {
      *pp = v->next;
      zems_free(z, v);
      break;
    }
  }
  if (zems_is_reserved_name(name)) return -1;
  zems_host_variable *v = (zems_host_variable *)zems_alloc_try(z, sizeof(zems_host_variable) + n + 1);
  if (!v) return 0;
  memset(v, 0, sizeof *v);
  v->name = (char *)(v + 1);
  for (size_t i = 0; i < n; i++) v->name[i] = stored_char(name[i]);
  v->name[n] = 0;
  v->kind = ZD_VAR;
  v->address = address;
  const char *s = name + n;
  // Up to seven dimensions are read, each held to 1..0x7FFFFF: "buf[320][200]" gives dims 320, 200
  // and zeros. A dimension not closed by ']' ends the reading and keeps those before it.
  for (int k = 0; *s == '[' && k < 7; k++) {
    const char *p = s + 1;
    double d = zems_parse_number(&p);
    if (*p != ']') break;
    v->kind = ZD_ARRAY;
    v->dims[k] = d < 1 ? 1 : (d > 0x7FFFFF ? 0x7FFFFF : (int32_t)d);
    s = p + 1;
  }
  v->next = z->host_vars;
  z->host_vars = v;
  return 1;
}

void zems_free_host_functions(zems_context *c) {
  zems_state *z = c ? c->z : nullptr;
  if (!z) return;
  // The next pointer is read before its record is freed. Definitions made by zems_bind_host point
  // at these parameter lists, so they must no longer be in use.
  while (z->host_funcs) {
    zems_host_function *n = z->host_funcs->next;
    zems_free(z, z->host_funcs);
    z->host_funcs = n;
  }
}

void zems_free_host_variables(zems_context *c) {
  zems_state *z = c ? c->z : nullptr;
  if (!z) return;
  while (z->host_vars) {
    zems_host_variable *n = z->host_vars->next;
    zems_free(z, z->host_vars);
    z->host_vars = n;
  }
}

// The host never registers named constants; the list stays empty.
void zems_free_named_constants(zems_context *) {}

void zems_set_header_callback(zems_context *c, zems_header_fn fn) {
  // Creates the state if needed, so a callback can be set before anything else; if that fails, the
  // callback is dropped without notice.
  if (zems_state *z = state_of(c)) z->header_cb = fn;
}

void zems_set_string_callback(zems_context *c, zems_string_fn fn) {
  if (zems_state *z = state_of(c)) z->string_cb = fn;
}

void zems_free_context(zems_context *c) {
  if (!c || !c->z) return;
  // The blocks go first, because the list that leads to them starts in the state. Clearing c->z
  // afterwards lets the context be used again with a fresh state.
  zems_heap_destroy(c->z);
  free(c->z);
  c->z = nullptr;
}

// Binds the host functions and variables that the script names: each gets a
// definition on its symbol's chain, newer than the script's own.
void zems_bind_host(zems_state *z) {
  for (zems_host_variable *v = z->host_vars; v; v = v->next) {
    int32_t sym = zems_intern_symbol(z, v->name, (int32_t)strlen(v->name), 0);
    if (sym < 0) continue;
    int32_t d = zems_new_def(z, v->kind, sym);
    // The reference is taken after zems_new_def and not kept across another call, as the table may
    // move when it grows; the index stays valid.
    zems_def &e = z->defs[d];
    e.var.stype = -1;
    e.var.func = -1;
    e.var.storage = ZC_HOST;
    e.var.addr = v->address;
    for (int k = 0; k < 7; k++) e.var.dims[k] = v->dims[k];
  }
  for (zems_host_function *f = z->host_funcs; f; f = f->next) {
    int32_t sym = zems_intern_symbol(z, f->name, (int32_t)strlen(f->name), 0);
    if (sym < 0) continue;
    int32_t d = zems_new_def(z, ZD_FUNC, sym);
    zems_def &e = z->defs[d];
    // A function without parameters gets a list holding just the end mark, so that fn.params is
    // not null. Otherwise it points into the host's record, which must outlive the definition.
    static const int32_t none[1] = {-1};
    e.fn.params = f->params ? f->params : none;
    e.fn.cost = f->cost;
    e.fn.flags = f->flags;
    e.fn.nparams = f->nparams;
    e.fn.index = -1;
    e.fn.impl = f->address;
  }
}
