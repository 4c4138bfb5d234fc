// Code windows: the record, the circular window list, the text buffer with
// its two editing primitives, measuring and fitting, creation and closing.
#include "ide/ide_local.h"
#include "builtins/builtins.h"
#include "quix/quix.h"

#include <cstdio>

#include <climits>
#include <cstdlib>
#include <cstring>

// Each code window is a heap record with its own NUL-terminated text, linked into a ring whose
// sentinel is code_window_list. The editing primitives keep capacity above length, so the NUL
// always has room, and '\r' ends a line; measuring those lines gives code_window_fit its
// rectangle. Creating or closing a window sets a request bit in flags, and
// code_window_compile_request later turns that bit into one hand-over of the active window's text.
// An allocated window belongs to no list until it is linked, and it must be unlinked before it is
// freed.
code_window code_window_list;
code_window *active_code_window;
code_window *&active_window = active_code_window;
int script_loaded;
// A reference, not a second flag: when code_window_compile_request clears script_loaded, this name
// reads 0 too.
int &new_file_pending = script_loaded;
// Both the first allocation and later growth go through this pointer. A replacement must accept a
// null p and return memory that free() can release, because code_window_free uses free().
void *(*ide_text_realloc)(void *p, size_t n) = realloc;

// The list is circular through the sentinel; an all-zero sentinel (before
// start-up) is made empty on first use.
static void list_ready(void) {
  // Static storage starts zeroed, so a null next means the ring was never set up; an empty ring is
  // the sentinel pointing at itself.
  if (!code_window_list.next) code_window_list.next = code_window_list.prev = &code_window_list;
}

int ide_frame_width(void) { return frame_target.width > 0 ? frame_target.width : display_state.xres; }
int ide_frame_height(void) { return frame_target.height > 0 ? frame_target.height : display_state.yres; }

int ide_font(void) {
  int f = app_settings.curfont;
  return f < 0 || f >= FONT_COUNT ? 4 : f;
}

void ide_cell_size(int *cw, int *ch) {
  int f = ide_font();
  *cw = text_font.cell_w[f] > 0 ? text_font.cell_w[f] : 8;
  *ch = text_font.cell_h[f] > 0 ? text_font.cell_h[f] : 12;
}

// Border and margin by fit mode: fit 0 has scroll bars in its margin.
int code_window_border(const code_window *w) { return w->fit ? 1 : 8; }
int code_window_margin(const code_window *w) { return w->fit ? 0 : 12; }

// ---- the list -----------------------------------------------------------------

void code_window_link_front(code_window *w) {
  list_ready();
  // The new window takes its neighbours first; the sentinel's next is overwritten last because the
  // two lines before still need the old front window.
  w->next = code_window_list.next;
  w->prev = &code_window_list;
  code_window_list.next->prev = w;
  code_window_list.next = w;
}

void code_window_link_behind(code_window *w, code_window *ahead) {
  list_ready();
  // A null ahead stands for the sentinel, which puts the window at the front.
  if (!ahead) ahead = &code_window_list;
  w->prev = ahead;
  w->next = ahead->next;
  ahead->next->prev = w;
  ahead->next = w;
}

void code_window_unlink(code_window *w) {
  if (!w->next || !w->prev) return;
  w->prev->next = w->next;
  w->next->prev = w->prev;
  // Pointing at itself, the window can be unlinked again and only its own pointers are rewritten.
  w->next = w->prev = w;
}

void code_window_move_to_front(code_window *w) {
  code_window_unlink(w);
  code_window_link_front(w);
}

int code_window_count(void) {
  list_ready();
  int n = 0;
  for (code_window *w = code_window_list.next; w != &code_window_list; w = w->next) n++;
  return n;
}

// Copies the text; null gives an empty window. The buffer is at least 4096 bytes: 4095 characters
// still fit with their NUL, 4096 characters ask for 4097. The cursor starts at the end of the
// text.
code_window *code_window_alloc(const char *text) {
  code_window *w = (code_window *)calloc(1, sizeof *w);
  if (!w) return nullptr;
  size_t n = text ? strlen(text) : 0;
  size_t cap = n + 1 > 4096 ? n + 1 : 4096;
  w->text = (char *)ide_text_realloc(nullptr, cap);
  if (!w->text) {
    free(w);
    return nullptr;
  }
  if (n) memcpy(w->text, text, n);
  w->text[n] = 0;
  w->capacity = (int32_t)cap;
  w->length = w->cursor = (int32_t)n;
  w->anchor = -1;
  w->insert_mode = 1;
  w->frame_state = 1;
  w->next = w->prev = w;
  return w;
}

