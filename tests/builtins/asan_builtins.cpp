// The drawing and text built-ins built natively (x86-64) with
// AddressSanitizer and UndefinedBehaviorSanitizer, driven with random and
// extreme arguments: frames of exactly their size (the depth buffer right
// before the pixels in one block), script arrays of exactly their size.
// Any access outside them stops the program with a report. Then the WAV
// reader of the sound slots on file images of exactly their size: users'
// tools' files, every prefix of them, and headers whose sizes lie.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "builtins/bi_local.h"
#include "builtins/builtins.h"
#include "platform/platform.h"
#include "tests/audio/wav_fixtures.h"
#include "tests/audio/wav_lies.h"

extern "C" void quix_rnd_seed_set(int32_t) {}  // the compiler is not part of this build

static uint32_t rng = 12345;
static uint32_t next() { return rng = rng * 1664525u + 1013904223u; }
static double coord(int span) {
  switch (next() % 16) {
    case 0: return NAN;
    case 1: return (next() & 1) ? INFINITY : -INFINITY;
    case 2: return (next() & 1) ? 1e12 : -1e12;
    case 3: return (double)(int32_t)next();
    default: return ((int)(next() % (3 * span + 20)) - span - 10) + (next() % 1000) / 1000.0;
  }
}

static void load_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// A WAV file image into a sound slot from a heap copy of exactly its bytes
// (the sanitizer stops at the first byte outside): refused, or a sound of
// whole samples with its guard and wrap samples inside its buffer.
static bool wav_into_slot(const std::vector<uint8_t> &f, size_t n) {
  uint8_t *copy = (uint8_t *)malloc(n ? n : 1);
  if (n) memcpy(copy, f.data(), n);
  snd_entry s = {};
  bool ok = bi::snd_fill_wav(s, copy, (int64_t)n);
  free(copy);
  bool sane = !ok || (s.samples && s.count >= 1 && s.buffer_length >= s.count && (int64_t)s.count <= (int64_t)n);
  if (ok) {
    volatile int16_t sum = 0;
    for (int i = 0; i < s.buffer_length; i++) sum = (int16_t)(sum + s.samples[i]);  // every sample is inside
  }
  free(s.samples);
  return sane;
}

// The WAV files of users' tools (tests/audio/fixtures/wav), every prefix of
// them, and every lie of a header: -1 on a sound that is not sane.
static long wav_into_slots(void) {
  long n = 0;
  for (const wavfx::fixture &f : wavfx::all()) {
    std::vector<uint8_t> w;
    if (FILE *in = fopen(wavfx::path(QP_WAV_FIXTURES, f).c_str(), "rb")) {
      for (int c; (c = fgetc(in)) != EOF;) w.push_back((uint8_t)c);
      fclose(in);
    }
    if (w.size() < 500) {
      printf("FAIL: fixture %s\n", f.name);
      return -1;
    }
    for (size_t k = 0; k <= w.size(); k += k < 200 ? 1 : 7, n++)
      if (!wav_into_slot(w, k)) {
        printf("FAIL: %s cut at %zu\n", f.name, k);
        return -1;
      }
  }
  for (auto &lie : wavlies::all()) {
    n++;
    if (!wav_into_slot(lie.second, lie.second.size())) {
      printf("FAIL: %s\n", lie.first.c_str());
      return -1;
    }
  }
  return n;
}

