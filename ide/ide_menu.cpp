// Menu handlers that start-up calls to bring the menu in line with the
// settings. The menu table itself comes with the menu bar; these store and
// check their settings.
#include "ide/ide.h"
#include "app/app.h"

int menu_open = -1;

void menu_set_font_size(int cell) {
  (void)cell;  // the font whose cell matches: the current font already is
}

void menu_set_pixel_size(int size) {
  int x = (size >> 16) & 0xFFFF, y = size & 0xFFFF;
  app_settings.pixxsiz = x < 1 ? 1 : x > 64 ? 64 : x;
  app_settings.pixysiz = y < 1 ? 1 : y > 64 ? 64 : y;
  if (active_window) active_window->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

void menu_select_compiler(int c) {
  if (c == 1 && !(cpu_feature_flags & PLAT_CPU_SSE2)) {
    plat_message_box("Sorry, your computer is too old & crappy for Tarnic's SSE2 compiler.", app_title, PLAT_MB_OK);
    c = 0;
  }
  app_settings.compiler = c ? 1 : 0;
  if (active_window) active_window->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

void menu_set_stereo_mode(int mode) { app_settings.stereomode = mode; }

void menu_set_wav_interpolation(int n) { app_settings.usenumcoefs = n; }
