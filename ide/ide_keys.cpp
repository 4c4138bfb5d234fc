// Editor keys and mouse: the editor step (wheel, key loop, mouse work,
// scrolling to the caret, refitting), the reduced handler that runs while
// the editor does not take the keys, the frame's activation by click and
// collapsing a window to its title tab.
#include "ide/ide_local.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns key events and the pointer state in ide_frame into changes of the code windows. For each
// frame ide_route_keys chooses between the full editor step and the reduced handler for hotkeys
// and collapsed tabs. Both drain read_key_event, and drags work from the pointer position stored
// at the end of the previous step. code_window_activate_by_click has to run before the routing,
// because it sets ide_frame.window_click, without which a held button sends the frame to the
// reduced handler and the press never reaches the editor. Key and mouse actions can free or
// replace the active window, so callers read active_code_window again or ask window_alive before
// touching a window they held.
ide_frame_t ide_frame;
ide_host_t ide_host;
// Pointer position at the end of the last step that stored it; drags move by the difference to it.
static int prev_pointer_x, prev_pointer_y;

// An event holds the character in bits 0 to 7, the scan code in bits 8 to 15 and the modifiers
// above. Each mask spans two bits and is tested against zero, so either bit counts.
static const uint32_t MOD_SHIFT = 0x30000, MOD_CTRL = 0xC0000, MOD_ALT = 0x300000;

static int pointer_x(void) { return (int)lrintf(ide_frame.pointer_x); }
static int pointer_y(void) { return (int)lrintf(ide_frame.pointer_y); }

static void store_prev_pointer(void) {
  prev_pointer_x = pointer_x();
  prev_pointer_y = pointer_y();
}

// Compares the pointer without reading through it, so a window that was already freed may be
// passed. The list is circular with code_window_list as its head.
static bool window_alive(code_window *w) {
  for (code_window *v = code_window_list.next; v && v != &code_window_list; v = v->next)
    if (v == w) return true;
  return false;
}

// The network hook is asked first; when it returns nonzero it has taken the request and no local
// compile is flagged.
static void request_compile(code_window *w) {
  if (ide_host.net_recompile_request && ide_host.net_recompile_request()) return;
  w->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

// With quit_on_escape or run_only set, Esc never opens the menu, even when the host supplies no
// exit command.
static void escape_key(void) {
  if (quit_on_escape || run_only) {
    if (ide_host.exit_command) ide_host.exit_command();
  } else {
    menu_open_first();
  }
}

// ---- scrolling to the caret ---------------------------------------------------

void code_window_scroll_to_cursor(code_window *w, int vertical) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w), e = code_window_margin(w);
  // The scrolling below works from line and column, so they are refreshed from the cursor first.
  text_line_column(w, w->cursor, &w->line, &w->column);
  if (w->scroll_x > w->column * cw) w->scroll_x = w->column * cw;
  // Right edge of the caret's cell on screen. With x0 0, border 4, cell width 8, column 99 and no
  // scroll it is 804; against a limit of 484 the view scrolls by 320.
  int right = w->x0 + b + (w->column + 1) * cw - w->scroll_x, limit = w->x1 - b - e;
  if (right > limit) w->scroll_x += right - limit;
  if (vertical) {
    if (w->scroll_y > w->line * ch) w->scroll_y = w->line * ch;
    // The extra ch is the title row, which lies between the top border and the first text line.
    int bottom = w->y0 + b + ch + (w->line + 1) * ch - w->scroll_y, ylim = w->y1 - b - e;
    if (bottom > ylim) w->scroll_y += bottom - ylim;
  }
  if (w->scroll_x < 0) w->scroll_x = 0;
  if (w->scroll_y < 0) w->scroll_y = 0;
}

// ---- key actions --------------------------------------------------------------

static void set_changed(code_window *w) { w->flags |= CODE_WINDOW_CHANGED; }

// An anchor equal to the cursor counts as a selection too, an empty one, as after a mouse press;
// -1 means none.
static bool has_selection(const code_window *w) { return w->anchor >= 0; }

static void type_char(code_window *w, int c) {
  edit_cut(0);
  // Overwrite mode still inserts at the end of a line or of the text, because writing over the CR
  // would join two lines.
  bool gap = w->insert_mode || w->cursor >= w->length || w->text[w->cursor] == '\r';
  if (gap && !text_open_gap(w, w->cursor, 1)) return;  // cannot grow: the key is refused
  w->text[w->cursor++] = (char)c;
  set_changed(w);
}

static void backspace_key(code_window *w) {
  if (has_selection(w) && w->anchor != w->cursor) {
    edit_cut(0);
    return;
  }
  // An empty selection is dropped here and the key goes on to erase a character.
  w->anchor = -1;
  if (w->cursor <= 0) return;
  const char *t = w->text;
  int32_t c = w->cursor;
  // This CR separates the search string from the replacement, so Backspace must not remove it.
  if (w->kind == KIND_CHANGE_BOX && t[c - 1] == '\r') return;
  // Three blanks in front of the caret go at once, which undoes one Tab; with two blanks just one
  // goes. The test c >= 3 comes first so that nothing before the text is read.
  int n = c >= 3 && t[c - 1] == ' ' && t[c - 2] == ' ' && t[c - 3] == ' ' ? 3 : 1;
  text_delete(w, c - n, n);
  w->cursor = c - n;
  set_changed(w);
}

