// The application shell in process: start-up with its settings, palette,
// fonts and first script; the standalone start and /extract from a real ELF
// copy with an appended block; the exit command's save prompts; shutdown and
// the settings file.
#include "app/app.h"
#include "tests/app/app_test_util.h"
#include "tests/ordinary_user.h"
#include "builtins/builtins.h"
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "quix/quix.h"
#include "platform/plat_test.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>
#include <SDL.h>

namespace {

struct Shell : ::testing::Test {
  static void SetUpTestSuite() {
    plat_cpu_init();
    ASSERT_EQ(plat_video_init(), 0);
  }
  void SetUp() override {
    // No program or pool left from an earlier test (or an earlier run of
    // this one) that a test waiting for its own first frames could mistake
    // for them.
    graph_pool_stop();
    app_free_program();
    app_quitting = 0;
    run_only = quit_on_escape = 0;
    code_window_free_all();
    plat_message_box_script(nullptr, 0);
    file_dialog_script(nullptr, 0);
    plat_msg m;
    while (plat_peek_message(&m)) {}
  }
  static bool close_posted() {
    plat_msg m;
    bool found = false;
    while (plat_peek_message(&m))
      if (m.kind == PLAT_MSG_CLOSE) found = true;
    return found;
  }
  static code_window* add_window(const char* text, const char* path, int changed) {
    code_window* w = code_window_alloc(text);
    strcpy(w->path, path);
    w->changed_since_save = (uint8_t)changed;
    // appended at the back of the list
    w->prev = code_window_list.prev;
    w->next = &code_window_list;
    code_window_list.prev->next = w;
    code_window_list.prev = w;
    if (!active_window) active_window = w;
    return w;
  }
  static int init(std::vector<const char*> args) {
    std::vector<char*> argv;
    argv.push_back((char*)"exe");
    for (const char* a : args) argv.push_back((char*)a);
    argv.push_back(nullptr);
    return app_init((int)args.size() + 1, argv.data());
  }
};

// ---- exit command --------------------------------------------------------------

TEST_F(Shell, ExitAsksEachChangedWindowOnceAndSavesYes) {
  std::string dir = qp_temp_dir("exit");
  std::string a = dir + "/a.oc", b = dir + "/b.oc";
  code_window* wa = add_window("(x)\rx", a.c_str(), 1);
  code_window* wb = add_window("(x)\rx*2", b.c_str(), 1);
  add_window("unchanged", "", 0);
  int replies[] = {PLAT_ID_NO, PLAT_ID_YES};
  plat_message_box_script(replies, 2);
  int cancel = 1;
  app_exit_command(&cancel);
  EXPECT_EQ(cancel, 1);
  ASSERT_EQ(plat_message_box_count(), 2);
  EXPECT_EQ(std::string(plat_message_box_text(0)), "Save changes to " + a + "?");
  EXPECT_EQ(std::string(plat_message_box_text(1)), "Save changes to " + b + "?");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  EXPECT_EQ(test_read_text(a), "<missing>");
  EXPECT_EQ(test_read_text(b), "(x)\r\nx*2");
  EXPECT_EQ(active_window, wb);
  EXPECT_EQ(code_window_list.next, wb);
  EXPECT_EQ(wb->changed_since_save, 0);
  EXPECT_NE(wb->flags & CODE_WINDOW_COMPILE_REQUEST, 0);  // it was not the active one
  EXPECT_EQ(wa->changed_since_save, 1);
  EXPECT_EQ(app_quitting, 1);
  EXPECT_TRUE(close_posted());
  // A second request goes straight through.
  app_exit_command(&cancel);
  EXPECT_EQ(plat_message_box_count(), 2);
  EXPECT_EQ(cancel, 1);
}

TEST_F(Shell, CancelKeepsEverythingRunningAndClearsKeys) {
  add_window("x", "", 1);
  host_vars.keystatus[0x1E] = 1;
  host_vars.bstatus = 1;
  int replies[] = {PLAT_ID_CANCEL};
  plat_message_box_script(replies, 1);
  int cancel = 1;
  app_exit_command(&cancel);
  EXPECT_EQ(cancel, 0);
  EXPECT_EQ(app_quitting, 0);
  EXPECT_FALSE(close_posted());
  EXPECT_EQ(host_vars.keystatus[0x1E], 0.0);
  EXPECT_EQ(host_vars.bstatus, 0.0);
  EXPECT_STREQ(plat_message_box_text(0), "Save changes?");
}

TEST_F(Shell, FailedSaveCancelsTheExit) {
  add_window("precious", "/nonexistent-folder/a.oc", 1);
  int replies[] = {PLAT_ID_YES};
  plat_message_box_script(replies, 1);
  int cancel = 1;
  app_exit_command(&cancel);
  EXPECT_EQ(cancel, 0);
  EXPECT_EQ(app_quitting, 0);
  EXPECT_FALSE(close_posted());
  ASSERT_EQ(plat_message_box_count(), 2);
  EXPECT_STREQ(plat_message_box_text(1), "Error writing file!\n/nonexistent-folder/a.oc\nNo such file or directory");
  EXPECT_EQ(active_window->changed_since_save, 1);
}

TEST_F(Shell, CancelledSaveAsCancelsTheExitAndAnsweredSaveAsSaves) {
  add_window("(x)\rnew", "", 1);
  int replies[] = {PLAT_ID_YES, PLAT_ID_YES};
  plat_message_box_script(replies, 2);
  const char* cancelled[] = {""};
  file_dialog_script(cancelled, 1);
  int cancel = 1;
  app_exit_command(&cancel);
  EXPECT_EQ(cancel, 0);
  EXPECT_EQ(app_quitting, 0);
  std::string path = qp_temp_dir("saveas") + "/new.oc";
  const char* names[] = {path.c_str()};
  file_dialog_script(names, 1);
  cancel = 1;
  app_exit_command(&cancel);
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(app_quitting, 1);
  EXPECT_EQ(test_read_text(path), "(x)\r\nnew");
  EXPECT_EQ(std::string(active_window->path), path);
}

TEST_F(Shell, HookStopsACancelledCloseAndLetsOthersThrough) {
  add_window("x", "", 1);
  int replies[] = {PLAT_ID_CANCEL};
  plat_message_box_script(replies, 1);
  plat_msg m = {};
  m.kind = PLAT_MSG_CLOSE;
  EXPECT_EQ(app_message_hook(&m), 1);
  active_window->changed_since_save = 0;
  EXPECT_EQ(app_message_hook(&m), -1);
  m.kind = PLAT_MSG_PAINT;
  EXPECT_EQ(app_message_hook(&m), -1);
  menu_open = 3;
  m.kind = PLAT_MSG_ACTIVATEAPP;
  m.active = 0;
  EXPECT_EQ(app_message_hook(&m), -1);
  EXPECT_EQ(menu_open, -1);
}

// ---- start-up and shutdown ---------------------------------------------------------

TEST_F(Shell, StartupReadsSettingsAndShutdownWritesOnlyChanges) {
  std::string dir = qp_temp_dir("start");
  std::string ini = dir + "/quixplot.ini";
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  // Unchanged: the file is not rewritten (its comment line survives).
  ASSERT_TRUE(qp_spit(ini, "[QUIXPLOT]\r\n// mine\r\nxres=640\r\nyres=480\r\n"));
  ASSERT_EQ(init({}), 0);
  EXPECT_EQ(display_state.xres, 640);
  EXPECT_EQ(display_state.yres, 480);
  EXPECT_STREQ(settings_path, ini.c_str());
  EXPECT_EQ(standalone_mode, 0);
  ASSERT_NE(active_window, nullptr);
  EXPECT_STREQ(active_window->text, app_settings.initcode);
  EXPECT_EQ(active_window->rect[2], 320);
  EXPECT_NE(active_window->flags & CODE_WINDOW_COMPILE_REQUEST, 0);
  app_shutdown();
  EXPECT_EQ(test_read_text(ini), "[QUIXPLOT]\r\n// mine\r\nxres=640\r\nyres=480\r\n");
  // showcode=0 at start is stored as 1: the file is written.
  ASSERT_TRUE(qp_spit(ini, "[QUIXPLOT]\r\nshowcode=0\r\n"));
  ASSERT_EQ(init({"/1024x700"}), 0);
  EXPECT_EQ(display_state.xres, 1024);
  app_shutdown();
  std::string after = test_read_text(ini);
  EXPECT_NE(after.find("\r\nshowcode=1\r\n"), std::string::npos);
  EXPECT_NE(after.find("\r\nxres=800\r\n"), std::string::npos);  // the option never reaches the file
  // A code window whose fit-to-text flag differs from fitmodedef: written.
  ASSERT_TRUE(qp_spit(ini, "[QUIXPLOT]\r\nfitmodedef=1\r\n"));
  ASSERT_EQ(init({}), 0);
  active_window->fit_to_text = 0;
  app_shutdown();
  EXPECT_NE(test_read_text(ini).find("\r\nfitmodedef=0 //"), std::string::npos);
  // Run-only mode never writes.
  ASSERT_TRUE(qp_spit(ini, "[QUIXPLOT]\r\nshowcode=0\r\n"));
  ASSERT_EQ(init({"/runonly"}), 0);
  app_settings.xres = 1234;
  app_shutdown();
  EXPECT_EQ(test_read_text(ini), "[QUIXPLOT]\r\nshowcode=0\r\n");
  app_program_path_override = nullptr;
}

// The workbench as a user meets it: started, its first script draws behind
// the code window; keys typed into the window (real SDL events through the
// window procedure and the key ring) recompile it and change the picture.
static void pass(void) {
  plat_msg m;
  while (plat_peek_message(&m)) main_window_proc(&m);
  plat_key_ring_publish();
  app_run_frame();
}
static void key_tap(SDL_Scancode sc, bool ctrl = false) {
  SDL_Event e{};
  if (ctrl) {
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
    e.key.keysym.sym = SDLK_LCTRL;
    SDL_PushEvent(&e);
  }
  for (int down = 1; down >= 0; down--) {
    e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    if (ctrl) e.key.keysym.mod = KMOD_LCTRL;
    SDL_PushEvent(&e);
  }
  if (ctrl) {
    e = {};
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
    e.key.keysym.sym = SDLK_LCTRL;
    SDL_PushEvent(&e);
  }
}

TEST_F(Shell, TypingIntoTheWorkbenchChangesThePicture) {
  std::string dir = qp_temp_dir("bench");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nxres=320\r\nyres=240\r\nshowgrid=0\r\nusenumcpu=2\r\n"));
  ASSERT_EQ(init({}), 0);
  // The window and devices as the program entry makes them after start-up.
  if (!plat_window_exists()) { ASSERT_EQ(plat_window_create(app_title), 0); }
  ASSERT_EQ(initdirectdraw(display_state.xres, display_state.yres, 32), 1);
  ASSERT_EQ(initdirectinput_keyboard(), 1);
  ASSERT_EQ(initdirectinput_mouse(), 1);
  plat_key_ring_reset();
  const int W = 320, H = 240, X = 300, Y = 200;  // a pixel clear of the code window
  std::vector<uint32_t> shown((size_t)W * H);
  auto pixel = [&]() {
    EXPECT_EQ(plat_display_read_presented(shown.data(), W, H), 0);
    return shown[(size_t)Y * W + X] & 0xFFFFFF;
  };
  auto value_at = [&](double v) {
    double k = std::nearbyint(v * 256);
    return value_palette[k < 0 ? 0 : k > 255 ? 255 : (int)k];
  };
  // The first script, x*y, computed behind the window.
  for (int i = 0; i < 200 && !(active_program.entry && graph_pool.frame_count > 1); i++) pass();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  const graph_view_2d_t v = graph_view_2d;
  double x = row_x_start[Y & 7] + X * v.dx, y = Y * v.dy + v.y0;
  uint32_t first = pixel();
  EXPECT_EQ(first, value_at(x * y)) << x << " " << y;
  // Start of the second line, then "0.5+0*": the value is 0.5 everywhere.
  key_tap(SDL_SCANCODE_HOME, true);
  key_tap(SDL_SCANCODE_DOWN);
  key_tap(SDL_SCANCODE_HOME);
  // Each character as SDL gives it: key down, its text, key up.
  struct { char c; SDL_Scancode sc; bool shift; } typed[] = {
      {'0', SDL_SCANCODE_0, false}, {'.', SDL_SCANCODE_PERIOD, false}, {'5', SDL_SCANCODE_5, false},
      {'+', SDL_SCANCODE_EQUALS, true}, {'0', SDL_SCANCODE_0, false}, {'*', SDL_SCANCODE_8, true}};
  for (auto& k : typed) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = k.sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(k.sc);
    if (k.shift) e.key.keysym.mod = KMOD_LSHIFT;
    SDL_PushEvent(&e);
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    t.text.text[0] = k.c;
    SDL_PushEvent(&t);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
  }
  for (int i = 0; i < 100 && !strstr(active_window->text, "0.5+0*x*y"); i++) pass();
  ASSERT_NE(strstr(active_window->text, "0.5+0*x*y"), nullptr) << active_window->text;
  uint32_t now = first;
  for (int i = 0; i < 200 && now != value_at(0.5); i++) {
    pass();
    now = pixel();
  }
  EXPECT_EQ(now, value_at(0.5)) << compile_error_text;
  EXPECT_NE(now, first);
  graph_pool_stop();
  app_shutdown();
  app_program_path_override = nullptr;
}

