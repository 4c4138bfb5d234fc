// The compile of a script text into a running program: the old program is
// stopped and freed, the mode comes from the parameter list, the string
// literals of the media built-ins are scanned and the QUIX compiler runs, or
// the Zemscript driver compiles; the new program gets a fresh graph pool.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "audio/audio.h"
#include "builtins/builtins.h"
#include "ide/ide.h"
#include "net/net.h"
#include "vfs/vfs.h"
#include "zems/zems.h"

int func_mode = MODE_XY;
uint64_t compile_cycles;
double compile_shown_until;
double run_start_time;
int script_blank;
int script_uses_playsound;
int speech_probe_done;
int compile_net_hold;

const char* const mode_header_text[12] = {
    "",        "(x)",     "(x,t)",          "(x,t,te)", "(a[16])",           "(x,y)",
    "(x,y,&r,&g,&b)", "(x,y,t)", "(x,y,t,&r,&g,&b)", "(x,y,z,&r,&g,&b)", "(x,y,z,t,&r,&g,&b)",
    "()"};

static int starts_with_nocase(const char* text, const char* head) {
  for (; *head; head++, text++)
    if (tolower((unsigned char)*text) != tolower((unsigned char)*head)) return 0;
  return 1;
}

int mode_from_header(const char* text) {
  int p = quix_find_header_paren(text);
  if (p < 0) return MODE_PROGRAM;
  static const int order[11] = {11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int k = 0; k < 11; k++)
    if (starts_with_nocase(text + p, mode_header_text[order[k]])) return order[k];
  return 0;
}

// ---- literal scan -------------------------------------------------------------

enum { LIT_NONE, LIT_SOUND, LIT_PICTURE, LIT_FILE, LIT_ARCHIVE, LIT_SPEECH, LIT_PLAYSOUND };

static int name_char(int c) { return isalnum(c) || c == '_'; }

// Kind of the media built-in whose call opens just before a literal at q.
static int literal_kind(const char* text, int q) {
  int k = q - 1;
  while (k >= 0 && (unsigned char)text[k] <= 32) k--;
  if (k < 0 || text[k] != '(') return LIT_NONE;
  k--;
  while (k >= 0 && (unsigned char)text[k] <= 32) k--;
  int end = k + 1;  // one past the called name's last character
  struct { const char* suffix; int kind; } tests[] = {
      {"SND", LIT_SOUND},        {"PIC", LIT_PICTURE},       {"FIL", LIT_FILE},
      {"GETSNDSIZ", LIT_SOUND},  {"GETPICSIZ", LIT_PICTURE}, {"GETFILSIZ", LIT_FILE},
      {"GLSETTEX", LIT_PICTURE}, {"MOUNTZIP", LIT_ARCHIVE},  {"PLAYTEXT", LIT_SPEECH},
      {"PLAYSOUND", LIT_PLAYSOUND}};
  int kind = LIT_NONE;
  for (auto& t : tests) {
    int n = (int)strlen(t.suffix);
    if (end < n + 1) continue;
    if (!starts_with_nocase(text + end - n, t.suffix)) continue;
    end -= n;
    if (kind == LIT_NONE) kind = t.kind;
  }
  if (kind != LIT_NONE && end > 0 && name_char((unsigned char)text[end - 1])) return LIT_NONE;
  return kind;
}

// Archives named by mountzip literals join the built-ins' mount list.
static void mount_archive(const char* path) {
  plat_busy_enter();
  media_mount_archive(path);
  leave_builtin();
}

void (*media_literal_load)(int kind, const char* literal_with_quotes);

// 0 ok; -1 a literal without its closing quote.
static int scan_literals(const char* text) {
  int state = 0;  // 0 code, 1 line comment, 2 block comment
  char prev = 0;
  for (int i = 0; text[i]; i++) {
    char c = text[i];
    if (state == 1) {
      if (c == '\r' || c == '\n') state = 0;
      continue;
    }
    if (state == 2) {
      if (c == '*' && text[i + 1] == '/') { state = 0; i++; }
      continue;
    }
    if (c == '/' && text[i + 1] == '/') { state = 1; i++; continue; }
    if (c == '/' && text[i + 1] == '*') { state = 2; i++; continue; }
    if ((unsigned char)c >= 33 && (unsigned char)c <= 127) script_blank = 0;
    if (c == '"' && prev != '\\') {
      int kind = literal_kind(text, i);
      const char* close = strchr(text + i + 1, '"');
      if (!close) {
        snprintf(compile_error_text, sizeof compile_error_text, "ERROR: missing \"");
        return -1;
      }
      int len = (int)(close - (text + i)) + 1;
      char lit[1024];
      if (len < (int)sizeof lit) {
        memcpy(lit, text + i, len);
        lit[len] = 0;
        if (kind == LIT_PLAYSOUND) script_uses_playsound = 1;
        else if (kind == LIT_ARCHIVE) {
          lit[len - 1] = 0;
          mount_archive(lit + 1);
        } else if (kind == LIT_SPEECH) {
          if (!speech_probe_done) speech_probe();  // once per run
          speech_probe_done = 1;
        } else if (kind != LIT_NONE && media_literal_load) {
          media_literal_load(kind, lit);
        }
      }
      i = (int)(close - text);
      prev = '"';
      continue;
    }
    prev = c;
  }
  return 0;
}

