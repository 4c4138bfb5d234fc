// ide: the text-mode IDE drawn into the frame: code windows and their text
// buffers, their drawing, the editor's keys and mouse, the edit and search
// commands, and the small file and menu services around them.
//
// Every text window is a code_window in one circular list in stacking
// order; exactly one is active and receives the editor keys. The frame loop
// calls, once per frame: code_window_activate_by_click (a new left press),
// then either editor_frame_step or window_hotkeys_and_drag (ide_route_keys
// makes that choice), and after the recompile step code_window_draw for
// every window from the back to the front.
#pragma once
#include <climits>  // PATH_MAX: every buffer of a user's path holds this many bytes
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// ---- code windows -----------------------------------------------------------

enum {
  CODE_WINDOW_CHANGED = 1,          // flags bit 0: text changed since the last compile
  CODE_WINDOW_COMPILE_REQUEST = 2,  // flags bit 1: compile request
};

// Window kinds: 0 script, 1 pseudo-assembly listing, 2 x86 listing,
// 3 exception information, 4 help; above 4 one-line boxes.
enum {
  KIND_SCRIPT = 0, KIND_PSEUDO_ASM = 1, KIND_X86_ASM = 2, KIND_EXCEPTION = 3, KIND_HELP = 4,
  KIND_FIND_BOX = 6, KIND_CHANGE_BOX = 7, KIND_CHANGE_PROMPT = 8, KIND_GOTO_BOX = 9,
};

// One window. The second names of some fields (selection_anchor, rect ...)
// are the names the application shell uses for the same storage.
struct code_window {
  char *text;              // NUL-terminated; lines separated by one CR; no LF, no tab
  int32_t capacity;        // bytes of text, always above length
  int32_t length;          // characters before the NUL
  int32_t cursor;          // caret, 0..length (stands before text[cursor])
  int32_t desired_column;  // column Up, Down, PgUp and PgDn try to keep
  int32_t column, line;    // caret's column and line (by the scroll-to-cursor step)
  union { int32_t anchor; int32_t selection_anchor; };  // other end of the selection, -1 none
  int32_t last_key_ms;     // frame clock of the last key (caret blink)
  uint8_t insert_mode;     // 1 insert, 0 overwrite
  uint8_t drag;            // 1 left, 2 right, 4 top, 8 bottom edge (15 move), 0x10/0x20 thumbs
  uint8_t flags;           // CODE_WINDOW_CHANGED | CODE_WINDOW_COMPILE_REQUEST
  uint8_t frame_state;     // 0 collapsed to a tab, 1 open, 2 one-line box
  union { uint8_t fit; uint8_t fit_to_text; };            // 1 sized to its text
  union { uint8_t unsaved; uint8_t changed_since_save; };  // changed since load or save
  uint8_t kind;
  uint8_t bom;             // the script's file began with a UTF-8 byte-order mark: saving writes it again
  union {
    struct { int32_t x0, y0, x1, y1; };  // frame pixels, x1 and y1 exclusive
    int32_t rect[4];
  };
  int32_t scroll_x, scroll_y;  // text scroll in pixels, never negative
  int32_t repeat_ms;           // last scroll-arrow repeat
  union {
    struct { int32_t tab_x0, tab_y0, tab_x1, tab_y1; };  // title tab while collapsed
    int32_t title_rect[4];
  };
  char path[PATH_MAX];  // a Linux path: never cut (a name that does not fit is refused)
  char title[260];      // for display: the 8-bit characters drawn in the title bar
  int32_t title_colour;  // 0xRRGGBB
  // The file at `path` as it was loaded or last saved (not valid for a text
  // from elsewhere): a save first asks when the file is no longer that one.
  plat_file_stamp disk;
  code_window *next, *prev;
};

// The sentinel of the list: next is the front window, prev the back one.
extern code_window code_window_list;
extern code_window *active_code_window;
extern code_window *&active_window;  // the same pointer, the shell's name

// Geometry shared by drawing and the mouse: border b and margin e by fit.
int code_window_border(const code_window *w);
int code_window_margin(const code_window *w);
// Cell size of the current font (app_settings.curfont).
void ide_cell_size(int *cw, int *ch);

