/*
 * Turns the work of the compiler's front stages into text that tests can compare: the token
 * stream, a parsed expression and the listing of a compiled program. All of it runs on one static
 * context, so zt_listing formats whatever the last compile left there, and a later call works on
 * the same state. The token and tree dumps drive the internal stages directly and must arm
 * z->resume with a jump buffer first, while zt_compile gets its errors as return codes.
 */
#include "tests/zems/zems_test_util.h"

#include <cstdio>
#include <vector>

#include "zems/zems_int.h"

static zems_context ctx;

zems_context *zt_context() { return &ctx; }
void zt_reset() { zems_free_context(&ctx); }

static std::string error_line(zems_state *z) {
  char buf[400];
  snprintf(buf, sizeof buf, "ERROR (%d): %s", z->error_line, z->error_text ? z->error_text : "");
  return buf;
}

static std::string name(zems_state *z, int32_t sym) {
  std::string s = zems_name_by_id(z, sym) ? zems_name_by_id(z, sym) : "?";
  // Names are printed with an underscore for each backtick; an id without a name prints as a
  // question mark.
  for (char &c : s)
    if (c == '`') c = '_';
  return s;
}

static std::string number(double v) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

static std::string dump_tokens(zems_state *z) {
  static const char *const kw[14] = {"if", "else", "for", "while", "do", "goto", "break",
                                     "continue", "return", "static", "auto", "struct", "enum", "double"};
  std::string out;
  const uint8_t *t = z->tok;
  // Tokens differ in length, so the step comes from zems_tok_size. The continue for a line token
  // still takes this step, but skips the separator below.
  for (int32_t p = 0; p < z->tok_len; p += zems_tok_size(t, p)) {
    uint8_t c = t[p];
    std::string w;
    switch (c) {
      case ZT_LINE: out += "\n"; continue;
      case ZT_INCLUDED_LINE: w = "<nl>"; break;
      case ZT_END: w = "<0>"; break;
      case ZT_OTHER: w = "<3>"; break;
      case ZT_STRPREFIX: w = "<$>"; break;
      case ZT_DEFINE: w = "<define " + name(z, zems_tok_id(t, p)) + ">"; break;
      case ZT_ENUM: w = "<enum>"; break;
      case ZT_OPT: w = "<opt " + std::to_string(t[p + 1]) + ">"; break;
      case ZT_CONST: w = "#" + number(zems_constant_by_id(z, zems_tok_id(t, p))); break;
      case ZT_STRING: w = std::string("$\"") + zems_data_address_by_id(z, zems_tok_id(t, p)) + "\""; break;
      case ZT_NAME: w = "@" + name(z, zems_tok_id(t, p)); break;
      default:
        // Keyword bytes run from 0x80 to 0x8D and index kw directly, so 0x82 prints as [for]; the
        // order of kw has to follow the token codes. A byte outside that range prints as its own
        // character.
        if (c >= 0x80 && c < 0x80 + 14) w = std::string("[") + kw[c - 0x80] + "]";
        else w = std::string(1, (char)c);
    }
    if (!out.empty() && out.back() != '\n') out += " ";
    out += w;
  }
  return out;
}

// Runs the preprocessor (and the macro expansion) under a resume point.
static bool preprocess(zems_state *z, const char *text, bool expand) {
  jmp_buf jb;
  // An error in any stage below jumps back to setjmp, so the buffer is set first. Both exits clear
  // the pointer, because jb dies with this frame.
  z->resume = &jb;
  z->error_pos_fixed = -1;
  if (setjmp(jb) != 0) {
    z->resume = nullptr;
    return false;
  }
  zems_reset_symbols(z);
  zems_ir_reset(z);
  z->flags = ZEMS_FLAG_LENIENT;
  z->cur_func = -1;
  int32_t fill = z->ndefs;
  zems_preprocess(z, text);
  if (expand) {
    if (z->macros_used) zems_expand_macros(z);
    (void)fill;
  }
  z->resume = nullptr;
  return true;
}

std::string zt_tokens(const char *text, bool expand) {
  zems_state *z = zems_state_for(&ctx);
  if (!preprocess(z, text, expand)) return error_line(z);
  return dump_tokens(z);
}

// Indexed by operator code, so the entries must stay in the order of the ZOP_ values.
static const char *op_text(int op) {
  static const char *const t[40] = {"", "=", "==", "+", "+=", "-", "-=", "*", "*=", "/",
                                    "/=", "%", "%=", "^", "^=", "<", "<=", ">", ">=", "!",
                                    "!=", "&", "&=", "|", "|=", "&&", "||", "post++", "post--", "++",
                                    "--", "?", ":", ".", "call", "index", "member", "wrap", "", ""};
  return op >= 0 && op < 40 ? t[op] : "?";
}

static std::string dump_operand(zems_state *z, uint8_t k, int32_t v);

