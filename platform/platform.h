// platform: the small layer between the system and the machine: the window,
// display, input, clock, threads and memory that the design takes from the
// Windows API and DirectX, built here over Linux, SDL2 and the processor.
// Everything else in the system talks to the machine through this header only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

// ---- 15-bit generator ---------------------------------------------------
// The sequence of the C runtime the scripts were written against:
// state = state*214013 + 2531011, value = (state >> 16) & 0x7FFF, seed 1.
// Used wherever the system calls the standard rand(); never glibc's rand().
void plat_srand(uint32_t seed);
int plat_rand(void);

// ---- Reading a user's file -------------------------------------------------------
// The one rule of every reader of a file a user names or puts in place (the
// file layer's opens, TQIFS's scene and palette): only a regular file is
// opened, and a name that is none is refused by its stat before any open
// that could wait (a FIFO's waits for a writer; a device such as /dev/zero
// never ends); a file of more than PLAT_FILE_MAX bytes (2 GiB and more) is
// refused by plat_file_length, as lengths and positions are 32-bit.
enum { PLAT_FILE_MAX = 0x7FFFFFFF };
enum { PLAT_NOT_A_FILE = 0x10000 };  // the reason for a name that is no regular file
// A failure's reason as a user reads it: strerror's text, or "Not a regular
// file" for PLAT_NOT_A_FILE.
const char *plat_error_text(int error);
// Opens the file for reading: the stream, or NULL with the reason in *error
// (may be NULL; 0 on success): EISDIR for a folder, PLAT_NOT_A_FILE for a
// FIFO, device or socket, EACCES, ENOENT ...
FILE *plat_file_open_read(const char *path, int *error);
// The open file's length; -1 when it cannot be told or is more than
// PLAT_FILE_MAX (the reader's reason: EFBIG).
long plat_file_length(FILE *f);

// ---- What a file is on the disk ------------------------------------------------
// Enough to tell whether a file is still the one that was read or written:
// its identity (device and inode), its size and its modification time to
// the nanosecond.
struct plat_file_stamp {
  uint64_t dev, ino;
  int64_t size, mtime_s;
  int32_t mtime_ns;
  int32_t valid;  // 0: nothing was stamped
};
// The stamp of the file a name leads to (links followed), or of an open
// file: 0, or the errno of stat (the stamp is then not valid).
int plat_file_stamp_of(const char *path, plat_file_stamp *s);
int plat_file_stamp_of_fd(int fd, plat_file_stamp *s);
// 1 when both are valid and alike in every part.
int plat_file_stamp_same(const plat_file_stamp *a, const plat_file_stamp *b);

// ---- Replacing a file whole ---------------------------------------------------
// Every writer of a user's file (scripts, captures, standalone programs, the
// settings file, extracted files, BMPs) writes through this, so a failure of
// any kind (full disk, size limit, a folder's name, no rights) leaves the
// old file whole. A name that is a symbolic link replaces the file it points
// to; an existing name that is not a regular file is refused, and so is a
// file the user may not write (as a system that writes in place refuses a
// read-only file), before anything is written.
// A save keeps what the file is: its owner, group, permission bits, extended
// attributes (user.*, the POSIX ACL ...) and its other names. Where a rename
// keeps all of them, the bytes go to a temporary file in the same folder,
// made through the folder (openat) under a name of its own that fits
// whatever the target's, which the commit puts on the disk and renames over
// the old file. Where it cannot (another owner, a group the user may not
// give, an attribute the new file cannot take, more than one name, a folder
// that takes no new file), the bytes are gathered in memory and the commit
// writes them into the file itself: it takes room for the new length first
// (a full disk refuses before a byte changes) and puts the old bytes back
// should a later write fail. Nothing is written that the user could not
// write by hand.
// A new name gets `mode` under the umask (PLAT_REPLACE_MODE_DEFAULT: 0666);
// a mode with PLAT_REPLACE_MODE_EXACT is applied as it stands whatever was
// there before (refused, EPERM, where the user may not give it).
enum { PLAT_REPLACE_MODE_DEFAULT = 0666, PLAT_REPLACE_MODE_EXACT = 0x10000 };
struct plat_replace_file {
  FILE *file;        // the stream the writer writes, or NULL
  int folder;        // the target's folder (O_PATH), -1 when none is held
  int fd;            // where the stream's bytes go: the temporary file, or memory
  int in_place;      // the target itself, open, when the bytes go into it; else -1
  int error;         // why it failed: errno of the call that failed, or PLAT_NOT_A_FILE (0 while none has)
  char target[4096];  // the file replaced: the name, or the file a link leads to
  char temp[256];    // the temporary file's name in that folder, "" when there is none
  int mode;
  plat_file_stamp written;  // the file as a commit that worked left it
};
// Opens the stream; returns it (also in r->file), or NULL when the name is
// refused or nothing can be written (r->error says why: EACCES for a file
// the user may not write, EISDIR for a folder, PLAT_NOT_A_FILE for another
// kind of file, ENAMETOOLONG ...; errno is the same, EINVAL for
// PLAT_NOT_A_FILE). The record must stay where it is until the commit or
// abort: the stream writes through it, and a write that fails keeps its
// reason in r->error (also one found only when the stream empties its
// buffer).
FILE *plat_replace_begin(plat_replace_file *r, const char *path, int mode);
// Puts the new bytes in place. 0 done (r->written stamps the file); -1
// failed (r->error and errno say why): the old file is as it was and no
// temporary file stays. Also ends the record when begin failed (returns
// -1, r->error kept).
int plat_replace_commit(plat_replace_file *r);
// Drops what was written: the target stays. errno and r->error are kept (a
// writer reports its own failed write).
void plat_replace_abort(plat_replace_file *r);

