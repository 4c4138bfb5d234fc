// The views the program sets up: a 3D script's solid from the reset
// camera, at start-up, after File>Open and after File>New, and the reset 2D
// view fitted to the display's width.
#include "tests/app/first_use.h"

namespace {

// ---- a 3D script from the camera the program sets up ------------------------------------------

const char* const sphere_script = "(x,y,z,&r,&g,&b)\r\nr=128;g=128;b=128;\r\n0.5-(x*x+y*y+z*z)\r\n";

// The sphere seen from the reset graph camera (96 units out along +y, at
// the grid's scale of size / 64 cells per unit, looking at the centre,
// focal length half the width): a disc around the frame's centre whose
// radius follows from the sphere's radius of sqrt(0.5) world units (the
// grid of m cells spans -1..1) at that distance. Judged over the frame's
// lower part, below every code window: inside 0.85 of the radius every
// pixel is lit, between 1.15 and 1.5 of it none is.
struct disc_count { int inside, inside_lit, ring_lit; };
disc_count sphere_disc(const FirstUse& t, double shift_x = 0) {
  int m = app_settings.voxsiz;
  double rho = std::sqrt(0.5) * (m - 1) / 2, dist = 96.0 * m / 64;
  double R = (t.W / 2.0) * rho / std::sqrt(dist * dist - rho * rho);
  double cx = t.W / 2.0 + shift_x, cy = t.H / 2.0;
  disc_count c{0, 0, 0};
  for (int y = t.H / 2 + 40; y < t.H; y++)
    for (int x = 0; x < t.W; x++) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      bool lit = t.px(x, y) != 0;
      if (d < 0.85 * R) c.inside++, c.inside_lit += lit;
      else if (d > 1.15 * R && d < 1.5 * R) c.ring_lit += lit;
    }
  return c;
}

void expect_sphere_drawn(FirstUse& t, const char* when) {
  t.read_presented();
  disc_count c = sphere_disc(t);
  EXPECT_GT(c.inside, 1000) << when;
  EXPECT_EQ(c.inside_lit, c.inside) << when;
  EXPECT_EQ(c.ring_lit, 0) << when;
}

// Named on the command line: the solid shows at once. Turned away with the
// camera keys, it comes back when the script is opened again (the first
// compile after a load resets the view).
TEST_F(FirstUse, A3DScriptDrawsAtStartAndAfterOpen) {
  std::string sphere = dir + "/sphere.oc";
  ASSERT_TRUE(qp_spit(sphere, sphere_script));
  start("", {sphere.c_str()});
  ASSERT_EQ(func_mode, MODE_XYZRGB);
  until_drawn();
  expect_sphere_drawn(*this, "at start");
  // The code is hidden after the script's first compile, so the arrow keys
  // move the camera: to the right until it has gone half its distance.
  ASSERT_EQ(app_settings.showcode, 0);
  key(SDL_SCANCODE_RIGHT, true);
  for (int i = 0; i < 5000 && graph_camera_3d.pos[0] < 48; i++) pass();
  key(SDL_SCANCODE_RIGHT, false);
  frames(2);
  ASSERT_GE(graph_camera_3d.pos[0], 48);
  read_presented();
  EXPECT_EQ(sphere_disc(*this).inside_lit, 0) << "the solid moved out of the centre";
  const char* names[] = {sphere.c_str()};
  file_dialog_script(names, 1);
  file_open_dialog(0);
  until_drawn();
  expect_sphere_drawn(*this, "after File>Open");
}

// The default script first: File>Open of a 3D script shows its solid.
TEST_F(FirstUse, A3DScriptDrawsAfterOpeningIt) {
  std::string sphere = dir + "/sphere.oc";
  ASSERT_TRUE(qp_spit(sphere, sphere_script));
  start("");
  ASSERT_EQ(func_mode, MODE_XY);
  const char* names[] = {sphere.c_str()};
  file_dialog_script(names, 1);
  file_open_dialog(0);
  until_drawn();
  ASSERT_EQ(func_mode, MODE_XYZRGB);
  expect_sphere_drawn(*this, "after File>Open");
}

// File>New, the script pasted into the new window: its solid shows.
TEST_F(FirstUse, A3DScriptDrawsAfterNew) {
  start("");
  int row = menu_find_row("_New");
  ASSERT_GE(row, 0);
  code_window* first = active_window;
  menu_table[row].handler(menu_table[row].value);
  ASSERT_NE(active_window, first);
  edit_paste(sphere_script);
  until_drawn();
  ASSERT_EQ(func_mode, MODE_XYZRGB);
  expect_sphere_drawn(*this, "after File>New");
}

// ---- the 2D view the program sets up ---------------------------------------------------------

// The reset 2D view spans x -4..4 across the display's width (640 here, not
// the 800 of the default settings), centred on y 0 with square pixels: at
// start-up and after View>Reset.
TEST_F(FirstUse, The2DViewFitsTheDisplaysWidth) {
  start("");
  ASSERT_EQ(func_mode, MODE_XY);
  auto expect_fitted = [](const char* when) {
    EXPECT_DOUBLE_EQ(graph_view_2d.x0, -4.0) << when;
    EXPECT_DOUBLE_EQ(graph_view_2d.dx, 8.0 / 640) << when;
    EXPECT_DOUBLE_EQ(graph_view_2d.y0, 3.0) << when;
    EXPECT_DOUBLE_EQ(graph_view_2d.dy, -8.0 / 640) << when;
  };
  expect_fitted("at start");
  graph_view_2d.x0 += 3, graph_view_2d.dx *= 2;
  int row = menu_find_row("_Reset Zoom&Position");
  ASSERT_GE(row, 0);
  menu_table[row].handler(menu_table[row].value);
  expect_fitted("after View>Reset");
}

}  // namespace
