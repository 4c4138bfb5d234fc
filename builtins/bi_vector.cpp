// The scalable vector font: glyph stream decode, outlines and filled glyphs.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "builtins/bi_local.h"

using namespace bi;

// Unpacks a bit stream into 96 glyphs of linked contour points, then draws text by scaling those
// points. For each character vector_text_printf has glyph_pieces turn the contours into lines and
// quadratics; draw_outline strokes them with vector_text_line for style 0, and draw_filled fills
// them row by row for other styles. The glyphs are written once at load and only read afterwards,
// and the pieces live on the caller's stack.
static const uint8_t glyph_stream[] = {
#include "builtins/vector_font_data.inc"
};

// next is the index of the following point and closes each contour into a ring. curve marks a
// point that acts as the control point of a quadratic.
struct glyph_point { int8_t x, y, curve; uint8_t next; };
// The limit of 64 points goes with the 128 pieces in vector_text_printf, as a point yields at most
// two pieces. Raise both together.
struct glyph { int n; glyph_point p[64]; };
static glyph glyphs[96];  // characters 32..127

static void decode_glyphs() {
  size_t bitpos = 0, nbits = sizeof glyph_stream * 8;
  auto code = [&]() -> int {
    // Running out of bits reads as the end mark, so the glyphs still to come are empty and the
    // loop below ends.
    if (bitpos + 11 > nbits) return 0x7FF;
    int v = 0;
    for (int i = 0; i < 11; i++, bitpos++)
      if (glyph_stream[bitpos >> 3] & (1 << (bitpos & 7))) v |= 1 << i;
    return v;
  };
  for (int c = 0; c < 96; c++) {
    glyph &g = glyphs[c];
    g.n = 0;
    int first = 0;
    for (;;) {
      int v = code();
      if (v == 0x7FF) break;
      if (g.n >= 64) continue;  // a longer glyph keeps its first 64 points
      // The low nine bits hold y * 17 + x: 100 gives x 15 and y 5.
      int pos = v & 511;
      glyph_point &p = g.p[g.n];
      p.x = (int8_t)(pos % 17);
      p.y = (int8_t)(pos / 17);
      p.curve = (int8_t)((v >> 9) & 1);
      // This bit marks the last point of a contour. It links back to the first point, and the next
      // point starts a new contour.
      if (v & 1024) {
        p.next = (uint8_t)first;
        first = g.n + 1;
      } else {
        p.next = (uint8_t)(g.n + 1);
      }
      g.n++;
    }
    // An unterminated last contour closes on its first point.
    for (int i = 0; i < g.n; i++)
      if (g.p[i].next >= g.n) g.p[i].next = (uint8_t)first;
  }
}
// Decoded once while the program loads, so the first print on several graph
// threads at once finds the outlines ready.
static const bool glyphs_ready = (decode_glyphs(), true);

void vector_text_line(const frame_desc &f, double x0, double y0, double x1, double y1,
                      uint32_t colour) {
  const double W = f.width, H = f.height;
  // Clip to [0,W] x [0,H], moving ends along the segment.
  auto clip = [&](double &ax, double &ay, double &bx, double &by) -> bool {
    if (ax < 0 && bx < 0) return false;
    // The divisor cannot be zero: one end is left of 0 and the other is not. The other sides rely
    // on the same reasoning.
    if (ax < 0) { ay += (0 - ax) * (by - ay) / (bx - ax); ax = 0; }
    else if (bx < 0) { by += (0 - bx) * (ay - by) / (ax - bx); bx = 0; }
    if (ax > W && bx > W) return false;
    if (ax > W) { ay += (W - ax) * (by - ay) / (bx - ax); ax = W; }
    else if (bx > W) { by += (W - bx) * (ay - by) / (ax - bx); bx = W; }
    if (ay < 0 && by < 0) return false;
    if (ay < 0) { ax += (0 - ay) * (bx - ax) / (by - ay); ay = 0; }
    else if (by < 0) { bx += (0 - by) * (ax - bx) / (ay - by); by = 0; }
    if (ay > H && by > H) return false;
    if (ay > H) { ax += (H - ay) * (bx - ax) / (by - ay); ay = H; }
    else if (by > H) { bx += (H - by) * (ax - bx) / (ay - by); by = H; }
    return true;
  };
  if (!clip(x0, y0, x1, y1)) return;
  double dx = x1 - x0, dy = y1 - y0;
  double m = std::max(std::fabs(dx), std::fabs(dy));
  // Written this way round so that a length that is not a number is refused along with zero.
  if (!(m > 0)) return;
  int steps = (int)std::ceil(m);
  // 16.16 fixed point: 2.5 becomes 163840, and the shift by 16 below gives pixel 2.
  int fx = round_i(x0 * 65536.0), fy = round_i(y0 * 65536.0);
  int sx = round_i(dx * 65536.0 / steps), sy = round_i(dy * 65536.0 / steps);
  // The loop stops one step short of the end point, which the next piece of an outline starts on.
  for (int i = 0; i < steps; i++, fx += sx, fy += sy) {
    int px = fx >> 16, py = fy >> 16;
    // Still needed after clipping, which lets x reach the width and y the height, one past the
    // last pixel.
    if ((unsigned)px < (unsigned)f.width && (unsigned)py < (unsigned)f.height)
      ((uint32_t *)((char *)f.base + (intptr_t)py * f.pitch))[px] = colour;
  }
}

