// The reliable byte stream over UDP: one non-blocking datagram socket per
// program, and per peer a 16384-byte ring in each direction. The sender keeps
// every byte until the other side acknowledges it and resends from the first
// unacknowledged byte every 15 ms; new bytes are acknowledged within 15 ms,
// and an idle peer gets a keep-alive with the acknowledgement every 250 ms.
// The receiver appends only bytes that continue its stream exactly, and only
// as many as its ring can hold until the reader takes them (what it does not
// take is acknowledged later and so resent). A silent peer is never dropped:
// when a copy whose loop stood still runs again, its stream goes on where
// it stood.
// Hello (0) and close (1) travel in-band after an escape byte that changes
// with the stream position, so no byte value is reserved.
//
// Datagram: u32 acknowledgement (stream bytes received from the addressee),
// u32 stream offset of the first data byte, u16 data length n (at most 498),
// n data bytes, u32 CRC-32 (ZIP's reflected polynomial, initial 0xFFFFFFFF, no
// final inversion) of everything before it; all little-endian.
//
// There is no thread: every operation runs udp_poll.
#include "net/net_local.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

enum {
  UDP_RING = 16384,
  UDP_MAX_DATA = 498,
  UDP_HEADER = 10,
  UDP_MAX_DATAGRAM = 512,
  UDP_PEERS = 16,
  UDP_LISTEN_HANDLE = 16,   // the host's own handle: no peer slot
  UDP_RESEND_MS = 15,
  UDP_KEEPALIVE_MS = 250,
  UDP_CLOSING_MS = 5000,
  UDP_DATAGRAMS_PER_POLL = 256,
};

// Where a slot is in its life; kept apart from the receive state.
enum { SLOT_FREE = 0, SLOT_ACTIVE = 1, SLOT_CLOSING = 2, SLOT_GONE = 3 };
// Receive state of the un-escaping reader.
enum { RX_NORMAL = 0, RX_ESCAPE = 1, RX_ENDED = 2 };

struct udp_peer {
  uint32_t address;      // IPv4, host byte order
  uint16_t port;         // host byte order
  uint8_t slot_state;
  uint8_t rx_state;
  uint8_t heard;         // a valid datagram came from it
  int32_t last_send_ms, close_ms;
  int32_t flood_window_ms, flood_count;
  uint32_t queued;       // stream bytes written into the send ring
  uint32_t acked;        // of those, acknowledged by the peer
  uint32_t received;     // stream bytes appended to the receive ring
  uint32_t read_pos;     // next receive-ring byte to un-escape
  uint32_t ack_sent;     // the acknowledgement the last datagram carried
  uint32_t release_index;
  int32_t* release_ms;   // under simulated lag: when each queued byte may leave
  uint8_t send_ring[UDP_RING];
  uint8_t recv_ring[UDP_RING];
};

int net_udp_flood_limit = 1000;

static udp_peer peers[UDP_PEERS];
static int active_list[UDP_PEERS], active_count;
static int accept_queue[16];
static uint32_t accept_write, accept_read;
static int udp_socket = -1;
static bool udp_started;
static bool udp_hosting;
static int32_t* lag_tables;  // UDP_PEERS * UDP_RING release times
// When the socket was last found empty: datagrams read later were sent
// since then (a loop that stood still finds a long backlog, no flood).
static int32_t drained_ms;

static uint8_t escape_value(uint32_t position) { return (uint8_t)(position * 9u); }

// The register started at 0xFFFFFFFF and not inverted at the end, as peers
// of every earlier build check it.
uint32_t udp_crc(const uint8_t* p, int n) { return bytes_crc32_register(0xFFFFFFFFu, p, (size_t)n); }

static void slot_clear(int i) {
  udp_peer& p = peers[i];
  int32_t* lag = p.release_ms;
  memset(&p, 0, offsetof(udp_peer, send_ring));
  p.release_ms = lag;
}

static void active_remove(int i) {
  for (int k = 0; k < active_count; k++)
    if (active_list[k] == i) {
      active_list[k] = active_list[--active_count];
      return;
    }
}

static void active_add(int i) {
  for (int k = 0; k < active_count; k++)
    if (active_list[k] == i) return;
  active_list[active_count++] = i;
}

static void queue_byte(udp_peer& p, uint8_t b) {
  if (p.release_ms) p.release_ms[p.queued & (UDP_RING - 1)] = net_ms() + net_simlag_ms;
  p.send_ring[p.queued & (UDP_RING - 1)] = b;
  p.queued++;
}