// Creation and closing (File>New and Help>Example with values 1..11; File>Close).
void code_window_new(int value);
void code_window_close(int value = 0);
// The first window of start-up: initcode, caret at its end, compile request.
code_window *code_window_create_first(const char *initcode);
// A record with a copy of text (buffer at least 4096 bytes), not linked;
// null when memory runs out.
code_window *code_window_alloc(const char *text);
void code_window_free(code_window *w);
void code_window_link_front(code_window *w);
void code_window_link_behind(code_window *w, code_window *ahead);
void code_window_unlink(code_window *w);
void code_window_move_to_front(code_window *w);
void code_window_free_all(void);
int code_window_count(void);

// Text buffer. text_open_gap opens n characters at position (the caller
// writes them), growing the buffer by half of itself as often as needed;
// 0 when the buffer cannot grow: the text is then left exactly as it was and
// the caller must not write. text_delete removes n characters at position.
int text_open_gap(code_window *w, int32_t position, int32_t n);
void text_delete(code_window *w, int32_t position, int32_t n);
// Longest line in characters and the number of lines (an empty text: 0, 1).
void text_extent(const code_window *w, int32_t *longest, int32_t *lines);
// Replaces the whole text (buffer grown as needed); 0 when it cannot grow.
int text_set(code_window *w, const char *text, int32_t n);

void code_window_fit(code_window *w);
// The recompile step's result in the title: the error text in 0xF04040 on
// failure, the file-name part of path in 0xA09080 on success; notes
// whether a program now exists (it hides the error highlight) and refits
// a fit-mode window.
void code_window_show_compile_result(code_window *w, int ok);
// The same for the frame's recompile step: text null shows the file-name
// part of the active window's path; the colour 0xF04040 marks an error
// (no program then exists).
void code_window_show_title(const char *text, uint32_t colour);
// The recompile step's trigger: clears the flags of an active one-line box;
// a changed text marks the window unsaved (and, with compctrlent, waits for
// Ctrl+Enter); returns the text to compile when the active script window
// has flags left (they are cleared), else null. *new_file: a script was
// loaded since the last compile (the flag is cleared).
const char *code_window_compile_request(int *new_file);
// Whether the window holds text its file does not: marked unsaved, or
// changed since the recompile step last looked (an edit and a command that
// asks about unsaved text can come in one frame, before that step runs; a
// window left in that frame is looked at again only when it is active).
int code_window_unsaved(const code_window *w);
// The window's text is now its file's (saved, or loaded): a change the
// recompile step has not seen yet is part of it, so that step compiles it
// as it would have but marks nothing unsaved.
void code_window_mark_saved(code_window *w);
// Names of files. path_file_name: the part after the last '/' or '\' (after
// the last '/' for a name that exists on the disk as it stands: its '\' is
// then part of a file's name).
const char *path_file_name(const char *path);
// The file-name part of path as the 8-bit fonts show it (UTF-8 as its
// Latin-1 characters, plat_name_to_chars), cut to size - 1 characters:
// titles and tabs are for display only.
void path_display_name(const char *path, char *out, size_t size);
// The characters a name or any text holding names is drawn with.
std::string ide_display_text(const std::string &s);
// A name in full: a relative one joined to the current folder. 0, with the
// reason in *error, when that cannot be had: the folder's own path cannot
// be read (deeper than a path can name), or the whole name does not fit a
// path (PATH_MAX bytes with its NUL).
int path_full_name(const char *name, std::string *out, int *error);
// Replaces the part of name from the last '.' of its file-name part by ext
// (a dot in a folder's name is never taken); 1 when replaced, 0 when the
// file name has no dot or the result would not fit size bytes (name stays).
int path_replace_extension(char *name, size_t size, const char *ext);
// The message of a name that does not fit a path (PATH_MAX bytes with its
// NUL): such a name is refused, never cut.
extern const char ide_name_too_long[];
// 1 when a name of length bytes fits size bytes with its NUL; else the
// user is told so (ide_name_too_long, in a box with caption) and 0 comes
// back.
int ide_name_fits(size_t length, size_t size, const char *caption);
// Line and column of a text position.
void text_line_column(const code_window *w, int32_t pos, int32_t *line, int32_t *column);
int32_t text_line_start(const code_window *w, int32_t pos);
int32_t text_line_end(const code_window *w, int32_t pos);

