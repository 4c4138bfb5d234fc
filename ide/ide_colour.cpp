// The colour dialog of Ctrl+K, drawn inside the program's window with the
// built-in bitmap font: 48 basic colours, the 16 custom colours of the run,
// a preview, a hex field, OK and Cancel. Keys: arrows choose a swatch, hex
// digits and Backspace edit the field (the colour is the number it reads
// as: "12" is 0x000012), Enter takes the colour (OK), Esc cancels; a click
// (pressed and released on it) chooses a swatch or presses a button, a
// double-click on a swatch takes it. A field that reads as no colour (an
// empty one) keeps the dialog open, the field marked.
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

// The controls besides the swatches 0..63.
enum { HIT_OK = BASIC + 16, HIT_CANCEL };

struct state {
  int colour;
  int selected;  // swatch 0..63, -1 none
  int *custom;
  int result;    // 0 running, 1 taken, -1 cancelled
  char field[7];
  bool unreadable;  // Enter found no colour in the field: it is marked
};

struct layout { int cw, ch, x0, y0, x1, y1, sw, grid_x, grid_y, field_x, field_y, button_y, button_w, button_h, ok_x, cancel_x; };

layout get_layout(void) {
  layout l;
  ide_cell_size(&l.cw, &l.ch);
  l.sw = 2 * l.ch;
  // Title bar and a row, the swatches, the custom colours' line, then the
  // buttons (as the boxes' are) with half a row of margin around them.
  l.button_h = l.ch + PLAT_BOX_BUTTON_RISE;
  int w = COLS * l.sw + 4 * l.cw + 14 * l.cw, h = SWATCH_ROWS * l.sw + 4 * l.ch + l.button_h + l.ch / 2;
  ide_panel_centred(w, h, &l.x0, &l.y0, &l.x1, &l.y1);
  l.grid_x = l.x0 + l.cw;
  l.grid_y = l.y0 + 2 * l.ch;
  l.field_x = l.grid_x + COLS * l.sw + 2 * l.cw;
  l.field_y = l.grid_y + 5 * l.ch;
  l.button_y = l.grid_y + SWATCH_ROWS * l.sw + 2 * l.ch + l.ch / 2;
  l.button_w = (6 + PLAT_BOX_BUTTON_PAD) * l.cw;  // the longest label, "Cancel"
  l.cancel_x = l.x1 - l.cw - l.button_w;          // the right-most
  l.ok_x = l.cancel_x - PLAT_BOX_BUTTON_GAP * l.cw - l.button_w;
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
  int px = l.field_x;
  fill(px, l.grid_y, px + 10 * l.cw, l.grid_y + 4 * l.ch, s.colour);
  if (s.unreadable) fill(px - 2, l.field_y - 2, px + 8 * l.cw + 2, l.field_y + l.ch + 2, 0xC00000);
  bitmap_text_printf(f, px, l.field_y, 0, s.unreadable ? 0xFFC0C0 : 0xFFFFFF, "0x%-6s", s.field);
  bitmap_text_printf(f, l.grid_x, l.grid_y + SWATCH_ROWS * l.sw + l.ch / 2, 0x404040, -1,
                     "Custom colours: the last two rows");
  // OK, which Enter takes, marked; Cancel the right-most.
  ide_button_draw(l.ok_x, l.button_y, l.button_w, l.button_h, "OK", true);
  ide_button_draw(l.cancel_x, l.button_y, l.button_w, l.button_h, "Cancel", false);
}

void set_colour(state &s, int c) {
  s.colour = c & 0xFFFFFF;
  snprintf(s.field, sizeof s.field, "%06x", s.colour);
  s.unreadable = false;
}

// The field edited: the colour is the number its digits read as.
void field_changed(state &s) {
  s.selected = -1;
  s.unreadable = false;
  if (s.field[0]) s.colour = (int)strtol(s.field, nullptr, 16);
}

void take(state &s) {
  // The colour taken joins the custom colours, newest first.
  int k = 0;
  while (k < 15 && s.custom[k] != s.colour) k++;
  memmove(s.custom + 1, s.custom, sizeof(int) * (size_t)k);
  s.custom[0] = s.colour;
  s.result = 1;
}

// OK (Enter): the colour the field reads as; a field that reads as none
// keeps the dialog open and is marked.
void confirm(state &s) {
  if (!s.field[0]) {
    s.unreadable = true;
    return;
  }
  take(s);
}

void key(state &s, key_event e) {
  int c = e & 0xFF, scan = (e >> 8) & 0xFF;
  if (c == 27) { s.result = -1; return; }
  if (c == 13) { confirm(s); return; }
  if (c == 8) {
    size_t n = strlen(s.field);
    if (n) s.field[n - 1] = 0;
    field_changed(s);
    return;
  }
  int v = c >= '0' && c <= '9' ? c - '0' : (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10 : -1;
  if (v >= 0) {
    size_t n = strlen(s.field);
    if (n >= 6) n = 0;  // a full field starts over
    s.field[n] = (char)c;
    s.field[n + 1] = 0;
    field_changed(s);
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

// The swatch or button under a point, -1 for none.
int control_at(int x, int y) {
  layout l = get_layout();
  if (y >= l.button_y && y < l.button_y + l.button_h) {
    if (x >= l.ok_x && x < l.ok_x + l.button_w) return HIT_OK;
    if (x >= l.cancel_x && x < l.cancel_x + l.button_w) return HIT_CANCEL;
  }
  int col = (x - l.grid_x) / l.sw, row = (y - l.grid_y) / l.sw;
  if (x < l.grid_x || y < l.grid_y || col >= COLS || row >= SWATCH_ROWS) return -1;
  return row * COLS + col;
}

// A click chooses a swatch (it takes nothing) or presses a button.
void click(state &s, int k) {
  if (k == HIT_OK) {
    confirm(s);
  } else if (k == HIT_CANCEL) {
    s.result = -1;
  } else {
    s.selected = k;
    set_colour(s, swatch_colour(s, k));
  }
}

// A double-click on a swatch takes its colour.
void activate(state &s, int k) {
  click(s, k);
  if (k < HIT_OK) take(s);
}

int run_drawn(int initial, int *custom, int *out) {
  if (!plat_window_exists()) return 0;
  state s;
  s.custom = custom;
  s.selected = -1;
  s.result = 0;
  set_colour(s, initial);
  static const plat_dialog_fns fns = {
      [](void *p) { draw(*static_cast<state *>(p)); },
      [](void *p, key_event e) { key(*static_cast<state *>(p), e); },
      [](void *, int x, int y) { return control_at(x, y); },
      [](void *p, int k) { click(*static_cast<state *>(p), k); },
      nullptr,
      0,
      nullptr,
      nullptr,
      [](void *p, int k) { activate(*static_cast<state *>(p), k); },
  };
  ide_dialog_run(&s.result, &s, &fns);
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
