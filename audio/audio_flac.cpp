// A FLAC decoder for the subset sound effects need: the STREAMINFO block,
// constant, verbatim, fixed and LPC subframes, Rice-coded residuals with
// escapes, the three stereo decorrelations. Only the first channel of each
// frame is kept, as 16-bit mono. Checksums are skipped. Every count read
// from the file is checked before it sizes a loop or an array.
#include <cstdlib>
#include <cstring>

#include "audio/audio_local.h"
#include "bytes/bytes.h"
#include "vfs/vfs.h"

// ---- the open file and its big-endian bit reader ----------------------------------
static struct {
  int open;
  int max_block, rate, channels, bits;
  int64_t total;
  uint8_t buf[8188];
  int len, pos;   // bytes in buf, next byte
  uint64_t acc;   // bits not yet taken, left-aligned in the low `have` bits
  int have;
  int eof;        // the file ended while bits were wanted
} fl;

static int refill(void) {
  fl.len = vfs_read(fl.buf, (int)sizeof fl.buf);
  fl.pos = 0;
  if (fl.len <= 0) {
    fl.len = 0;
    return 0;
  }
  return 1;
}

// Up to 32 bits, unsigned; past the end of the file the bits read as 0 and
// eof is set.
static uint32_t bits(int n) {
  if (n == 0) return 0;
  while (fl.have < n) {
    if (fl.pos >= fl.len && !refill()) {
      fl.eof = 1;
      fl.acc <<= 8;
    } else {
      fl.acc = fl.acc << 8 | fl.buf[fl.pos++];
    }
    fl.have += 8;
  }
  fl.have -= n;
  uint64_t v = fl.acc >> fl.have;
  fl.acc &= (fl.have ? ((uint64_t)1 << fl.have) - 1 : 0);
  return (uint32_t)(n == 32 ? v : v & ((1u << n) - 1));
}

// Two's complement of n bits, n up to 33.
static int64_t sbits(int n) {
  if (n == 0) return 0;
  uint64_t v = n > 32 ? (uint64_t)bits(n - 32) << 32 | bits(32) : bits(n);
  uint64_t sign = (uint64_t)1 << (n - 1);
  return (int64_t)((v ^ sign) - sign);
}

static void byte_align(void) {
  fl.have -= fl.have % 8;
  fl.acc &= (fl.have ? ((uint64_t)1 << fl.have) - 1 : 0);
}

// Count of 0 bits before the next 1; -1 at the end of the file or past a
// length no valid stream has.
static int64_t unary(void) {
  int64_t q = 0;
  while (bits(1) == 0) {
    if (fl.eof || ++q > (1 << 24)) return -1;
  }
  return fl.eof ? -1 : q;
}

static void flac_close(void) {
  if (fl.open) vfs_close();
  fl.open = 0;
}

int flac_open(const char *name, int *rate, int *bytes_per_sample, int *channels) {
  flac_close();
  if (!vfs_open(name)) return -1;
  fl.open = 1;
  uint8_t h[34];
  if (vfs_read(h, 4) != 4 || memcmp(h, "fLaC", 4)) return -1;
  int have_info = 0;
  for (;;) {
    if (vfs_read(h, 4) != 4) return -1;
    int last = h[0] & 0x80, type = h[0] & 0x7F;
    uint32_t len = (uint32_t)h[1] << 16 | h[2] << 8 | h[3];
    if (type == 0 && len >= 34) {
      if (vfs_read(h, 34) != 34) return -1;
      fl.max_block = (int)bytes_u16be(h + 2);
      fl.rate = h[10] << 12 | h[11] << 4 | h[12] >> 4;
      fl.channels = ((h[12] >> 1) & 7) + 1;
      fl.bits = ((h[12] & 1) << 4 | h[13] >> 4) + 1;
      fl.total = bytes_u32be(h + 14);
      have_info = 1;
      if (len > 34) vfs_seek((int)(len - 34), 1);
    } else {
      int64_t to = (int64_t)vfs_seek(0, 1) + len;
      if (to > vfs_length()) return -1;
      vfs_seek((int)to, 0);
    }
    if (last) break;
  }
  if (!have_info || fl.max_block < 1) return -1;
  if (fl.total > SOUND_MAX_SAMPLES) fl.total = SOUND_MAX_SAMPLES;
  *rate = fl.rate;
  *bytes_per_sample = (fl.bits + 7) / 8;
  *channels = fl.channels;
  fl.len = fl.pos = fl.have = fl.eof = 0;
  fl.acc = 0;
  return (int)fl.total;
}