// ---- the frame's part -------------------------------------------------------
// What the frame loop hands the IDE each frame. The IDE may move the pointer
// by writing pointer_x and pointer_y; the frame takes them back afterwards.
struct ide_frame_t {
  float pointer_x, pointer_y;  // in frame pixels (rounded when read)
  // Bit 0 left, bit 1 right: this frame, previous frame. A press released
  // again before the frame read it (a tap) shows as held for one frame.
  int buttons, prev_buttons;
  float wheel;                 // wheel delta of the frame (120 per notch)
  int window_click;            // the held left button went down on a code window
  int32_t clock_ms;            // frame clock in whole milliseconds
};
extern ide_frame_t ide_frame;

// The loop of a dialog drawn into the frame while the frame loop waits for
// it (the file, colour and Host/Join dialogs, the message boxes), until
// *result is set. Each pass draws it over the picture it opened on (laid
// out again whenever the window's size changes), takes the window messages
// (a close or quit request ends it with *result -1 and is posted again for
// the message loop; a box takes none), hands it its keys without Ctrl or
// Alt and the characters typed with AltGr, the wheel's motion (120 a
// notch), and the clicks of the left button read from the mouse's events:
// a control acts on the release of a press that began on it (so a tap
// between two passes counts). Size and activation messages resize the
// display and acquire the devices at once, and go on to the message loop
// afterwards (the last of each kind, in their order). A press the dialog
// takes (a scroll bar's) is followed while held; two clicks on a control
// within the desktop's double-click time activate it. The picture under it
// fills the window at any size. At its end the picture comes back (and is
// shown), the frame's targets are given back, the dialog's keys are not
// left for the editor, and a button still held is nobody's until released.
void ide_dialog_run(int *result, void *self, const plat_dialog_fns *fns);
// How many drawn dialogs and boxes have run: the frame loop drops what it
// kept of the input read before one.
int ide_dialog_runs(void);

// Services of the rest of the program. Every hook may stay null (the
// command then does nothing or takes its safe answer).
struct ide_host_t {
  int program_present;  // a compiled program exists (hides the error highlight)
  int func_mode;        // mode of the compiled script (11 "()")
  int piano_active;     // the keyboard piano takes the keys
  void (*exit_command)(void);               // File>Exit: the application's exit command
  void (*pic_select)(int value);            // Ctrl+P
  void (*net_host)(int value);              // Ctrl+H
  void (*net_join)(int value);              // Ctrl+J
  int (*net_recompile_request)(void);       // Ctrl+Enter on a client: 1 when it sent 241
  void (*frame_stats_reset)(void);
  void (*picture_slots_reset)(void);        // closing a window: only picture 0 stays
  void (*modal_begin)(int with_audio);      // audio, stereo presenter, 3D glasses, mouse
  void (*modal_end)(int with_audio);
  // Dialogs: 1 confirmed (answer written), 0 cancelled.
  int (*open_file_dialog)(const char *title, const char *filter, const char *initial,
                          const char *folder, char *out, int out_size);
  int (*save_file_dialog)(const char *title, const char *filter, const char *initial,
                          const char *folder, char *out, int out_size);
  int (*colour_dialog)(int initial, int *custom16, int *out);
};
extern ide_host_t ide_host;

// The frame's activation by click: on a new left press while code is shown,
// the window under the pointer (front to back) comes to the front and
// becomes active (with its compile request when it was not); sets
// ide_frame.window_click. Clears it when the left button is up.
void code_window_activate_by_click(void);
// The choice of key handler of the frame: window_hotkeys_and_drag when code
// is hidden, the active window is collapsed or a button is held outside a
// window click (except in "()"), else the editor step.
void ide_route_keys(void);
void editor_frame_step(void);
void editor_key_step(void);  // the same, the core's name
void window_hotkeys_and_drag(code_window *w);
void code_window_scroll_to_cursor(code_window *w, int vertical);
void code_window_collapse(code_window *w);

// Every window from the back to the front (while showcode is set); returns
// the cursor kind of the front-most window under the pointer (0 none, 3
// with the code hidden), also kept in ide_cursor_kind.
int code_windows_draw_all(void);
void ide_draw_windows(void);  // the same without a result
extern int ide_cursor_kind;
// 1 when (x, y) lies over a shown code window or a title tab.
int code_window_at(int x, int y);

