// Function keys F1 to F11 through the frame: each latch handled once, the
// setting changed and the menu's marks kept in step. The keys come as SDL
// events, each keystroke (Shift included) pressed and released before the
// frame runs.
#include "ide/ide_local.h"
#include "tests/app/frame_fixture.h"
#include "tests/app/sdl_keys.h"

// Whether every row of handler h carries the mark that checked(row) wants.
template <class F>
static bool marks_match(void (*h)(int32_t), F checked) {
  int rows = 0;
  for (int r = 0; r < MENU_TABLE_ROWS; r++) {
    if (menu_table[r].handler != h) continue;
    rows++;
    if (menu_row_checked(r) != (checked(r) ? 1 : 0)) return false;
  }
  return rows > 0;
}

struct Keys : FrameTest {
  // The keystroke of the key with this scan code, with left Shift around it
  // when asked, delivered to the window.
  static void deliver(int scan, int shift) {
    SDL_Scancode sc = (SDL_Scancode)plat_set1_to_scancode(scan);
    if (shift) qp_deliver_keystroke({{SDL_SCANCODE_LSHIFT, true}, {sc, true}, {sc, false}, {SDL_SCANCODE_LSHIFT, false}});
    else qp_deliver_keystroke({{sc, true}, {sc, false}});
  }
  void press(int scan, int shift = 0) {
    deliver(scan, shift);
    frame();
    while (read_key_event()) {}  // nothing here reads the editor's events
    EXPECT_EQ(key_states.latch[scan], 0) << "latch of " << scan << " not cleared";
  }
};

TEST_F(Keys, TogglesAndCycles) {
  set_script("(x,y) x");
  frame();
  app_settings.showcode = 0;
  press(0x3C);  // F2
  EXPECT_EQ(app_settings.showcode, 1);
  EXPECT_TRUE(marks_match(menu_toggle_show_code, [](int) { return true; }));
  press(0x3C);
  EXPECT_EQ(app_settings.showcode, 0);
  EXPECT_TRUE(marks_match(menu_toggle_show_code, [](int) { return false; }));

  app_settings.showgrid = 0;
  press(0x3E);  // F4
  EXPECT_EQ(app_settings.showgrid, 1);
  EXPECT_TRUE(marks_match(menu_toggle_show_grid, [](int) { return true; }));
  press(0x3E);
  EXPECT_EQ(app_settings.showgrid, 0);

  app_settings.fonttrans = 0;
  press(0x57);  // F11
  EXPECT_EQ(app_settings.fonttrans, -1);
  EXPECT_TRUE(marks_match(menu_toggle_transparent_background, [](int) { return true; }));
  press(0x57);
  EXPECT_EQ(app_settings.fonttrans, 0);

  app_settings.curfont = 9;
  press(0x44);  // F10 wraps 9 to 0, Shift+F10 0 to 9
  EXPECT_EQ(app_settings.curfont, 0);
  press(0x44, 1);
  EXPECT_EQ(app_settings.curfont, 9);

  app_settings.picinterp = 2;  // F9 outside the sound modes: 2, 1, 2
  press(0x43);
  EXPECT_EQ(app_settings.picinterp, 1);
  press(0x43);
  EXPECT_EQ(app_settings.picinterp, 2);

  app_settings.usevoxlight = 1;  // F8
  press(0x42);
  EXPECT_EQ(app_settings.usevoxlight, 0);
  press(0x42);
  EXPECT_EQ(app_settings.usevoxlight, 1);
}

TEST_F(Keys, PixelSizeChainInThe2DModes) {
  set_script("(x,y) x");
  frame();
  const int chain[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}, {8, 4}, {8, 8}, {8, 8}};
  for (int i = 1; i < 8; i++) {
    press(0x41);
    EXPECT_EQ(app_settings.pixxsiz, chain[i][0]) << i;
    EXPECT_EQ(app_settings.pixysiz, chain[i][1]) << i;
    int want = chain[i][0] << 16 | chain[i][1];
    EXPECT_TRUE(marks_match(menu_set_pixel_size, [&](int r) { return menu_table[r].value == want; }));
  }
  for (int i = 5; i >= 0; i--) {
    press(0x41, 1);
    EXPECT_EQ(app_settings.pixxsiz, chain[i][0]) << i;
    EXPECT_EQ(app_settings.pixysiz, chain[i][1]) << i;
  }
  press(0x41, 1);  // nothing below 1x1
  EXPECT_EQ(app_settings.pixxsiz, 1);
  EXPECT_EQ(app_settings.pixysiz, 1);
}

