// The 8-bit picture window over SDL2: a palettised picture surface that the
// program writes directly, a text label under it drawn with a small built-in
// font, key-down messages, key-state polling in Windows virtual-key codes,
// and the tick count and seconds-since-midnight timer.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "platform/plat_sdl_internal.h"

#include <SDL2/SDL.h>
#include <dirent.h>
#include <pthread.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- 5x7 font for the label -------------------------------------------------
// ASCII 32..126, five columns per glyph, bit 0 the top row; row 6 is the
// base line and row 7 the descender (g), so that g never reads as 9.
static const uint8_t win8_font[95][5] = {
  {0x00,0x00,0x00,0x00,0x00}, {0x00,0x00,0x5F,0x00,0x00}, {0x00,0x07,0x00,0x07,0x00},
  {0x14,0x7F,0x14,0x7F,0x14}, {0x24,0x2A,0x7F,0x2A,0x12}, {0x23,0x13,0x08,0x64,0x62},
  {0x36,0x49,0x55,0x22,0x50}, {0x00,0x05,0x03,0x00,0x00}, {0x00,0x1C,0x22,0x41,0x00},
  {0x00,0x41,0x22,0x1C,0x00}, {0x14,0x08,0x3E,0x08,0x14}, {0x08,0x08,0x3E,0x08,0x08},
  {0x00,0x50,0x30,0x00,0x00}, {0x08,0x08,0x08,0x08,0x08}, {0x00,0x60,0x60,0x00,0x00},
  {0x20,0x10,0x08,0x04,0x02}, {0x3E,0x51,0x49,0x45,0x3E}, {0x00,0x42,0x7F,0x40,0x00},
  {0x42,0x61,0x51,0x49,0x46}, {0x21,0x41,0x45,0x4B,0x31}, {0x18,0x14,0x12,0x7F,0x10},
  {0x27,0x45,0x45,0x45,0x39}, {0x3C,0x4A,0x49,0x49,0x30}, {0x01,0x71,0x09,0x05,0x03},
  {0x36,0x49,0x49,0x49,0x36}, {0x06,0x49,0x49,0x29,0x1E}, {0x00,0x36,0x36,0x00,0x00},
  {0x00,0x56,0x36,0x00,0x00}, {0x08,0x14,0x22,0x41,0x00}, {0x14,0x14,0x14,0x14,0x14},
  {0x00,0x41,0x22,0x14,0x08}, {0x02,0x01,0x51,0x09,0x06}, {0x32,0x49,0x79,0x41,0x3E},
  {0x7E,0x11,0x11,0x11,0x7E}, {0x7F,0x49,0x49,0x49,0x36}, {0x3E,0x41,0x41,0x41,0x22},
  {0x7F,0x41,0x41,0x22,0x1C}, {0x7F,0x49,0x49,0x49,0x41}, {0x7F,0x09,0x09,0x01,0x01},
  {0x3E,0x41,0x41,0x51,0x32}, {0x7F,0x08,0x08,0x08,0x7F}, {0x00,0x41,0x7F,0x41,0x00},
  {0x20,0x40,0x41,0x3F,0x01}, {0x7F,0x08,0x14,0x22,0x41}, {0x7F,0x40,0x40,0x40,0x40},
  {0x7F,0x02,0x04,0x02,0x7F}, {0x7F,0x04,0x08,0x10,0x7F}, {0x3E,0x41,0x41,0x41,0x3E},
  {0x7F,0x09,0x09,0x09,0x06}, {0x3E,0x41,0x51,0x21,0x5E}, {0x7F,0x09,0x19,0x29,0x46},
  {0x46,0x49,0x49,0x49,0x31}, {0x01,0x01,0x7F,0x01,0x01}, {0x3F,0x40,0x40,0x40,0x3F},
  {0x1F,0x20,0x40,0x20,0x1F}, {0x7F,0x20,0x18,0x20,0x7F}, {0x63,0x14,0x08,0x14,0x63},
  {0x03,0x04,0x78,0x04,0x03}, {0x61,0x51,0x49,0x45,0x43}, {0x00,0x7F,0x41,0x41,0x00},
  {0x02,0x04,0x08,0x10,0x20}, {0x00,0x41,0x41,0x7F,0x00}, {0x04,0x02,0x01,0x02,0x04},
  {0x40,0x40,0x40,0x40,0x40}, {0x00,0x01,0x02,0x04,0x00}, {0x20,0x54,0x54,0x54,0x78},
  {0x7F,0x48,0x44,0x44,0x38}, {0x38,0x44,0x44,0x44,0x20}, {0x38,0x44,0x44,0x48,0x7F},
  {0x38,0x54,0x54,0x54,0x18}, {0x08,0x7E,0x09,0x01,0x02}, {0x18,0xA4,0xA4,0xA4,0x7C},
  {0x7F,0x08,0x04,0x04,0x78}, {0x00,0x44,0x7D,0x40,0x00}, {0x20,0x40,0x44,0x3D,0x00},
  {0x7F,0x10,0x28,0x44,0x00}, {0x00,0x41,0x7F,0x40,0x00}, {0x7C,0x04,0x18,0x04,0x78},
  {0x7C,0x08,0x04,0x04,0x78}, {0x38,0x44,0x44,0x44,0x38}, {0x7C,0x14,0x14,0x14,0x08},
  {0x08,0x14,0x14,0x18,0x7C}, {0x7C,0x08,0x04,0x04,0x08}, {0x48,0x54,0x54,0x54,0x20},
  {0x04,0x3F,0x44,0x40,0x20}, {0x3C,0x40,0x40,0x20,0x7C}, {0x1C,0x20,0x40,0x20,0x1C},
  {0x3C,0x40,0x30,0x40,0x3C}, {0x44,0x28,0x10,0x28,0x44}, {0x0C,0x50,0x50,0x50,0x3C},
  {0x44,0x64,0x54,0x4C,0x44}, {0x00,0x08,0x36,0x41,0x00}, {0x00,0x00,0x7F,0x00,0x00},
  {0x00,0x41,0x36,0x08,0x00}, {0x02,0x01,0x02,0x04,0x02},
};
enum { WIN8_CELL_W = 6, WIN8_LINE_H = 10, WIN8_LABEL_PAD = 4 };

