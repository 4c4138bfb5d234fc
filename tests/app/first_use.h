// The workbench as a user starts it, for the tests that go through the
// program's own start-up: app_init with a settings file (or none) and the
// command line, the window and devices as the program entry makes them,
// then frames through the message loop's own step.
#pragma once
#include "app/app.h"
#include "app/app_graph.h"
#include "zems/zems.h"
#include "tests/app/app_test_util.h"
#include "tests/app/sdl_keys.h"
#include "tests/sdl_typing.h"
#include "builtins/builtins.h"
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "pictures/pictures.h"
#include "platform/plat_test.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <vector>

// A script as it is saved: CR LF line ends.
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline void pass(void) {
  qp_deliver_messages();
  app_run_frame();
}

inline void key(SDL_Scancode sc, bool down, Uint16 mod = 0) { qp_sdl_key(sc, down, mod); }

inline void tap(SDL_Scancode sc) {
  key(sc, true);
  key(sc, false);
}

// Text typed on a US keyboard, delivered whole for the next frame.
inline void qp_deliver_typed(const char* text) {
  qp_deliver_pushed([&] { qp_sdl_type(text); });
}

struct FirstUse : ::testing::Test {
  std::string dir, exe;
  char old_cwd[4096];
  int W = 640, H = 480;
  std::vector<uint32_t> shown;
  // Run by start() between app_init and the first frame (instruments that
  // watch the first compile go in here).
  void (*after_init)(void) = nullptr;

  static void SetUpTestSuite() {
    plat_cpu_init();
    ASSERT_EQ(plat_video_init(), 0);
  }
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    app_quitting = 0;
    run_only = quit_on_escape = 0;
    code_window_free_all();
    plat_message_box_script(nullptr, 0);
    file_dialog_script(nullptr, 0);
    plat_msg m;
    while (plat_peek_message(&m)) {}
    // The key arrays start empty, as the program entry clears them: no key
    // a test left held reaches the next one.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    plat_key_states_clear();
    plat_key_ring_reset();
    // Alt opens the menu at its first row, as after start-up (it reopens
    // where a command last ran).
    menu_last_item = 0;
    dir = qp_temp_dir("firstuse");
    exe = dir + "/quixplot";
    app_program_path_override = exe.c_str();
  }
  void TearDown() override {
    graph_pool_stop();
    app_shutdown();
    // The window goes with the display, as when the program closes: the
    // next start-up makes its own at its own size (a window kept from a
    // start-up of another size would show the frame scaled into it).
    plat_display_release();
    plat_window_destroy();
    app_program_path_override = nullptr;
    menu_close();
    if (chdir(old_cwd) != 0) ADD_FAILURE() << "cwd";
  }
  // Start-up with these settings (none: no settings file, the defaults) and
  // command-line arguments, and the window and devices as the program entry
  // makes them; frames until the first script's picture is done.
  void start(const char* ini_lines, std::vector<const char*> args = {}) {
    if (ini_lines) {
      ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nxres=" + std::to_string(W) + "\r\nyres=" +
                                                      std::to_string(H) + "\r\nshowgrid=0\r\nusenumcpu=2\r\n" +
                                                      ini_lines));
    }
    std::vector<char*> argv = {(char*)"exe"};
    for (const char* a : args) argv.push_back((char*)a);
    argv.push_back(nullptr);
    ASSERT_EQ(app_init((int)argv.size() - 1, argv.data()), 0);
    if (after_init) after_init();
    if (!plat_window_exists()) { ASSERT_EQ(plat_window_create(app_title), 0); }
    ASSERT_EQ(initdirectdraw(display_state.xres, display_state.yres, 32), 1);
    ASSERT_EQ(initdirectinput_keyboard(), 1);
    ASSERT_EQ(initdirectinput_mouse(), 1);
    plat_key_ring_reset();
    ASSERT_EQ(chdir(dir.c_str()), 0);  // F12 writes its files here
    for (int i = 0; i < 200 && !job_done(); i++) pass();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  }
  // The last frame ended with the pool's job finished: the 3D solid that is
  // computed once after a compile, or a second whole picture of the other
  // modes (a "()" frame handed over by refresh()). That frame shows it whole.
  static bool job_done(void) {
    int jobs = func_mode == MODE_XYZRGB ? 1 : 2;
    return active_program.entry && graph_pool.frame_count >= jobs && graph_pool.last_wait_result == 0;
  }
  // One frame (the one that compiles what was asked for), then frames until
  // the new program's job is done.
  void until_drawn(void) {
    pass();
    for (int i = 0; i < 2000 && !job_done(); i++) pass();
    ASSERT_TRUE(job_done()) << job_state();
  }
  // What job_done() looks at, for a failure: the error text may be one an
  // earlier compile left.
  static std::string job_state(void) {
    return "entry " + std::string(active_program.entry ? "set" : "null") + ", mode " + std::to_string(func_mode) +
           ", pool " + (graph_pool.threads[0] ? "running" : "stopped") + ", frames " +
           std::to_string(graph_pool.frame_count) + ", last wait " + std::to_string(graph_pool.last_wait_result) +
           ", fault " + std::to_string(graph_fault.pending) + ", last error: " + compile_error_text;
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) pass();
  }
  void read_presented() {
    shown.assign((size_t)W * H, 0);
    ASSERT_EQ(plat_display_read_presented(shown.data(), W, H), 0);
  }
  uint32_t px(int x, int y) const { return shown[(size_t)y * W + x] & 0xFFFFFF; }
  // F12 as the frame loop takes it (its latch: a key event would also reach
  // the editor, which scrolls to the caret); the PNG it wrote, decoded by the
  // picture library into `shown`.
  void screenshot() {
    png_last_name[0] = 0;
    key_states.latch[SC_F12] = 3;
    pass();
    ASSERT_NE(png_last_name[0], 0);
    std::string png = test_read_text(png_last_name);
    int w = 0, h = 0;
    ASSERT_EQ(pic_probe_size((const uint8_t*)png.data(), (int)png.size(), &w, &h), 0);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    shown.assign((size_t)W * H, 0);
    ASSERT_GE(pic_decode((const uint8_t*)png.data(), (int)png.size(), shown.data(), W * 4, W, H, 0, 0), 0);
  }
};

// The settings lines that start each compiler (empty or none: the defaults).
struct CompilerCase { const char* name; const char* ini; int compiler; };
