// The message layer: numbers in 1 to 9 bytes, routing through the host, the
// control messages, the network log with its per-player receive rings, the
// decoder behind net_recv and the pump the frame loop runs.
//
// Every byte read from a connection goes into the log together with the
// number of the player it came from. The pump walks the log first (the host
// relays and handles control messages), the decoder later (values reach the
// scripts); bytes to drop are relabelled with a sender no player has.
//
// Epochs: each recompile on the host starts a new epoch, announced by 240;
// a client recompiles and answers 242 with it, and only from then on are its
// values taken, so nothing sent before the restart reaches the new run.
#include "net/net_local.h"
#include "builtins/builtins.h"

#include <cmath>
#include <cstring>
#include <mutex>

enum {
  LOG_SIZE = 0x80000,
  LOG_MASK = LOG_SIZE - 1,
  RING_VALUES = 512,
  DROPPED = 0xFF,  // sender of bytes to skip (no player has it, even with 16)
};

uint8_t net_epoch[NET_MAX_PLAYERS];
uint8_t net_own_epoch;
volatile int net_send_holding;
int net_compile_requests;

static void default_request_compile(int only) {
  (void)only;
  net_compile_requests++;
}
static int default_compile_requested(void) { return 0; }
net_host_t net_host = {default_request_compile, default_compile_requested, nullptr, nullptr, nullptr};

static std::recursive_mutex net_mutex;
void net_lock(void) { net_mutex.lock(); }
void net_unlock(void) { net_mutex.unlock(); }

struct assembly {
  uint8_t bytes[16];
  int fill;
};

static uint8_t log_byte[LOG_SIZE], log_sender[LOG_SIZE];
static uint32_t log_write, log_pump, log_decode;
static assembly pump_asm[NET_MAX_PLAYERS], decode_asm[NET_MAX_PLAYERS];
static uint8_t relay_prefix[NET_MAX_PLAYERS], pending_sender[NET_MAX_PLAYERS];
static double ring[NET_MAX_PLAYERS][RING_VALUES];
static uint32_t ring_write[NET_MAX_PLAYERS], ring_read[NET_MAX_PLAYERS];

// ---- the message format ---------------------------------------------------------

