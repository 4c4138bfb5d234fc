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

// Why the last load failed: an errno value or VFS_NOT_A_FILE (the file
// layer's reasons), 0 after a load that succeeded.
static int load_error;

int code_window_load_error(void) { return load_error; }

static int load_failed(int error) {
  load_error = error;
  return 0;
}

void ide_file_error_box(const char *headline, const char *name, const char *reason) {
  std::string text = std::string(headline) + "\n" + name + "\n" + reason;
  plat_message_box(text.c_str(), app_title, PLAT_MB_OK);
}

void code_window_load_failed_box(const char *name, int error) {
  ide_file_error_box("Error reading file!", name, vfs_error_text(error));
}

// The window's text ends at a NUL and holds no LF or tab: what n bytes of a
// file become, and its length (-1 when it passes what a text can hold).
// CR LF and lone LF become CR, a tab three blanks, a NUL byte a blank (the
// text after it is loaded too, and a later save keeps it).
static int64_t converted_length(const char *data, size_t n) {
  int64_t m = 0;
  for (size_t i = 0; i < n; i++) {
    if (data[i] == '\t') m += 3;
    else if (!(data[i] == '\n' && i > 0 && data[i - 1] == '\r')) m++;
  }
  return m < INT32_MAX ? m : -1;
}

