// builtins: the host table through which compiled scripts reach the built-in
// functions and host variables, and the built-ins themselves (drawing state,
// pixels and lines, text, camera and view, input, clock, noise, refresh,
// polygons, media slots, spheres, cones and voxel models).
//
// Every built-in is a plain cdecl function: doubles by value, pointers for
// '&' (double or double array) and '$' (text) parameters, the result a double
// in st(0). Generated code calls them with a 4-byte aligned stack, which the
// global -mstackrealign takes care of.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"  // plat_replace_file
#include "quix/quix.h"  // host_table_entry
#include "render/render.h"  // frame_desc, poly_vertex, texture_desc

// ---- host table --------------------------------------------------------

// The address of a built-in as the host table holds it. Generated code of
// both compilers calls a built-in with the x87 stack empty and takes exactly
// one value from it afterwards, the result, so a built-in must return a
// double: a function of any other result type is refused here at compile
// time (a void one would leave nothing to take, and every call would pop a
// register that is not there).
template <typename... A>
inline void *host_fn(double (*f)(A...)) { return (void *)f; }
template <typename... A>
inline void *host_fn(double (*f)(A..., ...)) { return (void *)f; }

enum { HOST_TABLE_SLOTS = 4096, HOST_TABLE_STATIC_ENTRIES = 243 };

extern host_table_entry host_table[HOST_TABLE_SLOTS];
extern int host_table_static_count;  // fixed by host_table_init
extern int host_table_total;         // static count plus this compile's appends

// Start-up: lays out the static entries, counts them (index of the first
// null address, at most 4096) and, with PLAT_CPU_SSE in feature_flags
// (cpu_feature_flags), swaps in the SSE variants (the SSE2 ones where the
// processor has PLAT_CPU_SSE2 too).
void host_table_init(uint32_t feature_flags);
// The same in the two steps of start-up: the count (before the rasteriser
// tables, the map engine and the normal table are set up) and the variant
// swap (after them). host_table_init(f) is host_table_count_static() then
// host_table_install_variants(f).
void host_table_count_static(void);
void host_table_install_variants(uint32_t feature_flags);

// Fills in the address of a static entry whose built-in lives in a library
// above the built-ins (map engine, audio, network); those libraries call it
// at start-up before the count. The signature must match an entry exactly
// (ignoring case); 0 when there is none. A null address takes the entry out
// again at the next count.
int host_table_provide(const char *signature, void *address);

// Per QUIX compile, in this order: host_table_compile_begin (restores the
// constant variables, clears GLOB, drops earlier appends), the appends of the
// media slots, then quix_set_host_table(host_table, host_table_total). The
// Zemscript path calls host_table_compile_begin too (its scripts reach the
// same constant variables), without appends.
void host_table_compile_begin(void);
// Appends one entry after the static ones; 0 when the table is full.
int host_table_append(const char *signature, void *address);
// Appends a picture literal: its address is a double holding the slot index k.
int host_table_append_picture(const char *signature, int k);

// Gives the first static entry whose signature matches (ignoring case) the
// new address, then registers the function with the Zemscript compiler
// through builtin_host.zems_add_host_function (when installed).
void host_table_rebind(const char *signature, void *function, const char *zems_signature);

// Looks up an entry by exact signature (ignoring case); null when absent.
const host_table_entry *host_table_find(const char *signature);

// The ordered source list (all static entries, with a null address where a
// built-in is not part of this build yet); for the table's own tests.
int host_table_source_count(void);
const char *host_table_source_signature(int i);

// ---- host variables (written by the frame loop, read by scripts) --------

struct host_vars_t {
  double xres, yres, voxres;
  double mousx, mousy, bstatus;
  double keystatus[256];
  double glob[32];
  double numframes, using6dof, usingstereo;
  double mapnumsects;
  double net_me, net_players;
};
extern host_vars_t host_vars;

// Constant variables: ordinary doubles a script can assign; restored to these
// values before every compile by host_table_compile_begin.
struct host_consts_t {
  double drawcone[7];  // NOCAP NOCAP0 NOCAP1 FLAT FLAT0 FLAT1 CENT
  double gl_mode[11];  // POINTS .. COMPLEX
  double gl_alpha_test, gl_depth_test;
  double gl_none, gl_front, gl_back, gl_left, gl_right, gl_up, gl_down;
  double map_sel[55];  // MAP_NONE, MAP_CEIL .. MAP_HEADSPRI
  double map_flag[9];  // MAP_AMBIENT .. MAP_INVISIBLE
  double net_all, net_allelse, net_nosync;
};
extern host_consts_t host_consts;
void host_consts_restore(void);

