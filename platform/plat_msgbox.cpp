// Message boxes. While the main window exists, a box on its thread is drawn
// inside it by the program (plat_message_box_in_window) and runs its own
// small message loop there, so the window goes on reading its events: the
// window manager's ping is answered and an uncovered window is painted
// again, as the owner of a Windows box is. Elsewhere the box is SDL's, a
// process SDL forks on X, which is made to end with the program. Tests
// answer boxes with scripted replies; the headless drivers print them.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "platform/plat_sdl_internal.h"
#include "platform/plat_internal.h"

#include <SDL.h>
#include <algorithm>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int (*plat_message_box_in_window)(const char* text, const char* caption, int kind);

// ---- scripted replies and the log ----------------------------------------------
static plat_replies<int> mb_replies;
static std::vector<std::string> mb_texts, mb_captions;

void plat_message_box_script(const int* replies, int count) {
  plat_replies_set(&mb_replies, replies, count);
  mb_texts.clear();
  mb_captions.clear();
}

int plat_message_box_count(void) { return (int)mb_texts.size(); }
const char* plat_message_box_text(int i) {
  return i >= 0 && i < (int)mb_texts.size() ? mb_texts[i].c_str() : nullptr;
}
const char* plat_message_box_caption(int i) {
  return i >= 0 && i < (int)mb_captions.size() ? mb_captions[i].c_str() : nullptr;
}

// ---- buttons -------------------------------------------------------------------
// Per kind: the buttons in order, then the indices of Enter's and Esc's.
// Y and N answer Yes and No, as the letters marked on Windows' buttons do.
struct box_kind {
  int kind, count;
  plat_box_button buttons[3];
  int enter, escape;
};
static const box_kind box_kinds[] = {
  {PLAT_MB_OK, 1, {{PLAT_ID_OK, "OK", 0}}, 0, 0},
  {PLAT_MB_OKCANCEL, 2, {{PLAT_ID_OK, "OK", 0}, {PLAT_ID_CANCEL, "Cancel", 0}}, 0, 1},
  {PLAT_MB_YESNOCANCEL, 3, {{PLAT_ID_YES, "Yes", 'Y'}, {PLAT_ID_NO, "No", 'N'}, {PLAT_ID_CANCEL, "Cancel", 0}}, 0, 2},
  {PLAT_MB_YESNO, 2, {{PLAT_ID_YES, "Yes", 'Y'}, {PLAT_ID_NO, "No", 'N'}}, 0, 1},
};

static const box_kind& kind_of(int kind) {
  for (const box_kind& k : box_kinds)
    if (k.kind == kind) return k;
  return box_kinds[0];  // an unknown kind is an OK box
}

int plat_message_box_buttons(int kind, plat_box_button out[3], int* enter, int* escape) {
  const box_kind& k = kind_of(kind);
  for (int i = 0; i < k.count; i++) out[i] = k.buttons[i];
  *enter = k.enter;
  *escape = k.escape;
  return k.count;
}

static int safe_answer(int kind) {
  const box_kind& k = kind_of(kind);
  return k.buttons[k.escape].id;
}

// ---- layout --------------------------------------------------------------------
// The start and the end of a word, with "..." between, in `columns`.
static std::string start_and_end(const std::string& word, size_t columns) {
  if (columns < 5) return word.substr(0, columns);
  size_t head = (columns - 3) / 3, tail = columns - 3 - head;
  return word.substr(0, head) + "..." + word.substr(word.size() - tail);
}

// A word too long for a line. A path keeps its last component whole (the
// file name, what tells the names of a list apart) and the start and end
// of its folders; a file name that alone is too long, and any other word,
// keep their start and their end.
static std::string shortened(const std::string& word, size_t columns) {
  if (word.size() <= columns) return word;
  size_t sep = word.find_last_of("/\\");
  if (sep != std::string::npos && sep > 0 && sep + 1 < word.size()) {
    size_t name = word.size() - sep;  // the file name and its separator
    if (name + 4 <= columns) {
      size_t room = columns - 3 - name, tail = room / 2, head = room - tail;
      return word.substr(0, head) + "..." + word.substr(sep - tail);
    }
  }
  return start_and_end(word, columns);
}