// The menu and IDE commands that need the application reach it after
// start-up: Options > optimisations, View > reset, the modal bracket's
// pointer release, Esc in run-only mode.
TEST_F(Shell, MenuAndIdeCommandsReachTheApplication) {
  std::string dir = qp_temp_dir("hooks");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  ASSERT_EQ(init({}), 0);
  int opts = quix_enable_opts;
  menu_toggle_optimisations(-1);
  EXPECT_EQ(quix_enable_opts, !opts);
  EXPECT_EQ(quix_enable_opts, app_settings.enableopts);
  menu_toggle_optimisations(-1);
  EXPECT_EQ(quix_enable_opts, opts);

  graph_view_reset();
  const graph_view_2d_t start = graph_view_2d;
  graph_view_2d.x0 += 5;
  graph_view_2d.dx *= 3;
  view_reset(0);
  EXPECT_EQ(graph_view_2d.x0, start.x0);
  EXPECT_EQ(graph_view_2d.dx, start.dx);

  cursor_free = 0;  // as after a drag captured it
  modal_dialog_begin(1);
  EXPECT_EQ(cursor_free, 1);
  modal_dialog_end(1);

  close_posted();  // empties the queue
  run_only = 1;
  for (code_window* v = code_window_list.next; v != &code_window_list; v = v->next) v->changed_since_save = 0;
  ASSERT_NE(ide_host.exit_command, nullptr);
  ide_host.exit_command();
  EXPECT_EQ(app_quitting, 1);
  EXPECT_TRUE(close_posted());
  run_only = 0;
  app_shutdown();
  app_program_path_override = nullptr;
}

