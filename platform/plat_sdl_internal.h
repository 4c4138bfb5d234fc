// Shared state of the SDL2 window, display and input files of the platform
// layer; nothing outside platform/ includes this.
#pragma once
#include <SDL.h>
#include <cstddef>
#include <cstdint>

extern SDL_Window* plat_sdl_window;
double plat_input_clock(void);
void plat_input_device_key(int scan, int down, uint32_t time);
// A mouse device event with the pointer's position in frame pixels (a
// button's event carries where it happened).
void plat_mouse_device_event_at(int offset, int data, uint32_t time_ms, int x, int y);
// A key of the window where right Alt may be AltGr (plat_sdl_input.cpp): 0
// when the event is dropped; *ctrl_before and *ctrl_after ask for a press of
// left Ctrl before it and a release after it.
int plat_altgr_key(int scan, int down, int repeat, int* ctrl_before, int* ctrl_after);
// A message box is a window of its own, and the keyboard focus goes to it
// while it is up. When it closes, its owner takes the focus back: a desktop
// without a window manager (or one that hands the focus elsewhere) would
// otherwise leave the focus where the box was, and every key after it unread.
void plat_sdl_take_focus_back(SDL_Window* owner);
// A window shown, restored and raised for a question, or marked as wanting
// the focus (plat_window_bring_forward for any of the programs' windows).
void plat_sdl_bring_forward(SDL_Window* w);
// SDL's own message box (a child process on X that ends with the program):
// every SDL box of the programs goes through here.
int plat_sdl_show_box(const SDL_MessageBoxData* data, int* id);
// The calling thread is the one that made the main window, which exists.
bool plat_sdl_on_window_thread(void);
bool plat_sdl_video_started(void);
// A message box is open (plat_msgbox.cpp): close signals wait.
bool plat_msgbox_is_open(void);
// Display side of window events.
void plat_display_expose(void);
// Window pixels to frame pixels and back (plat_sdl_display.cpp): where the
// renderer puts the picture in the window.
void plat_display_window_to_frame(int wx, int wy, int* fx, int* fy);
void plat_display_frame_to_window(int fx, int fy, int* wx, int* wy);
// The beep's audio device closed, if open (plat_sdl_beep.cpp): it goes with
// the video.
void plat_sdl_beep_close(void);
// Starts SDL's video and events on a real display, or on a headless driver
// (offscreen, dummy) only when SDL_VIDEODRIVER names it; SDL's own fallback
// to its offscreen driver is never taken. 0 ok; -1 when no display can be
// had, with the one line of plat_sdl_window_refused on stderr.
int plat_sdl_video_start(void);
// "<program>: cannot open a window: <reason> (<the display tried>)" on
// stderr, the display tried being DISPLAY (and WAYLAND_DISPLAY,
// SDL_VIDEODRIVER where set), as in "no display (DISPLAY is not set)".
void plat_sdl_window_refused(const char* reason);
// The drivers that show nothing: offscreen, dummy, evdev.
bool plat_sdl_driver_headless(const char* name);

// What the X server itself is asked, through SDL's connection (plat_x11.cpp).
enum { PLAT_X11_NOT_X = -2 };  // not on X, or a question SDL answers itself
// 1 when the right Alt key is the layout's AltGr in the active group, 0 when
// it is a second Alt, PLAT_X11_NOT_X off X.
int plat_x11_right_alt_is_altgr(void);
// The keyboard map changed (SDL's keymap event): it is read again.
void plat_x11_keymap_changed(void);
// The program has just put text on the clipboard: its owner is SDL's.
void plat_x11_clipboard_taken(void);
// The clipboard's text as UTF-8, read whole (in parts where the owner sends
// it so), malloc'ed into *text: 1 read, 0 no text there, -1 it could not be
// read (a line on stderr says why), PLAT_X11_NOT_X for SDL's way (off X, or
// the text is the program's own).
int plat_x11_clipboard_read(char** text, size_t* length);
// The desktop's double-click time (ms) and distance (pixels) from its
// settings manager (XSETTINGS): 1 when a manager answered (either value -1
// where it names none), 0 when none runs, PLAT_X11_NOT_X off X.
int plat_x11_double_click(int* ms, int* distance);
