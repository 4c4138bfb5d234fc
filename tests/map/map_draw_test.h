// Drawing maps from scripts: a frame with a depth plane behind it becomes
// the frame target and the script view, and pixels are read back with
// getpix and from the frame itself.
#pragma once
#include <vector>

#include "render/render.h"
#include "tests/map/map_test.h"

// A TGA picture (32 bits, top row first) of w x h texels 0x00RRGGBB.
inline std::vector<uint8_t> tga_picture(int w, int h, const std::vector<uint32_t> &texels) {
  bytes o;
  o.u8(0), o.u8(0), o.u8(2);
  o.zeros(5);
  o.i16(0), o.i16(0), o.i16(w), o.i16(h);
  o.u8(32), o.u8(0x28);
  for (uint32_t t : texels) o.u8(t & 255), o.u8((t >> 8) & 255), o.u8((t >> 16) & 255), o.u8(255);
  return o.b;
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
