// Stereo output through the frame: mode 1's composite of the two eyes
// through their colour masks, mode 2's white-line presenter (the eye code in
// the last row of every picture, alternating eyes, the per-eye shift of the
// 3D display), parking it around dialogs and while the buffers change, and
// its stop at exit.
#include <chrono>
#include <thread>

#include "ide/ide.h"
#include "tests/app/frame_fixture.h"

namespace {

struct Stereo : FrameTest {
  void SetUp() override {
    FrameTest::SetUp();
    app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = 16;
    app_settings.usevoxlight = 0;
    app_settings.g3drollfix = 0;
    app_settings.stereosepoff = 0;  // the eyes differ by the pixel shift alone
    app_settings.stereopixoff = 16;
    graph_view_reset();
  }
  void TearDown() override {
    app_settings.stereomode = 0;
    stereo_shutdown();
    graph_view_reset();
    FrameTest::TearDown();
  }
  // Frames until the presenter has composed a picture after the last one,
  // so the next frame shows a fresh picture and never draws while the
  // presenter copies (it composes only once the frame has shown the last).
  // A presenter that this frame starts counts its pictures from 0.
  void frame_then_picture() {
    uint32_t c = stereo_presenter_running() ? stereo_presenter_composed() : 0;
    frame();
    for (int i = 0; i < 20000 && stereo_presenter_composed() == c && stereo_presenter_running(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // White pixels of the last presented row (the eye code), the rest black.
  int eye_code_pixels(bool* clean) const {
    int white = 0;
    *clean = true;
    for (int x = 0; x < W; x++) {
      uint32_t p = shown[(size_t)(H - 1) * W + x] & 0xFFFFFF;
      if (p == 0xFFFFFF) {
        white++;
        if (white != x + 1) *clean = false;  // white only from the left
      } else if (p != 0) {
        *clean = false;
      }
    }
    return white;
  }
  // The first lit column of the middle row.
  int solid_left_edge() const {
    for (int x = 0; x < W; x++)
      if (px(x, H / 2)) return x;
    return -1;
  }
  void solid(const char* colour = "r=128; g=128; b=128;") {
    set_script(std::string("(x,y,z,&r,&g,&b) { ") + colour + " return 1; }");
    frame_done();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  }
};

TEST_F(Stereo, WhiteLinePicturesAlternateEyesWithTheirCodeAndShift) {
  app_settings.stereomode = 2;
  solid();
  ASSERT_TRUE(stereo_presenter_running());
  EXPECT_EQ(stereo_eye_buffers.count, 4);
  EXPECT_EQ(stereo_eye_buffers.eye[0].pitch, 4 * stereo_eye_buffers.eye[0].width);
  // Every eye buffer drawn at least once.
  for (int i = 0; i < 6; i++) frame_then_picture();
  int seen[2] = {0, 0}, edge[2] = {-1, -1}, last = -1, alternations = 0;
  for (int i = 0; i < 12; i++) {
    uint32_t before = stereo_presented_count;
    frame_then_picture();
    if (stereo_presented_count == before) continue;
    bool clean;
    int white = eye_code_pixels(&clean);
    ASSERT_TRUE(clean) << "picture " << i;
    ASSERT_TRUE(white == W / 4 || white == 3 * W / 4) << white;
    int eye = white == W / 4 ? 0 : 1;
    if (last >= 0) alternations += eye != last;
    last = eye;
    seen[eye]++;
    int e = solid_left_edge();
    ASSERT_GE(e, 0) << "no solid in the picture";
    if (edge[eye] < 0) edge[eye] = e;
    EXPECT_EQ(e, edge[eye]) << "every picture of an eye shows the same view";
  }
  EXPECT_GE(seen[0], 3);
  EXPECT_GE(seen[1], 3);
  EXPECT_EQ(alternations, seen[0] + seen[1] - 1) << "pictures alternate the eyes";
  // The right eye's projection centre lies stereopixoff to the right.
  EXPECT_EQ(edge[1] - edge[0], 16);
}

TEST_F(Stereo, ColouredGlassesCompositeBothEyesThroughTheirMasks) {
  app_settings.stereomode = 1;
  solid();
  EXPECT_EQ(stereo_eye_buffers.count, 2);
  EXPECT_FALSE(stereo_presenter_running());
  for (int i = 0; i < 4; i++) frame();  // both eyes drawn, then composited
  // Left eye through 0xFF0000, right through 0x00FFFF: where both eyes see
  // the solid its grey; on the left edge only the left eye (red); on the
  // right edge only the right eye (cyan).
  int both = 0, red = 0, cyan = 0, other = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      uint32_t p = px(x, y);
      if (!p) continue;
      if ((p & 0xFF0000) && (p & 0xFFFF)) both++;
      else if (p & 0xFF0000) red++;
      else if (p & 0xFFFF) cyan++;
      else other++;
    }
  EXPECT_GT(both, 0);
  EXPECT_GT(red, 0);
  EXPECT_GT(cyan, 0);
  EXPECT_EQ(other, 0);
  // The first red column lies left of the first cyan one.
  int first_red = -1, first_cyan = -1;
  for (int x = 0; x < W; x++) {
    uint32_t p = px(x, H / 2);
    if (first_red < 0 && (p & 0xFF0000)) first_red = x;
    if (first_cyan < 0 && (p & 0xFFFF)) first_cyan = x;
  }
  EXPECT_EQ(first_cyan - first_red, 16);
}

TEST_F(Stereo, ADialogParksThePresenterUntilItCloses) {
  app_settings.stereomode = 2;
  solid();
  frame_then_picture();
  // The dialog's bracket: it returns only once the presenter has parked.
  modal_dialog_begin(0);
  EXPECT_TRUE(stereo_presenter_is_parked());
  uint32_t composed = stereo_presenter_composed();
  for (int i = 0; i < 5; i++) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(stereo_presenter_composed(), composed) << "a parked presenter composes nothing";
  // Nested parks need as many releases.
  stereo_presenter_park();
  stereo_presenter_unpark();
  EXPECT_TRUE(stereo_presenter_is_parked());
  modal_dialog_end(0);
  frame_then_picture();
  EXPECT_NE(stereo_presenter_composed(), composed);
  EXPECT_FALSE(stereo_presenter_is_parked());
}

TEST_F(Stereo, LeavingWhiteLineParksThePresenterBeforeTheBuffersChange) {
  app_settings.stereomode = 2;
  solid();
  frame_then_picture();
  // Mode 1 keeps the four buffers and uses two; the presenter stays parked.
  app_settings.stereomode = 1;
  frame();
  EXPECT_TRUE(stereo_presenter_is_parked());
  EXPECT_EQ(stereo_eye_buffers.count, 4);
  EXPECT_GE(stereo_eye_buffers.index.load(), 0);
  // Mono: the buffers go, with the presenter parked; frames are plain again.
  app_settings.stereomode = 0;
  uint32_t composed = stereo_presenter_composed();
  frame();
  EXPECT_TRUE(stereo_presenter_is_parked());
  EXPECT_EQ(stereo_eye_buffers.index.load(), -1);
  EXPECT_EQ(stereo_eye_buffers.eye[0].base, nullptr);
  bool clean;
  EXPECT_EQ(eye_code_pixels(&clean), 0) << "a mono frame has no eye code";
  // A new display size in mode 2: new buffers, and the presenter goes on.
  app_settings.stereomode = 2;
  open_display(52, 40);
  frame_then_picture();
  EXPECT_FALSE(stereo_presenter_is_parked());
  EXPECT_EQ(stereo_eye_buffers.eye[0].width, 52);
  EXPECT_NE(stereo_presenter_composed(), composed);
}

TEST_F(Stereo, ModeThreeRunsAsMono) {
  app_settings.stereomode = 3;
  solid();
  EXPECT_EQ(stereo_eye_buffers.index.load(), -1);
  EXPECT_FALSE(stereo_presenter_running());
  EXPECT_EQ(stereo_eye_of_frame(), -1);
  int e = solid_left_edge();
  ASSERT_GE(e, 0);
  app_settings.stereomode = 0;
  frame();
  EXPECT_EQ(solid_left_edge(), e) << "no eye shift";
  // A dialog leaves the display as it was: no stereo display mode to leave
  // and enter again (a window stays a window).
  app_settings.stereomode = 3;
  modal_dialog_begin(0);
  modal_dialog_end(0);
  EXPECT_EQ(display_state.fullscreen, 0);
  frame();
  EXPECT_EQ(solid_left_edge(), e);
}

TEST_F(Stereo, ExitStopsThePresenterWithin100Ms) {
  app_settings.stereomode = 2;
  solid();
  frame_then_picture();
  code_window_free_all();
  for (int parked = 0; parked < 2; parked++) {
    if (!stereo_presenter_running()) frame_then_picture();
    ASSERT_TRUE(stereo_presenter_running());
    if (parked) stereo_presenter_park();
    app_quitting = 0;
    // The exit also ends the graph pool, whose threads take their own time
    // to wind down; the bound is the presenter's, so the pool stops first.
    graph_pool_stop();
    int cancel = 1;
    auto t0 = std::chrono::steady_clock::now();
    app_exit_command(&cancel);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(cancel, 1);
    EXPECT_FALSE(stereo_presenter_running()) << "parked " << parked;
    EXPECT_EQ(active_program.entry, nullptr) << "parked " << parked;
    // Its waits are a few milliseconds long: it ends within the stop's
    // 100 ms bound even on a loaded machine.
    EXPECT_LT(ms, 100) << "parked " << parked;
    app_quitting = 0;
    plat_msg m;
    while (plat_peek_message(&m)) {}
  }
  // The stop released every park: a new presenter is not held by them.
  frame_then_picture();
  EXPECT_FALSE(stereo_presenter_is_parked());
}

}  // namespace