// ---- frame and drawing state ---------------------------------------------

enum { FRAME_MAX_WIDTH = 2048, FRAME_MAX_HEIGHT = 1536 };

// The frame every drawing operation writes into. The frame loop fills it
// each frame through frame_target_set (and may set height to 0 to mute
// drawing while a timed run goes on).
struct frame_target_t {
  uint32_t *base;
  int pitch;
  int width;
  int height;
  uint32_t *row_starts[FRAME_MAX_HEIGHT + 1];
  int depth_offset;  // bytes from a pixel to its float depth
  int direct;        // 1: the frame is the display surface itself (cls goes
                     // to builtin_host.clear_frame_buffer)
};
extern frame_target_t frame_target;

// Sets the frame (row table included) and rebuilds the script view's origin
// and rows on the new base, cutting the view to the frame; then hands the
// view window to the renderers (renderer_views_handover).
void frame_target_set(uint32_t *base, int pitch, int width, int height, int depth_offset);

struct script_view_t {
  int x0, y0, x1, y1;  // window in frame pixels, x1/y1 exclusive
  float hx, hy, hz;    // projection centre (relative to x0,y0), focal length
  int width, height;
  uint32_t *origin;    // first pixel of the window
  uint32_t *rows[FRAME_MAX_HEIGHT + 1];
};
extern script_view_t script_view;
void script_view_rebuild(void);
// The renderers' own view copies from the script view and camera: the
// polygon rasteriser (identity camera: the gl built-ins transform vertices
// themselves), the sphere and cone renderer and the voxel-model renderer.
// Takes the render lock: graph threads call it from inside their busy gate.
void renderer_views_handover(void);

struct vec3d { double x, y, z; };
struct script_camera_t {
  vec3d pos, right, down, forward;
  int map_style;
};
extern script_camera_t script_camera;

struct draw_colour_t { int rgb, r, g, b; };
extern draw_colour_t draw_colour;

struct draw_pen_t { double x, y, z; int text_dx, text_dy; };
extern draw_pen_t draw_pen;

// x87 control word built-ins load again after their own floor conversions:
// 0x123F while QUIX is the active compiler, 0x163F while Zemscript is.
extern uint16_t script_control_word;

// The drawing-state reset of the first compile after a script was loaded
// from a file (camera, whole-frame view, 8x12 font, colour, pen, tracker,
// posted grid, KEYSTATUS). The polygon state is reset by its own owner.
void builtins_new_file_reset(void);

// ---- services of the rest of the system -----------------------------------
//
// The built-ins reach the application (busy gate, frame hand-over, display,
// renderers, settings) only through this record. Every field has a working
// default, so the built-ins run without the application.
struct builtin_host_t {
  // Busy gate of the calling thread: enter sets its busy flag; leave clears
  // it and parks at the safe point when a suspension is pending.
  void (*gate_enter)(void);
  void (*gate_leave)(void);
  // refresh() in the "()" mode, after its capture step: advance the frame
  // counter (the stereo eye counter + 1 in stereo mode 3) and NUMFRAMES,
  // signal the master's frame-done event, wait for its start event, and
  // signal that again when the master is to quit. Default: NUMFRAMES += 1.
  void (*frame_handover)(void);
  // cls on a frame that is the display surface itself.
  void (*clear_frame_buffer)(uint32_t colour);
  // After setcam/setview: the renderers' own view copies; with_listener 1
  // for setcam (the effect mixer's listener follows the camera).
  void (*view_handover)(int with_listener);
  // Zemscript registration of a rebound function.
  void (*zems_add_host_function)(const char *zems_signature, void *function);
  // The tracker emulation reset is part of view_reset, owned by the IDE; the
  // new-file reset calls this (default: the tracker reset of the built-ins).
  void (*view_reset)(void);
  int func_mode;   // 11 for "()"; refresh does nothing in other modes
  int timeoutms;   // cap of sleep()
};
extern builtin_host_t builtin_host;

