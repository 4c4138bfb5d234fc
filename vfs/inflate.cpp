// Streaming DEFLATE decoder (RFC 1951).
//
// Output goes into a ring and is handed over in 16 KB pieces, so a caller can
// stop in the middle of a block and continue later. Huffman codes decode
// through a root table indexed by the next 10 (literal/length) or 8
// (distance) input bits, with sub-tables for the longer codes. A fast loop
// runs while at least 16 input bytes and room in the current piece remain; the
// careful loop handles the ends of input segments one symbol at a time.
// Every table is checked when built and every distance against the output
// produced, and the input is finite, so every stream ends.
#include "vfs/inflate_state.h"
#include <cstring>

decoder_state infl;

// Table entries: bits 0..7 code length, 8..11 extra bits (or sub-table bits),
// 12..15 kind, 16..31 value (literal, base length or distance, sub-table start).
enum : uint32_t {
  K_LIT = 0x0000,
  K_BASE = 0x1000,  // a length or distance: value + extra bits
  K_EOB = 0x2000,
  K_SUB = 0x4000,   // link to a sub-table
  K_BAD = 0x8000,   // a code that must not occur
  K_MASK = 0xF000,
};

static const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                       33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const uint8_t cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static uint32_t lit_templ[288], dist_templ[32], cl_templ[19];
static uint32_t fixed_lit[INFL_LIT_TABLE], fixed_dist[INFL_DIST_TABLE];
static uint32_t cl_table[128];
static int tables_ready;

static inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;  // i386 is little-endian
}

