// Function keys F1 to F11 of the frame (F12, the screenshot, is taken when
// the frame is presented). A key counts when its latch is set; the latch is
// cleared as the key is handled.
#include "app/app.h"
#include "builtins/builtins.h"
#include "ide/ide.h"

static int take(int scan) {
  if (!key_states.latch[scan]) return 0;
  key_states.latch[scan] = 0;
  return 1;
}

static int shift_held(void) { return key_states.down[SC_LSHIFT] || key_states.down[SC_RSHIFT]; }
static int alt_held(void) { return key_states.down[SC_LALT] || key_states.down[SC_RALT]; }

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
  if (take(SC_F4)) {
    if (alt_held()) app_exit_command(nullptr);
    else menu_toggle_show_grid(-1);
  }
  if (take(SC_F5)) menu_cycle_thread_count(shift_held() ? -1 : 1);
  if (take(SC_F6)) {
    if (func_mode == MODE_PROGRAM) capture_txt_command(0);
    else if (func_mode == MODE_X || func_mode == MODE_XTTE || func_mode == MODE_A16) capture_wav_command(0);
    else if (func_mode == MODE_XYZRGB) capture_model_command(0);
    else capture_refused();
    frame_stats_reset();
  }
  if (take(SC_F7)) {
    if (func_mode >= MODE_XY && func_mode <= MODE_XYTRGB) {
      pixel_size_step(shift_held());
      menu_set_pixel_size(app_settings.pixxsiz << 16 | app_settings.pixysiz);
    } else if (func_mode == MODE_XYZRGB || func_mode == MODE_XYZTRGB) {
      menu_set_voxel_resolution(voxel_resolution_step(app_settings.voxsiz, shift_held()));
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
  if (take(SC_F10)) {
    int f = app_settings.curfont + (shift_held() ? -1 : 1);
    f = f > 9 ? 0 : (f < 0 ? 9 : f);
    app_settings.curfont = f;
    menu_set_font_size(text_font.cell_w[f] << 16 | text_font.cell_h[f]);
  }
  if (take(SC_F11)) menu_toggle_transparent_background(-2);
}
