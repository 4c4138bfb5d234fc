// The menu's state and key lookup as far as the editor reaches it (Alt
// opens the menu, Esc closes it), and the option handlers start-up calls.
// The menu table, its drawing and its walk come with the menu bar.
#include "ide/ide_local.h"
#include "builtins/builtins.h"

#include <cstring>

int menu_open = -1;
int menu_last_item;

void menu_open_first(void) { menu_open = 0; }

// Mnemonic letters by set-1 scan code: the keyboard's letter and digit rows.
static const char mnemonic_keys[] = "__1234567890____QWERTYUIOP____ASDFGHJKL_____ZXCVBNM";

int menu_mnemonic_letter(int scan) {
  // Only codes the string covers have a letter: the NUL after its last
  // character (or anything beyond) is no mnemonic.
  if (scan < 0 || scan >= (int)sizeof mnemonic_keys - 1) return 0;
  char c = mnemonic_keys[scan];
  return c == '_' ? 0 : c;
}

int menu_key(key_event e) {
  if (menu_open < 0) return 0;
  int scan = (e >> 8) & 0xFF;
  if (scan == 1) {
    menu_open = -1;
    menu_last_item = 0;
    return 1;
  }
  return 0;
}

void menu_set_font_size(int cell) {
  int f = font_find((cell >> 16) & 0xFFFF, cell & 0xFFFF);
  if (f < 0) return;
  app_settings.curfont = f;
  text_font.font_index = f;
  int cw, ch;
  ide_cell_size(&cw, &ch);
  for (code_window *w = code_window_list.next; w && w != &code_window_list; w = w->next) {
    if (w->frame_state != 0) continue;
    int n = (int)strlen(path_file_name(w->path));
    if (n < 4) n = 4;
    w->tab_x1 = w->tab_x0 + (n + 4) * cw + 2;
    w->tab_y1 = w->tab_y0 + ch + 2;
  }
}

void menu_set_pixel_size(int size) {
  int x = (size >> 16) & 0xFFFF, y = (int16_t)(size & 0xFFFF);
  app_settings.pixxsiz = size < 0x20000 ? 1 : size > 0x3FFFFF ? 64 : x;
  app_settings.pixysiz = y <= 1 ? 1 : y > 63 ? 64 : y;
  if (active_code_window) active_code_window->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

void menu_select_compiler(int c) {
  if (c == 1 && !(cpu_feature_flags & PLAT_CPU_SSE2)) {
    plat_message_box("Sorry, your computer is too old & crappy for Tarnic's SSE2 compiler.",
                     app_title, PLAT_MB_OK);
    app_settings.compiler = 0;
    return;
  }
  app_settings.compiler = c ? 1 : 0;
  if (active_code_window) active_code_window->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

void menu_set_stereo_mode(int mode) { app_settings.stereomode = mode; }

void menu_set_wav_interpolation(int n) { app_settings.usenumcoefs = n; }
