// The graph pool: a master and up to 63 workers that run the current mode's
// row, column or slice function (or the "()" program) one time slice per
// frame, suspended at safe points in between, and stopped from outside by
// breaking the program's loops.
//
// Every job runs under the platform's fault guard, in every mode: a script
// that reads a bad address, runs an illegal instruction or blows its stack
// ends its job instead of the process. The first fault is kept in
// graph_fault; the frame stops the pool and shows it in the title line.
#include <alloca.h>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "builtins/builtins.h"
#include "zems/zems.h"

graph_pool_t graph_pool = {};
int32_t stereo_frame_count;
graph_fault_t graph_fault;
void (*graph_error_title)(const char* text);

static inline int pool_size(void) { return graph_pool.size < 1 ? 1 : graph_pool.size; }

// ---- faults --------------------------------------------------------------------

// Inside a busy section, so a suspension never finds the record half written.
static void record_fault(const plat_fault_info* fi) {
  plat_busy_enter();
  if (!graph_fault.pending) {
    graph_fault.info = *fi;
    graph_fault.pending = 1;
  }
  // No more indices for anyone: the job winds down after the current rows.
  __atomic_store_n(&graph_pool.stage_next[0], graph_pool.job_end, __ATOMIC_SEQ_CST);
  plat_busy_leave();
}

void app_free_program(void) {
  void* e = active_program.entry;
  active_program.entry = nullptr;
  active_program.code = nullptr;
  active_program.code_size = 0;
  if (active_program.compiler == 0) {
    if (e) quix_free_program(e);
  } else {
    // The entry stub and the code-and-data block it calls.
    zems_host_free(e);
  }
  active_program.zems_program = nullptr;
  script_memory_set_quix(nullptr);
  script_memory_set(SCRIPT_MEM_ZEMS, nullptr, 0);
}

// The active compiler's loop breaker on the running program: 0 every
// backward jump falls through, 1 they jump again.
static void break_program_loops(void* e, int mode) {
  if (!e) return;
  if (active_program.compiler == 0) quix_break_loops(e, mode);
  else zems_break_loops(&zems_main_program, mode);
}

int graph_fault_handle(void) {
  if (!graph_fault.pending) return 0;
  char text[64];
  snprintf(text, sizeof text, "Run-time exception 0x%08x @ 0x%08x",
           (unsigned)graph_fault.info.exception_code, (unsigned)graph_fault.info.eip);
  graph_pool_stop();
  app_free_program();
  snprintf(compile_error_text, sizeof compile_error_text, "%s", text);
  debug_exception = graph_fault.info;  // for the exception window
  graph_fault.pending = 0;
  if (graph_error_title) graph_error_title(compile_error_text);
  return 1;
}

// ---- jobs ------------------------------------------------------------------------

static void take_rows(void*) {
  row_fn fn = graph_pool.stage_fn[0];
  int end = graph_pool.job_end;
  for (;;) {
    int i = __atomic_fetch_add(&graph_pool.stage_next[0], 1, __ATOMIC_SEQ_CST);
    if (i >= end) break;
    fn(i);
  }
}

// The pipeline. Each pool thread publishes, per stage 1 and 2, the index it
// has in hand (stage_progress), or nothing: every index of that stage below
// the least published index and below the stage's next index has finished,
// so stage 2 of index k can start once that bound of stage 1 is above k, and
// stage 3 of k once that of stage 2 is. A thread between indices holds no
// stage back, however long its other work takes.
enum { NOTHING_IN_HAND = 0x7FFFFFFF };

// Every index of stage s + 1 below this has finished. The next index is read
// before the threads' entries: an index handed out after that read is not
// below it, and one handed out before it stands in its thread's entry by
// then (a thread publishes an index before it takes it).
static int32_t finished_below(int s) {
  const graph_pool_t& p = graph_pool;
  int32_t next = p.stage_next[s];  // read once: stage 1's next runs past the end
  int32_t m = next < p.job_end ? next : p.job_end;
  for (int j = 0; j < pool_size(); j++) {
    int32_t h = p.stage_progress[s][j];
    if (h < m) m = h;
  }
  return m;
}

