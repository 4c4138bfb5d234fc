// The IDE under test: SDL's offscreen window, real SDL key, text and mouse
// events through the platform's message queue, the application's window
// procedure and the key ring into the editor, a frame with guard pixels around it, and a synthetic 8x12 font
// whose glyphs are ink in their left half (blank has none).
#pragma once
#include <gtest/gtest.h>

#include <SDL.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "tests/sdl_typing.h"

constexpr uint32_t IDE_GUARD = 0xDEADBEEF;

struct Ide : ::testing::Test {
  int W = 640, H = 480, PITCH = 656;
  std::vector<uint32_t> pix, font;
  float target_x = 0, target_y = 0;

  uint32_t *base() { return pix.data() + PITCH + 8; }
  uint32_t at(int x, int y) { return base()[y * PITCH + x] & 0xFFFFFF; }

  void make_frame(int w, int h) {
    W = w;
    H = h;
    PITCH = w + 16;
    pix.assign((size_t)PITCH * (h + 2), IDE_GUARD);
    frame_target_set(base(), PITCH * 4, w, h, 0);
  }
  bool guards_intact() {
    for (int y = -1; y <= H; y++)
      for (int x = -8; x < W + 8; x++) {
        bool inside = x >= 0 && x < W && y >= 0 && y < H;
        if (!inside && base()[y * PITCH + x] != IDE_GUARD) return false;
      }
    return true;
  }

  void SetUp() override {
    ASSERT_EQ(plat_video_init(), 0);
    display_state.xres = 640;
    display_state.yres = 480;
    display_state.fullscreen = 0;
    display_state.window_x = display_state.window_y = 0;
    if (!plat_window_exists()) { ASSERT_EQ(plat_window_create("ide test"), 0); }
    initdirectinput_keyboard();
    initdirectinput_mouse();
    plat_key_ring_reset();
    plat_key_states_clear();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    drain();
    app_settings_defaults(&app_settings, 1, 0);
    app_settings.fitmodedef = 1;
    quit_on_escape = run_only = 0;
    make_frame(640, 480);
    font.assign(8 * 256 * 12, 0);
    for (int c = 0; c < 256; c++)
      if (c != ' ' && c != 0)
        for (int r = 0; r < 12; r++)
          for (int j = 0; j < 4; j++) font[(c * 12 + r) * 8 + j] = 0xFFFFFFFF;
    font_set_sheet(4, font.data(), 8 * 4, 8, 256 * 12);
    app_settings.curfont = 4;
    ide_host = ide_host_t{};
    ide_frame = ide_frame_t{};
    ide_frame.clock_ms = 1000;
    target_x = target_y = 0;
    menu_open = -1;
    code_window_free_all();
    free(search_text);
    search_text = nullptr;
    search_text_size = 0;
    code_window_create_first("");
    plat_message_box_script(nullptr, 0);
    file_dialog_script(nullptr, 0);
  }
  void TearDown() override {
    code_window_free_all();
    ide_text_realloc = realloc;
  }

  // ---- events ----
  // The message loop's part: key and character messages go to the
  // application's window procedure, which files them in the key ring.
  // (Focus, size and paint messages of the test window are left out: the
  // test has no display to resize or present.)
  static void drain() {
    plat_msg m;
    while (plat_peek_message(&m))
      if (m.kind == PLAT_MSG_KEYDOWN || m.kind == PLAT_MSG_KEYUP || m.kind == PLAT_MSG_CHAR)
        main_window_proc(&m);
  }
  static void key(SDL_Scancode sc, bool down, SDL_Keycode sym = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym ? sym : SDL_GetKeyFromScancode(sc);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  static void text_event(const char *s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "%s", s);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  static void tap(SDL_Scancode sc, SDL_Keycode sym = 0) {
    key(sc, true, sym);
    key(sc, false, sym);
  }
  // A key with modifiers held around it (Ctrl, Shift, Alt as SDL keys).
  static void chord(bool ctrl, bool shift, SDL_Scancode sc, SDL_Keycode sym = 0) {
    if (ctrl) key(SDL_SCANCODE_LCTRL, true);
    if (shift) key(SDL_SCANCODE_LSHIFT, true);
    tap(sc, sym);
    if (shift) key(SDL_SCANCODE_LSHIFT, false);
    if (ctrl) key(SDL_SCANCODE_LCTRL, false);
  }
  static void ctrl_letter(char c) {
    chord(true, false, (SDL_Scancode)(SDL_SCANCODE_A + (c - 'a')), (SDL_Keycode)c);
  }
  // Typing: each character as its key down, its text and its key up.
  static void type(const char *s) { qp_sdl_type(s); }

  // ---- one frame of the application's input part ----
  void frame() {
    SDL_PumpEvents();
    drain();
    plat_key_ring_publish();
    read_keyboard_events();
    float dx, dy, dz;
    int b;
    read_mouse_smoothed(&dx, &dy, &dz, &b);
    ide_frame.prev_buttons = ide_frame.buttons;
    ide_frame.buttons = b | read_mouse_pressed();  // as the frame loop shows a tap
    ide_frame.pointer_x += dx;
    ide_frame.pointer_y += dy;
    ide_frame.wheel = dz;
    ide_frame.clock_ms += 20;
    code_window_activate_by_click();
    ide_route_keys();
    target_x = ide_frame.pointer_x;
    target_y = ide_frame.pointer_y;
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }

  // ---- the mouse, through SDL motion and button events ----
  void mouse_to(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = x - (int)lrintf(target_x);
    e.motion.yrel = y - (int)lrintf(target_y);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    target_x = (float)x;
    target_y = (float)y;
    // Smoothing may spread the motion over a few frames.
    for (int i = 0; i < 60; i++) {
      frame_keep_target();
      if (fabsf(ide_frame.pointer_x - (float)x) < 0.5f && fabsf(ide_frame.pointer_y - (float)y) < 0.5f)
        break;
    }
  }
  void frame_keep_target() {
    float tx = target_x, ty = target_y;
    frame();
    target_x = tx;
    target_y = ty;
  }
  static void button(bool down) { qp_sdl_push_button(SDL_BUTTON_LEFT, down); }
  void click(int x, int y) {
    mouse_to(x, y);
    button(true);
    frame_keep_target();
    button(false);
    frame_keep_target();
  }
  void drag(int x0, int y0, int x1, int y1) {
    mouse_to(x0, y0);
    button(true);
    frame_keep_target();
    mouse_to(x1, y1);
    button(false);
    frame_keep_target();
  }

  // ---- the window ----
  code_window *win() { return active_code_window; }
  std::string text() { return std::string(win()->text, (size_t)win()->length); }
  void set_text(const char *t) {
    code_window *w = win();
    text_set(w, t, (int32_t)strlen(t));
    w->cursor = 0;
    w->anchor = -1;
  }
  void set_text(const std::string &t) { set_text(t.c_str()); }
  // Pixel position of character c of line l in window w.
  int cell_x(code_window *w, int c) { return w->x0 + code_window_border(w) + c * 8 - w->scroll_x; }
  int cell_y(code_window *w, int l) { return w->y0 + code_window_border(w) + 12 + l * 12 - w->scroll_y; }
};

// "\r" in place of each "\n", for readable expectations.
static inline std::string crs(const char *s) {
  std::string r(s);
  for (char &c : r)
    if (c == '\n') c = '\r';
  return r;
}