// ---- drawing ----------------------------------------------------------------
// Mouse-cursor kinds: 0 none, 1 insert text cursor, 2 overwrite text cursor,
// 3 code hidden, 4 arrow, 5 move, 6 west-east, 7 north-south,
// 8 north-east/south-west, 9 north-west/south-east.
int code_window_draw(code_window *w);
void window_frame_draw(int x0, int y0, int x1, int y1, int cw, int ch, int border, int colour);
void window_inner_frame_draw(int x1, int y0, int cw, int ch, int border);
plat_cursor text_cursor_create(int cw, int ch, int insert);
// The 32x32 picture of that cursor (0xAARRGGBB, alpha 0 transparent).
void text_cursor_image(int cw, int ch, int insert, uint32_t out[32 * 32]);

// ---- the compiled program, debug windows, timed runs -------------------------
// The program the recompile step made; the application keeps it (the debug
// windows, the timed runs and the captures read it).
struct active_program_t {
  void *entry;         // null when nothing is compiled
  int code_size;       // bytes of code, NOP gap and data from the code's start
  int compiler;        // 0 QUIX, 1 Zemscript
  void *code;          // the code's first byte; null: the entry
  void *zems_program;  // Zemscript: the program its loop breaker takes
};
extern active_program_t active_program;
// The last fault caught in compiled code (the guards of the "()" program
// and of the graph pool keep it here); the exception window shows it.
extern plat_fault_info debug_exception;
// The Zemscript compiler's services for these commands; null while it is
// not part of the build (the Zemscript branches then do nothing).
struct ide_zems_t {
  void (*format_listing)(char *buffer, int size);     // the last compile's listing
  void (*break_loops)(void *program, int mode);       // 0 break, 1 restore
  // "()" and an expression compiled on its own: its entry (null on failure)
  // and the program to break and free.
  void *(*compile_selection)(const char *text, void **program);
  void (*free_selection)(void *entry, void *program);
};
extern ide_zems_t ide_zems;

// View>Debug Window: kind 1 the intermediate-code listing, 2 the x86
// listing of the compiled script (NOP runs folded, the data after a long
// gap as doubles), 3 the report of the last fault. Opens a window of that
// kind behind the active one and fills it.
void debug_window_open(int kind);
// Rewrites a debug window's text from the current state.
void debug_window_fill(code_window *w);
// After every compile: every debug window refilled, back to front, those
// in fit mode refitted.
void debug_windows_refill(void);

// Timed runs on a runner thread of their own (1 MB stack, the active
// compiler's floating-point state, drawing muted: frame_target's height is
// 0 meanwhile). Main thread only, one at a time. A run that outlasts
// timeout_ms has the program's loops broken; one that still has not
// returned after timed_run_grace_ms (at least timeout_ms) more is given up:
// the call reports a time-out and the runner is left to end by itself
// (timed_run_last_abandoned is then 1; its code must not be freed).
// run_compiled_timed calls entry with byte_count argument bytes (a cdecl
// list, copied back afterwards so by-reference results are seen) and
// returns its double, with *done 1; 0.0 and *done 0 after a time-out, a
// fault, or when no runner can be started. program is the Zemscript
// program to break (ignored under QUIX, which breaks entry).
double run_compiled_timed(int timeout_ms, int *done, int byte_count, void *entry, void *program,
                          void *args);
// Runs function(arg) (host code that calls the active program) the same
// way, breaking the active program's loops at the time-out: 1 when it
// returned in time, 0 otherwise.
int run_compiled_watchdog(int timeout_ms, int (*function)(void *arg), void *arg, void *program);
// Ctrl+= with a selection: "()" and the selection compiled with the active
// compiler and run for at most 1000 ms; the value ("%.20g") is inserted at
// the cursor and selected. Nothing happens when it does not compile or
// does not return in time.
void calc_selection(code_window *w, int value);