// Stage 1: the next index by fetch-and-add, published first as the next
// index seen (the one taken is not below it). 0 when none was left.
static int run_stage1_index(int self) {
  graph_pool_t& p = graph_pool;
  if (p.stage_next[0] >= p.job_end) return 0;  // no fetch-and-add once the stage is handed out
  p.stage_progress[0][self] = p.stage_next[0];
  int i = __atomic_fetch_add(&p.stage_next[0], 1, __ATOMIC_SEQ_CST);
  if (i < p.job_end) {
    p.stage_progress[0][self] = i;
    p.stage_fn[0](i);
  }
  p.stage_progress[0][self] = NOTHING_IN_HAND;
  return i < p.job_end;
}

// Stage s (1 the second stage, 2 the third): the next index, taken under the
// stage's claim once the stage before has finished every index up to it.
// 0 when the claim was held or the index is not ready.
static int run_later_index(int s, int self) {
  graph_pool_t& p = graph_pool;
  if (__atomic_exchange_n(&p.stage_claim[s - 1], 0, __ATOMIC_SEQ_CST) == 0) return 0;
  int k = p.stage_next[s];
  if (k >= finished_below(s - 1)) {
    p.stage_claim[s - 1] = 1;
    return 0;
  }
  if (s == 1) p.stage_progress[1][self] = k;  // published before it is handed out
  p.stage_next[s] = k + 1;
  p.stage_claim[s - 1] = 1;
  p.stage_fn[s](k);
  if (s == 1) p.stage_progress[1][self] = NOTHING_IN_HAND;
  return 1;
}

// Once the last index of the third stage is out (or a fault ended the job),
// a thread has nothing more to take.
static int pipeline_over(void) {
  const graph_pool_t& p = graph_pool;
  return p.stage_next[2] >= p.job_end || graph_fault.pending;
}

// Something may be ready (read without the claims), or the job is over.
static int pipeline_worth_a_look(void) {
  const graph_pool_t& p = graph_pool;
  return p.stage_next[0] < p.job_end || p.stage_next[1] < finished_below(0) ||
         p.stage_next[2] < finished_below(1) || pipeline_over();
}

struct pipeline_arg { int self; };

// Every thread of the pool, the caller too, until every index of every stage
// is handed out: the later stages first (they free the slices behind them,
// and the job's end waits for them), then stage 1. A thread that finds
// nothing ready waits for the indices in other hands, giving its processor
// away meanwhile; that happens only near the end of the job.
static void pipeline_loop(void* arg) {
  int self = ((pipeline_arg*)arg)->self;
  for (;;) {
    if (run_later_index(2, self) || run_later_index(1, self) || run_stage1_index(self)) continue;
    if (pipeline_over()) return;
    uint64_t t0 = plat_rdtsc();
    while (!pipeline_worth_a_look()) plat_yield();
    graph_pool.wait_cycles[self] += plat_rdtsc() - t0;
  }
}

static void run_guarded(void (*fn)(void*), void* arg) {
  plat_fault_info fi;
  if (plat_guarded_call(fn, arg, &fi) != PLAT_FAULT_NONE) record_fault(&fi);
}

// The master's wait for the workers' ends of a job.
static void wait_workers(void) {
  uint64_t t0 = plat_rdtsc();
  for (int j = 1; j < pool_size(); j++) plat_event_wait(&graph_pool.done_event[j], PLAT_WAIT_FOREVER);
  graph_pool.wait_cycles[0] += plat_rdtsc() - t0;
}

struct serial_arg { row_fn fn; int first, last; };
static void serial_rows(void* a) {
  serial_arg* s = (serial_arg*)a;
  for (int i = s->first; i < s->last && !graph_fault.pending; i++) s->fn(i);
}

