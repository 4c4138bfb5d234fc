// The open and save dialogs, drawn inside the program's own window with the
// built-in bitmap fonts: a folder, a name field, the folder's entries that
// match the chosen filter, keys and mouse. Every file dialog goes through
// ide_file_dialog, which answers from a script first (tests) and otherwise
// runs the drawn dialog as a small modal loop of its own.
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "builtins/builtins.h"
#include "vfs/vfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static plat_replies<std::string> dialog_replies;
static int dialog_count;
static char dialog_last_title[128], dialog_last_initial[PATH_MAX];

void file_dialog_script(const char *const *names, int count) {
  plat_replies_set(&dialog_replies, names, count);
}

int ide_file_dialog_count(void) { return dialog_count; }
const char *ide_file_dialog_last_title(void) { return dialog_last_title; }
const char *ide_file_dialog_last_initial(void) { return dialog_last_initial; }

// ---- the drawn dialog ----------------------------------------------------------

namespace {

enum { DLG_COLS = 64, DLG_LIST_ROWS = 14 };

struct entry {
  std::string name;  // as the file system holds it
  std::string key;   // the name for ordering: letters folded
  bool folder;
};

struct dialog_state {
  int flags;
  std::string title;
  std::vector<std::string> labels;
  std::vector<std::vector<std::string>> patterns;  // per filter, its patterns split at ';'
  int filter;
  std::string folder;        // with a trailing '/'
  std::string folder_error;  // why the folder's entries cannot be listed; empty when they can
  std::string name;          // the name field, as bytes (typed characters in UTF-8)
  size_t caret;              // in the name field, a byte index 0..name.size()
  bool name_selected;        // the whole name is selected: typing replaces it
  std::vector<entry> entries;
  int selected, first;  // list selection (-1 none) and first row shown
  float wheel;          // wheel motion not yet turned into rows
  int grab;             // while the scroll bar's thumb is dragged: the pointer's row in it, else -1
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

// The pieces of text between its separators, empty ones included: "a||b"
// is "a", "" and "b"; "" is one empty piece.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t end = text.find(separator, at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

// The user's home folder: $HOME, else the password database's.
std::string home_folder(void) {
  const char *h = getenv("HOME");
  if (h && *h) return h;
  const passwd *pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// An absolute path with its "." and ".." components and repeated '/' taken
// out by the names alone, as a shell's cd does; ".." of "/" is "/". The
// folders the dialog shows are real paths already, so ".." of one is its
// parent, whether it can be read or still exists or not.
std::string normal_path(const std::string &p) {
  std::vector<std::string> parts;
  for (const std::string &c : split(p, '/')) {
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
  }
  std::string out;
  for (const std::string &c : parts) out += "/" + c;
  return out.empty() ? "/" : out;
}

// A folder's path with its trailing '/'.
std::string with_slash(std::string f) {
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

std::string parent_of(const std::string &folder) { return with_slash(normal_path(folder + "..")); }

// The patterns of one filter, split at ';' as the desktop's dialogs split
// them ("*.PNG;*.JPG"), blanks around each dropped.
std::vector<std::string> split_patterns(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &p : split(text, ';')) {
    size_t a = p.find_first_not_of(' ');
    if (a != std::string::npos) out.push_back(p.substr(a, p.find_last_not_of(' ') - a + 1));
  }
  return out;
}

// A file is listed when it matches one of the filter's patterns, each
// compared without regard to case; "*.*" and "*" list every file.
bool filter_lists(const std::vector<std::string> &patterns, const char *name) {
  if (patterns.empty()) return true;
  for (const std::string &p : patterns)
    if (p == "*.*" || p == "*" || vfs_wildcard_match(name, p.c_str())) return true;
  return false;
}

// The name for ordering without regard to case: A to Z and the Latin-1
// capitals (as UTF-8 C3 80..9E, or as single bytes in a name that is not
// UTF-8) become small letters; the multiplication sign stays.
std::string order_key(const char *name, size_t n) {
  std::string k(name, n);
  bool utf8 = plat_utf8_valid(name, n);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)k[i];
    if (c >= 'A' && c <= 'Z') {
      k[i] = (char)(c + 32);
    } else if (utf8 && c == 0xC3 && i + 1 < n) {
      unsigned char d = (unsigned char)k[i + 1];
      if (d >= 0x80 && d <= 0x9E && d != 0x97) k[i + 1] = (char)(d + 0x20);
      i++;
    } else if (!utf8 && c >= 0xC0 && c <= 0xDE && c != 0xD7) {
      k[i] = (char)(c + 0x20);
    }
  }
  return k;
}

// The folder's entries as Linux file choosers list them: "[..]" first (it
// always leaves the folder, even one that cannot be read or no longer
// exists), then the folders, then the files that match the filter, each
// group sorted without regard to case. Names beginning with '.' are hidden
// (a typed name still opens them), and so is a link that leads nowhere.
// Only entries whose kind the folder listing does not tell are looked up.
void read_folder(dialog_state &d) {
  d.entries.clear();
  d.folder_error.clear();
  std::vector<entry> found;
  DIR *dir = opendir(d.folder.c_str());
  if (!dir) {
    d.folder_error = strerror(errno);
  } else {
    static const std::vector<std::string> all;
    const std::vector<std::string> &pats = d.patterns.empty() ? all : d.patterns[(size_t)d.filter];
    int fd = dirfd(dir);
    // A failure of the listing itself shows in errno after readdir; the
    // lookups of its entries below say nothing of the folder.
    for (errno = 0; dirent *e = readdir(dir); errno = 0) {
      const char *n = e->d_name;
      if (n[0] == '.') continue;
      bool folder = e->d_type == DT_DIR;
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, n, &st, 0) == 0) folder = S_ISDIR(st.st_mode);
        else if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) continue;  // dangling
      }
      if (!folder && !filter_lists(pats, n)) continue;
      size_t len = strlen(n);
      found.push_back({std::string(n, len), order_key(n, len), folder});
    }
    if (errno) d.folder_error = strerror(errno);
    closedir(dir);
  }
  std::sort(found.begin(), found.end(), [](const entry &a, const entry &b) {
    if (a.folder != b.folder) return a.folder;
    if (a.key != b.key) return a.key < b.key;
    return a.name < b.name;
  });
  if (d.folder != "/") d.entries.push_back({"..", "..", true});
  d.entries.insert(d.entries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  d.first = 0;
  d.wheel = 0;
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

// Shows the folder at path: its real path where it has one, else the path
// as named (a folder that cannot be reached still shows, with "[..]").
void enter_folder(dialog_state &d, const std::string &path) {
  char real[PATH_MAX];
  d.folder = with_slash(realpath(path.c_str(), real) ? std::string(real) : normal_path(path));
  read_folder(d);
}

// Opens a folder entry or confirms a file entry.
void choose_entry(dialog_state &d, int k);

// The name field as a path: a name that exists as it stands is that file
// (its '\' part of a file's name), elsewhere '\' is '/'; "~" and "~/..." in
// the home folder, a relative name in the folder shown, "." and ".." taken
// out.
std::string typed_path(const dialog_state &d) {
  bool literal = d.name.find('\\') != std::string::npos && exists(d.name[0] == '/' ? d.name : d.folder + d.name);
  std::string n = literal ? d.name : unix_path(d.name);
  if (n == "~" || n.compare(0, 2, "~/") == 0) {
    std::string home = home_folder();
    if (!home.empty()) n = home + "/" + n.substr(1);
  }
  // A name that ends in '/', "." or ".." can only be a folder: the
  // result keeps its '/'.
  std::string last = n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1);
  bool folder = last.empty() || last == "." || last == "..";
  std::string full = normal_path(n[0] == '/' ? n : d.folder + n);
  return folder ? with_slash(full) : full;
}

