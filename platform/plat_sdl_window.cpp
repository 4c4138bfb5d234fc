// The main window over SDL2: video start and end, creation, and the message
// queue the application drains (SDL events turned into key, character,
// activation, size, paint and close messages; the close signals join them).
// The pointer is in plat_sdl_cursor.cpp, beeps in plat_sdl_beep.cpp, message
// boxes in plat_msgbox.cpp.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <pthread.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ctime>

SDL_Window* plat_sdl_window;
static bool video_started;
static pthread_t window_thread;  // the thread that made the window and reads its events

int plat_video_init(void) {
  if (video_started) return 0;
  // Closing the window is a request the program may cancel (save prompts),
  // so SDL must not turn it into a quit on its own.
  SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (plat_sdl_video_start() != 0) return -1;
  video_started = true;
  // Headless drivers have no GPU: their window framebuffer must not go
  // through an emulated GL texture (hundreds of milliseconds per frame under
  // emulation).
  if (plat_sdl_driver_headless(SDL_GetCurrentVideoDriver()))
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  return 0;
}

void plat_video_quit(void) {
  plat_sdl_beep_close();
  if (video_started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  video_started = false;
}

int plat_work_area(int* x, int* y, int* w, int* h) {
  SDL_Rect r;
  if (!video_started || SDL_GetDisplayUsableBounds(0, &r) != 0) return -1;
  *x = r.x; *y = r.y; *w = r.w; *h = r.h;
  return 0;
}

int plat_screen_size(int* w, int* h) {
  SDL_Rect r;
  if (!video_started || SDL_GetDisplayBounds(0, &r) != 0) return -1;
  *w = r.w; *h = r.h;
  return 0;
}

int plat_window_create(const char* title) {
  if (plat_video_init() != 0) return -1;
  display_state_t& d = display_state;
  Uint32 flags = SDL_WINDOW_SHOWN;
  int x, y;
  if (d.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    x = y = 0;
  } else {
    flags |= SDL_WINDOW_RESIZABLE;
    if (d.window_x == PLAT_WINDOW_CENTRE) {
      int ax, ay, aw, ah;
      if (plat_work_area(&ax, &ay, &aw, &ah) == 0) {
        d.window_x = ax + (aw - d.xres) / 2;
        d.window_y = ay + (ah - d.yres) / 2;
      } else {
        d.window_x = d.window_y = 0;
      }
    }
    x = d.window_x;
    y = d.window_y;
  }
  plat_sdl_window = SDL_CreateWindow(title, x, y, d.xres, d.yres, flags);
  if (!plat_sdl_window) {
    plat_sdl_window_refused(SDL_GetError());
    return -1;
  }
  window_thread = pthread_self();
  d.active = 1;
  return 0;
}

bool plat_sdl_on_window_thread(void) { return plat_sdl_window && pthread_equal(window_thread, pthread_self()); }

bool plat_sdl_video_started(void) { return video_started; }

void plat_window_destroy(void) {
  if (plat_sdl_window) SDL_DestroyWindow(plat_sdl_window);
  plat_sdl_window = nullptr;
}

void plat_window_set_title(const char* title) {
  if (plat_sdl_window) SDL_SetWindowTitle(plat_sdl_window, title);
}

int plat_window_exists(void) { return plat_sdl_window != nullptr; }

uint32_t plat_window_sdl_id(void) { return plat_sdl_window ? SDL_GetWindowID(plat_sdl_window) : 0; }

void plat_sdl_bring_forward(SDL_Window* w) {
  if (!w) return;
  Uint32 flags = SDL_GetWindowFlags(w);
  if (flags & SDL_WINDOW_HIDDEN) SDL_ShowWindow(w);
  if (flags & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
  if (flags & SDL_WINDOW_INPUT_FOCUS) return;
  SDL_RaiseWindow(w);
  // The urgency hint (X) stays until the window has the focus: a window
  // manager that keeps the focus where it is shows the window wanting it.
  SDL_FlashWindow(w, SDL_FLASH_UNTIL_FOCUSED);
}

void plat_window_bring_forward(void) { plat_sdl_bring_forward(plat_sdl_window); }

// ---- messages ---------------------------------------------------------------
// One SDL event can give several messages (a key and its character, a text
// of several characters); they wait here in order.
static plat_msg pending[64];
static int pending_head, pending_count;

static void push_msg(const plat_msg& m) {
  if (pending_count == 64) return;
  pending[(pending_head + pending_count) % 64] = m;
  pending_count++;
}

void plat_post_message(const plat_msg* m) { push_msg(*m); }

void plat_window_message_apply(const plat_msg* m) {
  display_state_t& d = display_state;
  switch (m->kind) {
  case PLAT_MSG_ACTIVATEAPP:
    d.active = m->active;
    plat_key_message(m);  // modifier word cleared, mouse buttons cleared at the next read
    plat_input_acquire(d.active);
    break;
  case PLAT_MSG_SIZE:
    d.active = m->active;
    if (m->active && !d.fullscreen) plat_display_resize(m->width, m->height);
    plat_input_acquire(d.active);
    break;
  }
}

void plat_post_close(void) {
  plat_msg m = {};
  m.kind = PLAT_MSG_CLOSE;
  push_msg(m);
}

void plat_post_quit(int code) {
  plat_msg m = {};
  m.kind = PLAT_MSG_QUIT;
  m.code = code;
  push_msg(m);
}

static void push_char(int c) {
  plat_msg m = {};
  m.kind = PLAT_MSG_CHAR;
  m.chr = c & 0xFF;
  push_msg(m);
}

// Characters the editor expects as control codes, made from the key itself
// (SDL gives text input only for printable characters).
static void key_control_char(const SDL_KeyboardEvent& k) {
  uint32_t mods = key_modifiers;
  bool ctrl = (mods & (KEY_MOD_LCTRL | KEY_MOD_RCTRL)) != 0;
  if (mods & KEY_MOD_LALT) return;  // Alt combinations give no character
  switch (k.keysym.scancode) {
  case SDL_SCANCODE_BACKSPACE: push_char(ctrl ? 0x7F : 8); return;
  case SDL_SCANCODE_TAB: if (!ctrl) push_char(9); return;
  case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: push_char(ctrl ? 10 : 13); return;
  case SDL_SCANCODE_ESCAPE: push_char(27); return;
  default: break;
  }
  if (ctrl && !(mods & KEY_MOD_RALT)) {
    SDL_Keycode sym = k.keysym.sym;
    if (sym >= 'a' && sym <= 'z') push_char((int)(sym - 'a' + 1));
    else if (sym == '[') push_char(27);
    else if (sym == '\\') push_char(28);
    else if (sym == ']') push_char(29);
  }
}

// The characters a key's text types (plat_utf8_to_chars, without control
// codes, which come from the keys themselves) into out; their count.
static size_t typed_chars(const char* s, char (&out)[sizeof(SDL_TextInputEvent::text)]) {
  size_t n = plat_utf8_to_chars(s, strlen(s), out), k = 0;
  for (size_t i = 0; i < n; i++)
    if (key_char_is_typed((unsigned char)out[i])) out[k++] = out[i];
  return k;
}

static void text_chars(const char* s) {
  uint32_t mods = key_modifiers;
  if ((mods & (KEY_MOD_LCTRL | KEY_MOD_RCTRL | KEY_MOD_LALT)) && !(mods & KEY_MOD_RALT)) return;
  char chars[sizeof(SDL_TextInputEvent::text)];
  size_t n = typed_chars(s, chars);
  for (size_t i = 0; i < n; i++) push_char((unsigned char)chars[i]);
}

// 1 when the next queued event is a key's text without a character the
// program holds (SDL queues a key's text right after the key).
static bool next_text_has_no_char(void) {
  SDL_Event t;
  if (SDL_PeepEvents(&t, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 || t.type != SDL_TEXTINPUT)
    return false;
  char chars[sizeof t.text.text];
  return typed_chars(t.text.text, chars) == 0;
}

// A key to the keyboard device and, with to_ring, the window's messages.
static void push_key(int scan, bool down, int repeat, uint32_t time, bool to_ring = true) {
  if (!repeat) plat_input_device_key(scan, down, time);
  if (!to_ring) return;
  plat_msg m = {};
  m.kind = down ? PLAT_MSG_KEYDOWN : PLAT_MSG_KEYUP;
  m.scan = scan;
  m.repeat = repeat;
  push_msg(m);
}

static void translate(const SDL_Event& e) {
  plat_msg m = {};
  switch (e.type) {
  case SDL_QUIT:
    m.kind = PLAT_MSG_CLOSE;
    push_msg(m);
    break;
  case SDL_KEYDOWN:
  case SDL_KEYUP: {
    int scan = plat_scancode_to_set1(e.key.keysym.scancode);
    bool down = e.type == SDL_KEYDOWN;
    int ctrl_before, ctrl_after;
    if (!plat_altgr_key(scan, down, e.key.repeat, &ctrl_before, &ctrl_after)) break;
    if (ctrl_before) push_key(SC_LCTRL, true, 0, e.key.timestamp);
    // A key typed with AltGr whose character has no byte here (the euro
    // sign of de, the l with stroke of pl) types nothing, and is no Ctrl
    // shortcut either: only the keyboard device sees it.
    bool altgr_nothing = down && key_mods_ctrl_and_alt(key_modifiers) && next_text_has_no_char();
    push_key(scan, down, e.key.repeat, e.key.timestamp, !altgr_nothing);
    if (ctrl_after) push_key(SC_LCTRL, false, 0, e.key.timestamp);
    // Messages are handed out one by one and dispatched before the next SDL
    // event is translated, so the modifier word already holds every earlier
    // key when this key's character is made.
    if (down) {
      key_control_char(e.key);
    }
    break;
  }
  case SDL_TEXTINPUT:
    text_chars(e.text.text);
    break;
  case SDL_KEYMAPCHANGED:
    plat_x11_keymap_changed();
    break;
  case SDL_MOUSEMOTION:
    if (e.motion.xrel) plat_mouse_device_event(0, e.motion.xrel, e.motion.timestamp);
    if (e.motion.yrel) plat_mouse_device_event(4, e.motion.yrel, e.motion.timestamp);
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP: {
    // DirectInput order: left, right, middle, first extra button.
    int k = -1;
    switch (e.button.button) {
    case SDL_BUTTON_LEFT: k = 0; break;
    case SDL_BUTTON_RIGHT: k = 1; break;
    case SDL_BUTTON_MIDDLE: k = 2; break;
    case SDL_BUTTON_X1: k = 3; break;
    }
    // Where it happened, in frame pixels: SDL's renderer has placed the
    // event's position in the picture (plat_sdl_display.cpp).
    if (k >= 0)
      plat_mouse_device_event_at(12 + k, e.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0, e.button.timestamp, e.button.x,
                                 e.button.y);
    break;
  }
  case SDL_MOUSEWHEEL: {
    int y = e.wheel.y;
    if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
    if (y) plat_mouse_device_event(8, y * 120, e.wheel.timestamp);
    break;
  }
  case SDL_WINDOWEVENT:
    switch (e.window.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      m.kind = PLAT_MSG_ACTIVATEAPP;
      m.active = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
      push_msg(m);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      m.kind = PLAT_MSG_SIZE;
      m.width = e.window.data1;
      m.height = e.window.data2;
      m.active = 1;
      push_msg(m);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN:
      m.kind = PLAT_MSG_SIZE;
      m.active = 0;
      if (plat_sdl_window) SDL_GetWindowSize(plat_sdl_window, &m.width, &m.height);
      push_msg(m);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
      m.kind = PLAT_MSG_SIZE;
      m.active = 1;
      if (plat_sdl_window) SDL_GetWindowSize(plat_sdl_window, &m.width, &m.height);
      push_msg(m);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      m.kind = PLAT_MSG_PAINT;
      push_msg(m);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      m.kind = PLAT_MSG_CLOSE;
      push_msg(m);
      break;
    }
    break;
  }
}

int plat_peek_message(plat_msg* m) {
  // A close signal is looked for once the queued messages are handed out:
  // it comes after them, and the look costs a system call. While a message
  // box is open it waits for the answer, as the box's question comes first.
  if (!pending_count) {
    if (plat_msgbox_is_open()) plat_close_signal_kept();
    else if (plat_close_signal_taken()) plat_post_close();
  }
  for (;;) {
    if (pending_count) {
      *m = pending[pending_head];
      pending_head = (pending_head + 1) % 64;
      pending_count--;
      return 1;
    }
    if (!video_started) return 0;
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return 0;
    translate(e);
  }
}

int wait_for_input(int milliseconds) {
  if (pending_count) return 1;
  if (!video_started) return 0;
  return SDL_WaitEventTimeout(nullptr, milliseconds < 0 ? 0 : milliseconds) ? 1 : 0;
}
