// The immediate-mode polygon built-ins: glbegin, gltexcoord, glvertex,
// glnextcontour and glend with their primitive modes, culling, depth and
// alpha tests, relief and textures, and the 2D sprites of drawspr. Each
// script thread builds its own primitive (the vertex list is per thread), so
// graph threads drawing at once never mix their vertices; the drawing state
// (cull, tests, relief, texture) is shared.
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "builtins/bi_local.h"
#include "platform/platform.h"

using namespace bi;

namespace {

enum { GL_MAX_VERTICES = 1024 };
enum {
  M_POINTS, M_LINES, M_LINE_LOOP, M_LINE_STRIP, M_TRIANGLES, M_TRIANGLE_STRIP,
  M_TRIANGLE_FAN, M_QUADS, M_QUAD_STRIP, M_POLYGON, M_COMPLEX
};

struct gl_vertex_list_t {
  poly_vertex v[GL_MAX_VERTICES];
  int mode, count, contour_start;
  int have_texcoord, in_camera;
  poly_vertex first;
};
// The vertex list of each thread is made on the heap at the thread's first
// gl call and freed when the thread ends. A thread-local list of 24 KB would
// be reserved on every thread of the process, from whatever stack it was
// given (SDL starts its queue audio thread with 64 KB in all).
struct gl_list_holder {
  gl_vertex_list_t *list = nullptr;
  ~gl_list_holder() { free(list); }
};
thread_local gl_list_holder gl_list_of_thread;
thread_local gl_vertex_list_t *gl_list_ptr;  // the holder's list, read without its set-up

// This thread's list; null when it cannot be made (the gl calls then do nothing).
// Making it takes malloc's lock (the allocation, and the registration of the
// holder's destructor at its first use), so it runs inside the busy gate: a
// graph thread suspended there would hold the lock while the main thread
// runs the frame.
gl_vertex_list_t *thread_gl_list(void) {
  if (!gl_list_ptr) {
    gate g;
    gl_list_ptr = gl_list_of_thread.list = (gl_vertex_list_t *)calloc(1, sizeof(gl_vertex_list_t));
  }
  return gl_list_ptr;
}

// An empty list of the given primitive mode.
void gl_list_clear(gl_vertex_list_t &L, int mode) {
  L.mode = mode;
  L.count = L.contour_start = 0;
  L.have_texcoord = L.in_camera = 0;
}

// 1 while a 2D sprite draws: no depth test for that call.
thread_local int sprite_call;

const int32_t picinterp_default = 2;

// Hands a polygon to the chosen polygon function inside the busy gate, with
// round to nearest.
void draw_polygon(const poly_vertex *v, int n) {
  gate_enter();
  load_cw(CW_NEAREST);
  gl_polygon_fn(v, n);
  load_cw(script_control_word);
  gate_leave();
}

void draw_ring(std::initializer_list<poly_vertex> corners) {
  poly_vertex r[4];
  int n = 0;
  for (const poly_vertex &c : corners) {
    r[n] = c;
    r[n].next = n + 1;
    n++;
  }
  r[n - 1].next = 0;
  draw_polygon(r, n);
}

// The current texture, or slot 0 when the index is no longer in use.
const gl_texture &current_texture() {
  int t = gl_state.texture;
  if (t < 0 || t >= gl_texture_count) t = 0;
  return gl_textures[t];
}

}  // namespace

gl_state_t gl_state = {1029, 1, 0, 0.0, 0};
void (*gl_polygon_fn)(const poly_vertex *verts, int count) = gl_polygon_draw;
const int32_t *gl_picinterp_setting = &picinterp_default;

void gl_state_reset(void) {
  gl_state = {1029, 1, 0, 0.0, 0};
  if (gl_list_ptr) gl_list_clear(*gl_list_ptr, 0);
}

// ---- state built-ins ---------------------------------------------------------

double bi_glcullface(double mode) {
  gl_state.cull = round_i(mode);
  return 0.0;
}

double bi_glsethei(double h) {
  double old = gl_state.relief;
  gl_state.relief = std::fabs(h) < 0.001 ? 0.0 : h;
  return old;
}