// ---- edit and search commands -----------------------------------------------
int clipboard_put_text(const char *text);  // CR written as CR LF; 1 ok, 0 failed
void edit_copy(int value = 0);
void edit_cut(int value);                  // 1 cut (copy first), 0 delete
void edit_paste(const char *text);         // null: the clipboard
void edit_select_all(int value = 0);
void edit_pick_file_or_colour(int value = 0);
void find_box_open(int value);             // 0 Find, 1 Change
int find_next(int value);                  // 0 forward, 1 backward; 1 when found
void goto_box_open(int value = 0);         // Ctrl+G: "Goto line:"
// The colour dialog of Ctrl+K: scripted answers first (tests: ide_test.h),
// then ide_host.colour_dialog, else the dialog drawn in the window. 1 with
// the colour in *out, 0 cancelled.
int ide_colour_dialog(int initial, int *custom16, int *out);

// ---- files (loading, saving, the modal bracket) ----------------------------
// Loads a script into the active window: 1, or 0 when it cannot be loaded,
// which changes nothing but the window's kind. A disk file's name is
// recorded in full (from the folder current before the load), and its
// folder becomes current. code_window_load_error: why the last load failed
// (the file layer's reason: an errno value or VFS_NOT_A_FILE; ENOENT for a
// name found nowhere), 0 after one that loaded; code_window_load_failed_box
// shows "Error reading file!" with the name and such a reason
// (vfs_error_text).
int code_window_load_text(const char *name);
int code_window_load_error(void);
void code_window_load_failed_box(const char *name, int error);
// The box of a file that could not be read or written: the headline, the
// file's name and the reason.
void ide_file_error_box(const char *headline, const char *name, const char *reason);
// 1 written; 0 failed ("Error writing file!", the name, plat_error_text's
// reason) or not written: the file at the window's path changed on disk
// since it was loaded or saved, and the user answered No to
// "NAME changed on disk since it was loaded. Overwrite it?".
int code_window_save_text(const char *path);
int file_save(int value = 0);                 // 1 saved
int file_save_as_dialog(int value);           // 1 saved; 0 cancelled or failed
void file_open_dialog(int value = 0);
void modal_dialog_begin(int with_audio);
void modal_dialog_end(int with_audio);

// ---- standalone programs and the used-file registry --------------------------
// The names of the files a script uses, in registration order, filled by
// every Zemscript compile (emptied at its start). Names are compared as
// exact bytes: on this system names that differ in case are other files.
void used_file_register(const char *name);
void used_file_registry_clear(void);
int used_file_count(void);
// Walks the names: null gives the first, a name the next; null at the end.
const char *used_file_next(const char *previous);
// File>Make standalone EXE: a copy of the running program up to the end of
// its image, then the block {count; {name, NUL, u32 size}...; data...} with
// the active window's text as "main.oc" and every registered file (and the
// tile names of registered QVM2 maps) that opens and whose name is relative
// without ".."; what goes in, and what is kept out, is shown before writing
// (OK writes). Mode 0755; a beep on success, "Error writing file!" (and no
// file left behind) on failure.
void make_standalone_exe(const char *path);
// 1 for a name the writer packs and /extract writes back: relative (no
// leading '/' or '\', no drive letter), no ".." component, not ending in
// a separator.
int standalone_name_is_packable(const char *name);
// The block's format (exe_overlay): a u32 count, then per entry its name, a
// NUL and its u32 size, then the entries' data back to back in that order;
// little-endian. exe_overlay_head gives the count and the directory; the
// data follows it. The first entry of a standalone program is "main.oc".
struct exe_overlay_entry {
  const char *name;
  uint32_t size;
};
std::string exe_overlay_head(const exe_overlay_entry *entries, int count);

