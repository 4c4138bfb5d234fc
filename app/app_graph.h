// app_graph: everything between a compiled script and the picture: the
// script's mode and program, the graph views and row functions, the busy gate
// over the platform's suspension, the graph pool and its time slice, the
// frame primitives and overlays, the frame statistics and PNG screenshots.
// Included by app/app.h.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>

#include "ide/ide.h"
#include "platform/platform.h"
#include "voxel/voxel.h"

// ---- the script's mode and program --------------------------------------------
enum {
  MODE_X = 1, MODE_XT = 2, MODE_XTTE = 3, MODE_A16 = 4,
  MODE_XY = 5, MODE_XYRGB = 6, MODE_XYT = 7, MODE_XYTRGB = 8,
  MODE_XYZRGB = 9, MODE_XYZTRGB = 10, MODE_PROGRAM = 11,
};
extern int func_mode;  // initially 5
// active_program, the compiled program, is the IDE's record (ide/ide.h).

// The mode of a script text from its header: 1..11, or 0 when the header
// matches none of the eleven.
int mode_from_header(const char* text);
// Header texts of modes 1..11 (index 0 unused).
extern const char* const mode_header_text[12];

// ---- graph views and row functions ---------------------------------------------
enum { GRAPH_ROW_MAX = 2048 };  // row buffers and 1D samples hold this many
struct graph_view_2d_t { double x0, dx, y0, dy; };
extern graph_view_2d_t graph_view_2d;
extern double row_x_start[8];
extern double graph_time;
extern double graph_samples_1d[GRAPH_ROW_MAX];
// 256 colours of the scalar 2D modes, preceded by a copy of entry 255.
extern uint32_t* const value_palette;

typedef void (*row_fn)(int32_t index);
extern row_fn mode_row_fn[12];   // by func_mode; null for 4 and 11
// Installs the row function of every mode for the active compiler and the
// processor (the SSE2 forms where cpu_feature_flags has SSE2).
void mode_row_select(void);
// Tests and benchmarks: choose the SSE2 forms (1) or the x87 forms (0) of
// the active compiler, also at later selections (a compiler switch); -1
// goes back to the processor's forms.
void mode_row_select_forced(int sse2);
// The SSE2 forms store each pixel as it is computed; from ROW_POOL_STOP to
// ROW_POOL_ENDED (voxel.h) they store nothing. They read this flag.
extern volatile int32_t row_store_muted;

void row_1d_x(int32_t i);
void row_1d_xt(int32_t i);
void row_1d_xtte(int32_t i);
void row_2d_xy(int32_t y);
void row_2d_xyrgb(int32_t y);
void row_2d_xyt(int32_t y);
void row_2d_xytrgb(int32_t y);
void row_2d_xy_sse2(int32_t y);
void row_2d_xyrgb_sse2(int32_t y);
void row_2d_xyt_sse2(int32_t y);
void row_2d_xytrgb_sse2(int32_t y);
// The SSE2 forms for Zemscript code: the row's results first (a colour
// script's channels start at 0 on every column), then the stores.
void row_2d_xy_zems_sse2(int32_t y);
void row_2d_xyrgb_zems_sse2(int32_t y);
void row_2d_xyt_zems_sse2(int32_t y);
void row_2d_xytrgb_zems_sse2(int32_t y);
// Mode (a[16]): the whole row of samples on one thread (the block carries on
// from column to column).
void graph_job_a16(void);
// The 3D slice functions and the other stages are the voxel library's
// (voxel/voxel.h).

// ---- busy gate and thread slots ---------------------------------------------------
// thread_slot names the calling thread: 0 main (and every thread that never
// sets it), 1 the audio callback, 2 the graph master, 3..65 the workers.
extern thread_local int thread_slot;
// The busy sections themselves are the platform's (plat_busy_enter and
// plat_busy_leave); busy_gate_install points the built-ins' gate at them.
void busy_gate_install(void);
// Main thread only. graph_thread_suspend returns once the thread is stopped
// outside any busy section (parked at its safe point if it was busy).
void graph_thread_suspend(plat_thread* t, int slot);
void graph_thread_resume(plat_thread* t, int slot);
// Several threads at once: ask all, then wait for each (the order of the
// slice: highest index first).
void graph_threads_suspend(plat_thread* const* t, int count);
void leave_builtin(void);

