// net: the network layer. What the application shell uses: the transport
// record with its five operations, the TCP transport, the start-up host and
// join handshake, and the disconnect at exit. The message layer of net_send
// and net_recv and the reliable stream over UDP come later.
#pragma once
#include <cstdint>

enum { NET_MAX_PLAYERS = 16, NET_DEFAULT_PORT = 32123 };

struct net_transport_t {
  // send: queues bytes for a peer, returns the count or -1; receive: up to
  // count bytes, 0 when none are waiting, -1 when the peer is gone; accept: a
  // new socket or -1.
  int (*send)(int socket, const void* bytes, int count);
  int (*receive)(int socket, void* bytes, int count);
  int (*accept)(void);
  void (*close)(int socket);
  void (*cleanup)(void);
  int sockets[NET_MAX_PLAYERS];  // slot 0: the host connection, or the listening socket of a host
  int player_count;
  int own_number;
  int is_host;
  uint8_t session;
  uint32_t bytes_sent, bytes_received;
  uint32_t remote_address;  // network byte order
  uint16_t remote_port;     // network byte order
  char error[128];          // why the last open failed
};
extern net_transport_t net_transport;

// Open the transport from "address[:port]", ":port" or "" (no address:
// server). 0 or more on success, -1 on failure (net_transport.error says why).
int tcp_open(const char* address);
int udp_open(const char* address);

// The start-up handshake on the console: a host (host 1) waits for players
// until there are `players`, then tells each its number; a joiner waits for
// the host's {0xF0, count, number}. The peer's count and number are checked
// (count 2..16, number 1..count-1) and no wait is longer than
// net_startup_timeout_ms. 0 ok; -1 failed (message shown).
int net_startup_handshake(int host, int players, const char* address);
extern int net_startup_timeout_ms;

// Where player `own` puts its 640 by 480 window when several copies run on
// one machine: a grid of screen_width / 640 columns (at least 1).
void net_tile_position(int own, int screen_width, int* x, int* y);

// Sends 255 to every player, waits 100 ms, closes everything; the title and
// the player count (1) and number (0) are reset.
void net_disconnect(int value);
int net_connected(void);  // the socket of slot 0 is valid

// The simulated lag tables (/simlag): 0 ok, -1 out of memory.
int net_simlag_alloc(int ms);
void net_simlag_free(void);
extern int net_simlag_ms;

// The window title of the session: "<app_title> (Hosting TCP:port)" or
// "(Joined a.b.c.d:TCP:port)" after the handshake, the plain app_title after
// a disconnect. The application installs the hook that shows it; while it is
// null the title is not shown.
extern void (*net_title_hook)(const char* title);

// NET_ME and NET_PLAYERS as scripts see them.
extern double net_me_value, net_players_value;