int main() {
  load_cw(0x123F);
  script_control_word = 0x123F;
  std::vector<uint32_t> font(8 * 256 * 12);
  for (size_t i = 0; i < font.size(); i++) font[i] = (i * 2654435761u) >> 31 ? 0xFF : 0;
  font_set_sheet(4, font.data(), 32, 8, 256 * 12);
  const int sizes[][2] = {{1, 1}, {13, 7}, {64, 48}, {2, 300}, {300, 2}, {0, 0}};
  long ops = 0;
  polyraster_init_tables();
  // Picture slot 0: a 2x2 texture with alpha (the default picture's place).
  static uint32_t slot0[2 * 3 + 1] = {0xFF102030, 0x00405060, 0x80708090, 0xFFFFFFFF,
                                      0xFF102030, 0x00405060, 0xFF102030};
  gl_textures[0].source = {slot0, 8, 2, 2, 24};
  gl_textures[0].pow2 = {slot0, 8, 2, 2, 0, 1.0f, 0};
  static double white[4] = {0xffffff, 0xff0000, 0x00ff00, 0x0000ff};
  for (uint32_t flags : {0u, PLAT_CPU_SSE | PLAT_CPU_SSE2}) {
  host_table_init(flags);
  for (auto sz : sizes) {
    int w = sz[0], h = sz[1];
    size_t n = (size_t)w * h;
    char *block = (char *)malloc(n * 8 + 1);  // depth, then pixels, to the end
    uint32_t *pix = (uint32_t *)(block + n * 4);
    frame_target_set(pix, w * 4, w, h, -(int)(n * 4));
    builtins_new_file_reset();
    for (int it = 0; it < 20000; it++, ops++) {
      int span = w > h ? w : h;
      double *arr = nullptr;
      int an = (int)(next() % 8);
      switch (next() % 18) {
        case 0: bi_setview7(coord(span), coord(span), coord(span), coord(span), coord(span),
                            coord(span), coord(span)); break;
        case 1: bi_setpix(coord(span), coord(span)); break;
        case 2: bi_setpix3(coord(span), coord(span), coord(span)); break;
        case 3: { double r, g, b; bi_getpix(coord(span), coord(span), &r, &g, &b); break; }
        case 4: bi_moveto(coord(span), coord(span)); bi_lineto(coord(span), coord(span)); break;
        case 5:
          bi_setcam(coord(4), coord(4), coord(4), coord(4), coord(4));
          bi_moveto3(coord(4), coord(4), coord(4));
          bi_lineto3(coord(4), coord(4), coord(4));
          break;
        case 6: case 7: {
          arr = (double *)malloc((an ? an : 1) * sizeof(double));
          for (int i = 0; i < an; i++) arr[i] = coord(1 << 20);
          script_memory_set(SCRIPT_MEM_STATICS, arr, an * sizeof(double));
          double x = coord(span), y = coord(span), cnt = coord(span);
          if (next() & 1) bi_sethlin(x, y, arr, cnt); else bi_gethlin(x, y, arr, cnt);
          if (next() & 1) sethlin_sse2(x, y, arr, cnt); else gethlin_sse(x, y, arr, cnt);
          script_memory_set(SCRIPT_MEM_STATICS, nullptr, 0);
          free(arr);
          break;
        }
        case 8: bi_clz(coord(10)); break;
        case 9: bi_cls(coord(1 << 24)); break;
        case 10: bi_moveto(coord(span), coord(span)); bi_printf("ab\\tc\\nd%5.2f", coord(10)); break;
        case 11:
          bi_setfont3(coord(40), coord(60), next() & 1);
          bi_moveto(coord(span), coord(span));
          bi_printf("HW%g\\r\\n8", coord(10));
          bi_setfont(8, 12);
          break;
        case 12: bitmap_text_printf(4, (int)(next() % 40) - 20, (int)(next() % 40) - 20,
                                    (int)next(), (int)next(), "%s", "xyz\t\xff"); break;
        case 13: {
          frame_desc f = {pix, w * 4, w, h};
          vector_text_line(f, coord(span), coord(span), coord(span), coord(span), 1);
          break;
        }
        case 14: case 15: {
          // A primitive of random mode, vertices and texture coordinates.
          bi_glbegin(coord(12));
          int nv = (int)(next() % 1100);
          for (int i = 0; i < nv; i++) {
            if (next() & 1) bi_gltexcoord(coord(4), coord(4));
            if (next() % 3 == 0) bi_glvertex(coord(span), coord(span));
            else bi_glvertex3(coord(8), coord(8), coord(8));
            if (next() % 50 == 0) bi_glnextcontour(0);
          }
          bi_glend(0);
          break;
        }
        case 16: {
          bi_glcullface((next() & 1) ? 0 : (next() & 1) ? 1028 : 1029);
          if (next() & 1) bi_glenable(next() & 1 ? 3008 : 2929); else bi_gldisable(next() & 1 ? 3008 : 2929);
          bi_glsethei((next() % 4 == 0) ? coord(4) : 0);
          bi_drawspr5(coord(span), coord(span), coord(span), coord(span), coord(4));
          bi_glsettex(coord(8));
          break;
        }
        case 17: {
          // Textures from arrays of exactly their size, and removals.
          int tw = (int)(next() % 6), th = (int)(next() % 6);
          std::vector<double> a(tw * th > 0 ? (size_t)(tw * th) : 1);
          for (double &c : a) c = coord(1 << 30);
          script_memory_set(SCRIPT_MEM_PROGRAM, a.data(), a.size() * sizeof(double));
          bi_glsettex_array(a.data(), (next() & 7) ? tw : coord(10), th);
          script_memory_set(SCRIPT_MEM_PROGRAM, nullptr, 0);
          if (next() & 1) bi_glremovetex(coord(6));
          break;
        }
      }
    }
    frame_target_set(nullptr, 0, 0, 0, 0);
    free(block);
  }

  // Graph threads drawing polygons at once, each its own quads per row,
  // into one frame whose depth buffer lies right before it. Each thread's
  // vertex list is freed when the thread ends (the leak check at exit
  // reports any that is not).
  {
    const int w = 96, h = 64;
    size_t n = (size_t)w * h;
    char *block = (char *)malloc(n * 8);
    uint32_t *pix = (uint32_t *)(block + n * 4);
    frame_target_set(pix, w * 4, w, h, -(int)(n * 4));
    builtins_new_file_reset();
    script_memory_set(SCRIPT_MEM_ZEMS, white, sizeof white);
    bi_glsettex_array(white, 2, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([t] {
        load_cw(0x123F);
        for (int rep = 0; rep < 200; rep++)
          for (int y = t; y < 70; y += 4) {
            bi_glbegin(rep % 3 == 0 ? 10 : 7);
            bi_glvertex(-5 + rep % 7, y);
            bi_glvertex(100, y);
            bi_glvertex(100, y + 1.5);
            bi_glvertex(-5, y + 1.5);
            bi_glend(0);
            bi_drawspr(y, y, 3, rep);
          }
      });
    for (auto &th : threads) th.join();
    ops += 4 * 200 * 18;
    script_memory_set(SCRIPT_MEM_ZEMS, nullptr, 0);
    host_table_compile_begin();
    frame_target_set(nullptr, 0, 0, 0, 0);
    free(block);
  }
  }
  host_table_compile_begin();  // frees the textures the calls made
  long sounds = wav_into_slots();
  if (sounds < 0) return 1;
  printf("%ld calls, no access outside the frames and arrays; %ld WAV images, none read outside\n", ops, sounds);
  return 0;
}
