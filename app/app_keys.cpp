// Function keys F1 to F11 of the frame (F12, the screenshot, is taken when
// the frame is presented). A key counts when its latch is set; the latch is
// cleared as the key is handled. Shift and Alt are those held when the key
// went down: a frame slower than the keystroke sees Alt+F4 or Shift+F7 with
// every key already up again.
#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide.h"

static const uint32_t MOD_SHIFT = KEY_MOD_LSHIFT | KEY_MOD_RSHIFT, MOD_ALT = KEY_MOD_LALT | KEY_MOD_RALT;

// 1 for a latched press of the key (its latch cleared), with the modifiers
// of that press in *mods; 0 when the key was not pressed.
static int take(int scan, uint32_t* mods = nullptr) {
  if (!key_states.latch[scan]) return 0;
  key_states.latch[scan] = 0;
  if (mods) *mods = key_press_modifiers(scan);
  return 1;
}

// F7 in the 2D modes: 1x1, 2x1, 2x2, 4x2 ... 8x8 and back with Shift.
void pixel_size_step(int back) {
  int x = frame_pixel_size_x(), y = frame_pixel_size_y();
  if (!back) {
    if (y >= 8) return;
    if (y >= x) x *= 2;
    else y *= 2;
  } else {
    if (x < 2) return;
    if (y >= x) y /= 2;
    else x /= 2;
  }
  app_settings.pixxsiz = x;
  app_settings.pixysiz = y;
  frame_stats_reset();
}

// F7 in the 3D modes: the voxel grid size in steps of a sixteenth of the
// power of two above it (64, 72, 80 ... 128, 144 ...), down with Shift;
// always a size the grid takes (2 .. 512: at 1 the spacing would divide by
// 0).
int voxel_resolution_step(int v, int back) {
  int c = 0;
  if (!back)
    while (c < 29 && (1 << c) <= v) c++;
  else
    while (c < 29 && (1 << c) < v) c++;
  int step = 1 << (c - 4 > 0 ? c - 4 : 0);
  int n = back ? v - step : v + step;
  return voxel_size_clamp(n);
}

// The message box of F6 in a mode without capture, inside the modal bracket
// (no modifier left stuck, a captured pointer let go, KEYSTATUS and BSTATUS
// cleared after).
static void capture_refused(void) {
  modal_dialog_begin(0);
  plat_message_box("Capture not allowed in this mode", app_title, PLAT_MB_OK);
  modal_dialog_end(0);
}

void function_keys_step(void) {
  if (take(SC_F1) && !run_only) help_window_toggle(0);
  if (take(SC_F2) && !run_only) menu_toggle_show_code(-1);
  uint32_t mods;
  if (take(SC_F4, &mods)) {
    if (mods & MOD_ALT) app_exit_command(nullptr);
    else menu_toggle_show_grid(-1);
  }
  if (take(SC_F5, &mods)) menu_cycle_thread_count(mods & MOD_SHIFT ? -1 : 1);
  if (take(SC_F6)) {
    if (func_mode == MODE_PROGRAM) capture_txt_command(0);
    else if (func_mode == MODE_X || func_mode == MODE_XTTE || func_mode == MODE_A16) capture_wav_command(0);
    else if (func_mode == MODE_XYZRGB) capture_model_command(0);
    else capture_refused();
    frame_stats_reset();
  }
  if (take(SC_F7, &mods)) {
    int back = (mods & MOD_SHIFT) != 0;
    if (func_mode >= MODE_XY && func_mode <= MODE_XYTRGB) {
      pixel_size_step(back);
      menu_set_pixel_size(app_settings.pixxsiz << 16 | app_settings.pixysiz);
    } else if (func_mode == MODE_XYZRGB || func_mode == MODE_XYZTRGB) {
      menu_set_voxel_resolution(voxel_resolution_step(app_settings.voxsiz, back));
    }
  }
  if (take(SC_F8)) menu_toggle_voxel_lighting((app_settings.usevoxlight - 1) & 1);  // 0 and 1 swap
  if (take(SC_F9) && !run_only) {
    if (func_mode == MODE_X || func_mode == MODE_XTTE || func_mode == MODE_A16) {
      int n = app_settings.usenumcoefs >> 1;
      menu_set_wav_interpolation(n ? n : 4);
    } else {
      int n = app_settings.picinterp >> 1;
      menu_set_pic_interpolation(n ? n : 2);
      frame_stats_reset();
    }
  }
  if (take(SC_F10, &mods)) {
    int f = app_settings.curfont + (mods & MOD_SHIFT ? -1 : 1);
    f = f > 9 ? 0 : (f < 0 ? 9 : f);
    app_settings.curfont = f;
    menu_set_font_size(text_font.cell_w[f] << 16 | text_font.cell_h[f]);
  }
  if (take(SC_F11)) menu_toggle_transparent_background(-2);
}
