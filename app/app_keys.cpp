// Function keys F1 to F11 of the frame (F12, the screenshot, is taken when
// the frame is presented). A key counts when its latch is set; the latch is
// cleared as the key is handled.
#include "app/app.h"
#include "builtins/builtins.h"

static int take(int scan) {
  if (!key_states.latch[scan]) return 0;
  key_states.latch[scan] = 0;
  return 1;
}

static int shift_held(void) { return key_states.down[0x2A] || key_states.down[0x36]; }
static int alt_held(void) { return key_states.down[0x38] || key_states.down[0xB8]; }

static void restart_pool(void) {
  if (active_program.entry) graph_pool_start();
  frame_stats_reset();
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

void function_keys_step(void) {
  if (take(0x3C) && !run_only) {  // F2
    app_settings.showcode = !app_settings.showcode;
    frame_stats_reset();
  }
  if (take(0x3E) && !alt_held()) {  // F4 (Alt+F4 belongs to the window)
    app_settings.showgrid ^= 1;
    frame_stats_reset();
  }
  if (take(0x3F)) {  // F5: threads
    int n = app_settings.usenumcpu + (shift_held() ? -1 : 1);
    if (n < 1) n = 64;
    if (n > 64) n = 1;
    app_settings.usenumcpu = n;
    restart_pool();
  }
  if (take(0x40)) {  // F6
    if (func_mode != MODE_PROGRAM && !(func_mode >= 1 && func_mode <= 4 && func_mode != 2) &&
        func_mode != MODE_XYZRGB) {
      plat_message_box("Capture not allowed in this mode", "quixplot", PLAT_MB_OK);
      for (double& k : host_vars.keystatus) k = 0;
      host_vars.bstatus = 0;
    }
    frame_stats_reset();
  }
  if (take(0x41)) {  // F7
    if (func_mode >= MODE_XY && func_mode <= MODE_XYTRGB) pixel_size_step(shift_held());
  }
  if (take(0x42)) app_settings.usevoxlight = (app_settings.usevoxlight - 1) & 1;  // F8
  if (take(0x43) && !run_only) {  // F9
    if (func_mode == 1 || func_mode == 3 || func_mode == 4) {
      int n = app_settings.usenumcoefs >> 1;
      app_settings.usenumcoefs = n ? n : 4;
    } else {
      int n = app_settings.picinterp >> 1;
      app_settings.picinterp = n ? n : 2;
    }
    frame_stats_reset();
  }
  if (take(0x44)) {  // F10
    int f = app_settings.curfont + (shift_held() ? -1 : 1);
    app_settings.curfont = f > 9 ? 0 : (f < 0 ? 9 : f);
  }
  if (take(0x57)) app_settings.fonttrans = ~app_settings.fonttrans;  // F11
}
