// The renderers driven directly: the worker pool, monotone chains, the
// texture store, the rasteriser's clipping, culling, scan conversion and
// span fillers, and the height relief, on frames with a guard around them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "render/render.h"

namespace {

// ---- parallel_for ------------------------------------------------------------

std::mutex seen_mu;
std::vector<int> seen;
std::set<std::thread::id> threads_seen;
void record(int i) {
  std::lock_guard<std::mutex> l(seen_mu);
  seen.push_back(i);
  threads_seen.insert(std::this_thread::get_id());
}
void reset_seen() {
  seen.clear();
  threads_seen.clear();
}

}  // namespace

TEST(ParallelFor, OneThreadRunsInOrderOnTheCaller) {
  for (int n : {1, 0, -3}) {
    reset_seen();
    parallel_for(record, 5, 12, n);
    ASSERT_EQ(seen.size(), 7u);
    for (int i = 0; i < 7; i++) EXPECT_EQ(seen[i], 5 + i);
    EXPECT_EQ(threads_seen.size(), 1u);
    EXPECT_EQ(*threads_seen.begin(), std::this_thread::get_id());
  }
}

TEST(ParallelFor, EveryIndexOnceWithAtMostTheThreadsAsked) {
  for (int n : {2, 4, 8, 4, 100}) {
    reset_seen();
    parallel_for(record, -50, 3000, n);
    ASSERT_EQ(seen.size(), 3050u);
    std::vector<int> s = seen;
    std::sort(s.begin(), s.end());
    for (int i = 0; i < 3050; i++) ASSERT_EQ(s[i], i - 50);
    EXPECT_LE((int)threads_seen.size(), n > 64 ? 64 : n);
  }
  EXPECT_GE(parallel_for_worker_count(), 7);
  EXPECT_LE(parallel_for_worker_count(), 63);  // 100 behaves as 64
  reset_seen();
  parallel_for(record, 4, 4, 8);  // an empty range calls nothing
  EXPECT_TRUE(seen.empty());
}

// A call while the pool is busy (another thread, or a job calling
// parallel_for) runs on its own thread instead of overlapping.
namespace {
std::atomic<int> nested_total;
void count_one(int) { nested_total++; }
void nested_job(int) { parallel_for(count_one, 0, 10, 4); }
}  // namespace

TEST(ParallelFor, OverlappingCallsAreSafe) {
  nested_total = 0;
  parallel_for(nested_job, 0, 20, 4);
  EXPECT_EQ(nested_total.load(), 200);
  nested_total = 0;
  std::vector<std::thread> t;
  for (int k = 0; k < 4; k++)
    t.emplace_back([] {
      for (int r = 0; r < 50; r++) parallel_for(count_one, 0, 100, 4);
    });
  for (auto &th : t) th.join();
  EXPECT_EQ(nested_total.load(), 4 * 50 * 100);
}

// ---- monotone chains ------------------------------------------------------------

namespace {
std::vector<poly_vertex> rings(std::initializer_list<std::vector<std::pair<float, float>>> list) {
  std::vector<poly_vertex> v;
  for (auto &r : list) {
    int start = (int)v.size();
    for (size_t i = 0; i < r.size(); i++)
      v.push_back({r[i].first, r[i].second, 1, 0, 0, start + (int)((i + 1) % r.size())});
  }
  return v;
}

// Fills rows the way the consumer of the chains does: upward chains record
// the left end of each row, downward chains fill up to their own x.
std::vector<std::string> fill_chains(const std::vector<poly_vertex> &v, int w, int h) {
  std::vector<int> out(v.size());
  int n = poly_monotone_chains(v.data(), (int)v.size(), out.data());
  std::vector<std::string> g(h, std::string(w, '.'));
  std::vector<int> left(h, -1);
  for (int k = 0; k < n; k++) {
    int e = out[k];
    const poly_vertex &a = v[e & CHAIN_INDEX], &b = v[a.next];
    const poly_vertex &t = a.y < b.y ? a : b, &bo = a.y < b.y ? b : a;
    for (int y = (int)std::ceil(t.y); y < (int)std::ceil(bo.y) && y < h; y++) {
      int x = (int)std::ceil(t.x + (y - t.y) * (bo.x - t.x) / (bo.y - t.y));
      if (!(e & CHAIN_DOWN)) left[y] = x;
      else
        for (int c = left[y]; c >= 0 && c < x && c < w; c++) g[y][c] = g[y][c] == '#' ? '!' : '#';
    }
  }
  return g;
}
int filled(const std::vector<std::string> &g, char c = '#') {
  int n = 0;
  for (auto &r : g)
    for (char ch : r) n += ch == c;
  return n;
}
}  // namespace

