// Functions and statements. The first pass finds the top-level items (global
// statics, structures, function headers and bodies) and asks the host's
// header callback about each function; the second pass compiles every body:
// control statements become labels and jumps, expressions go through the
// tree builder and the expression generator, declarations through qslib_decl.
#include "zems/zems_int.h"

namespace {

// The preprocessor writes a keyword as the single byte ZT_KEYWORD plus its symbol id, so KW +
// ZK_IF and the like compare directly with a token byte.
const int KW = ZT_KEYWORD;

int32_t skip(zems_state *z, int32_t p) { return zems_skip_lines(z->tok, p); }

// Picks the message by token kind: a constant is reported by value, a name by its spelling, a
// string only by the word "string", and anything else by its code.
[[noreturn]] void unexpected(zems_state *z, int32_t p) {
  const uint8_t *t = z->tok;
  uint8_t c = t[p];
  if (c == ZT_CONST) zems_raise_error(z, p, ZE_UNEXPECTED_NUMBER, zems_constant_by_id(z, zems_tok_id(t, p)));
  if (c == ZT_STRING) zems_raise_error(z, p, ZE_UNEXPECTED_NAME, "string");
  if (c == ZT_NAME) zems_raise_error(z, p, ZE_UNEXPECTED_NAME, zems_name_by_id(z, zems_tok_id(t, p)));
  zems_raise_error(z, p, ZE_UNEXPECTED_CHAR, c);
}

// Looks at exactly p and moves nothing, so callers skip line breaks first and add the token's size
// themselves.
void expect(zems_state *z, int32_t p, uint8_t c) {
  if (z->tok[p] != c) zems_raise_error(z, p, ZE_EXPECTED, c);
}

// ---- first pass ----

// The position of the ")" that matches the "(" at h, counting the parameters.
int32_t header_end(zems_state *z, int32_t h, int32_t *count) {
  const uint8_t *t = z->tok;
  int32_t level = 0, commas = 0;
  bool any = false;
  for (int32_t p = h + 1;; p += zems_tok_size(t, p)) {
    uint8_t c = t[p];
    if (p >= z->tok_len || c == ZT_END) zems_raise_error(z, h, ZE_PARSE);
    if (c == '{' || c == '}') zems_raise_error(z, p, ZE_UNEXPECTED_CHAR, c);
    if (c == ')' && level == 0) {
      *count = any ? commas + 1 : 0;
      return p;
    }
    if (c == '(') level++;
    if (c == ')') level--;
    if (c == ',' && level == 0) commas++;
    // Line breaks do not count as content, so "(" and ")" on separate lines still give 0
    // parameters, while "(a, b)" has one comma and gives 2. Commas inside nested parentheses are
    // left out.
    if (!zems_is_line(c)) any = true;
  }
}

// The '}' that matches the '{' at p.
int32_t body_end(zems_state *z, int32_t p) {
  const uint8_t *t = z->tok;
  // The token at p must be the '{' itself: it raises the level to 1, and the '}' that brings it
  // back to 0 is the match.
  int32_t level = 0;
  for (;;) {
    if (p >= z->tok_len) zems_raise_error(z, z->tok_len, ZE_NO_END);
    uint8_t c = t[p];
    // Macro bodies and enum blocks are stepped over whole, so braces inside them do not disturb
    // the level.
    if (c == ZT_DEFINE || c == ZT_ENUM) {
      p = zems_skip_block(t, p);
      continue;
    }
    if (c == '{') level++;
    if (c == '}' && --level == 0) return p;
    p += zems_tok_size(t, p);
  }
}

// Appends a zeroed entry and returns its index. Growing the array may move it, so the index is
// what callers keep.
int32_t add_function(zems_state *z, int32_t sym) {
  zems_reserve(z, z->funcs, z->funcs_cap, z->nfuncs + 1, 8);
  int32_t i = z->nfuncs++;
  memset(&z->funcs[i], 0, sizeof(zems_function));
  z->funcs[i].sym = sym;
  return i;
}

// Registers function i with its parameter list and asks the header callback.
void register_function(zems_state *z, int32_t i) {
  zems_function &f = z->funcs[i];
  bool varargs = z->header_bits & 4;
  int32_t n = z->nparam_list;
  // Two spare places: one for the extra double of a varargs function, one for the -1 that ends the
  // list.
  int32_t *list = (int32_t *)zems_alloc(z, sizeof(int32_t) * (size_t)(n + 2));
  for (int32_t k = 0; k < n; k++) list[k] = z->param_list ? z->param_list[k] : 8;
  int32_t end = n;
  // The varargs entry goes into the list but not into nparams or the cost, which both cover the n
  // declared parameters only.
  if (varargs) list[end++] = ZEMS_PARAM_DOUBLE;
  list[end] = -1;
  int32_t cost = 0;
  // A double adds 1 and any other parameter 256, so two doubles and one other give 258, and the
  // two counts stay apart while there are fewer than 256 doubles.
  for (int32_t k = 0; k < n; k++) cost += list[k] == ZEMS_PARAM_DOUBLE ? 1 : 256;
  int32_t d = zems_new_def(z, ZD_FUNC, f.sym);
  zems_def &e = z->defs[d];
  e.fn.params = list;
  e.fn.nparams = n;
  e.fn.cost = cost;
  e.fn.flags = ZFN_RESULT | ZFN_SCRIPT | (varargs ? ZFN_VARARGS : 0);
  e.fn.index = i;
  f = z->funcs[i];
  z->funcs[i].params = list;
  z->funcs[i].nparams = n;
  z->funcs[i].def = d;
  z->funcs[i].cost = cost;
  // The definition and the function entry are filled in before the host is asked. A nonzero answer
  // marks the function as an entry.
  if (z->header_cb && z->header_cb(i, zems_name_by_id(z, f.sym), z->ptext ? z->ptext : ""))
    z->defs[d].fn.flags |= ZFN_ENTRY;
}

// A function whose header "(" stands at h; returns the position after it.
int32_t function(zems_state *z, int32_t h, int32_t sym) {
  int32_t count;
  // Looks ahead for the closing parenthesis before the declaration parser runs; the parser must
  // then stop right behind it, which the check below enforces.
  int32_t close = header_end(z, h, &count);
  int32_t i = add_function(z, sym);
  z->cur_func = i;
  // The header bits and the parameter text are gathered per header, so they are cleared before
  // each one; otherwise the previous function's would reach register_function.
  z->header_bits = 0;
  z->ptext_len = 0;
  int32_t end = zems_parse_declaration(z, h + 1, i, 0);
  if (end != close + 1) zems_crash(z, "qslib", 1685);
  if (count == 0) {
    z->nparam_list = 0;
    zems_ptext_add(z, "");
  }
  register_function(z, i);
  int32_t q = skip(z, close + 1);
  if (z->tok[q] == '{') {
    int32_t e = body_end(z, q);
    // The body range leaves out both braces: it starts after '{', and body_end is the position of
    // '}' itself.
    z->funcs[i].body_start = q + 1;
    z->funcs[i].body_end = e;
    z->funcs[i].braced = 1;
    return e + 1;
  }
  // Only the first function may go without braces, and its body then takes everything up to the
  // end of the script, so no later item is looked for.
  if ((z->flags & ZEMS_FLAG_LENIENT) && i == 0) {
    z->funcs[i].body_start = q;
    z->funcs[i].body_end = z->tok_len;
    return z->tok_len;
  }
  zems_raise_error(z, q, ZE_NO_BODY);
}

// The lenient form without a header: the rest of the script is the body.
int32_t headerless(zems_state *z, int32_t p, int32_t unnamed) {
  int32_t i = add_function(z, unnamed);
  z->cur_func = i;
  z->header_bits = 0;
  z->nparam_list = 0;
  z->ptext_len = 0;
  zems_ptext_add(z, "");
  register_function(z, i);
  z->funcs[i].body_start = p;
  // body_end lies one past the last token, in the zero bytes the preprocessor leaves there;
  // compile_body may write a ';' at that place.
  z->funcs[i].body_end = z->tok_len;
  return z->tok_len;
}

}  // namespace

