// What the platform asks the X server itself, through SDL's own connection
// (SDL 2.26 answers neither): whether the right Alt key is the layout's
// AltGr, and the clipboard's text read whole, including the transfer in
// parts (INCR) that owners use for large texts.
// Everything here runs on the main thread, the one that pumps SDL's events:
// the events this file waits for are taken out of Xlib's queue by window
// and type, so SDL's own events stay queued for it.
#include "platform/platform.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// SDL's display connection while its window is on an X server; null on any
// other video driver (Wayland, offscreen ...).
static Display* x_display(void) {
  if (!plat_sdl_window) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(plat_sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

// ---- AltGr ------------------------------------------------------------------
// The right Alt key is AltGr when its first-level symbol in the active group
// is ISO_Level3_Shift or Mode_switch (de, fr and most European layouts);
// with Alt_R (us, gb) it is a second Alt. The key is found by its XKB name
// <RALT>, so any keycode set works. The map is read again after a keymap
// change (setxkbmap, a desktop's layout switch).
static bool keymap_read;
static bool altgr_in_group[XkbNumKbdGroups];

void plat_x11_keymap_changed(void) { keymap_read = false; }

static void read_keymap(Display* d) {
  keymap_read = true;
  memset(altgr_in_group, 0, sizeof altgr_in_group);
  XkbDescPtr desc = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
  if (!desc) return;
  if (XkbGetNames(d, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
    for (int kc = desc->min_key_code; kc <= desc->max_key_code; kc++) {
      if (strncmp(desc->names->keys[kc].name, "RALT", XkbKeyNameLength) != 0) continue;
      int groups = XkbKeyNumGroups(desc, kc);
      for (int g = 0; g < groups && g < XkbNumKbdGroups; g++) {
        KeySym s = XkbKeySymEntry(desc, kc, 0, g);
        altgr_in_group[g] = s == XK_ISO_Level3_Shift || s == XK_Mode_switch;
      }
      // A group the key has no symbols of falls back to its first one.
      for (int g = groups; g < XkbNumKbdGroups; g++) altgr_in_group[g] = groups > 0 && altgr_in_group[0];
      break;
    }
  }
  XkbFreeKeyboard(desc, 0, True);
}

int plat_x11_right_alt_is_altgr(void) {
  Display* d = x_display();
  if (!d) return PLAT_X11_NOT_X;
  if (!keymap_read) read_keymap(d);
  XkbStateRec state;
  int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  if (group < 0 || group >= XkbNumKbdGroups) group = 0;
  return altgr_in_group[group] ? 1 : 0;
}

// ---- the clipboard ---------------------------------------------------------------
// The window SDL's clipboard window had when the program last put text on
// the clipboard: while it owns the selection, SDL reads its own text back.
static Window own_owner;

void plat_x11_clipboard_taken(void) {
  Display* d = x_display();
  own_owner = d ? XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)) : 0;
}

// The owner must show progress (its answer, the next part) within this
// time, or the transfer counts as failed: a frozen owner never hangs the
// editor.
static const int clipboard_wait_ms = 5000;

static long long now_ms(void) { return (long long)(plat_seconds() * 1000.0); }

// The next event of `type` for window w, waiting until the deadline; false
// when none came.
static bool wait_event(Display* d, Window w, int type, XEvent* ev, long long deadline) {
  for (;;) {
    if (XCheckTypedWindowEvent(d, w, type, ev)) return true;
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, left < 50 ? (int)left : 50);  // EINTR too: the queue is looked at again
    XEventsQueued(d, QueuedAfterReading);
  }
}

// Growing byte buffer (malloc'ed, so that a clipboard too large for memory
// is a failed read, not an exception).
struct bytes {
  char* p = nullptr;
  size_t n = 0, cap = 0;
  bool add(const unsigned char* s, size_t k) {
    if (n + k + 1 > cap) {
      size_t c = cap ? cap : 4096;
      while (c < n + k + 1) c += c / 2;
      char* q = (char*)realloc(p, c);
      if (!q) return false;
      p = q;
      cap = c;
    }
    memcpy(p + n, s, k);
    n += k;
    p[n] = 0;
    return true;
  }
};

