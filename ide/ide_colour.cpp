// The colour dialog of Ctrl+K, drawn inside the program's window with the
// built-in bitmap font: 48 basic colours, the 16 custom colours of the run,
// a preview and a hex field. Keys: arrows choose a swatch, hex digits and
// Backspace edit the field, Enter takes the colour, Esc cancels; a click
// (pressed and released on it) chooses a swatch, a second click takes it.
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "builtins/builtins.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static plat_replies<int> colour_replies;
static int colour_dialogs;

void colour_dialog_script(const int *colours, int count) { plat_replies_set(&colour_replies, colours, count); }

int ide_colour_dialog_count(void) { return colour_dialogs; }

namespace {

enum { COLS = 8, BASIC = 48, SWATCH_ROWS = 8 };  // 6 basic rows, 2 custom rows

int basic_colour(int i) {
  static const int levels[4] = {0x00, 0x55, 0xAA, 0xFF};
  if (i < 40) {
    // A spread of hues and levels.
    int r = levels[(i / 16) % 4], g = levels[(i / 4) % 4], b = levels[i % 4];
    return (r << 16) | (g << 8) | b;
  }
  int v = (i - 40) * 255 / 7;
  return (v << 16) | (v << 8) | v;  // a grey ramp
}

struct state {
  int colour;
  int selected;  // swatch 0..63, -1 none
  int *custom;
  int result;    // 0 running, 1 taken, -1 cancelled
  char field[7];
};

struct layout { int cw, ch, x0, y0, x1, y1, sw, grid_x, grid_y; };

layout get_layout(void) {
  layout l;
  ide_cell_size(&l.cw, &l.ch);
  l.sw = 2 * l.ch;
  int w = COLS * l.sw + 4 * l.cw + 14 * l.cw, h = (SWATCH_ROWS * l.sw) + 5 * l.ch;
  ide_panel_centred(w, h, &l.x0, &l.y0, &l.x1, &l.y1);
  l.grid_x = l.x0 + l.cw;
  l.grid_y = l.y0 + 2 * l.ch;
  return l;
}

int swatch_colour(const state &s, int k) { return k < BASIC ? basic_colour(k) : s.custom[k - BASIC]; }

void fill(int x0, int y0, int x1, int y1, int c) {
  ide_fill_rect(x0, y0, x1, y1, 0xFF000000u | ((uint32_t)c & 0xFFFFFF));
}

void draw(const state &s) {
  layout l = get_layout();
  int f = ide_font();
  fill(l.x0, l.y0, l.x1, l.y1, 0xE0D8D0);
  fill(l.x0, l.y0, l.x1, l.y0 + l.ch + 2, 0x404880);
  bitmap_text_printf(f, l.x0 + l.cw, l.y0 + 1, 0xFFFFFF, -1, "SELECT colour..");
  for (int k = 0; k < BASIC + 16; k++) {
    int row = k / COLS + (k >= BASIC ? 0 : 0), col = k % COLS;
    int x = l.grid_x + col * l.sw, y = l.grid_y + row * l.sw;
    if (k == s.selected) fill(x, y, x + l.sw, y + l.sw, 0x000000);
    fill(x + 2, y + 2, x + l.sw - 2, y + l.sw - 2, swatch_colour(s, k));
  }
  int px = l.grid_x + COLS * l.sw + 2 * l.cw;
  fill(px, l.grid_y, px + 10 * l.cw, l.grid_y + 4 * l.ch, s.colour);
  bitmap_text_printf(f, px, l.grid_y + 5 * l.ch, 0, 0xFFFFFF, "0x%-6s", s.field);
  bitmap_text_printf(f, px, l.grid_y + 7 * l.ch, 0x404040, -1, "Enter: OK");
  bitmap_text_printf(f, px, l.grid_y + 8 * l.ch, 0x404040, -1, "Esc: Cancel");
  bitmap_text_printf(f, l.grid_x, l.y1 - 2 * l.ch, 0x404040, -1, "Custom colours: the last two rows");
}

void set_colour(state &s, int c) {
  s.colour = c & 0xFFFFFF;
  snprintf(s.field, sizeof s.field, "%06x", s.colour);
}

void take(state &s) {
  // The colour taken joins the custom colours, newest first.
  int k = 0;
  while (k < 15 && s.custom[k] != s.colour) k++;
  memmove(s.custom + 1, s.custom, sizeof(int) * (size_t)k);
  s.custom[0] = s.colour;
  s.result = 1;
}

void key(state &s, key_event e) {
  int c = e & 0xFF, scan = (e >> 8) & 0xFF;
  if (c == 27) { s.result = -1; return; }
  if (c == 13) { take(s); return; }
  if (c == 8) {
    size_t n = strlen(s.field);
    if (n) s.field[n - 1] = 0;
    return;
  }
  int v = c >= '0' && c <= '9' ? c - '0' : (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10 : -1;
  if (v >= 0) {
    size_t n = strlen(s.field);
    if (n >= 6) n = 0;  // a full field starts over
    s.field[n] = (char)c;
    s.field[n + 1] = 0;
    if (n + 1 == 6) s.colour = (int)strtol(s.field, nullptr, 16);
    s.selected = -1;
    return;
  }
  int k = s.selected < 0 ? 0 : s.selected, n = BASIC + 16;
  switch (scan) {
  case SC_LEFT: k = (k + n - 1) % n; break;
  case SC_RIGHT: k = (k + 1) % n; break;
  case SC_UP: k = (k + n - COLS) % n; break;
  case SC_DOWN: k = (k + COLS) % n; break;
  default: return;
  }
  s.selected = k;
  set_colour(s, swatch_colour(s, k));
}

// The swatch under a point, -1 for none.
int swatch_at(int x, int y) {
  layout l = get_layout();
  int col = (x - l.grid_x) / l.sw, row = (y - l.grid_y) / l.sw;
  if (x < l.grid_x || y < l.grid_y || col >= COLS || row >= SWATCH_ROWS) return -1;
  return row * COLS + col;
}

void click(state &s, int k) {
  if (k == s.selected) {
    take(s);
    return;
  }
  s.selected = k;
  set_colour(s, swatch_colour(s, k));
}

int run_drawn(int initial, int *custom, int *out) {
  if (!plat_window_exists()) return 0;
  state s;
  s.custom = custom;
  s.selected = -1;
  s.result = 0;
  set_colour(s, initial);
  ide_modal_loop(s.result, [&] { draw(s); }, [&](key_event e) { key(s, e); },
                 [&](int x, int y) { return swatch_at(x, y); }, [&](int k) { click(s, k); });
  if (s.result != 1) return 0;
  *out = s.colour;
  return 1;
}

}  // namespace

int ide_colour_dialog(int initial, int *custom16, int *out) {
  colour_dialogs++;
  if (const int *reply = plat_replies_take(&colour_replies)) {
    int c = *reply;
    if (c < 0) return 0;
    *out = c & 0xFFFFFF;
    return 1;
  }
  if (ide_host.colour_dialog) return ide_host.colour_dialog(initial, custom16, out) ? 1 : 0;
  return run_drawn(initial, custom16, out);
}
