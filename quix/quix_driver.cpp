// Compile driver, link step, program block and loop breaking.
//
// Program block (the entry points 16 bytes in):
//   entry-16 jump count J | entry-12 length L | entry-8 global static block |
//   entry-4 reserved | code of every function (first function first) |
//   1024 NOPs (only with data) | data parts | J jump records {field, saved}
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/platform.h"
#include "quix/quix.h"
#include "quix/quix_be.h"
#include "quix/quix_fe.h"

// Set when a compile succeeds, and cleared when the next one starts or when this program is freed.
uint8_t *quix_program_entry;
int32_t quix_program_length;

// One compiled function before linking. The index ranges are half-open and tell the linker which
// fixups and jump fields to move along with the code.
struct quix_item_part {
  uint8_t *code;             // first code byte of the part, header 16 bytes before
  int32_t fixup_start, fixup_end;
  int32_t jump_start, jump_end;
};

// Declared array parameters of the user functions of the current compile.
struct quix_param_need {
  int32_t function;  // quix_func_table index
  int32_t param;     // position, from 0
  int32_t count;     // elements the parameter declares
};
// The count restarts with each compile, while the memory is kept until quix_free_buffers.
static quix_param_need *quix_param_needs;
static int32_t quix_param_need_count, quix_param_need_capacity;

// The entries are not copied here, so the caller must keep them valid for later compiles. The
// count is clamped to 0..4096.
void quix_set_host_table(host_table_entry *entries, int32_t count) {
  quix_host_table = entries;
  quix_host_count = count < 0 ? 0 : (count > 4096 ? 4096 : count);
}

// Parameters are the symbols from quix_param_first (the global symbols, and
// perhaps the function table's, come before them) to quix_param_end, in the
// order written.
static void quix_record_param_needs(int32_t function) {
  const int32_t first = quix_param_first;
  for (int32_t s = first; s < quix_param_end && s < quix_symbol_count; s++) {
    const quix_symbol *p = &quix_symbols[s];
    if (QUIX_KIND(p->ref) != QUIX_K_REFPARAM || p->count <= 0) continue;
    if (quix_grow_array((void **)&quix_param_needs, &quix_param_need_capacity,
                        quix_param_need_count, (int32_t)sizeof(quix_param_need), 64) < 0)
      return;
    quix_param_need *r = &quix_param_needs[quix_param_need_count++];
    r->function = function;
    // Skipped scalar parameters still count towards the position: F(X,A[4]) records parameter 1
    // with 4 elements.
    r->param = s - first;
    r->count = p->count;
  }
}

// The name part of a signature ("F(X,A[4])" gives "F").
static void quix_signature_name(const char *sig, char *out, size_t size) {
  size_t k = 0;
  while (sig[k] && sig[k] != '(' && k + 1 < size) {
    out[k] = sig[k];
    k++;
  }
  out[k] = 0;
}

// Every by-address argument of a user function's array parameter must
// provide at least the elements the parameter declares.
static int quix_check_array_arguments() {
  for (int32_t c = 0; c < quix_array_check_count; c++) {
    const quix_array_check *chk = &quix_array_checks[c];
    for (int32_t r = 0; r < quix_param_need_count; r++) {
      const quix_param_need *need = &quix_param_needs[r];
      if (need->function != chk->callee || need->param != chk->param) continue;
      // One function and position has a single need, so the search ends at the match. An argument
      // without a recorded need passes.
      if (chk->available >= need->count) break;
      char name[128];
      quix_signature_name(quix_func_table[chk->callee].signature, name, sizeof name);
      quix_error("ERROR: %s param %d: needs an array of %d elements, gets %d", name,
                 chk->param + 1, need->count, chk->available < 0 ? 0 : chk->available);
      return -1;
    }
  }
  return 0;
}

