// Texture slots of the polygon interface: choosing the current texture,
// textures made from script arrays and their removal. The slots are the
// picture slots of the media built-ins; changes take the render lock, so no
// draw reads a slot while it changes.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "builtins/bi_local.h"

using namespace bi;

gl_texture gl_textures[GL_TEXTURE_SLOTS];
int gl_texture_count = 1;
int gl_texture_compile_count = 1;

namespace {
// A slot's version is odd while glremovetex moves another slot into it, so
// a sampler on another thread never reads half of one slot and half of the
// other.
std::atomic<uint32_t> slot_version[GL_TEXTURE_SLOTS];
// Buffers of removed textures: a picture read on another thread may still
// hold one, so they are freed once no thread can be reading them
// (gl_textures_reclaim, after every time slice, and at each compile).
std::vector<void *> &removed_buffers() {
  static std::vector<void *> *v = new std::vector<void *>();
  return *v;
}
// Picture reads in progress on threads that nobody suspends at safe points.
std::atomic<int32_t> outside_readers;
thread_local bool reader_is_graph_thread;

void free_removed_buffers(void) {
  for (void *p : removed_buffers()) free(p);
  removed_buffers().clear();
}
}  // namespace

void gl_texture_reader_is_graph_thread(void) { reader_is_graph_thread = true; }

// A graph thread inside its busy gate is never suspended: once the frame
// loop has suspended them all, none of them is inside a read. (Picture reads
// are built-ins of their own, never inside another one's gate.)
bi::texture_read_guard::texture_read_guard() : graph(reader_is_graph_thread) {
  if (graph) gate_enter();
  else outside_readers.fetch_add(1, std::memory_order_seq_cst);
}

bi::texture_read_guard::~texture_read_guard() {
  if (graph) gate_leave();
  else outside_readers.fetch_sub(1, std::memory_order_seq_cst);
}

void gl_textures_reclaim(void) {
  render_lock();
  if (!removed_buffers().empty() && outside_readers.load(std::memory_order_seq_cst) == 0)
    free_removed_buffers();
  render_unlock();
}

void bi::gl_texture_read(int n, gl_picture &p, double &w, double &h, double &iw, double &ih) {
  for (;;) {
    uint32_t v = slot_version[n].load(std::memory_order_acquire);
    if (v & 1) continue;
    const gl_texture &t = gl_textures[n];
    p = t.source;
    w = t.width, h = t.height, iw = t.inv_width, ih = t.inv_height;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot_version[n].load(std::memory_order_relaxed) == v) return;
  }
}

void gl_texture_free(gl_texture *t) {
  if (t->pow2.pixels && t->pow2.pixels != t->source.pixels) free(t->pow2.pixels);
  free(t->source.pixels);
  t->pow2.pixels = nullptr;
  t->source.pixels = nullptr;
}

void gl_textures_drop_script_made(void) {
  render_lock();
  free_removed_buffers();
  for (int i = gl_texture_compile_count; i < gl_texture_count; i++) {
    gl_texture_free(&gl_textures[i]);
    memset(&gl_textures[i], 0, sizeof gl_textures[i]);
  }
  gl_texture_count = gl_texture_compile_count;
  if (gl_state.texture >= gl_texture_count) gl_state.texture = 0;
  render_unlock();
}

double bi_glsettex(double n) {
  int k = round_i(n);
  if ((unsigned)k < (unsigned)gl_texture_count) gl_state.texture = k;
  return gl_state.texture;
}

static int pow2_up(int v) {
  int p = 2;
  while (p < v) p <<= 1;
  return p;
}

// A slot's power-of-two copy: the source itself when both sizes are powers
// of two (at least 2), else an enlarged copy (the source when that cannot be
// allocated); then its guard row.
int bi::gl_texture_make_pow2(gl_texture *t, int fail) {
  gl_picture &s = t->source;
  int w2 = pow2_up(s.width), h2 = pow2_up(s.height);
  t->pow2 = {s.pixels, s.pitch, s.width, s.height, 0, 1.0f, 0};
  if (w2 != s.width || h2 != s.height) {
    uint32_t *p = (uint32_t *)malloc((size_t)(h2 + 1) * w2 * 4 + 4);
    if (p) {
      t->pow2 = {p, w2 * 4, w2, h2, 0, 1.0f, 0};
      texture_desc src = {s.pixels, s.pitch, s.width, s.height, 0, 1.0f, 0};
      texture_resample_pow2(&src, &t->pow2);
    } else if (fail) {
      t->pow2 = {};
      return 0;
    }
  }
  texture_copy_guard_row(&t->pow2);
  return 1;
}

double bi_glsettex_array(double *colours, double xs, double ys) {
  int w = round_i(xs), h = round_i(ys);
  gate g;
  render_lock();
  int index = -1;
  if (w >= 1 && w <= 8192 && h >= 1 && h <= 8192 && gl_texture_count < GL_TEXTURE_SLOTS &&
      bi::script_own_extent(colours) >= (size_t)w * (size_t)h) {
    gl_texture &t = gl_textures[gl_texture_count];
    memset(&t, 0, sizeof t);
    size_t size = (size_t)(h + 1) * 4 * w + 4;
    t.source = {(uint32_t *)malloc(size), 4 * w, w, h, (int)((size_t)(h + 1) * 4 * w)};
    if (t.source.pixels) {
      for (size_t i = 0; i < (size_t)w * h; i++)
        t.source.pixels[i] = (uint32_t)round_i(colours[i]) ^ 0xFF000000u;
      texture_desc src = {t.source.pixels, t.source.pitch, w, h, 0, 1.0f, 0};
      texture_copy_guard_row(&src);
      bi::gl_texture_make_pow2(&t, 0);
      t.width = w, t.height = h, t.inv_width = 1.0 / w, t.inv_height = 1.0 / h;
      index = gl_texture_count++;
    }
  }
  gl_state.texture = index < 0 ? 0 : index;
  render_unlock();
  return index;
}

double bi_glremovetex(double n) {
  int k = round_i(n);
  gate g;
  render_lock();
  double result = -1.0;
  if (k >= gl_texture_compile_count && k < gl_texture_count) {
    gl_texture &t = gl_textures[k];
    if (t.pow2.pixels && t.pow2.pixels != t.source.pixels) removed_buffers().push_back(t.pow2.pixels);
    if (t.source.pixels) removed_buffers().push_back(t.source.pixels);
    int last = gl_texture_count - 1;
    if (gl_state.texture == k) gl_state.texture = 0;
    // The moved slot keeps being current under its new index, so no index
    // ever points past the slots in use.
    else if (gl_state.texture == last) gl_state.texture = k;
    gl_texture_count = last;
    slot_version[k].fetch_add(1, std::memory_order_acq_rel);
    gl_textures[k] = gl_textures[last];
    slot_version[k].fetch_add(1, std::memory_order_release);
    // The last slot no longer owns the buffers it handed over (nor the
    // removed slot's own, when it was the last).
    slot_version[last].fetch_add(1, std::memory_order_acq_rel);
    memset(&gl_textures[last], 0, sizeof gl_textures[last]);
    slot_version[last].fetch_add(1, std::memory_order_release);
    result = 0.0;
  }
  render_unlock();
  return result;
}