TEST_F(Shell, PaletteFontsAndScriptArgument) {
  std::string dir = qp_temp_dir("pal");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  ASSERT_TRUE(qp_spit(dir + "/s.oc", "(x)\r\nx*2\r\n"));
  std::string arg = dir + "/s";
  ASSERT_EQ(init({arg.c_str()}), 0);
  EXPECT_STREQ(active_window->text, "(x)\rx*2\r");
  for (int k : {0, 64, 128, 192, 255}) {
    double v = k / 256.0;
    auto ch = [](double c) { long i = lrint(c); return i > 255 ? 255L : i < 0 ? 0L : i; };
    uint32_t want = (uint32_t)(ch(exp((v - .75) * (v - .75) * -8) * 256) << 16 |
                               ch(exp((v - .5) * (v - .5) * -8) * 256) << 8 | ch(exp((v - .25) * (v - .25) * -8) * 256));
    EXPECT_EQ(value_palette[k], want) << k;
  }
  EXPECT_EQ(value_palette[-1], value_palette[255]);
  app_shutdown();
  app_program_path_override = nullptr;
}

// The script named on the command line, with or without its ".oc", by a
// full or a relative name: its full path is where every file dialog starts.
TEST_F(Shell, ScriptArgumentIsTheDialogsStartingName) {
  std::string dir = qp_temp_dir("dlgname");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  ASSERT_TRUE(qp_spit(dir + "/s.oc", "(x)\r\nx*2\r\n"));
  char real[4096], cwd[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string want = std::string(real) + "/s.oc", full = dir + "/s";
  for (const char* arg : {full.c_str(), "s", "s.oc", "./s"}) {
    ASSERT_EQ(chdir(dir.c_str()), 0);
    last_file_name[0] = snd_dialog_name[0] = pic_dialog_name[0] = capture_file_name[0] = 0;
    ASSERT_EQ(init({arg}), 0);
    EXPECT_STREQ(active_window->text, "(x)\rx*2\r") << arg;
    EXPECT_EQ(std::string(active_window->path), want) << arg;
    for (const char* name : {last_file_name, snd_dialog_name, pic_dialog_name, capture_file_name})
      EXPECT_EQ(std::string(name), want) << arg;
    app_shutdown();
  }
  app_program_path_override = nullptr;
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Shell, FontsDecodeAndDraw) {
  std::string dir = qp_temp_dir("fonts");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  ASSERT_EQ(init({}), 0);
  const int cells[10][2] = {{4, 6}, {6, 8}, {6, 10}, {7, 12}, {8, 12}, {8, 13}, {8, 14}, {8, 15}, {9, 16}, {12, 16}};
  for (int i = 0; i < 10; i++) {
    ASSERT_NE(text_font.sheet[i].pixels, nullptr) << i;
    EXPECT_EQ(text_font.sheet[i].width, cells[i][0]);
    EXPECT_EQ(text_font.sheet[i].height, cells[i][1] * 256);
    // 'A' has ink, ' ' has none.
    const font_sheet& s = text_font.sheet[i];
    int ink_a = 0, ink_space = 0;
    for (int y = 0; y < cells[i][1]; y++)
      for (int x = 0; x < cells[i][0]; x++) {
        ink_a += (s.pixels[('A' * cells[i][1] + y) * (s.pitch / 4) + x] & 0xFF) != 0;
        ink_space += (s.pixels[(' ' * cells[i][1] + y) * (s.pitch / 4) + x] & 0xFF) != 0;
      }
    EXPECT_GT(ink_a, 4) << i;
    EXPECT_EQ(ink_space, 0) << i;
  }
  EXPECT_EQ(text_font.font_index, app_settings.curfont);
  // The text printer draws with them.
  static uint32_t frame[64 * 32];
  memset(frame, 0, sizeof frame);
  frame_target_set(frame, 64 * 4, 64, 32, 0);
  bitmap_text_printf(4, 0, 0, 0xFFFFFF, -1, "Hi");
  int lit = 0;
  for (uint32_t p : frame) lit += p != 0;
  EXPECT_GT(lit, 8);
  app_shutdown();
  EXPECT_EQ(text_font.sheet[0].pixels, nullptr);
  app_program_path_override = nullptr;
}

TEST_F(Shell, PaletteThatDoesNotCompileIsReplacedAndClamped) {
  std::string dir = qp_temp_dir("pal2");
  std::string exe = dir + "/quixplot";
  std::string ini = dir + "/quixplot.ini";
  app_program_path_override = exe.c_str();
  ASSERT_TRUE(qp_spit(ini, "[QUIXPLOT]\r\nspecrgb=(v,&r,&g,&b) r=(((\r\n"));
  ASSERT_EQ(init({}), 0);
  EXPECT_STREQ(app_settings.specrgb, app_default_palette_text);
  app_shutdown();
  EXPECT_NE(test_read_text(ini).find("specrgb=(v,&r,&g,&b)\\\r\nr=exp"), std::string::npos);
  ASSERT_TRUE(qp_spit(ini, "[QUIXPLOT]\r\nspecrgb=(v,&r,&g,&b)\\\r\nr=300; g=v*256; b=-5;\r\n"));
  ASSERT_EQ(init({}), 0);
  EXPECT_EQ(value_palette[0], 0xFF0000u);
  EXPECT_EQ(value_palette[128], 0xFF8000u);
  app_shutdown();
  app_program_path_override = nullptr;
}

TEST(Cursor, AimCursorHasFourOpenStrokes) {
  uint32_t px[32 * 32];
  app_aim_cursor_pixels(px);
  int black = 0, white = 0;
  for (uint32_t p : px) {
    black += p == 0xFF000000u;
    white += p == 0xFFFFFFFFu;
  }
  EXPECT_EQ(black, 12);  // four strokes of three pixels
  EXPECT_EQ(px[16 * 32 + 16], 0u);  // the centre stays open
  EXPECT_EQ(px[(16 - 4) * 32 + 16 - 4], 0xFF000000u);
  EXPECT_EQ(px[(16 - 4) * 32 + 16 - 5], 0xFFFFFFFFu);
  EXPECT_EQ(px[(16 + 3) * 32 + 16 + 3], 0xFF000000u);
  EXPECT_EQ(px[(16 + 6) * 32 + 16 + 6], 0u);
  EXPECT_GT(white, 12);
}

// ---- the message loop ----------------------------------------------------------------

static void open_window(int w, int h) {
  ASSERT_EQ(plat_window_create(app_title), 0);
  ASSERT_EQ(initdirectdraw(w, h, 32), 1);
  ASSERT_EQ(initdirectinput_keyboard(), 1);
  ASSERT_EQ(initdirectinput_mouse(), 1);
}

TEST_F(Shell, LoopRunsFramesAndEndsOnCloseWithOneShutdown) {
  std::string dir = qp_temp_dir("loop");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  ASSERT_EQ(init({"/320x200"}), 0);
  open_window(320, 200);
  long start = app_frame_count;
  std::thread closer([start] {
    while (app_frame_count < start + 3) usleep(1000);
    SDL_Event e = {};
    e.type = SDL_QUIT;  // what SDL sends for the window manager's close
    SDL_PushEvent(&e);
  });
  int code = app_message_loop();
  closer.join();
  EXPECT_EQ(code, 0);
  EXPECT_GE(app_frame_count, start + 3);
  EXPECT_EQ(app_shutdown_done, 1);
  EXPECT_EQ(app_quitting, 1);
  EXPECT_FALSE(plat_window_exists());
  EXPECT_EQ(active_window, nullptr);  // the windows were freed
  app_program_path_override = nullptr;
}

// SIGTERM, the close request of a process manager, reaches the loop while
// the graph pool runs: the exit command stops the pool and frees the
// program, and the loop ends with one shutdown. The main thread keeps its
// own thread storage through it (under qemu-user a signal handler's return
// would hand it that of the pool thread whose suspension last wrote the
// shared descriptor, and the pool's stop would then skip resuming that
// thread and wait for it for ever). A hang is reported after 60 s.
TEST_F(Shell, CloseSignalStopsThePoolAndEndsTheLoop) {
  std::string dir = qp_temp_dir("sigclose");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  sigset_t old_mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &old_mask);
  plat_close_signals_hold();
  ASSERT_EQ(init({"/320x200"}), 0);
  app_settings.usenumcpu = 4;
  open_window(320, 200);
  plat_thread* self = plat_thread_self();
  pthread_t main_thread = pthread_self();
  std::atomic<int> loop_done{0};
  std::thread closer([&] {
    // The pool has run a few slices: each one suspended its threads.
    while (__atomic_load_n(&graph_pool.frame_count, __ATOMIC_SEQ_CST) < 3 ||
           !__atomic_load_n(&graph_pool.threads[0], __ATOMIC_SEQ_CST))
      usleep(1000);
    pthread_kill(main_thread, SIGTERM);
    for (int waited = 0; !loop_done.load() && waited < 60000; waited += 10) usleep(10000);
    if (!loop_done.load()) {
      fprintf(stderr, "the close signal did not end the loop within 60 s\n");
      abort();
    }
  });
  int code = app_message_loop();
  loop_done.store(1);
  closer.join();
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(plat_thread_self(), self);
  EXPECT_EQ(app_shutdown_done, 1);
  EXPECT_EQ(graph_pool.threads[0], nullptr);
  EXPECT_EQ(active_program.entry, nullptr);
  EXPECT_FALSE(plat_window_exists());
  app_program_path_override = nullptr;
}