// Joins the parts into one executable block and returns its entry, or null after an error. In a
// part's header, h[1] is the code length, h[2] the data offset and h[3] the data length; h[0]
// receives the final address. Addresses are kept in 32-bit words, so code and statics must lie in
// the low 4 GiB.
static uint8_t *quix_link(quix_item_part *parts, int32_t n, double *gstatic) {
  int32_t C = 0, D = 0;
  for (int32_t k = 0; k < n; k++) {
    const int32_t *h = (const int32_t *)(parts[k].code - 16);
    C += h[1];
    D += h[3];
  }
  int32_t L = C + D + (D ? 1024 : 0);
  int32_t J = quix_jump_site_count;
  uint8_t *block = (uint8_t *)plat_exec_alloc((size_t)L + 16 + 8 * (size_t)J);
  if (!block) {
    quix_error("ERROR: malloc failed");
    return nullptr;
  }
  uint8_t *entry = block + 16;
  // Code: the first function, then the others in source order.
  uint8_t *at = entry;
  for (int32_t k = 0; k < n; k++) {
    quix_item_part *p = &parts[k];
    int32_t *h = (int32_t *)(p->code - 16);
    memcpy(at, p->code, (size_t)h[1]);
    h[0] = (int32_t)(uintptr_t)at;
    // Fields point into the old part, so they are rebased before anything is patched: one 20 bytes
    // into the part ends up at at + 20.
    for (int32_t f = p->fixup_start; f < p->fixup_end; f++)
      quix_fixups[f].field = (int32_t *)(at + ((uint8_t *)quix_fixups[f].field - p->code));
    for (int32_t j = p->jump_start; j < p->jump_end; j++)
      quix_jump_sites[j].field = (int32_t *)(at + ((uint8_t *)quix_jump_sites[j].field - p->code));
    at += h[1];
  }
  if (D) {
    memset(at, 0x90, 1024);
    at += 1024;
  }
  for (int32_t k = 0; k < n; k++) {
    const int32_t *h = (const int32_t *)(parts[k].code - 16);
    uint8_t *code = (uint8_t *)(uintptr_t)h[0];
    memcpy(at, parts[k].code + h[2], (size_t)h[3]);
    // 0xBA is the x86 MOV EDX,imm32. Its immediate starts at byte 1 and receives the final address
    // of this function's data.
    if (code[0] == 0xBA) {
      int32_t data = (int32_t)(uintptr_t)at;
      memcpy(code + 1, &data, 4);
    }
    at += h[3];
  }
  // User functions now have their final addresses.
  for (int32_t k = 1; k < n; k++) {
    const int32_t *h = (const int32_t *)(parts[k].code - 16);
    quix_func_table[quix_host_count + n - 1 - k].address = (void *)(uintptr_t)h[0];
  }
  // The field already holds an offset, to which the base address is added: 24 for element 3
  // becomes the array's address plus 24. This needs the function addresses set just above.
  for (int32_t f = 0; f < quix_fixup_count; f++) {
    int32_t target = quix_fixups[f].target;
    int32_t add;
    if (QUIX_KIND(target) == QUIX_K_FUNC)
      add = (int32_t)(uintptr_t)quix_func_table[QUIX_LOW(target)].address;
    else
      add = (int32_t)(uintptr_t)gstatic + QUIX_LOW(target);
    int32_t v;
    memcpy(&v, quix_fixups[f].field, 4);
    v += add;
    memcpy(quix_fixups[f].field, &v, 4);
  }
  int32_t *table = (int32_t *)(entry + L);
  // Each record keeps the field's address and its original displacement, which quix_break_loops
  // needs to undo a break.
  for (int32_t j = 0; j < J; j++) {
    int32_t v;
    memcpy(&v, quix_jump_sites[j].field, 4);
    quix_jump_sites[j].saved = v;
    table[2 * j] = (int32_t)(uintptr_t)quix_jump_sites[j].field;
    table[2 * j + 1] = v;
  }
  int32_t *header = (int32_t *)block;
  header[0] = J;
  header[1] = L;
  // From here the block refers to the static storage, and quix_free_program releases both.
  header[2] = (int32_t)(uintptr_t)gstatic;
  return entry;
}