// One outline piece: a straight segment (curve 0) or a quadratic from a
// through control c to b.
struct piece { double ax, ay, cx, cy, bx, by; int curve; };

// Each step covers the stretch from the middle of p-q to the middle of q-m, so neighbouring pieces
// meet at the midpoints and a contour has no gaps. A curve point q bends the piece as its control
// point; any other q becomes a corner between two lines. out needs room for 2 * g.n pieces.
static int glyph_pieces(const glyph &g, double cx, double top, double sx, double sy,
                        piece *out) {
  int n = 0;
  for (int i = 0; i < g.n; i++) {
    const glyph_point &p = g.p[i];
    const glyph_point &q = g.p[p.next];
    const glyph_point &m = g.p[q.next];
    double px = cx + p.x * sx, py = top + p.y * sy;
    double qx = cx + q.x * sx, qy = top + q.y * sy;
    double mx = cx + m.x * sx, my = top + m.y * sy;
    double ax = (px + qx) * 0.5, ay = (py + qy) * 0.5;
    double bx = (qx + mx) * 0.5, by = (qy + my) * 0.5;
    if (q.curve) {
      out[n++] = {ax, ay, qx, qy, bx, by, 1};
    } else {
      out[n++] = {ax, ay, 0, 0, qx, qy, 0};
      out[n++] = {qx, qy, 0, 0, bx, by, 0};
    }
  }
  return n;
}

static void draw_outline(const frame_desc &f, const piece *pc, int n, double sx, double sy,
                         uint32_t colour) {
  // More segments for larger text, rounded up to a power of two: a scale of 4 asks for 8.
  int want = 2 * round_i(std::max(std::fabs(sx), std::fabs(sy)));
  int steps = 1;
  while (steps < want) steps <<= 1;
  for (int i = 0; i < n; i++) {
    const piece &p = pc[i];
    if (!p.curve) {
      vector_text_line(f, p.ax, p.ay, p.bx, p.by, colour);
      continue;
    }
    // Forward differences of the quadratic.
    double h = 1.0 / steps;
    double x = p.ax, y = p.ay;
    // With a = 0, c = 0, b = 4 and two steps, ax2 is 4, dx starts at 1 and ddx is 2, so x runs 0,
    // 1, 4.
    double ax2 = p.ax - 2 * p.cx + p.bx, ay2 = p.ay - 2 * p.cy + p.by;
    double dx = 2 * (p.cx - p.ax) * h + ax2 * h * h, dy = 2 * (p.cy - p.ay) * h + ay2 * h * h;
    double ddx = 2 * ax2 * h * h, ddy = 2 * ay2 * h * h;
    for (int s = 0; s < steps; s++) {
      vector_text_line(f, x, y, x + dx, y + dy, colour);
      x += dx;
      y += dy;
      dx += ddx;
      dy += ddy;
    }
  }
}

