// The polygon built-ins from compiled scripts, read back from the frame's
// pixels and depths, on both polygon functions: the rasteriser (processors
// with SSE) and the self-contained fill of processors without it.
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/builtins/bi_script.h"

namespace {

const int32_t NEAREST = 1;
const uint32_t BG = 0xFF123456;

struct Gl : Script {
  void SetUp() override {
    Script::SetUp();
    make_frame(96, 64, 100);
    builtins_new_file_reset();
    gl_picinterp_setting = &NEAREST;
    depth_clear();
    clear(BG);
  }
  void TearDown() override {
    static const int32_t two = 2;
    gl_picinterp_setting = &two;
    gl_textures_drop_script_made();
    host_table_init(0);
    Script::TearDown();
  }
  void path(bool sse) {
    host_table_init(sse ? (PLAT_CPU_SSE | PLAT_CPU_SSE2) : 0);
    gl_textures_drop_script_made();
  }
  void depth_clear() {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) z_at(x, y) = 1e30f;
  }
  int count_not(uint32_t c) { return W * H - count_colour(c); }
};

// Texture making in the script: a[] of n colours, then glsettex(a,w,h).
std::string tex(const std::vector<const char *> &colours, int w, int h, const char *name = "a") {
  std::string a = name;
  std::string s = "  static " + a + "[" + std::to_string(colours.size()) + "];\n";
  for (size_t i = 0; i < colours.size(); i++)
    s += "  " + a + "[" + std::to_string(i) + "]=" + colours[i] + ";\n";
  return s + "  glsettex(" + a + "," + std::to_string(w) + "," + std::to_string(h) + ");\n";
}

const char *QUAD_NEAR = "  glbegin(GL_QUADS);\n  glvertex(-2,-2,12);\n  glvertex(2,-2,12);\n"
                        "  glvertex(2,2,12);\n  glvertex(-2,2,12);\n  glend();\n";
const char *QUAD_FAR = "  glbegin(GL_QUADS);\n  glvertex(-5,-5,20);\n  glvertex(5,-5,20);\n"
                       "  glvertex(5,5,20);\n  glvertex(-5,5,20);\n  glend();\n";

}  // namespace

TEST_F(Gl, CheckerSpriteShowsEachTexelAtItsQuadrantCentre) {
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "rasteriser" : "plain");
    path(sse);
    clear(BG);
    double idx = run(("()\n{\n  setcol(256,256,256);\n" +
                      tex({"0xff0000", "0x00ff00", "0x0000ff", "0xffffff"}, 2, 2) +
                      "  drawspr(32,24,8,0);\n  return (glsettex(-1));\n}\n").c_str());
    EXPECT_EQ(idx, 1);  // the new slot is current; glsettex(-1) keeps it
    EXPECT_EQ(at(28, 20), 0xFFFF0000u);
    EXPECT_EQ(at(36, 20), 0xFF00FF00u);
    EXPECT_EQ(at(28, 28), 0xFF0000FFu);
    EXPECT_EQ(at(36, 28), 0xFFFFFFFFu);
    EXPECT_EQ(count_not(BG), 16 * 16);  // window pixels 24..39 x 16..31
    EXPECT_EQ(at(23, 20), BG);
    EXPECT_EQ(at(40, 20), BG);
    EXPECT_EQ(at(28, 32), BG);
    EXPECT_TRUE(guards_intact());
  }
}

TEST_F(Gl, CullingKeepsTheOrientationItIsAskedFor) {
  path(true);
  const std::string cw = "  glvertex(10,10);\n  glvertex(50,10);\n  glvertex(10,40);\n";
  const std::string ccw = "  glvertex(10,10);\n  glvertex(10,40);\n  glvertex(50,10);\n";
  struct { const char *cull; const std::string *order; bool drawn; } cases[] = {
      {"", &cw, true},           {"", &ccw, false},
      {"GL_NONE", &ccw, true},   {"GL_NONE", &cw, true},
      {"GL_FRONT", &ccw, true},  {"GL_FRONT", &cw, false},
      {"GL_BACK", &cw, true},    {"GL_BACK", &ccw, false},
  };
  int drawn_count = -1;
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.cull) + (c.order == &cw ? " clockwise" : " anticlockwise"));
    clear(BG);
    depth_clear();
    std::string s = "()\n{\n" + tex({"0xff0000"}, 1, 1);
    if (*c.cull) s += std::string("  glcullface(") + c.cull + ");\n";
    s += "  glbegin(GL_TRIANGLES);\n" + *c.order + "  glend();\n}\n";
    run(s.c_str());
    int n = count_not(BG);
    if (!c.drawn) {
      EXPECT_EQ(n, 0);
      continue;
    }
    EXPECT_GT(n, 400);
    if (drawn_count < 0) drawn_count = n;
    EXPECT_EQ(n, drawn_count);  // both orientations cover the same pixels
    gl_state_reset();
  }
}

