// Script files: loading the active window's text (from a file through the
// file layer, from the clipboard, or from a named pipe), saving it with CR LF
// line ends, the save question, the Open / Save / Save As commands, and the
// modal-dialog bracket that parks the real-time parts around every dialog.
#include "ide/ide_local.h"
#include "builtins/builtins.h"
#include "vfs/vfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

char last_file_name[PATH_MAX];
char snd_dialog_name[PATH_MAX], pic_dialog_name[PATH_MAX], capture_file_name[PATH_MAX];

// ---- the modal-dialog bracket -------------------------------------------------

void modal_dialog_begin(int with_audio) {
  // No modifier may stay stuck after the dialog took the keyboard.
  key_states.down[SC_LALT] = key_states.down[SC_RALT] = 0;
  key_states.down[SC_LCTRL] = key_states.down[SC_RCTRL] = 0;
  key_states.latch[SC_LALT] = key_states.latch[SC_RALT] = 0;
  key_modifiers = 0;
  // Audio, the white-line presenter and the captured mouse belong to the
  // application core. Stereo mode 3 runs as mono here (Linux has no
  // display-vendor stereo): there is no stereo display mode to leave.
  if (ide_host.modal_begin) ide_host.modal_begin(with_audio);
  flip_to_gdi_surface();
}

void ide_script_keys_clear(void) {
  memset(host_vars.keystatus, 0, sizeof host_vars.keystatus);
  host_vars.bstatus = 0;
}

void modal_dialog_end(int with_audio) {
  if (ide_host.modal_end) ide_host.modal_end(with_audio);
  ide_script_keys_clear();
  if (ide_host.frame_stats_reset) ide_host.frame_stats_reset();
}

// ---- loading ------------------------------------------------------------------

