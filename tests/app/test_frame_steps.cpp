// Steps of the frame around the graph: the mouse sums while a menu is open,
// the right Alt key on other layouts, the host taking a new player and the
// peers told of a compile, the script named on the command line, the voices
// held during a compile, the mouse cursor, and the slice that a key ends.
#include <sys/socket.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>

#include "audio/audio_local.h"
#include "ide/ide_local.h"
#include "net/net_local.h"
#include "tests/app/frame_fixture.h"

static double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A real code window as the active one (the fixture's stand-in still hands
// the frame its scripts).
struct WindowTest : FrameTest {
  code_window* w = nullptr;
  code_window* saved_active = nullptr;
  void SetUp() override {
    FrameTest::SetUp();
    if (!code_window_list.next) code_window_list.next = code_window_list.prev = &code_window_list;
    w = code_window_alloc("(x,y) x");
    ASSERT_NE(w, nullptr);
    w->frame_state = 1;
    w->kind = KIND_SCRIPT;
    code_window_link_front(w);
    saved_active = active_code_window;
    active_code_window = w;
  }
  void TearDown() override {
    active_code_window = saved_active;
    code_window_unlink(w);
    code_window_free(w);
    FrameTest::TearDown();
  }
};

// ---- mouse sums -----------------------------------------------------------------

TEST_F(FrameTest, OpenMenuFreesTheCursorForItsPointer) {
  ASSERT_EQ(initdirectinput_mouse(), 1);
  set_script("() { a=1; }");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  mouse_sums.script_reads = 1;
  mouse_sums.x = 0;
  // Irregular report times: the motion comes through unsmoothed.
  plat_mouse_device_event(0, 8, 1000);
  frame();
  EXPECT_EQ(mouse_sums.x, 8.0);  // the script takes it

  EXPECT_EQ(cursor_free, 0);  // captured for the script
  menu_open = 0;
  plat_mouse_device_event(0, 8, 5000);
  frame();
  menu_open = -1;
  EXPECT_EQ(mouse_sums.x, 8.0);  // nothing more for the script
  // An open menu frees the cursor: the menu's pointer is the cursor's.
  EXPECT_EQ(cursor_free, 1);
  int cx, cy;
  plat_mouse_position(&cx, &cy);
  EXPECT_EQ(pointer_pos.x, (float)cx);
  EXPECT_EQ(pointer_pos.y, (float)cy);
  mouse_sums.script_reads = 0;
}

// ---- right Alt ------------------------------------------------------------------

TEST_F(FrameTest, RightAltOpensNoMenuOnOtherLayouts) {
  key_states.latch[0xB8] = 3;
  english_layout = 1;
  frame();
  EXPECT_EQ(key_states.latch[0xB8], 3);
  english_layout = 0;
  frame();
  english_layout = 1;
  EXPECT_EQ(key_states.latch[0xB8], 0);
  key_states.latch[0xB8] = 0;
}

// ---- network -------------------------------------------------------------------

static int fake_send(int s, const void* b, int n) { return (int)send(s, b, (size_t)n, MSG_NOSIGNAL); }
static int next_accept = -1;
static int fake_accept(void) {
  int s = next_accept;
  next_accept = -1;
  return s;
}
// The bytes waiting on a socket (none: an empty string).
static std::string waiting(int s) {
  char b[64];
  ssize_t n = recv(s, b, sizeof b, MSG_DONTWAIT);
  return n > 0 ? std::string(b, (size_t)n) : std::string();
}

struct NetTest : WindowTest {
  net_transport_t saved;
  std::vector<int> fds;
  void SetUp() override {
    WindowTest::SetUp();
    saved = net_transport;
    net_reset();
  }
  void TearDown() override {
    net_transport = saved;
    net_reset();
    for (int f : fds) close(f);
    WindowTest::TearDown();
  }
  void pair(int* a, int* b) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds.push_back(sv[0]);
    fds.push_back(sv[1]);
    *a = sv[0], *b = sv[1];
  }
};

