// Frame primitives on frame_target (clipped to the frame) and the piano key
// highlight.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "builtins/builtins.h"

static inline uint32_t* row_ptr(int y) {
  return (uint32_t*)((char*)frame_target.base + (intptr_t)y * frame_target.pitch);
}

int frame_depth_offset(const void* depth_alloc, const void* base) {
  intptr_t d = (intptr_t)depth_alloc - (intptr_t)base;
  return (int)(((d + 0x7F) & ~(intptr_t)0xFF) + 0x80);
}

void frame_fill(uint32_t colour) {
  for (int y = 0; y < frame_target.height; y++) {
    uint32_t* r = row_ptr(y);
    for (int x = 0; x < frame_target.width; x++) r[x] = colour;
  }
}

void draw_hline(int x0, int x1, int y, int colour) {
  if (y < 0 || y >= frame_target.height) return;
  if (x0 > x1) { int t = x0; x0 = x1; x1 = t; }
  if (x0 < 0) x0 = 0;
  if (x1 > frame_target.width) x1 = frame_target.width;
  uint32_t* r = row_ptr(y);
  for (int x = x0; x < x1; x++) r[x] = (uint32_t)colour;
}

void draw_vline(int x, int y0, int y1, int colour) {
  if (x < 0 || x >= frame_target.width) return;
  if (y0 > y1) { int t = y0; y0 = y1; y1 = t; }
  if (y0 < 0) y0 = 0;
  if (y1 > frame_target.height) y1 = frame_target.height;
  for (int y = y0; y < y1; y++) row_ptr(y)[x] = (uint32_t)colour;
}

void draw_fill_rect(int x0, int y0, int x1, int y1, int colour) {
  if (x1 < x0 || y1 < y0) return;
  for (int y = y0; y <= y1; y++) draw_hline(x0, x1 + 1, y, colour);
}

void piano_key_highlight(int note, int velocity, int x0, int y0) {
  if (note < 21 || note > 108 || velocity == 0) return;
  int bx = x0 + 7 * note;
  draw_fill_rect(bx - 134, y0 + 48, bx - 128, y0 + 48 + velocity / 2,
                 (int)((uint32_t)velocity * 0x20200u + 0xA0u));
  int c = x0 + 84 * (note / 12) - 84, p = note % 12;
  static const int upper[12][2] = {{-51, -45}, {-44, -38}, {-37, -31}, {-30, -24},
                                   {-23, -17}, {-15, -9},  {-8, -2},   {-1, 4},
                                   {5, 11},    {12, 17},   {18, 24},   {25, 31}};
  static const int lower[12][2] = {{-51, -41}, {0, -1}, {-39, -29}, {0, -1}, {-27, -17}, {-15, -5},
                                   {0, -1},    {-3, 7}, {0, -1},    {9, 19}, {0, -1},    {21, 31}};
  static const int black = 0x54A;  // bit p set: a black key (1 3 6 8 10)
  int colour = (black >> p) & 1 ? 0xBF0000 : 0xFF4040;
  draw_fill_rect(c + upper[p][0], y0, c + upper[p][1], y0 + 31, colour);
  if (!((black >> p) & 1)) draw_fill_rect(c + lower[p][0], y0 + 32, c + lower[p][1], y0 + 47, colour);
  if (note == 21) draw_fill_rect(x0 + 9, y0, x0 + 11, y0 + 31, colour);
  if (note == 108) draw_fill_rect(x0 + 626, y0, x0 + 631, y0 + 31, colour);
}

// ---- value readout ------------------------------------------------------------

static void outlined_text(int font, int x, int y, int colour, const char* text) {
  bitmap_text_printf(font, x + 1, y, 0, -1, "%s", text);
  bitmap_text_printf(font, x, y + 1, 0, -1, "%s", text);
  bitmap_text_printf(font, x + 1, y + 1, 0, -1, "%s", text);
  bitmap_text_printf(font, x, y, colour, -1, "%s", text);
}

void graph_value_readout(void) {
  int mode = func_mode;
  if (mode < MODE_X || mode > MODE_XYTRGB) return;
  int x = (int)lrintf(pointer_pos.x), y = (int)lrintf(pointer_pos.y);
  if (app_settings.showcode && frame_ide.pointer_over_window && frame_ide.pointer_over_window(x, y)) return;
  int w = frame_target.width, h = frame_target.height;
  int k = frame_now_ms >> 5;
  if (x >= 0 && x < w)
    for (int r = ((k % 4) + 4) % 4; r < h; r += 4)
      frame_target.row_starts[r][x] = ((r - k) & 4) ? 0xFCFC7C : 0;
  if (y >= 0 && y < h)
    for (int c = ((k % 4) + 4) % 4; c < w; c += 4)
      frame_target.row_starts[y][c] = ((c - k) & 4) ? 0xFCFC7C : 0;
  int f = app_settings.curfont;
  if (f < 0 || f >= FONT_COUNT) f = 0;
  int cw = text_font.cell_w[f], ch = text_font.cell_h[f];
  char t[64];
  int n = snprintf(t, sizeof t, "%f", x * graph_view_2d.dx + graph_view_2d.x0);
  outlined_text(f, x - n * cw / 2, h - 16, 0xFFFF80, t);
  n = snprintf(t, sizeof t, "%f", y * graph_view_2d.dy + graph_view_2d.y0);
  outlined_text(f, w - n * cw, y - ch / 2, 0xFFFF80, t);
}