// ---- memory the script may hand to array parameters ------------------------
//
// Array built-ins (sethlin, gethlin, the array forms of readmag6d) never
// touch more doubles than lie between the argument and the end of the block
// holding it. Blocks: the host arrays of the table (always known), plus the
// script's own data registered by the compile step. An address in no known
// block holds one double (a scalar passed by '&').
enum { SCRIPT_MEM_PROGRAM = 0, SCRIPT_MEM_STATICS = 1, SCRIPT_MEM_ZEMS = 2, SCRIPT_MEM_SLOTS = 8 };
void script_memory_set(int slot, const void *base, size_t bytes);
// Registers a QUIX program's memory (its code-and-data block from the entry
// on, and its global static block) for the array bounds; null clears both.
// The compile step calls it after each compile.
void script_memory_set_quix(const void *entry);
// Number of whole doubles available from p (at least 1 for a non-null p).
size_t script_array_extent(const double *p);

// ---- built-ins ---------------------------------------------------------

double bi_cls(double rgb);
double bi_cls3(double r, double g, double b);
double bi_rgb(double r, double g, double b);
double bi_setcol(double rgb);
double bi_setcol3(double r, double g, double b);
double bi_moveto(double x, double y);
double bi_lineto(double x, double y);
double bi_moveto3(double x, double y, double z);
double bi_lineto3(double x, double y, double z);
double bi_setpix(double x, double y);
double bi_setpix3(double x, double y, double z);
double bi_getpix(double x, double y, double *r, double *g, double *b);
double bi_sethlin(double x, double y, double *colours, double n);
double bi_gethlin(double x, double y, double *colours, double n);
double bi_clz(double depth);

double setcol_sse(double rgb);
double clz_sse(double depth);
double setpix_sse(double x, double y);
double setpix_depth_sse(double x, double y, double z);
double getpix_sse(double x, double y, double *r, double *g, double *b);
double sethlin_sse(double x, double y, double *colours, double n);
double sethlin_sse2(double x, double y, double *colours, double n);
double gethlin_sse(double x, double y, double *colours, double n);
double gethlin_sse2(double x, double y, double *colours, double n);

// The depth-tested line of the 3D line built-in (no busy gate of its own).
// a, b: projected ends in window pixels; cam0: the start in camera space;
// dcam: camera-space delta from start to end.
void draw_zbuffered_line(double ax, double ay, double bx, double by,
                         const vec3d &cam0, const vec3d &dcam, uint32_t rgb);

// Text
double bi_setfont(double w, double h);
double bi_setfont3(double w, double h, double style);
double bi_printnum(double x);
double bi_printchar(double c);
double bi_fputc(double c);
double bi_printf(const char *format, ...);
double bi_fprintf(const char *format, ...);

// Camera, view and grid
double bi_setcam(double x, double y, double z, double hang, double vang);
double bi_setcam12(double x, double y, double z, double rx, double ry, double rz,
                   double dx, double dy, double dz, double fx, double fy, double fz);
double bi_setview(double x0, double y0, double x1, double y1);
double bi_setview7(double x0, double y0, double x1, double y1, double hx, double hy, double hz);
double bi_setgrid(double x0, double y0, double x1, double y1);
double bi_setxyz(double x, double y, double z);

// Input, clock, noise, seed, refresh, sleep
double bi_keystat(double scancode);
double bi_readmouse(double *dx, double *dy);
double bi_readmouse3(double *dx, double *dy, double *dz);
double bi_readmag6d(double device, double *x, double *y, double *z, double *rx, double *ry,
                    double *rz, double *dx, double *dy, double *dz, double *fx, double *fy,
                    double *fz, double *buttons);
double bi_readmag6d_a(double device, double *pos, double *right, double *down, double *forward,
                      double *buttons);
double bi_readmag6d_b(double device, double *pos, double *right, double *down, double *forward,
                      double *block, double *buttons);
double bi_readacc3d(double *x, double *y, double *z, double *buttons);
double bi_readspacenav(double *a, double *b, double *c, double *d, double *e, double *f,
                       double *g);
double bi_klock(double n);
double bi_noise(double x);
double bi_noise2(double x, double y);
double bi_noise3(double x, double y, double z);
double bi_srand(double seed);
double bi_refresh(double unused);
double bi_sleep(double ms);

// ---- state of the input built-ins -----------------------------------------

// One byte per scan code, 1 while held: the platform's key-down flags. The
// application points this at its own array; by default an array of the
// built-ins that tests may write.
extern uint8_t *key_down;

// Mouse motion summed by the frame loop while the script reads the mouse.
struct mouse_sums_t { double x, y, wheel; int script_reads; };
extern mouse_sums_t mouse_sums;