// ---- Executable memory ------------------------------------------------------
// Compiled programs, entry stubs and self-patching code live here: memory that
// is readable, writable and executable at once (code stays writable while it
// runs, since loop breaking rewrites jump fields from another thread). Blocks
// come from our own allocator over mmap and are 16-byte aligned; freed blocks
// are reused and merged with free neighbours. Thread-safe.
// plat_exec_alloc returns NULL when the system has no memory left (or n is
// absurd); plat_exec_alloc(0) returns a valid minimal block.
// plat_exec_free(NULL) does nothing; a pointer outside this allocator's
// memory, or a block already freed (as far as that can be told), is ignored.
void *plat_exec_alloc(size_t n);
void plat_exec_free(void *p);
size_t plat_exec_block_size(const void *p);  // usable size of a live block, 0 otherwise

// ---- x87 state ----------------------------------------------------------------
// Control words are loaded explicitly: Linux starts threads with 0x037F
// (64-bit precision), not with what the compilers expect. Common words:
// 0x123F 53-bit, nearest (QUIX code); 0x163F 53-bit, down (floor conversions);
// 0x027F 53-bit, nearest, the frame loop; 0x16FF the Zemscript word.
// The defined bits of the word: exception masks (0-5), precision (8-9),
// rounding (10-11) and infinity control (12). The others are reserved: bit 6
// reads as 1 on real processors whatever was loaded, so words read back are
// compared under this mask only.
enum { PLAT_X87_CW_DEFINED = 0x1F3F };
void plat_x87_load_cw(uint16_t cw);
uint16_t plat_x87_get_cw(void);
void plat_x87_init(void);                     // fninit (control word 0x037F)
// Conversion with the x87 rounding in force (fistp), as "the caller's rounding".
// Out-of-range values give the integer indefinite 0x80000000.
int32_t plat_x87_round(double v);
// Floor conversion: load 0x163F, fistp, load restore_cw (script_control_word).
int32_t plat_x87_floor(double v, uint16_t restore_cw);
// The calling thread's floating-point modes, the x87 control word and MXCSR
// (rounding, precision, denormals flushed or not): taken on one thread and
// loaded on another, work gives the same results on both.
struct plat_fpu_state { uint16_t cw; uint32_t mxcsr; };
plat_fpu_state plat_fpu_state_get(void);
void plat_fpu_state_load(const plat_fpu_state* s);
// 53-bit precision, round to nearest: the word of the conversions that round
// to nearest whatever the caller's rounding (QUIX code runs under it too).
enum { PLAT_X87_CW_NEAREST = 0x123F };
// v rounded to a whole number (frndint), kept as a double, with the x87
// rounding in force; NaN and infinities stay as they are.
inline double plat_x87_rint(double v) {
  __asm__ volatile("frndint" : "=t"(v) : "0"(v));
  return v;
}
// A stretch of conversions under the control word cw, whatever word the
// caller has loaded (a script thread's rounding is its compiler's): the
// caller's word is loaded again when the scope ends.
struct plat_x87_cw_scope {
  uint16_t saved;
  explicit plat_x87_cw_scope(uint16_t cw) {
    __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(cw));
  }
  ~plat_x87_cw_scope() { __asm__ volatile("fldcw %0" : : "m"(saved)); }
  plat_x87_cw_scope(const plat_x87_cw_scope&) = delete;
  plat_x87_cw_scope& operator=(const plat_x87_cw_scope&) = delete;
};

// ---- Processor features -------------------------------------------------------
// cpu_feature_flags: built once at start-up by plat_cpu_init from CPUID:
//   CPUID leaf 1 EDX AND 0x3FBFFFFF (bit 23 MMX, 25 SSE, 26 SSE2 ...);
//   bit 31 from leaf 0x80000001 EDX when leaf 0x80000000 reports a highest
//     extended leaf above 0x80000000;
//   bits 30 and 22 from leaf 0x80000001 EDX on "AuthenticAMD" processors;
//   bit 22 also whenever bit 25 (SSE) is set.
// It is 0 without CPUID (EFLAGS.ID cannot be toggled) or when leaf 0 reports no
// standard leaves. The mask keeps out of leaf 1 EDX the bits that the word
// gives other meanings: 22 (ACPI there) and 30, 31 (IA-64, PBE there).
enum {
  PLAT_CPU_CMOV = 1u << 15,
  PLAT_CPU_MMXEXT = 1u << 22,
  PLAT_CPU_MMX = 1u << 23,
  PLAT_CPU_SSE = 1u << 25,
  PLAT_CPU_SSE2 = 1u << 26,
  PLAT_CPU_3DNOWEXT = 1u << 30,
  PLAT_CPU_3DNOW = 1u << 31,
};
extern uint32_t cpu_feature_flags;
// cpu_feature_flags = plat_cpu_probe(NULL).
void plat_cpu_init(void);
// The one reading of this processor: the feature word by the rule above,
// with leaf 1's ECX (0 where there is no leaf 1) in *leaf1_ecx unless it is
// NULL, for words that take a bit from it (the QUIX compiler's SSE3). The
// map engine keeps a copy of its own; neither follows the tests' override.
uint32_t plat_cpu_probe(uint32_t *leaf1_ecx);
// The instruction itself (plat_cpuid.cpp), for the probe and its tests.
int plat_cpuid_available(void);               // EFLAGS.ID can be toggled
void plat_cpuid(uint32_t leaf, uint32_t regs[4]);  // eax, ebx, ecx, edx; sub-leaf 0
// The rule above as a pure function of CPUID results (vendor: the 12 bytes of
// leaf 0's EBX, EDX, ECX). cpu_feature_flags = plat_cpu_flags_from(...) of this CPU.
uint32_t plat_cpu_flags_from(int has_cpuid, uint32_t max_leaf, uint32_t leaf1_edx,
                             const char vendor[12], uint32_t max_ext_leaf,
                             uint32_t ext_edx);

// ---- Clock ---------------------------------------------------------------------
// Seconds since the process started (CLOCK_MONOTONIC), the program clock.
double plat_seconds(void);
// The processor's time-stamp counter (cycle statistics; not a clock).
uint64_t plat_rdtsc(void);
// Sleep for ms milliseconds, resuming after signals (EINTR).
void plat_sleep_ms(uint32_t ms);
// Give the processor to another thread that is ready to run, if there is one.
void plat_yield(void);