static std::string dump_list(zems_state *z, int32_t head, const char *sep) {
  std::string s;
  for (int32_t e = head; e >= 0; e = z->nodes[e].next) {
    // Follows next links until a negative index, so an empty list gives an empty string. A
    // ZOP_NONE node only carries one operand and prints bare; another node prints as a tree, as in
    // "(+ a 1), 2".
    if (!s.empty()) s += sep;
    const zems_node &n = z->nodes[e];
    s += n.op == ZOP_NONE ? dump_operand(z, n.lk, n.lv) : dump_operand(z, ZK_TREE, e);
  }
  return s;
}

static std::string dump_operand(zems_state *z, uint8_t k, int32_t v) {
  switch (k) {
    case ZK_NONE: return "<empty>";
    case ZK_CONSTV: return number(zems_constant_by_id(z, v));
    case ZK_STRV: return std::string("\"") + zems_data_address_by_id(z, v) + "\"";
    case ZK_SYM: return name(z, v);
    case ZK_VARDEF: return name(z, z->defs[v].sym);
    case ZK_BRACKET:
    case ZK_TREE: {
      const zems_node &n = z->nodes[v];
      // Reached as an operand, the one-operand node keeps square brackets, which shows the
      // grouping that dump_list drops.
      if (n.op == ZOP_NONE) return "[" + dump_operand(z, n.lk, n.lv) + "]";
      if (n.op == ZOP_POSTINC || n.op == ZOP_POSTDEC)
        return std::string("(") + op_text(n.op) + " " + dump_operand(z, n.lk, n.lv) + ")";
      return std::string("(") + op_text(n.op) + " " + dump_operand(z, n.lk, n.lv) + " " +
             dump_operand(z, n.rk, n.rv) + ")";
    }
    case ZK_CALLNODE: {
      const zems_node &n = z->nodes[v];
      // For a call, index or member node lv is a definition index, and the name comes from its
      // sym; for the other operators lv is already the symbol id.
      std::string base = name(z, n.op == ZOP_CALL || n.op == ZOP_INDEX || n.op == ZOP_MEMBER
                                     ? z->defs[n.lv].sym : n.lv);
      if (n.op == ZOP_CALL) return base + "(" + dump_list(z, n.rv, ",") + ")";
      if (n.op == ZOP_INDEX) return base + "[" + dump_list(z, n.rv, ",") + "]";
      std::string s = base;
      // The base's own subscripts hang on aux and the member steps on rv, each step with its
      // subscripts in its rv. A negative index means none, so ps[1].a[2] has aux for the 1 and one
      // step for a.
      if (n.aux >= 0) s += "[" + dump_list(z, n.aux, ",") + "]";
      for (int32_t st = n.rv; st >= 0; st = z->nodes[st].next) {
        s += "." + name(z, z->defs[z->nodes[st].lv].sym);
        if (z->nodes[st].rv >= 0) s += "[" + dump_list(z, z->nodes[st].rv, ",") + "]";
      }
      return s;
    }
    default: return "?";
  }
}

std::string zt_tree(const char *text) {
  zems_state *z = zems_state_for(&ctx);
  if (!preprocess(z, text, true)) return error_line(z);
  jmp_buf jb;
  // preprocess has cleared its own resume point, so the parser needs a fresh one in this frame.
  z->resume = &jb;
  if (setjmp(jb) != 0) {
    z->resume = nullptr;
    return error_line(z);
  }
  int32_t root;
  zems_parse_expression(z, 0, &root);
  z->resume = nullptr;
  return dump_list(z, root, ", ");
}

std::string zt_compile(const char *text, unsigned flags) {
  int r = zems_compile_front(&ctx, flags, text);
  if (r == 0) return "";
  if (r == ZEMS_NO_ENTRY) return "ERROR: bad function mode";
  return error_line(ctx.z);
}

std::string zt_listing() {
  // The buffer starts zeroed, and the returned string ends at the first zero byte.
  std::vector<char> buf(1 << 20);
  zems_format_listing(&ctx, buf.data(), (int)buf.size());
  return buf.data();
}

std::string zt_body(const char *text, unsigned flags) {
  std::string e = zt_compile(text, flags);
  if (!e.empty()) return e;
  std::string l = zt_listing(), out;
  // Only the first start and end markers count, so a script with several functions yields the
  // first listed body. Without either marker the whole listing comes back.
  size_t start = l.find("; Func start:");
  size_t end = l.find("; Func end:");
  if (start == std::string::npos || end == std::string::npos) return l;
  size_t p = l.find('\n', start) + 1;
  while (p < end) {
    size_t q = l.find('\n', p);
    std::string line = l.substr(p, q - p);
    // Lines of spaces alone are dropped and indentation goes, so "  mov   a,  b  " becomes "mov a,
    // b" and tests need not match column layout.
    size_t a = line.find_first_not_of(' ');
    if (a != std::string::npos) {
      line = line.substr(a);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // Runs of blanks become one.
      std::string squeezed;
      for (char c : line)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
      out += squeezed + "\n";
    }
    p = q + 1;
  }
  return out;
}
