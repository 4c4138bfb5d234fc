// ide: code windows and the file commands the application shell calls:
// the window list, loading and saving a window's text, the Save As command,
// and the menu handlers that start-up uses to bring the menu in line with the
// settings. The editor, the menu bar and the dialogs drawn in the window come
// later; until then Save As takes its answers from a script (tests) and is
// otherwise cancelled.
#pragma once
#include <cstdint>

// One text window. Text line breaks are single CR characters.
struct code_window {
  char* text;
  int32_t capacity, length, cursor, selection_anchor;  // anchor -1: none
  uint8_t insert_mode;         // 1 insert
  uint8_t flags;               // bit 0 changed since the last compile, bit 1 compile request
  uint8_t changed_since_save;  // 1 after an edit not yet saved
  uint8_t frame_state;         // 0 title line only, 1 normal, 2 input box
  uint8_t fit_to_text;         // from fitmodedef
  uint8_t kind;                // 0 code, 1 IR listing, 2 x86 listing, 3 exception, 4 help, 5+ input boxes
  int32_t rect[4];             // left, top, right (exclusive), bottom (exclusive)
  int32_t title_rect[4];
  char path[260];              // empty when never saved
  char title[260];
  uint32_t title_colour;       // 0xF04040 error, 0xA09080 file name
  code_window* next;           // circular list through code_window_list, stacking order
  code_window* prev;
};
enum { CODE_WINDOW_CHANGED = 1, CODE_WINDOW_COMPILE_REQUEST = 2 };

// The sentinel of the window list: front = its next, back = its prev.
extern code_window code_window_list;
extern code_window* active_window;
extern int new_file_pending;  // a script was loaded: the next compile resets the view

// A new window record with a copy of text in a buffer of at least 4096 bytes
// (null when memory runs out); not linked.
code_window* code_window_alloc(const char* text);
void code_window_free(code_window* w);
void code_window_link_front(code_window* w);
void code_window_unlink(code_window* w);
void code_window_move_to_front(code_window* w);
void code_window_free_all(void);

// Loads a script into the active window: "\\.\clip\" the clipboard, else a
// file (CR LF and lone LF line ends become CR). Nonzero on success; sets the
// compile request and new_file_pending.
int code_window_load_text(const char* name);
// Writes the active window's text to path, each CR as CR LF, and clears its
// changed-since-save byte. 1 written; 0 failed ("Error writing file!" shown).
int code_window_save_text(const char* path);
// Save As for the active window (value 0). 1 saved; 0 cancelled or failed.
int file_save_as_dialog(int value);
// Tests: the names the next file dialogs answer with, in order; an empty
// name cancels.
void file_dialog_script(const char* const* names, int count);

// The menu: the open item, -1 when no menu is open.
extern int menu_open;
// Menu handlers start-up calls; each stores its setting in app_settings.
void menu_set_font_size(int cell);  // (cell width << 16) | cell height
void menu_set_pixel_size(int size); // (x << 16) | y, each clamped to 1..64
void menu_select_compiler(int c);   // refuses 1 without SSE2
void menu_set_stereo_mode(int mode);
void menu_set_wav_interpolation(int n);
