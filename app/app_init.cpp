// Start-up before the window exists: settings and command line, the data
// folders, the network start-up, the first code window and its script, and
// the tables later frames rely on.
#include "app/app.h"
#include "audio/audio.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "map/map.h"
#include "net/net.h"
#include "quix/quix.h"
#include "zems/zems.h"
#include "vfs/vfs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

const char* app_program_path_override;
int app_active_compiler;
static uint32_t value_palette_storage[257];
uint32_t* const value_palette = value_palette_storage + 1;
plat_cursor invisible_cursor, aim_cursor;
int cursor_free = 1;
int virtual_mouse_x, virtual_mouse_y;

// ---- value palette --------------------------------------------------------------
// The specrgb script, called as f(k/256, &r, &g, &b) for the 256 entries.
typedef double (*palette_fn)(double v, double* r, double* g, double* b);

static int clamp_channel(double c) {
  int32_t i = plat_x87_round(c);  // the x87 rounding in force
  return i > 255 ? 255 : i < 0 ? 0 : i;
}

// The script runs in its compiler's floating-point state; the channels are
// rounded to nearest under QUIX's control word afterwards.
static void sample_palette(palette_fn f, int compiler) {
  uint16_t cw = plat_x87_get_cw();
  uint32_t mx;
  __asm__ volatile("stmxcsr %0" : "=m"(mx));
  static double rgb[256][3];
  double r = 0, g = 0, b = 0;
  if (compiler == 1) fpu_set_script_mode();
  else plat_x87_load_cw(0x123F);  // QUIX code: 53-bit precision, round to nearest
  for (int k = 0; k < 256; k++) {
    f(k / 256.0, &r, &g, &b);
    rgb[k][0] = r;
    rgb[k][1] = g;
    rgb[k][2] = b;
  }
  plat_x87_init();
  __asm__ volatile("ldmxcsr %0" : : "m"(mx));
  plat_x87_load_cw(0x123F);
  for (int k = 0; k < 256; k++)
    value_palette[k] = (uint32_t)(clamp_channel(rgb[k][0]) << 16 | clamp_channel(rgb[k][1]) << 8 |
                                  clamp_channel(rgb[k][2]));
  plat_x87_init();
  plat_x87_load_cw(cw);
}

// One palette attempt with one compiler: 1 when it compiled and was sampled.
static int palette_with(int compiler, const char* text) {
  if (compiler == 1) {
    zems_program p{};
    if (zems_compile(&zems_main_context, &p, ZEMS_FLAG_LENIENT | ZEMS_FLAG_OPTIMISE, text) != 0) {
      zems_free_program(&p);
      return 0;
    }
    void* stub = zems_make_entry_thunk(&p, 0);
    if (stub) sample_palette((palette_fn)stub, 1);
    zems_free_thunk(stub);
    zems_free_program(&p);
    return stub != nullptr;
  }
  quix_set_host_table(host_table, host_table_static_count);
  void* entry = quix_compile(text);
  if (!entry) return 0;
  sample_palette((palette_fn)entry, 0);
  quix_free_program(entry);
  return 1;
}

int app_make_value_palette(void) {
  // The compiler of the setting; a palette that does not compile is
  // replaced by the built-in one (so a changed settings file is written at
  // exit), and that failing too, the other compiler is tried.
  int c = app_settings.compiler == 1 && (cpu_feature_flags & PLAT_CPU_SSE2) ? 1 : 0;
  int ok = palette_with(c, app_settings.specrgb);
  if (!ok) {
    snprintf(app_settings.specrgb, sizeof app_settings.specrgb, "%s", app_default_palette_text);
    ok = palette_with(c, app_settings.specrgb) || palette_with(1 - c, app_settings.specrgb);
  }
  if (!ok) return -1;
  value_palette[-1] = value_palette[255];
  return 0;
}

// ---- cursors ----------------------------------------------------------------------
// Four diagonal strokes, three pixels each, from five pixels out towards the
// hot spot, one per quadrant; black with white left and right neighbours.
void app_aim_cursor_pixels(uint32_t out[32 * 32]) {
  memset(out, 0, 32 * 32 * 4);
  static const int sx[4] = {-1, 1, -1, 1}, sy[4] = {-1, -1, 1, 1};
  for (int pass = 0; pass < 2; pass++)
    for (int q = 0; q < 4; q++)
      for (int d = 3; d <= 5; d++) {
        int x = 16 + sx[q] * d, y = 16 + sy[q] * d;
        if (pass == 0) {
          out[y * 32 + x - 1] = 0xFFFFFFFFu;
          out[y * 32 + x + 1] = 0xFFFFFFFFu;
        } else {
          out[y * 32 + x] = 0xFF000000u;
        }
      }
}

