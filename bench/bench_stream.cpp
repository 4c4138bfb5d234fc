// Key to sound, per ring size of the stream output and for the callback
// output, through a PulseAudio daemon of our own whose null sink parec
// records (tests/app/pulse_server.h): the workbench's own start-up with a
// "(x)" script, the piano on, and a note key pressed as SDL delivers it.
//  - key to sound: from the key's press to the first sample of the note in
//    the recording (the recorder's own delay, 20 ms asked, is part of it;
//    the callback output's figure bounds it);
//  - of the 10 ms blocks of four seconds of a held note: the share heard
//    (the note's tone in the block) and the share without a gap (a run of
//    0.5 ms or more below 2% of the tone's peak, a click).
// A ring too small to be topped up at all plays as the ring it is raised
// to; the line says which.
//   scripts/run-i386 build/bench/bench_stream [ring bytes ...]
#include "app/app.h"
#include "audio/audio_local.h"
#include "bench/bench_check.h"
#include "tests/app/first_use.h"
#include "tests/app/pulse_server.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kRate = 48000;
const double kNote60 = 440.0 * std::pow(2.0, -9.0 / 12.0);  // Q on the piano

long recorded_count(const std::string& path) { return qp_file_size(path) / 2; }

// Frames until `done` holds or `seconds` pass; whether it held.
template <class F>
bool frames_until(double seconds, F done) {
  double until = plat_seconds() + seconds;
  while (!done()) {
    if (plat_seconds() > until) return false;
    pass();
  }
  return true;
}

struct result {
  double latency_ms = -1;  // median
  double latency_min = -1, latency_max = -1;
  double whole = -1;       // share of gap-free 10 ms blocks
  double heard = -1;       // share of 10 ms blocks that carry the note
  int ring = 0;            // the ring the stream played with
};

// A held note's 10 ms blocks: the share that carry the note (qp_has_tone),
// and the share without a gap (a run of 0.5 ms or more below 2% of the tone's
// peak: a click, even where the block is heard).
void judge_held_note(const std::vector<int16_t>& s, double freq, result* r) {
  std::vector<int> sorted;
  for (int16_t v : s) sorted.push_back(std::abs(v));
  std::sort(sorted.begin(), sorted.end());
  int low = (sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100]) / 50;
  const size_t block = 480, gap_run = 24;
  int blocks = 0, heard = 0, whole = 0;
  for (size_t b = 0; b + block <= s.size(); b += block) {
    size_t run = 0, longest = 0;
    for (size_t i = b; i < b + block; i++) {
      run = std::abs(s[i]) <= low ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    blocks++;
    heard += qp_has_tone(&s[b], (int)block, freq, 0.5);
    whole += longest < gap_run;
  }
  r->heard = blocks ? (double)heard / blocks : 0;
  r->whole = blocks ? (double)whole / blocks : 0;
}

