// The display over SDL2: the frame is a system-memory buffer of 32-bit
// 0xAARRGGBB pixels that the frame loop locks, clears and draws; presenting
// uploads it to a streaming texture and shows it. Full screen covers the
// desktop and scales the frame with its aspect kept, so any frame size works
// there; SDL converts to whatever depth the desktop has. A window shows the
// frame the same way while the frame has not taken the window's new size:
// the renderer's logical size is always the frame's, so the picture's place
// in the window, and the pointer's place in the picture, follow one rule.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

display_state_t display_state = {800, 600, 32, 8, PLAT_WINDOW_CENTRE, PLAT_WINDOW_CENTRE, 0, 0, 0, 1, 0, 0};

static SDL_Renderer* renderer;
static SDL_Texture* texture;
static uint32_t* frame;     // xres * yres pixels, rows of xres * 4 bytes
static int frame_w, frame_h;

static void release_objects(void) {
  if (texture) SDL_DestroyTexture(texture);
  texture = nullptr;
  if (renderer) SDL_DestroyRenderer(renderer);
  renderer = nullptr;
  free(frame);
  frame = nullptr;
  frame_w = frame_h = 0;
  display_state.locked = 0;
}

void plat_display_release(void) { release_objects(); }

static uint32_t* frame_alloc(int w, int h) {
  // Rounded up to whole groups of 8 pixels plus 16 bytes, so wide stores at
  // the end of the frame stay inside the buffer.
  size_t n = ((size_t)w * (size_t)h + 7) / 8 * 8;
  return (uint32_t*)calloc(n * 4 + 16, 1);
}

static int fail(const char* what) {
  char msg[256];
  snprintf(msg, sizeof msg, "initdirectdraw failed: 0x%08lx", 0x80004005ul);
  fprintf(stderr, "%s (%s: %s)\n", msg, what, SDL_GetError());
  release_objects();
  plat_message_box(msg, "ERROR", PLAT_MB_OK);
  return 0;
}

int initdirectdraw(int width, int height, int bits) {
  display_state_t& d = display_state;
  release_objects();
  d.xres = width;
  d.yres = height;
  d.bits = bits;
  if (!plat_sdl_window || width <= 0 || height <= 0) return fail("window");
  // Headless drivers have no GPU: the software renderer skips a GL
  // emulation and its threads.
  if (!plat_sdl_driver_headless(SDL_GetCurrentVideoDriver()))
    renderer = SDL_CreateRenderer(plat_sdl_window, -1, 0);
  if (!renderer) renderer = SDL_CreateRenderer(plat_sdl_window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) return fail("renderer");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_RenderSetLogicalSize(renderer, width, height);
  texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!texture) return fail("texture");
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  frame = frame_alloc(width, height);
  if (!frame) return fail("frame buffer");
  frame_w = width;
  frame_h = height;
  return 1;
}

int lock_frame_buffer(uint32_t** pixels, int* pitch, int* width, int* height) {
  display_state_t& d = display_state;
  if (d.locked) unlock_frame_buffer();
  if (!frame) return -1;
  *pixels = frame;
  *pitch = frame_w * 4;
  *width = d.xres;
  *height = d.yres;
  d.locked = 1;
  return 1;
}

void unlock_frame_buffer(void) { display_state.locked = 0; }

void present_frame(void) {
  if (!renderer || !texture || !frame) return;
  SDL_UpdateTexture(texture, nullptr, frame, frame_w * 4);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
}

void plat_display_expose(void) { present_frame(); }

int clear_frame_buffer(uint32_t colour) {
  if (!frame) return 0;
  size_t n = (size_t)frame_w * (size_t)frame_h;
  if (colour == 0) {
    memset(frame, 0, n * 4);
  } else {
    for (size_t i = 0; i < n; i++) frame[i] = colour;
  }
  return 1;
}

// Dialogs and message boxes are drawn into the frame (or are SDL's windows
// of their own): nothing to flip.
void flip_to_gdi_surface(void) {}

int change_video_mode(int width, int height, int bits, int fullscreen) {
  display_state_t& d = display_state;
  release_objects();
  if (!plat_sdl_window) return 0;
  d.fullscreen = fullscreen ? 1 : 0;
  if (fullscreen) {
    SDL_SetWindowFullscreen(plat_sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_SetWindowFullscreen(plat_sdl_window, 0);
    SDL_SetWindowSize(plat_sdl_window, width, height);
    int ax, ay, aw, ah;
    if (plat_work_area(&ax, &ay, &aw, &ah) == 0) {
      d.window_x = ax + (aw - width) / 2;
      d.window_y = ay + (ah - height) / 2;
      SDL_SetWindowPosition(plat_sdl_window, d.window_x, d.window_y);
    }
  }
  SDL_ShowWindow(plat_sdl_window);
  return initdirectdraw(width, height, bits);
}

void set_always_active(int flag) { display_state.alwaysactive = flag ? 1 : 0; }

// SDL reports no visible region of the window: a point is hidden when it
// lies outside the client area.
int is_client_point_hidden(int x, int y) {
  const display_state_t& d = display_state;
  if (d.fullscreen) return 0;
  return x < 0 || y < 0 || x >= d.xres || y >= d.yres;
}

// A resized window keeps its picture in the top-left corner: the rows move
// to the new pitch, new columns and rows are black. When memory runs out the
// old size stays, with a fresh buffer.
int plat_display_resize(int width, int height) {
  display_state_t& d = display_state;
  if (!renderer || width <= 0 || height <= 0) return 0;
  if (width == frame_w && height == frame_h) return 1;
  uint32_t* nf = frame_alloc(width, height);
  SDL_Texture* nt = nf ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, width, height)
                       : nullptr;
  if (!nf || !nt) {
    free(nf);
    if (nt) SDL_DestroyTexture(nt);
    memset(frame, 0, (size_t)frame_w * frame_h * 4);
    return 0;
  }
  int cw = width < frame_w ? width : frame_w;
  int ch = height < frame_h ? height : frame_h;
  for (int y = 0; y < ch; y++) memcpy(nf + (size_t)y * width, frame + (size_t)y * frame_w, (size_t)cw * 4);
  free(frame);
  SDL_DestroyTexture(texture);
  SDL_SetTextureBlendMode(nt, SDL_BLENDMODE_NONE);
  frame = nf;
  texture = nt;
  SDL_RenderSetLogicalSize(renderer, width, height);
  frame_w = d.xres = width;
  frame_h = d.yres = height;
  d.locked = 0;
  return 1;
}

// Window pixels to frame pixels and back, through the renderer's placing of
// the picture (its scale and offset); one to one without a renderer.
void plat_display_window_to_frame(int wx, int wy, int* fx, int* fy) {
  if (!renderer) {
    *fx = wx, *fy = wy;
    return;
  }
  float x, y;
  SDL_RenderWindowToLogical(renderer, wx, wy, &x, &y);
  *fx = (int)floorf(x);
  *fy = (int)floorf(y);
}

void plat_display_frame_to_window(int fx, int fy, int* wx, int* wy) {
  if (!renderer) {
    *wx = fx, *wy = fy;
    return;
  }
  // The middle of the frame pixel, so that the way back gives it again.
  SDL_RenderLogicalToWindow(renderer, (float)fx + 0.5f, (float)fy + 0.5f, wx, wy);
}

int plat_display_read_presented(uint32_t* out, int w, int h) {
  if (!renderer) return -1;
  SDL_Rect r = {0, 0, w, h};
  return SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_ARGB8888, out, w * 4) == 0 ? 0 : -1;
}