// Does one of three things: in a Change box it switches fields, without a selection it inserts
// three blanks whether or not Shift is held, and with one it shifts the selected lines by three
// blanks.
static void tab_key(code_window *w, bool shift) {
  if (w->kind == KIND_CHANGE_BOX) {
    const char *cr = (const char *)memchr(w->text, '\r', (size_t)w->length);
    if (!cr) {
      w->cursor = w->length;
      w->anchor = -1;
      return;
    }
    int32_t sep = (int32_t)(cr - w->text);
    // The field moved to becomes selected. In "abc", CR, "xyz" the separator is at 3: from caret 5
    // the selection becomes 0 to 3, from caret 2 it becomes 4 to 7.
    if (w->cursor > sep) {
      w->anchor = 0;
      w->cursor = sep;
    } else {
      w->anchor = sep + 1;
      w->cursor = w->length;
    }
    return;
  }
  if (!has_selection(w)) {
    if (!text_open_gap(w, w->cursor, 3)) return;
    memset(w->text + w->cursor, ' ', 3);
    w->cursor += 3;
    set_changed(w);
    return;
  }
  int32_t lo = w->anchor < w->cursor ? w->anchor : w->cursor;
  int32_t hi = w->anchor < w->cursor ? w->cursor : w->anchor;
  // Blanks at the end of the selection are left out of the range, so a last line selected just
  // within its indentation is not shifted.
  int32_t s = text_line_start(w, lo), t = hi;
  while (t > s && w->text[t - 1] == ' ') t--;
  // The starts of the lines to shift, in text order; worked from the last
  // so earlier starts stay where they are.
  int32_t count = 0;
  for (int32_t p = s; p < t; p = text_line_end(w, p) + 1) {
    count++;
    if (text_line_end(w, p) >= w->length) break;
  }
  // At least one element is requested, since malloc(0) may return null and would look like a
  // failure.
  int32_t *starts = (int32_t *)malloc(sizeof(int32_t) * (size_t)(count ? count : 1));
  if (!starts) return;
  int32_t k = 0;
  for (int32_t p = s; p < t && k < count; p = text_line_end(w, p) + 1) starts[k++] = p;
  for (int32_t i = count - 1; i >= 0; i--) {
    int32_t p = starts[i];
    if (!shift) {
      // When the text cannot grow the loop stops; the lines further down that were already shifted
      // stay shifted.
      if (!text_open_gap(w, p, 3)) break;
      memset(w->text + p, ' ', 3);
      // A caret or anchor exactly at the line start stays there, so the selection keeps covering
      // the new blanks.
      if (w->cursor > p) w->cursor += 3;
      if (w->anchor > p) w->anchor += 3;
    } else if (p + 3 <= w->length && !memcmp(w->text + p, "   ", 3)) {
      text_delete(w, p, 3);
      // An end of the selection inside the removed blanks lands on the line start: with p 10,
      // caret 12 becomes 10 and caret 15 becomes 12.
      if (w->cursor > p) w->cursor = w->cursor - 3 < p ? p : w->cursor - 3;
      if (w->anchor > p) w->anchor = w->anchor - 3 < p ? p : w->anchor - 3;
    }
  }
  free(starts);
  set_changed(w);
}

// Splits the line at the caret and gives the new line the indentation of the old one.
static void enter_key(code_window *w) {
  edit_cut(0);
  int32_t ls = text_line_start(w, w->cursor), blanks = 0;
  while (ls + blanks < w->length && w->text[ls + blanks] == ' ') blanks++;
  // Blanks behind the caret move down with the rest of the line and must not be counted twice.
  // With 6 leading blanks and the caret at column 2, 2 are inserted and the other 4 follow, so the
  // new line again starts with 6.
  if (blanks > w->cursor - ls) blanks = w->cursor - ls;
  // CR and blanks share one gap, so a refusal leaves the line unsplit.
  if (!text_open_gap(w, w->cursor, 1 + blanks)) return;
  w->text[w->cursor] = '\r';
  memset(w->text + w->cursor + 1, ' ', (size_t)blanks);
  w->cursor += 1 + blanks;
  set_changed(w);
}

// Up or Down by one line at the column min(desired, line length); false
// when there is no such line.
static bool line_step(code_window *w, int dir, int32_t column) {
  int32_t ls = text_line_start(w, w->cursor);
  int32_t start;
  if (dir < 0) {
    if (ls == 0) return false;
    // ls - 1 is the CR that ends the line above, so its line start is the start of that line.
    start = text_line_start(w, ls - 1);
  } else {
    int32_t le = text_line_end(w, w->cursor);
    if (le >= w->length) return false;
    start = le + 1;
  }
  int32_t len = text_line_end(w, start) - start;
  // The wanted column is left alone, so a caret at column 20 that passes a line of 5 characters
  // stands at 5 there and returns to 20 on a longer one.
  w->cursor = start + (column < len ? column : len);
  return true;
}

// Moves caret and view together by one row per pass, so the caret keeps its place in the window. A
// height of 300 with ch 16 and border 4 gives p 260 and 17 passes.
static void page_key(code_window *w, int dir) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w);
  int32_t col = w->cursor - text_line_start(w, w->cursor);
  for (int p = w->y1 - 2 * (ch + b) - w->y0; p > 0; p -= ch) {
    // At the first or last line the step fails and the caret stays while scroll_y goes on;
    // code_window_scroll_to_cursor later in the frame brings the caret back into view.
    line_step(w, dir, col);
    w->scroll_y += dir * ch;
    if (w->scroll_y < 0) w->scroll_y = 0;
  }
  int32_t ls = text_line_start(w, w->cursor), len = text_line_end(w, ls) - ls;
  // The steps used the caret's present column, which a short line may have reduced; the final
  // place comes from the desired column.
  w->cursor = ls + (w->desired_column < len ? w->desired_column : len);
}

