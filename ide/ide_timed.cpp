// Timed runs of compiled code outside the graph pool, and the value of a
// selected expression. A runner thread calls the code while the main thread
// waits; a run that outlasts its time has the program's loops broken, and
// one that still does not return (it loops without a backward jump, or
// waits inside a built-in) is given up after a bounded wait.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "ide/ide.h"
#include "ide/ide_local.h"
#include "quix/quix.h"

int timed_run_grace_ms = 1000;
volatile int32_t timed_run_progress;
int timed_run_last_abandoned;

// double timed_call_bytes(void* entry, void* args, int n): pushes the n
// argument bytes (a cdecl argument list) on a 16-byte aligned stack, calls
// the entry and copies the argument bytes back, so a callee that writes its
// own parameters is seen; the entry's double stays in ST(0) as the result.
extern "C" double timed_call_bytes(void *entry, void *args, int n);
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".type timed_call_bytes, @function\n"
    "timed_call_bytes:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%ebp), %ebx\n"
    "  subl %ebx, %esp\n"
    "  andl $-16, %esp\n"
    "  movl %esp, %edi\n"
    "  movl 12(%ebp), %esi\n"
    "  movl %ebx, %ecx\n"
    "  cld\n"
    "  rep movsb\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %esi\n"
    "  movl 12(%ebp), %edi\n"
    "  movl %ebx, %ecx\n"
    "  cld\n"
    "  rep movsb\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    ".size timed_call_bytes, .-timed_call_bytes\n");

enum { TIMED_ARGS_MAX = 256, ABANDONED_MAX = 4 };
enum { RUN_GOING = 0, RUN_ENDED = 1, RUN_ABANDONED = 2 };

// One run. Its record lives on the heap: a runner that is given up owns it
// from then on and frees it when (if ever) it ends.
struct timed_run_t {
  void *entry;
  int (*function)(void *);
  void *function_arg;
  int n;
  alignas(16) uint8_t args[TIMED_ARGS_MAX];
  double result;
  int function_result;
  int faulted;
  int compiler;
  volatile int32_t state;
  plat_event started, done;
};
static volatile int32_t abandoned_alive;
static int run_active;

static void runner_call(void *a) {
  timed_run_t *r = (timed_run_t *)a;
  if (r->function) r->function_result = r->function(r->function_arg);
  else r->result = timed_call_bytes(r->entry, r->args, r->n);
}

static int runner_thread(void *a) {
  timed_run_t *r = (timed_run_t *)a;
  // The floating-point state of the compiler that made the code.
  plat_x87_init();
  if (r->compiler == 1) {
    uint32_t mx = 0x9FC0;
    __asm__ volatile("ldmxcsr %0" : : "m"(mx));
    plat_x87_load_cw(0x16FF);
  } else {
    plat_x87_load_cw(script_control_word);
  }
  plat_event_set(&r->started);
  plat_fault_info fi;
  r->faulted = plat_guarded_call(runner_call, r, &fi) != PLAT_FAULT_NONE;
  plat_event_set(&r->done);
  if (__atomic_exchange_n(&r->state, RUN_ENDED, __ATOMIC_SEQ_CST) == RUN_ABANDONED) {
    plat_event_destroy(&r->started);
    plat_event_destroy(&r->done);
    free(r);
    __atomic_fetch_sub(&abandoned_alive, 1, __ATOMIC_SEQ_CST);
  }
  return 0;
}

static int on_main_thread(void) { return (pid_t)syscall(SYS_gettid) == getpid(); }

static void break_loops(int compiler, void *entry, void *program, int mode) {
  if (compiler == 0) {
    if (entry) quix_break_loops(entry, mode);
  } else if (ide_zems.break_loops && program) {
    ide_zems.break_loops(program, mode);
  }
}

