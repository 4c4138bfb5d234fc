// Edit and search commands: the clipboard, cut, copy, paste, select all, the
// file-name and colour picker, the Find, Change and Goto boxes, Find Next
// and Previous and the "Change?" prompt.
#include "ide/ide_local.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Carries out the editing and search commands on active_code_window. A selection lies between
// anchor and cursor, with an anchor of -1 for none, and commands that change the text set
// CODE_WINDOW_CHANGED. Find, Change and Goto are small code windows in the same list:
// ide_box_commit takes over the box's buffer as search_text, whose first line is what to look for
// and whose part after the first CR is the replacement. Searches act on the active window, so the
// box code makes the window behind active before it calls find_next.
char *search_text;
int32_t search_text_size;
// Handed to each colour dialog call, and static so that the slots outlast a single call.
static int custom_colours[16];

// ---- clipboard ----------------------------------------------------------------

int clipboard_put_text(const char *text) {
  // Window text ends its lines with CR alone, while the clipboard gets CR LF. Counting the CRs
  // first sizes the buffer: "a\rb" has 3 characters and 1 CR, so 5 bytes with the terminator.
  size_t n = strlen(text), crs = 0;
  for (size_t i = 0; i < n; i++) crs += text[i] == '\r';
  char *buf = (char *)malloc(n + crs + 1);
  if (!buf) return 0;
  char *o = buf;
  for (size_t i = 0; i < n; i++) {
    *o++ = text[i];
    if (text[i] == '\r') *o++ = '\n';
  }
  *o = 0;
  int ok = plat_clipboard_set(buf) == 0;
  free(buf);
  return ok;
}

// Sorts anchor and caret into a half-open range, with the anchor first cut to the text length.
static void selection_range(const code_window *w, int32_t *lo, int32_t *hi) {
  int32_t a = w->anchor, c = w->cursor;
  if (a > w->length) a = w->length;
  *lo = a < c ? a : c;
  *hi = a < c ? c : a;
}

void edit_copy(int value) {
  (void)value;
  code_window *w = active_code_window;
  if (!w || w->anchor < 0) return;
  int32_t lo, hi;
  selection_range(w, &lo, &hi);
  // An empty selection is dropped and the clipboard keeps what it had.
  if (lo == hi) {
    w->anchor = -1;
    return;
  }
  char saved = w->text[hi];
  // Ends the string at the selection in place, which saves a copy. The byte must be put back
  // whether or not the clipboard took the text.
  w->text[hi] = 0;
  int ok = clipboard_put_text(w->text + lo);
  w->text[hi] = saved;
  // The selection survives a failed copy; edit_cut reads the anchor to learn of the failure.
  if (ok) w->anchor = -1;
}

// Removes the selected range [lo, hi) and drops the selection.
static void delete_range(code_window *w, int32_t lo, int32_t hi) {
  text_delete(w, lo, hi - lo);
  w->cursor = lo;
  w->flags |= CODE_WINDOW_CHANGED;
  w->anchor = -1;
}

// The range is taken before edit_copy drops the selection.
void edit_cut(int value) {
  code_window *w = active_code_window;
  if (!w || w->anchor < 0) return;
  int32_t lo, hi;
  selection_range(w, &lo, &hi);
  // A value of 1 copies before deleting. Other values just delete, which is how edit_paste clears
  // the selection it replaces.
  if (value == 1) {
    edit_copy();
    if (w->anchor >= 0 && lo != hi) return;  // the copy failed: everything stays
  }
  delete_range(w, lo, hi);
}