static void make_cursors(void) {
  static uint32_t clear[32 * 32];
  invisible_cursor = plat_cursor_create(clear, 32, 32, 0, 0);
  uint32_t aim[32 * 32];
  app_aim_cursor_pixels(aim);
  aim_cursor = plat_cursor_create(aim, 32, 32, 16, 16);
}

// ---- the first script ---------------------------------------------------------------
static char current_script_name[PATH_MAX];
static char program_path[4096];

// Each folder of datapath (cut at ';' and ','); "%QUIXPLOT_EXE%\" stands
// for the program's folder.
static void mount_data_folders(void) {
  const char* p = app_settings.datapath;
  while (*p) {
    const char* e = p;
    while (*e && *e != ';' && *e != ',') e++;
    if (e > p) {
      std::string entry(p, (size_t)(e - p));
      if (entry.compare(0, 15, "%QUIXPLOT_EXE%\\") == 0) entry = program_folder + entry.substr(15);
      vfs_mount(entry.c_str());
    }
    p = *e ? e + 1 : e;
  }
}

static int load_first_script(int argc, char** argv) {
  if (standalone_mode && vfs_mount(program_path) == 0) {
    if (!code_window_load_text("main.oc")) {
      plat_message_box("Load error", app_title, PLAT_MB_OK);
      return -1;
    }
    // The script's name: the program's name with ".oc" for its extension.
    char name[260];
    snprintf(name, sizeof name, "%s", program_name);
    char* dot = strrchr(name, '.');
    if (dot) *dot = 0;
    snprintf(current_script_name, sizeof current_script_name, "%s.oc", name);
    app_settings.showcode = 0;
    app_settings.showcc = 0;
    quit_on_escape = 1;
    run_only = 1;
    return 0;
  }
  if (app_cmdline.clip) {
    if (code_window_load_text("\\\\.\\clip\\")) strcpy(current_script_name, "\\\\.\\clip\\");
    return 0;
  }
  if (script_arg_index > 0 && script_arg_index < argc) {
    // The full path of a name (the name itself when none can be formed, as
    // for a file that does not exist).
    auto full_path = [](const std::string& name) {
      char full[PATH_MAX];
      return realpath(name.c_str(), full) ? std::string(full) : name;
    };
    // A name longer than any path is refused, never cut.
    std::string path = full_path(argv[script_arg_index]);
    if (!ide_name_fits(path.size(), sizeof current_script_name, app_title)) return 0;
    if (!code_window_load_text(path.c_str())) {
      // A name found nowhere (with ".oc" or without) starts no script and
      // says nothing; a file that is there but cannot be loaded says why.
      std::string given = path;
      int error = code_window_load_error();
      bool loaded = false;
      if (path.size() + 3 < sizeof current_script_name) {
        path = full_path(path + ".oc");
        loaded = code_window_load_text(path.c_str());
        if (!loaded && error == ENOENT) {
          error = code_window_load_error();
          given = path;
        }
      }
      if (!loaded) {
        if (error != ENOENT) code_window_load_failed_box(given.c_str(), error);
        return 0;
      }
    }
    // The window's path is the file that was read (found without regard
    // to case where the name given does not exist as it stands), in full.
    path = full_path(active_code_window->path);
    if (path.size() < sizeof active_code_window->path)
      snprintf(active_code_window->path, sizeof active_code_window->path, "%s", path.c_str());
    else
      path = active_code_window->path;
    // The script's path is also where the file dialogs start, the
    // captures' proposal among them, as after File>Open.
    snprintf(current_script_name, sizeof current_script_name, "%s", path.c_str());
    file_dialog_names_from_script(current_script_name);
  }
  return 0;
}

// ---- services the IDE and its menu ask of the application ------------------

static void ide_exit_command(void) { app_exit_command(nullptr); }
static void menu_set_optimise(int on) { quix_enable_opts = on; }

// Around a modal dialog: the dialog needs the pointer, so a cursor captured
// by a drag or a mouse-reading script is let go (shown where it was
// captured); the audio output stops; in stereo mode 2 the white-line
// presenter parks (the dialog waits until it has), and is let go after.
static int modal_presenter_parks;
static void modal_begin(int with_audio) {
  if (with_audio) audio_park();
  if (app_settings.stereomode == 2) {
    stereo_presenter_park();
    modal_presenter_parks++;
  }
  pointer_release();
}
static void modal_end(int with_audio) {
  if (with_audio) audio_unpark();
  if (modal_presenter_parks > 0) {
    modal_presenter_parks--;
    stereo_presenter_unpark();
  }
}