TEST(MonotoneChains, TriangleAndSquareListEveryEdge) {
  auto tri = rings({{{0, 0}, {10, 10}, {0, 10}}});
  int out[3];
  ASSERT_EQ(poly_monotone_chains(tri.data(), 3, out), 3);
  int down = 0, last = 0;
  for (int e : out) down += (e & CHAIN_DOWN) != 0, last += (e & CHAIN_LAST) != 0;
  EXPECT_EQ(down, 2);  // 0 -> 1 down and the horizontal 1 -> 2 with it; 2 -> 0 up
  EXPECT_EQ(last, 2);
  auto sq = rings({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}});
  int o4[4];
  EXPECT_EQ(poly_monotone_chains(sq.data(), 4, o4), 4);
  auto flat = rings({{{0, 5}, {10, 5}, {20, 5}}});
  EXPECT_EQ(poly_monotone_chains(flat.data(), 3, out), 0);
  EXPECT_EQ(poly_monotone_chains(tri.data(), 2, out), 0);
}

TEST(MonotoneChains, ConcaveShapesAndHolesFillByTheEvenOddRule) {
  // A U opening upwards, clockwise on the screen: two tops, four chains.
  auto u = rings({{{0, 0}, {4, 0}, {4, 6}, {8, 6}, {8, 0}, {12, 0}, {12, 10}, {0, 10}}});
  std::vector<int> out(u.size());
  int n = poly_monotone_chains(u.data(), (int)u.size(), out.data());
  int chains = 0;
  for (int k = 0; k < n; k++) chains += (out[k] & CHAIN_LAST) != 0;
  EXPECT_EQ(chains, 4);
  auto g = fill_chains(u, 12, 10);
  EXPECT_EQ(filled(g), 12 * 10 - 4 * 6);
  EXPECT_EQ(filled(g, '!'), 0);
  EXPECT_EQ(g[2][6], '.');
  // A square with a square hole that runs the other way.
  auto h = rings({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 3}, {3, 7}, {7, 7}, {7, 3}}});
  g = fill_chains(h, 10, 10);
  EXPECT_EQ(filled(g), 100 - 16);
  EXPECT_EQ(filled(g, '!'), 0);
  EXPECT_EQ(g[5][5], '.');
  // A star of 40 vertices: the chains still cover exactly its rows.
  std::vector<std::pair<float, float>> star;
  for (int i = 0; i < 40; i++) {
    double a = i * 2 * M_PI / 40, r = (i & 1) ? 10 : 30;
    star.push_back({(float)(32 + r * std::sin(a)), (float)(32 - r * std::cos(a))});
  }
  auto s = rings({star});
  g = fill_chains(s, 64, 64);
  EXPECT_EQ(filled(g, '!'), 0);
  EXPECT_GT(filled(g), 600);
  EXPECT_EQ(g[32][32], '#');
}

// ---- texture store ----------------------------------------------------------------