// ---- window state -------------------------------------------------------------
static SDL_Window *win8_window;
static SDL_Surface *win8_picture;        // INDEX8, the program's pixels
static int win8_width, win8_height, win8_label_lines;
static bool win8_sdl_started;
static bool win8_closing;
static pthread_t win8_thread;            // the thread that opened the window and reads its events
static plat_win8_key_fn win8_key_fn;
static uint32_t win8_inject_event;       // registered SDL event type for injected keys
static int16_t win8_held[256];           // injected holds
static char win8_label[1024];
static char win8_dir[4096];

// ---- key codes: SDL scancode -> Windows virtual key -------------------------------
static int win8_vk_of(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 112 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 97 + (sc - SDL_SCANCODE_KP_1);
  switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_SPACE: return 32;
    case SDL_SCANCODE_MINUS: return 189;
    case SDL_SCANCODE_EQUALS: return 187;
    case SDL_SCANCODE_LEFTBRACKET: return 219;
    case SDL_SCANCODE_RIGHTBRACKET: return 221;
    case SDL_SCANCODE_BACKSLASH: return 220;
    case SDL_SCANCODE_SEMICOLON: return 186;
    case SDL_SCANCODE_APOSTROPHE: return 222;
    case SDL_SCANCODE_GRAVE: return 192;
    case SDL_SCANCODE_COMMA: return 188;
    case SDL_SCANCODE_PERIOD: return 190;
    case SDL_SCANCODE_SLASH: return 191;
    case SDL_SCANCODE_CAPSLOCK: return 20;
    case SDL_SCANCODE_PRINTSCREEN: return 44;
    case SDL_SCANCODE_SCROLLLOCK: return 145;
    case SDL_SCANCODE_PAUSE: return 19;
    case SDL_SCANCODE_INSERT: return 45;
    case SDL_SCANCODE_HOME: return 36;
    case SDL_SCANCODE_PAGEUP: return 33;
    case SDL_SCANCODE_DELETE: return 46;
    case SDL_SCANCODE_END: return 35;
    case SDL_SCANCODE_PAGEDOWN: return 34;
    case SDL_SCANCODE_RIGHT: return 39;
    case SDL_SCANCODE_LEFT: return 37;
    case SDL_SCANCODE_DOWN: return 40;
    case SDL_SCANCODE_UP: return 38;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
    case SDL_SCANCODE_KP_DIVIDE: return 111;
    case SDL_SCANCODE_KP_MULTIPLY: return 106;
    case SDL_SCANCODE_KP_MINUS: return 109;
    case SDL_SCANCODE_KP_PLUS: return 107;
    case SDL_SCANCODE_KP_0: return 96;
    case SDL_SCANCODE_KP_PERIOD: return 110;
    case SDL_SCANCODE_APPLICATION: return 93;
    case SDL_SCANCODE_LCTRL: return 162;
    case SDL_SCANCODE_RCTRL: return 163;
    case SDL_SCANCODE_LSHIFT: return 160;
    case SDL_SCANCODE_RSHIFT: return 161;
    case SDL_SCANCODE_LALT: return 164;
    case SDL_SCANCODE_RALT: return 165;
    case SDL_SCANCODE_LGUI: return 91;
    case SDL_SCANCODE_RGUI: return 92;
    default: return 0;
  }
}