// ---- Window, display and input (SDL2) -----------------------------------
// The main window with one 32-bit frame per frame, keyboard and mouse in the
// form the application expects: PC set-1 scan codes (0x01 Esc, 0x1E A, 0xC8
// Up, 0x9C keypad Enter ...), a ring of key events with modifier bits, and
// buffered mouse motion, buttons and wheel (120 per notch).

// Display state of the main window (owned by the display layer).
#define PLAT_WINDOW_CENTRE ((int32_t)0x80000000)
struct display_state_t {
  int32_t xres, yres;        // frame and client size in pixels
  int32_t bits;              // bits per pixel of the frames: always 32
  int32_t back_buffers;      // back-buffer selector: below 3 one back buffer, else two
  int32_t window_x, window_y;  // windowed position; PLAT_WINDOW_CENTRE: centre in the work area
  int32_t fullscreen, drawprimary, alwaysactive, active;
  int32_t refresh_rate;      // full-screen refresh rate, 0 the default
  int32_t locked;            // the frame is handed out to the frame loop
};
extern display_state_t display_state;

// Starts SDL's video and event subsystems once; 0 ok, -1 failed. A headless
// driver (offscreen, dummy) is used only when SDL_VIDEODRIVER names it; with
// no display to be had, -1 and one line on stderr saying why and which
// display was tried. plat_window_create reports its failure the same way.
int plat_video_init(void);
void plat_video_quit(void);
// Desktop work area and screen size of the first display; 0 ok, -1 failed.
int plat_work_area(int* x, int* y, int* w, int* h);
int plat_screen_size(int* w, int* h);
// Creates the main window from display_state (full screen, or windowed with
// a client area of xres by yres, centred when window_x is PLAT_WINDOW_CENTRE).
int plat_window_create(const char* title);
void plat_window_destroy(void);
void plat_window_set_title(const char* title);
int plat_window_exists(void);

// The frame: a 32-bit 0xAARRGGBB buffer of xres by yres pixels.
int initdirectdraw(int width, int height, int bits);  // 1 ok, 0 failed (message shown)
void plat_display_release(void);
// 1 ok, 0 lost (skip this frame), -1 cannot be locked.
int lock_frame_buffer(uint32_t** pixels, int* pitch, int* width, int* height);
void unlock_frame_buffer(void);
void present_frame(void);
int clear_frame_buffer(uint32_t colour);
void flip_to_gdi_surface(void);
int change_video_mode(int width, int height, int bits, int fullscreen);
void set_always_active(int flag);
int is_client_point_hidden(int x, int y);
// The client area changed size: the frame keeps its top-left picture.
int plat_display_resize(int width, int height);
// The picture lies in the window scaled with its aspect kept and centred:
// in full screen, and in a window whose new size the frame has not taken
// yet. Pointer positions are in frame pixels through that placing, the
// frame loop's and the drawn dialogs' alike (plat_mouse_position, the
// button events of plat_mouse_read_buttons).

// Window messages, drained by the message loop.
enum {
  PLAT_MSG_NONE = 0,
  PLAT_MSG_KEYDOWN,     // scan, repeat
  PLAT_MSG_KEYUP,       // scan
  PLAT_MSG_CHAR,        // chr
  PLAT_MSG_ACTIVATEAPP, // active
  PLAT_MSG_SIZE,        // width, height, active (0 minimised)
  PLAT_MSG_PAINT,
  PLAT_MSG_CLOSE,
  PLAT_MSG_QUIT,        // code
};
struct plat_msg {
  int kind;
  int scan;     // set-1 scan code, 0x80 set for extended keys; 0 when unmapped
  int repeat;   // key auto-repeat
  int chr;      // character byte 0..255
  int active;
  int width, height;
  int code;
};
// Takes the next pending message; 1 when one was taken, 0 when none is pending.
// A close signal (below) taken here comes out as PLAT_MSG_CLOSE, so every
// loop that drains messages, a modal dialog's as well, sees it as it sees
// the window's close box; while a message box is open it is not taken (it
// waits until the box has been answered).
int plat_peek_message(plat_msg* m);
// ---- close signals (plat_signal.cpp) ----
// SIGTERM, SIGINT (Ctrl+C) and SIGHUP (the terminal closed) ask the program
// to end. plat_close_signals_hold, the program's first line (before any
// thread exists, so that every thread inherits the block), makes their
// disposition ours (SIGHUP stays ignored when it was so at start: nohup),
// blocks them on the calling thread and starts the thread that waits for
// them: a signal that came is a close request, which the program's loops
// take where they look (plat_peek_message as the window's close message,
// plat_close_signal_taken elsewhere). So no handler ever returns on a
// thread of the program. When no loop has looked for the patience
// (PLAT_CLOSE_PATIENCE_MS at first) since the signal came, the program is
// waiting elsewhere (a system call, SDL's box, a hang): the signal then
// ends it by its default action. Main thread.
enum { PLAT_CLOSE_PATIENCE_MS = 700 };
void plat_close_signals_hold(void);
// The patience from now on; with work_counts, a main thread that has used
// processor time within it counts as a look (a start-up that computes is
// let finish and take the request in its loop; one that waits is ended).
void plat_close_signals_patience(int ms, bool work_counts);
// The number of a close signal that came (it is taken); 0 when none came or
// the signals are not held. Each call is a look. For loops that drain no
// messages (TQIFS's window, the console wait before the window exists).
int plat_close_signal_taken(void);
// A loop that keeps a close signal waiting on purpose (an open message box,
// whose question comes first) calls this where it would take it: the
// program still looks, so the signal waits for it.
void plat_close_signal_kept(void);
// A step that must finish once begun (a file being written): a close
// signal that is not taken meanwhile ends the program after its end, not
// in it. Any thread; calls nest.
void plat_close_defer_begin(void);
void plat_close_defer_end(void);
// Ends the program as the signal's default action does (the status a shell
// reports for it), standard output and error flushed: the console's Ctrl+C.
// Any thread.
[[noreturn]] void plat_close_signal_end(int sig);
void plat_post_close(void);
void plat_post_quit(int code);
// Puts a message back at the end of the queue (a dialog's loop hands on
// what it does not handle itself).
void plat_post_message(const plat_msg* m);
// What a size or activation message does to the display and the devices
// (the frame takes a windowed client area's new size; the devices are
// acquired while the window is active, the modifier word and the buttons
// cleared at a change of activation). The message loop does it, and so do
// the dialogs' loops, which hand the message on afterwards: doing it twice
// changes nothing. Other messages are left alone.
void plat_window_message_apply(const plat_msg* m);
// Brings the main window to the user's eyes for a question: a minimised
// window is restored, a window without the keyboard focus raised and, as
// the window manager may refuse to hand it the focus, marked as wanting
// attention until it has the focus. Main thread.
void plat_window_bring_forward(void);
// Waits until input arrives or the time passes; 1 input pending, 0 time-out.
int wait_for_input(int milliseconds);
// 1 when a key or mouse-button event waits in the queue (the queue is
// pumped, nothing is taken from it). Main thread.
int plat_key_or_button_pending(void);
// 1 when the keyboard layout is an English one (q, w, y and ';' on the keys
// of a US keyboard); 1 as well before video is up.
int plat_keyboard_layout_english(void);