TEST_F(Keys, SoundModesCycleTheCoefficients) {
  set_script("(x) x");
  frame();
  app_settings.usenumcoefs = 4;
  for (int want : {2, 1, 4}) {
    press(0x43);
    EXPECT_EQ(app_settings.usenumcoefs, want);
  }
}

TEST_F(Keys, CaptureRefusedInA2DMode) {
  set_script("(x,y) x");
  frame();
  int reply = PLAT_ID_OK;
  plat_message_box_script(&reply, 1);
  host_vars.keystatus[0x1E] = 1.0;
  key_states.down[0x38] = 1;  // Alt held into the box is let go
  press(0x40);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Capture not allowed in this mode");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  EXPECT_EQ(host_vars.keystatus[0x1E], 0.0);
  EXPECT_EQ(key_states.down[0x38], 0);
}

TEST_F(Keys, ThreadCountCyclesWithinTheProcessors) {
  int saved = processor_count;
  processor_count = 4;
  app_settings.usenumcpu = 3;
  press(0x3F);  // F5
  EXPECT_EQ(app_settings.usenumcpu, 4);
  press(0x3F);
  EXPECT_EQ(app_settings.usenumcpu, 1);
  press(0x3F, 1);
  EXPECT_EQ(app_settings.usenumcpu, 4);
  processor_count = saved;
}

TEST(VoxelResolution, StepsOfASixteenth) {
  // Always within 2..512, the sizes the grid takes.
  const int up[][2] = {{1, 2},     {15, 16},   {16, 18},   {64, 72},   {72, 80},     {120, 128},
                       {128, 144}, {240, 256}, {256, 288}, {480, 512}, {512, 512},   {-7, 2},
                       {1 << 30, 512}};
  for (auto& c : up) EXPECT_EQ(voxel_resolution_step(c[0], 0), c[1]) << c[0];
  const int down[][2] = {{72, 64}, {64, 60}, {144, 128}, {128, 120}, {3, 2}, {2, 2}, {1, 2}, {17, 15},
                         {288, 256}, {-7, 2}, {1 << 30, 512}};
  for (auto& c : down) EXPECT_EQ(voxel_resolution_step(c[0], 1), c[1]) << c[0];
}

// The keys of the voxel modes, straight through the key step (the voxel
// pipeline is not needed for what the keys change).
struct VoxelKeys : Keys {
  int saved_mode = 0;
  void SetUp() override {
    Keys::SetUp();
    saved_mode = func_mode;
    func_mode = MODE_XYZRGB;
  }
  void TearDown() override {
    func_mode = saved_mode;
    Keys::TearDown();
  }
  void key(int scan, int shift = 0) {
    deliver(scan, shift);
    read_keyboard_events();
    while (read_key_event()) {}
    function_keys_step();
    EXPECT_EQ(key_states.latch[scan], 0);
  }
};

TEST_F(VoxelKeys, F7StepsTheResolutionAndMarksIt) {
  const int cases[][3] = {{64, 0, 72}, {72, 1, 64}, {2, 1, 2}, {3, 1, 2}, {1, 0, 2}, {256, 0, 288}, {240, 0, 256}};
  for (auto& c : cases) {
    app_settings.voxsiz = c[0];
    key(0x41, c[1]);
    EXPECT_EQ(app_settings.voxsiz, c[2]) << c[0];
    EXPECT_EQ(app_settings.voysiz, c[2]) << c[0];  // the grid stays cubic
    EXPECT_EQ(app_settings.vozsiz, c[2]) << c[0];
    int want = c[2];
    EXPECT_TRUE(marks_match(menu_set_voxel_resolution, [&](int r) { return menu_table[r].value == want; }));
  }
}

TEST_F(VoxelKeys, F8SwapsZeroAndOneWhateverTheSettingHeld) {
  const int cases[][2] = {{0, 1}, {1, 0}, {2, 1}, {-1, 0}};
  for (auto& c : cases) {
    app_settings.usevoxlight = c[0];
    key(0x42);
    EXPECT_EQ(app_settings.usevoxlight, c[1]) << c[0];
    EXPECT_TRUE(marks_match(menu_toggle_voxel_lighting, [&](int) { return c[1] != 0; }));
  }
}

TEST_F(VoxelKeys, CaptureRefusedLetsTheCapturedPointerGo) {
  func_mode = MODE_XYZTRGB;  // no capture of its own
  int reply = PLAT_ID_OK;
  plat_message_box_script(&reply, 1);
  plat_mouse_capture(1);
  cursor_free = 0;  // held by a right-button zoom
  host_vars.bstatus = 3;
  key(0x40);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Capture not allowed in this mode");
  EXPECT_EQ(cursor_free, 1);
  EXPECT_EQ(host_vars.bstatus, 0.0);
}