// A name made of "." and ".." components alone ("..", "../..", "../").
bool only_dots(const std::string &n) {
  std::vector<std::string> parts = split(n, '/');
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // the trailing '/'
  for (const std::string &c : parts)
    if (c != "." && c != "..") return false;
  return true;
}

// The default extension: the first filter's first pattern, when it is
// "*.ext" with no wildcard in ext.
std::string default_extension(const dialog_state &d) {
  if (d.patterns.empty() || d.patterns[0].empty()) return "";
  const std::string &p = d.patterns[0][0];
  if (p.size() < 3 || p.compare(0, 2, "*.") != 0 || p.find_first_of("*?", 2) != std::string::npos) return "";
  return p.substr(1);
}

// Where a file must exist, a name the file layer would open without regard
// to case is that file: the name found is the one handed back.
void resolve_existing(const dialog_state &d, std::string *full) {
  if (!(d.flags & FILE_DIALOG_MUST_EXIST) || exists(*full)) return;
  char found[PATH_MAX];
  if (vfs_resolve(full->c_str(), found, sizeof found) == 0) *full = found;
}

// A file's path confirms: the default extension where it has none, the
// "must exist" and overwrite rules.
void confirm_file(dialog_state &d, std::string full);

// Enter: a folder name opens the folder; a file name confirms; with an empty
// name field, or the highlighted entry's name in it, that entry is taken.
void confirm(dialog_state &d) {
  bool entry = d.selected >= 0 && d.selected < (int)d.entries.size();
  // An empty name field, or one that holds the highlighted entry's name (the
  // entry picked from the list), takes that entry: its name as it stands.
  if (d.name.empty() || (entry && d.name == d.entries[(size_t)d.selected].name)) {
    if (entry) choose_entry(d, d.selected);
    return;
  }
  std::string full = typed_path(d);
  if (!ide_name_fits(full.size(), PATH_MAX, d.title.c_str())) return;
  resolve_existing(d, &full);
  if (is_folder(full)) {
    set_name(d, "");
    enter_folder(d, full);
    return;
  }
  if (full.back() == '/') {
    // The name can only be a folder, and none is there. ".." (and "../..")
    // still leaves: the parent comes from the path, so that no folder that
    // cannot be read, or no longer exists, is a dead end.
    if (only_dots(unix_path(d.name))) {
      set_name(d, "");
      enter_folder(d, full);
    } else {
      plat_beep(1);
    }
    return;
  }
  confirm_file(d, full);
}

