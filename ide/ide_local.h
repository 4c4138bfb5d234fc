// Internal helpers shared by the IDE's files.
#pragma once
#include "ide/ide.h"
#include "app/app.h"

// Frame size the windows live in: the frame of this frame loop, or the
// display size before the first frame.
int ide_frame_width(void);
int ide_frame_height(void);
// Current font index (0..9) for text drawing.
int ide_font(void);

// Removes a one-line box (or prompt) from the list and frees it; the window
// behind it becomes active.
void ide_box_remove(code_window *box);
// Commits a Find, Change or Goto box (Enter).
void ide_box_commit(code_window *box);
// An answer typed into the "Change?" prompt.
void ide_change_prompt_answer(code_window *prompt, int c);
// Searches forward from position start (inclusive, wrapping); 1 when found.
int ide_find_from(code_window *w, int32_t start);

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
