// Expression trees: a precedence parser over the token stream. Operators of
// equal strength group to the left, except the strength-0 assignment "="
// which groups to the right; the prefixes -, !, ++ and -- become nodes with
// a constant left operand (-1.0 * x, 0.0 ! x, 1.0 ++ x) that bind only what
// binds tighter than them. Calls, indexing and member access are resolved
// while the tree is built (qexpr_resolve), and the finished tree is folded.
#include "zems/zems_int.h"

// Binding strength by operator code (-9: not an operator).
const int8_t zems_op_strength[40] = {
    -9, 0, 7, 9, 1, 9, 1, 10, 1, 10,   //  0..9
    1, 10, 1, 11, 1, 8, 8, 8, 8, 12,   // 10..19
    7, 6, 0, 5, 0, 4, 3, 12, 12, 12,   // 20..29
    12, -1, -1, 99, 13, 13, 13, 13, -9, -9};

void zems_resolve_call(zems_state *z, int32_t node);
void zems_resolve_member(zems_state *z, int32_t node);

int32_t zems_new_node(zems_state *z) {
  zems_reserve(z, z->nodes, z->nodes_cap, z->nnodes + 1, 256);
  int32_t n = z->nnodes++;
  z->nodes[n] = zems_node{0, 0, 0, 0, 0, 0, -1, -1, 0};
  return n;
}

