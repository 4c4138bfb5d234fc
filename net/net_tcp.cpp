// The TCP transport: non-blocking sockets; a server listens on the port, a
// client connects (retrying a refused connection for up to 2000 ms).
#include "net/net.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

net_transport_t net_transport = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                 {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                 1, 0, 0, 0, 0, 0, 0, 0, {0}};

static void set_nonblocking(int s) {
  int fl = fcntl(s, F_GETFL, 0);
  fcntl(s, F_SETFL, fl | O_NONBLOCK);
}

static int tcp_send(int s, const void* bytes, int count) {
  const char* p = (const char*)bytes;
  int done = 0;
  while (done < count) {
    ssize_t w = send(s, p + done, (size_t)(count - done), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      plat_sleep_ms(1);
      continue;
    }
    if (w <= 0) return -1;
    done += (int)w;
  }
  net_transport.bytes_sent += (uint32_t)done;
  return done;
}

static int tcp_receive(int s, void* bytes, int count) {
  for (;;) {
    ssize_t r = recv(s, bytes, (size_t)count, 0);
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

static int tcp_accept(void) {
  int ls = net_transport.sockets[0];
  if (ls < 0) return -1;
  sockaddr_in a;
  socklen_t al = sizeof a;
  int s;
  do s = accept(ls, (sockaddr*)&a, &al); while (s < 0 && errno == EINTR);
  if (s < 0) return -1;
  set_nonblocking(s);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  net_transport.remote_address = a.sin_addr.s_addr;
  return s;
}

static void tcp_close(int s) {
  if (s >= 0) close(s);
}

static void tcp_cleanup(void) {}

// "address[:port]", ":port" or "": the host name and the port.
static void split_address(const char* text, char* host, size_t host_size, int* port) {
  *port = NET_DEFAULT_PORT;
  host[0] = 0;
  const char* colon = strrchr(text, ':');
  size_t hl = colon ? (size_t)(colon - text) : strlen(text);
  if (hl >= host_size) hl = host_size - 1;
  memcpy(host, text, hl);
  host[hl] = 0;
  if (colon && colon[1]) {
    long p = strtol(colon + 1, nullptr, 10);
    if (p > 0 && p < 65536) *port = (int)p;
  }
}

int tcp_open(const char* address) {
  net_transport_t& t = net_transport;
  t.send = tcp_send;
  t.receive = tcp_receive;
  t.accept = tcp_accept;
  t.close = tcp_close;
  t.cleanup = tcp_cleanup;
  t.error[0] = 0;
  char host[256];
  int port;
  split_address(address ? address : "", host, sizeof host, &port);
  t.remote_port = htons((uint16_t)port);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    snprintf(t.error, sizeof t.error, "socket failed");
    return -1;
  }
  if (!host[0]) {
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    if (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, NET_MAX_PLAYERS) != 0) {
      snprintf(t.error, sizeof t.error, "bind failed (port already in use?)");
      close(s);
      return -1;
    }
    set_nonblocking(s);
    t.sockets[0] = s;
    t.is_host = 1;
    return s;
  }
  addrinfo hints = {}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
    snprintf(t.error, sizeof t.error, "invalid remote host");
    close(s);
    return -1;
  }
  sockaddr_in a = *(sockaddr_in*)res->ai_addr;
  freeaddrinfo(res);
  a.sin_port = htons((uint16_t)port);
  t.remote_address = a.sin_addr.s_addr;
  double until = plat_seconds() + 2.0;
  for (;;) {
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED && plat_seconds() < until) {
      close(s);
      s = socket(AF_INET, SOCK_STREAM, 0);
      if (s < 0) break;
      plat_sleep_ms(50);
      continue;
    }
    snprintf(t.error, sizeof t.error, "Server not responding");
    if (s >= 0) close(s);
    return -1;
  }
  if (s < 0) {
    snprintf(t.error, sizeof t.error, "Server not responding");
    return -1;
  }
  set_nonblocking(s);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  t.sockets[0] = s;
  t.is_host = 0;
  return s;
}

// The reliable byte stream over UDP is not part of the program yet.
int udp_open(const char* address) {
  (void)address;
  snprintf(net_transport.error, sizeof net_transport.error, "UDP transport not available (use netproto=1)");
  return -1;
}
