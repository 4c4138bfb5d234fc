// The Host and Join dialog, drawn inside the program's window with the
// built-in bitmap font, and the two commands around it. The dialog has the
// server field (disabled for Host), the port field, the protocol choice UDP
// or TCP, Connect and Cancel. Keys: Tab and Shift+Tab move the focus, typing
// and Backspace edit the focused field, Up and Down (or Space) choose the
// protocol, Enter connects (Space on the focused button presses it), Esc
// cancels; a click (on the release of a press that began on the same
// control) focuses a field, chooses a protocol or presses a button. The
// protocol chosen becomes the setting on Connect only: Cancel (or Esc, or
// the window's close) leaves every setting as it was.
// Tests answer it with net_dialog_script.
#include "net/net_local.h"
#include "builtins/builtins.h"
#include "settings/settings.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int net_dialog_is_join;
char net_dialog_server[1024];
uint16_t net_dialog_port;

static plat_replies<net_dialog_answer> dialog_replies;
static int dialogs_run;

void net_dialog_script(const net_dialog_answer* answers, int count) { plat_replies_set(&dialog_replies, answers, count); }
int net_dialog_count(void) { return dialogs_run; }

// What the dialog procedure does with a field's text: ignored when it
// begins with '?'; the port is read with automatic base into 16 bits.
static void take_server(const char* text) {
  if (text[0] == '?') return;
  snprintf(net_dialog_server, sizeof net_dialog_server, "%s", text);
}
static void take_port(const char* text) {
  if (text[0] == '?') return;
  net_dialog_port = (uint16_t)strtol(text, nullptr, 0);
}

namespace {

enum { F_SERVER, F_PORT, F_UDP, F_TCP, F_CONNECT, F_CANCEL, F_COUNT };

struct dialog {
  char server[1024], port[32];
  int netproto;       // the protocol chosen: 0 UDP, 1 TCP (the setting until one is)
  int focus, result;  // result: 0 running, 1 Connect, -1 Cancel
};

// Dialog units to pixels: a quarter of a character cell across, an eighth down.
struct layout {
  int x0, y0, cw, ch;
  int px(int du) const { return x0 + du * cw / 4; }
  int py(int du) const { return y0 + du * ch / 8; }
};

struct control { int kind, x, y, w, h; };
const control controls[F_COUNT] = {
    {F_SERVER, 10, 16, 100, 15}, {F_PORT, 125, 16, 30, 15}, {F_UDP, 168, 10, 30, 15},
    {F_TCP, 168, 23, 30, 15},    {F_CONNECT, 5, 46, 150, 20}, {F_CANCEL, 165, 46, 40, 20},
};

int font_index(void) {
  int f = app_settings.curfont;
  return f >= 0 && f < FONT_COUNT ? f : 4;
}

layout get_layout(void) {
  layout l;
  int f = font_index();
  l.cw = text_font.cell_w[f] > 0 ? text_font.cell_w[f] : 8;
  l.ch = text_font.cell_h[f] > 0 ? text_font.cell_h[f] : 12;
  int w = 210 * l.cw / 4, h = 71 * l.ch / 8 + l.ch + 4;
  l.x0 = (frame_target.width - w) / 2;
  l.y0 = (frame_target.height - h) / 2 + l.ch + 4;  // below the title bar
  if (l.x0 < 0) l.x0 = 0;
  if (l.y0 < l.ch + 4) l.y0 = l.ch + 4;
  return l;
}

void fill(int x0, int y0, int x1, int y1, uint32_t rgb) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > frame_target.width) x1 = frame_target.width;
  if (y1 > frame_target.height) y1 = frame_target.height;
  for (int y = y0; y < y1; y++) {
    uint32_t* row = (uint32_t*)((uint8_t*)frame_target.base + (size_t)y * (size_t)frame_target.pitch);
    for (int x = x0; x < x1; x++) row[x] = 0xFF000000u | rgb;
  }
}

void frame_box(int x0, int y0, int x1, int y1, uint32_t rgb) {
  fill(x0, y0, x1, y0 + 1, rgb);
  fill(x0, y1 - 1, x1, y1, rgb);
  fill(x0, y0, x0 + 1, y1, rgb);
  fill(x1 - 1, y0, x1, y1, rgb);
}

void text(const layout& l, int x, int y, uint32_t fg, int bg, const char* s) {
  bitmap_text_printf(font_index(), x, y, (int)fg, bg, "%s", s);
  (void)l;
}

bool enabled(int k) { return k != F_SERVER || net_dialog_is_join; }