void confirm_file(dialog_state &d, std::string full) {
  // The default extension is the first filter's: a name typed without one
  // gets it (when saving, or when the bare name does not exist).
  std::string ext = default_extension(d);
  if (!strchr(path_file_name(full.c_str()), '.') && !ext.empty() &&
      ((d.flags & FILE_DIALOG_SAVE) || !exists(full))) {
    if (!ide_name_fits(full.size() + ext.size(), PATH_MAX, d.title.c_str())) return;
    full += ext;
  }
  resolve_existing(d, &full);
  if ((d.flags & FILE_DIALOG_MUST_EXIST) && !exists(full)) {
    plat_beep(1);
    return;
  }
  if ((d.flags & FILE_DIALOG_SAVE) && (d.flags & FILE_DIALOG_OVERWRITE_PROMPT) && exists(full)) {
    std::string text = full + " already exists.\nDo you want to replace it?";
    if (plat_message_box(text.c_str(), d.title.c_str(), PLAT_MB_YESNO) != PLAT_ID_YES) return;
  }
  d.chosen = full;
  d.result = 1;
}

// The controls under the list besides its entries (whose numbers are the
// entries' own): the buttons, the type line, the scroll bar's parts.
enum { HIT_OK = 1 << 24, HIT_CANCEL, HIT_TYPE, HIT_PAGE_UP, HIT_PAGE_DOWN, HIT_THUMB };

struct layout {
  int cw, ch, x0, y0, x1, y1;
  int tx;                    // where the text begins
  int list_y, list_x1;       // the rows; the entries end at the scroll bar
  int bar_x0, bar_x1;        // the scroll bar, as tall as the rows
  int name_y, type_y;        // the name field and the type line
  int button_y, button_w, button_h, ok_x, cancel_x;
  int columns;               // characters an entry shows
};

