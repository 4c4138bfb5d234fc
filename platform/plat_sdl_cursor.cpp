// The mouse pointer over SDL2: cursors made from pictures or the system's
// own, shown or hidden; the pointer's position, warps and capture.
#include "platform/platform.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <cstdlib>

struct plat_cursor_rec { SDL_Cursor* c; };

// SDL's cursor in a record of ours; null (and SDL's freed) when either is
// missing.
static plat_cursor cursor_record(SDL_Cursor* c) {
  if (!c) return nullptr;
  plat_cursor r = (plat_cursor)malloc(sizeof(plat_cursor_rec));
  if (!r) { SDL_FreeCursor(c); return nullptr; }
  r->c = c;
  return r;
}

plat_cursor plat_cursor_create(const uint32_t* argb, int w, int h, int hot_x, int hot_y) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom((void*)argb, w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return nullptr;
  SDL_Cursor* c = SDL_CreateColorCursor(s, hot_x, hot_y);
  SDL_FreeSurface(s);
  return cursor_record(c);
}

plat_cursor plat_cursor_system(int kind) {
  static const SDL_SystemCursor ids[] = {
    SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_IBEAM, SDL_SYSTEM_CURSOR_CROSSHAIR,
    SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENS,
    SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENWSE};
  if (kind < 0 || kind > 7) kind = 0;
  return cursor_record(SDL_CreateSystemCursor(ids[kind]));
}

void plat_cursor_set(plat_cursor c) {
  if (c && c->c) SDL_SetCursor(c->c);
}

void plat_cursor_destroy(plat_cursor c) {
  if (!c) return;
  if (c->c) SDL_FreeCursor(c->c);
  free(c);
}

void plat_cursor_show(int show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

// In frame pixels: where the pointer is in the picture the window shows.
void plat_mouse_position(int* x, int* y) {
  int wx, wy;
  SDL_GetMouseState(&wx, &wy);
  plat_display_window_to_frame(wx, wy, x, y);
}

void plat_mouse_warp(int x, int y) {
  if (!plat_sdl_window) return;
  int wx, wy;
  plat_display_frame_to_window(x, y, &wx, &wy);
  SDL_WarpMouseInWindow(plat_sdl_window, wx, wy);
}

void plat_mouse_capture(int on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }
