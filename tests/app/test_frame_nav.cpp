// View navigation: zoom and pan of the 1D/2D view, capture and release of
// the cursor, window drags that leave the graph alone, and the 3D camera
// (turning, orbiting, moving by mouse and keys, levelling, stereo pairs).
#include <SDL.h>

#include "ide/ide.h"
#include "tests/app/frame_fixture.h"

struct Nav : FrameTest {
  static void SetUpTestSuite() {
    FrameTest::SetUpTestSuite();
    ASSERT_EQ(initdirectinput_mouse(), 1);
  }
  void SetUp() override {
    FrameTest::SetUp();
    mouse_buttons = mouse_buttons_prev = 0;
    mouse_sums = {};
    menu_open = -1;
    ide_frame.window_click = 0;
    window_drag_active = 0;
    pointer_release();
    memset(key_states.down, 0, sizeof key_states.down);
    frame_clock_prev = 10.0;
    frame_clock_now = 10.0;
    graph_view_reset();
    func_mode = MODE_XY;
  }
  void TearDown() override {
    pointer_release();
    mouse_buttons = mouse_buttons_prev = 0;
    memset(key_states.down, 0, sizeof key_states.down);
    app_settings.stereomode = 0;
    FrameTest::TearDown();
  }
  // One navigation step with the buttons held now (the previous ones are the
  // last step's).
  void step(int buttons, float dx, float dy, float dz = 0) {
    mouse_buttons_prev = mouse_buttons;
    mouse_buttons = buttons;
    view_navigation_step(dx, dy, dz);
  }
  // Puts the system cursor at (x, y) in the client area.
  static void cursor_to(int x, int y) {
    plat_mouse_warp(x, y);
    SDL_PumpEvents();
    int cx, cy;
    plat_mouse_position(&cx, &cy);
    ASSERT_EQ(cx, x);
    ASSERT_EQ(cy, y);
  }
  // Drains the window's events (mouse motion and buttons into the device).
  static void pump() {
    SDL_PumpEvents();
    plat_msg m;
    while (plat_peek_message(&m)) {
    }
  }
};

static float len3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
static float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static void expect_orthonormal(const graph_camera_3d_t& c) {
  EXPECT_NEAR(len3(c.right), 1, 1e-5);
  EXPECT_NEAR(len3(c.down), 1, 1e-5);
  EXPECT_NEAR(len3(c.forward), 1, 1e-5);
  EXPECT_NEAR(dot(c.right, c.down), 0, 1e-5);
  EXPECT_NEAR(dot(c.right, c.forward), 0, 1e-5);
  EXPECT_NEAR(dot(c.down, c.forward), 0, 1e-5);
}

TEST_F(Nav, RightButtonZoomsAboutTheFrameCentre) {
  view(-4, 0.125, 3, -0.125);
  // The graph point under the frame centre (32, 24 of 64 x 48).
  double cx = -4 + 32 * 0.125, cy = 3 - 24 * 0.125;
  step(2, 0, 100);
  EXPECT_NEAR(graph_view_2d.dx, 0.125 * std::exp(0.5), 1e-12);
  EXPECT_NEAR(graph_view_2d.dy, -0.125 * std::exp(0.5), 1e-12);
  EXPECT_NEAR(graph_view_2d.x0 + 32 * graph_view_2d.dx, cx, 1e-12);
  EXPECT_NEAR(graph_view_2d.y0 + 24 * graph_view_2d.dy, cy, 1e-12);
  EXPECT_EQ(cursor_free, 0);  // a held right button captures the cursor
  // Zooming in: moving up shrinks the scale, down to the limit and no further.
  view(0, 1.5e-16, 0, 1.5e-16);
  step(2, 0, -100);
  EXPECT_DOUBLE_EQ(graph_view_2d.dx, 1.5e-16);  // 1.5e-16 * e^-0.5 would pass below 1e-16
  step(2, 0, -20);
  EXPECT_NEAR(graph_view_2d.dx, 1.5e-16 * std::exp(-0.1), 1e-28);  // a smaller step still goes
  view(0, 1e15, 0, 1e15);
  step(2, 0, 1000);
  EXPECT_DOUBLE_EQ(graph_view_2d.dx, 1e15);  // e^5 would pass 1e16
  // Not in "()".
  func_mode = MODE_PROGRAM;
  view(0, 1, 0, 1);
  step(0, 0, 0);
  step(2, 0, 100);
  EXPECT_DOUBLE_EQ(graph_view_2d.dx, 1.0);
}

