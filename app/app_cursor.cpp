// The mouse cursor of the frame: the kind the pointer shows, from the code
// windows, the menu and the mode, and the cursor set for it.
#include <cmath>

#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide.h"

int frame_cursor_kind = -1;
plat_cursor frame_cursor;

static plat_cursor system_cursor(int k) {
  static plat_cursor made[8];
  static uint8_t tried[8];
  if (!tried[k]) {
    tried[k] = 1;
    made[k] = plat_cursor_system(k);
  }
  return made[k];
}

// Kind 1 and 2: the text cursors of the current font's cell, made again
// whenever the cell size changes.
static plat_cursor text_cursor(int insert) {
  static plat_cursor made[2];
  static int made_cw = -1, made_ch = -1;
  int cw, ch;
  ide_cell_size(&cw, &ch);
  if (cw != made_cw || ch != made_ch) {
    for (plat_cursor& c : made) {
      if (c == frame_cursor) frame_cursor = nullptr;
      plat_cursor_destroy(c);
      c = nullptr;
    }
    made[0] = text_cursor_create(cw, ch, 0);
    made[1] = text_cursor_create(cw, ch, 1);
    made_cw = cw, made_ch = ch;
  }
  return made[insert ? 1 : 0];
}

// The kind of cursor the pointer shows, from what the windows and the menu
// asked for (window_kind: the last positive kind of the code windows).
int frame_cursor_choose(int window_kind) {
  int kind = app_settings.showcode ? (window_kind > 0 ? window_kind : 0) : 3;
  if (menu_open >= 0) kind = 4;
  if (kind == 0) {
    int held = (mouse_buttons & 3) != 0;
    if ((func_mode >= MODE_X && func_mode <= MODE_XYTRGB) || held) {
      // The value readout draws its own cross.
      kind = (!app_settings.showgrid || frame_piano_on()) ? 3 : 0;
    } else {
      int over = app_settings.showcode && frame_ide.pointer_over_window &&
                 frame_ide.pointer_over_window((int)std::lrint(pointer_pos.x), (int)std::lrint(pointer_pos.y));
      if (over || (mouse_sums.script_reads && !app_settings.showcode)) kind = 0;
      else kind = 3;
    }
  }
  return kind;
}

void frame_cursor_step(int window_kind) {
  int kind = frame_cursor_choose(window_kind);
  frame_cursor_kind = kind;
  if (pointer_hidden || kind >= 10 || kind < 0) return;
  static const int system_kind[10] = {0, 0, 0, 0, 0, 3, 4, 5, 6, 7};
  plat_cursor c;
  if (kind == 0) c = invisible_cursor;
  else if (kind <= 2) c = text_cursor(kind == 1);
  else if (kind == 3) c = aim_cursor;
  else c = system_cursor(system_kind[kind]);
  if (c && c != frame_cursor) {
    plat_cursor_set(c);
    frame_cursor = c;
  }
}