double bi_glenable(double cap) {
  if (cap == 3008.0) gl_state.alpha_test = 1;
  if (cap == 2929.0) gl_state.depth_test = 1;
  return 0.0;
}

double bi_gldisable(double cap) {
  if (cap == 3008.0) gl_state.alpha_test = 0;
  if (cap == 2929.0) gl_state.depth_test = 0;
  return 0.0;
}

// ---- primitives ------------------------------------------------------------------

double bi_glbegin(double mode) {
  gl_vertex_list_t *L = thread_gl_list();
  if (!L) return 0.0;
  int m = round_i(mode);
  gl_list_clear(*L, m < 0 ? 0 : m > 10 ? 10 : m);
  return 0.0;
}

double bi_gltexcoord(double u, double v) {
  gl_vertex_list_t *list = thread_gl_list();
  if (!list) return 0.0;
  gl_vertex_list_t &L = *list;
  if (L.count < GL_MAX_VERTICES) {
    L.v[L.count].u = (float)u;
    L.v[L.count].v = (float)v;
    if (L.count == 0) {
      L.first.u = (float)u;
      L.first.v = (float)v;
    }
  }
  L.have_texcoord = 1;
  return 0.0;
}

double bi_glvertex3(double x, double y, double z) {
  gl_vertex_list_t *list = thread_gl_list();
  if (!list) return 0.0;
  gl_vertex_list_t &L = *list;
  const int mode = L.mode;
  const bool line_mode = mode >= M_LINES && mode <= M_LINE_STRIP;
  if (!line_mode && !L.in_camera) {
    const script_camera_t &c = script_camera;
    double dx = x - c.pos.x, dy = y - c.pos.y, dz = z - c.pos.z;
    double cx = c.right.x * dx + c.right.y * dy + c.right.z * dz;
    double cy = c.down.x * dx + c.down.y * dy + c.down.z * dz;
    double cz = c.forward.x * dx + c.forward.y * dy + c.forward.z * dz;
    x = cx, y = cy, z = cz;
  }
  if (L.count == 0) {
    if (!L.have_texcoord) L.first.u = L.first.v = 0;
    L.first.x = (float)x, L.first.y = (float)y, L.first.z = (float)z;
  }
  if (L.count < GL_MAX_VERTICES) {
    poly_vertex &p = L.v[L.count];
    if (!L.have_texcoord) p.u = p.v = 1;
    p.x = (float)x, p.y = (float)y, p.z = (float)z;
    p.next = L.count + 1;
    L.count++;
  }
  L.have_texcoord = L.in_camera = 0;
  poly_vertex *v = L.v;
  switch (mode) {
    case M_POINTS: {
      L.count = 0;
      if (!(z >= 0.05)) break;
      const script_view_t &sv = script_view;
      double r = sv.hz / z;
      int sx = round_i(r * x + sv.hx), sy = round_i(r * y + sv.hy);
      if ((unsigned)sx >= (unsigned)sv.width || (unsigned)sy >= (unsigned)sv.height) break;
      gate_enter();
      uint32_t *px = script_view.rows[sy] + sx;
      if ((unsigned)sx < (unsigned)script_view.width &&
          (unsigned)sy < (unsigned)script_view.height) {
        float *dp = depth_at(px);
        if (!gl_state.depth_test || (float)z <= *dp) {
          *dp = (float)z;
          *px = (uint32_t)draw_colour.rgb;
        }
      }
      gate_leave();
      break;
    }
    case M_LINES:
    case M_LINE_STRIP:
    case M_LINE_LOOP:
      if (L.count < 2) break;
      draw_pen.x = v[0].x, draw_pen.y = v[0].y, draw_pen.z = v[0].z;
      draw_pen.text_dx = draw_pen.text_dy = 0;
      bi_lineto3(v[1].x, v[1].y, v[1].z);
      if (mode == M_LINES) {
        L.count = 0;
      } else {
        v[0] = v[1];
        L.count = 1;
      }
      break;
    case M_TRIANGLES:
      if (L.count < 3) break;
      draw_ring({v[0], v[1], v[2]});
      L.count = 0;
      break;
    case M_TRIANGLE_STRIP:
      if (L.count == 3) {
        draw_ring({v[0], v[1], v[2]});
      } else if (L.count >= 4) {
        draw_ring({v[1], v[3], v[2]});
        v[0] = v[2];
        v[1] = v[3];
        L.count = 2;
      }
      break;
    case M_TRIANGLE_FAN:
    case M_POLYGON:
      if (L.count < 3) break;
      draw_ring({L.first, v[1], v[2]});
      v[1] = v[2];
      L.count = 2;
      break;
    case M_QUADS:
      if (L.count < 4) break;
      draw_ring({v[0], v[1], v[2], v[3]});
      L.count = 0;
      break;
    case M_QUAD_STRIP:
      if (L.count < 4) break;
      draw_ring({v[0], v[1], v[3], v[2]});
      v[0] = v[2];
      v[1] = v[3];
      L.count = 2;
      break;
    default:  // GL_COMPLEX waits for glend
      break;
  }
  return 0.0;
}

