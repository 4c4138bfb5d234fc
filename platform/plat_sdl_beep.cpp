// Beeps: a short tone on an SDL audio device of their own, opened at the
// first beep and again after it went away, closed with the video.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <cmath>
#include <cstdint>

static SDL_AudioDeviceID beep_device;
static SDL_AudioSpec beep_spec;  // what the device plays
static int beeps;

void plat_sdl_beep_close(void) {
  if (!beep_device) return;
  SDL_CloseAudioDevice(beep_device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  beep_device = 0;
}

int plat_beep_count(void) { return beeps; }

int plat_beep_device_lost(void) { return beep_device && SDL_GetAudioDeviceStatus(beep_device) == SDL_AUDIO_STOPPED; }

void plat_beep(int kind) {
  beeps++;
  // A device that went away while open (its sound server restarted, a
  // headset came or went) is opened again for this beep.
  if (plat_beep_device_lost()) plat_sdl_beep_close();
  if (!beep_device) {
    // The device holds SDL audio up for itself: the outputs start and stop
    // it with theirs, and the last stop would close this device too.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want = {};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    beep_device = SDL_OpenAudioDevice(nullptr, 0, &want, &beep_spec, 0);
    if (!beep_device) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return;
    }
    SDL_PauseAudioDevice(beep_device, 0);
  }
  // A short tone with a soft end: 880 Hz for the exclamation, 660 Hz else.
  const int rate = 44100, len = rate / 8;
  static int16_t tone[44100 / 8];
  double f = kind == 1 ? 880.0 : 660.0;
  for (int i = 0; i < len; i++) {
    double env = i < len - 400 ? 1.0 : (len - i) / 400.0;
    tone[i] = (int16_t)(sin(2 * M_PI * f * i / rate) * 6000 * env);
  }
  SDL_QueueAudio(beep_device, tone, sizeof tone);
}

void plat_beep_finish(void) {
  if (!beep_device || SDL_GetAudioDeviceStatus(beep_device) != SDL_AUDIO_PLAYING) return;
  // The queue empties as the device takes it (a tone lasts 1/8 s; the bound
  // is for a device that stalls) ...
  for (int waited = 0; SDL_GetQueuedAudioSize(beep_device) > 0 && waited < 2000; waited += 10) SDL_Delay(10);
  // ... then the device's own buffers, two of them, and the sound server
  // behind it play what they hold.
  int buffer_ms = beep_spec.freq > 0 ? (int)(1000LL * beep_spec.samples / beep_spec.freq) : 50;
  SDL_Delay((Uint32)(2 * buffer_ms + 150));
}
