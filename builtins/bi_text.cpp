// Bitmap text, the print built-ins, the printf format check and the text
// capture of the "()" mode.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "pictures/pictures.h"

#include "builtins/bi_local.h"

using namespace bi;

// Prints text at the pen, from bitmap sheets while text_font.style is negative and through the
// vector font otherwise. The printf built-ins check the format, expand it into a buffer and pass
// that to print_text, which applies escapes, splits the text at line ends, draws each piece with
// draw_at_pen and may copy it to the capture file. The draw_pen text offsets carry the position
// from one print to the next. The print built-ins raise target_view while they draw, which sends
// the output to the script view; without it bitmap_text_printf draws into the frame.
text_font_t text_font = {
    {4, 6, 6, 7, 8, 8, 8, 8, 9, 12},
    {6, 8, 10, 12, 12, 13, 14, 15, 16, 16},
    {},
    4,
    -1,
    12.0,
    16.0,
    0,
};

// The state is 0 when idle, 1 when a capture is asked for and 2 while the file is open.
capture_state_t capture_state;

// Keeps the pointer without copying the pixels, so they have to outlive the sheet. Glyphs lie in
// one column in character order: an 8 by 12 font needs a width of at least 8 and a height of at
// least 256 * 12 = 3072.
void font_set_sheet(int i, const uint32_t *pixels, int pitch, int width, int height) {
  if (i < 0 || i >= FONT_COUNT) return;
  // A sheet that does not hold 256 cells of this font is not used.
  if (pixels && (width < text_font.cell_w[i] || height < 256 * text_font.cell_h[i])) pixels = nullptr;
  // A refused sheet is stored too, with null pixels. bitmap_draw then draws nothing for that font,
  // and fonts_decode recognises the refusal by it.
  text_font.sheet[i] = {pixels, pitch, width, height};
}

// Buffers that fonts_decode allocated and fonts_free releases. Pixels set directly through
// font_set_sheet are not listed and stay the caller's.
static uint32_t *font_buffers[FONT_COUNT];

void fonts_free(void) {
  for (int i = 0; i < FONT_COUNT; i++) {
    // Clears the sheet only if it shows our own buffer, so pixels installed by someone else stay
    // in use.
    if (text_font.sheet[i].pixels == font_buffers[i]) text_font.sheet[i] = {};
    free(font_buffers[i]);
    font_buffers[i] = nullptr;
  }
}

// A font whose picture is absent, cannot be decoded or has the wrong shape is left without a
// sheet, and the others still load. Returns how many were installed.
int fonts_decode(const font_picture pictures[FONT_COUNT], int curfont) {
  fonts_free();
  int installed = 0;
  for (int i = 0; i < FONT_COUNT; i++) {
    text_font.sheet[i] = {};
    int w = 0, h = 0;
    if (!pictures[i].data || pic_probe_size(pictures[i].data, pictures[i].length, &w, &h) < 0)
      continue;
    uint32_t *buf = (uint32_t *)calloc((size_t)w * (size_t)h, 4);
    if (!buf) continue;
    if (pic_decode(pictures[i].data, pictures[i].length, buf, w * 4, w, h, 0, 0) < 0) {
      free(buf);
      continue;
    }
    font_set_sheet(i, buf, w * 4, w, h);
    if (!text_font.sheet[i].pixels) {  // not a glyph column of this cell size
      free(buf);
      continue;
    }
    // Recorded only once the sheet is accepted; the failure paths above free the buffer
    // themselves.
    font_buffers[i] = buf;
    installed++;
  }
  if (curfont >= 0 && curfont < FONT_COUNT) text_font.font_index = curfont;
  return installed;
}

// Needs an exact match of both sizes: 8 by 13 gives 5, while 8 by 16 gives -1.
int font_find(int w, int h) {
  for (int i = FONT_COUNT - 1; i >= 0; i--)
    if (text_font.cell_w[i] == w && text_font.cell_h[i] == h) return i;
  return -1;
}

// ---- bitmap printer ------------------------------------------------------------

struct text_target { uint32_t *const *rows; int width, height; };

