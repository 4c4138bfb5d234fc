// The menu under test: the IDE fixture's offscreen window and real SDL
// events, with a frame that routes them as the frame loop does while a menu
// may be open (Alt toggle, key routing, pointer hover and click).
#pragma once
#include "ide_fixture.h"
#include "tests/app/app_test_util.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/test_files.h"

struct Menu : Ide {
  std::string tmp;
  int stats_resets = 0;
  static Menu *self;

  void SetUp() override {
    Ide::SetUp();
    self = this;
    menu_open = -1;
    menu_last_item = 0;
    menu_hover = -1;
    menu_forget_pointer();
    menu_host = menu_host_t{};
    processor_count = 4;
    app_settings_defaults(&app_settings, 4, cpu_feature_flags);
    app_settings.fitmodedef = 1;
    menu_mark_from_settings();
    ide_host.frame_stats_reset = [] { self->stats_resets++; };
    last_file_name[0] = 0;
    const char *base = getenv("QP_TEST_TMP");
    std::string t = std::string(base && *base ? base : "/tmp");
    mkdir(t.c_str(), 0755);
    t += "/ide_menu_XXXXXX";
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    tmp = b.data();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    start_dir = cwd;
  }
  void TearDown() override {
    if (chdir(start_dir.c_str()) != 0) ADD_FAILURE() << "cwd";
    Ide::TearDown();
  }
  std::string start_dir;

  // One frame of the input part with the menu's steps.
  // The message loop's drain: every message into the application's window
  // procedure (which feeds the key ring), then the ring is published.
  static void wndproc_drain() {
    plat_msg m;
    while (plat_peek_message(&m))
      if (m.kind != PLAT_MSG_CLOSE && m.kind != PLAT_MSG_QUIT) main_window_proc(&m);
  }
  void mframe() {
    SDL_PumpEvents();
    wndproc_drain();
    plat_key_ring_publish();
    read_keyboard_events();
    float dx, dy, dz;
    int b;
    read_mouse_smoothed(&dx, &dy, &dz, &b);
    ide_frame.prev_buttons = ide_frame.buttons;
    ide_frame.buttons = b;
    ide_frame.pointer_x += dx;
    ide_frame.pointer_y += dy;
    ide_frame.clock_ms += 20;
    menu_alt_toggle();
    if (menu_open < 0) code_window_activate_by_click();
    ide_route_keys();
    menu_pointer_step();
    target_x = ide_frame.pointer_x;
    target_y = ide_frame.pointer_y;
  }
  void mframes(int n) {
    for (int i = 0; i < n; i++) mframe();
  }
  void mmouse_to(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = x - (int)lrintf(ide_frame.pointer_x);
    e.motion.yrel = y - (int)lrintf(ide_frame.pointer_y);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    for (int i = 0; i < 60; i++) {
      mframe();
      if (fabsf(ide_frame.pointer_x - (float)x) < 0.5f && fabsf(ide_frame.pointer_y - (float)y) < 0.5f) break;
    }
  }
  void mclick(int x, int y) {
    mmouse_to(x, y);
    button(true);
    mframe();
    button(false);
    mframe();
  }
  void alt_tap() {
    tap(SDL_SCANCODE_LALT);
    mframe();
  }
  void press(SDL_Scancode sc) {
    tap(sc);
    mframe();
  }
  // Alt held around a letter, as one gesture.
  void alt_letter(SDL_Scancode sc) {
    key(SDL_SCANCODE_LALT, true);
    mframe();
    tap(sc);
    mframe();
    key(SDL_SCANCODE_LALT, false);
    mframe();
  }

  static void spit(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
  }
  int row(const char *label) {
    int r = menu_find_row(label);
    EXPECT_GE(r, 0) << label;
    return r;
  }
};
inline Menu *Menu::self;
