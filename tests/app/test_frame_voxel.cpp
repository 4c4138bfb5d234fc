// The 3D modes through the frame: real compiled scripts sampled by the real
// pool on several threads (x87 and SSE2 slice functions), the grid they leave
// (solid, surface and open-face bits, distances, normal bytes), the calls the
// pipeline makes, and the display's face colours on the presented pixels.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "tests/app/app_test_util.h"
#include "tests/app/frame_fixture.h"
#include "ide/ide_test.h"
#include "voxel/voxel.h"
#include "zems/zems.h"

namespace {

std::string num(double v) {
  char b[40];
  snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Calls of compiled code on pool threads, counted by the gate of a built-in
// the script calls once per call (setpix outside the frame draws nothing).
std::atomic<int> pool_calls;
void count_enter(void) {
  plat_busy_enter();
  if (thread_slot >= 2) pool_calls++;
}
void count_leave(void) { plat_busy_leave(); }

struct Voxels : FrameTest, ::testing::WithParamInterface<int> {
  void SetUp() override {
    FrameTest::SetUp();
    mode_row_select_forced(GetParam());
    app_settings.usenumcpu = 4;
    pool_calls = 0;
  }
  void TearDown() override {
    if (thunk) zems_end();
    busy_gate_install();
    FrameTest::TearDown();
  }
  void grid_size(int n) { app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = n; }
  // Runs the script until its solid is computed (mode 9: once per start).
  void compute(const std::string& s) {
    set_script(s);
    frame_done();
    ASSERT_NE(active_program.entry, nullptr) << s << ": " << compile_error_text;
    ASSERT_EQ(func_mode, MODE_XYZRGB);
  }
  static size_t cell(int x, int y, int z) {
    const voxel_grid_t& g = voxel_grid;
    return ((size_t)x * (g.vy + 2) + y) * g.column + z;
  }
  static bool bit(const uint32_t* bits, int x, int y, int z) {
    const voxel_grid_t& g = voxel_grid;
    return (bits[((size_t)x * (g.vy + 2) + y) * g.words + (z >> 5)] >> (z & 31)) & 1;
  }
  // A Zemscript program of mode (x,y,z,&r,&g,&b) as the recompile step
  // leaves it (without the QUIX path), run until its solid is computed and
  // kept loaded until zems_end.
  zems_program zp{};
  void* thunk = nullptr;
  void zems_start(const char* text);
  void zems_end(void) {
    graph_pool_stop();
    active_program.entry = nullptr;
    active_program.compiler = 0;
    if (thunk) zems_free_thunk(thunk);
    thunk = nullptr;
    zems_free_program(&zp);
  }
  static bool solid(int x, int y, int z) { return bit(voxel_grid.solid_bits, x, y, z); }
  static bool surface(int x, int y, int z) { return bit(voxel_grid.surface_bits, x, y, z); }
  static uint32_t colour_word(int x, int y, int z) { return (uint32_t)voxel_grid.colour_cells[cell(x, y, z)]; }
  static uint32_t surface_word(int x, int y, int z) { return (uint32_t)voxel_grid.surface_cells[cell(x, y, z)]; }
};

TEST_P(Voxels, SingleVoxel) {
  grid_size(8);
  builtin_host.gate_enter = count_enter;
  builtin_host.gate_leave = count_leave;
  voxel_grid_prepare(8, 8, 8);
  double p[3];
  voxel_cell_position(4, 5, 6, p);
  compute("(x,y,z,&r,&g,&b) { setpix(-5,-5); r=10; g=20; b=30; "
          "if (fabs(x-(" + num(p[0]) + "))+fabs(y-(" + num(p[1]) + "))+fabs(z-(" + num(p[2]) +
          ")) < 0.01) return 1; return -1; }");
  int solids = 0, surfaces = 0;
  for (int x = 0; x <= 9; x++)
    for (int y = 0; y <= 9; y++)
      for (int z = 0; z <= 9; z++) solids += solid(x, y, z), surfaces += surface(x, y, z);
  EXPECT_EQ(solids, 1);
  EXPECT_EQ(surfaces, 1);
  ASSERT_TRUE(surface(4, 5, 6));
  EXPECT_EQ(colour_word(4, 5, 6), 63u << 24 | 0x0A141E);  // every face open, the colour
  EXPECT_EQ(surface_word(4, 5, 6), 252u << 24);            // P = Q: every step inside; no normal
  // Every cell once, then six bisection calls for the one surface cell.
  EXPECT_EQ(pool_calls.load(), 8 * 8 * 8 + 6);
}

TEST_P(Voxels, FilledGridHasItsOuterLayerAsSurface) {
  grid_size(8);
  compute("(x,y,z,&r,&g,&b) { r=128; g=64; b=300; return 1; }");
  int surfaces = 0;
  for (int x = 1; x <= 8; x++)
    for (int y = 1; y <= 8; y++)
      for (int z = 1; z <= 8; z++) {
        ASSERT_TRUE(solid(x, y, z));
        bool outer = x == 1 || x == 8 || y == 1 || y == 8 || z == 1 || z == 8;
        ASSERT_EQ(surface(x, y, z), outer) << x << "," << y << "," << z;
        surfaces += outer;
        uint32_t mask = (x == 1) | (x == 8) << 1 | (y == 1) << 2 | (y == 8) << 3 | (z == 1) << 4 | (z == 8) << 5;
        ASSERT_EQ(colour_word(x, y, z), mask << 24 | 0x8040FF) << x << "," << y << "," << z;
        if (outer) {
          ASSERT_EQ(surface_word(x, y, z) >> 24, 252u);  // outside the grid is solid too
        }
      }
  EXPECT_EQ(surfaces, 8 * 8 * 8 - 6 * 6 * 6);
  EXPECT_FALSE(solid(0, 4, 4));
  EXPECT_FALSE(solid(4, 4, 9));
  // The middle of each side: a flat neighbourhood, the normal along the axis
  // into the solid (bytes x, y, z of the word's low 24 bits).
  struct { int x, y, z; uint32_t normal; } sides[] = {
      {1, 4, 4, 128 << 16 | 128 << 8 | 255}, {8, 4, 4, 128 << 16 | 128 << 8 | 1},
      {4, 1, 4, 128 << 16 | 255 << 8 | 128}, {4, 8, 4, 128 << 16 | 1 << 8 | 128},
      {4, 4, 1, 255u << 16 | 128 << 8 | 128}, {4, 4, 8, 1 << 16 | 128 << 8 | 128},
  };
  for (auto& s : sides)
    EXPECT_EQ(surface_word(s.x, s.y, s.z) & 0xFFFFFF, s.normal) << s.x << "," << s.y << "," << s.z;
}

TEST_P(Voxels, SphereNormalsPointToTheCentre) {
  grid_size(24);
  compute("(x,y,z,&r,&g,&b) { r=200; g=100; b=50; return 0.5-(x*x+y*y+z*z); }");
  const voxel_grid_t& g = voxel_grid;
  int checked = 0, wrong_solid = 0, wrong_normal = 0, wrong_distance = 0;
  for (int x = 1; x <= g.vx; x++)
    for (int y = 1; y <= g.vy; y++)
      for (int z = 1; z <= g.vz; z++) {
        double p[3];
        voxel_cell_position(x, y, z, p);
        double f = 0.5 - (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (std::fabs(f) > 1e-9) wrong_solid += solid(x, y, z) != (f > 0);
        if (!surface(x, y, z)) continue;
        checked++;
        uint32_t s = surface_word(x, y, z);
        double n[3] = {(double)(s & 255) - 128, (double)(s >> 8 & 255) - 128, (double)(s >> 16 & 255) - 128};
        double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        double pp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        double cosine = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) / (nn * pp);
        if (!(cosine > 0.9)) wrong_normal++;
        // The distance puts the surface on the segment out of the open faces,
        // to a 64th of it: at the sphere's radius.
        uint32_t mask = colour_word(x, y, z) >> 24;
        const float* off = g.face_offset[mask];
        double t = (s >> 24) / 256.0 + 1.0 / 128, q[3];
        for (int a = 0; a < 3; a++) q[a] = p[a] + t * off[a];
        double len = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
        double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        double out[3] = {p[0] + off[0], p[1] + off[1], p[2] + off[2]};
        bool crosses = 0.5 - (out[0] * out[0] + out[1] * out[1] + out[2] * out[2]) <= 0;
        if (crosses && std::fabs(r - std::sqrt(0.5)) > len / 64 + 1e-9) wrong_distance++;
      }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(wrong_solid, 0);
  EXPECT_EQ(wrong_normal, 0);
  EXPECT_EQ(wrong_distance, 0);
}

// However many threads share the pipeline, the grid is the one a single
// thread leaves, running the three stages index by index: a solid whose
// slices take very different times (so they finish out of order), with
// colours, distances and normals that differ from cell to cell.
TEST_P(Voxels, EveryThreadCountLeavesTheSameGrid) {
  grid_size(32);
  const std::string script =
      "(x,y,z,&r,&g,&b) { i=0; n=60*(sin(x*37)+1); while(i<n) { i=i+1; } "
      "r=x*100+128; g=y*100+128; b=z*100+128; "
      "return 0.4-(x*x+2*y*y+z*z/2)+0.15*sin(x*7)*cos(y*5)*sin(z*3); }";
  auto grid = [] {
    const voxel_grid_t& g = voxel_grid;
    size_t words = (size_t)(g.vx + 2) * (g.vy + 2) * g.words, cells = (size_t)(g.vx + 2) * (g.vy + 2) * g.column;
    std::vector<uint32_t> all(g.solid_bits, g.solid_bits + words);
    all.insert(all.end(), g.surface_bits, g.surface_bits + words);
    all.insert(all.end(), g.colour_cells, g.colour_cells + cells);
    all.insert(all.end(), g.surface_cells, g.surface_cells + cells);
    return all;
  };
  app_settings.usenumcpu = 1;
  compute(script);
  const std::vector<uint32_t> one = grid();
  int surfaces = 0;
  for (int x = 1; x <= 32; x++)
    for (int y = 1; y <= 32; y++)
      for (int z = 1; z <= 32; z++) surfaces += surface(x, y, z);
  ASSERT_GT(surfaces, 500);
  for (int n : {3, 8}) {
    app_settings.usenumcpu = n;
    compute(script);
    ASSERT_EQ(graph_pool.size, n);
    EXPECT_TRUE(grid() == one) << n << " threads";
  }
}

// A job that outlasts its time slice keeps the pool's threads where they
// stopped: the frames until it finishes are drawn by the main thread alone,
// and a frame whose slice finished the job by every thread of the pool.
TEST_P(Voxels, ThreadsStoppedInsideAJobAreLeftToIt) {
  grid_size(16);
  app_settings.timeoutms = 1;
  set_script("(x,y,z,t,&r,&g,&b) { i=0; while(i<4000) { i=i+1; } r=200; g=100; b=50; "
             "return 0.5-(x*x+y*y+z*z); }");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  ASSERT_EQ(func_mode, MODE_XYZTRGB);
  int finished = 0, unfinished = 0;
  for (int f = 0; f < 100000 && (finished < 2 || unfinished < 1); f++) {
    uint32_t jobs = graph_pool.display_jobs;
    frame();
    int shared = graph_pool.display_jobs != jobs;
    if (graph_pool.last_wait_result == 0) {
      finished++;
      ASSERT_TRUE(shared) << "frame " << f << ": the job finished, the pool is free to draw";
    } else {
      unfinished++;
      ASSERT_FALSE(shared) << "frame " << f << ": the threads are inside the job";
    }
  }
  EXPECT_GE(finished, 2);
  EXPECT_GE(unfinished, 1);
}

// One thread: the slices in order, each column from y = vy down, each from
// z = vz down; the x of the script is the slice's.
std::vector<double> call_x, call_y, call_z;
void record_enter(void) {
  plat_busy_enter();
  if (thread_slot >= 2) {
    call_x.push_back(host_vars.glob[0]);
    call_y.push_back(host_vars.glob[1]);
    call_z.push_back(host_vars.glob[2]);
  }
}

TEST_P(Voxels, OneThreadSamplesSliceColumnCellFromTheTop) {
  grid_size(4);
  app_settings.usenumcpu = 1;
  call_x.clear(), call_y.clear(), call_z.clear();
  builtin_host.gate_enter = record_enter;
  builtin_host.gate_leave = count_leave;
  compute("(x,y,z,&r,&g,&b) { glob[0]=x; glob[1]=y; glob[2]=z; setpix(-5,-5); return -1; }");
  ASSERT_EQ(call_x.size(), 64u);  // nothing solid: no bisection
  int k = 0;
  for (int x = 1; x <= 4; x++)
    for (int y = 4; y >= 1; y--)
      for (int z = 4; z >= 1; z--, k++) {
        double p[3];
        voxel_cell_position(x, y, z, p);
        ASSERT_EQ(call_x[k], p[0]) << k;
        ASSERT_EQ(call_y[k], p[1]) << k;
        ASSERT_EQ(call_z[k], p[2]) << k;
      }
}

// NaN is solid for the x87 slices, not for the SSE2 ones.
TEST_P(Voxels, NanIsSolidForTheX87FamilyOnly) {
  grid_size(4);
  compute("(x,y,z,&r,&g,&b) sqrt(x*x*0-1)");
  const voxel_grid_t& g = voxel_grid;
  int solids = 0;
  for (size_t w = 0; w < (size_t)g.words * (g.vx + 2) * (g.vy + 2); w++)
    solids += __builtin_popcount(g.solid_bits[w]);
  EXPECT_EQ(solids, GetParam() ? 0 : 64);
}

// Zemscript code reaches the 3D modes through its entry stub and the x87
// slice functions (the SSE2 ones take QUIX code only), in its own
// floating-point state on the pool threads: a sphere, as from QUIX.
int accept_unnamed(int, const char* name, const char*) { return strcmp(name, "@unnamed") == 0; }
void Voxels::zems_start(const char* text) {
  static zems_context zc;
  zems_set_header_callback(&zc, accept_unnamed);
  zp = {};
  ASSERT_EQ(zems_compile(&zc, &zp, ZEMS_FLAG_LENIENT, text), 0) << zems_error_text(&zc);
  thunk = zems_make_entry_thunk(&zp, 0);
  ASSERT_NE(thunk, nullptr);
  graph_pool_stop();
  app_free_program();
  func_mode = MODE_XYZRGB;
  active_program.entry = thunk;
  active_program.compiler = 1;
  graph_pool_start();
  for (int i = 0; i < 50 && !(graph_pool.frame_count > 0 && graph_pool.last_wait_result == 0); i++) frame();
  ASSERT_GT(graph_pool.frame_count, 0) << "the solid was not computed";
}
struct ZemsVoxels : Voxels {};
TEST_P(ZemsVoxels, SphereThroughTheX87Slices) {
  grid_size(16);
  zems_start("(x,y,z,&r,&g,&b) { r = 200.7; g = 100; b = 50; return 0.5-(x*x+y*y+z*z); }");
  zems_end();
  const voxel_grid_t& g = voxel_grid;
  int wrong_solid = 0, wrong_normal = 0, surfaces = 0, wrong_colour = 0;
  for (int x = 1; x <= g.vx; x++)
    for (int y = 1; y <= g.vy; y++)
      for (int z = 1; z <= g.vz; z++) {
        double p[3];
        voxel_cell_position(x, y, z, p);
        double f = 0.5 - (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (std::fabs(f) > 1e-9) wrong_solid += solid(x, y, z) != (f > 0);
        if (!surface(x, y, z)) continue;
        surfaces++;
        // 200.7 rounds down in Zemscript's state.
        wrong_colour += (colour_word(x, y, z) & 0xFFFFFF) != 0xC86432u;
        uint32_t s = surface_word(x, y, z);
        double n[3] = {(double)(s & 255) - 128, (double)(s >> 8 & 255) - 128, (double)(s >> 16 & 255) - 128};
        wrong_normal += -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) <= 0;
      }
  EXPECT_GT(surfaces, 50);
  EXPECT_EQ(wrong_solid, 0);
  EXPECT_EQ(wrong_colour, 0);
  EXPECT_EQ(wrong_normal, 0);
}

// Sizes from the settings file are kept to what the grid takes, each axis on
// its own: a negative one, a huge one, a small one.
TEST_P(Voxels, SettingsSizesAreKeptWithinTheGrid) {
  app_settings.voxsiz = -5;
  app_settings.voysiz = 1 << 30;
  app_settings.vozsiz = 3;
  compute("(x,y,z,&r,&g,&b) x+y+z");
  const voxel_grid_t& g = voxel_grid;
  EXPECT_EQ(g.vx, VOXEL_SIZE_MIN);
  EXPECT_EQ(g.vy, VOXEL_SIZE_MAX);
  EXPECT_EQ(g.vz, 3);
  EXPECT_EQ(host_vars.voxres, VOXEL_SIZE_MIN);
  EXPECT_DOUBLE_EQ(g.spacing, 2.0 / (VOXEL_SIZE_MAX - 1));
  // The solid is the half-space x+y+z > 0: cells of both kinds.
  int solids = 0;
  for (int x = 1; x <= g.vx; x++)
    for (int y = 1; y <= g.vy; y++)
      for (int z = 1; z <= g.vz; z++) solids += solid(x, y, z);
  EXPECT_GT(solids, 0);
  EXPECT_LT(solids, g.vx * g.vy * g.vz);
}

INSTANTIATE_TEST_SUITE_P(X87, ZemsVoxels, ::testing::Values(0));
INSTANTIATE_TEST_SUITE_P(Families, Voxels, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param ? "sse2" : "x87");
                         });