layout dialog_layout(void) {
  layout l;
  ide_cell_size(&l.cw, &l.ch);
  // Title bar, folder line and a gap (4 rows), the list, then the name
  // field and the type line, a text row apart, and the buttons, with
  // half a row of margin above and below them: everything drawn lies
  // inside the panel.
  l.button_h = l.ch + PLAT_BOX_BUTTON_RISE;
  int below = (l.ch / 2 + 2) + 2 * (l.ch + 2) + l.button_h + l.ch / 2;
  int w = DLG_COLS * l.cw, h = 4 * l.ch + DLG_LIST_ROWS * l.ch + below;
  ide_panel_centred(w, h, &l.x0, &l.y0, &l.x1, &l.y1);
  l.tx = l.x0 + l.cw;
  l.list_y = l.y0 + 4 * l.ch;
  l.bar_x1 = l.x1 - l.cw + 2;
  l.bar_x0 = l.bar_x1 - std::max(12, l.cw + 4);
  l.list_x1 = l.bar_x0;
  l.columns = std::max(4, (l.list_x1 - 2 - l.tx) / l.cw);
  l.name_y = l.list_y + DLG_LIST_ROWS * l.ch + l.ch / 2 + 2;
  l.type_y = l.name_y + l.ch + 2;
  l.button_y = l.type_y + l.ch + 2;
  // As wide as the boxes' buttons for the longest label, "Cancel"; Cancel
  // the right-most, at the list's right edge.
  l.button_w = (6 + PLAT_BOX_BUTTON_PAD) * l.cw;
  l.cancel_x = l.bar_x1 - l.button_w;
  l.ok_x = l.cancel_x - PLAT_BOX_BUTTON_GAP * l.cw - l.button_w;
  return l;
}

// The scroll bar's thumb (top and bottom in the frame) for the rows shown;
// false when every entry is in view (the bar then has no thumb to move).
bool thumb_of(const dialog_state &d, const layout &l, int *top, int *bottom) {
  int n = (int)d.entries.size(), track = DLG_LIST_ROWS * l.ch;
  if (n <= DLG_LIST_ROWS) return false;
  int size = std::max(l.ch, track * DLG_LIST_ROWS / n);
  *top = l.list_y + (int)((int64_t)(track - size) * d.first / (n - DLG_LIST_ROWS));
  *bottom = *top + size;
  return true;
}

// The first row that keeps the list inside its end.
int first_clamped(const dialog_state &d, int first) {
  return std::max(0, std::min(first, (int)d.entries.size() - DLG_LIST_ROWS));
}

void fill(int x0, int y0, int x1, int y1, uint32_t c) { ide_fill_rect(x0, y0, x1, y1, c); }

// Shows at most n characters of s (already in the characters drawn),
// keeping its end (the part that matters in a long path).
std::string tail(const std::string &s, size_t n) { return s.size() <= n ? s : "..." + s.substr(s.size() - n + 3); }

// A UTF-8 name's characters are stepped over whole; a name that is not
// UTF-8 byte by byte, as it is drawn.
bool continuation(const dialog_state &d, size_t i) {
  return i < d.name.size() && ((unsigned char)d.name[i] & 0xC0) == 0x80 && plat_utf8_valid(d.name.data(), d.name.size());
}
size_t char_before(const dialog_state &d, size_t i) {
  if (i == 0) return 0;
  do i--;
  while (i > 0 && continuation(d, i));
  return i;
}
size_t char_after(const dialog_state &d, size_t i) {
  if (i >= d.name.size()) return d.name.size();
  do i++;
  while (continuation(d, i));
  return i;
}
// The column of byte index i in the name field as drawn.
size_t shown_column(const dialog_state &d, size_t i) { return ide_display_text(d.name.substr(0, i)).size(); }

// The type line's text.
std::string type_line(const dialog_state &d) {
  std::string type = d.labels.empty() ? "*.*" : d.labels[(size_t)d.filter];
  return "Type:   " + type + "  (Tab or click: next type)";
}

