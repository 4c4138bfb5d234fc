// Keyboard and mouse, the emulated tracker readings, the clock, gradient
// noise, the frame hand-over of "()" programs and sleep.
#include <cerrno>
#include <cmath>
#include <ctime>

#include "builtins/bi_local.h"
#include "platform/platform.h"

using namespace bi;

// The seed of the compiler's RND and NRND (run-time routines of the QUIX
// compiler; not part of its public header).
extern "C" void quix_rnd_seed_set(int32_t seed);

// Turns shared input state into values a script reads, and adds clock, noise, seed, refresh and
// sleep calls. Keys come through key_down and movement through mouse_sums; the mouse and tracker
// readers zero the sums they use, so whichever runs first takes the movement. The tracker readers
// add keys and mouse to tracker_state once per call, so motion follows the call rate, not elapsed
// time. noise_init must fill noise_perm before the noise functions give a useful pattern.
static uint8_t key_down_own[256];
// Whatever table this points at must hold 256 entries, since bi_keystat reads up to index 255.
uint8_t *key_down = key_down_own;
mouse_sums_t mouse_sums;
tracker_state_t tracker_state;
// A permutation of 0..255 stored twice: noise3f adds two values of at most 255 and then 1, so its
// index reaches 511 without another mask.
int noise_perm[512];
// On the scale of builtin_seconds, because bi_klock(0) subtracts one from the other.
static double last_compile_time;

void tracker_reset(void) {
  tracker_state.pos = {0, 0, -2};
  tracker_state.right = {1, 0, 0};
  tracker_state.down = {0, 1, 0};
  tracker_state.forward = {0, 0, 1};
  tracker_state.acc_pos = {0, 1, 0};
}

double bi_keystat(double scancode) {
  int k = round_i(scancode);
  // The unsigned cast rejects negative codes as well as those above 255.
  return (unsigned)k < 256u ? (key_down[k] ? 1.0 : 0.0) : 0.0;
}

double bi_readmouse(double *dx, double *dy) {
  // Passing the same variable twice is the release call: it clears script_reads, writes nothing
  // and leaves the sums as they are.
  if (dx == dy) {
    mouse_sums.script_reads = 0;
    return 0.0;
  }
  *dx = mouse_sums.x;
  *dy = mouse_sums.y;
  // The wheel sum stays, so it keeps building up until a reader that takes it runs.
  mouse_sums.x = mouse_sums.y = 0;
  mouse_sums.script_reads = 1;
  return 0.0;
}

double bi_readmouse3(double *dx, double *dy, double *dz) {
  if (dx == dy) {
    mouse_sums.script_reads = 0;
    return 0.0;
  }
  *dx = mouse_sums.x;
  *dy = mouse_sums.y;
  *dz = mouse_sums.wheel;
  mouse_sums.x = mouse_sums.y = mouse_sums.wheel = 0;
  mouse_sums.script_reads = 1;
  return 0.0;
}

static inline double held(int code) { return key_down[code] ? 1.0 : 0.0; }
static inline double clampd(double v, double lo, double hi) {
  return v <= lo ? lo : (v >= hi ? hi : v);
}

// Step per call: 0.01 plain, 0.0025 with left shift, 0.04 with right shift, and 0.01 again with
// both.
static double move_speed() {
  double s = key_down[SC_LSHIFT] ? 0.0025 : 0.01;
  if (key_down[SC_RSHIFT]) s *= 4;
  return s;
}

// Turns a and b in their plane by angle: a' = cos a - sin b, b' = cos b + sin a.
static void turn(vec3d &a, vec3d &b, double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  // Both results are formed before either is stored, since nb still needs the old a.
  vec3d na = {c * a.x - s * b.x, c * a.y - s * b.y, c * a.z - s * b.z};
  vec3d nb = {c * b.x + s * a.x, c * b.y + s * a.y, c * b.z + s * a.z};
  a = na;
  b = nb;
}

// The three turns share axes, so their order matters: yaw acts on the right vector that roll has
// already changed. Position moves along the fixed axes, whatever the orientation, and is clamped
// to its box.
static void tracker_step() {
  tracker_state_t &t = tracker_state;
  turn(t.right, t.down, mouse_sums.wheel * 0.001);    // roll
  turn(t.right, t.forward, mouse_sums.x * 0.01);      // yaw
  turn(t.down, t.forward, mouse_sums.y * 0.01);       // pitch
  mouse_sums.x = mouse_sums.y = mouse_sums.wheel = 0;
  mouse_sums.script_reads = 1;
  double s = move_speed();
  t.pos.x = clampd(t.pos.x + s * (held(SC_RIGHT) - held(SC_LEFT)), -2, 2);
  t.pos.y = clampd(t.pos.y + s * (held(SC_KP0) - held(SC_RCTRL)), -2, 2);
  t.pos.z = clampd(t.pos.z + s * (held(SC_UP) - held(SC_DOWN)), -3, 1);
}

