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

// The loop of a dialog drawn into the frame while the frame loop waits for
// it. Each pass draws it (draw()), takes the window messages (a close or
// quit request ends it with result -1 and is posted again for the message
// loop), hands it its keys without Ctrl or Alt and the characters typed
// with AltGr (key(e)), a new left press (click(x, y)) and the wheel's
// motion (wheel(dz), 120 a notch, positive away from the user), until
// result is set. The frame's targets are given back and the dialog's keys
// are not left for the editor. Size and activation messages wait for the
// end of the loop and then go on to the message loop (the last of each
// kind, in their order), which resizes the display.
// A message box (IDE_MODAL_BOX) is drawn again only when it changed or the
// window asks for it (uncovered, resized), and a close request while it is
// open goes nowhere, as the owner of a box takes none.
enum { IDE_MODAL_DIALOG = 0, IDE_MODAL_BOX = 1 };
struct ide_no_wheel {
  void operator()(float) const {}
};
template <class Draw, class Key, class Click, class Wheel = ide_no_wheel>
void ide_modal_loop(int &result, Draw draw, Key key, Click click, Wheel wheel = Wheel(),
                    int kind = IDE_MODAL_DIALOG) {
  static frame_target_t saved_target;
  static script_view_t saved_view;
  saved_target = frame_target;
  saved_view = script_view;
  const bool box = kind == IDE_MODAL_BOX;
  plat_msg later[2];
  int later_count = 0;
  auto keep_for_later = [&](const plat_msg &m) {
    int k = 0;
    for (int i = 0; i < later_count; i++)
      if (later[i].kind != m.kind) later[k++] = later[i];
    later[k++] = m;
    later_count = k;
  };
  plat_msg end_request = {};
  int old_buttons = 0;
  bool first = true, redraw = true;
  while (result == 0) {
    // Drawn first, so that the dialog is seen before its first answer.
    uint32_t *px;
    int pitch, w, h;
    if ((redraw || !box) && lock_frame_buffer(&px, &pitch, &w, &h) == 1) {
      frame_target_set(px, pitch, w, h, 0);
      if (first) menu_restore_under();
      first = false;
      draw();
      unlock_frame_buffer();
      present_frame();
      redraw = false;
    }
    plat_msg m;
    while (result == 0 && plat_peek_message(&m)) {
      switch (m.kind) {
      case PLAT_MSG_CLOSE:
        if (box) break;
        [[fallthrough]];
      case PLAT_MSG_QUIT:
        result = -1;
        end_request = m;
        break;
      case PLAT_MSG_SIZE:
        keep_for_later(m);
        redraw = true;
        break;
      case PLAT_MSG_ACTIVATEAPP:
        keep_for_later(m);
        plat_key_message(&m);  // no modifier stays held from before
        redraw = true;
        break;
      case PLAT_MSG_PAINT:
        redraw = true;
        break;
      default:
        plat_key_message(&m);
      }
    }
    plat_key_ring_publish();
    read_keyboard_events();
    // The mouse first: a click (and the wheel's scroll before it) comes
    // before the keys that follow it, such as Enter on the clicked entry.
    float dx, dy, dz;
    int buttons;
    read_mouse_whole(&dx, &dy, &dz, &buttons);
    if (result == 0 && dz != 0) {
      wheel(dz);
      redraw = true;
    }
    if (result == 0 && (buttons & 1) && !(old_buttons & 1)) {
      int mx, my;
      plat_mouse_position(&mx, &my);
      click(mx, my);
      redraw = true;
    }
    old_buttons = buttons;
    key_event e;
    while (result == 0 && (e = read_key_event()) != 0)
      if (key_event_for_text_box(e)) {
        key(e);
        redraw = true;
      }
    if (result != 0) break;
    wait_for_input(15);
  }
  frame_target = saved_target;
  script_view = saved_view;
  while (read_key_event()) {}
  memset(key_states.latch, 0, sizeof key_states.latch);
  for (int i = 0; i < later_count; i++) plat_post_message(&later[i]);
  if (end_request.kind == PLAT_MSG_CLOSE) plat_post_close();
  else if (end_request.kind == PLAT_MSG_QUIT) plat_post_quit(end_request.code);
}