// ---- graph pool and run control --------------------------------------------------
enum { GRAPH_POOL_MAX = 64 };
// A pool thread's state: created (suspended) to run, asked to quit by the
// pool's stop, ended once it has left its loop.
enum { GRAPH_THREAD_ENDED = 0, GRAPH_THREAD_RUN = 1, GRAPH_THREAD_QUIT = 2 };
// The job the workers take at their start event: one stage over indices,
// three ordered stages (the voxel pipeline), or the 3D display between slices.
enum { GRAPH_JOB_ROWS = 0, GRAPH_JOB_STAGES = 2, GRAPH_JOB_DISPLAY = 3 };
struct graph_pool_t {
  plat_thread* threads[GRAPH_POOL_MAX];
  volatile int32_t states[GRAPH_POOL_MAX];  // GRAPH_THREAD_*
  plat_event start_event[GRAPH_POOL_MAX];
  plat_event done_event[GRAPH_POOL_MAX];
  int32_t size;
  row_fn stage_fn[3];
  int32_t job_kind;          // GRAPH_JOB_*
  volatile int32_t stage_next[3];
  int32_t job_end;
  volatile int32_t stage_claim[2];  // 1 free: the right to hand out the next stage 2 / stage 3 index
  // Per pool thread, the stage 1 / stage 2 index it has in hand, or
  // 0x7FFFFFFF between indices.
  volatile int32_t stage_progress[2][GRAPH_POOL_MAX];
  volatile int32_t frame_count;
  int32_t last_wait_result;  // 0: the previous frame's job finished
  // The script's frames begun (a slice that starts one, on the main thread)
  // and ended (its job done or refresh() handing the frame over, on the
  // master), and the slices run: how long the script has seen an input.
  uint32_t frames_begun, slices;
  volatile uint32_t frames_ended;
  int32_t compute_once_pending;
  // For the benchmarks, in time-stamp cycles summed since the pool started:
  // the time slices, and per pool thread its time in the row and pipeline
  // jobs (a job that outlasts its slice counts the time between slices too)
  // and the part of that it waited with nothing to work on. A few counter
  // reads per thread and frame, none per index.
  uint64_t slice_cycles;
  uint64_t job_cycles[GRAPH_POOL_MAX];
  uint64_t wait_cycles[GRAPH_POOL_MAX];
  // The display job (job kind 3): run between slices by the main thread
  // and the workers, two phases of indices taken by fetch-and-add, the
  // second once every index of the first has finished; in the main
  // thread's floating-point state.
  int32_t threads_running;  // pool threads the slice has running while its finished work runs, else 0
  row_fn display_fn[2];
  int32_t display_end[2];
  volatile int32_t display_next[2];
  volatile int32_t display_done;  // first-phase indices finished
  plat_fpu_state display_fpu;
  // For the benchmarks, since the counters were cleared: the frames'
  // display of the 3D grid in time-stamp cycles, on however many threads,
  // and the display jobs the pool's threads shared.
  uint64_t display_cycles;
  uint32_t display_jobs;
};
extern graph_pool_t graph_pool;
extern int32_t stereo_frame_count;

// The pool reads usenumcpu, timeoutms, timeoutonkey, showcode and stereomode
// from app_settings.

