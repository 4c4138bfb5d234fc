// The TCP transport: non-blocking stream sockets; the host listens on the
// port, every client holds one connection to the host. Sends go out whole
// (a full socket buffer is waited for, a peer that takes nothing for the
// time-out is gone); a closed or broken connection reads as -1.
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

net_transport_t net_transport = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                 1, 0, 0, 0, 0, 0, 0, {0}};

int net_peer_timeout_ms = 30000;

int32_t net_ms(void) { return (int32_t)(int64_t)(plat_seconds() * 1000.0); }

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

// ---- simulated lag on the receive side -------------------------------------------

enum { LAG_RING = 65536, LAG_CHUNK = 1024 };
static uint8_t* lag_data;    // 16 buffers of LAG_RING + LAG_CHUNK bytes
static int32_t* lag_stamps;  // 16 rings of LAG_RING arrival times
static int lag_fd[NET_MAX_PLAYERS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static uint32_t lag_write[NET_MAX_PLAYERS], lag_read[NET_MAX_PLAYERS];
static bool lag_ended[NET_MAX_PLAYERS];

static void lag_forget(int k) {
  lag_fd[k] = -1;
  lag_write[k] = lag_read[k] = 0;
  lag_ended[k] = false;
}

void tcp_lag_tables(uint8_t* data, int32_t* stamps) {
  lag_data = data;
  lag_stamps = stamps;
  for (int i = 0; i < NET_MAX_PLAYERS; i++) lag_forget(i);
}

// The buffer of a connection (kept with the socket, so renumbering the
// players moves nothing); -1 when all are taken.
static int lag_slot(int s, bool make) {
  for (int i = 0; i < NET_MAX_PLAYERS; i++)
    if (lag_fd[i] == s) return i;
  if (!make) return -1;
  for (int i = 0; i < NET_MAX_PLAYERS; i++)
    if (lag_fd[i] < 0) {
      lag_forget(i);
      lag_fd[i] = s;
      return i;
    }
  return -1;
}

// ---- the five operations ------------------------------------------------------

static void socket_options(int s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A peer whose machine went away is noticed by the kernel's keep-alives.
  int idle = net_peer_timeout_ms / 3000 > 0 ? net_peer_timeout_ms / 3000 : 1, interval = 1, probes = 3;
  unsigned user_timeout = (unsigned)net_peer_timeout_ms;
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

// Everything or nothing: a partial send goes on with the rest once the
// socket takes more. A peer that takes nothing for the time-out, or whose
// connection broke, is gone: its connection is shut down, so its reads say
// so too.
static int tcp_send(int s, const void* bytes, int count) {
  if (s < 0 || count < 0) return 0;
  const char* p = (const char*)bytes;
  int done = 0;
  int32_t stalled_since = 0;
  bool stalled = false;
  while (done < count) {
    ssize_t w = send(s, p + done, (size_t)(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      done += (int)w;
      net_transport.bytes_sent += (uint32_t)w;
      stalled = false;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int32_t now = net_ms();
      if (!stalled) {
        stalled = true;
        stalled_since = now;
      }
      int left = net_peer_timeout_ms - (now - stalled_since);
      if (left > 0) {
        pollfd f = {s, POLLOUT, 0};
        poll(&f, 1, left > 100 ? 100 : left);
        continue;
      }
    }
    shutdown(s, SHUT_RDWR);
    return 0;
  }
  return 1;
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

// Under simulated lag: bytes wait in the peer's buffer, stamped with their
// arrival, until they are net_simlag_ms old.
static int tcp_recv_lagged(int s, void* buffer, int size) {
  int k = lag_slot(s, true);
  if (k < 0) return tcp_recv_plain(s, buffer, size);
  uint8_t* data = lag_data + (size_t)k * (LAG_RING + LAG_CHUNK);
  int32_t* stamps = lag_stamps + (size_t)k * LAG_RING;
  uint32_t room = LAG_RING - (lag_write[k] - lag_read[k]);
  int want = room < LAG_CHUNK ? (int)room : LAG_CHUNK;
  if (want > 0 && !lag_ended[k]) {
    uint32_t at = lag_write[k] & (LAG_RING - 1);
    int r = tcp_recv_plain(s, data + at, want);
    if (r < 0) {
      lag_ended[k] = true;
    } else if (r > 0) {
      // Bytes that ran past the ring's end go back to its start.
      if (at + (uint32_t)r > LAG_RING) memcpy(data, data + LAG_RING, at + (uint32_t)r - LAG_RING);
      int32_t now = net_ms();
      for (int i = 0; i < r; i++) stamps[(lag_write[k] + (uint32_t)i) & (LAG_RING - 1)] = now;
      lag_write[k] += (uint32_t)r;
    }
  }
  int32_t now = net_ms();
  uint8_t* out = (uint8_t*)buffer;
  int n = 0;
  while (n < size && lag_read[k] != lag_write[k] &&
         now - stamps[lag_read[k] & (LAG_RING - 1)] >= net_simlag_ms) {
    out[n++] = data[lag_read[k] & (LAG_RING - 1)];
    lag_read[k]++;
  }
  if (n == 0 && lag_ended[k] && lag_read[k] == lag_write[k]) return -1;
  return n;
}

static int tcp_recv(int s, void* buffer, int size) {
  if (s < 0 || size <= 0) return 0;
  if (net_simlag_ms > 0 && lag_data) return tcp_recv_lagged(s, buffer, size);
  return tcp_recv_plain(s, buffer, size);
}

static int tcp_accept(void) {
  int ls = net_transport.sockets[0];
  if (ls < 0 || !net_transport.is_host) return -1;
  int s;
  // accept() does not pass O_NONBLOCK on to the new socket on Linux.
  do s = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (s < 0 && errno == EINTR);
  if (s < 0) return -1;
  socket_options(s);
  return s;
}

static void tcp_close(int s) {
  if (s < 0) return;
  int k = lag_slot(s, false);
  if (k >= 0) lag_forget(k);
  close(s);
}

static void tcp_cleanup(void) {
  net_transport_t& t = net_transport;
  if (t.sockets[0] >= 0) close(t.sockets[0]);
  t.sockets[0] = -1;
  for (int i = 0; i < NET_MAX_PLAYERS; i++) lag_forget(i);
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
  t.send = tcp_send;
  t.receive = tcp_recv;
  t.accept = tcp_accept;
  t.close = tcp_close;
  t.cleanup = tcp_cleanup;
  t.poll = nullptr;
  t.error[0] = 0;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    snprintf(t.error, sizeof t.error, "Socket error: %d", errno);
    return -1;
  }
  uint32_t addr = 0;
  int port = 0;
  net_parse_address(address ? address : "", &addr, &port);
  if (port == 0) port = NET_DEFAULT_PORT;
  t.remote_address = htonl(addr);
  t.remote_port = htons((uint16_t)port);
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
  socket_options(s);
  return s;
}