// Does not touch the ring, so the caller unlinks first. Undo steps are found by window pointer and
// must go too, or a later window allocated at the same address would match them. A nonzero result
// from debug_text_keep means the text is not freed here.
void code_window_free(code_window *w) {
  if (!w) return;
  ide_undo_forget(w);
  if (!debug_text_keep(w)) free(w->text);
  free(w);
}

void code_window_free_all(void) {
  list_ready();
  code_window *w = code_window_list.next;
  while (w != &code_window_list) {
    // Read before the free, since the record is gone afterwards.
    code_window *next = w->next;
    code_window_free(w);
    w = next;
  }
  code_window_list.next = code_window_list.prev = &code_window_list;
  active_code_window = nullptr;
  debug_text_spares_free();
}

// ---- text buffer --------------------------------------------------------------

// Capacity for a text of new_length characters: grown by half of itself
// until it exceeds the length. 0 when that passes what an int32 holds.
static int32_t grown_capacity(int32_t capacity, int64_t new_length) {
  // Starts at 2 at least: half of 1 is 0 in integers and the loop would never end. From 4096, a
  // length of 7000 goes through 6144 to 9216. The 64-bit sum cannot wrap before the range check.
  int64_t cap = capacity < 2 ? 2 : capacity;
  while (new_length >= cap) cap += cap / 2;
  return cap > INT32_MAX ? 0 : (int32_t)cap;
}

// Makes room for new_length characters and the NUL; 0 when it cannot.
static int text_reserve(code_window *w, int64_t new_length) {
  // Strictly less, so that one byte is left for the NUL.
  if (new_length < w->capacity) return 1;
  int32_t cap = grown_capacity(w->capacity, new_length);
  if (!cap) return 0;
  // The result is held apart until checked; on failure w->text still points at the old, intact
  // block.
  char *t = (char *)ide_text_realloc(w->text, (size_t)cap);
  if (!t) return 0;
  w->text = t;
  w->capacity = cap;
  return 1;
}

// Only makes the room: the n bytes at position keep stale contents until the caller fills them,
// and the cursor is not moved. n of 0 succeeds without change, a negative n is refused.
int text_open_gap(code_window *w, int32_t position, int32_t n) {
  if (n <= 0) return n == 0;
  if (position < 0) position = 0;
  if (position > w->length) position = w->length;
  // A failed growth refuses the edit: the text stays as it was.
  if (!text_reserve(w, (int64_t)w->length + n)) return 0;
  // The extra byte carries the NUL along. With "abcd", position 1 and n 2, four bytes move from 1
  // to 3 and the length becomes 6.
  memmove(w->text + position + n, w->text + position, (size_t)(w->length - position) + 1);
  w->length += n;
  return 1;
}

void text_delete(code_window *w, int32_t position, int32_t n) {
  if (position < 0) position = 0;
  if (n <= 0 || position >= w->length) return;
  // Compared by subtraction, because position + n could overflow for a huge n.
  if (n > w->length - position) n = w->length - position;
  memmove(w->text + position, w->text + position + n, (size_t)(w->length - position - n) + 1);
  w->length -= n;
}

// Replaces the whole text but leaves cursor and anchor alone; ide_undo, for one, sets them
// afterwards. The source must not lie in the window's own buffer, which growth may move.
int text_set(code_window *w, const char *text, int32_t n) {
  if (!text_reserve(w, n)) return 0;
  memcpy(w->text, text, (size_t)n);
  w->text[n] = 0;
  w->length = n;
  return 1;
}

