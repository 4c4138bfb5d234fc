// Media slots: the sounds, pictures and files a script names and the
// archives it mounts; their loaders (RIFF WAVE, every picture format of the
// picture library, whole files), the default sound and picture with their
// placeholders, the samplers and size built-ins, and the compile-time
// loading of the literals.
//
// Files are read whole through the file layer and parsed from memory with
// bounds checks; file names are only ever opened for reading.
#include <strings.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "builtins/bi_local.h"
#include "bytes/bytes.h"
#include "pictures/pictures.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

using namespace bi;

snd_entry snd_slots[SND_SLOTS];
int snd_count = 1;
fil_entry fil_slots[FIL_SLOTS];
int fil_count;
char mount_list[256][264];
int mount_count;

static const int32_t coefs_default = 4;
const int32_t *media_usenumcoefs_setting = &coefs_default;
uint32_t media_cpu_flags;

namespace {

float tap4[256][4];
bool tap4_built;

// The 4-tap filter: cubic Lagrange weights through the points 0..3 at
// 1 + phase/256, scaled to 16-bit samples. Built by the first load of a
// sound (the default sine too, so 4-tap sampling never reads zeros).
void build_tap4(void) {
  if (tap4_built) return;
  for (int k = 0; k < 256; k++)
    for (int i = 0; i < 4; i++) {
      double x = 1 + k / 256.0, l = 1;
      for (int j = 0; j < 4; j++)
        if (j != i) l *= (x - j) / (i - j);
      tap4[k][i] = (float)(l / 32768.0);
    }
  tap4_built = true;
}

// The whole file named by a literal (quotes removed for opening); null when
// it cannot be opened or read.
uint8_t *read_whole(const char *path, int *length) {
  char name[PATH_MAX];
  size_t n = strlen(path);
  if (n && path[0] == '"') {
    path++, n--;
    if (n && path[n - 1] == '"') n--;
  }
  if (n >= sizeof name) return nullptr;
  memcpy(name, path, n);
  name[n] = 0;
  *length = 0;
  render_lock();  // one open file in the file layer
  uint8_t *data = nullptr;
  if (vfs_open(name)) {
    int len = vfs_length();
    data = (uint8_t *)malloc((size_t)(len > 0 ? len : 0) + 4);
    int got = data && len > 0 ? vfs_read(data, len) : 0;
    vfs_close();
    if (data && got != len) {
      free(data);
      data = nullptr;
    }
    *length = data ? len : 0;
  }
  render_unlock();
  return data;
}

// The path into a slot (the source may be the slot's own path).
void copy_path(char *dst, const char *src) {
  char t[264];
  snprintf(t, sizeof t, "%s", src);
  memcpy(dst, t, sizeof t);
}

int coefs(void) {
  int c = *media_usenumcoefs_setting;
  return c <= 1 ? 1 : c <= 3 ? 2 : 4;
}

// ---- sound samplers -----------------------------------------------------------

bool snd_slot_ok(const void *p) {
  const char *c = (const char *)p, *b = (const char *)snd_slots;
  return c >= b && c < b + sizeof snd_slots && (size_t)(c - b) % sizeof(snd_entry) == 0;
}
bool fil_slot_ok(const void *p) {
  const char *c = (const char *)p, *b = (const char *)fil_slots;
  return c >= b && c < b + sizeof fil_slots && (size_t)(c - b) % sizeof(fil_entry) == 0;
}

enum { NEAREST = 1, LINEAR = 2, TAP4 = 4 };

template <int KIND>
double sample(snd_entry *s, double t) {
  if (!s->samples || s->count <= 0) return 0.0;
  int64_t p = round_i64(t * s->rate);
  int32_t index = KIND == NEAREST ? (int32_t)((p + 128) >> 8) : (int32_t)(p >> 8);
  const int frac = (int)(p & 255);
  if ((uint32_t)index >= (uint32_t)s->count) {
    const int c = s->loop_start, e = s->loop_length;
    // No loop, a negative index, or a loop without samples: silence.
    if (c == (int)0x80000000 || index < 0 || e <= 0 || c < 0 || c >= s->buffer_length) return 0.0;
    int d = s->loop_offset;
    if ((uint32_t)index - (uint32_t)c - (uint32_t)d >= (uint32_t)e) {
      d = (index - c) - (index - c) % e;
      s->loop_offset = d;
    }
    index -= d;
  }
  const int taps = KIND == NEAREST ? 1 : KIND == LINEAR ? 2 : 4;
  if (index < 0 || index + taps > s->buffer_length) return 0.0;
  const int16_t *v = s->samples + index;
  if (KIND == NEAREST) return v[0] / 32768.0;
  if (KIND == LINEAR) return v[0] / 32768.0 + (v[1] - v[0]) * frac / 8388608.0;
  const float *k = tap4[frac];
  return v[0] * k[0] + v[1] * k[1] + v[2] * k[2] + v[3] * k[3];
}

template <int KIND>
double snd_slot(double *sound, double t) {
  return snd_slot_ok(sound) ? sample<KIND>((snd_entry *)sound, t) : 0.0;
}
template <int KIND>
double snd_slot_ch(double *sound, double t, double) {
  return snd_slot<KIND>(sound, t);
}
template <int KIND>
double snd_default(double t) {
  return sample<KIND>(&snd_slots[0], t);
}

void *pick(void *n, void *l, void *c) {
  int k = coefs();
  return k == 1 ? n : k == 2 ? l : c;
}

void rebind_sound_slots(void) {
  host_table_rebind("SND(&,)", pick(host_fn(&snd_slot<NEAREST>), host_fn(&snd_slot<LINEAR>),
                                    host_fn(&snd_slot<TAP4>)), "~snd(*,#)");
  host_table_rebind("SND(&,,)", pick(host_fn(&snd_slot_ch<NEAREST>), host_fn(&snd_slot_ch<LINEAR>),
                                     host_fn(&snd_slot_ch<TAP4>)), "~snd(*,#,#)");
  host_table_rebind("GETSNDSIZ(&,&,&)", host_fn(&bi_getsndsiz_slot), "~getsndsiz(*,*,*)");
}

void name_slot(char *name, const char *fmt, int k) { snprintf(name, 32, fmt, k); }

// The buffer: guard samples, count samples, then wrap samples.
void fill_wrap(snd_entry &s, int g, int nc) {
  int16_t *w = s.samples + g + s.count;
  bool loop = s.loop_start != (int)0x80000000 && s.loop_start >= 0 && s.loop_length > 0;
  for (int i = 0; i < nc; i++) {
    int from = s.loop_start + i;
    w[i] = loop && from < g + s.count ? s.samples[from] : 0;
  }
}

}  // namespace