struct tracker_state_t {
  vec3d pos, right, down, forward;  // readmag6d
  vec3d acc_pos;                    // readacc3d
};
extern tracker_state_t tracker_state;
void tracker_reset(void);

// Gradient noise permutation: 0..255 a permutation, 256..511 a copy.
extern int noise_perm[512];
// Builds the permutation from the 15-bit generator (plat_rand).
void noise_init(void);

// klock(0): seconds since the last successful compile. The compile step
// calls builtins_compile_succeeded with the clock of that moment.
void builtins_compile_succeeded(double now_seconds);
// The program clock (seconds since start); default a monotonic clock.
extern double (*builtin_seconds)(void);

// A posted coordinate range of setgrid for the 1D/2D graph views.
struct posted_grid_t { double x0, y0, dx, dy; int posted; };
extern posted_grid_t posted_grid;

// ---- fonts and text ----------------------------------------------------------

enum { FONT_COUNT = 10 };
struct font_sheet { const uint32_t *pixels; int pitch, width, height; };
struct text_font_t {
  int cell_w[FONT_COUNT], cell_h[FONT_COUNT];
  font_sheet sheet[FONT_COUNT];  // decoded glyph columns; null pixels: not loaded
  int font_index;                // 0..9
  int style;                     // -1 bitmap, 0 vector outlines, 1 filled vector
  double vector_w, vector_h;
  int target_view;               // 1 while a print built-in draws into the view
};
extern text_font_t text_font;
// Installs the decoded glyph sheet of font i: cell width pixels wide and
// 256 x cell height tall, glyph c at rows c x cell height; a pixel is ink
// when its lowest byte is not 0.
void font_set_sheet(int i, const uint32_t *pixels, int pitch, int width, int height);
// Start-up: decodes the ten glyph pictures (any format the picture library
// reads) into sheets of their own and installs them; a picture that does not
// probe, decode or fit keeps a null sheet. Then font_index = curfont (when
// 0..9). Returns the number of fonts installed. fonts_free releases them.
struct font_picture { const void *data; int length; };
int fonts_decode(const font_picture pictures[FONT_COUNT], int curfont);
void fonts_free(void);
// Index of the font with an exact w by h cell, searched from the last; -1.
int font_find(int w, int h);

// Text capture of the "()" mode: state 0 closed, 1 open requested, 2 open.
// The text goes through the file-replacing helper (`out`), so a capture
// that fails leaves an old file whole. A file that could not be opened or
// written is kept for the main thread to say (capture_failure_take).
struct capture_state_t {
  int state;
  char name[PATH_MAX];
  FILE *file;
  plat_replace_file out;
  int failed;  // 1 while a failure waits to be said (set and cleared atomically)
  int failed_error;
  char failed_name[PATH_MAX];
};
extern capture_state_t capture_state;
// The failure of a capture file since the last call: 1 with its name (out,
// PATH_MAX bytes) and the reason (a plat_replace_file error), else 0.
int capture_failure_take(char *name, int *error);
// The capture step of refresh (busy gate is the caller's): opens a
// requested file, or closes an open one.
void capture_step(void);
// The graph master's steps around a run of the "()" program: open a
// requested file; close an open one.
void capture_open_requested(void);
void capture_close_open(void);

// Draws formatted text with a bitmap font at (x, y); a negative colour is
// transparent (both negative: nothing). Into the whole frame unless a print
// built-in has set the target flag. Returns the formatted length.
int bitmap_text_printf(int font, int x, int y, int foreground, int background,
                       const char *format, ...);
// Draws formatted text with the vector font; width and height are the cell.
int vector_text_printf(double x, double y, double width, double height, int colour, int style,
                       const char *format, ...);
void vector_text_line(const frame_desc &frame, double x0, double y0, double x1, double y1,
                      uint32_t colour);

// The format check of printf/fprintf: 0 when every conversion the C formatter
// would see is a floating-point one; else the offending conversion letter.
int printf_check_format(const char *format);
// Draws text with escapes at the pen (and to the capture when asked).
int print_text(char *text, int to_capture);

// ---- polygon interface ---------------------------------------------------------

// The drawing state of the gl built-ins, shared by all script threads.
struct gl_state_t {
  int cull;        // 0 none, 1028 front, anything else back
  int depth_test;  // 1
  int alpha_test;  // 0
  double relief;   // glsethei
  int texture;     // current picture slot
};
extern gl_state_t gl_state;
// The new-file and start-up reset of gl_state (and of the calling thread's
// vertex list).
void gl_state_reset(void);