// ---- the display ------------------------------------------------------------------------

struct VoxelDisplay : FrameTest {
  void SetUp() override {
    FrameTest::SetUp();
    // Big enough that the near faces lie beyond depth 1 of the camera's
    // scale (the grid's size / 64 per world unit).
    app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = 16;
    app_settings.usevoxlight = 0;
    app_settings.g3drollfix = 0;  // the camera stays as the test sets it
  }
  void TearDown() override {
    graph_view_reset();
    app_settings.usevoxlight = 0;
    FrameTest::TearDown();
  }
  // A camera 96 units out, looking along `forward` at the centre, with `down`
  // (perpendicular to it) down the screen.
  static void look(const double f[3], const double d[3]) {
    graph_camera_3d_t& c = graph_camera_3d;
    for (int a = 0; a < 3; a++) c.forward[a] = (float)f[a], c.down[a] = (float)d[a], c.pos[a] = (float)(-96 * f[a]);
    c.right[0] = (float)(d[1] * f[2] - d[2] * f[1]);
    c.right[1] = (float)(d[2] * f[0] - d[0] * f[2]);
    c.right[2] = (float)(d[0] * f[1] - d[1] * f[0]);
  }
  uint32_t centre() const { return px(W / 2, H / 2); }
};

TEST_F(VoxelDisplay, FaceColoursWithoutLighting) {
  set_script("(x,y,z,&r,&g,&b) { r=128; g=128; b=128; return 1; }");
  frame_done();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  // From each side, the face toward the camera: x-1 +5, x+1 -5, y-1 +2,
  // y+1 -2, z-1 +8, z+1 -8 on every channel.
  struct { double f[3], d[3]; uint32_t want; } sides[] = {
      {{1, 0, 0}, {0, 0, 1}, 0x858585}, {{-1, 0, 0}, {0, 0, 1}, 0x7B7B7B},
      {{0, 1, 0}, {0, 0, 1}, 0x828282}, {{0, -1, 0}, {0, 0, 1}, 0x7E7E7E},
      {{0, 0, 1}, {0, 1, 0}, 0x888888}, {{0, 0, -1}, {0, 1, 0}, 0x787878},
  };
  for (auto& s : sides) {
    look(s.f, s.d);
    frame();
    EXPECT_EQ(centre(), s.want) << s.f[0] << "," << s.f[1] << "," << s.f[2];
    EXPECT_EQ(px(0, 0), 0u) << "the corner of the frame shows no solid";
  }
}

