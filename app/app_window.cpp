// The main window's messages: keys into the key ring, activation and size
// for the display and the devices, paint, and the close request that ends
// in shutdown.
#include "app/app.h"
#include "ide/ide.h"

void main_window_proc(const plat_msg* m) {
  // Messages that arrive after the window is gone (a close request posted
  // while the first was being handled) have no window to go to.
  if (!plat_window_exists()) return;
  if (app_message_hook(m) >= 0) return;
  switch (m->kind) {
  case PLAT_MSG_KEYDOWN:
  case PLAT_MSG_KEYUP:
  case PLAT_MSG_CHAR:
    plat_key_message(m);
    break;
  case PLAT_MSG_ACTIVATEAPP:
  case PLAT_MSG_SIZE:
    plat_window_message_apply(m);  // the display and the devices follow
    break;
  case PLAT_MSG_PAINT:
    if (!display_state.fullscreen) present_frame();
    break;
  case PLAT_MSG_CLOSE:
    // The hook let it through: release the devices and the display, shut
    // down, destroy the window; the quit message ends the loop.
    plat_input_release();
    plat_display_release();
    app_shutdown();
    plat_window_destroy();
    plat_post_quit(0);
    break;
  }
}

int app_message_hook(const plat_msg* m) {
  if (m->kind == PLAT_MSG_CLOSE) {
    int cancel = 1;
    app_exit_command(&cancel);
    return cancel == 0 ? 1 : -1;
  }
  if (m->kind == PLAT_MSG_ACTIVATEAPP && !m->active) menu_open = -1;
  return -1;
}
