// Debug windows: the intermediate-code listing, the disassembly of the
// compiled script, and the report of the last fault in compiled code. They
// are ordinary code windows of kinds 1, 2 and 3 whose text is rewritten
// from the current state on opening and after every compile.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "disasm/disasm.h"
#include "ide/ide.h"
#include "ide/ide_local.h"
#include "quix/quix.h"

active_program_t active_program;
plat_fault_info debug_exception;
ide_zems_t ide_zems;

enum { DEBUG_CAPACITY = 0x20000, DEBUG_RESERVE = 128 };

// ---- the text buffers ------------------------------------------------------------
// Every debug window's text is one large buffer of DEBUG_CAPACITY bytes, and
// debug windows come and go as the user looks at the code. A closed
// window's buffer is kept for the next one rather than handed back: a block
// this large, freed and asked for again between the smaller allocations of
// the frames in between, can find its old place split up and come from
// fresh heap at every open, so the heap would grow with each look.
enum { DEBUG_SPARES = 3 };
static char *debug_spare[DEBUG_SPARES];
static int debug_spare_count;

int debug_text_keep(code_window *w) {
  if (w->kind < KIND_PSEUDO_ASM || w->kind > KIND_EXCEPTION || w->capacity != DEBUG_CAPACITY ||
      debug_spare_count == DEBUG_SPARES)
    return 0;
  debug_spare[debug_spare_count++] = w->text;
  w->text = nullptr;
  w->capacity = 0;
  return 1;
}

void debug_text_spares_free(void) {
  while (debug_spare_count > 0) free(debug_spare[--debug_spare_count]);
}

// The window's text becomes a whole debug buffer: a kept one when there is
// one, else its own grown to that size. 0 when memory runs out.
static int debug_text_take(code_window *w) {
  if (w->capacity >= DEBUG_CAPACITY) return 1;
  if (debug_spare_count > 0) {
    free(w->text);
    w->text = debug_spare[--debug_spare_count];
  } else {
    char *t = (char *)ide_text_realloc(w->text, DEBUG_CAPACITY);
    if (!t) return 0;
    w->text = t;
  }
  w->capacity = DEBUG_CAPACITY;
  return 1;
}

// ---- a bounded text builder -----------------------------------------------------

struct text_out {
  char *buf;
  int size, len;
};