// The converted text replaces the window's, or (0, load_error set) nothing
// changes: a text too large to hold is refused without an exception.
static int set_loaded_text(code_window *w, const char *data, size_t n) {
  int64_t m = converted_length(data, n);
  if (m < 0) return load_failed(EFBIG);
  char *t = (char *)malloc((size_t)m + 1);
  if (!t) return load_failed(ENOMEM);
  size_t o = 0;
  for (size_t i = 0; i < n; i++) {
    char c = data[i];
    if (c == 0) {
      t[o++] = ' ';
    } else if (c == '\r') {
      t[o++] = '\r';
      if (i + 1 < n && data[i + 1] == '\n') i++;
    } else if (c == '\n') {
      t[o++] = '\r';
    } else if (c == '\t') {
      memcpy(t + o, "   ", 3);
      o += 3;
    } else {
      t[o++] = c;
    }
  }
  int ok = text_set(w, t, (int32_t)o);
  free(t);
  return ok ? 1 : load_failed(ENOMEM);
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

// Bytes read into a growing buffer of malloc'ed memory.
struct read_buffer {
  char *data = nullptr;
  size_t used = 0, size = 0;
  ~read_buffer() { free(data); }
  // Room for more: the buffer grows by half. 0 when memory runs out or the
  // bytes pass what a text can hold.
  int grow(void) {
    size_t want = size < 4096 ? 4096 : size + size / 2;
    if (want > (size_t)INT32_MAX) want = (size_t)INT32_MAX;
    if (want <= size) return 0;
    char *p = (char *)realloc(data, want);
    if (!p) return 0;
    data = p;
    size = want;
    return 1;
  }
};

// "\\.\pipe\NAME": another program hands a script over through a named pipe.
// On Linux that is a FIFO (or a plain file) at the path NAME that the user
// gave: it is opened for reading like a file and read to its end. Nothing is
// run and no shell sees the name; anything but a FIFO or a regular file
// (a folder, a device) is refused. A FIFO that no program writes to does not
// hang the editor: without data for ide_pipe_wait_ms the read ends (and with
// nothing read at all, the pipe counts as not opened).
int ide_pipe_wait_ms = 5000;

static int read_pipe(const char *path, read_buffer *out) {
  if (!*path) return load_failed(ENOENT);
  std::string p(path);
  for (char &c : p)
    if (c == '\\') c = '/';
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return load_failed(errno);
  if (!(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode)))
    return load_failed(S_ISDIR(st.st_mode) ? EISDIR : VFS_NOT_A_FILE);
  bool fifo = S_ISFIFO(st.st_mode);
  int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return load_failed(errno);
  bool any = !fifo;  // a FIFO must deliver something (or an end) to count
  int error = 0;
  for (;;) {
    if (fifo) {
      pollfd pf = {fd, POLLIN, 0};
      int r = poll(&pf, 1, ide_pipe_wait_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;  // silence: what was read stays
    }
    if (out->used == out->size && !out->grow()) {
      error = out->size >= (size_t)INT32_MAX ? EFBIG : ENOMEM;
      break;
    }
    ssize_t got = read(fd, out->data + out->used, out->size - out->used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) {
      if (got == 0) any = true;  // the writer closed its end
      else error = errno;
      break;
    }
    out->used += (size_t)got;
    any = true;
  }
  close(fd);
  if (error) return load_failed(error);
  return any ? 1 : load_failed(ETIMEDOUT);
}

// The whole open file of the file layer into out, which it closes. A file
// on disk (`host`) is read to its end, whatever length it had when it was
// opened (a file of /proc gives none, one may be growing), within what a
// text can hold.
static int read_open_file(read_buffer *out, FILE *host) {
  int len = vfs_length();
  if (len >= INT32_MAX) {
    vfs_close();
    return load_failed(EFBIG);  // no text holds it: refused before memory is asked for
  }
  out->size = (size_t)len + 1;
  out->data = (char *)malloc(out->size);
  int got = out->data && len > 0 ? vfs_read(out->data, len) : 0;
  if (!out->data || got != len) {
    vfs_close();
    return load_failed(!out->data ? ENOMEM : EIO);  // a short read, or a broken archive member
  }
  out->used = (size_t)len;
  int error = 0;
  while (host && !error) {
    if (out->used == out->size && !out->grow()) {
      error = out->size >= (size_t)INT32_MAX ? EFBIG : ENOMEM;
      break;
    }
    size_t n = fread(out->data + out->used, 1, out->size - out->used, host);
    if (n == 0) {
      if (ferror(host)) error = errno ? errno : EIO;
      break;
    }
    out->used += n;
  }
  if (!error && out->used >= (size_t)INT32_MAX) error = EFBIG;
  vfs_close();
  return error ? load_failed(error) : 1;
}

// The name a file found on disk is recorded by: a relative name in full,
// from the folder that is current before the load moves it, so that it goes
// on naming the file that was read. 0 (load_error set) when no such name
// can be had.
static int recorded_disk_name(const char *found, std::string *out) {
  int error;
  return path_full_name(found, out, &error) ? 1 : load_failed(error);
}

int code_window_load_text(const char *name) {
  code_window *w = active_code_window;
  load_error = ENOENT;
  if (!w || !name) return 0;
  w->kind = KIND_SCRIPT;
  if (strlen(name) >= sizeof w->path) return load_failed(ENAMETOOLONG);  // no file can have this name
  std::string recorded;
  plat_file_stamp disk = {};  // of a file on disk; none for other sources
  if (name_is(name, "\\\\.\\clip\\")) {
    // The clipboard's text comes as the program's characters (a mark at
    // its start is no character and does not come).
    char *clip = plat_clipboard_get();
    if (clip) {
      int ok = set_loaded_text(w, clip, strlen(clip));
      free(clip);
      if (!ok) return 0;
      w->bom = 0;
    }
  } else if (name_is(name, "\\\\.\\pipe\\")) {
    read_buffer bytes;
    if (!read_pipe(name + 9, &bytes)) return 0;
    if (!set_loaded_file(w, bytes.data, bytes.used)) return 0;
  } else {
    FILE *opened = vfs_open(name);
    if (!opened) return load_failed(vfs_open_error());
    bool on_disk = *vfs_open_disk_name() != 0;
    // The file a save goes back to: the name as found on disk (a name found
    // without regard to case is the file that was read, not a new one
    // beside it), else (an archive member, a search folder's file) the name
    // as given.
    if (on_disk) {
      if (!recorded_disk_name(vfs_open_disk_name(), &recorded)) {
        vfs_close();
        return 0;
      }
    } else {
      recorded = name;
    }
    // What the file is as it is read: a save asks first should another
    // program change it meanwhile.
    FILE *host = on_disk ? opened : nullptr;
    if (host) plat_file_stamp_of_fd(fileno(host), &disk);
    read_buffer bytes;
    if (!read_open_file(&bytes, host)) return 0;
    if (!set_loaded_file(w, bytes.data, bytes.used)) return 0;
    // Relative names in the script resolve beside it: its folder becomes
    // current once it has loaded (a disk name's '\' is part of a file's
    // name; an archive member's is a separator).
    const char *file = path_file_name(recorded.c_str());
    if (file != recorded.c_str()) {
      std::string folder(recorded.c_str(), (size_t)(file - recorded.c_str()));
      if (!on_disk)
        for (char &c : folder)
          if (c == '\\') c = '/';
      if (chdir(folder.c_str()) != 0) {
        // The folder stays as it was.
      }
    }
  }
  w->cursor = w->column = w->line = w->scroll_x = w->scroll_y = 0;
  w->anchor = -1;
  code_window_mark_saved(w);  // an edit of this frame went with the old text
  w->flags |= CODE_WINDOW_COMPILE_REQUEST;
  w->title_colour = 0xA09080;
  memcpy(w->path, recorded.c_str(), recorded.size() + 1);
  path_display_name(w->path, w->title, sizeof w->title);
  w->disk = disk;
  script_loaded = 1;
  load_error = 0;
  return 1;
}

// ---- saving -------------------------------------------------------------------

// The file at path is no longer the one the window loaded or last saved
// there (another program wrote it, or put another file in its place). A
// name with no file behind it now has nothing a save could lose.
static bool changed_on_disk(const code_window *w, const char *path) {
  plat_file_stamp now;
  if (!w->disk.valid || plat_file_stamp_of(path, &now) != 0) return false;
  return !plat_file_stamp_same(&w->disk, &now);
}

int code_window_save_text(const char *path) {
  code_window *w = active_code_window;
  if (!w || !path || !*path) return 0;
  if (changed_on_disk(w, path)) {
    std::string text = std::string(path) + " changed on disk since it was loaded. Overwrite it?";
    modal_dialog_begin(0);
    int answer = plat_message_box(text.c_str(), app_title, PLAT_MB_YESNO);
    modal_dialog_end(0);
    if (answer != PLAT_ID_YES) return 0;  // the file and the window's text both stay
  }
  // The text replaces the old file only when it is whole on the disk: a
  // failed save leaves the old file as it was.
  plat_replace_file out;
  FILE *f = plat_replace_begin(&out, path, PLAT_REPLACE_MODE_DEFAULT);
  int error = f ? 0 : out.error;
  auto write_failed = [&] { return out.error ? out.error : errno ? errno : EIO; };
  if (f && w->bom && fputs(utf8_bom, f) == EOF) error = write_failed();
  for (int32_t i = 0; f && !error && i < w->length; i++) {
    if (fputc((unsigned char)w->text[i], f) == EOF || (w->text[i] == '\r' && fputc('\n', f) == EOF))
      error = write_failed();
  }
  if (error) plat_replace_abort(&out);
  else if (plat_replace_commit(&out) != 0) error = out.error;
  if (error) {
    ide_file_error_box("Error writing file!", path, plat_error_text(error));
    return 0;
  }
  code_window_mark_saved(w);
  w->disk = out.written;
  return 1;
}

// ---- Save As, Save, Open --------------------------------------------------------

// last_file_name with the extension of its file name replaced.
static void initial_name(char *out, const char *ext) {
  memcpy(out, last_file_name, sizeof last_file_name);
  path_replace_extension(out, sizeof last_file_name, ext);
}

// a names the file that b named when the stamp s was taken: the same name,
// the same real path, or the same file (device and inode).
static bool same_file(const char *a, const char *b, const plat_file_stamp *s) {
  if (!strcmp(a, b)) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (realpath(a, ra) && realpath(b, rb) && !strcmp(ra, rb)) return true;
  plat_file_stamp now;
  return s->valid && plat_file_stamp_of(a, &now) == 0 && now.dev == s->dev && now.ino == s->ino;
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
      // The window's stamp speaks for the file it was loaded from or last
      // saved to, also under another name of it; for any other file the
      // dialog asked before it was overwritten.
      if (!same_file(name, w->path, &w->disk)) w->disk = plat_file_stamp{};
      // The title follows the path at once, whether the save goes well or
      // not (a failed save leaves the window unsaved, under its new name),
      // and a fitting window widens to show all of it.
      snprintf(w->path, sizeof w->path, "%s", name);
      w->title_colour = 0xA09080;
      if (ide_host.program_present) path_display_name(name, w->title, sizeof w->title);
      if (w->fit) code_window_fit(w);
      saved = code_window_save_text(name);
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
  return ok && !code_window_unsaved(w);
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
  if (code_window_unsaved(w) && !code_window_ask_save(w, 1)) {
    modal_dialog_end(1);
    return;
  }
  w = active_code_window;
  char init[PATH_MAX], name[PATH_MAX];
  initial_name(init, ".oc");
  if (ide_file_dialog(FILE_DIALOG_MUST_EXIST, "LOAD OC file...", oc_filter, init, program_folder, name,
                      sizeof name)) {
    // Only a script that loaded names the window and the dialogs: one that
    // cannot be read changes nothing (a save would otherwise go over it),
    // and the box says why.
    if (code_window_load_text(name)) {
      // The window's path is the name of the file that was read (found
      // on disk, case and all): the dialogs start from it.
      file_dialog_names_from_script(w->path);
    } else {
      code_window_load_failed_box(name, code_window_load_error());
    }
  }
  modal_dialog_end(1);
}