void graph_parallel_rows(row_fn fn, int first, int last) {
  graph_pool_t& p = graph_pool;
  if (p.size <= 1) {
    serial_arg s = {fn, first, last};
    run_guarded(serial_rows, &s);
    return;
  }
  p.stage_fn[0] = fn;
  p.stage_next[0] = first;
  p.job_end = last;
  p.job_kind = GRAPH_JOB_ROWS;
  for (int j = p.size - 1; j >= 1; j--) plat_event_set(&p.start_event[j]);
  run_guarded(take_rows, nullptr);
  wait_workers();
}

struct serial3_arg { row_fn f1, f2, f3; int first, last; };
static void serial_pipeline(void* a) {
  serial3_arg* s = (serial3_arg*)a;
  for (int i = s->first; i < s->last && !graph_fault.pending; i++) {
    s->f1(i);
    s->f2(i);
    s->f3(i);
  }
}

void graph_parallel_pipeline(row_fn f1, row_fn f2, row_fn f3, int first, int last) {
  graph_pool_t& p = graph_pool;
  if (p.size <= 1) {
    serial3_arg s = {f1, f2, f3, first, last};
    run_guarded(serial_pipeline, &s);
    return;
  }
  p.stage_fn[0] = f1;
  p.stage_fn[1] = f2;
  p.stage_fn[2] = f3;
  p.job_end = last;
  p.stage_next[0] = first;
  p.stage_next[1] = first;
  p.stage_next[2] = first;
  p.stage_claim[0] = 1;
  p.stage_claim[1] = 1;
  for (int j = 0; j < p.size; j++) {
    p.stage_progress[0][j] = NOTHING_IN_HAND;
    p.stage_progress[1][j] = NOTHING_IN_HAND;
  }
  p.job_kind = GRAPH_JOB_STAGES;
  for (int j = p.size - 1; j >= 1; j--) plat_event_set(&p.start_event[j]);
  pipeline_arg self = {0};
  run_guarded(pipeline_loop, &self);
  wait_workers();
}

// ---- the display between slices --------------------------------------------------

int graph_display_threads(void) {
  const graph_pool_t& p = graph_pool;
  if (!p.threads[0] || p.last_wait_result != 0 || graph_fault.pending) return 1;
  return pool_size();
}

// One thread's share of the display job, in the main thread's floating-point
// state (its own comes back afterwards). Between the phases it waits until
// every first-phase index has finished, giving its processor away.
static void display_loop(void*) {
  graph_pool_t& p = graph_pool;
  plat_fpu_state own = plat_fpu_state_get();
  plat_fpu_state_load(&p.display_fpu);
  for (;;) {
    int i = __atomic_fetch_add(&p.display_next[0], 1, __ATOMIC_SEQ_CST);
    if (i >= p.display_end[0]) break;
    p.display_fn[0](i);
    __atomic_fetch_add(&p.display_done, 1, __ATOMIC_SEQ_CST);
  }
  while (__atomic_load_n(&p.display_done, __ATOMIC_SEQ_CST) < p.display_end[0] && !graph_fault.pending) plat_yield();
  for (;;) {
    int i = __atomic_fetch_add(&p.display_next[1], 1, __ATOMIC_SEQ_CST);
    if (i >= p.display_end[1] || graph_fault.pending) break;
    p.display_fn[1](i);
  }
  plat_fpu_state_load(&own);
}

