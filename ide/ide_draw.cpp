// Code window drawing: frame and title bar, text with selection and error
// highlight, caret, scroll bars, the title tab of a collapsed window, the
// mouse-cursor kind under the pointer, and the two text cursors.
#include "ide/ide_local.h"
#include "builtins/builtins.h"
#include "quix/quix.h"

#include <cstdio>
#include <cstring>

// Paints the open code windows into frame_target and works out which mouse cursor belongs under
// the pointer. code_windows_draw_all walks the list from back to front; code_window_draw paints
// one window in layers (background, text, frame, scroll bars, title row, caret) and returns a
// cursor kind, which the walk keeps in ide_cursor_kind. The primitives clip half-open rectangles
// to the frame, so callers may pass coordinates outside it. The layers depend on their order: the
// background may reach under the border, which is painted later.
int32_t debug_mark_range[2];

// ---- primitives, clipped to a rectangle inside the frame ---------------------

struct clip_rect { int x0, y0, x1, y1; };

static clip_rect frame_clip(void) { return {0, 0, frame_target.width, frame_target.height}; }

// Intersection of two half-open rectangles. Disjoint inputs give x0 >= x1 or y0 >= y1, which the
// drawing loops treat as empty.
static clip_rect clip_and(clip_rect a, clip_rect b) {
  return {a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0, a.x1 < b.x1 ? a.x1 : b.x1,
          a.y1 < b.y1 ? a.y1 : b.y1};
}

static inline uint32_t *frame_row(int y) { return frame_target.row_starts[y]; }

// The corners are cut to c and to the frame first, so the loops need no test per pixel and an
// empty or inverted rectangle paints nothing. The top byte of colour is dropped and alpha is set
// to 255.
static void fill_rect(int x0, int y0, int x1, int y1, int colour, clip_rect c) {
  c = clip_and(c, frame_clip());
  if (x0 < c.x0) x0 = c.x0;
  if (y0 < c.y0) y0 = c.y0;
  if (x1 > c.x1) x1 = c.x1;
  if (y1 > c.y1) y1 = c.y1;
  uint32_t px = 0xFF000000u | ((uint32_t)colour & 0xFFFFFF);
  for (int y = y0; y < y1; y++) {
    uint32_t *row = frame_row(y);
    for (int x = x0; x < x1; x++) row[x] = px;
  }
}

static void hline(int x0, int x1, int y, int colour, clip_rect c) { fill_rect(x0, y, x1, y + 1, colour, c); }
static void vline(int x, int y0, int y1, int colour, clip_rect c) { fill_rect(x, y0, x + 1, y1, colour, c); }
static void pixel(int x, int y, int colour, clip_rect c) { fill_rect(x, y, x + 1, y + 1, colour, c); }

// Text with the current bitmap font, clipped to c: fg or bg negative is
// transparent. Each character is one cell; the caller has no tabs left.
static void draw_text(int x, int y, int fg, int bg, const char *s, int len, clip_rect c) {
  if ((fg < 0 && bg < 0) || len <= 0) return;
  c = clip_and(c, frame_clip());
  int font = ide_font(), cw, ch;
  ide_cell_size(&cw, &ch);
  const font_sheet &sh = text_font.sheet[font];
  if (x >= c.x1 || y >= c.y1 || y + ch <= c.y0) return;
  uint32_t fgc = 0xFF000000u | ((uint32_t)fg & 0xFFFFFF), bgc = 0xFF000000u | ((uint32_t)bg & 0xFFFFFF);
  // Skips the cells wholly left of the clip: with x = -20, a clip starting at 0 and cw = 8, k0 is
  // 2 and the first cell starts at -4. The per-pixel test below cuts off the rest of that cell.
  int k0 = x < c.x0 ? (c.x0 - x) / cw : 0;
  for (int i = 0; i < ch; i++) {
    int ry = y + i;
    if (ry < c.y0 || ry >= c.y1) continue;
    uint32_t *row = frame_row(ry);
    for (int k = k0; k < len; k++) {
      int cx = x + k * cw;
      if (cx >= c.x1) break;
      const uint32_t *g = nullptr;
      // The glyphs stand one below the other in the sheet, ch rows each, so row i of character
      // s[k] is sheet row s[k] * ch + i. The unsigned cast keeps characters above 127 from giving
      // a negative row. Without a sheet g stays null and just the background is painted.
      if (sh.pixels)
        g = (const uint32_t *)((const char *)sh.pixels +
                               (size_t)((unsigned char)s[k] * ch + i) * sh.pitch);
      for (int j = 0; j < cw; j++) {
        int px = cx + j;
        if (px < c.x0 || px >= c.x1) continue;
        bool ink = g && (g[j] & 0xFF) != 0;
        if (ink) {
          // With a negative fg the inked pixels keep what was there before, so a painted
          // background leaves letter-shaped holes.
          if (fg >= 0) row[px] = fgc;
        } else if (bg >= 0) {
          row[px] = bgc;
        }
      }
    }
  }
}

