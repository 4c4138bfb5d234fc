// Undo of the editor (Ctrl+Z): copies of a window's text taken before each
// edit, newest last, a few dozen in all. A run of typed characters is one
// step; an action that left the text as it was leaves no step.
#include "ide/ide_local.h"

#include <cstdlib>
#include <cstring>

enum { UNDO_STEPS = 32 };
struct undo_step {
  code_window *w;
  char *text;
  int32_t length, cursor;
};
static undo_step steps[UNDO_STEPS];
static int step_count;
static bool typing_run;

static void drop_step(int i) {
  free(steps[i].text);
  memmove(steps + i, steps + i + 1, sizeof steps[0] * (size_t)(step_count - i - 1));
  step_count--;
}

void ide_undo_save(code_window *w, int typing) {
  if (typing && typing_run && step_count && steps[step_count - 1].w == w) return;
  typing_run = typing != 0;
  char *copy = (char *)malloc((size_t)w->length + 1);
  if (!copy) return;  // no step: the edit itself still goes on
  memcpy(copy, w->text, (size_t)w->length + 1);
  if (step_count == UNDO_STEPS) drop_step(0);
  steps[step_count++] = {w, copy, w->length, w->cursor};
}

void ide_undo_settle(code_window *w) {
  if (!step_count) return;
  undo_step &s = steps[step_count - 1];
  if (s.w != w) return;
  if (s.length == w->length && !memcmp(s.text, w->text, (size_t)w->length)) {
    drop_step(step_count - 1);
    typing_run = false;
  }
}

void ide_undo_break(void) { typing_run = false; }

void ide_undo_forget(code_window *w) {
  for (int i = step_count - 1; i >= 0; i--)
    if (steps[i].w == w) drop_step(i);
}

int ide_undo(code_window *w) {
  typing_run = false;
  for (int i = step_count - 1; i >= 0; i--) {
    if (steps[i].w != w) continue;
    if (!text_set(w, steps[i].text, steps[i].length)) return 0;
    w->cursor = steps[i].cursor <= w->length ? steps[i].cursor : w->length;
    w->anchor = -1;
    w->flags |= CODE_WINDOW_CHANGED;
    drop_step(i);
    return 1;
  }
  return 0;
}