// ---- sound loaders ----------------------------------------------------------------

// The first bindings of the table, before any load rebinds them: the
// sampler the setting asks for, chosen at each call.
double bi_snd0(double t) {
  int k = coefs();
  return k == 1 ? sample<NEAREST>(&snd_slots[0], t) : k == 2 ? sample<LINEAR>(&snd_slots[0], t)
                                                             : sample<TAP4>(&snd_slots[0], t);
}
double bi_snd(double *sound, double t) {
  int k = coefs();
  return k == 1 ? snd_slot<NEAREST>(sound, t) : k == 2 ? snd_slot<LINEAR>(sound, t)
                                                       : snd_slot<TAP4>(sound, t);
}
double bi_snd_ch(double *sound, double t, double) { return bi_snd(sound, t); }

int snd_load_default(int slot) {
  if (slot < 0 || slot >= SND_SLOTS) return 0;
  snd_entry &s = snd_slots[slot];
  name_slot(s.name, "@wav%d", slot);
  build_tap4();
  free(s.samples);
  const int nc = coefs(), g = nc > 2 ? 1 : 0;
  s.samples = (int16_t *)calloc((size_t)(32 + nc + g), sizeof(int16_t));
  s.count = 32;
  s.channels = 1;
  s.loop_start = g;
  s.loop_length = 32;
  s.loop_offset = 0;
  s.buffer_length = s.samples ? 32 + nc + g : 0;
  s.taps = nc;
  s.rate = 32 * 256 / (2 * M_PI);
  if (s.samples) {
    for (int i = 0; i < 32; i++) s.samples[g + i] = (int16_t)std::lround(std::sin(i * 2 * M_PI / 32) * 32767);
    for (int i = 0; i < nc; i++) s.samples[g + 32 + i] = s.samples[g + i];
  }
  if (slot == 0) {
    host_table_rebind("SND()", pick(host_fn(&snd_default<NEAREST>), host_fn(&snd_default<LINEAR>),
                                    host_fn(&snd_default<TAP4>)), "~snd(#)");
    host_table_rebind("GETSNDSIZ(&,&)", host_fn(&bi_getsndsiz), "~getsndsiz(*,*)");
  }
  return 1;
}