// The generic code of a left or right modifier (Shift 16, Ctrl 17, Alt 18).
static int win8_generic_vk(int vk) {
  if (vk == 160 || vk == 161) return 16;
  if (vk == 162 || vk == 163) return 17;
  if (vk == 164 || vk == 165) return 18;
  return 0;
}

static int win8_shift_of(uint16_t mod) {
  return ((mod & KMOD_SHIFT) ? PLAT_WIN8_SHIFT : 0) | ((mod & KMOD_CTRL) ? PLAT_WIN8_CTRL : 0) |
         ((mod & KMOD_ALT) ? PLAT_WIN8_ALT : 0);
}

// ---- window ---------------------------------------------------------------------
int plat_win8_open(const char *caption, int width, int height, int label_lines) {
  if (win8_window) plat_win8_close();
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (plat_sdl_video_start() != 0) return -1;
    win8_sdl_started = true;
  }
  if (!win8_inject_event) win8_inject_event = SDL_RegisterEvents(1);
  // The picture reaches the screen as SDL's window surface. On X that is
  // an X image of its own unless the user's SDL_FRAMEBUFFER_ACCELERATION
  // says otherwise; SDL's default there, a GL texture, starts a GL driver
  // with a thread per processor for one small picture (under qemu-i386 the
  // first repaint took 1.5 s, in which no close request is seen).
  const char *driver = SDL_GetCurrentVideoDriver();
  if (driver && !strcmp(driver, "x11"))
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (label_lines < 0) label_lines = 0;
  int label_h = label_lines ? label_lines * WIN8_LINE_H + 2 * WIN8_LABEL_PAD : 0;
  win8_window = SDL_CreateWindow(caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                 height + label_h, SDL_WINDOW_SHOWN);
  win8_picture = win8_window ? SDL_CreateRGBSurfaceWithFormat(0, width, height, 8,
                                                              SDL_PIXELFORMAT_INDEX8)
                             : nullptr;
  if (!win8_window || !win8_picture) {
    plat_sdl_window_refused(SDL_GetError());
    plat_win8_close();
    return -1;
  }
  SDL_FillRect(win8_picture, nullptr, 0);
  win8_thread = pthread_self();
  win8_width = width;
  win8_height = height;
  win8_label_lines = label_lines;
  win8_closing = false;
  win8_label[0] = 0;
  return 0;
}

void plat_win8_close(void) {
  if (win8_picture) SDL_FreeSurface(win8_picture);
  if (win8_window) SDL_DestroyWindow(win8_window);
  win8_picture = nullptr;
  win8_window = nullptr;
  if (win8_sdl_started) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    win8_sdl_started = false;
    win8_inject_event = 0;
  }
  win8_closing = false;
  memset(win8_held, 0, sizeof win8_held);
}

int plat_win8_describe(plat_win8_bitmap *out) {
  if (!win8_picture) return -1;
  out->width = win8_picture->w;
  out->height = win8_picture->h;
  out->bits_per_pixel = win8_picture->format->BitsPerPixel;
  out->pitch = win8_picture->pitch;
  out->bits = (uint8_t *)win8_picture->pixels;
  return 0;
}

void plat_win8_set_palette(const uint8_t rgb[256 * 3]) {
  if (!win8_picture) return;
  SDL_Color c[256];
  for (int i = 0; i < 256; i++) c[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255};
  SDL_SetPaletteColors(win8_picture->format->palette, c, 0, 256);
}

void plat_win8_set_label(const char *text) {
  snprintf(win8_label, sizeof win8_label, "%s", text ? text : "");
}

const char *plat_win8_label(void) { return win8_label; }