TEST_F(NetTest, HostTakesANewPlayerAndEveryoneRecompiles) {
  int listen_a, listen_b, host_end, player_end;
  pair(&listen_a, &listen_b);
  pair(&host_end, &player_end);
  net_transport_t& t = net_transport;
  t.ops.send = fake_send;
  t.ops.accept = fake_accept;
  t.sockets[0] = listen_a;
  t.is_host = 1;
  net_set_numbers(0, 1);
  net_epoch[0] = 7;
  w->flags = 0;
  frame();
  EXPECT_EQ(t.player_count, 1);  // nobody waiting
  EXPECT_EQ(w->flags, 0);

  next_accept = host_end;
  frame();
  EXPECT_EQ(t.player_count, 2);
  EXPECT_EQ(t.sockets[1], host_end);
  EXPECT_EQ(host_vars.net_me, 0.0);
  EXPECT_EQ(host_vars.net_players, 2.0);
  EXPECT_TRUE(w->flags & CODE_WINDOW_COMPILE_REQUEST);

  // The compile tells the player its number in the new session.
  set_script("(x,y) x");
  frame();
  EXPECT_EQ(net_epoch[0], 8);
  EXPECT_EQ(waiting(player_end), std::string("\xF0\x02\x01\x08", 4));
}

TEST_F(NetTest, ACompileTellsEachPlayerOrTheHost) {
  net_transport_t& t = net_transport;
  t.ops.send = fake_send;
  t.ops.accept = fake_accept;
  int listen_a, listen_b, h1, p1, h2, p2;
  pair(&listen_a, &listen_b);
  pair(&h1, &p1);
  pair(&h2, &p2);
  t.sockets[0] = listen_a;
  t.sockets[1] = h1;
  t.sockets[2] = h2;
  t.is_host = 1;
  net_set_numbers(0, 3);
  net_epoch[0] = 255;
  set_script("(x,y) x");
  frame();
  EXPECT_EQ(net_epoch[0], 0);  // one byte, wrapping
  EXPECT_EQ(waiting(p1), std::string("\xF0\x03\x01\x00", 4));
  EXPECT_EQ(waiting(p2), std::string("\xF0\x03\x02\x00", 4));
  // A failed compile is a compile too.
  set_script("(x,y) x+");
  frame();
  EXPECT_EQ(waiting(p1), std::string("\xF0\x03\x01\x01", 4));
  EXPECT_EQ(waiting(p2), std::string("\xF0\x03\x02\x01", 4));

  // A client reports its session to the host and starts none.
  int c, host_side;
  pair(&c, &host_side);
  t.sockets[0] = c;
  t.sockets[1] = t.sockets[2] = -1;
  t.is_host = 0;
  net_set_numbers(2, 3);
  net_own_epoch = 5;
  net_epoch[0] = 9;
  set_script("(x,y) x");
  frame();
  EXPECT_EQ(net_epoch[0], 9);
  EXPECT_EQ(waiting(host_side), std::string("\xF2\x05", 2));
  EXPECT_EQ(waiting(p2), "");

  // Not connected: nothing is sent.
  t.sockets[0] = -1;
  set_script("(x,y) x");
  frame();
  EXPECT_EQ(waiting(host_side), "");
}

TEST_F(NetTest, NetworkValuesReachTheScripts) {
  net_transport_t& t = net_transport;
  int a, b;
  pair(&a, &b);
  t.sockets[0] = a;
  t.is_host = 0;
  t.ops.accept = fake_accept;
  net_set_numbers(3, 4);  // as the start-up handshake leaves them
  frame();
  EXPECT_EQ(host_vars.net_me, 3.0);
  EXPECT_EQ(host_vars.net_players, 4.0);
  host_vars.net_me = 9;  // the script's own use stays until the network changes them
  frame();
  EXPECT_EQ(host_vars.net_me, 9.0);
}

// ---- the command-line script ----------------------------------------------------------