// Inserts text at the caret, or the clipboard's content when text is null. Two passes follow the
// same rules: the first counts, so the gap can be opened once at its final size, and the second
// writes. A change to one pass must be made in the other.
void edit_paste(const char *text) {
  code_window *w = active_code_window;
  if (!w) return;
  char *clip = nullptr;
  if (!text) {
    clip = plat_clipboard_get();
    if (!clip) return;
    text = clip;
  }
  edit_cut(0);
  bool one_line = w->kind > 4;
  // First pass: how many characters the text becomes.
  int64_t count = 0;
  const char *end = text;
  for (const char *p = text; *p;) {
    if (*p == '\r' || *p == '\n') {
      // A one-line box takes the text up to its first line break; end marks that place for the
      // second pass.
      if (one_line) break;
      int crs = 0, lfs = 0;
      while (*p == '\r' || *p == '\n') (*p++ == '\r' ? crs : lfs)++;
      // A run of CRs and LFs yields as many breaks as the more frequent of the two, so CR LF, CR
      // and LF each count once: "\r\n\r\n" and "\n\n" both give 2.
      count += crs > lfs ? crs : lfs;
    } else {
      count += *p == '\t' ? 3 : 1;
      p++;
    }
    end = p;
  }
  if (count > 0x3FFFFFFF || !text_open_gap(w, w->cursor, (int32_t)count)) {
    free(clip);
    return;  // the buffer cannot grow: nothing is pasted
  }
  char *o = w->text + w->cursor;
  for (const char *p = text; p < end;) {
    if (*p == '\r' || *p == '\n') {
      int crs = 0, lfs = 0;
      while (p < end && (*p == '\r' || *p == '\n')) (*p++ == '\r' ? crs : lfs)++;
      for (int k = crs > lfs ? crs : lfs; k > 0; k--) *o++ = '\r';
    } else if (*p == '\t') {
      memcpy(o, "   ", 3);
      o += 3;
      p++;
    } else {
      *o++ = *p++;
    }
  }
  w->cursor += (int32_t)count;
  w->flags |= CODE_WINDOW_CHANGED;
  free(clip);
}

void edit_select_all(int value) {
  (void)value;
  code_window *w = active_code_window;
  if (!w) return;
  w->anchor = 0;
  w->cursor = w->length;
}

// ---- Ctrl+K: file name or colour ------------------------------------------------