// The polygon function of the gl built-ins and the 2D sprites, chosen by
// host_table_install_variants: gl_polygon_draw_sse (the rasteriser) on
// processors with SSE, else gl_polygon_draw. Called inside the busy gate
// under the control word 0x123F.
extern void (*gl_polygon_fn)(const poly_vertex *verts, int count);
void gl_polygon_draw(const poly_vertex *verts, int count);
void gl_polygon_draw_sse(const poly_vertex *verts, int count);
// The picinterp setting (2 draws the rasteriser's polygons bilinear); the
// application points it at its settings, by default a 2 of its own.
extern const int32_t *gl_picinterp_setting;

// Picture slots: slot 0 the default picture, then the pictures named by the
// script at compile time, then the textures the script makes (glsettex).
enum { GL_TEXTURE_SLOTS = 1024 };
struct gl_picture { uint32_t *pixels; int pitch, width, height, size; };
struct gl_texture {
  char path[264];
  gl_picture source;  // one guard row after the last row
  texture_desc pow2;  // power-of-two copy for the rasteriser (may share source)
  double width, height, inv_width, inv_height;
  char name[32];
};
extern gl_texture gl_textures[GL_TEXTURE_SLOTS];
extern int gl_texture_count;          // slots in use
extern int gl_texture_compile_count;  // slots of the default and the literals
// Frees a slot's buffers (the power-of-two copy only when it is its own).
void gl_texture_free(gl_texture *t);
// At each compile: drops (and frees) the textures made by the previous run.
void gl_textures_drop_script_made(void);
// glremovetex retires a slot's buffers; they are freed once no thread can
// be reading them. The graph threads, which the frame loop suspends only at
// safe points, say so when they start (their picture reads then hold their
// busy mark); reads on other threads are counted. gl_textures_reclaim frees
// what was retired: call it while every graph thread is suspended (after a
// time slice); buffers that may still be read wait for the next call.
void gl_texture_reader_is_graph_thread(void);
void gl_textures_reclaim(void);

double bi_glsettex(double n);
double bi_glsettex_array(double *colours, double xs, double ys);
double bi_glremovetex(double n);
double bi_glsethei(double h);
double bi_glbegin(double mode);
double bi_gltexcoord(double u, double v);
double bi_glvertex(double x, double y);
double bi_glvertex3(double x, double y, double z);
double bi_glnextcontour(double unused);
double bi_glend(double unused);
double bi_glcullface(double mode);
double bi_gldisable(double cap);
double bi_glenable(double cap);
double bi_drawspr(double x, double y, double size, double angle);
double bi_drawspr5(double x, double y, double xsize, double ysize, double angle);

// ---- media slots -----------------------------------------------------------------

enum { SND_SLOTS = 256, FIL_SLOTS = 256 };
// Kinds of the media literals the compile step loads.
enum { MEDIA_SOUND = 1, MEDIA_PICTURE = 2, MEDIA_FILE = 3 };

// A sound slot: guard samples (1 when usenumcoefs is above 2), count mono
// samples, then usenumcoefs wrap samples; slot 0 is the default sound.
struct snd_entry {
  char path[264];     // the literal as written (quotes included) or the file name
  int16_t *samples;
  int count;          // samples, guard excluded
  int channels;       // of the file
  int loop_start;     // buffer index; 0x80000000 no loop
  int loop_length;
  int loop_offset;    // cached multiple of the loop length
  double rate;        // sample-index units times 256 per unit of t
  char name[32];      // "@wav%d"
  int buffer_length;  // samples in the buffer (the samplers never read past it)
  int taps;           // the usenumcoefs its guard and wrap samples were made for
};
extern snd_entry snd_slots[SND_SLOTS];
extern int snd_count;

struct fil_entry {
  char path[264];
  uint8_t *data;
  int size;
  char name[32];  // "@fil%d"
};
extern fil_entry fil_slots[FIL_SLOTS];
extern int fil_count;

// Archives mounted by scripts and literals (never emptied while running).
extern char mount_list[256][264];
extern int mount_count;

// The usenumcoefs setting (1 nearest, 2 linear, 4 four-tap sound sampling);
// the application points it at its settings, by default a 4 of its own.
extern const int32_t *media_usenumcoefs_setting;
// Processor features for the picture samplers (host_table_install_variants).
extern uint32_t media_cpu_flags;