// Whether every row of the Show Code handler carries the wanted mark.
static bool show_code_marked(bool want) {
  int rows = 0;
  for (int r = 0; r < MENU_TABLE_ROWS; r++) {
    if (menu_table[r].handler != menu_toggle_show_code) continue;
    rows++;
    if (menu_row_checked(r) != (want ? 1 : 0)) return false;
  }
  return rows > 0;
}

TEST_F(FrameTest, CommandLineScriptHidesOrShowsTheCode) {
  // Runs: the code goes out of view, once.
  script_arg_index = 1;
  app_settings.showcode = 1;
  set_script("(x,y) x");
  frame();
  EXPECT_EQ(app_settings.showcode, 0);
  EXPECT_TRUE(show_code_marked(false));
  EXPECT_EQ(script_arg_index, -1);
  app_settings.showcode = 1;
  set_script("(x,y) y");
  frame();
  EXPECT_EQ(app_settings.showcode, 1);  // later compiles leave it

  // Fails: the code comes into view.
  script_arg_index = 1;
  app_settings.showcode = 0;
  set_script("(x,y) x+");
  frame();
  EXPECT_EQ(active_program.entry, nullptr);
  EXPECT_EQ(app_settings.showcode, 1);
  EXPECT_TRUE(show_code_marked(true));
  EXPECT_EQ(script_arg_index, -1);
  app_settings.showcode = 0;
  menu_mark_from_settings();
}

// ---- the voices during a compile ------------------------------------------------------

static int hold_seen = -1;
static void record_hold(int, const char*) { hold_seen = synth_notes_blocked.load(); }

TEST_F(FrameTest, VoicesIgnoreNoteOnsWhileTheScriptCompiles) {
  auto saved = media_literal_load;
  media_literal_load = record_hold;
  set_script("(x) snd(\"a.wav\")*x");
  frame();
  media_literal_load = saved;
  EXPECT_EQ(hold_seen, 1);
  EXPECT_EQ(synth_notes_blocked.load(), 0);
}

// ---- the mouse cursor -----------------------------------------------------------------

TEST_F(FrameTest, CursorKindFollowsWindowsMenuAndMode) {
  static int over;
  frame_ide.pointer_over_window = [](int, int) { return over; };
  struct Case {
    int showcode, mode, window_kind, menu, buttons, showgrid, reads, over, want;
  } cases[] = {
      {0, MODE_XY, 0, 0, 0, 1, 0, 0, 3},        // code hidden: aim
      {0, MODE_XY, 0, 1, 0, 1, 0, 0, 4},        // a menu: arrow
      {1, MODE_XY, 1, 0, 0, 1, 0, 0, 1},        // the windows' kinds
      {1, MODE_XY, 2, 0, 0, 1, 0, 0, 2},
      {1, MODE_XY, 9, 0, 0, 1, 0, 0, 9},
      {1, MODE_XY, 5, 1, 0, 1, 0, 0, 4},
      {1, MODE_XY, 0, 0, 0, 1, 0, 0, 0},        // the readout draws its cross
      {1, MODE_X, 0, 0, 0, 0, 0, 0, 3},         // no readout: aim
      {1, MODE_PROGRAM, 0, 0, 0, 1, 0, 0, 3},   // "()" over the picture
      {1, MODE_PROGRAM, 0, 0, 0, 1, 0, 1, 0},   // ... over a window
      {1, MODE_XYZRGB, 0, 0, 1, 1, 0, 0, 0},    // a button held: as in 2D
      {1, MODE_XYZRGB, 0, 0, 1, 0, 0, 0, 3},
      {1, MODE_XYZTRGB, 0, 0, 0, 0, 1, 0, 3},
  };
  int saved_mode = func_mode;
  for (const Case& c : cases) {
    app_settings.showcode = c.showcode;
    func_mode = c.mode;
    menu_open = c.menu ? 0 : -1;
    mouse_buttons = c.buttons;
    app_settings.showgrid = c.showgrid;
    mouse_sums.script_reads = c.reads;
    over = c.over;
    EXPECT_EQ(frame_cursor_choose(c.window_kind), c.want)
        << c.showcode << " " << c.mode << " " << c.window_kind << " " << c.menu << " " << c.buttons;
  }
  func_mode = saved_mode;
  menu_open = -1;
  mouse_buttons = 0;
  mouse_sums.script_reads = 0;
  app_settings.showcode = 0;
  app_settings.showgrid = 0;
}

