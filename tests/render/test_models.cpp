// The voxel-model cache, loader and mip levels, and the sphere renderer's
// outline, with model files written for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/render.h"
#include "tests/render/qrt_file.h"

namespace {

std::string tmp_path(const std::string &name) {
  std::string d = getenv("QP_TEST_TMP") ? getenv("QP_TEST_TMP") : "/tmp";
  std::string cmd = "mkdir -p '" + d + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return d + "/" + name;
}

std::string write(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string p = tmp_path(name);
  FILE *fp = fopen(p.c_str(), "wb");
  EXPECT_NE(fp, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), fp);
  fclose(fp);
  return p;
}

// A frame of w x h with its depth plane, the models' view set on it: the eye
// at the origin looking along z, the centre of projection mid-frame.
struct view_frame {
  std::vector<uint32_t> pix, dep;
  frame_desc f;
  view_frame(int w, int h, float hz) : pix((size_t)w * h), dep((size_t)w * h, 0x7F7FFFFF), f{pix.data(), w * 4, w, h} {
    double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
    qrt_set_view(&f, (int)((char *)dep.data() - (char *)pix.data()), o, r, d, fw, w / 2.0f, h / 2.0f, hz);
  }
};

std::vector<voxel> solid(int n) {
  std::vector<voxel> v;
  for (int x = 0; x < n; x++)
    for (int y = 0; y < n; y++)
      for (int z = 0; z < n; z++) v.push_back({x, y, z, 10, 20, 30, 63, 5});
  return v;
}

}  // namespace

TEST(QrtCache, LoadsOncePerPathAndRemembersBadFiles) {
  qrt_init_normals(0);
  std::string p = write("qp_m1.qrt", qrt_file(3, 3, 3, solid(3)));
  qrt_model *a = qrt_cache_load(p.c_str());
  ASSERT_NE(a, nullptr);
  remove(p.c_str());
  EXPECT_EQ(qrt_cache_load(p.c_str()), a);  // from the cache, the file is not read again
  // A 3x3x3 model gets one level of 2x2x2; that one none.
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(a->next->header.xsiz, 2);
  EXPECT_EQ(a->next->header.zsiz, 2);
  EXPECT_EQ(a->next->next, nullptr);
  EXPECT_EQ(a->next->header.numvoxs, 8);
  // The same file named with other letter case is another path.
  std::string upper = write("QP_M1.qrt", qrt_file(2, 2, 2, solid(2)));
  qrt_model *b = qrt_cache_load(upper.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->next, nullptr);  // 2x2x2: no level below
  // A wrong magic is null at every later call, even once the file is good.
  std::string bad = tmp_path("qp_m_bad.qrt");
  auto bytes = qrt_file(2, 2, 2, solid(2));
  bytes[0] = 'X';
  write("qp_m_bad.qrt", bytes);
  EXPECT_EQ(qrt_cache_load(bad.c_str()), nullptr);
  write("qp_m_bad.qrt", qrt_file(2, 2, 2, solid(2)));
  EXPECT_EQ(qrt_cache_load(bad.c_str()), nullptr);
  // A missing file is tried again.
  std::string later = tmp_path("qp_m_later.qrt");
  remove(later.c_str());
  EXPECT_EQ(qrt_cache_load(later.c_str()), nullptr);
  write("qp_m_later.qrt", qrt_file(2, 2, 2, solid(2)));
  EXPECT_NE(qrt_cache_load(later.c_str()), nullptr);
  // Counts that disagree with the column tables or the length are refused.
  auto skew = qrt_file(2, 2, 2, solid(2));
  skew[32 + 8 * 8] = 3;  // xlen[0] = 3 where its columns hold 4
  EXPECT_EQ(qrt_cache_load(write("qp_m_skew.qrt", skew).c_str()), nullptr);
  auto huge = qrt_file(2, 2, 2, solid(2));
  huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x0F;  // xsiz far beyond the file
  EXPECT_EQ(qrt_cache_load(write("qp_m_huge.qrt", huge).c_str()), nullptr);
  std::string long_name(300, 'a');
  EXPECT_EQ(qrt_cache_load(long_name.c_str()), nullptr);
  // After the normal table is set up again the paths are forgotten (the
  // models stay until the cache is cleared).
  remove(upper.c_str());  // the file layer may match names without regard to case
  qrt_init_normals(0);
  EXPECT_EQ(qrt_cache_load(p.c_str()), nullptr);  // the file is gone now
  qrt_cache_clear();
}