TEST_F(Nav, ZoomThroughMouseEvents) {
  // The real path: SDL button and motion events through the window's
  // events into the frame.
  view(-4, 0.125, 3, -0.125);
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.state = SDL_PRESSED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  e = SDL_Event{};
  e.type = SDL_MOUSEMOTION;
  e.motion.yrel = 100;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // Smoothing may spread the motion over a few frames; the zoom compounds.
  for (int i = 0; i < 40; i++) {
    pump();
    frame();
  }
  EXPECT_NEAR(graph_view_2d.dx / 0.125, std::exp(0.5), 1e-4);
  EXPECT_NEAR(graph_view_2d.x0 + 32 * graph_view_2d.dx, 0.0, 1e-9);
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.state = SDL_RELEASED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  for (int i = 0; i < 10 && (mouse_buttons & 2); i++) {
    pump();
    frame();
  }
  EXPECT_EQ(mouse_buttons & 2, 0);
  EXPECT_EQ(cursor_free, 1);
}

TEST_F(Nav, LeftButtonPansAndThePointerStays) {
  app_settings.drag2dx = 1.0;
  app_settings.drag2dy = 2.0;
  cursor_to(20, 10);
  step(0, 0, 0);
  EXPECT_EQ(pointer_pos.x, 20);
  view(1, 0.5, 2, -0.25);
  step(1, 4, 6);
  EXPECT_DOUBLE_EQ(graph_view_2d.x0, 1 + 4 * 0.5);
  EXPECT_DOUBLE_EQ(graph_view_2d.y0, 2 + 6 * 2.0 * -0.25);
  EXPECT_EQ(pointer_pos.x, 20);
  EXPECT_EQ(pointer_pos.y, 10);
}

TEST_F(Nav, ReleaseShowsTheCursorWhereItWasCaptured) {
  func_mode = MODE_XYZRGB;
  app_settings.g3dmousemode = 1;
  cursor_to(20, 10);
  step(0, 0, 0);
  step(1, 5, 5);
  EXPECT_EQ(cursor_free, 0);
  // While captured the system's idea of the cursor may wander (relative
  // mouse modes move it with the motion).
  cursor_to(50, 40);
  step(1, 5, 5);
  EXPECT_EQ(pointer_pos.x, 20);
  step(0, 0, 0);
  EXPECT_EQ(cursor_free, 1);
  EXPECT_EQ(pointer_pos.x, 20);
  EXPECT_EQ(pointer_pos.y, 10);
  SDL_PumpEvents();
  int x, y;
  plat_mouse_position(&x, &y);
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 10);
  step(0, 0, 0);
  EXPECT_EQ(pointer_pos.x, 20);
  EXPECT_EQ(pointer_pos.y, 10);
}

TEST_F(Nav, ScriptThatReadsTheMouseCapturesUnlessAMenuIsOpen) {
  mouse_sums.script_reads = 1;
  step(0, 0, 0);
  EXPECT_EQ(cursor_free, 0);
  menu_open = 0;
  step(0, 0, 0);
  EXPECT_EQ(cursor_free, 1);
  menu_open = -1;
  app_settings.showcode = 1;
  step(0, 0, 0);
  EXPECT_EQ(cursor_free, 1);
}

// A left press on a code window: the IDE takes it as a window drag, and the
// pointer then follows the mouse even outside every window, with the graph
// left alone.
static int over_window(int x, int y) { return x < 20 && y < 20; }