// Leaves the word the caret is in, skips what lies before it and goes to the start of the word
// before. From inside "bar" in "foo bar" the caret therefore goes to 0, not to 4.
static void word_left(code_window *w) {
  const unsigned char *t = (const unsigned char *)w->text;
  int32_t i = w->cursor;
  while (i > 0 && ide_is_word_char(t[i - 1])) i--;
  while (i > 0 && !ide_is_word_char(t[i - 1])) i--;
  while (i > 0 && ide_is_word_char(t[i - 1])) i--;
  w->cursor = i;
}

// Stops at the start of the next word. A CR is no word character, so the move carries on into
// later lines.
static void word_right(code_window *w) {
  const unsigned char *t = (const unsigned char *)w->text;
  int32_t i = w->cursor, n = w->length;
  while (i < n && ide_is_word_char(t[i])) i++;
  while (i < n && !ide_is_word_char(t[i])) i++;
  w->cursor = i;
}

// Goes to the first nonblank character of the line, or to the line start when the line holds
// nothing but blanks.
static void home_key(code_window *w) {
  int32_t ls = text_line_start(w, w->cursor), i = ls;
  while (i < w->length && w->text[i] == ' ') i++;
  w->cursor = i >= w->length || w->text[i] == '\r' ? ls : i;
}

// Keys decided by their scan code.
static void scan_key(code_window *w, key_event ev) {
  int scan = (ev >> 8) & 0xFF;
  bool shift = (ev & MOD_SHIFT) != 0, ctrl = (ev & MOD_CTRL) != 0;
  switch (scan) {
  case SC_HOME: case SC_END: case SC_LEFT: case SC_RIGHT:
  case SC_UP: case SC_DOWN: case SC_PGUP: case SC_PGDN:
    // Done before the Ctrl keys are looked at, so Shift extends the selection with Ctrl moves as
    // well, such as Ctrl+Shift+Home.
    if (shift) {
      if (w->anchor < 0) w->anchor = w->cursor;
    } else {
      w->anchor = -1;
    }
    break;
  }
  // A Ctrl key without a case in this switch goes on to the plain keys below, so Ctrl+PgUp acts as
  // PgUp and Ctrl+F3 reaches the F3 case.
  if (ctrl) {
    switch (scan) {
    case SC_EQUALS:
      if (has_selection(w)) {
        calc_selection(w, 0);
        set_changed(w);
      }
      return;
    case SC_P:
      if (run_only) return;
      w->anchor = -1;
      if (ide_host.pic_select) ide_host.pic_select(0);
      return;
    case SC_ENTER: case SC_KP_ENTER: request_compile(w); return;
    case SC_S:
      if (run_only) return;
      w->anchor = -1;
      file_save();
      return;
    case SC_F: w->anchor = -1; find_box_open(0); return;
    case SC_G: w->anchor = -1; goto_box_open(0); return;
    case SC_H: w->anchor = -1; if (ide_host.net_host) ide_host.net_host(0); return;
    case SC_J: w->anchor = -1; if (ide_host.net_join) ide_host.net_join(0); return;
    case SC_K: edit_pick_file_or_colour(); return;
    case SC_L:
      if (run_only) return;
      w->anchor = -1;
      file_open_dialog();
      return;
    case SC_Z: ide_undo(w); return;
    case SC_X: edit_cut(1); return;
    case SC_C: edit_copy(); return;
    case SC_V: edit_paste(nullptr); return;
    case SC_N:
      if (run_only) return;
      w->anchor = -1;
      code_window_new(0);
      return;
    case SC_KP5: edit_select_all(); return;
    case SC_HOME: w->cursor = 0; return;
    case SC_END: w->cursor = w->length; return;
    case SC_LEFT: word_left(w); return;
    case SC_RIGHT: word_right(w); return;
    case SC_UP: {
      int cw, ch;
      ide_cell_size(&cw, &ch);
      w->scroll_y = w->scroll_y - ch < 0 ? 0 : w->scroll_y - ch;
      return;
    }
    case SC_DOWN: {
      int cw, ch;
      ide_cell_size(&cw, &ch);
      // No upper limit is needed here: the editor step scrolls to the caret after each key, which
      // holds scroll_y at or below the caret's line.
      w->scroll_y += ch;
      return;
    }
    case SC_INSERT: edit_copy(); return;
    }
  }
  switch (scan) {
  case SC_F3: w->anchor = -1; find_next(shift || ctrl ? 1 : 0); return;
  case SC_HOME: home_key(w); return;
  case SC_END: w->cursor = text_line_end(w, w->cursor); return;
  case SC_LEFT:
    // Left and Right stay within the line; neither steps over a CR.
    if (w->cursor > 0 && w->text[w->cursor - 1] != '\r') w->cursor--;
    return;
  case SC_RIGHT:
    if (w->cursor < w->length && w->text[w->cursor] != '\r') w->cursor++;
    return;
  case SC_UP: line_step(w, -1, w->desired_column); return;
  case SC_DOWN: line_step(w, 1, w->desired_column); return;
  case SC_PGUP: page_key(w, -1); return;
  case SC_PGDN: page_key(w, 1); return;
  case SC_INSERT:
    if (shift) edit_paste(nullptr);
    else w->insert_mode ^= 1;
    return;
  case SC_DELETE:
    if (has_selection(w)) {
      edit_cut(shift ? 1 : 0);
      return;
    }
    // As with Backspace, the CR between the two fields of a Change box cannot be deleted.
    if (w->cursor < w->length && !(w->kind == KIND_CHANGE_BOX && w->text[w->cursor] == '\r')) {
      text_delete(w, w->cursor, 1);
      set_changed(w);
    }
    return;
  }
}

