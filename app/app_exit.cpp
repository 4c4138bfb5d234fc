// The exit command (save prompts, then everything real-time stops) and the
// shutdown after the display is released.
#include "app/app.h"
#include "audio/audio.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "map/map.h"
#include "net/net.h"
#include "quix/quix.h"
#include "zems/zems.h"

#include <cstdio>
#include <cstring>

int app_quitting;
int app_shutdown_done;

// Dialogs need a free pointer and the desktop: release a captured cursor;
// in stereo mode 2 the white-line presenter parks first.
static int exit_presenter_parked;
static void park_realtime(void) {
  if (app_settings.stereomode == 2 && !exit_presenter_parked) {
    stereo_presenter_park();
    exit_presenter_parked = 1;
  }
  flip_to_gdi_surface();
  if (pointer_release()) plat_cursor_show(1);  // shown where it was captured
}
static void unpark_realtime(void) {
  if (exit_presenter_parked) {
    exit_presenter_parked = 0;
    stereo_presenter_unpark();
  }
}

static void clear_script_keys(void) {
  memset(host_vars.keystatus, 0, sizeof host_vars.keystatus);
  host_vars.bstatus = 0;
}

void app_exit_command(int* cancel) {
  if (app_quitting) return;
  park_realtime();
  // Each changed window is asked once, front to back. A window answered Yes
  // whose save fails, or whose Save As is cancelled, cancels the exit: its
  // work would be lost otherwise.
  code_window* w = code_window_list.next;
  while (w != &code_window_list) {
    code_window* next = w->next;
    if (code_window_unsaved(w)) {
      char text[PATH_MAX + 32];
      if (w->path[0]) snprintf(text, sizeof text, "Save changes to %s?", w->path);
      else snprintf(text, sizeof text, "Save changes?");
      int answer = plat_message_box(text, app_title, PLAT_MB_YESNOCANCEL);
      clear_script_keys();
      if (answer == PLAT_ID_YES) {
        if (w != active_window) w->flags |= CODE_WINDOW_COMPILE_REQUEST;
        code_window_move_to_front(w);
        active_window = w;
        int saved = w->path[0] ? code_window_save_text(w->path) : file_save_as_dialog(0);
        if (!saved) answer = PLAT_ID_CANCEL;
      }
      if (answer != PLAT_ID_YES && answer != PLAT_ID_NO) {
        if (cancel) *cancel = 0;
        unpark_realtime();
        return;
      }
    }
    w = next;
  }
  clear_script_keys();
  // Then nothing runs the program any more: the audio lets go of it, the
  // pool's threads end, and it is freed.
  audio_exit_park();
  graph_pool_stop();
  app_free_program();
  // The presenter ends (released from its park) before anything it reads
  // can go away.
  exit_presenter_parked = 0;
  stereo_presenter_stop();
  app_quitting = 1;
  plat_post_close();
}

void app_shutdown(void) {
  if (app_shutdown_done) return;
  if (net_connected()) net_disconnect(0);
  plat_cursor_destroy(aim_cursor);
  plat_cursor_destroy(invisible_cursor);
  aim_cursor = invisible_cursor = nullptr;
  app_settings.showcode = 1;
  if (active_window) app_settings.fitmodedef = active_window->fit_to_text;
  app_settings_save_if_changed();
  map_engine_free();
  qrt_direction_table(0);
  qrt_cache_clear();
  app_fonts_free();
  audio_shutdown_step();
  synth_voice_stop();
  // The program (the exit command has freed it already, unless shutdown
  // came some other way), then the compilers' memory.
  graph_pool_stop();
  app_free_program();
  quix_free_buffers();
  zems_free_context(&zems_main_context);
  zems_declare_pending = 1;
  code_window_free_all();
  net_simlag_free();
  stereo_shutdown();
  voxel_grid_free();
  app_shutdown_done = 1;
}
