// The code window list: records in a circular doubly linked list through a
// sentinel, in stacking order, with one active window.
#include "ide/ide.h"

#include <cstdlib>
#include <cstring>

code_window code_window_list = {nullptr, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0},
                                {0}, {0}, 0, &code_window_list, &code_window_list};
code_window* active_window;
int new_file_pending;

code_window* code_window_alloc(const char* text) {
  code_window* w = (code_window*)calloc(1, sizeof *w);
  if (!w) return nullptr;
  size_t n = strlen(text);
  size_t cap = n + 1 > 4096 ? n + 1 : 4096;
  w->text = (char*)malloc(cap);
  if (!w->text) {
    free(w);
    return nullptr;
  }
  memcpy(w->text, text, n + 1);
  w->capacity = (int32_t)cap;
  w->length = w->cursor = (int32_t)n;
  w->selection_anchor = -1;
  w->insert_mode = 1;
  w->frame_state = 1;
  w->next = w->prev = w;
  return w;
}

void code_window_free(code_window* w) {
  if (!w) return;
  free(w->text);
  free(w);
}

void code_window_link_front(code_window* w) {
  w->next = code_window_list.next;
  w->prev = &code_window_list;
  code_window_list.next->prev = w;
  code_window_list.next = w;
}

void code_window_unlink(code_window* w) {
  w->prev->next = w->next;
  w->next->prev = w->prev;
  w->next = w->prev = w;
}

void code_window_move_to_front(code_window* w) {
  code_window_unlink(w);
  code_window_link_front(w);
}

void code_window_free_all(void) {
  code_window* w = code_window_list.next;
  while (w != &code_window_list) {
    code_window* next = w->next;
    code_window_free(w);
    w = next;
  }
  code_window_list.next = code_window_list.prev = &code_window_list;
  active_window = nullptr;
}