// A raised block: fill, light top and left, dark bottom and right.
static void raised_block(int x0, int y0, int x1, int y1, clip_rect c) {
  fill_rect(x0, y0, x1, y1, 0xB0A090, c);
  hline(x0, x1, y0, 0xFFFFFF, c);
  vline(x0, y0, y1, 0xFFFFFF, c);
  // The dark edges come after the light ones, so they win the two corner pixels that both share.
  hline(x0, x1, y1 - 1, 0x000000, c);
  vline(x1 - 1, y0, y1, 0x000000, c);
}

// ---- frame pieces -------------------------------------------------------------

void window_frame_draw(int x0, int y0, int x1, int y1, int cw, int ch, int border, int colour) {
  (void)cw;
  clip_rect all = frame_clip();
  int b = border;
  for (int i = 0; i < ch; i++) {
    // Shades the title row from dark at the top to nearly the plain colour at the bottom. For ch =
    // 16 the factor runs from -16 to -1, so 0xA0A020 starts as 0x708010 and ends as 0x9D9E1F.
    int c = colour + ((i - ch) * 16 / ch) * 0x030201;
    hline(x0 + b, x1 - b, y0 + b + i, c & 0xFFFFFF, all);
  }
  int corner = 0xD0C0B0 - (b >> 1) * 0x101010;
  for (int k = 0; k < b; k++) {
    // The light edges darken towards the inside while the dark ones brighten. For b = 3 light goes
    // 0xD0C0B0, 0xC0B0A0, 0xB0A090 and dark runs the other way; corner is the middle value,
    // 0xC0B0A0, and softens the two corners where light meets dark.
    int light = 0xD0C0B0 - k * 0x101010, dark = 0xE0D0C0 + (k - b) * 0x101010;
    hline(x0 + k, x1 - k, y0 + k, light, all);
    vline(x0 + k, y0 + k, y1 - k, light, all);
    hline(x0 + k, x1 - k, y1 - 1 - k, dark, all);
    vline(x1 - 1 - k, y0 + k, y1 - k, dark, all);
    pixel(x0 + k, y1 - 1 - k, corner, all);
    pixel(x1 - 1 - k, y0 + k, corner, all);
  }
}

// The close box: a square of ch pixels at the right end of the title row, placed from the window's
// right edge and border. draw_collapsed uses it as well, with a border of 1.
void window_inner_frame_draw(int x1, int y0, int cw, int ch, int border) {
  (void)cw;
  clip_rect all = frame_clip();
  int bx1 = x1 - border, bx0 = bx1 - ch, by0 = y0 + border, by1 = by0 + ch;
  fill_rect(bx0, by0, bx1, by1, 0xB0A090, all);
  // Two crossing diagonals, each a dark pixel with a lighter one beside it, kept two pixels clear
  // of the box edge.
  for (int i = 2; i < ch - 2; i++) {
    pixel(bx0 + i, by0 + i, 0x404040, all);
    pixel(bx1 - 1 - i, by0 + i, 0x404040, all);
    pixel(bx0 + i + 1, by0 + i, 0x606060, all);
    pixel(bx1 - 2 - i, by0 + i, 0x606060, all);
  }
  hline(bx0, bx1, by0, 0xFFFFFF, all);
  vline(bx0, by0, by1, 0xFFFFFF, all);
  hline(bx0, bx1, by1 - 1, 0x000000, all);
  vline(bx1 - 1, by0, by1, 0x000000, all);
}