TEST(QrtMip, MergedVoxelsAverageTheirColoursAndKeepTheirFaces) {
  qrt_init_normals(0);
  // A column pair at z 4 and 5 becomes one voxel at z 2; a lone voxel of
  // blue 200 gives blue 199 one level down.
  std::vector<voxel> v = {{0, 0, 4, 100, 51, 7, 1, 3}, {0, 0, 5, 201, 50, 8, 4, 3},
                          {2, 2, 0, 200, 0, 0, 2, 9}};
  std::string p = write("qp_mip.qrt", qrt_file(4, 4, 8, v));
  qrt_model *m = qrt_cache_load(p.c_str());
  ASSERT_NE(m, nullptr);
  qrt_model *q = m->next;
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->header.xsiz, 2);
  EXPECT_EQ(q->header.zsiz, 4);
  ASSERT_EQ(q->header.numvoxs, 2);
  const qrt_voxel &a = q->voxels[0], &b = q->voxels[1];
  EXPECT_EQ(a.z, 2);
  EXPECT_EQ(a.b, (100 + 201 + 1) / 2);
  EXPECT_EQ(a.g, (51 + 50 + 1) / 2);
  EXPECT_EQ(a.r, (7 + 8 + 1) / 2);
  EXPECT_EQ(a.faces, 5);
  EXPECT_EQ(a.normal, 3);
  EXPECT_EQ(b.b, 199);
  EXPECT_EQ(b.z, 0);
  EXPECT_EQ(q->xlen[0], 1u);
  EXPECT_EQ(q->xlen[1], 1u);
  EXPECT_EQ(q->ylen[1 * 2 + 1], 1);
  qrt_cache_clear();
}

TEST(QrtDraw, PicksACoarserLevelFarAway) {
  qrt_init_normals(0);
  std::string p = write("qp_far.qrt", qrt_file(8, 8, 8, solid(8)));
  qrt_model *m = qrt_cache_load(p.c_str());
  ASSERT_NE(m, nullptr);
  const int W = 64, H = 48;
  view_frame view(W, H, 32);
  std::vector<uint32_t> &pix = view.pix, &dep = view.dep;
  // Near: the whole model, one voxel per step; far: a level whose voxels
  // are about a pixel. Both draw the model's colour (10, 20, 30 shaded).
  qrt_draw(m, 0, 0, 4, 0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25, 0x808080, 48);
  int near_pixels = 0;
  for (uint32_t c : pix) near_pixels += c != 0;
  EXPECT_GT(near_pixels, 200);
  std::fill(pix.begin(), pix.end(), 0);
  std::fill(dep.begin(), dep.end(), 0x7F7FFFFF);
  qrt_draw(m, 0, 0, 40, 0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25, 0x808080, 48);
  int far_pixels = 0;
  for (uint32_t c : pix) far_pixels += c != 0;
  EXPECT_GT(far_pixels, 0);
  EXPECT_LT(far_pixels, near_pixels);
  // A voxel whose visible faces do not face the camera is not drawn.
  std::string hidden = write("qp_hidden.qrt", qrt_file(2, 2, 2, {{0, 0, 0, 9, 9, 9, 2, 255}}));
  std::fill(pix.begin(), pix.end(), 0);
  qrt_draw(qrt_cache_load(hidden.c_str()), 0, 0, 4, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x808080, 48);
  for (uint32_t c : pix) ASSERT_EQ(c, 0u);
  qrt_cache_clear();
}

// Every pixel whose line of sight clearly meets a sphere in front of the eye
// is drawn, and no other: spheres ahead, off to the sides, partly outside
// the frame, reaching behind the eye plane, of negative radius.
TEST(SphereDraw, ExactlyThePixelsWhoseRaysHitTheSphere) {
  const int W = 96, H = 64;
  std::vector<uint32_t> pix((size_t)W * H), dep((size_t)W * H);
  frame_desc f = {pix.data(), W * 4, W, H};
  double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
  const double hx = 40.5, hy = 30, hz = 50;
  sphere_set_view(0, &f, (int)((char *)dep.data() - (char *)pix.data()), o, r, d, fw, hx, hy, hz);
  struct { double x, y, z, r; } cases[] = {
      {0, 0, 10, 2}, {3, -2, 8, 1.5}, {-9, 0, 10, 3}, {0, 7, 12, -2},
      {1, 1, 1.5, 1.2}, {0, 0, 0.5, 0.8}, {30, 0, 5, 4}, {0.3, 0.2, 40, 0.4},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z << "," << c.r);
    std::fill(pix.begin(), pix.end(), 0);
    std::fill(dep.begin(), dep.end(), 0x7F7FFFFF);
    sphere_draw(c.x, c.y, c.z, c.r, 0xFFFFFF, 38.4);
    const double R = std::fabs(c.r), q = c.x * c.x + c.y * c.y + c.z * c.z - R * R;
    int missing = 0, extra = 0, drawn = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        double dx = x - hx, dy = y - hy, dd = dx * dx + dy * dy + hz * hz;
        double dc = dx * c.x + dy * c.y + hz * c.z, disc = dc * dc - dd * q;
        double margin = 1e-6 * dc * dc;
        bool in = q > 0 && c.z + c.r >= 0 && disc > margin && dc > 0;
        bool out = q <= 0 || disc < -margin || dc < 0;
        bool got = pix[(size_t)y * W + x] != 0;
        drawn += got;
        missing += in && !got;
        extra += out && got;
      }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(extra, 0);
    if (q > 0 && c.z > 0 && std::fabs(c.x) < 5) {
      EXPECT_GT(drawn, 0);
    }
  }
}