// ---- subframes --------------------------------------------------------------------
// Residuals of one subframe into r[order..n), added to the prediction by the
// caller. 0 ok, -1 bad.
static int residual(int32_t *r, int n, int order) {
  int method = (int)bits(2);
  if (method > 1) return -1;
  int param_bits = method == 0 ? 4 : 5, escape = method == 0 ? 15 : 31;
  int po = (int)bits(4);
  int parts = 1 << po;
  // Every partition must hold whole samples, and the first at least the
  // warm-up samples.
  if ((n & (parts - 1)) || (n >> po) < order) return -1;
  int i = order;
  for (int p = 0; p < parts; p++) {
    int count = (n >> po) - (p == 0 ? order : 0);
    int k = (int)bits(param_bits);
    if (k == escape) {
      int w = (int)bits(5);
      for (int j = 0; j < count; j++) r[i++] = (int32_t)sbits(w);
    } else {
      for (int j = 0; j < count; j++) {
        int64_t q = unary();
        if (q < 0) return -1;
        uint64_t u = (uint64_t)q << k | bits(k);
        r[i++] = (int32_t)(int64_t)((u >> 1) ^ (~(u & 1) + 1));
      }
    }
    if (fl.eof) return -1;
  }
  return 0;
}

static int subframe(int32_t *out, int n, int bps) {
  if (bits(1) != 0) return -1;  // padding bit
  int type = (int)bits(6);
  int wasted = 0;
  if (bits(1)) {
    int64_t k = unary();
    if (k < 0 || k + 1 >= bps) return -1;
    wasted = (int)k + 1;
    bps -= wasted;
  }
  if (type == 0) {
    int32_t v = (int32_t)sbits(bps);
    for (int i = 0; i < n; i++) out[i] = v;
  } else if (type == 1) {
    for (int i = 0; i < n; i++) out[i] = (int32_t)sbits(bps);
  } else if (type >= 8 && type <= 12) {
    int order = type - 8;
    if (order > n) return -1;
    for (int i = 0; i < order; i++) out[i] = (int32_t)sbits(bps);
    if (residual(out, n, order) != 0) return -1;
    for (int i = order; i < n; i++) {
      int64_t p = 0;
      switch (order) {
        case 1: p = out[i - 1]; break;
        case 2: p = 2 * (int64_t)out[i - 1] - out[i - 2]; break;
        case 3: p = 3 * (int64_t)out[i - 1] - 3 * (int64_t)out[i - 2] + out[i - 3]; break;
        case 4:
          p = 4 * (int64_t)out[i - 1] - 6 * (int64_t)out[i - 2] + 4 * (int64_t)out[i - 3] - out[i - 4];
          break;
      }
      out[i] = (int32_t)(p + out[i]);
    }
  } else if (type >= 32) {
    int order = (type & 31) + 1;
    if (order > n) return -1;
    for (int i = 0; i < order; i++) out[i] = (int32_t)sbits(bps);
    int precision = (int)bits(4) + 1;
    if (precision == 16) return -1;  // the code 15 is invalid
    int shift = (int)sbits(5);
    if (shift < 0) return -1;
    int32_t coef[32];
    for (int j = 0; j < order; j++) coef[j] = (int32_t)sbits(precision);
    if (residual(out, n, order) != 0) return -1;
    for (int i = order; i < n; i++) {
      int64_t sum = 0;
      for (int j = 0; j < order; j++) sum += (int64_t)coef[j] * out[i - 1 - j];
      out[i] = (int32_t)((sum >> shift) + out[i]);
    }
  } else {
    return -1;
  }
  if (wasted)
    for (int i = 0; i < n; i++) out[i] = (int32_t)((uint32_t)out[i] << wasted);
  return fl.eof ? -1 : 0;
}

// ---- frames -----------------------------------------------------------------------------
static int16_t to16(int32_t v) {
  switch ((fl.bits + 7) / 8) {
    case 1: return (int16_t)(v << 8);
    case 2: return (int16_t)v;
    case 3: return (int16_t)(v >> 8);  // 17..24 bits: the upper 16 of 24
    default: return (int16_t)(v >> 16);
  }
}

