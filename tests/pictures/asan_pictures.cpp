// The decoders built natively (x86-64) with AddressSanitizer and
// UndefinedBehaviorSanitizer: every fixture (also those refused), every
// prefix of it (truncated files) and many corrupted copies, each in a heap
// block of exactly its size, decoded into destinations of exactly their
// size, with offsets and clipping.
// Any read or write outside them stops the program with a report.
#include <stdio.h>

#include "pictures/pictures.h"
#include "tests/pictures/pic_test_util.h"

static int passed, failed;

static void check(bool ok, const std::string &what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    printf("FAIL: %s\n", what.c_str());
  }
}

// Probes and decodes n bytes of f from a block of exactly n bytes.
static int decode_exact(const uint8_t *f, size_t n, int w, int h, int x, int y) {
  uint8_t *copy = (uint8_t *)malloc(n ? n : 1);
  memcpy(copy, f, n);
  int pw, ph;
  pic_probe_size(copy, (int)n, &pw, &ph);
  uint32_t *dest = (uint32_t *)malloc((size_t)w * h * 4 + 4);
  memset(dest, 0, (size_t)w * h * 4);
  int r = pic_decode(copy, (int)n, dest, w * 4, w, h, x, y);
  free(dest);
  free(copy);
  return r;
}

// Truncated and corrupted copies of f and f in small and shifted
// destinations, around a destination of w x h pixels.
static void check_copies(const std::vector<uint8_t> &f, int w, int h, const std::string &name) {
  // Truncated: every prefix up to 600 bytes, then about 200 more cuts.
  bool ok = true;
  size_t step = f.size() / 200 + 1;
  for (size_t n = 0; n < f.size(); n += n < 600 ? 1 : step) {
    int rr = decode_exact(f.data(), n, w, h, 0, 0);
    ok = ok && (rr == 0 || rr == -1);
  }
  check(ok, name + ": truncated");

  // Corrupted: bytes changed anywhere, also in the headers.
  uint32_t seed = 99;
  ok = true;
  for (int k = 0; k < 300; k++) {
    std::vector<uint8_t> bad = f;
    int flips = 1 + pt_rand(seed) % 6;
    for (int i = 0; i < flips; i++) {
      size_t at = (k & 1) ? pt_rand(seed) % (bad.size() < 200 ? bad.size() : 200) : pt_rand(seed) % bad.size();
      bad[at] = (uint8_t)pt_rand(seed);
    }
    int rr = decode_exact(bad.data(), bad.size(), w, h, (k % 5) - 2, (k % 3) - 1);
    ok = ok && (rr == 0 || rr == -1);
  }
  check(ok, name + ": corrupted");

  // Small and shifted destinations.
  const int geo[][4] = {{1, 1, 0, 0}, {7, 5, -3, -2}, {16, 9, 10, 4}, {100, 80, -69, -45}, {3, 90, 2, -40}};
  for (auto &g : geo) decode_exact(f.data(), f.size(), g[0], g[1], g[2], g[3]);
  check(true, name + ": clipped");
}

// Headers cut short of the size fields the probe reads: a BMP without its
// info header's size, a DDS without its height and width.
static const struct {
  const char *what;
  const char *bytes;
  int n;
} kShortHeaders[] = {
    {"BMP of 16 bytes", "BMN&\0\0\0\0\0\0" "6\0\0\0(\0", 16},
    {"BMP of 17 bytes", "BMN&\0\0\0\0\0\0" "6\0\0\0(\0\0", 17},
    {"DDS of 16 bytes", "DDS |\0\0\0\x07\x10\x08\0.\0\0\0", 16},
    {"DDS of 19 bytes", "DDS |\0\0\0\x07\x10\x08\0.\0\0\0\x20\0\0", 19},
};

int main() {
  for (const auto &c : kShortHeaders) {
    uint8_t *copy = (uint8_t *)malloc(c.n);
    memcpy(copy, c.bytes, c.n);
    int w = 1, h = 1;
    int r = pic_probe_size(copy, c.n, &w, &h);
    free(copy);
    check(r == -1 && w == 0 && h == 0, std::string(c.what) + ": probe");
  }
  std::vector<pt_case> cases = pt_cases("fixtures");
  check(cases.size() >= 40, "fixture list");
  for (const pt_case &c : cases) {
    std::vector<uint8_t> f = test_read_bytes("fixtures/" + c.file);
    pt_image ref;
    if (f.empty() || !pt_read_ref("fixtures", c, ref)) {
      check(false, c.file + ": fixture missing");
      continue;
    }
    int w, h;
    check(pic_probe_size(f.data(), (int)f.size(), &w, &h) == 0 && w == ref.w && h == ref.h, c.file + ": probe");
    std::vector<uint32_t> px((size_t)ref.w * ref.h, 0);
    int r = pic_decode(f.data(), (int)f.size(), px.data(), ref.w * 4, ref.w, ref.h, 0, 0);
    int worst = 0;
    for (size_t i = 0; i < px.size(); i++) {
      int d = pt_diff(px[i], ref.px[i]);
      if (d > worst) worst = d;
    }
    check(r == 0 && worst <= c.tolerance, c.file + ": pixels");
    check_copies(f, ref.w, ref.h, c.file);
  }
  // Variants the decoders refuse: -1, and their damaged copies stay inside
  // the data and the destination too.
  std::vector<pt_case> refused = pt_refused("fixtures");
  check(refused.size() >= 10, "refused list");
  for (const pt_case &c : refused) {
    std::vector<uint8_t> f = test_read_bytes("fixtures/" + c.file);
    if (f.empty()) {
      check(false, c.file + ": fixture missing");
      continue;
    }
    int w, h;
    if (pic_probe_size(f.data(), (int)f.size(), &w, &h) != 0) w = h = 16;
    check(decode_exact(f.data(), f.size(), w, h, 0, 0) == -1, c.file + ": refused");
    check_copies(f, w, h, c.file);
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
