// Opening and closing a session: the start-up handshake (/host, /join) on
// the console, the disconnect, the window caption of a session and the
// simulated lag tables.
#include "net/net_local.h"
#include "settings/settings.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int net_startup_timeout_ms = 300000;
int net_simlag_ms;
static uint8_t* simlag_tcp_data;
static int32_t* simlag_tcp_stamps;
static int32_t* simlag_udp_release;

int net_simlag_alloc(int ms) {
  net_simlag_free();
  net_simlag_ms = ms;
  simlag_tcp_data = (uint8_t*)calloc(NET_MAX_PLAYERS, 65536 + 1024);
  simlag_tcp_stamps = (int32_t*)calloc((size_t)NET_MAX_PLAYERS * 65536, sizeof(int32_t));
  simlag_udp_release = (int32_t*)calloc((size_t)NET_MAX_PLAYERS * 16384, sizeof(int32_t));
  if (!simlag_tcp_data || !simlag_tcp_stamps || !simlag_udp_release) {
    net_simlag_free();
    return -1;
  }
  tcp_lag_tables(simlag_tcp_data, simlag_tcp_stamps);
  udp_lag_tables(simlag_udp_release);
  return 0;
}

void net_simlag_free(void) {
  tcp_lag_tables(nullptr, nullptr);
  udp_lag_tables(nullptr);
  free(simlag_tcp_data);
  free(simlag_tcp_stamps);
  free(simlag_udp_release);
  simlag_tcp_data = nullptr;
  simlag_tcp_stamps = nullptr;
  simlag_udp_release = nullptr;
  net_simlag_ms = 0;
}

// ---- the caption ---------------------------------------------------------------

void (*net_title_hook)(const char* title);

static void net_caption(const char* text) {
  if (net_title_hook) net_title_hook(text ? text : app_title);
}

void net_title_reset(void) { net_caption(nullptr); }

// ---- opening and closing -----------------------------------------------------------

int net_open(int netproto, const char* address) {
  net_transport_t& t = net_transport;
  net_reset();
  for (int i = 0; i < NET_MAX_PLAYERS; i++) t.sockets[i] = -1;
  t.bytes_sent = t.bytes_received = 0;
  int h = netproto == 1 ? tcp_open(address) : udp_open(address);
  t.bytes_sent = t.bytes_received = 0;
  t.sockets[0] = h;
  return h;
}

void net_close_all(void) {
  net_transport_t& t = net_transport;
  for (int i = 0; i < NET_MAX_PLAYERS; i++) {
    if (t.sockets[i] >= 0 && t.ops.close) t.ops.close(t.sockets[i]);
    t.sockets[i] = -1;
  }
  if (t.ops.cleanup) t.ops.cleanup();
}

// ---- the start-up handshake ---------------------------------------------------------

// A wait that always ends: at the time bound, or at once on Ctrl+C, the
// terminate signal or a closed terminal (SIGHUP), which end the program
// here as Ctrl+C ends a program waiting in its console (no window exists
// yet to close). Start-up holds them blocked, so they are taken here.
static bool wait_is_over(double until) {
  if (int sig = plat_close_signal_taken()) {
    fprintf(stderr, "quixplot: the network start-up was ended by %s\n",
            sig == SIGINT ? "Ctrl+C (SIGINT)" : sig == SIGHUP ? "SIGHUP" : "SIGTERM");
    plat_close_signal_end(sig);
  }
  return plat_seconds() >= until;
}

static int fail(const char* text) {
  fprintf(stdout, "QUIXPLOT: %s\n", text);
  fflush(stdout);
  net_lock();
  net_close_all();
  net_set_numbers(0, 1);
  net_transport.is_host = 0;
  net_unlock();
  plat_message_box(text, app_title, PLAT_MB_OK);
  return -1;
}