void text_extent(const code_window *w, int32_t *longest, int32_t *lines) {
  // The count starts at 1 because '\r' separates lines: "ab\rcde" gives longest 3 and 2 lines, an
  // empty text 0 and 1.
  int32_t best = 0, count = 1, run = 0;
  const char *t = w->text;
  for (int32_t i = 0; i < w->length; i++) {
    if (t[i] == '\r') {
      if (run > best) best = run;
      run = 0;
      count++;
    } else {
      run++;
    }
  }
  // The last line has no '\r' to close it, so it is compared here.
  if (run > best) best = run;
  *longest = best;
  *lines = count;
}

// A position on a '\r' belongs to the line which that '\r' ends.
int32_t text_line_start(const code_window *w, int32_t pos) {
  if (pos > w->length) pos = w->length;
  while (pos > 0 && w->text[pos - 1] != '\r') pos--;
  return pos;
}

int32_t text_line_end(const code_window *w, int32_t pos) {
  while (pos < w->length && w->text[pos] != '\r') pos++;
  return pos;
}

void text_line_column(const code_window *w, int32_t pos, int32_t *line, int32_t *column) {
  if (pos > w->length) pos = w->length;
  if (pos < 0) pos = 0;
  int32_t l = 0, start = 0;
  for (int32_t i = 0; i < pos; i++)
    if (w->text[i] == '\r') {
      l++;
      start = i + 1;
    }
  *line = l;
  *column = pos - start;
}

// ---- fitting ------------------------------------------------------------------

static int digit_count(int32_t value) {
  // Gives the digits beyond the first: 0 to 8 yield 0, 9 to 89 yield 1, 90 to 899 yield 2. The
  // bound on v stops the count at 8.
  int d = 0;
  for (int64_t v = 9; v <= value && v < 0x0CCCCCCC; v *= 10) d++;
  return d;
}

// Sizes the window from its top left corner to the longer of text and title, clips it to the
// frame, limits the scroll and finally enforces a minimum size. The minimum comes last, so near
// the frame's edge it can push the window past it.
void code_window_fit(code_window *w) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int b = code_window_border(w), e = code_window_margin(w);
  int fw = ide_frame_width(), fh = ide_frame_height();
  if (w->x0 < 0) w->x0 = 0;
  if (w->y0 < 0) w->y0 = 0;
  int32_t L, N;
  text_extent(w, &L, &N);
  int d = 6 + digit_count(w->column) + digit_count(w->line);
  int32_t T = (int32_t)strlen(w->title) + d + 6;
  int32_t W = L > T ? L : T;
  // One spare cell is added: with border 1, cells 8 wide and W 20, the width is 2 + 8 * 21 = 170.
  w->x1 = w->x0 + 2 * b + cw * (W + 1);
  if (w->x1 > fw) w->x1 = fw;
  else w->scroll_x = 0;
  w->y1 = w->y0 + 2 * b + ch * (N + 1);
  if (w->y1 > fh) w->y1 = fh;
  else w->scroll_y = 0;
  // The part of the content that does not fit, which is the furthest useful scroll. With x0 0, a
  // frame of 640, border 1, cells of 8 and W 100, mx is 802 - 640 = 162.
  int32_t mx = cw * W + 2 * b + w->x0 - w->x1, my = ch * (N + 1) + 2 * b + w->y0 - w->y1;
  if (mx < 0) mx = 0;
  if (my < 0) my = 0;
  if (w->scroll_x > mx) w->scroll_x = mx;
  if (w->scroll_y > my) w->scroll_y = my;
  if (w->x1 - e - w->x0 < 2 * b + 11 * cw) w->x1 = w->x0 + e + 2 * b + 11 * cw;
  if (w->y1 - e - w->y0 < 2 * (ch + b)) w->y1 = w->y0 + e + 2 * (ch + b);
}

void code_window_show_compile_result(code_window *w, int ok) {
  // Set before the null check, so the host learns the result even without a window.
  ide_host.program_present = ok ? 1 : 0;
  if (!w) return;
  if (ok) {
    path_display_name(w->path, w->title, sizeof w->title);
    w->title_colour = 0xA09080;
  } else {
    snprintf(w->title, sizeof w->title, "%s", compile_error_text);
    w->title_colour = 0xF04040;
  }
  if (w->fit) code_window_fit(w);
}