int plat_message_box_lines(const char* text, int columns, int max_lines, char* out, size_t out_size) {
  if (columns < 1) columns = 1;
  if (max_lines < 1) max_lines = 1;
  const size_t cols = (size_t)columns;
  std::vector<std::string> lines;
  const char* p = text ? text : "";
  for (;;) {
    // One line of the text, up to its line end.
    size_t n = strcspn(p, "\r\n");
    std::string line, word;
    auto add_word = [&] {
      if (word.empty()) return;
      word = shortened(word, cols);
      if (line.empty()) {
        line = word;
      } else if (line.size() + 1 + word.size() <= cols) {
        line += ' ';
        line += word;
      } else {
        lines.push_back(line);
        line = word;
      }
      word.clear();
    };
    for (size_t i = 0; i < n; i++) {
      char c = p[i];
      if (c == ' ' || c == '\t') add_word();
      else word += c;
    }
    add_word();
    lines.push_back(line);
    p += n;
    if (!*p) break;
    p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
  }
  if ((int)lines.size() > max_lines) {
    lines.resize((size_t)max_lines);
    lines.back() = "...";
  }
  std::string all;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) all += '\n';
    all += lines[i];
  }
  if (out_size) snprintf(out, out_size, "%s", all.c_str());
  return (int)lines.size();
}

// ---- a box drawn by the program ---------------------------------------------------
// Cells: the panel keeps a margin of two cells around its text (one where
// the window is narrow); the rows are the title bar, a blank row, the
// text, a blank row, the buttons (a cell and 6 pixels high) and a blank row.
enum { BOX_COLUMNS = 72, BOX_WIDE_WINDOW = 40 };

void plat_message_box_layout(const char* text, const char* caption, int kind, int frame_w, int frame_h, int cw, int ch,
                             plat_box_layout* l) {
  if (cw < 1) cw = 1;
  if (ch < 1) ch = 1;
  l->count = plat_message_box_buttons(kind, l->buttons, &l->marked_first, &l->escape);
  int frame_cols = std::max(1, frame_w / cw);
  int margin = frame_cols >= BOX_WIDE_WINDOW ? 2 : 1;
  int room = std::max(1, frame_cols - 2 * margin);
  // The buttons, all as wide as the longest label with its padding: less
  // padding and smaller gaps where the row would not fit.
  int label = 0;
  for (int i = 0; i < l->count; i++) label = std::max(label, (int)strlen(l->buttons[i].label));
  static const int spacing[][2] = {
      {PLAT_BOX_BUTTON_PAD, PLAT_BOX_BUTTON_GAP}, {2, 1}, {1, 1}, {0, 1}, {0, 0}};  // padding, gap
  int pad = 0, gap = 0, row = 0;
  for (const auto& sp : spacing) {
    pad = sp[0], gap = sp[1];
    row = l->count * (label + pad) + (l->count - 1) * gap;
    if (row <= room) break;
  }
  int fixed = 4 * ch + 8;
  int max_lines = std::max(1, (frame_h - fixed) / ch);
  int columns = std::min<int>(BOX_COLUMNS, room);
  std::vector<char> shown((size_t)(columns + 1) * (size_t)max_lines + 1);
  plat_message_box_lines(text, columns, max_lines, shown.data(), shown.size());
  l->lines.clear();
  for (const char* p = shown.data();;) {
    const char* end = strchr(p, '\n');
    l->lines.emplace_back(p, end ? (size_t)(end - p) : strlen(p));
    if (!end) break;
    p = end + 1;
  }
  int cols = row;
  for (const std::string& s : l->lines) cols = std::max(cols, (int)s.size());
  cols = std::min(room, std::max(cols, (int)strlen(caption ? caption : "") + 2));
  int w = (cols + 2 * margin) * cw, lines = (int)l->lines.size();
  l->button_h = ch + PLAT_BOX_BUTTON_RISE;
  int h = (ch + 2) + ch + lines * ch + ch + l->button_h + ch;
  l->x0 = std::max(0, (frame_w - w) / 2);
  l->y0 = std::max(0, (frame_h - h) / 2);
  l->x1 = l->x0 + w;
  l->y1 = l->y0 + h;
  l->bar_y1 = l->y0 + ch + 2;
  l->caption_x = l->x0 + cw;
  l->caption_y = l->y0 + 1;
  l->caption_columns = std::max(0, w / cw - 2);
  l->text_x = l->x0 + margin * cw;
  l->text_y = l->bar_y1 + ch;
  l->button_y = l->text_y + lines * ch + ch;
  l->button_w = (label + pad) * cw;
  int buttons_x = l->x0 + (w - row * cw) / 2;
  for (int i = 0; i < l->count; i++) l->button_x[i] = buttons_x + i * (l->button_w + gap * cw);
}