TEST(TextureStore, ResampleEnlargesByAreaAndKeepsEqualSizes) {
  // A row of 3 pixels a, b, c enlarged to 4: a, (a+2b)/3, (2b+c)/3, c.
  std::vector<uint32_t> buf(4 * 3 + 4, 0);
  buf[0] = 0x00000030, buf[1] = 0x00000060, buf[2] = 0x000000F0;
  texture_desc src = {buf.data(), 16, 3, 1, 0, 1, 0}, dst = {buf.data(), 16, 4, 1, 0, 1, 0};
  texture_resample_pow2(&src, &dst);
  EXPECT_EQ(buf[0], 0x30u);
  EXPECT_EQ(buf[1], (0x30u + 2 * 0x60u) / 3);
  EXPECT_EQ(buf[2], (2 * 0x60u + 0xF0u) / 3);
  EXPECT_EQ(buf[3], 0xF0u);
  std::vector<uint32_t> same = {1, 2, 3, 4, 1, 2, 3};
  texture_desc s2 = {same.data(), 8, 2, 2, 0, 1, 0};
  texture_resample_pow2(&s2, &s2);
  EXPECT_EQ(same[3], 4u);
  texture_desc g = {same.data(), 8, 2, 2, 0, 1, 0};
  EXPECT_EQ(texture_copy_guard_row(&g), 12);
  EXPECT_EQ(same[4], 1u);
  EXPECT_EQ(same[6], 3u);
}

namespace {
// A 24-bit BMP of w x h, every pixel the given colour.
std::string write_bmp(const char *name, int w, int h, uint32_t colour) {
  std::string dir = getenv("QP_TEST_TMP") ? getenv("QP_TEST_TMP") : "/tmp";
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) return "";
  std::string path = dir + "/" + name;
  int row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> f(54 + (size_t)row * h, 0);
  auto put32 = [&](int at, uint32_t v) { memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  put32(2, (uint32_t)f.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, (uint32_t)w);
  put32(22, (uint32_t)h);
  f[26] = 1, f[28] = 24;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &f[54 + (size_t)y * row + 3 * x];
      p[0] = colour & 255, p[1] = (colour >> 8) & 255, p[2] = (colour >> 16) & 255;
    }
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return "";
  fwrite(f.data(), 1, f.size(), fp);
  fclose(fp);
  return path;
}
}  // namespace

TEST(TextureStore, LoadFileMakesPowerOfTwoTexturesWithAGuardRow) {
  std::string p = write_bmp("qp_tex_100x50.bmp", 100, 50, 0x336699);
  ASSERT_FALSE(p.empty());
  texture_desc t;
  texture_load_file(p.c_str(), &t, 1.0f, 0);
  ASSERT_NE(t.pixels, nullptr);
  EXPECT_EQ(t.width, 128);
  EXPECT_EQ(t.height, 64);
  EXPECT_EQ(t.pitch, 512);
  EXPECT_EQ(t.scale, 1.0f);
  EXPECT_EQ(t.pixels[127 + 63 * 128], 0xFF336699u);  // the enlargement keeps a flat colour
  EXPECT_EQ(t.pixels[64 * 128 + 5], t.pixels[5]);    // guard row
  free(t.pixels);
  // Flags: 2 inverts the alpha byte, 3 flips bit 31 as well.
  texture_load_file(p.c_str(), &t, 2.0f, 2);
  ASSERT_NE(t.pixels, nullptr);
  EXPECT_EQ(t.pixels[0] >> 24, 0x00u);
  free(t.pixels);
  texture_load_file(p.c_str(), &t, 2.0f, 3);
  ASSERT_NE(t.pixels, nullptr);
  EXPECT_EQ(t.pixels[0] >> 24, 0x80u);  // mask 0x7F000000 on an opaque texel
  free(t.pixels);
  std::string one = write_bmp("qp_tex_1x1.bmp", 1, 1, 0x010203);
  texture_load_file(one.c_str(), &t, 1.0f, 0);
  ASSERT_NE(t.pixels, nullptr);
  EXPECT_EQ(t.width, 1);
  EXPECT_EQ(t.height, 1);
  free(t.pixels);
  texture_load_file("qp_no_such_picture.png", &t, 1.0f, 0);
  EXPECT_EQ(t.pixels, nullptr);
}