static void scroll_bars_draw(const code_window *w, int cw, int ch, int N, int L) {
  clip_rect all = frame_clip();
  int b = code_window_border(w);
  // Vertical bar: up arrow, track, down arrow, then the size grip.
  int vx0 = w->x1 - b - 12, vx1 = w->x1 - b, vy0 = w->y0 + b + ch, vy1 = w->y1 - b - 12;
  fill_rect(vx0, vy0, vx1, vy1, 0xB0A090, all);
  raised_block(vx0, vy0, vx1, vy0 + 12, all);
  raised_block(vx0, vy1 - 12, vx1, vy1, all);
  // Arrow heads built from rows of width 0, 2, 4 and 6; the upper one widens downwards, the lower
  // one upwards.
  for (int i = 0; i < 4; i++) {
    hline(vx0 + 6 - i, vx0 + 6 + i, vy0 + 4 + i, 0x404040, all);
    hline(vx0 + 6 - i, vx0 + 6 + i, vy1 - 5 - i, 0x404040, all);
  }
  // t is the track length: the window height less both borders, the title row and three 12-pixel
  // squares (two arrows and the grip). H is the height of the whole text in pixels.
  int t = w->y1 - w->y0 - 2 * b - 36 - ch, H = N * ch;
  if (t > 0 && H > 0) {
    // The thumb shows the share of the text in view. With t = 200, H = 800 and scroll_y = 400 it
    // covers 100 to 150 of the track. The products are taken in 64 bits because a long text would
    // overflow an int, and text shorter than the track gives a thumb clamped to the full track.
    int t0 = (int)((int64_t)w->scroll_y * t / H), t1 = (int)((int64_t)(t + w->scroll_y) * t / H);
    if (t0 < 0) t0 = 0;
    if (t1 > t) t1 = t;
    if (t1 > t0) raised_block(vx0, vy0 + 12 + t0, vx1, vy0 + 12 + t1, all);
  }
  // Horizontal bar.
  int hx0 = w->x0 + b, hx1 = w->x1 - b - 12, hy0 = w->y1 - b - 12, hy1 = w->y1 - b;
  fill_rect(hx0, hy0, hx1, hy1, 0xB0A090, all);
  raised_block(hx0, hy0, hx0 + 12, hy1, all);
  raised_block(hx1 - 12, hy0, hx1, hy1, all);
  for (int i = 0; i < 4; i++) {
    vline(hx0 + 4 + i, hy0 + 6 - i, hy0 + 6 + i, 0x404040, all);
    vline(hx1 - 5 - i, hy0 + 6 - i, hy0 + 6 + i, 0x404040, all);
  }
  // Same reckoning across: L is the longest line in characters, so Wd is the text width in pixels.
  // There is no title row to subtract here.
  int tw = w->x1 - w->x0 - 2 * b - 36, Wd = L * cw;
  if (tw > 0 && Wd > 0) {
    int t0 = (int)((int64_t)w->scroll_x * tw / Wd), t1 = (int)((int64_t)(tw + w->scroll_x) * tw / Wd);
    if (t0 < 0) t0 = 0;
    if (t1 > tw) t1 = tw;
    if (t1 > t0) raised_block(hx0 + 12 + t0, hy0, hx0 + 12 + t1, hy1, all);
  }
  // Size grip: diagonal ridges.
  int gx0 = w->x1 - b - 12, gy0 = w->y1 - b - 12;
  fill_rect(gx0, gy0, gx0 + 12, gy0 + 12, 0xB0A090, all);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) {
      int d = x + y;
      // Only the lower right half is ridged. Halving d makes each diagonal stripe two pixels wide:
      // d = 11 is dark, 12 and 13 light, 14 and 15 dark again.
      if (d >= 11) pixel(gx0 + x, gy0 + y, (d / 2) % 2 ? 0x908060 : 0xD0C0A0, all);
    }
}

// ---- the window ---------------------------------------------------------------

