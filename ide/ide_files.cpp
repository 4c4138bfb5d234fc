// Loading and saving the active window's text, the save question, the file
// commands the editor keys reach, and the modal-dialog bracket.
#include "ide/ide_local.h"
#include "builtins/builtins.h"
#include "vfs/vfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

char last_file_name[260];

// ---- the modal-dialog bracket -------------------------------------------------

void modal_dialog_begin(int with_audio) {
  // No modifier may stay stuck after the dialog took the keyboard.
  key_states.down[0x38] = key_states.down[0xB8] = 0;
  key_states.down[0x1D] = key_states.down[0x9D] = 0;
  key_states.latch[0x38] = key_states.latch[0xB8] = 0;
  key_modifiers = 0;
  if (ide_host.modal_begin) ide_host.modal_begin(with_audio);
}

void modal_dialog_end(int with_audio) {
  if (ide_host.modal_end) ide_host.modal_end(with_audio);
  memset(host_vars.keystatus, 0, sizeof host_vars.keystatus);
  host_vars.bstatus = 0;
  if (ide_host.frame_stats_reset) ide_host.frame_stats_reset();
}

// ---- loading ------------------------------------------------------------------

// CR LF and lone LF become CR, a tab three blanks; the result replaces the
// window's text.
static int set_loaded_text(code_window *w, const char *data, size_t n) {
  std::string t;
  t.reserve(n);
  for (size_t i = 0; i < n && data[i]; i++) {
    char c = data[i];
    if (c == '\r') {
      t.push_back('\r');
      if (i + 1 < n && data[i + 1] == '\n') i++;
    } else if (c == '\n') {
      t.push_back('\r');
    } else if (c == '\t') {
      t.append("   ");
    } else {
      t.push_back(c);
    }
  }
  return text_set(w, t.data(), (int32_t)t.size());
}

static bool name_is(const char *name, const char *pseudo) {
  for (int i = 0; i < 9; i++) {
    int a = ide_upper((unsigned char)name[i]), b = ide_upper((unsigned char)pseudo[i]);
    if (a != b) return false;
    if (!a) return true;
  }
  return true;
}

int code_window_load_text(const char *name) {
  code_window *w = active_code_window;
  if (!w || !name) return 0;
  w->kind = KIND_SCRIPT;
  const char *recorded = name;
  if (name_is(name, "\\\\.\\clip\\")) {
    char *clip = plat_clipboard_get();
    if (clip) {
      set_loaded_text(w, clip, strlen(clip));
      free(clip);
    }
    recorded = "";
  } else {
    if (!vfs_open(name)) return 0;
    // Relative names in the script resolve beside it.
    const char *file = path_file_name(name);
    if (file != name) {
      std::string folder(name, (size_t)(file - name));
      for (char &c : folder)
        if (c == '\\') c = '/';
      if (chdir(folder.c_str()) != 0) {
        // The folder stays as it was; the script still loads.
      }
    }
    int len = vfs_length();
    std::vector<char> bytes(len > 0 ? (size_t)len : 0);
    int got = len > 0 ? vfs_read(bytes.data(), len) : 0;
    vfs_close();
    if (got < 0) got = 0;
    if (!set_loaded_text(w, bytes.data(), (size_t)got)) return 0;
  }
  w->cursor = w->column = w->line = w->scroll_x = w->scroll_y = 0;
  w->anchor = -1;
  w->flags |= CODE_WINDOW_COMPILE_REQUEST;
  w->unsaved = 0;
  w->title_colour = 0xA09080;
  char path[260];
  snprintf(path, sizeof path, "%s", recorded);
  strcpy(w->path, path);
  snprintf(w->title, sizeof w->title, "%s", path_file_name(path));
  script_loaded = 1;
  return 1;
}

// ---- saving -------------------------------------------------------------------

int code_window_save_text(const char *path) {
  code_window *w = active_code_window;
  if (!w || !path) return 0;
  FILE *f = fopen(path, "wb");
  bool ok = f != nullptr;
  for (int32_t i = 0; ok && i < w->length; i++) {
    ok = fputc((unsigned char)w->text[i], f) != EOF;
    if (ok && w->text[i] == '\r') ok = fputc('\n', f) != EOF;
  }
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    plat_message_box("Error writing file!", app_title, PLAT_MB_OK);
    return 0;
  }
  w->unsaved = 0;
  return 1;
}