// Fixed SDL-scancode to set-1 scan-code table (0 for keys without one).
int plat_scancode_to_set1(int sdl_scancode);
int plat_set1_to_scancode(int set1);

// Set-1 scan codes of the keys the program handles by name (0x80 marks the
// extended keys): indices of key_states and the scan byte of a key_event.
enum {
  SC_ESCAPE = 0x01, SC_EQUALS = 0x0D, SC_BACKSPACE = 0x0E, SC_TAB = 0x0F, SC_P = 0x19,
  SC_ENTER = 0x1C, SC_LCTRL = 0x1D, SC_S = 0x1F, SC_F = 0x21, SC_G = 0x22, SC_H = 0x23,
  SC_J = 0x24, SC_K = 0x25, SC_L = 0x26, SC_LSHIFT = 0x2A, SC_Z = 0x2C, SC_X = 0x2D,
  SC_C = 0x2E, SC_V = 0x2F, SC_N = 0x31, SC_RSHIFT = 0x36, SC_LALT = 0x38, SC_SPACE = 0x39,
  SC_F1 = 0x3B, SC_F2 = 0x3C, SC_F3 = 0x3D, SC_F4 = 0x3E, SC_F5 = 0x3F, SC_F6 = 0x40,
  SC_F7 = 0x41, SC_F8 = 0x42, SC_F9 = 0x43, SC_F10 = 0x44, SC_KP5 = 0x4C, SC_KP0 = 0x52,
  SC_F11 = 0x57, SC_F12 = 0x58, SC_KP_ENTER = 0x9C, SC_RCTRL = 0x9D, SC_RALT = 0xB8,
  SC_HOME = 0xC7, SC_UP = 0xC8, SC_PGUP = 0xC9, SC_LEFT = 0xCB, SC_RIGHT = 0xCD,
  SC_END = 0xCF, SC_DOWN = 0xD0, SC_PGDN = 0xD1, SC_INSERT = 0xD2, SC_DELETE = 0xD3,
};

// Key events: bits 0..7 character, 8..15 set-1 scan code (bit 15 extended),
// bits 16..21 left/right Shift, left/right Ctrl, left/right Alt held.
typedef uint32_t key_event;
#define KEY_MOD_LSHIFT 0x10000u
#define KEY_MOD_RSHIFT 0x20000u
#define KEY_MOD_LCTRL 0x40000u
#define KEY_MOD_RCTRL 0x80000u
#define KEY_MOD_LALT 0x100000u
#define KEY_MOD_RALT 0x200000u
// A character that typing puts into a text; the control codes (below 32,
// and 127) come from keys and are commands.
inline bool key_char_is_typed(unsigned c) { return c >= 32 && c != 127; }
// Ctrl and Alt both held, as AltGr is reported: Windows reports it as left
// Ctrl and right Alt held, and so does the platform where right Alt is the
// layout's AltGr.
inline bool key_mods_ctrl_and_alt(uint32_t m) {
  return (m & (KEY_MOD_LCTRL | KEY_MOD_RCTRL)) && (m & (KEY_MOD_LALT | KEY_MOD_RALT));
}
// A character typed with AltGr: a key with both Ctrl and Alt that carries a
// character.
inline bool key_event_altgr_char(key_event e) { return key_mods_ctrl_and_alt(e) && key_char_is_typed(e & 0xFF); }
// What a text box of a dialog takes: keys without Ctrl and Alt, and the
// characters typed with AltGr.
inline bool key_event_for_text_box(key_event e) {
  return !(e & (KEY_MOD_LCTRL | KEY_MOD_RCTRL | KEY_MOD_LALT | KEY_MOD_RALT)) || key_event_altgr_char(e);
}
struct key_state_arrays {
  uint8_t down[256];   // 1 while the key is held
  uint8_t latch[256];  // 3 when pressed; release clears bit 0 (2 stays until cleared)
  // The modifier keys held when the key last went down (a key_event's bits
  // 16..21 shifted down by 16), so that a press latched and released within
  // one frame is read with the Shift, Ctrl and Alt of that press.
  uint8_t press_mods[256];
  // When the key last went down: a count of the presses read so far, so
  // that the order of the presses within one frame is known.
  uint32_t press_order[256];
};
extern key_state_arrays key_states;
// The modifiers of the key's last press in the key_event's bits 16..21.
inline uint32_t key_press_modifiers(int scan) { return (uint32_t)key_states.press_mods[scan & 0xFF] << 16; }
extern uint32_t key_modifiers;  // bits 16..21 as they stand
// The window's key handling: key down/up and characters into the ring.
void plat_key_message(const plat_msg* m);
void plat_key_ring_publish(void);  // after each drain of the message queue
key_event read_key_event(void);    // next published event, 0 when none
void plat_key_ring_reset(void);
void plat_key_states_clear(void);