static bool editor_char(code_window *w, int c, bool shift);

// One key for the active window. Returns true when the key loop of this
// frame ends here.
static bool editor_key(code_window *w, key_event ev, bool *mark_desired) {
  int c = ev & 0xFF, scan = (ev >> 8) & 0xFF;
  bool ctrl = (ev & MOD_CTRL) != 0, shift = (ev & MOD_SHIFT) != 0;
  if (scan != SC_UP && scan != SC_DOWN && scan != SC_PGUP && scan != SC_PGDN) *mark_desired = true;
  if (w->kind == KIND_CHANGE_PROMPT) {
    // The prompt takes only its answers and Esc.
    if (c == 27 && !ctrl) ide_box_remove(w);
    else if (c >= 32 && c != 127) ide_change_prompt_answer(w, c);
    // The prompt may be gone by now, so the key loop ends and w is not used again.
    return true;
  }
  // Backspace, Tab, Enter and Esc count as characters without Ctrl only. In ASCII Ctrl+H has the
  // code of Backspace and Ctrl+M that of Enter, and such combinations must reach scan_key.
  bool by_char = (c >= 32 && c != 127) || ((c == 8 || c == 9 || c == 13 || c == 27) && !ctrl);
  if (!by_char) {
    // These are the scan keys that can change the text and need an undo step around them. The
    // others end a typing run, except Ctrl+Z.
    bool edit = scan == SC_DELETE || (scan == SC_INSERT && shift && !ctrl) ||
                (ctrl && (scan == SC_X || scan == SC_V || scan == SC_K || scan == SC_EQUALS));
    if (edit) ide_undo_save(w, 0);
    else if (!(ctrl && scan == SC_Z)) ide_undo_break();
    scan_key(w, ev);
    if (edit && window_alive(w)) ide_undo_settle(w);
    return false;
  }
  // Esc, and Enter in a box, are kept out of undo: they edit no text and may free the window.
  if (c != 27 && !(c == 13 && w->kind > 4)) {
    // Printable characters join the current typing run; Backspace, Tab and Enter pass 0.
    ide_undo_save(w, c >= 32);
    bool end = editor_char(w, c, shift);
    if (window_alive(w)) ide_undo_settle(w);
    return end;
  }
  return editor_char(w, c, shift);
}

// Carries out a character key. A true result tells the caller to stop reading keys, because a box
// was committed or removed or Esc went to the menu or the exit command.
static bool editor_char(code_window *w, int c, bool shift) {
  switch (c) {
  case 8: backspace_key(w); return false;
  case 9: tab_key(w, shift); return false;
  case 13:
    if (w->kind > 4) {
      ide_box_commit(w);
      return true;
    }
    enter_key(w);
    return false;
  case 27:
    if (w->kind > 4) ide_box_remove(w);
    else escape_key();
    return true;
  default: type_char(w, c); return false;
  }
}

// ---- mouse --------------------------------------------------------------------

// Text position under the pointer.
static int32_t position_at(const code_window *w, int mx, int my) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w);
  int32_t pos = 0, l = 0;
  for (;;) {
    int bottom = w->y0 + b + ch - w->scroll_y + (l + 1) * ch;
    if (bottom > my) break;
    int32_t le = text_line_end(w, pos);
    if (le >= w->length) return w->length;  // past the last line
    pos = le + 1;
    l++;
  }
  // Half a cell is added so the caret goes to the nearer side of a character. With cw 8, an offset
  // of 4 pixels into the text gives column 0 and an offset of 5 gives column 1.
  int col = (cw / 2 - (w->x0 + b - w->scroll_x) + mx - 1) / cw;
  int32_t len = text_line_end(w, pos) - pos;
  if (col < 0) col = 0;
  if (col > len) col = len;
  return pos + col;
}

// Arrow of a scroll bar: one row or column.
static void scroll_arrow(code_window *w, int vertical, int dir) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int32_t L, N;
  text_extent(w, &L, &N);
  int b = code_window_border(w);
  if (vertical) {
    // t is the length of the track between the arrows and also serves as the visible height, so
    // scroll_y runs from 0 to H - t.
    int t = w->y1 - w->y0 - 2 * b - 36 - ch, H = N * ch;
    int v = w->scroll_y + dir * ch;
    // The end limit applies to forward steps alone, so a view already beyond it moves back by a
    // single row. Text shorter than t makes v negative, which the next line turns into 0.
    if (dir > 0 && v > H - t) v = H - t;
    w->scroll_y = v < 0 ? 0 : v;
  } else {
    int t = w->x1 - w->x0 - 2 * b - 36, Wd = L * cw;
    int v = w->scroll_x + dir * cw;
    if (dir > 0 && v > Wd - t) v = Wd - t;
    w->scroll_x = v < 0 ? 0 : v;
  }
}