void graph_pool_start(void);
void graph_pool_stop(void);
// Zeroes the benchmarks' counters (main thread, between slices).
void graph_pool_counters_clear(void);
void graph_parallel_rows(row_fn fn, int first, int last);
void graph_parallel_pipeline(row_fn f1, row_fn f2, row_fn f3, int first, int last);
int call_compiled_guarded(void);
// The threads that can share the display now: the pool's size when its last
// job has finished (every pool thread waits for the next), else 1 (threads
// stopped inside a job stay so until the next slice).
int graph_display_threads(void);
// Main thread, between slices: first(i) for every i in [0, n_first), then,
// once all of those are done, second(i) for every i in [0, n_second), on
// this thread and the pool's workers (not the master), in this thread's
// floating-point state. The workers are resumed for it and suspended again
// afterwards, unless the slice that finished the job still has them
// running (graph_time_slice_then). Returns once every index is done: 1; 0
// when the pool could not take the job (nothing ran).
int graph_parallel_display(row_fn first, int n_first, row_fn second, int n_second);
// One time slice: start (when the last job finished), resume, wait up to
// timeoutms for the master, suspend. master_only for "()" and (a[16]).
// Returns the time-stamp cycles it took.
uint64_t graph_time_slice(int master_only);
// The same, and when the slice finished the job, `finished` runs after the
// wait, before the threads are suspended: every pool thread is idle then,
// waiting for its next job, and graph_parallel_display takes the workers
// as they are. Its time is not the slice's.
uint64_t graph_time_slice_then(int master_only, void (*finished)(void));
// 1 when a key or mouse-button message is pending: ends the slice's wait early
// while code is shown and timeoutonkey is set (null: the wait is plain).
extern int (*graph_slice_key_wait)(void);

// A fault (bad read, illegal instruction, blown stack) in compiled code on a
// pool thread: the thread leaves its job and the first fault is kept here.
struct graph_fault_t {
  volatile int32_t pending;
  plat_fault_info info;
};
extern graph_fault_t graph_fault;
// Main thread, after a slice: when a fault is pending, stops the pool, frees
// the program and writes "Run-time exception 0x%08x @ 0x%08x" into
// compile_error_text and the error title. 1 when it did.
int graph_fault_handle(void);
// Where errors of a running program are shown: the active code window's
// title (set by the application; by default nothing but compile_error_text).
extern void (*graph_error_title)(const char* text);
// Frees whatever program is loaded (QUIX through its compiler).
void app_free_program(void);

// ---- frame primitives and overlays ---------------------------------------------------
// Every fill of the system is half-open: a span covers x0 <= x < x1, a
// rectangle [x0, x1) x [y0, y1), clipped to frame_target (so any int corner
// is safe). A rectangle with x1 <= x0 or y1 <= y0 is empty; a span takes its
// ends in either order.
void frame_fill(uint32_t colour);
void draw_hline(int x0, int x1, int y, int colour);
void draw_vline(int x, int y0, int y1, int colour);
void draw_fill_rect(int x0, int y0, int x1, int y1, int colour);
void piano_key_highlight(int note, int velocity, int x0, int y0);
// depth_offset of a depth allocation for a frame base (128 mod 256 above it).
int frame_depth_offset(const void* depth_alloc, const void* base);

// ---- frame statistics ---------------------------------------------------------------
struct frame_cycle_stats_t {
  int64_t cycles[256];
  int64_t order[256];
  uint64_t count;
};
extern frame_cycle_stats_t frame_cycle_stats;
void frame_stats_reset(void);
void frame_stats_record(int64_t cycles);
int64_t frame_stats_median(void);
// "%d cc", "%d.%03d Kcc", "%d.%03d Mcc" or "%d.%03d Gcc" of a cycle count.
void frame_stats_format(int64_t cycles, char* out, size_t n);

// ---- PNG screenshot -------------------------------------------------------------------
struct png_frame_desc { const uint32_t* base; int pitch, width, height; };
// Writes the frame as the first free "QUIX%04d.png" in the current folder
// (an existing file is never overwritten). 0 written; -1 when the file could
// not be created or written (a message box says so with the file's name in
// full and why; nothing is left behind).
int png_write_screenshot(const png_frame_desc* frame);
extern int32_t png_screenshot_counter;
extern char png_last_name[32];
// The writer on an explicit path (tests); 0 ok, -1 failed.
int png_write_file(const char* path, const png_frame_desc* frame);