// Keyboard and mouse devices (buffered, like DirectInput).
int initdirectinput_keyboard(void);  // 1 ok
int initdirectinput_mouse(void);     // 1 ok
void plat_input_release(void);
void plat_input_acquire(int active); // acquire when active, else unacquire
int read_keyboard_events(void);      // events drained into key_states
void read_mouse_smoothed(float* dx, float* dy, float* dz, int* buttons);
// The same without the smoothing: everything the events since the last read
// moved, whole (a dialog's list scrolls by exactly the notches turned).
void read_mouse_whole(float* dx, float* dy, float* dz, int* buttons);
// Adds a raw mouse device event: offset 0 x, 4 y, 8 wheel, 12..15 buttons
// (a button's event is taken where the pointer is now).
void plat_mouse_device_event(int offset, int data, uint32_t time_ms);
void plat_mouse_clear_buttons_on_read(void);
// The button events the last mouse read took, in the order they happened:
// the button (0 left, 1 right, 2 middle, 3 the first extra one), down or
// up, and where the pointer was at that moment, in frame pixels. A press
// and its release read together (a tap between two reads) are both here,
// although the button bits of that read show neither.
struct plat_button_event {
  int button, down, x, y;
  uint32_t time;  // the event's time stamp in ms (SDL's clock)
};
const plat_button_event* plat_mouse_read_buttons(int* count);
// The buttons held now belong to what had them (a box, a dialog that has
// just closed): until each is released, the mouse reads show it up and
// its release is no event, so the press reaches nothing else.
void plat_mouse_hold_back(void);
// The buttons that went down during the last read (bit k button k), held
// at its end or not: buttons | read_mouse_pressed() shows a tap for a
// frame, as held, and its release in the next.
int read_mouse_pressed(void);
// A control drawn by the program (a box's button, a dialog's entry) is
// pressed as a desktop's button is: it acts on the release of a left press
// that began on it, with the pointer still on it. A press that slides off
// before its release, and one that began outside every control, do
// nothing. *armed is the control the press began on (-1 none; a loop
// starts with -1); hit is the control under the event's position (-1
// none). Returns the control this event clicks, or -1.
int plat_button_track(int* armed, const plat_button_event* e, int hit);
// A double-click is two left presses on the same control within the
// desktop's double-click time and distance (in frame pixels): X's settings
// manager's Net/DoubleClickTime and Net/DoubleClickDistance where one runs
// (the desktop's own choice), else 400 ms and 5 pixels.
struct plat_double_click_rule {
  int ms, distance;
};
void plat_double_click_rule_get(plat_double_click_rule* rule);
// Fed every button event with the control under it: 1 when the event is
// the second press of a double-click (which then starts no third). The
// memory starts as {} (no press yet).
struct plat_click_memory {
  int control = -1;
  uint32_t time = 0;
  int x = 0, y = 0;
};
int plat_double_click(plat_click_memory* m, const plat_double_click_rule* rule, const plat_button_event* e, int hit);
// The handlers of a dialog the program draws into its frame, as its modal
// loop calls them (the IDE's ide_dialog_run): draw it, take a key, tell the
// control under a point (-1 none), act on a control clicked (on the
// release, plat_button_track), take the wheel's motion (null: no wheel).
// A box (is_box) is drawn again only when it changed or the window asks for
// it, and takes no close request. Optional (null: none): press, a left
// press on a control that acts at once (a scroll bar's track pages, its
// thumb is taken), 1 when it took the press: the pointer then goes to drag
// while the button is held, and the release clicks nothing; activate, the
// second click of a double-click (plat_double_click), in place of act.
struct plat_dialog_fns {
  void (*draw)(void* self);
  void (*key)(void* self, key_event e);
  int (*hit)(void* self, int x, int y);
  void (*act)(void* self, int control);
  void (*wheel)(void* self, float dz);
  int is_box;
  int (*press)(void* self, int control, int x, int y);
  void (*drag)(void* self, int x, int y);
  void (*activate)(void* self, int control);
};
// Pointer: position in frame pixels, warp (to frame pixels), capture
// (relative motion).
void plat_mouse_position(int* x, int* y);
void plat_mouse_warp(int x, int y);
void plat_mouse_capture(int on);

// Cursors: 32-bit 0xAARRGGBB pictures (alpha 0 transparent).
typedef struct plat_cursor_rec* plat_cursor;
plat_cursor plat_cursor_create(const uint32_t* argb, int w, int h, int hot_x, int hot_y);
plat_cursor plat_cursor_system(int kind);  // 0 arrow, 1 I-beam, 2 cross, 3 move, 4 we, 5 ns, 6 nesw, 7 nwse
void plat_cursor_set(plat_cursor c);
void plat_cursor_destroy(plat_cursor c);
void plat_cursor_show(int show);