static int hex_value(int c) {
  // Gives 0 to 15 for a hex digit of either case, -1 for anything else.
  if (c >= '0' && c <= '9') return c - '0';
  c = ide_upper(c);
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Replaces [lo, hi) by s; 0 when the buffer cannot grow (nothing changes).
static int replace_range(code_window *w, int32_t lo, int32_t hi, const char *s) {
  int32_t n = (int32_t)strlen(s), old = hi - lo;
  // The gap opens at hi, or the surplus goes from lo + n, so the text after the range moves by the
  // difference before s is copied in. Replacing 3 characters by 8 opens a gap of 5.
  if (n > old && !text_open_gap(w, hi, n - old)) return 0;
  if (n < old) text_delete(w, lo + n, old - n);
  memcpy(w->text + lo, s, (size_t)n);
  return 1;
}

void edit_pick_file_or_colour(int value) {
  (void)value;
  code_window *w = active_code_window;
  if (!w) return;
  modal_dialog_begin(1);
  const char *t = w->text;
  int32_t l = w->cursor - 1, r = w->cursor;
  while (l >= 0 && t[l] != '"' && t[l] != '\r') l--;
  while (r < w->length && t[r] != '"' && t[r] != '\r') r++;
  // Both scans stop at a quote or a line end, so a file name counts only when quotes enclose the
  // caret on one line and it fits init with its terminator.
  if (l >= 0 && t[l] == '"' && r < w->length && t[r] == '"' && r - l - 1 < PATH_MAX) {
    char init[PATH_MAX], out[PATH_MAX];
    memcpy(init, t + l + 1, (size_t)(r - l - 1));
    init[r - l - 1] = 0;
    if (ide_file_dialog(FILE_DIALOG_MUST_EXIST, "SELECT filename..", "All files (*.*)|*.*", init,
                        program_folder, out, sizeof out)) {
      w->anchor = -1;
      if (replace_range(w, l + 1, r, out)) {
        w->cursor = l + 1 + (int32_t)strlen(out);
        w->flags |= CODE_WINDOW_CHANGED;
      }
    }
    // Each way out after modal_dialog_begin has to call modal_dialog_end.
    modal_dialog_end(1);
    return;
  }
  // A colour literal: the selection, or "0x" and six digits around the caret.
  int32_t lo, hi;
  bool found = false;
  if (w->anchor >= 0) {
    selection_range(w, &lo, &hi);
  } else {
    lo = w->cursor;
    // Walks back over hex digits and x until lo stands on "0x", 8 steps at most. With the caret
    // right behind 0x12ab34 it takes all 8, and from inside the digits fewer.
    for (int k = 0; k < 8 && lo > 0; k++) {
      if (lo + 1 < w->length && t[lo] == '0' && (t[lo + 1] == 'x' || t[lo + 1] == 'X')) break;
      int c = (unsigned char)t[lo - 1];
      if (hex_value(c) < 0 && c != 'x' && c != 'X') break;
      lo--;
    }
    hi = lo + 8 < w->length ? lo + 8 : w->length;
  }
  int initial = 0;
  // The literal is accepted only at exactly 8 characters with six valid digits. Otherwise the
  // dialog starts from 0 and the chosen colour is inserted at the caret.
  if (hi - lo == 8 && t[lo] == '0' && (t[lo + 1] == 'x' || t[lo + 1] == 'X')) {
    found = true;
    for (int k = 2; k < 8; k++) {
      int v = hex_value((unsigned char)t[lo + k]);
      if (v < 0) found = false;
      initial = initial * 16 + (v < 0 ? 0 : v);
    }
    if (!found) initial = 0;
  }
  int chosen;
  if (ide_colour_dialog(initial, custom_colours, &chosen)) {
    char lit[16];
    // Red, green and blue from the high byte down, two digits each, so 0xFF8000 becomes
    // "0xff8000". That is 8 characters, which the caret is moved past below.
    snprintf(lit, sizeof lit, "0x%02x%02x%02x", (chosen >> 16) & 255, (chosen >> 8) & 255,
             chosen & 255);
    int32_t at = found ? lo : w->cursor;
    if (replace_range(w, at, found ? hi : at, lit)) {
      w->cursor = at + 8;
      if (w->anchor >= 0) w->anchor = w->cursor;
      w->flags |= CODE_WINDOW_CHANGED;
    }
  }
  modal_dialog_end(1);
}

// ---- search -------------------------------------------------------------------

static int32_t search_length(void) {
  if (!search_text) return 0;
  int32_t n = 0;
  while (n < search_text_size && search_text[n] && search_text[n] != '\r') n++;
  return n;
}

// Compares without regard to case. A match that would run past the end of the text is refused
// before a character is read.
static bool match_at(const code_window *w, int32_t s, int32_t L) {
  if (s < 0 || s + L > w->length) return false;
  for (int32_t k = 0; k < L; k++)
    if (ide_upper((unsigned char)w->text[s + k]) != ide_upper((unsigned char)search_text[k]))
      return false;
  return true;
}

static int select_match(code_window *w, int32_t s, int32_t L) {
  // The caret goes to the start of the match and the anchor to its end, so a following search from
  // caret + 1 can find a match that overlaps this one.
  w->cursor = s;
  w->anchor = s + L;
  code_window_scroll_to_cursor(w, 1);
  return 1;
}

int ide_find_from(code_window *w, int32_t start) {
  int32_t L = search_length(), n = w->length;
  if (L == 0) return 0;
  // Every start position once, from start round to start - 1 (position n
  // wraps to 0).
  for (int32_t k = 0; k <= n; k++) {
    // There are n + 1 positions, the end of the text included. With n = 10 and the caret at 10,
    // find_next passes 11, which wraps to 0. The sum is taken in 64 bits so it cannot overflow.
    int32_t s = (int32_t)(((int64_t)start + k) % (n + 1));
    if (match_at(w, s, L)) return select_match(w, s, L);
  }
  return 0;
}

int find_next(int value) {
  code_window *w = active_code_window;
  if (!w) return 0;
  int32_t L = search_length(), n = w->length, caret = w->cursor;
  if (L == 0) return 0;
  int found;
  if (value == 0) {
    found = ide_find_from(w, caret + 1);
  } else {
    // Backward: the nearest match that starts before the caret, wrapping
    // round from the start to the end of the text.
    found = 0;
    for (int32_t k = 1; k <= n + 1 && !found; k++) {
      // The remainder of a negative number is negative in C++, hence the added n + 1: with caret
      // 0, k = 1 and n = 10 it gives 10. The last k comes back to the caret, so a sole match is
      // found again.
      int32_t s = (int32_t)((((int64_t)caret - k) % (n + 1) + (n + 1)) % (n + 1));
      if (match_at(w, s, L)) found = select_match(w, s, L);
    }
  }
  if (!found) {
    w->cursor = caret;
    w->anchor = -1;
  }
  return found;
}

// ---- the boxes ----------------------------------------------------------------

static code_window *find_one_line_box(void) {
  for (code_window *w = code_window_list.next; w && w != &code_window_list; w = w->next)
    if (w->kind > 4) return w;
  return nullptr;
}

// Puts the box two cells right of and below window a, or of the frame's corner without one. It is
// at least 11 cells wide: at cw = 8 that makes 90 pixels.
static void box_place(code_window *box, code_window *a) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  box->x0 = (a ? a->x0 : 0) + 2 * cw;
  box->y0 = (a ? a->y0 : 0) + 2 * ch;
  int32_t n = box->length + 1 > 11 ? box->length + 1 : 11;
  box->x1 = box->x0 + cw * n + 2;
  box->y1 = box->y0 + 2 * ch + 2;
}