namespace {

struct operand {
  uint8_t kind;
  int32_t value;
};

struct parser {
  zems_state *z;
  int32_t p;
  int32_t depth;  // brackets, argument lists and indexes open around p
};

// One more level of nesting at p; leave_nest when it closes. (An error
// leaves the whole parse, so the count needs no unwinding.)
void enter_nest(parser &s) {
  if (++s.depth > ZEMS_NEST_MAX) zems_raise_error(s.z, s.p, ZE_TOO_DEEP, (int)ZEMS_NEST_MAX);
}
void leave_nest(parser &s) { s.depth--; }

const uint8_t *tok(parser &s) { return s.z->tok; }

void skip_lines(parser &s) { s.p = zems_skip_lines(s.z->tok, s.p); }

int32_t make_node(parser &s, uint8_t op, operand l, operand r, int32_t pos) {
  int32_t n = zems_new_node(s.z);
  zems_node &d = s.z->nodes[n];
  d.op = op;
  d.lk = l.kind;
  d.lv = l.value;
  d.rk = r.kind;
  d.rv = r.value;
  d.pos = pos;
  return n;
}

operand constant(parser &s, double v) { return operand{ZK_CONSTV, zems_intern_constant(s.z, v)}; }

int operator_code(uint8_t c) {
  switch (c) {
    case '=': return ZOP_SET;
    case '+': return ZOP_ADD;
    case '-': return ZOP_SUB;
    case '*': return ZOP_MUL;
    case '/': return ZOP_DIV;
    case '%': return ZOP_MOD;
    case '^': return ZOP_POW;
    case '<': return ZOP_LT;
    case '>': return ZOP_GT;
    case '!': return ZOP_NOT;
    case '&': return ZOP_BAND;
    case '|': return ZOP_BOR;
    case '?': return ZOP_QUEST;
    case ':': return ZOP_COLON;
    case '.': return ZOP_DOT;
    default: return 0;
  }
}

// The operator at the position: its code and length, 0 when none.
int read_operator(const uint8_t *t, int32_t p, int *len) {
  uint8_t c = t[p], n = t[p + 1];
  *len = 2;
  // "x - -2" and "x + +2": a doubled sign right before an operand is the
  // operator and the operand's own sign (x-- or x++ cannot stand there).
  uint8_t after = t[p + 2];
  bool operand_follows = after == ZT_CONST || after == ZT_NAME || after == '(';
  if ((c == '+' || c == '-') && n == c && operand_follows) {
    *len = 1;
    return c == '+' ? ZOP_ADD : ZOP_SUB;
  }
  if (c == '+' && n == '+') return ZOP_INC;
  if (c == '-' && n == '-') return ZOP_DEC;
  if (c == '&' && n == '&') return ZOP_LAND;
  if (c == '|' && n == '|') return ZOP_LOR;
  if (c == '+' && n == '-' && t[p + 2] != '-') return ZOP_SUB;
  int code = operator_code(c);
  if (code && n == '=' && c != '.' && c != '?' && c != ':') return code + 1;
  *len = 1;
  return code;
}

[[noreturn]] void unexpected(parser &s) {
  zems_state *z = s.z;
  const uint8_t *t = tok(s);
  uint8_t c = t[s.p];
  if (c == ZT_CONST) zems_raise_error(z, s.p, ZE_UNEXPECTED_NUMBER, zems_constant_by_id(z, zems_tok_id(t, s.p)));
  if (c == ZT_NAME) zems_raise_error(z, s.p, ZE_UNEXPECTED_NAME, zems_name_by_id(z, zems_tok_id(t, s.p)));
  if (c == ZT_STRING) zems_raise_error(z, s.p, ZE_UNEXPECTED_NAME, "string");
  zems_raise_error(z, s.p, ZE_UNEXPECTED_CHAR, c);
}

bool is_fixed_destination(parser &s, operand o) {
  zems_state *z = s.z;
  switch (o.kind) {
    case ZK_SYM: return true;
    case ZK_CALLNODE: return z->nodes[o.value].op != ZOP_CALL;
    case ZK_BRACKET: {
      const zems_node &b = z->nodes[o.value];
      return b.op == ZOP_NONE && b.next < 0 && is_fixed_destination(s, operand{b.lk, b.lv});
    }
    default: return false;  // constants, strings, operator results
  }
}

operand parse_binary(parser &s, int min);
operand climb(parser &s, operand lhs, int min);
int32_t parse_list(parser &s, uint8_t close, bool call);

// A name followed by "(" or "[": a call or an index; "." after a name or an
// index: a member access.
operand name_operand(parser &s) {
  zems_state *z = s.z;
  int32_t pos = s.p;
  int32_t sym = zems_tok_id(tok(s), s.p);
  s.p += 5;
  operand o{ZK_SYM, sym};
  uint8_t c = tok(s)[s.p];
  if (c == '(' || c == '[') {
    bool call = c == '(';
    s.p++;
    int32_t n = make_node(s, call ? ZOP_CALL : ZOP_INDEX, operand{0, sym}, operand{ZK_LIST, -1}, pos);
    z->nodes[n].lk = call ? 'f' : 'a';
    enter_nest(s);
    int32_t head = parse_list(s, call ? ')' : ']', call);
    z->nodes[n].rv = head;
    if (!call) {
      // a[i][j] continues the index list.
      while (tok(s)[s.p] == '[') {
        s.p++;
        int32_t more = parse_list(s, ']', false);
        int32_t t = z->nodes[n].rv;
        if (t < 0) {
          z->nodes[n].rv = more;
        } else {
          while (z->nodes[t].next >= 0) t = z->nodes[t].next;
          z->nodes[t].next = more;
        }
      }
    }
    leave_nest(s);
    zems_resolve_call(z, n);
    o = operand{ZK_CALLNODE, n};
    if (z->nodes[n].op == ZOP_NONE) o = operand{z->nodes[n].lk, z->nodes[n].lv};  // sizeof
  }
  if (tok(s)[s.p] == '.' && (o.kind == ZK_SYM || (o.kind == ZK_CALLNODE && z->nodes[o.value].op == ZOP_INDEX))) {
    // Member path: the base (with its indices) and one step per member.
    int32_t m = make_node(s, ZOP_MEMBER, operand{'a', sym}, operand{ZK_LIST, -1}, pos);
    z->nodes[m].aux = o.kind == ZK_CALLNODE ? z->nodes[o.value].rv : -1;
    int32_t last = -1;
    while (tok(s)[s.p] == '.') {
      s.p++;
      if (tok(s)[s.p] != ZT_NAME) unexpected(s);
      int32_t step = make_node(s, ZOP_NONE, operand{ZK_SYM, zems_tok_id(tok(s), s.p)}, operand{ZK_LIST, -1}, s.p);
      s.p += 5;
      while (tok(s)[s.p] == '[') {
        s.p++;
        enter_nest(s);
        int32_t idx = parse_list(s, ']', false);
        leave_nest(s);
        int32_t t = z->nodes[step].rv;
        if (t < 0) {
          z->nodes[step].rv = idx;
        } else {
          while (z->nodes[t].next >= 0) t = z->nodes[t].next;
          z->nodes[t].next = idx;
        }
      }
      if (last < 0) z->nodes[m].rv = step;
      else z->nodes[last].next = step;
      last = step;
    }
    zems_resolve_member(z, m);
    o = operand{ZK_CALLNODE, m};
  } else if (tok(s)[s.p] == '.') {
    zems_raise_error(z, s.p, ZE_STRUCT_ABUSE);
  }
  return o;
}

// What may stand where an operand is due.
operand primary(parser &s) {
  zems_state *z = s.z;
  skip_lines(s);
  const uint8_t *t = tok(s);
  uint8_t c = t[s.p];
  if (c == ZT_CONST || c == ZT_STRING) {
    operand o{c, zems_tok_id(t, s.p)};
    s.p += 5;
    if (tok(s)[s.p] == '.') zems_raise_error(z, s.p, ZE_STRUCT_ABUSE);
    return o;
  }
  if (c == ZT_NAME) return name_operand(s);
  if (c == '(') {
    int32_t pos = s.p++;
    enter_nest(s);
    operand inner = parse_binary(s, 0);
    leave_nest(s);
    // The bracket is the operator tree itself, or a node holding the operand.
    int32_t n = inner.kind == ZK_TREE ? inner.value : make_node(s, ZOP_NONE, inner, operand{0, 0}, pos);
    skip_lines(s);
    if (tok(s)[s.p] != ')') zems_raise_error(z, s.p, ZE_EXPECTED, ')');
    s.p++;
    if (tok(s)[s.p] == '.') zems_raise_error(z, s.p, ZE_STRUCT_ABUSE);
    return operand{ZK_BRACKET, n};
  }
  if (c == ZT_END) zems_raise_error(z, s.p, ZE_EOF);
  zems_raise_error(z, s.p, ZE_DOUBLE_PREFIX);
}

// Postfix ++ and --: the value before the step.
operand postfix(parser &s, operand o) {
  for (;;) {
    int len, op = read_operator(tok(s), s.p, &len);
    if (op != ZOP_INC && op != ZOP_DEC) return o;
    if (!is_fixed_destination(s, o)) zems_raise_error(s.z, s.p, ZE_FIXED_DEST);
    int32_t pos = s.p;
    s.p += len;
    o = operand{ZK_TREE, make_node(s, op == ZOP_INC ? ZOP_POSTINC : ZOP_POSTDEC, o, operand{0, 0}, pos)};
  }
}

operand unary(parser &s) {
  zems_state *z = s.z;
  skip_lines(s);
  const uint8_t *t = tok(s);
  int32_t pos = s.p;
  uint8_t c = t[s.p];
  int prefix = 0;
  if (c == '-' && t[s.p + 1] == '-') prefix = ZOP_DEC, s.p += 2;
  else if (c == '+' && t[s.p + 1] == '+') prefix = ZOP_INC, s.p += 2;
  else if (c == '-') prefix = ZOP_SUB, s.p++;
  else if (c == '!') prefix = ZOP_NOT, s.p++;
  else if (c == '+') s.p++;
  else if (c == '&' && (z->flags & ZEMS_FLAG_LENIENT)) s.p++;
  else if (c == '&') zems_raise_error(z, s.p, ZE_UNEXPECTED_CHAR, c);
  if (s.p == pos) return postfix(s, primary(s));
  // After a prefix: a constant, a bracket or a name.
  skip_lines(s);
  t = tok(s);
  uint8_t d = t[s.p];
  if (d == ZT_STRING) zems_raise_error(z, s.p, ZE_PREFIXED);
  if (d != ZT_CONST && d != ZT_NAME && d != '(') {
    if (d == ZT_END) zems_raise_error(z, s.p, ZE_EOF);
    zems_raise_error(z, s.p, ZE_DOUBLE_PREFIX);
  }
  operand o = postfix(s, primary(s));
  if (prefix == 0) return o;
  if (prefix == ZOP_SUB) {
    if (o.kind == ZK_CONSTV) return constant(s, -zems_constant_by_id(z, o.value));
    o = climb(s, o, zems_op_strength[ZOP_MUL] + 1);
    return operand{ZK_TREE, make_node(s, ZOP_MUL, constant(s, -1.0), o, pos)};
  }
  if (prefix == ZOP_NOT) {
    if (o.kind == ZK_CONSTV) return constant(s, zems_constant_by_id(z, o.value) == 0 ? 1.0 : 0.0);
    o = climb(s, o, zems_op_strength[ZOP_NOT] + 1);
    return operand{ZK_TREE, make_node(s, ZOP_NOT, constant(s, 0.0), o, pos)};
  }
  // ++x and --x need something to write.
  if (!is_fixed_destination(s, o)) zems_raise_error(z, pos, ZE_FIXED_DEST);
  return operand{ZK_TREE, make_node(s, (uint8_t)prefix, constant(s, 1.0), o, pos)};
}

// Binary operators of at least strength min after lhs.
operand climb(parser &s, operand lhs, int min) {
  zems_state *z = s.z;
  for (;;) {
    skip_lines(s);
    const uint8_t *t = tok(s);
    uint8_t c = t[s.p];
    if (c == ZT_END || c == ';' || c == ')' || c == ',' || c == ']' || c == '}') return lhs;
    int len, op = read_operator(t, s.p, &len);
    if (op == 0) unexpected(s);
    // No conditional expression and no &= or |= in this language.
    if (op == ZOP_QUEST || op == ZOP_COLON)
      zems_raise_error(z, s.p, ZE_UNEXPECTED_NAME, op == ZOP_QUEST ? "?" : ":");
    if (op == ZOP_ANDSET || op == ZOP_ORSET)
      zems_raise_error(z, s.p, ZE_UNEXPECTED_NAME, op == ZOP_ANDSET ? "&=" : "|=");
    if (op == ZOP_DOT) zems_raise_error(z, s.p, ZE_STRUCT_ABUSE);
    if (op == ZOP_INC || op == ZOP_DEC || op == ZOP_NOT) unexpected(s);
    int strength = zems_op_strength[op];
    if (strength < min) return lhs;
    bool assign = op == ZOP_SET || (op >= ZOP_ADDSET && op <= ZOP_POWSET && (op & 1) == 0);
    if (assign && !is_fixed_destination(s, lhs)) zems_raise_error(z, s.p, ZE_FIXED_DEST);
    int32_t pos = s.p;
    s.p += len;
    operand rhs = parse_binary(s, strength == 0 ? 0 : strength + 1);
    lhs = operand{ZK_TREE, make_node(s, (uint8_t)op, lhs, rhs, pos)};
  }
}

operand parse_binary(parser &s, int min) {
  zems_check_stack(s.z, s.p);
  return climb(s, unary(s), min);
}

// One list element as a node of its own.
int32_t element(parser &s, operand o, int32_t pos) {
  if (o.kind == ZK_TREE) return o.value;
  return make_node(s, ZOP_NONE, o, operand{0, 0}, pos);
}

// A comma list up to the closing byte (consumed). Inside a call an empty
// argument is the constant 0, and "()" has no arguments.
int32_t parse_list(parser &s, uint8_t close, bool call) {
  zems_state *z = s.z;
  int32_t head = -1, last = -1;
  skip_lines(s);
  if (call && tok(s)[s.p] == close) {
    s.p++;
    return -1;
  }
  for (;;) {
    skip_lines(s);
    int32_t pos = s.p;
    uint8_t c = tok(s)[s.p];
    operand o;
    if (call && (c == ',' || c == close)) o = constant(s, 0.0);
    else o = parse_binary(s, 0);
    int32_t e = element(s, o, pos);
    if (last < 0) head = e;
    else z->nodes[last].next = e;
    last = e;
    skip_lines(s);
    c = tok(s)[s.p];
    if (c == ',') {
      s.p++;
      continue;
    }
    if (c != close) zems_raise_error(z, s.p, ZE_EXPECTED, close);
    s.p++;
    return head;
  }
}

}  // namespace