// Text of the desktop (UTF-8, LF line ends) and of the program (single-byte
// characters, the code points 1..255). Typed text and the clipboard's text
// come in by plat_utf8_to_chars: each character up to U+00FF becomes its
// byte; a character beyond has no byte and is left out, as are broken
// sequences and U+0000 (so a byte-order mark, U+FEFF, never arrives). out
// has room for n bytes; the count written comes back. plat_chars_to_utf8
// is the way out: out has room for 2n bytes. The two are inverse, so the
// program's own text comes back from the clipboard byte for byte.
size_t plat_utf8_to_chars(const char* in, size_t n, char* out);
size_t plat_chars_to_utf8(const char* in, size_t n, char* out);
// File names are kept as the bytes the file system holds (UTF-8 on a
// desktop, but any bytes are allowed). plat_utf8_valid: 1 when the n bytes
// are well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
// plat_name_to_chars gives the characters a name is drawn with by the
// 8-bit fonts: a valid UTF-8 name shows each character up to U+00FF as its
// byte and every other character as one PLAT_NAME_PLACEHOLDER; a name that
// is not valid UTF-8 (Latin-1 bytes, say) shows its bytes as they are. out
// has room for n + 1 bytes (the shown text is never longer) and ends with
// a NUL; the length comes back.
enum { PLAT_NAME_PLACEHOLDER = '?' };
int plat_utf8_valid(const char* s, size_t n);
size_t plat_name_to_chars(const char* name, size_t n, char* out);
// Clipboard text. plat_clipboard_get returns a malloc'ed text in the
// program's characters (line ends as the clipboard had them), or null when
// there is no text or it could not be read. plat_clipboard_set takes the
// program's characters with CR LF or CR line ends and offers UTF-8 with LF
// line ends; 0 ok, -1 failed.
char* plat_clipboard_get(void);
int plat_clipboard_set(const char* text);

// Message boxes. Results as on Windows.
enum { PLAT_MB_OK = 0, PLAT_MB_OKCANCEL = 1, PLAT_MB_YESNOCANCEL = 3, PLAT_MB_YESNO = 4 };
enum { PLAT_ID_OK = 1, PLAT_ID_CANCEL = 2, PLAT_ID_YES = 6, PLAT_ID_NO = 7 };
// Shows a box and waits for its answer. On the main window's thread, while
// the window has its display, the box is drawn inside the window by
// plat_message_box_in_window: the window stays alive (its events are read,
// the window manager's ping is answered, it is painted again), and its
// input goes to the box alone. Otherwise (before the window exists, on
// other threads, or where the hook cannot draw) the box is the desktop's
// (SDL's), laid out by plat_message_box_lines; that box ends with the
// program. A close signal waits while any box is open. On the headless
// drivers a box is printed to stderr and takes its safe answer. Tests
// answer boxes with scripted replies (platform/plat_test.h).
int plat_message_box(const char* text, const char* caption, int kind);

// The buttons of a kind of box, in the order shown: each with its answer,
// its label and the letter that answers it (0 for none). *enter is the
// index of the button Enter takes at first, *escape that of Esc (the safe
// answer: OK, No or Cancel). Returns the count (1 to 3).
struct plat_box_button {
  int id;
  const char* label;
  char mnemonic;
};
int plat_message_box_buttons(int kind, plat_box_button out[3], int* enter, int* escape);
// A box's text laid out for display only: lines broken at CR, LF and CR LF,
// then wrapped at blanks so that none is longer than `columns`; a word
// longer than a line (a long path) is shortened with "...": a path keeps
// its last component (the file name) whole and loses the middle of its
// folders, any other word (or a file name longer than the line) keeps its
// start and its end; beyond `max_lines` the last line shown is "...". The
// lines go into out, each ended by a LF but the last, NUL-terminated
// (out_size bytes at most; columns * max_lines + max_lines + 1 always
// suffice). Returns the count.
int plat_message_box_lines(const char* text, int columns, int max_lines, char* out, size_t out_size);
// A box the program draws inside a window of frame_w by frame_h pixels with
// a font of cw by ch pixel cells (the workbench's in its frame, TQIFS's in
// its picture window): a panel centred in the window and kept inside it,
// its title bar with the caption, the text (laid out by
// plat_message_box_lines for the room the window gives, at most 72
// columns), and the buttons in a row under it, narrower where the window is
// narrow. text and caption are the characters drawn. Laid out again for
// every size the window takes, it stays whole down to a window of
// 20 by 10 cells (160 by 120 pixels with the default font).
// Its colours (0xRRGGBB): the panel, the title bar, the edges of the panel
// and of an unmarked button (whose face is white), the marked button.
enum : uint32_t {
  PLAT_BOX_PANEL = 0xE0D8D0,
  PLAT_BOX_BAR = 0x404880,
  PLAT_BOX_EDGE = 0x404040,
  PLAT_BOX_MARKED = 0x000080,
};
// Its buttons, where the window leaves room: as wide as the longest label
// and PAD cells, GAP cells apart, a cell and RISE pixels high, the label 3
// pixels below the top (the drawn dialogs' buttons are the same).
enum { PLAT_BOX_BUTTON_PAD = 4, PLAT_BOX_BUTTON_GAP = 2, PLAT_BOX_BUTTON_RISE = 6, PLAT_BOX_LABEL_Y = 3 };
struct plat_box_layout {
  int x0, y0, x1, y1;  // the panel, x1 and y1 exclusive
  int bar_y1;          // the title bar: rows y0 .. bar_y1
  int caption_x, caption_y, caption_columns;  // how much of the caption is shown
  int text_x, text_y;  // the top left corner of the first line
  int count, marked_first, escape;            // buttons, Enter's at first, Esc's
  plat_box_button buttons[3];
  int button_x[3], button_y, button_w, button_h;
  std::vector<std::string> lines;
};
void plat_message_box_layout(const char* text, const char* caption, int kind, int frame_w, int frame_h, int cw, int ch,
                             plat_box_layout* out);
// The button under (x, y), -1 for none.
int plat_message_box_hit(const plat_box_layout* l, int x, int y);
// A key in a drawn box (set-1 scan code, its character, Shift held): Esc
// gives the safe answer; Enter, keypad Enter and Space the marked button;
// Y and N Yes and No; Tab, Shift+Tab and the arrows move the mark
// (*marked). Returns the answer, 0 while there is none.
int plat_message_box_key(const plat_box_layout* l, int* marked, int scan, int chr, int shift);
// The box drawn inside the main window (filled in by the program above the
// platform): returns the answer, or -1 when it cannot be drawn there.
extern int (*plat_message_box_in_window)(const char* text, const char* caption, int kind);

