// The output back end over SDL2 audio, the only code of the system that
// opens an SDL audio device for the outputs: the stream (a ring of frames the
// device plays round and round while the frame loop writes ahead of it) and
// the callback device (the callback output renders inside SDL's callback).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_local.h"

// Why the last device could not be opened, in SDL's words (kept at the
// failure: later SDL calls overwrite SDL's own text).
static char failure_reason[256];

static void note_failure(void) { snprintf(failure_reason, sizeof failure_reason, "%s", SDL_GetError()); }

void aout_report_failure(const char *what) {
  fprintf(stderr, "SDL audio: no %s (%s)\n", what, failure_reason[0] ? failure_reason : "no device");
}

// The audio subsystem is started for each open device and stopped with it,
// so that nothing of SDL audio stays up while audio is off.
static int audio_subsystem_up(void) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return 1;
  note_failure();
  return 0;
}
static void audio_subsystem_down(void) { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

// A device that was open and has gone: SDL stops a device whose sound server
// went away or whose hardware was unplugged (it also posts
// SDL_AUDIODEVICEREMOVED), and it stays stopped until it is closed.
static int device_lost(SDL_AudioDeviceID device) {
  return device && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
}

// Opens a device of `name` (null: the default) with the given wishes, SDL
// audio started for it; 0 (with the reason kept) when there is none.
static SDL_AudioDeviceID device_open(const char *name, const SDL_AudioSpec *want, SDL_AudioSpec *have,
                                     int allowed_changes) {
  if (!audio_subsystem_up()) return 0;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, want, have, allowed_changes);
  if (!device) {
    note_failure();
    audio_subsystem_down();
  }
  return device;
}

static void device_close(SDL_AudioDeviceID device) {
  SDL_CloseAudioDevice(device);  // waits for a callback that runs
  audio_subsystem_down();
}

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

enum { STREAM_LEAST_FRAMES = 16 };
int aout_stream_least_read(void) { return STREAM_LEAST_FRAMES * 4; }

int aout_stream_open(int rate, int bytes) {
  aout_stream_close();
  if (rate <= 0 || bytes < 4 || (bytes & (bytes - 1))) {
    snprintf(failure_reason, sizeof failure_reason, "no stream of %d bytes at %d Hz", bytes, rate);
    return -1;
  }
  ring = (uint8_t *)calloc(1, bytes);
  if (!ring) {
    snprintf(failure_reason, sizeof failure_reason, "out of memory");
    return -1;
  }
  ring_size = (uint32_t)bytes;
  play_cursor.store(0);
  played_bytes.store(0);
  // The device reads a quarter of the ring per callback, but at least
  // STREAM_LEAST_FRAMES and at most 1024 frames: a quarter for every ring
  // of 256 to 16384 bytes, more of a smaller one.
  int frames = bytes / 16;
  int samples = STREAM_LEAST_FRAMES;
  while (samples * 2 <= frames && samples < 1024) samples *= 2;
  SDL_AudioSpec want = {}, have = {};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = (Uint16)samples;
  want.callback = stream_callback;
  stream_device = device_open(nullptr, &want, &have, 0);
  if (!stream_device) {
    free(ring);
    ring = nullptr;
    return -1;
  }
  stream_paused = 0;
  SDL_PauseAudioDevice(stream_device, 0);
  return 0;
}

void aout_stream_close(void) {
  if (!stream_device) return;
  device_close(stream_device);
  stream_device = 0;
  free(ring);
  ring = nullptr;
  ring_size = 0;
}

int aout_stream_lost(void) { return device_lost(stream_device); }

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
  if (n == 0) snprintf(failure_reason, sizeof failure_reason, "%s lists no output device", SDL_GetCurrentAudioDriver());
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
  callback_device = device_open(name && name[0] ? name : nullptr, &want, &have, allow);
  if (!callback_device) return -1;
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
  device_close(callback_device);
  callback_device = 0;
  callback_fn = nullptr;
}

int aout_callback_lost(void) { return device_lost(callback_device); }

// ---- the speech device ---------------------------------------------------------------------
// Samples pushed as the speech engine makes them (SDL's queue form).
static SDL_AudioDeviceID voice_device;

int aout_voice_open(int rate) {
  aout_voice_close();
  SDL_AudioSpec want = {}, have = {};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  voice_device = device_open(nullptr, &want, &have, 0);
  if (!voice_device) return -1;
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
  device_close(voice_device);
  voice_device = 0;
}

int aout_voice_lost(void) { return device_lost(voice_device); }
