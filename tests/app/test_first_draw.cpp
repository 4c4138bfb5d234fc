// What scripts named on the command line draw at start-up: a map script's
// lit room under the default compiler, cones and a sphere after them, a
// voxel model and a height relief, each judged over whole regions of the
// picture.
#include "tests/app/first_use.h"
#include "tests/map/map_fixture.h"
#include "tests/render/qrt_file.h"

namespace {

// ---- a map script --------------------------------------------------------------------------

// A map script given on the command line, compiled by the default compiler
// (Zemscript): a white box room lit by one light, seen from a camera on the
// plane through the light across y, where the light pass parts its two
// hemispheres; that plane runs down the middle column of the F12 screenshot.
// Every surface faces the light and nothing casts a shadow: no pixel of the
// picture is left at the ambient level, and the middle column is as bright
// as its neighbours.
TEST_F(FirstUse, MapScriptsLitRoomShowsNoDarkSeam) {
  W = 800;
  H = 600;
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
  ASSERT_TRUE(write_file(dir + "/box.qvm", m.qvm2()));
  ASSERT_TRUE(write_file(dir + "/white.tga", tga_picture(2, 2, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF})));
  std::string box = dir + "/box.qvm", white = dir + "/white.tga";
  std::string script = "()\r\n{\r\n  static s, x, y, z, h, v, t, p, i;\r\n  if (glob[0] == 0)\r\n  {\r\n"
                       "    mapload(\"" + box + "\", s, x, y, z, h, v, t);\r\n"
                       "    mapsetsectf(0, MAP_FILE, \"" + white + "\");\r\n"
                       "    mapsetsectf(0, MAP_FILE + 1, \"" + white + "\");\r\n"
                       "    for (i = 0; i < 4; i++) mapsetwallf(0, i, MAP_FILE, \"" + white + "\");\r\n"
                       "    p = mapinsspri(0, 6, 4, 4);\r\n    mapsetspri(p, MAP_RGB, 16, 16, 16);\r\n"
                       "    mapsetspri(p, MAP_INVISIBLE, 1);\r\n    mapsetlight(MAP_SPRI, p);\r\n"
                       "    glob[0] = 1;\r\n  }\r\n  mapdraw(1, 4, 4, 0, 0, 0);\r\n  refresh();\r\n}\r\n";
  ASSERT_TRUE(qp_spit(dir + "/room.oc", script));
  std::string room = dir + "/room.oc";
  start("showcode=0\r\n", {room.c_str()});
  ASSERT_EQ(active_program.compiler, 1);  // the default: Zemscript
  frames(3);
  screenshot();
  // The rows below the top band that messages may use.
  int ambient = 0, lit = 0, middle = 0, beside = 0;
  for (int y = 40; y < H - 40; y++)
    for (int x = 0; x < W; x++) {
      uint32_t c = px(x, y);
      ambient += c == 0x272727;
      lit += (c & 255) > 60;
      if (x == W / 2) middle += c & 255;
      if (x == W / 2 - 2 || x == W / 2 + 2) beside += c & 255;
    }
  EXPECT_EQ(ambient, 0);
  EXPECT_GT(lit, (H - 80) * W * 9 / 10);
  EXPECT_GT(2 * middle, beside * 9 / 10);  // the middle column about as bright as the two beside it
}

// ---- spheres, cones, voxel models and relief at start-up ------------------------------

// The script file named on the command line, as a user starts the program
// with it (CR LF line ends, as scripts are saved); frames until its picture
// is shown.
struct FirstDraw : FirstUse {
  void run_script(const std::string& text) {
    std::string path = dir + "/shapes.oc";
    ASSERT_TRUE(qp_spit(path, crlf(text)));
    start("", {path.c_str()});
    frames(3);
    read_presented();
  }
  // Pixels of the region [x0, x1) x [y0, y1) for which ok(r, g, b) fails.
  template <class F>
  int failing(int x0, int y0, int x1, int y1, F ok) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        uint32_t c = px(x, y);
        n += !ok((int)(c >> 16) & 255, (int)(c >> 8) & 255, (int)c & 255);
      }
    return n;
  }
};

static bool black(int r, int g, int b) { return r == 0 && g == 0 && b == 0; }

