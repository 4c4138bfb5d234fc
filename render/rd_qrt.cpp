// Voxel models: the QRT loader with its checks, the model cache keyed by
// path, the chain of half-size mip levels, and the renderer that draws each
// visible voxel as one depth-tested, shaded screen rectangle.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "render/rd_local.h"
#include "vfs/vfs.h"

voxel_light_list_t voxel_light_list = {-1, {0, 0, 0}, {}};

namespace {

// ---- cache -----------------------------------------------------------------------

struct cache_entry {
  int32_t next;
  char path[260];
  qrt_model *model;
};
cache_entry *entries;
int entry_count, entry_capacity;
int buckets[256] = {
#define M1 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1
    M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1, M1
#undef M1
};

uint32_t recip(int k) { return k <= 1 ? 0xFFFFFFFFu : (uint32_t)(((uint64_t)1 << 32) / (uint64_t)k); }

}  // namespace

void qrt_free_model(qrt_model *model) {
  while (model) {
    qrt_model *next = model->next;
    free(model->block);
    free(model);
    model = next;
  }
}

qrt_model *qrt_build_mip(qrt_model *P) {
  if (!P || P->next) return nullptr;
  const qrt_header &ph = P->header;
  int qx = (ph.xsiz + 1) / 2, qy = (ph.ysiz + 1) / 2, qz = (ph.zsiz + 1) / 2;
  if (qx <= 1 || qy <= 1 || qz <= 1) return nullptr;
  const size_t ylen_bytes = ((size_t)2 * qx * qy + 2) & ~(size_t)3;
  const size_t head = sizeof(qrt_model) + 4 * (size_t)qx + ylen_bytes;
  size_t bytes = head + 8 * (size_t)ph.numvoxs;
  char *mem = (char *)malloc(bytes);
  if (!mem) return nullptr;
  qrt_model *Q = (qrt_model *)mem;
  memset(Q, 0, sizeof *Q);
  Q->header = ph;
  Q->header.xsiz = qx, Q->header.ysiz = qy, Q->header.zsiz = qz;
  Q->header.xpiv = ph.xpiv * 0.5f, Q->header.ypiv = ph.ypiv * 0.5f, Q->header.zpiv = ph.zpiv * 0.5f;
  uint32_t *xlen = (uint32_t *)(mem + sizeof(qrt_model));
  uint16_t *ylen = (uint16_t *)(mem + sizeof(qrt_model) + 4 * (size_t)qx);
  qrt_voxel *out = (qrt_voxel *)(mem + head);
  // Start of every column of P.
  std::vector<int64_t> pstart((size_t)ph.xsiz * ph.ysiz + 1);
  {
    int64_t s = 0;
    for (int x = 0; x < ph.xsiz; x++)
      for (int y = 0; y < ph.ysiz; y++) {
        pstart[(size_t)x * ph.ysiz + y] = s;
        s += P->ylen[(size_t)x * ph.ysiz + y];
      }
    pstart[(size_t)ph.xsiz * ph.ysiz] = s;
  }
  int64_t n = 0;
  uint32_t counter = 0;
  for (int X = 0; X < qx; X++) {
    xlen[X] = 0;
    for (int Y = 0; Y < qy; Y++) {
      int64_t cur[4], end[4];
      int nc = 0;
      for (int dx = 0; dx < 2; dx++)
        for (int dy = 0; dy < 2; dy++) {
          int x = 2 * X + dx, y = 2 * Y + dy;
          if (x >= ph.xsiz || y >= ph.ysiz) continue;
          size_t c = (size_t)x * ph.ysiz + y;
          cur[nc] = pstart[c];
          end[nc] = pstart[c] + P->ylen[c];
          nc++;
        }
      int64_t produced = 0;
      for (;;) {
        int v = -1;
        for (int i = 0; i < nc; i++)
          if (cur[i] < end[i] && (v < 0 || P->voxels[cur[i]].z < v)) v = P->voxels[cur[i]].z;
        if (v < 0) break;
        const int pair = v / 2;
        const qrt_voxel *taken[64];
        int k = 0;
        uint64_t sb = 0, sg = 0, srb = 0;
        uint8_t faces = 0;
        for (int i = 0; i < nc; i++)
          while (cur[i] < end[i] && P->voxels[cur[i]].z / 2 == pair) {
            const qrt_voxel &pv = P->voxels[cur[i]++];
            sb += pv.b, sg += pv.g, srb += (uint64_t)pv.r * 65536 + pv.b;
            faces |= pv.faces;
            if (k < 64) taken[k] = &pv;
            k++;
          }
        if (n >= ph.numvoxs || produced >= 65535) {
          free(mem);
          return nullptr;
        }
        const uint64_t R = recip(k), h = (uint64_t)(k / 2);
        uint32_t blue = (uint32_t)(((sb + h) * R) >> 32);
        uint32_t green = (uint32_t)((((sg * 256) + h * 256) * R) >> 32) & 0xFF00;
        uint32_t red = (uint32_t)(((srb + h * 65536) * R) >> 32) & 0xFF0000;
        qrt_voxel &q = out[n++];
        q.b = (uint8_t)blue, q.g = (uint8_t)(green >> 8), q.r = (uint8_t)(red >> 16);
        q.reserved = 0;
        q.z = (uint16_t)(v / 2);
        q.faces = faces;
        int kk = k < 64 ? k : 64;
        int pick = (int)(((uint64_t)counter * (uint64_t)kk) >> 32);
        q.normal = taken[pick < kk ? pick : kk - 1]->normal;
        counter += (uint32_t)R;
        produced++;
      }
      ylen[(size_t)X * qy + Y] = (uint16_t)produced;
      xlen[X] += (uint32_t)produced;
    }
  }
  // Shrink to the voxels made.
  size_t final_bytes = head + 8 * (size_t)n;
  char *shrunk = (char *)realloc(mem, final_bytes);
  if (shrunk) mem = shrunk;
  Q = (qrt_model *)mem;
  Q->header.numvoxs = (int32_t)n;
  uint32_t size_word = (uint32_t)final_bytes;
  memcpy(Q->header.magic, &size_word, 4);
  Q->next = nullptr;
  Q->xlen = (uint32_t *)(mem + sizeof(qrt_model));
  Q->ylen = (uint16_t *)(mem + sizeof(qrt_model) + 4 * (size_t)qx);
  Q->voxels = (qrt_voxel *)(mem + head);
  Q->block = nullptr;
  P->next = Q;
  return Q;
}