void code_window_show_title(const char *text, uint32_t colour) {
  code_window *w = active_code_window;
  // The colour carries the outcome: exactly 0xF04040 means failure. The comparison uses the full
  // value, before the mask below.
  ide_host.program_present = colour != 0xF04040;
  if (!w) return;
  if (text) snprintf(w->title, sizeof w->title, "%s", text);
  else path_display_name(w->path, w->title, sizeof w->title);
  w->title_colour = (int32_t)(colour & 0xFFFFFF);
  if (w->fit) code_window_fit(w);
}

// Returns the window's own buffer, not a copy, so it holds only until the text is next changed or
// freed. Null means nothing to compile. The request is used up: a second call returns null until
// flags is set again.
const char *code_window_compile_request(int *new_file) {
  code_window *w = active_code_window;
  if (new_file) *new_file = 0;
  if (!w) return nullptr;
  if (w->kind > 4) w->flags = 0;
  if (w->flags & CODE_WINDOW_CHANGED) {
    // Remembered here because flags is about to be cleared, and the text would otherwise count as
    // saved after a compile. With compctrlent at 1 an edit alone starts no compile; another bit
    // must be set.
    w->unsaved = 1;
    if (app_settings.compctrlent == 1) w->flags &= (uint8_t)~CODE_WINDOW_CHANGED;
  }
  if (w->kind != KIND_SCRIPT || !w->flags) return nullptr;
  w->flags = 0;
  if (new_file) *new_file = script_loaded;
  script_loaded = 0;
  return w->text;
}

// One-line boxes (find, change, go to) are never saved: their flags are
// the recompile step's alone.
int code_window_unsaved(const code_window *w) {
  // An edit shows first as the changed bit and moves to unsaved once code_window_compile_request
  // has seen it, so both are tested.
  return w->unsaved || (w->kind <= KIND_HELP && (w->flags & CODE_WINDOW_CHANGED));
}

void code_window_mark_saved(code_window *w) {
  w->unsaved = 0;
  if (!(w->flags & CODE_WINDOW_CHANGED)) return;
  w->flags &= (uint8_t)~CODE_WINDOW_CHANGED;
  // The changed bit also stood for a pending recompile; the request bit keeps that alive after the
  // save. With compctrlent at 1 edits do not trigger a compile, so nothing is carried over.
  if (w->kind == KIND_SCRIPT && app_settings.compctrlent != 1) w->flags |= CODE_WINDOW_COMPILE_REQUEST;
}

// ---- creation -----------------------------------------------------------------

struct example_template { const char *name, *text; };
// Indexed by the value given to code_window_new, whose range check of 0 to 11 must follow the size
// of this table.
static const example_template templates[12] = {
    {"", ""},
    {"1D Example", "(x)\rsin(x)"},
    {"1D Example", "(x,t)\rsin(x)*sin(t)"},
    {"1D Example",
     "(x,t,te)\r\r   //Use this as a starting template\r   //for making your own instruments.\r\r"
     "r = snd(x); //<- this is your function!\r\rr *= min(t/.001,1);              //Attack\r"
     "if (t > te) r *= exp((t-te)*-5); //Release\rr"},
    {"1D Example",
     "(a[16]) enum{s,si,t,ti,te,amp,mf,mv};\r/*a[s]   0\r  a[si]  2^((mf-57)/12)*440*PI/smprat\r"
     "  a[t]   Time since noteon\r  a[ti]  1/smprat\r  a[te]  Time since noteoff (or 1e32)\r"
     "  a[amp] exp(mv*.03)*512\r  a[mf]  MIDI freq. 21-108, 60=mid C\r"
     "  a[mv]  MIDI vol.   1-127, 64=normal\r  a[8-15]: scratch (inited to 0's)*/\r\r"
     "r = snd(a[s]); //function shape\ra[s] += a[si]; //inc snd_samp/samp\r"
     "a[t] += a[ti]; //inc time/samp\rif(a[t]<.001) r*=a[t]/.001; //attack\r"
     "if(a[t]>a[te]) a[amp]*=.9999; //decay\rr*a[amp] //return func*amp.envelope"},
    {"2D Example", "(x,y)\rx*y"},
    {"2D Example", "(x,y,&r,&g,&b)\rr = x*256;\rg = y*256;\rb = 0;"},
    {"2D Example", "(x,y,t)\rx^2+y^2-t"},
    {"2D Example", "(x,y,t,&r,&g,&b)\rr = sin(x-t)*256;\rg = sin(y-t)*256;\rb = 0;"},
    {"3D Example", "(x,y,z,&r,&g,&b)\rr = x*128+128;\rg = y*128+128;\rb = z*128+128;\rx^2+y^2+z^2 < 1"},
    {"3D Example",
     "(x,y,z,t,&r,&g,&b)\rr = x*128+128;\rg = y*128+128;\rb = z*128+128;\rx^2+y^2+z^2 < sin(t)+1"},
    {"0D Example",
     "()\r{\r   x = 0;\r   while (1)\r   {\r      x++;\r      cls(0);\r      drawsph(x,yres/2,50);\r"
     "      refresh();\r   }\r}"},
};