// The run itself: 1 when the code returned in time (without a fault).
static int timed_run(timed_run_t *r, int timeout_ms, void *break_entry, void *program) {
  timed_run_last_abandoned = 0;
  // Nothing the script draws meanwhile reaches the frame.
  int saved_h = frame_target.height, saved_vh = script_view.height;
  frame_target.height = 0;
  script_view.height = 0;
  plat_event_create(&r->started);
  plat_event_create(&r->done);
  r->state = RUN_GOING;
  plat_thread *t = plat_thread_create(runner_thread, r, PLAT_THREAD_STACK_1MB);
  int in_time = 0, given_up = 0;
  if (t) {
    // The limit is the script's: a thread that is slow to be scheduled is
    // waited for a while longer (at least as long as the limit) before the
    // clock starts.
    int start_ms = timeout_ms > 100 ? timeout_ms : 100;
    if (plat_event_wait(&r->started, start_ms)) in_time = plat_event_wait(&r->done, timeout_ms);
    if (!in_time) {
      break_loops(r->compiler, break_entry, program, 0);
      // Given up only when it stays put for a whole grace period: host
      // work that still makes progress (timed_run_progress) runs on.
      int grace = timed_run_grace_ms > timeout_ms ? timed_run_grace_ms : timeout_ms;
      int32_t seen = timed_run_progress;
      while (!plat_event_wait(&r->done, grace)) {
        int32_t now = timed_run_progress;
        if (now != seen) {
          seen = now;
          continue;
        }
        if (__atomic_exchange_n(&r->state, RUN_ABANDONED, __ATOMIC_SEQ_CST) == RUN_GOING) {
          given_up = 1;
          __atomic_fetch_add(&abandoned_alive, 1, __ATOMIC_SEQ_CST);
        }
        break;
      }
      // The program's jumps are whole again for whoever runs it next; a
      // private program whose runner was given up keeps them broken, so the
      // runner leaves its loops if it ever comes back.
      if (!given_up) plat_thread_join(t);
      if (!given_up || break_entry == active_program.entry) break_loops(r->compiler, break_entry, program, 1);
    } else {
      plat_thread_join(t);
    }
  }
  frame_target.height = saved_h;
  script_view.height = saved_vh;
  if (given_up) {
    timed_run_last_abandoned = 1;
    return 0;
  }
  plat_event_destroy(&r->started);
  plat_event_destroy(&r->done);
  return in_time && !r->faulted;
}

// Both runners: main thread only, one run at a time, and none while too
// many given-up runners are still stuck.
static timed_run_t *run_begin(void) {
  // Another thread is refused rather than stopped: a refusal reads as a
  // run that did not finish, which every caller already handles.
  if (!on_main_thread() || run_active || abandoned_alive >= ABANDONED_MAX) return nullptr;
  timed_run_t *r = (timed_run_t *)calloc(1, sizeof *r);
  if (!r) return nullptr;
  r->compiler = active_program.compiler;
  run_active = 1;
  return r;
}
static void run_end(timed_run_t *r) {
  if (!timed_run_last_abandoned) free(r);
  run_active = 0;
}

double run_compiled_timed(int timeout_ms, int *done, int byte_count, void *entry, void *program,
                          void *args) {
  if (done) *done = 0;
  if (!entry || byte_count < 0 || byte_count > TIMED_ARGS_MAX) return 0.0;
  timed_run_t *r = run_begin();
  if (!r) return 0.0;
  r->entry = entry;
  r->n = (byte_count + 3) & ~3;
  if (byte_count) memcpy(r->args, args, (size_t)byte_count);
  int ok = timed_run(r, timeout_ms, entry, program);
  double result = 0.0;
  if (ok) {
    if (byte_count) memcpy(args, r->args, (size_t)byte_count);
    if (done) *done = 1;
    result = r->result;
  }
  run_end(r);
  return result;
}

int run_compiled_watchdog(int timeout_ms, int (*function)(void *), void *arg, void *program) {
  if (!function) return 0;
  timed_run_t *r = run_begin();
  if (!r) return 0;
  r->function = function;
  r->function_arg = arg;
  int ok = timed_run(r, timeout_ms, active_program.entry, program);
  run_end(r);
  return ok;
}

// ---- the selection's value --------------------------------------------------------

void calc_selection(code_window *w, int value) {
  (void)value;
  if (!w || w->anchor < 0 || w->anchor == w->cursor) return;
  int32_t a = w->anchor < w->cursor ? w->anchor : w->cursor;
  int32_t b = w->anchor < w->cursor ? w->cursor : w->anchor;
  if (a < 0 || b > w->length) return;
  char *script = (char *)malloc((size_t)(b - a) + 3);
  if (!script) return;
  memcpy(script, "()", 2);
  memcpy(script + 2, w->text + a, (size_t)(b - a));
  script[b - a + 2] = 0;
  int done = 0;
  double v = 0.0;
  if (active_program.compiler == 1) {
    void *program = nullptr;
    void *entry = ide_zems.compile_selection ? ide_zems.compile_selection(script, &program) : nullptr;
    if (entry) {
      v = run_compiled_timed(1000, &done, 0, entry, program, nullptr);
      // A runner that was given up may still be inside the code: keep it.
      if (!timed_run_last_abandoned && ide_zems.free_selection) ide_zems.free_selection(entry, program);
    }
  } else {
    void *entry = quix_compile(script);
    if (entry) {
      v = run_compiled_timed(1000, &done, 0, entry, nullptr, nullptr);
      if (!timed_run_last_abandoned) quix_free_program(entry);
    }
  }
  free(script);
  if (!done) return;
  char t[256];
  int n = snprintf(t, sizeof t, "%.20g", v);
  if (n < 0) return;
  if (n >= (int)sizeof t) n = (int)sizeof t - 1;
  int32_t at = w->cursor;
  if (!text_open_gap(w, at, n)) return;
  memcpy(w->text + at, t, (size_t)n);
  w->anchor = at;
  w->cursor = at + n;
}