static int cursor_kind_open(const code_window *w, int ch) {
  // The cast truncates towards zero, so half is added away from zero to round negative positions
  // properly too.
  int mx = (int)(ide_frame.pointer_x + (ide_frame.pointer_x >= 0 ? 0.5f : -0.5f));
  int my = (int)(ide_frame.pointer_y + (ide_frame.pointer_y >= 0 ? 0.5f : -0.5f));
  if (mx < w->x0 || mx >= w->x1 || my < w->y0 || my >= w->y1) return 0;
  if (w->drag & 0x30) return 0;
  int b = code_window_border(w);
  if (!w->fit) {
    if (my >= w->y0 + b + ch) {
      // Must come before the scroll bar test, whose two strips both contain the grip square.
      if (mx >= w->x1 - b - 12 && my >= w->y1 - b - 12) return 9;
      if ((mx >= w->x1 - b - 12 && mx < w->x1 - b) || (my >= w->y1 - b - 12 && my < w->y1 - b)) return 4;
    }
    // One bit per touched border: 1 left, 2 right, 4 top, 8 bottom. A corner sets two, so top left
    // is 5 and bottom right 10, which share kind 9, while the other two corners share kind 8.
    // Opposite sides together fall through to 5.
    int e = (mx < w->x0 + b ? 1 : 0) | (mx >= w->x1 - b ? 2 : 0) | (my < w->y0 + b ? 4 : 0) |
            (my >= w->y1 - b ? 8 : 0);
    if (e) {
      if (e == 1 || e == 2) return 6;
      if (e == 4 || e == 8) return 7;
      if (e == 5 || e == 10) return 9;
      if (e == 6 || e == 9) return 8;
      return 5;
    }
  }
  if (my < w->y0 + b + ch) return 4;
  return w->insert_mode ? 1 : 2;
}

// Draws the title tab that stands in for a collapsed window, using the tab_ rectangle instead of
// x0 to y1. The result is 4 with the pointer on the tab, else 0.
static int draw_collapsed(code_window *w, int cw, int ch, bool active) {
  int colour = active ? w->title_colour : ide_dim(w->title_colour);
  window_frame_draw(w->tab_x0, w->tab_y0, w->tab_x1, w->tab_y1, cw, ch, 1, colour);
  clip_rect all = frame_clip();
  // Restore symbol (a small window) and close box at the tab's right end.
  int cx1 = w->tab_x1 - 1, cx0 = cx1 - ch, y0 = w->tab_y0 + 1, y1 = y0 + ch;
  int rx1 = cx0, rx0 = rx1 - ch;
  fill_rect(rx0, y0, rx1, y1, 0xB0A090, all);
  hline(rx0, rx1, y0, 0xFFFFFF, all);
  vline(rx0, y0, y1, 0xFFFFFF, all);
  hline(rx0, rx1, y1 - 1, 0x000000, all);
  vline(rx1 - 1, y0, y1, 0x000000, all);
  int q = ch / 4;
  hline(rx0 + q, rx1 - q, y0 + q, 0x404040, all);
  hline(rx0 + q, rx1 - q, y0 + q + 1, 0x404040, all);
  hline(rx0 + q, rx1 - q, y1 - q - 1, 0x404040, all);
  vline(rx0 + q, y0 + q, y1 - q, 0x404040, all);
  vline(rx1 - q - 1, y0 + q, y1 - q, 0x404040, all);
  window_inner_frame_draw(w->tab_x1, w->tab_y0, cw, ch, 1);
  char name[260];
  path_display_name(w->path, name, sizeof name);
  // The name is cut off at the restore symbol, so a long one cannot run over the boxes.
  clip_rect tabc = {w->tab_x0 + 1, w->tab_y0 + 1, rx0, w->tab_y1 - 1};
  // Dark copy one pixel down and right first, then the white text over it, which gives a shadow.
  draw_text(w->tab_x0 + 2, w->tab_y0 + 2, 0x444444, -1, name, (int)strlen(name), tabc);
  draw_text(w->tab_x0 + 1, w->tab_y0 + 1, 0xFFFFFF, -1, name, (int)strlen(name), tabc);
  int mx = (int)(ide_frame.pointer_x + 0.5f), my = (int)(ide_frame.pointer_y + 0.5f);
  return mx >= w->tab_x0 && mx < w->tab_x1 && my >= w->tab_y0 && my < w->tab_y1 ? 4 : 0;
}