// Scripted replies: tests answer boxes and dialogs before they are shown.
// Each box or dialog keeps one queue, set by its test hook; its replies are
// copies taken in order, and while none is left the box or dialog is shown.
template <class T> struct plat_replies {
  std::vector<T> items;
  size_t next = 0;
};
// The queue holds items[0..count) (each made a T) from the first on.
template <class T, class U> void plat_replies_set(plat_replies<T>* q, const U* items, int count) {
  q->items.assign(items, items + count);
  q->next = 0;
}
// The next reply, or null when none is left.
template <class T> const T* plat_replies_take(plat_replies<T>* q) {
  return q->next < q->items.size() ? &q->items[q->next++] : nullptr;
}

// Beeps: 0 default, 1 exclamation (tests count them: plat_test.h).
void plat_beep(int kind);
// Returns once the beeps given so far have been played to the end (a beep
// is queued and plays on while the program goes on): for a beep just before
// the program ends.
void plat_beep_finish(void);
// The beep's device went away while open (its sound server stopped): the
// next beep opens it again.
int plat_beep_device_lost(void);
// The name the desktop shows for the program, as sound mixers list its
// streams (a user's SDL_APP_NAME in the environment wins). Set before any
// sound device opens.
void plat_set_app_name(const char* name);
// ---- 8-bit picture window (TQIFS) ------------------------------------------
// One window with an 8-bit palettised picture whose bytes the program writes
// directly, a text label of a few lines under it, key-down events, polling of
// all key states, a tick count and a seconds timer. Key codes here are the
// Windows virtual-key codes the IFS program was written against (27 Escape,
// 122 F11, 'A'..'Z' 65..90), not the scan codes of the rest of the system.
// Runs headless on SDL's offscreen video driver.
struct plat_win8_bitmap {
  int width, height;       // pixels
  int bits_per_pixel;      // 8
  int pitch;               // bytes from one row to the next, top row first
  uint8_t *bits;           // the top row
};
enum { PLAT_WIN8_SHIFT = 1, PLAT_WIN8_CTRL = 2, PLAT_WIN8_ALT = 4 };
// Opens the window: a width x height picture (all pixels 0) above label_lines
// lines of label text. Returns 0 on success, -1 (with a message on stderr)
// when no window can be made; the display is chosen as by plat_video_init.
int plat_win8_open(const char *caption, int width, int height, int label_lines);
void plat_win8_close(void);
int plat_win8_describe(plat_win8_bitmap *out);      // -1 when no window is open
void plat_win8_set_palette(const uint8_t rgb[256 * 3]);
void plat_win8_set_label(const char *text);          // lines split at LF (CR ignored)
const char *plat_win8_label(void);                   // the label's current text
void plat_win8_repaint(void);                        // picture and label to the screen
// Window messages: pumping runs the key-down handler for every key pressed
// since the last pump and notes a request to close the window.
typedef void (*plat_win8_key_fn)(int vk, int shift);
void plat_win8_on_key(plat_win8_key_fn fn);
void plat_win8_pump(void);
void plat_win8_wait(int ms);             // waits up to ms for a message, then pumps
int plat_win8_close_requested(void);     // the user closed the window
// Every key's state: negative (bit 15 set) while the key is down.
void plat_win8_poll_keys(int16_t state[256]);
uint32_t plat_win8_ticks(void);          // milliseconds since some start
float plat_win8_timer(void);             // seconds since local midnight
void plat_win8_message(const char *caption, const char *text);  // critical box + stderr
// The folder of the running program, without a trailing '/'.
const char *plat_win8_program_dir(void);
// dir/name, or the one file of dir whose name matches name without regard to
// case when the exact name does not exist.
void plat_win8_file_path(const char *dir, const char *name, char *out, size_t n);

// ---- Auto-reset events --------------------------------------------------------
// A plain record over a futex word: no lock is ever held, so a thread stopped
// by plat_thread_suspend inside an event call blocks nobody, and
// plat_event_set is async-signal-safe. plat_event_set releases one waiter (or
// the next wait, if none waits); setting a set event does nothing more.
struct plat_event {
  volatile int32_t state;  // 1 signalled, 0 not
};
enum { PLAT_WAIT_FOREVER = -1 };
void plat_event_create(plat_event *e);         // not signalled
void plat_event_set(plat_event *e);
void plat_event_reset(plat_event *e);
// Waits up to timeout_ms (PLAT_WAIT_FOREVER: no limit; 0: just test) and
// returns 1 when signalled (the event is then reset), 0 on time-out. Signals
// that interrupt the wait (a suspension, say) do not end it.
int plat_event_wait(plat_event *e, int32_t timeout_ms);
void plat_event_destroy(plat_event *e);

// ---- Stack room -----------------------------------------------------------------
// The lowest address the calling thread's stack can grow to (above its guard
// page), 0 when the system cannot tell. Recursive work whose depth comes
// from outside input (the compilers' passes over an expression) stops with
// an error well before it, on whatever thread and stack size it runs.
uintptr_t plat_stack_floor(void);

// ---- Threads, busy sections and suspension -----------------------------------
// plat_thread_create starts fn(arg) on a new thread; with PLAT_THREAD_SUSPENDED
// it starts suspended (suspension count 1) and runs fn at its first
// plat_thread_resume. Returns NULL when no thread can be made.
// plat_thread_join waits for the thread to end, returns fn's result and frees
// the record. A thread that is still suspended is released first (it could
// never end otherwise).
// plat_thread_self returns the calling thread's record; threads not made here
// (the main thread) get one on their first call, valid while they live.
struct plat_thread;
// PLAT_THREAD_STACK_1MB: a 1 MB stack instead of the process default.
enum { PLAT_THREAD_SUSPENDED = 1, PLAT_THREAD_STACK_1MB = 2 };
plat_thread *plat_thread_create(int (*fn)(void *), void *arg, int flags);
int plat_thread_join(plat_thread *t);
plat_thread *plat_thread_self(void);