static void out_printf(text_out &o, const char *fmt, ...) {
  if (o.len >= o.size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(o.buf + o.len, (size_t)(o.size - o.len), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  o.len += n < o.size - o.len ? n : o.size - 1 - o.len;
}
static int out_room(const text_out &o) { return o.size - o.len; }

// One instruction line: address, bytes, padding to the text column, text.
static void instruction_line(text_out &o, uint32_t address, const uint8_t *bytes, int m, const char *text) {
  out_printf(o, "%x:", address);
  for (int i = 0; i < m; i++) out_printf(o, "%02x ", bytes[i]);
  if (m < 9) out_printf(o, "%*c", (9 - m) * 3, ' ');
  out_printf(o, "%s\n", text);
}

// ---- reading memory that may not be there ------------------------------------------

// Copies n bytes from address into out without touching unreadable pages:
// through the kernel, which reports a bad address instead of faulting.
// Returns the number of bytes read from the start (a short count stops at
// the first unreadable byte).
static size_t read_self(uintptr_t address, uint8_t *out, size_t n) {
  struct iovec local = {out, n}, remote = {(void *)address, n};
  ssize_t r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (r >= 0) return (size_t)r;
  // Where that call is not available, a write into a pipe checks the
  // source the same way (EFAULT), a page at a time.
  int fd[2];
  if (pipe(fd) != 0) return 0;
  size_t done = 0;
  while (done < n) {
    uintptr_t a = address + done;
    size_t chunk = 4096 - (a & 4095);
    if (chunk > n - done) chunk = n - done;
    ssize_t w = write(fd[1], (const void *)a, chunk);
    if (w <= 0) break;
    ssize_t got = read(fd[0], out + done, (size_t)w);
    if (got != w) break;
    done += (size_t)w;
  }
  close(fd[0]);
  close(fd[1]);
  return done;
}

// The readable bytes of [address, address + n): every byte in valid[] is 1
// where it could be read, page by page.
static void read_around(uintptr_t address, uint8_t *out, uint8_t *valid, size_t n) {
  memset(out, 0, n);
  memset(valid, 0, n);
  size_t done = 0;
  while (done < n) {
    uintptr_t a = address + done;
    size_t chunk = 4096 - (a & 4095);
    if (chunk > n - done) chunk = n - done;
    size_t got = read_self(a, out + done, chunk);
    memset(valid + done, 1, got);
    done += chunk;
  }
}

// ---- the three kinds ----------------------------------------------------------------

static void fill_listing(text_out &o) {
  if (active_program.compiler == 1) {
    if (ide_zems.format_listing) ide_zems.format_listing(o.buf, o.size - 1);
    else o.buf[0] = 0;
  } else {
    quix_list_program(1, o.buf, o.size);
  }
  o.buf[o.size - 1] = 0;
  o.len = (int)strlen(o.buf);
}

static void debug_disassembly(char *buf, int size, const uint8_t *code, int n, uint32_t mark_address) {
  text_out o = {buf, size, 0};
  buf[0] = 0;
  // The decoder may look up to 15 bytes past an instruction: decode from a
  // copy that ends in zeros, so nothing beyond the block is read.
  uint8_t *copy = (uint8_t *)calloc((size_t)n + 16, 1);
  if (!copy) return;
  memcpy(copy, code, (size_t)n);
  uint32_t base = (uint32_t)(uintptr_t)code;
  int p = 0;
  while (p < n && out_room(o) >= DEBUG_RESERVE) {
    if (copy[p] == 0x90) {
      int k = 0;
      while (p + k < n && copy[p + k] == 0x90) k++;
      if (k >= 3) {
        char t[32];
        snprintf(t, sizeof t, "nop (*%d)", k - 1);
        out_printf(o, "%x:90..                       %s\n", base + p + 1, t);
      }
      p += k;
      if (k - 1 >= 1000) {
        // What follows a long gap is the program's data: 8 bytes a line,
        // with their value as a double.
        for (; p < n && out_room(o) >= DEBUG_RESERVE; p += 8) {
          int m = n - p < 8 ? n - p : 8;
          out_printf(o, "%x:", base + p);
          for (int i = 0; i < m; i++) out_printf(o, "%02x ", copy[p + i]);
          if (m == 8) {
            double v;
            memcpy(&v, copy + p, 8);
            out_printf(o, "   dd %g\n", v);
          } else {
            out_printf(o, "\n");  // a last part shorter than a double shows its bytes only
          }
        }
        break;
      }
      continue;
    }
    char text[DISASM_TEXT_SIZE];
    int m = disasm_instruction(copy + p, text);
    int start = o.len;
    instruction_line(o, base + p, copy + p, m, text);
    if (base + p == mark_address && mark_address) {
      debug_mark_range[0] = start;
      debug_mark_range[1] = o.len;
    }
    p += m;
  }
  out_printf(o, "%d bytes", n);
  free(copy);
}

static void fill_exception(text_out &o) {
  const plat_fault_info &e = debug_exception;
  out_printf(o, "Exception %08x", e.exception_code);
  if (e.exception_code) {
    out_printf(o, "; code @ %08x tried to ", e.eip);
    // The access that failed: a jump into memory that cannot run faults
    // at its own address.
    if (e.signo == SIGSEGV || e.signo == SIGBUS)
      out_printf(o, "%s %08x", e.address == e.eip ? "execute" : e.write ? "write" : "read", e.address);
  }
  out_printf(o, "\n\n");
  out_printf(o, "   EAX: %08x     ESI: %08x\n", e.eax, e.esi);
  out_printf(o, "   EBX: %08x     EDI: %08x\n", e.ebx, e.edi);
  out_printf(o, "   ECX: %08x     EBP: %08x\n", e.ecx, e.ebp);
  out_printf(o, "   EDX: %08x     ESP: %08x\n", e.edx, e.esp);
  out_printf(o, "   EIP: %08x  EFLAGS: %08x\n\n", e.eip, e.eflags);
  out_printf(o, " FP_CW: %08x  FP_SW: %08x  FP_TW: %08x\n", e.fpu_cw, e.fpu_sw, e.fpu_tw);
  for (int i = 0; i < 8; i++) {
    out_printf(o, "  FP_%d: ", i);
    for (int k = 0; k < 10; k++) out_printf(o, "%02x ", e.fpu_st[i][k]);
    out_printf(o, "\n");
  }
  out_printf(o, "\n");
  for (int i = 0; i < 8; i++) {
    out_printf(o, "  XMM%d: ", i);
    for (int k = 0; k < 16; k++) out_printf(o, "%02x %s", e.xmm[i][k], (k & 3) == 3 ? " " : "");
    out_printf(o, "\n");
  }
  out_printf(o, "\n");
  for (int i = 0; i < 8; i++) {
    float f[4];
    memcpy(f, e.xmm[i], 16);
    out_printf(o, "  XMM%d: %12g %12g %12g %12g \n", i, f[0], f[1], f[2], f[3]);
  }
  out_printf(o, "\n");
  for (int i = 0; i < 8; i++) {
    double d[2];
    memcpy(d, e.xmm[i], 16);
    out_printf(o, "  XMM%d: %25g %25g \n", i, d[0], d[1]);
  }
  // The code around the faulting instruction, decoded from 512 bytes before
  // it so that the instruction boundaries settle before the shown part.
  enum { BEFORE = 512, SPAN = 784, SHOWN_FROM = 256, SHOWN_TO = 768 };
  uint8_t copy[SPAN + 16], valid[SPAN];
  uintptr_t from = (uintptr_t)e.eip - BEFORE;
  read_around(from, copy, valid, SPAN);
  memset(copy + SPAN, 0, 16);
  int first = 0;
  while (first < SPAN && !valid[first]) first++;
  if (first > BEFORE || !valid[BEFORE]) return;  // the faulting instruction cannot be read
  out_printf(o, "...\n");
  for (int p = first; p < SHOWN_TO && valid[p];) {
    char text[DISASM_TEXT_SIZE];
    int m = disasm_instruction(copy + p, text);
    if (p >= SHOWN_FROM) {
      int start = o.len;
      instruction_line(o, (uint32_t)(from + p), copy + p, m, text);
      if (p == BEFORE) debug_mark_range[0] = start, debug_mark_range[1] = o.len;
    }
    p += m;
  }
  out_printf(o, "...\n");
}

void debug_window_fill(code_window *w) {
  if (!w || w->kind < KIND_PSEUDO_ASM || w->kind > KIND_EXCEPTION) return;
  if (!debug_text_take(w)) return;
  text_out o = {w->text, w->capacity, 0};
  w->text[0] = 0;
  if (w->kind == KIND_PSEUDO_ASM) {
    fill_listing(o);
  } else if (w->kind == KIND_X86_ASM) {
    debug_mark_range[0] = debug_mark_range[1] = 0;
    if (active_program.entry) {
      const uint8_t *code = (const uint8_t *)(active_program.code ? active_program.code : active_program.entry);
      debug_disassembly(o.buf, o.size, code, active_program.code_size, debug_exception.eip);
      o.len = (int)strlen(o.buf);
    }
  } else {
    debug_mark_range[0] = debug_mark_range[1] = 0;
    fill_exception(o);
  }
  // The editor's line breaks are single CRs.
  for (int i = 0; i < o.len; i++)
    if (w->text[i] == '\n') w->text[i] = '\r';
  w->length = o.len;
  if (w->cursor > w->length) w->cursor = w->length;
  if (w->anchor > w->length) w->anchor = -1;
}

void debug_window_open(int kind) {
  if (kind < KIND_PSEUDO_ASM || kind > KIND_EXCEPTION) return;
  code_window *a = active_code_window;
  code_window *w = code_window_alloc(nullptr);
  if (!w) return;
  code_window_link_behind(w, a);
  int x0 = a ? a->x0 : 0, y0 = a ? a->y0 : 0;
  w->x0 = x0 + 32;
  w->y0 = y0 + 32;
  w->x1 = w->x0 + display_state.xres / 2;
  w->y1 = w->y0 + display_state.yres / 2;
  w->kind = (uint8_t)kind;
  w->fit = 1;
  w->frame_state = 1;
  w->insert_mode = 1;
  w->flags = 0;
  w->unsaved = 0;
  w->drag = 0;
  w->anchor = -1;
  w->cursor = w->column = w->line = w->scroll_x = w->scroll_y = w->last_key_ms = 0;
  w->path[0] = 0;
  w->disk = plat_file_stamp{};
  char name[251];
  path_display_name(a ? a->path : "", name, sizeof name);
  snprintf(w->title, sizeof w->title, "DEBUG (%s)", name);
  w->title_colour = 0xA0A020;
  debug_window_fill(w);
  code_window_fit(w);
  if (ide_host.frame_stats_reset) ide_host.frame_stats_reset();
}

void debug_windows_refill(void) {
  if (!code_window_list.next) return;
  for (code_window *w = code_window_list.prev; w != &code_window_list; w = w->prev) {
    if (w->kind < KIND_PSEUDO_ASM || w->kind > KIND_EXCEPTION) continue;
    debug_window_fill(w);
    if (w->fit) code_window_fit(w);
  }
}