// A press on a scroll bar: arrows, paging, or the start of a thumb drag.
static void scroll_bar_press(code_window *w, int vertical, int m) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int32_t L, N;
  text_extent(w, &L, &N);
  int b = code_window_border(w);
  // Both bars share the code below: m is the pointer's coordinate along the bar and scroll points
  // at the field it changes.
  int t, H, *scroll, lo_edge, hi_edge, track0;
  if (vertical) {
    t = w->y1 - w->y0 - 2 * b - 36 - ch;
    H = N * ch;
    scroll = &w->scroll_y;
    track0 = w->y0 + b + ch + 12;
    lo_edge = track0;
    hi_edge = w->y1 - b - 24;
  } else {
    t = w->x1 - w->x0 - 2 * b - 36;
    H = L * cw;
    scroll = &w->scroll_x;
    track0 = w->x0 + b + 12;
    // The left arrow's zone reaches one cell further than track0; auto_repeat uses the same edge
    // for its repeats.
    lo_edge = w->x0 + b + cw + 12;
    hi_edge = w->x1 - b - 24;
  }
  if (m < lo_edge) {
    scroll_arrow(w, vertical, -1);
    // Starts the wait after which auto_repeat repeats the arrow while the button stays down.
    w->repeat_ms = ide_frame.clock_ms;
    return;
  }
  if (m > hi_edge) {
    scroll_arrow(w, vertical, 1);
    w->repeat_ms = ide_frame.clock_ms;
    return;
  }
  if (t <= 0 || H <= 0) return;
  // Thumb ends, as offsets into the track. With t 200, H 1000 and a scroll of 300 the thumb covers
  // 60 to 100. The products are 64-bit so long texts do not overflow.
  int t0 = (int)((int64_t)*scroll * t / H), t1 = (int)((int64_t)(t + *scroll) * t / H);
  if (t0 < 0) t0 = 0;
  if (t1 > t) t1 = t;
  // The thumb fills the whole track, so there is nothing to scroll.
  if (t0 <= 0 && t1 >= t) return;
  int hi = H - t;
  // Beside the thumb a press pages by t: in the example above, 300 becomes 100 before it and 500
  // behind it.
  if (m < track0 + t0) {
    *scroll = *scroll - t < 0 ? 0 : *scroll - t;
  } else if (m > track0 + t1) {
    int v = *scroll + t;
    if (v > hi) v = hi;
    *scroll = v < 0 ? 0 : v;
  } else {
    w->drag |= vertical ? 0x10 : 0x20;
  }
}

// Press inside the window. Returns false when the window was closed.
static bool mouse_press(code_window *w, int mx, int my, bool *mark_desired) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w);
  // Bits of drag: 1 left, 2 right, 4 top and 8 bottom edge, 0x10 and 0x20 the vertical and
  // horizontal thumb. 15 moves the whole window and 10 sizes it by the lower right corner.
  w->drag = 0;
  if (!w->fit && my >= w->y0 + b + ch) {
    // The corner belongs to both bar strips, so it has to be tested before them.
    if (mx >= w->x1 - b - 12 && my >= w->y1 - b - 12) {
      w->drag = 10;
    } else if (mx >= w->x1 - b - 12 && mx < w->x1 - b) {
      scroll_bar_press(w, 1, my);
      return true;
    } else if (my >= w->y1 - b - 12 && my < w->y1 - b) {
      scroll_bar_press(w, 0, mx);
      return true;
    }
  }
  if (!w->drag) {
    uint8_t d = 0;
    if (mx < w->x0 + b) d |= 1;
    if (mx >= w->x1 - b) d |= 2;
    if (my < w->y0 + b) d |= 4;
    if (my >= w->y1 - b) d |= 8;
    // A window with fit set cannot be sized by its borders.
    w->drag = w->fit ? 0 : d;
  }
  if (!w->drag && my < w->y0 + b + ch) {
    w->drag = 15;
    // The title's buttons are tested from the right. With x1 400, ch 16, cw 8 and border 4,
    // closing starts at 381, collapsing at 365 and the fit switch at 341.
    if (mx >= w->x1 - ch - b + 1) {
      w->drag = 0;
      code_window_close();
      // Closing may have left the window in place, so the list decides whether w can still be
      // used.
      return window_alive(w);
    }
    if (mx >= w->x1 - 2 * ch - b + 1 && w->kind < 5) {
      w->drag = 0;
      code_window_collapse(w);
      return true;
    }
    if (mx >= w->x1 - 4 * cw - ch - b - 7 && w->kind < 5) w->fit ^= 1;
  }
  if (!w->drag) {
    w->cursor = position_at(w, mx, my);
    // Begins an empty selection that dragging extends; mouse_work drops it on release if it is
    // still empty.
    w->anchor = w->cursor;
    *mark_desired = true;
  }
  return true;
}

