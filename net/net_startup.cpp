// The start-up handshake (/host, /join) on the console, the disconnect at
// exit and the simulated lag tables.
#include "net/net.h"
#include "platform/platform.h"
#include "settings/settings.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int net_startup_timeout_ms = 300000;
int net_simlag_ms;
double net_me_value, net_players_value;
void (*net_title_hook)(const char* title);
static void* simlag_tcp_table;
static void* simlag_udp_table;

int net_simlag_alloc(int ms) {
  net_simlag_ms = ms;
  simlag_tcp_table = calloc(1, 1064960);
  simlag_udp_table = calloc(1, 4194304);
  if (!simlag_tcp_table || !simlag_udp_table) {
    net_simlag_free();
    return -1;
  }
  return 0;
}

void net_simlag_free(void) {
  free(simlag_tcp_table);
  free(simlag_udp_table);
  simlag_tcp_table = simlag_udp_table = nullptr;
}

int net_connected(void) { return net_transport.sockets[0] >= 0; }

// A wait that can always end: the time bound, or an interrupt (SDL turns
// Ctrl+C into a quit event, so the console cannot stop the program itself).
static bool wait_is_over(double until) {
  if (plat_seconds() >= until) return true;
  if (SDL_WasInit(SDL_INIT_EVENTS)) {
    SDL_PumpEvents();
    if (SDL_HasEvent(SDL_QUIT)) return true;
  }
  return false;
}

static void close_all(void) {
  net_transport_t& t = net_transport;
  for (int i = 0; i < NET_MAX_PLAYERS; i++) {
    if (t.sockets[i] >= 0 && t.close) t.close(t.sockets[i]);
    t.sockets[i] = -1;
  }
  if (t.cleanup) t.cleanup();
}

static int fail(const char* text) {
  fprintf(stdout, "QUIXPLOT: %s\n", text);
  fflush(stdout);
  close_all();
  net_transport.player_count = 1;
  net_transport.own_number = 0;
  plat_message_box(text, app_title, PLAT_MB_OK);
  return -1;
}

static void show_title(const char* title) {
  if (net_title_hook) net_title_hook(title);
}

int net_startup_handshake(int host, int players, const char* address) {
  net_transport_t& t = net_transport;
  char title[1024];
  fputs(host ? "QUIXPLOT: waiting for slaves to connect..\n" : "QUIXPLOT: waiting for master to collect players..\n",
        stdout);
  fflush(stdout);
  int tcp = app_settings.netproto == 1;
  t.bytes_sent = t.bytes_received = 0;
  for (int i = 0; i < NET_MAX_PLAYERS; i++) t.sockets[i] = -1;
  int r = tcp ? tcp_open(address) : udp_open(address);
  if (r < 0) {
    fprintf(stdout, "QUIXPLOT: %s\n", t.error);
    fflush(stdout);
    plat_message_box("net_open failed", app_title, PLAT_MB_OK);
    return -1;
  }
  const char* proto = tcp ? "TCP" : "UDP";
  int port = ntohs(t.remote_port);
  double until = plat_seconds() + net_startup_timeout_ms / 1000.0;
  if (host) {
    if (players < 2) players = 2;
    if (players > NET_MAX_PLAYERS) players = NET_MAX_PLAYERS;
    t.player_count = 1;
    while (t.player_count < players) {
      if (wait_is_over(until)) return fail("not enough players connected in time");
      plat_sleep_ms(5);
      int s = t.accept();
      if (s < 0) continue;
      t.sockets[t.player_count++] = s;
      fprintf(stdout, "%d players\n", t.player_count);
      fflush(stdout);
    }
    t.session++;
    for (int k = 1; k < players; k++) {
      uint8_t msg[4] = {0xF0, (uint8_t)players, (uint8_t)k, t.session};
      if (t.send(t.sockets[k], msg, 4) != 4) return fail("a player left during start-up");
    }
    t.own_number = 0;
    snprintf(title, sizeof title, "%s (Hosting %s:%d)", app_title, proto, port);
  } else {
    uint8_t got[3];
    for (int i = 0; i < 3; i++) {
      for (;;) {
        int n = t.receive(t.sockets[0], &got[i], 1);
        if (n == 1) break;
        if (n < 0) return fail("the host closed the connection");
        if (wait_is_over(until)) return fail("the host did not start the session in time");
        plat_sleep_ms(1);
      }
    }
    // The host's bytes decide array sizes and window places: check them.
    int count = got[1], number = got[2];
    if (count < 2 || count > NET_MAX_PLAYERS || number < 1 || number >= count)
      return fail("bad start-up message from the host");
    t.player_count = count;
    t.own_number = number;
    uint32_t a = ntohl(t.remote_address);
    snprintf(title, sizeof title, "%s (Joined %d.%d.%d.%d:%s:%d)", app_title, (int)(a >> 24),
             (int)(a >> 16 & 255), (int)(a >> 8 & 255), (int)(a & 255), proto, port);
  }
  show_title(title);
  if (ntohl(t.remote_address) == 0x7F000001u) {
    // Several copies on one machine: 640 by 480 windows in a grid.
    int sw = 0, sh = 0;
    if (plat_screen_size(&sw, &sh) != 0) sw = 640;
    display_state.xres = 640;
    display_state.yres = 480;
    net_tile_position(t.own_number, sw, &display_state.window_x, &display_state.window_y);
  } else if (net_simlag_ms) {
    plat_message_box("WARNING: /simlag option enabled!", app_title, PLAT_MB_OK);
  }
  net_me_value = t.own_number;
  net_players_value = t.player_count;
  return 0;
}

void net_tile_position(int own, int screen_width, int* x, int* y) {
  int columns = screen_width / 640;
  if (columns < 1) columns = 1;
  *x = (own % columns) * 640 - 4;
  *y = (own / columns) * 500 - 4;
}

void net_disconnect(int value) {
  (void)value;
  net_transport_t& t = net_transport;
  uint8_t bye = 255;
  for (int i = 0; i < NET_MAX_PLAYERS; i++)
    if (t.sockets[i] >= 0 && t.send && (t.is_host ? i > 0 : i == 0)) t.send(t.sockets[i], &bye, 1);
  plat_sleep_ms(100);
  close_all();
  show_title(app_title);
  t.player_count = 1;
  t.own_number = 0;
  net_me_value = 0;
  net_players_value = 1;
}
