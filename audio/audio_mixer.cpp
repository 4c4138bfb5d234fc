// The effect mixer and the playsound built-ins. Each start makes one voice
// on a cached sound, tied to one of 256 handles the script gets back as a
// number. Voices are resampled with a 4-tap Lagrange filter for each ear;
// positioned voices get distance attenuation, panning from the listener's
// right vector and a per-ear delay, glided linearly across each block. All
// arithmetic of the mix is integer fixed point: 22.10 positions, 16.16 gains.
//
// The built-ins run on script threads, the mixer on the output's thread: the
// built-ins never touch a voice, they queue starts, updates and fades, and
// the mixer applies them before each block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/audio_local.h"
#include "builtins/builtins.h"

std::atomic<int> playsound_used_flag;
int mixer_output_rate = 48000;
static double output_rate_inverse = 1.0 / 48000;
static int16_t lagrange_filter_table[32][4];

// ---- voices and handles ------------------------------------------------------------------
enum { MAX_SOUND_VOICES = 256, SOUND_HANDLES = 256 };
enum { SV_POSITIONED = 1, SV_FOLLOWS = 2, SV_LOOPS = 4, SV_FADING = 0x20 };

struct sound_voice {
  int handle;  // the handle it answers to, -1 detached
  float x, y, z;
  int flags;
  sound_sample *sample;
  int64_t master, ear[2];  // 22.10 positions in samples of the sound; negative in a delay
  int64_t step;            // 22.10 per output frame
  int32_t gain, ear_gain[2];  // 16.16
};
static sound_voice voices[MAX_SOUND_VOICES];
static int voice_count;

// Handle positions are read by the mixer while scripts move them.
struct sound_handle {
  std::atomic<float> x, y, z;
  int flags;  // 2 positioned, 4 looping (the built-ins' own, under their lock)
};
static sound_handle handles[SOUND_HANDLES];
static int sound_handle_next;

struct listener_t {
  std::atomic<float> pos[3], right[3];
};
static listener_t listener;

int mixer_voice_count(void) { return voice_count; }

// ---- the command queue --------------------------------------------------------------------
// A bounded queue with many producers (script threads) and one consumer (the
// mixer): each slot carries a sequence number that says whose turn it is.
enum { CMD_START, CMD_RETARGET, CMD_UPDATE };
struct mixer_cmd {
  int kind;
  int handle;  // -1: every voice (retarget)
  sound_sample *sample;
  int volume, flags, value;
  double speed;
};
enum { QUEUE_SIZE = 1024 };
static mixer_cmd queue[QUEUE_SIZE];
static std::atomic<uint32_t> queue_seq[QUEUE_SIZE];
static std::atomic<uint32_t> queue_tail;
static uint32_t queue_head;
static std::once_flag queue_once;

static void queue_init(void) {
  for (uint32_t i = 0; i < QUEUE_SIZE; i++) queue_seq[i].store(i, std::memory_order_relaxed);
}