// ---- recompile step ---------------------------------------------------------------------
extern uint64_t compile_cycles;
extern double compile_shown_until;
extern double run_start_time;
extern int script_blank, script_uses_playsound, speech_probe_done;
// Set by the compile from the stop of the old program until the peers are
// told of the compile: the network layer sees the compile as asked for.
extern int compile_net_hold;
// Loads a sound (1), picture (2) or file (3) literal, quotes included, for the
// host table (the media slots; null: no media loading in this build).
extern void (*media_literal_load)(int kind, const char* literal_with_quotes);
// Stops and frees the old program and compiles text; new_file resets the
// drawing state first. 1 compiled and started, 0 failed (compile_error_text).
int app_compile_text(const char* text, int new_file);
// The compiler (0 QUIX, 1 Zemscript) that compiles when the setting asks for
// `setting`; the compiler menu ticks it.
int app_compiler_in_use(int setting);

// ---- the Zemscript driver ------------------------------------------------------------
// The compiler's one context and the main program (the recompile step's).
struct zems_context;
struct zems_program;
extern zems_context zems_main_context;
extern zems_program zems_main_program;
// Set by every switch to Zemscript: the next compile declares the host table.
extern int zems_declare_pending;
// The function the header callback accepted in the last compile (-1 none).
extern int zems_entry_index;
// A literal after playsound( was seen by the last compile.
extern int zems_playsound_used;
// Compiles text into zems_main_program: the entry stub of the accepted
// function, or null with compile_error_text (and compile_error_range) set
// and func_mode 11. Sets func_mode from the header, script_blank, and the
// used-file registry.
void* zems_host_compile(const char* text);
// Frees the stub and the main program.
void zems_host_free(void* entry);
// The compiler's form of a host-table function signature ("SETCOL(,,)" ->
// "~SETCOL(#,#,#)"); 0 when out is too small or it is no function.
int zems_signature_from_host(const char* host, char* out, int size);
int zems_header_callback(int index, const char* name, const char* params);
const char* zems_string_arg_callback(const char* function, int index, const char* text);
// The audio modes' loop breaker for the main program (the entry is not used).
void zems_audio_break_loops(void* entry, int mode);
// The IDE's Zemscript services and the built-ins' rebind registration.
void app_zems_install_hooks(void);
// The compiler switch of the recompile step (also when the setting is
// applied at start-up): the active compiler becomes c, the old program goes,
// the control word and the row functions follow.
void app_switch_compiler(int c);

// ---- frame clock ---------------------------------------------------------------------------
extern double frame_clock_now, frame_clock_prev;
extern int frame_now_ms;
// The statistics step of the frame: records the slice's cycles and, with
// showcc, draws the lines in the bottom corners.
void frame_stats_step(int64_t cycles, int piano_on);

// ---- the frame ------------------------------------------------------------------------------
// One frame of the application (the message loop calls it once per pass).
void app_run_frame(void);
// What the frame needs of the code windows and the menu. Every hook may be
// null (no editor: nothing to compile, nothing drawn over the graph).
struct frame_ide_t {
  // The active code window's compile trigger: its text when the recompile
  // step is to run now (the window's flags are then cleared), else null.
  // *new_file: a script was loaded since the last compile.
  const char* (*compile_request)(int* new_file);
  // The active window's title line: the file name (0xA09080) or an error
  // (0xF04040).
  void (*show_title)(const char* text, uint32_t colour);
  // Editor keys of the frame; code windows and menu drawn over the graph.
  void (*key_step)(void);
  void (*draw_windows)(void);
  void (*draw_menu)(void);  // the open menu, over the code windows
  // 1 when the pointer lies over a shown code window.
  int (*pointer_over_window)(int x, int y);
};
extern frame_ide_t frame_ide;
// The mouse cursor of the frame: the kind chosen last (0 invisible, 1 and 2
// text cursors, 3 aim, 4 arrow, 5 move, 6..9 sizes) and the cursor last set.
// frame_cursor_choose gives the kind from the code windows' kind (the last
// positive kind they asked for); frame_cursor_step chooses and sets it.
extern int frame_cursor_kind;
extern plat_cursor frame_cursor;
int frame_cursor_choose(int window_kind);
void frame_cursor_step(int window_kind);