void zems_find_functions(zems_state *z) {
  bool lenient = z->flags & ZEMS_FLAG_LENIENT;
  int32_t unnamed = zems_intern_symbol(z, "@unnamed", 8, 1);
  int32_t p = 0;
  while (p < z->tok_len) {
    // Fetched again each round because parsing an item may have moved the token array.
    const uint8_t *t = z->tok;
    uint8_t c = t[p];
    if (c <= 2) {
      p++;
    } else if (c == ZT_OPT) {
      // An option takes two bytes, code and value. It is only stepped over here;
      // zems_compile_functions emits those that stand between bodies.
      p += 2;
    } else if (c == ZT_DEFINE || c == ZT_ENUM) {
      p = zems_skip_block(t, p);
    } else if (c == KW + ZK_STATIC) {
      p = zems_parse_declaration(z, p + 1, -1, 1);
    } else if (c == KW + ZK_STRUCT) {
      p = zems_parse_struct(z, p + 1, -1);
    } else if (c == KW + ZK_AUTO || c == KW + ZK_DOUBLE) {
      zems_raise_error(z, p, ZE_AUTO_GLOBAL);
    } else if (c == '(') {
      p = function(z, p, unnamed);
    } else if (lenient && z->nfuncs == 0) {
      // Tested before the name branch, so under the lenient form a script that begins with "f(x)"
      // is taken as a body containing a call, not as the header of a function f.
      p = headerless(z, p, unnamed);
    } else if (c == ZT_NAME) {
      int32_t sym = zems_tok_id(t, p);
      int32_t q = skip(z, p + 5);
      if (z->tok[q] != '(') zems_raise_error(z, p, ZE_UNEXPECTED_NAME, zems_name_by_id(z, sym));
      p = function(z, q, sym);
    } else {
      unexpected(z, p);
    }
  }
}