// ---- captures ---------------------------------------------------------------
// File>Capture to TXT, WAV and 3D model (and F6 by mode): the commands are
// declared with the menu's rows below. They run inside the modal bracket
// without parking the audio, propose capture_file_name with the extension
// replaced, and show the system's messages for a wrong mode or no program.
//
// The WAV writer, run by capture_wav_command on the watchdog (2000 ms): the
// active 1D program called once per sample into a 16-bit mono PCM file of
// the given rate; zeros are held back and written only before a later
// sound, and zero_limit of them in a row end it. 1 written; 0 when the
// file cannot be created or written, *error (may be null) the reason of the
// call that failed (the command then shows "Error writing file!" with the
// name and the reason).
int wav_capture_write(const char *name, int sample_limit, int zero_limit, int rate, int *error = nullptr);
enum { WAV_SAMPLES_MAX = 0x7FFFFFED };  // 36 + 2 x samples still fits the header's u32
int wav_capture_sample_limit(int requested);
// The 3D mode's computed solid as the model captures read it: sizes
// without the border, accessors by voxel index 0..v-1 on each axis (the
// captures treat everything outside as empty), ready once a frame has
// finished since the pool started. The voxel pipeline fills it; null
// accessors read as "wait for render".
struct capture_grid_t {
  int vx, vy, vz;
  int ready;
  int (*solid)(int x, int y, int z);
  int (*surface)(int x, int y, int z);      // solid with an empty neighbour
  uint32_t (*colour)(int x, int y, int z);  // blue, green, red; byte 3 the open-face mask
  uint32_t (*normal)(int x, int y, int z);  // 128 + 127 x component in bytes 0-2
};
extern capture_grid_t capture_grid;
// The spiral of n unit directions shared with the voxel-model renderer (an
// odd n is followed by the zero vector); 0 frees it. 1 on success.
int qrt_direction_table(int n);
const float *qrt_direction(int i);           // entry i, null outside the table
int qrt_normal_index(uint32_t normal_word);  // nearest of the 255 directions
// 1 written, 0 failed (an old file stays; *error, may be null, says why).
int qrt_model_write(const char *path, int *error = nullptr);
// Marching cubes over the grid, each surface point refined on the compiled
// function; on the watchdog (stl_timeout_ms) in the compiler's
// floating-point state. 1 written, 0 not written (*error, may be null,
// says why), -1 timed out.
int stl_model_write(const char *path, int *error = nullptr);
void stl_edge_refine(double out[3], const double a[3], const double b[3], int a_solid, int b_solid);

// ---- menu -------------------------------------------------------------------
extern int menu_open;  // open row, -1 when closed
void menu_open_first(void);
// The mnemonic letter of a scan code ('A'..'Z', '0'..'9'), 0 for none.
int menu_mnemonic_letter(int scan);
int menu_key(key_event e);  // 1 when the menu used the key
void menu_set_font_size(int cell);   // (cell width << 16) | cell height
void menu_set_pixel_size(int size);  // (x << 16) | y
void menu_select_compiler(int c);
void menu_set_stereo_mode(int mode);
void menu_set_wav_interpolation(int n);

// ---- menu bar, option handlers, file dialogs, help ----------------------------
// The menu's rows are a static table in tree order (ide_local.h); a row is
// its index in that table.
int menu_item_depth(int row);
int menu_first_child(int row);
int menu_parent(int row);
int menu_next_sibling(int row);
int menu_prev_sibling(int row);
void menu_close(void);
// Draws the level that begins at first at (x, y) and its open sublevels into
// frame_target; with measure 1 draws nothing and finds the row under the
// pointer (menu_measure_result).
void menu_draw(int first, int x, int y, int measure);
// The frame's menu steps (never in run-only mode), in this order each frame:
// menu_alt_toggle (after the keyboard is read); the window activation by
// click only while no menu is open; ide_route_keys (an open menu takes the
// keys); menu_pointer_step (hover and click while a menu is open); and after
// the code windows are drawn, menu_draw(0, 0, 0, 0) while menu_open >= 0.
// menu_frame_route runs the toggle, the open menu's keys and the pointer.
void menu_alt_toggle(void);
void menu_pointer_step(void);
// The frame's menu drawing, after the code windows: menu_draw(0, 0, 0, 0)
// while a menu is open, keeping the pixels it covers for a dialog that one of
// its commands opens.
void menu_frame_draw(void);
void menu_frame_route(void);
void menu_forget_pointer(void);