int graph_parallel_display(row_fn first, int n_first, row_fn second, int n_second) {
  graph_pool_t& p = graph_pool;
  int n = graph_display_threads();
  if (n <= 1) return 0;
  p.display_fn[0] = first;
  p.display_fn[1] = second;
  p.display_end[0] = n_first;
  p.display_end[1] = n_second;
  p.display_next[0] = 0;
  p.display_next[1] = 0;
  p.display_done = 0;
  p.display_fpu = plat_fpu_state_get();
  p.job_kind = GRAPH_JOB_DISPLAY;
  // The workers wait for their start events, resumed for the job unless the
  // slice that finished the last job still has them running; the master
  // takes no part.
  int resume = p.threads_running < n;
  for (int j = n - 1; j >= 1; j--) {
    plat_event_set(&p.start_event[j]);
    if (resume) graph_thread_resume(p.threads[j], j + 2);
  }
  display_loop(nullptr);
  for (int j = 1; j < n; j++) plat_event_wait(&p.done_event[j], PLAT_WAIT_FOREVER);
  if (resume) graph_threads_suspend(p.threads + 1, n - 1);
  p.display_jobs++;
  return 1;
}

// ---- the "()" program ------------------------------------------------------------

static void call_entry(void*) { ((double (*)(void))active_program.entry)(); }

int call_compiled_guarded(void) {
  if (!active_program.entry) return 0;
  plat_fault_info fi;
  if (plat_guarded_call(call_entry, nullptr, &fi) == PLAT_FAULT_NONE) return 1;
  record_fault(&fi);
  return 0;
}

static void advance_frame_count(void) {
  if (app_settings.stereomode == 3)
    graph_pool.frame_count = stereo_frame_count + 1;
  else
    graph_pool.frame_count = graph_pool.frame_count + 1;
  host_vars.numframes = graph_pool.frame_count;
}

// refresh() of a "()" program: the frame is done; wait for the next slice.
static void pool_frame_handover(void) {
  if (thread_slot != 2) {  // not the master: nothing to hand over to
    host_vars.numframes += 1;
    return;
  }
  advance_frame_count();
  graph_pool.frames_ended = graph_pool.frames_ended + 1;
  plat_event_set(&graph_pool.done_event[0]);
  plat_event_wait(&graph_pool.start_event[0], PLAT_WAIT_FOREVER);
  if (graph_pool.states[0] == GRAPH_THREAD_QUIT) plat_event_set(&graph_pool.start_event[0]);
}

// ---- threads --------------------------------------------------------------------

static void master_job(void) {
  int w = frame_target.width, h = frame_target.height;
  row_fn fn = func_mode >= MODE_X && func_mode <= MODE_XYZTRGB ? mode_row_fn[func_mode] : nullptr;
  switch (func_mode) {
    case MODE_X: case MODE_XT: case MODE_XTTE:
      if (fn) graph_parallel_rows(fn, 0, w > GRAPH_ROW_MAX ? GRAPH_ROW_MAX : w);
      break;
    case MODE_A16:
      run_guarded([](void*) { graph_job_a16(); }, nullptr);
      break;
    case MODE_XY: case MODE_XYRGB: case MODE_XYT: case MODE_XYTRGB:
      if (fn) graph_parallel_rows(fn, 0, h);
      break;
    case MODE_XYZRGB: case MODE_XYZTRGB:
      if (fn) graph_parallel_pipeline(fn, voxel_surface_stage, voxel_normal_stage, 0, voxel_pipeline_end());
      break;
    case MODE_PROGRAM:
      plat_busy_enter();
      capture_open_requested();
      plat_busy_leave();
      call_compiled_guarded();
      plat_busy_enter();
      if (capture_state.state == 2) capture_close_open();
      plat_busy_leave();
      break;
  }
}

static void set_script_fpu(void) {
  plat_x87_init();
  if (active_program.compiler == 1) {
    fpu_set_script_mode();
  } else {
    plat_x87_load_cw(script_control_word);
  }
}