static text_target current_target() {
  if (text_font.target_view) return {script_view.rows, script_view.width, script_view.height};
  return {frame_target.row_starts, frame_target.width, frame_target.height};
}

// A negative colour means transparent: with bg negative only the ink is written, with fg negative
// only the paper around it.
static void bitmap_draw(int font, int x, int y, int fg, int bg, const char *s, int len) {
  if (fg < 0 && bg < 0) return;
  if ((unsigned)font >= FONT_COUNT) return;
  const font_sheet &sh = text_font.sheet[font];
  if (!sh.pixels) return;
  const int cw = text_font.cell_w[font], ch = text_font.cell_h[font];
  const text_target t = current_target();
  const uint32_t fgc = (uint32_t)fg | 0xFF000000u;
  for (int i = 0; i < ch; i++) {
    int ry = y + i;
    // The unsigned compare rejects negative rows as well as rows below the target; the column test
    // further down works the same way.
    if ((unsigned)ry >= (unsigned)t.height) continue;
    uint32_t *row = t.rows[ry];
    int cx = x;
    for (int k = 0; k < len; k++) {
      unsigned char c = (unsigned char)s[k];
      int reps = 1;
      // A tab is drawn as three blanks. print_text advances its column by the same three cells, so
      // the two have to change together.
      if (c == '\t') { c = ' '; reps = 3; }
      // The row inside the sheet is the character code times the cell height plus the glyph row:
      // 'A' (65) in a 12-row font starts at row 780. The pitch is in bytes.
      const uint32_t *g =
          (const uint32_t *)((const char *)sh.pixels + (size_t)(c * ch + i) * sh.pitch);
      for (int r = 0; r < reps; r++, cx += cw)
        for (int j = 0; j < cw; j++) {
          int px = cx + j;
          if ((unsigned)px >= (unsigned)t.width) continue;
          bool ink = (g[j] & 0xFF) != 0;
          if (ink) {
            if (fg >= 0) row[px] = fgc;
          } else if (bg >= 0) {
            row[px] = (uint32_t)bg;
          }
        }
    }
  }
}

int bitmap_text_printf(int font, int x, int y, int foreground, int background,
                       const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  // n is the full formatted length and may exceed the buffer, so the drawn length is taken from
  // the text that fitted. The caller still gets n.
  int len = (int)strlen(buf);
  bitmap_draw(font, x, y, foreground, background, buf, len);
  return n;
}

// ---- pen and text offsets ------------------------------------------------------

static int cell_width() {
  return text_font.style < 0 ? text_font.cell_w[text_font.font_index] : round_i(text_font.vector_w);
}
static int line_height() {
  return text_font.style < 0 ? text_font.cell_h[text_font.font_index] : round_i(text_font.vector_h);
}

// Draws len characters at pen + (dx, dy) in the current style.
static void draw_at_pen(int dx, int dy, const char *s, int len) {
  if (text_font.style < 0) {
    char buf[2048];
    // Bitmap text beyond 2047 characters is cut.
    if (len > (int)sizeof buf - 1) len = sizeof buf - 1;
    memcpy(buf, s, len);
    buf[len] = 0;
    bitmap_draw(text_font.font_index, round_i(draw_pen.x) + dx, round_i(draw_pen.y) + dy,
                draw_colour.rgb, -1, buf, len);
  } else {
    // s need not end after len characters, so the precision in the format bounds the read.
    vector_text_printf(draw_pen.x + dx, draw_pen.y + dy, text_font.vector_w, text_font.vector_h,
                       draw_colour.rgb, text_font.style, "%.*s", len, s);
  }
}

// An unknown size keeps the current bitmap font, but the call still switches away from the vector
// font.
double bi_setfont(double w, double h) {
  int f = font_find(round_i(w), round_i(h));
  if (f >= 0) text_font.font_index = f;
  text_font.style = -1;
  return 0.0;
}

double bi_setfont3(double w, double h, double style) {
  text_font.vector_w = w;
  text_font.vector_h = h;
  int s = round_i(style);
  // Clamped to 0 or 1, because a negative style would select the bitmap font.
  text_font.style = s < 0 ? 0 : (s > 1 ? 1 : s);
  return 0.0;
}