// ---- rasteriser -----------------------------------------------------------------------

namespace {

struct Raster : ::testing::Test {
  static constexpr int W = 64, H = 48, P = 72;
  static constexpr uint32_t GUARD = 0xDEADBEEF;
  std::vector<uint32_t> pix, dep;
  std::vector<uint32_t> texels;
  texture_desc tex{};
  void SetUp() override {
    polyraster_init_tables();
    pix.assign((size_t)P * (H + 2), GUARD);
    dep.assign((size_t)P * (H + 2), GUARD);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) at(x, y) = 0, z(x, y) = 1e30f;
    frame_desc f = {&pix[P], P * 4, W, H};
    double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
    polyraster_set_view(&f, (int)((char *)&dep[P] - (char *)&pix[P]), o, r, d, fw, W / 2.0f,
                        H / 2.0f, W / 2.0f);
    flat_texture(0xFF808080);
  }
  uint32_t &at(int x, int y) { return pix[(size_t)(y + 1) * P + x]; }
  float &z(int x, int y) { return *(float *)&dep[(size_t)(y + 1) * P + x]; }
  void flat_texture(uint32_t c, int w = 4, int h = 4) {
    texels.assign((size_t)w * (h + 1) + 1, c);
    tex = {texels.data(), 4 * w, w, h, 0, 1.0f, 0};
  }
  bool guards() {
    for (size_t i = 0; i < pix.size(); i++) {
      long row = (long)i / P - 1, col = (long)i % P;
      bool inside = row >= 0 && row < H && col < W;
      if (!inside && (pix[i] != GUARD || dep[i] != GUARD)) return false;
    }
    return true;
  }
  int count(uint32_t c) {
    int n = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) n += at(x, y) == c;
    return n;
  }
  // A camera-space quad at depth zz covering screen x0..x1, y0..y1 (pixels).
  std::vector<poly_vertex> quad(float x0, float y0, float x1, float y1, float zz,
                                bool clockwise = true) {
    float k = zz / (W / 2.0f);
    auto v = [&](float x, float y, float u, float vv) {
      return poly_vertex{(x - W / 2.0f) * k, (y - H / 2.0f) * k, zz, u, vv, 0};
    };
    std::vector<poly_vertex> q = {v(x0, y0, 0, 0), v(x1, y0, 1, 0), v(x1, y1, 1, 1),
                                  v(x0, y1, 0, 1)};
    if (!clockwise) std::swap(q[1], q[3]);
    for (int i = 0; i < 4; i++) q[i].next = (i + 1) % 4;
    return q;
  }
  void draw(const std::vector<poly_vertex> &v, uint32_t colour = 0x808080, int flags = 0,
            float relief = 0) {
    polyraster_draw_polygon(&tex, v.data(), (int)v.size(), colour, relief, nullptr, flags);
  }
};

}  // namespace

TEST_F(Raster, CullingAndTheNearPlane) {
  draw(quad(10, 10, 30, 20, 5, false));
  EXPECT_EQ(count(0xFF808080), 0);  // anticlockwise: culled
  draw(quad(10, 10, 30, 20, 5, false), 0x808080, POLYRASTER_CULL_FRONT);
  EXPECT_EQ(count(0xFF808080), 200);
  draw(quad(40, 10, 50, 20, 5), 0x808080, POLYRASTER_CULL_FRONT);
  EXPECT_EQ(count(0xFF808080), 200);
  draw(quad(40, 10, 50, 20, 5), 0x808080, POLYRASTER_NO_CULL | POLYRASTER_CULL_FRONT);
  EXPECT_EQ(count(0xFF808080), 300);
  // A quad reaching from z = -1 to z = 3 is cut at the near plane; wholly
  // behind draws nothing.
  std::vector<poly_vertex> s = {{-1, 0.5f, -1, 0, 0, 1}, {1, 0.5f, -1, 1, 0, 2},
                                {1, 0.5f, 3, 1, 1, 3}, {-1, 0.5f, 3, 0, 1, 0}};
  for (auto &v : pix) (void)v;
  flat_texture(0xFF00FF00);
  draw(s, 0x808080, POLYRASTER_NO_CULL);
  EXPECT_GT(count(0xFF00FF00), 0);
  int before = count(0xFF00FF00);
  for (auto &v : s) v.z -= 10;
  draw(s, 0x808080, POLYRASTER_NO_CULL);
  EXPECT_EQ(count(0xFF00FF00), before);
  EXPECT_TRUE(guards());
}