static void box_retitle(code_window *box, int kind) {
  box->kind = (uint8_t)kind;
  strcpy(box->title, kind == KIND_FIND_BOX ? "Find:" : kind == KIND_CHANGE_BOX ? "Change:"
                                                                               : "Goto line:");
}

static code_window *box_new(int kind) {
  code_window *a = active_code_window;
  int32_t size = search_text_size > 1024 ? search_text_size : 1024;
  code_window *box = code_window_alloc("");
  if (!box) return nullptr;
  // The buffer is made at least as large as the last search text, and no smaller than 1024.
  if (box->capacity < size) {
    char *t = (char *)ide_text_realloc(box->text, (size_t)size);
    if (!t) {
      code_window_free(box);
      return nullptr;
    }
    box->text = t;
    box->capacity = size;
  }
  box->cursor = 0;
  box->frame_state = 2;
  box->fit = (uint8_t)(app_settings.fitmodedef ? 1 : 0);
  box->title_colour = 0xA0A020;
  box_retitle(box, kind);
  if (a) a->anchor = -1;
  return box;
}

// Opens the Find box, or the Change box for a nonzero value. A one-line box that is already open
// is relabelled and keeps its text; a new one is filled from the last search.
void find_box_open(int value) {
  int kind = value ? KIND_CHANGE_BOX : KIND_FIND_BOX;
  code_window *box = find_one_line_box();
  if (box) {
    box_retitle(box, kind);
  } else {
    box = box_new(kind);
    if (!box) return;
    int32_t L = search_length();
    if (search_text && search_text[0] && search_text_size > 0) {
      int32_t n = (int32_t)strnlen(search_text, (size_t)search_text_size);
      // Find shows just the first line, Change the replacement as well.
      if (kind == KIND_FIND_BOX) n = L;
      text_set(box, search_text, n);
      // Change needs a second line for the replacement, so a search text without a CR gets one:
      // "cat" becomes "cat\r".
      if (kind == KIND_CHANGE_BOX && L == n && text_open_gap(box, n, 1)) box->text[n] = '\r';
      box->cursor = L;
      // The search word starts out selected, with the caret at its end.
      box->anchor = L ? 0 : -1;
    } else if (kind == KIND_CHANGE_BOX && text_open_gap(box, 0, 1)) {
      box->text[0] = '\r';
    }
    // Must run before the box becomes active, as it is placed relative to the window that was
    // active until now.
    box_place(box, active_code_window);
  }
  code_window_move_to_front(box);
  active_code_window = box;
}