code_window *code_window_create_first(const char *initcode) {
  code_window *w = code_window_alloc(initcode ? initcode : "");
  if (!w) return nullptr;
  w->x0 = w->y0 = 0;
  w->x1 = display_state.xres / 2;
  w->y1 = display_state.yres / 2;
  w->flags = CODE_WINDOW_COMPILE_REQUEST;
  w->fit = (uint8_t)(app_settings.fitmodedef ? 1 : 0);
  list_ready();
  code_window_link_front(w);
  active_code_window = w;
  return w;
}

// Opens a template, or a blank window for 0 and for values out of range, offset by 32 from the
// active one. Templates always use fit mode; a blank window follows the fitmodedef setting.
void code_window_new(int value) {
  if (value < 0 || value > 11) value = 0;
  code_window *w = code_window_alloc(templates[value].text);
  if (!w) return;  // no memory: the command does nothing
  w->cursor = 0;
  code_window *a = active_code_window;
  w->x0 = (a ? a->x0 : 0) + 32;
  w->y0 = (a ? a->y0 : 0) + 32;
  w->x1 = w->x0 + display_state.xres / 2;
  w->y1 = w->y0 + display_state.yres / 2;
  w->flags = CODE_WINDOW_COMPILE_REQUEST;
  w->fit = (uint8_t)(value ? 1 : (app_settings.fitmodedef ? 1 : 0));
  w->title_colour = 0xA0A020;
  strcpy(w->path, templates[value].name);
  if (a) a->anchor = -1;
  code_window_link_front(w);
  active_code_window = w;
}

// Empties the only window instead of freeing it.
static void window_empty(code_window *w) {
  // The buffer and its capacity are kept, so emptying needs no allocation and cannot fail.
  w->text[0] = 0;
  w->length = w->cursor = 0;
  w->anchor = -1;
  w->desired_column = w->column = w->line = 0;
  w->scroll_x = w->scroll_y = 0;
  w->x0 = w->y0 = 0;
  w->x1 = display_state.xres / 2;
  w->y1 = display_state.yres / 2;
  w->insert_mode = 1;
  w->drag = 0;
  w->flags = CODE_WINDOW_COMPILE_REQUEST;
  w->unsaved = 0;
  w->kind = KIND_SCRIPT;
  w->frame_state = 1;
  w->fit = 1;
  w->path[0] = w->title[0] = 0;
  w->disk = plat_file_stamp{};
  w->title_colour = 0;
}

void code_window_close(int value) {
  (void)value;
  code_window *w = active_code_window;
  if (!w) return;
  // A window whose text could not be saved (write failed, Save As
  // cancelled) is kept: closing it would lose the text.
  if (code_window_unsaved(w) && !ide_ask_save(w, 0)) return;
  if (code_window_count() <= 1) {
    window_empty(w);
  } else {
    // Unlinking must come first, as code_window_free leaves the neighbours pointing at the record.
    // The count above 1 ensures that a real window, not the sentinel, is then at the front.
    code_window_unlink(w);
    code_window_free(w);
    active_code_window = code_window_list.next;
    if (ide_host.picture_slots_reset) ide_host.picture_slots_reset();
  }
  // Another script is now active, or an empty one, so it has to be compiled in place of the closed
  // text.
  active_code_window->flags = CODE_WINDOW_COMPILE_REQUEST;
}