// Even-odd fill: collects where each pixel row crosses the pieces, sorts the crossings and paints
// between pairs.
static void draw_filled(const frame_desc &f, const piece *pc, int n, double ymin, double ymax,
                        uint32_t colour) {
  int r0 = round_i(ymin), r1 = round_i(ymax);
  if (r0 > r1) std::swap(r0, r1);
  if (r0 < 0) r0 = 0;
  if (r1 > f.height - 1) r1 = f.height - 1;
  double xs[512];
  for (int r = r0; r <= r1; r++) {
    int k = 0;
    // The stop at 510 leaves room for the two crossings a quadratic can add to the 512 places.
    for (int i = 0; i < n && k < 510; i++) {
      const piece &p = pc[i];
      if (!p.curve) {
        // An end exactly on the row counts as not above, so a corner shared by two lines is not
        // counted twice. Level lines are skipped, which also keeps the divisor from being zero.
        bool a_above = r > p.ay, b_above = r > p.by;
        if (a_above == b_above) continue;
        double x = p.ax + (r - p.ay) * (p.bx - p.ax) / (p.by - p.ay);
        if (x == x) xs[k++] = x;  // a crossing that is not a number is dropped
        continue;
      }
      double a = p.ay - 2 * p.cy + p.by, b = 2 * (p.cy - p.ay), c = p.ay - r;
      double t[2];
      int nt = 0;
      // Nearly no squared term: solved as a line, because the quadratic formula would divide by
      // almost zero.
      if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) t[nt++] = -c / b;
      } else {
        double d = b * b - 4 * a * c;
        if (d >= 0) {
          double s = std::sqrt(d);
          t[nt++] = (-b - s) / (2 * a);
          t[nt++] = (-b + s) / (2 * a);
        }
      }
      for (int j = 0; j < nt; j++)
        if (t[j] >= 0 && t[j] <= 1) {
          double u = t[j];
          double x = (1 - u) * (1 - u) * p.ax + 2 * u * (1 - u) * p.cx + u * u * p.bx;
          if (x == x) xs[k++] = x;
        }
    }
    std::sort(xs, xs + k);
    uint32_t *row = (uint32_t *)((char *)f.base + (intptr_t)r * f.pitch);
    // Crossings 2, 5, 9 and 12 paint 2 to 5 and 9 to 12. A leftover unpaired crossing paints
    // nothing.
    for (int i = 0; i + 1 < k; i += 2) {
      int xa = round_i(xs[i]), xb = round_i(xs[i + 1]);
      if (xa < 0) xa = 0;
      if (xb > f.width - 1) xb = f.width - 1;
      for (int x = xa; x <= xb; x++) row[x] = colour;
    }
  }
}

// Returns the full formatted length, even if the buffer cut the text or there was nothing to draw
// on.
int vector_text_printf(double x, double y, double width, double height, int colour, int style,
                       const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  (void)glyphs_ready;

  frame_desc f;
  // The script view has its own origin and size but steps from row to row with the frame's pitch.
  if (text_font.target_view)
    f = {script_view.origin, frame_target.pitch, script_view.width, script_view.height};
  else
    f = {frame_target.base, frame_target.pitch, frame_target.width, frame_target.height};
  if (f.width <= 0 || f.height <= 0 || !f.base) return n;

  // Glyph units are a 17th of the width and a 30th of the height: a width of 34 gives sx = 2.
  const double sx = width / 17.0, sy = height / 30.0;
  const double top = y - 0.01;
  double cx = x;
  piece pc[128];
  for (const char *s = buf; *s; s++) {
    unsigned char c = (unsigned char)*s;
    if (c >= 32 && c < 128 && glyphs[c - 32].n) {
      int np = glyph_pieces(glyphs[c - 32], cx, top, sx, sy, pc);
      if (style == 0) {
        draw_outline(f, pc, np, sx, sy, (uint32_t)colour);
      } else {
        double ymin = 1e300, ymax = -1e300;
        for (int i = 0; i < np; i++) {
          // The control point counts too: a quadratic stays within the range of its ends and
          // control, so no row is missed.
          ymin = std::min({ymin, pc[i].ay, pc[i].by, pc[i].curve ? pc[i].cy : pc[i].ay});
          ymax = std::max({ymax, pc[i].ay, pc[i].by, pc[i].curve ? pc[i].cy : pc[i].ay});
        }
        draw_filled(f, pc, np, ymin, ymax, (uint32_t)colour);
      }
    }
    // Characters without a glyph advance as well. A tab comes to three widths in all, matching the
    // column count in print_text.
    cx += 17 * sx;
    if (c == '\t') cx += 34 * sx;
  }
  return n;
}