static std::vector<std::string> dialog_script;
static size_t dialog_next;

void file_dialog_script(const char *const *names, int count) {
  dialog_script.assign(names, names + count);
  dialog_next = 0;
}

// A save or open dialog: scripted answers first (tests), then the host's
// dialog; 1 with a name in out.
static int run_file_dialog(int save, const char *title, const char *filter, const char *initial,
                           char *out, int out_size) {
  if (dialog_next < dialog_script.size()) {
    const std::string &s = dialog_script[dialog_next++];
    if (s.empty()) return 0;
    snprintf(out, (size_t)out_size, "%s", s.c_str());
    return 1;
  }
  int (*fn)(const char *, const char *, const char *, const char *, char *, int) =
      save ? ide_host.save_file_dialog : ide_host.open_file_dialog;
  if (!fn) return 0;
  return fn(title, filter, initial, program_folder, out, out_size) ? 1 : 0;
}

// last_file_name with its extension (from the last dot among the first 257
// characters) replaced.
static void initial_name(char *out, const char *ext) {
  snprintf(out, 260, "%s", last_file_name);
  char *dot = strrchr(out, '.');
  if (dot && dot - out < 257) snprintf(dot, (size_t)(260 - (dot - out)), "%s", ext);
}

int file_save_as_dialog(int value) {
  code_window *w = active_code_window;
  if (!w) return 0;
  modal_dialog_begin(1);
  char init[260];
  if (w->path[0] && last_file_name[0]) initial_name(init, value ? ".exe" : ".oc");
  else init[0] = 0;
  if (!w->path[0]) last_file_name[0] = 0;
  char name[260];
  int saved = 0;
  if (run_file_dialog(1, value ? "MAKE STANDALONE EXE file..." : "SAVE OC file...",
                      value ? "*.EXE|*.exe|All files (*.*)|*.*" : "*.OC|*.oc|All files (*.*)|*.*",
                      init, name, sizeof name)) {
    snprintf(last_file_name, sizeof last_file_name, "%s", name);
    if (value == 0) {
      strcpy(w->path, name);
      w->title_colour = 0xA09080;
      if (ide_host.program_present) snprintf(w->title, sizeof w->title, "%s", path_file_name(name));
      saved = code_window_save_text(name);
    }
  }
  modal_dialog_end(1);
  return saved;
}

int file_save(int value) {
  (void)value;
  code_window *w = active_code_window;
  if (!w) return 0;
  if (!w->path[0]) return file_save_as_dialog(0);
  int ok = code_window_save_text(w->path);
  if (ide_host.frame_stats_reset) ide_host.frame_stats_reset();
  return ok;
}

// The save question of Close and Open. Yes saves (to the path, or through
// Save As); a save that fails or is cancelled stops the command, so the
// text is never thrown away unsaved.
int ide_ask_save(code_window *w, int with_audio) {
  char text[300];
  if (w->path[0]) snprintf(text, sizeof text, "Save changes to %s?", w->path);
  else if (code_window_count() <= 1) snprintf(text, sizeof text, "Save changes?");
  else snprintf(text, sizeof text, "Save changes to active window?");
  if (!with_audio) modal_dialog_begin(0);
  int r = plat_message_box(text, app_title, PLAT_MB_YESNOCANCEL);
  if (!with_audio) modal_dialog_end(0);
  if (r == PLAT_ID_CANCEL) return 0;
  if (r != PLAT_ID_YES) return 1;
  code_window_move_to_front(w);
  active_code_window = w;
  int ok;
  if (w->path[0]) {
    ok = code_window_save_text(w->path);
    if (ide_host.frame_stats_reset) ide_host.frame_stats_reset();
  } else {
    ok = file_save_as_dialog(0);
  }
  return ok && !w->unsaved;
}

void file_open_dialog(int value) {
  (void)value;
  code_window *w = active_code_window;
  if (!w) return;
  w->anchor = -1;
  modal_dialog_begin(1);
  if (w->unsaved && !ide_ask_save(w, 1)) {
    modal_dialog_end(1);
    return;
  }
  char init[260], name[260];
  initial_name(init, ".oc");
  if (run_file_dialog(0, "LOAD OC file...", "*.OC|*.oc|All files (*.*)|*.*", init, name,
                      sizeof name)) {
    snprintf(last_file_name, sizeof last_file_name, "%s", name);
    code_window_load_text(name);
  }
  modal_dialog_end(1);
}