// One character of the font at (x, y); those it has not are '?'.
static void win8_glyph(SDL_Surface *s, int x, int y, unsigned char ch, uint32_t ink) {
  if (ch < 32 || ch > 126) ch = '?';
  const uint8_t *g = win8_font[ch - 32];
  for (int cx = 0; cx < 5; cx++)
    for (int cy = 0; cy < 8; cy++)
      if (g[cx] >> cy & 1) {
        SDL_Rect dot = {x + cx, y + cy, 1, 1};
        SDL_FillRect(s, &dot, ink);
      }
}

static void win8_draw_label(SDL_Surface *s) {
  SDL_Rect r = {0, win8_height, s->w, s->h - win8_height};
  if (r.h <= 0) return;
  SDL_FillRect(s, &r, SDL_MapRGB(s->format, 0xF0, 0xF0, 0xF0));
  uint32_t ink = SDL_MapRGB(s->format, 0, 0, 0);
  int x = WIN8_LABEL_PAD, y = win8_height + WIN8_LABEL_PAD, line = 0;
  for (const char *p = win8_label; *p && line < win8_label_lines; p++) {
    unsigned char ch = (unsigned char)*p;
    if (ch == '\r') continue;
    if (ch == '\n') { x = WIN8_LABEL_PAD; y += WIN8_LINE_H; line++; continue; }
    if (x + 5 > s->w) continue;           // the label clips its lines
    win8_glyph(s, x, y, ch, ink);
    x += WIN8_CELL_W;
  }
}

// ---- a message box drawn in the window ----------------------------------------------
// The box the workbench draws in its window, laid out by the same rule
// (plat_message_box_layout) with this window's font, over the picture.
struct win8_box {
  std::string text, caption;  // the characters drawn
  plat_box_layout layout;
  int marked;
};
static win8_box *win8_open_box;

static uint32_t win8_rgb(SDL_Surface *s, uint32_t rgb) {
  return SDL_MapRGB(s->format, (Uint8)(rgb >> 16), (Uint8)(rgb >> 8), (Uint8)rgb);
}

static void win8_fill(SDL_Surface *s, int x0, int y0, int x1, int y1, uint32_t rgb) {
  SDL_Rect r = {x0, y0, x1 - x0, y1 - y0};
  if (r.w > 0 && r.h > 0) SDL_FillRect(s, &r, win8_rgb(s, rgb));
}

static void win8_text(SDL_Surface *s, int x, int y, const std::string &t, size_t max, uint32_t rgb) {
  uint32_t ink = win8_rgb(s, rgb);
  for (size_t i = 0; i < t.size() && i < max; i++) win8_glyph(s, x + (int)i * WIN8_CELL_W, y + 1, (unsigned char)t[i], ink);
}

static void win8_draw_box(SDL_Surface *s, win8_box &b) {
  plat_box_layout &l = b.layout;
  plat_message_box_layout(b.text.c_str(), b.caption.c_str(), PLAT_MB_OK, s->w, s->h, WIN8_CELL_W, WIN8_LINE_H, &l);
  win8_fill(s, l.x0 - 1, l.y0 - 1, l.x1 + 1, l.y1 + 1, PLAT_BOX_EDGE);
  win8_fill(s, l.x0, l.y0, l.x1, l.y1, PLAT_BOX_PANEL);
  win8_fill(s, l.x0, l.y0, l.x1, l.bar_y1, PLAT_BOX_BAR);
  win8_text(s, l.caption_x, l.caption_y, b.caption, (size_t)l.caption_columns, 0xFFFFFF);
  for (size_t i = 0; i < l.lines.size(); i++)
    win8_text(s, l.text_x, l.text_y + (int)i * WIN8_LINE_H, l.lines[i], l.lines[i].size(), 0);
  for (int i = 0; i < l.count; i++) {
    int x = l.button_x[i], y = l.button_y;
    bool marked = i == b.marked;
    win8_fill(s, x, y, x + l.button_w, y + l.button_h, marked ? PLAT_BOX_MARKED : PLAT_BOX_EDGE);
    if (!marked) win8_fill(s, x + 1, y + 1, x + l.button_w - 1, y + l.button_h - 1, 0xFFFFFF);
    std::string label = l.buttons[i].label;
    win8_text(s, x + (l.button_w - (int)label.size() * WIN8_CELL_W) / 2, y + 3, label, label.size(),
              marked ? 0xFFFFFF : 0);
  }
}

