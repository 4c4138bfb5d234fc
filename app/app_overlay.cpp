// Frame primitives on frame_target (clipped to the frame) and the piano key
// highlight.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "quix/quix.h"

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
  // Clipped before the loops: corners far outside the frame cost nothing.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > frame_target.width) x1 = frame_target.width;
  if (y1 > frame_target.height) y1 = frame_target.height;
  for (int y = y0; y < y1; y++) {
    uint32_t* r = row_ptr(y);
    for (int x = x0; x < x1; x++) r[x] = (uint32_t)colour;
  }
}

void piano_key_highlight(int note, int velocity, int x0, int y0) {
  if (note < 21 || note > 108 || velocity == 0) return;
  int bx = x0 + 7 * note;
  draw_fill_rect(bx - 134, y0 + 48, bx - 127, y0 + 49 + velocity / 2,
                 (int)((uint32_t)velocity * 0x20200u + 0xA0u));
  int c = x0 + 84 * (note / 12) - 84, p = note % 12;
  // Columns of each key's upper and lower part, x1 exclusive (black keys
  // have no lower part).
  static const int upper[12][2] = {{-51, -44}, {-44, -37}, {-37, -30}, {-30, -23},
                                   {-23, -16}, {-15, -8},  {-8, -1},   {-1, 5},
                                   {5, 12},    {12, 18},   {18, 25},   {25, 32}};
  static const int lower[12][2] = {{-51, -40}, {0, 0}, {-39, -28}, {0, 0}, {-27, -16}, {-15, -4},
                                   {0, 0},     {-3, 8}, {0, 0},    {9, 20}, {0, 0},    {21, 32}};
  static const int black = 0x54A;  // bit p set: a black key (1 3 6 8 10)
  int colour = (black >> p) & 1 ? 0xBF0000 : 0xFF4040;
  draw_fill_rect(c + upper[p][0], y0, c + upper[p][1], y0 + 32, colour);
  if (!((black >> p) & 1)) draw_fill_rect(c + lower[p][0], y0 + 32, c + lower[p][1], y0 + 48, colour);
  if (note == 21) draw_fill_rect(x0 + 9, y0, x0 + 12, y0 + 32, colour);
  if (note == 108) draw_fill_rect(x0 + 626, y0, x0 + 632, y0 + 32, colour);
}

// ---- value readout ------------------------------------------------------------

int graph_readout_limit_ms = 1;

// Every text of the readout: a black outline below and to the right, then
// the text in its colour.
static void outlined_text(int font, int x, int y, int colour, const char* text) {
  bitmap_text_printf(font, x + 1, y, 0, -1, "%s", text);
  bitmap_text_printf(font, x, y + 1, 0, -1, "%s", text);
  bitmap_text_printf(font, x + 1, y + 1, 0, -1, "%s", text);
  bitmap_text_printf(font, x, y, colour, -1, "%s", text);
}

static int text_length(int n, int size) { return n < 0 ? 0 : (n >= size ? size - 1 : n); }

// Argument bytes of the readout's call in each graph mode.
struct readout_args_t {
  uint8_t bytes[64];
  int n;
  void put_double(double v) { memcpy(bytes + n, &v, 8), n += 8; }
  void put_pointer(void* p) { memcpy(bytes + n, &p, sizeof p), n += (int)sizeof p; }
};

void graph_value_readout(void) {
  int mode = func_mode;
  if (mode < MODE_X || mode > MODE_XYTRGB) return;
  int x = (int)lrintf(pointer_pos.x), y = (int)lrintf(pointer_pos.y);
  if (app_settings.showcode && frame_ide.pointer_over_window && frame_ide.pointer_over_window(x, y)) return;
  if ((mode == MODE_X || mode == MODE_XTTE || mode == MODE_A16) && menu_host.piano_enabled) return;
  int w = frame_target.width, h = frame_target.height;
  // Dotted cross-hair, marching by one dot every 32 ms.
  int k = frame_now_ms >> 5;
  int k4 = k & 3;
  if (x >= 0 && x < w)
    for (int r = k4; r < h; r += 4) frame_target.row_starts[r][x] = ((r - k) & 4) ? 0xFCFC7C : 0;
  if (y >= 0 && y < h)
    for (int c = k4; c < w; c += 4) frame_target.row_starts[y][c] = ((c - k) & 4) ? 0xFCFC7C : 0;
  int f = app_settings.curfont;
  if (f < 0 || f >= FONT_COUNT) f = 0;
  int cw = text_font.cell_w[f], ch = text_font.cell_h[f];
  // Graph coordinates of the pointer: x along the bottom, y at the right edge.
  const graph_view_2d_t v = graph_view_2d;
  double gx = x * v.dx + v.x0, gy = y * v.dy + v.y0;
  char t[1024];
  int n = text_length(snprintf(t, sizeof t, "%f", gx), (int)sizeof t);
  outlined_text(f, x - n * cw / 2, h - 16, 0xFFFF80, t);
  n = text_length(snprintf(t, sizeof t, "%f", gy), (int)sizeof t);
  outlined_text(f, w - n * cw, y - ch / 2, 0xFFFF80, t);
  // The script's value there, when it comes within 1 ms.
  void* entry = active_program.entry;
  if (!entry) return;
  double time = frame_clock_now - run_start_time;
  double r = 0, g = 0, b = 0;
  double block[17];
  readout_args_t a;
  a.n = 0;
  switch (mode) {
    case MODE_X: a.put_double(gx); break;
    case MODE_XT: a.put_double(gx), a.put_double(time); break;
    case MODE_XTTE: a.put_double(gx), a.put_double(gx), a.put_double(1e32); break;
    case MODE_A16: {
      // The block of the graph's (a[16]) job: the view's left edge, not the
      // pointer's x.
      block[0] = v.x0, block[1] = v.dx, block[2] = v.x0, block[3] = v.dx;
      block[4] = 1e32, block[5] = 1.0, block[6] = 60.0, block[7] = 64.0;
      for (int i = 8; i < 17; i++) block[i] = 0.0;
      int32_t note = 60;
      memcpy(&block[16], &note, 4);
      a.put_pointer(block);
      break;
    }
    case MODE_XY: a.put_double(gx), a.put_double(gy); break;
    case MODE_XYRGB:
      a.put_double(gx), a.put_double(gy), a.put_pointer(&r), a.put_pointer(&g), a.put_pointer(&b);
      break;
    case MODE_XYT: a.put_double(gx), a.put_double(gy), a.put_double(time); break;
    case MODE_XYTRGB:
      a.put_double(gx), a.put_double(gy), a.put_double(time);
      a.put_pointer(&r), a.put_pointer(&g), a.put_pointer(&b);
      break;
  }
  int finished = 0;
  double value =
      run_compiled_timed(graph_readout_limit_ms, &finished, a.n, entry, active_program.zems_program, a.bytes);
  if (!finished) return;
  int row;
  if (mode == MODE_XYRGB || mode == MODE_XYTRGB)
    n = text_length(snprintf(t, sizeof t, "%f,%f,%f", r, g, b), (int)sizeof t);
  else
    n = text_length(snprintf(t, sizeof t, "%f", value), (int)sizeof t);
  if (mode <= MODE_A16) {
    // Just above the curve, kept inside the frame (NaN: the top row).
    double cr = (value - v.y0) / v.dy - 3;
    if (!(cr >= 0)) cr = 0;
    if (cr > h - 8) cr = h - 8;
    if (cr < 0) cr = 0;
    row = (int)std::lrint(cr);
  } else {
    row = y - 16;
  }
  outlined_text(f, x - n * cw / 2, row, 0xFFFFFF, t);
}