int plat_message_box_hit(const plat_box_layout* l, int x, int y) {
  if (y < l->button_y || y >= l->button_y + l->button_h) return -1;
  for (int i = 0; i < l->count; i++)
    if (x >= l->button_x[i] && x < l->button_x[i] + l->button_w) return i;
  return -1;
}

int plat_message_box_key(const plat_box_layout* l, int* marked, int scan, int chr, int shift) {
  int n = l->count;
  switch (scan) {
  case SC_ESCAPE: return l->buttons[l->escape].id;
  case SC_ENTER: case SC_KP_ENTER: case SC_SPACE: return l->buttons[*marked].id;
  case SC_LEFT: case SC_UP: *marked = (*marked + n - 1) % n; return 0;
  case SC_RIGHT: case SC_DOWN: *marked = (*marked + 1) % n; return 0;
  case SC_TAB: *marked = (*marked + (shift ? n - 1 : 1)) % n; return 0;
  }
  int c = chr >= 'a' && chr <= 'z' ? chr - 32 : chr;
  for (int i = 0; i < n; i++)
    if (c && c == l->buttons[i].mnemonic) return l->buttons[i].id;
  return 0;
}

// ---- open boxes ------------------------------------------------------------------
static std::atomic<int> boxes_open;
bool plat_msgbox_is_open(void) { return boxes_open.load() > 0; }

