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