// Paints one window and returns the cursor kind for the pointer, or 0 when there is no window or
// no frame to draw into. Colours of a window that is not active go through ide_dim first.
int code_window_draw(code_window *w) {
  if (!w || !frame_target.base || frame_target.width <= 0 || frame_target.height <= 0) return 0;
  int cw, ch;
  ide_cell_size(&cw, &ch);
  bool active = w == active_code_window;
  if (w->frame_state == 0) return draw_collapsed(w, cw, ch, active);
  int b = code_window_border(w), e = code_window_margin(w);
  int32_t L, N;
  text_extent(w, &L, &N);
  int fg = app_settings.curfontfcol & 0xFFFFFF, bg = app_settings.curfontbcol;
  bool trans = app_settings.fonttrans != 0;
  bool bg_none = bg == -1;
  if (!bg_none) bg &= 0xFFFFFF;
  if (!active) {
    fg = ide_dim(fg);
    if (!bg_none) bg = ide_dim(bg);
  }
  int title_colour = active ? w->title_colour : ide_dim(w->title_colour);
  clip_rect text_clip = clip_and({w->x0 + b, w->y0 + b + ch, w->x1 - b - e, w->y1 - b - e}, frame_clip());
  int tx = w->x0 + b - w->scroll_x, ty = w->y0 + b + ch - w->scroll_y;

  // Background beside and below the text.
  if (!trans && !bg_none) {
    // Each text line paints its own cells out to L columns, so only the strip right of the longest
    // line and the area below the last line are left to fill. The area includes the border, which
    // window_frame_draw paints over afterwards.
    clip_rect area = clip_and({w->x0 + b, w->y0 + b + ch, w->x1 - e, w->y1 - e}, frame_clip());
    fill_rect(tx + L * cw, ty, w->x1 - e, ty + N * ch, bg, area);
    fill_rect(w->x0 + b, ty + N * ch, w->x1 - e, w->y1 - e, bg, area);
  }

  // Ranges: selection and highlight.
  int32_t sel0 = -1, sel1 = -1, hl0 = 0, hl1 = 0;
  // The anchor may lie on either side of the caret, so the two are sorted. Without a selection
  // both ends stay -1 and no position falls in the range.
  if (w->anchor >= 0) {
    sel0 = w->anchor < w->cursor ? w->anchor : w->cursor;
    sel1 = w->anchor < w->cursor ? w->cursor : w->anchor;
  }
  // The mark blinks, 128 ms shown and 128 ms hidden, and stays off while a program is present.
  // Script windows show compile_error_range, assembler and exception windows debug_mark_range; the
  // end is clamped to the text.
  if (!ide_host.program_present && !(ide_frame.clock_ms & 128)) {
    const int32_t *r = w->kind == KIND_SCRIPT ? compile_error_range
                       : (w->kind == KIND_X86_ASM || w->kind == KIND_EXCEPTION) ? debug_mark_range
                                                                                : nullptr;
    if (r && r[0] >= 0 && r[1] > r[0]) {
      hl0 = r[0];
      hl1 = r[1] < w->length ? r[1] : w->length;
    }
  }
  // Flipping bits of the background gives a colour that differs from it whatever it is.
  int hl_bg = (bg_none ? 0 : bg) ^ (active ? 0x804000 : 0x402000);
  int normal_bg = trans || bg_none ? -1 : bg;
  bool shadow = trans && !bg_none;

  // Text, line by line, in runs of one colour state.
  static const char blanks[] = "                                                                ";
  int32_t pos = 0;
  for (int32_t l = 0; l < N; l++) {
    int32_t le = text_line_end(w, pos), len = le - pos;
    int y = ty + l * ch;
    if (y < text_clip.y1 && y + ch > text_clip.y0) {
      int32_t i = 0;
      int last_fg = fg, last_bg = normal_bg;
      // Each run extends until the selection or highlight state changes. In a line of 10
      // characters with 3 to 5 selected, the runs are 0-2, 3-5 and 6-9. Where both states apply,
      // the selection wins.
      while (i < len) {
        int32_t p = pos + i;
        bool in_sel = p >= sel0 && p < sel1, in_hl = p >= hl0 && p < hl1;
        int32_t j = i + 1;
        while (j < len) {
          int32_t q = pos + j;
          if ((q >= sel0 && q < sel1) != in_sel || (q >= hl0 && q < hl1) != in_hl) break;
          j++;
        }
        int rf = fg, rb = normal_bg;
        if (in_sel) {
          // Selected text swaps its colours. With no background colour to swap in, the letters are
          // left unpainted inside the filled cells.
          rf = bg_none ? -1 : bg;
          rb = fg;
        } else if (in_hl) {
          rb = hl_bg;
        }
        int x = tx + i * cw;
        if (shadow) draw_text(x + 1, y + 1, bg, -1, w->text + p, j - i, text_clip);
        draw_text(x, y, rf, rb, w->text + p, j - i, text_clip);
        last_fg = rf;
        last_bg = rb;
        i = j;
      }
      if (!trans) {
        // Pad short lines up to the longest in the colours at their end; a
        // selection that runs over the line break carries on.
        bool sel_end = le >= sel0 && le < sel1;
        int pf = len ? last_fg : (sel_end ? (bg_none ? -1 : bg) : fg);
        int pb = len ? last_bg : (sel_end ? fg : normal_bg);
        // blanks holds 64 characters, so the padding goes out in pieces: L = 150 and len = 10 take
        // 64, 64 and 12.
        for (int32_t k = len; k < L; k += 64) {
          int n = L - k < 64 ? L - k : 64;
          draw_text(tx + k * cw, y, pf, pb, blanks, n, text_clip);
        }
      }
    }
    // Steps over the CR. Lines outside the view are walked too, since the start of a line is known
    // only from the end of the one before.
    pos = le + 1;
  }

  window_frame_draw(w->x0, w->y0, w->x1, w->y1, cw, ch, b, title_colour);
  if (!w->fit) scroll_bars_draw(w, cw, ch, N, L);

  // Title row: title, status, FIT, collapse and close boxes.
  int R = w->x1 - b < frame_target.width ? w->x1 - b : frame_target.width;
  clip_rect row = clip_and({w->x0 + b, w->y0 + b, R, w->y0 + b + ch}, frame_clip());
  int tl = (int)strlen(w->title);
  draw_text(w->x0 + b + 1, w->y0 + b + 1, 0x444444, -1, w->title, tl, row);
  draw_text(w->x0 + b, w->y0 + b, 0xFFFFFF, -1, w->title, tl, row);
  int32_t line, column;
  text_line_column(w, w->cursor, &line, &column);
  char status[40];
  int n = snprintf(status, sizeof status, "[%d:%d]", (int)column + 1, (int)line + 1);
  // Placed from the right end, so a longer position grows to the left and keeps clear of the FIT
  // label.
  draw_text(R - cw * (n + 5) - ch - 7, w->y0 + b, 0xE0E0E0, ide_dim(title_colour), status, n, row);
  // Kinds above 4 are the one-line boxes, which get neither a FIT label nor a collapse button.
  if (w->kind <= 4) {
    int fit_x = w->fit ? R - 4 * cw - ch - 7 : R - 4 * cw - b - 7;
    if (w->fit) draw_text(fit_x, w->y0 + b, 0x404040, 0xC0C0C0, "FIT", 3, row);
    else draw_text(fit_x, w->y0 + b, 0x606060, 0x707070, "FIT", 3, row);
    // The collapse button stands just left of the close box; where the
    // label reaches into its cell (the wider border of a window that is not
    // in fit mode) it is narrowed to start after the label.
    int cx1 = R - ch, cx0 = cx1 - ch, y0 = w->y0 + b;
    if (cx0 < fit_x + 3 * cw) cx0 = fit_x + 3 * cw;
    raised_block(cx0, y0, cx1, y0 + ch, row);
    hline(cx0 + 3, cx1 - 3, y0 + ch - 4, 0x404040, row);
    hline(cx0 + 3, cx1 - 3, y0 + ch - 3, 0x404040, row);
  }
  window_inner_frame_draw(w->x1, w->y0, cw, ch, b);

  // Caret: 128 ms on, 128 ms off, restarting at every key.
  if (active && w->kind != KIND_CHANGE_PROMPT && ((ide_frame.clock_ms - w->last_key_ms) & 255) < 128) {
    int x = tx + column * cw, y = ty + line * ch;
    // A one-pixel bar in insert mode, otherwise a full cell painted over the character.
    fill_rect(x, y, x + (w->insert_mode ? 1 : cw), y + ch, fg, text_clip);
  }
  return cursor_kind_open(w, ch);
}

