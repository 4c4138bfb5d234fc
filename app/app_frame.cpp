// One frame of the application, as far as the shell goes: input is read,
// the frame is locked, cleared and presented. The frame loop proper (modes,
// recompile step, overlays) builds on this.
#include "app/app.h"

void app_run_frame(void) {
  read_keyboard_events();
  float dx, dy, dz;
  int buttons;
  read_mouse_smoothed(&dx, &dy, &dz, &buttons);
  if (title_changed) {
    plat_window_set_title(title_text);
    title_changed = 0;
  }
  key_event e;
  while ((e = read_key_event()) != 0)
    if (quit_on_escape && ((e >> 8) & 0xFF) == 0x01) app_exit_command(nullptr);
  uint32_t* px;
  int pitch, w, h;
  if (lock_frame_buffer(&px, &pitch, &w, &h) == 1) {
    clear_frame_buffer(0);
    unlock_frame_buffer();
    present_frame();
  }
  // Nothing is compiled yet: wait for input instead of spinning.
  wait_for_input(15);
}