// setcam hands the camera to the effect mixer as its listener, each vector
// times 16.
static void view_handover(int with_listener) {
  if (!with_listener) return;
  const script_camera_t& c = script_camera;
  float p[3] = {(float)(c.pos.x * 16), (float)(c.pos.y * 16), (float)(c.pos.z * 16)};
  float f[3] = {(float)(c.forward.x * 16), (float)(c.forward.y * 16), (float)(c.forward.z * 16)};
  float d[3] = {(float)(c.down.x * 16), (float)(c.down.y * 16), (float)(c.down.z * 16)};
  mixer_set_listener(p, f, d);
}

// A network session's title; the frame gives it to the window.
static void net_title_show(const char* title) {
  snprintf(title_text, sizeof title_text, "%s", title);
  title_changed = 1;
}

// The network's compile requests go to the active code window.
static void net_request_compile(int only) {
  if (!active_code_window) return;
  if (only) active_code_window->flags = CODE_WINDOW_COMPILE_REQUEST;
  else active_code_window->flags |= CODE_WINDOW_COMPILE_REQUEST;
}
// Asked for also while the compile stops the old program (its request is
// cleared by then) and until the peers are told.
static int net_compile_requested(void) {
  if (__atomic_load_n(&compile_net_hold, __ATOMIC_SEQ_CST)) return 1;
  return active_code_window && (active_code_window->flags & CODE_WINDOW_COMPILE_REQUEST);
}

static void app_view_reset(void) { view_reset(0); }

void app_install_hooks(void) {
  net_title_hook = net_title_show;
  net_host.request_compile = net_request_compile;
  net_host.compile_requested = net_compile_requested;
  net_host.modal_begin = modal_dialog_begin;
  net_host.modal_end = modal_dialog_end;
  net_host.dialog_run = ide_dialog_run;
  ide_host.net_host = net_host_command;
  ide_host.net_join = net_join_command;
  ide_host.net_recompile_request = net_recompile_request;
  menu_host.net_disconnect = net_disconnect;
  ide_host.exit_command = ide_exit_command;
  ide_host.frame_stats_reset = frame_stats_reset;
  ide_host.modal_begin = modal_begin;
  ide_host.modal_end = modal_end;
  menu_host.graph_view_reset = graph_view_reset;
  // The new-file reset of the built-ins resets the whole view as the menu
  // command does: the 2D view, the graph camera, the script camera.
  builtin_host.view_reset = app_view_reset;
  menu_host.set_optimise = menu_set_optimise;
  menu_host.post_midi_event = midi_event_post;
  builtin_host.view_handover = view_handover;
  menu_host.compiler_in_use = app_compiler_in_use;
  app_zems_install_hooks();
  app_media_install_hooks();
}