// ---- second pass ----

namespace {

enum { C_BLOCK = 1, C_FOR, C_DO, C_WHILE, C_IF, C_ELSE };

// One open block or control statement. An entry is pushed when the statement's head has been
// compiled and lives until close_top ends it; an if entry turns into its own else entry on the
// way.
struct ctl {
  int kind;
  bool single;    // the body is one statement without braces
  bool awaiting;  // the body has not begun
  bool cont;      // a continue used the loop's continue label
  // Token positions, not tree nodes: the condition and the step are parsed again from the tokens
  // when the loop closes. Both stay -1 where they do not apply.
  int32_t cond, step;
  // In a loop L is the top of the body, L+1 the exit that break uses, and L+2 the place continue
  // goes to. In an if L+1 is where a false condition lands and L+2 the end of the else part. Plain
  // blocks hold -1.
  int32_t label;  // L; the statement uses L, L+1, L+2
};

// The walk through one function body. Entry 0 of the stack is the body's own block, and p moves
// towards end as statements are consumed.
struct body {
  zems_state *z;
  ctl *st;
  int32_t n;
  int32_t p, end;
};

void emit(zems_state *z, int op, int k1, int32_t v1) { zems_emit_ir(z, op, k1, 0, 0, v1, 0); }
void label(zems_state *z, int32_t l) { emit(z, ZIR_LABEL, ZI_LABEL, l); }
void jump(zems_state *z, int32_t l) { emit(z, ZIR_JMP, ZI_LABEL, l); }

// The control stack lives in the state, not in the body: an error leaves
// the compile at once, and the stack is reused by the next one.
void push(body &b, int kind, int32_t lbl) {
  zems_state *z = b.z;
  if (b.n >= z->stmt_stack_cap)
    zems_reserve_bytes(z, &z->stmt_stack, &z->stmt_stack_cap, b.n + 1, b.n + 16, sizeof(ctl));
  // Growing may move the stack, so b.st is read again on every push, and a reference to an entry
  // taken before a push must not be used after it.
  b.st = (ctl *)z->stmt_stack;
  b.st[b.n++] = ctl{kind, false, kind != C_BLOCK, false, -1, -1, lbl};
  // Rises with each push and falls in close_scope, so it keeps step with b.n; compile_body checks
  // this at the end.
  z->block_depth++;
}

// Reserves three numbers at once: with the counter at 10 the statement owns 10, 11 and 12, and the
// next one starts at 13.
int32_t labels(zems_state *z) {
  int32_t l = z->label_counter;
  z->label_counter += 3;
  return l;
}

// A condition parsed at p and translated as a jump; returns the stop.
int32_t condition(zems_state *z, int32_t p, int dest, int32_t target) {
  int32_t root;
  int32_t stop = zems_parse_expression(z, p, &root);
  // The generator takes its jump target from the state, so the label has to be set before
  // zems_gen_expression is called.
  if (dest == ZG_JFALSE) z->false_label = target;
  else z->true_label = target;
  const zems_node &r = z->nodes[root];
  bool empty = r.op == ZOP_NONE && r.lk == ZK_NONE && r.next < 0;
  if (empty) {
    // With ZG_JFALSE an empty condition needs no code, as control just falls into the body; with
    // ZG_JTRUE it becomes a plain jump. That makes "for (;;)" loop without a test.
    if (dest == ZG_JTRUE) jump(z, target);  // an empty condition holds
  } else {
    zems_gen_expression(z, dest, root);
  }
  return stop;
}

// "(" condition ")" after if and while.
int32_t bracketed_condition(body &b, int32_t p, int dest, int32_t target) {
  zems_state *z = b.z;
  p = skip(z, p);
  expect(z, p, '(');
  int32_t stop = skip(z, condition(z, p + 1, dest, target));
  expect(z, stop, ')');
  return stop + 1;
}

int32_t innermost_loop(body &b) {
  // Blocks, if and else entries are passed over, so a break inside them reaches the loop around
  // them. Entry 0 is the body's own block and needs no look.
  for (int32_t i = b.n - 1; i > 0; i--)
    if (b.st[i].kind == C_FOR || b.st[i].kind == C_DO || b.st[i].kind == C_WHILE) return i;
  return -1;
}

// The jump target of break, continue or goto x at p, and the position after
// its ';'.
int32_t jump_target(body &b, int32_t p, int32_t *after) {
  zems_state *z = b.z;
  uint8_t c = z->tok[p];
  int32_t target;
  int32_t q = skip(z, p + 1);
  if (c == KW + ZK_GOTO) {
    if (z->tok[q] != ZT_NAME) zems_raise_error(z, p, ZE_GOTO);
    // A goto hands over its own position, whereas the statement that places the label passes -1.
    target = zems_get_label(z, zems_tok_id(z->tok, q), z->cur_func, p);
    q = skip(z, q + 5);
  } else {
    int32_t loop = innermost_loop(b);
    if (loop < 0) zems_raise_error(z, p, ZE_ILLEGAL, c == KW + ZK_BREAK ? "break" : "continue");
    if (c == KW + ZK_BREAK) {
      target = b.st[loop].label + 1;
    } else {
      target = b.st[loop].label + 2;
      // Tells close_top to place L+2. Without the mark the label is left out, and the jump would
      // have no target.
      b.st[loop].cont = true;
    }
  }
  expect(z, q, ';');
  *after = q + 1;
  return target;
}

bool is_jump(uint8_t c) { return c == KW + ZK_GOTO || c == KW + ZK_BREAK || c == KW + ZK_CONTINUE; }

void close_scope(body &b) {
  zems_state *z = b.z;
  // The depth drops first, because zems_close_scope closes the variables whose slot lies above the
  // current depth.
  z->block_depth--;
  zems_close_scope(z, false);
}

// Closes the top entry; returns false when an else continues it.
bool close_top(body &b) {
  zems_state *z = b.z;
  ctl &c = b.st[b.n - 1];
  int32_t L = c.label;
  switch (c.kind) {
    case C_IF: {
      int32_t q = skip(z, b.p);
      if (z->tok[q] == KW + ZK_ELSE) {
        // The true branch must leap over the else part, so its jump comes before L+1, where the
        // false condition lands. The entry stays on the stack and waits for a new body.
        jump(z, L + 2);
        label(z, L + 1);
        c.kind = C_ELSE;
        c.awaiting = true;
        c.single = false;
        b.p = q + 1;
        return false;
      }
      label(z, L + 1);
      break;
    }
    case C_ELSE:
      label(z, L + 2);
      break;
    case C_WHILE:
      // The condition is compiled a second time at the bottom, jumping back to L while it holds; a
      // continue lands just before this test.
      if (c.cont) label(z, L + 2);
      condition(z, c.cond, ZG_JTRUE, L);
      label(z, L + 1);
      break;
    case C_FOR: {
      // L+2 stands before the step, so a continue still runs the step and then the condition.
      if (c.cont) label(z, L + 2);
      int32_t root;
      zems_parse_expression(z, c.step, &root);
      zems_gen_expression(z, ZG_NONE, root);
      condition(z, c.cond, ZG_JTRUE, L);
      label(z, L + 1);
      break;
    }
    case C_DO: {
      // The cursor is behind the body here, and the closing "while (condition);" is consumed as
      // part of ending the statement.
      int32_t q = skip(z, b.p);
      if (z->tok[q] != KW + ZK_WHILE) zems_raise_error(z, q, ZE_NO_WHILE);
      if (c.cont) label(z, L + 2);
      q = skip(z, q + 1);
      expect(z, q, '(');
      int32_t stop = skip(z, condition(z, q + 1, ZG_JTRUE, L));
      expect(z, stop, ')');
      stop = skip(z, stop + 1);
      expect(z, stop, ';');
      b.p = stop + 1;
      label(z, L + 1);
      break;
    }
    default:
      break;
  }
  b.n--;
  close_scope(b);
  return true;
}

// After a statement: the control statements whose one-statement body it was
// end too.
void completed(body &b) {
  // In "while (a) if (b) x;" the end of x closes the if and then the while. It stops at a braced
  // body, which waits for its '}', at an else that has just begun, and at the function's own
  // block.
  while (b.n > 1) {
    ctl &c = b.st[b.n - 1];
    if (c.kind == C_BLOCK || !c.single || c.awaiting) return;
    if (!close_top(b)) return;
  }
}

// Whether only line breaks, options and preprocessor blocks stand between p
// and the body's end.
bool at_body_end(zems_state *z, int32_t p, int32_t end) {
  const uint8_t *t = z->tok;
  while (p < end) {
    uint8_t c = t[p];
    if (zems_is_line(c)) p++;
    else if (c == ZT_OPT) p += 2;
    else if (c == ZT_DEFINE || c == ZT_ENUM) p = zems_skip_block(t, p);
    else return false;
  }
  return true;
}

void statement_if(body &b) {
  zems_state *z = b.z;
  int32_t L = labels(z);
  int32_t p = skip(z, b.p + 1);
  expect(z, p, '(');
  int32_t cond = p + 1;
  // Find the body: a lone jump (or one first inside braces) is one
  // conditional jump.
  int32_t root;
  // This parse only finds where the condition ends; its tree is dropped, and condition() parses
  // the same tokens again once the kind of jump is known.
  int32_t stop = skip(z, zems_parse_expression(z, cond, &root));
  expect(z, stop, ')');
  int32_t q = skip(z, stop + 1);
  bool braced = z->tok[q] == '{';
  int32_t j = braced ? skip(z, q + 1) : q;
  if (is_jump(z->tok[j])) {
    int32_t after;
    int32_t target = jump_target(b, j, &after);
    // For "if (x) break;" a true x goes straight to the loop's exit, instead of a false x jumping
    // around an unconditional jump.
    condition(z, cond, ZG_JTRUE, target);
    label(z, L);
    jump(z, L + 1);  // the rest of the body never runs
    push(b, C_IF, L);
    ctl &c = b.st[b.n - 1];
    // The jump has already been consumed as the start of the body, so the main loop will not see a
    // first token and both flags are set here by hand.
    c.awaiting = false;
    c.single = !braced;
    b.p = after;
    // Without braces the jump was the whole body, so the if ends now; this is also where a
    // following else is picked up.
    if (!braced) completed(b);
    return;
  }
  condition(z, cond, ZG_JFALSE, L + 1);
  label(z, L);
  push(b, C_IF, L);
  b.p = stop + 1;
}

void statement_while(body &b) {
  zems_state *z = b.z;
  int32_t L = labels(z);
  // Kept for the second compile at the loop's end. "while (c) x;" becomes: leave to L+1 if c is
  // false, L, x, back to L if c is true, L+1.
  int32_t cond = skip(z, b.p + 1) + 1;
  b.p = bracketed_condition(b, b.p + 1, ZG_JFALSE, L + 1);
  label(z, L);
  push(b, C_WHILE, L);
  b.st[b.n - 1].cond = cond;
}

void statement_for(body &b) {
  zems_state *z = b.z;
  int32_t L = labels(z);
  int32_t p = skip(z, b.p + 1);
  expect(z, p, '(');
  int32_t root;
  int32_t stop = skip(z, zems_parse_expression(z, p + 1, &root));
  expect(z, stop, ';');
  zems_gen_expression(z, ZG_NONE, root);
  int32_t cond = stop + 1;
  stop = skip(z, condition(z, cond, ZG_JFALSE, L + 1));
  expect(z, stop, ';');
  int32_t step = stop + 1;
  // Parsed only to find the closing parenthesis. The code of the step is generated in close_top,
  // after the body.
  stop = skip(z, zems_parse_expression(z, step, &root));
  uint8_t c = z->tok[stop];
  if (c == ';' || c == '}') zems_raise_error(z, stop, ZE_UNEXPECTED_CHAR, c);
  expect(z, stop, ')');
  label(z, L);
  push(b, C_FOR, L);
  // Filled in after the push, which creates the entry with -1 in both places.
  b.st[b.n - 1].cond = cond;
  b.st[b.n - 1].step = step;
  b.p = stop + 1;
}

// An expression statement, or the value of the function under the lenient
// form when it is the last statement of the body's top level.
void statement_expression(body &b) {
  zems_state *z = b.z;
  int32_t root;
  int32_t stop = skip(z, zems_parse_expression(z, b.p, &root));
  expect(z, stop, ';');
  // Only at the body's top level (b.n is 1), and only if nothing but line breaks, options and
  // preprocessor blocks follow. The value is then left for the return instead of being dropped.
  bool value = (z->flags & ZEMS_FLAG_LENIENT) && b.n == 1 && at_body_end(z, stop + 1, b.end);
  if (value) {
    zems_gen_expression(z, ZG_FPU, root);
    emit(z, ZIR_RET, 0, 0);
  } else {
    zems_gen_expression(z, ZG_NONE, root);
  }
  b.p = stop + 1;
}

bool is_struct_type(zems_state *z, int32_t sym) {
  // Walks the whole chain, since another definition of the same name may stand in front of the
  // structure. A structure counts if it is global or belongs to the current function.
  for (int32_t d = z->def_head[sym]; d >= 0; d = z->defs[d].link)
    if (z->defs[d].kind == ZD_STRUCT && (z->defs[d].st.func < 0 || z->defs[d].st.func == z->cur_func)) return true;
  return false;
}

void statement(body &b) {
  zems_state *z = b.z;
  // Branches that leave by return have only opened a statement or placed a label, so nothing is
  // complete yet; the others fall through to completed().
  const uint8_t *t = z->tok;
  int32_t p = b.p;
  uint8_t c = t[p];
  if (c == ';') {
    b.p = p + 1;
  } else if (c == KW + ZK_IF) {
    statement_if(b);
    return;
  } else if (c == KW + ZK_WHILE) {
    statement_while(b);
    return;
  } else if (c == KW + ZK_FOR) {
    statement_for(b);
    return;
  } else if (c == KW + ZK_DO) {
    int32_t L = labels(z);
    label(z, L);
    push(b, C_DO, L);
    b.p = p + 1;
    return;
  } else if (is_jump(c)) {
    int32_t after;
    jump(z, jump_target(b, p, &after));
    b.p = after;
  } else if (c == KW + ZK_RETURN) {
    int32_t q = skip(z, p + 1);
    if (z->tok[q] == ';') {
      // A return without a value yields 0.0, the same as running off the end of the body.
      zems_emit_ir(z, ZIR_FPUM, ZK_CONSTV, 0, 0, zems_intern_constant(z, 0.0), 0);
      b.p = q + 1;
    } else {
      int32_t root;
      int32_t stop = skip(z, zems_parse_expression(z, q, &root));
      expect(z, stop, ';');
      zems_gen_expression(z, ZG_FPU, root);
      b.p = stop + 1;
    }
    emit(z, ZIR_RET, 0, 0);
  } else if (c == KW + ZK_ELSE) {
    // An else that belongs to an if is consumed in close_top, so one that arrives here has no if.
    zems_raise_error(z, p, ZE_ILLEGAL, "else");
  } else if (c == KW + ZK_STATIC) {
    b.p = zems_parse_declaration(z, p + 1, z->cur_func, 1);
  } else if (c == KW + ZK_AUTO) {
    b.p = zems_parse_declaration(z, p + 1, z->cur_func, 3);
  } else if (c == KW + ZK_DOUBLE) {
    b.p = zems_parse_declaration(z, p, z->cur_func, 3);
  } else if (c == KW + ZK_STRUCT) {
    b.p = zems_parse_struct(z, p + 1, z->cur_func);
  } else if (c >= KW) {
    unexpected(z, p);
  } else if (c == ZT_NAME && t[skip(z, p + 5)] == ':') {
    // A label places its number and is no statement of its own.
    label(z, zems_get_label(z, zems_tok_id(t, p), z->cur_func, -1));
    b.p = skip(z, p + 5) + 1;
    // Skipping completed() keeps the if of "if (x) a: y;" open until y has been compiled.
    return;
  } else if (c == ZT_NAME && is_struct_type(z, zems_tok_id(t, p)) && t[skip(z, p + 5)] == ZT_NAME) {
    // It takes two names in a row, the first a structure type; a structure name followed by
    // anything else is left to the expression parser.
    b.p = zems_parse_declaration(z, p, z->cur_func, 3);
  } else {
    statement_expression(b);
  }
  completed(b);
}

void compile_body(zems_state *z, int32_t i) {
  zems_function f = z->funcs[i];
  body b{z, (ctl *)z->stmt_stack, 0, f.body_start, f.body_end};
  z->block_depth = 0;
  push(b, C_BLOCK, -1);
  // Under the lenient form the last statement may go without its ';'.
  if (z->flags & ZEMS_FLAG_LENIENT) {
    int32_t last = -1;
    for (int32_t p = f.body_start; p < f.body_end;) {
      uint8_t c = z->tok[p];
      if (c == ZT_DEFINE || c == ZT_ENUM) {
        p = zems_skip_block(z->tok, p);
        continue;
      }
      if (!zems_is_line(c) && c != ZT_OPT) last = p;
      p += zems_tok_size(z->tok, p);
    }
    // Overwrites the closing '}' or the zero byte behind the script, so "{ a + 1 }" is read as "a
    // + 1;". An empty body gets an empty statement. The body's range is already recorded, so the
    // brace is no longer needed.
    if (last < 0 || z->tok[last] != ';') z->tok[f.body_end] = ';';
  }
  for (;;) {
    b.p = skip(z, b.p);
    // The position body_end is read only if it holds the ';' added above; consuming it moves the
    // cursor beyond the end.
    if (b.p > b.end || (b.p == b.end && z->tok[b.p] != ';')) break;
    ctl &top = b.st[b.n - 1];
    uint8_t c = z->tok[b.p];
    if (c == ZT_OPT) {
      z->stmt_start = b.p;
      zems_emit_ir(z, ZIR_OPT, ZI_INT, 0, 0, z->tok[b.p + 1], 0);
      b.p += 2;
      continue;
    }
    if (c == ZT_DEFINE || c == ZT_ENUM) {
      b.p = zems_skip_block(z->tok, b.p);
      continue;
    }
    // The first real token after a statement's head decides the form of its body. A '{' here
    // belongs to the statement's own entry and opens no separate block.
    if (top.awaiting) {
      top.awaiting = false;
      if (c == '{') {
        top.single = false;
        b.p++;
        continue;
      }
      top.single = true;
    }
    if (c == '{') {
      push(b, C_BLOCK, -1);
      b.p++;
      continue;
    }
    if (c == '}') {
      if (b.n == 1) zems_raise_error(z, b.p, ZE_TOO_MANY, '}');
      // A '}' cannot stand where a one-statement body is still expected, as in "while (x) }".
      if (top.kind != C_BLOCK && top.single) zems_raise_error(z, b.p, ZE_UNEXPECTED_CHAR, '}');
      b.p++;
      // When a braced statement or block ends, it may itself have been the single-statement body
      // of others, which end with it.
      if (close_top(b)) completed(b);
      continue;
    }
    statement(b);
  }
  if (b.n > 1) {
    const ctl &top = b.st[b.n - 1];
    if (top.kind == C_BLOCK || !top.single) zems_raise_error(z, b.end, ZE_TOO_MANY, '{');
    zems_raise_error(z, b.end, ZE_EOF);
  }
  if (z->block_depth != 1) zems_crash(z, "qslib", 2078);
  z->block_depth = 1;
  zems_close_scope(z, true);
}

}  // namespace