// A statement-level expression or comma list from pos: the tree (root is its
// first element; an empty expression gives an empty node) is built and folded.
int32_t zems_parse_expression(zems_state *z, int32_t pos, int32_t *root) {
  z->nnodes = 0;
  parser s{z, zems_skip_lines(z->tok, pos), 0};
  uint8_t c = z->tok[s.p];
  if (c == ZT_END || c == ';' || c == ')' || c == '}') {
    *root = zems_new_node(z);
    z->nodes[*root].pos = s.p;
    return pos;
  }
  z->stmt_start = s.p;
  int32_t head = -1, last = -1;
  for (;;) {
    int32_t at = s.p;
    int32_t e = element(s, parse_binary(s, 0), at);
    if (last < 0) head = e;
    else z->nodes[last].next = e;
    last = e;
    skip_lines(s);
    if (z->tok[s.p] != ',') break;
    s.p++;
  }
  *root = head;
  zems_fold_expr_tree(z, head);
  return s.p;
}

int32_t zems_parse_element(zems_state *z, int32_t pos, int32_t *stop) {
  z->nnodes = 0;
  parser s{z, zems_skip_lines(z->tok, pos), 0};
  z->stmt_start = s.p;
  int32_t at = s.p;
  int32_t root = element(s, parse_binary(s, 0), at);
  zems_fold_expr_tree(z, root);
  *stop = zems_skip_lines(z->tok, s.p);
  return root;
}
