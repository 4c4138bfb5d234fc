// The TCP transport: non-blocking stream sockets; the host listens on the
// port, every client holds one connection to the host. A send never waits:
// what the socket does not take at once waits in the connection's outbox
// and leaves at the next send, receive or poll; a message that does not fit
// into the outbox is refused whole, so the stream never carries part of a
// message and one slow reader holds up nobody else. A closed, reset or
// broken connection reads as -1; a peer that only reads slowly, or not at
// all for a while, stays.
#include "net/net_local.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

net_transport_t net_transport = {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
                                 {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                 1, 0, 0, 0, 0, 0, 0, {0}};

int32_t net_clock_skip_ms;

int32_t net_ms(void) { return (int32_t)((int64_t)(plat_seconds() * 1000.0) + net_clock_skip_ms); }

// ---- addresses ---------------------------------------------------------------

void net_parse_address(const char* text, uint32_t* address, int* port) {
  if (!text || !*text) return;
  char name[1024];
  const char* colon = strchr(text, ':');
  size_t len = colon ? (size_t)(colon - text) : strlen(text);
  if (len >= sizeof name) len = sizeof name - 1;
  memcpy(name, text, len);
  name[len] = 0;
  if (colon) {
    long p = atol(colon + 1);
    *port = p >= 1 && p <= 65535 ? (int)p : 0;
  }
  if (!name[0]) return;
  addrinfo hints = {}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
    *address = ntohl(((sockaddr_in*)res->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(res);
    return;
  }
  in_addr a;
  *address = inet_aton(name, &a) ? ntohl(a.s_addr) : 0xFFFFFFFFu;
}

// ---- the start of an open ---------------------------------------------------------

int net_transport_begin(const net_transport_ops* ops, int socket_type, const char* address,
                        uint32_t* addr, int* port) {
  net_transport_t& t = net_transport;
  t.ops = *ops;
  t.error[0] = 0;
  int s = socket(AF_INET, socket_type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    snprintf(t.error, sizeof t.error, "Socket error: %d", errno);
    return -1;
  }
  *addr = 0;
  *port = 0;
  net_parse_address(address ? address : "", addr, port);
  if (*port == 0) *port = NET_DEFAULT_PORT;
  t.remote_address = htonl(*addr);
  t.remote_port = htons((uint16_t)*port);
  return s;
}

// ---- connections -------------------------------------------------------------

// What the transport keeps per connection, found by its socket (so
// renumbering the players moves nothing): the outbox of bytes the socket
// has not taken yet, and under simulated lag the received bytes that wait
// for their time.
enum { OUTBOX_SIZE = 65536, LAG_RING = 65536, LAG_CHUNK = 1024, CONNECTIONS = 2 * NET_MAX_PLAYERS };
static_assert((OUTBOX_SIZE & (OUTBOX_SIZE - 1)) == 0, "the outbox is a power-of-two ring");

struct tcp_connection {
  int fd;              // -1: a free record
  bool broken;         // a send failed: the connection is shut down
  uint8_t* outbox;     // OUTBOX_SIZE bytes, made at the first send
  uint32_t out_head, out_tail;  // free-running: bytes queued, bytes handed to the socket
  int lag;             // the slot in the lag tables, -1 none
  uint32_t lag_write, lag_read;
  bool lag_ended;
};

static tcp_connection connections[CONNECTIONS];
static bool connections_ready;
static uint8_t* lag_data;    // NET_MAX_PLAYERS buffers of LAG_RING + LAG_CHUNK bytes
static int32_t* lag_stamps;  // NET_MAX_PLAYERS rings of LAG_RING arrival times
static bool lag_used[NET_MAX_PLAYERS];

static void connection_forget(tcp_connection& c) {
  free(c.outbox);
  if (c.lag >= 0) lag_used[c.lag] = false;
  c = tcp_connection{-1, false, nullptr, 0, 0, -1, 0, 0, false};
}

static void connections_init(void) {
  if (connections_ready) return;
  for (auto& c : connections) {
    c.outbox = nullptr;
    c.lag = -1;
    connection_forget(c);
  }
  connections_ready = true;
}

void tcp_lag_tables(uint8_t* data, int32_t* stamps) {
  connections_init();
  lag_data = data;
  lag_stamps = stamps;
  for (auto& c : connections) {
    c.lag = -1;
    c.lag_write = c.lag_read = 0;
    c.lag_ended = false;
  }
  for (bool& u : lag_used) u = false;
}

// The record of socket s; made when `make` and s has none (null when all
// are taken, which only a leak of sockets could cause).
static tcp_connection* connection_of(int s, bool make) {
  connections_init();
  for (auto& c : connections)
    if (c.fd == s) return &c;
  if (!make) return nullptr;
  for (auto& c : connections)
    if (c.fd < 0) {
      c.fd = s;
      return &c;
    }
  return nullptr;
}

static uint32_t outbox_pending(const tcp_connection& c) { return c.out_head - c.out_tail; }

// The connection broke: shut it down, so its reads say so too.
static int connection_broke(tcp_connection& c) {
  c.broken = true;
  shutdown(c.fd, SHUT_RDWR);
  return 0;
}

// Hands the socket what it takes of `count` bytes without waiting: the
// number taken (0 when its buffer is full), -1 when the connection broke.
static int send_some(int s, const void* bytes, uint32_t count) {
  for (;;) {
    ssize_t w = send(s, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w >= 0) {
      net_transport.bytes_sent += (uint32_t)w;
      return (int)w;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// Moves queued bytes from the outbox to the socket while it takes them;
// false when the connection broke.
static bool outbox_flush(tcp_connection& c) {
  if (c.broken) return false;
  while (outbox_pending(c)) {
    uint32_t at = c.out_tail & (OUTBOX_SIZE - 1);
    uint32_t run = OUTBOX_SIZE - at < outbox_pending(c) ? OUTBOX_SIZE - at : outbox_pending(c);
    int w = send_some(c.fd, c.outbox + at, run);
    if (w < 0) {
      connection_broke(c);
      return false;
    }
    if (w == 0) return true;
    c.out_tail += (uint32_t)w;
  }
  return true;
}

static void outbox_append(tcp_connection& c, const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) c.outbox[(c.out_head + i) & (OUTBOX_SIZE - 1)] = b[i];
  c.out_head += n;
}

// ---- the five operations ------------------------------------------------------

// No keep-alives and no user time-out: a peer whose program only stands
// still stays, and its stream goes on where it stood once it runs again.
// (While a copy stands still with its receive buffer full, its kernel drops
// what the peers send, their answers to its keep-alive probes among it, and
// ends the connection after the probes; a user time-out ends a connection
// whose bytes stay unacknowledged, or whose window stays shut, for its
// time.) A connection ends by the disconnect message, a close or reset, or
// the kernel's own limit of retransmissions.
static void socket_options(int s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The whole message or nothing, at once: bytes the socket does not take
// wait in the outbox behind those already waiting there; a message that
// does not fit refuses (0), and a broken connection refuses.
static int tcp_send(int s, const void* bytes, int count) {
  if (s < 0 || count < 0) return 0;
  tcp_connection* c = connection_of(s, true);
  if (!c) return 0;
  if (!outbox_flush(*c)) return 0;
  const uint8_t* b = (const uint8_t*)bytes;
  uint32_t n = (uint32_t)count;
  // Even if the socket takes none of it, it must fit into the outbox.
  if (n > OUTBOX_SIZE - outbox_pending(*c)) return 0;
  // Made before anything goes out, so that a rest always has its place.
  if (!c->outbox) {
    c->outbox = (uint8_t*)malloc(OUTBOX_SIZE);
    if (!c->outbox) return 0;
  }
  uint32_t taken = 0;
  if (outbox_pending(*c) == 0) {
    int w = send_some(s, b, n);
    if (w < 0) return connection_broke(*c);
    taken = (uint32_t)w;
  }
  outbox_append(*c, b + taken, n - taken);
  return 1;
}

// Lets waiting bytes of every connection leave.
static void tcp_poll(void) {
  connections_init();
  for (auto& c : connections)
    if (c.fd >= 0 && outbox_pending(c)) outbox_flush(c);
}

static int tcp_recv_plain(int s, void* buffer, int size) {
  for (;;) {
    ssize_t r = recv(s, buffer, (size_t)size, MSG_DONTWAIT);
    if (r > 0) {
      net_transport.bytes_received += (uint32_t)r;
      return (int)r;
    }
    if (r == 0) return -1;  // the peer closed
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// Under simulated lag: bytes wait in the connection's lag buffer, stamped
// with their arrival, until they are net_simlag_ms old.
static int tcp_recv_lagged(tcp_connection& c, void* buffer, int size) {
  if (c.lag < 0) {
    for (int k = 0; k < NET_MAX_PLAYERS && c.lag < 0; k++)
      if (!lag_used[k]) {
        lag_used[k] = true;
        c.lag = k;
        c.lag_write = c.lag_read = 0;
        c.lag_ended = false;
      }
    if (c.lag < 0) return tcp_recv_plain(c.fd, buffer, size);
  }
  uint8_t* data = lag_data + (size_t)c.lag * (LAG_RING + LAG_CHUNK);
  int32_t* stamps = lag_stamps + (size_t)c.lag * LAG_RING;
  uint32_t room = LAG_RING - (c.lag_write - c.lag_read);
  int want = room < LAG_CHUNK ? (int)room : LAG_CHUNK;
  if (want > 0 && !c.lag_ended) {
    uint32_t at = c.lag_write & (LAG_RING - 1);
    int r = tcp_recv_plain(c.fd, data + at, want);
    if (r < 0) {
      c.lag_ended = true;
    } else if (r > 0) {
      // Bytes that ran past the ring's end go back to its start.
      if (at + (uint32_t)r > LAG_RING) memcpy(data, data + LAG_RING, at + (uint32_t)r - LAG_RING);
      int32_t now = net_ms();
      for (int i = 0; i < r; i++) stamps[(c.lag_write + (uint32_t)i) & (LAG_RING - 1)] = now;
      c.lag_write += (uint32_t)r;
    }
  }
  int32_t now = net_ms();
  uint8_t* out = (uint8_t*)buffer;
  int n = 0;
  while (n < size && c.lag_read != c.lag_write && now - stamps[c.lag_read & (LAG_RING - 1)] >= net_simlag_ms) {
    out[n++] = data[c.lag_read & (LAG_RING - 1)];
    c.lag_read++;
  }
  if (n == 0 && c.lag_ended && c.lag_read == c.lag_write) return -1;
  return n;
}

// Waiting bytes leave first, so a reading copy keeps its own sends moving.
static int tcp_recv(int s, void* buffer, int size) {
  if (s < 0 || size <= 0) return 0;
  tcp_connection* c = connection_of(s, net_simlag_ms > 0 && lag_data);
  if (c && outbox_pending(*c)) outbox_flush(*c);
  if (c && net_simlag_ms > 0 && lag_data) return tcp_recv_lagged(*c, buffer, size);
  return tcp_recv_plain(s, buffer, size);
}

// A new socket starts with a clean record (its number may be an old one's).
static void connection_new(int s) {
  tcp_connection* c = connection_of(s, false);
  if (c) connection_forget(*c);
}

static int tcp_accept(void) {
  int ls = net_transport.sockets[0];
  if (ls < 0 || !net_transport.is_host) return -1;
  int s;
  // accept() does not pass O_NONBLOCK on to the new socket on Linux.
  do s = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (s < 0 && errno == EINTR);
  if (s < 0) return -1;
  connection_new(s);
  socket_options(s);
  return s;
}

// What still waits in the outbox gets one more chance to leave.
static void tcp_close(int s) {
  if (s < 0) return;
  tcp_connection* c = connection_of(s, false);
  if (c) {
    outbox_flush(*c);
    connection_forget(*c);
  }
  close(s);
}

static void tcp_cleanup(void) {
  net_transport_t& t = net_transport;
  if (t.sockets[0] >= 0) tcp_close(t.sockets[0]);
  t.sockets[0] = -1;
  connections_init();
  for (auto& c : connections) connection_forget(c);
}

static bool unavailable_address(int e) {
  return e == EADDRNOTAVAIL || e == ENETUNREACH || e == EHOSTUNREACH || e == EACCES || e == EINVAL ||
         e == EAFNOSUPPORT;
}

// One connection attempt, waited for until `until`: 0 connected, else the
// error number (ETIMEDOUT when the time ran out).
static int connect_once(int s, const sockaddr_in& a, int32_t until) {
  if (connect(s, (const sockaddr*)&a, sizeof a) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    int left = until - net_ms();
    if (left <= 0) return ETIMEDOUT;
    pollfd f = {s, POLLOUT, 0};
    int r = poll(&f, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return ETIMEDOUT;
    int err = 0;
    socklen_t el = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el);
    return err;
  }
}

int tcp_open(const char* address) {
  net_transport_t& t = net_transport;
  static const net_transport_ops ops = {tcp_send, tcp_recv, tcp_accept, tcp_close, tcp_cleanup, tcp_poll};
  uint32_t addr;
  int port;
  int s = net_transport_begin(&ops, SOCK_STREAM, address, &addr, &port);
  if (s < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (addr == 0) {
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (sockaddr*)&a, sizeof a) != 0) {
      snprintf(t.error, sizeof t.error, "bind error: %d", errno);
      close(s);
      return -1;
    }
    if (listen(s, SOMAXCONN) != 0) {
      snprintf(t.error, sizeof t.error, "listen error: %d", errno);
      close(s);
      return -1;
    }
    t.is_host = 1;
    t.sockets[0] = s;
    return s;
  }
  t.is_host = 0;
  t.sockets[0] = -1;
  a.sin_addr.s_addr = htonl(addr);
  // A refused connection (the host is not listening yet) is tried again
  // until 2000 ms have passed since the first try.
  int32_t until = net_ms() + 2000;
  for (;;) {
    int e = connect_once(s, a, until);
    if (e == 0) break;
    if ((e == ECONNREFUSED && net_ms() - until < 0) || e == EINTR) {
      close(s);
      s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (s < 0) {
        snprintf(t.error, sizeof t.error, "Socket error: %d", errno);
        return -1;
      }
      plat_sleep_ms(5);
      continue;
    }
    if (e == ECONNREFUSED || e == ETIMEDOUT) snprintf(t.error, sizeof t.error, "Server not responding");
    else if (unavailable_address(e)) snprintf(t.error, sizeof t.error, "invalid remote host");
    else snprintf(t.error, sizeof t.error, "connect error: %d", e);
    close(s);
    return -1;
  }
  connection_new(s);
  socket_options(s);
  return s;
}