void draw(const dialog_state &d, int blink) {
  layout l = dialog_layout();
  int f = ide_font();
  fill(l.x0, l.y0, l.x1, l.y1, 0xE0D8D0);
  fill(l.x0, l.y0, l.x1, l.y0 + l.ch + 2, 0x404880);
  bitmap_text_printf(f, l.x0 + l.cw, l.y0 + 1, 0xFFFFFF, -1, "%s", d.title.c_str());
  int tx = l.tx;
  bitmap_text_printf(f, tx, l.y0 + 3 * l.ch / 2, 0, -1, "Folder: %s",
                     tail(ide_display_text(d.folder), DLG_COLS - 10).c_str());
  fill(tx - 2, l.list_y - 2, l.bar_x1, l.list_y + DLG_LIST_ROWS * l.ch + 2, 0xFFFFFF);
  int row = 0;
  for (; row < DLG_LIST_ROWS; row++) {
    int k = d.first + row;
    if (k >= (int)d.entries.size()) break;
    const entry &e = d.entries[(size_t)k];
    std::string shown = ide_display_text(e.name);
    std::string s = e.folder ? "[" + shown + "]" : shown;
    bool sel = k == d.selected;
    int y = l.list_y + row * l.ch;
    if (sel) fill(tx - 2, y, l.list_x1, y + l.ch, 0x000080);
    bitmap_text_printf(f, tx, y, sel ? 0xFFFFFF : 0, -1, "%s", tail(s, (size_t)l.columns).c_str());
  }
  if (!d.folder_error.empty() && row < DLG_LIST_ROWS)
    bitmap_text_printf(f, tx, l.list_y + row * l.ch, 0xA00000, -1, "%s",
                       tail("This folder cannot be read: " + d.folder_error, (size_t)l.columns).c_str());
  // The scroll bar: its track the code windows' colour, the thumb raised.
  int bar_y0 = l.list_y, bar_y1 = l.list_y + DLG_LIST_ROWS * l.ch;
  fill(l.bar_x0, bar_y0, l.bar_x1, bar_y1, 0xB0A090);
  int t0, t1;
  if (thumb_of(d, l, &t0, &t1)) {
    fill(l.bar_x0, t0, l.bar_x1, t1, 0x404040);
    fill(l.bar_x0 + 1, t0 + 1, l.bar_x1 - 1, t1 - 1, 0xE0D0C0);
  }
  // The part of the name around the caret that fits; a selected name is
  // shown highlighted, else the caret blinks under its character.
  const size_t room = DLG_COLS - 11;
  std::string all = ide_display_text(d.name);
  size_t col = shown_column(d, d.caret);
  size_t from = col > room ? col - room : 0;
  std::string shown = all.substr(from, room);
  int fx = tx + 8 * l.cw, ny = l.name_y;
  bitmap_text_printf(f, tx, ny, 0, 0xFFFFFF, "Name:   %s ", d.name_selected ? "" : shown.c_str());
  if (d.name_selected) {
    bitmap_text_printf(f, fx, ny, 0xFFFFFF, 0x000080, "%s", shown.c_str());
  } else if (blink) {
    bitmap_text_printf(f, fx + (int)(col - from) * l.cw, ny, 0, -1, "_");
  }
  bitmap_text_printf(f, tx, l.type_y, 0x404040, -1, "%s", type_line(d).c_str());
  // Open (or Save), which Enter takes, marked; Cancel the right-most.
  ide_button_draw(l.ok_x, l.button_y, l.button_w, l.button_h, (d.flags & FILE_DIALOG_SAVE) ? "Save" : "Open", true);
  ide_button_draw(l.cancel_x, l.button_y, l.button_w, l.button_h, "Cancel", false);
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

// The wheel scrolls the list, three entries a notch as the code windows
// scroll their text; the selection stays where it is.
void scroll(dialog_state &d, float dz) {
  d.wheel += dz;
  int rows = (int)(d.wheel * 3 / 120);
  d.wheel -= (float)rows * 40;
  d.first = first_clamped(d, d.first - rows);
}

// A typed character (the program's 8-bit character) goes into the name as
// UTF-8, the file names' encoding on the desktop.
void type_char(dialog_state &d, unsigned char c) {
  char utf8[2];
  size_t n = plat_chars_to_utf8((const char *)&c, 1, utf8);
  if (d.name_selected) set_name(d, "");
  if (d.name.size() + n >= PATH_MAX) return;
  d.name.insert(d.caret, utf8, n);
  d.caret += n;
}

void next_type(dialog_state &d) {
  if (d.patterns.empty()) return;
  d.filter = (d.filter + 1) % (int)d.patterns.size();
  read_folder(d);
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
  case SC_TAB: next_type(d); return;
  // The name field: a selected name (the proposal the dialog opened with)
  // goes at the first character typed or deleted; the caret keys keep it
  // for editing. With the field empty, Home and End go to the list's first
  // and last entries.
  case SC_LEFT:
    if (d.name_selected) d.caret = 0;
    else d.caret = char_before(d, d.caret);
    d.name_selected = false;
    return;
  case SC_RIGHT:
    if (d.name_selected) d.caret = d.name.size();
    else d.caret = char_after(d, d.caret);
    d.name_selected = false;
    return;
  case SC_HOME:
    if (d.name.empty()) select(d, 0);
    else d.caret = 0, d.name_selected = false;
    return;
  case SC_END:
    if (d.name.empty()) select(d, (int)d.entries.size() - 1);
    else d.caret = d.name.size(), d.name_selected = false;
    return;
  case SC_BACKSPACE:
    if (d.name_selected) {
      set_name(d, "");
    } else if (d.caret > 0) {
      size_t from = char_before(d, d.caret);
      d.name.erase(from, d.caret - from);
      d.caret = from;
    }
    return;
  case SC_DELETE:
    if (d.name_selected) set_name(d, "");
    else if (d.caret < d.name.size()) d.name.erase(d.caret, char_after(d, d.caret) - d.caret);
    return;
  }
  // Printable characters: ASCII and the Latin-1 ones (as the code window
  // takes them); the controls of both ranges and DEL type nothing.
  if (c < 32 || c == 127 || (c >= 128 && c < 160)) return;
  type_char(d, (unsigned char)c);
}