int app_init(int argc, char** argv) {
  app_shutdown_done = 0;
  app_quitting = 0;
  // The services the IDE, its menu and the network layer ask of the
  // application, before anything can use them.
  app_install_hooks();
  // Before any sound device opens (a beep of start-up, the first compile).
  plat_set_app_name(app_name);
  // Processors and keyboard layout.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  processor_count = n > 0 ? (int)n : 1;
  english_layout = plat_keyboard_layout_english();

  // Where the program is, and whether it is a standalone copy.
  char exe[4096];
  const char* path = app_program_path_override;
  if (!path) {
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[len > 0 ? len : 0] = 0;
    path = exe;
  }
  snprintf(program_path, sizeof program_path, "%s", path);
  app_set_program_path(path);

  // Defaults, then the file; the copy for change detection is taken
  // before the command line, so options never reach the file.
  app_settings_defaults(&app_settings, processor_count, cpu_feature_flags);
  app_settings_read();
  app_settings_at_start = app_settings;

  // Display settings.
  if (app_settings.alwaysactive) set_always_active(1);
  display_state.drawprimary = app_settings.drawprimary;
  display_state.xres = app_settings.xres;
  display_state.yres = app_settings.yres;
  display_state.fullscreen = app_settings.fullscreen;
  display_state.bits = 32;
  if (app_settings.stereomode == 2) {
    display_state.fullscreen = 1;
    display_state.refresh_rate = app_settings.stereorefresh;
    display_state.back_buffers = 2;
  }

  // Command-line options, last to first.
  memset(&app_cmdline, 0, sizeof app_cmdline);
  script_arg_index = -1;
  app_apply_command_line(argc, argv);
  if (app_cmdline.extract && vfs_mount(program_path) == 0) {
    if (plat_message_box("Extract files from EXE to current directory?", app_title, PLAT_MB_YESNOCANCEL) !=
        PLAT_ID_YES)
      return -1;
    app_extract_files();
    plat_beep(1);
    plat_beep_finish();  // start-up ends here, and the program with it
    return -1;
  }

  // The data folders.
  mount_data_folders();

  // Simulated network lag tables.
  if (app_cmdline.simlag_set && app_cmdline.simlag_ms != 0) {
    if (net_simlag_alloc(app_cmdline.simlag_ms) != 0) {
      plat_message_box("malloc failed (simlag)", app_title, PLAT_MB_OK);
      return -1;
    }
  }

  // Network start-up.
  if (app_cmdline.net_mode) {
    if (net_startup_handshake(app_cmdline.net_mode == 1, app_cmdline.net_players, app_cmdline.net_address) != 0)
      return -1;
  }

  // The first code window.
  code_window* w = code_window_alloc(app_settings.initcode);
  if (!w) {
    plat_message_box("malloc failed (npad_t)", app_title, PLAT_MB_OK);
    return -1;
  }
  w->flags = CODE_WINDOW_COMPILE_REQUEST;
  w->fit_to_text = (uint8_t)app_settings.fitmodedef;
  w->kind = 0;
  w->rect[0] = w->rect[1] = 0;
  w->rect[2] = display_state.xres / 2;
  w->rect[3] = display_state.yres / 2;
  code_window_list.next = code_window_list.prev = &code_window_list;
  code_window_link_front(w);
  active_window = w;

  // The first script.
  if (load_first_script(argc, argv) != 0) return -1;

  // Menu in line with the settings.
  menu_set_pixel_size((app_settings.pixxsiz << 16) + app_settings.pixysiz);
  menu_select_compiler(app_settings.compiler);
  menu_set_stereo_mode(app_settings.stereomode);
  menu_set_wav_interpolation(app_settings.usenumcoefs);
  view_reset(0);
  menu_mark_from_settings();

  // Initial frame state.
  app_frame_restart();
  virtual_mouse_x = display_state.xres / 2;
  virtual_mouse_y = display_state.yres / 2;
  host_vars.xres = display_state.xres;
  host_vars.yres = display_state.yres;

  // Audio: its built-ins in the host table, the synth voice thread.
  if (audio_init() != 0) return -1;

  // Compiler choice: QUIX until the first compile, which switches to the
  // compiler of the setting (declaring the host table to Zemscript).
  if (active_program.entry) {  // left by an earlier start-up in this process
    graph_pool_stop();
    app_free_program();
  }
  app_active_compiler = 0;
  active_program.compiler = 0;
  script_control_word = 0x123F;
  quix_enable_opts = app_settings.enableopts;

  // The value palette.
  if (app_make_value_palette() != 0) return -1;

  // The rasteriser's tables, then the map engine's; the map engine puts its
  // built-ins into the host table, so it comes before the count.
  polyraster_init_tables();
  if (map_engine_init() != 0) {
    plat_message_box("map engine init failed", app_title, PLAT_MB_OK);
    return -1;
  }

  // The host table, with the network's built-ins and the SSE variants
  // where the processor has them.
  net_init();
  host_table_init(cpu_feature_flags);
  quix_set_host_table(host_table, host_table_static_count);
  // The row functions for the processor, and the built-ins' busy gate.
  mode_row_select();
  busy_gate_install();

  // The polygon built-ins follow the picinterp setting.
  gl_picinterp_setting = &app_settings.picinterp;

  // The built-in fonts; curfont becomes the current font.
  app_fonts_decode();
  text_font.font_index = app_settings.curfont;
  // From here on, a box of the main window is drawn inside it with these
  // fonts, so that the window stays alive while the box waits.
  plat_message_box_in_window = ide_message_box;

  // The voxel-model normals and cache buckets, after the map engine.
  qrt_init_normals((int)cpu_feature_flags);

  // The default sound and picture (the placeholder is drawn with a font);
  // their files become the dialogs' starting names. A name longer than any
  // path was refused, not cut.
  if (app_cmdline.name_refused) plat_message_box(ide_name_too_long, app_title, PLAT_MB_OK);
  if (app_cmdline.defwav_set) media_dialog_start(snd_dialog_name, app_cmdline.defwav);
  if (app_cmdline.defpic_set) media_dialog_start(pic_dialog_name, app_cmdline.defpic);
  media_init_defaults(app_cmdline.defwav_set ? app_cmdline.defwav : nullptr,
                      app_cmdline.defpic_set ? app_cmdline.defpic : nullptr);
  app_media_sound0_from(app_cmdline.defwav_set ? app_cmdline.defwav : nullptr);

  // Gradient noise; the key-down flags the input built-ins read.
  noise_init();
  key_down = key_states.down;

  // The invisible and aim cursors.
  make_cursors();
  return 0;
}
