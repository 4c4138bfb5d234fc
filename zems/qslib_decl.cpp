// Declarations and structures: parameter lists, static and auto declarations
// (names with prefixes, dimensions and initial values) and structure types.
#include <algorithm>

#include "zems/zems_int.h"

namespace {

// Keyword tokens are the keyword base plus the keyword's code, narrowed to one byte so that it
// compares directly with the token stream. Callers step over this one with p + 1.
const uint8_t KW_DOUBLE = (int)ZT_KEYWORD + (int)ZK_DOUBLE;

int32_t skip(zems_state *z, int32_t p) { return zems_skip_lines(z->tok, p); }

// Leaves through the error exit and does not return, so callers need no handling after it. Errors
// that carry an argument go to zems_raise_error directly.
[[noreturn]] void fail(zems_state *z, int32_t p, int n) { zems_raise_error(z, p, n); }

// A visible structure type named sym, -1 when none.
int32_t struct_type(zems_state *z, int32_t sym, int32_t func) {
  // Walks the chain of definitions that share this name and takes the first fitting one. A
  // structure with func below 0 is visible everywhere, any other only inside its own function.
  for (int32_t d = z->def_head[sym]; d >= 0; d = z->defs[d].link)
    if (z->defs[d].kind == ZD_STRUCT && (z->defs[d].st.func < 0 || z->defs[d].st.func == func)) return d;
  return -1;
}

// One bracketed constant dimension at p ("[" already seen at p).
int32_t read_dimension(zems_state *z, int32_t *pp) {
  // On success *pp moves past the closing "]", so callers can look for the next "[" at once.
  int32_t p = *pp + 1, start = p, level = 0;
  const uint8_t *t = z->tok;
  // Nested brackets are counted, so the inner "]" of something like [a[1]] does not end the
  // dimension.
  while (!(t[p] == ']' && level == 0)) {
    if (t[p] == ZT_END) fail(z, p, ZE_EOF);
    if (t[p] == '[') level++;
    if (t[p] == ']') level--;
    p += zems_tok_size(t, p);
  }
  int32_t cid;
  if (!zems_const_expr_value(z, start, p - start, &cid)) fail(z, start, ZE_DIM_CONST);
  double v = zems_constant_by_id(z, cid);
  // Written as a negated range so that a NaN fails too. The bounds are tested before truncation:
  // 0.5 is refused, while 2.9 becomes 2.
  if (!(v >= 1 && v <= 0x7FFFFF)) fail(z, start, ZE_DIM_BOUNDS);
  *pp = p + 1;
  return (int32_t)v;
}

// Elements of a definition: the initial values it may take.
int64_t element_count(zems_state *z, const zems_def &d) {
  // Past 2^31 the count stays at 2^31: seven dimensions may multiply beyond
  // 64 bits (and wrap to a small count), and no definition is that large.
  const int64_t cap = (int64_t)1 << 31;
  // Unused dimensions (0) and the string marker do not count, and a structure counts once per 8
  // bytes. A [3][4] array of a 16-byte structure therefore takes 3 * 4 * 2 = 24 values.
  int64_t n = 1;
  for (int k = 0; k < ZEMS_MAX_DIMS; k++)
    if (d.var.dims[k] > 0 && d.var.dims[k] != ZEMS_STRING_DIM) n = std::min<int64_t>(n * d.var.dims[k], cap);
  if (d.var.stype >= 0) n = std::min<int64_t>(n * (z->defs[d.var.stype].st.size / 8), cap);
  return n;
}

// The end of one initialiser element: a ',' or the closing '}' outside
// parentheses, from p.
int32_t element_end(zems_state *z, int32_t p) {
  // The returned position is that of the ',' or '}' itself, which the caller still has to step
  // over. The comma in f(1,2) belongs to the element because the level is 1 there.
  const uint8_t *t = z->tok;
  int32_t level = 0;
  for (;; p += zems_tok_size(t, p)) {
    uint8_t c = t[p];
    if (c == ZT_END) fail(z, p, ZE_EOF);
    if (level == 0 && (c == ',' || c == '}')) return p;
    if (c == '(') level++;
    if (c == ')') level--;
  }
}

// What the id means depends on the definition that owns it: a string literal for a static string,
// a constant otherwise.
void add_init(zems_state *z, int32_t id) {
  zems_reserve(z, z->inits, z->inits_cap, z->ninits + 1, 64);
  z->inits[z->ninits++] = id;
}

// Static initial values: constants (or string literals for a string), one per
// element; empty elements are 0 or the empty string.
int32_t static_init(zems_state *z, int32_t p, int32_t d) {
  bool list = z->tok[p] == '{';
  bool string = z->defs[d].var.storage == ZC_STATIC_STRING;
  int64_t room = element_count(z, z->defs[d]);
  // The values of one definition lie next to each other in z->inits: init is the index of the
  // first, and ninit, set at the end, is their number.
  z->defs[d].var.init = z->ninits;
  int32_t count = 0;
  if (list) p++;
  for (;;) {
    int32_t a = skip(z, p);
    int32_t b = list ? element_end(z, a) : a;
    if (!list) {
      // A single value runs to the ',' or ';' of the declaration.
      const uint8_t *t = z->tok;
      int32_t level = 0;
      // Only a ',' or ';' outside parentheses ends the value, so commas between call arguments
      // stay part of it.
      for (; !(level == 0 && (t[b] == ',' || t[b] == ';')); b += zems_tok_size(t, b)) {
        if (t[b] == ZT_END) fail(z, b, ZE_EOF);
        if (t[b] == '(') level++;
        if (t[b] == ')') level--;
      }
    }
    int32_t e = skip(z, a);
    // Nothing but line breaks before the separator makes an empty element: {1,,3} stores 1, 0, 3.
    bool empty = e >= b;
    // Only a surplus element with content is an error. An empty one beyond the room is dropped, so
    // {1,2,} is accepted for an array of two.
    if (count >= room && !empty) fail(z, a, ZE_INIT_SIZE);
    if (count < room) {
      if (string) {
        if (empty) add_init(z, zems_intern_string(z, "", 0));
        else if (z->tok[e] == ZT_STRING && skip(z, e + 5) >= b) add_init(z, zems_tok_id(z->tok, e));
        else fail(z, e, ZE_PARSE);
      } else {
        int32_t cid;
        if (empty) cid = zems_intern_constant(z, 0.0);
        else if (!zems_const_expr_value(z, a, b - a, &cid)) fail(z, a, ZE_INIT_CONST);
        add_init(z, cid);
      }
      count++;
    }
    p = b;
    if (!list) break;
    if (z->tok[p] == '}') {
      p++;
      break;
    }
    p++;  // ','
  }
  // This may be less than the room: [5] with {1,2} records 2, and no entries are added for the
  // other three.
  z->defs[d].var.ninit = count;
  return p;
}

// Auto initial values: compiled where the declaration stands.
int32_t auto_init(zems_state *z, int32_t p, int32_t d) {
  // A plain double needs no index and takes one expression. This relies on the caller having
  // changed the kind to ZD_AUTO before it reads the initial value.
  if (z->defs[d].kind == ZD_AUTO) {
    int32_t stop = 0;
    int32_t root = zems_parse_element(z, p, &stop);
    zems_gen_store(z, d, root);
    return stop;
  }
  bool list = z->tok[p] == '{';
  int64_t room = element_count(z, z->defs[d]);
  if (list) p++;
  // The index is set to 0 once, ahead of all the element stores, and the matching ZIR_POPIDX comes
  // after the last of them. An early return between the two would leave the pair open.
  zems_emit_ir(z, ZIR_PUSHIDX, 0, 0, 0, 0, 0);
  zems_emit_ir(z, ZIR_IDXSETC, ZK_CONSTV, ZI_INT, 0, zems_intern_constant(z, 0.0), (int32_t)room);
  zems_emit_ir(z, ZIR_IDXEND, 0, 0, 0, 0, 0);
  int64_t count = 0;
  for (;;) {
    int32_t a = skip(z, p);
    int32_t b = list ? element_end(z, a) : a;
    if (!list) {
      // A single value: the first element.
      int32_t stop = 0;
      int32_t root = zems_parse_element(z, a, &stop);
      int32_t width = 1;
      // The store reports through width how many elements it covered, so count advances by that
      // and not by a fixed 1.
      zems_gen_store_element(z, d, root, &width);
      count += width;
      p = stop;
      break;
    }
    bool empty = a >= b;
    if (count >= room && !empty) fail(z, a, ZE_INIT_SIZE);
    if (count < room) {
      int32_t width = 1;
      if (empty) {
        // A root of -1 stands for an element without an expression. The loop that completes the
        // array uses it as well.
        zems_gen_store_element(z, d, -1, &width);
      } else {
        int32_t stop = 0;
        int32_t root = zems_parse_element(z, a, &stop);
        zems_gen_store_element(z, d, root, &width);
      }
      count += width;
    }
    // b is on the separator, so p is already past the '}' when the loop ends there.
    p = b + 1;
    if (z->tok[b] == '}') break;
  }
  // The rest of the array is written too.
  for (; count < room; count++) {
    int32_t width = 1;
    zems_gen_store_element(z, d, -1, &width);
  }
  zems_emit_ir(z, ZIR_POPIDX, 0, 0, 0, 0, 0);
  return p;
}

}  // namespace

