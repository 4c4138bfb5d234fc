// The View and Options handlers: each takes its row's value, stores the
// setting in app_settings, re-marks its own rows in the menu table and, where
// the picture depends on the setting, asks the active window to recompile.
// Start-up and the function keys call the same handlers.
#include "ide/ide_local.h"
#include "builtins/builtins.h"

#include <cstring>

// Turns menu values into changes of app_settings and into ticks in menu_table. A value first goes
// through toggled or the handler's own range rule; the result is stored, and only then does
// mark_rows run, because its conditions read the stored setting rather than the value passed in.
// Other subsystems are reached through the function pointers in menu_host, each tested before its
// call, so a setting can change while its hook is unset. Recompiling is only requested here, by a
// flag on the active window. menu_mark_from_settings rebuilds the ticks without running the
// handlers.
menu_host_t menu_host;
int screenshot_requested;

// ---- marks --------------------------------------------------------------------

// Sets the check mark of every checkable row of handler h where on(row)
// holds and clears it elsewhere.
static void mark_rows(void (*h)(int32_t), bool (*on)(int row)) {
  // Rows are matched by handler address, so rows sharing one handler form a group. The condition
  // is a plain function pointer, so the lambdas passed in cannot capture and must read globals.
  for (int i = 0; i < MENU_TABLE_ROWS; i++) {
    menu_item &m = menu_table[i];
    if (m.handler != h || !(m.flags & MENU_CHECKABLE)) continue;
    // The condition gets the row index, which lets a choice handler compare that row's own value
    // with the setting; on/off handlers ignore it.
    if (on(i)) m.flags |= MENU_CHECKED;
    else m.flags &= (uint8_t)~MENU_CHECKED;
  }
}

// An index outside the table counts as unchecked, so the -1 of a failed menu_find_row or
// menu_find_command can be passed straight in.
int menu_row_checked(int row) {
  if (row < 0 || row >= MENU_TABLE_ROWS) return 0;
  return (menu_table[row].flags & MENU_CHECKED) != 0;
}

// Matches by prefix: the first row whose label begins with the given text wins, so a short text
// can hit an earlier row than intended, and an empty one matches row 0.
int menu_find_row(const char *label) {
  size_t n = strlen(label);
  for (int i = 0; i < MENU_TABLE_ROWS; i++)
    if (strncmp(menu_table[i].label, label, n) == 0) return i;
  return -1;
}

// Handler and value must both match, which tells apart the rows of a group that share one handler.
int menu_find_command(void (*handler)(int32_t value), int32_t value) {
  for (int i = 0; i < MENU_TABLE_ROWS; i++)
    if (menu_table[i].handler == handler && menu_table[i].value == value) return i;
  return -1;
}

