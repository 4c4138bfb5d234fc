// The output back end over SDL2 audio, the only code of the system that
// opens an SDL audio device for the outputs: the stream (a ring of frames the
// device plays round and round while the frame loop writes ahead of it) and
// the callback device (the callback output renders inside SDL's callback).
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "audio/audio_local.h"

// The audio subsystem is started for each open device and stopped with it,
// so that nothing of SDL audio stays up while audio is off.
static int audio_subsystem_up(void) { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
static void audio_subsystem_down(void) { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

// ---- the stream ----------------------------------------------------------------------
static SDL_AudioDeviceID stream_device;
static uint8_t *ring;
static uint32_t ring_size;
static std::atomic<uint32_t> play_cursor;
static std::atomic<uint32_t> write_mark;  // orders the writer's stores before the reads
static std::atomic<uint64_t> played_bytes;
static int stream_paused;

// SDL's thread: plays from the cursor on and zeroes what it played, so that
// a writer that falls behind leaves silence, not the last lap again.
static void SDLCALL stream_callback(void *, Uint8 *out, int len) {
  (void)write_mark.load(std::memory_order_acquire);
  uint32_t p = play_cursor.load(std::memory_order_relaxed);
  uint64_t total = (uint64_t)len;
  while (len > 0) {
    uint32_t n = ring_size - p;
    if (n > (uint32_t)len) n = (uint32_t)len;
    memcpy(out, ring + p, n);
    memset(ring + p, 0, n);
    out += n;
    len -= (int)n;
    p = (p + n) & (ring_size - 1);
  }
  play_cursor.store(p, std::memory_order_release);
  played_bytes.fetch_add(total, std::memory_order_release);
}

int aout_stream_open(int rate, int bytes) {
  aout_stream_close();
  if (rate <= 0 || bytes < 4 || (bytes & (bytes - 1))) return -1;
  if (!audio_subsystem_up()) return -1;
  ring = (uint8_t *)calloc(1, bytes);
  if (!ring) {
    audio_subsystem_down();
    return -1;
  }
  ring_size = (uint32_t)bytes;
  play_cursor.store(0);
  played_bytes.store(0);
  // The device reads at most a quarter of the ring per callback, so the
  // frame loop's top-ups always stay ahead of it.
  int frames = bytes / 16;
  int samples = 16;
  while (samples * 2 <= frames && samples < 1024) samples *= 2;
  SDL_AudioSpec want = {}, have = {};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = (Uint16)samples;
  want.callback = stream_callback;
  stream_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!stream_device) {
    free(ring);
    ring = nullptr;
    audio_subsystem_down();
    return -1;
  }
  stream_paused = 0;
  SDL_PauseAudioDevice(stream_device, 0);
  return 0;
}

void aout_stream_close(void) {
  if (!stream_device) return;
  SDL_CloseAudioDevice(stream_device);
  stream_device = 0;
  free(ring);
  ring = nullptr;
  ring_size = 0;
  audio_subsystem_down();
}

uint8_t *aout_stream_ring(void) { return ring; }
uint32_t aout_stream_play_cursor(void) { return play_cursor.load(std::memory_order_acquire); }
void aout_stream_published(void) { write_mark.fetch_add(1, std::memory_order_release); }
uint64_t aout_played_bytes(void) { return played_bytes.load(std::memory_order_acquire); }
int aout_stream_playing(void) { return stream_device && !stream_paused; }

void aout_stream_pause(int pause) {
  if (!stream_device) return;
  stream_paused = pause != 0;
  SDL_PauseAudioDevice(stream_device, stream_paused);
}

// ---- the callback device ------------------------------------------------------------------
static SDL_AudioDeviceID callback_device;
static aout_callback_fn callback_fn;

static void SDLCALL device_callback(void *, Uint8 *out, int len) {
  if (callback_fn) callback_fn(out, len);
  played_bytes.fetch_add((uint64_t)len, std::memory_order_release);
}

// SDL lists no devices on some drivers (it then opens its default): that
// counts as one device without a name.
int aout_device_count(void) {
  if (!audio_subsystem_up()) return 0;
  int n = SDL_GetNumAudioDevices(0);
  audio_subsystem_down();
  return n < 0 ? 1 : n;
}

void aout_device_name(int i, char *out, int size) {
  if (size < 1) return;
  out[0] = 0;
  if (!audio_subsystem_up()) return;
  const char *name = SDL_GetAudioDeviceName(i, 0);
  if (name) snprintf(out, size, "%s", name);
  audio_subsystem_down();
}

static int sample_type_of(SDL_AudioFormat f) {
  switch (f) {
    case AUDIO_S16LSB: return AOUT_INT16_LSB;
    case AUDIO_S16MSB: return AOUT_INT16_MSB;
    case AUDIO_S32LSB: return AOUT_INT32_LSB;
    case AUDIO_S32MSB: return AOUT_INT32_MSB;
    case AUDIO_F32LSB: return AOUT_FLOAT32_LSB;
    case AUDIO_F32MSB: return AOUT_FLOAT32_MSB;
    default: return AOUT_OTHER;
  }
}

int aout_callback_open(const char *name, int rate, aout_callback_fn fn, aout_callback_spec *spec) {
  aout_callback_close();
  if (!audio_subsystem_up()) return -1;
  SDL_AudioSpec want = {}, have = {};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 256;  // small buffers: the callback output is the low-latency one
  want.callback = device_callback;
  // Rate 0 takes the device's own rate; the sample format and the two
  // channels are always what the callback output renders (SDL converts).
  int allow = rate == 0 ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE : 0;
  if (rate == 0) want.freq = 48000;
  callback_device = SDL_OpenAudioDevice(name && name[0] ? name : nullptr, 0, &want, &have, allow);
  if (!callback_device) {
    audio_subsystem_down();
    return -1;
  }
  spec->rate = have.freq;
  spec->frames = have.samples;
  spec->channels = have.channels;
  spec->sample_type = sample_type_of(have.format);
  callback_fn = fn;
  played_bytes.store(0);
  return 0;  // paused until aout_callback_start
}

void aout_callback_start(void) {
  if (callback_device) SDL_PauseAudioDevice(callback_device, 0);
}

void aout_callback_close(void) {
  if (!callback_device) return;
  SDL_CloseAudioDevice(callback_device);  // waits for a callback that runs
  callback_device = 0;
  callback_fn = nullptr;
  audio_subsystem_down();
}

// ---- the speech device ---------------------------------------------------------------------
// Samples pushed as the speech engine makes them (SDL's queue form).
static SDL_AudioDeviceID voice_device;

int aout_voice_open(int rate) {
  aout_voice_close();
  if (!audio_subsystem_up()) return -1;
  SDL_AudioSpec want = {}, have = {};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  voice_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!voice_device) {
    audio_subsystem_down();
    return -1;
  }
  SDL_PauseAudioDevice(voice_device, 0);
  return 0;
}

void aout_voice_queue(const int16_t *samples, int n) {
  if (voice_device && n > 0) SDL_QueueAudio(voice_device, samples, (Uint32)n * 2);
}

void aout_voice_clear(void) {
  if (voice_device) SDL_ClearQueuedAudio(voice_device);
}

void aout_voice_close(void) {
  if (!voice_device) return;
  SDL_CloseAudioDevice(voice_device);
  voice_device = 0;
  audio_subsystem_down();
}