TEST_F(Nav, WindowDragMovesThePointerNotTheGraph) {
  app_settings.showcode = 1;
  frame_ide.pointer_over_window = over_window;
  view(1, 0.5, 2, 0.5);
  cursor_to(10, 10);
  step(0, 0, 0);
  step(1, 0, 0);              // the press, over the window
  ide_frame.window_click = 1;  // the IDE's answer later in that frame
  EXPECT_EQ(cursor_free, 1);
  cursor_to(40, 30);          // dragged out of the window
  step(1, 30, 20);
  EXPECT_EQ(window_drag_active, 1);
  EXPECT_EQ(cursor_free, 1);
  EXPECT_EQ(pointer_pos.x, 40);
  EXPECT_EQ(pointer_pos.y, 30);
  step(1, 5, 5);
  EXPECT_DOUBLE_EQ(graph_view_2d.x0, 1);
  EXPECT_DOUBLE_EQ(graph_view_2d.y0, 2);
  step(0, 0, 0);
  EXPECT_EQ(window_drag_active, 0);
  // A press outside any window pans, even if an old IDE answer lingers.
  cursor_to(40, 30);
  step(0, 0, 0);
  ide_frame.window_click = 1;
  step(1, 0, 0);
  step(1, 4, 0);
  EXPECT_EQ(window_drag_active, 0);
  EXPECT_EQ(cursor_free, 0);
  EXPECT_DOUBLE_EQ(graph_view_2d.x0, 1 + 4 * 0.5);
}

TEST_F(Nav, MouseTurnsAndOrbitsTheCamera) {
  func_mode = MODE_XYZTRGB;
  app_settings.g3dmousemode = 1;
  app_settings.drag3dx = app_settings.drag3dy = 1.0;
  graph_camera_3d_t& c = graph_camera_3d;
  // Turning in place: yaw of dx x 0.008 radians, the position kept.
  step(1, 100, 0);
  float a = 0.8f;
  EXPECT_NEAR(c.forward[0], std::sin(a), 1e-5);   // cos a f + sin a r
  EXPECT_NEAR(c.forward[1], -std::cos(a), 1e-5);
  EXPECT_NEAR(c.right[0], std::cos(a), 1e-5);
  EXPECT_NEAR(c.right[1], std::sin(a), 1e-5);
  EXPECT_EQ(c.pos[1], 96);
  expect_orthonormal(c);
  // Orbiting about the origin: the origin keeps its camera coordinates.
  graph_view_reset();
  step(0, 0, 0);
  step(2, 60, -40);
  EXPECT_NEAR(dot(c.forward, c.pos), -96, 1e-3);
  EXPECT_NEAR(dot(c.right, c.pos), 0, 1e-3);
  EXPECT_NEAR(dot(c.down, c.pos), 0, 1e-3);
  EXPECT_GT(std::fabs(c.pos[0]), 1);
  expect_orthonormal(c);
  // Many small turns stay orthonormal.
  for (int i = 0; i < 2000; i++) step(1, 3, -2);
  expect_orthonormal(c);
}

TEST_F(Nav, PositionMouseModeMovesAndOrbits) {
  func_mode = MODE_XYZRGB;
  app_settings.g3dmousemode = 0;
  graph_camera_3d_t& c = graph_camera_3d;
  step(1, 4, 6);  // the horizontal plane: right x dx - forward x dy, halved
  EXPECT_FLOAT_EQ(c.pos[0], 2);
  EXPECT_FLOAT_EQ(c.pos[1], 96 + 3);
  EXPECT_FLOAT_EQ(c.pos[2], 0);
  EXPECT_FLOAT_EQ(c.forward[1], -1);  // not turned
  graph_view_reset();
  step(3, 4, 6);  // both buttons: the view plane, down x dy + right x dx
  EXPECT_FLOAT_EQ(c.pos[0], 2);
  EXPECT_FLOAT_EQ(c.pos[1], 96);
  EXPECT_FLOAT_EQ(c.pos[2], 3);
  graph_view_reset();
  step(0, 0, 0);
  step(2, 50, 0);  // right alone orbits
  EXPECT_NEAR(dot(c.forward, c.pos), -96, 1e-3);
  EXPECT_NEAR(c.forward[0], std::sin(0.4f), 1e-5);
  // With g3dmousemode 1 a left drag turns only.
  app_settings.g3dmousemode = 1;
  graph_view_reset();
  step(0, 0, 0);
  step(1, 0, 10);
  EXPECT_FLOAT_EQ(c.pos[0], 0);
  EXPECT_FLOAT_EQ(c.pos[1], 96);
  EXPECT_NEAR(c.forward[2], std::sin(0.08f), 1e-5);  // pitched down
}