// CR LF and lone LF become CR, a tab three blanks; the result replaces the
// window's text. The window's text ends at a NUL, so a NUL byte of the file
// becomes a blank: the text after it is loaded too, and a later save keeps it.
static int set_loaded_text(code_window *w, const char *data, size_t n) {
  std::string t;
  t.reserve(n + n / 8);
  for (size_t i = 0; i < n; i++) {
    char c = data[i];
    if (c == 0) {
      t.push_back(' ');
    } else if (c == '\r') {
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

// A UTF-8 byte-order mark, as several editors begin a file with: it is no
// part of the script (not shown, not compiled), and saving writes it again.
static const char utf8_bom[] = "\xEF\xBB\xBF";

// The bytes of a file or pipe as the window's text, without a leading
// byte-order mark, which the window remembers.
static int set_loaded_file(code_window *w, const char *data, size_t n) {
  bool bom = n >= 3 && !memcmp(data, utf8_bom, 3);
  if (!set_loaded_text(w, data + (bom ? 3 : 0), n - (bom ? 3 : 0))) return 0;
  w->bom = bom;
  return 1;
}

// The first nine characters compared without regard to case.
static bool name_is(const char *name, const char *pseudo) {
  for (int i = 0; i < 9; i++) {
    int a = ide_upper((unsigned char)name[i]), b = ide_upper((unsigned char)pseudo[i]);
    if (a != b) return false;
    if (!a) return true;
  }
  return true;
}

// "\\.\pipe\NAME": another program hands a script over through a named pipe.
// On Linux that is a FIFO (or a plain file) at the path NAME that the user
// gave: it is opened for reading like a file and read to its end. Nothing is
// run and no shell sees the name; anything but a FIFO or a regular file
// (a folder, a device) is refused. A FIFO that no program writes to does not
// hang the editor: without data for ide_pipe_wait_ms the read ends (and with
// nothing read at all, the pipe counts as not opened).
int ide_pipe_wait_ms = 5000;

static int read_pipe(const char *path, std::vector<char> *out) {
  if (!*path) return 0;
  std::string p(path);
  for (char &c : p)
    if (c == '\\') c = '/';
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))) return 0;
  bool fifo = S_ISFIFO(st.st_mode);
  int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  bool any = !fifo;  // a FIFO must deliver something (or an end) to count
  out->resize(4096);
  for (;;) {
    if (fifo) {
      pollfd pf = {fd, POLLIN, 0};
      int r = poll(&pf, 1, ide_pipe_wait_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;  // silence: what was read stays
    }
    if (used == out->size()) out->resize(out->size() + out->size() / 2);
    ssize_t got = read(fd, out->data() + used, out->size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) {
      if (got == 0) any = true;  // the writer closed its end
      break;
    }
    used += (size_t)got;
    any = true;
  }
  close(fd);
  out->resize(used);
  return any ? 1 : 0;
}

int code_window_load_text(const char *name) {
  code_window *w = active_code_window;
  if (!w || !name) return 0;
  w->kind = KIND_SCRIPT;
  if (strlen(name) >= sizeof w->path) return 0;  // no file can have this name
  const char *recorded = name;
  std::string recorded_disk;
  if (name_is(name, "\\\\.\\clip\\")) {
    // The clipboard's text comes as the program's characters (a mark at
    // its start is no character and does not come).
    char *clip = plat_clipboard_get();
    if (clip) {
      if (set_loaded_text(w, clip, strlen(clip))) w->bom = 0;
      free(clip);
    }
    recorded = "";
  } else if (name_is(name, "\\\\.\\pipe\\")) {
    std::vector<char> bytes;
    if (!read_pipe(name + 9, &bytes)) return 0;
    if (!set_loaded_file(w, bytes.data(), bytes.size())) return 0;
    recorded = "";
  } else {
    if (!vfs_open(name)) return 0;
    // The file a save goes back to: the name as found on disk (a name found
    // without regard to case is the file that was read, not a new one
    // beside it), else (an archive member, a search folder's file) the name
    // as given.
    bool on_disk = *vfs_open_disk_name() != 0;
    std::string found = on_disk ? vfs_open_disk_name() : name;
    // Relative names in the script resolve beside it. A relative disk name
    // whose folder becomes current is recorded from the folder that was
    // current, so that it still names the file that was read.
    const char *file = path_file_name(found.c_str());
    if (file != found.c_str()) {
      std::string folder(found.c_str(), (size_t)(file - found.c_str()));
      for (char &c : folder)
        if (c == '\\') c = '/';
      char was[PATH_MAX];
      bool relative = on_disk && found[0] != '/' && getcwd(was, sizeof was);
      if (chdir(folder.c_str()) == 0 && relative) {
        std::string full = std::string(was) + "/" + found;
        if (full.size() < sizeof w->path) found = full;
      }
      // Otherwise the folder stays as it was; the script still loads.
    }
    if (found.size() >= sizeof w->path) found = name;
    recorded_disk = found;
    int len = vfs_length();
    std::vector<char> bytes(len > 0 ? (size_t)len : 0);
    int got = len > 0 ? vfs_read(bytes.data(), len) : 0;
    vfs_close();
    if (got < 0) got = 0;
    if (!set_loaded_file(w, bytes.data(), (size_t)got)) return 0;
    recorded = recorded_disk.c_str();
  }
  w->cursor = w->column = w->line = w->scroll_x = w->scroll_y = 0;
  w->anchor = -1;
  w->flags |= CODE_WINDOW_COMPILE_REQUEST;
  w->unsaved = 0;
  w->title_colour = 0xA09080;
  memmove(w->path, recorded, strlen(recorded) + 1);
  path_display_name(w->path, w->title, sizeof w->title);
  script_loaded = 1;
  return 1;
}

// ---- saving -------------------------------------------------------------------

int code_window_save_text(const char *path) {
  code_window *w = active_code_window;
  if (!w || !path || !*path) return 0;
  // The text goes to a temporary file that replaces the old one only when
  // it is whole on the disk: a failed save leaves the old file as it was.
  plat_replace_file out;
  FILE *f = plat_replace_begin(&out, path, PLAT_REPLACE_MODE_DEFAULT);
  bool ok = f != nullptr;
  if (ok && w->bom) ok = fputs(utf8_bom, f) != EOF;
  for (int32_t i = 0; ok && i < w->length; i++) {
    ok = fputc((unsigned char)w->text[i], f) != EOF;
    if (ok && w->text[i] == '\r') ok = fputc('\n', f) != EOF;
  }
  if (!ok) plat_replace_abort(&out);
  else if (plat_replace_commit(&out) != 0) ok = false;
  if (!ok) {
    plat_message_box("Error writing file!", app_title, PLAT_MB_OK);
    return 0;
  }
  w->unsaved = 0;
  return 1;
}

// ---- Save As, Save, Open --------------------------------------------------------

// last_file_name with the extension of its file name replaced.
static void initial_name(char *out, const char *ext) {
  memcpy(out, last_file_name, sizeof last_file_name);
  path_replace_extension(out, sizeof last_file_name, ext);
}

static const char oc_filter[] = "*.OC|*.oc|All files (*.*)|*.*";
static const char exe_filter[] = "*.EXE|*.exe|All files (*.*)|*.*";

int file_save_as_dialog(int value) {
  code_window *w = active_code_window;
  if (!w) return 0;
  modal_dialog_begin(1);
  char init[PATH_MAX], name[PATH_MAX];
  if (w->path[0] && last_file_name[0]) initial_name(init, value ? ".exe" : ".oc");
  else init[0] = 0;
  if (!w->path[0]) last_file_name[0] = 0;
  int saved = 0;
  // A save dialog lets the user name a new file: "must exist" is left out.
  if (ide_file_dialog(FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITE_PROMPT,
                      value ? "MAKE STANDALONE EXE file..." : "SAVE OC file...",
                      value ? exe_filter : oc_filter, init, program_folder, name, sizeof name)) {
    snprintf(last_file_name, sizeof last_file_name, "%s", name);
    if (value == 0) {
      snprintf(w->path, sizeof w->path, "%s", name);
      w->title_colour = 0xA09080;
      saved = code_window_save_text(name);
      // The title names the file only once the text is really in it.
      if (saved && ide_host.program_present) path_display_name(name, w->title, sizeof w->title);
    } else {
      make_standalone_exe(name);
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

int code_window_ask_save(code_window *w, int with_audio) {
  char text[PATH_MAX + 32];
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
  // A save that failed or was cancelled stops the command: the text is
  // never thrown away unsaved.
  return ok && !w->unsaved;
}

int ide_ask_save(code_window *w, int with_audio) { return code_window_ask_save(w, with_audio); }

void file_dialog_names_from_script(const char *name) {
  snprintf(last_file_name, sizeof last_file_name, "%s", name);
  snprintf(snd_dialog_name, sizeof snd_dialog_name, "%s", name);
  snprintf(pic_dialog_name, sizeof pic_dialog_name, "%s", name);
  snprintf(capture_file_name, sizeof capture_file_name, "%s", name);
}

void file_open_dialog(int value) {
  (void)value;
  code_window *w = active_code_window;
  if (!w) return;
  w->anchor = -1;
  modal_dialog_begin(1);
  if (w->unsaved && !code_window_ask_save(w, 1)) {
    modal_dialog_end(1);
    return;
  }
  w = active_code_window;
  char init[PATH_MAX], name[PATH_MAX];
  initial_name(init, ".oc");
  if (ide_file_dialog(FILE_DIALOG_MUST_EXIST, "LOAD OC file...", oc_filter, init, program_folder, name,
                      sizeof name)) {
    snprintf(w->path, sizeof w->path, "%s", name);
    // The window's path is now the name of the file that was read (found
    // on disk, case and all): the dialogs start from it.
    code_window_load_text(name);
    file_dialog_names_from_script(w->path);
  }
  modal_dialog_end(1);
}