int ide_cursor_kind;

// Draws the visible windows and records the cursor kind. With showcode off nothing is drawn and
// the kind is 3.
int code_windows_draw_all(void) {
  int kind = 0;
  if (!app_settings.showcode) {
    ide_cursor_kind = 3;
    return 3;
  }
  // Follows prev from the list head, which is back to front, so nearer windows paint over farther
  // ones. A later nonzero kind replaces an earlier one for the same reason.
  for (code_window *w = code_window_list.prev; w && w != &code_window_list; w = w->prev) {
    int k = code_window_draw(w);
    if (k > 0) kind = k;
  }
  ide_cursor_kind = kind;
  return kind;
}

void ide_draw_windows(void) { code_windows_draw_all(); }

// Tells whether the point lies on a code window: the tab rectangle counts for a collapsed one, the
// full frame for others. With showcode off the answer is 0.
int code_window_at(int x, int y) {
  if (!app_settings.showcode) return 0;
  for (code_window *w = code_window_list.next; w && w != &code_window_list; w = w->next) {
    if (w->frame_state == 0) {
      if (x >= w->tab_x0 && x < w->tab_x1 && y >= w->tab_y0 && y < w->tab_y1) return 1;
    } else if (x >= w->x0 && x < w->x1 && y >= w->y0 && y < w->y1) {
      return 1;
    }
  }
  return 0;
}