TEST_F(Gl, NearerQuadWinsInEitherOrderAndGetpixReturnsItsDepth) {
  for (bool sse : {false, true}) {
    for (bool near_first : {false, true}) {
      SCOPED_TRACE(std::string(sse ? "rasteriser" : "plain") + (near_first ? " near first" : ""));
      path(sse);
      clear(BG);
      depth_clear();
      std::string s = "()\n{\n  setcol(256,256,256);\n" + tex({"0xff0000"}, 1, 1) +
                      "  static b[1];\n  b[0]=0x00ff00;\n  glsettex(b,1,1);\n";
      std::string near_q = "  glsettex(2);\n" + std::string(QUAD_NEAR);
      std::string far_q = "  glsettex(1);\n" + std::string(QUAD_FAR);
      s += near_first ? near_q + far_q : far_q + near_q;
      s += "  r=0;\n  g=0;\n  b=0;\n  d=getpix(48,32,r,g,b);\n  return d*1000+g;\n}\n";
      double r = run(s.c_str());
      EXPECT_EQ(at(48, 32) & 0xFFFFFF, 0x00FF00u);  // the near quad
      EXPECT_EQ(at(48 + 10, 32) & 0xFFFFFF, 0xFF0000u);  // only the far one reaches there
      EXPECT_NEAR(r, 12 * 1000 + 255, 2);  // depth 12 (float), green 255
      EXPECT_NEAR(z_at(48, 32), 12.0f, 0.01f);
      EXPECT_NEAR(z_at(48 + 10, 32), 20.0f, 0.02f);
    }
  }
}

TEST_F(Gl, AlphaTestSkipsTransparentTexelsAndTheirDepth) {
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "rasteriser" : "plain");
    path(sse);
    clear(BG);
    depth_clear();
    // 0xff00ff00 from a script: alpha byte 0xff becomes 0 (transparent).
    run(("()\n{\n  setcol(256,256,256);\n" + tex({"0xff0000", "0xff00ff00"}, 2, 1) +
         "  glenable(GL_ALPHA_TEST);\n  drawspr(32,24,8,0);\n  gldisable(GL_ALPHA_TEST);\n"
         "  drawspr(70,24,8,0);\n}\n")
            .c_str());
    EXPECT_EQ(at(28, 20), 0xFFFF0000u);
    EXPECT_EQ(at(36, 20), BG);
    EXPECT_EQ(z_at(36, 20), 1e30f);
    EXPECT_EQ(count_not(BG), 8 * 16 + 16 * 16);
    EXPECT_EQ(at(74, 20) & 0xFFFFFF, 0x00FF00u);  // without the test it is drawn
  }
}

// Where both polygon functions agree (corners on whole pixels, colour
// unchanged, depth on, texels away from their shared edges, where the two
// round differently) they give the same pixels and depths.
TEST_F(Gl, BothProcessorPathsGiveTheSamePixels) {
  std::string s = "()\n{\n  setcol(256,256,256);\n" + tex({"0xff00ff"}, 1, 1) +
                  "  drawspr(20,20,8,0);\n  drawspr(60,40,12,6,0);\n" +
                  tex({"0x808080"}, 1, 1, "b") + QUAD_FAR + tex({"0x00ffff"}, 1, 1, "c") + QUAD_NEAR +
                  "}\n";
  std::vector<uint32_t> pix[2];
  std::vector<float> dep[2];
  for (int k = 0; k < 2; k++) {
    path(k == 1);
    clear(BG);
    depth_clear();
    run(s.c_str());
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) pix[k].push_back(at(x, y)), dep[k].push_back(z_at(x, y));
  }
  int differ = 0;
  for (size_t i = 0; i < pix[0].size(); i++) {
    if (pix[0][i] != pix[1][i] && differ++ < 8) {
      ADD_FAILURE() << "pixel " << i % W << "," << i / W << ": " << std::hex << pix[0][i]
                    << " " << pix[1][i];
    }
    if (dep[0][i] < 1e29f) {
      EXPECT_NEAR(dep[0][i], dep[1][i], dep[0][i] * 1e-3f);
    }
  }
  EXPECT_EQ(differ, 0);
}

