// The compile entry with the code generator, the empty program, the entry
// stub through which the host calls a compiled function, and the release of
// programs and stubs (all executable memory of the platform).
#include "platform/platform.h"
#include "zems/zems_int.h"

namespace {

// The program of a script with no code: one function that returns 0.
void empty_program(zems_state *, zems_program *p) {
  uint8_t *block = (uint8_t *)plat_exec_alloc(64);
  if (!block) return;
  memset(block, 0, 64);
  void **entry = (void **)block;
  const int32_t **params = (const int32_t **)(block + 4);
  const char **names = (const char **)(block + 8);
  int32_t none = -1;
  memcpy(block + 12, &none, 4);
  entry[0] = block + 16;
  params[0] = (const int32_t *)(block + 12);
  static const uint8_t code[3] = {0xD9, 0xEE, 0xC3};  // fldz; ret
  memcpy(block + 16, code, 3);
  memcpy(block + 24, "@unnamed", 9);
  names[0] = (const char *)(block + 24);
  p->entry = entry;
  p->function_count = 1;
  p->names = names;
  p->params = params;
  p->block = block;
  p->fpu_setup = fpu_set_script_mode;
  p->flags = 1;
  p->code_length = 3;
  p->bytes_used = 3;
}

void discard(zems_program *p) {
  plat_exec_free(p->block);
  uint64_t cycles = p->compile_cycles;
  memset(p, 0, sizeof *p);
  p->compile_cycles = cycles;
}

const zems_codegen kCodegen = {zems_generate_code, empty_program, discard};

}  // namespace

int zems_compile(zems_context *c, zems_program *p, uint32_t flags, const char *text) {
  // The caller's floating-point state comes back on every path.
  uint16_t cw = plat_x87_get_cw();
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  fpu_set_default_mode();
  int r = zems_compile_stages(c, p, flags, text, &kCodegen);
  __asm__ volatile("fnclex\n\tfninit\n\tldmxcsr %0" : : "m"(mxcsr));
  plat_x87_load_cw(cw);
  return r;
}

void zems_free_program(zems_program *p) {
  if (!p) return;
  plat_exec_free(p->block);
  memset(p, 0, sizeof *p);
}

void zems_free_thunk(void *thunk) { plat_exec_free(thunk); }

// A cdecl stub for function n: it keeps ESI and EBX, loads the globals base,
// copies the caller's arguments to a 16-byte aligned stack and calls the code.
void *zems_make_entry_thunk(const zems_program *p, int n) {
  if (!p || !p->block || n < 0 || n >= p->function_count) return nullptr;
  int32_t bytes = 0;
  for (const int32_t *e = p->params[n]; *e != -1; e++) bytes += *e < 0x10000000 ? *e : 4;
  uint8_t *t = (uint8_t *)plat_exec_alloc(64 + 12 * (size_t)(bytes / 4 + 1));
  if (!t) return nullptr;
  uint8_t *w = t;
  auto b = [&](int v) { *w++ = (uint8_t)v; };
  auto d = [&](uint32_t v) { memcpy(w, &v, 4); w += 4; };
  b(0x56);                                      // push esi
  b(0x53);                                      // push ebx
  b(0x8B); b(0xDC);                             // mov ebx, esp
  b(0xBE); d((uint32_t)(uintptr_t)p->globals);  // mov esi, globals
  b(0xB8); d((uint32_t)(uintptr_t)p->entry[n]); // mov eax, code
  int32_t room = bytes + 8;
  if (room < 128) { b(0x83); b(0xEC); b(room); }
  else { b(0x81); b(0xEC); d((uint32_t)room); }  // sub esp, n+8
  b(0x83); b(0xE4); b(0xF0);                    // and esp, -16
  // The arguments follow the return address: [ebx+12].
  for (int32_t k = 0; k < bytes;) {
    int32_t from = 12 + k;
    bool wide = bytes - k >= 8;
    if (wide) { b(0xF2); b(0x0F); b(0x10); }    // movsd xmm0, [ebx+from]
    else b(0x8B);                               // mov ecx, [ebx+from]
    if (from < 128) { b(wide ? 0x43 : 0x4B); b(from); }
    else { b(wide ? 0x83 : 0x8B); d((uint32_t)from); }
    if (wide) { b(0xF2); b(0x0F); b(0x11); }    // movsd [esp+k], xmm0
    else b(0x89);                               // mov [esp+k], ecx
    int reg = wide ? 0 : 1;
    if (k == 0) { b(0x04 | (reg << 3)); b(0x24); }
    else if (k < 128) { b(0x44 | (reg << 3)); b(0x24); b(k); }
    else { b(0x84 | (reg << 3)); b(0x24); d((uint32_t)k); }
    k += wide ? 8 : 4;
  }
  b(0xFF); b(0xD0);                             // call eax
  b(0x8B); b(0xE3);                             // mov esp, ebx
  b(0x5B);                                      // pop ebx
  b(0x5E);                                      // pop esi
  b(0xC3);
  return t;
}
