// The inflate decoder over streams made by zlib (through python3) and by hand.
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include "tests/vfs/deflate_writer.h"
#include "tests/vfs/fixture.h"
#include "vfs/vfs.h"

namespace {

// Kept for the whole run, because the tests compare decoded output with the same bytes that
// make_streams wrote to mixed.bin.
const std::vector<uint8_t> &mixed() {
  static std::vector<uint8_t> d = fx_mixed(300000, 7);
  return d;
}

// Makes the zlib streams once per run.
void make_streams() {
  // Set only after the script has succeeded. A failed ASSERT returns from this function alone, so
  // the calling test goes on and the next caller tries again.
  static bool done = false;
  if (done) return;
  fx_write(fx_path("mixed.bin"), mixed());
  // A negative window size makes zlib write raw DEFLATE; only s.zlib has the zlib header and
  // checksum. In s_sync.raw each of the 30 flushes adds an empty stored block between the
  // compressed ones.
  ASSERT_TRUE(fx_python(R"PY(
import zlib, random
d = open('mixed.bin', 'rb').read()
def raw(level, strategy=zlib.Z_DEFAULT_STRATEGY, data=d):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()
open('s_stored.raw', 'wb').write(raw(0))
open('s_fixed.raw', 'wb').write(raw(6, zlib.Z_FIXED))
open('s_dyn1.raw', 'wb').write(raw(1))
open('s_dyn9.raw', 'wb').write(raw(9))
open('s_huff.raw', 'wb').write(raw(6, zlib.Z_HUFFMAN_ONLY))
open('s_rle.raw', 'wb').write(raw(6, zlib.Z_RLE))
open('s.zlib', 'wb').write(zlib.compress(d, 6))
r = random.Random(5)
blk = bytes(r.getrandbits(8) for _ in range(32768))
far = blk + blk + b'\x07' * 5000 + blk[:300]
open('far.bin', 'wb').write(far)
open('far.raw', 'wb').write(raw(9, data=far))
c = zlib.compressobj(6, zlib.DEFLATED, -15)
out = b''
for i in range(0, len(d), 10000):
    out += c.compress(d[i:i + 10000]) + c.flush(zlib.Z_SYNC_FLUSH)
open('s_sync.raw', 'wb').write(out + c.flush())
)PY"));
  done = true;
}

// On success the returned vector is trimmed to the decoded length. On failure it keeps all cap
// bytes, so callers must look at *result before they trust the contents.
std::vector<uint8_t> decode_raw(const std::vector<uint8_t> &s, int cap, int *result) {
  std::vector<uint8_t> out(cap);
  *result = inflate_raw_buffer(s.data(), (int)s.size(), out.data(), cap);
  if (*result >= 0) out.resize(*result);
  return out;
}

// Input state for chunk_more: the stream is borrowed and must outlive the decoding, and at is the
// offset of the next byte to hand out.
struct chunked {
  const std::vector<uint8_t> *s;
  size_t at, step;
};
// Hands out at most step bytes a call and 0 once the stream is used up. With 40 bytes and a step
// of 17 the calls return 17, 17, 6 and 0.
int chunk_more(void *u, const uint8_t **data) {
  chunked *c = (chunked *)u;
  if (c->at >= c->s->size()) return 0;
  size_t n = std::min(c->step, c->s->size() - c->at);
  *data = c->s->data() + c->at;
  c->at += n;
  return (int)n;
}
struct collect {
  std::vector<uint8_t> out;
  std::vector<int> sizes;
  // The largest size_t, a count of pieces that is never reached, so by default the decoding runs
  // to its end.
  size_t stop_after = ~(size_t)0;
};
int collect_piece(void *u, const uint8_t *p, int n) {
  collect *c = (collect *)u;
  c->out.insert(c->out.end(), p, p + n);
  c->sizes.push_back(n);
  // Nonzero asks the decoder to stop; the piece that reaches the limit has already been stored.
  return c->sizes.size() >= c->stop_after;
}

}  // namespace

TEST(Inflate, StreamsMadeByZlib) {
  make_streams();
  const char *names[] = {"s_stored.raw", "s_fixed.raw", "s_dyn1.raw", "s_dyn9.raw",
                         "s_huff.raw",   "s_rle.raw",   "s_sync.raw"};
  for (const char *n : names) {
    SCOPED_TRACE(n);
    int r;
    // The room exceeds the 300000 bytes expected, so surplus output shows up as a wrong length
    // instead of being cut to fit.
    std::vector<uint8_t> out = decode_raw(test_read_bytes(fx_path(n)), 400000, &r);
    ASSERT_EQ(r, (int)mixed().size());
    EXPECT_TRUE(out == mixed());
  }
  std::vector<uint8_t> z = test_read_bytes(fx_path("s.zlib")), out(400000);
  ASSERT_EQ(inflate_zlib_buffer(z.data(), (int)z.size(), out.data(), (int)out.size()),
            (int)mixed().size());
  EXPECT_EQ(0, memcmp(out.data(), mixed().data(), mixed().size()));
  // matches of 258 at distance 1 and repeats at distance 32768
  int r;
  // The vector comparison covers the result too: far.bin has 2 * 32768 + 5000 + 300 = 70836 bytes,
  // while a failed decode leaves 200000.
  std::vector<uint8_t> far = decode_raw(test_read_bytes(fx_path("far.raw")), 200000, &r);
  EXPECT_TRUE(far == test_read_bytes(fx_path("far.bin")));
}

// Streams of every zlib setting: window sizes, memory levels, strategies.
TEST(Inflate, ManyZlibSettings) {
  make_streams();
  // The fixed seed repeats the same 40 settings on every run. A slice near the end of the data can
  // be shorter than the n drawn, so the index records its real length.
  ASSERT_TRUE(fx_python(R"PY(
import zlib, random
d = open('mixed.bin', 'rb').read()
r = random.Random(11)
with open('settings.txt', 'w') as idx:
    for i in range(40):
        level, wbits, mem = r.randint(0, 9), r.randint(9, 15), r.randint(1, 9)
        strat = r.choice([zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED])
        a = r.randint(0, len(d) - 1); n = r.randint(0, 120000)
        c = zlib.compressobj(level, zlib.DEFLATED, -wbits, mem, strat)
        part = d[a:a + n]
        open('set%d.raw' % i, 'wb').write(c.compress(part) + c.flush())
        idx.write('%d %d\n' % (a, len(part)))
)PY"));
  std::vector<uint8_t> idx = test_read_bytes(fx_path("settings.txt"));
  std::string text(idx.begin(), idx.end());
  const char *p = text.c_str();
  for (int i = 0; i < 40; i++) {
    SCOPED_TRACE(i);
    int a = 0, n = 0, used = 0;
    // %n stores how many characters were read but does not count as a conversion, so the result is
    // 2 and used leads to the next line.
    ASSERT_EQ(sscanf(p, "%d %d\n%n", &a, &n, &used), 2);
    p += used;
    int r;
    // One spare byte keeps the buffer non-empty when n is 0 and gives output beyond n somewhere to
    // show.
    std::vector<uint8_t> out = decode_raw(test_read_bytes(fx_path("set" + std::to_string(i) + ".raw")), n + 1, &r);
    ASSERT_EQ(r, n);
    EXPECT_EQ(0, memcmp(out.data(), mixed().data() + a, n));
  }
}

TEST(Inflate, PiecesAndInputInAnySizes) {
  make_streams();
  std::vector<uint8_t> s = test_read_bytes(fx_path("s_dyn9.raw"));
  // A step of 1 puts an input boundary inside every code or header field that spans bytes; 4096
  // leaves long stretches between refills.
  for (size_t step : {(size_t)1, (size_t)3, (size_t)17, (size_t)4096}) {
    SCOPED_TRACE(step);
    chunked c = {&s, 0, step};
    collect out;
    // There is no initial input here, so even the first byte has to come from chunk_more.
    ASSERT_EQ(inflate_stream(nullptr, 0, chunk_more, &c, 0, collect_piece, &out), 0);
    EXPECT_TRUE(out.out == mixed());
    for (size_t i = 0; i + 1 < out.sizes.size(); i++) ASSERT_EQ(out.sizes[i], INFLATE_PIECE);
    // The last piece holds the remainder. This expects a mixed() size that is not a multiple of
    // INFLATE_PIECE, or the last piece would have to be empty.
    EXPECT_EQ(out.sizes.back(), (int)(mixed().size() % INFLATE_PIECE));
  }
  // the piece callback stops the decoding
  collect part;
  part.stop_after = 3;
  // This time all the input is given up front, with no refill callback. The result 1 tells a stop
  // by the callback from success (0) and from a bad stream (-1).
  EXPECT_EQ(inflate_stream(s.data(), (int)s.size(), nullptr, nullptr, 0, collect_piece, &part), 1);
  EXPECT_EQ(part.out.size(), 3u * INFLATE_PIECE);
  EXPECT_EQ(0, memcmp(part.out.data(), mixed().data(), part.out.size()));
}

TEST(Inflate, LongCodesAndSingleDistanceCode) {
  // literal lengths 1..15 (a complete code), a lone distance code of length 1
  std::vector<int> lit(257, 0), dist = {1};
  // Lengths 1 to 14 fill all but 1/2^14 of the code space, and the two codes of length 15 (symbols
  // 14 and 256) fill exactly that rest. Symbol 0 gets code 0, symbol 1 gets 10, and symbol 256
  // gets fifteen ones.
  for (int i = 0; i < 14; i++) lit[i] = i + 1;
  lit[14] = 15;
  lit[256] = 15;
  std::vector<uint32_t> lc = canonical(lit), dc = canonical(dist);
  bit_writer w;
  dynamic_header(w, 1, lit, dist);
  std::vector<uint8_t> want;
  // Each round goes from the 15-bit code down to the 1-bit one, so codes start at varying bit
  // offsets; three rounds give 45 bytes.
  for (int rep = 0; rep < 3; rep++)
    for (int s = 14; s >= 0; s--) w.code(lc[s], lit[s]), want.push_back((uint8_t)s);
  w.code(lc[256], 15);
  int r;
  std::vector<uint8_t> out = decode_raw(w.done(), 100, &r);
  EXPECT_EQ(r, (int)want.size());
  EXPECT_TRUE(out == want);
}

TEST(Inflate, StoredBlocks) {
  // a 0-byte stored block, then one that crosses a 16 KB boundary of the output
  bit_writer w;
  // The header takes 3 bits and align() pads to a whole byte, as a stored block requires before
  // LEN. NLEN is the complement of LEN, so 0 pairs with 0xFFFF.
  w.put(0, 1), w.put(0, 2), w.align(), w.put(0, 16), w.put(0xFFFF, 16);
  std::vector<uint8_t> want;
  for (int i = 0; i < 20000; i++) want.push_back((uint8_t)(i * 7));
  // 20000 is more than 16384, so this block crosses the boundary; its NLEN is 45535.
  w.put(1, 1), w.put(0, 2), w.align(), w.put(20000, 16), w.put(20000 ^ 0xFFFF, 16);
  for (uint8_t b : want) w.put(b, 8);
  int r;
  std::vector<uint8_t> out = decode_raw(w.done(), 30000, &r);
  ASSERT_EQ(r, 20000);
  EXPECT_TRUE(out == want);
}

// Hostile streams: each must end with -1, at once.
TEST(Inflate, HostileStreamsEndWithAnError) {
  std::vector<std::pair<const char *, std::vector<uint8_t>>> cases;
  {
    bit_writer w;  // LEN and NLEN disagree
    // A LEN of 5 would need an NLEN of 65530.
    w.put(1, 1), w.put(0, 2), w.align(), w.put(5, 16), w.put(5, 16);
    cases.push_back({"stored LEN/NLEN", w.done()});
  }
  {
    bit_writer w;  // code-length code over-subscribed: 19 codes of length 1
    // The zero fields mean 257 literal lengths and 1 distance length, and 15 means that 19
    // code-length lengths follow. Only two codes of length 1 can exist.
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(15, 4);
    for (int i = 0; i < 19; i++) w.put(1, 3);
    cases.push_back({"over-subscribed code-length code", w.done()});
  }
  {
    // code-length code: 16 -> "0", 1 -> "1"; a repeat comes first
    bit_writer w;
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(14, 4);
    for (int i = 0; i < 18; i++) w.put(i == 0 || i == 17 ? 1 : 0, 3);
    w.code(0, 1), w.put(0, 2);
    cases.push_back({"repeat before any length", w.done()});
  }
  {
    // code-length code: 18 -> "0", 1 -> "1"; 138 + 138 zeros > 258 lengths
    bit_writer w;
    w.put(1, 1), w.put(2, 2), w.put(0, 5), w.put(0, 5), w.put(14, 4);
    for (int i = 0; i < 18; i++) w.put(i == 2 || i == 17 ? 1 : 0, 3);
    w.code(0, 1), w.put(127, 7), w.code(0, 1), w.put(127, 7);
    cases.push_back({"run past HLIT+HDIST", w.done()});
  }
  {
    std::vector<int> lit(257, 0), dist = {1};  // two literal codes of length 2: incomplete
    // Two codes of length 2 cover half of the code space, so some bit patterns would decode to
    // nothing.
    lit[0] = 2, lit[256] = 2;
    bit_writer w;
    dynamic_header(w, 1, lit, dist);
    cases.push_back({"incomplete literal code", w.done()});
  }
  {
    std::vector<int> lit(257, 0), dist = {1};  // no end-of-block code
    // These two codes are complete, but symbol 256 has length 0, so the block could never end.
    lit[0] = 1, lit[1] = 1;
    bit_writer w;
    dynamic_header(w, 1, lit, dist);
    cases.push_back({"no end-of-block code", w.done()});
  }
  {
    // Only four codes of length 2 can exist, and this asks for five.
    std::vector<int> lit(257, 0), dist = {2, 2, 2, 2, 2};  // over-subscribed distances
    lit[0] = 1, lit[256] = 1;
    bit_writer w;
    dynamic_header(w, 1, lit, dist);
    cases.push_back({"over-subscribed distance code", w.done()});
  }
  for (int d : {30, 31}) {
    bit_writer w;
    // Fixed distance codes are plain 5-bit numbers, so 30 and 31 can be written although they
    // stand for no distance. Symbol 257 is a match of length 3 without extra bits, so the distance
    // code follows directly.
    w.put(1, 1), w.put(1, 2), fixed_lit(w, 'a'), fixed_lit(w, 257), w.code(d, 5), fixed_lit(w, 256);
    cases.push_back({d == 30 ? "distance code 30" : "distance code 31", w.done()});
  }
  {
    bit_writer w;  // length symbol 286
    // The fixed code has a bit pattern for symbol 286 (0xC6), but no match length belongs to it.
    w.put(1, 1), w.put(1, 2), fixed_lit(w, 286), fixed_lit(w, 256);
    cases.push_back({"length symbol 286", w.done()});
  }
  {
    bit_writer w;  // distance 2 after one byte of output
    // Distance code 1 means distance 2, which reaches before the start of the output.
    w.put(1, 1), w.put(1, 2), fixed_lit(w, 'a'), fixed_lit(w, 257), w.code(1, 5), fixed_lit(w, 256);
    cases.push_back({"distance past the output", w.done()});
  }
  // the same faults amid enough input for the fast loop to meet them
  for (int fault = 0; fault < 3; fault++) {
    bit_writer w;
    w.put(1, 1), w.put(1, 2);
    // 300 literals of 8 bits each put about 300 bytes of input on either side of the fault.
    for (int i = 0; i < 300; i++) fixed_lit(w, 'a' + i % 26);
    if (fault == 0) fixed_lit(w, 257), w.code(30, 5);
    if (fault == 1) fixed_lit(w, 287);
    if (fault == 2) fixed_lit(w, 257), w.code(17, 5), w.put(300, 8);  // distance 513 + 300 > 300
    for (int i = 0; i < 300; i++) fixed_lit(w, 'a' + i % 26);
    fixed_lit(w, 256);
    static const char *names[] = {"distance code 30, fast", "length symbol 287, fast",
                                  "distance past the output, fast"};
    cases.push_back({names[fault], w.done()});
  }
  {
    bit_writer w;  // empty fixed blocks, never final, then the input ends
    // Each block takes 10 bits and yields no output, so the 250000 bytes keep the decoder busy
    // until only the end of input can stop it.
    for (int i = 0; i < 200000; i++) w.put(0, 1), w.put(1, 2), fixed_lit(w, 256);
    cases.push_back({"empty fixed blocks", w.done()});
  }
  {
    std::vector<uint8_t> s;  // empty stored blocks, never final
    // The first byte holds the header bits and padding, then come LEN 0 and NLEN 0xFFFF.
    for (int i = 0; i < 100000; i++) s.insert(s.end(), {0, 0, 0, 0xFF, 0xFF});
    cases.push_back({"empty stored blocks", s});
  }
  // Read from the lowest bit, 0x36 gives 0 for not final, then 1 and 1, which is block type 3.
  cases.push_back({"reserved block type, never final", std::vector<uint8_t>(100000, 0x36)});
  cases.push_back({"nothing at all", {}});

  for (auto &c : cases) {
    SCOPED_TRACE(c.first);
    auto t0 = std::chrono::steady_clock::now();
    int r;
    decode_raw(c.second, 1 << 20, &r);
    EXPECT_EQ(r, -1);
    // The time is checked after the call returns, so this catches a slow decoder; an endless one
    // would hang the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  // the well-formed neighbour of "distance past the output" decodes
  bit_writer w;
  // The match overlaps its own output: length 3 at distance 1 repeats the single 'a' into "aaaa".
  w.put(1, 1), w.put(1, 2), fixed_lit(w, 'a'), fixed_lit(w, 257), w.code(0, 5), fixed_lit(w, 256);
  int r;
  std::vector<uint8_t> out = decode_raw(w.done(), 100, &r);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "aaaa");
}

TEST(Inflate, EveryTruncationIsAnError) {
  make_streams();
  for (const char *n : {"s_dyn9.raw", "s_fixed.raw", "s_stored.raw"}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> s = test_read_bytes(fx_path(n));
    std::vector<uint8_t> out(400000);
    // every prefix of the first 3000 bytes, then a spread of longer ones
    for (size_t len = 0; len < s.size(); len += len < 3000 ? 1 : 997) {
      // The room is larger than the whole output, so -1 can only come from the missing input.
      int r = inflate_raw_buffer(s.data(), (int)len, out.data(), (int)out.size());
      ASSERT_EQ(r, -1) << len;
    }
  }
}

TEST(Inflate, DamagedStreamsStayInBounds) {
  make_streams();
  std::vector<uint8_t> good = test_read_bytes(fx_path("s_dyn1.raw"));
  // The cut alone leaves the stream without its end, so a damaged copy can succeed only if the
  // flipped bits make it end early.
  good.resize(20000);  // enough for several blocks' headers
  uint32_t s = 99;
  auto rnd = [&]() { return s = s * 1103515245u + 12345u, s >> 8; };
  std::vector<uint8_t> out(1 << 20);
  auto t0 = std::chrono::steady_clock::now();
  int errors = 0;
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> bad = good;
    // Flips 1 to 8 bits in the first 400 bytes, where an error can disturb the block header and
    // the codes built from it. The fixed seed makes a failing round repeatable.
    for (int k = 0, m = 1 + rnd() % 8; k < m; k++) bad[rnd() % 400] ^= (uint8_t)(1 << (rnd() % 8));
    int r = inflate_raw_buffer(bad.data(), (int)bad.size(), out.data(), (int)out.size());
    errors += r < 0;
    ASSERT_LE(r, (int)out.size());
  }
  for (int i = 0; i < 300; i++) {
    std::vector<uint8_t> noise(1 + rnd() % 3000);
    for (auto &b : noise) b = (uint8_t)rnd();
    int r = inflate_raw_buffer(noise.data(), (int)noise.size(), out.data(), (int)out.size());
    errors += r < 0;
  }
  // Not all 600 inputs have to fail, as noise can form a valid stream: the bytes 3 and 0 at the
  // start are already a complete, empty final block.
  EXPECT_GT(errors, 300);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}
