// Shared state of the SDL2 window, display and input files of the platform
// layer; nothing outside platform/ includes this.
#pragma once
#include <SDL.h>
#include <cstdint>

extern SDL_Window* plat_sdl_window;
double plat_input_clock(void);
void plat_input_device_key(int scan, int down, uint32_t time);
// Display side of window events.
void plat_display_expose(void);