TEST_F(FrameTest, FrameSetsTheCursorOfTheWindows) {
  uint32_t pixels[32 * 32];
  app_aim_cursor_pixels(pixels);
  plat_cursor saved_aim = aim_cursor;
  if (!aim_cursor) aim_cursor = plat_cursor_create(pixels, 32, 32, 16, 16);
  set_script("(x,y) x");
  frame();
  EXPECT_EQ(frame_cursor_kind, 3);  // code hidden
  if (aim_cursor) { EXPECT_EQ(frame_cursor, aim_cursor); }
  // The windows' drawing says which cursor the pointer wants.
  app_settings.showcode = 1;
  frame_ide.draw_windows = [] { ide_cursor_kind = 2; };
  frame();
  EXPECT_EQ(frame_cursor_kind, 2);
  frame_ide.draw_windows = [] {};
  frame();
  EXPECT_EQ(frame_cursor_kind, 3);  // no window under the pointer, no grid: aim
  app_settings.showcode = 0;
  if (aim_cursor != saved_aim) {
    plat_cursor_destroy(aim_cursor);
    aim_cursor = saved_aim;
    frame_cursor = nullptr;
  }
}

// ---- a key ends the slice --------------------------------------------------------------

static void push_key(void) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_A;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

TEST_F(WindowTest, KeyEndsTheSliceWhileCodeIsShown) {
  // A long slice, so that the key's effect shows on any machine's speed.
  app_settings.timeoutms = 30000;
  app_settings.timeoutonkey = 1;
  app_settings.showcode = 1;
  set_script("(x,y) { while(1) { } return 0; }");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;

  push_key();
  auto t0 = std::chrono::steady_clock::now();
  frame();
  double typed = ms_since(t0);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  EXPECT_LT(typed, 15000.0);

  // A window folded to its title takes no typing: the slice runs its time.
  app_settings.timeoutms = 1500;
  w->frame_state = 0;
  push_key();
  t0 = std::chrono::steady_clock::now();
  frame();
  double folded = ms_since(t0);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  EXPECT_GE(folded, 1400.0);

  // Without timeoutonkey as well.
  w->frame_state = 1;
  app_settings.timeoutonkey = 0;
  push_key();
  t0 = std::chrono::steady_clock::now();
  frame();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  EXPECT_GE(ms_since(t0), 1400.0);
  app_settings.showcode = 0;
}

// ---- built-ins called inside the coarse 2D cells ---------------------------------------

// Every pixel a built-in can reach through the frame's row tables, and the
// depth buffer behind them, lies inside the frame (the script view covers it
// whole after the new-file reset).
static volatile int reach_calls, reach_bad;
static void reach_enter(void) {
  plat_busy_enter();
  reach_calls = reach_calls + 1;
  const char* first = (const char*)script_view.origin;
  intptr_t pitch = (const char*)script_view.rows[1] - (const char*)script_view.rows[0];
  const char* end = first + (script_view.height - 1) * pitch + script_view.width * 4;
  int w = frame_target.width, h = frame_target.height;
  if (w > 0 && h > 0) {
    const char* last = (const char*)(frame_target.row_starts[h - 1] + (w - 1));
    if ((const char*)frame_target.row_starts[0] < first || last >= end) reach_bad = reach_bad + 1;
  }
}