// Help>Example's two 3D scripts show their solid from the reset camera.
TEST_F(VoxelDisplay, TheHelpExamplesDraw) {
  const char* examples[] = {
      "(x,y,z,&r,&g,&b)\rr = x*128+128;\rg = y*128+128;\rb = z*128+128;\rx^2+y^2+z^2 < 1",
      "(x,y,z,t,&r,&g,&b)\rr = x*128+128;\rg = y*128+128;\rb = z*128+128;\rx^2+y^2+z^2 < sin(t)+1"};
  for (const char* e : examples) {
    graph_view_reset();
    set_script(e);
    for (int i = 0; i < 3; i++) frame_done();
    ASSERT_NE(active_program.entry, nullptr) << e << ": " << compile_error_text;
    int lit = 0, colours = 0;
    uint32_t first = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if (uint32_t p = px(x, y)) {
          if (!lit++) first = p;
          colours += p != first;
        }
    EXPECT_GT(lit, W * H / 20) << e;
    EXPECT_GT(colours, 0) << e << ": the colours follow the position";
  }
}

TEST_F(VoxelDisplay, FaceColoursWithLighting) {
  app_settings.usevoxlight = 1;
  set_script("(x,y,z,&r,&g,&b) { r=128; g=64; b=200; return 1; }");
  frame_done();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  // Obliquely from the x-1 side: the light (the camera's right) leans on the
  // face's normal (+x, into the solid), so the face is scaled by
  // e = round(127 * L.x * 128 + 32768) / 32768.
  double f[3] = {0.8, 0.0, 0.6}, d[3] = {0.6 * 0.6, 0.8, -0.48};
  double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double& c : d) c /= dl;
  look(f, d);
  frame();
  int lit = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) lit += px(x, y) != 0;
  EXPECT_GT(lit, 0) << "nothing drawn";
  double lx = graph_camera_3d.right[0];
  ASSERT_GT(std::fabs(lx), 0.1);
  int e = (int)std::lrint(127 * lx * 128 + 32768);
  auto scale = [&](int c) { int v = (c * e) >> 15; return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
  // Beside the centre, whose ray meets the face at a corner of four cells:
  // inside the face of one cell of the flat middle.
  uint32_t face = px(W / 2 - 3, H / 2 - 2);
  EXPECT_EQ(face, scale(128) << 16 | scale(64) << 8 | scale(200));
  EXPECT_NE(face, 0x8040C8u) << "lighting changed nothing";
}