double bi_readmag6d(double, double *x, double *y, double *z, double *rx, double *ry, double *rz,
                    double *dx, double *dy, double *dz, double *fx, double *fy, double *fz,
                    double *buttons) {
  tracker_step();
  const tracker_state_t &t = tracker_state;
  *x = t.pos.x; *y = t.pos.y; *z = t.pos.z;
  *rx = t.right.x; *ry = t.right.y; *rz = t.right.z;
  *dx = t.down.x; *dy = t.down.y; *dz = t.down.z;
  *fx = t.forward.x; *fy = t.forward.y; *fz = t.forward.z;
  *buttons = host_vars.bstatus;
  return 1.0;
}

// Writes a triple into a script array, no further than the array reaches.
static void put3(double *a, const vec3d &v) {
  size_t n = script_array_extent(a);
  if (n > 0) a[0] = v.x;
  if (n > 1) a[1] = v.y;
  if (n > 2) a[2] = v.z;
}

double bi_readmag6d_a(double, double *pos, double *right, double *down, double *forward,
                      double *buttons) {
  tracker_step();
  const tracker_state_t &t = tracker_state;
  put3(pos, t.pos);
  put3(right, t.right);
  put3(down, t.down);
  put3(forward, t.forward);
  *buttons = host_vars.bstatus;
  return 1.0;
}

double bi_readmag6d_b(double device, double *pos, double *right, double *down, double *forward,
                      double *block, double *buttons) {
  // Cleared before the pose is written, so a pose array that shares this memory keeps its pose.
  put3(block, {0, 0, 0});
  return bi_readmag6d_a(device, pos, right, down, forward, buttons);
}

double bi_readacc3d(double *x, double *y, double *z, double *buttons) {
  tracker_state_t &t = tracker_state;
  double s = move_speed();
  // Mouse counts move the position directly and against their sign: 5 counts in x take it from 0
  // to -0.5. The clamp comes last, so a large jump stops at the edge.
  t.acc_pos.x = clampd(t.acc_pos.x + s * (held(SC_RIGHT) - held(SC_LEFT)) - 0.1 * mouse_sums.x, -2, 2);
  t.acc_pos.y = clampd(t.acc_pos.y + s * (held(SC_KP0) - held(SC_RCTRL)) - 0.1 * mouse_sums.y, -2, 2);
  t.acc_pos.z = clampd(t.acc_pos.z + s * (held(SC_UP) - held(SC_DOWN)), -3, 1);
  mouse_sums.x = mouse_sums.y = mouse_sums.wheel = 0;
  mouse_sums.script_reads = 1;
  *x = t.acc_pos.x;
  *y = t.acc_pos.y;
  *z = t.acc_pos.z;
  *buttons = host_vars.bstatus;
  return 1.0;
}

double bi_readspacenav(double *a, double *b, double *c, double *d, double *e, double *f,
                       double *g) {
  *a = *b = *c = *d = *e = *f = *g = 0.0;
  return 1.0;
}

// ---- clock ---------------------------------------------------------------------

void builtins_compile_succeeded(double now_seconds) { last_compile_time = now_seconds; }

double bi_klock(double n) {
  int k = round_i(n);
  if (k == 0) return builtin_seconds() - last_compile_time;
  // Rejected before the clock is read; the accepted values are 1..9 for local time and -1..-9 for
  // the same fields in UTC.
  if (k > 9 || k < -9) return 0.0;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  struct tm tmv;
  if (k > 0) localtime_r(&secs, &tmv);
  else gmtime_r(&secs, &tmv);
  int ms = (int)(ts.tv_nsec / 1000000);
  switch (k < 0 ? -k : k) {
    case 1: {
      // Packs the date into decimal digits: 2024-03-05 14:07:09.250 becomes 20240305140709.250.
      // The sum is kept in 64-bit integers, but a double of that size has steps of 1/256, so the
      // milliseconds come out only approximately.
      int64_t v = tmv.tm_year + 1900;
      v = v * 100 + tmv.tm_mon + 1;
      v = v * 100 + tmv.tm_mday;
      v = v * 100 + tmv.tm_hour;
      v = v * 100 + tmv.tm_min;
      v = v * 100 + tmv.tm_sec;
      v = v * 1000 + ms;
      return (double)v * 0.001;
    }
    case 2: return tmv.tm_year + 1900;
    case 3: return tmv.tm_mon + 1;
    case 4: return tmv.tm_wday;
    case 5: return tmv.tm_mday;
    case 6: return tmv.tm_hour;
    case 7: return tmv.tm_min;
    case 8: return tmv.tm_sec;
    default: return ms;
  }
}

// ---- gradient noise ----------------------------------------------------------------