// Shading by the map renderer's lights: a light on the model's position
// leaves it unshaded (each multiplier capped at 65535: about twice the
// stored colour), a normal without direction takes the ambient alone; a
// model reaching behind the eye draws only voxels wholly in front.
TEST(QrtDraw, MapLightsAndTheNearLimit) {
  qrt_init_normals(0);
  std::string p = write("qp_lit.qrt", qrt_file(2, 2, 2, {{0, 0, 0, 10, 20, 30, 63, 255},
                                                        {1, 1, 1, 10, 20, 30, 63, 255}}));
  qrt_model *m = qrt_cache_load(p.c_str());
  ASSERT_NE(m, nullptr);
  const int W = 64, H = 48;
  view_frame view(W, H, 32);
  std::vector<uint32_t> &pix = view.pix, &dep = view.dep;
  auto draw = [&](double z) {
    std::fill(pix.begin(), pix.end(), 0);
    std::fill(dep.begin(), dep.end(), 0x7F7FFFFF);
    qrt_draw(m, 0, 0, z, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x808080, 48);
  };
  auto colours = [&] {
    std::vector<uint32_t> c;
    for (uint32_t v : pix)
      if (v && std::find(c.begin(), c.end(), v) == c.end()) c.push_back(v);
    return c;
  };
  voxel_light_list.count = 1;
  voxel_light_list.ambient[0] = voxel_light_list.ambient[1] = voxel_light_list.ambient[2] = 256;
  voxel_light_list.lights[0] = {0, {0, 0, 6.005f}, {1, 1, 1}, 0};
  draw(6);
  EXPECT_EQ(colours(), std::vector<uint32_t>{(30 * 65535 >> 15) << 16 | (20 * 65535 >> 15) << 8 |
                                             (10 * 65535 >> 15)});
  voxel_light_list.lights[0].pos[2] = 100;  // far: the ambient alone
  draw(6);
  EXPECT_EQ(colours(), std::vector<uint32_t>{0x1E140Au});
  voxel_light_list.count = -1;
  // The pivot on the eye plane: the near voxel lies behind it, the far one
  // starts on it; neither is drawn.
  draw(0);
  EXPECT_TRUE(colours().empty());
  draw(0.5);  // the near voxel crosses the eye plane, the far one (z 0.5 .. 1.5) is drawn
  EXPECT_FALSE(colours().empty());
  int both = 0, one = 0;
  for (uint32_t v : pix) one += v != 0;
  draw(1.5);
  for (uint32_t v : pix) both += v != 0;
  EXPECT_LT(one, both);
  qrt_cache_clear();
}

namespace {

// Rows and columns of the frame whose painted pixels have a hole: the
// projection of a box is convex, so every row and column of it is one run.
int broken_lines(const std::vector<uint32_t> &pix, int W, int H) {
  int broken = 0;
  auto scan = [&](int n, int len, auto at) {
    for (int i = 0; i < n; i++) {
      int runs = 0;
      bool in = false;
      for (int j = 0; j < len; j++) {
        bool p = at(i, j) != 0;
        runs += p && !in;
        in = p;
      }
      broken += runs > 1;
    }
  };
  scan(H, W, [&](int y, int x) { return pix[(size_t)y * W + x]; });
  scan(W, H, [&](int x, int y) { return pix[(size_t)y * W + x]; });
  return broken;
}
}  // namespace