// One datagram to the peer: the acknowledgement, then up to 498 bytes from
// the first unacknowledged one.
static void send_datagram(udp_peer& p, uint32_t end) {
  uint8_t d[UDP_MAX_DATAGRAM];
  uint32_t pending = end - p.acked;
  int n = pending > UDP_MAX_DATA ? UDP_MAX_DATA : (int)pending;
  bytes_put32le(d, p.received);
  p.ack_sent = p.received;
  bytes_put32le(d + 4, p.acked);
  bytes_put16le(d + 8, (uint32_t)n);
  for (int i = 0; i < n; i++) d[UDP_HEADER + i] = p.send_ring[(p.acked + (uint32_t)i) & (UDP_RING - 1)];
  bytes_put32le(d + UDP_HEADER + n, udp_crc(d, UDP_HEADER + n));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(p.address);
  a.sin_port = htons(p.port);
  ssize_t r;
  do r = sendto(udp_socket, d, (size_t)(n + 14), MSG_NOSIGNAL, (sockaddr*)&a, sizeof a);
  while (r < 0 && errno == EINTR);
  net_transport.bytes_sent += (uint32_t)(n + 14);
}

// Takes a checked datagram from the peer in slot i.
static void take_datagram(int i, const uint8_t* d, int n) {
  udp_peer& p = peers[i];
  uint32_t ack = bytes_u32le(d), offset = bytes_u32le(d + 4);
  // An acknowledgement of bytes never sent is a broken or hostile peer:
  // nothing in the datagram is taken.
  if ((int32_t)(ack - p.queued) > 0) return;
  p.heard = 1;
  if ((int32_t)(ack - p.acked) > 0) p.acked = ack;
  if (p.rx_state == RX_ENDED) return;
  int32_t e = (int32_t)(p.received - offset);
  if (e < 0 || e >= n) return;  // a gap (resent later) or nothing new
  uint32_t room = UDP_RING - (p.received - p.read_pos);
  uint32_t take = (uint32_t)(n - e);
  if (take > room) take = room;
  for (uint32_t k = 0; k < take; k++) p.recv_ring[(p.received + k) & (UDP_RING - 1)] = d[UDP_HEADER + e + (int)k];
  p.received += take;
}

// A new peer is made only by a valid hello: the pair {escape value of
// position 0, 0} at stream offset 0, acknowledging nothing.
static bool is_hello(const uint8_t* d, int n) {
  return bytes_u32le(d) == 0 && bytes_u32le(d + 4) == 0 && n >= 2 && d[UDP_HEADER] == escape_value(0) && d[UDP_HEADER + 1] == 0;
}

static int find_peer(uint32_t address, uint16_t port) {
  for (int k = 0; k < active_count; k++) {
    udp_peer& p = peers[active_list[k]];
    if (p.address == address && p.port == port) return active_list[k];
  }
  return -1;
}