void noise_init(void) {
  for (int i = 0; i < 256; i++) noise_perm[i] = i;
  for (int i = 255; i >= 1; i--) {
    int r = plat_rand();
    // Scales a 15-bit random number to 0..i, for example 16384 at i = 255 gives 128. Swapping only
    // within 0..i keeps the table a permutation.
    int j = (r * (i + 1)) >> 15;
    int t = noise_perm[i];
    noise_perm[i] = noise_perm[j];
    noise_perm[j] = t;
  }
  for (int k = 0; k < 256; k++) noise_perm[256 + k] = noise_perm[k];
}

// The twelve edge directions of a cube, with four repeated to fill sixteen entries, so that grad
// can pick one by masking the low four bits.
static const signed char grad3[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {-1, 1, 0}, {0, 1, -1}, {0, -1, -1},
};

static inline float grad(int h, float x, float y, float z) {
  const signed char *g = grad3[h & 15];
  return g[0] * x + g[1] * y + g[2] * z;
}
static inline float lerp(float t, float a, float b) { return a + t * (b - a); }

// One axis: cell index with the caller's rounding, offset in single precision.
static inline void cell(double a, int &i, float &t, float &f) {
  // With rounding to nearest this acts as a floor: 2.3 gives cell 2 and offset 0.3. A whole number
  // is a tie that goes to the even cell, so 3 gives cell 2 with offset 1, the far corner of that
  // cell.
  i = round_i(a - 0.5);
  t = (float)(a - i);
  // Smooth weight with zero slope at offsets 0 and 1, so neighbouring cells join without a crease;
  // 0.25 gives 0.15625.
  f = t * t * (3.0f - 2.0f * t);
}

static float noise3f(int ix, int iy, int iz, float x, float y, float z, float u, float v,
                     float w) {
  const int *P = noise_perm;
  // The mask also brings negative cells into range (-1 becomes 255), and makes the pattern repeat
  // every 256 units on each axis.
  int X = ix & 255, Y = iy & 255, Z = iz & 255;
  // Chains the lookups x, then y, then z, so that each of the eight corners gets a hash depending
  // on its own cell coordinates; cells sharing a corner therefore agree on its gradient.
  int A = P[X] + Y, AA = P[A] + Z, AB = P[A + 1] + Z;
  int B = P[X + 1] + Y, BA = P[B] + Z, BB = P[B + 1] + Z;
  return lerp(w,
              lerp(v, lerp(u, grad(P[AA], x, y, z), grad(P[BA], x - 1, y, z)),
                   lerp(u, grad(P[AB], x, y - 1, z), grad(P[BB], x - 1, y - 1, z))),
              lerp(v, lerp(u, grad(P[AA + 1], x, y, z - 1), grad(P[BA + 1], x - 1, y, z - 1)),
                   lerp(u, grad(P[AB + 1], x, y - 1, z - 1),
                        grad(P[BB + 1], x - 1, y - 1, z - 1))));
}

double bi_noise(double x) {
  int i;
  float t, f;
  cell(x, i, t, f);
  // Zero weights for the unused axes make the blend return the lower corners alone.
  return noise3f(i, 0, 0, t, 0, 0, f, 0, 0);
}

double bi_noise2(double x, double y) {
  int i, j;
  float t, s, f, g;
  cell(x, i, t, f);
  cell(y, j, s, g);
  return noise3f(i, j, 0, t, s, 0, f, g, 0);
}

double bi_noise3(double x, double y, double z) {
  int i, j, k;
  float t, s, r, f, g, h;
  cell(x, i, t, f);
  cell(y, j, s, g);
  cell(z, k, r, h);
  return noise3f(i, j, k, t, s, r, f, g, h);
}

// ---- seed ------------------------------------------------------------------------

double bi_srand(double seed) {
  // Going through 64 bits keeps the low 32 bits of a large seed: 4294967297 seeds as 1.
  quix_rnd_seed_set((int32_t)(uint32_t)round_i64(seed));
  return 0.0;
}

// ---- refresh and sleep ---------------------------------------------------------------

double bi_refresh(double) {
  // Modes other than 11 have no frame to hand over here, so the call does nothing.
  if (builtin_host.func_mode != 11) return 0.0;
  gate_enter();
  capture_step();
  // The gate covers only the capture and is released before the hand-over, which would otherwise
  // run with it held.
  gate_leave();
  builtin_host.frame_handover();
  return 0.0;
}

double bi_sleep(double ms) {
  int m = round_i(ms);
  if (m < 1) m = 0;
  // The limit is applied after negatives become 0, and a limit of zero or less means no sleep,
  // since only a positive m reaches the unsigned cast.
  if (m > builtin_host.timeoutms) m = builtin_host.timeoutms;
  if (m > 0) plat_sleep_ms((uint32_t)m);
  return 0.0;
}