TEST_F(Nav, KeysMoveTheCamera) {
  func_mode = MODE_XYZRGB;
  graph_camera_3d_t& c = graph_camera_3d;
  frame_clock_prev = 10.0;
  frame_clock_now = 10.5;  // half a second: 16 units
  key_states.down[app_settings.g3dforward] = 1;
  step(0, 0, 0);
  EXPECT_FLOAT_EQ(c.pos[1], 96 - 16);
  key_states.down[app_settings.g3dfast] = 1;
  step(0, 0, 0);
  EXPECT_FLOAT_EQ(c.pos[1], 96 - 16 - 256);
  key_states.down[app_settings.g3dfast] = 0;
  key_states.down[app_settings.g3dslow] = 1;
  key_states.down[app_settings.g3dforward] = 0;
  key_states.down[app_settings.g3dright] = 1;
  step(0, 0, 0);
  EXPECT_FLOAT_EQ(c.pos[0], 1);
  key_states.down[app_settings.g3dslow] = 0;
  key_states.down[app_settings.g3dright] = 0;
  // With the code shown the keys belong to the editor, unless a button is
  // held over the graph.
  app_settings.showcode = 1;
  graph_view_reset();
  key_states.down[app_settings.g3ddown] = 1;
  step(0, 0, 0);
  EXPECT_FLOAT_EQ(c.pos[2], 0);
  step(2, 0, 0);
  EXPECT_FLOAT_EQ(c.pos[2], 16);
}

// A camera rolled by angle r about its forward axis.
static void tilt(float r) {
  graph_view_reset();
  graph_camera_3d_t& c = graph_camera_3d;
  c.right[0] = std::cos(r), c.right[2] = std::sin(r);
  c.down[0] = -std::sin(r), c.down[2] = std::cos(r);
}

TEST_F(Nav, RollFixLevelsTheCameraWithoutOvershoot) {
  func_mode = MODE_XYZRGB;
  app_settings.g3drollfix = 1;
  graph_camera_3d_t& c = graph_camera_3d;
  tilt(0.2f);
  frame_clock_now = frame_clock_prev + 0.01;
  step(0, 0, 0);
  // Roll 16 x e x right.z radians.
  double want = 0.2 - 16 * 0.01 * std::sin(0.2);
  EXPECT_NEAR(std::atan2(c.right[2], c.right[0]), want, 1e-5);
  expect_orthonormal(c);
  // A long frame turns it to level and no further.
  tilt(0.3f);
  frame_clock_now = frame_clock_prev + 2.0;
  step(0, 0, 0);
  EXPECT_NEAR(c.right[2], 0, 1e-6);
  EXPECT_GT(c.right[0], 0.99f);
  // Within a second of 50 frames a tilted camera is nearly level.
  tilt(-0.5f);
  for (int i = 0; i < 50; i++) {
    frame_clock_prev = frame_clock_now;
    frame_clock_now += 0.02;
    step(0, 0, 0);
    EXPECT_LE(c.right[2], 1e-6) << i;
  }
  EXPECT_NEAR(c.right[2], 0, 1e-3);
  // A level camera is not turned.
  graph_view_reset();
  frame_clock_now = frame_clock_prev + 0.5;
  step(0, 0, 0);
  EXPECT_EQ(c.right[0], 1);
  EXPECT_EQ(c.down[2], 1);
  // Not in the 2D modes.
  func_mode = MODE_XY;
  tilt(0.2f);
  step(0, 0, 0);
  EXPECT_FLOAT_EQ(c.right[2], std::sin(0.2f));
}