TEST_F(Gl, PrimitiveModesDrawTheirRings) {
  path(true);
  gl_state.cull = 0;
  struct { const char *mode; int vertices; int pixels_min; } cases[] = {
      {"GL_TRIANGLE_STRIP", 5, 300}, {"GL_TRIANGLE_FAN", 5, 300}, {"GL_POLYGON", 5, 300},
      {"GL_QUAD_STRIP", 6, 300},     {"GL_COMPLEX", 5, 300},
  };
  const char *xy[6] = {"10,10", "30,10", "10,30", "30,30", "10,50", "30,50"};
  for (auto &c : cases) {
    SCOPED_TRACE(c.mode);
    clear(BG);
    depth_clear();
    std::string s = "()\n{\n" + tex({"0xff0000"}, 1, 1) + "  glcullface(GL_NONE);\n  glbegin(" +
                    c.mode + ");\n";
    for (int i = 0; i < c.vertices; i++) s += std::string("  glvertex(") + xy[i] + ");\n";
    s += "  glend();\n}\n";
    run(s.c_str());
    EXPECT_GT(count_not(BG), c.pixels_min);
    EXPECT_TRUE(guards_intact());
  }
  // Points: one in front is drawn with the colour, one behind the near
  // plane skipped, and the next one drawn again.
  clear(BG);
  depth_clear();
  run("()\n{\n  setcol(0x00ff00);\n  glbegin(GL_POINTS);\n  glvertex(0,0,10);\n"
      "  glvertex(0,0,-1);\n  glvertex(5,0,10);\n  glend();\n}\n");
  EXPECT_EQ(at(48, 32), 0x00FF00u);
  EXPECT_EQ(at(48 + 24, 32), 0x00FF00u);
  EXPECT_EQ(count_colour(0x00FF00), 2);
}

TEST_F(Gl, ContoursAndVertexLimits) {
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "rasteriser" : "plain");
    path(sse);
    clear(BG);
    depth_clear();
    // An outer square with a square hole (either orientation): the hole stays.
    run(("()\n{\n" + tex({"0xff0000"}, 1, 1) +
         "  glbegin(GL_COMPLEX);\n  glvertex(10,10);\n  glvertex(50,10);\n  glvertex(50,50);\n"
         "  glvertex(10,50);\n  glnextcontour();\n  glvertex(20,20);\n  glvertex(20,40);\n"
         "  glvertex(40,40);\n  glvertex(40,20);\n  glnextcontour();\n  glvertex(0,0);\n"
         "  glvertex(5,0);\n  glend();\n}\n")
            .c_str());
    EXPECT_NE(at(15, 15), BG);
    EXPECT_EQ(at(30, 30), BG);
    EXPECT_EQ(count_not(BG), 40 * 40 - 20 * 20);
    // 1025 vertices of a complex polygon: the last is dropped, the rest drawn.
    clear(BG);
    depth_clear();
    run(("()\n{\n" + tex({"0xff0000"}, 1, 1) +
         "  glbegin(GL_COMPLEX);\n  for(i=0;i<1025;i++)\n  {\n"
         "    a=i*6.283185307/1024;\n    glvertex(48+20*cos(a),32+20*sin(a));\n  }\n"
         "  glend();\n}\n")
            .c_str());
    EXPECT_GT(count_not(BG), 1100);
    EXPECT_TRUE(guards_intact());
  }
}