TEST_F(Shell, EscapeQuitsWithQme) {
  std::string dir = qp_temp_dir("qme");
  std::string exe = dir + "/quixplot";
  app_program_path_override = exe.c_str();
  ASSERT_EQ(init({"/qme", "/320x200"}), 0);
  open_window(320, 200);
  std::thread presser([] {
    while (app_frame_count < 2) usleep(1000);
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&e);
  });
  int code = app_message_loop();
  presser.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(app_shutdown_done, 1);
  app_program_path_override = nullptr;
}

// ---- standalone programs and /extract ----------------------------------------------------

std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return buf;
}

TEST_F(Shell, ExtractWritesTheBlockButRefusesUnsafeNames) {
  std::string dir = qp_temp_dir("extract");
  std::string prog = dir + "/demo.bin";
  std::string abs_target = dir + "/abs-evil.txt";
  ASSERT_TRUE(qp_make_standalone(self_exe(), prog,
                                 {{"main.oc", "(x)\r\nx"},
                                  {"sub/data.txt", "abc"},
                                  {"../evil.txt", "bad"},
                                  {abs_target, "bad"}}));
  std::string work = dir + "/work";
  mkdir(work.c_str(), 0755);
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(work.c_str()), 0);
  app_program_path_override = prog.c_str();
  int replies[] = {PLAT_ID_YES, PLAT_ID_OK};
  plat_message_box_script(replies, 2);
  int beeps = plat_beep_count();
  EXPECT_EQ(init({"/extract"}), -1);
  EXPECT_EQ(chdir(old_cwd), 0);
  app_program_path_override = nullptr;
  EXPECT_STREQ(plat_message_box_text(0), "Extract files from EXE to current directory?");
  EXPECT_EQ(test_read_text(work + "/demo.oc"), "(x)\r\nx");
  EXPECT_EQ(test_read_text(work + "/sub/data.txt"), "abc");
  EXPECT_EQ(test_read_text(dir + "/evil.txt"), "<missing>");
  EXPECT_EQ(test_read_text(abs_target), "<missing>");
  ASSERT_EQ(plat_message_box_count(), 2);
  std::string refused = plat_message_box_text(1);
  EXPECT_NE(refused.find("../evil.txt"), std::string::npos);
  EXPECT_NE(refused.find(abs_target), std::string::npos);
  EXPECT_EQ(plat_beep_count(), beeps + 1);
}