void zems_compile_functions(zems_state *z) {
  int32_t prev = 0;
  for (int32_t i = 0; i < z->nfuncs; i++) {
    zems_function f = z->funcs[i];
    z->cur_func = i;
    z->scope_flag = 0;
    // Definitions made from here on belong to this function; zems_close_scope starts its scan at
    // this mark.
    z->func_defs_start = z->ndefs;
    // The options between the previous body and this one act from here.
    for (int32_t p = prev; p < f.body_start && p < z->tok_len;) {
      uint8_t c = z->tok[p];
      if (c == ZT_DEFINE || c == ZT_ENUM) {
        p = zems_skip_block(z->tok, p);
        continue;
      }
      if (c == ZT_OPT) {
        z->stmt_start = p;
        zems_emit_ir(z, ZIR_OPT, ZI_INT, 0, 0, z->tok[p + 1], 0);
      }
      p += zems_tok_size(z->tok, p);
    }
    zems_emit_ir(z, ZIR_FSTART, ZK_SYM, 0, 0, f.def, 0);
    compile_body(z, i);
    // Only the last instruction is examined. A body such as "if (x) return 1;" ends in a label, so
    // it still receives the closing return of 0.0.
    if (z->nir == 0 || z->ir[z->nir - 1].op != ZIR_RET) {
      zems_emit_ir(z, ZIR_FPUM, ZK_CONSTV, 0, 0, zems_intern_constant(z, 0.0), 0);
      zems_emit_ir(z, ZIR_RET, 0, 0, 0, 0, 0);
    }
    zems_emit_ir(z, ZIR_FEND, ZK_SYM, 0, 0, f.def, 0);
    // The next gap begins after this body's '}', so options inside the body, already emitted by
    // compile_body, are not emitted twice.
    prev = f.body_end + 1;
  }
  zems_emit_ir(z, ZIR_END, 0, 0, 0, 0, 0);
}

void zems_close_scope(zems_state *z, bool function_end) {
  z->scope_flag = 0;
  // Without ZF_UNDEFBUG the variables of inner blocks stay open until the function ends; with it
  // they close at the end of each block.
  if (!function_end && !(z->flags & ZF_UNDEFBUG)) return;
  for (int32_t d = z->func_defs_start; d < z->ndefs; d++) {
    zems_def &e = z->defs[d];
    // The entry is kept and only its kind changes. When the depth has just dropped from 3 to 2, a
    // variable with slot 3 is closed and one with slot 2 stays open.
    if (e.kind == ZD_AUTO && e.var.func == z->cur_func && e.var.slot > z->block_depth) e.kind = ZD_AUTO_CLOSED;
  }
}