// One frame into ch0 (the first, left channel) and ch1 (scratch); returns
// its block size, or -1 for a bad frame.
static int frame(int32_t *ch0, int32_t *ch1) {
  if (bits(15) != 0x7FFC) return -1;  // 14-bit sync code, then a 0 bit
  bits(1);                            // blocking strategy
  int bs_code = (int)bits(4), sr_code = (int)bits(4), assign = (int)bits(4), ss_code = (int)bits(3);
  bits(1);
  // The coded frame or sample number: one to seven bytes, UTF-8 style.
  uint32_t first = bits(8);
  int extra = 0;
  while (extra < 7 && (first & (0x80 >> extra))) extra++;
  if (extra == 1 || extra > 7) return -1;
  for (int i = 1; i < extra; i++) bits(8);
  int n;
  if (bs_code == 0) return -1;
  else if (bs_code == 1) n = 192;
  else if (bs_code <= 5) n = 576 << (bs_code - 2);
  else if (bs_code == 6) n = (int)bits(8) + 1;
  else if (bs_code == 7) n = (int)bits(16) + 1;
  else n = 256 << (bs_code - 8);
  if (sr_code == 12) bits(8);
  else if (sr_code == 13 || sr_code == 14) bits(16);
  bits(8);  // header CRC-8, not checked
  static const int sizes[8] = {0, 8, 12, -1, 16, 20, 24, -1};
  int bps = ss_code == 0 ? fl.bits : sizes[ss_code];
  if (bps < 1 || bps > 32 || assign > 10 || fl.eof) return -1;
  // The work area holds the largest block the stream announced.
  if (n > fl.max_block) return -1;
  int nch = assign < 8 ? assign + 1 : 2;
  for (int c = 0; c < nch; c++) {
    int side = (assign == 8 && c == 1) || (assign == 9 && c == 0) || (assign == 10 && c == 1);
    int32_t *dst = c == 0 ? ch0 : ch1;
    if (subframe(dst, n, bps + side) != 0) return -1;
    if (c == 1) break;  // further channels are never output; the rest is skipped below
  }
  if (nch > 2) {
    for (int c = 2; c < nch; c++)
      if (subframe(ch1, n, bps) != 0) return -1;
  }
  // The left channel, whatever the decorrelation.
  if (assign == 9) {
    for (int i = 0; i < n; i++) ch0[i] = (int32_t)((int64_t)ch0[i] + ch1[i]);
  } else if (assign == 10) {
    for (int i = 0; i < n; i++) {
      int64_t mid = (int64_t)ch0[i] * 2 | (ch1[i] & 1);
      ch0[i] = (int32_t)((mid + ch1[i]) >> 1);
    }
  }
  byte_align();
  bits(16);  // frame CRC-16, not checked
  return fl.eof ? -1 : n;
}

// Every byte of the file has been taken (frames end on a byte boundary).
static int at_end_of_file(void) { return fl.have == 0 && fl.pos >= fl.len && !refill(); }

// Frames into destination until count samples are out; with a builder, into
// it until the end of the file instead. 0, or -1 (bad frame, no memory).
// Always closes the file.
static int decode_frames(int16_t *destination, int64_t count, sample_builder *grow) {
  int32_t *work = (int32_t *)malloc(sizeof(int32_t) * 2 * (size_t)fl.max_block);
  int result = work ? 0 : -1;
  int64_t done = 0;
  while (result == 0 && (grow ? !at_end_of_file() : done < count)) {
    int n = frame(work, work + fl.max_block);
    if (n < 0 || (grow && !sample_builder_reserve(grow, n))) {
      result = -1;
      break;
    }
    // A known count ends inside the last frame; a growing sample takes it whole.
    int16_t *out = grow ? grow->s->samples : destination;
    int64_t end = grow ? done + n : count;
    for (int i = 0; i < n && done < end; i++) out[done++] = to16(work[i]);
    if (grow) grow->count = done;
  }
  free(work);
  flac_close();
  return result;
}

int flac_decode(int16_t *destination, int count) {
  if (!fl.open || count < 1 || !destination) {
    flac_close();
    return count < 1 ? 0 : -1;
  }
  if (count > fl.total) count = (int)fl.total;
  return decode_frames(destination, count, nullptr);
}

int flac_decode_to_end(sample_builder *b) {
  if (!fl.open) return -1;
  return decode_frames(nullptr, 0, b);
}
