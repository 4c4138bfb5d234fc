// Loading and saving a code window's text, and the Save As command.
#include "ide/ide.h"
#include "app/app.h"
#include "vfs/vfs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Replaces the active window's text; line ends become single CRs.
static int set_text(const char* data, size_t n) {
  code_window* w = active_window;
  if (!w) return 0;
  std::string t;
  t.reserve(n);
  for (size_t i = 0; i < n; i++) {
    char c = data[i];
    if (c == 0) break;
    if (c == '\r') {
      t.push_back('\r');
      if (i + 1 < n && data[i + 1] == '\n') i++;
    } else if (c == '\n') {
      t.push_back('\r');
    } else {
      t.push_back(c);
    }
  }
  size_t cap = t.size() + 1 > 4096 ? t.size() + 1 : 4096;
  if ((size_t)w->capacity < cap) {
    char* nt = (char*)realloc(w->text, cap);
    if (!nt) return 0;
    w->text = nt;
    w->capacity = (int32_t)cap;
  }
  memcpy(w->text, t.c_str(), t.size() + 1);
  w->length = w->cursor = (int32_t)t.size();
  w->selection_anchor = -1;
  w->flags |= CODE_WINDOW_COMPILE_REQUEST;
  new_file_pending = 1;
  return 1;
}

int code_window_load_text(const char* name) {
  if (!active_window) return 0;
  if (strcmp(name, "\\\\.\\clip\\") == 0) {
    char* clip = plat_clipboard_get();
    if (!clip) return 0;
    int ok = set_text(clip, strlen(clip));
    free(clip);
    return ok;
  }
  // Through the file layer: disk, mounted archives, search folders.
  if (!vfs_open(name)) return 0;
  int len = vfs_length();
  std::string bytes(len > 0 ? (size_t)len : 0, '\0');
  int got = len > 0 ? vfs_read(&bytes[0], len) : 0;
  vfs_close();
  if (got < 0) return 0;
  return set_text(bytes.data(), (size_t)got);
}

int code_window_save_text(const char* path) {
  code_window* w = active_window;
  if (!w) return 0;
  FILE* f = fopen(path, "wb");
  bool ok = f != nullptr;
  for (int i = 0; ok && i < w->length; i++) {
    if (w->text[i] == '\r') ok = fputs("\r\n", f) >= 0;
    else ok = fputc((unsigned char)w->text[i], f) != EOF;
  }
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    plat_message_box("Error writing file!", app_title, PLAT_MB_OK);
    return 0;
  }
  w->changed_since_save = 0;
  return 1;
}

static std::vector<std::string> dialog_script;
static size_t dialog_next;

void file_dialog_script(const char* const* names, int count) {
  dialog_script.assign(names, names + count);
  dialog_next = 0;
}

int file_save_as_dialog(int value) {
  (void)value;
  code_window* w = active_window;
  if (!w) return 0;
  // The dialog drawn in the window is not there yet: only scripted answers.
  if (dialog_next >= dialog_script.size()) return 0;
  std::string name = dialog_script[dialog_next++];
  if (name.empty()) return 0;
  if (!code_window_save_text(name.c_str())) return 0;
  strncpy(w->path, name.c_str(), sizeof w->path - 1);
  w->path[sizeof w->path - 1] = 0;
  return 1;
}
