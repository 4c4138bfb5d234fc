// Run-time routines with the arguments on the machine stack (the compile-time
// forms of the built-ins, and the noise family), the noise tables and the two
// floating-point set-ups.
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "zems/qasm_rt.h"
#include "zems/zems_int.h"

// Computes the values of built-in functions: those for constant folding at compile time, and the
// gradient noise that generated code also calls through stubs. zems_noise_init must run first,
// because it fills two shared tables: a shuffled permutation that picks a gradient for each
// lattice corner, and a fade curve that only the fixed-point variants read. Each noise routine
// splits its coordinates into cell and fraction, hashes the corners with perm3, takes a gradient
// at each and interpolates between them. The floating-point set-ups stand apart and load the modes
// that host and script code run in.
int32_t zems_noise_perm[768];
int32_t zems_noise_fade[2048];

// Needs 0 < n <= 768 and a plat_rand result that is not negative, or j falls outside the table.
int32_t zems_noise_permutation(int32_t *table, int32_t n) {
  for (int32_t i = 0; i < n; i++) table[i] = i;
  for (int pass = 0; pass < 2; pass++)
    for (int32_t i = 0; i < n; i++) {
      int32_t j = plat_rand() % n;
      int32_t t = table[i];
      table[i] = table[j];
      table[j] = t;
    }
  // Repeats the shuffled part with period n, so that perm3 can add a cell number to an entry
  // without wrapping the sum.
  for (int32_t i = n; i < 768; i++) table[i] = table[i - n];
  return 768;
}

// Seeding comes before the shuffle, so a seed determines the table. This also restarts the
// sequence for other users of plat_rand.
void zems_noise_init(int32_t seed) {
  plat_srand((uint32_t)seed);
  zems_noise_permutation(zems_noise_perm, 256);
  for (int i = 0; i < 2048; i++) {
    double t = i / 2048.0;
    // Truncated, at a scale where 4096 is one: i = 1024 gives t = 0.5 and 4095 * 0.5 = 2047.5,
    // stored as 2047.
    zems_noise_fade[i] = (int32_t)(4095.0 * t * t * (3 - 2 * t));
  }
}

// srand of compiled code reaches the set-up through a stub of its own.
extern "C" void zems_rt_noise_init_c(int32_t seed) { zems_noise_init(seed); }

// ---- floating-point set-ups ----

