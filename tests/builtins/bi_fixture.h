// A small frame with a guard zone around it, the x87 state of QUIX code,
// and a synthetic 8x12 font whose glyph c carries the bits of c in its first
// row, so drawn text can be read back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "platform/platform.h"

static inline void load_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
// The control word in force, under the mask of its defined bits (bit 6 is
// reserved and reads as 1 on real processors).
static inline uint16_t store_cw() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw & PLAT_X87_CW_DEFINED;
}

constexpr uint32_t GUARD = 0xDEADBEEF;

struct gate_counter {
  static inline int enters, leaves, depth, max_depth;
  static void enter() {
    enters++;
    depth++;
    if (depth > max_depth) max_depth = depth;
  }
  static void leave() {
    leaves++;
    depth--;
  }
  static void reset() { enters = leaves = depth = max_depth = 0; }
};

struct Frame : ::testing::Test {
  int W = 64, H = 48, PITCH_PIX = 72;  // rows wider than the frame: a guard beside each
  std::vector<uint32_t> pix, depth;
  std::vector<uint32_t> font_sheet;
  builtin_host_t saved_host;

  uint32_t *base() { return pix.data() + PITCH_PIX; }  // one guard row above
  uint32_t &at(int x, int y) { return base()[y * PITCH_PIX + x]; }
  float &z_at(int x, int y) { return *(float *)&depth[PITCH_PIX + y * PITCH_PIX + x]; }

  void make_frame(int w, int h, int pitch_pix) {
    W = w;
    H = h;
    PITCH_PIX = pitch_pix;
    pix.assign((size_t)pitch_pix * (h + 2), GUARD);
    depth.assign((size_t)pitch_pix * (h + 2), 0x7F7FFFFF);
    int off = (int)((char *)(depth.data() + pitch_pix) - (char *)base());
    frame_target_set(base(), pitch_pix * 4, w, h, off);
  }

  void SetUp() override {
    saved_host = builtin_host;
    gate_counter::reset();
    builtin_host.gate_enter = gate_counter::enter;
    builtin_host.gate_leave = gate_counter::leave;
    make_frame(64, 48, 72);
    // Synthetic 8x12 font (index 4): row 0 of glyph c holds the bits of c.
    font_sheet.assign(8 * 256 * 12, 0);
    for (int c = 0; c < 256; c++)
      for (int b = 0; b < 8; b++)
        if (c & (1 << b)) font_sheet[(c * 12) * 8 + b] = 0xFFFFFFFF;
    font_set_sheet(4, font_sheet.data(), 8 * 4, 8, 256 * 12);
    script_control_word = 0x123F;
    load_cw(0x123F);
    builtins_new_file_reset();
    gate_counter::reset();
  }
  void TearDown() override {
    builtin_host = saved_host;
    for (int i = 0; i < SCRIPT_MEM_SLOTS; i++) script_memory_set(i, nullptr, 0);
    load_cw(0x037F);
  }

  // Every pixel outside the frame rectangle still holds the guard.
  bool guards_intact() {
    for (size_t i = 0; i < pix.size(); i++) {
      long row = (long)i / PITCH_PIX - 1, col = (long)i % PITCH_PIX;
      bool inside = row >= 0 && row < H && col < W;
      if (!inside && pix[i] != GUARD) return false;
    }
    return true;
  }
  int count_colour(uint32_t c) {
    int n = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) n += at(x, y) == c;
    return n;
  }
  void clear(uint32_t c = 0) {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) at(x, y) = c;
  }
  // Reads n cells of bitmap text whose top-left is (x, y) in frame pixels.
  std::string read_text(int x, int y, int n) {
    std::string s;
    for (int k = 0; k < n; k++) {
      int c = 0;
      for (int b = 0; b < 8; b++) {
        int px = x + k * 8 + b;
        if (px >= 0 && px < W && y >= 0 && y < H && at(px, y) == (draw_colour.rgb | 0xFF000000u))
          c |= 1 << b;
      }
      s += c ? (char)c : '_';
    }
    return s;
  }
};
