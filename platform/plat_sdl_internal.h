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
