// net: the network layer. Up to 16 running copies play one script together:
// player 0 hosts, the others join. Below the message layer sits a byte
// stream per connection, either TCP or a reliable stream over UDP, behind
// the five operations of net_transport. Above it the message layer encodes
// numbers, routes them through the host (which defines one order for every
// synchronised message) and hands them to the scripts' net_send and
// net_recv. The frame loop runs net_frame_step (accept and pump) once per
// frame and net_before_compile at every recompile.
//
// The message layer reaches the application (the compile request of the
// active code window) only through net_host, and shows the session in the
// window's title through net_title_hook; every hook has a working default,
// so the layer runs without the application.
//
// Threads: net_send and net_recv run on script threads inside the busy gate,
// the rest on the main thread; one lock, taken inside the busy section,
// keeps them from interleaving on the log, the rings and the transport.
#pragma once
#include <cstdint>

struct plat_dialog_fns;  // platform/platform.h

enum { NET_MAX_PLAYERS = 16, NET_DEFAULT_PORT = 32123 };
enum { NET_ALL = -2, NET_ALLELSE = -1, NET_NOSYNC = 18 };

// The message codes that are no value (a value's code is below
// NET_MSG_VALUE_END; 55..222 and 243..254 are invalid and ignored).
enum {
  NET_MSG_VALUE_END = 55,
  NET_MSG_TO_ALL = 223,     // relay prefix: to every player, the sender included (synchronised)
  NET_MSG_TO_OTHERS = 224,  // relay prefix: to every other player (and every unsynchronised message to all)
  NET_MSG_TO_PLAYER = 224,  // + k (1..15): to player k; from the host: the next value came from player k
  NET_MSG_TO_PLAYER_LAST = 239,
  NET_MSG_SESSION = 240,    // {240, player count, your number, epoch} from the host
  NET_MSG_RECOMPILE = 241,  // a client asks the host to recompile
  NET_MSG_EPOCH = 242,      // {242, epoch} from a client at its compile
  NET_MSG_BYE = 255,        // disconnect
};

// ---- transport -------------------------------------------------------------

// What a transport does: send: 1 when every byte was accepted, 0 when
// refused (the connection's buffer is full, or the peer is gone); a message
// is taken whole or not at all, never in part. receive: the bytes
// delivered, 0 when none are waiting, -1 when the peer is gone (closed,
// reset, or misbehaving); a peer that is only silent is never gone. accept:
// the handle of a newly connected player, or -1. poll: lets held-back bytes
// leave (may be null).
struct net_transport_ops {
  int (*send)(int handle, const void* bytes, int count);
  int (*receive)(int handle, void* bytes, int count);
  int (*accept)(void);
  void (*close)(int handle);
  void (*cleanup)(void);
  void (*poll)(void);
};

// The active transport (its operations) and the connection state of this
// copy.
struct net_transport_t {
  net_transport_ops ops;
  int sockets[NET_MAX_PLAYERS];  // handle per player; slot 0: the host connection, or the listening handle of a host
  int player_count;              // 1 when not connected
  int own_number;                // 0 for the host and when not connected
  int is_host;
  uint32_t bytes_sent, bytes_received;
  uint32_t remote_address;       // network byte order; 0 for a host
  uint16_t remote_port;          // network byte order
  char error[128];               // why the last open failed; on a UDP client, why the host's answers are not taken
};
extern net_transport_t net_transport;

// Open the transport from "address[:port]", ":port" or "" (no address: the
// host). tcp_open returns the socket, udp_open 0 (a client) or the listening
// handle (a host); -1 on failure with the reason in net_transport.error.
int tcp_open(const char* address);
int udp_open(const char* address);

// "name[:port]": the port after the first ':' (stored even when 0; a port
// outside 1..65535 reads as 0), the address of the name by lookup, else as a
// dotted address, else 255.255.255.255 (host byte order). An empty text or
// name leaves the address as it was.
void net_parse_address(const char* text, uint32_t* address, int* port);

// ---- message layer ---------------------------------------------------------

// The smallest encoding of v (1 to 9 bytes into out); returns the length.
int net_encode_value(double v, uint8_t out[9]);
// Decodes a complete value message (code below 55).
double net_decode_value(const uint8_t* m);

