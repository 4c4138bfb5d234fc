// Internal helpers of the built-ins: x87 conversions under the caller's
// rounding or the floor control word, and the busy gate.
#pragma once
#include "builtins/builtins.h"
#include "platform/platform.h"

namespace bi {

constexpr uint16_t CW_FLOOR = 0x163F;    // 53-bit, round toward -inf
constexpr uint16_t CW_NEAREST = PLAT_X87_CW_NEAREST;  // 53-bit, round to nearest

// fistp under the control word in force (the caller's rounding).
static inline int round_i(double v) {
  int r;
  __asm__("fistpl %0" : "=m"(r) : "t"(v) : "st");
  return r;
}
static inline int64_t round_i64(double v) {
  int64_t r;
  __asm__("fistpll %0" : "=m"(r) : "t"(v) : "st");
  return r;
}
static inline void load_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// Coordinates: floor through 0x163F, then the script's control word again.
static inline int floor_i(double v) {
  int r;
  uint16_t f = CW_FLOOR;
  __asm__ volatile("fldcw %1\n\tfistpl %0\n\tfldcw %2"
                   : "=m"(r)
                   : "m"(f), "m"(script_control_word), "t"(v)
                   : "st");
  return r;
}
static inline void floor_2(double a, double b, int &ia, int &ib) {
  load_cw(CW_FLOOR);
  ia = round_i(a);
  ib = round_i(b);
  load_cw(script_control_word);
}

static inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Busy gate around non-reentrant work.
static inline void gate_enter() { builtin_host.gate_enter(); }
static inline void gate_leave() { builtin_host.gate_leave(); }
struct gate {
  gate() { gate_enter(); }
  ~gate() { gate_leave(); }
};

static inline float *depth_at(uint32_t *pixel) {
  return (float *)((char *)pixel + frame_target.depth_offset);
}
static inline int32_t float_bits(float f) {
  int32_t i;
  __builtin_memcpy(&i, &f, 4);
  return i;
}

// setcam and setview: the renderers' views (inside the busy gate; in_gate
// says whether the caller already is), then builtin_host.view_handover.
void view_handover(int with_listener, int in_gate);

// Whole doubles from p inside the script's own memory (its program block,
// its statics, the Zemscript heap); 0 when p lies in none of them.
size_t script_own_extent(const double *p);

// A picture slot's power-of-two copy from its source, with its guard row.
// When the copy cannot be allocated it shares the source (fail 0) or the
// call returns 0 (fail 1).
int gl_texture_make_pow2(gl_texture *t, int fail);
// A consistent copy of slot n's source picture and sizes, also while another
// thread moves a slot (glremovetex).
void gl_texture_read(int n, gl_picture &p, double &w, double &h, double &iw, double &ih);
// Held around a picture read (gl_texture_read and the pixels it gives), so
// that glremovetex's buffers are not freed under it (gl_textures_reclaim).
struct texture_read_guard {
  bool graph;
  texture_read_guard();
  ~texture_read_guard();
};

// The samples of a RIFF WAVE file image (len bytes at f) into a sound slot:
// its buffer with guard and wrap samples, count, channels, rate and loop
// (snd_load_wav's work after the read); false when the file is refused, the
// slot's samples then null.
bool snd_fill_wav(snd_entry &s, const uint8_t *f, int64_t len);

}  // namespace bi