double bi_printnum(double x) {
  char buf[512];
  // The longest finite double prints as a sign, 309 digits, a point and 6 decimals, 317
  // characters, so it fits.
  int n = snprintf(buf, sizeof buf, "%f", x);
  if (n < 0) n = 0;
  if (n > (int)sizeof buf - 1) n = sizeof buf - 1;
  gate_enter();
  // Raised and lowered inside the gate. A graph thread is never suspended there, so it cannot be
  // stopped with the flag still set.
  text_font.target_view = 1;
  draw_at_pen(draw_pen.text_dx, draw_pen.text_dy, buf, n);
  text_font.target_view = 0;
  gate_leave();
  draw_pen.text_dx = 0;
  draw_pen.text_dy += line_height();
  return 0.0;
}

// Draws at the pen itself, ignoring the text offsets and leaving them as they are. Codes wrap at
// 256, so 321 prints 'A'.
double bi_printchar(double c) {
  char ch = (char)(round_i(c) & 255);
  gate_enter();
  text_font.target_view = 1;
  draw_at_pen(0, 0, &ch, 1);
  text_font.target_view = 0;
  gate_leave();
  return 0.0;
}

double bi_fputc(double c) {
  int b = round_i(c) & 255;
  if (capture_state.state == 2 && capture_state.file) fputc(b, capture_state.file);
  return 0.0;
}

// ---- format check ------------------------------------------------------------------
//
// The check walks the format exactly as the C formatter will: a conversion
// starts at '%', runs over flags, width, precision, argument position and
// size letters, and ends at its conversion letter. Only the floating-point
// letters e, E, f, g and G (and "%%") pass: the script can hand nothing but
// doubles. Backslashes are plain text to the formatter (the escapes are
// applied to its output), so they hide nothing from the check.
int printf_check_format(const char *format) {
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    p++;
    while (*p && strchr("-+ #0'I123456789.*$hlLqjzZt", *p)) p++;
    char c = *p;
    if (c == 0) return 0;  // a lone '%' at the end consumes nothing
    // "%5.2f" passes: the scan skips 5, the point and 2 and stops at f. "%d" stops at d, and that
    // letter is returned as the refusal.
    if (c == '%' || c == 'e' || c == 'E' || c == 'f' || c == 'g' || c == 'G') continue;
    return (unsigned char)c;
  }
  return 0;
}

// Returns -1 for a null format, 0 for a refused one and otherwise the length that print_text
// reports.
static double print_formatted(int to_capture, const char *format, va_list ap) {
  if (!format) return -1.0;
  int bad = printf_check_format(format);
  if (bad) {
    char msg[64];
    int n = snprintf(msg, sizeof msg, "%%%c in printf disabled", bad);
    gate_enter();
    text_font.target_view = 1;
    draw_at_pen(draw_pen.text_dx, draw_pen.text_dy, msg, n);
    text_font.target_view = 0;
    gate_leave();
    // The message is always 21 characters long: the percent sign, the letter and the 19 of " in
    // printf disabled".
    draw_pen.text_dx += 21 * cell_width();
    return 0.0;
  }
  char buf[2048];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  if (n < 0) buf[0] = 0;
  return (double)print_text(buf, to_capture);
}

double bi_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  double r = print_formatted(0, format, ap);
  va_end(ap);
  return r;
}

double bi_fprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  double r = print_formatted(1, format, ap);
  va_end(ap);
  return r;
}

// ---- print_text --------------------------------------------------------------------

static int apply_escapes(char *s) {
  // Works in place: o never passes i, so no unread character is overwritten. A backslash followed
  // by b removes the last character kept, turning "ab\bc" into "ac".
  int o = 0;
  for (int i = 0; s[i]; i++) {
    char c = s[i];
    if (c != '\\') { s[o++] = c; continue; }
    char n = s[i + 1];
    if (!n) break;  // a backslash at the end is dropped
    i++;
    switch (n) {
      case 'b': if (o > 0) o--; break;
      case 'r': s[o++] = '\r'; break;
      case 'n': s[o++] = '\n'; break;
      case 't': s[o++] = '\t'; break;
      default: s[o++] = n; break;
    }
  }
  s[o] = 0;
  return o;
}