// ---- the compile -------------------------------------------------------------------

// Both compilers compile: the menu ticks the setting's own.
int app_compiler_in_use(int setting) { return setting == 1 ? 1 : 0; }

void app_switch_compiler(int c) {
  c = c == 1 ? 1 : 0;
  // The host table is declared again before the next Zemscript compile.
  zems_declare_pending = 1;
  if (active_program.entry) {
    graph_pool_stop();
    app_free_program();
  }
  active_program.compiler = app_active_compiler = c;
  script_control_word = c ? 0x163F : 0x123F;
  mode_row_select();
}

int app_compile_text(const char* text, int new_file) {
  mouse_sums.script_reads = 0;
  // Nothing may still play or run the old code: the song stream stops, the
  // voices ignore note-ons and are released, the pool ends before the
  // program is freed.
  audio_compile_begin();
  // The window's request is cleared already, but until the peers hear of
  // the compile the network built-ins must still see it asked for: the
  // old "()" program runs to its end while the pool stops, and what it
  // took then would be the host's first values of the new session, what
  // it sent would follow a session message the host sent already.
  __atomic_store_n(&compile_net_hold, 1, __ATOMIC_SEQ_CST);
  if (active_program.entry) {
    graph_pool_stop();
    app_free_program();
  }
  // The peers hear of the compile: a client reports its epoch, the host
  // starts a new one and tells every player.
  net_before_compile();
  __atomic_store_n(&compile_net_hold, 0, __ATOMIC_SEQ_CST);
  if (new_file) {
    builtins_new_file_reset();
    posted_grid.posted = 0;
  }
  uint64_t t0 = plat_rdtsc();
  if (app_settings.compiler != active_program.compiler) app_switch_compiler(app_settings.compiler);
  void* entry = nullptr;
  int uses_playsound = 0;
  if (active_program.compiler == 1) {
    // The driver sets func_mode from the header (11 on failure), records
    // the files the script names and mounts its archives.
    entry = zems_host_compile(text);
    uses_playsound = script_uses_playsound = zems_playsound_used;
  } else {
    int mode = mode_from_header(text);
    if (mode == 0) {
      snprintf(compile_error_text, sizeof compile_error_text, "ERROR: bad function mode");
    } else {
      func_mode = mode;
      script_uses_playsound = 0;
      script_blank = 1;
      if (scan_literals(text) == 0) {
        host_table_compile_begin();
        quix_set_host_table(host_table, host_table_total);
        entry = quix_compile(text);
      }
    }
    uses_playsound = script_uses_playsound;
  }
  active_program.entry = entry;
  if (active_program.compiler == 1 && entry) {
    // The listing and the fault report read the whole code from its first
    // byte; the stub calls the function the header callback accepted.
    active_program.code = zems_main_program.entry[0];
    active_program.zems_program = &zems_main_program;
  } else {
    active_program.code = entry;
    active_program.zems_program = nullptr;
  }
  compile_cycles = plat_rdtsc() - t0;
  builtin_host.func_mode = func_mode;
  if (entry) {
    if (active_program.compiler == 1) {
      active_program.code_size = zems_main_program.code_length;
      script_memory_set(SCRIPT_MEM_ZEMS, zems_main_program.globals, (size_t)zems_main_program.data_size);
    } else {
      active_program.code_size = quix_code_length;
      script_memory_set_quix(entry);
    }
    compile_shown_until = plat_seconds() + 2.0;
    builtins_compile_succeeded(plat_seconds());
    graph_fault.pending = 0;
    // The first compile of a script named on the command line: a script
    // that runs is shown without its code.
    if (script_arg_index >= 0) {
      menu_toggle_show_code(0);
      frame_stats_reset();
      script_arg_index = -1;
    }
    graph_pool_start();
  } else if (script_arg_index >= 0) {
    // ... and one that does not compile brings the code into view.
    menu_toggle_show_code(1);
    frame_stats_reset();
    script_arg_index = -1;
  }
  audio_program_t played = {entry, func_mode, nullptr, nullptr};
  if (active_program.compiler == 1) {
    played.fpu_setup = fpu_set_script_mode;
    played.break_loops = zems_audio_break_loops;
  }
  audio_compile_end(&played, entry != nullptr, uses_playsound);
  debug_windows_refill();
  frame_stats_reset();
  run_start_time = frame_clock_now;
  return entry != nullptr;
}
