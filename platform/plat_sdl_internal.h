// Shared state of the SDL2 window, display and input files of the platform
// layer; nothing outside platform/ includes this.
#pragma once
#include <SDL.h>
#include <cstdint>

extern SDL_Window* plat_sdl_window;
double plat_input_clock(void);
void plat_input_device_key(int scan, int down, uint32_t time);
// A message box is a window of its own, and the keyboard focus goes to it
// while it is up. When it closes, its owner takes the focus back: a desktop
// without a window manager (or one that hands the focus elsewhere) would
// otherwise leave the focus where the box was, and every key after it unread.
void plat_sdl_take_focus_back(SDL_Window* owner);
// Display side of window events.
void plat_display_expose(void);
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