// The built-ins. Targets: -2 NET_ALL, -1 NET_ALLELSE, k a player; 18 more
// sends without the host's ordering (NET_NOSYNC).
// net_send: 1 sent, 0 failed (bad target, transport refused), 2 not
// connected. net_send_values: n (rounded) values one by one, at most as many
// as the script's array holds; 0 at the first failure, else 1.
// net_recv: 1 with the sender and the value, 0 with from -1 and value 0.
// net_recv_values: n clamped to 1..512 and to the script's array; n when one
// sender has n values waiting (the oldest n are copied), else 0, from -1.
double net_send(double to, double value);
double net_send_values(double to, double* values, double n);
double net_recv(double* from, double* value);
double net_recv_values(double* from, double* values, double n);

// The decoder behind net_recv: 1 with the next deliverable value, 0 when none.
int net_next_value(int* sender, double* value);
// Reads the transport into the log, relays and handles control messages.
void net_pump(void);
// The frame's step while connected: a host with fewer than 16 players takes
// one new player (every copy then recompiles); then, unless a compile is
// requested, net_pump.
void net_frame_step(void);
// The recompile step, before compiling: a client reports its epoch (242);
// the host drops undecoded bytes, empties its own ring, starts a new epoch
// and tells every player (240).
void net_before_compile(void);
// Ctrl+Enter: on a connected client sends the recompile request 241 to the
// host and returns 1; elsewhere returns 0 (the caller requests the compile).
int net_recompile_request(void);
// Back to not connected without telling anybody: the log, the rings and the
// counters are emptied (tests, and the start of every session).
void net_reset(void);
// Puts the four built-ins into the host table (before the count).
void net_init(void);

// What the message layer needs of the application.
struct net_host_t {
  // The active code window's compile request; only 1: its flags become
  // exactly the compile request. Default: only counted.
  void (*request_compile)(int only);
  // A compile is asked for and the peers are not told yet (also while the
  // compile stops the old program). Default: 0.
  int (*compile_requested)(void);
  // The modal-dialog bracket around the Host and Join dialog (parks and
  // restores the real-time parts); null: nothing to park.
  void (*modal_begin)(int with_audio);
  void (*modal_end)(int with_audio);
  // The modal loop the Host and Join dialog is drawn in (the workbench's
  // loop of drawn dialogs); null: the dialog cannot be shown and answers
  // Cancel.
  void (*dialog_run)(int* result, void* self, const plat_dialog_fns* fns);
};
extern net_host_t net_host;

// ---- host and join ---------------------------------------------------------

// The start-up handshake on the console: a host (host 1) waits for players
// until there are `players` (2..16), then tells each its number with 240; a
// joiner waits for the host's {240, count, number, epoch}. The host's count
// and number are checked (count 2..16, number 1..count-1) and no wait is
// longer than net_startup_timeout_ms. 0 ok; -1 failed (message shown).
int net_startup_handshake(int host, int players, const char* address);

// Where player `own` puts its 640 by 480 window when several copies run on
// one machine: a grid of screen_width / 640 columns (at least 1).
void net_tile_position(int own, int screen_width, int* x, int* y);

// File>Host.. (Ctrl+H) and File>Join.. (Ctrl+J): the dialog with the
// settings' defserver and defnetport; on Connect the edited values go back
// into the settings (also when connecting then fails), the old session
// ends, and the transport chosen by netproto opens: a host on ":port", a
// client on "server:port". A failure shows the transport's reason.
void net_host_command(int value);
void net_join_command(int value);
// The dialog: drawn in the window (or answered by net_dialog_script); 1 for
// Connect with net_dialog_server and net_dialog_port edited and
// app_settings.netproto chosen, 0 for Cancel. KEYSTATUS and BSTATUS are
// cleared afterwards.
int net_dialog_run(void);
// Tests: the answers the next dialogs give, in order: null texts leave a
// field as it is, a text beginning with '?' is ignored as in the dialog,
// netproto -1 leaves the protocol.
struct net_dialog_answer {
  int connect;
  const char* server;
  const char* port;
  int netproto;
};
void net_dialog_script(const net_dialog_answer* answers, int count);
int net_dialog_count(void);

// Sends 255 to every connection, waits 100 ms, closes everything; the title
// and the player count (1) and number (0) are reset.
void net_disconnect(int value);
int net_connected(void);  // the handle of slot 0 is valid

// The simulated lag (/simlag): 0 ok, -1 out of memory.
int net_simlag_alloc(int ms);
void net_simlag_free(void);

// The window title of the session: "<app_title> (Hosting TCP:port)" or
// "(Joined a.b.c.d:TCP:port)" after the handshake, the plain app_title after
// a disconnect. The application installs the hook that shows it; while it is
// null the title is not shown.
extern void (*net_title_hook)(const char* title);

// This copy's player number and the player count: into net_transport and
// into NET_ME and NET_PLAYERS (the scripts' host variables).
void net_set_numbers(int own, int count);