// 0 when the queue is full (the mixer has not run for a long time).
static int queue_push(const mixer_cmd &c) {
  std::call_once(queue_once, queue_init);
  uint32_t pos = queue_tail.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t seq = queue_seq[pos & (QUEUE_SIZE - 1)].load(std::memory_order_acquire);
    int32_t d = (int32_t)(seq - pos);
    if (d == 0) {
      if (queue_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (d < 0) {
      return 0;
    } else {
      pos = queue_tail.load(std::memory_order_relaxed);
    }
  }
  queue[pos & (QUEUE_SIZE - 1)] = c;
  queue_seq[pos & (QUEUE_SIZE - 1)].store(pos + 1, std::memory_order_release);
  return 1;
}

static int queue_pop(mixer_cmd *c) {
  std::call_once(queue_once, queue_init);
  uint32_t pos = queue_head;
  uint32_t seq = queue_seq[pos & (QUEUE_SIZE - 1)].load(std::memory_order_acquire);
  if ((int32_t)(seq - (pos + 1)) != 0) return 0;
  *c = queue[pos & (QUEUE_SIZE - 1)];
  queue_seq[pos & (QUEUE_SIZE - 1)].store(pos + QUEUE_SIZE, std::memory_order_release);
  queue_head = pos + 1;
  return 1;
}

void mixer_clear_voices(void) {
  mixer_cmd c;
  while (queue_pop(&c)) {}
  voice_count = 0;
}

// ---- set-up -------------------------------------------------------------------------
void mixer_init_filter(int output_rate) {
  if (output_rate < 1) output_rate = 48000;
  mixer_output_rate = output_rate;
  output_rate_inverse = 1.0 / output_rate;
  for (int p = 0; p < 32; p++) {
    double x = 1.0 + p / 32.0;
    for (int i = 0; i < 4; i++) {
      double num = 1, den = 1;
      for (int j = 0; j < 4; j++)
        if (j != i) {
          num *= x - j;
          den *= i - j;
        }
      lagrange_filter_table[p][i] = (int16_t)(32757.0 * num / den);  // truncated toward zero
    }
  }
}

void mixer_set_listener(const float position[3], const float forward[3], const float down[3]) {
  // right = down x forward. The vectors come multiplied by 16: the right
  // vector is normalised to unit length, so that the pan stays in -1..1.
  double rx = (double)down[1] * forward[2] - (double)down[2] * forward[1];
  double ry = (double)down[2] * forward[0] - (double)down[0] * forward[2];
  double rz = (double)down[0] * forward[1] - (double)down[1] * forward[0];
  double len = std::sqrt(rx * rx + ry * ry + rz * rz);
  double k = len > 0 ? 1.0 / len : 0.0;
  listener.right[0].store((float)(rx * k), std::memory_order_relaxed);
  listener.right[1].store((float)(ry * k), std::memory_order_relaxed);
  listener.right[2].store((float)(rz * k), std::memory_order_relaxed);
  for (int i = 0; i < 3; i++) listener.pos[i].store(position[i], std::memory_order_relaxed);
}

// ---- fixed-point helpers -----------------------------------------------------------------
static int64_t voice_step(const sound_sample *s, double speed) {
  double st = (double)s->rate1024 * output_rate_inverse * speed;
  // A negative or absurd speed pauses the voice rather than running it
  // backwards, where it would never end.
  if (!(st > 0)) return 0;
  if (st > 1073741824.0) st = 1073741824.0;
  return (int64_t)st;
}

static int32_t voice_gain(int volume) {
  int64_t g = (int64_t)volume * 32768 / 100;  // 64-bit: large volumes clamp, never wrap
  if (g > 32767) g = 32767;
  if (g < 0) g = 0;
  return (int32_t)(g << 16);
}

struct placement {
  double distance, w, pan;
};

static placement place(const sound_voice &v, int32_t gain) {
  double dx = v.x - listener.pos[0].load(std::memory_order_relaxed);
  double dy = v.y - listener.pos[1].load(std::memory_order_relaxed);
  double dz = v.z - listener.pos[2].load(std::memory_order_relaxed);
  double d2 = dx * dx + dy * dy + dz * dz;
  placement p;
  if (!(d2 > 1024.0)) {
    p.distance = 32;
    p.w = gain;
  } else {
    p.distance = std::sqrt(d2);
    p.w = gain * 32.0 / p.distance;
  }
  p.pan = (dx * listener.right[0].load(std::memory_order_relaxed) +
           dy * listener.right[1].load(std::memory_order_relaxed) +
           dz * listener.right[2].load(std::memory_order_relaxed)) /
          p.distance;
  if (!(p.pan >= -1.0)) p.pan = -1.0;  // a degenerate listener gives no pan
  if (p.pan > 1.0) p.pan = 1.0;
  return p;
}

static int32_t ear_target_gain(const placement &p, int e) {
  double f = e == 0 ? 1.0 - std::max(0.0, p.pan / 2) : 1.0 + std::min(0.0, p.pan / 2);
  double g = p.w * std::max(0.0, f);
  return (int32_t)(g > 2147483647.0 ? 2147483647.0 : g);
}

// The ear's delay behind the master position, in 22.10 sound positions.
static int64_t ear_delay(const placement &p, int e, int64_t step) {
  double d = p.distance - 32 + (e == 0 ? 4 : -4) * p.pan;
  double d16 = std::max(0.0, d) * 16;
  if (d16 > 2147483647.0) d16 = 2147483647.0;
  return ((int64_t)d16 * ((int64_t)mixer_output_rate * step)) >> 16;
}

// ---- applying the queued commands ----------------------------------------------------------
static void start_voice(const mixer_cmd &c) {
  sound_sample *s = c.sample;
  if (!s || voice_count >= MAX_SOUND_VOICES) return;
  sound_voice v = {};
  v.sample = s;
  v.step = voice_step(s, c.speed);
  v.gain = voice_gain(c.volume);
  v.flags = c.flags;
  v.handle = c.handle;
  if (c.handle < 0) v.flags &= ~(SV_POSITIONED | SV_FOLLOWS);
  if (v.flags & SV_FOLLOWS) v.flags |= SV_POSITIONED;
  if (s->loop_start == SOUND_NO_LOOP) v.flags &= ~SV_LOOPS;
  if (!(v.flags & SV_POSITIONED)) {
    v.ear_gain[0] = v.ear_gain[1] = v.gain;
  } else {
    const sound_handle &h = handles[c.handle & (SOUND_HANDLES - 1)];
    v.x = h.x.load(std::memory_order_relaxed);
    v.y = h.y.load(std::memory_order_relaxed);
    v.z = h.z.load(std::memory_order_relaxed);
    placement p = place(v, v.gain);
    for (int e = 0; e < 2; e++) {
      v.ear_gain[e] = ear_target_gain(p, e);
      v.ear[e] = -ear_delay(p, e, v.step);
    }
  }
  int64_t end = (int64_t)s->count * 1024;
  if (!(v.flags & SV_LOOPS) && v.ear[0] >= end && v.ear[1] >= end) return;
  voices[voice_count++] = v;
  s->use_count++;
}

static void apply(const mixer_cmd &c) {
  switch (c.kind) {
    case CMD_START:
      start_voice(c);
      break;
    case CMD_RETARGET:
      for (int i = 0; i < voice_count; i++) {
        sound_voice &v = voices[i];
        if (c.handle >= 0 && v.handle != c.handle) continue;
        v.handle = -1;
        v.flags &= ~SV_FOLLOWS;
        if (c.value == -1) v.flags |= SV_FADING;
      }
      break;
    case CMD_UPDATE:
      for (int i = 0; i < voice_count; i++) {
        sound_voice &v = voices[i];
        if (v.handle != c.handle) continue;
        v.step = voice_step(v.sample, c.speed);
        v.gain = v.ear_gain[0] = v.ear_gain[1] = voice_gain(c.volume);
      }
      break;
  }
}

// ---- mixing ------------------------------------------------------------------------------
static int32_t accumulator[2 * 8192];

// Brings a looping position that ran past the end back into the loop.
static int64_t wrap_loop(int64_t p, int64_t end, int64_t loop_len) {
  if (p < end) return p;
  return end - loop_len + (p - end) % loop_len;
}

static void remove_voice(int i) {
  voices[i].sample->use_count--;
  voices[i] = voices[--voice_count];
}

static void mix_pass(int16_t *out, int n) {
  mixer_cmd c;
  while (queue_pop(&c)) apply(c);
  if (voice_count == 0) {
    memset(out, 0, (size_t)n * 4);
    return;
  }
  memset(accumulator, 0, sizeof(int32_t) * 2 * n);
  for (int i = voice_count - 1; i >= 0; i--) {
    sound_voice &v = voices[i];
    const sound_sample *s = v.sample;
    int64_t end = (int64_t)s->count * 1024;
    int loops = (v.flags & SV_LOOPS) != 0;
    int64_t loop_len = loops ? (int64_t)(s->count - s->loop_start) * 1024 : 0;
    if (v.flags & SV_FOLLOWS) {
      const sound_handle &h = handles[v.handle & (SOUND_HANDLES - 1)];
      v.x = h.x.load(std::memory_order_relaxed);
      v.y = h.y.load(std::memory_order_relaxed);
      v.z = h.z.load(std::memory_order_relaxed);
    }
    int64_t ear_step[2] = {v.step, v.step};
    int32_t slope[2] = {0, 0};
    if (v.flags & SV_POSITIONED) {
      placement p = place(v, v.gain);
      int64_t target_master = v.master + (int64_t)n * v.step;
      for (int e = 0; e < 2; e++) {
        slope[e] = (int32_t)(((int64_t)ear_target_gain(p, e) - v.ear_gain[e]) / n);
        ear_step[e] = (target_master - ear_delay(p, e, v.step) - v.ear[e]) / n;
      }
    }
    if (v.flags & SV_FADING)
      for (int e = 0; e < 2; e++) slope[e] = -v.ear_gain[e] / n;
    for (int e = 0; e < 2; e++) {
      if (loops) v.ear[e] = wrap_loop(v.ear[e], end, loop_len);
      int64_t pos = v.ear[e];
      int32_t g = v.ear_gain[e];
      int32_t *acc = accumulator + e;
      for (int f = 0; f < n; f++, pos += ear_step[e], g += slope[e]) {
        if (pos >= end) {
          if (!loops) break;
          pos = wrap_loop(pos, end, loop_len);
        }
        if (pos < 0) continue;  // still inside this ear's delay
        int idx = (int)(pos >> 10);
        const int16_t *tap = lagrange_filter_table[(pos >> 5) & 31];
        int32_t dot = 0;
        for (int k = 0; k < 4; k++) {
          int j = idx + k;
          // A loop plays on across its seam: the taps past the end read the
          // loop's start.
          if (loops)
            while (j >= s->count) j -= (int)(loop_len >> 10);
          dot += (int32_t)s->samples[j] * tap[k];
        }
        acc[2 * f] += ((dot >> 16) * (g >> 16)) >> 15;
      }
    }
    v.master += (int64_t)n * v.step;
    for (int e = 0; e < 2; e++) {
      v.ear[e] += (int64_t)n * ear_step[e];
      v.ear_gain[e] += n * slope[e];
    }
    if (loops) {
      int64_t lo = v.ear[0] < v.ear[1] ? v.ear[0] : v.ear[1];
      if (lo >= end) {
        int64_t k = ((lo - end) / loop_len + 1) * loop_len;
        v.master -= k;
        v.ear[0] -= k;
        v.ear[1] -= k;
      }
    }
    if ((v.flags & SV_FADING) || (!loops && v.ear[0] >= end && v.ear[1] >= end)) remove_voice(i);
  }
  for (int f = 0; f < 2 * n; f++) out[f] = audio_sat16_int(accumulator[f]);
}

void mixer_mix_voices(int16_t *output, int bytes) {
  int frames = bytes / 4;
  while (frames > 0) {
    int n = frames < 8192 ? frames : 8192;
    mix_pass(output, n);
    output += 2 * n;
    frames -= n;
  }
}

// ---- the built-ins --------------------------------------------------------------------------
// Handle choice and the cache are shared by every script thread: one lock,
// taken only inside the built-ins' busy section (a thread is never parked
// while it holds it).
static std::mutex playsound_lock;

static int volume_of(double vol) {
  double a = std::fabs(vol);
  if (!(a < 1e9)) return a != a ? 0 : 1000000000;
  return (int)std::floor(a + 0.5);
}

static int handle_of(double h) { return (int)((int64_t)std::floor(h + 0.5) & (SOUND_HANDLES - 1)); }

static double start_sound(const char *file, double vol, double speed, int positioned, double x,
                          double y, double z) {
  if (!file) return -1.0;
  plat_busy_enter();
  int index;
  {
    std::lock_guard<std::mutex> lock(playsound_lock);
    int start = sound_handle_next;
    index = start & (SOUND_HANDLES - 1);
    for (int k = 0; k < SOUND_HANDLES; k++) {
      int h = (start + k) & (SOUND_HANDLES - 1);
      if (!(handles[h].flags & SV_LOOPS)) {
        index = h;
        break;
      }
    }
    sound_handle_next = index + 1;
    sound_handle &h = handles[index];
    // The handle's earlier voices play on but no longer answer to it.
    queue_push({CMD_RETARGET, index, nullptr, 0, 0, 0, 1.0});
    int loops = vol < 0 ? SV_LOOPS : 0;
    h.flags = positioned ? (SV_FOLLOWS | loops) : loops;
    if (positioned) {
      h.x.store((float)(x * 16), std::memory_order_relaxed);
      h.y.store((float)(y * 16), std::memory_order_relaxed);
      h.z.store((float)(z * 16), std::memory_order_relaxed);
    }
    const sound_sample *s = sound_cache_load(file);
    if (s) queue_push({CMD_START, index, (sound_sample *)s, volume_of(vol), h.flags, 0, speed});
  }
  plat_busy_leave();
  return index;
}

double playsound1(const char *file) { return start_sound(file, 100, 1, 0, 0, 0, 0); }
double playsound2(const char *file, double vol) { return start_sound(file, vol, 1, 0, 0, 0, 0); }
double playsound3(const char *file, double vol, double speed) {
  return start_sound(file, vol, speed, 0, 0, 0, 0);
}
double playsound6(const char *file, double vol, double speed, double x, double y, double z) {
  return start_sound(file, vol, speed, 1, x, y, z);
}

double playsoundupdate2(double h, double v) {
  plat_busy_enter();
  {
    std::lock_guard<std::mutex> lock(playsound_lock);
    if (h < 0 && v <= 0) {
      queue_push({CMD_RETARGET, -1, nullptr, 0, 0, -1, 1.0});
      for (auto &hd : handles) hd.flags = 0;
    } else {
      int k = handle_of(h);
      queue_push({CMD_RETARGET, k, nullptr, 0, 0, -1, 1.0});
      handles[k].flags = 0;
    }
  }
  plat_busy_leave();
  return 0;
}

double playsoundupdate3(double h, double vol, double speed) {
  plat_busy_enter();
  queue_push({CMD_UPDATE, handle_of(h), nullptr, volume_of(vol), 0, 0, speed});
  plat_busy_leave();
  return 0;
}

double playsoundupdate4(double h, double x, double y, double z) {
  plat_busy_enter();
  sound_handle &hd = handles[handle_of(h)];
  hd.x.store((float)(x * 16), std::memory_order_relaxed);
  hd.y.store((float)(y * 16), std::memory_order_relaxed);
  hd.z.store((float)(z * 16), std::memory_order_relaxed);
  plat_busy_leave();
  return 0;
}

void playsound_fade_all(void) { queue_push({CMD_RETARGET, -1, nullptr, 0, 0, -1, 1.0}); }

void playsound_provide_builtins(void) {
  host_table_provide("PLAYSOUND($)", host_fn(&playsound1));
  host_table_provide("PLAYSOUND($,)", host_fn(&playsound2));
  host_table_provide("PLAYSOUND($,,)", host_fn(&playsound3));
  host_table_provide("PLAYSOUND($,,,,,)", host_fn(&playsound6));
  host_table_provide("PLAYSOUNDUPDATE(,)", host_fn(&playsoundupdate2));
  host_table_provide("PLAYSOUNDUPDATE(,,)", host_fn(&playsoundupdate3));
  host_table_provide("PLAYSOUNDUPDATE(,,,)", host_fn(&playsoundupdate4));
}