// Reads and checks a QRT file image; null when it is no valid model.
static qrt_model *parse_model(const uint8_t *data, int64_t length) {
  if (length < 32 || memcmp(data, "Qrtm", 4) != 0) return nullptr;
  qrt_header h;
  memcpy(&h, data, 32);
  // An empty grid is captured as an empty model (all sizes 0): valid.
  if (h.xsiz < 0 || h.ysiz < 0 || h.zsiz < 0 || h.zsiz > 65536 || h.numvoxs < 0) return nullptr;
  int64_t need = 32 + 8 * (int64_t)h.numvoxs + 4 * (int64_t)h.xsiz +
                 2 * (int64_t)h.xsiz * (int64_t)h.ysiz;
  if (need > length || need > 0x7FFFFFFF) return nullptr;  // sizes beyond the file
  size_t block_bytes = (size_t)(need - 32);
  char *block = (char *)malloc(block_bytes ? block_bytes : 1);
  if (!block) return nullptr;
  memcpy(block, data + 32, block_bytes);
  qrt_model *m = (qrt_model *)calloc(1, sizeof(qrt_model));
  if (!m) {
    free(block);
    return nullptr;
  }
  m->header = h;
  m->voxels = (qrt_voxel *)block;
  m->xlen = (uint32_t *)(block + 8 * (size_t)h.numvoxs);
  m->ylen = (uint16_t *)(block + 8 * (size_t)h.numvoxs + 4 * (size_t)h.xsiz);
  m->block = block;
  // The counts must add up: columns to slices, slices to the voxel count.
  int64_t total = 0;
  for (int x = 0; x < h.xsiz; x++) {
    int64_t slice = 0;
    for (int y = 0; y < h.ysiz; y++) slice += m->ylen[(size_t)x * h.ysiz + y];
    if (slice != m->xlen[x]) {
      qrt_free_model(m);
      return nullptr;
    }
    total += slice;
  }
  if (total != h.numvoxs) {
    qrt_free_model(m);
    return nullptr;
  }
  return m;
}