int net_startup_handshake(int host, int players, const char* address) {
  net_transport_t& t = net_transport;
  fputs(host ? "QUIXPLOT: waiting for slaves to connect..\n" : "QUIXPLOT: waiting for master to collect players..\n",
        stdout);
  fflush(stdout);
  int tcp = app_settings.netproto == 1;
  net_lock();
  int r = net_open(tcp, address);
  net_unlock();
  if (r < 0) {
    fprintf(stdout, "QUIXPLOT: %s\n", t.error);
    fflush(stdout);
    plat_message_box("net_open failed", app_title, PLAT_MB_OK);
    return -1;
  }
  const char* proto = tcp ? "TCP" : "UDP";
  int port = ntohs(t.remote_port);
  double until = plat_seconds() + net_startup_timeout_ms / 1000.0;
  char caption[1024];
  if (host) {
    if (players < 2) players = 2;
    if (players > NET_MAX_PLAYERS) players = NET_MAX_PLAYERS;
    int count = 1;
    while (count < players) {
      if (wait_is_over(until)) return fail("not enough players connected in time");
      plat_sleep_ms(5);
      net_lock();
      int h = t.ops.accept();
      if (h >= 0) {
        t.sockets[count] = h;
        net_epoch[count] = (uint8_t)(net_epoch[0] - 1);
        count++;
      }
      net_unlock();
      if (h < 0) continue;
      fprintf(stdout, "%d players\n", count);
      fflush(stdout);
    }
    // A player whose connection ended meanwhile (closed or reset) refuses
    // its message; the first frame's pump reads its end and handles it as
    // any leaving player: the last one takes its number, and everybody is
    // told and recompiles.
    net_lock();
    net_epoch[0]++;
    net_set_numbers(0, players);
    for (int k = 1; k < players; k++) {
      uint8_t msg[4] = {NET_MSG_SESSION, (uint8_t)players, (uint8_t)k, net_epoch[0]};
      t.ops.send(t.sockets[k], msg, 4);
    }
    net_unlock();
    snprintf(caption, sizeof caption, "%s (Hosting %s:%d)", app_title, proto, port);
  } else {
    uint8_t got[4];
    char said[sizeof t.error] = "";
    for (int i = 0; i < 4; i++) {
      for (;;) {
        net_lock();
        int n = t.ops.receive(t.sockets[0], &got[i], 1);
        net_unlock();
        if (n == 1) break;
        // Why the host's answers cannot be taken, once.
        if (t.error[0] && strcmp(t.error, said) != 0) {
          memcpy(said, t.error, sizeof said);
          said[sizeof said - 1] = 0;
          fprintf(stdout, "QUIXPLOT: %s\n", said);
          fflush(stdout);
        }
        if (n < 0) return fail("the host closed the connection");
        if (wait_is_over(until)) return fail("the host did not start the session in time");
        plat_sleep_ms(1);
      }
    }
    // The host's bytes decide array sizes and window places: check them.
    int count = got[1], number = got[2];
    if (count < 2 || count > NET_MAX_PLAYERS || number < 1 || number >= count)
      return fail("bad start-up message from the host");
    net_lock();
    net_set_numbers(number, count);
    net_own_epoch = got[3];
    net_unlock();
    uint32_t a = ntohl(t.remote_address);
    snprintf(caption, sizeof caption, "%s (Joined %d.%d.%d.%d:%s:%d)", app_title, (int)(a >> 24),
             (int)(a >> 16 & 255), (int)(a >> 8 & 255), (int)(a & 255), proto, port);
  }
  net_caption(caption);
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
  return 0;
}

void net_tile_position(int own, int screen_width, int* x, int* y) {
  int columns = screen_width / 640;
  if (columns < 1) columns = 1;
  *x = (own % columns) * 640 - 4;
  *y = (own / columns) * 500 - 4;
}

// ---- disconnect ------------------------------------------------------------------------

void net_disconnect(int value) {
  (void)value;
  net_transport_t& t = net_transport;
  net_lock();
  if (net_connected()) {
    uint8_t bye = NET_MSG_BYE;
    if (t.is_host) {
      for (int k = 1; k < t.player_count; k++)
        if (t.sockets[k] >= 0) t.ops.send(t.sockets[k], &bye, 1);
    } else {
      t.ops.send(t.sockets[0], &bye, 1);
    }
    net_unlock();
    plat_sleep_ms(100);
    net_lock();
    net_close_all();
    net_host.request_compile(1);
    net_title_reset();
  }
  net_set_numbers(0, 1);
  t.is_host = 0;
  net_unlock();
}