void goto_box_open(int value) {
  (void)value;
  code_window *box = find_one_line_box();
  if (box) {
    box_retitle(box, KIND_GOTO_BOX);
    box->length = box->cursor = 0;
    box->text[0] = 0;
    box->anchor = -1;
  } else {
    box = box_new(KIND_GOTO_BOX);
    if (!box) return;
    box_place(box, active_code_window);
  }
  code_window_move_to_front(box);
  active_code_window = box;
}

void ide_box_remove(code_window *box) {
  // Read before the unlink, while the box still has its neighbour. If that is the list head, the
  // first remaining window takes its place, and an empty list leaves no active window.
  code_window *behind = box->next;
  code_window_unlink(box);
  code_window_free(box);
  if (behind == &code_window_list || behind == box) behind = code_window_list.next;
  if (active_code_window == box || !active_code_window) active_code_window = behind;
  if (active_code_window == &code_window_list) active_code_window = nullptr;
}

// Goto: the caret to the start of line N (1-based; clamped to the text).
static void goto_commit(code_window *box) {
  // The number has to be read before the box and its text are freed. Text that is no number gives
  // 0, which leads to the first line.
  long n = strtol(box->text, nullptr, 10);
  ide_box_remove(box);
  code_window *w = active_code_window;
  if (!w) return;
  int32_t pos = 0;
  // Counts CRs until line n is reached: in "a\rb\rc", n = 3 stops at position 4. When the text
  // ends too early, the next step goes back to the start of the last line.
  for (long l = 1; l < n && pos < w->length; pos++)
    if (w->text[pos] == '\r') l++;
  if (n > 1 && pos > 0 && pos <= w->length && w->text[pos - 1] != '\r') pos = text_line_start(w, pos);
  w->cursor = pos;
  w->anchor = -1;
  code_window_scroll_to_cursor(w, 1);
  w->desired_column = w->column;
}

void ide_box_commit(code_window *box) {
  if (box->kind == KIND_GOTO_BOX) {
    goto_commit(box);
    return;
  }
  // The box's buffer becomes the search text.
  free(search_text);
  search_text = box->text;
  search_text_size = box->capacity;
  code_window *behind = box->next;
  if (box->kind == KIND_FIND_BOX) {
    // search_text owns the buffer now, so the box must let go of it before it is freed.
    box->text = nullptr;
    ide_box_remove(box);
    find_next(0);
    return;
  }
  // Change: the box turns into the "Change?" prompt.
  box->text = (char *)malloc(32);
  // The pointer is null here, so removing the box leaves search_text alone.
  if (!box->text) {
    ide_box_remove(box);
    return;
  }
  strcpy(box->text, "Yes/No/All");
  box->capacity = 32;
  box->length = 10;
  box->cursor = 0;
  box->anchor = -1;
  box->kind = KIND_CHANGE_PROMPT;
  strcpy(box->title, "Change?");
  // find_next works on the active window, so the one behind is active during the search. The
  // prompt returns to the front of the input only when there is a match to ask about.
  active_code_window = behind;
  if (find_next(0)) active_code_window = box;
  else ide_box_remove(box);
}

// The replacement: search_text after its first CR.
static const char *replacement_text(void) {
  // The result points into search_text and holds only until that buffer is replaced. Without a CR
  // the replacement is empty, so matches are deleted.
  const char *cr = (const char *)memchr(search_text, '\r', strnlen(search_text, (size_t)search_text_size));
  return cr ? cr + 1 : "";
}