// However many threads draw the finished solid, the picture is the one the
// main thread draws alone, pixel for pixel: for both slice families of QUIX
// code and for Zemscript code (whose pool threads round down), lit and
// unlit, from a camera so close that the solid runs over every edge of the
// frame, and from one inside the grid, among the solid's blobs, whose faces
// behind it are dropped. Colours change from cell to cell and the view is
// oblique, so faces overlap on many pixels and a face drawn out of order
// shows; the frame is 120 rows high, so with 8 threads every band is one
// row and most faces reach several bands.
struct VoxelPicture : Voxels {
  enum { ZEMS = 2 };  // the parameter: 0 x87, 1 SSE2 slices of QUIX code, 2 Zemscript code
  void SetUp() override {
    Voxels::SetUp();
    if (GetParam() == ZEMS) mode_row_select_forced(0);
    app_settings.g3drollfix = 0;  // the camera stays as the test sets it
    open_display(160, 120);
  }
  void TearDown() override {
    graph_view_reset();
    app_settings.usevoxlight = 0;
    Voxels::TearDown();
  }
  // The camera at `pos` (world units of the camera, the grid's half size
  // being 32), looking along `f`, with `d` (perpendicular) down the screen.
  static void place(const double pos[3], const double f[3], const double d[3]) {
    graph_camera_3d_t& c = graph_camera_3d;
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; a++) c.pos[a] = (float)pos[a], c.forward[a] = (float)(f[a] / fl), c.down[a] = (float)(d[a] / dl);
    c.right[0] = c.down[1] * c.forward[2] - c.down[2] * c.forward[1];
    c.right[1] = c.down[2] * c.forward[0] - c.down[0] * c.forward[2];
    c.right[2] = c.down[0] * c.forward[1] - c.down[1] * c.forward[0];
  }
  // The frame as drawn (the display keeps its buffer after the present).
  std::vector<uint32_t> drawn() const {
    std::vector<uint32_t> p;
    for (int y = 0; y < H; y++) p.insert(p.end(), frame_target.row_starts[y], frame_target.row_starts[y] + W);
    return p;
  }
};