double bi_glvertex(double x, double y) {
  const script_view_t &sv = script_view;
  const script_camera_t &c = script_camera;
  double a = x - sv.x0 - sv.hx, b = y - sv.y0 - sv.hy, f = sv.hz;
  return bi_glvertex3(c.pos.x + f * c.forward.x + b * c.down.x + a * c.right.x,
                      c.pos.y + f * c.forward.y + b * c.down.y + a * c.right.y,
                      c.pos.z + f * c.forward.z + b * c.down.z + a * c.right.z);
}

// Closes the current contour (or drops it when shorter than 3).
static void close_contour(gl_vertex_list_t &L) {
  if ((unsigned)L.contour_start >= (unsigned)L.count) return;
  if (L.count - L.contour_start < 3) {
    L.count = L.contour_start;
    return;
  }
  L.v[L.count - 1].next = L.contour_start;
  L.contour_start = L.count;
}

double bi_glnextcontour(double) {
  if (gl_vertex_list_t *L = thread_gl_list()) close_contour(*L);
  return 0.0;
}

double bi_glend(double) {
  gl_vertex_list_t *list = thread_gl_list();
  if (!list) return 0.0;
  gl_vertex_list_t &L = *list;
  if (L.mode == M_LINE_LOOP && L.count > 0) {
    poly_vertex f = L.first;
    L.v[L.count < GL_MAX_VERTICES ? L.count : GL_MAX_VERTICES - 1].u = f.u;
    L.v[L.count < GL_MAX_VERTICES ? L.count : GL_MAX_VERTICES - 1].v = f.v;
    L.have_texcoord = L.in_camera = 1;
    bi_glvertex3(f.x, f.y, f.z);
  } else if (L.mode == M_COMPLEX && L.count >= 3) {
    close_contour(L);
    if (L.count >= 3) draw_polygon(L.v, L.count);
  }
  gl_list_clear(L, L.mode);
  return 0.0;
}

// ---- 2D sprites ---------------------------------------------------------------------

double bi_drawspr5(double x, double y, double xsize, double ysize, double angle) {
  const script_view_t &sv = script_view;
  double cx = x - sv.x0 - sv.hx, cy = y - sv.y0 - sv.hy, c = std::cos(angle),
         s = std::sin(angle);
  const float hz = sv.hz;
  auto corner = [&](double X, double Y, float u, float v) {
    return poly_vertex{(float)(cx + X * c - Y * s), (float)(cy + X * s + Y * c), hz, u, v, 0};
  };
  sprite_call = 1;
  draw_ring({corner(-xsize, -ysize, 0, 0), corner(xsize, -ysize, 1, 0),
             corner(xsize, ysize, 1, 1), corner(-xsize, ysize, 0, 1)});
  sprite_call = 0;
  return 0.0;
}

double bi_drawspr(double x, double y, double size, double angle) {
  return bi_drawspr5(x, y, size, size, angle);
}

// ---- the two polygon functions ------------------------------------------------------