// Compiles the items from last to first, checks array arguments, then links. Returns the entry, or
// null after an error with everything temporary released.
void *quix_compile(const char *text) {
  quix_cpu_probe();
  quix_error_reset();
  quix_program_entry = nullptr;
  quix_program_length = 0;
  quix_array_check_count = 0;
  quix_param_need_count = 0;
  int32_t n = quix_fe_begin(text);
  if (n < 0) return nullptr;

  int32_t H = quix_host_count;
  double *gstatic = nullptr;
  int32_t gsize = 0;
  uint8_t *entry = nullptr;
  quix_item_part *parts = (quix_item_part *)calloc((size_t)n, sizeof(quix_item_part));
  host_table_entry *table = (host_table_entry *)calloc((size_t)(H + n), sizeof(host_table_entry));
  if (!parts || !table) {
    quix_error("ERROR: malloc failed");
    goto fail;
  }
  if (H) memcpy(table, quix_host_table, (size_t)H * sizeof(host_table_entry));
  // The working table holds the host entries followed by the user functions, leaving the host's
  // own table untouched. Item k sits at H + n - 1 - k: with H = 10 and n = 4, item 3 is entry 10
  // and item 1 is entry 12. Item 0 has no entry.
  quix_func_table = table;
  quix_func_count = H + n - 1;
  quix_fixup_count = 0;
  quix_jump_site_count = 0;
  if (quix_fe_build_global_statics(&gstatic, &gsize) < 0) goto fail;
  // All signatures are entered before the first body is compiled, so a call can refer to a
  // function whose code does not exist yet.
  for (int32_t k = n - 1; k >= 1; k--) {
    char *sig = quix_fe_item_signature(k);
    if (!sig) goto fail;
    table[H + n - 1 - k].signature = sig;
  }
  for (int32_t k = n - 1; k >= 0; k--) {
    quix_fe_restore_globals();
    quix_current_function = k ? H + n - 1 - k : -1;
    parts[k].fixup_start = quix_fixup_count;
    parts[k].jump_start = quix_jump_site_count;
    if (quix_fe_function(quix_fe_item_text(k)) < 0) goto fail;
    // The parameter symbols belong to the function just parsed, so they must be noted before the
    // next item replaces them.
    if (k) quix_record_param_needs(H + n - 1 - k);
    parts[k].code = quix_be_function();
    if (!parts[k].code) goto fail;
    parts[k].fixup_end = quix_fixup_count;
    parts[k].jump_end = quix_jump_site_count;
    if (k) table[H + n - 1 - k].address = parts[k].code;
  }
  // Needs are complete only after every function is compiled, so calls are checked here and not
  // where they occur.
  if (quix_check_array_arguments() < 0) goto fail;
  entry = quix_link(parts, n, gstatic);
  if (!entry) goto fail;
  for (int32_t k = 0; k < n; k++) quix_be_keep_part(parts[k].code);
  free(parts);
  for (int32_t k = 1; k < n; k++) free((void *)table[H + n - 1 - k].signature);
  free(table);
  // The working table is gone, so the globals must point back to the host's table.
  quix_func_table = quix_host_table;
  quix_func_count = H;
  quix_fe_end();
  quix_code_length = *(int32_t *)(entry - 12);
  quix_code_buf = entry;
  quix_program_entry = entry;
  quix_program_length = quix_code_length;
  return entry;

fail:
  // Both arrays come from calloc, so items not reached have null code and signatures. The statics
  // are freed here because no program block has taken them over.
  if (parts)
    for (int32_t k = 0; k < n; k++)
      if (parts[k].code) quix_be_keep_part(parts[k].code);
  free(parts);
  if (table) {
    for (int32_t k = 1; k < n; k++) free((void *)table[H + n - 1 - k].signature);
    free(table);
  }
  free(gstatic);
  quix_func_table = quix_host_table;
  quix_func_count = H;
  quix_code_buf = nullptr;
  quix_fe_end();
  return nullptr;
}

