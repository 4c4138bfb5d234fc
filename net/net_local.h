// What the files of the network layer share among themselves.
#pragma once
#include "bytes/bytes.h"
#include "net/net.h"
#include "platform/platform.h"

// The millisecond clock of the transports (wraps; compare differences).
int32_t net_ms(void);

// What opening either transport starts with: its operations into
// net_transport and the error text cleared, a non-blocking socket of the
// type (SOCK_STREAM, SOCK_DGRAM), and the address read by net_parse_address
// (port 0: NET_DEFAULT_PORT) into *addr, *port (host byte order) and the
// transport's remote fields. The socket, or -1 with "Socket error: %d".
int net_transport_begin(const net_transport_ops* ops, int socket_type, const char* address,
                        uint32_t* addr, int* port);

// The UDP transport's poll (sends what is due, takes what arrived) and its
// CRC-32 (the variant without final inversion).
void udp_poll_now(void);
uint32_t udp_crc(const uint8_t* p, int n);
// Release-time tables of the simulated lag: 16 rings of 16384 entries, or null.
void udp_lag_tables(int32_t* tables);
// TCP receive-side lag buffers, or null.
void tcp_lag_tables(uint8_t* data, int32_t* stamps);

// The one lock of the layer (taken inside the busy section on script threads).
void net_lock(void);
void net_unlock(void);

// The caption and the numbers after a disconnect (host and join code).
void net_title_reset(void);
// Opens the transport chosen by netproto (1 TCP, else UDP) from the address
// text, clearing the byte counters and storing the handle in slot 0.
int net_open(int netproto, const char* address);
// Closes every handle and runs the transport's clean-up.
void net_close_all(void);

// ---- state the network layer's files share (its tests read it too) ----------

// UDP: more datagrams than this from one peer within one second drop it.
extern int net_udp_flood_limit;
// Tests: milliseconds added to the transports' clock, standing for time that
// passed while this copy's loop stood still (a stopped process, a modal
// dialog), without the test waiting for it.
extern int32_t net_clock_skip_ms;
// Set while net_send hands over several values: the UDP transport holds its
// transmissions so the values leave in as few datagrams as possible.
extern volatile int net_send_holding;

// Epoch counters: entry 0 the host's, entry k the one player k last reported
// with 242. net_own_epoch: the counter of the last 240 a client received.
extern uint8_t net_epoch[NET_MAX_PLAYERS];
extern uint8_t net_own_epoch;

// The code of a message's first byte decides its length (0: invalid, one
// byte consumed).
extern const uint8_t net_value_length[256];

// The calls of the default request_compile (net_host).
extern int net_compile_requests;

// No wait of the start-up handshake is longer than this.
extern int net_startup_timeout_ms;

// The Host and Join dialog: which of them is open, and its fields.
extern int net_dialog_is_join;
extern char net_dialog_server[1024];
extern uint16_t net_dialog_port;

// The simulated lag of /simlag in milliseconds (0: none).
extern int net_simlag_ms;

// NET_ME and NET_PLAYERS as the network layer last set them (also written
// into the scripts' host variables).
extern double net_me_value, net_players_value;