// Suspension, for the busy gate and the time slices of the graph pool. Linux
// has no SuspendThread: the suspender sends the thread the signal
// PLAT_SUSPEND_SIGNAL (SIGUSR2, reserved for this) and the thread's handler
// parks it on a semaphore until it is resumed. It stops at any instruction,
// generated machine code included; its registers and x87/SSE state are kept.
//
// Busy sections: a thread marks non-reentrant work (built-ins that write
// shared state, frame-buffer copies) with plat_busy_enter / plat_busy_leave.
// A suspension that arrives while the calling thread is busy does not park it
// in the handler; the handler marks the suspension pending and returns, and
// the thread parks itself in plat_busy_leave (its safe point): it reports
// "safe point reached" to the suspender and waits there for "continue".
// The busy mark is a flag, not a count: keep busy sections flat. Threads that
// nobody suspends never park, so any thread may use busy sections.
//
// Suspensions count: every plat_thread_suspend needs one plat_thread_resume.
// plat_thread_suspend returns only once the thread has actually stopped
// (parked in the handler, at its safe point, or ended): from then on it runs
// no more code until resumed. A suspension of a busy thread therefore waits as
// long as the busy section lasts. plat_thread_suspend_async only asks, so
// that many threads can be stopped at once; plat_thread_wait_suspended then
// waits (timeout_ms as for events; 1 when stopped, 0 on time-out or when the
// thread is not suspended at all).
// A thread parked outside a busy section keeps whatever locks it held at that
// instant (malloc's, stdio's): its suspender must not need them, which is why
// host work that takes locks runs inside busy sections.
// Suspend, resume and wait for one thread from one controlling thread at a
// time (the main thread); never suspend the calling thread itself.
#define PLAT_SUSPEND_SIGNAL SIGUSR2
void plat_thread_suspend(plat_thread *t);
void plat_thread_suspend_async(plat_thread *t);
int plat_thread_wait_suspended(plat_thread *t, int32_t timeout_ms);
void plat_thread_resume(plat_thread *t);
// Where a thread is stopped: 0 running (or not yet stopped), one of these else.
enum { PLAT_PARKED_NONE = 0, PLAT_PARKED_IN_HANDLER = 1, PLAT_PARKED_SAFE_POINT = 2,
       PLAT_PARKED_AT_START = 3, PLAT_PARKED_ENDED = 4 };
int plat_thread_parked_at(const plat_thread *t);
// How the suspension handler returns, as the start-up probe chose it:
// PLAT_SIGNAL_RETURN_PLAIN where every thread has its own TLS descriptor (a
// real kernel), PLAT_SIGNAL_RETURN_REPAIRED where the descriptors are shared
// (qemu-user): the handler rewrites the thread's descriptor and returns
// through a trampoline that reloads the x87 registers.
enum { PLAT_SIGNAL_RETURN_PLAIN = 0, PLAT_SIGNAL_RETURN_REPAIRED = 1 };
int plat_thread_signal_return(void);

// The calling thread's busy state. Inline: built-ins enter and leave on every
// call. The signal fences keep the compiler from moving the work across the
// stores; the suspension handler runs on this same thread, so nothing more is
// needed.
struct plat_busy_state {
  volatile int32_t busy;     // inside a busy section
  volatile int32_t pending;  // a suspension arrived while busy
};
extern thread_local constinit plat_busy_state plat_busy;
void plat_busy_safe_point(void);  // park here for a pending suspension
inline void plat_busy_enter(void) {
  plat_busy.busy = 1;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}
inline void plat_busy_leave(void) {
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  plat_busy.busy = 0;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (plat_busy.pending) plat_busy_safe_point();
}
inline int plat_busy_is_set(void) { return plat_busy.busy; }

// ---- Fault guard ---------------------------------------------------------------
// plat_guarded_call runs fn(arg); a fault inside it (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE: a bad pointer, an illegal instruction, an integer division by zero
// in generated code) ends the call instead of the process. The handler runs on
// a per-thread alternate signal stack (so a blown stack is caught too), keeps
// the fault and the register state in *out (when out is not NULL) and leaves
// with siglongjmp. Returns PLAT_FAULT_NONE when fn returned, else the fault
// code. After a fault the thread is usable again: the x87 stack is emptied,
// the x87 control word and MXCSR are those in force at the call, and the busy
// mark is as it was at the call (a pending suspension then parks the thread
// as at a safe point). Guarded calls nest. Faults outside any guarded call
// keep their usual effect (the process ends with the signal).
enum {
  PLAT_FAULT_NONE = 0,
  PLAT_FAULT_ACCESS = 1,      // SIGSEGV: address not mapped or not allowed
  PLAT_FAULT_BUS = 2,         // SIGBUS
  PLAT_FAULT_ILLEGAL = 3,     // SIGILL: illegal or privileged instruction
  PLAT_FAULT_INT_DIVIDE = 4,  // SIGFPE: integer division by zero
  PLAT_FAULT_INT_OVERFLOW = 5,  // SIGFPE: integer overflow (INTO, INT_MIN/-1)
  PLAT_FAULT_FLOAT = 6,       // SIGFPE: an unmasked floating-point exception
};
struct plat_fault_info {
  int code;                  // PLAT_FAULT_*
  int signo, si_code;        // the signal as delivered
  uint32_t exception_code;   // the Windows-style code the debug window shows (0xC0000005 ...)
  uint32_t address;          // faulting data address (SIGSEGV, SIGBUS), else the instruction's
  uint32_t write;            // access faults: 1 when the access was a write, as far as known
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
  uint16_t fpu_cw, fpu_sw, fpu_tw;  // x87 control, status and tag words
  uint8_t fpu_st[8][10];     // the eight 80-bit x87 registers, ST(0) first
  uint32_t has_xmm;          // xmm and mxcsr filled (not every kernel provides them)
  uint32_t mxcsr;
  uint8_t xmm[8][16];
};
int plat_guarded_call(void (*fn)(void *), void *arg, plat_fault_info *out);