// The terminating zero is copied but not counted in ptext_len, so the next piece overwrites it:
// "a" then "," gives "a," with length 2.
void zems_ptext_add(zems_state *z, const char *s) {
  int32_t n = (int32_t)strlen(s);
  zems_reserve(z, z->ptext, z->ptext_cap, z->ptext_len + n + 1, 256);
  memcpy(z->ptext + z->ptext_len, s, (size_t)n + 1);
  z->ptext_len += n;
}

// Mode 0 reads a parameter list up to ')', mode 1 static names and the other modes auto names up
// to ';'; the result is the position after that character. Mode 0 also rebuilds the parameter text
// and z->param_list, which hold only the latest list.
int32_t zems_parse_declaration(zems_state *z, int32_t pos, int32_t func, int mode) {
  int32_t p = pos;
  int32_t nparams = 0;
  int32_t group_type = -1;  // a structure type stays for the names after it
  if (mode == 0) {
    z->ptext_len = 0;
    // Adding nothing still reserves the buffer and writes the zero, so the text is valid even for
    // "()".
    zems_ptext_add(z, "");
    z->nparam_list = 0;
  }
  for (;;) {
    p = skip(z, p);
    const uint8_t *t = z->tok;
    // Only an empty list may close here. After a comma another parameter is due, so "(a,)" is an
    // error.
    if (mode == 0 && t[p] == ')' && nparams == 0) return p + 1;
    // Prefixes.
    int prefix = 0;
    // One prefix is allowed; the loop goes round again just to catch a second. '&' is for
    // parameters only, and the string prefix is refused in mode 3.
    while (t[p] == '&' || t[p] == ZT_STRPREFIX) {
      if (prefix) fail(z, p, ZE_DOUBLE_PREFIX);
      if (t[p] == '&' && mode != 0) fail(z, p, ZE_POINTER);
      if (t[p] == ZT_STRPREFIX && mode == 3) fail(z, p, ZE_LOCAL_STRING);
      prefix = t[p];
      p = skip(z, p + 1);
    }
    if (mode == 0 && t[p] == '.' && t[p + 1] == '.' && t[p + 2] == '.' && !prefix) {
      // "...": the implicit varargnum and vararg, and the list ends here.
      p = skip(z, p + 3);
      if (z->tok[p] != ')') zems_raise_error(z, p, ZE_EXPECTED, ')');
      z->header_bits |= 4;
      // Both take the slots after the named parameters: with two of those, varargnum gets slot 2
      // and vararg slot 3. They get no entry in z->param_list.
      int32_t n = zems_new_def(z, ZD_VAR, zems_intern_symbol(z, "varargnum", 9, 1));
      z->defs[n].var.stype = -1;
      z->defs[n].var.func = func;
      z->defs[n].var.storage = ZC_PARAM;
      z->defs[n].var.slot = nparams;
      int32_t a = zems_new_def(z, ZD_ARRAY, zems_intern_symbol(z, "vararg", 6, 1));
      z->defs[a].var.stype = -1;
      z->defs[a].var.func = func;
      z->defs[a].var.storage = ZC_VARARG;
      z->defs[a].var.slot = nparams + 1;
      z->defs[a].var.dims[0] = ZEMS_OPEN_DIM;
      if (nparams) zems_ptext_add(z, ",");
      zems_ptext_add(z, "...");
      return p + 1;
    }
    if (t[p] == '.') zems_raise_error(z, p, ZE_UNEXPECTED_CHAR, '.');
    // An explicit double also ends a structure type carried over from earlier names in the same
    // declaration.
    if (t[p] == KW_DOUBLE) {
      p = skip(z, p + 1);
      group_type = -1;
    }
    t = z->tok;
    if (t[p] == ZT_END) fail(z, p, ZE_EOF);
    if (t[p] != ZT_NAME) zems_raise_error(z, p, ZE_UNEXPECTED_CHAR, t[p]);
    int32_t sym = zems_tok_id(t, p);
    int32_t stype = struct_type(z, sym, func);
    if (stype >= 0) {
      // A structure type, then the variable's name; the type stays for the
      // names after it in a static or auto declaration.
      if (prefix) fail(z, p, ZE_PREFIXED);
      group_type = stype;
      p = skip(z, p + 5);
      t = z->tok;
      if (t[p] == ZT_STRPREFIX) fail(z, p, ZE_STRING_TYPE);
      if (t[p] == '&') fail(z, p, ZE_PREFIXED);
      if (t[p] != ZT_NAME) fail(z, p, ZE_DEF_NAME);
      sym = zems_tok_id(t, p);
    } else {
      // Two names in a row where the first is no visible structure can only mean an unknown type,
      // so the error names the first one.
      int32_t q = skip(z, p + 5);
      if (z->tok[q] == ZT_NAME) zems_raise_error(z, p, ZE_UNDEFINED_TYPE, zems_name_by_id(z, sym));
      // With a structure type T, "static T a, b" gives both names that type. Parameters do not
      // inherit it, and neither does a name with a prefix.
      if (mode != 0 && !prefix) stype = group_type;
    }
    int32_t name_pos = p;
    p = skip(z, p + 5);
    bool string = prefix == ZT_STRPREFIX;
    int32_t d = zems_new_def(z, string ? ZD_ARRAY : ZD_VAR, sym);
    zems_def *v = &z->defs[d];
    v->var.stype = stype;
    v->var.func = func;
    // A structure parameter is a reference even without '&'. This choice is provisional for
    // arrays, whose dimensions have not been read yet.
    if (mode == 0) v->var.storage = string ? ZC_STRING_PARAM : ((prefix == '&' || stype >= 0) ? ZC_REF : ZC_PARAM);
    else if (mode == 1) v->var.storage = string ? ZC_STATIC_STRING : ZC_STATIC;
    else v->var.storage = ZC_AUTO;
    if (mode == 0) {
      v->var.slot = nparams;
      if (nparams) zems_ptext_add(z, ",");
      if (prefix == '&') zems_ptext_add(z, "&");
      if (string) zems_ptext_add(z, "$");
      zems_ptext_add(z, zems_name_by_id(z, sym));
    }
    // Dimensions.
    int32_t ndims = 0;
    while (z->tok[p] == '[') {
      // A string gives up one dimension, because ZEMS_STRING_DIM is stored behind the last one
      // given.
      if (ndims == ZEMS_MAX_DIMS - (string ? 1 : 0)) fail(z, p, ZE_DIMS);
      int32_t n = read_dimension(z, &p);
      z->defs[d].var.dims[ndims++] = n;
      z->defs[d].kind = ZD_ARRAY;
      if (mode == 0) {
        char dim[24];
        zems_format(dim, sizeof dim, "[%d]", n);
        zems_ptext_add(z, dim);
      }
      p = skip(z, p);
    }
    v = &z->defs[d];
    if (string) v->var.dims[ndims] = ZEMS_STRING_DIM;
    if (mode == 0) {
      int32_t entry;
      // An entry is a kind base plus a size or count, so both can be read from one word. A single
      // string adds 0, and a string array with dimension [3] adds 3.
      if (string) entry = ZEMS_PARAM_STRING + (ndims ? (int32_t)element_count(z, *v) : 0);
      else if (v->kind == ZD_ARRAY) {
        // The entry keeps the size below the kind bits: an array of 256 MiB
        // or more would turn into another kind (or overflow the word).
        int32_t size = zems_def_size(z, v, 0);
        if (size >= ZEMS_PARAM_REF) fail(z, name_pos, ZE_DIM_BOUNDS);
        entry = ZEMS_PARAM_PTR + size;
      }
      else if (stype >= 0) entry = ZEMS_PARAM_REF + zems_def_size(z, v, 0);
      else if (prefix == '&') entry = ZEMS_PARAM_REF + 8;
      else entry = ZEMS_PARAM_DOUBLE;
      // Now that the dimensions are known, an array loses the reference storage it may have been
      // given above for its '&' or structure type.
      if (v->kind == ZD_ARRAY && !string) v->var.storage = ZC_PARAM;
      zems_reserve(z, z->param_list, z->param_list_cap, z->nparam_list + 2, 16);
      z->param_list[z->nparam_list++] = entry;
      nparams++;
    }
    if (mode == 3) {
      // The limit counts 8-byte elements and not names or structures: 200 structures of 16 bytes
      // make 400 and are refused.
      int64_t size = element_count(z, *v);
      if (size > 256) fail(z, name_pos, ZE_AUTO_SIZE);
      // Only a plain double becomes ZD_AUTO. Arrays and structures keep their kind, which sends
      // auto_init down its element-by-element path.
      if (v->kind == ZD_VAR && stype < 0) {
        v->kind = ZD_AUTO;
        v->var.slot = z->block_depth;
      }
      z->scope_flag = 1;
    }
    // Initial values.
    if (z->tok[p] == '=') {
      if (mode == 0) fail(z, p, ZE_PARAM_INIT);
      p = skip(z, p + 1);
      p = mode == 1 ? static_init(z, p, d) : auto_init(z, p, d);
      p = skip(z, p);
    }
    uint8_t c = z->tok[p];
    if (c == ',') {
      p++;
      continue;
    }
    if (mode == 0 && c == ')') return p + 1;
    if (mode != 0 && c == ';') return p + 1;
    if (c == ZT_END) fail(z, p, ZE_EOF);
    // These tokens look like the start of a value, so the error asks for the '=' instead of naming
    // the character.
    if (c == ZT_NAME || c == ZT_CONST || c == '[') zems_raise_error(z, p, ZE_EXPECTED, '=');
    zems_raise_error(z, p, ZE_UNEXPECTED_CHAR, c);
  }
}