// The sample layout of a RIFF WAVE file from its "fmt " chunk (`have` bytes
// of it, loop start and extension included): the rule by which the snd()
// slots and the effect samples read a WAV, so that both take the same
// files. Integer PCM (format tag 1, or WAVE_FORMAT_EXTENSIBLE with the PCM
// sub-format) of 1 to 4 bytes a sample, and 32- or 64-bit float (tag 3, or
// the float sub-format), in frames of whole samples of the width the bit
// count needs; anything else (mu-law, A-law, ADPCM ...) is refused
// (encoding WAV_REFUSED).
enum { WAV_REFUSED = 0, WAV_INTEGER = 1, WAV_FLOAT = 2 };
struct wav_format {
  int encoding;   // WAV_INTEGER, WAV_FLOAT or WAV_REFUSED
  int channels;   // 1 or more
  uint32_t rate;  // frames per second, as the file gives it
  int width;      // bytes of one sample: 1 to 4 (integer), 4 or 8 (float)
  int frame;      // bytes of one frame: width * channels
};
wav_format wav_format_read(const uint8_t *chunk, size_t have);
// One sample (width bytes at p) as 16 bits: 8-bit integer samples are
// unsigned, wider ones signed and keep their upper 16 bits; float samples
// are scaled by 32768, rounded to nearest and saturated.
int wav_sample16(const uint8_t *p, int encoding, int width);
// The bytes of a data chunk that gives `size` with `left` bytes of the file
// after its header: a size of 0 (a recorder's placeholder header) or one
// past the end (0xFFFFFFFF from a writer on a pipe) runs to the file's end.
int64_t wav_data_bytes(uint32_t size, int64_t left);

// Loaders: 1 on success, 0 on failure (the slot then holds the default sine
// or a placeholder that says why: kind 0 no picture, 1 not found, 2 too large).
int snd_load_wav(int slot, const char *path);
int snd_load_default(int slot);
int pic_load_image(int slot, const char *path);
int pic_load_placeholder(int slot, int kind);
int fil_preload(int slot, const char *path);
// Mounts an archive once (names compared ignoring case); -1 when the list is
// full or the name too long.
int media_mount_archive(const char *path);
// Start-up: sound slot 0 from defwav or the default sine, picture slot 0
// from defpic or the kind-0 placeholder (null: no file); one sound, one
// picture, no files.
void media_init_defaults(const char *defwav, const char *defpic);
// The compile step's loading of one media literal (quotes included); a
// literal a slot already holds (ignoring case) is reused.
void media_load_literal(int kind, const char *literal);
// The compile-time appends of the held slots (host_table_compile_begin).
void media_append_entries(void);

double bi_snd0(double t);
double bi_snd(double *sound, double t);
double bi_snd_ch(double *sound, double t, double channel);
double bi_getsndsiz(double *length, double *channels);
double bi_getsndsiz_slot(double *sound, double *length, double *channels);
double bi_pic0(double x, double y);
double bi_pic0_rgb(double x, double y, double *r, double *g, double *b);
double bi_pic(double n, double x, double y);
double bi_pic_rgb(double n, double x, double y, double *r, double *g, double *b);
double bi_getpicsiz(double *w, double *h);
double bi_getpicsiz_slot(double n, double *w, double *h);
double bi_fil(double *file, double i);
double bi_getfilsiz(double *file);
double bi_mountzip(const char *file);

// ---- spheres, cones and voxel models ---------------------------------------------------

double bi_drawsph(double x, double y, double r);
double bi_drawsph3(double x, double y, double z, double r);
double bi_drawcone6(double x0, double y0, double r0, double x1, double y1, double r1);
double bi_drawcone7(double x0, double y0, double r0, double x1, double y1, double r1,
                    double flags);
double bi_drawcone8(double x0, double y0, double z0, double r0, double x1, double y1, double z1,
                    double r1);
double bi_drawcone9(double x0, double y0, double z0, double r0, double x1, double y1, double z1,
                    double r1, double flags);
double bi_drawqrt_axes(const char *file, double x, double y, double z, double rx, double ry,
                       double rz, double dx, double dy, double dz, double fx, double fy,
                       double fz);
double bi_drawqrt_sized(const char *file, double s, double x, double y, double z, double a1,
                        double a2);
double bi_drawspr_model(const char *file, double x, double y, double z, double size, double a1,
                        double a2);
double bi_drawspr_model3(const char *file, double x, double y, double z, double size, double a1,
                         double a2, double a3);