// ---- text cursors -------------------------------------------------------------

void text_cursor_image(int cw, int ch, int insert, uint32_t out[32 * 32]) {
  memset(out, 0, 32 * 32 * sizeof(uint32_t));
  // At 30 rows the shape fills rows 1 to 30 of the 32, which leaves a pixel at either end for the
  // rim.
  if (ch > 30) ch = 30;
  if (cw > 30) cw = 30;
  auto put = [&](int x, int y) {
    if (x >= 0 && x < 32 && y >= 0 && y < 32) out[y * 32 + x] = 0xFFFFFFFF;
  };
  int top = 16 - ch / 2;
  if (insert) {
    for (int y = 0; y < ch; y++) put(16, top + y);
    // The bars at the top and bottom are cw - 1 wide and centred on the stem: for cw = 8 they run
    // from column 13 to 19 around 16.
    int half = (cw - 1) / 2;
    for (int x = 16 - half; x < 16 - half + cw - 1; x++) {
      put(x, top);
      put(x, top + ch - 1);
    }
  } else {
    // Overtype shape: a hollow box half a cell wide, at least 2 pixels. For cw = 8 it covers
    // columns 14 to 17.
    int bw = cw / 2 < 2 ? 2 : cw / 2, left = 16 - bw / 2;
    for (int x = left; x < left + bw; x++) {
      put(x, top);
      put(x, top + ch - 1);
    }
    for (int y = top; y < top + ch; y++) {
      put(left, y);
      put(left + bw - 1, y);
    }
  }
  // A dark rim keeps the shape visible on light and dark pictures alike.
  uint32_t rim[32 * 32];
  memcpy(rim, out, sizeof rim);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      // A clear pixel turns black when one of its eight neighbours is white; the rest stay 0. The
      // inside of a narrow box turns black as well, since its pixels touch the outline.
      if (out[y * 32 + x]) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; dy++)
        for (int dx = -1; dx <= 1 && !near; dx++) {
          int u = x + dx, v = y + dy;
          near = u >= 0 && u < 32 && v >= 0 && v < 32 && out[v * 32 + u] == 0xFFFFFFFF;
        }
      if (near) rim[y * 32 + x] = 0xFF000000;
    }
  memcpy(out, rim, sizeof rim);
}

plat_cursor text_cursor_create(int cw, int ch, int insert) {
  uint32_t img[32 * 32];
  text_cursor_image(cw, ch, insert, img);
  // The point 16, 16 is the one both shapes are built around.
  return plat_cursor_create(img, 32, 32, 16, 16);
}

// Unlike fill_rect, rgb is stored as given, alpha byte included, and rows are reached through base
// and pitch.
void ide_fill_rect(int x0, int y0, int x1, int y1, uint32_t rgb) {
  if (!frame_target.base || frame_target.height <= 0) return;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > frame_target.width) x1 = frame_target.width;
  if (y1 > frame_target.height) y1 = frame_target.height;
  for (int y = y0; y < y1; y++) {
    uint32_t *p = (uint32_t *)((char *)frame_target.base + (size_t)y * frame_target.pitch);
    for (int x = x0; x < x1; x++) p[x] = rgb;
  }
}