void quix_free_program(void *entry) {
  if (!entry) return;
  uint8_t *e = (uint8_t *)entry;
  // The pointer is read from the header before the block that contains it is released. The
  // allocation itself starts 16 bytes before the entry.
  void *gstatic = (void *)(uintptr_t) * (int32_t *)(e - 8);
  if (gstatic) free(gstatic);
  if (quix_program_entry == e) {
    quix_program_entry = nullptr;
    quix_program_length = 0;
  }
  plat_exec_free(e - 16);
}

// Mode 0 breaks loops and mode 1 restores them; other modes do nothing. A backward jump has a
// negative displacement, and 0 makes it continue at the next instruction. A field holding -40
// becomes 0, and mode 1 writes -40 back.
void quix_break_loops(void *entry, int mode) {
  if (!entry) return;
  uint8_t *e = (uint8_t *)entry;
  int32_t J = *(volatile int32_t *)(e - 16);
  if (J <= 0 || (mode != 0 && mode != 1)) return;
  int32_t L = *(int32_t *)(e - 12);
  const int32_t *table = (const int32_t *)(e + L);
  for (int32_t j = 0; j < J; j++) {
    // The fields are unaligned and may straddle a cache line: a locked
    // exchange keeps the running thread from ever reading half of a value.
    int32_t *field = (int32_t *)(uintptr_t)table[2 * j];
    int32_t saved = table[2 * j + 1];
    if (mode == 0) {
      if (__atomic_load_n(field, __ATOMIC_RELAXED) < 0) __atomic_exchange_n(field, 0, __ATOMIC_SEQ_CST);
    } else {
      __atomic_exchange_n(field, saved, __ATOMIC_SEQ_CST);
    }
  }
}

// Pointers and capacities are cleared together so that a later compile can allocate afresh. Linked
// programs carry their own jump records and do not depend on these arrays.
void quix_free_buffers(void) {
  quix_ir_free_arrays();
  quix_free_live_answers();
  quix_parse_free_buffers();
  free(quix_fixups);
  quix_fixups = nullptr;
  quix_fixup_capacity = quix_fixup_count = 0;
  free(quix_jump_sites);
  quix_jump_sites = nullptr;
  quix_jump_site_capacity = quix_jump_site_count = 0;
  free(quix_array_checks);
  quix_array_checks = nullptr;
  quix_array_check_capacity = quix_array_check_count = 0;
  free(quix_param_needs);
  quix_param_needs = nullptr;
  quix_param_need_capacity = quix_param_need_count = 0;
}

static int quix_ident_char(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns the index of the first '(' outside strings, comments, braces and brackets, or -1 if
// there is none or an identifier character precedes it. "(X) X+1" gives 0, "F(X)" gives -1. Blanks
// and tabs leave last alone, so "F (X)" also gives -1.
int32_t quix_find_header_paren(const char *text) {
  int last = 255, in_string = 0, depth = 0;
  for (int32_t i = 0; text[i]; i++) {
    unsigned char c = (unsigned char)text[i];
    if (in_string) {
      if (c == '"' && last != '\\') in_string = 0;
      last = c;
      continue;
    }
    if (c == ' ' || c == '\t') continue;
    if (c == '/' && text[i + 1] == '/') {
      while (text[i + 1] && text[i + 1] != '\r' && text[i + 1] != '\n') i++;
      continue;
    }
    if (c == '/' && text[i + 1] == '*') {
      i += 2;
      while (text[i] && !(text[i] == '*' && text[i + 1] == '/')) i++;
      if (!text[i]) break;
      i++;  // at the '/'
      continue;
    }
    // A quoted single character is skipped whole, so '(' or '"' between apostrophes neither
    // matches nor opens a string.
    if (c == '\'' && (unsigned char)text[i + 1] >= 32 && text[i + 2] == '\'') {
      i += 2;
      last = '\'';
      continue;
    }
    if (c == '"') {
      if (last != '\\') in_string = 1;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      depth--;
    } else if (c == '(' && depth == 0) {
      return quix_ident_char(last) ? -1 : i;
    }
    last = c;
  }
  return -1;
}