void draw(const dialog& d) {
  layout l = get_layout();
  int x1 = l.px(210), y1 = l.py(71);
  fill(l.x0, l.y0 - l.ch - 4, x1, y1, 0xE0D8D0);
  fill(l.x0, l.y0 - l.ch - 4, x1, l.y0, 0x404880);
  text(l, l.x0 + l.cw, l.y0 - l.ch - 2, 0xFFFFFF, -1,
       net_dialog_is_join ? "Join QUIXPLOT server.." : "Host QUIXPLOT server..");
  // The three group boxes.
  const struct { int x, y, w, h; const char* label; } groups[3] = {
      {5, 3, 110, 36, "Server (IP or name):"}, {120, 3, 40, 36, "Port:"}, {165, 3, 40, 36, "Protocol:"}};
  for (auto& g : groups) {
    frame_box(l.px(g.x), l.py(g.y) + l.ch / 2, l.px(g.x + g.w), l.py(g.y + g.h), 0x808080);
    text(l, l.px(g.x) + l.cw / 2, l.py(g.y), 0, 0xE0D8D0, g.label);
  }
  for (int k = 0; k < F_COUNT; k++) {
    const control& c = controls[k];
    int cx0 = l.px(c.x), cy0 = l.py(c.y), cx1 = l.px(c.x + c.w), cy1 = l.py(c.y + c.h);
    bool focus = d.focus == k;
    switch (k) {
      case F_SERVER:
      case F_PORT: {
        const char* s = k == F_SERVER ? d.server : d.port;
        fill(cx0, cy0, cx1, cy1, enabled(k) ? 0xFFFFFF : 0xD0D0D0);
        frame_box(cx0, cy0, cx1, cy1, focus ? 0x000000 : 0x808080);
        // The end of a long text stays in view.
        int room = (cx1 - cx0 - 4) / l.cw - 1;
        int n = (int)strlen(s);
        char shown[1100];
        snprintf(shown, sizeof shown, "%s%s", n > room && room > 0 ? s + n - room : s, focus ? "_" : "");
        text(l, cx0 + 2, cy0 + (cy1 - cy0 - l.ch) / 2, enabled(k) ? 0x000000 : 0x808080, -1, shown);
        break;
      }
      case F_UDP:
      case F_TCP: {
        bool on = d.netproto == (k == F_TCP ? 1 : 0);
        int r = l.ch / 2;
        int by = cy0 + (cy1 - cy0 - r) / 2;
        frame_box(cx0, by, cx0 + r, by + r, 0x404040);
        if (on) fill(cx0 + 2, by + 2, cx0 + r - 2, by + r - 2, 0x000000);
        text(l, cx0 + r + l.cw / 2, cy0 + (cy1 - cy0 - l.ch) / 2, 0, -1, k == F_TCP ? "TCP" : "UDP");
        if (focus) frame_box(cx0 - 2, cy0, cx1, cy1, 0x000000);
        break;
      }
      default: {
        fill(cx0, cy0, cx1, cy1, 0xF0ECE8);
        frame_box(cx0, cy0, cx1, cy1, focus ? 0x000000 : 0x808080);
        const char* label = k == F_CONNECT ? "Connect" : "Cancel";
        int tw = (int)strlen(label) * l.cw;
        text(l, (cx0 + cx1 - tw) / 2, cy0 + (cy1 - cy0 - l.ch) / 2, 0, -1, label);
      }
    }
  }
}

void move_focus(dialog& d, int step) {
  for (int i = 0; i < F_COUNT; i++) {
    d.focus = (d.focus + step + F_COUNT) % F_COUNT;
    if (enabled(d.focus)) return;
  }
}

void edit(dialog& d, int c) {
  char* s = d.focus == F_SERVER ? d.server : d.port;
  size_t cap = d.focus == F_SERVER ? sizeof d.server : sizeof d.port;
  size_t n = strlen(s);
  if (c == 8) {
    if (n) s[n - 1] = 0;
  } else if (c >= 32 && c < 127 && n + 1 < cap) {
    s[n] = (char)c;
    s[n + 1] = 0;
  }
}

void key(dialog& d, key_event e) {
  int c = e & 0xFF, scan = (e >> 8) & 0xFF;
  bool shift = (e & (KEY_MOD_LSHIFT | KEY_MOD_RSHIFT)) != 0;
  if (c == 27) d.result = -1;
  else if (c == 13) d.result = d.focus == F_CANCEL ? -1 : 1;
  else if (c == 9) move_focus(d, shift ? -1 : 1);
  else if ((d.focus == F_UDP || d.focus == F_TCP) && (scan == 0xC8 || scan == 0xD0 || c == ' ')) {
    if (c != ' ') d.focus = d.focus == F_UDP ? F_TCP : F_UDP;
    d.netproto = d.focus == F_TCP ? 1 : 0;
  } else if (c == ' ' && (d.focus == F_CONNECT || d.focus == F_CANCEL)) {
    d.result = d.focus == F_CONNECT ? 1 : -1;
  } else if (d.focus == F_SERVER || d.focus == F_PORT) {
    edit(d, c);
  }
}