// The control under a point: an entry of the list (its number), a button,
// the type line or a part of the scroll bar; -1 for none.
int control_at(const dialog_state &d, int x, int y) {
  layout l = dialog_layout();
  auto in = [&](int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  if (in(l.ok_x, l.button_y, l.ok_x + l.button_w, l.button_y + l.button_h)) return HIT_OK;
  if (in(l.cancel_x, l.button_y, l.cancel_x + l.button_w, l.button_y + l.button_h)) return HIT_CANCEL;
  if (in(l.tx, l.type_y, l.tx + (int)type_line(d).size() * l.cw, l.type_y + l.ch)) return HIT_TYPE;
  int rows_y1 = l.list_y + DLG_LIST_ROWS * l.ch;
  if (in(l.bar_x0, l.list_y, l.bar_x1, rows_y1)) {
    int t0, t1;
    if (!thumb_of(d, l, &t0, &t1)) return -1;
    return y < t0 ? HIT_PAGE_UP : y >= t1 ? HIT_PAGE_DOWN : HIT_THUMB;
  }
  if (!in(l.tx - 2, l.list_y, l.list_x1, rows_y1)) return -1;
  int k = d.first + (y - l.list_y) / l.ch;
  return k < (int)d.entries.size() ? k : -1;
}

// A press on the scroll bar acts at once: beside the thumb it moves the
// list by a page, on the thumb it takes it along.
int press(dialog_state &d, int k, int y) {
  d.grab = -1;
  if (k == HIT_PAGE_UP || k == HIT_PAGE_DOWN) {
    d.first = first_clamped(d, d.first + (k == HIT_PAGE_UP ? -DLG_LIST_ROWS : DLG_LIST_ROWS));
    return 1;
  }
  if (k != HIT_THUMB) return 0;
  layout l = dialog_layout();
  int t0, t1;
  if (!thumb_of(d, l, &t0, &t1)) return 0;
  d.grab = y - t0;
  return 1;
}

// The thumb dragged: the list follows it (the selection stays).
void drag(dialog_state &d, int y) {
  if (d.grab < 0) return;
  layout l = dialog_layout();
  int t0, t1;
  if (!thumb_of(d, l, &t0, &t1)) return;
  int n = (int)d.entries.size(), free_track = DLG_LIST_ROWS * l.ch - (t1 - t0);
  if (free_track <= 0) return;
  int top = y - d.grab - l.list_y;
  d.first = first_clamped(d, (int)(((int64_t)top * (n - DLG_LIST_ROWS) + free_track / 2) / free_track));
}

// A click selects an entry (it never opens what it only selects) and
// presses a button; a click on the type line shows the next type.
void click(dialog_state &d, int k) {
  d.grab = -1;
  switch (k) {
  case HIT_OK: confirm(d); return;
  case HIT_CANCEL: d.result = -1; return;
  case HIT_TYPE: next_type(d); return;
  case HIT_PAGE_UP: case HIT_PAGE_DOWN: case HIT_THUMB: return;
  }
  select(d, k);
}

// A double-click on an entry opens it: a folder is entered, a file taken.
void activate(dialog_state &d, int k) {
  if (k >= HIT_OK) {
    click(d, k);
    return;
  }
  select(d, k);
  choose_entry(d, k);
}

void choose_entry(dialog_state &d, int k) {
  const entry &e = d.entries[(size_t)k];
  if (e.folder) {
    std::string to = e.name == ".." ? parent_of(d.folder) : d.folder + e.name;
    set_name(d, "");
    enter_folder(d, to);
  } else {
    // The entry is the file of that name in the folder shown, whatever its
    // name holds ("~", '\').
    set_name(d, e.name);
    if (ide_name_fits(d.folder.size() + e.name.size(), PATH_MAX, d.title.c_str())) confirm_file(d, d.folder + e.name);
  }
}

int run_drawn_dialog(int flags, const char *title, const char *filter, const char *initial,
                     const char *folder, std::string *out) {
  if (!plat_window_exists()) return 0;
  dialog_state d;
  d.flags = flags;
  d.title = title ? title : "";
  if (filter) {
    std::vector<std::string> parts = split(filter, '|');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      d.labels.push_back(parts[i]);
      d.patterns.push_back(split_patterns(parts[i + 1]));
    }
  }
  d.filter = 0;
  // An initial name in a folder that exists keeps its file name as it
  // stands ('\' in it is part of the name); elsewhere '\' is '/'.
  std::string init = initial ? initial : "";
  size_t last_slash = init.rfind('/');
  if (init.find('\\') == std::string::npos || last_slash == std::string::npos ||
      !is_folder(init.substr(0, last_slash + 1)))
    init = unix_path(init);
  std::string start = unix_path(folder && *folder ? folder : "");
  const char *slash = strrchr(init.c_str(), '/');
  if (slash) {
    // An initial name with a folder starts in that folder.
    start = init.substr(0, (size_t)(slash - init.c_str()) + 1);
    init = slash + 1;
  }
  char real[PATH_MAX];
  if (start.empty() || !realpath(start.c_str(), real)) {
    if (!getcwd(real, sizeof real)) strcpy(real, "/");
  }
  d.folder = with_slash(real);
  // The proposed name is selected, as in the desktop's dialogs: typing
  // replaces it, the caret keys keep it.
  set_name(d, init);
  d.name_selected = !init.empty();
  d.result = 0;
  read_folder(d);

  d.grab = -1;
  // The frame loop is not running: the dialog draws into the frame itself.
  static const plat_dialog_fns fns = {
      [](void *s) { draw(*static_cast<dialog_state *>(s), (int)(plat_seconds() * 2) & 1); },
      [](void *s, key_event e) { key(*static_cast<dialog_state *>(s), e); },
      [](void *s, int x, int y) { return control_at(*static_cast<dialog_state *>(s), x, y); },
      [](void *s, int k) { click(*static_cast<dialog_state *>(s), k); },
      [](void *s, float dz) { scroll(*static_cast<dialog_state *>(s), dz); },
      0,
      [](void *s, int k, int, int y) { return press(*static_cast<dialog_state *>(s), k, y); },
      [](void *s, int, int y) { drag(*static_cast<dialog_state *>(s), y); },
      [](void *s, int k) { activate(*static_cast<dialog_state *>(s), k); },
  };
  ide_dialog_run(&d.result, &d, &fns);
  if (d.result != 1) return 0;
  *out = d.chosen;
  return 1;
}

}  // namespace