TEST_F(FrameTest, BuiltinsInCoarseCellsStayInsideTheFrame) {
  struct { int px, py; } sizes[] = {{2, 1}, {1, 2}, {2, 2}, {4, 2}};
  for (auto sz : sizes) {
    app_settings.pixxsiz = sz.px;
    app_settings.pixysiz = sz.py;
    // setpix with a depth writes the pixel's depth through the frame's rows.
    set_script("(x,y) { r=0; g=0; b=0; setpix(3,2,7); getpix(x,y,&r,&g,&b); return 0.5; }", 1);
    builtin_host.gate_enter = reach_enter;
    reach_calls = 0;
    reach_bad = 0;
    frame_done();
    busy_gate_install();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
    EXPECT_GT(reach_calls, 0);
    EXPECT_EQ(reach_bad, 0) << sz.px << "x" << sz.py;
    float z;
    memcpy(&z, (const char*)&frame_target.row_starts[2][3] + frame_target.depth_offset, 4);
    EXPECT_EQ(z, 7.0f) << sz.px << "x" << sz.py;
    // The cells still cover the frame.
    EXPECT_EQ(px(W - 1, H - 1), test_palette(128));
  }
}

// ---- the piano --------------------------------------------------------------------------

// The frame as drawn (the offscreen display's read-back serves only the
// window's first size).
static uint32_t fpx(int x, int y) { return frame_target.row_starts[y][x] & 0xFFFFFF; }

TEST_F(FrameTest, PianoReplacesTheCurveAndTakesTheKeys) {
  ASSERT_EQ(app_fonts_decode(), FONT_COUNT);
  open_display(640, 480);
  app_settings.showgrid = 1;
  menu_host.piano_enabled = 0;
  set_script("(x) 0");
  frame_done();
  view(0, 1, 239, -1);  // the curve along row 239
  frame();
  EXPECT_EQ(fpx(300, 239), 0xFFFFFFu);
  EXPECT_EQ(ide_host.piano_active, 0);

  menu_host.piano_enabled = 1;
  frame();
  EXPECT_EQ(ide_host.piano_active, 1);  // the editor gets no keys
  EXPECT_EQ(fpx(300, 239), 0u);          // no curve, no grid
  EXPECT_EQ(fpx(300, 200), 0u);
  const int x0 = 0, y0 = 480 - 96;
  EXPECT_EQ(fpx(x0 + 9, y0), 0xFFFFFFu);  // white keys
  EXPECT_EQ(fpx(x0 + 631, y0 + 47), 0xFFFFFFu);
  EXPECT_EQ(fpx(x0 + 632, y0 + 47), 0u);
  EXPECT_EQ(fpx(x0 + 8, y0), 0u);
  EXPECT_EQ(fpx(x0 + 20, y0 + 40), 0u);  // a separator
  EXPECT_EQ(fpx(x0 + 21, y0 + 40), 0xFFFFFFu);
  EXPECT_EQ(fpx(x0 + 21, y0 + 10), 0x404040u);  // black keys
  EXPECT_EQ(fpx(x0 + 84 - 44, y0 + 31), 0x404040u);
  EXPECT_EQ(fpx(x0 + 588 + 24, y0 + 5), 0x404040u);
  EXPECT_EQ(fpx(x0 + 588 + 25, y0 + 5), 0xFFFFFFu);
  int label = 0;  // the "2" over its key
  for (int y = y0 + 17; y < y0 + 23; y++)
    for (int x = x0 + 294; x < x0 + 298; x++) label += fpx(x, y) == 0x909090u;
  EXPECT_GT(label, 0);

  // (x,t) is no instrument: nothing to play, and the graph stays away.
  set_script("(x,t) 0");
  frame();
  frame();
  EXPECT_EQ(graph_pool.frame_count, 0);  // the 1D modes run nothing
  EXPECT_EQ(ide_host.piano_active, 0);
  EXPECT_EQ(fpx(300, 239), 0u);
  EXPECT_EQ(fpx(x0 + 9, y0), 0u);
  // A 2D mode is not touched by the piano.
  view(0, 1, 0, 1);
  set_script("(x,y) 0.5");
  frame_done();
  EXPECT_EQ(fpx(300, 239), test_palette(128));
  menu_host.piano_enabled = 0;
  app_settings.showgrid = 0;
  open_display(64, 48);
}

// ---- frame set-up and script variables ----------------------------------------------------