// A headless driver has nobody to answer: the box goes to stderr and takes
// its safe answer (OK, No or Cancel).
static bool display_is_headless(void) {
  const char* drv = plat_sdl_video_started() ? SDL_GetCurrentVideoDriver() : nullptr;
  if (!drv) {
    const char* env = getenv("SDL_VIDEODRIVER");
    drv = env ? env : "";
    if (!*drv && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return true;
  }
  return plat_sdl_driver_headless(drv);
}

void plat_sdl_take_focus_back(SDL_Window* owner) {
  if (!owner) return;
  SDL_RaiseWindow(owner);          // through the window manager, where there is one
  SDL_SetWindowInputFocus(owner);  // directly, where there is none
}

// The box drawn in the window wants the pointer as the desktop's box does:
// free, shown, the arrow; what the program had comes back afterwards.
static int box_in_window(const char* text, const char* caption, int kind) {
  SDL_bool relative = SDL_GetRelativeMouseMode();
  SDL_Cursor* cursor = SDL_GetCursor();
  int shown = SDL_ShowCursor(SDL_QUERY);
  SDL_SetRelativeMouseMode(SDL_FALSE);
  if (SDL_Cursor* arrow = SDL_GetDefaultCursor()) SDL_SetCursor(arrow);
  SDL_ShowCursor(SDL_ENABLE);
  int answer = plat_message_box_in_window(text, caption, kind);
  SDL_ShowCursor(shown);
  if (cursor) SDL_SetCursor(cursor);
  SDL_SetRelativeMouseMode(relative);
  return answer;
}

// ---- the desktop's box -------------------------------------------------------------
// SDL's box on X is a child process that SDL forks and waits for. As forked
// it would keep the program's block of the close signals (and their
// handler), so nothing but SIGKILL ends it, and it would stay on the screen
// with nobody behind it once the program is killed. The fork handler below
// runs in that child only: it ends with the thread that forked it, and takes
// the close signals by their default action.
static thread_local bool in_sdl_box;
static pid_t box_parent;

static void box_child_after_fork(void) {
  if (!in_sdl_box) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != box_parent) _exit(1);  // the program ended before the line above
  plat_close_signals_action(SIG_DFL);
  sigset_t s;
  plat_close_signal_set(&s);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

static pthread_once_t fork_handler_once = PTHREAD_ONCE_INIT;
static void fork_handler_install(void) {
  box_parent = getpid();
  pthread_atfork(nullptr, nullptr, box_child_after_fork);
}

int plat_sdl_show_box(const SDL_MessageBoxData* data, int* id) {
  pthread_once(&fork_handler_once, fork_handler_install);
  in_sdl_box = true;
  int rc = SDL_ShowMessageBox(data, id);
  in_sdl_box = false;
  return rc;
}

// The text goes in lines that fit a screen: SDL's box is as wide as its
// longest line.
enum { DESKTOP_BOX_COLUMNS = 72, DESKTOP_BOX_LINES = 30 };

static int desktop_box(const char* text, const char* caption, int kind) {
  plat_box_button b[3];
  int enter, escape;
  int n = plat_message_box_buttons(kind, b, &enter, &escape);
  SDL_MessageBoxButtonData buttons[3];
  for (int i = 0; i < n; i++) {
    buttons[i].flags = (i == enter ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0) |
                       (i == escape ? SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT : 0);
    buttons[i].buttonid = b[i].id;
    buttons[i].text = b[i].label;
  }
  char shown[DESKTOP_BOX_COLUMNS * DESKTOP_BOX_LINES + DESKTOP_BOX_LINES + 1];
  plat_message_box_lines(text, DESKTOP_BOX_COLUMNS, DESKTOP_BOX_LINES, shown, sizeof shown);
  SDL_MessageBoxData data = {};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = plat_sdl_window;
  data.title = caption;
  data.message = shown;
  data.numbuttons = n;
  data.buttons = buttons;
  int id = -1;
  int rc = plat_sdl_show_box(&data, &id);
  // The main window counts itself inactive and reads no key without it.
  plat_sdl_take_focus_back(plat_sdl_window);
  if (rc != 0 || id < 0) {
    fprintf(stderr, "%s: %s\n", caption, text);
    // The display showed no box (SDL says why, as far as it knows): the
    // answer below is not the user's.
    if (rc != 0) fprintf(stderr, "(no message box: %s)\n", SDL_GetError());
    return safe_answer(kind);
  }
  return id;
}

int plat_message_box(const char* text, const char* caption, int kind) {
  if (!text) text = "";
  if (!caption) caption = "";
  mb_texts.push_back(text);
  mb_captions.push_back(caption);
  if (const int* reply = plat_replies_take(&mb_replies)) return *reply;
  if (display_is_headless()) {
    fprintf(stderr, "%s: %s\n", caption, text);
    return safe_answer(kind);
  }
  boxes_open++;
  int answer = -1;
  if (plat_message_box_in_window && plat_sdl_on_window_thread()) {
    // The question is seen even when it comes to a window that is
    // minimised or behind others (a close signal of a logout, say).
    plat_window_bring_forward();
    answer = box_in_window(text, caption, kind);
  }
  if (answer < 0) answer = desktop_box(text, caption, kind);
  boxes_open--;
  return answer;
}