// Appends the whole 8-bit property to out (in pieces, so that no reply is
// larger than a piece) and deletes it. False when it is no text or does not
// fit into memory (*why says which).
static bool take_property(Display* d, Window w, Atom prop, bytes* out, const char** why) {
  const long piece = 1 << 18;  // in 32-bit units: 1 MiB
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* v = nullptr;
    if (XGetWindowProperty(d, w, prop, offset, piece, False, AnyPropertyType, &type, &format, &n, &after, &v) !=
        Success) {
      *why = "it cannot be read";
      return false;
    }
    bool ok = n == 0 || format == 8;
    if (!ok) *why = "it is not text";
    if (ok && n && !out->add(v, n)) {
      ok = false;
      *why = "it does not fit into memory";
    }
    if (v) XFree(v);
    if (!ok) return false;
    if (!after) break;
    offset += (long)(n / 4);
  }
  XDeleteProperty(d, w, prop);
  return true;
}

// The type of a property, None when it is not there.
static Atom property_type(Display* d, Window w, Atom prop) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* v = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &v) != Success)
    type = None;
  if (v) XFree(v);
  return type;
}

static int read_clipboard(Display* d, char** text, size_t* length);

int plat_x11_clipboard_read(char** text, size_t* length) {
  if (Display* d = x_display()) return read_clipboard(d, text, length);
  // Before the window exists (start-up's /clip) a connection of its own.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "x11") != 0) return PLAT_X11_NOT_X;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return PLAT_X11_NOT_X;
  int r = read_clipboard(d, text, length);
  XCloseDisplay(d);
  return r;
}

static int read_clipboard(Display* d, char** text, size_t* length) {
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Window owner = XGetSelectionOwner(d, clipboard);
  if (owner == None) return 0;
  // SDL answers for its own window only when its events are pumped, which
  // waiting here would block: its own text it reads back directly.
  if (owner == own_owner) return PLAT_X11_NOT_X;
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), incr = XInternAtom(d, "INCR", False);
  Atom prop = XInternAtom(d, "QUIXPLOT_CLIPBOARD", False);
  // A window of this read alone: events of an earlier read that gave up
  // went to a window that no longer exists, and SDL ignores them.
  XSetWindowAttributes attr = {};
  attr.event_mask = PropertyChangeMask;
  Window w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                           &attr);
  XConvertSelection(d, clipboard, utf8, prop, w, CurrentTime);
  XFlush(d);
  int result = -1;
  const char* why = "its owner did not answer";
  bytes got;
  XEvent ev;
  if (wait_event(d, w, SelectionNotify, &ev, now_ms() + clipboard_wait_ms)) {
    if (ev.xselection.property == None) {
      result = 0;  // the owner has no text to give
    } else if (property_type(d, w, prop) != incr) {
      if (take_property(d, w, prop, &got, &why)) result = 1;
    } else {
      // In parts: deleting the INCR property asks for the first part; each
      // new value of the property is the next part, deleting it asks for
      // the one after, and an empty part is the end.
      // The owner's writing of the INCR property came before its answer:
      // that event is no part.
      while (XCheckTypedWindowEvent(d, w, PropertyNotify, &ev)) {}
      XDeleteProperty(d, w, prop);
      XFlush(d);
      why = "its owner stopped in the middle of the transfer";
      long long deadline = now_ms() + clipboard_wait_ms;
      while (wait_event(d, w, PropertyNotify, &ev, deadline)) {
        if (ev.xproperty.atom != prop || ev.xproperty.state != PropertyNewValue) continue;
        size_t before = got.n;
        if (!take_property(d, w, prop, &got, &why)) break;
        XFlush(d);
        if (got.n == before) {
          result = 1;
          break;
        }
        deadline = now_ms() + clipboard_wait_ms;
      }
    }
  }
  XDestroyWindow(d, w);
  XFlush(d);
  if (result == 1 && got.n == 0) result = 0;  // an empty text is no text
  if (result != 1) {
    free(got.p);
    if (result < 0) fprintf(stderr, "The clipboard's text could not be read: %s.\n", why);
    return result;
  }
  *text = got.p;
  *length = got.n;
  return 1;
}