qrt_model *qrt_cache_load(const char *path) {
  rd::lock_guard lock;
  if (!path) return nullptr;
  size_t plen = strlen(path);
  if (plen >= sizeof entries[0].path) return nullptr;  // longer than an entry holds
  int b = (int)(vfs_name_hash(path) & 255);
  for (int e = buckets[b]; e >= 0; e = entries[e].next)
    if (strcmp(entries[e].path, path) == 0) return entries[e].model;
  if (!vfs_open(path)) return nullptr;
  if (entry_count == entry_capacity) {
    int cap = entry_capacity * 2 > 256 ? entry_capacity * 2 : 256;
    cache_entry *grown = (cache_entry *)realloc(entries, sizeof(cache_entry) * (size_t)cap);
    if (!grown) {
      vfs_close();
      return nullptr;
    }
    entries = grown;
    entry_capacity = cap;
  }
  int len = vfs_length();
  uint8_t *data = (uint8_t *)malloc(len > 0 ? (size_t)len : 1);
  int got = data && len > 0 ? vfs_read(data, len) : 0;
  vfs_close();
  qrt_model *m = data && got == len ? parse_model(data, got) : nullptr;
  free(data);
  // Every mip level at load time, so drawing never allocates.
  for (qrt_model *last = m; last;) last = qrt_build_mip(last);
  cache_entry &e = entries[entry_count];
  e.next = buckets[b];
  memcpy(e.path, path, plen + 1);
  e.model = m;
  buckets[b] = entry_count++;
  return m;
}

void qrt_cache_clear(void) {
  rd::lock_guard lock;
  for (int i = 0; i < entry_count; i++) qrt_free_model(entries[i].model);
  free(entries);
  entries = nullptr;
  entry_count = entry_capacity = 0;
  for (int &b : buckets) b = -1;
}

// ---- renderer ----------------------------------------------------------------------