// Without an active window the request is dropped, though the caller's setting has already been
// stored.
static void compile_request(void) {
  if (active_code_window) active_code_window->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

static void stats_reset(void) {
  if (ide_host.frame_stats_reset) ide_host.frame_stats_reset();
}

// The toggle rule: negative toggles, 0 or 1 sets, larger only re-marks.
static int32_t toggled(int32_t current, int value) {
  // Any nonzero current value counts as on: 5 with value -1 gives 0, and 0 with value -1 gives 1.
  if (value < 0) return current ? 0 : 1;
  if (value <= 1) return value;
  return current;
}

// ---- View ----------------------------------------------------------------------

void view_reset(int value) {
  (void)value;
  if (menu_host.graph_view_reset) menu_host.graph_view_reset();
  // The camera goes back to the origin with its three axes along x, y and z, at unit length and at
  // right angles to each other.
  script_camera.pos = {0, 0, 0};
  script_camera.right = {1, 0, 0};
  script_camera.down = {0, 1, 0};
  script_camera.forward = {0, 0, 1};
  tracker_reset();
  stats_reset();
}

// A value of 2 or more leaves showcode alone but still rewrites the tick and resets the
// statistics.
void menu_toggle_show_code(int value) {
  app_settings.showcode = toggled(app_settings.showcode, value);
  mark_rows(menu_toggle_show_code, [](int) { return app_settings.showcode != 0; });
  stats_reset();
}

void menu_toggle_show_grid(int value) {
  app_settings.showgrid = toggled(app_settings.showgrid, value);
  mark_rows(menu_toggle_show_grid, [](int) { return app_settings.showgrid != 0; });
  stats_reset();
}

void menu_toggle_clock_cycles(int value) {
  app_settings.showcc = toggled(app_settings.showcc, value);
  mark_rows(menu_toggle_clock_cycles, [](int) { return app_settings.showcc != 0; });
  stats_reset();
}

void menu_set_stereo_mode(int value) {
  int mode = app_settings.stereomode, next = mode;
  // A negative value steps to the next mode; 3, or a stored mode out of range, wraps to 0. Values
  // above 3 keep the current mode.
  if (value < 0) next = mode >= 3 || mode < 0 ? 0 : mode + 1;
  else if (value <= 3) next = value;
  // The white-line presenter only starts with the program: switching to it
  // later is refused.
  if (next == 2 && mode != 2) {
    plat_beep(0);
    next = mode;
  }
  app_settings.stereomode = next;
  mark_rows(menu_set_stereo_mode, [](int r) { return menu_table[r].value == app_settings.stereomode; });
  stats_reset();
}

// The ten cells of the built-in fonts, in the order of the Size rows.
static const int font_cells[FONT_COUNT] = {0x40006, 0x60008, 0x6000A, 0x7000C, 0x8000C,
                                           0x8000D, 0x8000E, 0x8000F, 0x90010, 0xC0010};

void menu_set_font_size(int cell) {
  // The cell is packed in one number: 0x6000A splits into 6 and 10 for the lookup.
  int f = font_find((cell >> 16) & 0xFFFF, cell & 0xFFFF);
  if (f < 0)  // fonts not decoded (yet): the cells are known
    for (int i = FONT_COUNT - 1; i >= 0 && f < 0; i--)
      if (font_cells[i] == cell) f = i;
  if (f >= 0) {
    app_settings.curfont = f;
    text_font.font_index = f;
  }
  // The range test on curfont keeps the lookup inside font_cells; an index outside it leaves every
  // size row unticked.
  mark_rows(menu_set_font_size, [](int r) {
    int f = app_settings.curfont;
    return f >= 0 && f < FONT_COUNT && menu_table[r].value == font_cells[f];
  });
  // An unknown cell changes no font, so the tabs need no new size.
  if (f < 0) return;
  // Collapsed windows keep their corner; their tabs follow the new cell.
  int cw, ch;
  ide_cell_size(&cw, &ch);
  // The window list is a ring around code_window_list, so the walk ends on coming back to that
  // head.
  for (code_window *w = code_window_list.next; w && w != &code_window_list; w = w->next) {
    if (w->frame_state != 0) continue;
    w->tab_x1 = w->tab_x0 + code_window_tab_width(w);
    w->tab_y1 = w->tab_y0 + ch + 2;
  }
}

// The colour is stored unchecked; one that matches no row leaves the whole group unticked.
void menu_set_foreground_colour(int value) {
  app_settings.curfontfcol = value;
  mark_rows(menu_set_foreground_colour, [](int r) { return menu_table[r].value == app_settings.curfontfcol; });
}

void menu_set_background_colour(int value) {
  app_settings.curfontbcol = value;
  mark_rows(menu_set_background_colour, [](int r) { return menu_table[r].value == app_settings.curfontbcol; });
}

void menu_toggle_transparent_background(int value) {
  // On is kept as -1 here, so a bitwise complement toggles it: ~0 is -1 and ~-1 is 0. Thus -1
  // sets, 0 clears, anything lower toggles and a positive value only re-marks.
  if (value < -1) app_settings.fonttrans = ~app_settings.fonttrans;
  else if (value <= 0) app_settings.fonttrans = value;
  mark_rows(menu_toggle_transparent_background, [](int) { return app_settings.fonttrans != 0; });
}

// ---- Options ---------------------------------------------------------------------

void menu_toggle_compile_on_ctrl_enter(int value) {
  app_settings.compctrlent = toggled(app_settings.compctrlent, value);
  mark_rows(menu_toggle_compile_on_ctrl_enter, [](int) { return app_settings.compctrlent != 0; });
  // Requested whenever the setting ends up off, even if it was off before; switching it on
  // requests nothing.
  if (!app_settings.compctrlent) compile_request();
}

// The tick shows the compiler that really compiles for the setting.
static void mark_compiler_rows(void) {
  mark_rows(menu_select_compiler, [](int r) {
    int c = app_settings.compiler;
    // The hook may answer with another compiler than the one set: for setting 1 and answer 0, the
    // row with value 0 gets the tick.
    if (menu_host.compiler_in_use) c = menu_host.compiler_in_use(c);
    return menu_table[r].value == c;
  });
}

void menu_select_compiler(int value) {
  int c = toggled(app_settings.compiler, value);
  // Tested on the resulting choice, so toggling from 0 and asking for 1 directly both meet the
  // SSE2 check.
  if (c == 1 && !(cpu_feature_flags & PLAT_CPU_SSE2)) {
    modal_dialog_begin(1);
    plat_message_box("Sorry, your computer is too old & crappy for Tarnic's SSE2 compiler.", app_title,
                     PLAT_MB_OK);
    modal_dialog_end(1);
    app_settings.compiler = 0;
    return;
  }
  app_settings.compiler = c;
  mark_compiler_rows();
  compile_request();
}

void menu_toggle_optimisations(int value) {
  app_settings.enableopts = toggled(app_settings.enableopts, value);
  mark_rows(menu_toggle_optimisations, [](int) { return app_settings.enableopts != 0; });
  // The compiler gets the new setting before the compile is requested.
  if (menu_host.set_optimise) menu_host.set_optimise(app_settings.enableopts);
  compile_request();
}

// The synth's all-notes-off event.
static void all_notes_off(void) {
  if (menu_host.post_midi_event) menu_host.post_midi_event(0x80);
}

void menu_toggle_piano(int value) {
  (void)value;
  menu_host.piano_enabled = !menu_host.piano_enabled;
  // The keys that were down belong to the old mode.
  memset(key_states.latch, 0, sizeof key_states.latch);
  // Drains the queued key events, so none typed before the switch is read in the new mode.
  while (read_key_event()) {}
  if (app_settings.playonmodify && menu_host.piano_enabled) all_notes_off();
  mark_rows(menu_toggle_piano, [](int) { return menu_host.piano_enabled != 0; });
}

void menu_toggle_play_on_modify(int value) {
  int was = app_settings.playonmodify;
  app_settings.playonmodify = toggled(was, value);
  // Notes are silenced only when a toggle turns the setting from on to off, not when 0 is set
  // directly.
  if (value < 0 && was && !app_settings.playonmodify) all_notes_off();
  mark_rows(menu_toggle_play_on_modify, [](int) { return app_settings.playonmodify != 0; });
}

void menu_set_pic_interpolation(int value) {
  app_settings.picinterp = value;
  // The hook counts from one lower than the menu: value 1 reaches it as 0.
  if (menu_host.set_picture_filter) menu_host.set_picture_filter(value - 1);
  mark_rows(menu_set_pic_interpolation, [](int r) { return menu_table[r].value == app_settings.picinterp; });
  stats_reset();
}

void menu_set_wav_interpolation(int value) {
  app_settings.usenumcoefs = value;
  mark_rows(menu_set_wav_interpolation, [](int r) { return menu_table[r].value == app_settings.usenumcoefs; });
  // Sound 0 is loaded again so that the sound built-ins bind to the sampler
  // of the new quality; its recorded name carries a two-character suffix
  // that the loader must not see.
  char *name = menu_host.sound_slot0_name ? menu_host.sound_slot0_name() : nullptr;
  if (name && menu_host.snd_load_wav) {
    size_t n = strlen(name);
    if (n > 2) {
      // The name is shortened in place by a NUL over the first suffix character; putting '(' back
      // afterwards restores it, as the second character was never touched.
      name[n - 2] = 0;
      menu_host.snd_load_wav(0, name);
      name[n - 2] = '(';
    } else {
      menu_host.snd_load_wav(0, name);
    }
  }
  compile_request();
  stats_reset();
}

void menu_set_pixel_size(int size) {
  int x = (size >> 16) & 0xFFFF, y = (int16_t)(size & 0xFFFF);
  // The high half is the width, limited to 1 to 64: 0x40003 gives 4 wide and 3 high, while
  // 0x500050 gives 64 by 64.
  app_settings.pixxsiz = size < 0x20000 ? 1 : size > 0x3FFFFF ? 64 : x;
  app_settings.pixysiz = y == 0 || y == 1 ? 1 : y >= 2 && y <= 63 ? y : 64;
  mark_rows(menu_set_pixel_size, [](int r) {
    // Compares with the limited sizes packed again, so an oversized request ticks the 64 by 64
    // row, if there is one.
    return menu_table[r].value == ((app_settings.pixxsiz << 16) | app_settings.pixysiz);
  });
  compile_request();
}

void menu_toggle_voxel_lighting(int value) {
  if (value < 0) app_settings.usevoxlight = app_settings.usevoxlight ? 0 : 1;
  else if (value <= 1) app_settings.usevoxlight = value;
  if (menu_host.set_voxel_lighting) menu_host.set_voxel_lighting(app_settings.usevoxlight);
  mark_rows(menu_toggle_voxel_lighting, [](int) { return app_settings.usevoxlight != 0; });
  // Switching the lighting off passes the setting on but requests no compile.
  if (app_settings.usevoxlight) compile_request();
}

void menu_set_voxel_resolution(int value) {
  // The grid is cubic: all three sizes, so the next start has the same grid.
  app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = value;
  if (menu_host.set_voxel_grid) menu_host.set_voxel_grid(value);
  mark_rows(menu_set_voxel_resolution, [](int r) { return menu_table[r].value == app_settings.voxsiz; });
  compile_request();
}

void menu_cycle_thread_count(int value) {
  if (processor_count <= 1) return;
  int n = app_settings.usenumcpu;
  // Only the sign of value matters. With 4 processors a negative value goes 1, 4, 3, 2, 1, and any
  // other counts up and wraps from 4 to 1.
  if (value < 0) n = n < 2 ? processor_count : n - 1;
  else n = n + 1 > processor_count ? 1 : n + 1;
  app_settings.usenumcpu = n;
  mark_rows(menu_cycle_thread_count, [](int) { return app_settings.usenumcpu >= 2; });
  compile_request();
}

// Repeats the tick conditions of the handlers without their side effects: no compile request, no
// beep, no hook that changes a subsystem. A condition changed in a handler must be changed here
// too, or the ticks will differ until that handler runs.
void menu_mark_from_settings(void) {
  mark_rows(menu_toggle_show_code, [](int) { return app_settings.showcode != 0; });
  mark_rows(menu_toggle_show_grid, [](int) { return app_settings.showgrid != 0; });
  mark_rows(menu_toggle_clock_cycles, [](int) { return app_settings.showcc != 0; });
  mark_rows(menu_set_stereo_mode, [](int r) { return menu_table[r].value == app_settings.stereomode; });
  mark_rows(menu_set_font_size, [](int r) {
    int f = app_settings.curfont;
    return f >= 0 && f < FONT_COUNT && menu_table[r].value == font_cells[f];
  });
  mark_rows(menu_set_foreground_colour, [](int r) { return menu_table[r].value == app_settings.curfontfcol; });
  mark_rows(menu_set_background_colour, [](int r) { return menu_table[r].value == app_settings.curfontbcol; });
  mark_rows(menu_toggle_transparent_background, [](int) { return app_settings.fonttrans != 0; });
  mark_rows(menu_toggle_compile_on_ctrl_enter, [](int) { return app_settings.compctrlent != 0; });
  mark_compiler_rows();
  mark_rows(menu_toggle_optimisations, [](int) { return app_settings.enableopts != 0; });
  mark_rows(menu_toggle_piano, [](int) { return menu_host.piano_enabled != 0; });
  mark_rows(menu_toggle_play_on_modify, [](int) { return app_settings.playonmodify != 0; });
  mark_rows(menu_set_pic_interpolation, [](int r) { return menu_table[r].value == app_settings.picinterp; });
  mark_rows(menu_set_wav_interpolation, [](int r) { return menu_table[r].value == app_settings.usenumcoefs; });
  mark_rows(menu_set_pixel_size, [](int r) {
    return menu_table[r].value == ((app_settings.pixxsiz << 16) | app_settings.pixysiz);
  });
  mark_rows(menu_toggle_voxel_lighting, [](int) { return app_settings.usevoxlight != 0; });
  mark_rows(menu_set_voxel_resolution, [](int r) { return menu_table[r].value == app_settings.voxsiz; });
  mark_rows(menu_cycle_thread_count, [](int) { return app_settings.usenumcpu >= 2; });
}

// ---- rows whose subsystems live elsewhere ------------------------------------------

void menu_not_available(const char *what) {
  char text[200];
  // A long name is cut to fit the buffer, and the text stays terminated.
  snprintf(text, sizeof text, "%s is not available in this build.", what);
  modal_dialog_begin(0);
  plat_message_box(text, app_title, PLAT_MB_OK);
  modal_dialog_end(0);
}

// Only raises the flag; no picture is taken inside the handler.
void screenshot_request(int value) {
  (void)value;
  screenshot_requested = 1;
}