TEST_F(Shell, ExtractAnsweredNoWritesNothing) {
  std::string dir = qp_temp_dir("extract2");
  std::string prog = dir + "/other.bin";
  ASSERT_TRUE(qp_make_standalone(self_exe(), prog, {{"main.oc", "x"}, {"f.txt", "1"}}));
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  app_program_path_override = prog.c_str();
  int replies[] = {PLAT_ID_NO};
  plat_message_box_script(replies, 1);
  EXPECT_EQ(init({"/extract"}), -1);
  EXPECT_EQ(chdir(old_cwd), 0);
  app_program_path_override = nullptr;
  EXPECT_EQ(test_read_text(dir + "/f.txt"), "<missing>");
}

// As an ordinary user (root writes anywhere), in a current folder the user
// may not write, answered Yes: nothing is written, and one box after the
// question names each file with its reason, below the refused names. (The
// blocks of the earlier tests' programs are still mounted in this process
// and listed too: the names here are this test's own.)
TEST_F(Shell, ExtractWhereTheUserMayNotWriteNamesEachFileAndWhy) {
  qp_user_folder f("extract3");
  std::string dir = f.path;
  ASSERT_NE(dir, "");
  std::string prog = dir + "/locked.bin";
  ASSERT_TRUE(qp_make_standalone(self_exe(), prog,
                                 {{"main.oc", "(x)\r\nx"}, {"deep/data3.txt", "abc"}, {"../evil3.txt", "bad"}}));
  std::string work = dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);  // as root's: the user reads it, and may not write it
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
  }
  app_program_path_override = prog.c_str();
  plat_video_quit();  // the step runs in a fork: no SDL thread (the beep's) may be running
  std::string boxes = qp_as_ordinary_user([&] {
    if (chdir(work.c_str()) != 0) return std::string("<no chdir>");
    int replies[] = {PLAT_ID_YES, PLAT_ID_OK};
    plat_message_box_script(replies, 2);
    std::string seen = std::to_string(init({"/extract"}));
    seen += " " + std::to_string(plat_message_box_count());
    for (int i = 0; i < plat_message_box_count(); i++) seen += std::string("\n--\n") + plat_message_box_text(i);
    return seen;
  });
  ASSERT_EQ(plat_video_init(), 0);
  app_program_path_override = nullptr;
  EXPECT_EQ(boxes.substr(0, boxes.find("\n--\nNot extracted")), "-1 2\n--\nExtract files from EXE to current directory?");
  std::string last = boxes.substr(boxes.rfind("\n--\n") + 4);
  size_t refused = last.find("../evil3.txt\n"), written = last.find("\n\nNot written:\n");
  EXPECT_EQ(last.find("Not extracted (the name leaves the current directory):\n"), 0u) << last;
  EXPECT_LT(refused, written) << last;
  EXPECT_NE(last.find("\nlocked.oc: Permission denied"), std::string::npos) << last;
  EXPECT_NE(last.find("\ndeep/data3.txt: Permission denied"), std::string::npos) << last;
  EXPECT_LT(written, last.find("\nlocked.oc: ")) << last;
  EXPECT_EQ(qp_dir_entries(work), 0);
}

}  // namespace