// A chosen name goes to the caller whole, or not at all.
static int hand_over(const std::string &name, char *out, int out_size) {
  if (!ide_name_fits(name.size(), (size_t)out_size, app_title)) return 0;
  memcpy(out, name.c_str(), name.size() + 1);
  return 1;
}

int ide_file_dialog(int flags, const char *title, const char *filter, const char *initial,
                    const char *folder, char *out, int out_size) {
  dialog_count++;
  snprintf(dialog_last_title, sizeof dialog_last_title, "%s", title ? title : "");
  snprintf(dialog_last_initial, sizeof dialog_last_initial, "%s", initial ? initial : "");
  if (const std::string *reply = plat_replies_take(&dialog_replies)) {
    if (reply->empty()) return 0;
    return hand_over(*reply, out, out_size);
  }
  // A host dialog (tools) may stand in for the drawn one.
  int (*fn)(const char *, const char *, const char *, const char *, char *, int) =
      (flags & FILE_DIALOG_SAVE) ? ide_host.save_file_dialog : ide_host.open_file_dialog;
  if (fn) return fn(title, filter, initial, folder, out, out_size) ? 1 : 0;
  std::string chosen;
  return run_drawn_dialog(flags, title, filter, initial, folder, &chosen) ? hand_over(chosen, out, out_size) : 0;
}