static int halve(int c) { return c < 0 ? 0 : c >= 512 ? 255 : c >> 1; }

void gl_polygon_draw_sse(const poly_vertex *verts, int count) {
  if (script_view.width <= 0 || script_view.height <= 0) return;
  render_lock();
  const gl_texture &t = current_texture();
  texture_desc desc = t.pow2;
  desc.scale = 1.0f;
  uint32_t colour = (uint32_t)(halve(draw_colour.r) << 16 | halve(draw_colour.g) << 8 |
                               halve(draw_colour.b));
  int flags = 0;
  if (*gl_picinterp_setting == 2) flags |= POLYRASTER_BILINEAR;
  if (gl_state.cull == 0) flags |= POLYRASTER_NO_CULL;
  else if (gl_state.cull == 1028) flags |= POLYRASTER_CULL_FRONT;
  if (gl_state.alpha_test) flags |= POLYRASTER_ALPHA_TEST;
  if (!gl_state.depth_test || sprite_call) flags |= POLYRASTER_NO_DEPTH_TEST;
  double relief = gl_state.relief;
  if (relief != 0) {
    flags |= POLYRASTER_RELIEF;
    if (relief < 0) flags |= POLYRASTER_RELIEF_INVERT;
  }
  if (desc.pixels)
    polyraster_draw_polygon(&desc, verts, count, colour, (float)std::fabs(relief), nullptr, flags);
  render_unlock();
}

// ---- the polygon function of processors without SSE -----------------------------------

namespace {
poly_vertex nclip[2 * GL_MAX_VERTICES];
unsigned char nvisited[GL_MAX_VERTICES];
int chain_out[2 * GL_MAX_VERTICES];
int left_x[FRAME_MAX_HEIGHT];
}  // namespace