static inline unsigned bitrev(unsigned v, unsigned n) {
  unsigned r = 0;
  while (n--) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

// Builds a lookup table for `n` code lengths (0 = unused, at most 15) in
// canonical order. The code must be complete, except that a single code of
// length 1, or no code at all, is accepted where `allow_single` is set (such a
// table marks the unused patterns bad). Returns 0, or -1 for a bad code.
static int huff_build(const uint8_t *lens, int n, const uint32_t *templ, uint32_t *table,
                      unsigned root, int cap, int allow_single) {
  unsigned count[16] = {0};
  for (int i = 0; i < n; i++) count[lens[i]]++;
  count[0] = 0;
  unsigned maxlen = 0;
  int left = 1;
  for (unsigned l = 1; l <= 15; l++) {
    left <<= 1;
    left -= (int)count[l];
    if (left < 0) return -1;  // over-subscribed
    if (count[l]) maxlen = l;
  }
  if (left > 0 && !(allow_single && maxlen <= 1)) return -1;  // incomplete
  unsigned size = 1u << root;
  for (unsigned i = 0; i < size; i++) table[i] = K_BAD;
  if (maxlen == 0) return 0;

  // canonical codes, in order of (length, symbol)
  uint16_t sorted[320], codes[320];
  unsigned offs[16], next[16], code = 0, pos = 0;
  for (unsigned l = 1; l <= 15; l++) {
    code = (code + count[l - 1]) << 1;  // first code of length l
    next[l] = code;
    offs[l] = pos;
    pos += count[l];
  }
  int used = (int)pos;
  for (int s = 0; s < n; s++)
    if (lens[s]) {
      unsigned p = offs[lens[s]]++;
      sorted[p] = (uint16_t)s;
      codes[p] = (uint16_t)next[lens[s]]++;
    }

  int i = 0;
  for (; i < used; i++) {
    unsigned l = lens[sorted[i]];
    if (l > root) break;
    uint32_t e = templ[sorted[i]] | l;
    for (unsigned j = bitrev(codes[i], l); j < size; j += 1u << l) table[j] = e;
  }
  // Longer codes: the codes that share their first `root` bits are adjacent
  // in canonical order and the last of them is the longest.
  int next_free = (int)size;
  while (i < used) {
    unsigned l0 = lens[sorted[i]];
    unsigned top = codes[i] >> (l0 - root);
    int j = i + 1;
    while (j < used && (unsigned)(codes[j] >> (lens[sorted[j]] - root)) == top) j++;
    unsigned sub = lens[sorted[j - 1]] - root;
    if (next_free + (1 << sub) > cap) return -1;
    table[bitrev(top, root)] = K_SUB | ((uint32_t)next_free << 16) | (sub << 8);
    uint32_t *st = table + next_free;
    for (unsigned k = 0; k < (1u << sub); k++) st[k] = K_BAD;
    for (; i < j; i++) {
      unsigned l = lens[sorted[i]], rest = l - root;
      uint32_t e = templ[sorted[i]] | l;
      for (unsigned k = bitrev(codes[i] & ((1u << rest) - 1), rest); k < (1u << sub); k += 1u << rest)
        st[k] = e;
    }
    next_free += 1 << sub;
  }
  return 0;
}

void inflate_init_tables(void) {
  if (tables_ready) return;
  for (int s = 0; s < 256; s++) lit_templ[s] = K_LIT | ((uint32_t)s << 16);
  lit_templ[256] = K_EOB;
  for (int s = 257; s < 286; s++)
    lit_templ[s] = K_BASE | ((uint32_t)len_base[s - 257] << 16) | ((uint32_t)len_extra[s - 257] << 8);
  lit_templ[286] = lit_templ[287] = K_BAD;
  for (int s = 0; s < 30; s++)
    dist_templ[s] = K_BASE | ((uint32_t)dist_base[s] << 16) | ((uint32_t)dist_extra[s] << 8);
  dist_templ[30] = dist_templ[31] = K_BAD;
  for (int s = 0; s < 19; s++) cl_templ[s] = K_LIT | ((uint32_t)s << 16);
  uint8_t lens[288];
  for (int s = 0; s < 288; s++) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  huff_build(lens, 288, lit_templ, fixed_lit, INFL_LIT_BITS, INFL_LIT_TABLE, 0);
  for (int s = 0; s < 32; s++) lens[s] = 5;
  huff_build(lens, 32, dist_templ, fixed_dist, INFL_DIST_BITS, INFL_DIST_TABLE, 0);
  tables_ready = 1;
}

// ---- careful bit reader ------------------------------------------------------

static int more_input(decoder_state *s) {
  if (s->input_done) return 0;
  const uint8_t *p = nullptr;
  int n = s->more ? s->more(s->more_user, &p) : 0;
  if (n <= 0 || !p) {
    s->input_done = 1;
    return 0;
  }
  s->in = p;
  s->in_end = p + n;
  return 1;
}

// Makes at least n (<= 24) bits available, with zero bits past the end.
static inline void need(decoder_state *s, unsigned n) {
  while (s->bits < n) {
    if (s->in == s->in_end && !more_input(s)) {
      s->pad += 8;
      s->bits += 8;
      continue;
    }
    s->hold |= (uint32_t)*s->in++ << s->bits;
    s->bits += 8;
  }
}

static inline uint32_t getbits(decoder_state *s, unsigned n) {
  need(s, n);
  uint32_t v = s->hold & ((1u << n) - 1);
  s->hold >>= n;
  s->bits -= n;
  return v;
}

// True once bits beyond the end of the input were consumed.
static inline bool overrun(const decoder_state *s) { return s->bits < s->pad; }

static inline uint32_t lookup(const uint32_t *t, unsigned root, uint32_t hold) {
  uint32_t e = t[hold & ((1u << root) - 1)];
  if (e & K_SUB) e = t[(e >> 16) + ((hold >> root) & ((1u << ((e >> 8) & 15)) - 1))];
  return e;
}

static inline uint32_t slow_sym(decoder_state *s, const uint32_t *t, unsigned root) {
  need(s, 15);
  uint32_t e = lookup(t, root, s->hold);
  unsigned l = e & 0xFF;
  s->hold >>= l;
  s->bits -= l;
  return e;
}

// ---- output ---------------------------------------------------------------------

// Where output byte `produced` is written: linear from the current piece's
// start, so the piece at the ring's end runs on into the slack.
static inline uint8_t *out_ptr(decoder_state *s) {
  uint32_t piece = s->stop - INFLATE_PIECE;
  return s->window + (piece & INFL_RING_MASK) + (s->produced - piece);
}

// Copies a match of len bytes from dist back (dist checked by the caller).
static inline uint8_t *copy_match(uint8_t *win, uint8_t *out, unsigned dist, unsigned len) {
  uint8_t *src = out - dist;
  if (src < win) {  // the history wraps round the ring's end
    src += INFL_RING;
    unsigned n1 = (unsigned)(win + INFL_RING - src);
    if (n1 >= len) {
      memcpy(out, src, len);
      return out + len;
    }
    memcpy(out, src, n1);
    out += n1;
    len -= n1;
    src = win;
  }
  if (dist >= 8) {
    // whole words; up to 7 bytes beyond the match are written and rewritten
    // later (the ring keeps 32 KB of history ahead of them)
    uint8_t *end = out + len;
    do {
      memcpy(out, src, 8);
      out += 8;
      src += 8;
    } while (out < end);
    return end;
  }
  if (dist == 1) {
    memset(out, out[-1], len);
    return out + len;
  }
  do *out++ = *src++;
  while (--len);
  return out;
}

// ---- block headers ------------------------------------------------------------

static int read_dynamic(decoder_state *s) {
  unsigned hlit = getbits(s, 5) + 257, hdist = getbits(s, 5) + 1, hclen = getbits(s, 4) + 4;
  uint8_t cl[19] = {0};
  for (unsigned i = 0; i < hclen; i++) cl[cl_order[i]] = (uint8_t)getbits(s, 3);
  if (overrun(s)) return -1;
  if (huff_build(cl, 19, cl_templ, cl_table, 7, 128, 0) < 0) return -1;
  unsigned n = hlit + hdist, i = 0;
  uint8_t *lens = s->lens;
  while (i < n) {
    uint32_t e = slow_sym(s, cl_table, 7);
    if ((e & K_BAD) || overrun(s)) return -1;
    unsigned sym = e >> 16, rep, val = 0;
    if (sym < 16) {
      lens[i++] = (uint8_t)sym;
      continue;
    }
    if (sym == 16) {
      if (i == 0) return -1;  // nothing to repeat
      val = lens[i - 1];
      rep = 3 + getbits(s, 2);
    } else if (sym == 17) {
      rep = 3 + getbits(s, 3);
    } else {
      rep = 11 + getbits(s, 7);
    }
    if (overrun(s) || i + rep > n) return -1;
    memset(lens + i, (int)val, rep);
    i += rep;
  }
  if (lens[256] == 0) return -1;  // no end-of-block code
  if (huff_build(lens, (int)hlit, lit_templ, s->lit_dyn, INFL_LIT_BITS, INFL_LIT_TABLE, 1) < 0)
    return -1;
  if (huff_build(lens + hlit, (int)hdist, dist_templ, s->dist_dyn, INFL_DIST_BITS, INFL_DIST_TABLE,
                 1) < 0)
    return -1;
  s->lit = s->lit_dyn;
  s->dist = s->dist_dyn;
  return 0;
}

static void read_header(decoder_state *s) {
  if (s->final) {
    s->block_state = INFL_DONE;
    return;
  }
  unsigned v = getbits(s, 3);
  if (overrun(s)) {
    s->block_state = INFL_BAD;
    return;
  }
  s->final = v & 1;
  switch (v >> 1) {
    case 0: {
      unsigned drop = s->bits & 7;
      s->hold >>= drop;
      s->bits -= drop;
      unsigned len = getbits(s, 16), nlen = getbits(s, 16);
      if (overrun(s) || (len ^ nlen) != 0xFFFF) {
        s->block_state = INFL_BAD;
        return;
      }
      s->stored_left = len;
      s->block_state = INFL_STORED;
      return;
    }
    case 1:
      s->lit = fixed_lit;
      s->dist = fixed_dist;
      s->block_state = INFL_HUFF;
      return;
    case 2:
      s->block_state = read_dynamic(s) < 0 ? INFL_BAD : INFL_HUFF;
      return;
    default:
      return;  // type 3 is taken as an empty block: on to the next header
  }
}

// ---- block bodies -------------------------------------------------------------

static void copy_stored(decoder_state *s) {
  while (s->stored_left && s->produced < s->stop) {
    uint8_t *out = out_ptr(s);
    if (s->bits >= 8) {  // whole bytes still in the bit reader
      if (s->bits - 8 < s->pad) {
        s->block_state = INFL_BAD;
        return;
      }
      *out = (uint8_t)s->hold;
      s->hold >>= 8;
      s->bits -= 8;
      s->produced++;
      s->stored_left--;
      continue;
    }
    s->hold = 0;  // bits is 0 here: drop look-ahead, it is re-read from `in`
    if (s->in == s->in_end && !more_input(s)) {
      s->block_state = INFL_BAD;  // truncated
      return;
    }
    uint32_t n = (uint32_t)(s->in_end - s->in);
    if (n > s->stored_left) n = s->stored_left;
    if (n > s->stop - s->produced) n = s->stop - s->produced;
    memcpy(out, s->in, n);
    s->in += n;
    s->produced += n;
    s->stored_left -= n;
  }
  if (!s->stored_left) s->block_state = INFL_HEADER;
}

// Fast loop: needs 16 bytes of input ahead and stops at the piece's end.
static void decode_fast(decoder_state *s) {
  uint8_t *win = s->window;
  uint8_t *out = out_ptr(s), *out0 = out;
  uint8_t *out_stop = out + (s->stop - s->produced);
  uint32_t hold = s->hold;
  unsigned bits = s->bits;
  const uint8_t *in = s->in, *in_stop = s->in_end - 16;
  const uint32_t *lt = s->lit, *dt = s->dist;
  uint32_t have = s->produced < 65536 ? s->produced : 65536;
  int state = INFL_HUFF;
#define REFILL()                        \
  do {                                  \
    hold |= load32(in) << bits;         \
    in += (31 - bits) >> 3;             \
    bits |= 24;                         \
  } while (0)
  while (in < in_stop && out < out_stop) {
    REFILL();
    uint32_t e = lookup(lt, INFL_LIT_BITS, hold);
    unsigned l = e & 0xFF;
    hold >>= l;
    bits -= l;
    if (!(e & K_MASK)) {
      *out++ = (uint8_t)(e >> 16);
      // a second literal often fits the bits left
      if (bits >= 15) {
        e = lookup(lt, INFL_LIT_BITS, hold);
        if (!(e & K_MASK)) {
          l = e & 0xFF;
          hold >>= l;
          bits -= l;
          *out++ = (uint8_t)(e >> 16);
        }
      }
      continue;
    }
    if (!(e & K_BASE)) {
      state = (e & K_EOB) ? INFL_HEADER : INFL_BAD;
      break;
    }
    unsigned x = (e >> 8) & 15;
    unsigned len = (e >> 16) + (hold & ((1u << x) - 1));
    hold >>= x;
    bits -= x;
    REFILL();
    e = lookup(dt, INFL_DIST_BITS, hold);
    if (!(e & K_BASE)) {
      state = INFL_BAD;
      break;
    }
    l = e & 0xFF;
    hold >>= l;
    bits -= l;
    x = (e >> 8) & 15;
    if (bits < x) REFILL();
    unsigned dist = (e >> 16) + (hold & ((1u << x) - 1));
    hold >>= x;
    bits -= x;
    if (dist > have + (uint32_t)(out - out0)) {
      state = INFL_BAD;  // refers to output before the stream's start
      break;
    }
    out = copy_match(win, out, dist, len);
  }
#undef REFILL
  s->hold = hold;
  s->bits = bits;
  s->in = in;
  s->produced += (uint32_t)(out - out0);
  s->block_state = state;
}

// One symbol with the careful reader.
static void decode_slow(decoder_state *s) {
  uint32_t e = slow_sym(s, s->lit, INFL_LIT_BITS);
  if (overrun(s) || (e & K_BAD)) {
    s->block_state = INFL_BAD;
    return;
  }
  if (!(e & K_MASK)) {
    *out_ptr(s) = (uint8_t)(e >> 16);
    s->produced++;
    return;
  }
  if (e & K_EOB) {
    s->block_state = INFL_HEADER;
    return;
  }
  unsigned x = (e >> 8) & 15;
  unsigned len = (e >> 16) + getbits(s, x);
  e = slow_sym(s, s->dist, INFL_DIST_BITS);
  if (!(e & K_BASE)) {
    s->block_state = INFL_BAD;
    return;
  }
  x = (e >> 8) & 15;
  unsigned dist = (e >> 16) + getbits(s, x);
  if (overrun(s) || dist > s->produced) {
    s->block_state = INFL_BAD;
    return;
  }
  uint8_t *out = out_ptr(s);
  copy_match(s->window, out, dist, len);
  s->produced += len;
}

// Decodes until the current piece is full, the stream ends, or it is corrupt.
static void infl_decode(decoder_state *s) {
  while (s->produced < s->stop) {
    switch (s->block_state) {
      case INFL_HEADER:
        read_header(s);
        break;
      case INFL_STORED:
        copy_stored(s);
        break;
      case INFL_HUFF:
        if (s->in_end - s->in > 16 && s->pad == 0)
          decode_fast(s);
        else
          decode_slow(s);
        break;
      default:
        return;
    }
  }
}

void infl_start(const uint8_t *data, int n, inflate_input_fn more, void *user) {
  inflate_init_tables();
  decoder_state *s = &infl;
  s->produced = 0;
  s->stop = INFLATE_PIECE;
  s->block_state = INFL_HEADER;
  s->final = 0;
  s->last_given = 0;
  s->stored_left = 0;
  s->hold = 0;
  s->bits = s->pad = 0;
  s->in = data;
  s->in_end = data ? data + (n > 0 ? n : 0) : data;
  s->more = more;
  s->more_user = user;
  s->input_done = 0;
  s->lit = fixed_lit;
  s->dist = fixed_dist;
}

int infl_skip_bytes(int n) {
  while (n-- > 0) getbits(&infl, 8);
  return overrun(&infl) ? -1 : 0;
}

int infl_next_piece(const uint8_t **piece, uint32_t *start) {
  decoder_state *s = &infl;
  infl_decode(s);
  if (s->block_state == INFL_BAD) return -1;
  uint32_t base = s->stop - INFLATE_PIECE;
  *piece = s->window + (base & INFL_RING_MASK);
  *start = base;
  if (s->produced >= s->stop) return INFLATE_PIECE;
  // finished: the last, partial piece
  if (s->last_given) return 0;
  s->last_given = 1;
  return (int)(s->produced - base);
}

void infl_piece_done(void) {
  decoder_state *s = &infl;
  if (s->produced < s->stop) return;  // the partial last piece: nothing follows
  if ((s->stop & INFL_RING_MASK) == 0)  // fold what ran on past the ring's end
    memcpy(s->window, s->window + INFL_RING, s->produced - s->stop);
  s->stop += INFLATE_PIECE;
}

// ---- in-memory users ---------------------------------------------------------

int inflate_stream(const uint8_t *data, int n, inflate_input_fn more, void *more_user, int zlib,
                   inflate_piece_fn piece, void *piece_user) {
  infl.owner = 0;  // an open deflated member must restart at its next read
  infl_start(data, n, more, more_user);
  if (zlib && infl_skip_bytes(2) < 0) return -1;
  for (;;) {
    const uint8_t *p;
    uint32_t at;
    int r = infl_next_piece(&p, &at);
    if (r <= 0) return r;
    int halt = piece ? piece(piece_user, p, r) : 0;
    infl_piece_done();
    if (halt) return 1;
  }
}

struct buffer_sink {
  uint8_t *dst;
  int cap, used;
};

static int to_buffer(void *user, const uint8_t *piece, int n) {
  buffer_sink *b = (buffer_sink *)user;
  int room = b->cap - b->used;
  if (n > room) n = room;
  memcpy(b->dst + b->used, piece, (size_t)n);
  b->used += n;
  return b->used >= b->cap;
}

static int to_buffer_run(const uint8_t *src, int src_len, uint8_t *dst, int dst_cap, int zlib) {
  buffer_sink b = {dst, dst_cap > 0 ? dst_cap : 0, 0};
  if (b.cap == 0) return 0;
  int r = inflate_stream(src, src_len, nullptr, nullptr, zlib, to_buffer, &b);
  return r < 0 ? -1 : b.used;
}

int inflate_zlib_buffer(const uint8_t *src, int src_len, uint8_t *dst, int dst_cap) {
  return to_buffer_run(src, src_len, dst, dst_cap, 1);
}

int inflate_raw_buffer(const uint8_t *src, int src_len, uint8_t *dst, int dst_cap) {
  return to_buffer_run(src, src_len, dst, dst_cap, 0);
}