// An address of this machine: the loopback net, or an interface's address.
static bool is_own_address(uint32_t address) {
  if (address >> 24 == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* i = list; i && !own; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
      own = ntohl(((sockaddr_in*)i->ifa_addr)->sin_addr.s_addr) == address;
  freeifaddrs(list);
  return own;
}

// A client asked the host at one address, and a host on this machine may
// answer from another of its addresses (asked at 127.0.0.2, or at the host
// name's 127.0.1.1, it answers from 127.0.0.1). Such an answer is the host's
// when nothing was heard from the host yet, it comes from the port asked,
// and it is the session's own first answer: it acknowledges the hello (2 up
// to the bytes sent) and starts the host's stream at offset 0. From then on
// the host is heard and answered at that address. Of another machine this
// cannot be told from a stranger's datagram: the answer is left, and the
// reason is put where the join's wait shows it. Returns the host's slot (0)
// or -1.
static int host_answer_elsewhere(uint32_t address, uint16_t port, const uint8_t* d) {
  udp_peer& p = peers[0];
  if (udp_hosting || p.slot_state != SLOT_ACTIVE || p.heard || port != p.port) return -1;
  uint32_t ack = bytes_u32le(d), offset = bytes_u32le(d + 4);
  if (offset != 0 || ack < 2 || (int32_t)(ack - p.queued) > 0) return -1;
  if (!is_own_address(p.address) || !is_own_address(address)) {
    snprintf(net_transport.error, sizeof net_transport.error,
             "the host answers from %u.%u.%u.%u, not from the address joined: join that address", address >> 24,
             address >> 16 & 255, address >> 8 & 255, address & 255);
    return -1;
  }
  p.address = address;
  return 0;
}

static void receive_datagrams(int32_t now) {
  uint8_t d[UDP_MAX_DATAGRAM + 1];
  for (int count = 0; count < UDP_DATAGRAMS_PER_POLL; count++) {
    sockaddr_in a;
    socklen_t al = sizeof a;
    ssize_t r = recvfrom(udp_socket, d, sizeof d, MSG_TRUNC, (sockaddr*)&a, &al);
    if (r < 0) {
      if (errno == EINTR) continue;
      drained_ms = now;
      return;  // nothing waiting (or an error the next poll sees again)
    }
    net_transport.bytes_received += (uint32_t)r;
    uint32_t address = ntohl(a.sin_addr.s_addr);
    uint16_t port = ntohs(a.sin_port);
    int i = find_peer(address, port);
    if (i >= 0) {
      // Too many datagrams from one peer: drop it rather than trust it.
      // The window of a count spans at least a second in which the
      // datagrams could have been sent, reckoned from the last time the
      // socket was found empty.
      udp_peer& p = peers[i];
      if (now - p.flood_window_ms >= 1000) {
        p.flood_window_ms = drained_ms;
        p.flood_count = 0;
      }
      if (++p.flood_count > net_udp_flood_limit && p.slot_state == SLOT_ACTIVE) {
        p.slot_state = SLOT_GONE;
        continue;
      }
    }
    if (r < 14 || r > UDP_MAX_DATAGRAM) continue;
    int n = (int)bytes_u16le(d + 8);
    if (n > UDP_MAX_DATA || r != n + 14) continue;
    if (udp_crc(d, UDP_HEADER + n) != bytes_u32le(d + UDP_HEADER + n)) continue;
    if (i < 0 && !udp_hosting) {
      i = host_answer_elsewhere(address, port, d);
      if (i < 0) continue;
    }
    if (i < 0) {
      // Only a host takes new peers, and only from a valid hello.
      if (!is_hello(d, n)) continue;
      for (int k = 0; k < UDP_PEERS; k++)
        if (peers[k].slot_state == SLOT_FREE) {
          i = k;
          break;
        }
      if (i < 0) continue;
      slot_clear(i);
      udp_peer& p = peers[i];
      p.address = address;
      p.port = port;
      p.slot_state = SLOT_ACTIVE;
      p.last_send_ms = now - UDP_KEEPALIVE_MS;
      p.flood_window_ms = now;
      p.flood_count = 1;
      accept_queue[accept_write++ & 15] = i;
      active_add(i);
    }
    if (peers[i].slot_state == SLOT_GONE) continue;
    take_datagram(i, d, n);
  }
}

void udp_poll_now(void) {
  if (!udp_started || udp_socket < 0) return;
  int32_t now = net_ms();
  for (int k = active_count - 1; k >= 0; k--) {
    int i = active_list[k];
    udp_peer& p = peers[i];
    if (p.slot_state == SLOT_CLOSING && now - p.close_ms > UDP_CLOSING_MS) {
      if (p.release_ms) p.release_index = 0;
      slot_clear(i);
      active_list[k] = active_list[--active_count];
      continue;
    }
    if (p.slot_state == SLOT_GONE) continue;
    if (net_send_holding) continue;
    uint32_t end = p.queued;
    if (p.release_ms) {
      // Under simulated lag a byte leaves only once its release time came.
      if ((int32_t)(p.release_index - p.acked) < 0) p.release_index = p.acked;
      while (p.release_index != p.queued && now - p.release_ms[p.release_index & (UDP_RING - 1)] >= 0)
        p.release_index++;
      end = p.release_index;
    }
    uint32_t pending = end - p.acked;
    int32_t since = now - p.last_send_ms;
    if (since < 0) since = -since;
    // New bytes from the peer are acknowledged within the resend period
    // too, so a one-way stream moves at the resend rate, not at the
    // keep-alive rate.
    bool due = pending || p.received != p.ack_sent;
    if ((due && since >= UDP_RESEND_MS) || since >= UDP_KEEPALIVE_MS) {
      p.last_send_ms = now;
      send_datagram(p, end);
    }
  }
  receive_datagrams(now);
}

static int udp_send(int handle, const void* bytes, int count) {
  if (handle < 0 || handle >= UDP_PEERS || count < 0) return 0;
  udp_peer& p = peers[handle];
  if (p.slot_state != SLOT_ACTIVE) return 0;
  // Even if every byte needs escaping it must fit into the ring.
  if (2 * (uint32_t)count + (p.queued - p.acked) >= UDP_RING + 1) return 0;
  const uint8_t* b = (const uint8_t*)bytes;
  for (int k = 0; k < count; k++) {
    uint8_t esc = escape_value(p.queued);
    if (b[k] == esc) {
      queue_byte(p, esc);
      queue_byte(p, 2);
    } else {
      queue_byte(p, b[k]);
    }
  }
  udp_poll_now();
  return 1;
}

static int udp_recv(int handle, void* buffer, int size) {
  if (handle < 0 || handle >= UDP_PEERS) return 0;
  udp_poll_now();
  udp_peer& p = peers[handle];
  if (p.slot_state == SLOT_FREE) return -1;
  uint8_t* out = (uint8_t*)buffer;
  int n = 0;
  while (p.read_pos != p.received && n < size && p.rx_state != RX_ENDED) {
    uint32_t a = p.read_pos++;
    uint8_t c = p.recv_ring[a & (UDP_RING - 1)];
    if (p.rx_state == RX_NORMAL) {
      if (c == escape_value(a)) p.rx_state = RX_ESCAPE;
      else out[n++] = c;
    } else if (c == 0) {
      p.rx_state = RX_NORMAL;  // hello, or a no-op
    } else if (c == 1) {
      p.rx_state = RX_ENDED;   // the stream has ended; later bytes are not delivered
    } else if (c == 2) {
      p.rx_state = RX_NORMAL;
      out[n++] = escape_value(a - 1);
    }
  }
  if (n == 0 && (p.slot_state == SLOT_GONE || p.rx_state == RX_ENDED)) return -1;
  return n;
}

static int udp_accept(void) {
  udp_poll_now();
  if (accept_read == accept_write) return -1;
  return accept_queue[accept_read++ & 15];
}

static void udp_close(int handle) {
  if (handle < 0 || handle >= UDP_PEERS) return;
  udp_peer& p = peers[handle];
  if (p.slot_state == SLOT_FREE) return;
  if (p.slot_state == SLOT_GONE) {
    // Nobody to tell: free the slot at once.
    active_remove(handle);
    slot_clear(handle);
    return;
  }
  if (p.slot_state == SLOT_CLOSING) return;
  queue_byte(p, escape_value(p.queued));
  queue_byte(p, 1);
  udp_poll_now();
  if (udp_hosting) {
    p.slot_state = SLOT_CLOSING;
    p.close_ms = net_ms();
    return;
  }
  // A client: the close mark and everything before it get out while it
  // waits up to 1000 ms for the other side's close mark.
  int32_t until = net_ms() + 1000;
  uint8_t sink[256];
  while (p.rx_state != RX_ENDED && p.slot_state == SLOT_ACTIVE && net_ms() - until < 0) {
    udp_recv(handle, sink, sizeof sink);
    plat_sleep_ms(1);
  }
  active_remove(handle);
  slot_clear(handle);
}

static void udp_cleanup(void) {
  if (!udp_started) return;
  if (udp_hosting && active_count > 0) {
    // Let the close marks get out.
    int32_t until = net_ms() + 250;
    while (net_ms() - until < 0) {
      udp_poll_now();
      plat_sleep_ms(1);
    }
  }
  if (udp_socket >= 0) close(udp_socket);
  udp_socket = -1;
  udp_started = false;
  udp_hosting = false;
  active_count = 0;
  accept_read = accept_write = 0;
  for (int i = 0; i < UDP_PEERS; i++) slot_clear(i);
}

void udp_lag_tables(int32_t* tables) {
  lag_tables = tables;
  for (int i = 0; i < UDP_PEERS; i++) peers[i].release_ms = tables ? tables + i * UDP_RING : nullptr;
}

int udp_open(const char* address) {
  net_transport_t& t = net_transport;
  if (udp_started) udp_cleanup();
  active_count = 0;
  accept_read = accept_write = 0;
  for (int i = 0; i < UDP_PEERS; i++) slot_clear(i);
  udp_lag_tables(lag_tables);
  static const net_transport_ops ops = {udp_send, udp_recv, udp_accept, udp_close, udp_cleanup, udp_poll_now};
  uint32_t addr;
  int port;
  int s = net_transport_begin(&ops, SOCK_DGRAM, address, &addr, &port);
  if (s < 0) return -1;
  int32_t now = net_ms();
  if (addr == 0) {
    // The host. No SO_REUSEADDR: on Linux it would let a second host bind
    // the same port and silently take its datagrams.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    if (bind(s, (sockaddr*)&a, sizeof a) != 0) {
      snprintf(t.error, sizeof t.error, "bind failed (port already in use?)");
      close(s);
      return -1;
    }
    udp_socket = s;
    udp_started = true;
    udp_hosting = true;
    drained_ms = now;
    t.is_host = 1;
    return UDP_LISTEN_HANDLE;
  }
  udp_socket = s;
  udp_started = true;
  udp_hosting = false;
  t.is_host = 0;
  udp_peer& p = peers[0];
  p.address = addr;
  p.port = (uint16_t)port;
  p.slot_state = SLOT_ACTIVE;
  p.last_send_ms = now - UDP_KEEPALIVE_MS;
  p.flood_window_ms = now;
  drained_ms = now;
  queue_byte(p, escape_value(p.queued));  // the hello pair
  queue_byte(p, 0);
  active_add(0);
  udp_poll_now();
  return 0;
}