TEST_F(FrameTest, HugeFrameIsUsedAsTheLargestFrame) {
  open_display(4000, 3000);
  view(0, 1, 0, 1);
  set_script("(x,y) (x+y)/4096");
  frame_done();
  EXPECT_EQ(frame_target.width, 2048);
  EXPECT_EQ(frame_target.height, 1536);
  EXPECT_EQ(frame_target.row_starts[1536], (uint32_t*)((char*)frame_target.base + 1536 * frame_target.pitch));
  EXPECT_EQ(host_vars.xres, 4000.0);  // the display's size, not the frame's
  EXPECT_EQ(host_vars.yres, 3000.0);
  EXPECT_EQ(fpx(2047, 1535), palette_of((2047 + 1535) / 4096.0));
  EXPECT_EQ(fpx(0, 0), palette_of(0));
  open_display(64, 48);
}

TEST_F(FrameTest, BstatusTakesOnlyTheButtonsThatChanged) {
  ASSERT_EQ(initdirectinput_mouse(), 1);
  frame();
  host_vars.bstatus = 5;  // what the script left
  plat_mouse_device_event(13, 0x80, 20000);  // right button down
  frame();
  EXPECT_EQ(host_vars.bstatus, 7.0);
  host_vars.bstatus = 0;  // the script clears it
  frame();
  EXPECT_EQ(host_vars.bstatus, 0.0);  // nothing changed: it stays
  plat_mouse_device_event(12, 0x80, 30000);  // left down, right still held
  frame();
  EXPECT_EQ(host_vars.bstatus, 1.0);
  plat_mouse_device_event(12, 0x00, 40000);
  plat_mouse_device_event(13, 0x00, 40000);
  frame();
  EXPECT_EQ(host_vars.bstatus, 0.0);
  // A tap, its press and release read by one frame: held in that frame,
  // released in the next (no script runs frames here).
  plat_mouse_device_event(12, 0x80, 50000);
  plat_mouse_device_event(12, 0x00, 50010);
  frame();
  EXPECT_EQ(host_vars.bstatus, 1.0);
  frame();
  EXPECT_EQ(host_vars.bstatus, 0.0);
}

// A "()" script whose frame (150 ms) outlasts the workbench's (timeoutms
// 100) counts the presses it sees in bstatus at the start of its frames:
// it sees each of ten, taps (press and release read together) and short
// clicks (released a frame later) alike, and no more. Each click comes once
// the one before it was counted; two quick ones wait for each other.
TEST_F(FrameTest, ASlowScriptSeesEveryShortClickInBstatus) {
  ASSERT_EQ(initdirectinput_mouse(), 1);
  app_settings.timeoutms = 100;
  set_script("()\n{\n  static n, prev;\n  b = bstatus > 0;\n  if (b != prev) { if (b) n = n + 1; prev = b; }\n"
             "  cls(n);\n  t = klock();\n  while (klock() - t < 0.15) { }\n}\n");
  frame();
  ASSERT_EQ(func_mode, MODE_PROGRAM) << FrameWindow::title;
  uint32_t t = 60000;
  auto click = [&](bool tap) {
    plat_mouse_device_event(12, 0x80, t += 10);
    if (!tap) frame();  // a short click: released after a frame
    plat_mouse_device_event(12, 0x00, t += 50);
    frame();
  };
  auto counted = [&](uint32_t n) {
    for (int i = 0; i < 100 && px(0, 0) < n; i++) frame();
    return px(0, 0);
  };
  for (uint32_t k = 0; k < 8; k++) {
    click(k % 2 == 0);
    ASSERT_EQ(counted(k + 1), k + 1) << "click " << k << (k % 2 ? " (short)" : " (a tap)");
  }
  click(true);
  click(true);
  EXPECT_EQ(counted(10), 10u) << "two taps at once";
  for (int i = 0; i < 10; i++) frame();
  EXPECT_EQ(px(0, 0), 10u);
  EXPECT_EQ(host_vars.bstatus, 0.0);
}