// The control under a point (enabled ones only), -1 for none.
int control_at(int x, int y) {
  layout l = get_layout();
  for (int k = 0; k < F_COUNT; k++) {
    const control& c = controls[k];
    if (x >= l.px(c.x) && x < l.px(c.x + c.w) && y >= l.py(c.y) && y < l.py(c.y + c.h) && enabled(k)) return k;
  }
  return -1;
}

// A click (pressed and released on it) focuses a field, chooses a
// protocol or presses a button.
void click(dialog& d, int k) {
  d.focus = k;
  if (k == F_UDP || k == F_TCP) d.netproto = k == F_TCP ? 1 : 0;
  if (k == F_CONNECT) d.result = 1;
  if (k == F_CANCEL) d.result = -1;
}

// The drawn dialog runs in the workbench's modal loop for drawn dialogs
// (net_host.dialog_run): drawn, then fed the window's messages, keys and
// clicks until it ends. A close request ends it as Cancel and is posted
// again for the message loop. Without the loop there is nothing to show
// it in: the dialog is cancelled.
int run_drawn(void) {
  if (!plat_window_exists() || !net_host.dialog_run) return 0;
  dialog d;
  snprintf(d.server, sizeof d.server, "%s", net_dialog_server);
  snprintf(d.port, sizeof d.port, "%d", net_dialog_port);
  d.netproto = app_settings.netproto;
  d.focus = net_dialog_is_join ? F_SERVER : F_PORT;
  d.result = 0;
  static const plat_dialog_fns fns = {
      [](void* self) { draw(*static_cast<dialog*>(self)); },
      [](void* self, key_event e) { key(*static_cast<dialog*>(self), e); },
      [](void*, int x, int y) { return control_at(x, y); },
      [](void* self, int k) { click(*static_cast<dialog*>(self), k); },
      nullptr,
      0,
      nullptr,
      nullptr,
      nullptr,
  };
  net_host.dialog_run(&d.result, &d, &fns);
  if (d.result != 1) return 0;
  take_server(d.server);
  take_port(d.port);
  app_settings.netproto = (uint16_t)d.netproto;
  return 1;
}

}  // namespace

int net_dialog_run(void) {
  dialogs_run++;
  int r;
  if (const net_dialog_answer* a = plat_replies_take(&dialog_replies)) {
    if (a->server) take_server(a->server);
    if (a->port) take_port(a->port);
    r = a->connect ? 1 : 0;
    if (r && (a->netproto == 0 || a->netproto == 1)) app_settings.netproto = (uint16_t)a->netproto;
  } else {
    if (net_host.modal_begin) net_host.modal_begin(1);
    r = run_drawn();
    if (net_host.modal_end) net_host.modal_end(1);
  }
  // The dialog had the keys and buttons: the script sees none of them held.
  memset(host_vars.keystatus, 0, sizeof host_vars.keystatus);
  host_vars.bstatus = 0;
  return r;
}

// ---- File>Host.. and File>Join.. ----------------------------------------------------

static void connect_command(int join) {
  net_dialog_is_join = join;
  snprintf(net_dialog_server, sizeof net_dialog_server, "%s", app_settings.defserver);
  net_dialog_port = app_settings.defnetport;
  if (!net_dialog_run()) return;
  // Kept with the settings even when connecting fails.
  snprintf(app_settings.defserver, sizeof app_settings.defserver, "%s", net_dialog_server);
  app_settings.defnetport = net_dialog_port;
  net_disconnect(0);
  char address[1100];
  if (join) snprintf(address, sizeof address, "%s:%d", net_dialog_server, net_dialog_port);
  else snprintf(address, sizeof address, ":%d", net_dialog_port);
  int tcp = app_settings.netproto == 1;
  net_lock();
  int h = net_open(tcp, address);
  net_unlock();
  if (h < 0) {
    net_lock();
    net_close_all();
    net_set_numbers(0, 1);
    net_transport.is_host = 0;
    net_unlock();
    plat_message_box(net_transport.error, app_title, PLAT_MB_OK);
    return;
  }
  char title[1200];
  const char* proto = tcp ? "TCP" : "UDP";
  if (join) snprintf(title, sizeof title, "%s (Joined %s:%s:%d)", app_title, net_dialog_server, proto, net_dialog_port);
  else snprintf(title, sizeof title, "%s (Hosting %s:%d)", app_title, proto, net_dialog_port);
  if (net_title_hook) net_title_hook(title);
  // A joining copy now waits for the host's 240, which the host sends at
  // the recompile its accepting the new player starts.
}

void net_host_command(int value) {
  (void)value;
  connect_command(0);
}

void net_join_command(int value) {
  (void)value;
  connect_command(1);
}