static void worker_loop(int i) {
  graph_pool_t& p = graph_pool;
  for (;;) {
    plat_event_wait(&p.start_event[i], PLAT_WAIT_FOREVER);
    if (p.states[i] == GRAPH_THREAD_QUIT) {
      plat_event_set(&p.done_event[i]);
      p.states[i] = GRAPH_THREAD_ENDED;
      return;
    }
    if (p.job_kind == GRAPH_JOB_DISPLAY) {  // the display, between slices: no slice's time
      run_guarded(display_loop, nullptr);
      plat_event_set(&p.done_event[i]);
      continue;
    }
    uint64_t t0 = plat_rdtsc();
    if (p.job_kind == GRAPH_JOB_STAGES) {
      pipeline_arg self = {i};
      run_guarded(pipeline_loop, &self);
    } else {
      run_guarded(take_rows, nullptr);
    }
    p.job_cycles[i] += plat_rdtsc() - t0;
    plat_event_set(&p.done_event[i]);
  }
}

static void master_loop(void) {
  graph_pool_t& p = graph_pool;
  for (;;) {
    plat_event_wait(&p.start_event[0], PLAT_WAIT_FOREVER);
    if (p.states[0] == GRAPH_THREAD_QUIT) {
      p.states[0] = GRAPH_THREAD_ENDED;
      return;
    }
    uint64_t t0 = plat_rdtsc();
    master_job();
    p.job_cycles[0] += plat_rdtsc() - t0;
    advance_frame_count();
    p.frames_ended = p.frames_ended + 1;
    plat_event_set(&p.done_event[0]);
  }
}

static int pool_thread(void* arg) {
  int i = (int)(intptr_t)arg;
  set_script_fpu();
  thread_slot = i + 2;
  gl_texture_reader_is_graph_thread();
  if (i >= 2) {  // stagger the worker stacks (cache sets)
    volatile char* pad = (volatile char*)alloca(64 * (i - 1));
    pad[0] = 0;
  }
  if (i == 0) master_loop();
  else worker_loop(i);
  return 0;
}

// ---- start, stop, slice ------------------------------------------------------------

void graph_pool_stop(void) {
  graph_pool_t& p = graph_pool;
  if (!p.threads[0]) return;
  void* e = active_program.entry;
  break_program_loops(e, 0);
  int saved_h = frame_target.height, saved_vh = script_view.height;
  frame_target.height = 0;
  script_view.height = 0;
  int mode = func_mode;
  if (mode >= MODE_XY && mode <= MODE_XYZTRGB && mode_row_fn[mode]) mode_row_fn[mode](ROW_POOL_STOP);
  int n = pool_size();
  for (int i = n - 1; i >= 0; i--) {
    p.states[i] = GRAPH_THREAD_QUIT;
    plat_event_set(&p.start_event[i]);
    graph_thread_resume(p.threads[i], i + 2);
  }
  // Wait for every thread to end. The loop breaking is written again while
  // we wait: an emulated processor may still run a copy of the loop it
  // translated before the first write.
  for (int i = n - 1; i >= 0; i--) {
    for (int k = 0; p.threads[i] && __atomic_load_n(&p.states[i], __ATOMIC_SEQ_CST) != GRAPH_THREAD_ENDED;
         k++) {
      if ((k & 7) == 7) {
        break_program_loops(e, 1);  // a real write each time (a second break alone writes nothing)
        break_program_loops(e, 0);
      }
      plat_sleep_ms(1);
    }
  }
  for (int i = n - 1; i >= 0; i--) {
    if (p.threads[i]) plat_thread_join(p.threads[i]);
    p.threads[i] = nullptr;
    p.states[i] = GRAPH_THREAD_ENDED;
    plat_event_destroy(&p.done_event[i]);
    plat_event_destroy(&p.start_event[i]);
  }
  p.size = 1;
  if (mode >= MODE_XY && mode <= MODE_XYZTRGB && mode_row_fn[mode]) mode_row_fn[mode](ROW_POOL_ENDED);
  frame_target.height = saved_h;
  script_view.height = saved_vh;
  break_program_loops(e, 1);
}