// ---- the desktop's double-click -----------------------------------------------------
// A desktop's settings manager (GNOME's, Xfce's, xsettingsd) offers its
// settings on the window that owns the selection _XSETTINGS_S<screen>, in
// its property _XSETTINGS_SETTINGS: a byte-order byte, 3 unused, the serial,
// the count, then per setting its type (0 integer, 1 string, 2 colour), an
// unused byte, the name's length (16 bits), the name padded to 4, the serial
// of its last change, and the value (an integer: 32 bits; a string: its
// length and bytes padded to 4; a colour: four 16-bit values).
static int manager_error;
static int note_manager_error(Display*, XErrorEvent*) {
  manager_error = 1;
  return 0;
}

static void read_manager_settings(const unsigned char* v, unsigned long n, int* ms, int* distance) {
  if (n < 12) return;
  bool msb = v[0] == MSBFirst;
  auto u16 = [&](unsigned long at) { return msb ? (v[at] << 8 | v[at + 1]) : (v[at + 1] << 8 | v[at]); };
  auto u32 = [&](unsigned long at) {
    uint32_t b0 = v[at], b1 = v[at + 1], b2 = v[at + 2], b3 = v[at + 3];
    return msb ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
  };
  auto pad4 = [](unsigned long k) { return (k + 3) & ~3ul; };
  uint32_t count = u32(8);
  unsigned long at = 12;
  for (uint32_t i = 0; i < count && at + 4 <= n; i++) {
    int type = v[at];
    unsigned long name_len = (unsigned long)u16(at + 2), name_at = at + 4;
    at = name_at + pad4(name_len) + 4;  // past the name and the serial
    if (at > n) return;
    std::string name((const char*)v + name_at, name_len);
    if (type == 0) {
      if (at + 4 > n) return;
      int value = (int)u32(at);
      if (name == "Net/DoubleClickTime") *ms = value;
      if (name == "Net/DoubleClickDistance") *distance = value;
      at += 4;
    } else if (type == 1) {
      if (at + 4 > n) return;
      at += 4 + pad4(u32(at));
    } else if (type == 2) {
      at += 8;
    } else {
      return;  // a type this reader does not know: the rest cannot be read
    }
  }
}

int plat_x11_double_click(int* ms, int* distance) {
  Display* d = x_display();
  if (!d) return PLAT_X11_NOT_X;
  *ms = *distance = -1;
  char name[32];
  snprintf(name, sizeof name, "_XSETTINGS_S%d", DefaultScreen(d));
  Atom selection = XInternAtom(d, name, False), prop = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  Window owner = XGetSelectionOwner(d, selection);
  if (owner == None) return 0;
  // The manager can end between the two requests: its window's BadWindow
  // is then no error of the program's (Xlib's default handler would end it).
  XSync(d, False);
  manager_error = 0;
  XErrorHandler before = XSetErrorHandler(note_manager_error);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* v = nullptr;
  int rc = XGetWindowProperty(d, owner, prop, 0, 1 << 16, False, prop, &type, &format, &n, &after, &v);
  XSync(d, False);
  XSetErrorHandler(before);
  bool read = rc == Success && !manager_error && v && type == prop && format == 8;
  if (read) read_manager_settings(v, n, ms, distance);
  if (v) XFree(v);
  return read ? 1 : 0;
}