// The keyboard piano (the menu's Enable Piano): while it is on, the 1D
// modes show the piano instead of the curve, and in the instrument modes
// with a compiled program it plays (takes the keys, shows the keyboard).
// frame_piano_keys: its toggle (keypad Enter) and its keys, once a frame;
// frame_piano_draw: the on-screen keyboard and the oscilloscope.
int frame_piano_on(void);
int frame_piano_playing(void);
void frame_piano_keys(void);
void frame_piano_draw(void);

struct pointer_pos_t { float x, y; };
extern pointer_pos_t pointer_pos;
extern int pointer_hidden, window_drag_active;
extern int mouse_buttons, mouse_buttons_prev;
struct graph_camera_3d_t { float pos[3], right[3], down[3], forward[3]; };
extern graph_camera_3d_t graph_camera_3d;
void graph_view_reset(void);  // the 2D view and the 3D camera to their start
// Releases a captured cursor (modal dialogs, exit): shown again at the place
// it was captured. 1 when it was captured.
int pointer_release(void);
// The stereo modes' motion of an odd eye's frame, added in the next frame.
extern float stereo_deferred_motion[3];

// ---- stereo output (modes 1 and 2; mode 3 runs as mono) -----------------------------
// Eye buffers: 32-bit pixels, rows back to back (pitch = 4 x width, the width
// the display's rounded up to a multiple of 4). Mode 1 uses eye 0 and 1
// (left, right), mode 2 all four (left, right, left, right); `composed` is
// the white-line presenter's picture at the display's size (mode 2). index
// is the buffer the frame draws into, -1 without eye buffers.
struct stereo_buffer_t { uint32_t* base; int pitch, width, height; };
struct stereo_eye_buffers_t {
  stereo_buffer_t eye[4];
  stereo_buffer_t composed;
  int count;  // buffers made: 0, 2 or 4
  std::atomic<int32_t> index;
};
extern stereo_eye_buffers_t stereo_eye_buffers;
// The frame's steps: make, reshape or free the buffers for the mode (the
// presenter parked first, and kept parked while the mode is not 2); the
// buffer this frame draws into (null: the display's); the end of a frame
// drawn into an eye buffer (mode 1's composite, mode 2's picture).
void stereo_buffers_step(void);
const stereo_buffer_t* stereo_frame_buffer(void);
void stereo_present_step(void);
// 0 even eye, 1 odd eye, -1 mono.
int stereo_eye_of_frame(void);
// The white-line presenter (mode 2), started by the frame. Park waits until
// it has parked (every park needs an unpark); stop ends it (released from
// any park) and returns 1 when it ended within 100 ms. Its waits are all
// bounded, so it always ends.
int stereo_presenter_start(void);
void stereo_presenter_park(void);
void stereo_presenter_unpark(void);
int stereo_presenter_stop(void);
int stereo_presenter_running(void);
int stereo_presenter_is_parked(void);
uint32_t stereo_presenter_composed(void);  // pictures composed since its start
extern uint32_t stereo_presented_count;    // presenter pictures the frame has shown
// Exit: the presenter stopped, the buffers freed.
void stereo_shutdown(void);
// The coarse 2D buffer (pixel sizes above 1).
struct coarse_frame_t { uint32_t* base; size_t capacity; int pitch; };
extern coarse_frame_t coarse_frame;
// The File menu's screen capture sets screenshot_requested (the IDE's).
// Pixel sizes as the frame uses them: 1..64 (0 or less would divide by zero).
int frame_pixel_size_x(void);
int frame_pixel_size_y(void);
// Steps of the frame, for the frame and its tests.
void view_navigation_step(float dx, float dy, float dz);
void function_keys_step(void);
// F7's voxel grid step from size v (back: with Shift).
int voxel_resolution_step(int v, int back);
void graph_value_readout(void);
// Its value comes from run_compiled_timed (ide/ide.h) with 1 ms.
// How long the readout's timed run of the script may take (1 ms: a slower
// script shows only the coordinates).
extern int graph_readout_limit_ms;