void plat_win8_repaint(void) {
  if (!win8_window) return;
  SDL_Surface *s = SDL_GetWindowSurface(win8_window);
  if (!s) return;
  SDL_Rect dst = {0, 0, win8_width, win8_height};
  SDL_BlitSurface(win8_picture, nullptr, s, &dst);
  win8_draw_label(s);
  if (win8_open_box) win8_draw_box(s, *win8_open_box);
  SDL_UpdateWindowSurface(win8_window);
}

// ---- messages --------------------------------------------------------------------
void plat_win8_on_key(plat_win8_key_fn fn) { win8_key_fn = fn; }

static void win8_dispatch(const SDL_Event &e) {
  if (e.type == SDL_QUIT) {
    win8_closing = true;
  } else if (e.type == SDL_WINDOWEVENT) {
    if (e.window.event == SDL_WINDOWEVENT_CLOSE) win8_closing = true;
    if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_RESTORED)
      plat_win8_repaint();
  } else if (e.type == SDL_KEYDOWN) {
    int vk = win8_vk_of(e.key.keysym.scancode);
    int generic = win8_generic_vk(vk);
    if (generic) vk = generic;            // key-down messages carry the generic code
    if (vk && win8_key_fn) win8_key_fn(vk, win8_shift_of(e.key.keysym.mod));
  } else if (win8_inject_event && e.type == win8_inject_event) {
    if (win8_key_fn) win8_key_fn(e.user.code, (int)(intptr_t)e.user.data1);
  }
}

void plat_win8_pump(void) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) win8_dispatch(e);
}

void plat_win8_wait(int ms) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) { plat_sleep_ms(ms > 0 ? (uint32_t)ms : 0); return; }
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, ms > 0 ? ms : 0)) win8_dispatch(e);
  plat_win8_pump();
}

// A close signal held by plat_close_signals_hold is a close request too,
// taken here: no handler runs and returns while the window's threads (SDL's,
// its GL driver's) run, so none of them is left with another's thread storage
// (which qemu-user gives a thread whose handler returns).
int plat_win8_close_requested(void) {
  if (!win8_closing && plat_close_signal_taken()) win8_closing = true;
  return win8_closing ? 1 : 0;
}

void plat_win8_poll_keys(int16_t state[256]) {
  for (int i = 0; i < 256; i++) state[i] = win8_held[i];
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_PumpEvents();
  int n = 0;
  const Uint8 *keys = SDL_GetKeyboardState(&n);
  for (int sc = 0; sc < n; sc++) {
    if (!keys[sc]) continue;
    int vk = win8_vk_of((SDL_Scancode)sc);
    if (!vk) continue;
    state[vk] = (int16_t)0x8000;
    if (int g = win8_generic_vk(vk)) state[g] = (int16_t)0x8000;
  }
}

void plat_win8_inject_keydown(int vk, int shift) {
  if (!SDL_WasInit(SDL_INIT_VIDEO) || !win8_inject_event) {
    if (win8_key_fn) win8_key_fn(vk, shift);   // no window: deliver at once
    return;
  }
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = win8_inject_event;
  e.user.code = vk;
  e.user.data1 = (void *)(intptr_t)shift;
  SDL_PushEvent(&e);
}

void plat_win8_inject_close(void) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) { win8_closing = true; return; }
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

void plat_win8_inject_hold(int vk, int down) {
  if (vk >= 0 && vk < 256) win8_held[vk] = down ? (int16_t)0x8000 : 0;
}