TEST_F(Nav, StereoModes) {
  func_mode = MODE_XYZRGB;
  app_settings.g3dmousemode = 0;
  graph_camera_3d_t& c = graph_camera_3d;
  // 3DVision runs as mono here: the camera moves every frame and the roll
  // fix runs at its plain rate, whatever the mode's counter says.
  app_settings.stereomode = 3;
  stereo_frame_count = 1;
  step(1, 4, 0);
  EXPECT_FLOAT_EQ(c.pos[0], 2);
  app_settings.g3drollfix = 1;
  tilt(0.2f);
  frame_clock_now = frame_clock_prev + 0.01;
  step(0, 0, 0);
  EXPECT_NEAR(std::atan2(c.right[2], c.right[0]), 0.2 - 16 * 0.01 * std::sin(0.2), 1e-5);
  stereo_frame_count = 0;
  // With eye buffers (modes 1 and 2) an odd eye keeps the motion for the
  // next frame, the even eye, which adds it: both eyes of a pair see one
  // camera. The roll fix waits on the odd eye and catches up on the even.
  for (int mode : {1, 2}) {
    app_settings.stereomode = mode;
    app_settings.g3drollfix = 0;
    graph_view_reset();
    frame_clock_now = frame_clock_prev;
    stereo_eye_buffers.index.store(1);
    step(1, 4, 0);
    EXPECT_FLOAT_EQ(c.pos[0], 0) << mode;
    stereo_eye_buffers.index.store(mode == 1 ? 0 : 2);
    step(1, 2, 0);
    EXPECT_FLOAT_EQ(c.pos[0], 3) << mode;
    app_settings.g3drollfix = 1;
    tilt(0.2f);
    frame_clock_now = frame_clock_prev + 0.01;
    stereo_eye_buffers.index.store(1);
    step(0, 0, 0);
    EXPECT_NEAR(std::atan2(c.right[2], c.right[0]), 0.2, 1e-6) << mode;
    frame_clock_now = frame_clock_prev + 0.01;
    stereo_eye_buffers.index.store(0);
    step(0, 0, 0);
    EXPECT_NEAR(std::atan2(c.right[2], c.right[0]), 0.2 - 32 * 0.01 * std::sin(0.2), 1e-5) << mode;
  }
  // Coloured glasses before their eye buffers exist pair no frames: the
  // camera moves every frame.
  stereo_eye_buffers.index.store(-1);
  app_settings.stereomode = 1;
  app_settings.g3drollfix = 0;
  graph_view_reset();
  for (int i = 0; i < 3; i++) step(1, 2, 0);
  EXPECT_FLOAT_EQ(c.pos[0], 3);
  app_settings.stereomode = 0;
}

TEST_F(Nav, FullScreenKeepsThePointerInsideTheFrame) {
  // A captured cursor with no button held moves the pointer by the motion.
  mouse_sums.script_reads = 1;
  display_state.fullscreen = 1;
  pointer_pos = {10, 10};
  step(0, 0, 0);
  ASSERT_EQ(cursor_free, 0);
  step(0, 1000, -1000);
  EXPECT_EQ(pointer_pos.x, (float)W);  // inclusive upper bound
  EXPECT_EQ(pointer_pos.y, 0);
  step(0, -2000, 2000);
  EXPECT_EQ(pointer_pos.x, 0);
  EXPECT_EQ(pointer_pos.y, (float)H);
  // In a window the pointer goes where the motion takes it, and is hidden
  // outside the client area.
  display_state.fullscreen = 0;
  step(0, -30, 0);
  EXPECT_EQ(pointer_pos.x, -30);
  EXPECT_EQ(pointer_hidden, 1);
  step(0, 40, -20);
  EXPECT_EQ(pointer_pos.x, 10);
  EXPECT_EQ(pointer_hidden, 0);
}