const uint8_t net_value_length[256] = {
    // 0..31: small values; 32..47: two bytes; 48..54: 3, 3, 4, 4, 5, 5, 9
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5, 9,
    // 55..222: invalid
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 223..239: relay prefixes
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 240 session, 241 recompile request, 242 epoch report, 243..254 invalid, 255 disconnect
    4, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
static_assert(sizeof net_value_length == 256, "one length per code");

int net_encode_value(double v, uint8_t out[9]) {
  if (v >= -2147483648.0 && v <= 2147483647.0 && v == (double)(int32_t)v) {
    int32_t i = (int32_t)v;
    uint32_t u = (uint32_t)i;
    if (i >= -16 && i <= 15) {
      out[0] = (uint8_t)(i + 16);
      return 1;
    }
    if (i >= -2048 && i <= 2047) {
      out[0] = (uint8_t)((i >> 8) + 40);
      out[1] = (uint8_t)u;
      return 2;
    }
    if (i >= -65536 && i <= 65535) {
      out[0] = (uint8_t)((i >> 16) + 49);
      bytes_put16le(out + 1, u);
      return 3;
    }
    if (i >= -16777216 && i <= 16777215) {
      out[0] = (uint8_t)((i >> 24) + 51);
      bytes_put16le(out + 1, u);
      out[3] = (uint8_t)(u >> 16);
      return 4;
    }
    out[0] = 52;
    bytes_put32le(out + 1, u);
    return 5;
  }
  uint64_t bits;
  memcpy(&bits, &v, 8);
  if ((uint32_t)bits == 0) {
    out[0] = 53;
    bytes_put32le(out + 1, (uint32_t)(bits >> 32));
    return 5;
  }
  out[0] = 54;
  memcpy(out + 1, &v, 8);
  return 9;
}

double net_decode_value(const uint8_t* m) {
  int c = m[0];
  uint32_t u16 = bytes_u16le(m + 1), u24 = u16 | (uint32_t)m[3] << 16;
  if (c < 32) return c - 16;
  if (c < 48) return (double)((c - 40) * 256 + m[1]);
  switch (c) {
    case 48: return (double)u16 - 65536.0;
    case 49: return (double)u16;
    case 50: return (double)u24 - 16777216.0;
    case 51: return (double)u24;
    case 52: return bytes_i32le(m + 1);
    case 53: {
      uint64_t bits = (uint64_t)bytes_u32le(m + 1) << 32;
      double d;
      memcpy(&d, &bits, 8);
      return d;
    }
    case 54: {
      double d;
      memcpy(&d, m + 1, 8);
      return d;
    }
  }
  return 0;
}

// ---- state ------------------------------------------------------------------------

int net_connected(void) { return net_transport.sockets[0] >= 0; }
static bool hosting(void) { return net_transport.is_host != 0; }

double net_me_value, net_players_value = 1;

void net_set_numbers(int own, int count) {
  net_transport.own_number = own;
  net_transport.player_count = count;
  net_me_value = own;
  net_players_value = count;
  host_vars.net_me = own;
  host_vars.net_players = count;
}

static void ring_empty(int p) { ring_read[p] = ring_write[p]; }
static uint32_t ring_count(int p) { return ring_write[p] - ring_read[p]; }
static void ring_push(int p, double v) {
  ring[p][ring_write[p] & (RING_VALUES - 1)] = v;
  ring_write[p]++;
  // The ring keeps the newest 512: a reader that fell behind loses the oldest.
  if (ring_count(p) > RING_VALUES) ring_read[p] = ring_write[p] - RING_VALUES;
}
static double ring_pop(int p) { return ring[p][ring_read[p]++ & (RING_VALUES - 1)]; }

// A player slot that is new or vacated starts clean.
static void player_state_clear(int p) {
  pump_asm[p].fill = decode_asm[p].fill = 0;
  relay_prefix[p] = pending_sender[p] = 0;
  ring_empty(p);
}

static void log_reset(void) {
  log_write = log_pump = log_decode = 0;
  for (int p = 0; p < NET_MAX_PLAYERS; p++) player_state_clear(p);
}

void net_reset(void) {
  std::lock_guard<std::recursive_mutex> g(net_mutex);
  log_reset();
  memset(net_epoch, 0, sizeof net_epoch);
  net_own_epoch = 0;
  net_send_holding = 0;
  net_set_numbers(0, 1);
}

static void log_append(const uint8_t* b, int n, int sender) {
  if (LOG_SIZE - (log_write - log_decode) < (uint32_t)n) return;  // full: the reader is far behind
  for (int i = 0; i < n; i++) {
    log_byte[(log_write + (uint32_t)i) & LOG_MASK] = b[i];
    log_sender[(log_write + (uint32_t)i) & LOG_MASK] = (uint8_t)sender;
  }
  log_write += (uint32_t)n;
}

static void relabel(uint32_t from, uint32_t to, int old_sender, int new_sender) {
  for (uint32_t i = from; i != to; i++)
    if (log_sender[i & LOG_MASK] == old_sender) log_sender[i & LOG_MASK] = (uint8_t)new_sender;
}

static int send_to(int player, const uint8_t* b, int n) {
  net_transport_t& t = net_transport;
  int h = t.sockets[player];
  if (h < 0 || !t.ops.send) return 0;
  return t.ops.send(h, b, n) ? 1 : 0;
}

static void send_sessions(void) {
  net_transport_t& t = net_transport;
  for (int k = 1; k < t.player_count; k++) {
    uint8_t m[4] = {NET_MSG_SESSION, (uint8_t)t.player_count, (uint8_t)k, net_epoch[0]};
    send_to(k, m, 4);
  }
}

// The host's bytes to every player 1..count-1: each player that can take
// them gets them, whoever else refuses. 1 when all took them, else 0.
static int send_to_players(const uint8_t* b, int n, int except) {
  int all = 1;
  for (int k = 1; k < net_transport.player_count; k++)
    if (k != except && !send_to(k, b, n)) all = 0;
  return all;
}

// ---- leaving players -------------------------------------------------------------

// The host loses player s: the last player takes its number, and everybody
// is renumbered and recompiles.
static void host_player_left(int s) {
  net_transport_t& t = net_transport;
  net_host.request_compile(1);
  if (t.ops.close) t.ops.close(t.sockets[s]);
  int last = t.player_count - 1;
  relabel(log_decode, log_write, s, DROPPED);
  if (s != last) {
    t.sockets[s] = t.sockets[last];
    relabel(log_decode, log_write, last, s);
    pump_asm[s] = pump_asm[last];
    decode_asm[s] = decode_asm[last];
    relay_prefix[s] = relay_prefix[last];
    pending_sender[s] = pending_sender[last];
    net_epoch[s] = net_epoch[last];
    ring_empty(s);
  } else {
    player_state_clear(s);
  }
  player_state_clear(last);
  t.sockets[last] = -1;
  ring_empty(0);
  net_epoch[0]++;
  pump_asm[0].fill = decode_asm[0].fill = 0;
  net_set_numbers(0, last);
  send_sessions();
}

// The host is gone (it said 255, or its connection ended): not connected.
static void client_host_left(void) {
  net_host.request_compile(1);
  net_close_all();
  log_reset();
  net_set_numbers(0, 1);
  net_transport.is_host = 0;
  net_title_reset();
}

// ---- the pump ---------------------------------------------------------------------

// One complete message of sender s seen by the pump; true when the walk
// must stop (this copy is no longer connected).
static bool pump_message(int s, const uint8_t* m) {
  net_transport_t& t = net_transport;
  int code = m[0];
  if (code < NET_MSG_TO_ALL) {
    if (code >= NET_MSG_VALUE_END) return false;  // invalid
    if (hosting() && t.own_number == 0 && net_epoch[s] == net_epoch[0]) {
      int prefix = relay_prefix[s];
      uint8_t out[10];
      out[0] = (uint8_t)(NET_MSG_TO_PLAYER + s);
      int n = net_value_length[code];
      memcpy(out + 1, m, (size_t)n);
      if (prefix == NET_MSG_TO_ALL) {
        send_to_players(out, n + 1, -1);
      } else if (prefix == NET_MSG_TO_OTHERS) {
        send_to_players(out, n + 1, s);
      } else if (prefix > NET_MSG_TO_PLAYER && prefix - NET_MSG_TO_PLAYER < t.player_count) {
        send_to(prefix - NET_MSG_TO_PLAYER, out, n + 1);
      }
    }
    relay_prefix[s] = 0;
    return false;
  }
  if (code <= NET_MSG_TO_PLAYER_LAST) {
    relay_prefix[s] = (uint8_t)code;
    return false;
  }
  switch (code) {
    case NET_MSG_SESSION: {
      if (hosting() || s != 0) return false;
      // The host's numbers size arrays and place windows: only sane ones count.
      int count = m[1], own = m[2];
      if (count < 2 || count > NET_MAX_PLAYERS || own < 1 || own >= count) return false;
      net_set_numbers(own, count);
      net_own_epoch = m[3];
      decode_asm[0].fill = decode_asm[own].fill = 0;
      pump_asm[own].fill = 0;
      pending_sender[0] = 0;
      ring_empty(0);
      ring_empty(own);
      log_decode = log_pump;
      net_host.request_compile(0);
      return false;
    }
    case NET_MSG_RECOMPILE:
      if (hosting()) net_host.request_compile(0);
      return false;
    case NET_MSG_EPOCH:
      if (!hosting() || s == 0) return false;
      net_epoch[s] = m[1];
      relabel(log_decode, log_pump, s, DROPPED);
      decode_asm[s].fill = 0;
      pending_sender[s] = 0;
      ring_empty(s);
      return false;
    case NET_MSG_BYE:
      if (!hosting() && s == 0) {
        client_host_left();
        return true;
      }
      if (hosting() && s > 0) {
        host_player_left(s);
        return false;
      }
      return false;
  }
  return false;
}

// Reads one connection into the log; false when the peer is gone.
static bool pump_read(int player) {
  net_transport_t& t = net_transport;
  int h = t.sockets[player];
  if (h < 0 || !t.ops.receive) return true;
  for (;;) {
    uint32_t at = log_write & LOG_MASK;
    uint32_t space = LOG_SIZE - (log_write - log_decode);
    uint32_t to_wrap = LOG_SIZE - at;
    uint32_t room = space < to_wrap ? space : to_wrap;
    if (room == 0) return true;
    int r = t.ops.receive(h, log_byte + at, (int)room);
    if (r < 0) return false;
    if (r == 0) return true;
    memset(log_sender + at, player, (size_t)r);
    log_write += (uint32_t)r;
    if ((uint32_t)r < room) return true;
  }
}

static void pump_locked(void) {
  net_transport_t& t = net_transport;
  if (!net_connected()) return;
  int gone[NET_MAX_PLAYERS], gone_count = 0;
  if (hosting()) {
    for (int k = t.player_count - 1; k >= 1; k--)
      if (!pump_read(k)) gone[gone_count++] = t.sockets[k];
  } else if (!pump_read(0)) {
    gone[gone_count++] = t.sockets[0];
  }
  while (log_pump != log_write) {
    uint32_t at = log_pump & LOG_MASK;
    int s = log_sender[at];
    uint8_t b = log_byte[at];
    log_pump++;
    if (s >= t.player_count) continue;
    assembly& a = pump_asm[s];
    a.bytes[a.fill++] = b;
    int need = net_value_length[a.bytes[0]];
    if (a.fill < (need ? need : 1)) continue;
    a.fill = 0;
    if (pump_message(s, a.bytes)) return;
  }
  // A connection that ended (closed, broken, silent past the time-out)
  // counts as that peer's disconnect, after everything it sent before.
  for (int g = 0; g < gone_count; g++) {
    if (!net_connected()) return;
    if (!hosting()) {
      client_host_left();
      return;
    }
    for (int k = 1; k < t.player_count; k++)
      if (t.sockets[k] == gone[g]) {
        host_player_left(k);
        break;
      }
  }
}

void net_pump(void) {
  std::lock_guard<std::recursive_mutex> g(net_mutex);
  pump_locked();
}

// ---- the decoder ----------------------------------------------------------------

static int next_value_locked(int* sender, double* value) {
  net_transport_t& t = net_transport;
  if (net_connected()) {
    pump_locked();
    if (net_host.compile_requested()) return 0;  // nothing until the recompile
  }
  bool connected = net_connected();
  while (log_decode != log_write) {
    uint32_t at = log_decode & LOG_MASK;
    int s = log_sender[at];
    uint8_t b = log_byte[at];
    log_decode++;
    if (s >= t.player_count) continue;
    if (hosting()) {
      if (net_epoch[s] != net_epoch[0]) continue;
    } else if (connected) {
      if (s != 0 && s != t.own_number) continue;
    }
    assembly& a = decode_asm[s];
    a.bytes[a.fill++] = b;
    int need = net_value_length[a.bytes[0]];
    if (a.fill < (need ? need : 1)) continue;
    a.fill = 0;
    int code = a.bytes[0];
    if (code > NET_MSG_TO_PLAYER && code <= NET_MSG_TO_PLAYER_LAST) {
      pending_sender[s] = (uint8_t)code;
      continue;
    }
    if (code >= NET_MSG_VALUE_END) continue;  // 223 and 224, control messages, invalid codes
    int from = s;
    if (pending_sender[s]) {
      from = pending_sender[s] - NET_MSG_TO_PLAYER;
      pending_sender[s] = 0;
      if (hosting()) continue;  // on the host: meant for that player
    }
    *sender = from;
    *value = net_decode_value(a.bytes);
    return 1;
  }
  return 0;
}

int net_next_value(int* sender, double* value) {
  builtin_host.gate_enter();
  int r;
  {
    std::lock_guard<std::recursive_mutex> g(net_mutex);
    r = next_value_locked(sender, value);
  }
  builtin_host.gate_leave();
  return r;
}

// ---- the built-ins ----------------------------------------------------------------

static int send_locked(int to, bool nosync, double value) {
  net_transport_t& t = net_transport;
  uint8_t m[10];
  int n = net_encode_value(value, m + 1);
  bool connected = net_connected();
  // Once a recompile is asked for (a script's own net_recv can find a
  // leaving player or the host's new session mid-frame), the rest of the
  // old run sends nothing: its values would land behind the point where
  // the compile drops the old run's, and reach the new run.
  if (connected && net_host.compile_requested()) return 0;
  int own = t.own_number;
  if ((to == NET_ALL || to == own) && (hosting() || !connected || nosync)) log_append(m + 1, n, own);
  if (!connected) return 2;
  if (to < 0) {
    // To all: every player that can take it gets it, in the host's order,
    // whoever else refuses (a refusal is still reported).
    if (hosting()) return send_to_players(m + 1, n, -1);
    m[0] = to == NET_ALL && !nosync ? NET_MSG_TO_ALL : NET_MSG_TO_OTHERS;
    return send_to(0, m, n + 1);
  }
  if (to == own) {
    if (nosync || hosting()) return 1;
    m[0] = (uint8_t)(NET_MSG_TO_PLAYER + to);
    return send_to(0, m, n + 1);
  }
  if (hosting()) return send_to(to, m + 1, n);
  if (to == 0) return send_to(0, m + 1, n);
  m[0] = (uint8_t)(NET_MSG_TO_PLAYER + to);
  return send_to(0, m, n + 1);
}

double net_send(double to_value, double value) {
  int to = plat_x87_round(to_value);
  bool nosync = false;
  if (to >= 16) {
    to -= 18;
    nosync = true;
  }
  if (to < -2 || to >= net_transport.player_count) return 0;
  builtin_host.gate_enter();
  int r;
  {
    std::lock_guard<std::recursive_mutex> g(net_mutex);
    r = send_locked(to, nosync, value);
  }
  builtin_host.gate_leave();
  return r;
}

double net_send_values(double to, double* values, double n_value) {
  int n = plat_x87_round(n_value);
  if (n > 0 && !values) return 0;
  if (n > 0 && (size_t)n > script_array_extent(values)) n = (int)script_array_extent(values);
  double result = 1;
  net_send_holding = 1;
  for (int i = 0; i < n; i++)
    if (net_send(to, values[i]) == 0) {
      result = 0;
      break;
    }
  net_send_holding = 0;
  net_lock();
  if (net_transport.ops.poll && net_connected()) net_transport.ops.poll();
  net_unlock();
  return result;
}

// The first ring with at least `need` values: a host looks at every player,
// a client at the host's and its own.
static int ring_with(uint32_t need) {
  net_transport_t& t = net_transport;
  if (hosting()) {
    for (int p = 0; p < t.player_count; p++)
      if (ring_count(p) >= need) return p;
    return -1;
  }
  if (ring_count(0) >= need) return 0;
  if (t.own_number > 0 && t.own_number < NET_MAX_PLAYERS && ring_count(t.own_number) >= need) return t.own_number;
  return -1;
}

double net_recv(double* from, double* value) {
  int s;
  double v;
  int r = 0;
  builtin_host.gate_enter();
  {
    std::lock_guard<std::recursive_mutex> g(net_mutex);
    int i = -1;
    if (next_value_locked(&s, &v)) {
      ring_push(s, v);
      i = s;
    } else {
      i = ring_with(1);
    }
    if (i >= 0) {
      *value = ring_pop(i);
      *from = i;
      r = 1;
    } else {
      *from = -1;
      *value = 0;
    }
  }
  builtin_host.gate_leave();
  return r;
}

double net_recv_values(double* from, double* values, double n_value) {
  int n = plat_x87_round(n_value);
  if (n < 1) n = 1;
  if (n > RING_VALUES) n = RING_VALUES;
  if ((size_t)n > script_array_extent(values)) n = (int)script_array_extent(values);
  int s;
  double v;
  int r = 0;
  builtin_host.gate_enter();
  {
    std::lock_guard<std::recursive_mutex> g(net_mutex);
    int i = -1;
    while (next_value_locked(&s, &v)) {
      ring_push(s, v);
      if (ring_count(s) >= (uint32_t)n) {
        i = s;
        break;
      }
    }
    if (i < 0) i = ring_with((uint32_t)n);
    if (i >= 0) {
      for (int k = 0; k < n; k++) values[k] = ring_pop(i);
      *from = i;
      r = n;
    } else {
      *from = -1;
    }
  }
  builtin_host.gate_leave();
  return r;
}

// ---- the frame and the recompile step ----------------------------------------------

void net_frame_step(void) {
  std::lock_guard<std::recursive_mutex> g(net_mutex);
  net_transport_t& t = net_transport;
  if (!net_connected()) return;
  if (hosting() && t.player_count < NET_MAX_PLAYERS && t.ops.accept) {
    int h = t.ops.accept();
    if (h >= 0) {
      int k = t.player_count;
      t.sockets[k] = h;
      player_state_clear(k);
      relabel(log_decode, log_write, k, DROPPED);
      net_epoch[k] = (uint8_t)(net_epoch[0] - 1);  // nothing counts before its first 242
      net_set_numbers(0, k + 1);
      net_host.request_compile(0);
    }
  }
  if (!net_host.compile_requested()) pump_locked();
}

// Nothing of the old run reaches the new one: this copy's own values that
// are not delivered yet (they lie anywhere up to the log's end) and every
// value waiting in a ring. What the host sent after its new session starts
// stays: that is the new run's.
static void drop_own_undelivered(void) {
  int own = net_transport.own_number;
  relabel(log_decode, log_write, own, DROPPED);
  decode_asm[own].fill = 0;
  pending_sender[own] = 0;
  for (int p = 0; p < NET_MAX_PLAYERS; p++) ring_empty(p);
}

void net_before_compile(void) {
  std::lock_guard<std::recursive_mutex> g(net_mutex);
  drop_own_undelivered();
  if (!net_connected()) return;
  if (!hosting()) {
    uint8_t m[2] = {NET_MSG_EPOCH, net_own_epoch};
    send_to(0, m, 2);
    return;
  }
  log_decode = log_pump;  // undecoded bytes belong to the old run
  net_epoch[0]++;
  pump_asm[0].fill = decode_asm[0].fill = 0;
  send_sessions();
}

int net_recompile_request(void) {
  std::lock_guard<std::recursive_mutex> g(net_mutex);
  net_transport_t& t = net_transport;
  if (!net_connected() || hosting() || t.player_count < 2 || t.own_number == 0) return 0;
  uint8_t m = NET_MSG_RECOMPILE;
  send_to(0, &m, 1);
  return 1;
}

void net_init(void) {
  host_table_provide("NET_SEND(,)", host_fn(&net_send));
  host_table_provide("NET_SEND(,&,)", host_fn(&net_send_values));
  host_table_provide("NET_RECV(&,&)", host_fn(&net_recv));
  host_table_provide("NET_RECV(&,&,)", host_fn(&net_recv_values));
}