static void mouse_drag(code_window *w, int mx, int my) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w);
  int fw = ide_frame_width(), fh = ide_frame_height();
  int dx = mx - prev_pointer_x, dy = my - prev_pointer_y;
  if (!w->fit) {
    // Shortens the move so the left edge stops at 0. Otherwise the correction further down would
    // shift both edges and push the right one along: with x0 5, a dx of -20 becomes -5.
    if ((w->drag & 1) && w->x0 + dx < 0) dx = -w->x0;
    if ((w->drag & 4) && w->y0 + dy < 0) dy = -w->y0;
  }
  if (w->drag & 0x30) {
    int32_t L, N;
    text_extent(w, &L, &N);
    if (w->drag & 0x10) {
      int t = w->y1 - w->y0 - 2 * b - 36 - ch, H = N * ch;
      if (t > 0) {
        // Track pixels are scaled to text pixels: with t 200 and H 1000, moving the thumb by 4
        // scrolls by 20.
        int v = w->scroll_y + (int)((int64_t)dy * H / t);
        if (v > H - t) v = H - t;
        w->scroll_y = v < 0 ? 0 : v;
      }
    } else {
      int t = w->x1 - w->x0 - 2 * b - 36, Wd = L * cw;
      if (t > 0) {
        int v = w->scroll_x + (int)((int64_t)dx * Wd / t);
        if (v > Wd - t) v = Wd - t;
        w->scroll_x = v < 0 ? 0 : v;
      }
    }
    return;
  }
  if (w->drag & 1) w->x0 += dx;
  if (w->drag & 2) w->x1 += dx;
  if (w->drag & 4) w->y0 += dy;
  if (w->drag & 8) w->y1 += dy;
  // The pointer is shifted along with the window, so the spot that was gripped stays under it.
  if (w->x0 < 0) {
    int s = -w->x0;
    w->x0 += s;
    w->x1 += s;
    ide_frame.pointer_x += (float)s;
  }
  if (w->y0 < 0) {
    int s = -w->y0;
    w->y0 += s;
    w->y1 += s;
    ide_frame.pointer_y += (float)s;
  }
  if (!w->fit) {
    // A window pushed past the right or bottom edge is cut off there and its scroll is reduced by
    // the same amount: x1 820 in a frame of 800 becomes 800, and a scroll_x of 50 becomes 30.
    if (w->x1 > fw) {
      int ex = w->x1 - fw;
      w->x1 = fw;
      w->scroll_x = w->scroll_x - ex < 0 ? 0 : w->scroll_x - ex;
    }
    if (w->y1 > fh) {
      int ex = w->y1 - fh;
      w->y1 = fh;
      w->scroll_y = w->scroll_y - ex < 0 ? 0 : w->scroll_y - ex;
    }
  } else {
    // A fit window may be moved until 11 cells and its borders, or two rows with their borders,
    // are left inside the frame; beyond that, window and pointer are set back.
    int lx = fw - 2 * b - 11 * cw, ly = fh - 2 * (ch + b);
    if (w->x0 > lx) {
      int s = w->x0 - lx;
      w->x0 -= s;
      ide_frame.pointer_x -= (float)s;
      w->x1 = fw;
      w->scroll_x = w->scroll_x - s < 0 ? 0 : w->scroll_x - s;
    }
    if (w->y0 > ly) {
      int s = w->y0 - ly;
      w->y0 -= s;
      ide_frame.pointer_y -= (float)s;
      w->y1 = fh;
      w->scroll_y = w->scroll_y - s < 0 ? 0 : w->scroll_y - s;
    }
  }
}

static void auto_repeat(code_window *w, int mx, int my) {
  int32_t now = ide_frame.clock_ms;
  // The first repeat comes 256 ms after the press. Setting repeat_ms to now - 224 leaves 32 ms
  // until each further one.
  if (abs(now - w->repeat_ms) < 256) return;
  w->repeat_ms = now - 224;
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w);
  if (mx >= w->x1 - b - 12 && mx < w->x1 - b && my >= w->y0 + b + ch && my < w->y1 - b - 12) {
    if (my < w->y0 + b + ch + 12) scroll_arrow(w, 1, -1);
    else if (my >= w->y1 - b - 24) scroll_arrow(w, 1, 1);
  } else if (my >= w->y1 - b - 12 && my < w->y1 - b && mx < w->x1 - b - 12) {
    if (mx < w->x0 + b + cw + 12) scroll_arrow(w, 0, -1);
    else if (mx >= w->x1 - b - 24) scroll_arrow(w, 0, 1);
  }
}

static void keep_minimum_size(code_window *w) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w);
  // The smallest width is 11 cells, both borders and 12 pixels, 108 with cw 8 and border 4. The
  // dragged edge gives way and the opposite one stays. A moved window has the left bit set as
  // well, so at the frame's right edge it keeps x1.
  if (w->x1 - w->x0 - 12 < 11 * cw + 2 * b) {
    if (w->drag & 1) w->x0 = w->x1 - 11 * cw - 2 * b - 12;
    else w->x1 = w->x0 + 11 * cw + 2 * b + 12;
  }
  if (w->y1 - w->y0 - 12 < 2 * (ch + b)) {
    if (w->drag & 4) w->y0 = w->y1 - 2 * (ch + b) - 12;
    else w->y1 = w->y0 + 2 * (ch + b) + 12;
  }
}

// Mouse work of the editor step. Returns false when the window is gone.
static bool mouse_work(code_window *w, bool *mark_desired) {
  int mx = pointer_x(), my = pointer_y();
  bool down = ide_frame.buttons & 1, was = ide_frame.prev_buttons & 1;
  if (down && !was) {
    if (mx >= w->x0 && mx < w->x1 && my >= w->y0 && my < w->y1) {
      if (!mouse_press(w, mx, my, mark_desired)) return false;
      // A collapsed or replaced window must not be refitted below.
      if (w != active_code_window || w->frame_state == 0) return true;
    }
  } else if (down && ide_frame.window_click) {
    // window_click is set for presses that began on an open window, so a button pressed elsewhere
    // and moved over the window does nothing here.
    if (w->drag) {
      mouse_drag(w, mx, my);
    } else if (w->anchor >= 0) {
      w->cursor = position_at(w, mx, my);
      *mark_desired = true;
    } else if (!w->fit) {
      auto_repeat(w, mx, my);
    }
  } else if (!down && was) {
    if (w->anchor == w->cursor) w->anchor = -1;
    w->drag = 0;
  }
  if (w->fit) code_window_fit(w);
  else keep_minimum_size(w);
  return true;
}