// The workbench started with these settings lines, the script "(x)" and
// the piano on; measured, then shut down as at exit.
result measure(qp_pulse& pulse, const std::string& ini_lines, int trials) {
  result r;
  std::string dir = qp_temp_dir("bench_stream");
  std::string exe = dir + "/quixplot";
  bench_require(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nusenumcpu=2\r\n" + ini_lines), "no settings file");
  bench_require(qp_spit(dir + "/x.oc", "(x)\r\nsin(x)"), "no script");
  app_program_path_override = exe.c_str();
  app_quitting = 0;
  run_only = quit_on_escape = 0;
  code_window_free_all();
  // The default window (800 by 600): the frames take as long as a user's.
  const char* argv[] = {"exe", "/win", "x.oc", nullptr};
  bench_require(app_init(3, (char**)argv) == 0, "start-up failed");
  bench_require(plat_window_exists() || plat_window_create(app_title) == 0, "no window");
  bench_require(initdirectdraw(display_state.xres, display_state.yres, 32) == 1, "no display");
  bench_require(initdirectinput_keyboard() == 1 && initdirectinput_mouse() == 1, "no input");
  bench_require(chdir(dir.c_str()) == 0, "no folder");
  bench_require(frames_until(60, [] { return active_program.entry && (audio_stream_open() || asio_open_count > 0); }),
                "the script did not compile or no output opened");
  r.ring = app_settings.useasio ? 0 : app_settings.sndstreamsiz;
  // The piano on (keypad Enter toggles it; it stays as the last run left
  // it), then note 60 on Q.
  if (!menu_host.piano_enabled) tap(SDL_SCANCODE_KP_ENTER);
  for (int i = 0; i < 5; i++) pass();
  bench_require(menu_host.piano_enabled, "the piano did not come on");

  const int threshold = 1000;
  std::vector<double> lat;
  for (int t = 0; t < trials; t++) {
    long at = recorded_count(pulse.recording);
    qp_sdl_key(SDL_SCANCODE_Q, true);
    long onset = -1;
    frames_until(5, [&] {
      std::vector<int16_t> s = qp_recorded(pulse.recording, at);
      for (size_t i = 0; i < s.size(); i++)
        if (std::abs(s[i]) > threshold) {
          onset = at + (long)i;
          return true;
        }
      return false;
    });
    if (onset >= 0) lat.push_back((onset - at) * 1000.0 / kRate);
    if (t == 0 && onset >= 0) {
      // The first note is held for four seconds and a little more.
      long want = onset + kRate / 10 + 4 * kRate;
      frames_until(30, [&] { return recorded_count(pulse.recording) >= want; });
      std::vector<int16_t> s = qp_recorded(pulse.recording, onset + kRate / 10);
      s.resize(std::min(s.size(), (size_t)4 * kRate));
      judge_held_note(s, kNote60, &r);
    }
    qp_sdl_key(SDL_SCANCODE_Q, false);
    // Silence again for 0.2 s before the next press.
    frames_until(10, [&] {
      long n = recorded_count(pulse.recording);
      if (n < 9600) return false;
      std::vector<int16_t> s = qp_recorded(pulse.recording, n - 9600);
      for (int16_t v : s)
        if (std::abs(v) > threshold) return false;
      return true;
    });
  }
  if (!lat.empty()) {
    std::sort(lat.begin(), lat.end());
    r.latency_ms = lat[lat.size() / 2];
    r.latency_min = lat.front();
    r.latency_max = lat.back();
  }
  graph_pool_stop();
  app_shutdown();
  plat_display_release();
  plat_window_destroy();
  app_program_path_override = nullptr;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rings;
  for (int i = 1; i < argc; i++) rings.push_back(atoi(argv[i]));
  if (rings.empty()) rings = {128, 256, 512, 1024, 2048, 4096, 8192, 16384};
  const int trials = 9;

  qp_pulse pulse;
  std::string base = qp_temp_dir("bench_stream_server");
  bench_require(qp_pulse_prepare(&pulse, base), "no folder for the sound server");
  bench_require(qp_pulse_start(&pulse, base + "/rec.raw"), "the sound server did not start");
  for (auto& e : qp_pulse_env(pulse)) setenv(e.first.c_str(), e.second.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  plat_cpu_init();
  bench_require(plat_video_init() == 0, "no video");

  printf("key to sound (median of %d presses, min..max); 10 ms blocks of a held note: heard, gap-free\n", trials);
  result cb = measure(pulse, "useasio=1\r\n", trials);
  printf("callback output           %6.1f ms (%5.1f..%5.1f)  heard %5.1f%%, gap-free %5.1f%%\n", cb.latency_ms,
         cb.latency_min, cb.latency_max, cb.heard * 100, cb.whole * 100);
  for (int ring : rings) {
    result r = measure(pulse, "sndstreamsiz=" + std::to_string(ring) + "\r\n", trials);
    std::string name = std::to_string(ring);
    if (r.ring != ring) name += " (as " + std::to_string(r.ring) + ")";
    if (r.latency_ms < 0)
      printf("stream ring %-13s  silent\n", name.c_str());
    else
      printf("stream ring %-13s %6.1f ms (%5.1f..%5.1f)  heard %5.1f%%, gap-free %5.1f%%\n", name.c_str(),
             r.latency_ms, r.latency_min, r.latency_max, r.heard * 100, r.whole * 100);
  }
  qp_pulse_stop(&pulse);
  return 0;
}
