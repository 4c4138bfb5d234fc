// The file dialog drawn in the window over a folder of 100,000 scripts: the
// time from File>Open's call until the dialog is shown and ends (read, sorted,
// drawn once, then Esc), and until End and Enter hand over the last name
// (which checks that every name was listed, in order). The goal is under a
// second. The folder is made once under QP_TEST_TMP (or /tmp) and kept for
// the next run.
//   SDL_VIDEODRIVER=offscreen scripts/run-i386 build/bench/bench_file_dialog
#include "app/app.h"
#include "bench/bench_check.h"
#include "ide/ide.h"
#include "platform/plat_test.h"
#include "tests/app/sdl_keys.h"

#include <SDL.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

static const int kFiles = 100000;

// Names of mixed case, made in an order other than the listing's.
static std::string name_of(int i) {
  char n[32];
  snprintf(n, sizeof n, "%c%06d.oc", i % 2 ? 'F' : 'f', i);
  return n;
}

static std::string make_folder(void) {
  const char *base = getenv("QP_TEST_TMP");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/bench_file_dialog";
  mkdir(dir.c_str(), 0755);
  char real[PATH_MAX];
  bench_require(realpath(dir.c_str(), real) != nullptr, "no folder for the names");
  dir = real;  // as the dialog names it
  std::string last = dir + "/" + name_of(kFiles - 1);
  struct stat st;
  if (stat(last.c_str(), &st) == 0) return dir;
  for (int i = kFiles - 1; i >= 0; i--) {
    FILE *f = fopen((dir + "/" + name_of(i)).c_str(), "wb");
    bench_require(f != nullptr, "the folder could not be made");
    fputs("(x,y)\r\nx*y\r\n", f);
    fclose(f);
  }
  return dir;
}

static void tap(SDL_Scancode sc) { qp_sdl_keys({{sc, true}, {sc, false}}); }

// The dialog over the keys queued before it; its time, and the name it
// handed over ("" when cancelled).
static double open_dialog(const std::string &dir, std::string *chosen) {
  char out[PATH_MAX];
  double t0 = plat_seconds();
  int ok = ide_file_dialog(FILE_DIALOG_MUST_EXIST, "LOAD OC file...", "OC files (*.oc)|*.oc|All files (*.*)|*.*",
                           "", dir.c_str(), out, sizeof out);
  double t = plat_seconds() - t0;
  *chosen = ok ? out : "";
  return t;
}

static void report(const char *what, std::vector<double> t) {
  std::sort(t.begin(), t.end());
  printf("%s: best %.0f ms, median %.0f ms (goal: under 1000 ms%s)\n", what, t[0] * 1000, t[t.size() / 2] * 1000,
         t[t.size() / 2] < 1.0 ? ", met" : ", NOT met");
}

int main() {
  plat_cpu_init();
  if (plat_video_init() != 0) return 1;
  std::string dir = make_folder();
  display_state.xres = 800;
  display_state.yres = 600;
  display_state.fullscreen = 0;
  display_state.window_x = display_state.window_y = PLAT_WINDOW_CENTRE;
  bench_require(plat_window_create("bench") == 0 && initdirectdraw(800, 600, 32) == 1, "no window");
  initdirectinput_keyboard();
  initdirectinput_mouse();
  app_settings_defaults(&app_settings, 1, 0);
  bench_require(app_fonts_decode() == 10, "not every font was decoded");
  code_window_create_first("");

  const int rounds = 5;
  std::vector<double> shown, picked;
  for (int r = 0; r < rounds; r++) {
    std::string chosen;
    tap(SDL_SCANCODE_ESCAPE);
    shown.push_back(open_dialog(dir, &chosen));
    bench_require(chosen.empty(), "Esc did not end the dialog");
    // It was drawn: the presented picture holds its face colour.
    std::vector<uint32_t> px(800 * 600);
    bench_require(plat_display_read_presented(px.data(), 800, 600) == 0, "no presented picture");
    bench_require(std::count_if(px.begin(), px.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0xE0D8D0; }) > 1000,
                  "the dialog was not drawn");
    tap(SDL_SCANCODE_END);
    tap(SDL_SCANCODE_RETURN);
    picked.push_back(open_dialog(dir, &chosen));
    bench_require(chosen == dir + "/" + name_of(kFiles - 1), "End and Enter did not pick the last of the names");
  }
  report("100,000 names: shown, then Esc", shown);
  report("100,000 names: End, Enter on the last", picked);
  code_window_free_all();
  app_fonts_free();
  plat_display_release();
  plat_window_destroy();
  return 0;
}
