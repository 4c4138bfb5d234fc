// Drawing maps from scripts: a frame with a depth plane behind it becomes
// the frame target and the script view, and pixels are read back with
// getpix and from the frame itself.
#pragma once
#include <vector>

#include "render/render.h"
#include "tests/map/map_test.h"

// The camera axes of a heading h, a pitch v (down positive) and a tilt t,
// as mapdraw makes them.
inline void camera_axes(double h, double v, double t, double r[3], double d[3], double f[3]) {
  double ch = std::cos(h), sh = std::sin(h), cv = std::cos(v), sv = std::sin(v);
  double ct = std::cos(t), st = std::sin(t);
  r[0] = -ch * st * sv - sh * ct, r[1] = ch * ct - sh * st * sv, r[2] = cv * st;
  d[0] = sh * st - ch * ct * sv, d[1] = -sh * ct * sv - ch * st, d[2] = cv * ct;
  f[0] = ch * cv, f[1] = sh * cv, f[2] = sv;
}

struct MapDrawTest : MapTest {
  enum { W = 160, H = 120 };
  std::vector<uint32_t> buf;  // pixels, then the depth plane
  void SetUp() override {
    MapTest::SetUp();
    buf.assign((size_t)W * H * 2, 0);
    frame_target_set(buf.data(), W * 4, W, H, W * H * 4);
    bi_setview7(0, 0, W, H, W / 2, H / 2, W / 2);
    app_settings.usenumcpu = 3;
  }
  void TearDown() override {
    frame_target_set(nullptr, 0, 0, 0, 0);
    MapTest::TearDown();
  }
  uint32_t pix(int x, int y) const { return buf[(size_t)y * W + x] & 0xFFFFFFu; }
  float depth(int x, int y) const {
    float f;
    memcpy(&f, &buf[(size_t)W * H + (size_t)y * W + x], 4);
    return f;
  }
  void prefill(uint32_t colour) {
    for (size_t i = 0; i < (size_t)W * H; i++) buf[i] = colour;
  }
  // A script that draws from (x, y, z) with heading h and returns getpix's
  // depth at (px, py); the colour goes to GLOB[0..2].
  std::string draw6(double x, double y, double z, double h, double v = 0, double t = 0) {
    char s[200];
    snprintf(s, sizeof s, "mapdraw(%.17g,%.17g,%.17g,%.17g,%.17g,%.17g);", x, y, z, h, v, t);
    return s;
  }
};
