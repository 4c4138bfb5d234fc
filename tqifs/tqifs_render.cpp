// The chaos game: the form's generator, the three map kinds, one group of
// 2048 points with its plotting, the render loop around the groups and the
// two-line status text.
#include "tqifs/tqifs.h"
#include "tqifs/tqifs_internal.h"
#include "platform/platform.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// ---- generators ----------------------------------------------------------------
int32_t tqifs_RndLong(void) {
  uint32_t s = (uint32_t)tqifs_form.seed * 1664525u + 1013904223u;
  tqifs_form.seed = (int32_t)s;
  return (int32_t)s;
}

// The runtime generator of the High Speed off path: xorshift64*, uniform in
// [0, 1) with 53 bits. It is seeded from the clock, so those renders differ.
static uint64_t rnd_state = 0x9E3779B97F4A7C15ull;

void tqifs_Randomize(uint64_t seed) { rnd_state = seed ? seed : 0x9E3779B97F4A7C15ull; }

static inline double rnd_next(void) {
  rnd_state ^= rnd_state >> 12;
  rnd_state ^= rnd_state << 25;
  rnd_state ^= rnd_state >> 27;
  return (double)((rnd_state * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
}

double tqifs_Rnd(void) { return rnd_next(); }

// ---- maps ---------------------------------------------------------------------------
static inline void conv_aff(double &x, double &y, const double *c) {
  double nx = c[0] * x + c[1] * y + c[4];
  double ny = c[2] * x + c[3] * y + c[5];
  x = nx;
  y = ny;
}

static inline void conv_proj(double &x, double &y, const double *c) {
  double ox = x, oy = y;
  double dx = c[3] * ox + c[4] * oy + c[5];
  if (dx != 0) x = (c[0] * ox + c[1] * oy + c[2]) / dx;
  double dy = c[9] * ox + c[10] * oy + c[11];
  if (dy != 0) y = (c[6] * ox + c[7] * oy + c[8]) / dy;
}

static inline void conv_sqr(double &x, double &y, const double *c) {
  double ox = x, oy = y;
  x = c[0] * ox * ox + c[1] * ox * oy + c[2] * oy * oy + c[3] * ox + c[4] * oy + c[5];
  y = c[6] * ox * ox + c[7] * ox * oy + c[8] * oy * oy + c[9] * ox + c[10] * oy + c[11];
}

void tqifs_ConvertAff2(double &x, double &y, const double *c) { conv_aff(x, y, c); }
void tqifs_ConvertProj2(double &x, double &y, const double *c) { conv_proj(x, y, c); }
void tqifs_ConvertSqr2(double &x, double &y, const double *c) { conv_sqr(x, y, c); }

// ---- map choice ---------------------------------------------------------------------
// Under High Speed r runs over 0 .. weight total - 1; for totals up to this
// size the first map k with r < the running weight sum is looked up.
enum { CHOICE_TABLE_MAX = 65536 };
static int16_t choice_table[CHOICE_TABLE_MAX];
static bool choice_table_valid;

void tqifs_build_choice(void) {
  FrmTqifs &F = tqifs_form;
  choice_table_valid = F.high_speed && F.weight_total > 0 && F.weight_total <= CHOICE_TABLE_MAX;
  if (!choice_table_valid) return;
  // The first k with r < weight_cum[k] is the first k where the running
  // maximum of the sums exceeds r; that maximum never falls, so one sweep
  // over r serves negative weights too.
  int k = 0;
  int32_t top = F.nmaps > 0 ? F.weight_cum[0] : INT32_MIN;
  for (int32_t r = 0; r < F.weight_total; r++) {
    while (k < F.nmaps && !(r < top)) {
      k++;
      if (k < F.nmaps && F.weight_cum[k] > top) top = F.weight_cum[k];
    }
    choice_table[r] = (int16_t)(k < F.nmaps ? k : -1);
  }
}

// ---- plotting helpers ----------------------------------------------------------------
// Floor of t as a double; exact for |t| < 2^51, which the callers' range
// tests guarantee. The addition rounds to the nearest integer; where that
// went up, a compare mask takes 1 away. No branch: the point's position
// decides it, and a branch on it mispredicts about half the time.
static inline double dfloor(double t) {
  const __m128d big = _mm_set_sd(6755399441055744.0);   // 1.5 * 2^52
  const __m128d one = _mm_set_sd(1.0);
  __m128d v = _mm_set_sd(t);
  __m128d r = _mm_sub_sd(_mm_add_sd(v, big), big);
  return _mm_cvtsd_f64(_mm_sub_sd(r, _mm_and_pd(_mm_cmpgt_sd(r, v), one)));
}

// Floor of t plus the offset o as an unsigned column, for offsets below
// 2^28: truncation and a compare serve, in unsigned arithmetic so that any t
// (huge, infinite, NaN: the truncation gives 0x80000000) lands far outside
// the picture instead of wrapping into it. For t below 2^31 in magnitude it
// is exactly floor(t) + o.
static inline uint32_t column_of(double t, uint32_t o) {
  int32_t i = _mm_cvttsd_si32(_mm_set_sd(t));
  return (uint32_t)i - (uint32_t)(t < (double)i) + o;
}

// n % d for 0 <= n < 2^31 and 1 <= d < 2^31 by a multiply with the rounded-up
// reciprocal instead of a division: with l = ceil(log2 d) and
// m = ceil(2^(31+l) / d), which fits 32 bits, n / d = (n * m) >> (31 + l)
// for every 31-bit n.
struct tq_divider { uint32_t d, m; int shift; };

static tq_divider divider_for(uint32_t d) {
  int l = 0;
  while (l < 31 && (1u << l) < d) l++;
  uint64_t p = 1ull << (31 + l);
  return {d, (uint32_t)((p + d - 1) / d), 31 + l};
}

static inline uint32_t divider_mod(uint32_t n, const tq_divider &v) {
  uint32_t q = (uint32_t)(((uint64_t)n * v.m) >> v.shift);
  return n - q * v.d;
}

// The same remainder for d >= 2 (so shift >= 32): the high half of the
// product shifted by what is left, a 32-bit shift where the 64-bit one costs
// a double shift and a test on 32-bit processors.
static inline uint32_t divider_mod2(uint32_t n, const tq_divider &v) {
  uint32_t q = (uint32_t)(((uint64_t)n * v.m) >> 32) >> (v.shift - 32);
  return n - q * v.d;
}

static inline void count_add(int32_t &c, int colour) {
  // Sums saturate at the int32 maximum instead of wrapping on long renders.
  uint32_t s = (uint32_t)c + (uint32_t)colour;
  c = s > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)s;
}

// ---- status line refresh ----------------------------------------------------------------
// Every 128 groups: the label (once time was measured) and a repaint.
static void status_refresh(void) {
  FrmTqifs &F = tqifs_form;
  F.percent = F.total > 0 ? (double)F.groups / F.total * 100.0 : 100.0;
  if (F.elapsed != 0) {
    tqifs_status_text(F.Label1, sizeof F.Label1);
    plat_win8_set_label(F.Label1);
  }
  plat_win8_repaint();
}

// ---- one group ------------------------------------------------------------------------
// Map k (-1 none) applied to the point.
static inline void apply_map(const tqifs_map *maps, int k, double &x, double &y) {
  if (k < 0) return;
  const tqifs_map &m = maps[k];
  if (m.type == TQIFS_AFFINE) conv_aff(x, y, m.c);
  else if (m.type == TQIFS_PROJECTIVE) conv_proj(x, y, m.c);
  else if (m.type == TQIFS_QUADRATIC) conv_sqr(x, y, m.c);
}

// A hit on screen pixel (px, py), inside the picture: its byte (held to 255)
// and its sum.
static inline void screen_hit(uint8_t *row0, int stride, int32_t *count, int px, int py, int colour) {
  uint8_t &b = row0[py * stride + px];
  int v = b + colour;
  b = (uint8_t)(v > 255 ? 255 : v);
  count_add(count[py * TQIFS_W + px], colour);
}

// The usual case on its own: High Speed with the map-choice table, a weight
// total of at least 2 and offsets below 2^28, with or without HiRes output. The same steps as the general
// loop below, without its tests per point, so that the loop's values stay in
// registers.
template <bool HIRES>
static void group_fast(void) {
  FrmTqifs &F = tqifs_form;
  double x = F.x, y = F.y;
  uint32_t seed = (uint32_t)F.seed;
  const tq_divider wdiv = divider_for((uint32_t)F.weight_total);
  const tqifs_map *const maps = F.Maps;
  const double sx = F.sx, sy = F.sy, sx4 = 4.0 * F.sx, sy4 = 4.0 * F.sy;
  const double xmin = F.xmin, xmax = F.xmax, ymin = F.ymin, ymax = F.ymax;
  const uint32_t oxu = (uint32_t)F.ox, oyu = (uint32_t)F.oy, ox4u = 4u * oxu, oy4u = 4u * oyu;
  const int colour = F.colour;
  uint8_t *const row0 = F.pic_row0;
  const int stride = F.pic_stride;
  int32_t *const count = tqifs_Count;
  int32_t *const count_hd = tqifs_CountHD;
  for (int i = 0; i < TQIFS_GROUP; i++) {
    seed = seed * 1664525u + 1013904223u;
    apply_map(maps, choice_table[divider_mod2(seed & 0x7FFFFFFFu, wdiv)], x, y);
    if (HIRES) {
      if (!(xmin < x && x < xmax && ymin < y && y < ymax)) continue;
      uint32_t hx = column_of(sx4 * x, ox4u), hy = column_of(sy4 * y, oy4u);
      if (hx < (uint32_t)TQIFS_HD_W && hy < (uint32_t)TQIFS_HD_H) count_add(count_hd[hy * TQIFS_HD_W + hx], colour);
      if (i & 15) continue;
    }
    uint32_t ux = column_of(sx * x, oxu), uy = column_of(sy * y, oyu);
    if (ux < (uint32_t)TQIFS_W && uy < (uint32_t)TQIFS_H) screen_hit(row0, stride, count, (int)ux, (int)uy, colour);
  }
  F.x = x;
  F.y = y;
  F.seed = (int32_t)seed;
}

void tqifs_DrawFrameFr(void) {
  FrmTqifs &F = tqifs_form;
  if (F.high_speed && choice_table_valid && F.weight_total >= 2 && F.ox > -(1 << 28) && F.ox < (1 << 28) && F.oy > -(1 << 28) &&
      F.oy < (1 << 28)) {
    if (F.hires) group_fast<true>();
    else group_fast<false>();
    if (F.groups % 128 == 0) status_refresh();
    return;
  }
  double x = F.x, y = F.y;
  uint32_t seed = (uint32_t)F.seed;
  const int nm = F.nmaps;
  const bool high_speed = F.high_speed, hires = F.hires;
  const int32_t wt = F.weight_total;
  const tq_divider wdiv = divider_for(wt > 0 ? (uint32_t)wt : 1u);
  const int16_t *table = (high_speed && choice_table_valid) ? choice_table : nullptr;
  const int32_t *wcum = F.weight_cum;
  const double *pcum = F.prob_cum;
  const double psum = F.prob_sum;
  const tqifs_map *maps = F.Maps;
  // Screen column Int(sx*x) + ox lies in 0 .. 639 exactly when -ox <= sx*x < 640 - ox.
  const double sx = F.sx, sy = F.sy, ox = F.ox, oy = F.oy;
  const double s_xlo = -ox, s_xhi = (double)TQIFS_W - ox, s_ylo = -oy, s_yhi = (double)TQIFS_H - oy;
  const double sx4 = 4.0 * sx, sy4 = 4.0 * sy, ox4 = 4.0 * ox, oy4 = 4.0 * oy;
  const double h_xlo = -ox4, h_xhi = (double)TQIFS_HD_W - ox4, h_ylo = -oy4, h_yhi = (double)TQIFS_HD_H - oy4;
  const double xmin = F.xmin, xmax = F.xmax, ymin = F.ymin, ymax = F.ymax;
  // Offsets this small keep every coordinate that passes the range tests
  // inside the int32 range, even scaled by 4.
  const bool small = F.ox > -(1 << 28) && F.ox < (1 << 28) && F.oy > -(1 << 28) && F.oy < (1 << 28);
  const uint32_t oxu = (uint32_t)F.ox, oyu = (uint32_t)F.oy, ox4u = 4u * oxu, oy4u = 4u * oyu;
  const int colour = F.colour;
  uint8_t *const row0 = F.pic_row0;
  const int stride = F.pic_stride;
  int32_t *const count = tqifs_Count;
  int32_t *const count_hd = tqifs_CountHD;

  for (int i = 0; i < TQIFS_GROUP; i++) {
    int k = -1;
    if (high_speed) {
      seed = seed * 1664525u + 1013904223u;
      if (wt != 0) {                        // a weight total of 0 chooses no map
        // The same remainder as the signed % for a positive total.
        int32_t r = wt > 0 ? (int32_t)divider_mod(seed & 0x7FFFFFFFu, wdiv) : (int32_t)(seed & 0x7FFFFFFFu) % wt;
        if (table) {
          k = table[r];
        } else {
          for (int j = 0; j < nm; j++)
            if (r < wcum[j]) { k = j; break; }
        }
      }
    } else {
      double h = rnd_next() * psum;
      for (int j = 0; j < nm; j++)
        if (h <= pcum[j]) { k = j; break; }
    }
    apply_map(maps, k, x, y);
    bool screen = true;
    if (hires) {
      if (!(xmin < x && x < xmax && ymin < y && y < ymax)) continue;
      double tx = sx4 * x, ty = sy4 * y;
      // Rounding can put a point of the window's edge just outside CountHD:
      // such points are clipped.
      if (small) {
        uint32_t hx = column_of(tx, ox4u), hy = column_of(ty, oy4u);
        if (hx < (uint32_t)TQIFS_HD_W && hy < (uint32_t)TQIFS_HD_H) count_add(count_hd[hy * TQIFS_HD_W + hx], colour);
      } else if (tx >= h_xlo && tx < h_xhi && ty >= h_ylo && ty < h_yhi) {
        int32_t hx = (int32_t)(dfloor(tx) + ox4), hy = (int32_t)(dfloor(ty) + oy4);
        count_add(count_hd[hy * TQIFS_HD_W + hx], colour);
      }
      screen = (i & 15) == 0;
    }
    if (screen) {
      double tx = sx * x, ty = sy * y;
      int32_t px = -1, py = -1;
      if (small) {
        uint32_t ux = column_of(tx, oxu), uy = column_of(ty, oyu);
        if (ux < (uint32_t)TQIFS_W && uy < (uint32_t)TQIFS_H) px = (int32_t)ux, py = (int32_t)uy;
      } else if (tx >= s_xlo && tx < s_xhi && ty >= s_ylo && ty < s_yhi) {
        px = (int32_t)(dfloor(tx) + ox);
        py = (int32_t)(dfloor(ty) + oy);
      }
      if (px >= 0) screen_hit(row0, stride, count, px, py, colour);
    }
  }
  F.x = x;
  F.y = y;
  F.seed = (int32_t)seed;

  if (F.groups % 128 == 0) status_refresh();
}

// ---- status line ---------------------------------------------------------------------
std::string tqifs_PCStr(int32_t number, int min_len) {
  std::string s = std::to_string(number);
  if ((int)s.size() < min_len) s.insert(0, (size_t)(min_len - (int)s.size()), '0');
  return s;
}

std::string tqifs_GetTimeForm(int32_t ms) {
  return tqifs_PCStr(ms / 3600000, 2) + ":" + tqifs_PCStr((ms / 60000) % 60, 2) + ":" +
         tqifs_PCStr((ms / 1000) % 60, 2) + ":" + tqifs_PCStr(ms % 1000, 3);
}

void tqifs_status_text(char *out, size_t n) {
  FrmTqifs &F = tqifs_form;
  // The estimate divides by the groups traced so far; at group 0 the group
  // being traced counts as one.
  double per_group = (double)F.elapsed / (F.groups > 0 ? F.groups : 1);
  double est = std::nearbyint(per_group * ((double)F.total - F.groups));
  int32_t remaining = est != est ? 0 : est >= 2147483647.0 ? INT32_MAX : est <= 0 ? 0 : (int32_t)est;
  snprintf(out, n,
           "%d of %d groups traced; %d%%; Speed: %d gps%s%s\r\n"
           "Building time: %s; estimated time remaining: %s; seed: %d",
           F.groups, F.total, (int)std::floor(F.percent), F.gps, F.hires ? "; HiRes Output" : "",
           F.high_speed ? "; High Speed" : "", tqifs_GetTimeForm(F.elapsed).c_str(),
           tqifs_GetTimeForm(remaining).c_str(), F.seed_copy);
}

// ---- the render loop --------------------------------------------------------------------
// Traces exactly the group total: the scene's "h" line asks for that many
// groups, and the status counts them. The status is refreshed whenever the
// count reaches a multiple of 128, the end included, so that it reads 100%
// at the end of a total that is a multiple of 128.
int tqifs_render(void) {
  FrmTqifs &F = tqifs_form;
  F.groups = 0;
  while (F.groups < F.total) {
    F.elapsed = (int32_t)(plat_win8_ticks() - F.start_tick);
    if (F.groups % 128 == 0) {
      int16_t now[256];
      plat_win8_poll_keys(now);
      for (int k = 0; k < 256; k++) {
        F.keys[k][1] = F.keys[k][0];
        F.keys[k][0] = now[k];
      }
      if (F.keys[27][0] < 0) {              // Escape held: end at once
        tqifs_Form_Unload();
        return TQIFS_UNLOADED;
      }
    }
    float clock = plat_win8_timer();
    if ((int32_t)clock != (int32_t)F.last_clock) {
      F.gps = F.groups_second;
      F.groups_second = 0;
    }
    F.last_clock = clock;
    tqifs_DrawFrameFr();
    if (tqifs_group_hook) tqifs_group_hook(F.groups);
    int32_t before = F.groups;
    F.groups_second++;
    F.groups++;
    if (before % 128 == 127) {
      plat_win8_pump();
      if (plat_win8_close_requested()) tqifs_Form_Unload();
      if (F.unloaded) return TQIFS_UNLOADED;
    }
  }
  if (F.groups > 0 && F.groups % 128 == 0) {
    F.elapsed = (int32_t)(plat_win8_ticks() - F.start_tick);
    status_refresh();
  }
  return TQIFS_DONE;
}