static void fpu_set(uint16_t cw) {
  uint32_t mxcsr = 0x9FC0;
  // fninit resets the control word, so fldcw has to follow it. It also empties the x87 stack, so
  // no live value may be there.
  __asm__ volatile("fnclex\n\tfninit\n\tldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr), "m"(cw));
}

// Script mode has the x87 unit at 53 bits rounding down. The generated floor and ceil are a bare
// frndint and depend on that.
void fpu_set_script_mode(void) { fpu_set(0x16FF); }
void fpu_set_default_mode(void) { fpu_set(0x033F); }

void zems_rt_store_ln2(void *address) {
  // Writes 10 bytes at address, which the caller must provide.
  __asm__ volatile("fldln2\n\tfstpt (%0)" : : "r"(address) : "memory");
}

// ---- compile-time forms ----

extern "C" {

// An unordered compare counts as equal, as the generated compare sees it.
double zems_rt_unit(double x) { return x < 0 ? 0 : ((x == 0 || std::isnan(x)) ? 0.5 : 1); }
// With the swapped arguments, unit(3,5) arrives as a = 5, b = 3 and gives 1.
double zems_rt_unit2(double a, double b) { return a == b ? 0.5 : (b < a ? 1 : 0); }
double zems_rt_sgn(double x) { return x == 0 ? 0 : (x < 0 ? -1 : 1); }
double zems_rt_sgn2(double a, double b) { return a == b ? 0 : (b < a ? 1 : -1); }

// Truncation through a 64-bit integer, then its low 32 bits (a value beyond
// 64 bits is the integer indefinite, whose low half is 0).
double zems_rt_int(double x) {
  // The negated test also catches NaN, and keeps the cast below within the range of int64_t.
  if (!(fabs(x) < 9223372036854775808.0)) return 0;
  int64_t v = (int64_t)x;
  // Wraps modulo 2^32: 4294967297.0 gives 1, and 3000000000.0 gives -1294967296.
  return (double)(int32_t)(uint32_t)(uint64_t)v;
}

double zems_rt_near(double x) { return floor(x + 0.5); }
// If either operand is NaN the result is b, the same rule as the minsd instruction with b as its
// source.
double zems_rt_min(double a, double b) { return a < b ? a : b; }
double zems_rt_max(double a, double b) { return a > b ? a : b; }
double zems_rt_atan2(double x, double y) { return (double)atan2l(y, x); }

double zems_rt_fmodi(double a, double b) {
  double r = fmod(a, b);
  // fmod takes the sign of a, so a negative remainder is moved up by |b|: for (-7, 3) it is -1 and
  // the result is 2.
  return r < 0 ? r + fabs(b) : r;
}

// pow as the run-time routine computes it: a > 0: 2^(b log2 a); a = 0: 0;
// a < 0: |a|^b, negated when floor(b) is odd.
double zems_rt_pow_c(double a, double b) {
  // Holds for any b, 0 and negative ones included, and keeps log2l away from 0.
  if (a == 0) return 0;
  if (a < 0) {
    long double r = exp2l((long double)b * log2l(-(long double)a));
    double fb = floor(b);
    // Without the isfinite test an infinite b would make fmod return NaN, which compares unequal
    // to 0 and would count as odd. Examples: (-2)^3 gives -8, while (-2)^2.5 has floor 2 and stays
    // positive.
    bool odd = std::isfinite(fb) && fmod(fb, 2.0) != 0;
    return (double)(odd ? -r : r);
  }
  return (double)exp2l((long double)b * log2l((long double)a));
}

double zems_rt_log2(double x) { return (double)log2l(x); }
double zems_rt_logb(double x, double b) { return (double)(log2l(x) / log2l(b)); }
double zems_rt_log(double x) { return (double)(log2l(x) * 0.693147180559945309417232121458L); }

static double clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
double zems_rt_rgb(double r, double g, double b) {
  // Channels are clamped but not truncated, so a fraction of red carries into the green bits:
  // rgb(1.5, 0, 0) is 98304, or 0x18000.
  return clamp255(r) * 65536 + clamp255(g) * 256 + clamp255(b);
}

// Gamma(x + 1) by the seven-term Lanczos approximation (shift 5.5).
double zems_rt_fact(double x) {
  // Written as a negation so that NaN also returns infinity.
  if (!(x > -1) || x > 170.6243769562767) return INFINITY;
  long double b = (long double)x + 1;
  long double p = ((((((2.506628275107298L * b + 83.8676043423952L) * b + 1168.926494792211L) * b +
                      8687.245297053594L) * b + 36308.29514770109L) * b + 80916.62789524846L) * b +
                   75122.63315304522L);
  long double q = ((((((b + 21) * b + 175) * b + 735) * b + 1624) * b + 1764) * b + 720) * b;
  long double e = b + 5.5L;
  // The power and the exponential are combined as one base-2 exponent, so the large power is never
  // formed by itself. For x = 0, b is 1, f is about -5.327 and p / q about 40.14, which gives 1.
  long double f = (b + 0.5L) * log2l(e) - e * 1.4426950408889634L;
  return (double)(p / q * exp2l(f));
}

// ---- noise ----

static int32_t perm3(int32_t x, int32_t y, int32_t z) {
  // Cells are at most 255 and callers add at most 1, so the largest index is 255 + 256 = 511,
  // inside the 768 entries.
  return zems_noise_perm[zems_noise_perm[zems_noise_perm[x] + y] + z];
}

static double grad1(int32_t h, double dx) {
  if (h & 8) return 0;
  return (h & 1) ? -dx : dx;
}

// The same directions as grad3 with dz = 0; keep the two switches in step.
static double grad2(int32_t h, double dx, double dy) {
  switch (h & 15) {
    case 0: case 12: return dx + dy;
    case 1: case 13: return -dx + dy;
    case 2: return dx - dy;
    case 3: return -dx - dy;
    case 4: case 6: return dx;
    case 5: case 7: return -dx;
    case 8: case 10: case 14: return dy;
    default: return -dy;
  }
}

// Sixteen hash values share twelve directions: 12 to 15 repeat 0, 1, 10 and 11.
static double grad3(int32_t h, double dx, double dy, double dz) {
  switch (h & 15) {
    case 0: case 12: return dx + dy;
    case 1: case 13: return -dx + dy;
    case 2: return dx - dy;
    case 3: return -dx - dy;
    case 4: return dx + dz;
    case 5: return -dx + dz;
    case 6: return dx - dz;
    case 7: return -dx - dz;
    case 8: return dy + dz;
    case 9: return -dy + dz;
    case 10: case 14: return dy - dz;
    default: return -dy - dz;
  }
}

// The cell of a floored coordinate (0 beyond the 32-bit range and for NaN).
static int32_t cell_of(double f) { return fabs(f) < 2147483648.0 ? ((int32_t)f & 255) : 0; }

static double fade(double t) { return t * t * (3 - 2 * t); }
static double lerp(double a, double b, double t) { return a + (b - a) * t; }

double zems_rt_noise_float(double x) {
  double fx = floor(x);
  int32_t X = cell_of(fx);
  // The fraction is measured from the floor, so it is never negative: x = -0.25 lies in cell 255
  // with fraction 0.75. At whole numbers the fraction and fade are 0, and so is the noise.
  x -= fx;
  double u = fade(x);
  return lerp(grad1(perm3(X, 0, 0), x), grad1(perm3(X + 1, 0, 0), x - 1), u);
}

double zems_rt_noise2_float(double x, double y) {
  double fx = floor(x), fy = floor(y);
  int32_t X = cell_of(fx), Y = cell_of(fy);
  x -= fx;
  y -= fy;
  double u = fade(x), v = fade(y);
  double a = lerp(grad2(perm3(X, Y, 0), x, y), grad2(perm3(X + 1, Y, 0), x - 1, y), u);
  double b = lerp(grad2(perm3(X, Y + 1, 0), x, y - 1), grad2(perm3(X + 1, Y + 1, 0), x - 1, y - 1), u);
  return lerp(a, b, v);
}

double zems_rt_noise3_float(double x, double y, double z) {
  double fx = floor(x), fy = floor(y), fz = floor(z);
  int32_t X = cell_of(fx), Y = cell_of(fy), Z = cell_of(fz);
  x -= fx;
  y -= fy;
  z -= fz;
  double u = fade(x), v = fade(y), w = fade(z);
  double c[2];
  // Each pass interpolates the four corners of one z plane; the fade w then blends the two planes.
  for (int k = 0; k < 2; k++) {
    double dz = z - k;
    double a = lerp(grad3(perm3(X, Y, Z + k), x, y, dz), grad3(perm3(X + 1, Y, Z + k), x - 1, y, dz), u);
    double b = lerp(grad3(perm3(X, Y + 1, Z + k), x, y - 1, dz),
                    grad3(perm3(X + 1, Y + 1, Z + k), x - 1, y - 1, dz), u);
    c[k] = lerp(a, b, v);
  }
  return lerp(c[0], c[1], w);
}

// Fixed point: coordinates in 1/4096, fades from the table (scale 4096),
// results at scale 2^24.
static void fixed_cell(double x, int32_t *cell, int64_t *frac) {
  double p = floor(x * 4096.0);
  // NaN and coordinates from about 524288 in magnitude are treated as coordinate 0, which keeps
  // the cast in range.
  if (!(fabs(p) < 2147483648.0)) p = 0;
  // The shift and mask split negative values by floor as well: x = -0.25 gives i = -1024, cell 255
  // and fraction 3072.
  int32_t i = (int32_t)p;
  *cell = (i >> 12) & 255;
  *frac = i & 4095;
}

// The weight f has scale 4096, and the shift removes it again, so the result keeps the scale of a
// and b.
static int64_t lerp_fixed(int64_t a, int64_t b, int64_t f) { return a + (((b - a) * f) >> 12); }

double zems_rt_noise_fixed(double x) {
  int32_t X;
  int64_t fx;
  fixed_cell(x, &X, &fx);
  // The fraction runs from 0 to 4095 and the table has 2048 entries, hence the halving.
  int64_t f = zems_noise_fade[fx >> 1];
  int64_t g0 = (int64_t)grad1(perm3(X, 0, 0), (double)fx);
  int64_t g1 = (int64_t)grad1(perm3(X + 1, 0, 0), (double)(fx - 4096));
  // For x = 0.5 with g0 = 2048 and g1 = -2048, f is 2047: 8388608 - 4096 * 2047 = 4096, and the
  // result is 4096 / 2^24, about 0.00024.
  return (double)(g0 * 4096 + (g1 - g0) * f) * (1.0 / 16777216.0);
}

double zems_rt_noise2_fixed(double x, double y) {
  int32_t X, Y;
  int64_t fx, fy;
  fixed_cell(x, &X, &fx);
  fixed_cell(y, &Y, &fy);
  int64_t u = zems_noise_fade[fx >> 1], v = zems_noise_fade[fy >> 1];
  double dx = (double)fx, dy = (double)fy;
  int64_t g00 = (int64_t)grad2(perm3(X, Y, 0), dx, dy);
  int64_t g10 = (int64_t)grad2(perm3(X + 1, Y, 0), dx - 4096, dy);
  int64_t g01 = (int64_t)grad2(perm3(X, Y + 1, 0), dx, dy - 4096);
  int64_t g11 = (int64_t)grad2(perm3(X + 1, Y + 1, 0), dx - 4096, dy - 4096);
  // Multiplying by 4096 and by u raises the gradients to scale 2^24 without a shift, so no bits
  // are lost before the y step.
  int64_t a = g00 * 4096 + (g10 - g00) * u;
  int64_t b = g01 * 4096 + (g11 - g01) * u;
  return (double)lerp_fixed(a, b, v) * (1.0 / 16777216.0);
}

double zems_rt_noise3_fixed(double x, double y, double z) {
  int32_t X, Y, Z;
  int64_t fx, fy, fz;
  fixed_cell(x, &X, &fx);
  fixed_cell(y, &Y, &fy);
  fixed_cell(z, &Z, &fz);
  int64_t u = zems_noise_fade[fx >> 1], v = zems_noise_fade[fy >> 1], w = zems_noise_fade[fz >> 1];
  double dx = (double)fx, dy = (double)fy;
  int64_t c[2];
  for (int k = 0; k < 2; k++) {
    // The second plane is one cell further along z, which is 4096 in fixed point.
    double dz = (double)(fz - 4096 * k);
    int64_t g00 = (int64_t)grad3(perm3(X, Y, Z + k), dx, dy, dz);
    int64_t g10 = (int64_t)grad3(perm3(X + 1, Y, Z + k), dx - 4096, dy, dz);
    int64_t g01 = (int64_t)grad3(perm3(X, Y + 1, Z + k), dx, dy - 4096, dz);
    int64_t g11 = (int64_t)grad3(perm3(X + 1, Y + 1, Z + k), dx - 4096, dy - 4096, dz);
    int64_t a = g00 * 4096 + (g10 - g00) * u;
    int64_t b = g01 * 4096 + (g11 - g01) * u;
    c[k] = lerp_fixed(a, b, v);
  }
  return (double)lerp_fixed(c[0], c[1], w) * (1.0 / 16777216.0);
}

}  // extern "C"