TEST_F(Raster, HolesAndRowsOnVertices) {
  // A ring with a hole of either orientation leaves the hole.
  for (bool hole_cw : {false, true}) {
    SetUp();
    auto outer = quad(10, 10, 40, 40, 4);
    auto hole = quad(20, 20, 30, 30, 4, hole_cw);
    std::vector<poly_vertex> v = outer;
    for (auto h : hole) h.next += 4, v.push_back(h);
    draw(v);
    EXPECT_EQ(count(0xFF808080), 900 - 100);
    EXPECT_EQ(at(25, 25), 0u);
  }
  // Rows start at ceil(y): a top edge exactly on row 10 fills row 10, a
  // bottom edge on row 20 leaves row 20.
  SetUp();
  draw(quad(5, 10, 15, 20, 3));
  EXPECT_NE(at(7, 10), 0u);
  EXPECT_EQ(at(7, 20), 0u);
  EXPECT_EQ(at(7, 9), 0u);
}

TEST_F(Raster, ManyBatchesFillAsOne) {
  // 12 rings side by side over every row: more than 16384 spans on a tall
  // frame, filled in two batches; the same pixels as ring by ring.
  const int TW = 256, TH = 1500;
  std::vector<uint32_t> big((size_t)TW * TH, 0), bigd((size_t)TW * TH, 0x7F7FFFFF);
  frame_desc f = {big.data(), TW * 4, TW, TH};
  double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
  int off = (int)((char *)bigd.data() - (char *)big.data());
  polyraster_set_view(&f, off, o, r, d, fw, 0, 0, 1);
  std::vector<poly_vertex> all;
  for (int k = 0; k < 12; k++) {
    float x0 = k * 20.0f + 1, x1 = x0 + 10;
    int s = (int)all.size();
    poly_vertex q[4] = {{x0, 0, 1, 0, 0, s + 1}, {x1, 0, 1, 1, 0, s + 2},
                        {x1, (float)TH, 1, 1, 1, s + 3}, {x0, (float)TH, 1, 0, 1, s}};
    for (auto &v : q) all.push_back(v);
  }
  polyraster_draw_polygon(&tex, all.data(), (int)all.size(), 0x808080, 0, nullptr, 0);
  std::vector<uint32_t> one = big;
  std::fill(big.begin(), big.end(), 0);
  std::fill(bigd.begin(), bigd.end(), 0x7F7FFFFF);
  for (int k = 0; k < 12; k++) {
    std::vector<poly_vertex> q(all.begin() + 4 * k, all.begin() + 4 * k + 4);
    for (auto &v : q) v.next -= 4 * k;
    polyraster_draw_polygon(&tex, q.data(), 4, 0x808080, 0, nullptr, 0);
  }
  EXPECT_EQ(one, big);
  EXPECT_EQ(std::count(big.begin(), big.end(), 0xFF808080u), 12 * 10 * TH);
}