// A box moved across a pixel in steps of a 40th, head-on and turned, with
// voxels of a few pixels: neighbouring voxels share their edges, so no row
// or column of the box is ever left out.
TEST(QrtDraw, NoGapLinesAtAnySubPixelPosition) {
  qrt_init_normals(0);
  std::string p = write("qp_box.qrt", qrt_file(16, 8, 12, box_surface(16, 8, 12)));
  qrt_model *m = qrt_cache_load(p.c_str());
  ASSERT_NE(m, nullptr);
  const int W = 240, H = 180;
  const double hz = 240, z = 6;
  view_frame view(W, H, (float)hz);
  std::vector<uint32_t> &pix = view.pix, &dep = view.dep;
  // Voxel size k, turned by a about the vertical, then tilted by b; steps
  // of a 40th of a pixel head-on, of a 20th turned.
  struct { double k, a, b; int n; } views[] = {
      {0.1, 0, 0, 40}, {0.13, 0, 0, 20}, {0.1, 0.4, 0, 20}, {0.17, -0.9, 0.3, 20}, {0.1, 0, -0.5, 20}};
  int positions = 0, bad_positions = 0, drawn_positions = 0;
  for (auto &v : views)
    for (int i = 0; i < v.n; i++)
      for (int j = 0; j < v.n; j++, positions++) {
        std::fill(pix.begin(), pix.end(), 0);
        std::fill(dep.begin(), dep.end(), 0x7F7FFFFF);
        double px = ((double)i / v.n) * z / hz, py = ((double)j / v.n) * z / hz;
        // Model x along the screen, z down, y away from the eye.
        double ca = std::cos(v.a), sa = std::sin(v.a), cb = std::cos(v.b), sb = std::sin(v.b);
        double X[3] = {ca, 0, sa}, Zd[3] = {-sa * sb, cb, ca * sb}, Yf[3] = {-sa * cb, -sb, ca * cb};
        for (int k = 0; k < 3; k++) X[k] *= v.k, Zd[k] *= v.k, Yf[k] *= v.k;
        qrt_draw(m, px, py, z, X[0], X[1], X[2], Zd[0], Zd[1], Zd[2], Yf[0], Yf[1], Yf[2], 0x808080, 48);
        int painted = 0;
        for (uint32_t q : pix) painted += q != 0;
        drawn_positions += painted > 1000;
        if (broken_lines(pix, W, H) && bad_positions++ < 3)
          ADD_FAILURE() << "k " << v.k << " angles " << v.a << ", " << v.b << " at " << i << "/" << v.n
                        << ", " << j << "/" << v.n;
      }
  EXPECT_EQ(bad_positions, 0);
  EXPECT_EQ(drawn_positions, positions);
  qrt_cache_clear();
}

// The camera's voxel cell and the shading round to nearest whatever the
// caller's x87 rounding: a model drawn by code that rounds down (Zemscript),
// up or toward zero gives the picture it gives under QUIX's word, and the
// caller's word is kept. The camera stands 0.3 into a cell across x and y
// (where rounding down picks the cell below), the normals vary per voxel,
// and the map lights give fractional channel values.
TEST(QrtDraw, TheCallersRoundingChangesNothing) {
  qrt_init_normals(0);
  std::vector<voxel> v = solid(4);
  for (size_t i = 0; i < v.size(); i++) v[i].normal = (uint8_t)(i * 37 % 255), v[i].b = 200, v[i].g = 150, v[i].r = 250;
  std::string p = write("qp_rounding.qrt", qrt_file(4, 4, 4, v));
  qrt_model *m = qrt_cache_load(p.c_str());
  ASSERT_NE(m, nullptr);
  const int W = 64, H = 48;
  view_frame view(W, H, 32);
  std::vector<uint32_t> &pix = view.pix, &dep = view.dep;
  auto picture = [&](uint16_t cw, bool lights) {
    std::fill(pix.begin(), pix.end(), 0);
    std::fill(dep.begin(), dep.end(), 0x7F7FFFFF);
    voxel_light_list.count = lights ? 1 : -1;
    voxel_light_list.ambient[0] = 100.25f, voxel_light_list.ambient[1] = 60.5f, voxel_light_list.ambient[2] = 30.75f;
    voxel_light_list.lights[0] = {0, {1.5f, -3.25f, 2.5f}, {70.3f, 50.6f, 90.9f}, 0};
    uint16_t after;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    // Pivot (2, 2, 2): the camera at model (1.3, 1.3, -6.7).
    qrt_draw(m, 0.7, 0.7, 8.7, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0x808080, 48);
    __asm__ volatile("fnstcw %0" : "=m"(after));
    uint16_t nearest = 0x123F;
    __asm__ volatile("fldcw %0" : : "m"(nearest));
    EXPECT_EQ(after & 0x1F3F, cw) << "the caller's word is kept";
    return pix;
  };
  for (bool lights : {false, true}) {
    std::vector<uint32_t> want = picture(0x123F, lights);
    int drawn = 0;
    for (uint32_t c : want) drawn += c != 0;
    EXPECT_GT(drawn, 200);
    for (uint16_t cw : {0x163F, 0x1A3F, 0x1E3F}) {
      std::vector<uint32_t> got = picture(cw, lights);
      int differ = 0;
      for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i];
      EXPECT_EQ(differ, 0) << "control word 0x" << std::hex << cw << (lights ? ", map lights" : "");
    }
  }
  voxel_light_list.count = -1;
  qrt_cache_clear();
}
