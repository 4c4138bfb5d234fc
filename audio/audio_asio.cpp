// The callback output (the `useasio` setting): the device calls back on its
// own thread for every buffer, which is rendered there in chunks of 96
// frames; a smoothed load estimate drops a synth voice when rendering takes
// three quarters of the time between callbacks. The compile, dialogs and the
// exit hold it with a flag pair.
#include <sched.h>

#include <cstdlib>
#include <cstring>

#include "audio/audio_local.h"

int32_t asio_open_count;
int32_t asio_driver_number;
// The hold protocol. The holder sets asio_hold, then waits while asio_busy
// is set; the callback sets asio_busy, then tests asio_hold. Both are
// sequentially consistent, so a callback either sees the hold or is seen
// busy: it never renders with a program the holder is about to free.
std::atomic<int> asio_hold, asio_busy;
double asio_load;
char asio_driver_name[32];

static void (*asio_fill)(uint8_t *buffer, int bytes);
static aout_callback_spec device;
static int16_t *asio_sample_buffer;  // interleaved 16-bit stereo, device.frames frames
static uint64_t previous_end;

void asio_hold_wait(void) {
  asio_hold.store(1);
  while (asio_busy.load()) sched_yield();
}

void asio_release(void) { asio_hold.store(0); }

int asio_sample_bytes(int type) {
  switch (type) {
    case AOUT_INT16_LSB: case AOUT_INT16_MSB: return 2;
    case AOUT_INT32_LSB: case AOUT_INT32_MSB: case AOUT_FLOAT32_LSB: case AOUT_FLOAT32_MSB: return 4;
    default: return 0;
  }
}

void asio_write_channels(const int16_t *stereo, int frames, uint8_t *out, int channels, int type) {
  int b = asio_sample_bytes(type);
  if (b == 0) return;  // a type this output does not know: left as it is
  for (int f = 0; f < frames; f++) {
    for (int c = 0; c < channels; c++) {
      uint8_t *d = out + ((size_t)f * channels + c) * b;
      int v = c < 2 ? stereo[2 * f + c] : 0;
      if (c < 2 && type == AOUT_INT16_LSB) {
        d[0] = (uint8_t)v;
        d[1] = (uint8_t)(v >> 8);
      } else if (c < 2 && type == AOUT_INT32_LSB) {
        uint32_t w = (uint32_t)v << 16;
        d[0] = 0;
        d[1] = 0;
        d[2] = (uint8_t)(w >> 16);
        d[3] = (uint8_t)(w >> 24);
      } else {
        memset(d, 0, b);  // the other types, and channels past the second: silence
      }
    }
  }
}

// One device buffer: the fill renders n frames of 16-bit stereo, which are
// then written out in the device's sample type.
static void asio_buffer_switch(uint8_t *buffer, int bytes) {
  int frame_bytes = device.channels * asio_sample_bytes(device.sample_type);
  if (frame_bytes <= 0 || !asio_sample_buffer) return;
  int frames = bytes / frame_bytes;
  for (int done = 0; done < frames;) {
    int m = frames - done < device.frames ? frames - done : device.frames;
    asio_fill((uint8_t *)asio_sample_buffer, 4 * m);
    asio_write_channels(asio_sample_buffer, m, buffer + (size_t)done * frame_bytes, device.channels,
                        device.sample_type);
    done += m;
  }
}

int asio_start(void (*fill)(uint8_t *buffer, int bytes), int rate) {
  if (rate < 0 || asio_open_count > 0) return -1;
  int n = aout_device_count();
  if (n < 1) return -1;
  if (asio_driver_number < 0) asio_driver_number = 0;
  if (asio_driver_number > n - 1) asio_driver_number = n - 1;
  char name[256];
  aout_device_name(asio_driver_number, name, sizeof name);
  // The name as the driver list shows it: long names are cut.
  if (strlen(name) >= 32) snprintf(asio_driver_name, sizeof asio_driver_name, "%.28s...", name);
  else snprintf(asio_driver_name, sizeof asio_driver_name, "%s", name);
  asio_fill = fill;
  aout_callback_spec spec;
  if (aout_callback_open(name, rate, asio_buffer_switch, &spec) != 0) return -1;
  if (spec.frames < 1) spec.frames = 256;
  int16_t *buf = (int16_t *)calloc((size_t)spec.frames * 2, sizeof(int16_t));
  if (!buf) {
    aout_callback_close();
    return -1;
  }
  device = spec;
  asio_sample_buffer = buf;
  asio_load = 0;
  previous_end = 0;
  asio_open_count = 1;
  aout_callback_start();
  return 0;
}

int asio_rate(void) { return device.rate; }

void asio_teardown(void) {
  if (asio_open_count <= 0) return;
  aout_callback_close();
  free(asio_sample_buffer);
  asio_sample_buffer = nullptr;
  asio_open_count = 0;
}

// The voice furthest past its release (largest t - toff above 0), or voice
// 0 when every voice is still held.
static void drop_one_voice(void) {
  if (synth_voice_count <= 0) return;
  int best = 0;
  double most = 0;
  for (int i = 0; i < synth_voice_count; i++) {
    double d = synth_voice_table[i].a[2] - synth_voice_table[i].a[4];
    if (d > most) {
      most = d;
      best = i;
    }
  }
  synth_voice_remove(best);
}

void asio_stream_fill(uint8_t *buffer, int bytes) {
  asio_busy.store(1);
  if (asio_hold.load() || !synth_program.entry) {
    memset(buffer, 0, bytes);
    asio_busy.store(0);
    return;
  }
  uint64_t start = plat_rdtsc();
  midi_events_to_voices();
  int16_t *out = (int16_t *)buffer;
  int frames = bytes / 4;
  for (int done = 0; done < frames;) {
    int m = frames - done < 96 ? frames - done : 96;
    audio_render_frames(out + 2 * done, m);
    done += m;
  }
  uint64_t end = plat_rdtsc();
  if (previous_end && end > previous_end) {
    double x = (double)(end - start) / (double)(end - previous_end);
    asio_load += (x - asio_load) * 0.25;
  }
  previous_end = end;
  if (asio_load >= 0.75) {
    asio_load = 0;
    if (synth_table_free()) drop_one_voice();
  }
  asio_busy.store(0);
}
