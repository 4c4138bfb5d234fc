// Internal helpers shared by the IDE's files.
#pragma once
#include "ide/ide.h"
#include "builtins/builtins.h"
#include "settings/settings.h"

#include <cstring>

// ---- state the IDE's files share (its tests read it too) --------------------
// A script was loaded from a file: the next compile resets the camera, the
// view and the drawing state (read and cleared by the recompile step).
extern int script_loaded;
extern int &new_file_pending;  // the same flag, the shell's name
// Reallocation used for every text buffer; tests may replace it.
extern void *(*ide_text_realloc)(void *p, size_t n);
// Highlighted range of the x86 listing and exception windows: the line of
// the faulting instruction (start == end: none).
extern int32_t debug_mark_range[2];
// The timed runs' grace after a broken loop, and whether the last runner was
// given up (run_compiled_timed).
extern int timed_run_grace_ms;
extern int timed_run_last_abandoned;
// Bumped by host work on the watchdog for each step it makes: a runner that
// keeps making progress is not given up after its loops were broken.
extern volatile int32_t timed_run_progress;
// The watchdog's time for the STL model capture (stl_model_write).
extern int stl_timeout_ms;
extern char *search_text;  // search string, CR, replacement
extern int32_t search_text_size;
// The script dialogs' start name, and the captures' (file_dialog_names_from_script).
extern char last_file_name[PATH_MAX], capture_file_name[PATH_MAX];
// How long a "\\.\pipe\" source may stay silent before its read ends.
extern int ide_pipe_wait_ms;

// ---- the menu's rows --------------------------------------------------------
// One row of the static menu table, in tree order: a row's children are the
// deeper rows that follow it. The label has "_" before its mnemonic and,
// after a tab, the shortcut text; "-" is a separator. Option rows are
// MENU_CHECKABLE and show a check mark while MENU_CHECKED is set; their
// handlers set and clear it.
enum { MENU_CHECKABLE = 1, MENU_CHECKED = 2 };
struct menu_item {
  uint8_t depth;                   // 0 a title of the bar, 1 its dropdown, 2 and 3 submenus
  uint8_t flags;                   // MENU_CHECKABLE, MENU_CHECKED
  const char *label;
  void (*handler)(int32_t value);  // null for submenu titles and separators
  int32_t value;
};
enum { MENU_TABLE_ROWS = 150 };  // followed by the end row "-"
extern menu_item menu_table[MENU_TABLE_ROWS + 1];
extern int menu_last_item;
extern int menu_hover;           // row under the pointer, -2 after keys, -1 none
extern int menu_measure_result;  // row found by the last measuring pass, -1

// Frame size the windows live in: the frame of this frame loop, or the
// display size before the first frame.
int ide_frame_width(void);
int ide_frame_height(void);
// Current font index (0..9) for text drawing.
int ide_font(void);

// A key other than the modifiers went down with Alt held: the Alt's release
// then toggles no menu.
void ide_alt_combination(void);
// The first pass of a dialog's loop: the pixels the open menu covered in the
// last frame are put back, so that the frozen picture behind the dialog does
// not show the menu that opened it.
void menu_restore_under(void);

// Removes a one-line box (or prompt) from the list and frees it; the window
// behind it becomes active.
void ide_box_remove(code_window *box);
// Commits a Find, Change or Goto box (Enter).
void ide_box_commit(code_window *box);
// An answer typed into the "Change?" prompt.
void ide_change_prompt_answer(code_window *prompt, int c);
// Searches forward from position start (inclusive, wrapping); 1 when found.
int ide_find_from(code_window *w, int32_t start);

// Clears the script-visible key and button states (keystatus, bstatus), as
// every modal dialog and box does at its end.
void ide_script_keys_clear(void);

// Save question of Close and Open: 1 go on, 0 stop (Cancel or failed save).
int ide_ask_save(code_window *w, int with_audio);

inline bool ide_is_word_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
inline int ide_upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline int ide_dim(int c) { return ((c >> 1) & 0x7F7F7F) + ((c >> 2) & 0x3F3F3F); }

// Undo: ide_undo_save before an edit (typing 1 joins a run of typed
// characters), ide_undo_settle after it (drops the step when nothing
// changed), ide_undo_break ends a typing run, ide_undo_forget drops a
// window's steps when it is freed.
void ide_undo_save(code_window *w, int typing);
void ide_undo_settle(code_window *w);
void ide_undo_break(void);
void ide_undo_forget(code_window *w);
int ide_undo(code_window *w);

// Debug windows' text buffers: debug_text_keep takes a closing debug
// window's buffer for the next debug window (1 when it did, and the window
// no longer owns it); debug_text_spares_free frees the kept ones.
int debug_text_keep(code_window *w);
void debug_text_spares_free(void);

// The width of a collapsed window's title tab: its file name as drawn
// (at least four cells) and room for the buttons.
int code_window_tab_width(const code_window *w);

// Fills [x0, x1) x [y0, y1) of frame_target with rgb, clipped to the frame
// (half-open like every fill of the system: x1 <= x0 or y1 <= y0 is empty).
void ide_fill_rect(int x0, int y0, int x1, int y1, uint32_t rgb);
// Where a dialog's w by h panel lies: centred in frame_target, its corner
// never left of or above the frame's (a panel larger than the frame starts
// there); x1 and y1 exclusive.
inline void ide_panel_centred(int w, int h, int *x0, int *y0, int *x1, int *y1) {
  int x = (frame_target.width - w) / 2, y = (frame_target.height - h) / 2;
  *x0 = x < 0 ? 0 : x;
  *y0 = y < 0 ? 0 : y;
  *x1 = *x0 + w;
  *y1 = *y0 + h;
}

// A button as the message boxes draw it (ide_msgbox.cpp): its edge and
// white face, or the dark face of the marked one (the button Enter takes),
// its label centred. Every drawn dialog's buttons are these, sized as the
// boxes' (PLAT_BOX_BUTTON_*), and act as theirs on the release of a press
// on them (ide_dialog_run).
void ide_button_draw(int x, int y, int w, int h, const char *label, bool marked);

// The loop of a dialog drawn into the frame while the frame loop waits for
// it (ide_dialog_run, ide.h), with the dialog's handlers as lambdas: draw(),
// key(e), hit(x, y) (the control under a point, -1 none), act(k) (control k
// clicked: pressed and released on it), wheel(dz).
enum { IDE_MODAL_DIALOG = 0, IDE_MODAL_BOX = 1 };
struct ide_no_wheel {
  void operator()(float) const {}
};
template <class Draw, class Key, class Hit, class Act, class Wheel = ide_no_wheel>
void ide_modal_loop(int &result, Draw draw, Key key, Hit hit, Act act, Wheel wheel = Wheel(),
                    int kind = IDE_MODAL_DIALOG) {
  struct handlers {
    Draw &draw;
    Key &key;
    Hit &hit;
    Act &act;
    Wheel &wheel;
  } h{draw, key, hit, act, wheel};
  const plat_dialog_fns fns = {
      [](void *s) { static_cast<handlers *>(s)->draw(); },
      [](void *s, key_event e) { static_cast<handlers *>(s)->key(e); },
      [](void *s, int x, int y) -> int { return static_cast<handlers *>(s)->hit(x, y); },
      [](void *s, int k) { static_cast<handlers *>(s)->act(k); },
      [](void *s, float dz) { static_cast<handlers *>(s)->wheel(dz); },
      kind == IDE_MODAL_BOX,
      nullptr,
      nullptr,
      nullptr,
  };
  ide_dialog_run(&result, &h, &fns);
}