bool bi::snd_fill_wav(snd_entry &s, const uint8_t *f, int64_t len) {
  if (!f || len < 12 || memcmp(f, "RIFF", 4) != 0 || memcmp(f + 8, "WAVE", 4) != 0) return false;
  int loop_start = (int)0x80000000;
  wav_format fmt = {};
  int64_t at = 12, data_at = -1;
  uint32_t data_size = 0;
  while (at + 8 <= len) {
    uint32_t id = bytes_u32le(f + at);
    int32_t size = (int32_t)bytes_u32le(f + at + 4);
    at += 8;
    if (id == 0x20746D66u) {  // "fmt "
      if (at + 16 > len) return false;
      // The extension of WAVE_FORMAT_EXTENSIBLE, as far as chunk and file hold it.
      int64_t have = std::min<int64_t>(std::min<int64_t>((uint32_t)size, 40), len - at);
      fmt = wav_format_read(f + at, (size_t)have);
      if (fmt.encoding == WAV_REFUSED) return false;
      if (size == 20) {
        if (at + 20 > len) return false;
        loop_start = (int)bytes_u32le(f + at + 16);
        at += 20;
      } else {
        at += 16;
        if (size >= 17) at += (size - 15) & ~1;
      }
    } else if (id == 0x61746164u) {  // "data"
      data_at = at;
      data_size = (uint32_t)size;
      break;
    } else {
      if (size < 0) return false;
      at += ((int64_t)size + 1) & ~(int64_t)1;
    }
  }
  if (data_at < 0 || fmt.encoding == WAV_REFUSED) return false;
  const int64_t n = wav_data_bytes(data_size, len - data_at) / fmt.frame;
  if (n < 1 || n > 0x3FFFFFFF) return false;  // no empty sound is a sound
  const int nc = coefs(), g = nc > 2 ? 1 : 0;
  s.samples = (int16_t *)calloc((size_t)(n + nc + g), sizeof(int16_t));
  if (!s.samples) return false;
  const uint8_t *d = f + data_at;
  int16_t *out = s.samples + g;
  const int e = fmt.encoding, w = fmt.width;
  for (int64_t i = 0; i < n; i++) {
    const uint8_t *p = d + i * fmt.frame;
    int v;
    // Mono as read; two channels or more mixed from the first two.
    if (fmt.channels == 1) v = wav_sample16(p, e, w);
    else if (e == WAV_INTEGER && w == 1) v = (p[0] + p[1] - 255) * 128;
    else v = (wav_sample16(p, e, w) + wav_sample16(p + w, e, w) + 1) >> 1;
    out[i] = (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
  s.rate = fmt.rate * 256.0 / 1643.8419078792748306;
  s.count = (int)n;
  s.channels = fmt.channels;
  s.loop_start = loop_start;
  // A loop start at or past the end leaves no loop (its length would be 0).
  s.loop_length = loop_start == (int)0x80000000 ? 0 : (int)(n - loop_start);
  if (s.loop_length <= 0 || loop_start < 0) s.loop_start = (int)0x80000000, s.loop_length = 0;
  s.loop_offset = 0;
  s.buffer_length = (int)n + nc + g;
  s.taps = nc;
  fill_wrap(s, g, nc);
  return true;
}

int snd_load_wav(int slot, const char *path) {
  if (slot < 0 || slot >= SND_SLOTS || !path) return 0;
  snd_entry &s = snd_slots[slot];
  name_slot(s.name, "@wav%d", slot);
  build_tap4();
  free(s.samples);
  s.samples = nullptr;
  s.count = 0;
  copy_path(s.path, path);
  int len = 0;
  uint8_t *f = read_whole(path, &len);
  bool ok = snd_fill_wav(s, f, len);
  free(f);
  if (!ok) {
    // Refused as a missing file is: the default sine, not counted.
    snd_load_default(slot);
    copy_path(s.path, path);
  }
  rebind_sound_slots();
  return ok ? 1 : 0;
}

double bi_getsndsiz(double *length, double *channels) {
  *length = snd_slots[0].count;
  *channels = 1;
  return 0.0;
}

double bi_getsndsiz_slot(double *sound, double *length, double *channels) {
  *length = snd_slot_ok(sound) ? ((snd_entry *)sound)->count : 0;
  *channels = 1;
  return 0.0;
}

// ---- pictures ----------------------------------------------------------------------

namespace {

// One coordinate wrapped into its row or column: v + size * k, with k the
// nearest whole number to 0.5 - v / size (worked out by the caller under the
// nearest control word), then converted by the sampler's rule: the caller's
// rounding (plain samplers) or truncation through single precision (SSE
// samplers; out of range: the processor's 0x80000000, which no slot's size
// admits). At an exact odd multiple of the size the half-even k lands the
// coordinate on `size` itself, and within rounding of any multiple the
// conversion can give `size` or -1: one past the row, which would read the
// next or the previous row. Those are folded back onto the first and the
// last column (row) that the wrap means.
template <bool SSE>
inline int wrap_index(double v, double size, double k, int n) {
  double w = v + size * k;
  int i = SSE ? _mm_cvtt_ss2si(_mm_set_ss((float)w)) : round_i(w);
  return i == n ? 0 : i == -1 ? n - 1 : i;
}

// Reads a pixel of slot n (slot 0 when n is not a slot in use); false when
// the coordinates fall outside its buffer.
template <bool SSE>
bool pic_read(int n, double x, double y, uint32_t &out) {
  if ((unsigned)n >= (unsigned)gl_texture_count) n = 0;
  texture_read_guard reading;
  gl_picture p;
  double w, h, iw, ih;
  gl_texture_read(n, p, w, h, iw, ih);
  if (!p.pixels) return false;
  // The wrap's rounding is to nearest whatever the caller's (Zemscript code
  // rounds down): under the nearest word, then the caller's word again for
  // the conversion.
  double kx, ky;
  {
    plat_x87_cw_scope nearest(PLAT_X87_CW_NEAREST);
    kx = plat_x87_rint(0.5 - x * iw);
    ky = plat_x87_rint(0.5 - y * ih);
  }
  int xi = wrap_index<SSE>(x, w, kx, p.width), yi = wrap_index<SSE>(y, h, ky, p.height);
  int64_t off = (int64_t)yi * p.pitch + 4 * (int64_t)xi;
  if ((uint64_t)off >= (uint64_t)(int64_t)p.size) return false;
  out = p.pixels[off / 4];
  return true;
}

template <bool SSE>
double pic_n(double n, double x, double y) {
  uint32_t c;
  return pic_read<SSE>(round_i(n), x, y, c) ? (double)(c & 0xFFFFFF) : 0.0;
}
template <bool SSE>
double pic_n_rgb(double n, double x, double y, double *r, double *g, double *b) {
  uint32_t c;
  if (!pic_read<SSE>(round_i(n), x, y, c)) return 0.0;
  *r = (c >> 16) & 255, *g = (c >> 8) & 255, *b = c & 255;
  return c >> 24;
}
template <bool SSE>
double pic_0(double x, double y) {
  uint32_t c;
  return pic_read<SSE>(0, x, y, c) ? (double)(c & 0xFFFFFF) : 0.0;
}
template <bool SSE>
double pic_0_rgb(double x, double y, double *r, double *g, double *b) {
  uint32_t c;
  if (!pic_read<SSE>(0, x, y, c)) return 0.0;
  *r = (c >> 16) & 255, *g = (c >> 8) & 255, *b = c & 255;
  return c >> 24;
}

bool sse(void) { return (media_cpu_flags & PLAT_CPU_SSE) != 0; }

}  // namespace

double bi_pic0(double x, double y) { return sse() ? pic_0<true>(x, y) : pic_0<false>(x, y); }
double bi_pic0_rgb(double x, double y, double *r, double *g, double *b) {
  return sse() ? pic_0_rgb<true>(x, y, r, g, b) : pic_0_rgb<false>(x, y, r, g, b);
}
double bi_pic(double n, double x, double y) {
  return sse() ? pic_n<true>(n, x, y) : pic_n<false>(n, x, y);
}
double bi_pic_rgb(double n, double x, double y, double *r, double *g, double *b) {
  return sse() ? pic_n_rgb<true>(n, x, y, r, g, b) : pic_n_rgb<false>(n, x, y, r, g, b);
}

namespace {

void rebind_picture_slots(void) {
  host_table_rebind("PIC(,,)", sse() ? host_fn(&pic_n<true>) : host_fn(&pic_n<false>), "~pic(#,#,#)");
  host_table_rebind("PIC(,,,&,&,&)", sse() ? host_fn(&pic_n_rgb<true>) : host_fn(&pic_n_rgb<false>),
                    "~pic(#,#,#,*,*,*)");
  host_table_rebind("GETPICSIZ(,&,&)", host_fn(&bi_getpicsiz_slot), "~getpicsiz(#,*,*)");
}
void rebind_picture_zero(void) {
  host_table_rebind("PIC(,)", sse() ? host_fn(&pic_0<true>) : host_fn(&pic_0<false>), "~pic(#,#)");
  host_table_rebind("PIC(,,&,&,&)", sse() ? host_fn(&pic_0_rgb<true>) : host_fn(&pic_0_rgb<false>),
                    "~pic(#,#,*,*,*)");
  host_table_rebind("GETPICSIZ(&,&)", host_fn(&bi_getpicsiz), "~getpicsiz(*,*)");
}

void set_doubles(gl_texture &t) {
  t.width = t.source.width, t.height = t.source.height;
  t.inv_width = t.source.width ? 1.0 / t.source.width : 0;
  t.inv_height = t.source.height ? 1.0 / t.source.height : 0;
}

}  // namespace

int pic_load_placeholder(int slot, int kind) {
  if (slot < 0 || slot >= GL_TEXTURE_SLOTS) return 0;
  gl_texture &t = gl_textures[slot];
  name_slot(t.name, "@pic%d", slot);
  uint32_t *buf = (uint32_t *)malloc(33 * 128 + 4);
  t.source = {buf, 128, buf ? 32 : 0, buf ? 32 : 0, 33 * 128};
  if (!buf) {
    t.pow2 = {};
    set_doubles(t);
    return 0;
  }
  for (int i = 0; i < 32 * 32; i++) {
    uint32_t r1 = (uint32_t)plat_rand(), r2 = (uint32_t)plat_rand();
    buf[i] = ((r1 * 32768u + r2) & 0x1F1F1Fu) - 0xAF9F90u;
  }
  static const char *lines[3][4] = {{" USE ", "CTRLP", "2LOAD", " PIC "},
                                    {"IMAGE", " NOT ", "FOUND", " :-( "},
                                    {"IMAGE", " TOO ", "LARGE", ">2^25"}};
  if (kind < 0 || kind > 2) kind = 0;
  // Drawn with the 6x8 font by making the slot's buffer the frame for a moment.
  static frame_target_t saved_frame;
  static script_view_t saved_view;
  saved_frame = frame_target;
  saved_view = script_view;
  int saved_target = text_font.target_view;
  text_font.target_view = 0;
  frame_target.base = buf;
  frame_target.pitch = 128;
  frame_target.width = frame_target.height = 32;
  for (int y = 0; y <= 32; y++) frame_target.row_starts[y] = buf + 32 * y;
  for (int l = 0; l < 4; l++) bitmap_text_printf(1, 1, 8 * l, 0x304050, -1, "%s", lines[kind][l]);
  frame_target = saved_frame;
  script_view = saved_view;
  text_font.target_view = saved_target;
  for (int i = 0; i < 32 * 32; i++)
    if (buf[i] == 0xFF304050u) buf[i] = 0xF0304050u;
  memcpy(buf + 32 * 32, buf, 128 + 4);  // guard row and the texel after it
  set_doubles(t);
  t.pow2 = {buf, 128, 32, 32, 0, 1.0f, 0};
  rebind_picture_zero();
  return 1;
}

int pic_load_image(int slot, const char *path) {
  if (slot < 0 || slot >= GL_TEXTURE_SLOTS || !path) return 0;
  gl_texture &t = gl_textures[slot];
  name_slot(t.name, "@pic%d", slot);
  t.source = {};
  t.pow2 = {};
  copy_path(t.path, path);
  int len = 0;
  uint8_t *f = read_whole(path, &len);
  auto placeholder = [&](int kind) {
    free(f);
    pic_load_placeholder(slot, kind);
    return 0;
  };
  if (!f) return placeholder(1);
  int w = 0, h = 0;
  pic_probe_size(f, len, &w, &h);
  if (w <= 0 || h <= 0) return placeholder(1);
  if ((int64_t)w * (int64_t)h > 0x1FFFFFF) return placeholder(2);  // checked in 64 bits
  const int pitch = 4 * w;
  size_t bytes = (size_t)(h + 1) * (size_t)pitch + 4;
  uint32_t *pix = (uint32_t *)calloc(bytes, 1);
  if (!pix) return placeholder(2);
  if (pic_decode(f, len, pix, pitch, w, h, 0, 0) < 0) {
    free(pix);
    return placeholder(1);
  }
  free(f);
  f = nullptr;
  t.source = {pix, pitch, w, h, (h + 1) * pitch};
  texture_desc src = {pix, pitch, w, h, 0, 1.0f, 0};
  texture_copy_guard_row(&src);
  if (!gl_texture_make_pow2(&t, 1)) {
    free(pix);
    t.source = {};
    return placeholder(1);
  }
  set_doubles(t);
  rebind_picture_slots();
  return 1;
}

double bi_getpicsiz(double *w, double *h) {
  *w = gl_textures[0].width;
  *h = gl_textures[0].height;
  return 0.0;
}

double bi_getpicsiz_slot(double n, double *w, double *h) {
  int k = round_i(n);
  if ((unsigned)k >= (unsigned)gl_texture_count) k = 0;
  *w = gl_textures[k].width;
  *h = gl_textures[k].height;
  return 0.0;
}

// ---- files and archives ---------------------------------------------------------------

int fil_preload(int slot, const char *path) {
  if (slot < 0 || slot >= FIL_SLOTS || !path) return 0;
  fil_entry &e = fil_slots[slot];
  name_slot(e.name, "@fil%d", slot);
  int len = 0;
  uint8_t *data = read_whole(path, &len);
  if (!data) return 0;
  free(e.data);
  copy_path(e.path, path);
  e.data = data;
  e.size = len;
  return 1;
}

double bi_fil(double *file, double i) {
  if (!fil_slot_ok(file)) return -1.0;
  const fil_entry &e = *(const fil_entry *)file;
  int k = round_i(i);
  if (!e.data || (unsigned)k >= (unsigned)e.size) return -1.0;
  return e.data[k];
}

double bi_getfilsiz(double *file) {
  return fil_slot_ok(file) ? ((const fil_entry *)file)->size : 0.0;
}

int media_mount_archive(const char *path) {
  if (!path) return -1;
  render_lock();
  int r = 0;
  bool known = false;
  for (int i = mount_count - 1; i >= 0 && !known; i--) known = strcasecmp(mount_list[i], path) == 0;
  if (!known) {
    if (mount_count >= 256 || strlen(path) > 263) {
      r = -1;
    } else {
      snprintf(mount_list[mount_count++], 264, "%s", path);
      vfs_mount(path);
    }
  }
  render_unlock();
  return r;
}

double bi_mountzip(const char *file) {
  gate g;
  return media_mount_archive(file);
}

// ---- start-up and compile time ------------------------------------------------------------

void media_init_defaults(const char *defwav, const char *defpic) {
  // Nothing of an earlier start stays (tests start over several times).
  for (int k = 1; k < SND_SLOTS; k++) {
    free(snd_slots[k].samples);
    memset(&snd_slots[k], 0, sizeof snd_slots[k]);
  }
  for (int k = 0; k < FIL_SLOTS; k++) {
    free(fil_slots[k].data);
    memset(&fil_slots[k], 0, sizeof fil_slots[k]);
  }
  gl_textures_drop_script_made();
  for (int k = 1; k < GL_TEXTURE_SLOTS; k++) {
    gl_texture_free(&gl_textures[k]);
    memset(&gl_textures[k], 0, sizeof gl_textures[k]);
  }
  if (defwav) snd_load_wav(0, defwav);
  else snd_load_default(0);
  render_lock();
  gl_texture_free(&gl_textures[0]);
  if (defpic) pic_load_image(0, defpic);
  else pic_load_placeholder(0, 0);
  snd_count = 1;
  gl_texture_count = gl_texture_compile_count = 1;
  fil_count = 0;
  gl_state_reset();
  render_unlock();
}

void media_load_literal(int kind, const char *literal) {
  // A slot is found again by its literal, kept whole: one longer than a
  // slot holds is not loaded.
  if (!literal || strlen(literal) >= sizeof snd_slots[0].path) return;
  if (kind == MEDIA_SOUND) {
    for (int k = 1; k < snd_count; k++)
      if (strcasecmp(snd_slots[k].path, literal) == 0) {
        // Made for another sampling quality: its guard and wrap samples
        // are made again for the one now set.
        if (snd_slots[k].taps != coefs()) snd_load_wav(k, snd_slots[k].path);
        return;
      }
    if (snd_count < SND_SLOTS && snd_load_wav(snd_count, literal)) snd_count++;
  } else if (kind == MEDIA_PICTURE) {
    gl_textures_drop_script_made();
    for (int k = 1; k < gl_texture_compile_count; k++)
      if (strcasecmp(gl_textures[k].path, literal) == 0) return;
    if (gl_texture_compile_count >= GL_TEXTURE_SLOTS) return;
    render_lock();
    int k = gl_texture_compile_count;
    if (pic_load_image(k, literal)) {
      gl_texture_compile_count = gl_texture_count = k + 1;
    } else {
      gl_texture_free(&gl_textures[k]);  // a placeholder nobody will name
      memset(&gl_textures[k], 0, sizeof gl_textures[k]);
    }
    render_unlock();
  } else if (kind == MEDIA_FILE) {
    for (int k = 0; k < fil_count; k++)
      if (strcasecmp(fil_slots[k].path, literal) == 0) return;
    if (fil_count < FIL_SLOTS && fil_preload(fil_count, literal)) fil_count++;
  }
}

void media_append_entries(void) {
  for (int k = 1; k < snd_count; k++) host_table_append(snd_slots[k].path, &snd_slots[k]);
  for (int k = 1; k < gl_texture_compile_count; k++)
    host_table_append_picture(gl_textures[k].path, k);
  for (int k = 0; k < fil_count; k++) host_table_append(fil_slots[k].path, &fil_slots[k]);
}