// Option handlers (the value conventions: -1 toggles or steps, 0 and 1 set a
// toggle, a larger value only re-marks; groups pass the row's own value).
void view_reset(int value);
void menu_toggle_show_code(int value);
void menu_toggle_show_grid(int value);
void menu_toggle_clock_cycles(int value);
void menu_set_foreground_colour(int value);
void menu_set_background_colour(int value);
void menu_toggle_transparent_background(int value);
void menu_toggle_compile_on_ctrl_enter(int value);
void menu_toggle_optimisations(int value);
void menu_toggle_piano(int value);
void menu_toggle_play_on_modify(int value);
void menu_set_pic_interpolation(int value);
void menu_toggle_voxel_lighting(int value);
void menu_set_voxel_resolution(int value);
void menu_cycle_thread_count(int value);
// Start-up: every option row marked from app_settings (nothing else changes).
void menu_mark_from_settings(void);
// 1 while the row's check mark is shown.
int menu_row_checked(int row);
// The first row whose label begins with label; -1 when none. For tests and tools.
int menu_find_row(const char *label);
// The first row that runs handler with value; -1 when none.
int menu_find_command(void (*handler)(int32_t value), int32_t value);

// Commands of rows whose subsystems live elsewhere, and the hooks they use.
// A null hook leaves the command to say that it is not available.
void capture_wav_command(int value);
void capture_model_command(int value);
void capture_txt_command(int value);
// Once a frame on the main thread: a text capture file that could not be
// written ("Error writing file!", its name and why).
void capture_txt_failure_step(void);
void screenshot_request(int value);
void help_window_toggle(int value);  // 0 Brief (F1), 1 Verbose
extern int screenshot_requested;     // set by File>Screen capture; the frame clears it
// "<what> is not available in this build." in a message box (rows whose
// subsystem is not part of the build yet).
void menu_not_available(const char *what);
struct menu_host_t {
  int piano_enabled;                           // the keyboard piano is on
  void (*post_midi_event)(uint32_t event);     // into the synth's event ring
  void (*graph_view_reset)(void);              // the 1D/2D view and the 3D graph camera
  void (*set_picture_filter)(int bilinear);    // samplers and the map view
  void (*set_voxel_lighting)(int on);
  void (*set_voxel_grid)(int size);            // all three voxel grid sizes
  void (*set_optimise)(int on);                // the compilers' optimisation flag
  char *(*sound_slot0_name)(void);             // writable recorded name of sound 0
  int (*snd_load_wav)(int slot, const char *name);
  void (*snd_select)(int value);               // File>Select snd() (WAV)
  void (*net_disconnect)(int value);
  // The compiler that really compiles when the setting asks for `setting`
  // (null: the setting's own); the compiler rows tick that one, while the
  // stored setting stays as chosen.
  int (*compiler_in_use)(int setting);
};
extern menu_host_t menu_host;

// The save question of Close, Open and Exit for window w (Yes/No/Cancel):
// 1 go on (saved, or No), 0 stop (Cancel, or the save failed or was
// cancelled, so the text is never thrown away unsaved).
int code_window_ask_save(code_window *w, int with_audio);
// Start names of the sound and picture dialogs (File>Open fills them with
// the chosen script's name).
extern char snd_dialog_name[PATH_MAX], pic_dialog_name[PATH_MAX];
// The script file a window now holds (chosen in File>Open, or named on the
// command line) becomes the starting name of every file dialog: the script
// dialogs (last_file_name), the sound and picture selection and the
// captures, which put their own extension on it.
void file_dialog_names_from_script(const char *name);

// The one function every file dialog goes through: scripted answers first
// (tests: ide_test.h), then the dialog drawn inside the window with the
// built-in fonts. filter: "label|pattern|label|pattern". flags: below.
// 1 with the chosen name in out, 0 cancelled (or no window).
enum { FILE_DIALOG_SAVE = 1, FILE_DIALOG_OVERWRITE_PROMPT = 2, FILE_DIALOG_MUST_EXIST = 4 };
int ide_file_dialog(int flags, const char *title, const char *filter, const char *initial,
                    const char *folder, char *out, int out_size);
// A message box drawn inside the window with the built-in font, over the
// last frame, as a modal loop of its own (the platform's
// plat_message_box_in_window): the answer (a PLAT_ID_*), or -1 when the
// window has no display to draw on. The script-visible keys and buttons
// are cleared afterwards.
int ide_message_box(const char *text, const char *caption, int kind);
// The help window's texts: the built-in key summary (lines split by CR) and
// the title line that marks an open brief help window.
const char *help_brief(void);
void help_title_line(char *out, size_t n);