// ---- the editor step ----------------------------------------------------------

void editor_frame_step(void) {
  code_window *w = active_code_window;
  if (!w) return;
  int cw, ch;
  ide_cell_size(&cw, &ch);
  if (ide_frame.wheel != 0) {
    // A wheel value of 120 with ch 16 takes a scroll of 100 to 69. The caret is not followed
    // unless a key also came in this step.
    w->scroll_y = (int)lrint(w->scroll_y - ch * ide_frame.wheel * 0.016);
    if (w->scroll_y < 0) w->scroll_y = 0;
  }
  bool key_done = false, mark_desired = false, loop_ended = false;
  key_event ev;
  while ((ev = read_key_event()) != 0) {
    // The key before may have opened a box or closed the window, so the active one is read anew
    // each time.
    w = active_code_window;
    if (!w) break;
    w->last_key_ms = ide_frame.clock_ms;
    // Ctrl together with Alt is let through to the editor, since AltGr characters can arrive that
    // way.
    if (!run_only && (ev & MOD_ALT) && !(ev & MOD_CTRL)) {
      ide_alt_combination();
      // Alt+F4 belongs to the exit command (the function keys take it).
      if (((ev >> 8) & 0xFF) == SC_F4) continue;
      menu_open_first();
      menu_key(ev);
      loop_ended = true;
      break;
    }
    key_done = true;
    bool mark = false;
    if (editor_key(w, ev, &mark)) {
      loop_ended = true;
      break;
    }
    // The desired column follows each key but Up, Down, PgUp and PgDn.
    code_window *a = active_code_window;
    // Done after each key rather than once at the end, so that Right followed by Down within one
    // step already uses the new column.
    if (mark && a) {
      int32_t line;
      text_line_column(a, a->cursor, &line, &a->desired_column);
    }
  }
  w = active_code_window;
  if (w && !loop_ended) {
    // The mouse may close, collapse or replace the active window.
    if (w->frame_state != 0) mouse_work(w, &mark_desired);
    w = active_code_window;
    if (w && w->kind != KIND_CHANGE_PROMPT && w->frame_state != 0) {
      // A fit window follows the caret sideways in each such step, while others do so after a key
      // alone; this lets the wheel and the scroll bars leave the caret out of view.
      if (w->fit || key_done) code_window_scroll_to_cursor(w, key_done ? 1 : 0);
      if (mark_desired) {
        text_line_column(w, w->cursor, &w->line, &w->column);
        w->desired_column = w->column;
      }
    }
  }
  w = active_code_window;
  // mouse_work refits just the active window, so the one next in the list is refitted here.
  if (w && w->kind < 5) {
    code_window *behind = w->next;
    if (behind && behind != &code_window_list && behind->fit && behind->frame_state != 0)
      code_window_fit(behind);
  }
  store_prev_pointer();
}

void editor_key_step(void) { editor_frame_step(); }

// ---- collapsing ---------------------------------------------------------------

int code_window_tab_width(const code_window *w) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  char name[260];
  path_display_name(w->path, name, sizeof name);
  int n = (int)strlen(name);
  // Short names still get four cells; four more are added for the buttons. Eight characters with
  // cw 8 make a tab 98 wide.
  if (n < 4) n = 4;
  return (n + 4) * cw + 2;
}

// The ranges are half-open, so tabs that merely touch do not overlap and can be stacked edge to
// edge.
static bool tabs_overlap(const code_window *a, const code_window *b) {
  return a->tab_x0 < b->tab_x1 && b->tab_x0 < a->tab_x1 && a->tab_y0 < b->tab_y1 &&
         b->tab_y0 < a->tab_y1;
}

void code_window_collapse(code_window *w) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int fw = ide_frame_width(), fh = ide_frame_height();
  int tw = code_window_tab_width(w), th = ch + 2;
  w->frame_state = 0;
  w->drag = 0;
  // x0 + x1 is twice the window's centre, so this picks the nearer side: a window from 500 to 700
  // in a frame of 800 gives 1200 and goes right. The next line does the same for top and bottom.
  w->tab_x0 = w->x0 + w->x1 > fw + 1 ? fw - tw : 0;
  w->tab_y0 = w->y0 + w->y1 > fh + 1 ? fh - th : 0;
  w->tab_x1 = w->tab_x0 + tw;
  w->tab_y1 = w->tab_y0 + th;
  // A step can put the tab onto one already passed, so the list is gone through until nothing
  // moves. The window count bounds the passes in case no free place is found.
  int passes = code_window_count();
  for (int p = 0; p < passes; p++) {
    bool moved = false;
    for (code_window *o = code_window_list.next; o != &code_window_list; o = o->next) {
      if (o == w || o->frame_state != 0 || !tabs_overlap(o, w)) continue;
      // Tabs stack downwards from the top half and upwards from the bottom half.
      int step = 2 * w->tab_y0 < fh ? th : -th;
      w->tab_y0 += step;
      w->tab_y1 += step;
      moved = true;
    }
    if (!moved) break;
  }
}

// ---- the reduced handler ------------------------------------------------------

