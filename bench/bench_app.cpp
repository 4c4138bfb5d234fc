// Frame and start-up costs of the application shell: one frame of the
// display path (lock, clear, present) at the default and the largest frame
// size, the message drain with a burst of key events, the settings file read
// and write, and the font decode. Each timing is checked against what it
// did (the colour presented, the keys read, the settings read back, the
// fonts decoded); a failed check ends the run with status 1.
//   SDL_VIDEODRIVER=offscreen scripts/run-i386 build/bench/bench_app
#include "app/app.h"
#include "bench/bench_check.h"
#include "platform/platform.h"
#include "platform/plat_test.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>

static double now() { return plat_seconds(); }

static void bench_frames(int w, int h, int frames) {
  display_state.xres = w;
  display_state.yres = h;
  display_state.fullscreen = 0;
  display_state.window_x = display_state.window_y = PLAT_WINDOW_CENTRE;
  if (plat_window_create("bench") != 0 || !initdirectdraw(w, h, 32)) {
    printf("no window\n");
    return;
  }
  double t0 = now();
  for (int i = 0; i < frames; i++) {
    uint32_t* px;
    int pitch, fw, fh;
    if (lock_frame_buffer(&px, &pitch, &fw, &fh) != 1) break;
    clear_frame_buffer(0xFF000000u | (uint32_t)i);
    unlock_frame_buffer();
    present_frame();
  }
  double t = now() - t0;
  // The last frame's clear colour fills the presented picture.
  std::vector<uint32_t> shown((size_t)w * h);
  bench_require(plat_display_read_presented(shown.data(), w, h) == 0, "no presented picture");
  uint32_t last = (uint32_t)(frames - 1) & 0xFFFFFF;
  for (uint32_t p : shown) bench_require((p & 0xFFFFFF) == last, "the frame was not cleared and presented");
  printf("frame %dx%d: %.3f ms (lock, clear, present)\n", w, h, t * 1000 / frames);
  plat_display_release();
  plat_window_destroy();
}

static void bench_key_drain(int rounds) {
  double t0 = now();
  int got = 0;
  for (int r = 0; r < rounds; r++) {
    for (int k = 0; k < 32; k++) {
      SDL_Event e = {};
      e.type = SDL_KEYDOWN;
      e.key.keysym.scancode = (SDL_Scancode)(SDL_SCANCODE_A + k % 26);
      SDL_PushEvent(&e);
    }
    plat_msg m;
    while (plat_peek_message(&m)) plat_key_message(&m);
    plat_key_ring_publish();
    while (read_key_event()) got++;
  }
  bench_require(got == rounds * 32, "not every key event was read");
  printf("key drain: %.3f us per key (%d keys)\n", (now() - t0) * 1e6 / got, got);
}

static void bench_settings(int rounds) {
  std::string path = std::string(getenv("QP_TEST_TMP") ? getenv("QP_TEST_TMP") : "/tmp") + "/bench_quixplot.ini";
  app_settings_t s, back;
  app_settings_defaults(&s, 4, 0);
  s.xres = 1234, s.timeoutms = 77;  // not the defaults: the read must bring them back
  int failed = 0;
  double t0 = now();
  for (int i = 0; i < rounds; i++) failed += ini_write_to(path.c_str(), &s) != 0;
  double tw = (now() - t0) / rounds;
  t0 = now();
  for (int i = 0; i < rounds; i++) {
    app_settings_defaults(&back, 4, 0);
    failed += ini_read_file(path.c_str(), &back) != 0;
  }
  double tr = (now() - t0) / rounds;
  bench_require(!failed && back.xres == 1234 && back.timeoutms == 77, "the settings were not written and read back");
  printf("settings: write %.3f ms, read %.3f ms\n", tw * 1000, tr * 1000);
  remove(path.c_str());
}

static void bench_fonts(int rounds) {
  double t0 = now();
  int decoded = 10;
  for (int i = 0; i < rounds; i++) decoded = std::min(decoded, app_fonts_decode());
  bench_require(decoded == 10, "not every font was decoded");
  printf("fonts: %.3f ms to decode all ten\n", (now() - t0) * 1000 / rounds);
  app_fonts_free();
}

int main() {
  plat_cpu_init();
  if (plat_video_init() != 0) return 1;
  bench_frames(800, 600, 200);
  bench_frames(2048, 1536, 50);
  display_state.xres = 64;
  display_state.yres = 48;
  plat_window_create("keys");
  initdirectinput_keyboard();
  bench_key_drain(200);
  plat_window_destroy();
  bench_settings(50);
  bench_fonts(20);
  return 0;
}