// Two capsule-like cones and a sphere drawn after them, at 640 x 480 (the
// view's centre 320, 240, focal length 320): each covers its region whole,
// in its colour's shades, and the background stays black.
TEST_F(FirstDraw, ConesAndTheSphereAfterThemAreDrawnWhole) {
  run_script(
      "()\n{\n"
      "   cls(0);\n   clz(1e32);\n"
      "   setcol(255,128,64);\n"
      "   drawcone(-2,0,6,1, 2,0,6,1);\n"
      "   drawcone(-2,3,9,0.5, 2,3,10,1.2);\n"
      "   setcol(64,255,64);\n"
      "   drawsph(0,-2.2,7,0.7);\n"
      "}\n");
  auto orange = [](int r, int g, int b) { return r >= g && g > b && b > 0; };
  auto green = [](int r, int g, int b) { return g > r && g > b; };
  EXPECT_EQ(failing(200, 215, 440, 266, orange), 0);  // the capsule, caps and body
  EXPECT_EQ(failing(265, 340, 365, 347, orange), 0);  // the cone's body
  EXPECT_EQ(failing(300, 125, 340, 155, green), 0);   // the sphere drawn after them
  EXPECT_EQ(failing(0, 60, 120, 480, black), 0);
  EXPECT_EQ(failing(520, 60, 640, 480, black), 0);
  EXPECT_EQ(failing(0, 400, 640, 480, black), 0);
}

// The voxel box the user saw cut by a black row (the row above the view's
// centre, where the edge between two voxel rows falls on a pixel boundary):
// at 640 x 480 the front face of the 16 x 8 x 12 box spans columns 343..433
// and rows 206..273, and every pixel of it is painted.
TEST_F(FirstDraw, VoxelBoxHasNoGapLine) {
  const std::vector<uint8_t> model = qrt_file(16, 8, 12, box_surface(16, 8, 12));
  ASSERT_TRUE(qp_spit(dir + "/box.qrt", std::string(model.begin(), model.end())));
  run_script("()\n{\n   cls(0);\n   clz(1e32);\n   drawqrt(\"box.qrt\",0.1,1.2,0,6,0,0);\n}\n");
  auto painted = [](int r, int g, int b) { return !black(r, g, b); };
  EXPECT_EQ(failing(345, 208, 432, 272, painted), 0);
  EXPECT_EQ(failing(0, 60, 330, 480, black), 0);
  EXPECT_EQ(failing(450, 60, 640, 480, black), 0);
}

// A height relief through the gl built-ins with the default (bilinear)
// filtering: a 4 x 4 texture whose first and last columns are red and full
// height, the middle ones green and half as high, on a quad 4 units wide at
// depth 10 standing 2 units toward the eye.
static std::string relief_script(const std::string& camera) {
  std::string s = "()\n{\n   static a[16];\n   static made;\n   if (made == 0)\n   {\n";
  for (int i = 0; i < 16; i++)
    s += "      a[" + std::to_string(i) + "] = " + (i % 4 == 0 || i % 4 == 3 ? "0xc02020" : "0x7f20a020") +
         ";\n";
  s += "      glsettex(a,4,4);\n      made = 1;\n   }\n   cls(0);\n   clz(1e32);\n" + camera +
       "   setcol(256,256,256);\n   glsethei(16);\n   glbegin(GL_QUADS);\n"
       "   gltexcoord(0,0); glvertex(-2,-2,10);\n   gltexcoord(1,0); glvertex(2,-2,10);\n"
       "   gltexcoord(1,1); glvertex(2,2,10);\n   gltexcoord(0,1); glvertex(-2,2,10);\n"
       "   glend();\n}\n";
  return s;
}

// Seen head-on (the lines of sight through its corners included), every
// pixel over the quad (columns and rows 256..383 and 176..303) shows the
// relief, with colours between red and green where the surface blends.
TEST_F(FirstDraw, ReliefSeenHeadOnCoversItsPolygon) {
  run_script(relief_script(""));
  EXPECT_EQ(failing(256, 176, 384, 304, [](int r, int g, int b) { return !black(r, g, b); }), 0);
  int blends = failing(256, 176, 384, 304, [](int r, int g, int) { return !(r > 40 && g > 40); });
  EXPECT_GT(blends, 1000);
  EXPECT_EQ(failing(0, 60, 200, 480, black), 0);
}

// From the +x side (eye at 6, 0, 7 looking at the quad's centre) the cut
// wall along the u = 1 edge faces the eye: it is drawn whole, in the red of
// the edge columns (the texture wraps, so with bilinear filtering the
// surface at that edge lies between the last column and the first).
TEST_F(FirstDraw, ReliefWallTakesItsOwnEdgesColour) {
  run_script(relief_script("   setcam(6,0,7,-1.1071487,0);\n"));
  EXPECT_EQ(failing(275, 190, 355, 290, [](int r, int g, int b) { return r > 2 * g && r > 2 * b; }), 0);
}

}  // namespace