void gl_polygon_draw(const poly_vertex *verts, int count) {
  const script_view_t &sv = script_view;
  if (sv.width <= 0 || sv.height <= 0 || count < 3 || count > GL_MAX_VERTICES) return;
  for (int i = 0; i < count; i++)
    if ((unsigned)verts[i].next >= (unsigned)count) return;
  render_lock();
  const texture_desc tex = current_texture().pow2;
  if (!tex.pixels) {
    render_unlock();
    return;
  }
  // Near clip, ring by ring.
  const float nearz = 0.05f;
  int n = 0;
  for (int i = 0; i < count; i++) nvisited[i] = 0;
  for (int s = 0; s < count; s++) {
    if (nvisited[s]) continue;
    int ring = n;
    for (int i = s; !nvisited[i]; i = verts[i].next) {
      nvisited[i] = 1;
      const poly_vertex &a = verts[i], &b = verts[a.next];
      if (a.z >= nearz) nclip[n] = a, nclip[n].next = n + 1, n++;
      if ((a.z >= nearz) != (b.z >= nearz)) {
        float t = (nearz - a.z) / (b.z - a.z);
        poly_vertex &c = nclip[n];
        c.x = a.x + t * (b.x - a.x), c.y = a.y + t * (b.y - a.y);
        c.u = a.u + t * (b.u - a.u), c.v = a.v + t * (b.v - a.v);
        c.z = nearz, c.next = n + 1;
        n++;
      }
    }
    if (n - ring < 3) n = ring;
    else nclip[n - 1].next = ring;
  }
  if (n < 3) {
    render_unlock();
    return;
  }
  // Texture plane from the first three vertices (camera space).
  const int tw = 1 << (31 - __builtin_clz((uint32_t)tex.width | 1));
  const int th = 1 << (31 - __builtin_clz((uint32_t)tex.height | 1));
  const double hx = sv.hx, hy = sv.hy, hz = sv.hz;
  const poly_vertex &p0 = nclip[0], &p1 = nclip[p0.next], &p2 = nclip[p1.next];
  double P[3] = {p0.x, p0.y, p0.z};
  double E1[3] = {p1.x - P[0], p1.y - P[1], p1.z - P[2]};
  double E2[3] = {p2.x - P[0], p2.y - P[1], p2.z - P[2]};
  double uP = p0.u * tw - 0.5, vP = p0.v * th - 0.5;
  double du1 = (p1.u - p0.u) * tw, du2 = (p2.u - p0.u) * tw;
  double dv1 = (p1.v - p0.v) * th, dv2 = (p2.v - p0.v) * th;
  double N[3] = {E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2],
                 E1[0] * E2[1] - E1[1] * E2[0]};
  double A[3] = {E2[1] * P[2] - E2[2] * P[1], E2[2] * P[0] - E2[0] * P[2],
                 E2[0] * P[1] - E2[1] * P[0]};
  double B[3] = {P[1] * E1[2] - P[2] * E1[1], P[2] * E1[0] - P[0] * E1[2],
                 P[0] * E1[1] - P[1] * E1[0]};
  double D = N[0] * P[0] + N[1] * P[1] + N[2] * P[2];
  // Projection.
  for (int i = 0; i < n; i++) {
    double r = hz / nclip[i].z;
    nclip[i].x = (float)(hx + r * nclip[i].x);
    nclip[i].y = (float)(hy + r * nclip[i].y);
  }
  if (!(D != 0) || !std::isfinite(D)) {
    render_unlock();
    return;
  }
  // Planes over the window: w = 1/z, u*w and v*w, linear in the pixel.
  auto plane = [&](double c0, const double *c) {
    double k[3];
    for (int j = 0; j < 3; j++) k[j] = (N[j] * c0 + A[j] * c[0] + B[j] * c[1]) / D;
    return std::array<double, 3>{k[0] / hz, k[1] / hz, k[2] - k[0] * hx / hz - k[1] * hy / hz};
  };
  const double one[2] = {0, 0}, uu[2] = {du1, du2}, vv[2] = {dv1, dv2};
  auto Wp = plane(1.0, one), Up = plane(uP, uu), Vp = plane(vP, vv);

  const int H = sv.height, Wd = sv.width;
  int m = poly_monotone_chains(nclip, n, chain_out);
  const int unset = -0x7FFFFFFF;
  for (int y = 0; y < H; y++) left_x[y] = unset;
  load_cw(CW_NEAREST);
  auto bias_round = [](double v) { return round_i(v + 0.499); };
  for (int k = 0; k < m; k++) {
    int e = chain_out[k];
    bool down = (e & CHAIN_DOWN) != 0;
    const poly_vertex &a = nclip[e & CHAIN_INDEX], &b = nclip[nclip[e & CHAIN_INDEX].next];
    const poly_vertex &top = a.y < b.y ? a : b, &bot = a.y < b.y ? b : a;
    if (!(top.y < bot.y)) continue;
    double slope = (bot.x - top.x) / (bot.y - top.y);
    int r0 = bias_round(top.y), r1 = bias_round(bot.y);
    if (r0 < 0) r0 = 0;
    if (r1 > H) r1 = H;
    for (int r = r0; r < r1; r++) {
      int col = bias_round(top.x + (r - top.y) * slope);
      if (!down) {
        left_x[r] = col;
        continue;
      }
      int x0 = left_x[r], x1 = col;
      if (x0 == unset) continue;
      if (x0 < 0) x0 = 0;
      if (x1 > Wd) x1 = Wd;
      uint32_t *row = sv.rows[r];
      for (int x = x0; x < x1; x++) {
        double w = Wp[0] * x + Wp[1] * r + Wp[2];
        double z = 1.0 / w;
        int tu = round_i((Up[0] * x + Up[1] * r + Up[2]) * z) & (tw - 1);
        int tv = round_i((Vp[0] * x + Vp[1] * r + Vp[2]) * z) & (th - 1);
        uint32_t texel = tex.pixels[(size_t)tv * (size_t)(tex.pitch / 4) + (size_t)tu];
        if (gl_state.alpha_test && !(texel & 0x80000000u)) continue;
        float *dp = depth_at(row + x);
        if (gl_state.depth_test && !sprite_call) {
          if (!((float)z <= *dp)) continue;
          *dp = (float)z;
        }
        row[x] = texel;
      }
    }
  }
  render_unlock();
}
