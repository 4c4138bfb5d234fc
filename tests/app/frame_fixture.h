// A frame test: the offscreen display, the settings, the host table and the
// busy gate, a known value palette, and a code window stand-in that hands
// the frame a script to compile and records what the title line shows.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "audio/audio.h"
#include "builtins/builtins.h"
#include "quix/quix.h"
#include "platform/plat_test.h"

struct FrameWindow {
  static inline std::string text;
  static inline int request, new_file;
  static inline std::string title;
  static inline uint32_t title_colour;
  static inline int titles;
  static const char* compile_request(int* nf) {
    if (!request) return nullptr;
    request = 0;
    *nf = new_file;
    new_file = 0;
    return text.c_str();
  }
  static void show_title(const char* t, uint32_t colour) {
    title = t ? t : "<file name>";
    title_colour = colour;
    titles++;
  }
};

// Palette entry k: distinct for every k, so a pixel names its entry.
inline uint32_t test_palette(int k) { return (uint32_t)(k | (255 - k) << 8 | 0x5A << 16); }

struct FrameTest : ::testing::Test {
  int W = 64, H = 48;
  std::vector<uint32_t> shown;

  static void SetUpTestSuite() {
    ASSERT_EQ(plat_video_init(), 0);
    plat_cpu_init();
    host_table_init(cpu_feature_flags);
    busy_gate_install();
    app_install_hooks();
    initdirectinput_keyboard();
  }

  void open_display(int w, int h) {
    W = w;
    H = h;
    display_state.xres = w;
    display_state.yres = h;
    display_state.fullscreen = 0;
    if (!plat_window_exists()) { ASSERT_EQ(plat_window_create("frame test"), 0); }
    ASSERT_EQ(initdirectdraw(w, h, 32), 1);
    // One frame takes the new size (which rescales the view); tests set
    // their view after it.
    app_run_frame();
  }

  void SetUp() override {
    app_settings_defaults(&app_settings, 4, cpu_feature_flags);
    app_settings.usenumcpu = 4;
    app_settings.timeoutms = 3000;
    app_settings.showgrid = 0;
    app_settings.showcc = 0;
    app_settings.showcode = 0;
    app_settings.pixxsiz = 1;
    app_settings.pixysiz = 1;
    for (int k = 0; k < 256; k++) value_palette[k] = test_palette(k);
    value_palette[-1] = value_palette[255];
    // QUIX unless a test asks for Zemscript (the menu's choice; the next
    // compile switches).
    app_settings.compiler = 0;
    mode_row_select_forced(-1);
    frame_ide = {};
    frame_ide.compile_request = FrameWindow::compile_request;
    frame_ide.show_title = FrameWindow::show_title;
    FrameWindow::request = 0;
    FrameWindow::titles = 0;
    FrameWindow::title.clear();
    graph_pool_stop();
    app_free_program();
    open_display(64, 48);
    // Each test starts from the drawing state and view a freshly loaded
    // script gets.
    builtins_new_file_reset();
    memset(key_states.latch, 0, sizeof key_states.latch);
    // The oscilloscope shows silence, as at start-up: the output an earlier
    // test played (or the pattern it wrote) would cross the piano's frame.
    memset(scope_ring, 0, sizeof scope_ring);
  }
  void TearDown() override {
    graph_pool_stop();
    app_free_program();
    script_view.height = frame_target.height;
  }

  // Hands the script to the frame, which compiles it in its recompile step;
  // new_file 1 as when it was loaded from a file (the drawing state and the
  // view are reset first), 0 as when it was typed.
  void set_script(const std::string& text, int new_file = 0) {
    FrameWindow::text = text;
    FrameWindow::request = 1;
    FrameWindow::new_file = new_file;
  }
  void view(double x0, double dx, double y0, double dy) { graph_view_2d = {x0, dx, y0, dy}; }
  // One frame; then the presented picture is read back.
  void frame() {
    app_run_frame();
    shown.assign((size_t)W * H, 0);
    ASSERT_EQ(plat_display_read_presented(shown.data(), W, H), 0);
  }
  // Frames until the pool has finished a whole job since the compile.
  void frame_done() {
    for (int i = 0; i < 50; i++) {
      frame();
      if (graph_pool.frame_count > 0 && graph_pool.last_wait_result == 0) return;
    }
    ADD_FAILURE() << "the job never finished";
  }
  uint32_t px(int x, int y) const { return shown[(size_t)y * W + x] & 0xFFFFFF; }
};

inline uint32_t palette_of(double v) {
  double k = std::nearbyint(v * 256.0);
  if (k < 0) return test_palette(0);
  if (k > 255) return test_palette(255);
  return test_palette((int)k);
}