TEST_P(VoxelPicture, EveryThreadCountDrawsTheSamePicture) {
  grid_size(24);
  const std::string script =
      "(x,y,z,&r,&g,&b) { r=x*300+128; g=y*300+128; b=z*300+128; "
      "return 0.3-(x*x+y*y+z*z)*0.3+0.5*sin(x*6)*sin(y*5)*sin(z*7); }";
  // Oblique views: f and d perpendicular.
  struct view { const char* name; double pos[3], f[3], d[3]; } views[] = {
      {"close, over every edge", {-36, -8, -6}, {1, 0.3, 0.25}, {0.3, -1, 0}},
      {"inside the grid", {3, -2, 1.5}, {0.7, 0.5, -1}, {0.5, -0.7, 0}},
  };
  struct shot { std::vector<uint32_t> lit, unlit; };
  auto take = [&](int threads, std::vector<shot>& out, uint32_t& jobs) {
    app_settings.usenumcpu = threads;
    if (GetParam() == ZEMS) {
      if (thunk) zems_end();
      zems_start(script.c_str());
    } else {
      compute(script);
    }
    ASSERT_EQ(graph_pool.size, threads);
    uint32_t before = graph_pool.display_jobs;
    out.clear();
    for (const view& v : views) {
      shot s;
      place(v.pos, v.f, v.d);
      app_settings.usevoxlight = 0;
      frame();
      s.unlit = drawn();
      app_settings.usevoxlight = 1;
      frame();
      s.lit = drawn();
      out.push_back(s);
    }
    jobs = graph_pool.display_jobs - before;
  };
  std::vector<shot> one;
  uint32_t jobs = 0;
  take(1, one, jobs);
  ASSERT_EQ(one.size(), std::size(views));
  EXPECT_EQ(jobs, 0u) << "one thread draws alone";
  // The pictures show what they are meant to: the close view lights every
  // corner of the frame; the view from inside shows solid on part of it.
  for (const std::vector<uint32_t>* p : {&one[0].unlit, &one[0].lit})
    for (size_t k : {(size_t)0, (size_t)W - 1, (size_t)W * (H - 1), (size_t)W * H - 1})
      EXPECT_NE((*p)[k] & 0xFFFFFF, 0u) << "corner " << k << " of the close view";
  for (size_t n = 0; n < one.size(); n++) {
    long lit = 0;
    for (uint32_t c : one[n].unlit) lit += (c & 0xFFFFFF) != 0;
    EXPECT_GT(lit, W * H / 4) << views[n].name;
    EXPECT_LT(lit, (long)W * H) << views[n].name << ": the background shows somewhere";
    EXPECT_TRUE(one[n].lit != one[n].unlit) << views[n].name << ": the lighting changed nothing";
  }
  const voxel_grid_t& g = voxel_grid;
  for (int a = 0; a < 3; a++) {
    double cell = g.vx / 2.0 + g.vx / 64.0 * views[1].pos[a];
    ASSERT_TRUE(cell > 0 && cell < g.vx) << "the second camera is inside the grid";
  }
  for (int n : {3, 8}) {
    std::vector<shot> many;
    take(n, many, jobs);
    ASSERT_EQ(many.size(), std::size(views));
    EXPECT_EQ(jobs, 2 * std::size(views)) << n << " threads: every frame drawn by the pool";
    for (size_t k = 0; k < many.size(); k++) {
      EXPECT_TRUE(many[k].unlit == one[k].unlit) << n << " threads, unlit, " << views[k].name;
      EXPECT_TRUE(many[k].lit == one[k].lit) << n << " threads, lit, " << views[k].name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, VoxelPicture, ::testing::Values(0, 1, (int)VoxelPicture::ZEMS),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 2 ? "zems" : i.param ? "sse2" : "x87");
                         });

}  // namespace

