// The program entry and the message loop: processor features, start-up, the
// main window with its display and input devices, then one frame per pass.
#include "app/app.h"
#include "ide/ide.h"

#include <cstdio>
#include <cstdlib>

volatile long app_frame_count;

int app_message_loop(void) {
  plat_msg m;
  for (;;) {
    while (plat_peek_message(&m)) {
      if (m.kind == PLAT_MSG_QUIT) return m.code;
      main_window_proc(&m);
    }
    plat_key_ring_publish();
    if (display_state.active || display_state.alwaysactive) {
      plat_x87_init();
      plat_x87_load_cw(0x027F);  // 53-bit precision, round to nearest, exceptions masked
      app_run_frame();
      app_frame_count = app_frame_count + 1;
    } else {
      wait_for_input(100);
    }
  }
}

int app_main(int argc, char** argv) {
  // SIGTERM, SIGINT and SIGHUP ask the program to close like the window's
  // close box: the exit command runs (save prompts, settings) before it
  // ends. One that comes during start-up waits for the loop while the
  // start-up computes; one that finds the start-up waiting (an X server
  // that does not answer, SDL's box) ends the program: nothing is there to
  // save yet.
  plat_close_signals_hold();
  plat_close_signals_patience(PLAT_CLOSE_PATIENCE_MS, true);
  plat_cpu_init();
  plat_key_states_clear();
  plat_key_ring_reset();
  // Video first: message boxes and the clipboard of start-up need it. With
  // no display to show a window on, the program ends here, having read and
  // written nothing (the platform has said why on stderr).
  if (plat_video_init() != 0) return 1;
  // SDL puts its own handlers in; ours come back.
  plat_close_signals_hold();

  // argv[0] as "exe", at most 126 arguments.
  static char exe[] = "exe";
  char* args[APP_MAX_ARGS];
  int n = 0;
  args[n++] = exe;
  for (int i = 1; i < argc && n < APP_MAX_ARGS - 1; i++) args[n++] = argv[i];
  args[n] = nullptr;
  if (app_init(n, args) < 0) return -1;

  if (title_changed) {
    // the frame gives the title to the window; until then the window has app_title
  }
  if (plat_window_create(app_title) != 0) return 1;
  if (!initdirectdraw(display_state.xres, display_state.yres, 32)) {
    plat_window_destroy();
    return 0;
  }
  if (!initdirectinput_keyboard() || !initdirectinput_mouse()) {
    plat_input_release();
    plat_display_release();
    plat_window_destroy();
    return 0;
  }
  // The loop looks for a close signal at every frame, and so does a box's
  // loop while the user answers it: only a program that has neither looked
  // nor computed for this long (it hangs in a wait) is ended by the signal
  // itself, without its questions.
  plat_close_signals_patience(APP_CLOSE_PATIENCE_MS, true);
  return app_message_loop();
}