// ---- clock ----------------------------------------------------------------------
uint32_t plat_win8_ticks(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

float plat_win8_timer(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  struct tm lt;
  localtime_r(&t, &lt);
  return (float)(lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + ts.tv_nsec / 1e9);
}

// ---- message box -------------------------------------------------------------------
// The box's answer from one event of the window, 0 while there is none. A
// close request ends the box (it only tells, and the program then ends as
// asked); the keys are the box's, as a box's owner takes none.
static int win8_box_event(win8_box &b, int *armed, const SDL_Event &e) {
  const plat_box_layout &l = b.layout;
  switch (e.type) {
  case SDL_QUIT:
    win8_closing = true;
    return 0;
  case SDL_WINDOWEVENT:
    if (e.window.event == SDL_WINDOWEVENT_CLOSE) win8_closing = true;
    return 0;
  case SDL_KEYDOWN: {
    int chr = e.key.keysym.sym >= 32 && e.key.keysym.sym < 127 ? (int)e.key.keysym.sym : 0;
    return plat_message_box_key(&l, &b.marked, plat_scancode_to_set1(e.key.keysym.scancode), chr,
                                (e.key.keysym.mod & KMOD_SHIFT) != 0);
  }
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP: {
    plat_button_event be = {e.button.button == SDL_BUTTON_LEFT ? 0 : 1, e.type == SDL_MOUSEBUTTONDOWN, e.button.x,
                            e.button.y, e.button.timestamp};
    int k = plat_button_track(armed, &be, plat_message_box_hit(&l, be.x, be.y));
    return k >= 0 ? l.buttons[k].id : 0;
  }
  }
  if (win8_inject_event && e.type == win8_inject_event) {
    // Keys injected by tests: Enter, Esc and Space answer as typed.
    int scan = e.user.code == 13 ? SC_ENTER : e.user.code == 27 ? SC_ESCAPE : e.user.code == 32 ? SC_SPACE : 0;
    return scan ? plat_message_box_key(&l, &b.marked, scan, 0, 0) : 0;
  }
  return 0;
}

// The box drawn over the picture, with its own message loop: the window
// goes on reading its events meanwhile (SDL answers the window manager's
// ping as it pumps them; the picture is painted again when uncovered).
static void win8_box_in_window(const char *caption, const char *text) {
  plat_sdl_bring_forward(win8_window);
  auto chars = [](const char *t) {  // a name in UTF-8 takes a cell a character
    size_t n = strlen(t);
    std::string s(n + 1, '\0');
    s.resize(plat_name_to_chars(t, n, &s[0]));
    return s;
  };
  win8_box b;
  b.text = chars(text);
  b.caption = chars(caption);
  int escape;
  plat_box_button buttons[3];
  plat_message_box_buttons(PLAT_MB_OK, buttons, &b.marked, &escape);
  win8_open_box = &b;
  plat_win8_repaint();  // lays the box out too
  int armed = -1, answer = 0;
  while (!answer && !plat_win8_close_requested()) {
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, 100)) continue;
    int marked = b.marked;
    bool repaint = false;
    do {
      answer = win8_box_event(b, &armed, e);
      repaint |= e.type == SDL_WINDOWEVENT;  // exposed, restored, resized
    } while (!answer && !win8_closing && SDL_PollEvent(&e));
    if (!answer && (repaint || marked != b.marked)) plat_win8_repaint();
  }
  win8_open_box = nullptr;
  plat_win8_repaint();
}

// Always on stderr; as a box too unless the video driver is a headless one:
// drawn in the window on the window's thread, SDL's box elsewhere.
void plat_win8_message(const char *caption, const char *text) {
  fprintf(stderr, "%s: %s\n", caption, text);
  const char *drv = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : getenv("SDL_VIDEODRIVER");
  if (plat_sdl_driver_headless(drv)) return;
  if (win8_window && !win8_open_box && pthread_equal(win8_thread, pthread_self())) {
    if (!plat_win8_close_requested()) win8_box_in_window(caption ? caption : "", text ? text : "");
    return;
  }
  // One OK button that Enter and Esc both press, as SDL's simple box has.
  SDL_MessageBoxButtonData ok = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0,
                                 "OK"};
  SDL_MessageBoxData data = {};
  data.flags = SDL_MESSAGEBOX_ERROR;
  data.window = win8_window;
  data.title = caption;
  data.message = text;
  data.numbuttons = 1;
  data.buttons = &ok;
  int id;
  plat_sdl_show_box(&data, &id);
  plat_sdl_take_focus_back(win8_window);
}

// ---- files -----------------------------------------------------------------------
const char *plat_win8_program_dir(void) {
  if (!win8_dir[0]) {
    ssize_t n = readlink("/proc/self/exe", win8_dir, sizeof win8_dir - 1);
    if (n <= 0) {
      strcpy(win8_dir, ".");
    } else {
      win8_dir[n] = 0;
      char *slash = strrchr(win8_dir, '/');
      if (slash == win8_dir) slash[1] = 0;
      else if (slash) *slash = 0;
      else strcpy(win8_dir, ".");
    }
  }
  return win8_dir;
}

void plat_win8_file_path(const char *dir, const char *name, char *out, size_t n) {
  snprintf(out, n, "%s/%s", dir, name);
  if (access(out, F_OK) == 0) return;
  DIR *d = opendir(dir);
  if (!d) return;
  while (struct dirent *e = readdir(d)) {
    if (strcasecmp(e->d_name, name) == 0) {
      snprintf(out, n, "%s/%s", dir, e->d_name);
      break;
    }
  }
  closedir(d);
}