TEST_F(Raster, SpanFillerDepthAlphaAndColour) {
  // Equal depths: nearest redraws, bilinear does not.
  draw(quad(10, 10, 20, 20, 4));
  flat_texture(0xFF00FF00);
  draw(quad(10, 10, 20, 20, 4));
  EXPECT_EQ(count(0xFF00FF00), 100);
  flat_texture(0xFF0000FF);
  draw(quad(10, 10, 20, 20, 4), 0x808080, POLYRASTER_BILINEAR);
  EXPECT_EQ(count(0xFF0000FF), 0);
  // No depth test: a farther polygon overwrites and writes its own depth.
  draw(quad(10, 10, 20, 20, 8), 0x808080, POLYRASTER_NO_DEPTH_TEST);
  EXPECT_EQ(count(0xFF0000FF), 100);
  EXPECT_NEAR(z(15, 15), 8.0f, 0.01f);
  // Colour: 0 gives black with the texel's alpha; 0xFFFFFF nearly doubles,
  // saturating.
  flat_texture(0x7F40C020);
  draw(quad(30, 10, 40, 20, 2), 0);
  EXPECT_EQ(at(35, 15), 0x7F000000u);
  draw(quad(30, 10, 40, 20, 1), 0xFFFFFF);
  EXPECT_EQ(at(35, 15), 0x7F7FFF3Fu);
  // Alpha test: texels with bit 31 clear leave pixel and depth alone; the
  // inverted sense draws exactly those.
  std::vector<uint32_t> t = {0xFFFF0000, 0x00FFFF00, 0xFFFF0000, 0x00FFFF00,
                             0xFFFF0000, 0x00FFFF00, 0xFFFF0000};
  texels = t;
  tex = {texels.data(), 8, 2, 2, 0, 1.0f, 0};
  draw(quad(0, 30, 8, 38, 1), 0x808080, POLYRASTER_ALPHA_TEST);
  EXPECT_EQ(at(1, 34), 0xFFFF0000u);
  EXPECT_EQ(at(6, 34), 0u);
  EXPECT_EQ(z(6, 34), 1e30f);
  draw(quad(0, 30, 8, 38, 1), 0x808080, POLYRASTER_ALPHA_INVERT);
  EXPECT_EQ(at(1, 34), 0xFFFF0000u);
  EXPECT_EQ(at(6, 34), 0x00FFFF00u);
  // Coordinates beyond 0..1 repeat the texture.
  std::vector<poly_vertex> w = quad(20, 30, 36, 38, 1);
  for (auto &v : w) v.u *= 2;  // two repeats across 16 pixels
  draw(w);
  EXPECT_EQ(at(21, 34), at(29, 34));
  EXPECT_EQ(at(25, 34), at(33, 34));
  EXPECT_NE(at(21, 34), at(25, 34));
  EXPECT_TRUE(guards());
}

TEST_F(Raster, ReliefWritesFloatDepthsAndStandsOnItsPlane) {
  // Height 0 takes the plain path.
  draw(quad(10, 10, 30, 30, 10), 0x808080, POLYRASTER_RELIEF, 0);
  EXPECT_EQ(count(0xFF808080), 400);
  SetUp();
  // A full-height texture (alpha 255) seen head-on: its top stands h = 64 *
  // 0.125 = 8 units in front of the plane at z 10, so the depth is about 2.
  flat_texture(0xFF808080);
  draw(quad(10, 10, 30, 30, 10), 0x808080, POLYRASTER_RELIEF, 64);
  float d = z(20, 20);
  EXPECT_GT(d, 1.5f);
  EXPECT_LT(d, 2.5f);
  uint32_t c = at(20, 20);
  EXPECT_EQ(c & 0xFFFFFF, 0x848484u);  // tops are brightened by 4
  // Inverted, the same texture is flat: depth 10 on the plane.
  SetUp();
  draw(quad(10, 10, 30, 30, 10), 0x808080, POLYRASTER_RELIEF | POLYRASTER_RELIEF_INVERT, 64);
  EXPECT_NEAR(z(20, 20), 10.0f, 0.05f);
  EXPECT_TRUE(guards());
}