void graph_pool_start(void) {
  graph_pool_t& p = graph_pool;
  graph_pool_stop();
  builtin_host.frame_handover = pool_frame_handover;
  builtin_host.func_mode = func_mode;
  builtin_host.timeoutms = app_settings.timeoutms;
  int n = app_settings.usenumcpu;
  if (n < 1) n = 1;
  if (n > GRAPH_POOL_MAX) n = GRAPH_POOL_MAX;
  p.size = 1;
  for (int i = 0; i < n; i++) {
    plat_event_create(&p.start_event[i]);
    plat_event_create(&p.done_event[i]);
    p.states[i] = GRAPH_THREAD_RUN;
    p.threads[i] = plat_thread_create(pool_thread, (void*)(intptr_t)i,
                                      PLAT_THREAD_SUSPENDED | PLAT_THREAD_STACK_1MB);
    if (!p.threads[i] && i > 0) {  // out of threads: run with those there are
      plat_event_destroy(&p.start_event[i]);
      plat_event_destroy(&p.done_event[i]);
      p.states[i] = GRAPH_THREAD_ENDED;
      break;
    }
    p.size = i + 1;
  }
  p.last_wait_result = 0;
  p.frame_count = 0;
  p.frames_ended = p.frames_begun;  // a frame the old pool left unfinished ends with it
  host_vars.numframes = 0.0;
  p.compute_once_pending = 1;
  if (app_settings.stereomode == 3) stereo_frame_count = 0;
  graph_pool_counters_clear();
}

void graph_pool_counters_clear(void) {
  graph_pool_t& p = graph_pool;
  p.slice_cycles = 0;
  p.display_cycles = 0;
  p.display_jobs = 0;
  memset(p.job_cycles, 0, sizeof p.job_cycles);
  memset(p.wait_cycles, 0, sizeof p.wait_cycles);
}

int (*graph_slice_key_wait)(void);

// The wait of a slice: the master's done event, at most timeoutms; with
// code shown and timeoutonkey, a key or button also ends it.
static int wait_for_master(void) {
  int ms = app_settings.timeoutms;
  if (ms < 0) ms = 0;
  if (!(app_settings.showcode && app_settings.timeoutonkey && graph_slice_key_wait))
    return plat_event_wait(&graph_pool.done_event[0], ms);
  double until = plat_seconds() + ms / 1000.0;
  for (;;) {
    double left = (until - plat_seconds()) * 1000.0;
    int step = left > 4 ? 4 : (int)left;
    if (step < 0) step = 0;
    if (plat_event_wait(&graph_pool.done_event[0], step)) return 1;
    if (left <= 0 || graph_slice_key_wait()) return 0;
  }
}

uint64_t graph_time_slice_then(int master_only, void (*finished)(void)) {
  graph_pool_t& p = graph_pool;
  if (!p.threads[0]) return 0;
  uint64_t t0 = plat_rdtsc();
  if (p.last_wait_result == 0) {
    p.frames_begun++;
    plat_event_set(&p.start_event[0]);
  }
  p.slices++;
  int n = master_only ? 1 : pool_size();
  for (int i = n - 1; i >= 0; i--) graph_thread_resume(p.threads[i], i + 2);
  p.last_wait_result = wait_for_master() ? 0 : 1;
  // A finished job leaves every thread waiting for its next one: the work
  // that follows the slice can have them without resuming them again.
  uint64_t after = 0;
  if (finished && p.last_wait_result == 0) {
    uint64_t t1 = plat_rdtsc();
    p.threads_running = n;
    finished();
    p.threads_running = 0;
    after = plat_rdtsc() - t1;
  }
  graph_threads_suspend(p.threads, n);
  // Every pool thread now stands at a safe point: the buffers of textures
  // removed during the slice can go.
  gl_textures_reclaim();
  uint64_t cycles = plat_rdtsc() - t0 - after;
  p.slice_cycles += cycles;
  return cycles;
}

uint64_t graph_time_slice(int master_only) { return graph_time_slice_then(master_only, nullptr); }