// Changes the caller's buffer and returns its length after the escapes. With an 8 by 12 font and
// zero offsets, "ab", a line feed and "cd" draw at (0,0) and (0,12) and leave the offsets at
// (16,12).
int print_text(char *text, int to_capture) {
  int len = apply_escapes(text);
  FILE *cap = (to_capture && capture_state.state == 2) ? capture_state.file : nullptr;
  gate_enter();
  text_font.target_view = 1;
  // Runs ahead over the characters while text_dx stays at the start of the piece, since
  // draw_at_pen needs the start.
  int col = draw_pen.text_dx;
  int start = 0;
  for (int i = 0;; i++) {
    char c = text[i];
    if (c && c != '\r' && c != '\n') {
      if (text_font.style < 0)
        col += (c == '\t' ? 3 : 1) * text_font.cell_w[text_font.font_index];
      else
        col = round_i(col + (c == '\t' ? 3 : 1) * text_font.vector_w);
      continue;
    }
    int piece = i - start;
    if (piece > 0) {
      draw_at_pen(draw_pen.text_dx, draw_pen.text_dy, text + start, piece);
      if (cap) fwrite(text + start, 1, piece, cap);
    }
    if (!c) break;
    bool lf = c == '\n';
    // A carriage return with a line feed counts as one line end. A lone one goes back to the left
    // edge without moving down.
    if (c == '\r' && text[i + 1] == '\n') {
      i++;
      lf = true;
    }
    if (cap) fputs(lf ? "\r\n" : "\r", cap);
    col = 0;
    draw_pen.text_dx = 0;
    if (lf) draw_pen.text_dy += line_height();
    start = i + 1;
  }
  draw_pen.text_dx = col;
  text_font.target_view = 0;
  gate_leave();
  return len;
}

// ---- capture file --------------------------------------------------------------------

// The running program's thread cannot show a box in the window: the first
// failure waits for the main thread, which says it.
static void capture_failed(int error) {
  // The first failure is kept until it is taken; later ones are dropped.
  if (__atomic_load_n(&capture_state.failed, __ATOMIC_ACQUIRE)) return;
  snprintf(capture_state.failed_name, sizeof capture_state.failed_name, "%s", capture_state.name);
  capture_state.failed_error = error;
  // Set last, with release order, so a thread that sees the flag also sees the name and the error.
  __atomic_store_n(&capture_state.failed, 1, __ATOMIC_RELEASE);
}

// name has to have room for PATH_MAX bytes. Returns 0 and leaves both outputs alone when no
// failure is waiting.
int capture_failure_take(char *name, int *error) {
  if (!__atomic_load_n(&capture_state.failed, __ATOMIC_ACQUIRE)) return 0;
  snprintf(name, PATH_MAX, "%s", capture_state.failed_name);
  *error = capture_state.failed_error;
  // Cleared only after copying, so capture_failed cannot overwrite the name during the copy.
  __atomic_store_n(&capture_state.failed, 0, __ATOMIC_RELEASE);
  return 1;
}

void capture_open_requested(void) {
  if (capture_state.state != 1) return;
  capture_state.file = plat_replace_begin(&capture_state.out, capture_state.name, PLAT_REPLACE_MODE_DEFAULT);
  if (!capture_state.file) capture_failed(capture_state.out.error);
  // A failed open goes back to 0, so the request is not tried again.
  capture_state.state = capture_state.file ? 2 : 0;
}

// A request that was never opened has no file, so it is dropped without a commit.
void capture_close_open(void) {
  if (capture_state.state == 0) return;
  if (capture_state.file && plat_replace_commit(&capture_state.out) != 0) capture_failed(capture_state.out.error);
  capture_state.file = nullptr;
  capture_state.state = 0;
}

// Called once it opens a requested capture, called again it commits it; in state 0 it does
// nothing.
void capture_step(void) {
  if (capture_state.state == 1) capture_open_requested();
  else capture_close_open();
}