// ---- the model captures ------------------------------------------------------------------

namespace {

struct VoxelCapture : FrameTest {
  std::string dir;
  void SetUp() override {
    FrameTest::SetUp();
    app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = 16;
    app_settings.usevoxlight = 1;
    app_settings.stl_scalefac = 0.5;
    const char* base = getenv("QP_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    mkdir(root.c_str(), 0755);
    dir = root + "/voxcapXXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  }
  void TearDown() override {
    file_dialog_script(nullptr, 0);
    app_settings.usevoxlight = 0;
    FrameTest::TearDown();
  }
  void capture(const std::string& name) {
    const char* names[] = {name.c_str()};
    file_dialog_script(names, 1);
    capture_model_command(0);
  }
  static bool surface(int x, int y, int z) {
    const voxel_grid_t& g = voxel_grid;
    return (g.surface_bits[((size_t)x * (g.vy + 2) + y) * g.words + (z >> 5)] >> (z & 31)) & 1;
  }
};

// F6's model of a real 3D script's solid: the QRT holds every surface
// voxel of the grid with its colour and open faces; the STL is closed.
TEST_F(VoxelCapture, QrtAndStlOfAComputedSphere) {
  set_script("(x,y,z,&r,&g,&b) { r=32; g=64; b=128; return 0.5-sqrt(x*x+y*y+z*z); }");
  frame_done();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  ASSERT_TRUE(capture_grid.ready);
  const voxel_grid_t& g = voxel_grid;
  uint32_t surfaces = 0;
  int lo[3] = {99, 99, 99}, hi[3] = {-1, -1, -1};
  for (int x = 1; x <= g.vx; x++)
    for (int y = 1; y <= g.vy; y++)
      for (int z = 1; z <= g.vz; z++)
        if (surface(x, y, z)) {
          surfaces++;
          int c[3] = {x - 1, y - 1, z - 1};
          for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
        }
  ASSERT_GT(surfaces, 50u);

  capture(dir + "/ball.qrt");
  std::string q = test_read_text(dir + "/ball.qrt");
  ASSERT_GE(q.size(), 32u);
  EXPECT_EQ(q.substr(0, 4), "Qrtm");
  int xs = (int)qp_le32(q, 4), ys = (int)qp_le32(q, 8), zs = (int)qp_le32(q, 12);
  EXPECT_EQ(xs, hi[0] - lo[0] + 1);
  EXPECT_EQ(ys, hi[1] - lo[1] + 1);
  EXPECT_EQ(zs, hi[2] - lo[2] + 1);
  uint32_t v = qp_le32(q, 28);
  EXPECT_EQ(v, surfaces);
  ASSERT_EQ(q.size(), 32 + 8 * (size_t)v + 4 * (size_t)xs + 2 * (size_t)xs * ys);
  uint64_t slice_sum = 0;
  for (int x = 0; x < xs; x++) slice_sum += qp_le32(q, 32 + 8 * v + 4 * x);
  EXPECT_EQ(slice_sum, v);
  // The voxels in x, y, ascending z order, as the grid has them.
  size_t p = 32;
  int wrong = 0;
  for (int x = lo[0]; x <= hi[0]; x++)
    for (int y = lo[1]; y <= hi[1]; y++)
      for (int z = lo[2]; z <= hi[2]; z++) {
        if (!surface(x + 1, y + 1, z + 1)) continue;
        uint32_t c = (uint32_t)g.colour_cells[((size_t)(x + 1) * (g.vy + 2) + y + 1) * g.column + z + 1];
        wrong += (uint8_t)q[p] != 0x80 || (uint8_t)q[p + 1] != 0x40 || (uint8_t)q[p + 2] != 0x20;
        wrong += qp_le16(q, p + 4) != z - lo[2] || (uint8_t)q[p + 6] != (c >> 24);
        p += 8;
      }
  EXPECT_EQ(wrong, 0);

  capture(dir + "/ball.stl");
  std::string s = test_read_text(dir + "/ball.stl");
  ASSERT_GE(s.size(), 84u);
  uint32_t t = qp_le32(s, 80);
  ASSERT_GT(t, 50u);
  ASSERT_EQ(s.size(), 84 + 50 * (size_t)t);
  // Closed: every edge belongs to two triangles running along it in
  // opposite directions.
  std::map<std::vector<float>, int> edges;
  for (uint32_t i = 0; i < t; i++) {
    float vv[3][3];
    memcpy(vv, s.data() + 84 + 50 * (size_t)i + 12, 36);
    for (int a = 0; a < 3; a++) {
      const float *p0 = vv[a], *p1 = vv[(a + 1) % 3];
      edges[{p0[0], p0[1], p0[2], p1[0], p1[1], p1[2]}]++;
    }
  }
  int open = 0;
  for (auto& e : edges) {
    auto it = edges.find({e.first[3], e.first[4], e.first[5], e.first[0], e.first[1], e.first[2]});
    open += e.second != 1 || it == edges.end() || it->second != 1;
  }
  EXPECT_EQ(open, 0);
}

}  // namespace
