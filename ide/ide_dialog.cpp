// The open and save dialogs, drawn inside the program's own window with the
// built-in bitmap fonts: a folder, a name field, the folder's entries that
// match the chosen filter, keys and mouse. Every file dialog goes through
// ide_file_dialog, which answers from a script first (tests) and otherwise
// runs the drawn dialog as a small modal loop of its own.
#include "ide/ide_local.h"
#include "builtins/builtins.h"
#include "vfs/vfs.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::vector<std::string> dialog_script;
static size_t dialog_next;
static int dialog_count;
static char dialog_last_title[128], dialog_last_initial[260];

void file_dialog_script(const char *const *names, int count) {
  dialog_script.assign(names, names + count);
  dialog_next = 0;
}

int ide_file_dialog_count(void) { return dialog_count; }
const char *ide_file_dialog_last_title(void) { return dialog_last_title; }
const char *ide_file_dialog_last_initial(void) { return dialog_last_initial; }

// ---- the drawn dialog ----------------------------------------------------------

namespace {

enum { DLG_COLS = 64, DLG_LIST_ROWS = 14 };

struct entry {
  std::string name;
  bool folder;
};

struct dialog_state {
  int flags;
  std::string title;
  std::vector<std::string> labels, patterns;
  int filter;
  std::string folder;  // with a trailing '/'
  std::string name;    // the name field
  size_t caret;        // in the name field, 0..name.size()
  bool name_selected;  // the whole name is selected: typing replaces it
  std::vector<entry> entries;
  int selected, first;  // list selection (-1 none) and first row shown
  int result;           // 0 running, 1 confirmed, -1 cancelled
  std::string chosen;
};

std::string unix_path(std::string s) {
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

bool is_folder(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

void read_folder(dialog_state &d) {
  d.entries.clear();
  DIR *dir = opendir(d.folder.c_str());
  if (dir) {
    const std::string &pat = d.patterns.empty() ? std::string("*.*") : d.patterns[(size_t)d.filter];
    while (dirent *e = readdir(dir)) {
      std::string n = e->d_name;
      if (n == ".") continue;
      bool f = is_folder(d.folder + n);
      if (!f && pat != "*.*" && pat != "*" && !vfs_wildcard_match(n.c_str(), pat.c_str())) continue;
      d.entries.push_back({n, f});
    }
    closedir(dir);
  }
  std::sort(d.entries.begin(), d.entries.end(), [](const entry &a, const entry &b) {
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  d.first = 0;
  // The entry named in the name field is highlighted, else the first one,
  // so that the keys start from something visible.
  d.selected = d.entries.empty() ? -1 : 0;
  for (size_t i = 0; i < d.entries.size(); i++)
    if (d.entries[i].name == d.name) {
      d.selected = (int)i;
      if (d.selected >= DLG_LIST_ROWS) d.first = d.selected - DLG_LIST_ROWS + 1;
      break;
    }
}

// A new text for the name field, with the caret at its end.
void set_name(dialog_state &d, const std::string &n) {
  d.name = n;
  d.caret = n.size();
  d.name_selected = false;
}

void enter_folder(dialog_state &d, const std::string &sub) {
  std::string f = sub == ".." ? d.folder + "../" : d.folder + sub + "/";
  char real[4096];
  if (realpath(f.c_str(), real)) {
    d.folder = real;
    if (d.folder.empty() || d.folder.back() != '/') d.folder += '/';
  }
  read_folder(d);
}

// Opens a folder entry or confirms a file entry.
void choose_entry(dialog_state &d, int k);

// Enter: a folder name opens the folder; a file name confirms; with an empty
// name field, the highlighted entry is taken.
void confirm(dialog_state &d) {
  if (d.name.empty()) {
    if (d.selected >= 0 && d.selected < (int)d.entries.size()) choose_entry(d, d.selected);
    return;
  }
  std::string n = unix_path(d.name);
  std::string full = n[0] == '/' ? n : d.folder + n;
  if (is_folder(full)) {
    char real[4096];
    d.folder = realpath(full.c_str(), real) ? real : full;
    if (d.folder.back() != '/') d.folder += '/';
    set_name(d, "");
    read_folder(d);
    return;
  }
  // The default extension is the first filter's: a name typed without one
  // gets it (when saving, or when the bare name does not exist).
  const char *file = strrchr(full.c_str(), '/');
  file = file ? file + 1 : full.c_str();
  if (!strchr(file, '.') && !d.patterns.empty() && d.patterns[0].size() > 2 &&
      d.patterns[0].compare(0, 2, "*.") == 0 && d.patterns[0] != "*.*" &&
      ((d.flags & FILE_DIALOG_SAVE) || !exists(full)))
    full += d.patterns[0].substr(1);
  if ((d.flags & FILE_DIALOG_MUST_EXIST) && !exists(full)) {
    plat_beep(1);
    return;
  }
  if ((d.flags & FILE_DIALOG_SAVE) && (d.flags & FILE_DIALOG_OVERWRITE_PROMPT) && exists(full)) {
    char text[400];
    snprintf(text, sizeof text, "%s already exists.\nDo you want to replace it?", full.c_str());
    if (plat_message_box(text, d.title.c_str(), PLAT_MB_YESNO) != PLAT_ID_YES) return;
  }
  d.chosen = full;
  d.result = 1;
}

struct layout {
  int cw, ch, x0, y0, x1, y1, list_y;
};

// Rows below the list: the name field, the type line and the key hint, each
// a text row apart, and half a row of margin above and below them.
static int lines_y(const layout &l) { return l.list_y + DLG_LIST_ROWS * l.ch + l.ch / 2 + 2; }

layout dialog_layout(void) {
  layout l;
  ide_cell_size(&l.cw, &l.ch);
  // Title bar, folder line and a gap (4 rows), the list, then the three
  // lines under it (3 rows and their gaps) with a margin: everything drawn
  // lies inside the panel.
  int w = DLG_COLS * l.cw, h = 4 * l.ch + DLG_LIST_ROWS * l.ch + (l.ch / 2 + 2) + 3 * l.ch + 4 + l.ch / 2;
  l.x0 = (frame_target.width - w) / 2;
  l.y0 = (frame_target.height - h) / 2;
  if (l.x0 < 0) l.x0 = 0;
  if (l.y0 < 0) l.y0 = 0;
  l.x1 = l.x0 + w;
  l.y1 = l.y0 + h;
  l.list_y = l.y0 + 4 * l.ch;
  return l;
}

void fill(int x0, int y0, int x1, int y1, uint32_t c) { ide_fill_rect(x0, y0, x1, y1, c); }

// Shows at most n characters of s, keeping its end (the part that matters
// in a long path).
std::string tail(const std::string &s, size_t n) { return s.size() <= n ? s : "..." + s.substr(s.size() - n + 3); }

void draw(const dialog_state &d, int blink) {
  layout l = dialog_layout();
  int f = ide_font();
  fill(l.x0, l.y0, l.x1, l.y1, 0xE0D8D0);
  fill(l.x0, l.y0, l.x1, l.y0 + l.ch + 2, 0x404880);
  bitmap_text_printf(f, l.x0 + l.cw, l.y0 + 1, 0xFFFFFF, -1, "%s", d.title.c_str());
  int tx = l.x0 + l.cw;
  bitmap_text_printf(f, tx, l.y0 + 3 * l.ch / 2, 0, -1, "Folder: %s", tail(d.folder, DLG_COLS - 10).c_str());
  fill(tx - 2, l.list_y - 2, l.x1 - l.cw + 2, l.list_y + DLG_LIST_ROWS * l.ch + 2, 0xFFFFFF);
  for (int i = 0; i < DLG_LIST_ROWS; i++) {
    int k = d.first + i;
    if (k >= (int)d.entries.size()) break;
    const entry &e = d.entries[(size_t)k];
    std::string s = e.folder ? "[" + e.name + "]" : e.name;
    bool sel = k == d.selected;
    int y = l.list_y + i * l.ch;
    if (sel) fill(tx - 2, y, l.x1 - l.cw + 2, y + l.ch, 0x000080);
    bitmap_text_printf(f, tx, y, sel ? 0xFFFFFF : 0, -1, "%s", tail(s, DLG_COLS - 3).c_str());
  }
  int ny = lines_y(l);
  // The part of the name around the caret that fits; a selected name is
  // shown highlighted, else the caret blinks under its character.
  const size_t room = DLG_COLS - 11;
  size_t from = d.caret > room ? d.caret - room : 0;
  std::string shown = d.name.substr(from, room);
  int fx = tx + 8 * l.cw;
  bitmap_text_printf(f, tx, ny, 0, 0xFFFFFF, "Name:   %s ", d.name_selected ? "" : shown.c_str());
  if (d.name_selected) {
    bitmap_text_printf(f, fx, ny, 0xFFFFFF, 0x000080, "%s", shown.c_str());
  } else if (blink) {
    bitmap_text_printf(f, fx + (int)(d.caret - from) * l.cw, ny, 0, -1, "_");
  }
  std::string type = d.labels.empty() ? "*.*" : d.labels[(size_t)d.filter];
  bitmap_text_printf(f, tx, ny + l.ch + 2, 0x404040, -1, "Type:   %s  (Tab: next type)", type.c_str());
  bitmap_text_printf(f, tx, ny + 2 * l.ch + 4, 0x404040, -1, "Enter: %s   Esc: Cancel",
                     (d.flags & FILE_DIALOG_SAVE) ? "Save" : "Open");
}

void select(dialog_state &d, int k) {
  if (d.entries.empty()) return;
  k = std::max(0, std::min(k, (int)d.entries.size() - 1));
  d.selected = k;
  if (k < d.first) d.first = k;
  if (k >= d.first + DLG_LIST_ROWS) d.first = k - DLG_LIST_ROWS + 1;
  const entry &e = d.entries[(size_t)k];
  set_name(d, e.name);
}

void key(dialog_state &d, key_event e) {
  int scan = (e >> 8) & 0xFF, c = e & 0xFF;
  switch (scan) {
  case SC_ESCAPE: d.result = -1; return;
  case SC_ENTER: case SC_KP_ENTER: confirm(d); return;
  case SC_UP: select(d, d.selected < 0 ? 0 : d.selected - 1); return;
  case SC_DOWN: select(d, d.selected + 1); return;
  case SC_PGUP: select(d, d.selected - DLG_LIST_ROWS); return;
  case SC_PGDN: select(d, d.selected + DLG_LIST_ROWS); return;
  case SC_TAB:
    if (!d.patterns.empty()) {
      d.filter = (d.filter + 1) % (int)d.patterns.size();
      read_folder(d);
    }
    return;
  // The name field: a selected name (the proposal the dialog opened with)
  // goes at the first character typed or deleted; the caret keys keep it
  // for editing.
  case SC_LEFT:
    if (d.name_selected) d.caret = 0;
    else if (d.caret > 0) d.caret--;
    d.name_selected = false;
    return;
  case SC_RIGHT:
    if (d.name_selected) d.caret = d.name.size();
    else if (d.caret < d.name.size()) d.caret++;
    d.name_selected = false;
    return;
  case SC_HOME: d.caret = 0, d.name_selected = false; return;
  case SC_END: d.caret = d.name.size(), d.name_selected = false; return;
  case SC_BACKSPACE:
    if (d.name_selected) set_name(d, "");
    else if (d.caret > 0) d.name.erase(--d.caret, 1);
    return;
  case SC_DELETE:
    if (d.name_selected) set_name(d, "");
    else if (d.caret < d.name.size()) d.name.erase(d.caret, 1);
    return;
  }
  if (c < 32 || c >= 127) return;
  if (d.name_selected) set_name(d, "");
  if (d.name.size() < 259) d.name.insert(d.caret++, 1, (char)c);
}

void click(dialog_state &d, int x, int y, bool again) {
  layout l = dialog_layout();
  if (x < l.x0 + l.cw || x >= l.x1 - l.cw || y < l.list_y || y >= l.list_y + DLG_LIST_ROWS * l.ch) return;
  int k = d.first + (y - l.list_y) / l.ch;
  if (k >= (int)d.entries.size()) return;
  // A second click on the selected entry (its name in the field) acts as
  // Enter.
  if (again && k == d.selected && d.name == d.entries[(size_t)k].name) {
    choose_entry(d, k);
    return;
  }
  select(d, k);
}

void choose_entry(dialog_state &d, int k) {
  const entry &e = d.entries[(size_t)k];
  if (e.folder) {
    set_name(d, "");
    enter_folder(d, e.name);
  } else {
    set_name(d, e.name);
    confirm(d);
  }
}

int run_drawn_dialog(int flags, const char *title, const char *filter, const char *initial,
                     const char *folder, char *out, int out_size) {
  if (!plat_window_exists()) return 0;
  dialog_state d;
  d.flags = flags;
  d.title = title ? title : "";
  if (filter) {
    std::string f = filter;
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
      size_t bar = f.find('|', at);
      parts.push_back(f.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      d.labels.push_back(parts[i]);
      d.patterns.push_back(parts[i + 1]);
    }
  }
  d.filter = 0;
  std::string init = unix_path(initial ? initial : "");
  std::string start = unix_path(folder && *folder ? folder : "");
  const char *slash = strrchr(init.c_str(), '/');
  if (slash) {
    // An initial name with a folder starts in that folder.
    start = init.substr(0, (size_t)(slash - init.c_str()) + 1);
    init = slash + 1;
  }
  char real[4096];
  if (start.empty() || !realpath(start.c_str(), real)) {
    if (!getcwd(real, sizeof real)) strcpy(real, "/");
  }
  d.folder = real;
  if (d.folder.back() != '/') d.folder += '/';
  // The proposed name is selected, as in the desktop's dialogs: typing
  // replaces it, the caret keys keep it.
  set_name(d, init);
  d.name_selected = !init.empty();
  d.result = 0;
  read_folder(d);

  // The frame loop is not running: the dialog draws into the frame itself.
  ide_modal_loop(d.result, [&] { draw(d, (int)(plat_seconds() * 2) & 1); },
                 [&](key_event e) { key(d, e); },
                 [&](int x, int y) { click(d, x, y, d.selected >= 0); });
  if (d.result != 1) return 0;
  snprintf(out, (size_t)out_size, "%s", d.chosen.c_str());
  return 1;
}

}  // namespace

int ide_file_dialog(int flags, const char *title, const char *filter, const char *initial,
                    const char *folder, char *out, int out_size) {
  dialog_count++;
  snprintf(dialog_last_title, sizeof dialog_last_title, "%s", title ? title : "");
  snprintf(dialog_last_initial, sizeof dialog_last_initial, "%s", initial ? initial : "");
  if (dialog_next < dialog_script.size()) {
    const std::string &s = dialog_script[dialog_next++];
    if (s.empty()) return 0;
    snprintf(out, (size_t)out_size, "%s", s.c_str());
    return 1;
  }
  // A host dialog (tools) may stand in for the drawn one.
  int (*fn)(const char *, const char *, const char *, const char *, char *, int) =
      (flags & FILE_DIALOG_SAVE) ? ide_host.save_file_dialog : ide_host.open_file_dialog;
  if (fn) return fn(title, filter, initial, folder, out, out_size) ? 1 : 0;
  return run_drawn_dialog(flags, title, filter, initial, folder, out, out_size);
}