// Reads either "name { ... }" with an optional ';' or "{ ... } name;" where the ';' is required.
// The result is the position after the definition.
int32_t zems_parse_struct(zems_state *z, int32_t pos, int32_t func) {
  int32_t p = skip(z, pos);
  int32_t name = -1;
  bool first_form = z->tok[p] == ZT_NAME;
  if (first_form) {
    name = zems_tok_id(z->tok, p);
    p = skip(z, p + 5);
  }
  if (z->tok[p] != '{') {
    if (!first_form && z->tok[p] != '{') fail(z, p, ZE_STRUCT_NAME);
    zems_raise_error(z, p, ZE_EXPECTED, '{');
  }
  p++;
  int32_t first = -1, last = -1, count = 0, offset = 0;
  for (;;) {
    p = skip(z, p);
    const uint8_t *t = z->tok;
    if (t[p] == '}') break;
    if (t[p] == ZT_END) fail(z, p, ZE_EOF);
    // A member group: an optional type, then names.
    int32_t stype = -1;
    if (t[p] == KW_DOUBLE) {
      p = skip(z, p + 1);
    } else if (t[p] == ZT_NAME) {
      int32_t sym = zems_tok_id(t, p);
      int32_t q = skip(z, p + 5);
      // Two names in a row mean that the first is a type, which then holds for the names up to the
      // ';'. A single name starts a group of doubles.
      if (z->tok[q] == ZT_NAME) {
        if (sym == name) fail(z, p, ZE_SELF_REF);
        stype = struct_type(z, sym, func);
        if (stype < 0) zems_raise_error(z, p, ZE_UNDEFINED_TYPE, zems_name_by_id(z, sym));
        p = q;
      }
    }
    for (;;) {
      p = skip(z, p);
      t = z->tok;
      if (t[p] != ZT_NAME) {
        if (t[p] == ZT_END) fail(z, p, ZE_EOF);
        zems_raise_error(z, p, ZE_UNEXPECTED_CHAR, t[p]);
      }
      int32_t sym = zems_tok_id(t, p);
      if (sym == name) fail(z, p, ZE_SELF_REF);
      // Names must be unique across the whole structure, so the search covers the members of
      // earlier groups too.
      for (int32_t m = first; m >= 0; m = z->defs[m].mem.next)
        if (z->defs[m].sym == sym) zems_raise_error(z, p, ZE_ALREADY, zems_name_by_id(z, sym));
      p = skip(z, p + 5);
      int32_t m = zems_new_record(z, ZD_MEMBER);
      z->defs[m].sym = sym;
      z->defs[m].mem.next = -1;
      z->defs[m].mem.stype = stype;
      z->defs[m].mem.offset = offset;
      int32_t ndims = 0;
      // Offsets are in bytes without padding: for "x, m[2][3];" x is at 0, m at 8 with 48 bytes,
      // and the next member would start at 56.
      int64_t size = stype >= 0 ? z->defs[stype].st.size : 8;
      while (z->tok[p] == '[') {
        if (ndims == ZEMS_MAX_DIMS) fail(z, p, ZE_DIMS);
        int32_t n = read_dimension(z, &p);
        z->defs[m].mem.dims[ndims++] = n;
        size *= n;
        p = skip(z, p);
      }
      if (offset + size > 0x7FFFFF * 8) fail(z, p, ZE_DIM_BOUNDS);
      offset += (int32_t)size;
      if (last < 0) first = m;
      else z->defs[last].mem.next = m;
      last = m;
      count++;
      uint8_t c = z->tok[p];
      if (c == ',') {
        p++;
        continue;
      }
      if (c == ';') {
        p++;
        break;
      }
      // Only the form with the name at the end may leave out the last ';'. p stays on the '}' so
      // that the outer loop sees it and stops.
      if (c == '}' && !first_form) break;
      zems_raise_error(z, p, ZE_EXPECTED, ';');
    }
  }
  if (count == 0) fail(z, p, ZE_EMPTY_STRUCT);
  p = skip(z, p + 1);  // past '}'
  if (!first_form) {
    if (z->tok[p] != ZT_NAME) fail(z, p, ZE_STRUCT_NAME);
    name = zems_tok_id(z->tok, p);
    p = skip(z, p + 5);
    if (z->tok[p] != ';') zems_raise_error(z, p, ZE_EXPECTED, ';');
    p++;
  } else if (z->tok[p] == ';') {
    p++;
  }
  // The type is defined only after its members are complete, so struct_type cannot find it while
  // they are being read. The members are reached from st.first through mem.next, in the order they
  // were declared.
  int32_t d = zems_new_def(z, ZD_STRUCT, name);
  z->defs[d].st.size = offset;
  z->defs[d].st.count = count;
  z->defs[d].st.first = first;
  z->defs[d].st.func = func;
  return p;
}