void window_hotkeys_and_drag(code_window *w) {
  key_event ev;
  while ((ev = read_key_event()) != 0) {
    bool ctrl = (ev & MOD_CTRL) != 0;
    int c = ev & 0xFF, scan = (ev >> 8) & 0xFF;
    if ((ev & MOD_ALT) && !ctrl) {
      ide_alt_combination();
      if (scan == SC_F4) continue;  // the exit command's key, not the menu's
      if (!run_only && menu_open < 0) menu_open_first();
    }
    // An open menu has first claim on keys without Ctrl. When it returns true the handler ends at
    // once, without any tab dragging.
    if (menu_open >= 0 && !ctrl && menu_key(ev)) return;
    if (c == 27 && !ctrl) {
      escape_key();
      return;
    }
    if (!ctrl) continue;
    // w is null while the menu is open; the hotkeys then work on the active window.
    code_window *a = w ? w : active_code_window;
    switch (scan) {
    case SC_ENTER: case SC_KP_ENTER:
      if (a) request_compile(a);
      break;
    case SC_N: case SC_L: case SC_S: case SC_P:
      if (run_only) break;
      if (a) a->anchor = -1;
      if (scan == SC_N) code_window_new(0);
      else if (scan == SC_L) file_open_dialog();
      else if (scan == SC_S) file_save();
      else if (ide_host.pic_select) ide_host.pic_select(0);
      break;
    case SC_H: if (ide_host.net_host) ide_host.net_host(0); break;
    case SC_J: if (ide_host.net_join) ide_host.net_join(0); break;
    }
  }
  // One of the keys above may have freed w, so it is looked up before its fields are read.
  if (w && window_alive(w) && w->frame_state == 0) {
    int mx = pointer_x(), my = pointer_y();
    bool down = ide_frame.buttons & 1, was = ide_frame.prev_buttons & 1;
    int cw, ch;
    ide_cell_size(&cw, &ch);
    if (down && !was && mx >= w->tab_x0 && mx < w->tab_x1 && my >= w->tab_y0 && my < w->tab_y1) {
      if (w->drag == 0) w->drag = 15;
      // The last two ch-wide squares of the tab are buttons, the right one closing the window and
      // the left one opening it.
      if (mx >= w->tab_x1 - 2 * ch) {
        w->drag = 0;
        if (mx >= w->tab_x1 - ch) {
          if (active_code_window != w) {
            // code_window_close takes no window, so w is made the active one before the call.
            code_window_move_to_front(w);
            active_code_window = w;
          }
          code_window_close();
          store_prev_pointer();
          return;
        }
        // Collapsing left x0 to y1 untouched, so the window opens again where it was.
        if (w->kind < 5) w->frame_state = 1;
      }
    } else if (!down && was) {
      w->drag = 0;
    } else if (down && w->drag) {
      int tw = w->tab_x1 - w->tab_x0, th = w->tab_y1 - w->tab_y0;
      int nx = w->tab_x0 + mx - prev_pointer_x, ny = w->tab_y0 + my - prev_pointer_y;
      int fx = nx, fy = ny;
      int maxx = ide_frame_width() - tw, maxy = ide_frame_height() - th;
      // The limit at 0 comes after the far limits, so a tab larger than the frame stays at the
      // left or top edge.
      if (fx > maxx) fx = maxx;
      if (fy > maxy) fy = maxy;
      if (fx < 0) fx = 0;
      if (fy < 0) fy = 0;
      // The pointer is held back with the tab: with a far limit of 702 and a wanted x of 710, it
      // moves back by 8.
      ide_frame.pointer_x += (float)(fx - nx);
      ide_frame.pointer_y += (float)(fy - ny);
      w->tab_x0 = fx;
      w->tab_y0 = fy;
      w->tab_x1 = fx + tw;
      w->tab_y1 = fy + th;
    }
  }
  store_prev_pointer();
}

// ---- the frame's part ---------------------------------------------------------

void code_window_activate_by_click(void) {
  bool down = ide_frame.buttons & 1, was = ide_frame.prev_buttons & 1;
  if (!down) {
    // Releasing the button ends the claim that the press made.
    ide_frame.window_click = 0;
    return;
  }
  if (was || !app_settings.showcode) return;
  int mx = pointer_x(), my = pointer_y();
  code_window *a = active_code_window;
  // The active window is tested before the list, so where windows overlap it keeps the click.
  if (a && a->frame_state != 0 && mx >= a->x0 && mx < a->x1 && my >= a->y0 && my < a->y1) {
    ide_frame.window_click = 1;
    return;
  }
  for (code_window *w = code_window_list.next; w && w != &code_window_list; w = w->next) {
    bool hit = w->frame_state == 0
                   ? mx >= w->tab_x0 && mx < w->tab_x1 && my >= w->tab_y0 && my < w->tab_y1
                   : mx >= w->x0 && mx < w->x1 && my >= w->y0 && my < w->y1;
    if (!hit) continue;
    code_window_move_to_front(w);
    // Switching to another window asks for a compile of that window's script.
    if (w != active_code_window) w->flags |= CODE_WINDOW_COMPILE_REQUEST;
    active_code_window = w;
    // A collapsed tab does not set window_click; its press is handled by window_hotkeys_and_drag.
    if (w->frame_state != 0) ide_frame.window_click = 1;
    return;
  }
}

void ide_route_keys(void) {
  if (menu_open >= 0) {
    window_hotkeys_and_drag(nullptr);
    return;
  }
  // Key events are left unread here while the piano is active.
  if (ide_host.piano_active) return;
  code_window *w = active_code_window;
  // While either button is held after a press outside the open windows, the editor gets no keys
  // and the reduced handler runs, unless func_mode says otherwise.
  bool held = (ide_frame.buttons & 3) != 0;
  if (!app_settings.showcode || !w || w->frame_state == 0 ||
      (held && !ide_frame.window_click && ide_host.func_mode != 11))
    window_hotkeys_and_drag(w);
  else
    editor_frame_step();
}