// Change All: every match in the text, from the selected one to the end,
// then from the start up to it; matches that follow each other directly are
// all changed. The caret ends after the last one changed.
static void change_all(code_window *w) {
  int32_t L = search_length();
  const char *rep = replacement_text();
  int32_t R = (int32_t)strlen(rep), p = w->cursor, n = w->length;
  if (L == 0 || n < L) return;
  // Match starts in text order: those of [0, p) (wholly before p), then
  // those of [p, n). The last one in scan order is the last of [0, p) when
  // there is one, else the last of [p, n).
  int32_t *at = (int32_t *)malloc(sizeof(int32_t) * (size_t)(n / L + 1));
  if (!at) return;
  int32_t count = 0, before = 0;
  for (int pass = 0; pass < 2; pass++) {
    int32_t from = pass ? p : 0, to = pass ? n : p;
    // A match may not cross p, otherwise an earlier overlapping one would break up the selected
    // match. Searching "aa" in "aaaa" with p = 1 changes just the one at 1.
    for (int32_t i = from; i + L <= to;)
      if (match_at(w, i, L)) {
        at[count++] = i;
        i += L;
      } else {
        i++;
      }
    if (!pass) before = count;
  }
  // With matches at 2, 8 and 14 and p = 8, before is 1 and the caret ends behind the one at 2.
  int32_t last = before ? before - 1 : count - 1;
  int64_t new_length = (int64_t)n + (int64_t)count * (R - L);
  // The new text is built in its own buffer, so a refused size or a failed allocation leaves the
  // window as it was. For n = 20, 3 matches, L = 3 and R = 5 it takes 26 characters.
  char *out = count && new_length < 0x3FFFFFFF ? (char *)malloc((size_t)new_length + 1) : nullptr;
  if (out) {
    int32_t o = 0, i = 0, caret = 0;
    for (int32_t k = 0; k < count; k++) {
      // Copies the stretch since the previous match, then the replacement; i continues behind the
      // old match.
      memcpy(out + o, w->text + i, (size_t)(at[k] - i));
      o += at[k] - i;
      memcpy(out + o, rep, (size_t)R);
      o += R;
      i = at[k] + L;
      if (k == last) caret = o;
    }
    memcpy(out + o, w->text + i, (size_t)(n - i));
    o += n - i;
    if (text_set(w, out, o)) {
      w->cursor = caret;
      w->anchor = -1;
      w->flags |= CODE_WINDOW_CHANGED;
      code_window_scroll_to_cursor(w, 1);
    }
  }
  free(out);
  free(at);
}

// Handles a key at the prompt: N skips to the next match, Y changes this one, A changes them all,
// and other keys do nothing. The window being changed is the one right behind the prompt.
void ide_change_prompt_answer(code_window *prompt, int c) {
  c = ide_upper(c);
  code_window *w = prompt->next;
  if (w == &code_window_list) {
    ide_box_remove(prompt);
    return;
  }
  if (c == 'N') {
    active_code_window = w;
    if (find_next(0)) active_code_window = prompt;
    else ide_box_remove(prompt);
    return;
  }
  if (c != 'Y' && c != 'A') return;
  active_code_window = w;
  ide_undo_save(w, 0);
  if (c == 'A') {
    change_all(w);
    ide_box_remove(prompt);
    active_code_window = w;
    return;
  }
  // Yes: change this match and ask again at the next one, which may start
  // right where this one ended.
  int32_t p = w->cursor;
  // The match is still selected, so pasting replaces it, and the caret ends behind the
  // replacement.
  edit_paste(replacement_text());
  int32_t e = w->cursor;
  int found = ide_find_from(w, e);
  int32_t f = w->cursor;
  // Positions before p have wrapped round, so the length is added to compare them in scan order.
  // With p = 10, e = 13 and length 50, a match at 4 counts as 54 and the prompt stays; one at 11
  // lies inside the new text, so the round is over.
  if (e < p) e += w->length;
  if (f < p) f += w->length;
  if (found && f >= e) {
    active_code_window = prompt;
  } else {
    if (!found) w->anchor = -1;
    ide_box_remove(prompt);
    active_code_window = w;
  }
}
