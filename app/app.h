// app: the application shell of quixplot: program entry and start-up, the
// settings file and command line, the main window's messages, the exit
// command and shutdown, and the frame loop's entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "settings/settings.h"

// ---- settings ---------------------------------------------------------------
// The record, its defaults, the file's reader and writer and app_title are
// the settings library's; the application decides where and when.
// Reads the settings file at settings_path over app_settings (start-up).
// A file that is there but not taken (not readable, no regular file, too
// large) is said on standard error, keeps the record as it was, and is
// never written afterwards.
void app_settings_read(void);
// Writes app_settings to settings_path; a failure is said on standard error.
void ini_write(void);
// The exit's decision: writes the file when the record changed since start
// and the program is not in run-only mode. 1 when it wrote.
int app_settings_save_if_changed(void);

// ---- command line -----------------------------------------------------------
enum { APP_MAX_ARGS = 128 };  // argv[0], at most 126 arguments, the null
// Splits a command-line text in place: blanks separate, double quotes group.
// argv[0] is "exe"; returns argc.
int split_command_line(char* text, char** argv, int slots);

// What the command line asked for beyond display_state and the start-up
// flags.
struct app_cmdline_t {
  int clip;             // /clip
  int extract;          // /extract
  int net_mode;         // 0 none, 1 host, 2 join
  int net_players;      // /host: 2..16
  char net_address[1024];
  int simlag_set, simlag_ms;
  char defpic[PATH_MAX], defwav[PATH_MAX];
  int defpic_set, defwav_set;
  int name_refused;     // a /defpic or /defwav name longer than a path: left out
};
extern app_cmdline_t app_cmdline;
// The options, in the order the start-up tries them: the name (compared
// without regard to case) and the value part it takes. An argument that is
// none of them is the script to load.
enum app_option_form {
  APP_OPT_PLAIN,  // the name alone: /win
  APP_OPT_COLON,  // the name, or the name, ':' and a value: /host:4
  APP_OPT_FILE,   // the name, '=' or ':' and a file name: /defpic=a.png
  APP_OPT_SIZE,   // '/' and a digit: /W, /WxH, /WxHxF (the name is "/WxHxF")
};
struct app_option {
  const char* name;
  app_option_form form;
  // value: what follows the name's ':' or '=', null when the name stands alone
  void (*apply)(const char* arg, const char* value);
};
extern const app_option app_options[];
extern const int app_option_count;
// Applies the options from the last argument to the first, so the leftmost
// wins. /extract is only noted here; app_init carries it out.
void app_apply_command_line(int argc, char** argv);

// ---- start-up globals ---------------------------------------------------------
// (processor_count, program_folder, settings_path, run_only ... are the
// settings library's: every layer reads them.)
extern int script_arg_index;
extern char title_text[1024];
extern int title_changed;

// Splits the program's path into program_folder, program_name and
// settings_path and decides standalone_mode (any name but "quixplot" or
// "quixplot.exe", compared without regard to case).
void app_set_program_path(const char* path);

// ---- start-up, message loop, exit -------------------------------------------------
// The program: start-up, the window, the message loop; the exit code.
int app_main(int argc, char** argv);
// How long a close signal waits, once the window's loop runs, for a loop
// that looks before it ends the program itself (plat_close_signals_patience).
enum { APP_CLOSE_PATIENCE_MS = 10000 };
// Start-up before any window exists: 0 go on, -1 end the program.
int app_init(int argc, char** argv);
// The services the IDE and its menu ask of the application (app_init installs them).
void app_install_hooks(void);
// The media slots' hooks: the settings they follow, the literal loader of
// the recompile step, and the menu commands that choose a new default
// sound (File) or picture (Ctrl+P) through a file dialog.
void app_media_install_hooks(void);
void snd_select_command(int value);
void pic_select_command(int value);
// The file sound 0 was loaded from (nothing: the default sine), whole: the
// slot keeps a shorter form, and the reload after a change of the WAV
// interpolation reads this one.
void app_media_sound0_from(const char *name);
// A selector's start name (PATH_MAX bytes) from a /defwav or /defpic name:
// the file as the file layer finds it on disk, a relative name in full from
// the current folder (the one it is loaded from), so that the dialog opens
// in its folder with its name proposed; the name as given otherwise.
void media_dialog_start(char *dialog_name, const char *name);
// Drains the messages and runs one frame per pass until the quit message.
int app_message_loop(void);
// The main window's message handling.
void main_window_proc(const plat_msg* m);
// Offered every message first: 1 ends it there, -1 lets the window handle it.
int app_message_hook(const plat_msg* m);
// File>Exit, Alt+F4 and the close request. cancel (optional, set to 1 by the
// caller) becomes 0 when the user cancels.
void app_exit_command(int* cancel);
// Frees everything after the display is released; writes the settings file
// when they changed.
void app_shutdown(void);
// One frame of the application.
void app_run_frame(void);
// Start-up (app_init): the next frame is the first, not a resize of the last.
void app_frame_restart(void);
// Fills value_palette from the specrgb script; 0 ok, -1 no palette.
int app_make_value_palette(void);
// /extract: writes the program's appended files under the current folder.
// Names that are absolute or hold a ".." component are refused (listed in
// one message). Returns the number of files written.
int app_extract_files(void);
// Decodes the ten built-in bitmap fonts into glyph sheets; the count decoded.
int app_fonts_decode(void);
void app_fonts_free(void);

// Tests and tools: the program path to use instead of /proc/self/exe.
extern const char* app_program_path_override;
extern int app_quitting;        // set once by the exit command
extern int app_shutdown_done;
extern volatile long app_frame_count;  // frames run since start-up
extern int app_active_compiler; // 0 QUIX, 1 Zemscript
// 256 colours, preceded by a copy of entry 255 (value_palette[-1]).
extern uint32_t* const value_palette;
extern plat_cursor invisible_cursor, aim_cursor;
extern int cursor_free;          // 0 while the pointer is captured
extern int virtual_mouse_x, virtual_mouse_y;
// The aim cursor's picture: 32 by 32 pixels, hot spot (16,16).
void app_aim_cursor_pixels(uint32_t out[32 * 32]);
// ---- between the compiled script and the picture -----------------------------
#include "app/app_graph.h"
