// Busy gate and thread slots. The safe-point protocol itself lives in the
// platform: a suspension that finds the thread inside a busy section lets it
// run to the end of the section, where the thread parks itself. Here are the
// slot numbers and the gate as the built-ins and the frame loop see it.
#include "app/app.h"
#include "builtins/builtins.h"

thread_local int thread_slot = 0;

static void gate_enter(void) { plat_busy_enter(); }
static void gate_leave(void) { plat_busy_leave(); }

void busy_gate_install(void) {
  builtin_host.gate_enter = gate_enter;
  builtin_host.gate_leave = gate_leave;
}

void leave_builtin(void) { plat_busy_leave(); }

// The platform's suspension returns only once the thread has stopped, and a
// busy thread only stops at the leave step of its section: that is the whole
// of the gate's suspend.
void graph_thread_suspend(plat_thread* t, int slot) {
  (void)slot;
  if (t) plat_thread_suspend(t);
}

void graph_thread_resume(plat_thread* t, int slot) {
  (void)slot;
  if (t) plat_thread_resume(t);
}

// Asking every thread first lets them stop in parallel (a busy one may need
// a while to reach its safe point); then each is waited for in turn.
void graph_threads_suspend(plat_thread* const* t, int count) {
  for (int i = count - 1; i >= 0; i--)
    if (t[i]) plat_thread_suspend_async(t[i]);
  for (int i = count - 1; i >= 0; i--)
    if (t[i]) plat_thread_wait_suspended(t[i], PLAT_WAIT_FOREVER);
}
