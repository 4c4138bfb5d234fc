// The stages of one compile in order: tables reset, preprocessing, macro
// expansion, function discovery with the header callback, the string
// callback pass, binding of host names, statements to intermediate code, and
// (when a code generator is given) machine code. Every script error comes
// back here through the one resume point.
#include <cmath>

#include "platform/platform.h"
#include "zems/zems_int.h"

zems_state *zems_state_for(zems_context *c);

namespace {

uint64_t cycles(void) {
#if defined(__i386__) || defined(__x86_64__)
  return __builtin_ia32_rdtsc();
#else
  return 0;
#endif
}

bool blank_text(const char *t) {
  for (; *t; t++)
    if (*t != ' ' && *t != '\t' && *t != '\r' && *t != '\n') return false;
  return true;
}

// Nothing but line breaks and what directives leave behind (#define bodies,
// options, enum blocks): a script without code.
bool only_directives(zems_state *z) {
  for (int32_t p = 0; p < z->tok_len;) {
    uint8_t c = z->tok[p];
    if (c == ZT_DEFINE || c == ZT_ENUM) p = zems_skip_block(z->tok, p);
    else if (zems_is_line(c) || c == ZT_OPT) p += zems_tok_size(z->tok, p);
    else return false;
  }
  return true;
}

// The preprocessor's definitions (#define, enum) are not needed any more.
void drop_preprocessor_definitions(zems_state *z, int32_t fill) {
  for (int32_t s = 0; s < z->symbols.count; s++)
    while (z->def_head[s] >= fill) z->def_head[s] = z->defs[z->def_head[s]].link;
  z->ndefs = fill;
  z->enum_live_count = 0;
}

// Every string literal is shown to the host with the call it is an argument
// of; the answer may replace it by another literal, a number or a name.
void string_pass(zems_state *z) {
  if (!z->string_cb) return;
  int32_t call_sym = -1, call_level = 0, arg = 0, level = 0;
  for (int32_t p = 0; p < z->tok_len;) {
    uint8_t c = z->tok[p];
    if (c == ZT_DEFINE || c == ZT_ENUM) {
      p = zems_skip_block(z->tok, p);
      continue;
    }
    if (c == ZT_NAME && z->tok[p + 5] == '(') {
      call_sym = zems_tok_id(z->tok, p);
      call_level = ++level;
      arg = 0;
      p += 6;
      continue;
    }
    if (c == '(') level++;
    if (c == ')') {
      if (level == call_level) call_sym = -1;
      level--;
    }
    if (c == ',' && level == call_level) arg++;
    if (c == ZT_STRING) {
      const char *name = call_sym >= 0 ? zems_name_by_id(z, call_sym) : nullptr;
      const char *text = zems_data_address_by_id(z, zems_tok_id(z->tok, p));
      const char *answer = z->string_cb(name, call_sym >= 0 ? arg : 0, text);
      if (answer) {
        if (answer[0] == '"') {
          zems_put_id(z->tok, p + 1, zems_intern_string(z, answer + 1, (int32_t)strlen(answer + 1)));
        } else if ((answer[0] >= '0' && answer[0] <= '9') || answer[0] == '.') {
          const char *q = answer;
          z->tok[p] = ZT_CONST;
          zems_put_id(z->tok, p + 1, zems_intern_constant(z, zems_parse_number(&q)));
        } else {
          z->tok[p] = ZT_NAME;
          zems_put_id(z->tok, p + 1, zems_intern_symbol(z, answer, (int32_t)strlen(answer), 1));
        }
      }
    }
    p += zems_tok_size(z->tok, p);
  }
}

void check_labels(zems_state *z) {
  for (int32_t d = 0; d < z->ndefs; d++) {
    const zems_def &e = z->defs[d];
    if (e.kind == ZD_LABEL && e.label.goto_pos >= 0)
      zems_raise_error(z, e.label.goto_pos, ZE_UNDEFINED_LABEL, zems_name_by_id(z, e.sym));
  }
}

}  // namespace

int zems_compile_stages(zems_context *c, zems_program *prog, uint32_t flags, const char *text,
                        const zems_codegen *gen) {
  zems_state *z = zems_state_for(c);
  if (!z) return (int)ZEMS_ERROR_BASE + (int)ZE_OUT_OF_MEMORY;
  uint64_t start = cycles();
  if (prog && prog->block) {
    // The record still holds a program: a bug of the caller.
    jmp_buf jb;
    z->resume = &jb;
    if (setjmp(jb) == 0) zems_crash(z, "qslib", 1566);
    z->resume = nullptr;
    return z->result;
  }
  if (prog) memset(prog, 0, sizeof *prog);
  z->result = 0;
  z->error_pos_fixed = -1;
  z->listing_optimised = 0;
  uintptr_t floor = plat_stack_floor();
  z->stack_floor = floor ? floor + ZEMS_STACK_MARGIN : 0;
  // The previous compile's parameter lists go now: its definitions (and the
  // listing) could still see them until here.
  for (int32_t i = 0; i < z->nfuncs; i++) {
    zems_free(z, z->funcs[i].params);
    z->funcs[i].params = nullptr;
  }
  z->nfuncs = 0;
  jmp_buf jb;
  z->resume = &jb;
  if (setjmp(jb) == 0) {
    zems_reset_symbols(z);
    zems_ir_reset(z);
    z->flags = flags;
    z->tok_len = 0;
    z->stmt_start = 0;
    z->source = text;
    bool empty = !text || blank_text(text);
    int32_t estimate = 0;
    if (!empty) {
      int32_t fill = z->ndefs;
      estimate = zems_preprocess(z, text);
      empty = only_directives(z);
      if (!empty) {
        if (z->macros_used) zems_expand_macros(z);
        drop_preprocessor_definitions(z, fill);
      }
    }
    if (empty) {
      if (z->header_cb) z->header_cb(0, "@unnamed", "");
      zems_ir_reset(z);
      if (gen && prog) gen->empty(z, prog);
    } else {
      zems_reserve(z, z->funcs, z->funcs_cap, estimate + 2, 0);
      zems_find_functions(z);
      int32_t entry = -1;
      if (!z->header_cb && z->nfuncs > 0) {
        z->defs[z->funcs[0].def].fn.flags |= ZFN_ENTRY;
        entry = 0;
      }
      for (int32_t i = 0; i < z->nfuncs && entry < 0; i++)
        if (z->defs[z->funcs[i].def].fn.flags & ZFN_ENTRY) entry = i;
      if (entry < 0) {
        z->result = ZEMS_NO_ENTRY;
      } else {
        string_pass(z);
        zems_bind_host(z);
        zems_compile_functions(z);
        check_labels(z);
        // The listing tells whether optimisations were asked for.
        z->listing_optimised = (z->flags & ZEMS_FLAG_OPTIMISE) != 0;
        z->flags &= ~(uint32_t)ZEMS_FLAG_OPTIMISE;
        if (gen && prog) gen->generate(z, prog);
      }
    }
  }
  // Errors and success meet here.
  z->resume = nullptr;
  zems_free_includes(z);
  if (z->result != 0 && prog && gen) gen->discard(prog);
  if (prog) prog->compile_cycles = cycles() - start;
  return z->result;
}

int zems_compile_front(zems_context *c, uint32_t flags, const char *text) {
  return zems_compile_stages(c, nullptr, flags, text, nullptr);
}