namespace {

float normals[256][3];
int qrt_cpu_flags;
unsigned char corner_set[64];

struct qrt_view_t {
  frame_desc frame;
  int depth_offset;
  double pos[3], right[3], down[3], forward[3];
  float hx, hy, hz;
  float scale;
  int rhx, rhy;
};
qrt_view_t qv;

inline double dot3(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void build_corner_sets() {
  // Corner c: +Y with bit 0, +Z with bit 1, +X with bit 2.
  auto face_corners = [](int face) {
    unsigned s = 0;
    for (int c = 0; c < 8; c++) {
      bool x = c & 4, y = c & 1, z = c & 2;
      bool on = face == 0 ? !x : face == 1 ? x : face == 2 ? !y : face == 3 ? y : face == 4 ? !z : z;
      if (on) s |= 1u << c;
    }
    return s;
  };
  for (int mask = 0; mask < 64; mask++) {
    unsigned s = 0, common = 0xFF;
    int faces = 0;
    for (int f = 0; f < 6; f++)
      if (mask & (1 << f)) s |= face_corners(f), common &= face_corners(f), faces++;
    if (faces == 3) s &= ~common;
    corner_set[mask] = (unsigned char)s;
  }
}

// The camera-space axes X, Y, Z and origin o of one draw, x and y scaled by
// hz, each coordinate rounded toward zero to a multiple of a power of two g
// chosen so that |o| + (xsiz + 1)|X| + (ysiz + 1)|Y| + 65536|Z| < 2^50 g:
// then o + x X + y Y + z Z and every partial sum of it, for any lattice
// point of the model, is an integer multiple of g below 2^53 g, exact in a
// double. False when the extent is not finite or too small for a grid.
bool lattice_grid(const double X[3], const double Y[3], const double Z[3], const double o[3],
                  double hz, const qrt_header &h, double Xs[3], double Ys[3], double Zs[3],
                  double os[3]) {
  for (int k = 0; k < 3; k++) {
    const double s = k < 2 ? hz : 1.0;
    const double x = X[k] * s, y = Y[k] * s, z = Z[k] * s, oo = o[k] * s;
    const double extent = std::fabs(oo) + (h.xsiz + 1.0) * std::fabs(x) +
                          (h.ysiz + 1.0) * std::fabs(y) + 65536.0 * std::fabs(z);
    if (!std::isfinite(extent)) return false;
    if (extent == 0) {
      Xs[k] = Ys[k] = Zs[k] = os[k] = 0;
      continue;
    }
    if (extent < 1e-250) return false;
    int e;
    std::frexp(extent, &e);  // extent < 2^e
    const double g = std::ldexp(1.0, e - 50), to_grid = std::ldexp(1.0, 50 - e);
    Xs[k] = std::trunc(x * to_grid) * g;
    Ys[k] = std::trunc(y * to_grid) * g;
    Zs[k] = std::trunc(z * to_grid) * g;
    os[k] = std::trunc(oo * to_grid) * g;
  }
  return true;
}

}  // namespace

void qrt_init_normals(int cpu_flags) {
  rd::lock_guard lock;
  for (int i = 0; i < 255; i++) {
    double z = (2.0 * i - 254.0) / 255.0, a = i * 2.3999632297286535, s = std::sqrt(1 - z * z);
    normals[i][0] = (float)(std::cos(a) * s);
    normals[i][1] = (float)(std::sin(a) * s);
    normals[i][2] = (float)z;
  }
  normals[255][0] = normals[255][1] = normals[255][2] = 0;
  qrt_cpu_flags = cpu_flags;
  for (int &b : buckets) b = -1;
  voxel_light_list.count = -1;
  build_corner_sets();
}

void qrt_set_view(const frame_desc *frame, int depth_offset, const double pos[3],
                  const double right[3], const double down[3], const double forward[3], float hx,
                  float hy, float hz) {
  rd::lock_guard lock;
  qv.frame = *frame;
  if (qv.frame.height > 1536) qv.frame.height = 1536;
  qv.depth_offset = depth_offset;
  for (int k = 0; k < 3; k++) {
    qv.pos[k] = pos[k];
    qv.right[k] = right[k];
    qv.down[k] = down[k];
    qv.forward[k] = forward[k];
  }
  qv.hx = hx, qv.hy = hy, qv.hz = hz;
  qv.scale = 1048576.0f / hz;
  qv.rhx = (int)std::lround(hx);
  qv.rhy = (int)std::lround(hy);
}

void qrt_draw(const qrt_model *model, double px, double py, double pz, double xx, double xy,
              double xz, double zx, double zy, double zz, double yx, double yy, double yz, int tint,
              double light) {
  rd::lock_guard lock;
  if (!model || !qv.frame.base || qv.frame.width <= 0 || qv.frame.height <= 0) return;
  if (!corner_set[1]) build_corner_sets();
  double X[3] = {xx, xy, xz}, Y[3] = {yx, yy, yz}, Z[3] = {zx, zy, zz};
  const double P[3] = {px, py, pz};
  // Mip level by the projected size.
  double rel[3] = {P[0] - qv.pos[0], P[1] - qv.pos[1], P[2] - qv.pos[2]};
  double depth = dot3(rel, qv.forward);
  double F = std::sqrt(dot3(X, X) + dot3(Y, Y) + dot3(Z, Z));
  // No axes (or a model at or behind the eye): the top level.
  double ratio = F > 0 && depth > 0 ? 2 * depth / (qv.hz * F) : 0;
  const qrt_model *lv = model;
  double f = 1;
  while (lv->next && ratio >= f) lv = lv->next, f *= 2;
  for (int k = 0; k < 3; k++) X[k] *= f, Y[k] *= f, Z[k] *= f;
  const qrt_header &h = lv->header;
  double o[3];
  for (int k = 0; k < 3; k++) o[k] = P[k] - (h.xpiv * X[k] + h.ypiv * Y[k] + h.zpiv * Z[k]);
  // Camera space.
  auto cam = [&](const double v[3], double out[3]) {
    out[0] = dot3(v, qv.right), out[1] = dot3(v, qv.down), out[2] = dot3(v, qv.forward);
  };
  double Xc[3], Yc[3], Zc[3], oc[3], orel[3] = {o[0] - qv.pos[0], o[1] - qv.pos[1], o[2] - qv.pos[2]};
  cam(X, Xc), cam(Y, Yc), cam(Z, Zc), cam(orel, oc);
  // The camera's voxel cell in model coordinates.
  int ccx = 0, ccy = 0, ccz = 0;
  {
    double m[3][3] = {{X[0], Y[0], Z[0]}, {X[1], Y[1], Z[1]}, {X[2], Y[2], Z[2]}};
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double c[3] = {0, 0, 0};
    if (det != 0 && std::isfinite(det)) {
      double v[3] = {-orel[0], -orel[1], -orel[2]};
      double inv[3][3] = {
          {(m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
           (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
          {(m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
           (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
          {(m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
           (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}};
      for (int r = 0; r < 3; r++) c[r] = inv[r][0] * v[0] + inv[r][1] * v[1] + inv[r][2] * v[2];
    }
    // Rounded down as the value minus 0.5 to nearest, under the nearest
    // word whatever the caller's rounding (Zemscript code rounds down).
    plat_x87_cw_scope nearest(PLAT_X87_CW_NEAREST);
    auto cell = [](double v) {
      double r = plat_x87_rint(v - 0.5);
      return r > 1e9 ? 1000000000 : r < -1e9 ? -1000000000 : (int)r;
    };
    ccx = cell(c[0]), ccy = cell(c[1]), ccz = cell(c[2]);
  }
  // Shade table: blue, green, red multipliers per normal.
  uint32_t mult[256][3];
  const int tc[3] = {tint & 255, (tint >> 8) & 255, (tint >> 16) & 255};
  const voxel_light_list_t &ll = voxel_light_list;
  bool unshaded = false;
  if (ll.count < 0) {
    double L[3] = {X[0] + X[1] + X[2], Y[0] + Y[1] + Y[2], Z[0] + Z[1] + Z[2]};
    double len = std::sqrt(dot3(L, L));
    if (len > 0)
      for (double &v : L) v *= 2 * light / len;
    plat_x87_cw_scope nearest(PLAT_X87_CW_NEAREST);
    for (int i = 0; i < 256; i++) {
      double s = plat_x87_rint(L[0] * normals[i][0] + L[1] * normals[i][1] + L[2] * normals[i][2] + 256);
      if (!(s > 0)) s = 0;
      for (int c = 0; c < 3; c++) {
        double v = s * tc[c];
        mult[i][c] = v > 65535 ? 65535 : (uint32_t)v;
      }
    }
  } else {
    // The map renderer's lights, in model coordinates.
    double ax[3][3];
    const double *axes[3] = {X, Y, Z};
    for (int a = 0; a < 3; a++) {
      double l = std::sqrt(dot3(axes[a], axes[a]));
      for (int k = 0; k < 3; k++) ax[a][k] = l > 0 ? axes[a][k] / l : 0;
    }
    int nl = ll.count < VOXEL_MAX_LIGHTS ? ll.count : VOXEL_MAX_LIGHTS;
    double lv3[VOXEL_MAX_LIGHTS][3];
    for (int i = 0; i < nl && !unshaded; i++) {
      double d[3] = {ll.lights[i].pos[0] - P[0], ll.lights[i].pos[1] - P[1], ll.lights[i].pos[2] - P[2]};
      double d2 = dot3(d, d);
      if (d2 < 0.0001) {
        unshaded = true;
        break;
      }
      for (int a = 0; a < 3; a++) lv3[i][a] = dot3(d, ax[a]) * 1024 / d2;
    }
    plat_x87_cw_scope nearest(PLAT_X87_CW_NEAREST);
    for (int i = 0; i < 256; i++)
      for (int c = 0; c < 3; c++) {
        double v;
        if (unshaded) {
          v = (double)tc[c] * 65535;
        } else {
          double ch = ll.ambient[c];
          for (int j = 0; j < nl; j++) {
            double ln = lv3[j][0] * normals[i][0] + lv3[j][1] * normals[i][1] + lv3[j][2] * normals[i][2];
            if (ln < 0) ch += ll.lights[j].colour[c] * -ln;
          }
          v = plat_x87_rint(ch) * tc[c];
        }
        mult[i][c] = v > 65535 ? 65535 : v < 0 ? 0 : (uint32_t)v;
      }
  }
  // Lattice points in camera space, x and y times hz. Each coordinate's
  // terms are put on one binary grid, fine enough for the model's extent
  // that every sum below is exact: a corner shared by neighbouring voxels
  // then has the same coordinates, and projects to the same pixel edge,
  // whichever voxel computes it. (Sums rounded separately per voxel left a
  // row or column of a model unpainted wherever an edge fell within rounding
  // of a pixel boundary.)
  const double hz = qv.hz;
  double Xs[3], Ys[3], Zs[3], os[3];
  if (!lattice_grid(Xc, Yc, Zc, oc, hz, h, Xs, Ys, Zs, os)) return;
  double corner[8][3];
  for (int c = 0; c < 8; c++)
    for (int k = 0; k < 3; k++)
      corner[c][k] = ((c & 4) ? Xs[k] : 0) + ((c & 1) ? Ys[k] : 0) + ((c & 2) ? Zs[k] : 0);
  double near_limit = 0.004;
  for (const double *a : {Xs, Ys, Zs})
    if (a[2] < 0) near_limit -= a[2];
  const int W = qv.frame.width, H = qv.frame.height;
  const char *fb = (const char *)qv.frame.base;
  const int pitch = qv.frame.pitch;
  const qrt_voxel *vox = lv->voxels;
  int64_t vi = 0;
  for (int x = 0; x < h.xsiz; x++)
    for (int y = 0; y < h.ysiz; y++) {
      int n = lv->ylen[(size_t)x * h.ysiz + y];
      for (int j = 0; j < n; j++, vi++) {
        const qrt_voxel &v = vox[vi];
        int z = v.z;
        int mask = (ccx < x ? 1 : 0) | (ccx > x ? 2 : 0) | (ccy < y ? 4 : 0) | (ccy > y ? 8 : 0) |
                   (ccz < z ? 16 : 0) | (ccz > z ? 32 : 0);
        mask &= v.faces;
        if (!mask) continue;
        double b[3];
        for (int k = 0; k < 3; k++) b[k] = os[k] + x * Xs[k] + y * Ys[k] + z * Zs[k];
        if (!(b[2] >= near_limit)) continue;
        unsigned set = corner_set[mask];
        const double bx = b[0], by = b[1];
        double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
        double vdepth = 0;
        bool first = true;
        for (int c = 0; c < 8; c++) {
          if (!(set & (1u << c))) continue;
          double cz = b[2] + corner[c][2];
          double sx = (bx + corner[c][0]) / cz, sy = (by + corner[c][1]) / cz;
          if (first) vdepth = cz, first = false;
          minx = sx < minx ? sx : minx, maxx = sx > maxx ? sx : maxx;
          miny = sy < miny ? sy : miny, maxy = sy > maxy ? sy : maxy;
        }
        // Rounded down (not toward zero), so voxels of about a pixel near
        // the projection centre keep their pixel like those elsewhere.
        auto tr = [](double v, int add, int hi) {
          double t = std::floor(v) + add;
          return !(t > 0) ? 0 : t >= hi ? hi : (int)t;
        };
        int x0 = tr(minx, qv.rhx, W), x1 = tr(maxx, qv.rhx, W);
        int y0 = tr(miny, qv.rhy, H), y1 = tr(maxy, qv.rhy, H);
        if (x0 >= x1 || y0 >= y1) continue;
        const uint32_t *mu = mult[v.normal];
        uint32_t cb = (v.b * mu[0]) >> 15, cg = (v.g * mu[1]) >> 15, cr = (v.r * mu[2]) >> 15;
        uint32_t colour = (cr > 255 ? 255 : cr) << 16 | (cg > 255 ? 255 : cg) << 8 |
                          (cb > 255 ? 255 : cb);
        float fd = (float)vdepth;
        for (int yy2 = y0; yy2 < y1; yy2++) {
          uint32_t *row = (uint32_t *)(fb + (intptr_t)yy2 * pitch);
          for (int xx2 = x0; xx2 < x1; xx2++) {
            float *dp = (float *)((char *)(row + xx2) + qv.depth_offset);
            if (*dp >= fd) {
              *dp = fd;
              row[xx2] = colour;
            }
          }
        }
      }
    }
}