// Every size, count, index and mode a script passes is checked.
TEST_F(Gl, BadArgumentsAreRefused) {
  path(true);
  struct { const char *body; double result; } cases[] = {
      {"  static a[4];\n  return (glsettex(a,0,5));\n", -1},
      {"  static a[4];\n  return (glsettex(a,3,2));\n", -1},  // 6 texels, the array holds 4
      {"  static a[4];\n  return (glsettex(a,8193,1));\n", -1},
      {"  static a[4];\n  return (glsettex(a,2,-2));\n", -1},
      {"  return (glsettex(keystatus,2,2));\n", -1},  // not the program's own data
      {"  return (glremovetex(0));\n", -1},
      {"  return (glremovetex(1));\n", -1},
      {"  return (glremovetex(-1));\n", -1},
      {"  return (glsettex(5));\n", 0},
      {"  return (glsettex(-1));\n", 0},
      {"  glbegin(-7);\n  glvertex(1,1,1);\n  glbegin(99);\n  glend();\n  return 0;\n", 0},
      {"  glenable(GL_DEPTH_TEST+0.5);\n  gldisable(GL_DEPTH_TEST+0.5);\n  return 0;\n", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.body);
    gl_state_reset();
    EXPECT_EQ(run((std::string("()\n{\n") + c.body + "}\n").c_str()), c.result);
    EXPECT_EQ(gl_state.texture, 0);
    EXPECT_EQ(gl_state.depth_test, 1);
    EXPECT_TRUE(guards_intact());
  }
  EXPECT_EQ(run("()\n{\n  x=glsethei(5);\n  y=glsethei(0.0005);\n  return x*10+y;\n}\n"), 5);
}

// A removed texture is never read again: the slot that moves into its place
// stays current under its new index.
TEST_F(Gl, RemovedTextureIsNeverReadAgain) {
  path(true);
  double r = run(("()\n{\n  setcol(256,256,256);\n" + tex({"0xff0000"}, 1, 1) +
                  "  static b[1];\n  b[0]=0x00ff00;\n  glsettex(b,1,1);\n"
                  "  static c[1];\n  c[0]=0x0000ff;\n  t=glsettex(c,1,1);\n"
                  "  glremovetex(1);\n  drawspr(20,20,4,0);\n  return t*10+glsettex(-1);\n}\n")
                     .c_str());
  EXPECT_EQ(r, 31);  // the blue texture was slot 3 and is now slot 1
  EXPECT_EQ(at(20, 20), 0xFF0000FFu);
  EXPECT_EQ(gl_texture_count, gl_texture_compile_count + 2);
  // Removing the current texture makes slot 0 current.
  EXPECT_EQ(run("()\n{\n  glsettex(2);\n  glremovetex(2);\n  return (glsettex(-1));\n}\n"), 0);
}

// Graph threads drawing polygons at once: each thread builds its own
// primitive and the fill stays whole. Every row band gets exactly its own
// quad: a vertex taken from another thread's list would change the area.
TEST_F(Gl, ThreadsDrawingAtOnceDoNotMix) {
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "rasteriser" : "plain");
    path(sse);
    clear(BG);
    depth_clear();
    ASSERT_TRUE(compile(("(x,y)\n{\n  setcol(256,256,256);\n  glsettex(1);\n"
                         "  glbegin(GL_QUADS);\n  glvertex(8,y*4);\n  glvertex(88,y*4);\n"
                         "  glvertex(88,y*4+4);\n  glvertex(8,y*4+4);\n  glend();\n"
                         "  return 0;\n}\n")));
    // Slot 1: a white texture the threads all draw with.
    static double white[1] = {0xffffff};
    script_memory_set(SCRIPT_MEM_ZEMS, white, sizeof white);
    ASSERT_EQ(bi_glsettex_array(white, 1, 1), 1);
    typedef double (*fn2)(double, double);
    fn2 f = (fn2)entry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([f, t] {
        load_cw(0x123F);
        for (int rep = 0; rep < 20; rep++)
          for (int y = t; y < 16; y += 4) f(0, y);
      });
    for (auto &th : threads) th.join();
    EXPECT_EQ(count_not(BG), 80 * 64);
    for (int y = 0; y < H; y++) EXPECT_EQ(at(8, y), 0xFFFFFFFFu) << y;
    EXPECT_EQ(at(7, 10), BG);
    EXPECT_TRUE(guards_intact());
    script_memory_set(SCRIPT_MEM_ZEMS, nullptr, 0);
  }
}
