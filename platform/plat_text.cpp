// Text between the desktop and the program: the desktop's text is UTF-8
// with LF line ends, the program's characters are single bytes (the code
// points 1..255). Typed text and the clipboard's text come in by one rule;
// text the program puts on the clipboard goes out as UTF-8 with LF.
#include "platform/platform.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>

size_t plat_utf8_to_chars(const char* in, size_t n, char* out) {
  const unsigned char* p = (const unsigned char*)in;
  const unsigned char* end = p + n;
  size_t k = 0;
  while (p < end) {
    uint32_t cp;
    int len;
    if (*p < 0x80) { cp = *p; len = 1; }
    else if ((*p & 0xE0) == 0xC0) { cp = *p & 0x1F; len = 2; }
    else if ((*p & 0xF0) == 0xE0) { cp = *p & 0x0F; len = 3; }
    else if ((*p & 0xF8) == 0xF0) { cp = *p & 0x07; len = 4; }
    else { p++; continue; }  // a stray continuation byte, or no lead byte at all
    int i = 1;
    for (; i < len && p + i < end && (p[i] & 0xC0) == 0x80; i++) cp = (cp << 6) | (p[i] & 0x3F);
    p += i;
    if (i < len) continue;  // cut short: the bytes read are dropped
    if (cp >= 1 && cp < 256) out[k++] = (char)cp;
  }
  return k;
}

size_t plat_chars_to_utf8(const char* in, size_t n, char* out) {
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)in[i];
    if (c < 0x80) {
      out[k++] = (char)c;
    } else {
      out[k++] = (char)(0xC0 | (c >> 6));
      out[k++] = (char)(0x80 | (c & 0x3F));
    }
  }
  return k;
}

// One well-formed UTF-8 sequence at p: its length (its code point in *cp),
// or 0 when the bytes there are no such sequence.
static int utf8_sequence(const unsigned char* p, const unsigned char* end, uint32_t* cp) {
  static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  int len = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 0;
  if (!len || end - p < len) return 0;
  uint32_t c = len == 1 ? *p : *p & (0x7F >> len);
  for (int i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

int plat_utf8_valid(const char* s, size_t n) {
  const unsigned char* p = (const unsigned char*)s;
  const unsigned char* end = p + n;
  uint32_t cp;
  for (int len; p < end; p += len)
    if (!(len = utf8_sequence(p, end, &cp))) return 0;
  return 1;
}

size_t plat_name_to_chars(const char* name, size_t n, char* out) {
  if (!plat_utf8_valid(name, n)) {
    memcpy(out, name, n);
    out[n] = 0;
    return n;
  }
  const unsigned char* p = (const unsigned char*)name;
  const unsigned char* end = p + n;
  size_t k = 0;
  uint32_t cp;
  for (int len; p < end; p += len) {
    len = utf8_sequence(p, end, &cp);
    out[k++] = cp < 256 ? (char)cp : (char)PLAT_NAME_PLACEHOLDER;
  }
  out[k] = 0;
  return k;
}

// ---- clipboard --------------------------------------------------------------
// On X the text is read here, whole, in parts where its owner sends it so
// (SDL 2.26 reads only texts sent in one piece, and gives an empty text for
// the others); the program's own text and other video drivers take SDL's
// way, where an empty text is all SDL says of a text it could not read.
// Either way a clipboard that gives nothing readable gives null: the
// caller then changes nothing.
char* plat_clipboard_get(void) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  char* utf8 = nullptr;  // the X reader's text (malloc'ed), or SDL's (SDL_malloc'ed)
  size_t n = 0;
  int r = plat_x11_clipboard_read(&utf8, &n);
  bool from_sdl = r == PLAT_X11_NOT_X;
  if (from_sdl) {
    utf8 = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
    n = utf8 ? strlen(utf8) : 0;
  } else if (r != 1) {
    return nullptr;
  }
  // Decoding never makes a text longer.
  char* chars = n ? (char*)malloc(n + 1) : nullptr;
  size_t k = chars ? plat_utf8_to_chars(utf8, n, chars) : 0;
  if (from_sdl) SDL_free(utf8);
  else free(utf8);
  if (!k) {
    // Nothing the editor can hold (as typing such characters types none).
    free(chars);
    return nullptr;
  }
  chars[k] = 0;
  return chars;
}

int plat_clipboard_set(const char* text) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return -1;
  size_t n = strlen(text);
  // CR LF and a lone CR become LF; every other byte keeps its character.
  char* lf = (char*)malloc(n + 1);
  char* utf8 = (char*)malloc(2 * n + 1);
  if (!lf || !utf8) {
    free(lf);
    free(utf8);
    return -1;
  }
  size_t m = 0;
  for (size_t i = 0; i < n; i++) {
    if (text[i] == '\r') {
      lf[m++] = '\n';
      if (text[i + 1] == '\n') i++;
    } else {
      lf[m++] = text[i];
    }
  }
  utf8[plat_chars_to_utf8(lf, m, utf8)] = 0;
  int ok = SDL_SetClipboardText(utf8) == 0;
  free(lf);
  free(utf8);
  if (!ok) return -1;
  plat_x11_clipboard_taken();
  return 0;
}
